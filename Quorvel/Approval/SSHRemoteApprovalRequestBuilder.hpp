#pragma once

#include "KeysteadBridge/RemoteApproval/RemoteApprovalCoordinator.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteApprovalIdentityStore.hpp"
#include "KeysteadBridge/RemoteApproval/SSHJITRemoteApproval.hpp"
#include "KeysteadBridge/SSHAgent/SSHAgentApproval.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quorvel {

// Turns one SSH signature waiting for approval into the request the paired
// phone is asked to approve: bound to the active pairing, with a fresh
// nonce and the issue time, signed with this computer's identity key. The
// approval identifier is the agent's own request identifier, so decisions,
// acknowledgements and resolutions all name the same request.
class SSHRemoteApprovalRequestBuilder {
public:
    struct Collaborators {
        std::shared_ptr<const RemoteApprovalIdentityStore> identityStore;
        // The client reports each build through it; the builder never does.
        std::function<void(RemoteApprovalDiagnosticEvent)> diagnostics = logRemoteApprovalDiagnostic;
        // Throws, or returns other than the count, on failure. None: the
        // system's generator.
        std::function<std::vector<std::uint8_t>(std::size_t)> randomBytes = {};
        // Wall-clock milliseconds since 1970. None: the system's.
        std::function<std::int64_t()> nowMilliseconds = {};
    };

    explicit SSHRemoteApprovalRequestBuilder(Collaborators collaborators);

    const std::function<void(RemoteApprovalDiagnosticEvent)>& diagnostics() const noexcept {
        return c_.diagnostics;
    }

    // Throws RemoteApprovalRequestBuilderError (notPaired also for a pairing
    // without SSH approvals), the keychain's errors and
    // SSHJITValidationError; nothing is stored.
    SSHJITRemoteApprovalRequest makeRequest(const SSHAgentApprovalRequest& request,
                                            const SSHJITAuthorizationContext& context, bool allowsSession,
                                            double offeredDurationSeconds) const;

private:
    Collaborators c_;
};

} // namespace quorvel
