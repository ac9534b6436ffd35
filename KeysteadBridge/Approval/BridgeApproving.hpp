#pragma once

#include "KeysteadBridge/RemoteApproval/RemoteJITApproval.hpp"
#include "KeysteadWire/Envelope/BridgeRequestType.hpp"

#include <optional>
#include <string>

namespace quorvel {

// Asks the user to approve one bridge request. Callers pass caller-supplied
// texts through promptSafeText before they reach the prompt.
class BridgeApproving {
public:
    virtual ~BridgeApproving() = default;

    // Blocks until the user, the phone or a timeout decides. `field` names
    // what of the item a secret read hands out ("password", "otp", "key",
    // "certificate", "content", "ssh"), for the panel to show.
    virtual RemoteJITApprovalOutcome approve(const std::string& prompt, BridgeRequestType command,
                                             const std::optional<std::string>& itemLabel,
                                             const std::optional<std::string>& field) = 0;

    // For requests that hand out no field of an item.
    RemoteJITApprovalOutcome approve(const std::string& prompt, BridgeRequestType command,
                                     const std::optional<std::string>& itemLabel) {
        return approve(prompt, command, itemLabel, std::nullopt);
    }
};

} // namespace quorvel
