#pragma once

#include "QuorvelBridgeHost/Audit/BridgeAuditAppend.hpp"
#include "QuorvelBridgeHost/CLISessions/BridgeSessionManager.hpp"
#include "QuorvelBridgeHost/Caller/AgentJITCallerContext.hpp"
#include "QuorvelBridgeHost/PairingCeremony/TerminalPairingCoordinator.hpp"
#include "QuorvelBridgeHost/Replies/AccessAnswer.hpp"

#include "KeysteadBridge/Agent/AgentJITGrantStoring.hpp"
#include "KeysteadBridge/Approval/BridgeApproving.hpp"
#include "KeysteadBridge/Approval/TerminalPairingApproving.hpp"
#include "KeysteadBridge/Automation/AutomationAuthorizationPolicy.hpp"
#include "KeysteadBridge/Caller/CallerIdentity.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteJITApprovalAuthorizationPolicy.hpp"
#include "KeysteadBridge/Terminal/TerminalPairingStore.hpp"
#include "KeysteadWire/Envelope/BridgeErrorPayload.hpp"
#include "KeysteadWire/Envelope/BridgeRequest.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorvel {

// May this caller read this secret, and on what grounds.
struct SecretReadApprovalDecision {
    enum class Case { allowed, denied, needsPairing };

    Case kind = Case::denied;
    // allowed: the approval source the audit record names, whether the user
    // must still approve, and the agent grant that allowed it.
    std::string source;
    bool requiresApproval = true;
    std::optional<platform::Uuid> agentJITGrantID;
    // denied: the error to answer with.
    BridgeErrorCode code = BridgeErrorCode::policyDenied;
    std::string message;

    static SecretReadApprovalDecision allowed(std::string source, bool requiresApproval,
                                              std::optional<platform::Uuid> grantID = std::nullopt) {
        return {
            Case::allowed, std::move(source), requiresApproval, grantID, BridgeErrorCode::policyDenied, {},
            false,         std::nullopt};
    }
    static SecretReadApprovalDecision denied(BridgeErrorCode code, std::string message) {
        return {Case::denied, {}, true, std::nullopt, code, std::move(message), false, std::nullopt};
    }
    static SecretReadApprovalDecision needsPairing() {
        return {Case::needsPairing, {}, true, std::nullopt, BridgeErrorCode::policyDenied, {}, false,
                std::nullopt};
    }
    // Allowed by the agent grant read for the decision, whose environment
    // scope the read's audit record names.
    static SecretReadApprovalDecision allowedByGrant(std::string source, const AgentJITGrant& grant) {
        auto decision = allowed(std::move(source), false, grant.id);
        decision.agentJITEnvironmentScopeKnown = true;
        decision.agentJITEnvironmentScope = grant.environmentScope;
        return decision;
    }

    // allowed by a grant: the grant's environment scope, when the decision
    // read the grant.
    bool agentJITEnvironmentScopeKnown = false;
    std::optional<EnvironmentAccessScope> agentJITEnvironmentScope;

    friend bool operator==(const SecretReadApprovalDecision&, const SecretReadApprovalDecision&) = default;
};

// The vault item a read is about.
struct SecretReadItem {
    std::optional<AgentJITItemIdentity> identity;
    std::optional<std::string> folderPath;
    std::vector<std::string> environments;
};

// The answer to a write's need for approval: a session opened with it
// travels back to the tool.
struct WriteApproval {
    bool approved = false;
    // Only when this approval opened a session.
    std::optional<BridgeSession> session;
    // What the caller is told when not approved.
    std::string refusal = std::string(RemoteJITApprovalAuthorizationPolicy::accessDenied);
};

// The decisions every request family of the bridge asks before it acts: who
// the caller is (an AI agent, a person at a terminal, the browser's native
// host), whether a CLI session or a terminal pairing vouches for it, and the
// pairing challenge a person in an agent-capable terminal must pass.
//
// A terminal pairing is looked up once per request: the first rule that
// asks prunes the store, audits what it pruned, and keeps the valid
// pairings for the rest of that request.
//
// Safe on any thread: the pairing memo and the pending pairing have locks
// of their own, never held while a store, the audit log or the approver is
// called.
class BridgeRequestDecisions {
public:
    using StartTimeProbe = std::function<std::optional<std::uint64_t>(std::int32_t)>;
    using CallerCheck = std::function<bool(const CallerIdentity&)>;
    using WorkingDirectoryProbe = std::function<std::optional<std::string>(std::int32_t)>;
    using CallerRequestCheck =
        std::function<bool(const BridgeRequest&, const std::optional<CallerIdentity>&)>;

    struct Dependencies {
        BridgeSessionManager& sessions;
        // The suite that holds the CLI session time-to-live.
        platform::UserDefaults& sharedDefaults;
        const platform::Clock& clock;
        // None: no terminal is paired.
        TerminalPairingStoring* pairingStore = nullptr;
        TerminalPairingCoordinator& pairingCoordinator;
        // A process's start time in whole seconds; none once it has exited.
        StartTimeProbe processStartTime = {};
        // None: no pairing can be confirmed, and no terminal is eligible.
        TerminalPairingApproving* pairingApprover = nullptr;
        // Whether the calling process still runs as the process that
        // called. None: it is taken as gone.
        CallerCheck callerStillPresent = {};
        // The calling process's own working directory as the kernel shows
        // it, the only one a terminal's workspace root is taken from (the
        // request's stated one is the client's word). None: no caller has
        // a root, and no terminal is eligible for pairing.
        WorkingDirectoryProbe callerWorkingDirectory = {};
        // The command-line tool run by the app itself as its import helper.
        // None: no caller is.
        CallerCheck appImportCallerValidator = {};
        // The browser's native host running the command-line tool, known by
        // its code identity. None: known by the name of the process that
        // started the tool, which any program can take.
        std::function<bool(const BridgeRequest&, const std::optional<CallerIdentity>&)>
            nativeHostRecognition = {};
        // None: nothing can ask the user, and what needs approval is not
        // approved.
        BridgeApproving* approver = nullptr;
        // Where agents' grants are judged. None: no agent holds a grant.
        AgentJITGrantStoring* agentJITGrantStore = nullptr;
        // Whether a process satisfies a code-signing requirement, for the
        // scope a grant binds to. None: none does.
        AgentJITCallerContext::RequirementCheck satisfiesRequirement = {};
        BridgeAuditSink audit;
        std::ostream& auditFailureOutput;
    };

    struct ValidPairings {
        platform::Date date{};
        std::vector<TerminalPairing> pairings;
    };

    static constexpr std::string_view defaultAgentDenialMessage =
        "Agent JIT grants do not allow this command. JIT grants only permit quorvel list and quorvel exec.";
    // A coding agent has no session to unlock, whatever grants it holds.
    static constexpr std::string_view agentUnlockDenialMessage =
        "quorvel unlock opens a CLI session for a person at a terminal; a coding agent cannot open one. "
        "Use quorvel exec, which asks the person for a just-in-time grant.";
    static constexpr std::string_view agentReadDenialMessage =
        "Agent secret reads are only allowed through quorvel exec with a valid JIT grant.";
    static constexpr std::string_view agentExecReadDenialMessage =
        "Agent exec secret reads require a valid JIT preflight grant for this item scope.";
    static constexpr std::string_view notEligibleForPairingMessage =
        "This terminal is not eligible for pairing.";
    static constexpr std::string_view pairingNotApprovedMessage = "Terminal pairing was not approved.";
    static constexpr std::string_view enterPairingCodeMessage =
        "Enter the pairing code shown in the Quorvel app.";

    explicit BridgeRequestDecisions(Dependencies dependencies);
    ~BridgeRequestDecisions();
    BridgeRequestDecisions(const BridgeRequestDecisions&) = delete;
    BridgeRequestDecisions& operator=(const BridgeRequestDecisions&) = delete;

    // Caller classification.
    bool isAgentCaller(const BridgeRequest& request, const std::optional<CallerIdentity>& caller);
    // A person at an interactive terminal; inside an agent-capable host only
    // when that terminal is paired.
    bool isHumanTerminalRequest(const BridgeRequest& request, const std::optional<CallerIdentity>& caller);
    // Whether a live CLI session of this caller covers the request; the
    // request identifier is not used up.
    bool hasValidCLISession(const BridgeRequest& request, const std::optional<CallerIdentity>& caller);
    bool isNativeHostRequest(const BridgeRequest& request, const std::optional<CallerIdentity>& caller) const;
    // The process that owns the caller's sessions (sessionOriginOf), the
    // native host known as isNativeHostRequest knows it.
    std::optional<BridgeSessionOrigin> sessionOrigin(const BridgeRequest* request,
                                                     const std::optional<CallerIdentity>& caller) const;

    // The refusal of an agent's request that agents may not make; none
    // when the request may go on.
    std::optional<BridgeErrorPayload> agentJITCommandDenial(const BridgeRequest& request,
                                                            const std::optional<CallerIdentity>& caller);
    static std::string cliCommandName(const BridgeRequest& request);
    static std::optional<std::string> agentJITDenialMessage(const std::optional<std::string>& command);

    // Secret reads of OTP codes and SSH keys, which agents never make;
    // `kind` names the item in messages ("otp", "ssh key"). An allowed
    // decision is only leave to go on: the handler's own automation check,
    // session check and approval then decide. Carrying an automation
    // credential gives leave, never a read without approval: that needs
    // the credential check to accept the credential.
    SecretReadApprovalDecision secretReadApprovalDecision(const BridgeRequest& request, std::string_view kind,
                                                          const std::optional<CallerIdentity>& caller);
    // Secret reads of passwords, API keys, certificates and notes, which an
    // agent may make through an exec grant covering the item. `automation`
    // is the credential check's decision on this very request: only a
    // credential it accepted reads without approval.
    SecretReadApprovalDecision secretReadApprovalDecision(const BridgeRequest& request,
                                                          const SecretReadItem& item,
                                                          const AutomationAuthorizationDecision& automation,
                                                          const std::optional<CallerIdentity>& caller);

    // Whether a write may go on: at once with a valid session of the
    // request (which uses up its identifier), else once the user approves
    // `prompt` on this machine; a person's terminal, a paired terminal or
    // the native host then gets a session for its next requests. A session
    // that cannot be opened leaves the write unapproved.
    WriteApproval approveWrite(const BridgeRequest& request, const std::string& prompt,
                               const std::optional<std::string>& itemName,
                               const std::optional<CallerIdentity>& caller);
    bool canAskForApproval() const noexcept { return dependencies_.approver != nullptr; }
    // Whether an approval opens a CLI session for the caller: a person's
    // terminal, a paired one or the browser's native host, on a call that
    // has a session origin.
    bool opensSession(const BridgeRequest& request, const std::optional<CallerIdentity>& caller);
    // Opens a session for the request's terminal after an approval, when
    // its caller is a person's terminal, a paired terminal or the native
    // host; none otherwise or when it cannot be opened.
    std::optional<BridgeSession> startSession(const BridgeRequest& request,
                                              const std::optional<CallerIdentity>& caller,
                                              BridgeSessionManager::SessionDetails details = {});

    // Terminal pairings.
    ValidPairings validTerminalPairings(const BridgeRequest& request);
    // The caller's valid pairing, renewed when it is past half its life.
    std::optional<TerminalPairing> terminalPairing(const BridgeRequest& request,
                                                   const std::optional<CallerIdentity>& caller);
    bool isPairedTerminalCaller(const BridgeRequest& request, const std::optional<CallerIdentity>& caller) {
        return terminalPairing(request, caller).has_value();
    }
    // Every valid pairing anchored in the caller's terminal and shells.
    std::vector<TerminalPairing> terminalPairings(const BridgeRequest& request,
                                                  const std::optional<CallerIdentity>& caller);
    TerminalPairing renewTerminalPairingIfNeeded(const TerminalPairing& pairing, const BridgeRequest& request,
                                                 platform::Date now);
    // A person in an agent-capable terminal who must pair before reading.
    bool isPairingEligible(const BridgeRequest& request, const std::optional<CallerIdentity>& caller);
    // The pairing challenge: asks the person to confirm a pairing request
    // with a code on this machine, then answers requiresPairing with the
    // request's identifier and watches the caller while the code is
    // pending. Blocks while the approver waits. Always answers.
    AccessAnswer requireTerminalPairing(const BridgeRequest& request,
                                        const std::optional<CallerIdentity>& caller);
    // One look of the watcher at a pending pairing: false when it is over
    // (completed, replaced, or cancelled because its caller is gone).
    bool checkPendingTerminalPairing(const platform::Uuid& requestID, const CallerIdentity& caller);

    // The pending pairing is the coordinator's; these take its lock.
    TerminalPairingCompletionResult completePairing(const TerminalPairingCompletionRequest& completion,
                                                    const std::optional<CallerIdentity>& caller,
                                                    platform::Date now, std::int64_t lifetimeSeconds);
    void cancelPairingDisplay(const platform::Uuid& requestID);

private:
    struct PairingMemo {
        platform::Uuid requestID;
        platform::Date date{};
        std::vector<TerminalPairing> pairings;
    };

    bool matchesValidPairing(const BridgeRequest& request, const std::optional<CallerIdentity>& caller);
    SecretReadApprovalDecision personReadDecision(const BridgeRequest& request,
                                                  const std::optional<CallerIdentity>& caller);
    void recordLeakResponseIncident(const BridgeRequest& request, const SecretReadItem& item,
                                    const AgentJITAuthorityViolation& violation,
                                    const std::optional<CallerIdentity>& caller);
    static bool mayHavePairing(const BridgeRequest& request, const std::optional<CallerIdentity>& caller);
    void watchPendingTerminalPairing(const platform::Uuid& requestID, const CallerIdentity& caller);
    void stopWatcher();

    Dependencies dependencies_;
    std::mutex memoLock_;
    std::optional<PairingMemo> memo_;
    std::mutex coordinatorLock_;
    // Held while a watcher is started or stopped; the watcher never takes
    // it.
    std::mutex watcherControl_;
    std::mutex watcherLock_;
    std::condition_variable watcherWake_;
    bool watcherStop_ = false;
    std::thread watcher_;
};

} // namespace quorvel
