/*
 * Delivers notifications to observers within one process. A post collects the matching observers
 * under mutex_ and calls them after releasing it, so callbacks may themselves add, remove or post.
 * Each observer also has its own call mutex and removed flag: removal takes it off the list and
 * then sets the flag, after which a delivery still waiting in an executor does nothing.
 */
#include "Platform/Notifications/NotificationCenter.hpp"

#include <cmath>
#include <limits>

namespace quorvel::platform {

namespace {

constinit ProcessWide<NotificationCenter> gInstalledCenter("NotificationCenter::shared()");

} // namespace

std::optional<std::int64_t> Notification::integerUserInfo(std::string_view key) const {
    if (!userInfo || !userInfo->is_object()) {
        return std::nullopt;
    }
    const auto entry = userInfo->find(key);
    if (entry == userInfo->end()) {
        return std::nullopt;
    }
    if (entry->is_number_unsigned()) {
        const auto value = entry->get<std::uint64_t>();
        // One above the int64 maximum, 9223372036854775808, gives no value here instead of turning
        // negative in the cast.
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(value);
    }
    if (entry->is_number_integer()) {
        return entry->get<std::int64_t>();
    }
    if (entry->is_number_float()) {
        // Drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2.
        const double value = std::trunc(entry->get<double>());
        // 2^63 is exactly representable; anything at or beyond it is not an
        // int64.
        constexpr double limit = 9223372036854775808.0;
        // The lower bound itself passes, since -2^63 is an int64. The test must come before the
        // cast, which is undefined for a double out of range.
        if (!std::isfinite(value) || value >= limit || value < -limit) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(value);
    }
    return std::nullopt;
}

struct NotificationCenter::Observer {
    std::uint64_t token = 0;
    std::optional<std::string> name;
    std::optional<std::string> object;
    NotificationExecutor executor;
    NotificationCallback callback;
    // Held while the callback runs, so removal can wait for it; recursive
    // because a callback may post again or remove itself.
    std::recursive_mutex callMutex;
    bool removed = false;

    bool matches(const Notification& notification) const {
        // An unset filter matches everything, while a set object does not match a notification
        // that has none.
        return (!name || *name == notification.name) && (!object || object == notification.object);
    }

    void deliver(const Notification& notification) {
        const std::lock_guard lock(callMutex);
        if (!removed) {
            callback(notification);
        }
    }
};

NotificationCenter& NotificationCenter::shared() {
    return gInstalledCenter.get();
}

ProcessWideInstallation NotificationCenter::install(NotificationCenter& center) {
    return gInstalledCenter.install(center);
}

ObserverToken NotificationCenter::addObserver(std::optional<std::string> name,
                                              std::optional<std::string> object,
                                              NotificationExecutor executor, NotificationCallback callback) {
    auto observer = std::make_shared<Observer>();
    observer->name = std::move(name);
    observer->object = std::move(object);
    observer->executor = std::move(executor);
    observer->callback = std::move(callback);
    const std::lock_guard lock(mutex_);
    // Numbered under the lock, so two observers added at once get different tokens.
    observer->token = nextToken_++;
    observers_.push_back(observer);
    return ObserverToken{observer->token};
}

void NotificationCenter::removeObserver(ObserverToken token) {
    // Keeps the observer alive after it is erased, so that its callMutex can be taken once mutex_
    // is free. Waiting for a callback with mutex_ held would deadlock if that callback adds,
    // removes or posts.
    std::shared_ptr<Observer> removed;
    {
        const std::lock_guard lock(mutex_);
        for (auto it = observers_.begin(); it != observers_.end(); ++it) {
            if ((*it)->token == token.value) {
                removed = *it;
                observers_.erase(it);
                break;
            }
        }
    }
    if (removed) {
        // Waits for a callback running on another thread; within the callback itself the recursive
        // mutex lets this through at once.
        const std::lock_guard lock(removed->callMutex);
        removed->removed = true;
    }
}

void NotificationCenter::post(const Notification& notification) {
    std::vector<std::shared_ptr<Observer>> receivers;
    {
        const std::lock_guard lock(mutex_);
        for (const auto& observer : observers_) {
            if (observer->matches(notification)) {
                receivers.push_back(observer);
            }
        }
    }
    for (const auto& observer : receivers) {
        if (observer->executor) {
            // The task holds its own copies of the observer pointer and the notification, because
            // the executor may run it after post has returned.
            observer->executor([observer, notification] { observer->deliver(notification); });
        } else {
            observer->deliver(notification);
        }
    }
}

void NotificationCenter::post(std::string name, std::optional<std::string> object,
                              std::optional<json::Json> userInfo) {
    post(Notification{std::move(name), std::move(object), std::move(userInfo)});
}

} // namespace quorvel::platform
