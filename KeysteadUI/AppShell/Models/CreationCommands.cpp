/*
 * Builds the creation menu and runs its commands against whatever actions are focused at the
 * moment of each call; with none, both entries stay listed but disabled.
 */
#include "KeysteadUI/AppShell/Models/CreationCommands.hpp"

namespace quorvel {

QuorvelCreationCommands::Menu QuorvelCreationCommands::menu() const {
    const auto actions = focused_();
    const bool enabled = actions.has_value();
    return {{enabled ? actions->newItemTitle : std::string(defaultNewItemTitle), std::string(newItemShortcut),
             enabled},
            {std::string(newFolderTitle), std::string(newFolderShortcut), enabled}};
}

void QuorvelCreationCommands::newItem() const {
    // The menu enables entries by the presence of actions alone, so an unset callback is caught
    // here.
    if (const auto actions = focused_(); actions && actions->newItem) {
        actions->newItem();
    }
}

void QuorvelCreationCommands::newFolder() const {
    if (const auto actions = focused_(); actions && actions->newFolder) {
        actions->newFolder();
    }
}

} // namespace quorvel
