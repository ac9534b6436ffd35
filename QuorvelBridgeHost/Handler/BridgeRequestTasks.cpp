/*
 * Hands work from calling threads to a pool that grows on demand, through one queue guarded by one
 * mutex. Each call to run queues a task with its connection and may start a thread; each thread
 * loops in serve, taking one task at a time. Threads stay until the destructor, which stops them
 * and joins them.
 */
#include "QuorvelBridgeHost/Handler/BridgeRequestTasks.hpp"

#include "Platform/Log/Log.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace quorvel {

namespace {

const platform::Log& tasksLog() {
    static const platform::Log log("BridgeRequestTasks");
    return log;
}

} // namespace

BridgeRequestTasks::BridgeRequestTasks(std::size_t concurrency)
    : concurrency_(std::max<std::size_t>(concurrency, 1)) {}

BridgeRequestTasks::~BridgeRequestTasks() {
    std::deque<Task> dropped;
    std::vector<std::shared_ptr<platform::XPCConnection>> running;
    {
        // Setting the flag and taking the queue under one lock means run can add neither a task
        // nor a thread afterwards, so threads_ can be walked below without the lock.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
        for (const auto& connection : running_) {
            if (connection) {
                running.push_back(connection);
            }
        }
    }
    available_.notify_all();
    // Destroyed outside the lock, because captures may run code of their own, even a call to run,
    // which would deadlock on mutex_.
    dropped.clear();
    for (const auto& connection : running) {
        connection->invalidate();
    }
    for (auto& thread : threads_) {
        thread.join();
    }
}

void BridgeRequestTasks::run(std::function<void()> work) {
    // The current connection is read here, on the caller's thread; serve makes it current again on
    // the worker.
    Task task{std::move(work), platform::XPCConnection::current()};
    {
        const std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        queue_.push_back(std::move(task));
        // With one idle thread and two queued tasks, 2 > 1 starts another thread, up to
        // concurrency_.
        if (queue_.size() > idle_ && threads_.size() < concurrency_) {
            // A new thread counts as idle from the start, so that a burst of
            // calls before it first waits does not start more than it needs.
            ++idle_;
            running_.emplace_back();
            threads_.emplace_back([this, slot = threads_.size()] { serve(slot); });
        }
    }
    available_.notify_one();
}

void BridgeRequestTasks::serve(std::size_t slot) {
    std::unique_lock lock(mutex_);
    while (true) {
        available_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) {
            return;
        }
        auto task = std::move(queue_.front());
        queue_.pop_front();
        --idle_;
        // Set under the lock that popped the task, so the destructor finds each task either queued
        // or running.
        running_[slot] = task.connection;
        lock.unlock();
        {
            const platform::XPCConnection::CurrentScope scope(task.connection);
            try {
                task.work();
            } catch (const std::exception& error) {
                tasksLog().fault(std::string("A request's work failed: ") + error.what());
            } catch (...) {
                tasksLog().fault("A request's work failed");
            }
            // Its reply and captures go here, before the thread takes another.
            task = Task{};
        }
        lock.lock();
        running_[slot].reset();
        ++idle_;
    }
}

} // namespace quorvel
