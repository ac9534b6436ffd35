/*
 * Turns the stored setting into a size by exact, case-sensitive match, so "Large" ends up small
 * just as an unset key does.
 */
#include "KeysteadUI/ApprovalPanels/Models/AppInterfaceTextSize.hpp"

#include <string>

namespace quorvel {

AppInterfaceTextSize::Size AppInterfaceTextSize::current(platform::UserDefaults& defaults) {
    const auto stored = defaults.value<std::string>(defaultsKey);
    if (stored == "medium") {
        return Size::medium;
    }
    if (stored == "large") {
        return Size::large;
    }
    return Size::small;
}

} // namespace quorvel
