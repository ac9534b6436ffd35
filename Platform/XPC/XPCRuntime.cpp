#include "Platform/XPC/XPCRuntime.hpp"

#include "Platform/ProcessWide/ProcessWide.hpp"

#include "Platform/XPC/detail/XPCRuntimeCore.hpp"
#include "Platform/XPC/detail/XPCSocket.hpp"

#include <algorithm>

namespace quorvel::platform {

namespace detail {

XPCRuntimeCore::XPCRuntimeCore(std::size_t threadCount)
    : threadCount_(threadCount), frameBudget_(XPCRuntime::defaultFrameBudget) {
    const std::size_t contextCount = std::max<std::size_t>(threadCount, 1);
    for (std::size_t i = 0; i < contextCount; ++i) {
        // A hint of one: the context never hands work to another thread.
        contexts_.push_back(std::make_unique<asio::io_context>(1));
        work_.push_back(asio::make_work_guard(*contexts_.back()));
    }
    connectionsServed_.assign(contextCount, 0);
    for (std::size_t i = 0; i < threadCount; ++i) {
        threads_.emplace_back([this, context = contexts_[i].get()] { runThread(*context); });
    }
}

XPCRuntimeCore::~XPCRuntimeCore() {
    shutDown();
}

void XPCRuntimeCore::runThread(asio::io_context& context) noexcept {
    // Every handler of the layer ends in its own catch-all; this one only
    // keeps a thread alive should one slip through.
    while (true) {
        try {
            context.run();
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
    // One waiting thread at a time drives the context; the others sleep
    // until what it ran has answered them, or until it stops driving and
    // one of them takes over. So a thread reads its own reply whenever it
    // is the only one waiting, and a reply that takes minutes holds up no
    // other waiter: whoever drives hands every other reply on at once.
    asio::io_context* context = contexts_.front().get();
    std::unique_lock lock(drivingMutex_);
    Waiter self{&done, {}};
    while (!done()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline || context == nullptr || context->stopped()) {
            break;
        }
        if (driving_) {
            waiters_.push_back(&self);
            self.wake.wait_until(lock, deadline);
            std::erase(waiters_, &self);
            continue;
        }
        driving_ = true;
        lock.unlock();
        try {
            context->run_one_for(deadline - now);
        } catch (const std::exception& error) {
            xpcLog().fault(std::string("Unexpected failure on an XPC thread: ") + error.what());
        } catch (...) {
            xpcLog().fault("Unexpected failure on an XPC thread");
        }
        lock.lock();
        driving_ = false;
        for (Waiter* waiter : waiters_) {
            if ((*waiter->done)()) {
                waiter->wake.notify_one();
            }
        }
    }
    // The next waiter drives, if this thread was driving when it left.
    if (!driving_ && !waiters_.empty()) {
        waiters_.front()->wake.notify_one();
    }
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

asio::io_context* XPCRuntimeCore::leaseContext(std::size_t& contextIndex) {
    const std::lock_guard lock(mutex_);
    if (shutDown_) {
        return nullptr;
    }
    contextIndex = static_cast<std::size_t>(
        std::min_element(connectionsServed_.begin(), connectionsServed_.end()) - connectionsServed_.begin());
    ++connectionsServed_[contextIndex];
    return contexts_[contextIndex].get();
}

void XPCRuntimeCore::releaseContext(std::size_t contextIndex) noexcept {
    const std::lock_guard lock(mutex_);
    --connectionsServed_[contextIndex];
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
    work_.clear();
    for (auto& context : contexts_) {
        context->stop();
    }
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
    // Handlers still queued go with the contexts; each holds what it serves.
    for (auto& context : contexts_) {
        context.reset();
    }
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

void XPCRuntime::setFrameBudget(std::size_t bytes) noexcept {
    core_->setFrameBudget(bytes);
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
