#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace quorvel {

// Reports go to the bridge in order, off the threads that make them, so
// that a slow bridge holds nothing back until the queue is full: then the
// reporter waits for room, so that every report is sent and the queue's
// memory stays bounded however fast reports come. What is queued leaves in
// batches, handed to `send` together (which sends them all before awaiting
// any answer). A finishing reporter sends all that is queued, and must be
// done before its client's patience ends (the stock MCP SDK kills a server
// four seconds after closing its input); a process killed outright loses
// what is queued. So the queue holds no more than the bridge takes in
// `kTailBudget` at the pace it answered the last batch, however slowly it
// writes (a debug build that syncs each record to a disk takes a hundred a
// second).
template <typename Report>
class BridgeReportQueue {
public:
    static constexpr std::size_t kQueueLimit = 4096;
    static constexpr std::size_t kQueueFloor = 16;
    static constexpr std::size_t kBatchLimit = 256;
    static constexpr std::chrono::milliseconds kTailBudget{750};

    // `send` runs on the queue's own thread, one batch at a time. With a
    // `gather` time, a batch leaves that long after the first report that
    // found the queue empty (sooner when it is full, flushed or finished),
    // so that the reports of that stretch reach the bridge as one batch
    // instead of one wake-up and one write of the bridge's each.
    explicit BridgeReportQueue(std::function<void(std::vector<Report>&)> send,
                               std::chrono::milliseconds gather = std::chrono::milliseconds(0))
        : send_(std::move(send)), gather_(gather), thread_([this] { run(); }) {}
    ~BridgeReportQueue() { finish(); }
    BridgeReportQueue(const BridgeReportQueue&) = delete;
    BridgeReportQueue& operator=(const BridgeReportQueue&) = delete;

    void add(std::vector<Report> reports) {
        if (reports.empty()) {
            return;
        }
        bool wakes = true;
        {
            std::unique_lock lock(mutex_);
            room_.wait(lock, [&] { return queue_.empty() || queue_.size() + reports.size() <= limit_; });
            // A queue gathering a batch is woken only once the batch is full.
            wakes = gather_.count() == 0 || queue_.empty() ||
                    queue_.size() + reports.size() >= std::min(kBatchLimit, limit_);
            for (auto& report : reports) {
                queue_.push_back(std::move(report));
            }
        }
        if (wakes) {
            ready_.notify_one();
        }
    }

    // Returns once everything added before has been sent and answered.
    void flush() {
        std::unique_lock lock(mutex_);
        const std::size_t target = added_ + queue_.size();
        ++flushing_;
        ready_.notify_one();
        room_.wait(lock, [&] { return answered_ >= target || ended_; });
        --flushing_;
    }

    // Sends what is queued and stops; further reports are dropped.
    void finish() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ready_.notify_one();
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
            thread_.join();
        }
    }

    // How many reports the queue holds at most now.
    std::size_t limit() const {
        std::lock_guard lock(mutex_);
        return limit_;
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        bool drained = true;
        while (true) {
            ready_.wait(lock, [&] { return done_ || !queue_.empty(); });
            // Only the first batch after the queue ran dry gathers: what
            // stays behind a batch goes on at once.
            if (gather_.count() > 0 && drained) {
                ready_.wait_until(lock, std::chrono::steady_clock::now() + gather_, [&] {
                    return done_ || flushing_ > 0 || queue_.size() >= std::min(kBatchLimit, limit_);
                });
            }
            if (queue_.empty()) {
                ended_ = true;
                room_.notify_all();
                return;
            }
            std::vector<Report> batch;
            // A batch of a fraction of the queue: room comes back a little
            // at a time, so a reporter never waits for a whole queue's worth.
            const std::size_t count =
                std::min({queue_.size(), kBatchLimit, std::max<std::size_t>(limit_ / 8, 1)});
            batch.reserve(count);
            for (std::size_t index = 0; index < count; ++index) {
                batch.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
            added_ += count;
            drained = queue_.empty();
            lock.unlock();
            room_.notify_all();
            const auto sent = std::chrono::steady_clock::now();
            try {
                send_(batch);
            } catch (...) {
                // A batch the bridge did not take is the sender's to report.
            }
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - sent;
            lock.lock();
            answered_ += count;
            const double perBudget = static_cast<double>(count) *
                                     std::chrono::duration<double>(kTailBudget).count() /
                                     std::max(took.count(), 1e-6);
            limit_ = std::clamp(static_cast<std::size_t>(perBudget), kQueueFloor, kQueueLimit);
            room_.notify_all();
        }
    }

    std::function<void(std::vector<Report>&)> send_;
    const std::chrono::milliseconds gather_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::deque<Report> queue_;
    // Until the bridge's pace is known, a few of its slowest batches' worth.
    std::size_t limit_ = 64;
    // Reports taken from the queue, and of those the ones whose batch came
    // back.
    std::size_t added_ = 0;
    std::size_t answered_ = 0;
    // Threads waiting in flush: no batch waits for its gathering then.
    std::size_t flushing_ = 0;
    bool done_ = false;
    bool ended_ = false;
    std::thread thread_;
};

} // namespace quorvel
