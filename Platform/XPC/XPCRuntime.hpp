#pragma once

#include "Platform/ProcessWide/ProcessWide.hpp"

#include <cstddef>
#include <memory>

namespace quorvel::platform {

namespace detail {
class XPCRuntimeCore;
} // namespace detail

// The I/O threads that serve a process's XPC listeners and connections. Each
// connection runs its handlers one at a time on its own serial executor;
// different connections run on the threads at once.
//
// Handlers run on these threads: work that belongs on the main thread hops
// there itself and replies later through its XPCReply. A handler that blocks
// holds one thread; one that waits for a reply on its own connection never
// gets it.
//
// Destroying the runtime invalidates the connections and stops the listeners
// still open on it (their handlers run on the destroying thread), then joins
// the threads; never destroy it from one of its own handlers. Listeners and
// connections may outlive it; they are inert then.
class XPCRuntime {
public:
    static constexpr std::size_t defaultThreadCount = 4;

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

    // For the layer's own listeners and connections.
    const std::shared_ptr<detail::XPCRuntimeCore>& core() const noexcept { return core_; }

private:
    std::shared_ptr<detail::XPCRuntimeCore> core_;
};

} // namespace quorvel::platform
