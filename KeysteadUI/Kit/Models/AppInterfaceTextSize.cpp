/*
 * Maps a stored string to one of three text sizes and caches the result. fromRawValue compares
 * against the names rawValue returns, so reading and writing cannot drift apart.
 * InterfaceTextSizeSetting reads the defaults on the first current() and again only after its
 * cache was cleared.
 */
#include "KeysteadUI/Kit/Models/AppInterfaceTextSize.hpp"

#include <string>

namespace quorvel {

AppInterfaceTextSize::Size AppInterfaceTextSize::current(platform::UserDefaults& defaults) {
    const auto stored = defaults.value<std::string>(defaultsKey);
    return stored ? fromRawValue(*stored).value_or(Size::small) : Size::small;
}

std::string_view AppInterfaceTextSize::rawValue(Size size) noexcept {
    switch (size) {
    case Size::medium:
        return "medium";
    case Size::large:
        return "large";
    case Size::small:
        // Leaves the switch for the shared return, so a value outside the enum also yields a name.
        break;
    }
    return "small";
}

std::optional<AppInterfaceTextSize::Size> AppInterfaceTextSize::fromRawValue(std::string_view text) noexcept {
    for (const auto size : {Size::small, Size::medium, Size::large}) {
        // The match is exact, case included: "Large" gives nullopt, which current() turns into
        // small.
        if (text == rawValue(size)) {
            return size;
        }
    }
    return std::nullopt;
}

InterfaceTextSizeSetting::InterfaceTextSizeSetting(platform::UserDefaults& defaults,
                                                   platform::NotificationCenter* notifications)
    : defaults_(defaults), notifications_(notifications) {
    if (notifications_ != nullptr) {
        // Delivered on the posting thread; the flag it clears is read on the
        // main thread, where the settings screens post from.
        token_ = notifications_->addObserver(std::string(AppInterfaceTextSize::defaultsDidChangeNotification),
                                             std::nullopt, {},
                                             [this](const platform::Notification&) { invalidate(); });
    }
}

InterfaceTextSizeSetting::~InterfaceTextSizeSetting() {
    // The observer captured a bare this, so it must be gone before the object is; the notification
    // centre has to outlive this object.
    if (notifications_ != nullptr) {
        notifications_->removeObserver(token_);
    }
}

AppInterfaceTextSize::Size InterfaceTextSizeSetting::current() {
    if (!cached_) {
        cached_ = AppInterfaceTextSize::current(defaults_);
    }
    return *cached_;
}

} // namespace quorvel
