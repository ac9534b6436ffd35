#pragma once

// Internal to the XPC layer: the Asio objects behind XPCRuntime.

#include "Platform/XPC/XPCRuntime.hpp"

#include "Platform/ServiceManagement/ConnectionBounds.hpp"

#include <asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quorvel::platform::detail {

class XPCRuntimeCore {
public:
    explicit XPCRuntimeCore(std::size_t threadCount);
    ~XPCRuntimeCore();
    XPCRuntimeCore(const XPCRuntimeCore&) = delete;
    XPCRuntimeCore& operator=(const XPCRuntimeCore&) = delete;

    // The context listeners accept on; null once the runtime is gone.
    asio::io_context* io() noexcept { return contexts_.front().get(); }
    // The context a new connection runs on, the one serving the fewest
    // connections; null once the runtime is shutting down. `contextIndex`
    // is for `releaseContext` when the connection goes.
    asio::io_context* leaseContext(std::size_t& contextIndex);
    void releaseContext(std::size_t contextIndex) noexcept;

    // Listeners and connections register how they let go of their Asio
    // objects; `shutDown` calls that once the threads are joined, before the
    // I/O context goes. No registration (0) once the runtime is gone.
    std::uint64_t registerPart(std::function<void()> shutDown);
    void unregisterPart(std::uint64_t registration);

    std::uint64_t nextIdentifier() noexcept { return ++lastIdentifier_; }

    // The bytes of large incoming frames all connections may hold at once:
    // a connection takes a frame's whole size before it reads the frame,
    // so one that has its share always finishes, and gives it back after.
    bool reserveFrameBytes(std::size_t bytes) noexcept { return frameBudget_.reserve(bytes); }
    void releaseFrameBytes(std::size_t bytes) noexcept { frameBudget_.release(bytes); }
    void setFrameBudget(std::size_t bytes) noexcept { frameBudget_.setLimit(bytes); }

    bool isCallerDriven() const noexcept { return threadCount_ == 0; }
    // Runs the context's work on this thread until `done` holds or the
    // deadline passes; for a runtime without threads.
    void runUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);

    void shutDown();

private:
    void runThread(asio::io_context& context) noexcept;

    const std::size_t threadCount_;
    // One context per thread, each run by that thread alone: a readiness is
    // handled by the thread that waited for it. A context shared by all the
    // threads wakes a second one for every handler, so that one always
    // waits in the reactor, and on a virtual machine that wake-up costs
    // more than a small request's whole work.
    std::vector<std::unique_ptr<asio::io_context>> contexts_;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::vector<std::thread> threads_;
    // A thread waiting in `runUntil` while another drives.
    struct Waiter {
        const std::function<bool()>* done;
        std::condition_variable wake;
    };
    // One thread at a time runs a runtime without threads of its own.
    std::mutex drivingMutex_;
    bool driving_ = false;
    std::vector<Waiter*> waiters_;
    std::atomic<std::uint64_t> lastIdentifier_{0};
    ConnectionBounds::ByteBudget frameBudget_;

    std::mutex mutex_;
    bool shutDown_ = false;
    std::uint64_t lastRegistration_ = 0;
    std::map<std::uint64_t, std::function<void()>> parts_;
    std::vector<std::size_t> connectionsServed_;
};

} // namespace quorvel::platform::detail
