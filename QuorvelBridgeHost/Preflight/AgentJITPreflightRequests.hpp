#pragma once

#include "QuorvelBridgeHost/Audit/BridgeAuditAppend.hpp"
#include "QuorvelBridgeHost/CLISessions/BridgeSessionManager.hpp"
#include "QuorvelBridgeHost/Caller/AgentJITCallerContext.hpp"
#include "QuorvelBridgeHost/Context/BridgeHandlerContext.hpp"
#include "QuorvelBridgeHost/Grants/AgentJITGrantTiming.hpp"
#include "QuorvelBridgeHost/Grants/AgentJITScopeResolution.hpp"
#include "QuorvelBridgeHost/Preflight/AgentJITRemoteApprovalBatch.hpp"
#include "QuorvelBridgeHost/Registry/BridgeRequestHandlers.hpp"
#include "QuorvelBridgeHost/Replies/AccessAnswer.hpp"
#include "QuorvelBridgeHost/Writes/ItemMethodRequests.hpp"

#include "KeysteadBridge/AccessCenter/AccessCenterActivityNotifier.hpp"
#include "KeysteadBridge/Agent/AgentJITApprovalDescriptor.hpp"
#include "KeysteadBridge/Agent/AgentJITGrantStoring.hpp"
#include "KeysteadBridge/Approval/AgentJITDescriptorApproving.hpp"
#include "KeysteadBridge/Approval/BridgeApproving.hpp"
#include "KeysteadBridge/Caller/CallerIdentity.hpp"
#include "KeysteadWire/Activity/AgentArgumentMasking.hpp"
#include "KeysteadWire/Envelope/BridgeRequest.hpp"
#include "KeysteadWire/Records/AgentJITPreflightPayload.hpp"
#include "KeysteadWire/Records/BridgeListPayload.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The agentJITPreflight and directCLIPreflight requests: an agent, or a
// person at a trusted terminal, asks before it reads secrets. The
// references are resolved to vault items; an agent reuses its grants that
// already cover them and is asked about the rest, once, in one panel; after
// the approval the facts are read again, and only when nothing relevant
// changed is one grant per folder scope stored. Every request is answered
// exactly once. Main thread only, but for answerCovered; the approval waits
// on the pool.
class AgentJITPreflightRequests {
public:
    using Done = std::function<void(AccessAnswer)>;

    struct Dependencies {
        const AccessCenterActivityNotifier& notifier;
        // A preflight's references resolved against the vault's items, on
        // the main thread (AgentJITPreflightResolver::resolve); throws
        // AgentJITPreflightFailure for a reference that resolves to no item
        // it may have, anything else when the vault cannot be read.
        std::function<std::vector<AgentJITScopeResolution>(const AgentJITPreflightPayload&)>
            resolveReferences;
        // Shows what a preflight would grant, scope by scope, and races the
        // paired phone, in place of the approver's prompt; none: the
        // approver asks with the prompt alone.
        AgentJITDescriptorApproving* descriptorApprover = nullptr;
        std::function<bool(std::int32_t, std::string_view)> satisfiesRequirement;
        // Where a process works as the kernel shows it, for the folder a
        // grant binds to.
        AgentJITCallerContext::WorkingDirectoryProbe callerWorkingDirectory;
        // The caller as it is now, when it still runs as the same program.
        std::function<std::optional<CallerIdentity>(const CallerIdentity&)> currentIdentity;
        // Signs what the paired phone is shown. None: remote approval is
        // off, and only this computer's panel answers.
        RemoteJITApprovalRequestBuilding remoteRequestBuilder = {};
        // Whether the person has remote approval on, asked at each
        // preflight. None: on whenever there is a builder.
        std::function<bool()> remoteApprovalEnabled = {};
        // Whether a phone is paired, asked only when a preflight cannot be
        // put to it: the reason is worth a line only where a phone would
        // have been asked. None: a phone is taken to be paired.
        std::function<bool()> remotePhonePaired = {};
        // On any thread, what resolveReferences would answer now when that
        // is known without the main thread; none when it is not. None at
        // all: every preflight is handled on the main thread.
        std::function<std::optional<std::vector<AgentJITScopeResolution>>(const AgentJITPreflightPayload&)>
            keptResolution = {};
        // A variable of a process's initial environment as the kernel shows
        // it, for the workspace an MCP proxy was started for; none: no
        // environment is read, and the proxy's workspace is the one its
        // working directory lies in.
        std::function<std::optional<std::string>(std::int32_t, std::string_view)> callerEnvironmentVariable =
            {};
        // The values the reads of these items would hand out, read now: the
        // command line a preflight carries may hold them before any is read,
        // and its audit records and panel mask them. None: nothing but the
        // sensitive options and keys is masked.
        std::function<InjectedValues(const std::vector<AgentJITGrantItemReference>&)> handedOutValues = {};
    };

    static constexpr std::string_view accessDeniedMessage = "Access denied";
    // A lifetime as approval prompts say it: whole seconds (halves away
    // from zero), then whole minutes from 60 s and whole hours from an
    // hour, always with the plural unit ("1 minutes").
    static std::string durationText(double seconds);

    AgentJITPreflightRequests(const BridgeHandlerContext& context, Dependencies dependencies);
    AgentJITPreflightRequests(const AgentJITPreflightRequests&) = delete;
    AgentJITPreflightRequests& operator=(const AgentJITPreflightRequests&) = delete;

    // On the main thread; `done` is called once, there or later.
    void handle(const BridgeRequest& request, const std::optional<CallerIdentity>& caller, Done done);
    // On the connection's thread: an agent's preflight that its live grants
    // already cover, answered as handle answers it, after the same checks
    // in the same order, and those checks' refusals; false, answering
    // nothing, for one that would ask a person, store or change a grant,
    // open a session, or resolve its references afresh, which handle takes
    // then from its start on the main thread.
    bool answerCovered(const BridgeRequest& request, const std::optional<CallerIdentity>& caller,
                       const Done& done);

    // The environment scope a stored grant was made for; none when it has
    // none or cannot be read.
    std::optional<EnvironmentAccessScope> environmentScope(const platform::Uuid& grantID);
    // The caller's active list grants, and their folder scopes; empty when
    // the caller has no fingerprint or the store cannot be read.
    std::vector<AgentJITGrant> callerBoundListGrants(const BridgeRequest& request,
                                                     const std::optional<CallerIdentity>& caller);
    std::vector<AgentJITFolderScope> activeListScopes(const BridgeRequest& request,
                                                      const std::optional<CallerIdentity>& caller);

    // The first active admission of this caller, proxy session, upstream
    // and upstream command, in stored order; none without a command. Throws
    // the store's error.
    std::optional<AgentJITGrant> existingMCPAdmissionGrant(const AgentJITCallerFingerprint& fingerprint,
                                                           const std::optional<AgentRuntimeContext>& context,
                                                           const std::optional<std::string>& upstreamCommand,
                                                           platform::Date at);

private:
    struct Preflight;

    // What the reads of the preflight's resolved items hand out, read once.
    const InjectedValues& handedOut(const Preflight& p);

    // handle, or answerCovered when `coveredOnly`: false when it handed
    // nothing on and answered nothing.
    bool run(const BridgeRequest& request, const std::optional<CallerIdentity>& caller, Done done,
             bool coveredOnly);

    // The MCP proxy asks to run one tool call once: asked every time,
    // nothing stored.
    void mcpToolApproval(std::shared_ptr<Preflight> preflight);
    // The MCP proxy asks to start an upstream server: an admission grant,
    // reused while it lasts.
    void mcpAdmissionPreflight(std::shared_ptr<Preflight> preflight);
    // The vault items the workspace file gives an upstream server; empty
    // when it names none or does not read.
    // The workspace the calling MCP proxy serves, found as the proxy finds
    // it: WORKSPACE_FOLDER_PATHS of its environment, else the nearest
    // folder at or above its working directory with a workspace file; none
    // when neither names one.
    std::optional<std::string> proxyWorkspace(const Preflight& p) const;
    // The command Quorvel's own MCP server asks an exec grant for; none for
    // every other asker.
    static std::optional<std::string> servedCommand(const Preflight& p);
    // What a refused approval is answered with.
    std::string_view refusal() const;
    std::vector<AgentJITGrantItemReference> itemsServedTo(const std::optional<std::string>& workspace,
                                                          const std::string& upstream);
    void finishAdmission(std::shared_ptr<Preflight> preflight, const RemoteJITApprovalOutcome& outcome,
                         const std::string& upstream);
    struct Refusal;
    // How long the request has waited since it was issued.
    std::int64_t waitedMilliseconds(const Preflight& preflight) const;
    // Whether the approval still stands for what was asked: in the request's
    // window, the same caller still running, the command line still open.
    // Sets `now` to the approval's time and `grantEnd` to when a grant made
    // from it ends.
    std::optional<Refusal> revalidateApproval(Preflight& preflight, platform::Date& now,
                                              std::int64_t& grantEnd);
    static Refusal reloadFailed();
    // An item shown no longer resolves as it did; `why` is what its
    // resolution says now, when it failed.
    static Refusal scopeChanged(std::string_view why = {});
    // The grants that cover the request are not those of the approval.
    static Refusal coverageChanged(const std::vector<AgentJITLocalResolutionAuthority>& frozen,
                                   const std::vector<AgentJITLocalResolutionAuthority>& current);
    // The caller still runs as the same program, as it was when approved.
    bool isStillApprovedCaller(const Preflight& preflight, const AgentJITCallerFingerprint& approved);

    // An agent's preflight: answered by the grants it holds, else asked
    // for and stored as grants; when `coveredOnly`, false at the first
    // scope that is not covered as its grant stands.
    bool grantToAgent(std::shared_ptr<Preflight> preflight, bool coveredOnly);
    // The question it asks for the scopes left uncovered.
    static std::string agentApprovalPrompt(Preflight& p, const std::string& workingDirectory);
    // A person's direct preflight: asked for, and answered with a CLI
    // session instead of grants.
    void openDirectSession(std::shared_ptr<Preflight> preflight);
    // Asked as `asked`: the agent road is an agent's request whichever
    // type the tool sent, and only an agent's is raced against the phone.
    void ask(std::shared_ptr<Preflight> preflight, BridgeRequestType asked, std::string prompt,
             std::optional<std::string> detail, std::vector<AgentJITApprovalDescriptor> descriptors,
             std::function<void(RemoteJITApprovalOutcome)> then);
    void finishAgent(std::shared_ptr<Preflight> preflight, const RemoteJITApprovalOutcome& outcome);
    // The scopes its grants do not cover at `now`; throws when the grants cannot be read.
    std::vector<AgentJITScopeResolution> scopesStillPending(const Preflight& p, platform::Date now);
    // Why revalidation failed, or none: revalidateApproval's checks, then
    // the vault's items as they were shown.
    std::optional<Refusal> revalidate(Preflight& preflight, platform::Date& now, std::int64_t& grantEnd);
    void audit(const Preflight& preflight, std::string itemId, std::optional<std::string> itemName,
               std::string approvedBy, std::optional<platform::Uuid> grantID,
               std::optional<EnvironmentAccessScope> environmentScope);

    template <class Lookup>
    auto listGrantLookup(const BridgeRequest& request, const std::optional<CallerIdentity>& caller,
                         Lookup lookup);

    BridgeHandlerContext context_;
    Dependencies dependencies_;
};

// Registers the two preflights, which come by addItem, behind its checks.
void addPreflightHandlers(BridgeRequestHandlers& handlers, ItemMethodRequests& writes,
                          AgentJITPreflightRequests& preflights);

} // namespace quorvel
