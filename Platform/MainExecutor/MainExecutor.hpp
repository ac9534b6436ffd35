#pragma once

#include "Platform/ProcessWide/ProcessWide.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace quorvel::platform {

// The process's main thread as a queue of work: services confined to it (the
// repositories, the view models) are only touched from tasks it runs. Another
// event loop (Qt in the app) drives it through `runPending` when the wake-up
// handler tells it work arrived; the background roles call `run`; tests call
// `runPending` by hand.
//
// A task that throws is logged and dropped: the loop keeps serving the
// others.
class MainExecutor {
public:
    using Task = std::function<void()>;

    // The executor the program's main installed; std::logic_error when none
    // is. Composition roots only: everything else is handed its executor.
    static MainExecutor& shared();
    // Makes `executor` the process's until the installation ends; refused
    // (std::logic_error) while another is installed.
    static ProcessWideInstallation install(MainExecutor& executor);

    // The constructing thread becomes the main thread, so a program builds
    // its executor first thing in main.
    MainExecutor();
    // Lets the pool finish the work handed to it; tasks still queued for the
    // main thread are dropped.
    ~MainExecutor();
    MainExecutor(const MainExecutor&) = delete;
    MainExecutor& operator=(const MainExecutor&) = delete;

    bool isMainThread() const noexcept;

    // Queues `task` to run on the main thread after those queued before it.
    // Safe from any thread, also from inside a task.
    void post(Task task);

    // Runs the tasks queued when it was called, in order, on the main thread
    // (tasks they post wait for the next call). Returns how many ran. Throws
    // std::logic_error on another thread.
    std::size_t runPending();

    // Serves tasks as they come until `stop`. Main thread only (else
    // std::logic_error).
    void run();
    // Makes `run` return after the task in hand; safe from any thread. A stop
    // that comes while nothing runs ends the next `run` at once.
    void stop();

    // Called on the posting thread after every post, so a foreign event loop
    // can schedule `runPending` on the main thread. Set it before posting
    // begins.
    void setWakeUpHandler(std::function<void()> handler);

    // Runs `work` on the main thread after the tasks queued before it; the
    // future gives its result or rethrows its failure, and fails with
    // std::future_error (broken promise) when the executor is destroyed
    // before running it. For other threads: the main thread waiting on it
    // would wait forever, since it is the thread that has to run the work.
    template <class Work>
    auto runOnMain(Work work) -> std::future<std::invoke_result_t<Work&>> {
        using Result = std::invoke_result_t<Work&>;
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
        auto future = task->get_future();
        post([task] { (*task)(); });
        return future;
    }

    // The most threads the pool grows to: it starts with one per processor
    // (2 to 8) and adds one whenever work arrives while every thread is busy.
    static constexpr std::size_t maximumPoolThreads = 256;

    // Runs `work` on a pool thread, then `resume` on the main thread with the
    // work's future (whose get() gives its result or rethrows its failure).
    // Work that blocks (waiting for a person) never holds up later work.
    template <class Work, class Resume>
    void runOnPool(Work work, Resume resume) {
        using Result = std::invoke_result_t<Work&>;
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
        auto state = std::make_shared<Resume>(std::move(resume));
        schedule([this, task, state]() mutable {
            (*task)();
            post([task, state]() mutable { std::invoke(*state, task->get_future()); });
        });
    }

private:
    void schedule(Task work);
    void startPoolLocked();
    void poolLoop();
    static void runGuarded(Task& task) noexcept;

    std::thread::id mainThread_;

    std::mutex mutex_;
    std::condition_variable available_;
    std::deque<Task> tasks_;
    bool stopRequested_ = false;
    std::function<void()> wakeUp_;

    std::mutex poolMutex_;
    std::condition_variable poolAvailable_;
    std::deque<Task> poolTasks_;
    std::vector<std::thread> poolThreads_;
    // Threads not running work.
    std::size_t idlePoolThreads_ = 0;
    bool poolStopping_ = false;
};

} // namespace quorvel::platform
