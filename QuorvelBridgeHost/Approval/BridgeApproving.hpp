#pragma once

#include "KeysteadBridge/Protocol/BridgeRequestType.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteJITApproval.hpp"

#include <optional>
#include <string>

namespace quorvel {

// Asks the user to approve one bridge request. Callers pass caller-supplied
// texts through promptSafeText before they reach the prompt.
class BridgeApproving {
public:
    virtual ~BridgeApproving() = default;

    // Blocks until the user, the phone or a timeout decides.
    virtual RemoteJITApprovalOutcome approve(const std::string& prompt, BridgeRequestType command,
                                             const std::optional<std::string>& itemLabel) = 0;
};

} // namespace quorvel
