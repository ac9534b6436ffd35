#pragma once

#include "Platform/UserDefaults/UserDefaults.hpp"

#include <string_view>

namespace quorvel {

// The interface text size the person chose in the settings, which the
// panels' sizes follow.
struct AppInterfaceTextSize {
    enum class Size { small, medium, large };

    static constexpr std::string_view defaultsKey = "appInterfaceTextSize";

    // The stored size; small when the key is unset or holds anything but
    // "small", "medium" or "large".
    static Size current(platform::UserDefaults& defaults);

    AppInterfaceTextSize() = delete;
};

} // namespace quorvel
