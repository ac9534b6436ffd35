#pragma once

#include "KeysteadUI/Kit/Models/HostList.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// A screen that may publish creation actions; asked each time the menu is
// looked at and again when a command runs.
class CreateActionsProvider {
public:
    virtual ~CreateActionsProvider() = default;
    virtual std::optional<QuorvelCreateActions> createActions() = 0;
};

// The File menu's two creation commands, whose meaning comes from the
// focused screen; with no focused actions (the settings window, the lock)
// both are disabled and the first reads "New Item".
class QuorvelCreationCommands {
public:
    static constexpr std::string_view defaultNewItemTitle = "New Item";
    static constexpr std::string_view newFolderTitle = "New Folder";
    static constexpr std::string_view newItemShortcut = "Ctrl+N";
    static constexpr std::string_view newFolderShortcut = "Ctrl+Shift+N";

    struct Command {
        std::string title;
        std::string shortcut;
        bool enabled = false;
        friend bool operator==(const Command&, const Command&) = default;
    };
    struct Menu {
        Command newItem;
        Command newFolder;
        friend bool operator==(const Menu&, const Menu&) = default;
    };

    // `focused` answers the focused screen's actions of the moment.
    explicit QuorvelCreationCommands(std::function<std::optional<QuorvelCreateActions>()> focused)
        : focused_(std::move(focused)) {}

    Menu menu() const;
    // Each reads the focused actions again when chosen; none: nothing.
    void newItem() const;
    void newFolder() const;

private:
    std::function<std::optional<QuorvelCreateActions>()> focused_;
};

} // namespace quorvel
