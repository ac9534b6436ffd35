#pragma once

#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The settings the window writes and the bridge, the SSH agent, the MCP
// proxy, the app lock and the status-bar menu read, all in the shared suite
// "app.quorvel". Nothing is validated on write: each reader's own rule
// decides what an unusual value means.
namespace SettingsKeys {
inline constexpr std::string_view cliSessionTTL = "cliSessionTTL";
inline constexpr std::string_view sshSessionTTL = "sshSessionTTL";
inline constexpr std::string_view mcpAdmissionTTL = "mcpAdmissionTTL";
inline constexpr std::string_view mcpAdmissionMaximumTTL = "mcpAdmissionMaximumTTL";
inline constexpr std::string_view cliAccessEnabled = "cliAccessEnabled";
inline constexpr std::string_view mcpAccessEnabled = "mcpAccessEnabled";
inline constexpr std::string_view appAutoLockTimeout = "appAutoLockTimeout";
inline constexpr std::string_view passwordLength = "passwordLength";
inline constexpr std::string_view passwordIncludeUppercase = "passwordIncludeUppercase";
inline constexpr std::string_view passwordIncludeLowercase = "passwordIncludeLowercase";
inline constexpr std::string_view passwordIncludeNumbers = "passwordIncludeNumbers";
inline constexpr std::string_view passwordIncludeSymbols = "passwordIncludeSymbols";
inline constexpr std::string_view appInterfaceTextSize = "appInterfaceTextSize";
inline constexpr std::string_view showDeveloperControlCenter = "showDeveloperControlCenter";
} // namespace SettingsKeys

// The value a never-written key reads as.
namespace SettingsDefaults {
inline constexpr double cliSessionTTL = 15;
inline constexpr double sshSessionTTL = 1800;
inline constexpr double mcpAdmissionTTL = 1800;
inline constexpr double mcpAdmissionMaximumTTL = 86400;
inline constexpr bool cliAccessEnabled = true;
inline constexpr bool mcpAccessEnabled = false;
inline constexpr double appAutoLockTimeout = 0;
inline constexpr std::int64_t passwordLength = 20;
inline constexpr bool passwordIncludesEachClass = true;
inline constexpr std::string_view appInterfaceTextSize = "small";
inline constexpr bool showDeveloperControlCenter = true;
// The longest time-to-live any reader accepts.
inline constexpr double maximumTTL = 86400;
// The generator's slider, and the bound of a stored length.
inline constexpr std::int64_t minimumPasswordLength = 8;
inline constexpr std::int64_t maximumPasswordLength = 64;
} // namespace SettingsDefaults

// Posted, distributed, on every change of the SSH approval duration.
inline constexpr std::string_view sshJITSettingsChangedObject = "app.quorvel.settings";

// The shared suite as the settings screens read and write it. Reads follow
// the platform's coercions (a Boolean from a non-zero number or from "YES",
// "true", "1"; a number from a Boolean or a numeric text); every write posts
// the in-process did-change notification, so cached readings (the text size,
// the tray item) follow at once.
class SettingsStore {
public:
    explicit SettingsStore(platform::UserDefaults& defaults,
                           platform::NotificationCenter* notifications = nullptr)
        : defaults_(defaults), notifications_(notifications) {}

    platform::UserDefaults& defaults() const noexcept { return defaults_; }
    bool contains(std::string_view key) const;
    // None when the key is absent or holds nothing that reads as a number.
    std::optional<double> number(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<std::string> text(std::string_view key) const;

    double number(std::string_view key, double fallback) const { return number(key).value_or(fallback); }
    bool boolean(std::string_view key, bool fallback) const { return boolean(key).value_or(fallback); }

    std::error_code set(std::string_view key, platform::DefaultsValue value);

private:
    platform::UserDefaults& defaults_;
    platform::NotificationCenter* notifications_;
};

// A picker's item: its seconds and its label.
struct DurationChoice {
    double seconds = 0;
    std::string label;
    friend bool operator==(const DurationChoice&, const DurationChoice&) = default;
};

namespace SettingsChoices {
// "15 seconds" … "24 hours": the session-duration picker's choices.
const std::vector<DurationChoice>& durationPresets();
// "Immediately" … "1 hour", "Never" (-1).
const std::vector<DurationChoice>& autoLockChoices();

// The bridge's reading of a stored SSH approval duration: negative is
// 86400, 0 is 1800, otherwise at most 86400; absent or not a number is the
// default.
double effectiveSSHSessionTTL(std::optional<double> stored);
// The presets, with an extra first choice for a stored value that is none of
// them, labelled with its effective duration.
std::vector<DurationChoice> sshApprovalDurationChoices(std::optional<double> stored);
// The presets up to the admission maximum, the maximum added when it is no
// preset, ascending.
std::vector<DurationChoice> mcpAdmissionDurationChoices(std::optional<double> storedMaximum);
// The item whose seconds equal `value` exactly; none leaves a picker
// without a selection.
std::optional<std::size_t> selectedIndex(const std::vector<DurationChoice>& choices,
                                         std::optional<double> value);
// "2 hours", "90 minutes", "45 seconds": the largest unit that divides it.
std::string fullDurationLabel(std::int64_t seconds);
} // namespace SettingsChoices

// Whether the status-bar item is shown: true until something is stored.
struct DeveloperControlCenterVisibility {
    static constexpr std::string_view storageKey = SettingsKeys::showDeveloperControlCenter;
    static constexpr bool defaultValue = true;
    static bool isVisible(const SettingsStore& store);
    DeveloperControlCenterVisibility() = delete;
};

// Whether the global clipboard-import hot key is registered now; only the
// status-bar menu's registration writes it, and the app that owns that menu
// owns this too. Main thread only.
class ClipboardImportShortcut {
public:
    static constexpr std::string_view displayText = "Super+Shift+I";

    bool isRegistered() const noexcept { return isRegistered_; }
    void setIsRegistered(bool value);

    std::uint64_t observe(std::function<void()> observer);
    void removeObserver(std::uint64_t token);

private:
    bool isRegistered_ = false;
    std::map<std::uint64_t, std::function<void()>> observers_;
    std::uint64_t next_ = 1;
};

} // namespace quorvel
