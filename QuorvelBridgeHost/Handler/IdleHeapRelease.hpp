#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace quorvel {

// Gives the memory that the bridge's requests freed back to the system once
// no request has ended for `quiet`: a list or a read of a large vault frees
// megabytes in small blocks spread over the heap, which the allocator keeps
// for later unless it is asked to let them go. Waiting for a quiet spell
// keeps that work off the back-to-back requests of a busy caller. `release`
// is called on a thread of this object's own, started at the first ended
// request.
class IdleHeapRelease {
public:
    static constexpr std::chrono::milliseconds defaultQuiet{1000};

    // malloc_trim by default.
    explicit IdleHeapRelease(std::chrono::milliseconds quiet = defaultQuiet,
                             std::function<void()> release = {});
    ~IdleHeapRelease();
    IdleHeapRelease(const IdleHeapRelease&) = delete;
    IdleHeapRelease& operator=(const IdleHeapRelease&) = delete;

    // A request has ended; safe from any thread, and without a system call
    // unless the release was waiting for nothing.
    void workEnded();

private:
    using Clock = std::chrono::steady_clock;
    void serve();

    const std::chrono::milliseconds quiet_;
    const std::function<void()> release_;
    std::atomic<Clock::rep> lastEnded_{0};
    // Whether a release is due once the quiet spell has passed.
    std::atomic<bool> pending_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::once_flag started_;
    std::thread thread_;
};

} // namespace quorvel
