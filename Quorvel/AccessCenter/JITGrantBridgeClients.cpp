/*
 * Turns each grant or session action into one call on the transport and returns once the reply has
 * been decoded. Several actions share a request type, so the body and the command name sent with
 * it carry the difference. The actions that return nothing still have their reply decoded, so a
 * refusal or a malformed answer throws instead of passing for success.
 */
#include "Quorvel/AccessCenter/JITGrantBridgeClients.hpp"

#include "Quorvel/AccessCenter/GrantSnapshotReplyReader.hpp"

#include "KeysteadBridge/Status/CLISessionControlPayloads.hpp"

namespace quorvel {

namespace {

using Type = BridgeRequestType;

} // namespace

AgentJITGrantSnapshotPayload AgentJITGrantBridgeClient::snapshot() {
    return transport_.sendReadingPlainly<AgentJITGrantSnapshotPayload>(Type::agentJITSnapshot,
                                                                       readPlainGrantSnapshotReply);
}

void AgentJITGrantBridgeClient::revoke(const platform::Uuid& id) {
    transport_.send<AgentJITGrantMutationPayload>(Type::agentJITRevoke, AgentJITGrantRevokePayload{id});
}

void AgentJITGrantBridgeClient::revokeAll() {
    transport_.send<AgentJITGrantMutationPayload>(Type::agentJITRevokeAll);
}

// The grant handed back is the one in the bridge's reply, so the caller gets its renewed state
// without asking for another snapshot.
AgentJITGrant AgentJITGrantBridgeClient::renew(const platform::Uuid& id) {
    return transport_.send<AgentJITGrantRenewalPayload>(Type::agentJITRenew, AgentJITGrantRenewPayload{id})
        .grant;
}

// Uses the same type as the agent snapshot, which is sent without a body; here a body and a
// command name go along. The reply takes the generic decoder, as no plain reader is given.
SSHJITGrantSnapshotPayload SSHJITGrantBridgeClient::snapshot() {
    return transport_.send<SSHJITGrantSnapshotPayload>(Type::agentJITSnapshot, SSHJITGrantControlPayload{},
                                                       "sshJITSnapshot");
}

void SSHJITGrantBridgeClient::revoke(const platform::Uuid& id) {
    transport_.send<SSHJITGrantMutationPayload>(Type::agentJITRevoke, SSHJITGrantRevokePayload::forGrant(id),
                                                "sshJITRevoke");
}

// Shares its type with revoking a grant. The id here names a pending request, so it must go
// through forRequest, not forGrant.
void SSHJITGrantBridgeClient::cancelPendingRequest(const platform::Uuid& id) {
    transport_.send<SSHJITGrantMutationPayload>(
        Type::agentJITRevoke, SSHJITPendingRequestCancelPayload::forRequest(id), "sshJITCancelPending");
}

void SSHJITGrantBridgeClient::revokeAll() {
    transport_.send<SSHJITGrantMutationPayload>(Type::agentJITRevokeAll, SSHJITGrantControlPayload{},
                                                "sshJITRevokeAll");
}

void CLISessionBridgeClient::end(const std::string& sessionID) const {
    transport_.send<CLISessionMutationPayload>(Type::agentJITRevoke, CLISessionEndPayload{sessionID},
                                               "cliSessionEnd");
}

void CLISessionBridgeClient::endAll() const {
    transport_.send<CLISessionMutationPayload>(Type::agentJITRevokeAll, CLISessionEndAllPayload{},
                                               "cliSessionEndAll");
}

} // namespace quorvel
