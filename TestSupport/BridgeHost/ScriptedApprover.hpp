/*
 * Stands in for the person or device that approves a request, answering at once with a preset
 * outcome. Both entry points record through approve, which adds one entry to each list, so the
 * same index in all five describes one request. The mutex lets requests come from other threads
 * than the test's.
 */
#pragma once

#include "KeysteadBridge/Approval/BridgeApproving.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::testing {

// Answers every approval with the outcome a test sets, and remembers what
// it was asked.
class ScriptedApprover final : public BridgeApproving {
public:
    using BridgeApproving::approve;
    RemoteJITApprovalOutcome approve(const std::string& prompt, BridgeRequestType command,
                                     const std::optional<std::string>& itemLabel,
                                     const std::optional<std::string>& field) override {
        const std::lock_guard guard(mutex);
        prompts.push_back(prompt);
        commands.push_back(command);
        itemLabels.push_back(itemLabel);
        fields.push_back(field);
        // An empty place keeps this list in step with the others; approveForBrowser fills it
        // afterwards.
        browsers.emplace_back();
        return outcome;
    }
    RemoteJITApprovalOutcome approveForBrowser(const std::string& prompt, BridgeRequestType command,
                                               const std::optional<std::string>& itemLabel,
                                               const std::optional<std::string>& field,
                                               const BrowserApprovalAsker& browser) override {
        // Called before taking the lock, since approve locks the same mutex and std::mutex can't
        // be locked twice by one thread.
        auto answer = approve(prompt, command, itemLabel, field);
        const std::lock_guard guard(mutex);
        browsers.back() = browser;
        return answer;
    }

    // A test must hold this while it reads the lists or sets outcome if requests may still be
    // arriving.
    std::mutex mutex;
    // Approves unless told otherwise, so a test of a refusal must set it first.
    RemoteJITApprovalOutcome outcome =
        RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macPanel());
    std::vector<std::string> prompts;
    std::vector<BridgeRequestType> commands;
    std::vector<std::optional<std::string>> itemLabels;
    std::vector<std::optional<std::string>> fields;
    // Who a browser's read was for; none for every other approval.
    std::vector<std::optional<BrowserApprovalAsker>> browsers;
};

} // namespace quorvel::testing
