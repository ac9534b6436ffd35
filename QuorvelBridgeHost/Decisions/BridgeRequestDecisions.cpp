/*
 * Decides who is calling, an agent, a person at a terminal or the browser's native host, and from
 * that how reads, writes and pairing challenges are answered. Classification leans on the caller's
 * ancestry, its valid terminal pairings and its CLI session; the read and write decisions ask it
 * first and then turn to grants, sessions or the approver. Pairings are kept for one request at a
 * time under memoLock_, and the pairing coordinator is used only under coordinatorLock_.
 * requireTerminalPairing begins a challenge and leaves a watcher thread to withdraw it if the
 * caller goes away before completePairing ends it.
 */
#include "QuorvelBridgeHost/Decisions/BridgeRequestDecisions.hpp"

#include "QuorvelBridgeHost/CLISessions/BridgeSessionOrigins.hpp"
#include "QuorvelBridgeHost/Caller/AgentJITCallerContext.hpp"

#include "KeysteadBridge/RemoteApproval/RemoteJITApprovalAuthorizationPolicy.hpp"
#include "KeysteadBridge/RequestPolicy/NativeHost.hpp"
#include "KeysteadBridge/Settings/BridgeSettings.hpp"
#include "KeysteadWire/Envelope/BridgeResponseBuilder.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

namespace quorvel {

namespace {

namespace text = platform::text;

// The pause between two looks at whether a pending pairing's caller is still there. Stopping the
// watcher cuts the pause short, so a longer one would delay only the noticing, not the shutdown.
constexpr auto watcherInterval = std::chrono::milliseconds(200);

// `pairingRequestID` is given only when the client has a pairing to complete; a plain refusal
// leaves it out.
AccessAnswer failure(const platform::Uuid& id, BridgeErrorCode code, std::string_view message,
                     std::optional<platform::Uuid> pairingRequestID = std::nullopt) {
    return {BridgeResponseBuilder::failure(id, code, std::string(message), pairingRequestID).toJson(),
            std::nullopt};
}

bool isAnyOf(BridgeRequestType type, std::initializer_list<BridgeRequestType> types) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

// The caller's anchor shell, the nearest of its interactive shells, with
// its start time.
std::optional<ParentProcessInfo> anchorShell(const CallerIdentity& caller) {
    // Only the nearest shell counts. When it has no start time the answer is none, not the next
    // shell up, since a pid alone may name another process later.
    if (!caller.shellAncestryPrefix || caller.shellAncestryPrefix->empty() ||
        !caller.shellAncestryPrefix->front().startTimeSeconds) {
        return std::nullopt;
    }
    return caller.shellAncestryPrefix->front();
}

// The caller must have a controlling terminal and a shell prefix, which mayHavePairing checks
// first; both are dereferenced here untested. Any shell of the prefix may be the anchor, so a
// shell nested in the paired one still matches: with an anchor of pid 500 started at 1000, the
// prefix 612, 500 matches, but not if pid 500 now shows the start 2000.
bool isAnchoredIn(const TerminalPairing& pairing, const CallerIdentity& caller) {
    const auto& shells = *caller.shellAncestryPrefix;
    return pairing.controllingTerminal == *caller.controllingTerminal &&
           std::any_of(shells.begin(), shells.end(), [&](const ParentProcessInfo& shell) {
               return shell.pid == pairing.anchorShellPID && shell.startTimeSeconds &&
                      *shell.startTimeSeconds == pairing.anchorShellStartTime;
           });
}

} // namespace

BridgeRequestDecisions::BridgeRequestDecisions(Dependencies dependencies)
    : dependencies_(std::move(dependencies)) {}

// The watcher thread works on this object, so it has to be joined before the members go.
// stopWatcher expects watcherControl_ to be held.
BridgeRequestDecisions::~BridgeRequestDecisions() {
    const std::lock_guard control(watcherControl_);
    stopWatcher();
}

// Caller classification ---------------------------------------------------

bool BridgeRequestDecisions::isAgentCaller(const BridgeRequest& request,
                                           const std::optional<CallerIdentity>& caller) {
    // These two signs settle the matter before anything else is asked, so neither a pairing nor a
    // session can clear a caller that shows one.
    if (request.context.agentRuntimeContext || AgentJITCallerContext::hasAgentPlatformProcess(caller)) {
        return true;
    }
    // For these requests a pairing does not clear the caller: a paired terminal under an agentic
    // ancestor is no agent when it reads an item, but is one when it exports accounts.
    const bool neverExemptedByPairing =
        isAnyOf(request.type, {BridgeRequestType::createAccess, BridgeRequestType::listAccess,
                               BridgeRequestType::revokeAccess, BridgeRequestType::validateAccess,
                               BridgeRequestType::exportAccounts});
    // This must come before the ancestry test, because pairings exist for terminals that have
    // agentic ancestry; the other way round a pairing would never help.
    if (!neverExemptedByPairing && matchesValidPairing(request, caller)) {
        return false;
    }
    if (AgentJITCallerContext::hasAgenticAncestry(caller)) {
        return true;
    }
    // The tool the app runs, for its import or its workspace wizards, is
    // the person at the app; the same requests from any other tool without
    // a terminal are an agent's.
    const bool appImport = (AgentJITCallerContext::isAppVaultImportRequest(request) ||
                            AgentJITCallerContext::isWorkspaceCommandRequest(request)) &&
                           caller && dependencies_.appImportCallerValidator &&
                           dependencies_.appImportCallerValidator(*caller);
    // Reached only by callers without agentic ancestry, so a tool that an agent started stays an
    // agent's even when its request looks like an import or names the native host.
    if (appImport || isNativeHostRequest(request, caller)) {
        return false;
    }
    const bool human = AgentJITCallerContext::isHumanTerminalCaller(caller);
    if (human && hasValidCLISession(request, caller)) {
        return false;
    }
    // What is left is an agent's when it names a command but does not come from a person's
    // terminal. A request without a command is not taken for one here.
    return request.context.requestedCommand.has_value() && !human;
}

bool BridgeRequestDecisions::isHumanTerminalRequest(const BridgeRequest& request,
                                                    const std::optional<CallerIdentity>& caller) {
    // Not the opposite of isAgentCaller: both hold for an account export from a paired terminal
    // under an agentic ancestor. Callers that ask both, such as agentJITCommandDenial, let this
    // answer win.
    if (!request.context.isTTY || request.context.agentRuntimeContext ||
        AgentJITCallerContext::hasAgentPlatformProcess(caller)) {
        return false;
    }
    return !AgentJITCallerContext::hasAgenticAncestry(caller) || matchesValidPairing(request, caller);
}

bool BridgeRequestDecisions::hasValidCLISession(const BridgeRequest& request,
                                                const std::optional<CallerIdentity>& caller) {
    const auto& token = request.sessionToken;
    // A session counts only for a terminal request with a token that is more than blanks. The
    // cheap tests run first; the pairing lookup, which may prune the store, comes only once a
    // session exists for the scope.
    if (!request.context.isTTY || !token || text::isBlank(token->view())) {
        return false;
    }
    const auto origin = sessionOrigin(&request, caller);
    if (!origin) {
        return false;
    }
    const auto session = dependencies_.sessions.session(request.context.sessionScope);
    if (!session) {
        return false;
    }
    // Holding the token is not enough: the caller must itself be a person's terminal or a paired
    // one. A native host that is neither fails here, although opensSession lets it open a session.
    if (!AgentJITCallerContext::isHumanTerminalCaller(caller) && !matchesValidPairing(request, caller)) {
        return false;
    }
    // A wrong guess must not learn, through timing, how much of it was right.
    if (!session->hasToken(token->view())) {
        return false;
    }
    // The session must also belong to the process it was opened for, so the right token sent from
    // another origin under the same scope does not count.
    return dependencies_.sessions.matchesOrigin(request.context.sessionScope, *origin);
}

namespace {

// The rule by name alone, where no code identity is at hand.
bool namesNativeHost(const BridgeRequest& request, const std::optional<CallerIdentity>& caller) {
    if (!caller || request.context.requestedCommand != BridgeContext::chromeNativeHostCommand) {
        return false;
    }
    // The host is looked at as well as the parent, so a native host is still found when another
    // process stands between it and the tool.
    const auto& parent = caller->parentProcess;
    const auto& host = caller->hostProcess;
    return (parent && isNativeHostProcessName(parent->processName)) ||
           (host && isNativeHostProcessName(host->processName));
}

} // namespace

bool BridgeRequestDecisions::isNativeHostRequest(const BridgeRequest& request,
                                                 const std::optional<CallerIdentity>& caller) const {
    // When a recogniser is set its answer is final; a no from it does not fall back to the rule by
    // name.
    if (dependencies_.nativeHostRecognition) {
        return dependencies_.nativeHostRecognition(request, caller);
    }
    return namesNativeHost(request, caller);
}

std::optional<BridgeSessionOrigin>
BridgeRequestDecisions::sessionOrigin(const BridgeRequest* request,
                                      const std::optional<CallerIdentity>& caller) const {
    // A missing request is never a native host's, so the origin then follows from the caller
    // alone.
    return sessionOriginOf(request, caller, request && isNativeHostRequest(*request, caller));
}

std::optional<BridgeErrorPayload>
BridgeRequestDecisions::agentJITCommandDenial(const BridgeRequest& request,
                                              const std::optional<CallerIdentity>& caller) {
    // A person at a terminal is let through even where isAgentCaller still says agent, as it does
    // for an export from a paired terminal.
    if (!isAgentCaller(request, caller) || isHumanTerminalRequest(request, caller)) {
        return std::nullopt;
    }
    // An agent whose errors go to a terminal sends the tool's direct
    // preflight: its handler gives it its grants, or says why not.
    if (isAnyOf(request.type, {BridgeRequestType::agentJITPreflight, BridgeRequestType::directCLIPreflight,
                               BridgeRequestType::mcpProxyActivity, BridgeRequestType::requestTemporarySecret,
                               BridgeRequestType::agentActivity})) {
        return std::nullopt;
    }
    // cliCommandName gives the command and agentJITDenialMessage the wording: an updatePassword
    // becomes "edit", and the answer reads "Agent JIT grants do not allow quorvel edit. JIT grants
    // only permit quorvel list and quorvel exec." The default message stands in where there is no
    // wording for the command, as for "exec".
    return BridgeErrorPayload{
        BridgeErrorCode::policyDenied,
        agentJITDenialMessage(cliCommandName(request)).value_or(std::string(defaultAgentDenialMessage)),
        std::nullopt};
}

std::string BridgeRequestDecisions::cliCommandName(const BridgeRequest& request) {
    using T = BridgeRequestType;
    // The name follows from what the request does, not from what it claims: a deletePassword that
    // states "list" is still named "delete". The stated command matters only for telling "scrape"
    // from "add" and for the types not listed here.
    switch (request.type) {
    case T::unlock:
        return "unlock";
    case T::exportAccounts:
        return "export";
    case T::addPassword:
    case T::addAPIKey:
    case T::addCertificate:
    case T::addNote:
    case T::addSSH:
        return request.context.requestedCommand == "scrape" ? "scrape" : "add";
    case T::updatePassword:
    case T::updateAPIKey:
    case T::updateCertificate:
    case T::updateNote:
    case T::updateSSH:
        return "edit";
    case T::deletePassword:
    case T::deleteAPIKey:
    case T::deleteCertificate:
    case T::deleteNote:
    case T::deleteSSH:
    case T::deleteVaultFolder:
        return "delete";
    case T::convertPasswordToAPIKey:
        return "convert";
    case T::createAccess:
        return "access";
    default:
        return request.context.requestedCommand.value_or(std::string(rawValue(request.type)));
    }
}

std::optional<std::string>
BridgeRequestDecisions::agentJITDenialMessage(const std::optional<std::string>& command) {
    // Grants do allow exec and list, so the general wording would be untrue for them; the place
    // that refuses supplies its own message.
    if (!command || command->empty() || *command == "exec" || *command == "list") {
        return std::nullopt;
    }
    if (*command == "unlock") {
        return std::string(agentUnlockDenialMessage);
    }
    const std::string lead = "Agent JIT grants do not allow quorvel " + *command + ". ";
    if (*command == "get" || *command == "load") {
        return lead + "Use quorvel exec with an approved JIT grant to inject secrets into a command.";
    }
    return lead + "JIT grants only permit quorvel list and quorvel exec.";
}

// Secret reads ------------------------------------------------------------

SecretReadApprovalDecision
BridgeRequestDecisions::secretReadApprovalDecision(const BridgeRequest& request, std::string_view kind,
                                                   const std::optional<CallerIdentity>& caller) {
    // This form knows the kind of item but not the item, so no grant can be looked up and an agent
    // is refused even for exec. The flag given to `allowed` is true while an approval is still to
    // come.
    if (request.context.hasAutomationCredential()) {
        // Leave to go on only: the credential has not been checked yet.
        return SecretReadApprovalDecision::allowed("automation", true);
    }
    // Asked before the agent test, because an eligible caller has agentic ancestry and no pairing
    // yet: it would be refused as an agent instead of being offered a pairing.
    if (isPairingEligible(request, caller)) {
        return SecretReadApprovalDecision::needsPairing();
    }
    // A pairing alone does not spare the prompt: a paired terminal without a valid session is sent
    // to the biometric approval like any other person.
    if (isHumanTerminalRequest(request, caller) && !hasValidCLISession(request, caller)) {
        return SecretReadApprovalDecision::allowed("biometric", true);
    }
    if (isAgentCaller(request, caller)) {
        const auto& command = request.context.requestedCommand;
        if (command == "exec") {
            return SecretReadApprovalDecision::denied(BridgeErrorCode::policyDenied,
                                                      "Agent exec JIT does not support " + std::string(kind) +
                                                          " items.");
        }
        return SecretReadApprovalDecision::denied(
            BridgeErrorCode::policyDenied,
            agentJITDenialMessage(command).value_or(std::string(agentReadDenialMessage)));
    }
    // terminalPairing both picks the label for the audit and counts as use of the pairing, so it
    // may extend it.
    return SecretReadApprovalDecision::allowed(terminalPairing(request, caller) ? "paired-human" : "session",
                                               false);
}

SecretReadApprovalDecision
BridgeRequestDecisions::secretReadApprovalDecision(const BridgeRequest& request, const SecretReadItem& item,
                                                   const AutomationAuthorizationDecision& automation,
                                                   const std::optional<CallerIdentity>& caller) {
    // Only this kind ends the matter. Any other automation result refuses nothing here and goes on
    // under the rules for people and agents.
    if (automation.kind == AutomationAuthorizationDecision::Kind::allowWithoutApproval) {
        return SecretReadApprovalDecision::allowed("automation", false);
    }
    if (isPairingEligible(request, caller)) {
        return SecretReadApprovalDecision::needsPairing();
    }
    if (!isAgentCaller(request, caller)) {
        return personReadDecision(request, caller);
    }
    // A person at a terminal the agent rules still flag, such as a paired
    // editor terminal, falls through to the person's way.
    const bool person = isHumanTerminalRequest(request, caller);
    const auto& command = request.context.requestedCommand;
    // Grants apply to exec alone, so for any other command there is no fingerprint, `use` stays
    // empty and the store is not asked.
    const auto fingerprint =
        command == "exec"
            ? AgentJITCallerContext::callerFingerprint(request, caller, dependencies_.satisfiesRequirement,
                                                       dependencies_.callerWorkingDirectory)
            : std::nullopt;
    auto* grants = dependencies_.agentJITGrantStore;
    AgentJITGrantUse use;
    if (fingerprint) {
        // The same use, with the same moment, serves both the grant lookup and the later search
        // for a violation, so the two cannot disagree over an expiry that falls between them. An
        // item without an identity is put as an empty set of items, beside its folder and
        // environments.
        use = {AgentJITCapability::exec,
               item.identity ? AgentJITResourceScope::Items{*item.identity} : AgentJITResourceScope::Items{},
               item.folderPath,
               item.environments,
               *fingerprint,
               agentRuntimeContextOf(request.context),
               dependencies_.clock.now()};
    }
    // A fitting grant goes before the person's way, so an exec from a flagged terminal is served
    // under the grant without a session or a prompt.
    if (fingerprint && grants) {
        try {
            if (const auto grant = grants->authorizedGrant(use)) {
                return SecretReadApprovalDecision::allowedByGrant("jit", *grant);
            }
        } catch (const std::exception&) {
            // A store that fails never opens the read: a person is left to a session or a prompt,
            // an agent is refused, and no violation is looked for.
            if (person) {
                return personReadDecision(request, caller);
            }
            return SecretReadApprovalDecision::denied(BridgeErrorCode::policyDenied,
                                                      std::string(agentExecReadDenialMessage));
        }
    }
    if (person) {
        return personReadDecision(request, caller);
    }
    if (command != "exec") {
        return SecretReadApprovalDecision::denied(
            BridgeErrorCode::policyDenied,
            agentJITDenialMessage(command).value_or(std::string(agentReadDenialMessage)));
    }
    // No grant fitted. The store is asked whether this use violates one, which only adds an
    // incident to the audit; the refusal below is the same either way.
    if (fingerprint && grants) {
        try {
            if (const auto violation = grants->violation(use)) {
                recordLeakResponseIncident(request, item, *violation, caller);
            }
        } catch (const std::exception&) {
            // Only the incident record is lost; the read is refused anyway.
        }
    }
    return SecretReadApprovalDecision::denied(BridgeErrorCode::policyDenied,
                                              std::string(agentExecReadDenialMessage));
}

SecretReadApprovalDecision
BridgeRequestDecisions::personReadDecision(const BridgeRequest& request,
                                           const std::optional<CallerIdentity>& caller) {
    if (const auto& token = request.sessionToken) {
        // A token that does not validate costs a prompt, not a refusal: the answer is the same as
        // for a request without a token.
        const bool valid = dependencies_.sessions.validate(
            token->view(), request.id, request.context.sessionScope, sessionOrigin(&request, caller));
        // Looked up before `valid` is tested, so that a pairing in use is renewed even when the
        // token has run out.
        const bool paired = terminalPairing(request, caller).has_value();
        if (valid) {
            return SecretReadApprovalDecision::allowed(paired ? "paired-human" : "session", false);
        }
        return SecretReadApprovalDecision::allowed("biometric", true);
    }
    // Only for its sliding renewal: a pairing in use keeps living.
    terminalPairing(request, caller);
    return SecretReadApprovalDecision::allowed("biometric", true);
}

void BridgeRequestDecisions::recordLeakResponseIncident(const BridgeRequest& request,
                                                        const SecretReadItem& item,
                                                        const AgentJITAuthorityViolation& violation,
                                                        const std::optional<CallerIdentity>& caller) {
    BridgeAuditRecord record;
    record.command = request.type;
    // An item without an identity is still recorded, under a fixed placeholder, so that the
    // incident is not lost.
    record.itemId = item.identity ? item.identity->id.uppercaseString() : "unknown-item";
    record.approvedBy = "incident:" + std::string(violation.caseName()) + ":revokeAndDeny";
    record.timestamp = dependencies_.clock.now();
    record.caller = caller;
    record.requestedCommand = request.context.requestedCommand;
    record.agentJITGrantID = violation.grant.id;
    record.agentRuntimeContext = agentRuntimeContextOf(request.context);
    record.workspaceContext = request.context.workspaceContext;
    // This is the scope the grant allows, not the environments the read asked for.
    record.environmentScope = violation.grant.environmentScope;
    appendAuditRecord(dependencies_.audit, record, false, dependencies_.auditFailureOutput);
}

// Writes ------------------------------------------------------------------

WriteApproval BridgeRequestDecisions::approveWrite(const BridgeRequest& request, const std::string& prompt,
                                                   const std::optional<std::string>& itemName,
                                                   const std::optional<CallerIdentity>& caller) {
    // A valid session approves the write without a prompt, and no new session is handed back,
    // since the caller holds one. An invalid token is no refusal; it falls through to the
    // approver.
    if (const auto& token = request.sessionToken) {
        if (dependencies_.sessions.validate(token->view(), request.id, request.context.sessionScope,
                                            sessionOrigin(&request, caller))) {
            return {true, std::nullopt};
        }
    }
    if (!dependencies_.approver) {
        // A default WriteApproval is a refusal without a message, here because nobody can be
        // asked.
        return {};
    }
    const auto outcome = dependencies_.approver->approve(prompt, request.type, itemName);
    // The approver's outcome is not the last word: the policy weighs it against the type of
    // request and may still refuse, and then its message is passed on.
    if (const auto decision = RemoteJITApprovalAuthorizationPolicy::evaluate(outcome, request.type);
        !decision.isAllowed()) {
        WriteApproval refused;
        refused.refusal = RemoteJITApprovalAuthorizationPolicy::refusalMessage(decision);
        return refused;
    }
    // For callers that cannot hold a session the approval covers this one write, so their next
    // write asks again.
    if (!opensSession(request, caller)) {
        return {true, std::nullopt};
    }
    auto session = startSession(request, caller);
    // If the session cannot be created the write is refused too, even though it was approved.
    if (!session) {
        return {};
    }
    return {true, std::move(session)};
}

bool BridgeRequestDecisions::opensSession(const BridgeRequest& request,
                                          const std::optional<CallerIdentity>& caller) {
    // An origin is required because startSession stores it in the session and hasValidCLISession
    // later compares the caller with it.
    return (AgentJITCallerContext::isHumanTerminalCaller(caller) || isPairedTerminalCaller(request, caller) ||
            isNativeHostRequest(request, caller)) &&
           sessionOrigin(&request, caller).has_value();
}

std::optional<BridgeSession>
BridgeRequestDecisions::startSession(const BridgeRequest& request,
                                     const std::optional<CallerIdentity>& caller,
                                     BridgeSessionManager::SessionDetails details) {
    // Tested here as well as in approveWrite, so that the rule holds for whoever starts a session.
    if (!opensSession(request, caller)) {
        return std::nullopt;
    }
    // The working directory and the origin are taken from this request, over anything the given
    // details held.
    details.workingDirectory = request.context.workingDirectory;
    details.origin = sessionOrigin(&request, caller);
    return dependencies_.sessions.createSessionIfPossible(
        request.context.sessionScope, BridgeSettings::cliSessionTTL(dependencies_.sharedDefaults), details);
}

// Terminal pairings -------------------------------------------------------

BridgeRequestDecisions::ValidPairings
BridgeRequestDecisions::validTerminalPairings(const BridgeRequest& request) {
    {
        // All questions about one request get the same pairings and the same date, and the store
        // is pruned once for them. The lock is not held while pruning, so requests on several
        // threads may replace each other's memo; that costs another prune, not a wrong answer,
        // since the request's id is compared.
        const std::lock_guard guard(memoLock_);
        if (memo_ && memo_->requestID == request.id) {
            return {memo_->date, memo_->pairings};
        }
    }
    const platform::Date now = dependencies_.clock.now();
    // Neither a missing store nor a failed prune fills the memo, so a later lookup starts afresh,
    // even for the same request.
    if (!dependencies_.pairingStore) {
        return {now, {}};
    }
    TerminalPairingPruneResult result;
    try {
        result = dependencies_.pairingStore->prune(now);
    } catch (const std::exception&) {
        // Counted as no pairing for this request; the next one tries again.
        return {now, {}};
    }
    // Only the lookup that pruned writes these records; answers from the memo write none.
    for (const auto& pruned : result.pruned) {
        BridgeAuditRecord record;
        record.command = BridgeRequestType::terminalPairingRevoke;
        record.itemId = pruned.id.uppercaseString();
        // The reason is worked out from the expiry: with now at 1000, a pairing that expires at
        // 1000 has expired, while one that expires at 1001 was dropped because its anchor shell
        // ended.
        record.approvedBy = pruned.expiresAt <= now ? "paired-human-expired" : "paired-human-anchor-ended";
        record.terminalPairingID = pruned.id;
        record.timestamp = dependencies_.clock.now();
        appendAuditRecord(dependencies_.audit, record, false, dependencies_.auditFailureOutput);
    }
    const std::lock_guard guard(memoLock_);
    // The memo takes a copy, and only then is the list moved into the result; the other order
    // would keep an empty list.
    memo_ = PairingMemo{request.id, now, result.valid};
    return {now, std::move(result.valid)};
}

bool BridgeRequestDecisions::mayHavePairing(const BridgeRequest& request,
                                            const std::optional<CallerIdentity>& caller) {
    // Besides saving the store's work, this guarantees the terminal and the shell prefix that
    // isAnchoredIn dereferences.
    return !request.context.agentRuntimeContext && caller && caller->controllingTerminal &&
           caller->shellAncestryPrefix && !AgentJITCallerContext::hasAgentPlatformProcess(caller);
}

bool BridgeRequestDecisions::matchesValidPairing(const BridgeRequest& request,
                                                 const std::optional<CallerIdentity>& caller) {
    // Loading the pairings prunes the store, a keychain transaction: only
    // for callers a pairing could vouch for.
    if (!mayHavePairing(request, caller)) {
        return false;
    }
    const auto valid = validTerminalPairings(request);
    // Matched at the date of the prune, not at a fresh one, so a pairing that the prune kept does
    // not expire halfway through the request. Nothing is renewed here, unlike in terminalPairing.
    return AgentJITCallerContext::hasMatchingTerminalPairing(request, caller, valid.pairings, valid.date,
                                                             dependencies_.processStartTime);
}

std::optional<TerminalPairing>
BridgeRequestDecisions::terminalPairing(const BridgeRequest& request,
                                        const std::optional<CallerIdentity>& caller) {
    if (!mayHavePairing(request, caller)) {
        return std::nullopt;
    }
    const auto valid = validTerminalPairings(request);
    const auto pairing = AgentJITCallerContext::matchingTerminalPairing(
        request, caller, valid.pairings, valid.date, dependencies_.processStartTime);
    if (!pairing) {
        return std::nullopt;
    }
    // Finding the pairing counts as using it, so the result may carry a later expiry than the
    // stored list had.
    return renewTerminalPairingIfNeeded(*pairing, request, valid.date);
}

std::vector<TerminalPairing>
BridgeRequestDecisions::terminalPairings(const BridgeRequest& request,
                                         const std::optional<CallerIdentity>& caller) {
    if (!mayHavePairing(request, caller)) {
        return {};
    }
    const auto valid = validTerminalPairings(request);
    std::vector<TerminalPairing> anchored;
    std::copy_if(valid.pairings.begin(), valid.pairings.end(), std::back_inserter(anchored),
                 [&](const TerminalPairing& pairing) { return isAnchoredIn(pairing, *caller); });
    // Chosen by terminal and anchor shell alone, and returned without renewal, so listing the
    // pairings does not prolong them.
    return anchored;
}

TerminalPairing BridgeRequestDecisions::renewTerminalPairingIfNeeded(const TerminalPairing& pairing,
                                                                     const BridgeRequest& request,
                                                                     platform::Date now) {
    const double ttl = BridgeSettings::cliSessionTTL(dependencies_.sharedDefaults);
    const double left = std::chrono::duration<double>(pairing.expiresAt - now).count();
    // Renewed only when less than half the lifetime is left, which spares a store write on most
    // uses: with a lifetime of 600 seconds, a pairing with 300 left is kept as it is and one with
    // 299 is renewed.
    if (!(left < ttl / 2) || !dependencies_.pairingStore) {
        return pairing;
    }
    const auto nowSeconds = std::chrono::duration<double>(now.time_since_epoch()).count();
    // Rounded down to whole seconds, so a renewal never exceeds the lifetime: 1000.7 plus 600
    // gives 1600.
    const auto expiry = static_cast<std::int64_t>(std::floor(nowSeconds + ttl));
    const auto renewed = pairing.withExpiry(platform::Date(std::chrono::seconds(expiry)));
    try {
        dependencies_.pairingStore->save(renewed);
    } catch (const std::exception&) {
        // A failed save leaves the old pairing in force until its old expiry, in step with what
        // the store and the memo hold.
        return pairing;
    }
    const std::lock_guard guard(memoLock_);
    // Later lookups for this request then see the new expiry and do not save again. Another
    // request may have replaced the memo meanwhile, hence the comparison.
    if (memo_ && memo_->requestID == request.id) {
        for (auto& kept : memo_->pairings) {
            if (kept.id == renewed.id) {
                kept = renewed;
            }
        }
    }
    return renewed;
}

bool BridgeRequestDecisions::isPairingEligible(const BridgeRequest& request,
                                               const std::optional<CallerIdentity>& caller) {
    const auto& context = request.context;
    // An exec is left out because it is decided by grants, not by a pairing.
    if (!context.isTTY || context.hasAutomationCredential() || context.agentRuntimeContext ||
        context.requestedCommand == "exec") {
        return false;
    }
    // These are the facts a challenge is built from; requireTerminalPairing dereferences them on
    // the strength of this test.
    if (!caller || !caller->controllingTerminal || !anchorShell(*caller) || !caller->hostCommand ||
        caller->hostCommand->empty()) {
        return false;
    }
    // Agentic ancestry is a condition here, not a bar: without it the terminal needs no pairing to
    // count as a person's. An agent platform process does bar it, as no pairing clears one.
    if (!AgentJITCallerContext::workspaceRoot(request, *caller, dependencies_.callerWorkingDirectory) ||
        AgentJITCallerContext::hasAgentPlatformProcess(caller) ||
        !AgentJITCallerContext::hasAgenticAncestry(caller) || isPairedTerminalCaller(request, caller)) {
        return false;
    }
    return AgentJITCallerContext::interactiveShellNames().contains(
        text::lowercased(anchorShell(*caller)->processName));
}

AccessAnswer BridgeRequestDecisions::requireTerminalPairing(const BridgeRequest& request,
                                                            const std::optional<CallerIdentity>& caller) {
    auto* approver = dependencies_.pairingApprover;
    // Eligibility is tested again, since the decision that led here may be out of date, and
    // `caller` is dereferenced below because of it.
    if (!approver || !isPairingEligible(request, caller)) {
        return failure(request.id, BridgeErrorCode::policyDenied, notEligibleForPairingMessage);
    }
    const auto root =
        AgentJITCallerContext::workspaceRoot(request, *caller, dependencies_.callerWorkingDirectory);
    if (!root) {
        return failure(request.id, BridgeErrorCode::policyDenied, notEligibleForPairingMessage);
    }
    const auto anchor = *anchorShell(*caller);
    TerminalPairingCoordinator::Begun begun;
    {
        // The coordinator is locked only for each step on it. The approval below may take as long
        // as the user does, and holding the lock meanwhile would block completePairing and the
        // watcher.
        const std::lock_guard guard(coordinatorLock_);
        begun = dependencies_.pairingCoordinator.beginPairing(*root, *caller->controllingTerminal, anchor.pid,
                                                              *anchor.startTimeSeconds, *caller->hostCommand,
                                                              dependencies_.clock.now());
    }
    // A new challenge may displace a pending one, whose display is taken down before the new one
    // is shown.
    if (begun.replacedRequestID) {
        approver->cancelTerminalPairing(*begun.replacedRequestID);
    }
    const auto& id = begun.request.id;
    const bool approved = approver->approveTerminalPairing(begun.request);
    // The caller may have gone while the user was deciding, so it is looked at after the approval.
    // Without a way to look it counts as gone.
    const bool present = dependencies_.callerStillPresent && dependencies_.callerStillPresent(*caller);
    bool marked = false;
    {
        const std::lock_guard guard(coordinatorLock_);
        // The request is marked only when approved and with its caller present; otherwise it is
        // cancelled under the same lock, so that it cannot be completed later.
        marked = approved && present && dependencies_.pairingCoordinator.markLocallyApproved(id);
        if (!marked) {
            dependencies_.pairingCoordinator.cancelPending(id);
        }
    }
    if (!marked) {
        approver->cancelTerminalPairing(id);
        return failure(request.id, BridgeErrorCode::notAuthorized, pairingNotApprovedMessage);
    }
    // The answer is a failure in form, but it carries the id with which the client completes the
    // pairing. The watcher starts only now, when there is an approved request to guard.
    watchPendingTerminalPairing(id, *caller);
    return failure(request.id, BridgeErrorCode::requiresPairing, enterPairingCodeMessage, id);
}

bool BridgeRequestDecisions::checkPendingTerminalPairing(const platform::Uuid& requestID,
                                                         const CallerIdentity& caller) {
    {
        const std::lock_guard guard(coordinatorLock_);
        // A request that is no longer pending, because it was completed or replaced, ends the
        // watch without touching the display.
        if (!dependencies_.pairingCoordinator.pendingRequest(requestID)) {
            return false;
        }
    }
    // Asked without the lock, so a slow look at the process does not hold up a completion. False
    // from this method tells the watcher to stop.
    if (dependencies_.callerStillPresent && dependencies_.callerStillPresent(caller)) {
        return true;
    }
    {
        const std::lock_guard guard(coordinatorLock_);
        dependencies_.pairingCoordinator.cancelPending(requestID);
    }
    cancelPairingDisplay(requestID);
    return false;
}

TerminalPairingCompletionResult
BridgeRequestDecisions::completePairing(const TerminalPairingCompletionRequest& completion,
                                        const std::optional<CallerIdentity>& caller, platform::Date now,
                                        std::int64_t lifetimeSeconds) {
    // The watcher is not stopped here: once the request is no longer pending, its next look ends
    // it.
    const std::lock_guard guard(coordinatorLock_);
    return dependencies_.pairingCoordinator.completePairing(completion, caller, now, lifetimeSeconds);
}

void BridgeRequestDecisions::cancelPairingDisplay(const platform::Uuid& requestID) {
    if (dependencies_.pairingApprover) {
        dependencies_.pairingApprover->cancelTerminalPairing(requestID);
    }
}

// One watcher at a time: a new challenge replaces the pending pairing, and
// with it the watcher of the old one.
void BridgeRequestDecisions::watchPendingTerminalPairing(const platform::Uuid& requestID,
                                                         const CallerIdentity& caller) {
    // Starting and stopping are serialised by watcherControl_, which the watcher loop itself does
    // not take. coordinatorLock_ must not be held on entry: stopWatcher joins a thread that may be
    // waiting for it.
    const std::lock_guard control(watcherControl_);
    // Needed even when the old watcher has finished: a finished thread stays joinable until
    // joined, and assigning over a joinable std::thread terminates the program.
    stopWatcher();
    // The id and the caller are copied into the thread, which outlives the request that started
    // it.
    watcher_ = std::thread([this, requestID, caller] {
        std::unique_lock lock(watcherLock_);
        while (!watcherStop_) {
            // True means a stop was asked for; false means the interval passed and it is time to
            // look. The first look therefore comes one interval after the start.
            if (watcherWake_.wait_for(lock, watcherInterval, [this] { return watcherStop_; })) {
                return;
            }
            // Released during the look so that stopWatcher can set the flag meanwhile; the loop
            // tests it again afterwards.
            lock.unlock();
            const bool pending = checkPendingTerminalPairing(requestID, caller);
            lock.lock();
            if (!pending) {
                return;
            }
        }
    });
}

// The caller holds watcherControl_. The join waits for a look already under way to finish.
void BridgeRequestDecisions::stopWatcher() {
    if (!watcher_.joinable()) {
        return;
    }
    {
        // Set under the lock the watcher waits with, so the wake cannot slip in between its test
        // of the flag and its sleep.
        const std::lock_guard guard(watcherLock_);
        watcherStop_ = true;
    }
    watcherWake_.notify_all();
    watcher_.join();
    const std::lock_guard guard(watcherLock_);
    // Cleared only after the join, ready for the next watcher; any earlier, the old one could miss
    // the stop and the join would wait on it.
    watcherStop_ = false;
}

} // namespace quorvel
