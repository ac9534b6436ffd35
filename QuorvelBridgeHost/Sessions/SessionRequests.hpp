#pragma once

#include "QuorvelBridgeHost/Access/AccessCredentialRequests.hpp"
#include "QuorvelBridgeHost/Audit/BridgeAuditAppend.hpp"
#include "QuorvelBridgeHost/CLISessions/BridgeSessionManager.hpp"
#include "QuorvelBridgeHost/Caller/BridgeCall.hpp"
#include "QuorvelBridgeHost/Context/BridgeHandlerContext.hpp"
#include "QuorvelBridgeHost/Registry/BridgeRequestHandlers.hpp"
#include "QuorvelBridgeHost/Sessions/SSHLockRevocation.hpp"

#include "KeysteadBridge/Approval/BridgeApproving.hpp"
#include "KeysteadBridge/Caller/CallerIdentity.hpp"
#include "KeysteadBridge/Terminal/TerminalPairingStore.hpp"
#include "KeysteadWire/Envelope/BridgeErrorPayload.hpp"
#include "KeysteadWire/Envelope/BridgeRequest.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The unlock and lock requests: a person at a recognised terminal (or a
// paired one) opens a reusable CLI session for the terminal after approving
// it, and ends it again.
//
// Lock ends only what belongs to the caller's own terminal: a terminal scope
// of another terminal is never ended, and a scope that names no terminal
// only with its session's token. Otherwise any local process could end, or
// spoil with a wrong token, another terminal's session by naming its scope.
class SessionRequests {
public:
    using PairingsOfCaller = std::function<std::vector<TerminalPairing>(
        const BridgeRequest&, const std::optional<CallerIdentity>&)>;

    struct Dependencies {
        // The valid pairings anchored in the caller's terminal and shells,
        // and where they are removed on lock. None: there are none.
        PairingsOfCaller pairingsOfCaller;
        TerminalPairingStoring* pairingStore = nullptr;
        // The caller's SSH grants and pending requests. None: there are none.
        SSHLockRevocation* sshGrants = nullptr;
    };

    static constexpr std::string_view notEligibleMessage =
        "Reusable CLI sessions require a signed, supported terminal host.";
    static constexpr std::string_view lockedMessage = "Session locked";
    static constexpr std::string_view nothingToLockMessage = "No matching active session";
    static constexpr std::string_view lockFailedMessage = "Session could not be locked";

    SessionRequests(const BridgeHandlerContext& context, Dependencies dependencies);

    AccessAnswer unlock(const BridgeCall& call);
    AccessAnswer lock(const BridgeCall& call);

    // Whether lock may end the session of `scope` for `caller` without its
    // token, or try a token against it.
    static bool isCallersOwnTerminalScope(const std::optional<std::string>& scope,
                                          const std::optional<CallerIdentity>& caller);

private:
    BridgeHandlerContext context_;
    Dependencies dependencies_;
};

// Registers unlock and lock.
void addSessionHandlers(BridgeRequestHandlers& handlers, SessionRequests& sessions);

} // namespace quorvel
