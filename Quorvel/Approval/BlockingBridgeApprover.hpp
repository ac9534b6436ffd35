#pragma once

#include "Quorvel/Approval/BridgeApprover.hpp"

#include "KeysteadBridge/Approval/AgentJITDescriptorApproving.hpp"
#include "KeysteadBridge/Approval/BridgeApproving.hpp"
#include "KeysteadBridge/Approval/TerminalPairingApproving.hpp"

#include "Platform/MainExecutor/MainExecutor.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quorvel {

// The bridge's request handlers wait on their own threads; the approver
// lives on the main thread. This hands each question to the main thread and
// waits for its answer, and ends the question when the connection that
// asked goes away.
class BlockingBridgeApprover final : public BridgeApproving,
                                     public AgentJITDescriptorApproving,
                                     public TerminalPairingApproving {
public:
    // Whether whoever asked is gone; checked while the answer is awaited.
    using AskerGone = std::function<bool()>;
    struct Asker {
        AskerGone gone;
        std::vector<BridgeApprovalDetail> details;
    };
    // Describes the asker of the call being handled on this thread.
    using AskerWatch = std::function<Asker()>;

    BlockingBridgeApprover(platform::MainExecutor& executor, DefaultBridgeApprover& approver,
                           AskerWatch watch = {});

    using BridgeApproving::approve;
    RemoteJITApprovalOutcome approve(const std::string& prompt, BridgeRequestType command,
                                     const std::optional<std::string>& itemLabel,
                                     const std::optional<std::string>& field) override;
    RemoteJITApprovalOutcome approveForBrowser(const std::string& prompt, BridgeRequestType command,
                                               const std::optional<std::string>& itemLabel,
                                               const std::optional<std::string>& field,
                                               const BrowserApprovalAsker& browser) override;
    // Names the relayed client in place of the relaying program where the
    // client is known, and ends the question when either is gone.
    RemoteJITApprovalOutcome approveForRelayedClient(const std::string& prompt, BridgeRequestType command,
                                                     const std::optional<std::string>& itemLabel,
                                                     const RelayedApprovalClient& client) override;
    RemoteJITApprovalOutcome
    approveAgentJITDescriptor(const std::string& prompt, BridgeRequestType command,
                              const std::optional<std::string>& detail,
                              const std::vector<AgentJITApprovalDescriptor>& descriptors,
                              const std::vector<RemoteJITApprovalRequest>& remoteRequests,
                              const InjectedValues& handedOut) override;
    bool approveTerminalPairing(const TerminalPairingApprovalRequest& request) override;
    void cancelTerminalPairing(const platform::Uuid& requestID) override;

    // The asker of a bridge call: gone when its connection was invalidated
    // or the process at its other end has ended; described by that
    // process's terminal, its ancestry and its command.
    static AskerWatch currentConnectionWatch();
    static std::vector<BridgeApprovalDetail> describeProcess(std::int32_t pid);

private:
    template <class Result>
    Result wait(const AskerGone& gone,
                std::function<void(ApprovalCancellationRef, std::function<void(Result)>)> start,
                Result otherwise);
    Asker asker() const;
    // Asks the approver on the main thread for the asker of this call,
    // whose described command shows `handedOut` masked.
    RemoteJITApprovalOutcome decide(DefaultBridgeApprover::Arguments arguments,
                                    const InjectedValues& handedOut = {});
    RemoteJITApprovalOutcome decide(DefaultBridgeApprover::Arguments arguments, Asker who,
                                    const InjectedValues& handedOut);

    platform::MainExecutor& executor_;
    DefaultBridgeApprover& approver_;
    AskerWatch watch_;
};

} // namespace quorvel
