#pragma once

#include "KeysteadBridge/Approval/BrowserApprovalAsker.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteJITApproval.hpp"
#include "KeysteadWire/Envelope/BridgeRequestType.hpp"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {

// The program a request is asked for when another program relays it (the
// app's proxy relays an HTTP client's tool call): titled rows that name it,
// already safe for a prompt, and whether it has given up waiting.
struct RelayedApprovalClient {
    std::vector<std::pair<std::string, std::string>> rows;
    std::function<bool()> gone;
};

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

    // A relayed request, naming its client instead of the program that
    // relays it; the question closes and is denied once the client is gone.
    // An approver with nothing to show it on asks as approve() does.
    virtual RemoteJITApprovalOutcome approveForRelayedClient(const std::string& prompt,
                                                             BridgeRequestType command,
                                                             const std::optional<std::string>& itemLabel,
                                                             const RelayedApprovalClient& client) {
        (void)client;
        return approve(prompt, command, itemLabel, std::nullopt);
    }

    // For requests that hand out no field of an item.
    RemoteJITApprovalOutcome approve(const std::string& prompt, BridgeRequestType command,
                                     const std::optional<std::string>& itemLabel) {
        return approve(prompt, command, itemLabel, std::nullopt);
    }
};

} // namespace quorvel
