#pragma once

#include "Platform/Notifications/NotificationCenter.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel::testing {

// Collects what an observer receives on a notification centre's thread.
class NotificationInbox {
public:
    // Only notifications that pass `filter` are kept.
    explicit NotificationInbox(std::function<bool(const platform::Notification&)> filter = {})
        : filter_(std::move(filter)) {}

    platform::NotificationCallback callback() {
        return [this](const platform::Notification& notification) {
            if (filter_ && !filter_(notification)) {
                return;
            }
            const std::lock_guard lock(mutex_);
            received_.push_back(notification);
            changed_.notify_all();
        };
    }

    // Waits for `count` notifications, then a moment longer to catch any that
    // should not come, and returns everything received.
    std::vector<platform::Notification> waitFor(std::size_t count) {
        using namespace std::chrono_literals;
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 5s, [&] { return received_.size() >= count; });
        lock.unlock();
        std::this_thread::sleep_for(100ms);
        lock.lock();
        return received_;
    }

private:
    std::function<bool(const platform::Notification&)> filter_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<platform::Notification> received_;
};

} // namespace quorvel::testing
