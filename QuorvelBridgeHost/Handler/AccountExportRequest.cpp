/*
 * Answers a request to export all accounts in two stages that share only the Accepted value. The
 * check overloads settle on a caller and meet in checkDecoded, which either answers at once with a
 * refusal or hands on the request, caller and password. complete then needs a valid session or a
 * fresh approval before it builds the file, seals it if a password came, records the audit entry
 * and replies. Outside effects go through the injected Dependencies, which dependenciesOf wires to
 * the handler context and addAccountExportHandler puts to use by registering both stages.
 */
#include "QuorvelBridgeHost/Handler/AccountExportRequest.hpp"

#include "QuorvelBridgeHost/Replies/BridgeFailureMapping.hpp"

#include "KeysteadBridge/Agent/AgentRuntimeContext.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteJITApprovalAuthorizationPolicy.hpp"
#include "KeysteadBridge/RequestPolicy/BridgeRequestPolicy.hpp"
#include "KeysteadBridge/Settings/BridgeSettings.hpp"
#include "KeysteadWire/Records/AccountExportPayloads.hpp"

#include <stdexcept>

namespace quorvel {

namespace {

// Call this only from inside a catch block: it reads the exception in flight through
// std::current_exception, which is null anywhere else.
BridgeRequestOutcome exportFailed(const platform::Uuid& requestID) {
    const BridgeErrorPayload error = BridgeFailureMapping::payload(
        std::current_exception(), BridgeErrorCode::appUnavailable, AccountExportRequest::exportFailedPrefix);
    return BridgeRequestOutcome::failure(requestID, error.code, error.message);
}

} // namespace

AccountExportRequest::Dependencies AccountExportRequest::dependenciesOf(
    BridgeHandlerContext& context, std::function<platform::SecretBytes()> exportAccounts,
    std::function<std::vector<std::uint8_t>(const platform::SecretBytes&, const platform::SecretBytes&)>
        encrypt) {
    // callerIdentity can be empty here because the BridgeCall overload of check passes on
    // call.caller and doesn't consult it.
    return {
        // The pipeline identified the caller already.
        .callerIdentity = [] { return Caller(); },
        .agentDenial =
            [&context](const BridgeRequest& request, const Caller& caller) {
                return context.callers.agentCommandDenial(request, caller);
            },
        .validateSession =
            [&context](const BridgeRequest& request, const Caller& caller) {
                // Dereferences sessionToken unchecked, so a token must be present; complete tests
                // for one first and relies on && to skip this call otherwise.
                return context.sessions.validate(request.sessionToken->view(), request.id,
                                                 request.context.sessionScope,
                                                 context.callers.sessionOrigin(request, caller));
            },
        .approve = [&context](const BridgeRequest&, std::string_view prompt) -> std::optional<std::string> {
            // Without an approver nobody can be asked, and the empty result makes complete answer
            // notAuthorized.
            if (context.approver == nullptr) {
                return std::nullopt;
            }
            const auto outcome = context.approver->approve(std::string(prompt),
                                                           BridgeRequestType::exportAccounts, std::nullopt);
            const auto decision =
                RemoteJITApprovalAuthorizationPolicy::evaluate(outcome, BridgeRequestType::exportAccounts);
            if (!decision.isAllowed()) {
                return std::nullopt;
            }
            return decision.text;
        },
        .mayHoldSession =
            [&context](const BridgeRequest& request, const Caller& caller) {
                return context.callers.opensSession(request, caller);
            },
        .createSession =
            [&context](const BridgeRequest& request, const Caller& caller, double lifetimeSeconds) {
                BridgeSessionManager::SessionDetails details;
                details.workingDirectory = request.context.workingDirectory;
                // Derived by the same sessionOrigin call that validateSession uses, so a session
                // is opened and later checked on the same basis. Change both together.
                details.origin = context.callers.sessionOrigin(request, caller);
                const auto session = context.sessions.createSessionIfPossible(request.context.sessionScope,
                                                                              lifetimeSeconds, details);
                if (!session) {
                    // The message isn't shown to the caller: complete catches whatever is thrown
                    // here and answers with its own session creation text.
                    throw std::runtime_error("no session");
                }
                return NewSession{session->sessionToken(), session->expiresAt()};
            },
        // The account repository is the main thread's.
        .exportAccounts =
            [&context, exportAccounts = std::move(exportAccounts)] {
                return context.mainExecutor.runOnMain(exportAccounts).get();
            },
        .encrypt = std::move(encrypt),
        .audit = context.audit,
        .auditFailureOutput = context.auditFailureOutput,
        .sharedDefaults = context.sharedDefaults,
        .clock = context.clock,
    };
}

std::variant<BridgeRequestOutcome, AccountExportRequest::Accepted>
AccountExportRequest::check(std::span<const std::uint8_t> data) const {
    std::optional<BridgeRequest> request = BridgeRequest::decodeReceived(data);
    if (!request) {
        // With no decoded request there is no request id to answer under, so this failure carries
        // only the message.
        return BridgeRequestOutcome::decodingFailed(std::string(decodingFailureMessage));
    }
    return checkDecoded(std::move(*request), dependencies_.callerIdentity);
}

std::variant<BridgeRequestOutcome, AccountExportRequest::Accepted>
AccountExportRequest::check(const BridgeCall& call) const {
    // Capturing call by reference is sound because checkDecoded runs the function before it
    // returns and doesn't store it.
    return checkDecoded(call.request, [&call] { return call.caller; });
}

std::variant<BridgeRequestOutcome, AccountExportRequest::Accepted>
AccountExportRequest::checkDecoded(BridgeRequest request, const std::function<Caller()>& identify) const {
    // Either field alone is enough to refuse, so a credential id sent without its token is still
    // turned away.
    if (request.context.automationCredentialID || request.context.automationCredentialToken) {
        return BridgeRequestOutcome::failure(request.id, BridgeErrorCode::policyDenied,
                                             std::string(automationCredentialMessage));
    }
    if (const auto refusal = BridgeRequestPolicy::validate(request)) {
        return BridgeRequestOutcome::failure(request.id, refusal->code, refusal->message);
    }
    // Identified only after the two refusals above, which need no caller; agentDenial is the first
    // check that does.
    Caller caller = identify();
    if (const auto denial = dependencies_.agentDenial(request, caller)) {
        return BridgeRequestOutcome::failure(request.id, denial->code, denial->message);
    }
    // Read before the return below moves request away. An absent password is kept as none, which
    // later means an export in clear.
    std::optional<platform::SecretBytes> password =
        ExportAccountsRequestPayload::fromBody(request.body).password;
    return Accepted{std::move(request), std::move(caller), std::move(password)};
}

BridgeRequestOutcome AccountExportRequest::complete(const Accepted& accepted) const {
    const BridgeRequest& request = accepted.request;
    // Read when the work runs, not in check, so switching access off in between still stops the
    // export.
    if (!BridgeSettings::isCLIAccessEnabled(dependencies_.sharedDefaults)) {
        return BridgeRequestOutcome::failure(request.id, BridgeErrorCode::policyDenied,
                                             std::string(cliAccessDisabledMessage));
    }
    std::string approvedBy(sessionApproval);
    std::optional<NewSession> session;
    // A missing or invalid token isn't refused outright; the request falls through to asking the
    // user. A valid one skips both the prompt and the opening of a new session.
    if (!(request.sessionToken && dependencies_.validateSession(request, accepted.caller))) {
        const std::optional<std::string> approval = dependencies_.approve(request, approvalPrompt);
        if (!approval) {
            return BridgeRequestOutcome::failure(request.id, BridgeErrorCode::notAuthorized,
                                                 std::string(accessDeniedMessage));
        }
        approvedBy = *approval;
        // A caller that may not hold a session still gets this one export after approval, just
        // without a token in the reply.
        if (dependencies_.mayHoldSession(request, accepted.caller)) {
            try {
                session = dependencies_.createSession(
                    request, accepted.caller, BridgeSettings::cliSessionTTL(dependencies_.sharedDefaults));
            } catch (...) {
                // Ends the request before any account is read, even though the user has already
                // approved.
                return BridgeRequestOutcome::failure(request.id, BridgeErrorCode::appUnavailable,
                                                     std::string(sessionCreationFailedMessage));
            }
        }
    }

    // The clear export holds every secret.
    platform::SecretBytes file;
    const bool encrypted = accepted.password.has_value();
    try {
        file = dependencies_.exportAccounts();
        if (encrypted) {
            // Replaces the clear bytes with the sealed ones, so from here on file holds exactly
            // what is sent and encrypted tells which form it is.
            file = platform::SecretBytes(
                std::span<const std::uint8_t>(dependencies_.encrypt(file, *accepted.password)));
        }
    } catch (...) {
        return exportFailed(request.id);
    }
    // Read once so that the payload and the audit record carry the same time.
    const platform::Date now = dependencies_.clock.now();
    ExportAccountsPayload payload = ExportAccountsPayload::make(file.span(), encrypted, now);

    BridgeAuditRecord record;
    record.command = BridgeRequestType::exportAccounts;
    record.itemId = std::string(auditItemID);
    record.itemName = std::string(auditItemName);
    // Either the fixed "session" label or the source label of the approval just given, which shows
    // how the export was authorised.
    record.approvedBy = approvedBy;
    record.timestamp = now;
    record.caller = accepted.caller;
    record.requestedCommand = request.context.requestedCommand;
    record.fullCommand = request.context.fullCommand;
    record.agentRuntimeContext = agentRuntimeContextOf(request.context);
    record.workspaceContext = request.context.workspaceContext;
    // Placed after the file is ready and before the reply is built: refused or failed requests
    // have returned by now and leave no export record.
    appendAuditRecord(dependencies_.audit, record, false, dependencies_.auditFailureOutput);

    BridgeResponse<ExportAccountsPayload> response;
    response.id = request.id;
    response.payload = std::move(payload);
    // Set only when this request opened a session; a caller that came with a valid token gets none
    // back.
    if (session) {
        response.sessionToken = session->token;
        response.sessionExpiresAt = session->expiresAt;
    }
    return BridgeRequestOutcome::reply(response);
}

// Both closures hold request by reference, so it must outlive the handlers and any step still
// waiting to run.
void addAccountExportHandler(BridgeRequestHandlers& handlers, const AccountExportRequest& request) {
    auto options = BridgeRequestHandlers::ownMethod();
    // The automation refusal comes before the request policy's.
    options.policyFirst = false;
    // With policyFirst off, the request policy is still applied, by checkDecoded, after its
    // automation test.
    handlers.beginServe<BridgeRequestType::exportAccounts>(
        [&request](const BridgeCall& call) -> BegunOutcome {
            auto checked = request.check(call);
            if (auto* answered = std::get_if<BridgeRequestOutcome>(&checked)) {
                return std::move(*answered);
            }
            // The accepted value is moved into the closure, so the later step owns its request,
            // caller and password and doesn't depend on call still existing.
            return BegunOutcome([&request, accepted = std::get<AccountExportRequest::Accepted>(
                                               std::move(checked))] { return request.complete(accepted); });
        },
        std::move(options));
}

} // namespace quorvel
