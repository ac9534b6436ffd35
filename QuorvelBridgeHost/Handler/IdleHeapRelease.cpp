#include "QuorvelBridgeHost/Handler/IdleHeapRelease.hpp"

#include <malloc.h>

#include <utility>

namespace quorvel {

IdleHeapRelease::IdleHeapRelease(std::chrono::milliseconds quiet, std::function<void()> release)
    : quiet_(quiet),
      release_(release ? std::move(release) : std::function<void()>([] { ::malloc_trim(0); })) {}

IdleHeapRelease::~IdleHeapRelease() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void IdleHeapRelease::workEnded() {
    lastEnded_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    if (pending_.exchange(true)) {
        // The thread is already waiting for the quiet spell and reads the
        // new end when it wakes.
        return;
    }
    std::call_once(started_, [this] { thread_ = std::thread([this] { serve(); }); });
    {
        // Taken so that the wake-up cannot fall between the thread's check
        // and its wait.
        const std::lock_guard lock(mutex_);
    }
    wake_.notify_one();
}

void IdleHeapRelease::serve() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return stopping_ || pending_.load(); });
        if (stopping_) {
            return;
        }
        while (true) {
            const Clock::time_point due =
                Clock::time_point(Clock::duration(lastEnded_.load(std::memory_order_relaxed))) + quiet_;
            if (wake_.wait_until(lock, due, [this] { return stopping_; })) {
                return;
            }
            if (Clock::now() >=
                Clock::time_point(Clock::duration(lastEnded_.load(std::memory_order_relaxed))) + quiet_) {
                break;
            }
        }
        // Cleared first: a request that ends during the release asks for
        // another.
        pending_.store(false);
        lock.unlock();
        release_();
        lock.lock();
    }
}

} // namespace quorvel
