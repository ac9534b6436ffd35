/*
 * Keeps one slot for the current approval and lets competing callers settle it once, under a
 * single mutex. acquire fills the slot and hands out a lease, which later calls must present; a
 * lease that is not current changes nothing. An outcome that arrives before wait stays in the slot
 * until collected, while one that arrives during wait frees the center at once. The deadline is
 * noticed only when a call looks at the clock, so a blocked wait needs a complete, cancel or
 * acquire from another thread to wake it.
 */
#include "KeysteadBridge/RemoteApproval/RemoteApprovalCenter.hpp"

#include <algorithm>
#include <time.h>

namespace quorvel {

void RemoteApprovalCancellation::cancel() {
    {
        // Setting the flag under the mutex keeps a waiter from testing it, missing the
        // notification and then going to sleep.
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    changed_.notify_all();
}

bool RemoteApprovalCancellation::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool RemoteApprovalCancellation::waitFor(std::chrono::nanoseconds most) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, most, [this] { return cancelled_; });
}

std::chrono::nanoseconds RemoteApprovalContinuousClock::now() const {
    ::timespec t{};
    ::clock_gettime(CLOCK_BOOTTIME, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

bool RemoteApprovalContinuousClock::sleepFor(std::chrono::nanoseconds duration,
                                             const RemoteApprovalCancellation& cancellation) {
    const auto deadline = now() + duration;
    // The wait may run on a clock that stands still during suspend, so the rest is taken anew from
    // the deadline each time. A zero or negative duration skips the loop.
    for (auto left = duration; left > std::chrono::nanoseconds::zero(); left = deadline - now()) {
        if (cancellation.waitFor(left)) {
            return false;
        }
    }
    return !cancellation.isCancelled();
}

std::optional<RemoteApprovalCenter::Lease> RemoteApprovalCenter::acquire(const platform::Uuid& requestID) {
    std::lock_guard lock(mutex_);
    // Clears a lease that ran out unsettled, which would otherwise hold the center. A settled slot
    // still waiting to be collected counts as taken.
    expireIfNeeded();
    if (slot_) {
        return std::nullopt;
    }
    slot_ = std::make_shared<Slot>();
    slot_->lease = Lease{platform::Uuid::random(), requestID, clock_.now() + leaseDuration_};
    return slot_->lease;
}

bool RemoteApprovalCenter::complete(const Lease& lease, const RemoteJITApprovalOutcome& outcome) {
    std::lock_guard lock(mutex_);
    if (!isCurrent(lease) || slot_->outcome) {
        return false;
    }
    // A lease taken at 1000 s for 90 s ends at 1090 s, and an answer at exactly 1090 s is already
    // late.
    if (clock_.now() >= lease.deadline) {
        deliver(lease, RemoteJITApprovalOutcome::timedOut());
        return false;
    }
    deliver(lease, outcome);
    return true;
}

RemoteJITApprovalOutcome RemoteApprovalCenter::wait(const Lease& lease) {
    std::unique_lock lock(mutex_);
    if (isCurrent(lease) && slot_->outcome) {
        const auto outcome = *slot_->outcome;
        // Collecting empties the slot, so a second wait with this lease gets superseded.
        slot_.reset();
        return outcome;
    }
    if (!isCurrent(lease)) {
        return RemoteJITApprovalOutcome::superseded();
    }
    if (clock_.now() >= lease.deadline) {
        deliver(lease, RemoteJITApprovalOutcome::timedOut());
        // With no other waiter the timeout stays in the slot and is collected here; with one,
        // deliver has already emptied the slot.
        if (isCurrent(lease) && slot_->outcome) {
            const auto outcome = *slot_->outcome;
            slot_.reset();
            return outcome;
        }
        return RemoteJITApprovalOutcome::timedOut();
    }
    // This copy keeps the outcome readable after deliver or cancel resets slot_.
    const std::shared_ptr<Slot> slot = slot_;
    ++slot->waiters;
    settled_.wait(lock, [&] { return slot->outcome.has_value(); });
    return *slot->outcome;
}

bool RemoteApprovalCenter::isActive(const Lease& lease) const {
    std::lock_guard lock(mutex_);
    return isCurrent(lease) && !slot_->outcome && clock_.now() < lease.deadline;
}

std::optional<std::chrono::nanoseconds> RemoteApprovalCenter::remainingTime(const Lease& lease) const {
    std::lock_guard lock(mutex_);
    if (!isCurrent(lease) || slot_->outcome) {
        return std::nullopt;
    }
    // An unsettled lease past its deadline yields zero, not an empty result.
    return std::max(lease.deadline - clock_.now(), std::chrono::nanoseconds::zero());
}

void RemoteApprovalCenter::cancel(const Lease& lease) {
    std::lock_guard lock(mutex_);
    if (isCurrent(lease) && !slot_->outcome) {
        slot_->outcome = RemoteJITApprovalOutcome::superseded();
        slot_.reset();
        settled_.notify_all();
    }
}

void RemoteApprovalCenter::deliver(const Lease& lease, const RemoteJITApprovalOutcome& outcome) {
    if (!isCurrent(lease) || slot_->outcome) {
        return;
    }
    slot_->outcome = outcome;
    if (slot_->waiters > 0) {
        slot_.reset();
        settled_.notify_all();
    }
}

void RemoteApprovalCenter::expireIfNeeded() {
    if (slot_ && !slot_->outcome && clock_.now() >= slot_->lease.deadline) {
        slot_->outcome = RemoteJITApprovalOutcome::timedOut();
        slot_.reset();
        settled_.notify_all();
    }
}

} // namespace quorvel
