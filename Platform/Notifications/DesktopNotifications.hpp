#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::platform {

// One desktop notification, as the freedesktop notification service takes
// it. Hints are text values.
struct DesktopNotification {
    std::string applicationName = "Quorvel";
    // The id of an earlier notification this one replaces; 0 for none.
    std::uint32_t replaces = 0;
    std::string icon;
    std::string summary;
    std::string body;
    // Pairs of action key and label.
    std::vector<std::string> actions;
    std::map<std::string, std::string> hints;
    // -1: the server's default.
    std::int32_t timeoutMilliseconds = -1;
};

// The freedesktop notification service (org.freedesktop.Notifications) on
// the session bus, reached through gdbus with an argument vector. Where no
// session bus or no service answers, nothing is shown and the calls say so.
class DesktopNotifications {
public:
    explicit DesktopNotifications(std::chrono::milliseconds timeout = std::chrono::seconds(5))
        : timeout_(timeout) {}

    // Whether a notification service answers on the session bus: the
    // platform's permission to show notifications.
    bool isAuthorized() const;
    // The id the service gave the notification; none when it was not shown.
    std::optional<std::uint32_t> notify(const DesktopNotification& notification) const;
    // The same with Notify's arguments already in gdbus's text form.
    std::optional<std::uint32_t> notify(const std::vector<std::string>& arguments) const;

    // A text as a GVariant string literal.
    static std::string quoted(const std::string& text);

private:
    std::chrono::milliseconds timeout_;
};

} // namespace quorvel::platform
