/*
 * Reads settings from the shared defaults suite, turning loosely typed stored values into numbers
 * and Booleans, and builds the lists the duration pickers show. A read fetches the raw object and
 * passes it through the converters below, so an absent key and an unreadable value both come back
 * as none. The picker functions hold no state beyond their constant preset tables: they take an
 * optional stored number and return choices whose exact seconds selectedIndex later matches. The
 * shortcut class at the end keeps one flag and tells its observers when it flips.
 */
#include "KeysteadUI/Settings/Models/SettingsKeys.hpp"

#include "KeysteadUI/Kit/Models/AppInterfaceTextSize.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace quorvel {

namespace {

// Text counts only if the whole of it parses: "15" gives 15, while "15s", " 15" and an empty text
// give none.
std::optional<double> numberOf(const platform::DefaultsValue& value) {
    if (const auto number = value.as<double>()) {
        return *number;
    }
    if (const auto integer = value.as<std::int64_t>()) {
        return static_cast<double>(*integer);
    }
    if (const auto flag = value.as<bool>()) {
        return *flag ? 1.0 : 0.0;
    }
    if (const auto text = value.as<std::string>()) {
        double parsed = 0;
        const auto* end = text->data() + text->size();
        const auto [stop, error] = std::from_chars(text->data(), end, parsed);
        if (error == std::errc() && stop == end && !text->empty()) {
            return parsed;
        }
    }
    return std::nullopt;
}

std::optional<bool> booleanOf(const platform::DefaultsValue& value) {
    if (const auto flag = value.as<bool>()) {
        return *flag;
    }
    // Text is settled here and never reaches the numeric rule below, so "2" reads as false
    // although numberOf would give 2. The match is case-sensitive: "yes" is false too.
    if (const auto text = value.as<std::string>()) {
        if (*text == "YES" || *text == "true" || *text == "1") {
            return true;
        }
        return false;
    }
    if (const auto number = numberOf(value)) {
        return *number != 0;
    }
    return std::nullopt;
}

} // namespace

bool SettingsStore::contains(std::string_view key) const {
    return defaults_.object(key).has_value();
}

std::optional<double> SettingsStore::number(std::string_view key) const {
    const auto stored = defaults_.object(key);
    if (!stored) {
        return std::nullopt;
    }
    const auto number = numberOf(*stored);
    // The text "nan" parses as a number, so NaN is dropped here; callers can then compare the
    // result safely.
    if (!number || std::isnan(*number)) {
        return std::nullopt;
    }
    return number;
}

std::optional<bool> SettingsStore::boolean(std::string_view key) const {
    const auto stored = defaults_.object(key);
    return stored ? booleanOf(*stored) : std::nullopt;
}

std::optional<std::string> SettingsStore::text(std::string_view key) const {
    return defaults_.value<std::string>(key);
}

std::error_code SettingsStore::set(std::string_view key, platform::DefaultsValue value) {
    const auto error = defaults_.set(key, std::move(value));
    // Posted even when the write returned an error, so a notification does not prove that the
    // value changed.
    if (notifications_ != nullptr) {
        notifications_->post(std::string(AppInterfaceTextSize::defaultsDidChangeNotification));
    }
    return error;
}

namespace SettingsChoices {

const std::vector<DurationChoice>& durationPresets() {
    static const std::vector<DurationChoice> presets = {
        {15, "15 seconds"}, {60, "1 minute"},   {1800, "30 minutes"},
        {7200, "2 hours"},  {28800, "8 hours"}, {86400, "24 hours"},
    };
    return presets;
}

const std::vector<DurationChoice>& autoLockChoices() {
    static const std::vector<DurationChoice> choices = {
        {0, "Immediately"},   {60, "1 minute"}, {300, "5 minutes"}, {900, "15 minutes"},
        {1800, "30 minutes"}, {3600, "1 hour"}, {-1, "Never"},
    };
    return choices;
}

// 7200 gives "2 hours", 5400 is no whole number of hours and gives "90 minutes", and 90 gives "90
// seconds". A negative count reads "0 seconds".
std::string fullDurationLabel(std::int64_t seconds) {
    const auto counted = [](std::int64_t count, const char* unit) {
        return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
    };
    if (seconds < 0) {
        return counted(0, "second");
    }
    if (seconds >= 3600 && seconds % 3600 == 0) {
        return counted(seconds / 3600, "hour");
    }
    if (seconds >= 60 && seconds % 60 == 0) {
        return counted(seconds / 60, "minute");
    }
    return counted(seconds, "second");
}

double effectiveSSHSessionTTL(std::optional<double> stored) {
    if (!stored || std::isnan(*stored)) {
        return SettingsDefaults::sshSessionTTL;
    }
    if (*stored < 0) {
        return SettingsDefaults::maximumTTL;
    }
    if (*stored == 0) {
        return SettingsDefaults::sshSessionTTL;
    }
    return std::min(*stored, SettingsDefaults::maximumTTL);
}

std::vector<DurationChoice> sshApprovalDurationChoices(std::optional<double> stored) {
    const auto& presets = durationPresets();
    const double value = stored.value_or(SettingsDefaults::sshSessionTTL);
    if (std::any_of(presets.begin(), presets.end(),
                    [value](const DurationChoice& choice) { return choice.seconds == value; })) {
        return presets;
    }
    // The effective duration is always finite, so truncating it is defined.
    const auto whole = static_cast<std::int64_t>(std::trunc(effectiveSSHSessionTTL(stored)));
    // The choice keeps the raw stored value so that selectedIndex can find it; only the label uses
    // the effective duration. A stored -1 becomes {-1, "24 hours"}, ahead of the six presets.
    std::vector<DurationChoice> choices{{value, fullDurationLabel(whole)}};
    choices.insert(choices.end(), presets.begin(), presets.end());
    return choices;
}

std::vector<DurationChoice> mcpAdmissionDurationChoices(std::optional<double> storedMaximum) {
    const double stored = storedMaximum.value_or(SettingsDefaults::mcpAdmissionMaximumTTL);
    // Zero, negative and NaN all fail the comparison and mean the full 86400.
    const double maximum =
        stored > 0 ? std::min(stored, SettingsDefaults::maximumTTL) : SettingsDefaults::maximumTTL;
    std::vector<DurationChoice> choices;
    for (const auto& preset : durationPresets()) {
        if (preset.seconds <= maximum) {
            choices.push_back(preset);
        }
    }
    // With a maximum of 5400 the presets 15, 60 and 1800 stay and {5400, "90 minutes"} is added. A
    // maximum of 0.5 keeps no preset; its label is raised to "1 second" while its seconds stay
    // 0.5.
    if (std::none_of(choices.begin(), choices.end(),
                     [maximum](const DurationChoice& choice) { return choice.seconds == maximum; })) {
        const auto whole = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::floor(maximum)));
        choices.push_back({maximum, fullDurationLabel(whole)});
    }
    std::stable_sort(choices.begin(), choices.end(),
                     [](const DurationChoice& a, const DurationChoice& b) { return a.seconds < b.seconds; });
    return choices;
}

std::optional<std::size_t> selectedIndex(const std::vector<DurationChoice>& choices,
                                         std::optional<double> value) {
    if (!value) {
        return std::nullopt;
    }
    for (std::size_t index = 0; index < choices.size(); ++index) {
        if (choices[index].seconds == *value) {
            return index;
        }
    }
    return std::nullopt;
}

} // namespace SettingsChoices

bool DeveloperControlCenterVisibility::isVisible(const SettingsStore& store) {
    if (!store.contains(storageKey)) {
        return defaultValue;
    }
    // A value that is present but reads as no Boolean hides the item; the default of true covers
    // only an absent key.
    return store.boolean(storageKey).value_or(false);
}

void ClipboardImportShortcut::setIsRegistered(bool value) {
    if (isRegistered_ == value) {
        return;
    }
    isRegistered_ = value;
    // Observers may add or remove observers while they run, so the loop walks a copy. The lookup
    // skips one that an earlier observer removed, and one added meanwhile waits for the next
    // change.
    const auto observers = observers_;
    for (const auto& [token, observer] : observers) {
        if (observers_.count(token) != 0) {
            observer();
        }
    }
}

// Tokens start at 1 and are not reused, so a stale token cannot remove a later observer. The
// observer is not called on registration.
std::uint64_t ClipboardImportShortcut::observe(std::function<void()> observer) {
    observers_.emplace(next_, std::move(observer));
    return next_++;
}

void ClipboardImportShortcut::removeObserver(std::uint64_t token) {
    observers_.erase(token);
}

} // namespace quorvel
