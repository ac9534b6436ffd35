/*
 * Opens and ends reusable CLI sessions for terminal callers. unlock checks who is asking, has a
 * person approve, creates the session and only then records it; each refusal on the way returns
 * before anything is created. lock works through the CLI session, the caller's SSH access and its
 * terminal pairings, and one flag collects whether any of them really ended. Both answer with a
 * response already serialised to JSON.
 */
#include "QuorvelBridgeHost/Sessions/SessionRequests.hpp"

#include "QuorvelBridgeHost/Decisions/BridgeRequestDecisions.hpp"

#include "KeysteadBridge/RemoteApproval/RemoteJITApprovalAuthorizationPolicy.hpp"
#include "KeysteadBridge/Settings/BridgeSettings.hpp"
#include "KeysteadBridgeIPC/Caller/TerminalSessionScope.hpp"
#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Envelope/BridgeResponseBuilder.hpp"
#include "KeysteadWire/Records/BridgeSecretPayloads.hpp"
#include "KeysteadWire/Records/VaultWritePayloads.hpp"

#include <cmath>
#include <exception>

namespace quorvel {

namespace {

AccessAnswer sessionFailure(const platform::Uuid& id, BridgeErrorCode code, std::string message) {
    return {BridgeResponseBuilder::failure(id, code, std::move(message)).toJson(), std::nullopt};
}

template <class Payload>
AccessAnswer success(const platform::Uuid& id, Payload payload) {
    return {BridgeResponseBuilder::success(id, std::move(payload)).toJson(), std::nullopt};
}

} // namespace

SessionRequests::SessionRequests(const BridgeHandlerContext& context, Dependencies dependencies)
    : context_(context), dependencies_(std::move(dependencies)) {}

// Compares the terminal named by the request's scope with the one in the caller's identity. A
// controlling terminal "ttys003" matches a scope whose terminal is "/dev/ttys003". A scope that
// does not parse, an unknown caller or a caller without a terminal gives false, so doubt counts as
// somebody else's terminal.
bool SessionRequests::isCallersOwnTerminalScope(const std::optional<std::string>& scope,
                                                const std::optional<CallerIdentity>& caller) {
    const auto components = TerminalSessionScope::components(scope);
    if (!components || !caller || !caller->controllingTerminal) {
        return false;
    }
    return components->terminalIdentifier == "/dev/" + *caller->controllingTerminal;
}

// The eligibility checks run before the approver is asked, so a caller that cannot have a session
// does not bring up an approval prompt.
AccessAnswer SessionRequests::unlock(const BridgeCall& call) {
    const BridgeRequest* const request = &call.request;
    const auto& identity = call.caller;
    if (auto denial = context_.callers.agentCommandDenial(*request, identity)) {
        return sessionFailure(request->id, denial->code, std::move(denial->message));
    }
    const bool human = context_.callers.isHumanTerminalCaller(identity);
    const bool paired = context_.callers.isPairedTerminalCaller(*request, identity);
    // A call naming the browser's native host from elsewhere has no
    // session of its own to unlock.
    if ((!human && !paired) || !context_.callers.sessionOrigin(*request, identity)) {
        return sessionFailure(request->id, BridgeErrorCode::policyDenied, std::string(notEligibleMessage));
    }
    if (!context_.approver) {
        return sessionFailure(request->id, BridgeErrorCode::notAuthorized,
                              std::string(AccessCredentialRequests::approvalUnavailableMessage));
    }

    const double ttl = BridgeSettings::cliSessionTTL(context_.sharedDefaults);
    // The prompt and the reply show whole seconds, rounded down, while the session gets the exact
    // value: 90.7 is shown as 90.
    const auto wholeSeconds = static_cast<std::int64_t>(std::floor(ttl));
    const auto outcome =
        context_.approver->approve("Unlock CLI session for " + std::to_string(wholeSeconds) + " seconds",
                                   BridgeRequestType::unlock, std::nullopt);
    const auto decision = RemoteJITApprovalAuthorizationPolicy::evaluate(outcome, BridgeRequestType::unlock);
    if (!decision.isAllowed()) {
        return sessionFailure(
            request->id, BridgeErrorCode::notAuthorized,
            RemoteJITApprovalAuthorizationPolicy::refusalMessage(decision, "Unlock denied"));
    }

    BridgeSessionManager::SessionDetails details;
    details.workingDirectory = request->context.workingDirectory;
    details.origin = context_.callers.sessionOrigin(*request, identity);
    const auto session =
        context_.sessions.createSessionIfPossible(request->context.sessionScope, ttl, details);
    // Creation can fail even after approval, and returning here keeps the audit log free of an
    // unlock that did not happen.
    if (!session) {
        return sessionFailure(request->id, BridgeErrorCode::appUnavailable, "Session creation failed");
    }

    BridgeAuditRecord record;
    record.command = BridgeRequestType::unlock;
    record.approvedBy = decision.text;
    record.timestamp = context_.clock.now();
    record.caller = identity;
    record.requestedCommand = request->context.requestedCommand;
    record.fullCommand = request->context.fullCommand;
    record.agentRuntimeContext = agentRuntimeContextOf(request->context);
    record.workspaceContext = request->context.workspaceContext;
    appendAuditRecord(context_.audit, record, false, context_.auditFailureOutput);

    return success(request->id, UnlockPayload{session->expiresAt(), wholeSeconds, session->sessionToken()});
}

// Finding nothing to end is still a success; only the message differs. An error reply comes from a
// failed SSH revocation.
AccessAnswer SessionRequests::lock(const BridgeCall& call) {
    const BridgeRequest* const request = &call.request;
    const auto& identity = call.caller;
    const auto& scope = request->context.sessionScope;
    const auto pairings = dependencies_.pairingsOfCaller ? dependencies_.pairingsOfCaller(*request, identity)
                                                         : std::vector<TerminalPairing>{};

    bool ended = false;
    const bool ownTerminal = isCallersOwnTerminalScope(scope, identity);
    const bool terminalScope = TerminalSessionScope::components(scope).has_value();
    const auto& token = request->sessionToken;
    // An empty token counts as none. With a token, the session is tried when the scope is the
    // caller's own terminal or names no terminal. A caller on /dev/ttys001 that names /dev/ttys002
    // gets past neither branch, so its token is not even tried.
    if (token && !token->empty()) {
        if (ownTerminal || !terminalScope) {
            ended = context_.sessions.endSession(token->view(), scope);
        }
    } else if (ownTerminal) {
        ended = context_.sessions.endSession(scope);
    }

    if (dependencies_.sshGrants) {
        const platform::Date now = context_.clock.now();
        SSHLockRevocation::Outcome ssh;
        try {
            // A failure returns at once, before the pairings below are touched.
            ssh = dependencies_.sshGrants->revoke(scope, identity, now);
        } catch (const std::exception&) {
            return sessionFailure(request->id, BridgeErrorCode::appUnavailable,
                                  std::string(lockFailedMessage));
        }
        dependencies_.sshGrants->audit(ssh.endedGrants, context_.audit, now);
        // A cancelled pending request counts as something ended, even when no grant was live.
        ended = ended || ssh.endedPendingRequests || !ssh.endedGrants.empty();
    }

    for (const auto& pairing : pairings) {
        if (!dependencies_.pairingStore) {
            break;
        }
        TerminalPairing removed;
        try {
            removed = dependencies_.pairingStore->remove(pairing.id);
        } catch (const std::exception&) {
            // A pairing that cannot be removed is skipped without a record, and the remaining ones
            // are still tried.
            continue;
        }
        // Set after remove has returned, so a failed removal does not make the reply say "locked".
        ended = true;
        BridgeAuditRecord record;
        record.command = BridgeRequestType::terminalPairingRevoke;
        record.itemId = removed.id.uppercaseString();
        record.approvedBy = "paired-human-revoked";
        record.timestamp = context_.clock.now();
        record.caller = identity;
        record.requestedCommand = request->context.requestedCommand;
        record.terminalPairingID = removed.id;
        record.workspaceContext = request->context.workspaceContext;
        appendAuditRecord(context_.audit, record, false, context_.auditFailureOutput);
    }

    return success(request->id,
                   WriteResultPayload{"session", std::string(ended ? lockedMessage : nothingToLockMessage)});
}

// The handlers hold sessions by reference, so it must outlive them.
void addSessionHandlers(BridgeRequestHandlers& handlers, SessionRequests& sessions) {
    handlers.serveAnswer<BridgeRequestType::unlock>(
        [&sessions](const BridgeCall& call) { return sessions.unlock(call); },
        BridgeRequestHandlers::ownMethod());
    handlers.serveAnswer<BridgeRequestType::lock>(
        [&sessions](const BridgeCall& call) { return sessions.lock(call); },
        BridgeRequestHandlers::ownMethod());
}

} // namespace quorvel
