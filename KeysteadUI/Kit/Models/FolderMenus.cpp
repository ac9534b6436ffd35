/*
 * Turns flat folder paths into a nested destination menu, and opens a folder after a delay during
 * a drag. For a menu, content() asks folderTree() for the forest, and MenuBuilder then recurses
 * from each root into entries whose actions report the chosen path. The copy menu only fills in a
 * MoveToFolderMenu and takes the same route. The spring loader shares nothing with the menus: it
 * keeps one armed path beside the handle of its scheduled work.
 */
#include "KeysteadUI/Kit/Models/FolderMenus.hpp"

#include "KeysteadUI/Kit/Models/BrowseTexts.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <set>

namespace quorvel {

namespace {

bool localizedFolderLess(const std::string& a, const std::string& b) {
    return platform::text::localizedCaseInsensitiveCompare(a, b) < 0;
}

// Needed although the paths arrive sorted: comparing whole paths sets a slash against letters of
// longer names, so siblings need not come out in name order.
void sortLevels(std::vector<MoveToFolderMenuNode>& nodes) {
    for (auto& node : nodes) {
        sortLevels(node.children);
    }
    std::stable_sort(nodes.begin(), nodes.end(),
                     [](const MoveToFolderMenuNode& a, const MoveToFolderMenuNode& b) {
                         return localizedFolderLess(a.name, b.name);
                     });
}

// Walks down one level per component and makes what is missing: "Work/Clients" on an empty forest
// makes "Work", then "Work/Clients" beneath it. A later "Work" finds its node and adds nothing.
void insertPath(std::vector<MoveToFolderMenuNode>& roots, const std::string& path) {
    std::vector<MoveToFolderMenuNode>* level = &roots;
    std::string fullPath;
    for (const auto component : platform::text::components(path, '/')) {
        if (component.empty()) {
            continue;
        }
        fullPath = fullPath.empty() ? std::string(component) : fullPath + "/" + std::string(component);
        auto found = std::find_if(level->begin(), level->end(), [&](const MoveToFolderMenuNode& node) {
            return node.fullPath == fullPath;
        });
        if (found == level->end()) {
            level->push_back({std::string(component), fullPath, {}});
            // push_back may have moved the nodes, so the iterator is taken afresh before its
            // children become the next level.
            found = level->end() - 1;
        }
        level = &found->children;
    }
}

} // namespace

std::vector<MoveToFolderMenuNode> MoveToFolderMenu::folderTree() const {
    const auto excluded = normalizedFolderPath(excludedFolderPath);
    std::vector<std::string> paths;
    std::set<std::string> seen;
    for (const auto& path : folderPaths) {
        auto normalized = normalizedFolderPath(path);
        if (!normalized || !seen.insert(*normalized).second) {
            continue;
        }
        // The added slash limits the match to real descendants: excluding "Work" drops
        // "Work/Clients" but keeps "Workshop".
        if (excluded && (*normalized == *excluded || normalized->starts_with(*excluded + "/"))) {
            continue;
        }
        paths.push_back(std::move(*normalized));
    }
    std::stable_sort(paths.begin(), paths.end(), localizedFolderLess);
    std::vector<MoveToFolderMenuNode> roots;
    for (const auto& path : paths) {
        insertPath(roots, path);
    }
    sortLevels(roots);
    return roots;
}

namespace {

struct MenuBuilder {
    const MoveToFolderMenu& menu;

    bool isCurrent(const MoveToFolderMenuNode& node) const {
        // The current path is compared as given with a normalised one, so only an exact match
        // marks the folder.
        return menu.currentFolderPath && *menu.currentFolderPath == node.fullPath;
    }

    std::string symbol(const MoveToFolderMenuNode& node) const {
        return isCurrent(node) && menu.disablesCurrentFolder ? "checkmark" : "folder";
    }

    MenuEntry destination(const std::string& title, const MoveToFolderMenuNode& node) const {
        // Copied because the action may run after the menu and the local tree are gone.
        auto onMove = menu.onMove;
        auto path = node.fullPath;
        auto entry = MenuEntry::button(title, symbol(node), [onMove, path] {
            if (onMove) {
                onMove(path);
            }
        });
        entry.enabled = !(isCurrent(node) && menu.disablesCurrentFolder);
        return entry;
    }

    // A folder with children becomes a submenu, so its own destination is the first entry inside.
    // When the current folder is disabled, only that entry is; the submenu stays enabled and its
    // subfolders can still be reached.
    MenuEntry entry(const MoveToFolderMenuNode& node) const {
        if (node.children.empty()) {
            return destination(node.name, node);
        }
        std::vector<MenuEntry> children;
        children.push_back(destination(menu.destinationActionTitle, node));
        children.push_back(MenuEntry::separator());
        for (const auto& child : node.children) {
            children.push_back(entry(child));
        }
        return MenuEntry::submenu(node.name, symbol(node), std::move(children));
    }
};

} // namespace

MenuContent MoveToFolderMenu::content() const {
    MenuContent entries;
    const auto tree = folderTree();
    const MenuBuilder builder{*this};
    if (tree.empty()) {
        entries.push_back(MenuEntry::text("No Folders"));
    }
    for (const auto& node : tree) {
        entries.push_back(builder.entry(node));
    }
    // Moving to the top level means something only from inside a folder, unless the flag asks for
    // it anyway. An empty optional reports that choice.
    if (currentFolderPath || showsTopLevelDestination) {
        entries.push_back(MenuEntry::separator());
        auto move = onMove;
        entries.push_back(MenuEntry::button(removeFromFolderTitle, topLevelSystemImage, [move] {
            if (move) {
                move(std::nullopt);
            }
        }));
    }
    return entries;
}

MenuEntry MoveToFolderMenu::menu() const {
    return MenuEntry::submenu(menuTitle, menuSystemImage, content());
}

MoveToFolderMenu CopyToFolderMenu::body() const {
    MoveToFolderMenu menu;
    menu.folderPaths = folderPaths;
    menu.currentFolderPath = currentFolderPath;
    menu.excludedFolderPath = std::nullopt;
    menu.removeFromFolderTitle = "Copy to Top Level";
    menu.menuTitle = menuTitle;
    menu.menuSystemImage = "doc.on.doc";
    menu.destinationActionTitle = "Copy Here";
    menu.topLevelSystemImage = "doc.on.doc";
    menu.disablesCurrentFolder = false;
    menu.showsTopLevelDestination = true;
    menu.onMove = onCopy;
    return menu;
}

void FolderSpringLoader::schedule(const std::string& path, double delay, std::function<void()> action) {
    // The delay and action of a repeated call are dropped; the first ones stay in force.
    if (pendingPath_ == path) {
        return;
    }
    cancel();
    pendingPath_ = path;
    workItem_ = scheduler_.after(delay, [this, path, action = std::move(action)] {
        if (pendingPath_ != path) {
            return;
        }
        // Cleared before the action runs, so the action may arm a folder again without that being
        // wiped afterwards.
        pendingPath_.reset();
        // A copy: releasing the handle may release this very closure.
        auto run = action;
        workItem_.reset();
        run();
    });
}

void FolderSpringLoader::cancel() {
    workItem_.reset();
    pendingPath_.reset();
}

} // namespace quorvel
