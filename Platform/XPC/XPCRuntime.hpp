#pragma once

#include "Platform/ProcessWide/ProcessWide.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>

namespace quorvel::platform {

namespace detail {
class XPCRuntimeCore;
} // namespace detail

// The I/O threads that serve a process's XPC listeners and connections. Each
// connection is served by one thread, the one serving the fewest connections
// when it was made, and runs its handlers one at a time; connections on
// different threads run at once.
//
// Handlers run on these threads: work that belongs on the main thread, or
// that waits (for a person, say), hops elsewhere itself and replies later
// through its XPCReply. A handler that blocks holds its thread and every
// connection that thread serves; one that waits for a reply on its own
// connection never gets it.
//
// A runtime made with no threads (`callerDriven`) runs that work only on the
// threads waiting for a reply in `wait`, one of them at a time: a thread
// that waits alone reads its own reply instead of having an I/O thread read
// it and wake the waiter. While one drives, the others sleep until it has
// run what answers them, and one of them drives once it stops; no waiter
// waits for a reply other than its own. Its handlers run only while a
// thread waits.
//
// Destroying the runtime invalidates the connections and stops the listeners
// still open on it (their handlers run on the destroying thread), then joins
// the threads; never destroy it from one of its own handlers. Listeners and
// connections may outlive it; they are inert then.
class XPCRuntime {
public:
    static constexpr std::size_t defaultThreadCount = 4;
    static constexpr std::size_t callerDriven = 0;
    // The bytes of large incoming frames (over 16 KiB) that the connections
    // of a runtime hold at once; a connection whose next frame would pass it
    // reads nothing more until others have finished theirs.
    static constexpr std::size_t defaultFrameBudget = 192 * 1024 * 1024;

    explicit XPCRuntime(std::size_t threadCount = defaultThreadCount);
    ~XPCRuntime();
    XPCRuntime(const XPCRuntime&) = delete;
    XPCRuntime& operator=(const XPCRuntime&) = delete;

    // The runtime the program's main installed; std::logic_error when none
    // is.
    static XPCRuntime& shared();
    // Makes `runtime` the process's until the installation ends; refused
    // while another is installed.
    static ProcessWideInstallation install(XPCRuntime& runtime);

    // Waits until `future` is ready or `timeout` has passed; a runtime
    // without threads does its work on this thread meanwhile, whenever no
    // other thread waiting in it does.
    // (A std::future or a std::shared_future.)
    template <class Future>
    std::future_status wait(Future& future, std::chrono::milliseconds timeout) {
        if (!isCallerDriven()) {
            return future.wait_for(timeout);
        }
        runUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                 std::chrono::steady_clock::now() + timeout);
        return future.wait_for(std::chrono::seconds(0));
    }

    bool isCallerDriven() const noexcept;
    void setFrameBudget(std::size_t bytes) noexcept;

    // For the layer's own listeners and connections.
    const std::shared_ptr<detail::XPCRuntimeCore>& core() const noexcept { return core_; }

private:
    void runUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);

    std::shared_ptr<detail::XPCRuntimeCore> core_;
};

} // namespace quorvel::platform
