#pragma once

// Internal to the XPC layer: the Asio objects behind XPCRuntime.

#include "Platform/XPC/XPCRuntime.hpp"

#include <asio/io_context.hpp>

#include <atomic>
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

    // Null once the runtime is gone.
    asio::io_context* io() noexcept { return io_.get(); }

    // Listeners and connections register how they let go of their Asio
    // objects; `shutDown` calls that once the threads are joined, before the
    // I/O context goes. No registration (0) once the runtime is gone.
    std::uint64_t registerPart(std::function<void()> shutDown);
    void unregisterPart(std::uint64_t registration);

    std::uint64_t nextIdentifier() noexcept { return ++lastIdentifier_; }

    void shutDown();

private:
    void runThread() noexcept;

    std::unique_ptr<asio::io_context> io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::vector<std::thread> threads_;
    std::atomic<std::uint64_t> lastIdentifier_{0};

    std::mutex mutex_;
    bool shutDown_ = false;
    std::uint64_t lastRegistration_ = 0;
    std::map<std::uint64_t, std::function<void()>> parts_;
};

} // namespace quorvel::platform::detail
