#pragma once

#include "Quorvel/Approval/SSHRemoteApprovalRequestBuilder.hpp"

#include "KeysteadUI/ApprovalPanels/Models/SSHAgentApprovalPanel.hpp"

#include "KeysteadBridge/RemoteApproval/RemoteApprovalService.hpp"

#include "Platform/UserDefaults/UserDefaults.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>

namespace quorvel {

// The SSH agent's way to the paired phone, installed as the approval
// panel's three remote hooks: ask the phone while the prompt is on screen
// (the panel races the two), check before a phone's approval is released
// that the pairing still stands behind it, and tell the phone what became
// of its approval. A request the phone's answer is not used for is closed,
// so that the phone stops offering it.
//
// The service is synchronous: the asking runs on the panel's own thread,
// the checks on a thread of their own that the signing path waits for a
// bounded time, and closing and acknowledging on threads nobody waits for.
class SSHRemoteApprovalClient {
public:
    struct Collaborators {
        RemoteApprovalService& service;
        SSHRemoteApprovalRequestBuilder& builder;
        std::shared_ptr<const RemoteApprovalIdentityStore> identityStore;
        // Where the remote approval switch and sshSessionTTL are read.
        platform::UserDefaults& sharedDefaults;
        std::function<void(RemoteApprovalDiagnosticEvent)> diagnostics = logRemoteApprovalDiagnostic;
        // Why the phone's answer was not taken for a request (logged by
        // default): a request is never given up on in silence.
        std::function<void(const platform::Uuid& approvalID, std::string_view why)> gaveUp = {};
        // Wall-clock milliseconds since 1970. None: the system's.
        std::function<std::int64_t()> nowMilliseconds = {};
        // Sleeps unless stopped first; false when stopped. None: the
        // continuous clock.
        std::function<bool(std::chrono::nanoseconds, std::stop_token)> sleep = {};
        // The bounded waits of the release checks.
        std::chrono::milliseconds grantSourceWait{3000};
        std::chrono::milliseconds remoteDecisionWait{5000};
    };

    explicit SSHRemoteApprovalClient(Collaborators collaborators);
    // Waits for the closing and acknowledging still under way.
    ~SSHRemoteApprovalClient();
    SSHRemoteApprovalClient(const SSHRemoteApprovalClient&) = delete;
    SSHRemoteApprovalClient& operator=(const SSHRemoteApprovalClient&) = delete;

    // None when remote approval is off, the request has no grant context,
    // the request cannot be built or published, or the phone's answer is
    // not usable; the local prompt then decides alone.
    std::optional<SSHRemoteApprovalCandidate> requestDecision(const SSHAgentApprovalRequest& request,
                                                              std::stop_token stop);
    // Blocks for at most the bounded wait; a time-out counts as false.
    bool validateDecisionSource(const SSHAgentApprovalDecision& decision);
    // Quick: the acknowledgement is sent from a thread of its own.
    void completeRequest(const SSHAgentApprovalResolution& resolution);

    // The three hooks, for the panel; they use this client, which must
    // outlive the panel's requests.
    void install(SSHAgentApprovalPanel& panel);

    // Approvals accepted from the phone whose result is not yet
    // acknowledged.
    // Test hook: a test sees an accepted approval is acknowledged, not kept.
    std::size_t awaitingCompletion() const;

private:
    struct Shared;

    std::optional<SSHRemoteApprovalCandidate> giveUp(const SSHJITRemoteApprovalRequest& request,
                                                     std::string_view why);
    // The steps of one request to the phone: built (reporting why not),
    // its answer awaited until one of the ends that make it moot, and the
    // answer offered to the panel, settled once.
    std::optional<SSHJITRemoteApprovalRequest> buildRequest(const SSHAgentApprovalRequest& agentRequest,
                                                            bool allowsSession, double offered);
    std::optional<SSHJITRemoteOutcome> awaitOutcome(const SSHAgentApprovalRequest& agentRequest,
                                                    const SSHJITRemoteApprovalRequest& request,
                                                    std::stop_token stop);
    SSHRemoteApprovalCandidate candidateFor(const SSHJITRemoteApprovalRequest& request,
                                            const SSHAgentApprovalDecision& decision);

    Collaborators c_;
    std::shared_ptr<Shared> shared_;
};

} // namespace quorvel
