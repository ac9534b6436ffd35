#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPSpareThreads.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace quorvel {

namespace {

constexpr auto kLinger = std::chrono::seconds(5);

// A waiting thread, and the job handed to it.
struct IdleThread {
    std::condition_variable wake;
    std::function<void()> job;
    bool handed = false;
};

struct SpareThreads {
    std::mutex mutex;
    // The thread that waited least long last: it is the one woken next, as
    // it is the likeliest to wake at once on a warm processor, and the
    // threads at the bottom are left to end after their linger.
    std::vector<IdleThread*> idle;
    // Jobs whose thread could not be started, for the next thread that
    // finishes one.
    std::deque<std::function<void()>> unstarted;
};

// Never destroyed: a spare thread may still be waiting when the process
// ends.
SpareThreads& spareThreads() {
    static SpareThreads* const threads = new SpareThreads;
    return *threads;
}

void serve(SpareThreads& threads, std::function<void()> job) {
    IdleThread self;
    for (;;) {
        try {
            job();
        } catch (...) {
            // A job reports its own failures; none may end the thread.
        }
        // What the job held goes before the thread waits for the next one.
        job = nullptr;
        std::unique_lock lock(threads.mutex);
        if (!threads.unstarted.empty()) {
            job = std::move(threads.unstarted.front());
            threads.unstarted.pop_front();
            continue;
        }
        threads.idle.push_back(&self);
        if (!self.wake.wait_for(lock, kLinger, [&] { return self.handed; })) {
            // Nothing was handed over meanwhile, so it is still listed.
            std::erase(threads.idle, &self);
            return;
        }
        job = std::move(self.job);
        self.job = nullptr;
        self.handed = false;
    }
}

} // namespace

void runOnSpareThread(std::function<void()> job) {
    SpareThreads& threads = spareThreads();
    {
        std::lock_guard lock(threads.mutex);
        if (!threads.idle.empty()) {
            IdleThread* const taker = threads.idle.back();
            threads.idle.pop_back();
            taker->job = std::move(job);
            taker->handed = true;
            // Woken under the lock: the thread cannot end before it saw the job.
            taker->wake.notify_one();
            return;
        }
    }
    auto held = std::make_shared<std::function<void()>>(std::move(job));
    try {
        // Detached: the pool above is never destroyed, and each thread ends after its linger.
        std::thread([&threads, held] { serve(threads, std::move(*held)); }).detach();
    } catch (...) {
        std::lock_guard lock(threads.mutex);
        threads.unstarted.push_back(std::move(*held));
        throw;
    }
}

} // namespace quorvel
