/*
 * Answers the four kinds of request the list selector receives: item lists, workspace metadata,
 * browser autofill matches and any other type. Each public entry first tests the command-line
 * access switch, then does its own work and replies with JSON or an encoded list. An item list
 * runs in two stages: check settles credential, grants and session, and approveAndList prompts if
 * still needed, loads the vault, filters and encodes. The Checked value carries the first stage's
 * findings to the second, so nothing that can be spent is judged twice. Metadata and autofill
 * requests skip both stages and rely on tests of who the caller is.
 */
#include "QuorvelBridgeHost/List/ListRequests.hpp"

#include "QuorvelBridgeHost/Access/AccessCredentialRequests.hpp"
#include "QuorvelBridgeHost/Access/AutomationCredentialCheck.hpp"
#include "QuorvelBridgeHost/Decisions/BridgeRequestDecisions.hpp"
#include "QuorvelBridgeHost/List/BridgeListPayloadFilter.hpp"
#include "QuorvelBridgeHost/List/BridgeWorkspaceMetadataFilter.hpp"
#include "QuorvelBridgeHost/Replies/BridgeFailureMapping.hpp"

#include "KeysteadBridge/Approval/ApprovalPromptText.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteJITApprovalAuthorizationPolicy.hpp"
#include "KeysteadBridge/Settings/BridgeSettings.hpp"
#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Contract/BridgeRequestContract.hpp"
#include "KeysteadWire/Envelope/BridgeResponseBuilder.hpp"

#include "Platform/Text/Text.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <algorithm>
#include <exception>
#include <variant>

namespace quorvel {

namespace {

// Serves both as the command name that marks a plain list and as the item id in that list's audit
// record.
constexpr std::string_view listCommand = "list";

AccessAnswer failure(const platform::Uuid& id, BridgeErrorCode code, std::string message) {
    return {BridgeResponseBuilder::failure(id, code, std::move(message)).toJson(), std::nullopt};
}

AccessAnswer failure(const platform::Uuid& id, const BridgeErrorPayload& error) {
    return failure(id, error.code, error.message);
}

// A load failure of list data, as the list and autofill requests answer it.
AccessAnswer loadFailure(const platform::Uuid& id) {
    // std::current_exception is null outside a handler, so this may only be called from within a
    // catch block, as both of its callers do.
    return failure(id, BridgeFailureMapping::listLoadFailure(std::current_exception()));
}

// The commands that check whether the secrets they bind to exist.
bool checksSecrets(const std::optional<std::string>& command) {
    // An absent command compares unequal to each literal, so a request that names none gets no
    // secret checks.
    return command == "workspace env validate" || command == "workspace env use" ||
           command == "workspace run";
}

// A failed test leaves the answer unknown rather than failing the reply.
std::optional<bool> secretExists(BridgeVault* vault, bool (BridgeVault::*test)(const platform::Uuid&),
                                 const platform::Uuid& id) {
    // Takes the test as a member pointer so that passwords and API keys share one rule: true or
    // false is a real answer, while an empty result means the question could not be settled,
    // either for want of a vault or because the test threw.
    if (!vault) {
        return std::nullopt;
    }
    try {
        return (vault->*test)(id);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

ListRequests::ListRequests(const BridgeHandlerContext& context, Dependencies dependencies)
    : context_(context), dependencies_(std::move(dependencies)) {}

// The native host wins over the command, so its text never shows what the request claims to run.
// Otherwise a named command other than "list" is quoted: "workspace run" gives "Allow CLI to run
// 'workspace run'", while "list" or no command gives "Allow CLI to list items".
std::string ListRequests::approvalPrompt(const BridgeRequest& request, bool nativeHost) {
    if (nativeHost) {
        return "Allow Chrome autofill to access Quorvel";
    }
    const auto& command = request.context.requestedCommand;
    if (command && *command != listCommand) {
        // The command is text supplied by the request, so it goes through promptSafeText before a
        // person reads it in a prompt.
        return "Allow CLI to run '" + promptSafeText(*command) + "'";
    }
    return "Allow CLI to list items";
}

// Fills in who asked, when and with what context. Callers must still set itemId and approvedBy,
// and itemName where there is one, before passing the entry to record.
BridgeAuditRecord ListRequests::auditRecord(BridgeRequestType command, const BridgeRequest& request,
                                            const std::optional<CallerIdentity>& caller) const {
    BridgeAuditRecord entry;
    entry.command = command;
    entry.timestamp = context_.clock.now();
    entry.caller = caller;
    entry.requestedCommand = request.context.requestedCommand;
    entry.fullCommand = request.context.fullCommand;
    entry.agentRuntimeContext = agentRuntimeContextOf(request.context);
    entry.workspaceContext = request.context.workspaceContext;
    return entry;
}

void ListRequests::record(BridgeAuditRecord record) {
    appendAuditRecord(context_.audit, record, false, context_.auditFailureOutput);
}

// An empty result means access is on and the caller goes on; a value is the finished refusal.
std::optional<AccessAnswer> ListRequests::refusedWhenCLIAccessIsOff(const BridgeRequest& request) const {
    if (BridgeSettings::isCLIAccessEnabled(context_.sharedDefaults)) {
        return std::nullopt;
    }
    return failure(request.id, BridgeErrorCode::policyDenied, std::string(cliAccessDisabledMessage));
}

// Runs both halves on the calling thread, so it may block on a person. beginListItems sets either
// an answer or a rest to run, which is why rest is called only when the answer is empty.
AccessAnswer ListRequests::listItems(const BridgeCall& call) {
    auto begun = beginListItems(call);
    return begun.answer ? std::move(*begun.answer) : begun.rest();
}

BegunAnswer ListRequests::beginListItems(const BridgeCall& call) {
    // What is answered here never waits: the access setting, the session's
    // lifetime and the keychain's reconciliation state each cost one check
    // of their file, however often they are read. What is handed on to wait
    // for a person runs after this and reads afresh.
    const platform::UserDefaults::ReadTogether settingsOnce;
    // This comes before the split, so with access off no challenge, credential check or prompt is
    // begun, and nothing is handed on.
    if (auto refused = refusedWhenCLIAccessIsOff(call.request)) {
        return {std::move(*refused), {}};
    }
    const auto& request = call.request;
    const auto& caller = call.caller;
    // The pairing challenge waits for the person, and judging a credential
    // uses it up: neither can start here and finish elsewhere.
    const bool mayBeChallenged =
        dependencies_.terminalPairingChallenge &&
        (!dependencies_.isPairingEligible || dependencies_.isPairingEligible(request, caller));
    // Both conditions are needed: without a token lookup check never evaluates a credential, so
    // even an automation request can then be checked right here.
    const bool judgesACredential =
        dependencies_.automationTokenLookup && AutomationAuthorizationPolicy::isAutomationRequest(request);
    if (mayBeChallenged || judgesACredential) {
        // Nothing has been checked or spent yet, so the whole flow can run later from its
        // beginning. The lambda holds its own copies of request and caller because it may run
        // after this call has returned; it also holds this, so the object must outlive it.
        return {std::nullopt, [this, request, caller] { return listFlow(request, caller); }};
    }
    // Reached only when no challenge can be due and no credential will be judged, so the steps
    // left in check are the grant lookups and the session test.
    auto checked = check(request, caller);
    if (auto* answer = std::get_if<AccessAnswer>(&checked)) {
        return {std::move(*answer), {}};
    }
    auto& passed = std::get<Checked>(checked);
    if (passed.prompt) {
        // The session check has spent this request's identifier: the rest
        // goes on from the prompt, never from the checks again.
        return {std::nullopt, [this, request, caller, passed = std::move(passed)]() mutable {
                    return approveAndList(request, caller, std::move(passed));
                }};
    }
    // With no prompt due, loading, filtering and encoding wait for nobody and finish on this
    // thread.
    return {approveAndList(request, caller, std::move(passed)), {}};
}

AccessAnswer ListRequests::workspaceMetadata(const BridgeCall& call) {
    if (auto refused = refusedWhenCLIAccessIsOff(call.request)) {
        return std::move(*refused);
    }
    return workspaceMetadata(call.request, call.caller);
}

AccessAnswer ListRequests::autofillMatches(const BridgeCall& call) {
    if (auto refused = refusedWhenCLIAccessIsOff(call.request)) {
        return std::move(*refused);
    }
    return autofillMatches(call.request, call.caller);
}

// The access switch is tested first here too, so while access is off an unknown type gets the same
// refusal as a known one.
AccessAnswer ListRequests::otherType(const BridgeCall& call) {
    if (auto refused = refusedWhenCLIAccessIsOff(call.request)) {
        return std::move(*refused);
    }
    return failure(call.request.id, BridgeErrorCode::invalidRequest, "Invalid list request type");
}

// The complete list flow for a thread that may wait. The pairing challenge goes first: if it
// answers, no credential, grant or session identifier has been touched; if it returns nothing, the
// request goes on as usual.
AccessAnswer ListRequests::listFlow(const BridgeRequest& request,
                                    const std::optional<CallerIdentity>& caller) {
    if (dependencies_.terminalPairingChallenge) {
        if (auto challenged = dependencies_.terminalPairingChallenge(request, caller)) {
            return std::move(*challenged);
        }
    }
    auto checked = check(request, caller);
    if (auto* answer = std::get_if<AccessAnswer>(&checked)) {
        return std::move(*answer);
    }
    return approveAndList(request, caller, std::move(std::get<Checked>(checked)));
}

// Decides by which right a list may be served, in falling order: an accepted automation
// credential, an agent's grants, a live session, and last a prompt. Each step is consulted only
// when the earlier ones left the matter open. The result is either a finished refusal or a Checked
// value, whose prompt flag says whether a person must still agree.
std::variant<AccessAnswer, ListRequests::Checked>
ListRequests::check(const BridgeRequest& request, const std::optional<CallerIdentity>& caller) {
    using Kind = AutomationAuthorizationDecision::Kind;
    const auto& id = request.id;
    const auto& command = request.context.requestedCommand;

    // The decision is kept for the narrowing of the payload: judging the
    // credential a second time would use it up twice for one list.
    AutomationCredentialCheck automation{AutomationAuthorizationDecision::notAutomation(), std::nullopt};
    if (dependencies_.automationTokenLookup) {
        automation = evaluateAutomationCredential(request, {std::nullopt, {}, std::string(listCommand)},
                                                  dependencies_.automationTokenLookup, context_.machineID,
                                                  context_.clock);
    }
    // A denial is already an encoded reply and is passed on unchanged. A credential that was
    // refused therefore never falls back to grants, a session or a prompt.
    if (automation.denial) {
        return AccessAnswer{std::move(automation.denial), std::nullopt};
    }
    const bool automationAllowed = automation.decision.kind == Kind::allowWithoutApproval;

    std::vector<AgentJITFolderScope> scopeGrants;
    std::vector<AgentJITGrant> callerGrants;
    bool jitGoverned = false;
    // An accepted credential skips the grant lookup, leaving both grant lists empty and
    // jitGoverned false; the payload is then narrowed by the automation decision instead.
    if (!automationAllowed && context_.callers.isAgentCaller(request, caller)) {
        try {
            if (dependencies_.listScopeGrants) {
                scopeGrants = dependencies_.listScopeGrants(request, caller);
            }
            if (dependencies_.callerGrants) {
                callerGrants = dependencies_.callerGrants(request, caller);
            }
        } catch (const std::exception&) {
            // A failed lookup is refused rather than read as having no grants, because an empty
            // result could lead on to the command rules or the prompt below.
            return failure(id, BridgeErrorCode::policyDenied,
                           "JIT list scope lookup failed. Run agent JIT preflight again.");
        }
        // An agent caller is governed by grants unless it comes from a person's terminal and holds
        // none. That one exception leaves jitGoverned false and goes on to the session or prompt
        // like a person. With no predicate set, holds returns false, so every agent caller is
        // governed.
        jitGoverned = !holds(dependencies_.isHumanTerminalRequest, request, caller) || !scopeGrants.empty() ||
                      !callerGrants.empty();
    }

    bool passThrough = false;
    // A governed agent without any grant. A plain list is refused outright; other commands,
    // including an absent one, are put to agentJITDenialMessage, which either supplies the refusal
    // or lets the command through.
    if (scopeGrants.empty() && jitGoverned && callerGrants.empty()) {
        if (command == listCommand) {
            return failure(
                id, BridgeErrorCode::policyDenied,
                "Agent list requests require a valid JIT preflight grant for a supported Vault scope.");
        }
        auto denial =
            dependencies_.agentJITDenialMessage ? dependencies_.agentJITDenialMessage(command) : std::nullopt;
        if (denial) {
            return failure(id, BridgeErrorCode::policyDenied, std::move(*denial));
        }
        // Let through without a prompt, yet jitGoverned stays true, so the filter still treats the
        // caller as an agent. For example, "workspace run" with no grants and no denial text
        // yields prompt false, jitGoverned true and two empty grant lists.
        passThrough = true;
    }

    // A prompt is due only if nothing else has settled the request: no accepted credential, no
    // grant of either kind and no pass-through.
    bool prompt = !automationAllowed && scopeGrants.empty() && callerGrants.empty() && !passThrough;
    // The session is tested only when it could spare a prompt, since validating it spends the
    // request's identifier. A token that fails does not refuse the request; it leaves the prompt
    // due.
    if (prompt && request.sessionToken) {
        prompt = !context_.sessions.validate(request.sessionToken->view(), id, request.context.sessionScope,
                                             context_.callers.sessionOrigin(request, caller));
    }
    return Checked{std::move(automation), std::move(scopeGrants), std::move(callerGrants), jitGoverned,
                   prompt};
}

// Second stage of a list. It must be given the Checked value that check returned for this same
// request, and takes it by value because the grants are moved out of it into the filter's scope.
AccessAnswer ListRequests::approveAndList(const BridgeRequest& request,
                                          const std::optional<CallerIdentity>& caller, Checked checked) {
    const auto& id = request.id;
    const auto& command = request.context.requestedCommand;
    const bool automationAllowed =
        checked.automation.decision.kind == AutomationAuthorizationDecision::Kind::allowWithoutApproval;
    std::optional<std::string> approvalLabel;
    std::optional<BridgeSession> session;
    if (checked.prompt) {
        const bool nativeHost = context_.callers.isNativeHostRequest(request, caller);
        // A prompt is due but nobody can be asked, so the request is refused and never served
        // unapproved.
        if (!context_.approver) {
            return failure(id, BridgeErrorCode::notAuthorized,
                           std::string(AccessCredentialRequests::approvalUnavailableMessage));
        }
        const auto outcome = context_.approver->approve(approvalPrompt(request, nativeHost),
                                                        BridgeRequestType::list, std::nullopt);
        // The approver's outcome is not taken at face value: the policy evaluates it for the list
        // type, and only a decision it allows goes on.
        const auto decision =
            RemoteJITApprovalAuthorizationPolicy::evaluate(outcome, BridgeRequestType::list);
        if (!decision.isAllowed()) {
            return failure(id, BridgeErrorCode::notAuthorized,
                           RemoteJITApprovalAuthorizationPolicy::refusalMessage(decision));
        }
        // The label ends up in the audit record, so an approval that carries no text is recorded
        // as "session".
        approvalLabel = decision.text.empty() ? std::string("session") : decision.text;
        // Not every approved caller opens a session. For one that does not, this approval covers
        // the present reply alone and no token is returned.
        if (context_.callers.opensSession(request, caller)) {
            BridgeSessionManager::SessionDetails details;
            details.workingDirectory = request.context.workingDirectory;
            details.origin = context_.callers.sessionOrigin(request, caller);
            session = context_.sessions.createSessionIfPossible(
                request.context.sessionScope, BridgeSettings::cliSessionTTL(context_.sharedDefaults),
                details);
            // The reply fails even though the person agreed, so the caller never receives a list
            // without the session that should have come with it.
            if (!session) {
                return failure(id, BridgeErrorCode::appUnavailable, "Session creation failed");
            }
        }
    }

    BridgeListPayload payload;
    try {
        // Without a vault the list is empty but successful; a vault that throws gives a failure
        // reply. Any session created above is then not reported to the caller.
        payload = dependencies_.vault ? dependencies_.vault->listPayload() : BridgeListPayload{};
    } catch (...) {
        return loadFailure(id);
    }
    // Gathers everything that may narrow the payload. The grants are moved, so checked holds none
    // afterwards, while the automation decision is the one check kept.
    BridgeListPayloadFilter::Scope scope{.callerIsAgent = checked.jitGoverned,
                                         .grantFolderScopes = std::move(checked.scopeGrants),
                                         .automation = checked.automation.decision,
                                         .automationEnvironmentScope = std::nullopt,
                                         .agentGrants = std::move(checked.callerGrants)};
    if (dependencies_.automationTokenLookup) {
        scope.automationEnvironmentScope = AutomationAuthorizationPolicy::credentialEnvironmentScope(
            request, dependencies_.automationTokenLookup);
    }
    // The whole payload is loaded first and cut down here, so the filter must run before anything
    // is put into the response.
    auto response = BridgeResponseBuilder::success(
        id, BridgeListPayloadFilter::filter(std::move(payload), request, scope));
    // Only a session opened by this very request is announced. A request served under an existing
    // session gets no token or expiry from here.
    if (session) {
        response.sessionToken = session->sessionToken();
        response.sessionExpiresAt = session->expiresAt();
    }

    // Only the explicit "list" command is recorded here; a list fetched on behalf of another
    // command, or with no command named, writes no entry.
    if (command == listCommand) {
        auto entry = auditRecord(BridgeRequestType::list, request, caller);
        entry.itemId = std::string(listCommand);
        // approvalLabel is set only after a prompt, so a list served through a live session or an
        // agent's grant is recorded as "session" as well.
        entry.approvedBy = automationAllowed ? "automation" : approvalLabel.value_or("session");
        record(std::move(entry));
    }
    // The encoded list travels in the answer's third field, with the first two empty. The encoder
    // is given listPayloads_, which lasts from one list to the next.
    return {std::nullopt, std::nullopt, encodeListReply(std::move(response), listPayloads_)};
}

// Loads and filters first, then proves that the caller belongs to the workspace, and only after
// that tests secrets or writes the audit record. A refused caller thus causes no secret checks and
// leaves no entry from here.
AccessAnswer ListRequests::workspaceMetadata(const BridgeRequest& request,
                                             const std::optional<CallerIdentity>& caller) {
    const auto& id = request.id;
    BridgeListPayload payload;
    try {
        payload = dependencies_.vault ? dependencies_.vault->workspaceMetadataPayload(request)
                                      : BridgeListPayload{};
        payload = BridgeWorkspaceMetadataFilter::filter(payload, request);
    } catch (const std::exception&) {
        // Both what cannot be loaded and what the filter refuses.
        return failure(
            id, BridgeFailureMapping::payload(std::current_exception(), BridgeErrorCode::policyDenied, ""));
    }
    // The filter compared the body with the workspace the request reports;
    // the caller must also really run in that workspace.
    const auto& workspace = request.context.workspaceContext;
    // The reported folder is normalised because the caller's real folder comes in normalised form;
    // otherwise two spellings of one folder would count as a mismatch.
    const auto reported = BridgeWorkspaceMetadataFilter::normalizedFolderPath(workspace->quorvelFolder);
    const auto actual =
        dependencies_.callerWorkspaceFolder ? dependencies_.callerWorkspaceFolder(caller) : std::nullopt;
    // An unknown real folder refuses on its own. Without that first test, two empty values would
    // compare equal and pass.
    if (!actual || actual != reported) {
        return failure(id, BridgeErrorCode::policyDenied,
                       std::string(BridgeWorkspaceMetadataFilter::scopeMismatchMessage));
    }

    // Only three commands need these flags. For others hasSecret stays as the payload brought it,
    // and the vault is spared one test for each item.
    if (checksSecrets(request.context.requestedCommand)) {
        for (auto& password : payload.passwords) {
            password.hasSecret =
                secretExists(dependencies_.vault, &BridgeVault::passwordSecretExists, password.id);
        }
        for (auto& apiKey : payload.apiKeys) {
            apiKey.hasSecret = secretExists(dependencies_.vault, &BridgeVault::apiKeySecretExists, apiKey.id);
        }
    }

    auto entry = auditRecord(BridgeRequestType::workspaceMetadata, request, caller);
    entry.itemId =
        workspace && workspace->quorvelFolder ? *workspace->quorvelFolder : std::string("workspace");
    if (workspace) {
        entry.itemName = workspace->displayLabel();
    }
    // No person, session or grant approved this reply, so the record names the route by which it
    // was served.
    entry.approvedBy = "workspace-metadata";
    record(std::move(entry));

    // Accounts are dropped whatever the filter kept, so a workspace reply carries none.
    payload.accounts.clear();
    return {BridgeResponseBuilder::success(id, std::move(payload)).toJson(), std::nullopt};
}

// Tests the caller before decoding the body, so a program other than the native host learns
// nothing about whether its query was well formed.
AccessAnswer ListRequests::autofillMatches(const BridgeRequest& request,
                                           const std::optional<CallerIdentity>& caller) {
    const auto& id = request.id;
    if (!context_.callers.isNativeHostRequest(request, caller)) {
        return failure(id, BridgeErrorCode::policyDenied, std::string(nativeHostOnlyMessage));
    }
    // Three different failures, an undecodable body, a query of the wrong shape and an unusable
    // host, share this one reply.
    const auto invalid = [&] {
        return failure(id, BridgeErrorCode::invalidRequest, std::string(invalidAutofillQueryMessage));
    };
    const auto body = BridgeRequestContract<BridgeRequestType::chromeAutofillMatches>::decodeBody(request);
    if (!body) {
        return invalid();
    }
    ChromeAutofillMatchQuery query;
    try {
        query = ChromeAutofillMatchQuery::fromJson(body.value().value);
    } catch (const platform::json::JsonError&) {
        return invalid();
    }
    // The normalised host is checked before the vault is touched, and is used again for the audit
    // text below; the matcher itself receives the query.
    const auto host = ChromeAutofillMatcher::normalizedHost(std::string_view(query.host));
    if (!host) {
        return invalid();
    }

    std::shared_ptr<const ChromeAutofillMatcher::PreparedPasswords> passwords;
    std::vector<ChromeAutofillAccountMetadata> accounts;
    try {
        if (dependencies_.vault) {
            passwords = dependencies_.vault->autofillPasswords();
            for (const auto& account : dependencies_.vault->accounts()) {
                // Only the id, issuer, label and hosts of an account are handed to the matcher.
                accounts.push_back({account.id, account.issuer, account.label, account.hosts});
            }
        }
    } catch (...) {
        return loadFailure(id);
    }
    // Stands in when there is no vault, so the matcher still runs and the reply is a successful
    // empty one. Being static, it is prepared once.
    static const ChromeAutofillMatcher::PreparedPasswords none{{}};
    ChromeAutofillMatchesPayload payload{
        ChromeAutofillMatcher::matches(query, passwords ? *passwords : none, accounts)};
    const std::size_t count = payload.matches.size();

    auto entry = auditRecord(BridgeRequestType::list, request, caller);
    entry.itemId = "chrome-autofill";
    // Records the host and the number of matches, not the matches themselves: one match on
    // example.com reads "example.com (1 match)", and none reads "example.com (0 matches)".
    entry.itemName = *host + " (" + std::to_string(count) + (count == 1 ? " match)" : " matches)");
    entry.approvedBy = "chrome-autofill-match";
    record(std::move(entry));

    return {BridgeResponseBuilder::success(id, RawJSONRecord{payload.toJson()}).toJson(), std::nullopt};
}

// The handlers keep a reference to lists, so it must outlive them. Only the list type is
// registered through beginAnswer, since it alone may have to hand on work that waits for a person;
// the other two answer in one go.
void addListHandlers(BridgeRequestHandlers& handlers, ListRequests& lists) {
    using Type = BridgeRequestType;
    handlers.beginAnswer<Type::list>([&lists](const BridgeCall& call) { return lists.beginListItems(call); });
    handlers.serveAnswer<Type::workspaceMetadata>(
        [&lists](const BridgeCall& call) { return lists.workspaceMetadata(call); });
    handlers.serveAnswer<Type::chromeAutofillMatches>(
        [&lists](const BridgeCall& call) { return lists.autofillMatches(call); });
    handlers.answerOtherTypes<Type::list>(
        [&lists](const BridgeCall& call, const BridgeRequestHandlers::Respond& respond) {
            respond(BridgeRequestHandlers::outcomeOf(lists.otherType(call)));
        });
}

} // namespace quorvel
