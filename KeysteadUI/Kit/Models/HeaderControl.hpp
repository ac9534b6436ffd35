#pragma once

#include "KeysteadUI/Kit/Models/DesignSystem.hpp"
#include "KeysteadUI/Kit/Models/MenuContent.hpp"

#include <functional>
#include <optional>
#include <string>

namespace quorvel {

// A control of the list header.
struct HeaderControl {
    enum class Kind { menu, button, textButton };
    Kind kind = Kind::button;
    std::string title;
    std::string systemImage;
    std::string toolTip;
    std::string accessibilityLabel;
    std::string accessibilityValue;
    bool enabled = true;
    bool destructive = false;
    bool semibold = false;
    std::optional<ColorToken> color;
    MenuContent menu;
    // When set, the menu is made by this when it opens instead, for menus
    // whose entries cost a walk over the list.
    std::function<MenuContent()> makeMenu;
    std::function<void()> action;

    MenuContent menuContent() const { return makeMenu ? makeMenu() : menu; }
};

} // namespace quorvel
