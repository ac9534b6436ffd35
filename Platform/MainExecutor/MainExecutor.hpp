#pragma once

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

    // Composition roots only. Its main thread is the thread that asks first.
    static MainExecutor& shared();

    // The constructing thread becomes the main thread.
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

    // Runs `work` on a pool thread, then `resume` on the main thread with the
    // work's future (whose get() gives its result or rethrows its failure).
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
    bool poolStopping_ = false;
};

} // namespace quorvel::platform
