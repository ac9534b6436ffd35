#include "KeysteadCore/Logging/CoreLogger.hpp"

#include <algorithm>
#include <condition_variable>

namespace quorvel {

struct CoreLogger::Subscription::Subscriber {
    Handler handler;
    std::mutex mutex;
    std::condition_variable idle;
    std::atomic<bool> active{true};
    int deliveries = 0; // running on any thread, guarded by mutex
};

namespace {

using Subscriber = CoreLogger::Subscription::Subscriber;

// Handlers running on this thread, innermost last; lets a handler cancel its
// own subscription without waiting for itself.
thread_local std::vector<const Subscriber*> runningHere;

constinit platform::ProcessWide<CoreLogger> gInstalled("CoreLogger::shared()");

} // namespace

CoreLogger::Subscription& CoreLogger::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        cancel();
        subscriber_ = std::move(other.subscriber_);
    }
    return *this;
}

void CoreLogger::Subscription::cancel() noexcept {
    const std::shared_ptr<Subscriber> subscriber = std::move(subscriber_);
    if (!subscriber) {
        return;
    }
    const auto mine = std::count(runningHere.begin(), runningHere.end(), subscriber.get());
    Handler released;
    {
        std::unique_lock lock(subscriber->mutex);
        subscriber->active = false;
        subscriber->idle.wait(lock, [&] { return subscriber->deliveries == mine; });
        if (mine == 0) {
            released = std::move(subscriber->handler);
        }
    }
    // `released` goes here, outside the lock, with whatever it captured.
}

CoreLogger::Subscription CoreLogger::LogSubject::subscribe(Handler handler) {
    auto subscriber = std::make_shared<Subscriber>();
    subscriber->handler = std::move(handler);
    std::lock_guard lock(mutex_);
    std::erase_if(subscribers_, [](const auto& s) { return !s->active; });
    subscribers_.push_back(subscriber);
    return Subscription(std::move(subscriber));
}

void CoreLogger::LogSubject::send(const LogEntry& entry) {
    std::vector<std::shared_ptr<Subscriber>> present;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(subscribers_, [](const auto& s) { return !s->active; });
        present = subscribers_;
    }
    for (const auto& subscriber : present) {
        {
            std::lock_guard lock(subscriber->mutex);
            if (!subscriber->active) {
                continue;
            }
            ++subscriber->deliveries;
        }
        runningHere.push_back(subscriber.get());
        try {
            subscriber->handler(entry);
        } catch (...) {
            // A listener's fault must not cost the other listeners the entry
            // nor the caller its log line.
        }
        runningHere.pop_back();
        {
            std::lock_guard lock(subscriber->mutex);
            --subscriber->deliveries;
        }
        subscriber->idle.notify_all();
    }
}

CoreLogger& CoreLogger::shared() {
    return gInstalled.get();
}

platform::ProcessWideInstallation CoreLogger::install(CoreLogger& logger) {
    return gInstalled.install(logger);
}

void CoreLogger::info(std::string_view message) {
    log(LogType::info, "\u2139\uFE0F ", message);
}
void CoreLogger::error(std::string_view message) {
    log(LogType::error, "\u274C ", message);
}
void CoreLogger::success(std::string_view message) {
    log(LogType::success, "\u2705 ", message);
}

void CoreLogger::log(LogType type, std::string_view prefix, std::string_view message) {
    logSubject_.send(LogEntry{platform::Uuid::random(), clock_.now(), std::string(message), type});

    std::string line;
    line.reserve(prefix.size() + message.size() + 1);
    line.append(prefix).append(message).push_back('\n');
    std::lock_guard lock(outputMutex_);
    output_ << line << std::flush;
}

} // namespace quorvel
