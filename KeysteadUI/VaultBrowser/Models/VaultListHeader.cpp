/*
 * Builds the controls and menus of the vault list as plain data: titles, flags and callbacks that
 * run when the user picks an entry. Header callbacks write to the shared VaultListHeaderState and
 * then report through onChange, while bulk and folder entries act through the list model, the
 * clipboard or requests set by the screen. Titles, ticks and enabled flags are snapshots taken
 * while building, so a later change shows in controls built after it. Callbacks copy ids and paths
 * but refer to the state, model and clipboard, which must outlive the controls.
 */
#include "KeysteadUI/VaultBrowser/Models/VaultListHeader.hpp"

#include "KeysteadTerms/Vault/VaultItemKind.hpp"

#include "KeysteadUI/Kit/Models/BrowseTexts.hpp"
#include "KeysteadUI/Kit/Models/FolderListScreen.hpp"
#include "KeysteadUI/VaultBrowser/Models/VaultPathLines.hpp"

namespace quorvel {

namespace {

using FolderTreeRow = VaultListViewModel::FolderTreeRow;

// Depth first, with a parent ahead of its subfolders. A row that is not a folder is skipped
// together with whatever lies under it.
void collectFolderIDs(const std::vector<FolderTreeRow>& rows, std::vector<std::string>& ids) {
    for (const auto& row : rows) {
        if (!row.folder()) {
            continue;
        }
        ids.push_back(row.id);
        if (row.children) {
            collectFolderIDs(*row.children, ids);
        }
    }
}

MenuEntry checkable(std::string title, bool checked, std::function<void()> action) {
    return FolderListHeader::checkable(std::move(title), checked, std::move(action));
}

} // namespace

// The focus and the anchor go along with the ids, so a later range selection cannot start from an
// item that is no longer selected. isActive is left alone, which is how this differs from
// endSelection.
void VaultListHeaderState::clearSelection() {
    selectionState.selectedIDs.clear();
    selectionState.focusedID.reset();
    selectionState.anchorID.reset();
}

std::string vaultKindTitle(VaultItemType type) {
    return std::string(vaultItemKind(type).pluralName);
}

// The two filters combine: the notes filter with favourites on gives "Favorite Notes", without
// favourites "Notes", and favourites without a kind gives "Favorites".
std::string vaultFilterTitle(std::optional<VaultItemType> filter, bool favoritesOnly) {
    if (favoritesOnly) {
        return filter ? "Favorite " + vaultKindTitle(*filter) : "Favorites";
    }
    return filter ? vaultKindTitle(*filter) : "All Items";
}

std::vector<std::string> vaultFolderRowIDs(const VaultListViewModel& model,
                                           const VaultListHeaderState& state) {
    return model.folderRowIDs(state.selectedFilter, true, state.showsFavoritesOnly);
}

std::vector<std::string> allFolderRowIDs(const std::vector<FolderTreeRow>& rows) {
    std::vector<std::string> ids;
    collectFolderIDs(rows, ids);
    return ids;
}

// The first selected item sets the path and a single differing item ends the search with none. Ids
// that the model does not list drop out in selectedItemsInKindOrder, so they have no say here.
std::optional<std::string> selectionFolderPath(const VaultListViewModel& model,
                                               const std::set<platform::Uuid>& ids) {
    const auto selected = selectedItemsInKindOrder(model, ids);
    if (selected.empty()) {
        return std::nullopt;
    }
    const auto& first = selected.front().folderPath();
    for (const auto& item : selected) {
        if (item.folderPath() != first) {
            return std::nullopt;
        }
    }
    return first;
}

// An empty selection is answered without asking the model. The result pairs the environments of
// the selected items with the named tags on offer, and it is built anew for each opening of the
// menu.
VaultEnvironmentBulkSelection VaultBulkActions::environmentSelection() const {
    if (selectedIDs.empty()) {
        return VaultEnvironmentBulkSelection({}, {});
    }
    return VaultEnvironmentBulkSelection(model.selectedItemEnvironments(selectedIDs),
                                         model.namedEnvironmentTags(selectedIDs));
}

// The callback holds a copy of this object, so the selected ids stay as they were when the menu
// was made, even if the selection changes while it is open. The model inside the copy is still a
// reference.
MoveToFolderMenu VaultBulkActions::moveMenu() const {
    return FolderListHeader::selectionMoveMenu(
        model.moveFolderOptionsForSelection(selectedIDs), selectionFolderPath(model, selectedIDs),
        [actions = *this](const std::optional<std::string>& folder) { actions.moveSelection(folder); });
}

void VaultBulkActions::copyPaths(QuorvelPathCopyFormat format) const {
    copySelectionPaths(model, selectedIDs, format, clipboard);
}

// The guard keeps an empty selection from reaching the model. A folder of none is passed on as it
// is and does not stop the move.
void VaultBulkActions::moveSelection(const std::optional<std::string>& folder) const {
    if (!selectedIDs.empty()) {
        model.moveItems(selectedIDs, folder);
    }
}

void VaultBulkActions::mutateEnvironments(const VaultEnvironmentBulkMutation& mutation) const {
    if (!selectedIDs.empty()) {
        model.setEnvironments(selectedIDs, mutation);
    }
}

std::vector<HeaderControl> VaultBulkActions::controls() const {
    std::vector<HeaderControl> controls;

    HeaderControl copy;
    copy.kind = HeaderControl::Kind::menu;
    copy.title = "Copy";
    copy.systemImage = "link";
    copy.toolTip = "Copy paths for the selected items";
    // The header control is itself the menu, so only the children of the built entry are used;
    // keeping the entry would nest a second "Copy" level inside it.
    copy.menu = quorvelPathCopyMenu("Copy", [actions = *this](QuorvelPathCopyFormat format) {
                    actions.copyPaths(format);
                }).children;
    controls.push_back(std::move(copy));

    // Only the summary is read when the header is built; the menus are made
    // when they open.
    const auto summary =
        VaultEnvironmentBulkSelection(selectedIDs.empty() ? std::vector<std::vector<std::string>>{}
                                                          : model.selectedItemEnvironments(selectedIDs),
                                      {})
            .summaryText();
    HeaderControl environments;
    environments.kind = HeaderControl::Kind::menu;
    environments.title = "Environment";
    environments.systemImage = "shippingbox";
    environments.toolTip = "Change environments for the selected items";
    environments.accessibilityLabel = "Environments for selected items";
    environments.accessibilityValue = summary;
    // Runs on opening, so the environments are read from the model at that moment, for the ids
    // captured when the header was built. The summary above is not refreshed by this.
    environments.makeMenu = [actions = *this] {
        VaultEnvironmentBulkMenuItems items;
        items.selection = actions.environmentSelection();
        items.onMutate = [actions](const VaultEnvironmentBulkMutation& mutation) {
            actions.mutateEnvironments(mutation);
        };
        items.onCreate = actions.requestEnvironmentCreate;
        return items.content();
    };
    controls.push_back(std::move(environments));

    auto moveControl = FolderListHeader::selectionMoveControl("Move the selected items to a folder",
                                                              "Move selected items to a folder");
    // Made on opening as well, so the folder options and the ticked folder reflect the model at
    // that time.
    moveControl.makeMenu = [actions = *this] { return actions.moveMenu().content(); };
    controls.push_back(std::move(moveControl));

    // Nothing is deleted here: the action asks the screen to confirm. It copies just the ids and
    // the callback, and does nothing when either is empty.
    controls.push_back(FolderListHeader::selectionDeleteControl(
        "Delete the selected items", "", [ids = selectedIDs, confirm = confirmDeleteSelection] {
            if (!ids.empty() && confirm) {
                confirm();
            }
        }));
    return controls;
}

// The handlers keep a reference to the state and a copy of onChange, which may be empty. Each
// handler changes the state first and notifies afterwards, so a screen that rebuilds its header
// inside onChange reads the new values.
std::vector<HeaderControl> vaultHeaderActionsForFolders(VaultListHeaderState& state,
                                                        std::vector<std::string> folderIDs,
                                                        std::size_t selectedCount,
                                                        std::vector<HeaderControl> bulkActions,
                                                        std::function<void()> onChange) {
    const auto changed = [onChange] {
        if (onChange) {
            onChange();
        }
    };
    FolderListHeader header;
    header.isSelecting = state.selectionState.isActive;
    header.selectedCount = selectedCount;
    header.selectionActions = std::move(bulkActions);
    header.deselectAll = [&state, changed] {
        state.clearSelection();
        changed();
    };
    header.endSelection = [&state, changed] {
        state.endSelection();
        changed();
    };
    header.beginSelection = [&state, changed] {
        state.beginSelection();
        changed();
    };
    header.sortLabel = "Sort vault items";
    header.filterLabel = "Filter vault items";
    header.selectLabel = "Select vault items";
    header.sortOrder = state.sortOrder;
    header.setSortOrder = [&state, changed](BrowseSortOrder order) {
        // Picking the current order again is not a change and triggers no onChange. The filter
        // entries below have no such check and notify on each pick.
        if (state.sortOrder != order) {
            state.sortOrder = order;
            changed();
        }
    };
    header.filterTitle = vaultFilterTitle(state.selectedFilter, state.showsFavoritesOnly);
    // Favourites is a toggle that leaves the kind filter alone, whereas the kind entries after the
    // separator replace one another.
    header.filterEntries.push_back(checkable("Favorites", state.showsFavoritesOnly, [&state, changed] {
        state.showsFavoritesOnly = !state.showsFavoritesOnly;
        changed();
    }));
    header.filterEntries.push_back(MenuEntry::separator());
    header.filterEntries.push_back(checkable("All Items", !state.selectedFilter, [&state, changed] {
        state.selectedFilter.reset();
        changed();
    }));
    for (const auto type : allVaultItemTypes) {
        // An optional without a value equals no type, so without a kind filter none of these is
        // ticked and "All Items" is.
        header.filterEntries.push_back(
            checkable(vaultKindTitle(type), state.selectedFilter == type, [&state, type, changed] {
                state.selectedFilter = type;
                changed();
            }));
    }
    header.folderIDs = std::move(folderIDs);
    header.anyExpanded = !state.expandedFolders.empty();
    header.setExpandedFolders = [&state, changed](std::set<std::string> folders) {
        state.expandedFolders = std::move(folders);
        changed();
    };
    return header.controls();
}

// Both upward entries depend on canMoveUp and both downward ones on canMoveDown.
MenuContent VaultItemOrderMenuItems::content() const {
    // Calling an empty std::function throws std::bad_function_call, so each action is wrapped in a
    // check and an unset callback becomes an entry that does nothing.
    const auto run = [](std::function<void()> action) {
        return [action] {
            if (action) {
                action();
            }
        };
    };
    return {MenuEntry::button("Move to Top", "arrow.up.to.line", run(onMoveToTop), canMoveUp),
            MenuEntry::button("Move Up", "arrow.up", run(onMoveUp), canMoveUp),
            MenuEntry::button("Move Down", "arrow.down", run(onMoveDown), canMoveDown),
            MenuEntry::button("Move to Bottom", "arrow.down.to.line", run(onMoveToBottom), canMoveDown)};
}

// Whether the item can move is asked once, here, so the entries have to be made again after a
// move. The id is copied into each callback, but the model is held by reference.
VaultItemOrderMenuItems VaultItemOrderMenuItems::forItem(VaultListViewModel& model,
                                                         const platform::Uuid& id) {
    VaultItemOrderMenuItems items;
    items.canMoveUp = model.canMoveUp(id);
    items.canMoveDown = model.canMoveDown(id);
    const auto move = [&model, id](BrowseSelectionMove direction) {
        return [&model, id, direction] { model.moveItem(id, direction); };
    };
    items.onMoveUp = move(BrowseSelectionMove::previous);
    items.onMoveDown = move(BrowseSelectionMove::next);
    items.onMoveToTop = move(BrowseSelectionMove::first);
    items.onMoveToBottom = move(BrowseSelectionMove::last);
    return items;
}

// The folder's own path is excluded because a folder cannot go inside itself, and its current
// parent is shown but disabled, since moving there would change nothing. The callback copies path
// and type, so the caller's string may go away while the menu is open.
MoveToFolderMenu folderMoveMenu(VaultListViewModel& model, const std::string& path, VaultItemType type) {
    MoveToFolderMenu menu;
    menu.folderPaths = model.moveFolderOptionsExcluding(path, type);
    menu.currentFolderPath = VaultListViewModel::parentFolderPath(path);
    menu.excludedFolderPath = path;
    menu.removeFromFolderTitle = "Move to Top Level";
    menu.menuTitle = "Move to Folder";
    menu.menuSystemImage = "folder";
    menu.destinationActionTitle = "Move Here";
    menu.topLevelSystemImage = "folder.badge.minus";
    menu.disablesCurrentFolder = true;
    menu.showsTopLevelDestination = false;
    menu.onMove = [&model, path, type](const std::optional<std::string>& destination) {
        model.moveFolder(path, destination, type);
    };
    return menu;
}

// The item types on offer depend on the filter: one word with a kind, the words of all kinds
// without. A workspace root adds "workspace" at the end and preselects it; other folders preselect
// the first word. A root filtered to one kind thus offers two types.
QuorvelCommandGeneratorRequest commandGeneratorForFolder(const std::string& path,
                                                         std::optional<VaultItemType> type) {
    QuorvelCommandGeneratorRequest request;
    // A fresh id for each request, so two requests for the same folder can be told apart.
    request.id = platform::Uuid::random();
    request.title = "Generate Command";
    if (type) {
        request.itemTypes.emplace_back(vaultItemKind(*type).generatorWord);
    } else {
        for (const auto each : allVaultItemTypes) {
            request.itemTypes.emplace_back(vaultItemKind(each).generatorWord);
        }
    }
    const bool workspaceRoot = isWorkspaceFolderPath(path);
    if (workspaceRoot) {
        request.itemTypes.push_back("workspace");
    }
    request.selectedItemType = workspaceRoot ? "workspace" : request.itemTypes.front();
    request.itemScope = path;
    request.isFolderScope = true;
    request.includeAllMachines = false;
    return request;
}

// Only the first non-empty piece of the path decides: "//Workspaces/a" is in the area,
// "a/workspaces" is not, and neither is "" or "/". Letter case is folded for ASCII alone,
// independent of the locale.
bool isInReservedWorkspaceArea(const std::string& path) {
    std::string_view rest = path;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        // Without a slash, find gives npos and substr takes the whole rest, so the last piece
        // needs no special case.
        const auto piece = rest.substr(0, slash);
        if (!piece.empty()) {
            std::string lowered(piece);
            for (auto& character : lowered) {
                if (character >= 'A' && character <= 'Z') {
                    character = static_cast<char>(character - 'A' + 'a');
                }
            }
            return lowered == "workspaces";
        }
        if (slash == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(slash + 1);
    }
    return false;
}

// A workspace root is exported whole, even while the list is filtered to one kind; other folders
// follow the filter.
std::optional<VaultItemType> VaultFolderContextMenu::exportedKind() const {
    return folderPath && isWorkspaceFolderPath(*folderPath) ? std::nullopt : kindFilter;
}

void VaultFolderContextMenu::copyAllPaths(QuorvelPathCopyFormat format) const {
    if (!folderPath || !model || !clipboard) {
        return;
    }
    // A folder without matching items gives no text, and the clipboard then keeps what it had.
    if (const auto text = vaultPathLines(model->itemsInFolder(folderPath, kindFilter), format)) {
        clipboard->copy(*text, false);
    }
}

// Without a folder path the menu is empty. Otherwise its shape depends on three things: whether
// the path has a workspace badge, whether it is a workspace root, and whether a kind filter is
// set. The callbacks capture copies of the fields and not this object's address, so the struct may
// be gone by the time an entry is picked.
MenuContent VaultFolderContextMenu::content() const {
    MenuContent menu;
    if (!folderPath) {
        return menu;
    }
    const std::string path = *folderPath;
    // No check for an empty action here: both uses below test the callback before adding the
    // entry.
    const auto call = [path](const std::function<void(const std::string&)>& action) {
        return [action, path] { action(path); };
    };
    const bool member = workspaceFolderBadgeText(path).has_value();
    const bool root = isWorkspaceFolderPath(path);
    // A path with a badge does not get the convert entry, even when openWorkspace is unset and
    // nothing is added in its place.
    if (member) {
        if (openWorkspace) {
            menu.push_back(
                MenuEntry::button("Open in Workspace Center", "folder.badge.gearshape", call(openWorkspace)));
            menu.push_back(MenuEntry::separator());
        }
    } else if (!isInReservedWorkspaceArea(path) && onConvertFolderToWorkspace) {
        menu.push_back(MenuEntry::button("Convert to workspace…", "folder.badge.gearshape",
                                         call(onConvertFolderToWorkspace)));
        menu.push_back(MenuEntry::separator());
    }
    auto* listModel = model;
    const auto kind = kindFilter;
    menu.push_back(MenuEntry::button("Enable CLI Access", "terminal", [listModel, path, kind] {
        if (listModel) {
            listModel->enableCLIAccess(path, kind);
        }
    }));
    menu.push_back(MenuEntry::button("Disable CLI Access", "terminal", [listModel, path, kind] {
        if (listModel) {
            listModel->disableCLIAccess(path, kind);
        }
    }));
    menu.push_back(
        MenuEntry::button("Generate Command...", "terminal", [generate = onGenerateCommand, path, kind] {
            if (generate) {
                generate(commandGeneratorForFolder(path, kind));
            }
        }));
    menu.push_back(MenuEntry::separator());
    // These entries need one definite kind to act on, so they are left out while the list shows
    // every kind.
    if (kind) {
        const auto withKind =
            [path, type = *kind](const std::function<void(const std::string&, VaultItemType)>& action) {
                return [action, path, type] {
                    if (action) {
                        action(path, type);
                    }
                };
            };
        menu.push_back(MenuEntry::button("Add Item", "plus", withKind(onAddItem)));
        menu.push_back(MenuEntry::button("New Subfolder", "folder.badge.plus", withKind(onNewSubfolder)));
        // A workspace root can be neither renamed nor moved from here, though adding items and
        // subfolders stays possible.
        if (!root) {
            menu.push_back(MenuEntry::button("Rename Folder", "pencil", withKind(onRename)));
            if (listModel) {
                menu.push_back(folderMoveMenu(*listModel, path, *kind).menu());
            }
        }
        menu.push_back(MenuEntry::separator());
    }
    menu.push_back(MenuEntry::button(root ? "Share Workspace Bundle" : "Share Encrypted Folder...",
                                     "square.and.arrow.up",
                                     [share = onShare, path, exported = exportedKind()] {
                                         if (share) {
                                             share(path, exported);
                                         }
                                     }));
    auto copy = quorvelPathCopyMenu("Copy All Paths", [menuCopy = *this](QuorvelPathCopyFormat format) {
        menuCopy.copyAllPaths(format);
    });
    // The flag comes from the count the screen supplied; copyAllPaths looks the items up again
    // when the entry is picked.
    copy.enabled = itemCount > 0;
    menu.push_back(std::move(copy));
    menu.push_back(MenuEntry::separator());
    menu.push_back(MenuEntry::button("Delete Folder", "trash", [remove = onDelete, path, kind] {
                       if (remove) {
                           remove(path, kind);
                       }
                   }).makeDestructive());
    return menu;
}

} // namespace quorvel
