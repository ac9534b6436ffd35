#pragma once

#include "Platform/Files/Json.hpp"
#include "Platform/ProcessWide/ProcessWide.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::platform {

// One posted notification. The object is a text that lets observers pick
// the notifications of one sender or topic; the user info is a JSON object
// whose values keep their JSON types when they travel between processes.
struct Notification {
    std::string name;
    std::optional<std::string> object;
    std::optional<json::Json> userInfo;

    // A user-info entry read as an integer: a JSON integer, or another JSON
    // number read as its integer part. Text, booleans, a missing entry or a
    // missing user info give no value.
    std::optional<std::int64_t> integerUserInfo(std::string_view key) const;

    friend bool operator==(const Notification&, const Notification&) = default;
};

// Identifies one registration; hand it back to remove the observer.
struct ObserverToken {
    std::uint64_t value = 0;
    friend bool operator==(const ObserverToken&, const ObserverToken&) = default;
};

// Where an observer's callback runs. Empty: on the thread that delivers.
using NotificationExecutor = std::function<void(std::function<void()>)>;
using NotificationCallback = std::function<void(const Notification&)>;

// The process-local centre. Delivery is synchronous on the posting thread,
// in registration order (an observer with an executor gets its call handed
// to that executor instead). Observers may be added and removed from any
// thread, also from inside a callback: an observer added during a delivery
// does not receive that notification, one removed during it is not called
// any more. Removing an observer waits for its callback when it runs on
// another thread, so nothing the callback uses is freed under it.
class NotificationCenter {
public:
    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // The process's default centre, as the program's main installed it;
    // std::logic_error when none is. Composition roots only.
    static NotificationCenter& shared();
    // Refused (std::logic_error) while another centre is installed.
    static ProcessWideInstallation install(NotificationCenter& center);

    // `name` and `object`: none observes every name or every object; an
    // observer of one object never receives notifications without one.
    ObserverToken addObserver(std::optional<std::string> name, std::optional<std::string> object,
                              NotificationExecutor executor, NotificationCallback callback);
    void removeObserver(ObserverToken token);

    void post(const Notification& notification);
    void post(std::string name, std::optional<std::string> object = std::nullopt,
              std::optional<json::Json> userInfo = std::nullopt);

private:
    struct Observer;

    std::mutex mutex_;
    std::uint64_t nextToken_ = 1;
    std::vector<std::shared_ptr<Observer>> observers_;
};

} // namespace quorvel::platform
