#pragma once

#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <optional>
#include <string_view>

namespace quorvel {

// The interface text size the person chose in the settings, independent of
// the desktop's: every font token and the sizes that follow text (rows,
// panels) step with it.
struct AppInterfaceTextSize {
    enum class Size { small, medium, large };

    static constexpr std::string_view defaultsKey = "appInterfaceTextSize";
    // Posted on the process's notification centre after a setting of the
    // standard defaults changed, so cached readings are dropped.
    static constexpr std::string_view defaultsDidChangeNotification = "UserDefaultsDidChangeNotification";

    // The stored size, read now; small when the key is unset or holds
    // anything but "small", "medium" or "large".
    static Size current(platform::UserDefaults& defaults);
    static std::string_view rawValue(Size size) noexcept;
    static std::optional<Size> fromRawValue(std::string_view text) noexcept;

    AppInterfaceTextSize() = delete;
};

// The size as the screens read it on every paint: kept from the last read
// until the defaults say they changed, so no font lookup touches the
// settings file.
class InterfaceTextSizeSetting {
public:
    // `notifications` may be absent: then only `invalidate` drops the
    // reading.
    InterfaceTextSizeSetting(platform::UserDefaults& defaults, platform::NotificationCenter* notifications);
    ~InterfaceTextSizeSetting();
    InterfaceTextSizeSetting(const InterfaceTextSizeSetting&) = delete;
    InterfaceTextSizeSetting& operator=(const InterfaceTextSizeSetting&) = delete;

    AppInterfaceTextSize::Size current();
    void invalidate() noexcept { cached_.reset(); }

private:
    platform::UserDefaults& defaults_;
    platform::NotificationCenter* notifications_;
    platform::ObserverToken token_{};
    std::optional<AppInterfaceTextSize::Size> cached_;
};

} // namespace quorvel
