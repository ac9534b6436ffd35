/*
 * Plays the approver in tests: a call to approve takes the mutex, appends to all three vectors, so
 * that one index describes one request throughout, and returns the outcome set at that moment.
 */
#pragma once

#include "QuorvelBridgeHost/Approval/BridgeApproving.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace quorvel::testing {

// Answers every approval with the outcome a test sets, and remembers what
// it was asked.
class ScriptedApprover final : public BridgeApproving {
public:
    RemoteJITApprovalOutcome approve(const std::string& prompt, BridgeRequestType command,
                                     const std::optional<std::string>& itemLabel) override {
        const std::lock_guard guard(mutex);
        prompts.push_back(prompt);
        commands.push_back(command);
        itemLabels.push_back(itemLabel);
        return outcome;
    }

    // Hold this to read the vectors or set outcome while another thread may be in approve.
    std::mutex mutex;
    RemoteJITApprovalOutcome outcome =
        RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macPanel());
    std::vector<std::string> prompts;
    std::vector<BridgeRequestType> commands;
    std::vector<std::optional<std::string>> itemLabels;
};

} // namespace quorvel::testing
