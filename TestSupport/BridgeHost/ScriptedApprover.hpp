#pragma once

#include "KeysteadBridge/Approval/BridgeApproving.hpp"

#include <mutex>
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
        return outcome;
    }

    std::mutex mutex;
    RemoteJITApprovalOutcome outcome =
        RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macPanel());
    std::vector<std::string> prompts;
    std::vector<BridgeRequestType> commands;
    std::vector<std::optional<std::string>> itemLabels;
    std::vector<std::optional<std::string>> fields;
};

} // namespace quorvel::testing
