#pragma once

#include "Quorvel/Approval/ApprovalPrimitives.hpp"

#include "KeysteadUI/ApprovalPanels/Models/BridgeApprovalModels.hpp"

#include "KeysteadBridge/Agent/AgentJITApprovalDescriptor.hpp"
#include "KeysteadBridge/Approval/BrowserApprovalAsker.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteJITApproval.hpp"
#include "KeysteadWire/Records/TerminalPairing.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvel {

// The bridge's approver on this computer: explains each request in a
// context panel, asks the person for the login password, and ends every
// road in an outcome, never a failure. Main thread only, its destruction
// included; callers on other threads go through BlockingBridgeApprover.
class DefaultBridgeApprover {
public:
    struct Arguments {
        std::string prompt;
        BridgeRequestType command{};
        std::optional<std::string> itemLabel;
        std::optional<std::string> field;
        // The requesting peer's approval callback; none for the command-line
        // tool, which answers none.
        std::shared_ptr<BridgeApprovalCallback> callback;
        std::vector<AgentJITApprovalDescriptor> descriptors;
        std::vector<RemoteJITApprovalRequest> remoteRequests;
        // Who asks (its terminal, process tree and command), shown after the
        // request's own rows so the person sees which program wants this.
        std::vector<BridgeApprovalDetail> requester;
        // For a read of the browser's native host: the page and extension
        // it is for, which the panel names.
        std::optional<BrowserApprovalAsker> browser;
    };
    using OutcomeHandler = std::function<void(RemoteJITApprovalOutcome)>;

    struct Collaborators {
        platform::MainExecutor& executor;
        BiometricAuthenticating& biometric;
        BridgeApprovalContextPresenting& contextPresenter;
        BridgePendingApprovalCenter& pendingApprovalCenter;
        ApprovalTimers& timers;
        const platform::Clock& clock;
        // None: no race with the paired phone.
        RemoteApprovalCoordinating* remoteCoordinator = nullptr;
        // Brings the app forward before a prompt; may be empty.
        std::function<void()> activateAppForApproval;
    };

    // How long a peer's answer is waited for before the approval is denied.
    static constexpr std::chrono::seconds peerAnswerLimit{120};

    explicit DefaultBridgeApprover(Collaborators collaborators);
    ~DefaultBridgeApprover();
    DefaultBridgeApprover(const DefaultBridgeApprover&) = delete;
    DefaultBridgeApprover& operator=(const DefaultBridgeApprover&) = delete;

    // `done` runs once on the main thread. A cancelled asker gets
    // superseded, and its running confirmation and panel end.
    void approve(Arguments arguments, ApprovalCancellationRef asking, OutcomeHandler done);
    // The race with the paired phone, which the bridge builds after its
    // panels; none ends it. Main thread, before or between approvals.
    void setRemoteCoordinator(RemoteApprovalCoordinating* coordinator) noexcept {
        c_.remoteCoordinator = coordinator;
    }
    void approveLocally(const platform::Uuid& requestID, Arguments arguments, ApprovalCancellationRef asking,
                        OutcomeHandler done);

    // True when the person confirmed in time; the panel then stays and shows
    // the code until cancelTerminalPairing or the request's expiry.
    void approveTerminalPairing(const TerminalPairingApprovalRequest& request, ApprovalCancellationRef asking,
                                std::function<void(bool)> done);
    void cancelTerminalPairing(const platform::Uuid& requestID);

    // The requests whose prompt is on screen now.
    const std::set<platform::Uuid>& activeApprovalPromptIDs() const noexcept { return activePrompts_; }
    // Test hook: a test sees every expiry timer is gone once its prompt ends.
    std::size_t pendingExpiryCount() const noexcept { return expiryTimers_.size(); }

private:
    void approveSharedAutofill(Arguments arguments, OutcomeHandler done);
    void race(Arguments arguments, ApprovalCancellationRef asking, OutcomeHandler done);
    void raceLocalApproval(const platform::Uuid& requestID, const Arguments& arguments,
                           ApprovalCancellationRef asking, OutcomeHandler done);
    void dismissLocalApproval(const platform::Uuid& requestID);
    void requestPeerApproval(const std::string& prompt, const Arguments& arguments,
                             ApprovalCancellationRef asking, std::function<void(bool)> done);
    // Ends a running confirmation when the asker goes away; the token
    // removes the handler.
    std::uint64_t cancelConfirmationOnCancel(const ApprovalCancellationRef& asking,
                                             const platform::Uuid& requestID);
    void scheduleTerminalPairingExpiry(const TerminalPairingApprovalRequest& request);
    void activate();

    Collaborators c_;
    std::set<platform::Uuid> activePrompts_;
    std::map<platform::Uuid, std::uint64_t> expiryTimers_;
    struct SharedAutofill {
        platform::Uuid slot;
        std::vector<OutcomeHandler> waiters;
    };
    std::optional<SharedAutofill> inFlightAutofill_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace quorvel
