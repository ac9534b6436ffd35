#pragma once

#include "QuorvelBridgeHost/Access/AccessCredentialRequests.hpp"
#include "QuorvelBridgeHost/Approval/TerminalPairingApproving.hpp"
#include "QuorvelBridgeHost/Handler/BridgeAuditAppend.hpp"
#include "QuorvelBridgeHost/Pairing/TerminalPairingCoordinator.hpp"
#include "QuorvelBridgeHost/Sessions/BridgeSessionManager.hpp"

#include "KeysteadBridge/Audit/CallerIdentity.hpp"
#include "KeysteadBridge/Protocol/BridgeErrorPayload.hpp"
#include "KeysteadBridge/Protocol/BridgeRequest.hpp"
#include "KeysteadBridge/Terminal/TerminalPairingStore.hpp"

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

    struct Dependencies {
        BridgeSessionManager& sessions;
        // The suite that holds the CLI session time-to-live.
        platform::UserDefaults& sharedDefaults;
        const platform::Clock& clock;
        // None: no terminal is paired.
        TerminalPairingStoring* pairingStore = nullptr;
        TerminalPairingCoordinator& pairingCoordinator;
        // A process's start time in whole seconds; none once it has exited.
        StartTimeProbe processStartTime;
        // None: no pairing can be confirmed, and no terminal is eligible.
        TerminalPairingApproving* pairingApprover = nullptr;
        // Whether the calling process still runs as the process that
        // called. None: it is taken as gone.
        CallerCheck callerStillPresent;
        // The command-line tool run by the app itself as its import helper.
        // None: no caller is.
        CallerCheck appImportCallerValidator;
        BridgeAuditSink audit;
        std::ostream& auditFailureOutput;
    };

    struct ValidPairings {
        platform::Date date{};
        std::vector<TerminalPairing> pairings;
    };

    static constexpr std::string_view defaultAgentDenialMessage =
        "Agent JIT grants do not allow this command. JIT grants only permit quorvel list and quorvel exec.";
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
    static bool isNativeHostRequest(const BridgeRequest& request,
                                    const std::optional<CallerIdentity>& caller);
    // The process that owns the caller's sessions: the terminal or
    // application hosting the short-lived command-line tool, and one shared
    // origin for every run of the browser's native host.
    static std::optional<BridgeSessionOrigin> sessionOrigin(const BridgeRequest* request,
                                                            const std::optional<CallerIdentity>& caller);

    // The refusal of an agent's request that agents may not make; none
    // when the request may go on.
    std::optional<BridgeErrorPayload> agentJITCommandDenial(const BridgeRequest& request,
                                                            const std::optional<CallerIdentity>& caller);
    static std::string cliCommandName(const BridgeRequest& request);
    static std::optional<std::string> agentJITDenialMessage(const std::optional<std::string>& command);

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
