#pragma once

#include "QuorvelBridgeHost/Audit/BridgeAuditAppend.hpp"
#include "QuorvelBridgeHost/CLISessions/BridgeSessionManager.hpp"
#include "QuorvelBridgeHost/Caller/BridgeCall.hpp"
#include "QuorvelBridgeHost/Context/BridgeHandlerContext.hpp"
#include "QuorvelBridgeHost/Decisions/BridgeRequestDecisions.hpp"
#include "QuorvelBridgeHost/Registry/BridgeRequestHandlers.hpp"

#include "KeysteadBridge/Caller/CallerIdentity.hpp"
#include "KeysteadBridge/Terminal/TerminalPairingStore.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <functional>
#include <iosfwd>
#include <optional>
#include <string_view>

namespace quorvel {

// The request that completes a terminal pairing with the code the person
// read on this machine: on the right code the terminal is paired and gets
// a CLI session at once. One wrong code leaves one more try; anything else
// ends the pending pairing, and a new challenge must start over.
class TerminalPairingRequests {
public:
    struct Dependencies {
        BridgeRequestDecisions& decisions;
        TerminalPairingStoring& pairingStore;
    };

    static constexpr std::string_view invalidRequestMessage = "Invalid terminal pairing request";
    static constexpr std::string_view retryMessage = "Pairing code did not match. One attempt remains.";
    static constexpr std::string_view invalidPairingMessage = "Terminal pairing is invalid or expired.";

    TerminalPairingRequests(const BridgeHandlerContext& context, Dependencies dependencies);

    // Always answers with a response document: data that is no completion
    // request is answered under a new identifier.
    AccessAnswer complete(const BridgeCall& call);
    // What a completion that is no request of its kind answers.
    static AccessAnswer undecodable();

private:
    BridgeHandlerContext context_;
    Dependencies dependencies_;
};

// Registers the completion of a terminal pairing.
void addTerminalPairingHandlers(BridgeRequestHandlers& handlers, TerminalPairingRequests& pairings);

} // namespace quorvel
