/*
 * Decides whether a command-line caller may reach vault items, and asks a person where no live
 * grant already covers the request. `run` checks the request and then takes one of four roads: a
 * session for a human terminal, grants for an agent, a single MCP tool call, or the start of an
 * MCP server. The roads share one `Preflight` object, filled in step by step and kept alive by the
 * callbacks. `ask` waits for the person on the pool; the grant and MCP roads then check clock,
 * caller and settings again before they allow or store anything. Replies leave through `fail` and
 * `succeed`.
 */
#include "QuorvelBridgeHost/Preflight/AgentJITPreflightRequests.hpp"

#include "KeysteadBridge/Approval/ApprovalPromptText.hpp"

#include "QuorvelBridgeHost/Access/AccessCredentialRequests.hpp"
#include "QuorvelBridgeHost/Caller/AgentJITCallerContext.hpp"
#include "QuorvelBridgeHost/Decisions/BridgeRequestDecisions.hpp"
#include "QuorvelBridgeHost/Grants/AgentJITApprovalUtilities.hpp"
#include "QuorvelBridgeHost/Grants/AgentJITGrantAuthorizer.hpp"
#include "QuorvelBridgeHost/Preflight/AgentJITApprovalTexts.hpp"
#include "QuorvelBridgeHost/Preflight/AgentJITPreflightResolver.hpp"
#include "QuorvelBridgeHost/Replies/BridgeStepFailure.hpp"

#include "KeysteadBridge/Approval/AgentJITDescriptorApproving.hpp"
#include "KeysteadBridge/Approval/ApprovalPromptText.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPLocalMCPWorkspaceDeclaration.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPUpstreamModel.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPWorkspaceStore.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteJITApprovalAuthorizationPolicy.hpp"
#include "KeysteadBridge/Settings/BridgeSettings.hpp"
#include "KeysteadWire/Envelope/BridgeResponseBuilder.hpp"

#include "Platform/Text/Text.hpp"
#include "Platform/UTF8/UTF8.hpp"
#include "Platform/XPC/XPCConnection.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

namespace quorvel {

namespace {

using Type = BridgeRequestType;

// What a caller reads of the step that failed with the error in flight.
std::string stepFailure(BridgeStepFailure::Case step) {
    // `std::current_exception()` is null outside a handler, so this belongs inside a catch block,
    // where all its callers stand.
    return BridgeStepFailure(step, std::current_exception()).description();
}

// The timing facts are kept as whole milliseconds, because snapshots and remote approvals are
// compared on them; a `Date` is made only where a grant or a lookup needs one.
platform::Date dateOfMilliseconds(std::int64_t milliseconds) {
    return platform::Date(std::chrono::milliseconds(milliseconds));
}

// An empty result stands for the top level, which has no path of its own; the grant checks and the
// prompt both receive it in that form.
std::optional<std::string> folderPathOf(const AgentJITFolderScope& scope) {
    return scope.normalizedPath();
}

// Items without an identity are left out, so the result can be smaller than the list passed in.
// The prompt for a single folder counts this result, and a count of zero there means the folder
// itself is asked for.
AgentJITResourceScope::Items identitiesOf(const std::vector<AgentJITGrantItemReference>& items) {
    AgentJITResourceScope::Items identities;
    for (const auto& item : items) {
        if (auto identity = item.identity()) {
            identities.insert(std::move(*identity));
        }
    }
    return identities;
}

// The tags the grant checks look at: the items' own, else the one named
// environment the request asked for.
std::vector<std::string> environmentsFor(const AgentJITScopeResolution& resolution,
                                         const std::optional<EnvironmentAccessScope>& scope) {
    if (!resolution.itemEnvironments.empty()) {
        return resolution.itemEnvironments;
    }
    if (scope && scope->requestedEnvironment()) {
        return {*scope->requestedEnvironment()};
    }
    return {};
}

// A list whose every reference asks for every item of a kind at the top
// level.
bool isRootListPreflight(const AgentJITPreflightPayload& payload) {
    // `std::all_of` is true for an empty range, so a payload without references has to be turned
    // away first or it would pass as a list of everything.
    if (payload.requestedCommand != "list" || payload.references.empty()) {
        return false;
    }
    return std::all_of(payload.references.begin(), payload.references.end(), [](const auto& reference) {
        return platform::text::isBlank(reference.query) && !reference.isFolderScoped &&
               !AgentJITFolderScope::fromPath(reference.folderPath).normalizedPath();
    });
}

// What a caller reads of an approval that ended without a yes: the
// refusal, and in one line who or what ended it.
std::string deniedMessage(std::string_view refusal, const RemoteJITApprovalOutcome& outcome,
                          const RemoteJITApprovalAuthorizationPolicy::Result& decision,
                          std::int64_t waitedMilliseconds) {
    using Kind = RemoteJITApprovalOutcome::Kind;
    using SourceKind = RemoteJITApprovalSource::Kind;
    if (refusal != AgentJITPreflightRequests::accessDeniedMessage) {
        // Nobody could be asked, which the refusal says itself.
        return std::string(refusal);
    }
    std::string message(refusal);
    // An outcome that names no source is worded as if it had been answered on this computer.
    const auto source = outcome.source ? outcome.source->kind : SourceKind::macPanel;
    switch (outcome.kind) {
    case Kind::timedOut:
        // Whole seconds, rounded down: a wait of 61500 ms reads "timed out after 61 seconds". The
        // wait is negative when the clock was set back meanwhile, and the clamp then shows 0.
        return message + ": timed out after " +
               std::to_string(std::max<std::int64_t>(waitedMilliseconds, 0) / 1000) +
               " seconds without an answer";
    case Kind::superseded:
        return message + ": the request was withdrawn before anyone answered";
    case Kind::approved:
        // Only the paired phone's approval is ever refused here.
        return message + ": the paired phone's approval does not count for this request";
    case Kind::denied:
        break;
    }
    // Only a plain denial gets this far, since the other kinds have returned from the switch. What
    // is left is to say where the no was given.
    if (source == SourceKind::pairedIPhone) {
        return message + ": declined on the paired phone";
    }
    if (source == SourceKind::macBiometric) {
        // A biometric check can end without a yes in more than one way, so the policy words it
        // from its own decision.
        return RemoteJITApprovalAuthorizationPolicy::refusalMessage(decision, refusal);
    }
    return message + ": declined on this computer";
}

// Returns a copy of the grant that also lists the requested items its scope covers and that it
// does not list yet. With A listed and A and B requested, both in scope, the copy lists A and B; a
// second pass changes nothing. Callers compare the two lists to learn whether there is something
// to save. The scope itself is not widened.
AgentJITGrant mergingRequestedItems(AgentJITGrant grant,
                                    const std::vector<AgentJITGrantItemReference>& items) {
    for (const auto& item : items) {
        const auto identity = item.identity();
        AgentJITResourceScope::Items identities;
        if (identity) {
            identities.insert(*identity);
        }
        // The scope test comes first, so an item outside the grant never enters its record. The
        // search runs over the growing copy, which also stops an item named twice in the request
        // from being added twice.
        if (grant.resourceScope.covers(identities, item.folderPath) &&
            std::find(grant.requestedItems.begin(), grant.requestedItems.end(), item) ==
                grant.requestedItems.end()) {
            grant.requestedItems.push_back(item);
        }
    }
    return grant;
}

} // namespace

// Everything known about one request while it is being decided. It is held by a shared pointer
// that the approval callbacks capture, because the function that started the approval has returned
// long before the person answers. `run` fills it down to `resolutions`, `grantToAgent` the rest;
// the direct and MCP roads leave `pending` and `remoteRequests` empty.
struct AgentJITPreflightRequests::Preflight {
    BridgeRequest request;
    std::optional<CallerIdentity> caller;
    // Called once per request, through `fail` or `succeed`. When `run` returns false it has not
    // been called, and the request is still open.
    Done done;
    // The call's connection, made current again where the approval waits,
    // so the panel names who asked and ends when that connection does.
    std::shared_ptr<platform::XPCConnection> connection;

    AgentJITPreflightPayload payload;
    AgentJITCallerFingerprint fingerprint;
    std::optional<AgentRuntimeContext> runtimeContext;
    // Set only for a proxy session, and then a validated command. Grants are looked up and created
    // with it, so a grant approved for one upstream command is not reused for another.
    std::optional<std::string> mcpBinding;
    bool isList = false;
    // In seconds.
    double lifetime = 0;
    // Taken once, when the request arrives. The snapshot and the phone's approval are both checked
    // against these exact values, so they must not be worked out again later.
    AgentJITGrantTiming timing;
    std::vector<AgentJITScopeResolution> resolutions;
    // The caller's other live grants. They shape the wording of the prompt and decide nothing.
    std::vector<AgentJITGrant> activeBound;
    // Grants that already cover part of the request, each named once. The reply lists them ahead
    // of the new ones.
    std::vector<platform::Uuid> reused;
    // The resolutions no grant covers, which are what the person is asked about. `finishAgent`
    // pairs them with `remoteRequests` by index, so the two must keep the same order.
    std::vector<AgentJITScopeResolution> pending;
    std::vector<AgentJITCapability> capabilities;
    // The authority the person was asked to approve, frozen before the panel opens. `finishAgent`
    // builds a second one afterwards and refuses when they differ.
    AgentJITLocalAuthoritySnapshot snapshot;
    bool rootList = false;
    // True for a root list as well as for several pending scopes. It also makes `finishAgent` take
    // every pending resolution as approved instead of the first alone.
    bool multiScope = false;
    // The detail line of the panel, and the item the audit names when the approval is refused.
    std::string resourceLabel;
    std::vector<RemoteJITApprovalRequest> remoteRequests;
    // What the reads of the resolved items hand out, once it is asked for.
    mutable std::optional<InjectedValues> handedOut;

    void fail(BridgeErrorCode code, std::string message) const {
        done({BridgeResponseBuilder::failure(request.id, code, std::move(message)).toJson(), std::nullopt});
    }
    // An empty ID list is still a yes: it tells a caller that needs no grant, or that already
    // holds a session, to go ahead.
    void succeed(std::vector<platform::Uuid> grantIDs,
                 std::optional<platform::SecretBytes> token = std::nullopt,
                 std::optional<platform::Date> expiresAt = std::nullopt,
                 std::optional<platform::Uuid> toolApprovalID = std::nullopt) const {
        done({BridgeResponseBuilder::success(
                  request.id, AgentJITPreflightResultPayload{std::move(grantIDs), toolApprovalID},
                  std::move(token), expiresAt)
                  .toJson(),
              std::nullopt});
    }
    platform::Date issuedAt() const { return dateOfMilliseconds(timing.requestIssuedAtMilliseconds); }
};

// One refusal in two wordings: a fixed reason code for the audit, and a sentence that helps the
// caller decide whether asking again makes sense.
struct AgentJITPreflightRequests::Refusal {
    // What the audit records: one of the revalidation reasons.
    std::string audited;
    // What the caller reads after "Access denied".
    std::string told;
};

// Zero when the clock's time cannot be expressed in milliseconds. The result is negative when the
// clock went back after the request, so users of it have to clamp.
std::int64_t AgentJITPreflightRequests::waitedMilliseconds(const Preflight& p) const {
    const auto now = agentJITMilliseconds(context_.clock.now());
    return now ? *now - p.timing.requestIssuedAtMilliseconds : 0;
}

// Rounds to whole seconds before choosing the unit, so the limits apply to the rounded value: 45
// gives "45 seconds", 59.6 becomes 60 and gives "1 minutes", 300 gives "5 minutes" and 28800 gives
// "8 hours".
std::string AgentJITPreflightRequests::durationText(double seconds) {
    const long long whole = std::llround(seconds);
    if (whole <= 59) {
        return std::to_string(whole) + " seconds";
    }
    if (whole >= 3600) {
        return std::to_string(whole / 3600) + " hours";
    }
    return std::to_string(whole / 60) + " minutes";
}

AgentJITPreflightRequests::AgentJITPreflightRequests(const BridgeHandlerContext& context,
                                                     Dependencies dependencies)
    : context_(context), dependencies_(std::move(dependencies)) {}

// The full road. The result of `run` carries no news here, because it returns false only when
// asked for covered requests alone.
void AgentJITPreflightRequests::handle(const BridgeRequest& request,
                                       const std::optional<CallerIdentity>& caller, Done done) {
    (void)run(request, caller, std::move(done), false);
}

// Tries to answer from live grants without asking anyone or changing the store. False means that
// nothing was sent and the request still has to go through `handle`; true means `done` has been
// called. Without a source of kept resolutions there is nothing to try.
bool AgentJITPreflightRequests::answerCovered(const BridgeRequest& request,
                                              const std::optional<CallerIdentity>& caller, const Done& done) {
    return dependencies_.keptResolution && run(request, caller, done, true);
}

// Checks the request from the cheapest test to the dearest and hands it to the road that fits.
// With `coveredOnly` set, each point that would need a person, a fresh resolution or a store
// change returns false before any reply, so that the same request can be run again in full.
bool AgentJITPreflightRequests::run(const BridgeRequest& request, const std::optional<CallerIdentity>& caller,
                                    Done done, bool coveredOnly) {
    auto preflight = std::make_shared<Preflight>();
    preflight->request = request;
    preflight->caller = caller;
    preflight->done = std::move(done);
    // Read while this call is still the current one. The approval later waits on a pool thread,
    // where the connection has to be put back by hand.
    preflight->connection = platform::XPCConnection::current();
    auto& p = *preflight;
    const auto& context = request.context;

    const auto command = context.requestedCommand;
    if (!command || (*command != "exec" && *command != "list")) {
        p.fail(BridgeErrorCode::invalidRequest,
               std::string(AgentJITPreflightPayload::unsupportedCommandMessage));
        return true;
    }
    // The fingerprint is what grants are bound to, so a caller that cannot be fingerprinted is
    // refused before its payload is even decoded.
    const auto fingerprint = AgentJITCallerContext::callerFingerprint(
        request, caller, dependencies_.satisfiesRequirement, dependencies_.callerWorkingDirectory);
    if (!fingerprint) {
        p.fail(BridgeErrorCode::invalidRequest, "Missing caller identity");
        return true;
    }
    p.fingerprint = *fingerprint;
    // Taking the body and decoding it share one handler, so a failure in either is answered as an
    // invalid payload instead of escaping to the dispatcher.
    try {
        p.payload = BridgeCoder::decode<AgentJITPreflightPayload>(request.body.value().span());
    } catch (...) {
        p.fail(BridgeErrorCode::invalidRequest, std::string(AgentJITPreflightPayload::invalidPayloadMessage));
        return true;
    }
    // The context's command was checked above and goes into the audit, while the payload's appears
    // in the prompt. If they could differ, the person would approve one command and the log would
    // name another.
    if (p.payload.requestedCommand != *command) {
        p.fail(BridgeErrorCode::invalidRequest,
               std::string(AgentJITPreflightPayload::commandMismatchMessage));
        return true;
    }
    p.runtimeContext = agentRuntimeContextOf(context);
    // A proxy session must say which upstream command it wraps. The request ends here without a
    // valid one, because an absent binding would later read as "not bound to any command" and
    // loosen the grant lookup.
    if (p.runtimeContext && p.runtimeContext->agentType() == AgentJITGrant::mcpProxyAgentType &&
        p.runtimeContext->agentID() && p.runtimeContext->agentID()->starts_with("proxy:")) {
        p.mcpBinding = validatedMCPUpstreamCommand(p.payload.mcpUpstreamCommand);
        if (!p.mcpBinding) {
            p.fail(BridgeErrorCode::invalidRequest,
                   "Quorvel MCP proxy preflight requires a valid upstream command binding");
            return true;
        }
    }
    // The three answers decide between a session and grants. A direct exec that comes from neither
    // a human nor a paired terminal but is recognised as an agent's takes the agent road; a direct
    // list stays on the direct one and is refused there.
    const bool humanTerminal = context_.callers.isHumanTerminalCaller(caller);
    const bool pairedTerminal = context_.callers.isPairedTerminalCaller(request, caller);
    // An agent host that runs its tools in a pseudo-terminal makes the
    // tool's exec look typed: the agent still asks for grants.
    const bool agentInATerminal = request.type == Type::directCLIPreflight && *command == "exec" &&
                                  !humanTerminal && !pairedTerminal &&
                                  context_.callers.isAgentCaller(request, caller);
    const bool isDirect = request.type == Type::directCLIPreflight && !agentInATerminal;
    if (isDirect) {
        if (coveredOnly) {
            // A person's preflight opens a session: it is no grant's.
            return false;
        }
        // Only an exec can open a session. A direct list fails this test even from a human
        // terminal.
        const bool trusted = *command == "exec" && (humanTerminal || pairedTerminal);
        if (!trusted) {
            p.fail(BridgeErrorCode::policyDenied, "Direct CLI preflight requires a trusted human terminal");
            return true;
        }
        // A token that is still valid for this scope and origin is enough: the caller keeps its
        // session, and the person is not asked a second time.
        if (request.sessionToken &&
            context_.sessions.validate(request.sessionToken->view(), request.id, context.sessionScope,
                                       context_.callers.sessionOrigin(request, caller))) {
            p.succeed({});
            return true;
        }
    } else if (!context_.callers.isAgentCaller(request, caller)) {
        // Only agents need grants: anyone else reads as before.
        p.succeed({});
        return true;
    }
    p.isList = *command == "list";
    // An admission lasts as long as its MCP server may run and has its own setting; sessions and
    // ordinary grants share the other one.
    p.lifetime = p.payload.mcpAdmissionRequested ? BridgeSettings::mcpAdmissionTTL(context_.sharedDefaults)
                                                 : BridgeSettings::cliSessionTTL(context_.sharedDefaults);
    // Fixed before anything is resolved or asked, since later checks measure the approval against
    // the moment the request was issued. No timing means no end can be given to a grant, so the
    // request is refused.
    const auto timing = agentJITGrantTiming(context_.clock.now(), p.lifetime);
    if (!timing) {
        p.fail(BridgeErrorCode::notAuthorized, std::string(accessDeniedMessage));
        return true;
    }
    p.timing = *timing;
    // Both MCP roads may have to ask the person, so they are left to the full road. This has to
    // come before they are entered, as they always reply.
    if (coveredOnly && (p.payload.mcpToolApprovalID || p.payload.mcpAdmissionRequested)) {
        return false;
    }
    // Tested before the admission flag, so a payload that carries both is judged as a tool
    // approval.
    if (p.payload.mcpToolApprovalID) {
        mcpToolApproval(std::move(preflight));
        return true;
    }
    if (p.payload.mcpAdmissionRequested) {
        mcpAdmissionPreflight(std::move(preflight));
        return true;
    }
    // Works from a resolution that was kept earlier; when there is none the request falls back to
    // the full road. `grantToAgent` keeps the same promise not to ask or save.
    if (coveredOnly) {
        auto kept = dependencies_.keptResolution(p.payload);
        if (!kept) {
            return false;
        }
        p.resolutions = std::move(*kept);
        return grantToAgent(std::move(preflight), true);
    }
    // A known failure keeps its own code and message, since it tells the caller what is wrong with
    // a reference. Anything else is reported as the failed step.
    try {
        p.resolutions = dependencies_.resolveReferences(p.payload);
    } catch (const AgentJITPreflightFailure& failure) {
        p.fail(failure.code, failure.message);
        return true;
    } catch (...) {
        p.fail(BridgeErrorCode::appUnavailable,
               stepFailure(BridgeStepFailure::Case::resolveJITPreflightReferences));
        return true;
    }
    if (isDirect) {
        openDirectSession(std::move(preflight));
    } else {
        grantToAgent(std::move(preflight), false);
    }
    return true;
}

// Asks once for all requested items together and, on a yes, opens a session instead of storing
// grants. The session covers both exec and list, limited to the items and environment that were
// shown, and its token is handed out only in this reply.
void AgentJITPreflightRequests::openDirectSession(std::shared_ptr<Preflight> preflight) {
    auto& p = *preflight;
    const AgentJITApprovalRequestFacts facts{p.timing.requestIssuedAtMilliseconds,
                                             p.timing.grantExpiresAtMilliseconds,
                                             p.fingerprint,
                                             {AgentJITCapability::exec, AgentJITCapability::list},
                                             p.payload.environmentScope,
                                             {},
                                             {},
                                             {},
                                             {},
                                             p.runtimeContext};
    auto descriptors = agentJITApprovalDescriptors(facts, p.resolutions);
    std::vector<AgentJITGrantItemReference> items;
    for (const auto& resolution : p.resolutions) {
        items.insert(items.end(), resolution.requestedItems.begin(), resolution.requestedItems.end());
    }
    // Counts references as they were resolved, across all folders. With three items the prompt
    // says "3 requested items" and the detail "3 items"; with one item the detail is its name.
    const auto count = items.size();
    const auto prompt = "Allow direct CLI access to " + std::to_string(count) + " requested " +
                        (count == 1 ? "item" : "items") + " for " + durationText(p.lifetime) + ".";
    std::optional<std::string> detail;
    // `front()` is reached only with exactly one item. An empty list takes the first branch and
    // reads "0 items".
    if (count != 1) {
        detail = std::to_string(count) + " items";
    } else {
        detail = items.front().name;
    }
    // The callback holds the shared pointer and its own copy of the items, because both outlive
    // this function while the panel is open.
    ask(preflight, Type::directCLIPreflight, prompt, detail, std::move(descriptors),
        [this, preflight, items](const RemoteJITApprovalOutcome& outcome) {
            auto& p = *preflight;
            const auto decision =
                RemoteJITApprovalAuthorizationPolicy::evaluate(outcome, Type::directCLIPreflight);
            if (!decision.isAllowed()) {
                p.fail(BridgeErrorCode::notAuthorized,
                       RemoteJITApprovalAuthorizationPolicy::refusalMessage(decision, refusal()));
                return;
            }
            // The session is tied to the working directory and origin of the request. The origin
            // is worked out the same way when `run` validates a token, so a token only fits the
            // kind of caller it was made for.
            BridgeSessionManager::SessionDetails details;
            details.workingDirectory = p.request.context.workingDirectory;
            details.origin = context_.callers.sessionOrigin(p.request, p.caller);
            details.requestedItems = items;
            details.capabilities = std::vector{AgentJITCapability::exec, AgentJITCapability::list};
            details.environmentScope = p.payload.environmentScope;
            details.approvedBy = decision.text;
            // Creation can fail after the approval. The caller then gets an error and no token,
            // and has to ask again.
            const auto session = context_.sessions.createSessionIfPossible(p.request.context.sessionScope,
                                                                           p.lifetime, details);
            if (!session) {
                p.fail(BridgeErrorCode::appUnavailable, "Failed to create CLI session");
                return;
            }
            p.succeed({}, platform::SecretBytes(session->sessionToken()), session->expiresAt());
        });
}

// Sets the resource the approval names.
std::string AgentJITPreflightRequests::agentApprovalPrompt(Preflight& p,
                                                           const std::string& workingDirectory) {
    // Builds one of three prompts: a list across all folders, several scopes, or a single scope.
    // The duration and the environment and MCP sentences are prepared first because all three need
    // them.
    const auto duration = durationText(p.lifetime);
    const auto environment = agentJITEnvironmentApprovalSuffix(p.payload.environmentScope);
    const auto mcp =
        agentJITMCPApprovalSuffix(p.payload.mcpUpstreamName, p.payload.mcpToolName, workingDirectory);
    std::vector<AgentJITFolderScope> pendingScopes;
    for (const auto& resolution : p.pending) {
        pendingScopes.push_back(resolution.scope);
    }
    std::string prompt;
    // Tested before `multiScope`, which is true for a root list too; in the other order this
    // wording would never be used.
    if (p.rootList) {
        std::vector<AgentJITFolderScope> activeScopes;
        for (const auto& grant : p.activeBound) {
            activeScopes.push_back(grant.folderScope);
        }
        prompt =
            allFoldersApprovalMessage(p.fingerprint, duration, pendingScopes, activeScopes, environment, mcp);
        p.resourceLabel = "All folders";
    } else if (p.multiScope) {
        prompt =
            "Allow " + p.fingerprint.displayName() + " " +
            (p.isList
                 ? "temporary scoped list access to the exact CLI-enabled Vault items shown"
                 : "temporary access to the exact CLI-enabled Vault items shown, plus scoped list access") +
            " across " + folderScopeListText(canonicalFolderScopes(pendingScopes)) + " for " + duration +
            "." + environment + mcp;
        // Tells a person who approved this caller a moment ago why they are asked again.
        if (!p.activeBound.empty()) {
            prompt =
                "Separate approval required: This request adds exact-item authority not covered by active "
                "grants. " +
                prompt;
        }
        p.resourceLabel = "Multiple items";
    } else {
        // One scope is pending here: an empty list was answered earlier, and more than one sets
        // `multiScope`. The item count chooses the wording, with zero asking for the folder and
        // its descendants and any other number for exactly those items.
        const auto& scope = p.pending.front().scope;
        prompt = folderScopeApprovalMessage(p.fingerprint, folderPathOf(scope), duration,
                                            p.payload.requestedCommand, p.activeBound, environment, mcp,
                                            identitiesOf(p.pending.front().requestedItems).size());
        p.resourceLabel = scope.displayPath();
    }
    return prompt;
}

// Splits the resolutions into those a live grant covers and those still pending. With nothing
// pending it replies at once with the reused grants; otherwise it gathers what the prompt and the
// later revalidation need and asks. With `coveredOnly` set, the first uncovered resolution, or a
// grant that would have to be updated, ends it with false.
bool AgentJITPreflightRequests::grantToAgent(std::shared_ptr<Preflight> preflight, bool coveredOnly) {
    auto& p = *preflight;
    AgentJITGrantAuthorizer authorizer(context_.grants);
    const auto issuedAt = p.issuedAt();
    const auto capability = p.isList ? AgentJITCapability::list : AgentJITCapability::exec;
    for (const auto& resolution : p.resolutions) {
        // The lookup is made per resolution and with all of its items, so a grant counts only if
        // it covers the whole set for this caller, runtime context and environment at the time of
        // issue.
        const AgentJITGrantUse use{capability,
                                   identitiesOf(resolution.requestedItems),
                                   folderPathOf(resolution.scope),
                                   environmentsFor(resolution, p.payload.environmentScope),
                                   p.fingerprint,
                                   p.runtimeContext,
                                   issuedAt};
        std::optional<AgentJITGrant> grant;
        try {
            grant = authorizer.authorizedGrant(use, p.mcpBinding);
        } catch (...) {
            p.fail(BridgeErrorCode::appUnavailable, stepFailure(BridgeStepFailure::Case::checkJITGrants));
            return true;
        }
        // Nothing has been saved or sent at this point, so the full road can begin afresh.
        if (!grant && coveredOnly) {
            return false;
        }
        if (!grant) {
            p.pending.push_back(resolution);
            continue;
        }
        // A folder grant may cover an item it has not listed before. Its record is extended so
        // that it shows what was asked for under it.
        const auto merged = mergingRequestedItems(*grant, resolution.requestedItems);
        if (merged.requestedItems != grant->requestedItems && coveredOnly) {
            // The grant's record grows, and its watchers hear of it, where
            // its other changes are made.
            return false;
        }
        if (merged.requestedItems != grant->requestedItems) {
            try {
                context_.grants.save(merged);
            } catch (...) {
                // The grant covers the request either way.
            }
            dependencies_.notifier.postAgentJITGrantDidChange();
        }
        // Several resolutions can be covered by the same grant: with two folders under one granted
        // parent, the reply names that grant once.
        if (std::find(p.reused.begin(), p.reused.end(), grant->id) == p.reused.end()) {
            p.reused.push_back(grant->id);
        }
    }
    // An exec grant also allows listing, and the prompt and descriptors say so. The lookup above
    // still asks for exec alone, so a list grant does not cover an exec.
    p.capabilities = p.isList ? std::vector{AgentJITCapability::list}
                              : std::vector{AgentJITCapability::exec, AgentJITCapability::list};
    // Taken before the question is asked and from the pending resolutions only, which makes it the
    // yardstick for what the person's answer is allowed to cover.
    p.snapshot = AgentJITLocalAuthoritySnapshot::make(
        p.request.id, p.timing.requestIssuedAtMilliseconds, p.fingerprint, p.capabilities,
        p.payload.environmentScope, p.timing.grantExpiresAtMilliseconds, p.pending);
    p.rootList = isRootListPreflight(p.payload);
    if (p.pending.empty()) {
        p.succeed(p.reused);
        return true;
    }
    // The caller's other grants only shape the question, which an exec its
    // grants cover never asks: most preflights read the store once per
    // scope and no more.
    std::vector<AgentJITGrant> stored;
    try {
        stored = context_.grants.grantsActiveAt(issuedAt);
    } catch (...) {
        p.fail(BridgeErrorCode::appUnavailable, stepFailure(BridgeStepFailure::Case::loadJITGrants));
        return true;
    }
    // Applies the same caller, context and upstream command conditions as a reuse would, so that
    // the prompt does not mention grants that belong to someone else.
    for (const auto& grant : stored) {
        if (grant.status(issuedAt) == AgentJITGrantStatus::active &&
            grant.callerFingerprint.matches(p.fingerprint) && grant.matchesRuntimeContext(p.runtimeContext) &&
            (!p.mcpBinding || grant.matchesMCPUpstreamCommand(p.mcpBinding))) {
            p.activeBound.push_back(grant);
        }
    }
    p.multiScope = p.rootList || p.pending.size() > 1;
    // A missing switch counts as on. When it is off, an empty builder is passed, while the
    // approval on this computer goes ahead as usual.
    const bool remoteEnabled = !dependencies_.remoteApprovalEnabled || dependencies_.remoteApprovalEnabled();
    // Built from the same ID, times, fingerprint and capabilities as the snapshot. `finishAgent`
    // compares a phone's approval with these values, so a change to one side has to be made on the
    // other.
    p.remoteRequests = remoteJITApprovalRequests(
        remoteEnabled ? dependencies_.remoteRequestBuilder : RemoteJITApprovalRequestBuilding{},
        {p.request.id, p.timing.requestIssuedAtMilliseconds, p.timing.grantExpiresAtMilliseconds,
         p.fingerprint, p.capabilities, p.payload.environmentScope, p.runtimeContext},
        p.pending, remoteApprovalLogger(), dependencies_.remotePhonePaired);

    const AgentJITApprovalRequestFacts facts{p.timing.requestIssuedAtMilliseconds,
                                             p.timing.grantExpiresAtMilliseconds,
                                             p.fingerprint,
                                             p.capabilities,
                                             p.payload.environmentScope,
                                             p.payload.mcpUpstreamName,
                                             p.payload.mcpUpstreamCommand,
                                             p.payload.mcpToolName,
                                             p.payload.mcpToolPolicy,
                                             p.runtimeContext,
                                             servedCommand(p)};
    auto descriptors = agentJITApprovalDescriptors(facts, p.pending);
    // The prompt reads the first descriptor, so it has to be finished before the descriptors are
    // moved into `ask`. Without descriptors the directory is given as "/".
    const std::string prompt = agentApprovalPrompt(
        p, descriptors.empty() ? std::string("/") : descriptors.front().workingDirectoryName());
    ask(preflight, Type::agentJITPreflight, prompt, p.resourceLabel, std::move(descriptors),
        [this, preflight](const RemoteJITApprovalOutcome& outcome) { finishAgent(preflight, outcome); });
    return true;
}

// `deniedMessage` compares the text with the usual refusal to tell the two cases apart, and adds
// who declined only when somebody could be asked.
std::string_view AgentJITPreflightRequests::refusal() const {
    // Without a display nobody was asked, and the caller is told so.
    return context_.approver ? accessDeniedMessage : AccessCredentialRequests::approvalUnavailableMessage;
}

// Reads the values of the resolved items on first use and keeps them for this request. They are
// used to mask the command line in the panel and in the audit. The value is created even without a
// source, so later readers can dereference it.
const InjectedValues& AgentJITPreflightRequests::handedOut(const Preflight& p) {
    auto& values = p.handedOut;
    if (!values) {
        values.emplace();
        if (dependencies_.handedOutValues) {
            std::vector<AgentJITGrantItemReference> items;
            for (const auto& resolution : p.resolutions) {
                items.insert(items.end(), resolution.requestedItems.begin(), resolution.requestedItems.end());
            }
            values = dependencies_.handedOutValues(items);
        }
    }
    return *values;
}

// Puts the question to the person and passes the outcome to `then`. The wait happens on the pool,
// so the main thread stays free while a panel is open.
void AgentJITPreflightRequests::ask(std::shared_ptr<Preflight> preflight, BridgeRequestType asked,
                                    std::string prompt, std::optional<std::string> detail,
                                    std::vector<AgentJITApprovalDescriptor> descriptors,
                                    std::function<void(RemoteJITApprovalOutcome)> then) {
    // Copied into locals for the pool task, which then needs nothing from this object.
    auto* approver = context_.approver;
    auto* describing = dependencies_.descriptorApprover;
    // Nobody can be asked, so `then` runs at once, inside this call, with a denial. Callers must
    // therefore be done with their own work before they call `ask`.
    if (!approver) {
        then(RemoteJITApprovalOutcome::denied(RemoteJITApprovalSource::macPanel()));
        return;
    }
    // Read here, on the main thread, before the approval waits on the pool.
    (void)handedOut(*preflight);
    context_.mainExecutor.runOnPool(
        [approver, describing, preflight, asked, prompt = std::move(prompt), detail = std::move(detail),
         descriptors = std::move(descriptors)] {
            const platform::XPCConnection::CurrentScope asking(preflight->connection);
            // The describing approver also gets the descriptors, the phone requests and the values
            // to mask. The plain one sees the prompt and the detail only. The dereference relies
            // on the read above having filled `handedOut`.
            if (describing) {
                return describing->approveAgentJITDescriptor(
                    prompt, asked, detail, descriptors, preflight->remoteRequests, *preflight->handedOut);
            }
            return approver->approve(prompt, asked, detail);
        },
        [then = std::move(then)](std::future<RemoteJITApprovalOutcome> answer) {
            // Starts as a denial, so an approval that throws leaves a no behind and never an
            // undecided outcome.
            auto outcome = RemoteJITApprovalOutcome::denied(RemoteJITApprovalSource::macPanel());
            try {
                outcome = answer.get();
            } catch (...) {
            }
            then(outcome);
        });
}

// Read with the grants as stored now.
std::vector<AgentJITScopeResolution> AgentJITPreflightRequests::scopesStillPending(const Preflight& p,
                                                                                   platform::Date now) {
    std::vector<AgentJITScopeResolution> stillPending;
    AgentJITGrantAuthorizer authorizer(context_.grants);
    const auto capability = p.isList ? AgentJITCapability::list : AgentJITCapability::exec;
    // Goes through all resolutions, not just those that were pending. A scope that was reused at
    // first but whose grant has ended since turns up here, and the comparison with the snapshot
    // then fails.
    for (const auto& resolution : p.resolutions) {
        const auto items = identitiesOf(resolution.requestedItems);
        const auto folder = folderPathOf(resolution.scope);
        // With the whole set, as the reuse before the approval looked: one
        // item alone may find a narrower grant first and call a covered
        // scope pending.
        const AgentJITGrantUse use{capability,
                                   items,
                                   folder,
                                   environmentsFor(resolution, p.payload.environmentScope),
                                   p.fingerprint,
                                   p.runtimeContext,
                                   now};
        const auto grant = authorizer.authorizedGrant(use, p.mcpBinding);
        // A grant has to be found and also cover these very items in this folder; otherwise the
        // scope counts as pending. A store error is left to the caller, which turns it into a
        // refusal.
        if (!grant || !grant->resourceScope.covers(items, folder)) {
            stillPending.push_back(resolution);
        }
    }
    return stillPending;
}

// Turns the person's answer into grants. The order matters: the decision is checked first, then
// the clock, caller and items, then the coverage, then the phone's approval, and only after that
// are grants saved, announced, audited and returned. A refusal at any step leaves the store as it
// was.
void AgentJITPreflightRequests::finishAgent(std::shared_ptr<Preflight> preflight,
                                            const RemoteJITApprovalOutcome& outcome) {
    auto& p = *preflight;
    const auto decision =
        RemoteJITApprovalAuthorizationPolicy::evaluate(outcome, Type::agentJITPreflight, p.remoteRequests);
    if (!decision.isAllowed()) {
        audit(p, p.resourceLabel, p.resourceLabel, decision.text, std::nullopt, p.payload.environmentScope);
        p.fail(BridgeErrorCode::notAuthorized,
               deniedMessage(refusal(), outcome, decision, waitedMilliseconds(p)));
        return;
    }
    // Ties each pending resolution to who approved it and to the phone request at the same index.
    // There may be fewer phone requests than resolutions, or none, and the field then stays empty.
    std::vector<AgentJITApprovedResolution> approved;
    for (std::size_t index = 0; index < p.pending.size(); ++index) {
        approved.push_back(
            {p.pending[index], *decision.source, decision.text,
             index < p.remoteRequests.size() ? std::optional(p.remoteRequests[index]) : std::nullopt});
        // A single-scope question showed one resolution, so only that one is approved.
        if (!p.multiScope) {
            break;
        }
    }

    // Both are filled in by `revalidate` and hold nothing usable when it returns a refusal; the
    // grants below are built only after that has been ruled out.
    platform::Date now{};
    std::int64_t grantEnd = 0;
    auto reason = revalidate(p, now, grantEnd);
    if (!reason) {
        std::vector<AgentJITScopeResolution> stillPending;
        try {
            stillPending = scopesStillPending(p, now);
        } catch (...) {
            reason = reloadFailed();
        }
        if (!reason) {
            // Uses the original request ID and times with the scopes pending now. Any difference
            // from the frozen snapshot therefore comes from the resolutions and their coverage.
            const auto current = AgentJITLocalAuthoritySnapshot::make(
                p.request.id, p.timing.requestIssuedAtMilliseconds, p.fingerprint, p.capabilities,
                p.payload.environmentScope, p.timing.grantExpiresAtMilliseconds, stillPending);
            // If A and B were shown and another request has since been granted B, only A is
            // pending now and the approval is refused, although A alone would be less than the
            // person allowed. A new request can then use that grant.
            if (!AgentJITLocalAuthoritySnapshot::hasSameAuthority(current, p.snapshot)) {
                reason = coverageChanged(p.snapshot.pendingResolutions, current.pendingResolutions);
            } else if (!agentJITRemoteApprovalsMatch(
                           approved, p.request.id, p.timing.requestIssuedAtMilliseconds,
                           p.timing.grantExpiresAtMilliseconds, p.fingerprint, p.capabilities,
                           p.payload.environmentScope, stillPending)) {
                reason = Refusal{"denied:revalidation-scope",
                                 "revalidation failed, the paired phone's approval no longer matches the "
                                 "request"};
            }
        }
    }
    // All revalidation failures end here, so the audit gets the code and the caller the sentence
    // from the same refusal.
    if (reason) {
        audit(p, "revalidation", "revalidation", reason->audited, std::nullopt, p.payload.environmentScope);
        p.fail(BridgeErrorCode::notAuthorized, std::string(accessDeniedMessage) + ": " + reason->told);
        return;
    }

    const std::set<AgentJITCapability> capabilities(p.capabilities.begin(), p.capabilities.end());
    // The common shape of all grants from this approval. It captures by reference and is used only
    // in this function, after `now` and `grantEnd` have been set.
    const auto makeGrant = [&](AgentJITFolderScope scope, std::vector<AgentJITGrantItemReference> items,
                               const std::string& approvedBy) {
        return AgentJITGrant::make({.id = platform::Uuid::random(),
                                    .agentName = p.fingerprint.displayName(),
                                    .callerFingerprint = p.fingerprint,
                                    .folderScope = std::move(scope),
                                    .capabilities = capabilities,
                                    // A whole lifetime from the approval: the time the
                                    // person took to read the panel is not taken from it.
                                    .createdAt = now,
                                    .expiresAt = dateOfMilliseconds(grantEnd),
                                    .requestedItems = std::move(items),
                                    .agentRuntimeContext = p.runtimeContext,
                                    .approvedBy = approvedBy,
                                    .environmentScope = p.payload.environmentScope,
                                    .mcpUpstreamCommand = p.mcpBinding});
    };
    std::vector<AgentJITGrant> grants;
    // A root list becomes one grant on the top level that names every listed item, with the first
    // approval's attribution. In the other cases each approved resolution gets its own grant.
    // `approved` cannot be empty, since a request with nothing pending was answered before the
    // question.
    if (p.rootList) {
        std::vector<AgentJITGrantItemReference> items;
        for (const auto& resolution : approved) {
            items.insert(items.end(), resolution.resolution.requestedItems.begin(),
                         resolution.resolution.requestedItems.end());
        }
        grants.push_back(
            makeGrant(AgentJITFolderScope::root(), std::move(items), approved.front().attribution));
    } else {
        for (const auto& resolution : approved) {
            grants.push_back(makeGrant(resolution.resolution.scope, resolution.resolution.requestedItems,
                                       resolution.attribution));
        }
    }
    // All grants go to the store in one call, ahead of the notice and the audit, so neither speaks
    // of a grant that could not be saved.
    try {
        context_.grants.saveAll(grants);
    } catch (...) {
        p.fail(BridgeErrorCode::appUnavailable, stepFailure(BridgeStepFailure::Case::saveJITGrants));
        return;
    }
    dependencies_.notifier.postAgentJITGrantDidChange();
    // The reply covers the whole request: first the grants that were reused, then the new ones.
    // Only the new ones are audited here.
    auto grantIDs = p.reused;
    for (const auto& grant : grants) {
        // A root list limited to items is labelled by their number, for example "12 listed items",
        // because its folder path would suggest access to everything.
        const auto label = p.rootList && grant.resourceScope.items()
                               ? std::to_string(grant.requestedItems.size()) + " listed items"
                               : grant.folderScope.displayPath();
        audit(p, grant.id.uppercaseString(), label, grant.approvedBy, grant.id, grant.environmentScope);
        grantIDs.push_back(grant.id);
    }
    p.succeed(std::move(grantIDs));
}

// For a store or vault that could not be read after the approval. Failing to check counts as a
// refusal, not as unchanged.
AgentJITPreflightRequests::Refusal AgentJITPreflightRequests::reloadFailed() {
    return {"denied:revalidation-reload",
            "revalidation failed, the vault or the grants could not be read again"};
}

// `why` is the resolver's own message when it found a reference no longer usable, and stays empty
// when the resolution succeeded with a different result.
AgentJITPreflightRequests::Refusal AgentJITPreflightRequests::scopeChanged(std::string_view why) {
    std::string told = "revalidation failed, the requested items changed while the approval was open";
    if (!why.empty()) {
        told += ": ";
        told += why;
    }
    return {"denied:revalidation-scope", std::move(told)};
}

// The items are as they were shown, and only the grants that cover them
// changed: many agents at once take and end grants while a panel is open,
// and each is told which way it went, not that its items changed.
AgentJITPreflightRequests::Refusal
AgentJITPreflightRequests::coverageChanged(const std::vector<AgentJITLocalResolutionAuthority>& frozen,
                                           const std::vector<AgentJITLocalResolutionAuthority>& current) {
    // True when `of` holds a resolution that `from` lacks. The arguments are easy to swap, and the
    // two calls below differ in nothing else.
    const auto missingFrom = [](const auto& from, const auto& of) {
        return std::any_of(of.begin(), of.end(), [&](const auto& resolution) {
            return std::find(from.begin(), from.end(), resolution) == from.end();
        });
    };
    // Pending A and B before and only A now means B has been covered meanwhile; only A before and
    // A and B now means B's grant has ended. When both happened, or neither side lacks anything,
    // the neutral sentence is used. This picks the wording only, as the refusal has already been
    // decided.
    const bool nowCovered = missingFrom(current, frozen);
    const bool noLongerCovered = missingFrom(frozen, current);
    std::string told = "revalidation failed, ";
    if (nowCovered && !noLongerCovered) {
        told += "a grant made for another request while the approval was open already covers part of it; "
                "ask again to use that grant";
    } else if (noLongerCovered && !nowCovered) {
        told += "a grant that covered part of it ended while the approval was open";
    } else {
        told += "the grants that cover it changed while the approval was open";
    }
    return {"denied:revalidation-scope", std::move(told)};
}

// The checks shared by the grant and MCP roads once a person has said yes: the clock, the approval
// window, the caller and the command-line setting. Returns nothing when all hold. `now` and
// `grantEnd` are meant for use only in that case.
std::optional<AgentJITPreflightRequests::Refusal>
AgentJITPreflightRequests::revalidateApproval(Preflight& p, platform::Date& now, std::int64_t& grantEnd) {
    const std::string denied = "denied:revalidation";
    const auto milliseconds = agentJITMilliseconds(context_.clock.now());
    // A time before the request would make the wait negative and let a late approval look early,
    // so it is refused before the window is checked.
    if (!milliseconds || *milliseconds < p.timing.requestIssuedAtMilliseconds) {
        return Refusal{denied,
                       "revalidation failed, this computer's clock went back while the approval was open"};
    }
    now = dateOfMilliseconds(*milliseconds);
    // No end means the approval arrived after its window closed. The message gives whole seconds,
    // so 95400 ms reads as 95.
    const auto end = agentJITGrantEnd(p.timing, *milliseconds);
    if (!end) {
        return Refusal{
            denied, "revalidation failed, the approval came " +
                        std::to_string((*milliseconds - p.timing.requestIssuedAtMilliseconds) / 1000) +
                        " seconds after the request, past its " +
                        std::to_string(agentJITRequestApprovalWindowMilliseconds / 1000) + "-second window"};
    }
    grantEnd = *end;
    // The caller as it was when the approval was asked for: the snapshot's
    // on the agent road, which is the one the MCP roads keep too.
    if (!isStillApprovedCaller(p, p.fingerprint)) {
        return Refusal{denied, "revalidation failed, the program that asked no longer runs as it did"};
    }
    // The person can switch command-line access off while a panel is open; an approval given
    // afterwards must not bring it back.
    if (!BridgeSettings::isCLIAccessEnabled(context_.sharedDefaults)) {
        return Refusal{denied, "revalidation failed, command-line access was turned off"};
    }
    return std::nullopt;
}

// Adds the vault to the shared checks for requests that name items. They run first because they
// are cheap and set `now` and `grantEnd`, which the coverage check needs.
std::optional<AgentJITPreflightRequests::Refusal>
AgentJITPreflightRequests::revalidate(Preflight& p, platform::Date& now, std::int64_t& grantEnd) {
    if (auto refused = revalidateApproval(p, now, grantEnd)) {
        return refused;
    }
    std::vector<AgentJITScopeResolution> resolutions;
    // The grants are read only to find out whether the store still answers, and their content is
    // dropped. A known resolver failure counts as changed items, while anything else counts as a
    // failed reload.
    try {
        (void)context_.grants.grants();
        resolutions = dependencies_.resolveReferences(p.payload);
    } catch (const AgentJITPreflightFailure& failure) {
        return scopeChanged(failure.message);
    } catch (...) {
        return reloadFailed();
    }
    // The person approved the items as they were shown: one removed, moved,
    // renamed or closed to the command line since is not what was approved.
    if (resolutions != p.resolutions) {
        return scopeChanged();
    }
    return std::nullopt;
}

// Writes one record for a grant or a refusal. `itemId` is therefore not always an item: it holds a
// grant ID, a resource label, an upstream name or "revalidation", depending on the caller.
void AgentJITPreflightRequests::audit(const Preflight& p, std::string itemId,
                                      std::optional<std::string> itemName, std::string approvedBy,
                                      std::optional<platform::Uuid> grantID,
                                      std::optional<EnvironmentAccessScope> environmentScope) {
    BridgeAuditRecord record;
    record.command = Type::agentJITPreflight;
    record.itemId = std::move(itemId);
    record.itemName = std::move(itemName);
    record.approvedBy = std::move(approvedBy);
    record.timestamp = context_.clock.now();
    record.caller = p.caller;
    record.requestedCommand = p.request.context.requestedCommand;
    record.fullCommand = p.request.context.fullCommand;
    // Empty for a refusal, which created no grant.
    record.agentJITGrantID = grantID;
    record.agentRuntimeContext = p.runtimeContext;
    record.workspaceContext = p.request.context.workspaceContext;
    record.environmentScope = std::move(environmentScope);
    // The fingerprint's directory is recorded, since that is the one the grant is bound to.
    record.callerWorkingDirectory = p.fingerprint.workingDirectory;
    // The command line asked before any value was read, so the tool could
    // mask none of them in it.
    if (auto masked = record.maskedForLog(handedOut(p))) {
        record = std::move(*masked);
    }
    appendAuditRecord(context_.audit, record, false, context_.auditFailureOutput);
}

// Reads a grant's environment back from the store. An unknown grant and an unreadable store both
// give nothing, so the result cannot prove that a grant has no environment.
std::optional<EnvironmentAccessScope>
AgentJITPreflightRequests::environmentScope(const platform::Uuid& grantID) {
    try {
        const platform::Uuid named[] = {grantID};
        if (const auto found = context_.grants.grantsNamed(named); !found.empty()) {
            return found.front().environmentScope;
        }
    } catch (...) {
    }
    return std::nullopt;
}

// What `lookup` finds among the caller's list grants; nothing when the
// caller has no fingerprint or the store cannot be read.
template <class Lookup>
auto AgentJITPreflightRequests::listGrantLookup(const BridgeRequest& request,
                                                const std::optional<CallerIdentity>& caller, Lookup lookup) {
    using Result = decltype(lookup(std::declval<AgentJITGrantAuthorizer&>(), AgentJITCallerFingerprint{},
                                   std::optional<AgentRuntimeContext>{}, platform::Date{}));
    // Built with the same helpers as in `run`, so grants made by a preflight are found again for
    // the same caller.
    const auto fingerprint = AgentJITCallerContext::callerFingerprint(
        request, caller, dependencies_.satisfiesRequirement, dependencies_.callerWorkingDirectory);
    if (!fingerprint) {
        return Result{};
    }
    // The empty result for a failure means "no grants", so a broken store can hide items but not
    // reveal them.
    try {
        AgentJITGrantAuthorizer authorizer(context_.grants);
        return lookup(authorizer, *fingerprint, agentRuntimeContextOf(request.context), context_.clock.now());
    } catch (...) {
        return Result{};
    }
}

// The grants themselves, for callers that need more than folders, such as a limit to single items.
std::vector<AgentJITGrant>
AgentJITPreflightRequests::callerBoundListGrants(const BridgeRequest& request,
                                                 const std::optional<CallerIdentity>& caller) {
    return listGrantLookup(request, caller,
                           [](AgentJITGrantAuthorizer& authorizer, const auto& fingerprint,
                              const auto& context, platform::Date now) {
                               return authorizer.activeGrants(AgentJITCapability::list, fingerprint, context,
                                                              now);
                           });
}

// Only the folder scopes of the same list grants.
std::vector<AgentJITFolderScope>
AgentJITPreflightRequests::activeListScopes(const BridgeRequest& request,
                                            const std::optional<CallerIdentity>& caller) {
    return listGrantLookup(request, caller,
                           [](AgentJITGrantAuthorizer& authorizer, const auto& fingerprint,
                              const auto& context, platform::Date now) {
                               return authorizer.authorizedFolderScopes(AgentJITCapability::list, fingerprint,
                                                                        context, now);
                           });
}

// MCP tool calls and admissions.

namespace {

constexpr std::string_view toolApprovalRefusal = "Tool approval requires a bound Quorvel MCP invocation";
constexpr std::string_view admissionRefusal =
    "MCP admission requires a Quorvel proxy session and no vault references";

// The proxy session the context names, for the upstream the payload
// names: the sanitised upstream name when both agree.
std::optional<std::string> proxyUpstream(const AgentJITPreflightPayload& payload,
                                         const std::optional<AgentRuntimeContext>& context) {
    // A session ID that does not survive sanitising is treated like a missing one, as the approval
    // has to belong to a nameable session.
    if (!context || context->agentType() != AgentJITGrant::mcpProxyAgentType ||
        !AgentRuntimeContext::sanitizedField(context->sessionID())) {
        return std::nullopt;
    }
    auto upstream = AgentRuntimeContext::sanitizedField(payload.mcpUpstreamName);
    // Context and payload are separate claims and must agree: for the upstream "files" the agent
    // ID has to be exactly "proxy:files". A missing agent ID compares unequal and is refused as
    // well.
    if (!upstream || context->agentID() != "proxy:" + *upstream) {
        return std::nullopt;
    }
    return upstream;
}

} // namespace

// The command Quorvel's own MCP server runs with what an exec grant
// gives, as its request names it: the server runs it in its own process,
// whose command line names only the server.
std::optional<std::string> AgentJITPreflightRequests::servedCommand(const Preflight& p) {
    const auto& context = p.runtimeContext;
    // Proxies share the agent type, so the "mcp:" prefix of the session ID tells the server's own
    // sessions apart. A list runs no command and gets none.
    if (p.isList || !context || context->agentType() != AgentJITGrant::mcpProxyAgentType ||
        !context->sessionID() || !context->sessionID()->starts_with("mcp:")) {
        return std::nullopt;
    }
    if (!p.request.context.fullCommand) {
        return std::nullopt;
    }
    // The text comes from the request and ends up in a panel, so it is made fit for display first.
    return promptSafeText(*p.request.context.fullCommand);
}

// Asks about one tool invocation. No grant is stored: the reply repeats the approval ID, and that
// ties the yes to this single call.
void AgentJITPreflightRequests::mcpToolApproval(std::shared_ptr<Preflight> preflight) {
    auto& p = *preflight;
    const auto& payload = p.payload;
    const auto upstream = proxyUpstream(payload, p.runtimeContext);
    const auto tool = AgentRuntimeContext::sanitizedField(payload.mcpToolName);
    const auto binding = validatedMCPUpstreamCommand(payload.mcpUpstreamCommand);
    const auto& approvalID = payload.mcpToolApprovalID;
    // The order matters: `upstream` is only set when there is a runtime context, so testing it
    // first makes the dereference after it valid. The tool use ID must be "mcp-call:" followed by
    // the approval ID in upper case, which binds the question to the invocation that raised it.
    const bool bound =
        p.request.type == Type::agentJITPreflight && payload.isToolApprovalRequest() && upstream &&
        p.runtimeContext->toolUseID() == "mcp-call:" + approvalID->uppercaseString() && tool && binding;
    if (!bound) {
        p.fail(BridgeErrorCode::invalidRequest, std::string(toolApprovalRefusal));
        return;
    }
    // With no capabilities and an empty item set, the descriptor offers no vault access. It only
    // describes the call.
    auto descriptor = AgentJITApprovalDescriptor::make({
        .callerFingerprint = p.fingerprint,
        .capabilities = {},
        .resourceScope = AgentJITResourceScope{AgentJITResourceScope::Items{}},
        .environmentScope = std::nullopt,
        .requestedItems = {},
        .requestIssuedAtMilliseconds = p.timing.requestIssuedAtMilliseconds,
        // The approval is good for the request's own window only.
        .grantExpiresAtMilliseconds = p.timing.requestExpiresAtMilliseconds,
        .mcpUpstreamName = upstream,
        .mcpUpstreamCommand = binding,
        .mcpToolName = tool,
        .mcpToolPolicy = AgentJITMCPToolPolicy::approve,
        .isMCPToolApproval = true,
        .agentRuntimeContext = p.runtimeContext,
        .mcpWorkspacePath = proxyWorkspace(p),
    });
    // Built before the descriptor is moved, since it takes the workspace name from it. Tool and
    // upstream are the sanitised names, not the payload's raw ones.
    const auto prompt = "Allow " + p.fingerprint.displayName() + " to call " + *tool + " on MCP server " +
                        *upstream + " (" + *binding + ") in workspace " + descriptor.workspaceName() +
                        " once? This approval covers only this invocation.";
    ask(preflight, preflight->request.type, prompt, *upstream + " / " + *tool, {std::move(descriptor)},
        [this, preflight](const RemoteJITApprovalOutcome& outcome) {
            auto& p = *preflight;
            const auto decision =
                RemoteJITApprovalAuthorizationPolicy::evaluate(outcome, Type::agentJITPreflight, {});
            if (!decision.isAllowed()) {
                p.fail(BridgeErrorCode::notAuthorized,
                       deniedMessage(refusal(), outcome, decision, waitedMilliseconds(p)));
                return;
            }
            // The shared checks want both outputs, but no grant is made here, so neither is used
            // afterwards.
            platform::Date now{};
            std::int64_t end = 0;
            if (const auto refused = revalidateApproval(p, now, end)) {
                p.fail(BridgeErrorCode::notAuthorized,
                       std::string(accessDeniedMessage) + ": " + refused->told);
                return;
            }
            p.succeed({}, std::nullopt, std::nullopt, p.payload.mcpToolApprovalID);
        });
}

// Asks whether a session may start a local MCP server, and stores the yes as an admission grant.
// References and an environment are refused because an admission gives access to no items; the
// server's later reads are decided separately.
void AgentJITPreflightRequests::mcpAdmissionPreflight(std::shared_ptr<Preflight> preflight) {
    auto& p = *preflight;
    const auto& payload = p.payload;
    const auto upstream = proxyUpstream(payload, p.runtimeContext);
    if (p.request.type != Type::agentJITPreflight || payload.requestedCommand != "exec" ||
        !payload.references.empty() || payload.environmentScope || !upstream) {
        p.fail(BridgeErrorCode::invalidRequest, std::string(admissionRefusal));
        return;
    }
    // A session that has been admitted for the same command is not asked about again. The lookup
    // reads the store and can throw, so it stays inside the handler.
    try {
        if (const auto existing = existingMCPAdmissionGrant(p.fingerprint, p.runtimeContext,
                                                            payload.mcpUpstreamCommand, p.issuedAt())) {
            p.succeed({existing->id});
            return;
        }
    } catch (...) {
        p.fail(BridgeErrorCode::appUnavailable,
               stepFailure(BridgeStepFailure::Case::checkMCPAdmissionGrants));
        return;
    }
    const auto workspace = proxyWorkspace(p);
    auto descriptor = AgentJITApprovalDescriptor::make({
        .callerFingerprint = p.fingerprint,
        .capabilities = {AgentJITCapability::mcpAdmission},
        .resourceScope = AgentJITResourceScope{AgentJITFolderScope::root()},
        .environmentScope = std::nullopt,
        .requestedItems = itemsServedTo(workspace ? workspace : p.fingerprint.workingDirectory, *upstream),
        .requestIssuedAtMilliseconds = p.timing.requestIssuedAtMilliseconds,
        .grantExpiresAtMilliseconds = p.timing.grantExpiresAtMilliseconds,
        .mcpUpstreamName = upstream,
        .mcpUpstreamCommand = payload.mcpUpstreamCommand,
        .mcpToolName = payload.mcpToolName,
        .mcpToolPolicy = payload.mcpToolPolicy,
        .isMCPToolApproval = false,
        .agentRuntimeContext = p.runtimeContext,
        .mcpWorkspacePath = workspace,
    });
    // The command is shown next to the name when there is one, because the name alone does not say
    // what will run.
    const auto command =
        descriptor.mcpUpstreamCommand ? " (" + *descriptor.mcpUpstreamCommand + ")" : std::string();
    const auto prompt = "Allow " + p.fingerprint.displayName() + " to start local MCP server " + *upstream +
                        command + " for workspace " + descriptor.workspaceName() + " for " +
                        durationText(p.lifetime) + ". Revoking this admission stops the wrapped server.";
    // The callback takes a copy of the upstream name, as the local one is gone by the time the
    // person answers.
    ask(preflight, preflight->request.type, prompt, *upstream, {std::move(descriptor)},
        [this, preflight, upstream = *upstream](const RemoteJITApprovalOutcome& outcome) {
            finishAdmission(preflight, outcome, upstream);
        });
}

// Finds the workspace that the proxy works in, which decides the file the panel reads and the name
// it shows. None leaves the choice to the users of this value.
std::optional<std::string> AgentJITPreflightRequests::proxyWorkspace(const Preflight& p) const {
    // A value in the caller's environment settles the matter either way: "/work/app" is returned
    // as it is, while "app" gives none and does not fall back to the working directory. That
    // directory is searched only when the variable is absent.
    if (p.caller && dependencies_.callerEnvironmentVariable) {
        if (const auto named = dependencies_.callerEnvironmentVariable(
                p.caller->pid, MCPProxyClientLaunch::workspaceFoldersEnvironmentKey)) {
            // The proxy starts nothing for a value that is no absolute path.
            return named->starts_with('/') ? named : std::nullopt;
        }
    }
    if (!p.fingerprint.workingDirectory) {
        return std::nullopt;
    }
    try {
        if (const auto root =
                MCPLocalMCPWorkspaceDeclaration::enclosingWorkspaceRoot(*p.fingerprint.workingDirectory)) {
            return root->string();
        }
    } catch (...) {
        // A folder on the way that cannot be looked at: the working
        // directory names the workspace.
    }
    return std::nullopt;
}

// Lists the vault items a server would receive through its environment, for display in the
// admission panel. It works for the panel only and grants nothing, so every failure leads to a
// shorter list instead of an error.
std::vector<AgentJITGrantItemReference>
AgentJITPreflightRequests::itemsServedTo(const std::optional<std::string>& workspace,
                                         const std::string& upstream) {
    // What the workspace file hands the server in its environment: a
    // harmless-looking command must not hide the secrets it is given. The
    // file is read as the proxy reads it (bounded, no links, no FIFO), in
    // the workspace the proxy reads it in.
    std::vector<AgentJITGrantItemReference> items;
    if (!workspace) {
        return items;
    }
    try {
        // Names are compared in lower case, so "Files" and "files" are the same server. All
        // matching definitions add to the list.
        const auto wanted = platform::text::lowercased(upstream);
        for (const auto& definition : MCPWorkspaceStore::loadDefinitions(*workspace)) {
            if (platform::text::lowercased(definition.identity.upstreamName) != wanted) {
                continue;
            }
            AgentJITPreflightPayload read;
            read.requestedCommand = "exec";
            for (const auto& entry : definition.upstream.env) {
                // Entries that are plain values, or references of a kind that is not permitted,
                // name no item to show.
                if (classifyMCPSecretReference(entry.second) !=
                    MCPUpstreamSecretReferenceClassification::permitted) {
                    continue;
                }
                const auto reference = MCPHeaderReference::parse(entry.second);
                AgentJITPreflightReference one;
                // The workspace file writes "cert" where a preflight reference expects
                // "certificate"; without the translation the resolver would be given another type
                // name.
                one.type = reference.type == "cert" ? std::string("certificate") : reference.type;
                one.query = reference.item;
                one.folderPath = reference.folder;
                one.isFolderScoped = false;
                read.references.push_back(std::move(one));
            }
            // Keeps a payload without references away from the resolver. A server with plain
            // values only simply shows no items.
            if (read.references.empty()) {
                continue;
            }
            for (const auto& resolution : dependencies_.resolveReferences(read)) {
                items.insert(items.end(), resolution.requestedItems.begin(), resolution.requestedItems.end());
            }
        }
    } catch (...) {
        // A file that does not read, or a reference that names no item, is
        // refused when the proxy reads its secrets; the panel shows what
        // it can.
    }
    return items;
}

// Turns the answer to an admission question into a grant. It uses the shared checks without the
// vault, since an admission names no items. Refusals are audited under the upstream's name, and a
// new grant under its ID.
void AgentJITPreflightRequests::finishAdmission(std::shared_ptr<Preflight> preflight,
                                                const RemoteJITApprovalOutcome& outcome,
                                                const std::string& upstream) {
    auto& p = *preflight;
    const auto itemName = "MCP server " + upstream;
    const auto decision =
        RemoteJITApprovalAuthorizationPolicy::evaluate(outcome, Type::agentJITPreflight, {});
    if (!decision.isAllowed()) {
        audit(p, upstream, itemName, decision.text, std::nullopt, std::nullopt);
        p.fail(BridgeErrorCode::notAuthorized,
               deniedMessage(refusal(), outcome, decision, waitedMilliseconds(p)));
        return;
    }
    platform::Date now{};
    std::int64_t grantEnd = 0;
    if (const auto refused = revalidateApproval(p, now, grantEnd)) {
        audit(p, upstream, itemName, refused->audited, std::nullopt, std::nullopt);
        p.fail(BridgeErrorCode::notAuthorized, std::string(accessDeniedMessage) + ": " + refused->told);
        return;
    }
    AgentJITGrant grant;
    // The repeated lookup, the creation and the save share one handler, so any failure is reported
    // as the same step. The second lookup uses the approval time, not the request's, so a grant
    // that ended during the wait is not returned.
    try {
        // Another request of the same session may have been admitted while
        // this one waited for the person.
        if (const auto existing = existingMCPAdmissionGrant(p.fingerprint, p.runtimeContext,
                                                            p.payload.mcpUpstreamCommand, now)) {
            // The earlier grant is handed back without a second notice or audit record, as this
            // request creates nothing.
            p.succeed({existing->id});
            return;
        }
        grant = AgentJITGrant::make({.id = platform::Uuid::random(),
                                     .agentName = p.fingerprint.displayName(),
                                     .callerFingerprint = p.fingerprint,
                                     .folderScope = AgentJITFolderScope::root(),
                                     .capabilities = {AgentJITCapability::mcpAdmission},
                                     .createdAt = now,
                                     .expiresAt = dateOfMilliseconds(grantEnd),
                                     .agentRuntimeContext = p.runtimeContext,
                                     .approvedBy = decision.text,
                                     .mcpUpstreamCommand = p.payload.mcpUpstreamCommand});
        context_.grants.save(grant);
    } catch (...) {
        p.fail(BridgeErrorCode::appUnavailable, stepFailure(BridgeStepFailure::Case::saveMCPAdmissionGrant));
        return;
    }
    dependencies_.notifier.postAgentJITGrantDidChange();
    audit(p, grant.id.uppercaseString(), itemName, grant.approvedBy, grant.id, environmentScope(grant.id));
    p.succeed({grant.id});
}

// Looks the caller up again and compares a fresh fingerprint with the approved one. Everything
// that cannot be established, from a missing caller to an identity that is gone, counts as
// changed.
bool AgentJITPreflightRequests::isStillApprovedCaller(const Preflight& p,
                                                      const AgentJITCallerFingerprint& approved) {
    if (!p.caller || !dependencies_.currentIdentity) {
        return false;
    }
    const auto current = dependencies_.currentIdentity(*p.caller);
    if (!current) {
        return false;
    }
    const auto fingerprint = AgentJITCallerContext::callerFingerprint(
        p.request, current, dependencies_.satisfiesRequirement, dependencies_.callerWorkingDirectory);
    return fingerprint && AgentJITCallerFingerprint::isConsistent(approved, *fingerprint);
}

// Returns the first live admission of this caller, context and command, or nothing. Store errors
// pass through, so calls belong inside a try block.
std::optional<AgentJITGrant> AgentJITPreflightRequests::existingMCPAdmissionGrant(
    const AgentJITCallerFingerprint& fingerprint, const std::optional<AgentRuntimeContext>& context,
    const std::optional<std::string>& upstreamCommand, platform::Date at) {
    const auto agentID = context ? context->agentID() : std::nullopt;
    for (const auto& grant : context_.grants.grantsActiveAt(at)) {
        if (!grant.hasCapability(AgentJITCapability::mcpAdmission) ||
            !grant.callerFingerprint.matches(fingerprint) || !grant.matchesRuntimeContext(context)) {
            continue;
        }
        const auto grantedAgentID =
            grant.agentRuntimeContext ? grant.agentRuntimeContext->agentID() : std::nullopt;
        // The agent ID carries the upstream's name and has to be equal on both sides, so an
        // admission for one server does not open another. Two missing IDs count as equal.
        if (grantedAgentID == agentID && grant.matchesMCPUpstreamCommand(upstreamCommand)) {
            return grant;
        }
    }
    return std::nullopt;
}

// Connects both preflight requests to the same object. The options capture it by reference, so
// `preflights` has to outlive the handlers.
void addPreflightHandlers(BridgeRequestHandlers& handlers, ItemMethodRequests& writes,
                          AgentJITPreflightRequests& preflights) {
    // The preflight may ask the person, who sees the call's connection; one
    // that live grants cover is answered on the connection's thread, as the
    // reads they cover are, without the wait for the main thread.
    const auto preflight = BridgeRequestHandlers::handingTo(preflights);
    const BridgeRequestHandlers::Options options{
        .checks = writes.checks(ItemMethodRequests::Connection::current),
        .answerHere = [&preflights](const BridgeCall& call, const BridgeRequestHandlers::Respond& respond) {
            // When this returns false nothing has been sent, and the request goes on to the
            // regular handler, which runs all the checks again from the start.
            return preflights.answerCovered(call.request, call.caller,
                                            BridgeRequestHandlers::answering(respond));
        }};
    // Both types share handler and options, because `run` itself tells them apart: an agent's exec
    // can arrive as a direct preflight and still need grants.
    handlers.serve<Type::directCLIPreflight>(preflight, options);
    handlers.serve<Type::agentJITPreflight>(preflight, options);
}

} // namespace quorvel
