/*
 * Takes stored callbacks out under the lock and calls them after releasing it, so a callback may
 * call back into the same object without a deadlock. In the gate, an answer and a cancellation
 * compete for one stored continuation: the first takes it and the other finds nothing to call.
 * Cancellation is final, so whatever is registered later is called at once.
 */
#include "Quorvel/Approval/ApprovalPrimitives.hpp"

namespace quorvel {

bool ApprovalCancellation::isCancelled() const {
    const std::lock_guard guard(mutex_);
    return cancelled_;
}

void ApprovalCancellation::cancel() {
    std::map<std::uint64_t, std::function<void()>> handlers;
    {
        const std::lock_guard guard(mutex_);
        if (cancelled_) {
            return;
        }
        cancelled_ = true;
        handlers.swap(handlers_);
    }
    for (auto& [token, handler] : handlers) {
        handler();
    }
}

std::uint64_t ApprovalCancellation::onCancel(std::function<void()> handler) {
    std::unique_lock guard(mutex_);
    const auto token = next_++;
    if (cancelled_) {
        guard.unlock();
        handler();
        return token;
    }
    handlers_.emplace(token, std::move(handler));
    return token;
}

// A handler that cancel() has already taken out still runs; removing it then changes nothing.
void ApprovalCancellation::removeHandler(std::uint64_t token) {
    const std::lock_guard guard(mutex_);
    handlers_.erase(token);
}

bool BridgeApprovalContinuationGate::arm(Continuation continuation) {
    {
        std::unique_lock guard(lock_);
        if (!isCancelled_) {
            continuation_ = std::move(continuation);
            return true;
        }
    }
    continuation(false);
    return false;
}

void BridgeApprovalContinuationGate::resume(bool answer) {
    Continuation taken;
    {
        const std::lock_guard guard(lock_);
        taken.swap(continuation_);
    }
    if (taken) {
        taken(answer);
    }
}

void BridgeApprovalContinuationGate::cancel() {
    Continuation taken;
    {
        const std::lock_guard guard(lock_);
        isCancelled_ = true;
        taken.swap(continuation_);
    }
    if (taken) {
        taken(false);
    }
}

} // namespace quorvel
