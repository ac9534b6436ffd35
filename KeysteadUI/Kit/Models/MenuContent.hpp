#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// One entry of a menu, built as data when the menu opens and only then
// turned into a widget: its titles, symbols, enablement and order can be
// checked without a display.
struct MenuEntry {
    enum class Kind { action, submenu, separator, text, section };

    Kind kind = Kind::action;
    std::string title;
    // A symbol name of the icon table; empty for none.
    std::string systemImage;
    bool enabled = true;
    bool destructive = false;
    std::string toolTip;
    std::string accessibilityLabel;
    std::string accessibilityValue;
    std::vector<MenuEntry> children;
    std::function<void()> action;
    // A check mark beside the title; none for an entry that is no choice.
    std::optional<bool> checked;
    // A key sequence shown beside the title, in Qt's portable text
    // ("Meta+Shift+I"); the menu itself does not take the key.
    std::string shortcut;

    static MenuEntry button(std::string title, std::string systemImage, std::function<void()> action,
                            bool enabled = true);
    static MenuEntry submenu(std::string title, std::string systemImage, std::vector<MenuEntry> children);
    static MenuEntry separator();
    // A line that only informs ("No Folders").
    static MenuEntry text(std::string title);
    // A section's heading, as a menu draws it above the entries that follow.
    static MenuEntry section(std::string title);

    MenuEntry&& disabled(bool isDisabled = true) &&;
    MenuEntry&& makeDestructive() &&;
};

using MenuContent = std::vector<MenuEntry>;

// The entry reached by following titles from the top; none when a title is
// missing on the way.
// Test hook: tests and walks press a menu entry by its titles.
const MenuEntry* findMenuEntry(const MenuContent& menu, const std::vector<std::string_view>& titles);
// The titles of one level, separators as "—", for tests and reports.
std::vector<std::string> menuTitles(const MenuContent& menu);

// A confirmation or error alert as data; the presenter shows it window
// modal, Cancel its Escape button.
struct AlertButton {
    enum class Role { cancel, destructive, normal };
    std::string title;
    Role role = Role::normal;
    std::function<void()> action;
};

struct AlertContent {
    std::string title;
    std::optional<std::string> message;
    std::vector<AlertButton> buttons;
    // Called after whichever button closed it, as clearing its request.
    std::function<void()> onDismiss;
};

} // namespace quorvel
