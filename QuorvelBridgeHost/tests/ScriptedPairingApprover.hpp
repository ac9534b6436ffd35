#pragma once

#include "KeysteadBridge/Approval/TerminalPairingApproving.hpp"

#include <mutex>
#include <vector>

namespace quorvel::testing {

// Confirms or declines every pairing as a test sets, and remembers what it
// was shown and what it was told to close.
class ScriptedPairingApprover final : public TerminalPairingApproving {
public:
    bool approveTerminalPairing(const TerminalPairingApprovalRequest& request) override {
        const std::lock_guard guard(mutex);
        shown.push_back(request);
        return confirms;
    }
    void cancelTerminalPairing(const platform::Uuid& requestID) override {
        const std::lock_guard guard(mutex);
        cancelled.push_back(requestID);
    }

    std::mutex mutex;
    bool confirms = true;
    std::vector<TerminalPairingApprovalRequest> shown;
    std::vector<platform::Uuid> cancelled;
};

} // namespace quorvel::testing
