/*
 * Builds menu entries as plain values and looks them up again by title. The factories set only
 * what their kind needs and leave the other fields at their defaults, and the two modifiers chain
 * onto a fresh entry. Lookup and title listing read the same tree without running any action.
 */
#include "KeysteadUI/Kit/Models/MenuContent.hpp"

namespace quorvel {

MenuEntry MenuEntry::button(std::string title, std::string systemImage, std::function<void()> action,
                            bool enabled) {
    MenuEntry entry;
    entry.kind = Kind::action;
    entry.title = std::move(title);
    entry.systemImage = std::move(systemImage);
    entry.action = std::move(action);
    entry.enabled = enabled;
    return entry;
}

MenuEntry MenuEntry::submenu(std::string title, std::string systemImage, std::vector<MenuEntry> children) {
    MenuEntry entry;
    entry.kind = Kind::submenu;
    entry.title = std::move(title);
    entry.systemImage = std::move(systemImage);
    entry.children = std::move(children);
    return entry;
}

MenuEntry MenuEntry::separator() {
    MenuEntry entry;
    entry.kind = Kind::separator;
    return entry;
}

MenuEntry MenuEntry::text(std::string title) {
    MenuEntry entry;
    entry.kind = Kind::text;
    entry.title = std::move(title);
    entry.enabled = false;
    return entry;
}

MenuEntry MenuEntry::section(std::string title) {
    // Starting from text() also leaves the heading disabled.
    auto entry = text(std::move(title));
    entry.kind = Kind::section;
    return entry;
}

// Works on an expiring entry and returns a reference to that same object, so the result must be
// moved into a value before the full expression ends.
MenuEntry&& MenuEntry::disabled(bool isDisabled) && {
    enabled = !isDisabled;
    return std::move(*this);
}

MenuEntry&& MenuEntry::makeDestructive() && {
    destructive = true;
    return std::move(*this);
}

// The result points into `menu` and lasts only while its vectors stay unchanged. An empty title
// list gives null, and a disabled entry is still found.
const MenuEntry* findMenuEntry(const MenuContent& menu, const std::vector<std::string_view>& titles) {
    const MenuContent* level = &menu;
    const MenuEntry* found = nullptr;
    for (const auto title : titles) {
        found = nullptr;
        for (const auto& entry : *level) {
            if (entry.kind != MenuEntry::Kind::separator && entry.title == title) {
                // With duplicate titles the first one wins, and only its children are searched for
                // the next title.
                found = &entry;
                break;
            }
        }
        if (found == nullptr) {
            return nullptr;
        }
        level = &found->children;
    }
    return found;
}

std::vector<std::string> menuTitles(const MenuContent& menu) {
    std::vector<std::string> titles;
    titles.reserve(menu.size());
    for (const auto& entry : menu) {
        titles.push_back(entry.kind == MenuEntry::Kind::separator ? "\u2014" : entry.title);
    }
    return titles;
}

} // namespace quorvel
