#pragma once

#include "Platform/XPC/XPCConnection.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel {

// Runs the work of bridge requests that wait for a person, a paired phone or
// the main thread, each on a thread of its own, so that the connection's I/O
// thread goes back at once to the other calls and connections it serves. A
// task sees the connection whose call it serves as the current one, so who
// called, and whether that caller has gone, read as on the I/O thread.
//
// At most `concurrency` tasks run at once; later ones wait their turn. When
// the tasks end (the bridge stops), queued work is dropped, so its callers
// get the transport's invalid reply, and the connections of running tasks
// are ended, which ends the prompts they wait in.
class BridgeRequestTasks {
public:
    static constexpr std::size_t defaultConcurrency = 32;

    explicit BridgeRequestTasks(std::size_t concurrency = defaultConcurrency);
    ~BridgeRequestTasks();
    BridgeRequestTasks(const BridgeRequestTasks&) = delete;
    BridgeRequestTasks& operator=(const BridgeRequestTasks&) = delete;

    // Queues `work` for the call being handled on this thread. Safe from any
    // thread; work that throws is logged and dropped.
    void run(std::function<void()> work);

private:
    struct Task {
        std::function<void()> work;
        std::shared_ptr<platform::XPCConnection> connection;
    };

    void serve(std::size_t slot);

    const std::size_t concurrency_;
    std::mutex mutex_;
    std::condition_variable available_;
    std::deque<Task> queue_;
    std::vector<std::thread> threads_;
    // The connection of the task each thread runs; none while it waits.
    std::vector<std::shared_ptr<platform::XPCConnection>> running_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

} // namespace quorvel
