#include "Platform/MainExecutor/MainExecutor.hpp"

#include "Platform/Log/Log.hpp"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>

namespace quorvel::platform {

namespace {

const Log& executorLog() {
    static const Log log("MainExecutor");
    return log;
}

std::size_t poolSize() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
}

constinit ProcessWide<MainExecutor> gInstalled("MainExecutor::shared()");

} // namespace

MainExecutor& MainExecutor::shared() {
    return gInstalled.get();
}

ProcessWideInstallation MainExecutor::install(MainExecutor& executor) {
    return gInstalled.install(executor);
}

MainExecutor::MainExecutor() : mainThread_(std::this_thread::get_id()) {}

MainExecutor::~MainExecutor() {
    {
        const std::lock_guard lock(poolMutex_);
        poolStopping_ = true;
    }
    poolAvailable_.notify_all();
    // Work finishing may hand the pool more, which may start a thread of
    // its own: the threads are taken out under the lock until none is left.
    for (;;) {
        std::vector<std::thread> threads;
        {
            const std::lock_guard lock(poolMutex_);
            threads.swap(poolThreads_);
        }
        if (threads.empty()) {
            return;
        }
        for (auto& thread : threads) {
            thread.join();
        }
    }
}

bool MainExecutor::isMainThread() const noexcept {
    return std::this_thread::get_id() == mainThread_;
}

void MainExecutor::post(Task task) {
    std::function<void()> wakeUp;
    {
        const std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        wakeUp = wakeUp_;
    }
    available_.notify_one();
    if (wakeUp) {
        wakeUp();
    }
}

void MainExecutor::runGuarded(Task& task) noexcept {
    try {
        task();
    } catch (const std::exception& error) {
        executorLog().error(std::string("A main-thread task failed: ") + error.what());
    } catch (...) {
        executorLog().error("A main-thread task failed");
    }
}

std::size_t MainExecutor::runPending() {
    if (!isMainThread()) {
        throw std::logic_error("MainExecutor::runPending called off the main thread");
    }
    std::deque<Task> batch;
    {
        const std::lock_guard lock(mutex_);
        batch.swap(tasks_);
    }
    for (auto& task : batch) {
        runGuarded(task);
    }
    return batch.size();
}

void MainExecutor::run() {
    if (!isMainThread()) {
        throw std::logic_error("MainExecutor::run called off the main thread");
    }
    while (true) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            available_.wait(lock, [this] { return stopRequested_ || !tasks_.empty(); });
            if (stopRequested_) {
                stopRequested_ = false;
                return;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        runGuarded(task);
    }
}

void MainExecutor::stop() {
    {
        const std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    available_.notify_all();
}

void MainExecutor::setWakeUpHandler(std::function<void()> handler) {
    const std::lock_guard lock(mutex_);
    wakeUp_ = std::move(handler);
}

void MainExecutor::schedule(Task work) {
    {
        const std::lock_guard lock(poolMutex_);
        if (poolThreads_.empty()) {
            startPoolLocked();
        }
        poolTasks_.push_back(std::move(work));
        // Pool work may wait for a person for minutes (an approval, the
        // temporary-secret sheet): work queued behind it, a password check
        // of another approval among it, would wait for that person too.
        // When no thread is free, one more starts.
        if (idlePoolThreads_ < poolTasks_.size() && poolThreads_.size() < maximumPoolThreads) {
            ++idlePoolThreads_;
            poolThreads_.emplace_back([this] { poolLoop(); });
        }
    }
    poolAvailable_.notify_one();
}

void MainExecutor::startPoolLocked() {
    const std::size_t count = poolSize();
    poolThreads_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        ++idlePoolThreads_;
        poolThreads_.emplace_back([this] { poolLoop(); });
    }
}

void MainExecutor::poolLoop() {
    while (true) {
        Task task;
        {
            std::unique_lock lock(poolMutex_);
            poolAvailable_.wait(lock, [this] { return poolStopping_ || !poolTasks_.empty(); });
            if (poolTasks_.empty()) {
                // Gone, so work handed over later starts a thread.
                --idlePoolThreads_;
                return;
            }
            task = std::move(poolTasks_.front());
            poolTasks_.pop_front();
            --idlePoolThreads_;
        }
        // The packaged work keeps its own failure for the resumption.
        runGuarded(task);
        const std::lock_guard lock(poolMutex_);
        ++idlePoolThreads_;
    }
}

} // namespace quorvel::platform
