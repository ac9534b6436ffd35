#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPSpareThreads.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace quorvel {

namespace {

constexpr auto kLinger = std::chrono::seconds(5);

struct SpareThreads {
    std::mutex mutex;
    std::condition_variable work;
    std::deque<std::function<void()>> jobs;
    std::size_t waiting = 0;
};

// Never destroyed: a spare thread may still be waiting when the process
// ends.
SpareThreads& spareThreads() {
    static SpareThreads* const threads = new SpareThreads;
    return *threads;
}

void serve(SpareThreads& threads) {
    std::unique_lock lock(threads.mutex);
    for (;;) {
        ++threads.waiting;
        const bool woken = threads.work.wait_for(lock, kLinger, [&] { return !threads.jobs.empty(); });
        --threads.waiting;
        if (!woken) {
            return;
        }
        std::function<void()> job = std::move(threads.jobs.front());
        threads.jobs.pop_front();
        lock.unlock();
        try {
            job();
        } catch (...) {
            // A job reports its own failures; none may end the thread.
        }
        // What the job held goes before the thread waits for the next one.
        job = nullptr;
        lock.lock();
    }
}

} // namespace

void runOnSpareThread(std::function<void()> job) {
    SpareThreads& threads = spareThreads();
    {
        std::lock_guard lock(threads.mutex);
        threads.jobs.push_back(std::move(job));
        // Every queued job needs a thread of its own that is waiting now.
        if (threads.waiting >= threads.jobs.size()) {
            threads.work.notify_one();
            return;
        }
    }
    std::thread([&threads] { serve(threads); }).detach();
}

} // namespace quorvel
