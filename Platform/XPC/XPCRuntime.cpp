#include "Platform/XPC/XPCRuntime.hpp"

#include "Platform/ProcessWide/ProcessWide.hpp"

#include "Platform/XPC/detail/XPCRuntimeCore.hpp"
#include "Platform/XPC/detail/XPCSocket.hpp"

#include <algorithm>

namespace quorvel::platform {

namespace detail {

XPCRuntimeCore::XPCRuntimeCore(std::size_t threadCount)
    : threadCount_(threadCount),
      io_(std::make_unique<asio::io_context>(static_cast<int>(std::max<std::size_t>(threadCount, 1)))) {
    work_.emplace(asio::make_work_guard(*io_));
    for (std::size_t i = 0; i < threadCount; ++i) {
        threads_.emplace_back([this] { runThread(); });
    }
}

XPCRuntimeCore::~XPCRuntimeCore() {
    shutDown();
}

void XPCRuntimeCore::runThread() noexcept {
    // Every handler of the layer ends in its own catch-all; this one only
    // keeps a thread alive should one slip through.
    while (true) {
        try {
            io_->run();
            return;
        } catch (const std::exception& error) {
            xpcLog().fault(std::string("Unexpected failure on an XPC thread: ") + error.what());
        } catch (...) {
            xpcLog().fault("Unexpected failure on an XPC thread");
        }
    }
}

void XPCRuntimeCore::runUntil(const std::function<bool()>& done,
                              std::chrono::steady_clock::time_point deadline) {
    // Whoever drives before this thread may well have run this thread's
    // handlers too: `done` may hold once the turn comes.
    {
        std::unique_lock lock(drivingMutex_);
        if (!drivingEnded_.wait_until(lock, deadline, [&] { return !driving_; })) {
            return;
        }
        driving_ = true;
    }
    while (!done()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline || !io_ || io_->stopped()) {
            break;
        }
        try {
            io_->run_one_for(deadline - now);
        } catch (const std::exception& error) {
            xpcLog().fault(std::string("Unexpected failure on an XPC thread: ") + error.what());
        } catch (...) {
            xpcLog().fault("Unexpected failure on an XPC thread");
        }
    }
    {
        const std::lock_guard lock(drivingMutex_);
        driving_ = false;
    }
    drivingEnded_.notify_one();
}

std::uint64_t XPCRuntimeCore::registerPart(std::function<void()> shutDown) {
    const std::lock_guard lock(mutex_);
    if (shutDown_) {
        return 0;
    }
    parts_.emplace(++lastRegistration_, std::move(shutDown));
    return lastRegistration_;
}

void XPCRuntimeCore::unregisterPart(std::uint64_t registration) {
    const std::lock_guard lock(mutex_);
    parts_.erase(registration);
}

void XPCRuntimeCore::shutDown() {
    std::map<std::uint64_t, std::function<void()>> parts;
    {
        const std::lock_guard lock(mutex_);
        if (shutDown_) {
            return;
        }
        shutDown_ = true;
        parts.swap(parts_);
    }
    work_.reset();
    io_->stop();
    for (std::thread& thread : threads_) {
        thread.join();
    }
    for (auto& [registration, part] : parts) {
        try {
            part();
        } catch (...) {
            xpcLog().fault("Failed to shut down part of the XPC runtime");
        }
    }
    // Handlers still queued go with the context; each holds what it serves.
    io_.reset();
}

} // namespace detail

XPCRuntime::XPCRuntime(std::size_t threadCount)
    : core_(std::make_shared<detail::XPCRuntimeCore>(threadCount)) {}

XPCRuntime::~XPCRuntime() {
    core_->shutDown();
}

bool XPCRuntime::isCallerDriven() const noexcept {
    return core_->isCallerDriven();
}

void XPCRuntime::runUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline) {
    core_->runUntil(done, deadline);
}

namespace {
constinit ProcessWide<XPCRuntime> gInstalled("XPCRuntime::shared()");
}

XPCRuntime& XPCRuntime::shared() {
    return gInstalled.get();
}

ProcessWideInstallation XPCRuntime::install(XPCRuntime& runtime) {
    return gInstalled.install(runtime);
}

} // namespace quorvel::platform
