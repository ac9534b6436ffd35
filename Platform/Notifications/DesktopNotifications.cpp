/*
 * Shows desktop notifications by running gdbus as a child process for each call and reading what
 * it prints. Both the capability check and the sending go through callNotificationService, which
 * gives no value for a missing bus, a missing tool or a failed run, so callers see one kind of
 * failure. The structured notify renders its fields as GVariant text and hands them to the
 * overload that takes ready arguments, which makes the call and parses the id from the reply.
 */
#include "Platform/Notifications/DesktopNotifications.hpp"

#include "Platform/Process/Process.hpp"

#include <charconv>
#include <cstdlib>

namespace quorvel::platform {

namespace {

constexpr const char* service = "org.freedesktop.Notifications";
constexpr const char* objectPath = "/org/freedesktop/Notifications";

std::optional<std::string> callNotificationService(const std::string& method,
                                                   std::vector<std::string> arguments,
                                                   std::chrono::milliseconds timeout) {
    // An unset and an empty address both count as no session bus, and then no process is started.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const auto gdbus = findExecutable("gdbus");
    if (bus == nullptr || *bus == '\0' || !gdbus) {
        return std::nullopt;
    }
    std::vector<std::string> words = {
        "call",          "--session", "--dest",   service,
        "--object-path", objectPath,  "--method", std::string(service) + "." + method};
    // Past the options: gdbus would read a negative number (Notify's
    // timeout of -1) as an option and refuse the call.
    words.emplace_back("--");
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::error_code error;
    const auto result =
        runProcess({.executable = *gdbus, .arguments = std::move(words)}, {.timeout = timeout}, error);
    if (!result || !result->termination.succeeded()) {
        return std::nullopt;
    }
    return result->standardOutput;
}

} // namespace

// Puts a backslash before each quote and backslash, so that neither ends the literal or starts an
// escape: it's becomes 'it\'s'.
std::string DesktopNotifications::quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "'";
}

// Only the success of the call counts; the capabilities in the reply are not looked at.
bool DesktopNotifications::isAuthorized() const {
    return callNotificationService("GetCapabilities", {}, timeout_).has_value();
}

std::optional<std::uint32_t> DesktopNotifications::notify(const std::vector<std::string>& arguments) const {
    const auto text = callNotificationService("Notify", arguments, timeout_);
    if (!text) {
        return std::nullopt;
    }
    // gdbus prints the reply as "(uint32 7,)".
    const auto at = text->find("uint32 ");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    std::uint32_t id = 0;
    // Skips the 7 characters of "uint32 ", so parsing starts at the digits and stops at the comma.
    // A number too large for 32 bits is an error and gives no id.
    const char* first = text->data() + at + 7;
    if (std::from_chars(first, text->data() + text->size(), id).ec != std::errc()) {
        return std::nullopt;
    }
    return id;
}

std::optional<std::uint32_t> DesktopNotifications::notify(const DesktopNotification& notification) const {
    std::string actions = "[";
    for (const auto& action : notification.actions) {
        // The text has size 1 while it holds only the bracket, so the separator goes before each
        // action except the first: ['a', 'b'].
        actions += (actions.size() > 1 ? ", " : "") + quoted(action);
    }
    actions += "]";
    std::string hints = "{";
    for (const auto& [key, value] : notification.hints) {
        // Notify takes hints as a dictionary of variants, hence the angle brackets around each
        // value: {'k': <'v'>}.
        hints += (hints.size() > 1 ? ", " : "") + quoted(key) + ": <" + quoted(value) + ">";
    }
    hints += "}";
    // Notify's parameters are matched by position, so this order must stay.
    return notify({quoted(notification.applicationName), std::to_string(notification.replaces),
                   quoted(notification.icon), quoted(notification.summary), quoted(notification.body),
                   actions, hints, std::to_string(notification.timeoutMilliseconds)});
}

} // namespace quorvel::platform
