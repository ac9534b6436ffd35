#pragma once

#include "KeysteadUI/ApprovalPanels/Models/ApprovalPresenting.hpp"

#include "KeysteadBridge/RemoteApproval/RemoteJITApproval.hpp"

#include "Platform/Files/Uuid.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The small pieces the local approvers share: how a waiting request is
// cancelled, how the requesting peer and the paired phone are reached, and
// the gate that joins a peer's answer to a cancellation. The panels and the
// person's confirmation are reached through the interfaces the panels
// declare, so the panels need nothing of the approver.
namespace quorvel {

// The asking side of one approval: set once when the asker goes away (the
// connection dropped, the race was decided). Safe from any thread; handlers
// run on the cancelling thread, outside the lock.
class ApprovalCancellation {
public:
    bool isCancelled() const;
    void cancel();
    // Runs `handler` once on cancellation (at once when already cancelled).
    // The token removes it again.
    std::uint64_t onCancel(std::function<void()> handler);
    void removeHandler(std::uint64_t token);

private:
    mutable std::mutex mutex_;
    bool cancelled_ = false;
    std::uint64_t next_ = 1;
    std::map<std::uint64_t, std::function<void()>> handlers_;
};

using ApprovalCancellationRef = std::shared_ptr<ApprovalCancellation>;

// Resumes one suspended approval exactly once, with the peer's answer or
// with false after cancellation. Safe from any thread.
class BridgeApprovalContinuationGate {
public:
    using Continuation = std::function<void(bool)>;

    // False when already cancelled: `continuation` has then been resumed with
    // false and the caller sends nothing to the peer.
    bool arm(Continuation continuation);
    void resume(bool answer);
    void cancel();

private:
    std::mutex lock_;
    Continuation continuation_;
    bool isCancelled_ = false;
};

// The approval callback of the requesting peer's connection. `reply` may
// run on any thread, or never.
class BridgeApprovalCallback {
public:
    virtual ~BridgeApprovalCallback() = default;
    virtual void requestApproval(const std::string& prompt, const std::string& command,
                                 const std::optional<std::string>& itemLabel,
                                 const std::optional<std::string>& field,
                                 std::function<void(bool)> reply) = 0;
};

// One-shot timers whose work runs on the main thread.
class ApprovalTimers {
public:
    virtual ~ApprovalTimers() = default;
    virtual std::uint64_t after(std::chrono::milliseconds delay, std::function<void()> work) = 0;
    // Unknown or fired: nothing.
    virtual void cancel(std::uint64_t timer) = 0;
};

// Runs the race between this computer and the paired phone. Main thread.
class RemoteApprovalCoordinating {
public:
    using OutcomeHandler = std::function<void(RemoteJITApprovalOutcome)>;
    // This computer's side: runs until it has an outcome or `cancellation`
    // ends it.
    using LocalOperation = std::function<void(ApprovalCancellationRef cancellation, OutcomeHandler done)>;
    using LocalDismissal = std::function<void(std::function<void()> done)>;

    virtual ~RemoteApprovalCoordinating() = default;
    // `done` gets none when the coordinator runs no race (nothing of this
    // computer's side was touched).
    virtual void requestApproval(const std::vector<RemoteJITApprovalRequest>& requests, LocalOperation local,
                                 LocalDismissal dismissal, ApprovalCancellationRef asking,
                                 std::function<void(std::optional<RemoteJITApprovalOutcome>)> done) = 0;
};

} // namespace quorvel
