#pragma once

#include "KeysteadBridge/RemoteApproval/RemoteJITApproval.hpp"

#include "Platform/Files/Uuid.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

// The one remote approval a process runs at a time, and where its answer is
// settled: the panel on this computer, the phone's poll and the deadline
// each offer an outcome against the lease, and the first one wins.
namespace quorvel {

// A flag that ends sleeps early. Once set it stays set.
class RemoteApprovalCancellation {
public:
    void cancel();
    bool isCancelled() const;
    // True as soon as cancelled; false when `most` passed first.
    bool waitFor(std::chrono::nanoseconds most) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool cancelled_ = false;
};

// A clock that keeps counting while the computer sleeps, and sleeps on it.
class RemoteApprovalClock {
public:
    virtual ~RemoteApprovalClock() = default;
    // Time since an arbitrary start.
    virtual std::chrono::nanoseconds now() const = 0;
    // False when cancelled before the time passed.
    virtual bool sleepFor(std::chrono::nanoseconds duration,
                          const RemoteApprovalCancellation& cancellation) = 0;
};

// CLOCK_BOOTTIME: a sleep that a suspend interrupts is checked again
// against the boot-time deadline when it wakes.
class RemoteApprovalContinuousClock final : public RemoteApprovalClock {
public:
    std::chrono::nanoseconds now() const override;
    bool sleepFor(std::chrono::nanoseconds duration, const RemoteApprovalCancellation& cancellation) override;
};

class RemoteApprovalCenter {
public:
    static constexpr std::chrono::seconds defaultLeaseDuration{90};

    struct Lease {
        platform::Uuid token;
        platform::Uuid requestID;
        std::chrono::nanoseconds deadline{};
        friend bool operator==(const Lease&, const Lease&) = default;
    };

    explicit RemoteApprovalCenter(RemoteApprovalClock& clock,
                                  std::chrono::nanoseconds leaseDuration = defaultLeaseDuration)
        : clock_(clock), leaseDuration_(leaseDuration) {}

    // None while another approval holds the center.
    std::optional<Lease> acquire(const platform::Uuid& requestID);
    // True only for the answer that settles the lease; an answer at or
    // after the deadline settles it as timedOut instead.
    bool complete(const Lease& lease, const RemoteJITApprovalOutcome& outcome);
    // Blocks until the lease is settled and frees the center; superseded
    // for a lease that is not the current one.
    RemoteJITApprovalOutcome wait(const Lease& lease);
    bool isActive(const Lease& lease) const;
    std::optional<std::chrono::nanoseconds> remainingTime(const Lease& lease) const;
    // Withdraws an unsettled lease: its waiters get superseded.
    void cancel(const Lease& lease);

private:
    struct Slot {
        Lease lease;
        std::optional<RemoteJITApprovalOutcome> outcome;
        int waiters = 0;
    };

    bool isCurrent(const Lease& lease) const { return slot_ && slot_->lease == lease; }
    void deliver(const Lease& lease, const RemoteJITApprovalOutcome& outcome);
    void expireIfNeeded();

    RemoteApprovalClock& clock_;
    std::chrono::nanoseconds leaseDuration_;
    mutable std::mutex mutex_;
    std::condition_variable settled_;
    // Waiters keep the slot they wait on after the center lets go of it.
    std::shared_ptr<Slot> slot_;
};

} // namespace quorvel
