/*
 * Answers the four grant control requests: snapshot, revoke, renew and revoke-all. Each request is
 * routed by its body to agent grants, SSH grants or command-line sessions, and the method that
 * serves it checks the caller before it touches a store. Changes follow one order: change the
 * store, deal with what depended on the grant or session, write an audit record, then reply. A
 * failed audit write does not alter the reply, because the change has already been made. The free
 * function at the end connects the methods to the request handlers.
 */
#include "QuorvelBridgeHost/Grants/AgentJITGrantControlRequests.hpp"
#include "QuorvelBridgeHost/Grants/AgentJITGrantSnapshotReply.hpp"
#include "QuorvelBridgeHost/Grants/GrantRevokeAction.hpp"

#include "KeysteadBridge/Agent/AgentJITGrantControlPayloads.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPProxyChildRegistry.hpp"
#include "KeysteadBridge/SSHJIT/SSHAgentSessionStatusStore.hpp"
#include "KeysteadBridge/Status/CLISessionControlPayloads.hpp"
#include "KeysteadBridgeIPC/Caller/TerminalSessionScope.hpp"
#include "KeysteadWire/Envelope/BridgeResponseBuilder.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/Json.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <span>

namespace quorvel {

namespace {

using Type = BridgeRequestType;
using Code = BridgeErrorCode;

// Sent both for an unknown id and for a grant outside the caller's scope, so a revoking caller
// cannot tell the two apart.
constexpr std::string_view notOwnedMessage = "JIT grant is not owned by this MCP server";
constexpr std::string_view notFoundMessage = "JIT grant was not found";
// Used on both sides of the scope check: for the context a caller presents and for the context
// stored in a grant.
constexpr std::string_view mcpAgentType = AgentJITGrant::mcpProxyAgentType;

// Unlike a refusal, this outcome carries no request id; it stands for a request whose type or body
// could not be understood.
BridgeRequestOutcome malformed(std::string_view message) {
    return BridgeRequestOutcome::decodingFailed(std::string(message));
}

BridgeRequestOutcome refused(const BridgeCall& call, Code code, std::string_view message) {
    return BridgeRequestOutcome::failure(call.request.id, code, std::string(message));
}

template <class Payload>
BridgeRequestOutcome succeeded(const BridgeCall& call, Payload payload) {
    return BridgeRequestOutcome::reply(BridgeResponseBuilder::success(call.request.id, std::move(payload)));
}

// A missing body becomes an empty span. The span does not own the bytes, so it must not outlive
// the request.
std::span<const std::uint8_t> bodyOf(const BridgeRequest& request) {
    if (!request.body) {
        return {};
    }
    return request.body->span();
}

// Missing body, invalid JSON and JSON that does not fit the payload all become an empty optional,
// so a caller has one case to handle and no exception escapes.
template <class Payload>
std::optional<Payload> decodedBody(const BridgeRequest& request) {
    if (!request.body) {
        return std::nullopt;
    }
    const auto body = request.body->view();
    const auto parsed = platform::json::tryParse(body);
    if (!parsed) {
        return std::nullopt;
    }
    try {
        return Payload::fromJson(*parsed);
    } catch (...) {
        return std::nullopt;
    }
}

// Whether the body names the SSH grants themselves ("ssh"), which only the
// snapshot and revoke-all hand on.
bool namesSSHGrants(const BridgeRequest& request) {
    if (!request.body) {
        return false;
    }
    const auto control = sshJITGrantControl(bodyOf(request));
    // A body that names another kind of SSH control, or none, gives false and the request goes on
    // to the other routes.
    return control && control->grantType == SSHJITGrantControlKind::grant;
}

// Fractions are kept down to the tick of the date's clock and anything finer is cut off: with a
// millisecond tick, 1.5 adds 1500 ticks.
platform::Date plusSeconds(platform::Date date, double seconds) {
    return date +
           std::chrono::duration_cast<platform::Date::duration>(std::chrono::duration<double>(seconds));
}

// A revoked or renewed grant was already changed for good; a record that
// cannot be written is dropped.
// The first stored grant with the id; throws the store's failure.
std::optional<AgentJITGrant> grantWithID(AgentJITGrantStoring& store, const platform::Uuid& id) {
    const platform::Uuid named[] = {id};
    auto found = store.grantsNamed(named);
    if (found.empty()) {
        return std::nullopt;
    }
    // The vector is local, so the grant can be moved out instead of copied.
    return std::move(found.front());
}

// Rethrows to learn the type, since an exception_ptr cannot be inspected directly. The pointer
// must not be null; the callers here pass current_exception() from inside a catch block. Any other
// exception counts as a different failure and is reported as unavailability.
bool isNotFound(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const AgentJITGrantStoreError& error) {
        return error.kind() == AgentJITGrantStoreError::Case::notFound;
    } catch (...) {
        return false;
    }
}

} // namespace

AgentJITGrantControlRequests::AgentJITGrantControlRequests(const BridgeHandlerContext& context,
                                                           Dependencies dependencies)
    : context_(context), dependencies_(std::move(dependencies)) {}

bool AgentJITGrantControlRequests::isApp(const std::optional<CallerIdentity>& caller) const {
    // A supplied predicate replaces the bundle identifier comparison entirely; the two are not
    // combined.
    if (dependencies_.isApp) {
        return dependencies_.isApp(caller);
    }
    return caller && caller->bundleIdentifier == appBundleIdentifier;
}

// Decides which agent grants a caller may see or revoke. The app gets an empty scope, meaning
// every grant; a command-line caller gets a scope bound to its MCP runtime context; anyone else
// gets none. An empty optional and an empty scope are therefore opposites: the first refuses, the
// second allows all.
std::optional<AgentJITGrantControlRequests::GrantControlScope>
AgentJITGrantControlRequests::grantControlScope(const BridgeCall& call) const {
    if (isApp(call.caller)) {
        return GrantControlScope{};
    }
    if (!call.caller || !call.caller->bundleIdentifier) {
        return std::nullopt;
    }
    const auto& identifier = *call.caller->bundleIdentifier;
    if (identifier != "quorvel" && identifier != "com.quorvel.cli") {
        return std::nullopt;
    }
    // Being the command-line tool is not enough. The request must also carry a context of the MCP
    // proxy type whose session id survives sanitizing, because without a session there is nothing
    // to bind the scope to.
    auto context = agentRuntimeContextOf(call.request.context);
    if (!context || context->agentType() != mcpAgentType ||
        !AgentRuntimeContext::sanitizedField(context->sessionID())) {
        return std::nullopt;
    }
    return GrantControlScope{std::move(context)};
}

bool AgentJITGrantControlRequests::isInScope(const AgentJITGrant& grant,
                                             const GrantControlScope& scope) const {
    if (scope.isAll()) {
        return true;
    }
    // The grant's own context is tested first, so a grant without one, or with another agent type,
    // stays outside an MCP scope whatever the runtime match would say.
    return grant.agentRuntimeContext && grant.agentRuntimeContext->agentType() == mcpAgentType &&
           grant.matchesRuntimeContext(scope.mcp);
}

// Not a pure read: it first revokes grants of closed sessions and reaps orphaned proxy children,
// and reads the grants last so that the list reflects those revocations. A failure in any of the
// three steps refuses the whole request rather than returning a partial list.
BridgeRequestOutcome AgentJITGrantControlRequests::snapshot(const BridgeCall& call) {
    if (call.request.type != Type::agentJITSnapshot) {
        return malformed(invalidSnapshotMessage);
    }
    // Handed on before the scope check, because the SSH path has its own, stricter rule: the app
    // alone.
    if (namesSSHGrants(call.request)) {
        return sshSnapshot(call);
    }
    const auto scope = grantControlScope(call);
    if (!scope) {
        return refused(call, Code::policyDenied, restrictedMessage);
    }
    // One instant serves the cleanup and both passes below. With a second clock reading a grant
    // could expire between counting and sorting, and the reserved sizes would no longer fit.
    const auto now = context_.clock.now();
    std::vector<AgentJITGrant> grants;
    try {
        (void)context_.grants.revokeClosedSessionGrants(now);
        // The proxies of wrapped servers may have died without ending them;
        // a proxy's identifier that another process took since counts as
        // gone.
        MCPProxyChildRegistry::reapOrphanedChildren(
            dependencies_.childRegistryFile, MCPProxyChildRegistry::isRecordedProxyAlive, childGracePeriod);
        grants = context_.grants.grants();
    } catch (...) {
        return refused(call, Code::appUnavailable, "JIT grant snapshot is unavailable");
    }
    // Sized first: ten thousand grants moved again as a list grows cost as
    // much as writing them.
    const auto inForce = [&](const AgentJITGrant& grant) {
        return grant.status(now) == AgentJITGrantStatus::active;
    };
    std::size_t activeCount = 0;
    std::size_t inScope = 0;
    for (const auto& grant : grants) {
        if (isInScope(grant, *scope)) {
            ++inScope;
            activeCount += inForce(grant) ? 1 : 0;
        }
    }
    AgentJITGrantSnapshotPayload payload;
    payload.active.reserve(activeCount);
    // Every active grant counted is also in scope, so the subtraction cannot wrap. Of 5 grants
    // with 4 in scope and 3 of those active, room is made for 3 active and 1 in history.
    payload.history.reserve(inScope - activeCount);
    for (auto& grant : grants) {
        if (!isInScope(grant, *scope)) {
            continue;
        }
        // Scope and status are both read before the move, since the grant in the list must not be
        // relied on afterwards.
        if (inForce(grant)) {
            payload.active.push_back(std::move(grant));
        } else {
            payload.history.push_back(std::move(grant));
        }
    }
    // A grant that cannot be written leaves the request unanswered, as any
    // reply that fails to encode does.
    try {
        return {encodedSnapshotReply(call.request.id, payload), std::nullopt};
    } catch (const std::exception&) {
        return {};
    }
}

BridgeRequestOutcome AgentJITGrantControlRequests::revoke(const BridgeCall& call) {
    if (call.request.type != Type::agentJITRevoke || !call.request.body) {
        return malformed(invalidRevocationMessage);
    }
    // The body alone decides what is revoked; the four possible actions share one request type. A
    // body that fits none of them is malformed, not refused.
    const auto action = grantRevokeAction(call.request.body->view());
    if (!action) {
        return malformed(invalidRevocationMessage);
    }
    // One overload per action, so adding an alternative to the variant fails to compile until it
    // is handled here. Caller checks are left to the methods called, as they differ by kind.
    struct Revoke {
        AgentJITGrantControlRequests& requests;
        const BridgeCall& call;
        BridgeRequestOutcome operator()(const CLISessionEndPayload& session) const {
            return requests.endCLISession(session.sessionID, call);
        }
        BridgeRequestOutcome operator()(const SSHJITGrantRevokePayload& grant) const {
            return requests.revokeSSHGrant(grant.id, call);
        }
        BridgeRequestOutcome operator()(const SSHJITPendingRequestCancelPayload& pending) const {
            return requests.cancelPendingSSHRequest(pending.id, call);
        }
        BridgeRequestOutcome operator()(const AgentJITGrantRevokePayload& grant) const {
            return requests.revokeAgentGrant(grant.id, call);
        }
    };
    return std::visit(Revoke{*this, call}, *action);
}

// Revokes one agent grant for the app or for the MCP server it belongs to. The grant is looked up
// before it is changed because ownership can be judged only from its stored context.
BridgeRequestOutcome AgentJITGrantControlRequests::revokeAgentGrant(const platform::Uuid& id,
                                                                    const BridgeCall& call) {
    const auto scope = grantControlScope(call);
    if (!scope) {
        return refused(call, Code::policyDenied, restrictedMessage);
    }
    const auto storeFailure = [&call](std::exception_ptr failure) {
        return isNotFound(failure) ? refused(call, Code::notFound, notFoundMessage)
                                   : refused(call, Code::appUnavailable, "JIT grant could not be revoked");
    };
    std::optional<AgentJITGrant> found;
    try {
        found = grantWithID(context_.grants, id);
    } catch (...) {
        return storeFailure(std::current_exception());
    }
    if (!found || !isInScope(*found, *scope)) {
        return refused(call, Code::policyDenied, notOwnedMessage);
    }
    // Revoking twice succeeds. The second call returns the same id but writes no record, ends no
    // children and sends no notice, so a client may repeat a request whose reply it lost.
    if (found->revokedAt) {
        return succeeded(call, AgentJITGrantMutationPayload{{found->id}});
    }
    AgentJITGrant revoked;
    try {
        revoked = context_.grants.revoke(id, context_.clock.now());
    } catch (...) {
        return storeFailure(std::current_exception());
    }
    // Comes after the store accepted the revocation, so a failed write leaves the proxy children
    // running under a grant that still stands.
    MCPProxyChildRegistry::terminateChildren(revoked.id, dependencies_.childRegistryFile, childGracePeriod);
    recordRevocation(revoked, call.request.context);
    if (dependencies_.grantsChanged) {
        dependencies_.grantsChanged();
    }
    return succeeded(call, AgentJITGrantMutationPayload{{revoked.id}});
}

// Extends an MCP admission for the app. The body is decoded before the caller is checked, so a
// malformed request gets a decoding failure whoever sent it.
BridgeRequestOutcome AgentJITGrantControlRequests::renew(const BridgeCall& call) {
    if (call.request.type != Type::agentJITRenew) {
        return malformed(invalidRenewalMessage);
    }
    const auto payload = decodedBody<AgentJITGrantRenewPayload>(call.request);
    if (!payload) {
        return malformed(invalidRenewalMessage);
    }
    if (!isApp(call.caller)) {
        return refused(call, Code::policyDenied, renewalRestrictedMessage);
    }
    const auto storeFailure = [&call](std::exception_ptr failure) {
        return isNotFound(failure) ? refused(call, Code::notFound, notFoundMessage)
                                   : refused(call, Code::appUnavailable, "JIT grant could not be renewed");
    };
    const auto now = context_.clock.now();
    std::optional<AgentJITGrant> found;
    try {
        found = grantWithID(context_.grants, payload->id);
    } catch (...) {
        return storeFailure(std::current_exception());
    }
    // Here an unknown id is reported as such, unlike in a revocation: the caller is already known
    // to be the app, which may see every grant.
    if (!found) {
        return refused(call, Code::notFound, notFoundMessage);
    }
    // The set must match exactly; a grant that holds admission together with another capability is
    // refused too, so a renewal cannot prolong that other capability.
    if (found->capabilities != std::set{AgentJITCapability::mcpAdmission}) {
        return refused(call, Code::policyDenied, "Only MCP admission grants can be renewed");
    }
    // Judged at the same instant the new end is counted from. An expired or revoked admission is
    // not revived; it needs a new approval.
    if (found->status(now) != AgentJITGrantStatus::active) {
        return refused(
            call, Code::policyDenied,
            "This admission has already ended. Retry a tool in the MCP client to approve a new one.");
    }
    // From the renewal, not from the old expiry: a lowered setting may
    // bring the end forward.
    const auto until = plusSeconds(now, BridgeSettings::mcpAdmissionTTL(context_.sharedDefaults));
    AgentJITGrant renewed;
    try {
        renewed = context_.grants.renew(payload->id, until);
    } catch (...) {
        return storeFailure(std::current_exception());
    }
    recordRenewal(renewed, call.request.context);
    if (dependencies_.grantsChanged) {
        dependencies_.grantsChanged();
    }
    return succeeded(call, AgentJITGrantRenewalPayload{std::move(renewed)});
}

// Serves three kinds of bulk revocation. SSH and session bodies are routed away first; whatever is
// left, including a request without a body, means all agent grants. An MCP server may revoke its
// own grants one by one but not through this request.
BridgeRequestOutcome AgentJITGrantControlRequests::revokeAll(const BridgeCall& call) {
    if (call.request.type != Type::agentJITRevokeAll) {
        return malformed(invalidRevokeAllMessage);
    }
    if (namesSSHGrants(call.request)) {
        return revokeAllSSHGrants(call);
    }
    if (call.request.body && namesCLISessions(bodyOf(call.request))) {
        return endAllCLISessions(call);
    }
    if (!isApp(call.caller)) {
        return refused(call, Code::policyDenied, restrictedMessage);
    }
    std::vector<AgentJITGrant> revoked;
    try {
        revoked = context_.grants.revokeAll(context_.clock.now());
    } catch (...) {
        return refused(call, Code::appUnavailable, "JIT grants could not be revoked");
    }
    AgentJITGrantMutationPayload payload;
    // Each grant gets its own termination and audit record, while listeners are told once, after
    // the loop. With nothing to revoke the reply is still a success, with an empty list and no
    // notice.
    for (const auto& grant : revoked) {
        MCPProxyChildRegistry::terminateChildren(grant.id, dependencies_.childRegistryFile, childGracePeriod);
        recordRevocation(grant, call.request.context);
        payload.revokedGrantIDs.push_back(grant.id);
    }
    if (!revoked.empty() && dependencies_.grantsChanged) {
        dependencies_.grantsChanged();
    }
    return succeeded(call, std::move(payload));
}

void AgentJITGrantControlRequests::recordRevocation(const AgentJITGrant& grant,
                                                    const BridgeContext& context) {
    auto record =
        agentJITGrantEventRecord(grant, context, "revoked", grant.revokedAt.value_or(context_.clock.now()));
    // The revoker's context, not the grant's.
    record.agentRuntimeContext = agentRuntimeContextOf(context);
    append(record);
}

// Keeps the context of the grant, where a revocation record takes that of the requester: a renewal
// comes from the app but concerns the session the grant was made for.
void AgentJITGrantControlRequests::recordRenewal(const AgentJITGrant& grant, const BridgeContext& context) {
    auto record = agentJITGrantEventRecord(grant, context, "renewed", context_.clock.now());
    record.agentRuntimeContext = grant.agentRuntimeContext;
    append(record);
}

// Shared last step of the audit records here. Without an audit sink it does nothing, and a failure
// of the sink stops at this point.
void AgentJITGrantControlRequests::append(const BridgeAuditRecord& record) const {
    if (!context_.audit) {
        return;
    }
    try {
        context_.audit(record, false);
    } catch (...) {
        // The grant has changed already; the reply says so either way.
    }
}

// SSH grant controls.

SSHJITGrantAuthority AgentJITGrantControlRequests::sshAuthority(platform::Uuid generation) const {
    return SSHJITGrantAuthority(*dependencies_.sshJITStore, generation, dependencies_.uptime,
                                dependencies_.sshGrantsChanged);
}

BridgeRequestOutcome AgentJITGrantControlRequests::sshSnapshot(const BridgeCall& call) {
    if (!isApp(call.caller)) {
        return refused(call, Code::policyDenied, sshRestrictedMessage);
    }
    if (!dependencies_.sshJITStore || !dependencies_.leaseStore) {
        return refused(call, Code::appUnavailable, "SSH grant snapshot is unavailable");
    }
    auto& defaults = context_.sharedDefaults;
    // Comes first because the generation, the remote approval switch and the session lifetime are
    // all read from these defaults below.
    BridgeSettings::synchronizeSharedDefaults(defaults);
    // Pending requests belong to the running agent's generation; without a
    // live agent a fresh one shows none of them as reusable.
    const auto generation =
        BridgeSettings::currentSSHRuntimeGeneration(defaults, dependencies_.sshRuntimeProbes)
            .value_or(platform::Uuid::random());
    const auto now = context_.clock.now();
    auto authority = sshAuthority(generation);
    try {
        auto payload =
            authority.snapshot(now, BridgeSettings::isRemoteApprovalEnabled(defaults),
                               dependencies_.isSSHCallerAlive, BridgeSettings::sshSessionTTL(defaults));
        // The lease count comes from a second store. If it cannot be read, the snapshot is refused
        // as a whole instead of showing a count of zero.
        SSHAutomationExecutionLeaseAuthority leases(*dependencies_.leaseStore,
                                                    dependencies_.processStartTime);
        payload.activeExecutionLeaseCount = static_cast<std::int64_t>(leases.activeLeaseCount(now));
        payload.generatedAt = now;
        return succeeded(call, std::move(payload));
    } catch (...) {
        return refused(call, Code::appUnavailable, "SSH grant snapshot is unavailable");
    }
}

BridgeRequestOutcome AgentJITGrantControlRequests::revokeSSHGrant(const platform::Uuid& id,
                                                                  const BridgeCall& call) {
    if (!isApp(call.caller)) {
        return refused(call, Code::policyDenied, sshRestrictedMessage);
    }
    if (!dependencies_.sshJITStore) {
        return refused(call, Code::appUnavailable, "SSH grant could not be revoked");
    }
    const auto now = context_.clock.now();
    // The grant is picked by its id, so the generation passed is a new random one; only the
    // snapshot looks up that of the running agent.
    auto authority = sshAuthority(platform::Uuid::random());
    SSHJITGrantRevocationResult result;
    try {
        result = authority.revokeGrant(id, now);
    } catch (const SSHJITGrantAuthorityError& error) {
        if (error.kind() == SSHJITGrantAuthorityError::Case::notFound) {
            return refused(call, Code::notFound, "SSH grant was not found");
        }
        return refused(call, Code::appUnavailable, "SSH grant could not be revoked");
    } catch (...) {
        return refused(call, Code::appUnavailable, "SSH grant could not be revoked");
    }
    // When the authority reports no change, the call still succeeds with the grant's id, but no
    // further revocation is recorded.
    if (result.didRevoke) {
        recordSSHRevocation(result.grant, now);
    }
    return succeeded(call, SSHJITGrantMutationPayload{{result.grant.id}, {}});
}

BridgeRequestOutcome AgentJITGrantControlRequests::cancelPendingSSHRequest(const platform::Uuid& id,
                                                                           const BridgeCall& call) {
    if (!isApp(call.caller)) {
        return refused(call, Code::policyDenied, sshRestrictedMessage);
    }
    // Stays false when the store is absent, when it throws and when the request is not pending, so
    // all three give the same not-found reply.
    bool cancelled = false;
    if (dependencies_.sshJITStore) {
        auto authority = sshAuthority(platform::Uuid::random());
        try {
            cancelled = authority.cancelPendingRequest(id, context_.clock.now());
        } catch (...) {
            cancelled = false;
        }
    }
    if (!cancelled) {
        return refused(call, Code::notFound, "Pending SSH request already ended");
    }
    return succeeded(call, SSHJITGrantMutationPayload{{}, {id}});
}

BridgeRequestOutcome AgentJITGrantControlRequests::revokeAllSSHGrants(const BridgeCall& call) {
    if (!isApp(call.caller)) {
        return refused(call, Code::policyDenied, sshRestrictedMessage);
    }
    constexpr std::string_view failed = "SSH grants could not be revoked";
    if (!dependencies_.sshJITStore || !dependencies_.leaseStore) {
        return refused(call, Code::appUnavailable, failed);
    }
    const auto now = context_.clock.now();
    auto authority = sshAuthority(platform::Uuid::random());
    SSHJITGrantMutationPayload payload;
    std::vector<SSHJITGrant> revoked;
    try {
        // Pending requests are cancelled before live grants are revoked. The steps are not one
        // transaction: if the second throws, the reply is a failure although the requests may
        // already be cancelled.
        payload.cancelledRequestIDs = authority.cancelAllPendingRequests(now);
        // Purges ended requests and month-old grants, then ends every live
        // grant and announces it when any ended.
        revoked = authority.revokeLiveGrants(now);
    } catch (...) {
        return refused(call, Code::appUnavailable, failed);
    }
    for (const auto& grant : revoked) {
        recordSSHRevocation(grant, now);
        payload.revokedGrantIDs.push_back(grant.id);
    }
    SSHAgentSessionStatusStore::clear(dependencies_.sshSessionStatusFile);
    // Runs last, after the grants are revoked and recorded. A failure here is reported for the
    // whole call, yet the earlier steps stay done; repeating the call tries the leases again.
    try {
        SSHAutomationExecutionLeaseAuthority leases(*dependencies_.leaseStore,
                                                    dependencies_.processStartTime);
        (void)leases.revokeAll(now);
    } catch (...) {
        return refused(call, Code::appUnavailable, failed);
    }
    return succeeded(call, std::move(payload));
}

// Building the record can throw as well as writing it, so the whole body is guarded. The
// revocation stands in either case.
void AgentJITGrantControlRequests::recordSSHRevocation(const SSHJITGrant& grant, platform::Date now) const {
    try {
        BridgeAuditRecord record;
        record.command = Type::sshAgentSign;
        record.itemId = grant.keyID.uppercaseString();
        record.itemName = grant.keyName;
        record.approvedBy = "access-center";
        record.timestamp = grant.revokedAt.value_or(now);
        record.sshJIT = SSHJITAuditInfo::forGrant(SSHJITAuditEvent::revoked, grant, std::nullopt,
                                                  SSHJITAuditReasonCode::explicitRevoke,
                                                  platform::crypto::systemRandom());
        append(record);
    } catch (...) {
    }
}

// Direct command-line sessions.

BridgeRequestOutcome AgentJITGrantControlRequests::endCLISession(const std::string& sessionID,
                                                                 const BridgeCall& call) {
    if (!isApp(call.caller)) {
        return refused(call, Code::policyDenied, sessionRestrictedMessage);
    }
    // Looked up before the session is ended, because afterwards it would no longer be listed and
    // its terminal and approver would be lost. A session that is not listed can still be ended;
    // its pairings are then left alone.
    std::optional<BridgeActiveSession> listed;
    for (auto& session : context_.sessions.activeSessions()) {
        if (session.id() == sessionID) {
            listed = std::move(session);
        }
    }
    // The listed id is the scope itself, or the unscoped key, which the
    // manager reads back as the unscoped session.
    if (!context_.sessions.endSession(std::optional<std::string>(sessionID))) {
        return refused(call, Code::notFound, sessionNotFoundMessage);
    }
    recordSessionEnd(sessionID, call);
    if (listed) {
        revokeTerminalPairings(*listed);
    }
    return succeeded(call, CLISessionMutationPayload{{sessionID}});
}

BridgeRequestOutcome AgentJITGrantControlRequests::endAllCLISessions(const BridgeCall& call) {
    if (!isApp(call.caller)) {
        return refused(call, Code::policyDenied, sessionRestrictedMessage);
    }
    // The list is taken before everything is ended, since it supplies the ids for the reply and
    // the records and the scopes for the pairings.
    const auto sessions = context_.sessions.activeSessions();
    context_.sessions.endAllSessions();
    CLISessionMutationPayload payload;
    for (const auto& session : sessions) {
        payload.endedSessionIDs.push_back(session.id());
        recordSessionEnd(session.id(), call);
        revokeTerminalPairings(session);
    }
    return succeeded(call, std::move(payload));
}

// The end of a session is recorded as a lock command, with the session id in the item field and
// the requester as caller.
void AgentJITGrantControlRequests::recordSessionEnd(const std::string& sessionID,
                                                    const BridgeCall& call) const {
    BridgeAuditRecord record;
    record.command = Type::lock;
    record.itemId = sessionID;
    record.approvedBy = "access-center";
    record.timestamp = context_.clock.now();
    record.caller = call.caller;
    record.requestedCommand = call.request.context.requestedCommand;
    append(record);
}

// Removes the pairings of the terminal an ended session ran in. It is best effort: a scope that
// cannot be split or a store that fails ends it quietly, as the session is already over.
void AgentJITGrantControlRequests::revokeTerminalPairings(const BridgeActiveSession& session) const {
    // Otherwise the paired terminal would open the next session at once.
    if (!dependencies_.pairingStore || session.approvedBy != "paired-human") {
        return;
    }
    const auto components = TerminalSessionScope::components(session.scope);
    if (!components) {
        return;
    }
    std::string_view terminal = components->terminalIdentifier;
    // Brings the terminal into the form the pairings are compared in: "/dev/ttys003" becomes
    // "ttys003", the prefix being 5 characters long.
    if (terminal.starts_with("/dev/")) {
        terminal.remove_prefix(5);
    }
    TerminalPairingPruneResult pairings;
    try {
        pairings = dependencies_.pairingStore->prune(context_.clock.now());
    } catch (...) {
        return;
    }
    for (const auto& pairing : pairings.valid) {
        // No break after a match, so several pairings of one terminal are all removed. One that
        // cannot be removed gets no record and does not hold up the rest.
        if (pairing.controllingTerminal != terminal) {
            continue;
        }
        try {
            (void)dependencies_.pairingStore->remove(pairing.id);
        } catch (...) {
            continue;
        }
        BridgeAuditRecord record;
        record.command = Type::terminalPairingRevoke;
        record.itemId = pairing.id.uppercaseString();
        record.approvedBy = "paired-human-revoked";
        record.timestamp = context_.clock.now();
        record.terminalPairingID = pairing.id;
        append(record);
    }
}

namespace {

// The request type is a template argument because serve needs it at compile time; the method to
// call is an ordinary argument. The handler keeps a reference to the grants object, which must
// therefore outlive the handlers.
template <BridgeRequestType Control>
void addControl(BridgeRequestHandlers& handlers, AgentJITGrantControlRequests& grants,
                BridgeRequestOutcome (AgentJITGrantControlRequests::*serve)(const BridgeCall&),
                std::string_view invalid) {
    // Answered on the connection's thread: nothing here waits.
    handlers.serve<Control>(
        [&grants, serve](const BridgeCall& call, const BridgeRequestHandlers::Respond& respond) {
            respond((grants.*serve)(call));
        },
        {.answersOtherTypes = true, .undecodable = BridgeRequestHandlers::failedDecoding(invalid)});
}

} // namespace

// Each type is paired with its method and with the message that method uses for malformed input,
// so a request that cannot be decoded earlier fails with the same words.
void addGrantControlHandlers(BridgeRequestHandlers& handlers, AgentJITGrantControlRequests& grants) {
    using Type = BridgeRequestType;
    using Requests = AgentJITGrantControlRequests;
    addControl<Type::agentJITSnapshot>(handlers, grants, &Requests::snapshot,
                                       Requests::invalidSnapshotMessage);
    addControl<Type::agentJITRevoke>(handlers, grants, &Requests::revoke, Requests::invalidRevocationMessage);
    addControl<Type::agentJITRenew>(handlers, grants, &Requests::renew, Requests::invalidRenewalMessage);
    addControl<Type::agentJITRevokeAll>(handlers, grants, &Requests::revokeAll,
                                        Requests::invalidRevokeAllMessage);
}

} // namespace quorvel
