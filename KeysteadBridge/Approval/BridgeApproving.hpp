#pragma once

#include "KeysteadBridge/Approval/BrowserApprovalAsker.hpp"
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

    // A read the browser's native host asks for, with who it is for. An
    // approver with nothing to show it on asks as approve() does.
    virtual RemoteJITApprovalOutcome approveForBrowser(const std::string& prompt, BridgeRequestType command,
                                                       const std::optional<std::string>& itemLabel,
                                                       const std::optional<std::string>& field,
                                                       const BrowserApprovalAsker& browser) {
        (void)browser;
        return approve(prompt, command, itemLabel, field);
    }

    // For requests that hand out no field of an item.
    RemoteJITApprovalOutcome approve(const std::string& prompt, BridgeRequestType command,
                                     const std::optional<std::string>& itemLabel) {
        return approve(prompt, command, itemLabel, std::nullopt);
    }
};

} // namespace quorvel
