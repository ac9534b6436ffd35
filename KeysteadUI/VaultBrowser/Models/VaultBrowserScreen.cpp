/*
 * Holds the state of the vault browser's list column, its open item and the sheets and alerts over
 * them, and turns user input into model calls and state changes. Most actions edit `state_` and
 * then call `changed()`, after which the view is expected to ask again for rows, menus and alerts,
 * since these are built from the current state on request. Destructive or multi-step actions first
 * store a request in `state_`; a second call, from an alert button or a sheet, does the work.
 * Expansion, drags and drops go through `folderList_`. Item data stays in the model, and
 * `itemsChanged()` brings selection and open item back in line after items come or go.
 */
#include "KeysteadUI/VaultBrowser/Models/VaultBrowserScreen.hpp"
#include "KeysteadUI/Kit/Models/FailureText.hpp"

#include "KeysteadTerms/Vault/VaultItemKind.hpp"

#include "KeysteadUI/Kit/Models/BrowseTexts.hpp"
#include "KeysteadUI/Kit/Models/DragPayload.hpp"
#include "KeysteadUI/Vault/Models/VaultEnvironmentBulkMenuItems.hpp"
#include "KeysteadUI/VaultBrowser/Models/VaultPathLines.hpp"

#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>

namespace quorvel {

namespace {

using FolderTreeRow = VaultListViewModel::FolderTreeRow;

// Singular for exactly one, so 0 gives "0 items" and 3 gives "3 items".
std::string itemsPhrase(std::int64_t count) {
    return count == 1 ? "1 item" : std::to_string(count) + " items";
}

// The rows of a folder on the way down to an item, top level first.
bool pathToItem(const std::vector<FolderTreeRow>& rows, const platform::Uuid& id,
                std::vector<std::string>& trail) {
    // Depth-first search. The trail gathers row ids, not folder paths, because `expandedFolders`
    // is keyed by row id.
    for (const auto& row : rows) {
        if (const auto* item = row.item()) {
            if (item->id == id) {
                return true;
            }
            continue;
        }
        if (!row.children) {
            continue;
        }
        // The Unfiled row stays out of the trail: `listRows()` shows its items at the top level
        // without a row of their own to open.
        if (!row.isUnfiled()) {
            trail.push_back(row.id);
        }
        // On success the trail is left as it stands at that moment, which is exactly the chain of
        // folders around the item.
        if (pathToItem(*row.children, id, trail)) {
            return true;
        }
        // Takes back the id pushed above under the same condition, so a branch without the item
        // leaves the trail as it was on entry.
        if (!row.isUnfiled()) {
            trail.pop_back();
        }
    }
    return false;
}

// Like `pathToItem`, but the trail also ends with the folder looked for, which `focusFolder`
// relies on when it takes `trail.back()`. The path must be normalized already, since just the
// row's side is normalized in the comparison.
bool pathToFolder(const std::vector<FolderTreeRow>& rows, const std::string& path,
                  std::vector<std::string>& trail) {
    for (const auto& row : rows) {
        const auto* folder = row.folder();
        // Item rows and folders without a path, such as Unfiled, cannot match a path and are not
        // searched.
        if (folder == nullptr || !folder->fullPath) {
            continue;
        }
        trail.push_back(row.id);
        if (normalizedFolderPath(*folder->fullPath) == path) {
            return true;
        }
        if (row.children && pathToFolder(*row.children, path, trail)) {
            return true;
        }
        trail.pop_back();
    }
    return false;
}

} // namespace

// The callbacks given to `folderList_` capture `this`, so the screen has to stay at one address
// for as long as they can be called.
VaultBrowserScreen::VaultBrowserScreen(VaultListViewModel& model, ClipboardWriting& clipboard,
                                       platform::UserDefaults& defaults, Scheduler& scheduler,
                                       bool isAppSidebarCollapsed)
    : model_(model), clipboard_(clipboard), defaults_(defaults), scheduler_(scheduler),
      isAppSidebarCollapsed_(isAppSidebarCollapsed),
      folderList_(scheduler,
                  {state_.selectionState, state_.expandedFolders, state_.hoveredFolderPath,
                   state_.dropFeedbackState, state_.draggingItemID, state_.dragCleanupMonitor,
                   state_.dropContainerHeight},
                  {[this] { changed(); },
                   [this](const std::vector<platform::Uuid>& ids, const std::optional<std::string>& folder) {
                       // Going through a set drops repeated ids before the move.
                       model_.moveItems(std::set<platform::Uuid>(ids.begin(), ids.end()), folder);
                   },
                   [this](const std::string& path) {
                       // The subfolder check looks at the filtered kind. With no filter it falls
                       // back on the kind of the item being dragged, and if that is unknown too,
                       // the model is asked without a kind.
                       std::optional<VaultItemType> kind = state_.selectedFilter;
                       if (!kind && state_.draggingItemID) {
                           kind = model_.itemType(*state_.draggingItemID);
                       }
                       return model_.folderHasSubfolders(path, kind);
                   }},
                  {ItemDragKind::vault, false}) {}

// A screen without a listener is fine. One user action may call this several times, so the
// listener has to cope with repeated notices.
void VaultBrowserScreen::changed() {
    if (onStateChange) {
        onStateChange();
    }
}

// MARK: lifecycle and inputs

void VaultBrowserScreen::onAppear() {
    // The width is restored before the notice at the end, because `restoreListColumnWidth()` does
    // not announce its change itself.
    restoreListColumnWidth();
    model_.reload(true);
    changed();
}

void VaultBrowserScreen::scenePhaseBecameActive() {
    model_.reload(true);
}

void VaultBrowserScreen::setSelectedFilter(std::optional<VaultItemType> filter) {
    // Setting the same filter again is no change: the chosen folder placement survives and no
    // notice goes out.
    if (filter == state_.selectedFilter) {
        return;
    }
    state_.selectedFilter = filter;
    // A folder picked under the old filter is forgotten, so a new item does not land in a folder
    // chosen for another view. `focusFolder` has to work around this by setting its placement
    // later. `onSelectedFilterChange` is not called here; callers that need it do so themselves.
    state_.createItemPlacementState = {};
    changed();
}

// Brings an item into view from anywhere: drops whatever could hide it, opens the folders around
// it, then focuses, scrolls to and opens it. An unknown id returns false with nothing changed.
bool VaultBrowserScreen::focusItem(const platform::Uuid& id) {
    const auto* found = model_.findItem(id);
    if (found == nullptr) {
        return false;
    }
    // A copy, because the pointer leads into the model and the model is changed right below.
    const auto shown = *found;
    // Search text and the favourites filter could each leave the item out of the list, so both go
    // before the filter is set to the item's own kind.
    model_.setSearchText("");
    state_.showsFavoritesOnly = false;
    setSelectedFilter(shown.type);
    if (onSelectedFilterChange) {
        onSelectedFilterChange(shown.type);
    }
    std::vector<std::string> trail;
    // The tree is asked for without the favourites restriction, matching the state just set. If
    // the item is not found there, no folder is opened, but the item is still focused and shown.
    if (pathToItem(model_.folderTree(shown.type, true, false, state_.sortOrder), id, trail)) {
        state_.expandedFolders.insert(trail.begin(), trail.end());
    }
    // Focus and anchor are set to the same item, and the scroll target before `openItem`, because
    // `openItem` already sends a notice and listeners should then see the complete state.
    state_.selectionState.focusedID = id;
    state_.selectionState.anchorID = id;
    state_.scrollTargetItemID = id;
    openItem(shown);
    changed();
    return true;
}

// Opens the folder and everything above it, scrolls to it and makes it the place for new items. A
// path that does not normalize, or that no folder has, returns false before any state is touched.
bool VaultBrowserScreen::focusFolder(const std::string& requested) {
    const auto path = normalizedFolderPath(requested);
    if (!path) {
        return false;
    }
    std::vector<std::string> trail;
    // Searched across all kinds and without the favourites restriction, so the folder is found
    // whatever the list shows at the moment.
    if (!pathToFolder(model_.folderTree(std::nullopt, true, false, state_.sortOrder), *path, trail)) {
        return false;
    }
    model_.setSearchText("");
    state_.showsFavoritesOnly = false;
    setSelectedFilter(std::nullopt);
    if (onSelectedFilterChange) {
        onSelectedFilterChange(std::nullopt);
    }
    // The trail includes the folder itself, so it is opened along with its parents. For a folder
    // `C` inside `B` inside `A`, three row ids are added.
    state_.expandedFolders.insert(trail.begin(), trail.end());
    // After the filter change has been handled (which clears the
    // placement), and once the list holds the folder's row.
    const auto rowID = trail.back();
    // Path and row id are captured by value, since the locals are gone when the scheduled call
    // runs.
    pendingFolderPlacement_ = scheduler_.after(0, [this, placement = *path, rowID] {
        state_.createItemPlacementState.selectedFolderPath = placement;
        state_.scrollTargetFolderRowID = rowID;
        changed();
    });
    changed();
    return true;
}

// Reacts to items being added or removed. Edits, moves and reorderings that leave the set of ids
// the same stop at the comparison below and send no notice from here.
void VaultBrowserScreen::itemsChanged() {
    std::vector<platform::Uuid> ids;
    ids.reserve(static_cast<std::size_t>(model_.totalItemCount()));
    for (const auto type : allVaultItemTypes) {
        for (const auto& each : model_.items(type)) {
            ids.push_back(each.id);
        }
    }
    // Sorted so that a different order within or across kinds does not count as a change.
    std::sort(ids.begin(), ids.end());
    if (ids == lastItemIDs_) {
        return;
    }
    // `ids` has been moved from after this, so the checks below read `lastItemIDs_`.
    lastItemIDs_ = std::move(ids);
    auto& selection = state_.selectionState;
    // Ids of vanished items must leave the selection, or counts and bulk actions would still
    // include them. This alone does not end selection mode; the reset below does so when the vault
    // has become empty.
    std::erase_if(selection.selectedIDs, [this](const platform::Uuid& id) { return !model_.findItem(id); });
    if (lastItemIDs_.empty()) {
        selection.reset();
    }
    // The open item is a copy and would otherwise go on being shown after its original is gone.
    if (state_.selectedItem && !model_.findItem(state_.selectedItem->id)) {
        state_.selectedItem.reset();
    }
    // Dropping the pending id also withdraws the delete alert, as `itemDeleteAlert()` gives
    // nothing without it.
    if (state_.pendingItemDeletion && !model_.findItem(*state_.pendingItemDeletion)) {
        state_.pendingItemDeletion.reset();
    }
    changed();
}

// One press clears everything transient at once: the multi-selection, a running drag and the open
// item.
void VaultBrowserScreen::handleEscape() {
    state_.selectionState.reset();
    endDrag();
    clearItemSelection();
    changed();
}

// MARK: column width

void VaultBrowserScreen::restoreListColumnWidth() {
    // Sends no notice; `onAppear` does that after the reload.
    state_.listColumnWidth = FolderListColumn::restoreWidth(defaults_);
}

void VaultBrowserScreen::persistListColumnWidth(double width) {
    // The width kept in state is the one the helper returns, not the one passed in, so state and
    // stored setting agree if the helper adjusts it.
    state_.listColumnWidth = FolderListColumn::persistWidth(defaults_, width);
}

double VaultBrowserScreen::searchFieldWidth() const {
    return FolderListColumn::searchFieldWidth(state_.detailPaneWidth, isAppSidebarCollapsed_);
}

// MARK: the list column

std::string VaultBrowserScreen::filterTitle(std::optional<VaultItemType> filter, bool favoritesOnly) {
    return vaultFilterTitle(filter, favoritesOnly);
}

std::string VaultBrowserScreen::filterTitle() const {
    return filterTitle(state_.selectedFilter, state_.showsFavoritesOnly);
}

std::string VaultBrowserScreen::listHeaderTitle() const {
    return folderListTitle(state_.selectionState, filterTitle());
}

std::vector<HeaderControl> VaultBrowserScreen::headerActions(std::size_t selectionCount) {
    // The controls change the header's copy of the state; it comes back
    // here after each of them.
    headerState_.selectionState = state_.selectionState;
    // Every field the controls may change has to be copied in here and copied back in the callback
    // below; a field missing from either side would show an outdated value or lose the change.
    headerState_.sortOrder = state_.sortOrder;
    headerState_.showsFavoritesOnly = state_.showsFavoritesOnly;
    headerState_.selectedFilter = state_.selectedFilter;
    headerState_.expandedFolders = state_.expandedFolders;
    // Bulk deletion from the header goes through the confirmation flag instead of deleting
    // straight away.
    const VaultBulkActions bulk{
        model_, headerState_.selectedIDs(), clipboard_,
        [this](VaultEnvironmentBulkCreateIntent intent) { setPendingEnvironmentCreate(intent); },
        [this] { setShowBatchDeleteConfirmation(true); }};
    // Only "Expand All" needs the folders, and only outside selection.
    auto folderIDs = headerState_.selectionState.isActive ? std::vector<std::string>{}
                                                          : vaultFolderRowIDs(model_, headerState_);
    return vaultHeaderActionsForFolders(
        headerState_, std::move(folderIDs), selectionCount, bulk.controls(), [this] {
            // Compared before anything is copied back, and the filter is not assigned along with
            // the other fields. Were it assigned directly, `setSelectedFilter` would see no
            // difference and return early, leaving the old folder placement in force.
            const bool filterChanged = headerState_.selectedFilter != state_.selectedFilter;
            state_.selectionState = headerState_.selectionState;
            state_.sortOrder = headerState_.sortOrder;
            state_.showsFavoritesOnly = headerState_.showsFavoritesOnly;
            state_.expandedFolders = headerState_.expandedFolders;
            if (filterChanged) {
                setSelectedFilter(headerState_.selectedFilter);
                if (onSelectedFilterChange) {
                    onSelectedFilterChange(state_.selectedFilter);
                }
            }
            // Needed even after `setSelectedFilter` has sent its own notice, because a control may
            // have changed just the selection, sorting, favourites or expansion.
            changed();
        });
}

// Looks at every kind, whatever filter is set, and stops at the first match.
bool VaultBrowserScreen::hasCLIEnabledItems() const {
    for (const auto type : allVaultItemTypes) {
        for (const auto& each : model_.items(type)) {
            if (each.isCliEnabled()) {
                return true;
            }
        }
    }
    return false;
}

bool VaultBrowserScreen::showsCLIChipHint() const {
    // The stored flag is read first, so the walk over the items is skipped once the hint has been
    // dismissed. A missing setting counts as not dismissed.
    return !defaults_.value<bool>(cliChipHintDismissedKey).value_or(false) && hasCLIEnabledItems();
}

void VaultBrowserScreen::dismissCLIChipHint() {
    (void)defaults_.set(cliChipHintDismissedKey, true);
    changed();
}

std::optional<EmptyStateContent> VaultBrowserScreen::emptyVaultOverlay() const {
    if (!showsVaultEmptyState(model_)) {
        return std::nullopt;
    }
    // The button actions change state although this method is const. That is valid as long as the
    // screen object itself was not created const.
    auto* self = const_cast<VaultBrowserScreen*>(this);
    return vaultEmptyState([self] { self->showAddSecrets(); }, [self] { self->requestNewFolder(); });
}

// For a vault that has items, but none to show under the current search or filter. A single row in
// the list, even a folder row, keeps this overlay away, as do an empty vault and a running load.
std::optional<EmptyStateContent> VaultBrowserScreen::filteredEmptyOverlay() const {
    if (model_.isEmpty() || model_.isLoading() || !listRows().empty()) {
        return std::nullopt;
    }
    EmptyStateContent content;
    // A search outranks the favourites filter: with both on, the text speaks of the search. The
    // search text is quoted as typed, untrimmed.
    if (isSearching()) {
        content.icon = "magnifyingglass";
        content.title = "No Results";
        content.description = "No items match \"" + model_.searchText() + "\".";
        return content;
    }
    content.icon = "tray";
    content.title = "No " + filterTitle();
    // The favourites case offers no button, since a newly added item would not appear there until
    // it is marked.
    if (state_.showsFavoritesOnly) {
        content.description = "Items you mark as favorites appear here.";
        return content;
    }
    content.description = "Items you add here appear in this list.";
    content.actionTitle = newItemTitle;
    auto* self = const_cast<VaultBrowserScreen*>(this);
    content.action = [self] { self->requestNewItem(); };
    return content;
}

QuorvelCreateActions VaultBrowserScreen::createActions() {
    return {newItemTitle, [this] { requestNewItem(); }, [this] { requestNewFolder(); }};
}

// The new item goes to the folder last picked in the list, if there is one, and takes the filter's
// kind. Without a filter it starts as a password. The random id makes two requests with the same
// content distinct.
void VaultBrowserScreen::requestNewItem() {
    setAddVaultItemRequest(AddVaultItemRequest{platform::Uuid::random(),
                                               state_.createItemPlacementState.selectedFolderPath,
                                               state_.selectedFilter.value_or(VaultItemType::password)});
}

// The filter travels twice: as an optional, which is empty when all kinds are shown, and as a
// definite starting kind. With no filter the pair is none and password; with a filter both hold
// the same kind.
void VaultBrowserScreen::requestNewFolder() {
    setCreateFolderRequest(CreateVaultFolderRequest{platform::Uuid::random(), state_.selectedFilter,
                                                    state_.selectedFilter.value_or(VaultItemType::password)});
}

MenuContent VaultBrowserScreen::listBackgroundMenu() {
    return {MenuEntry::button("Add Item", "plus",
                              [this] {
                                  // Unlike `requestNewItem`, this entry ignores the picked folder
                                  // and the filter: it asks for a password at the top level.
                                  setAddVaultItemRequest(AddVaultItemRequest{
                                      platform::Uuid::random(), std::nullopt, VaultItemType::password});
                              }),
            MenuEntry::button("New Folder", "folder.badge.plus", [this] { requestNewFolder(); })};
}

// MARK: rows

bool VaultBrowserScreen::isSearching() const {
    // A search text made of blanks alone does not count as a search, so the list keeps its folder
    // tree.
    return !platform::text::trimWhitespace(model_.searchText()).empty();
}

// Builds the flat list of rows that the view, keyboard movement and the empty overlay share. A
// visit carries either a folder or an item; where the folder is null, the item is read.
std::vector<VaultBrowserRow> VaultBrowserScreen::listRows() const {
    std::vector<VaultBrowserRow> rows;
    const auto folderRow = [](const std::string& id, const FolderTreeRow::Folder& folder, int depth,
                              bool expanded, bool canToggle) {
        return folderListFolderRow(id, depth, folder.name, folder.fullPath, folder.itemCount, expanded,
                                   canToggle);
    };
    const auto itemRow = [](std::string id, const platform::Uuid& item, int depth, bool unfiled) {
        return folderListItemRow(std::move(id), item, depth, unfiled);
    };
    // Search rows come from a separate presentation. Its folder rows are marked as neither
    // expanded nor able to toggle, so tapping one picks the folder without changing what is open
    // in the tree.
    if (isSearching()) {
        model_.visitSearchPresentationRows(
            state_.selectedFilter, state_.showsFavoritesOnly, state_.sortOrder,
            [&](const VaultListViewModel::OutlineVisit& shown) {
                if (shown.folder) {
                    rows.push_back(folderRow(shown.id, *shown.folder, shown.depth, false, false));
                } else {
                    rows.push_back(itemRow(shown.id, shown.item->id, shown.depth, false));
                }
            });
        return rows;
    }
    // Straight from the outline, the open folders' contents only: the items
    // of closed folders are neither copied nor named. The Unfiled row comes
    // last; its items stand at the top level instead of it.
    bool inUnfiled = false;
    // The visitor's return value tells the model whether to go into a folder. With A open holding
    // x, B closed, and y unfiled, the visits give A at depth 0, x at depth 1, B without its
    // contents, then y at depth 0: four rows.
    model_.visitFolderTree(
        state_.selectedFilter, true, state_.showsFavoritesOnly, state_.sortOrder,
        [&](const VaultListViewModel::OutlineVisit& shown) {
            if (shown.folder) {
                // A folder without a full path is the Unfiled group. The flag holds for the visits
                // that follow, until the next folder sets it anew. Returning true lets its items
                // come through although the group gets no row.
                inUnfiled = !shown.folder->fullPath;
                if (inUnfiled) {
                    return true;
                }
                const bool expanded = state_.expandedFolders.contains(shown.id);
                rows.push_back(folderRow(shown.id, *shown.folder, shown.depth, expanded, true));
                return expanded;
            }
            if (inUnfiled) {
                // Unfiled items use their uppercase id as row id and are placed at depth 0,
                // whatever depth the visit reports.
                rows.push_back(itemRow(shown.item->id.uppercaseString(), shown.item->id, 0, true));
            } else if (shown.depth > 0) {
                // Outside the Unfiled group an item gets a row only when it lies below a folder.
                rows.push_back(itemRow(shown.id, shown.item->id, shown.depth, false));
            }
            return true;
        });
    return rows;
}

// Taken from the rows instead of the model, so keyboard movement follows what is on screen and
// passes over items in closed folders.
std::vector<platform::Uuid> VaultBrowserScreen::visibleItemsInOrder() const {
    std::vector<platform::Uuid> ids;
    for (const auto& row : listRows()) {
        if (row.itemID) {
            ids.push_back(*row.itemID);
        }
    }
    return ids;
}

FolderRowDisplay VaultBrowserScreen::folderRowDisplay(const VaultBrowserRow& row) const {
    auto display = folderRowDisplayBase(row, searchHierarchyIndent);
    display.iconKind =
        isWorkspaceFolderPath(row.folderPath) ? FolderIconKind::workspace : FolderIconKind::standard;
    // The placement is stored normalized by `selectFolder`, so the row's path is normalized before
    // the two are compared.
    const bool isPlacement = row.folderPath && normalizedFolderPath(*row.folderPath) ==
                                                   state_.createItemPlacementState.selectedFolderPath;
    // The check for a path matters: without it, a row that has none would equal an empty hover
    // state and appear hovered whenever nothing is. The drop check below has it for the same
    // reason.
    display.isHovered = row.folderPath && state_.hoveredFolderPath == row.folderPath;
    // The folder picked for new items is drawn with the same highlight as a folder under a drag.
    display.isDropTarget =
        isPlacement || (row.folderPath && state_.dropFeedbackState.activeFolderPath == row.folderPath);
    // `folderAddMenu` needs one definite kind, so the button stays away while all kinds are shown.
    display.showsAddMenu =
        row.folderPath.has_value() && state_.selectedFilter.has_value() && display.isHovered;
    display.accessibilityLabel = row.folderName + " folder, " + display.countText + " items";
    // Reads, for example, "Selected, Expanded" for a picked open folder and just "Collapsed" for a
    // closed one that is not picked.
    display.accessibilityValue =
        std::string(isPlacement ? "Selected, " : "") + (row.isExpanded ? "Expanded" : "Collapsed");
    return display;
}

// One tap does both: it makes the folder the place for new items and opens or closes it.
void VaultBrowserScreen::tapFolderRow(const VaultBrowserRow& row) {
    selectFolder(row.folderPath);
    if (row.canToggle) {
        toggleFolderExpansion(row.id);
    }
}

void VaultBrowserScreen::toggleFolderExpansion(const std::string& rowID) {
    folderList_.toggleFolder(rowID);
}

void VaultBrowserScreen::selectFolder(const std::optional<std::string>& path) {
    // Tapping a row without a path clears the placement, and so does a path that normalizes to
    // nothing.
    state_.createItemPlacementState.selectedFolderPath = path ? normalizedFolderPath(*path) : std::nullopt;
    changed();
}

MenuContent VaultBrowserScreen::folderAddMenu(const std::string& path, VaultItemType type) {
    return {MenuEntry::button(
                "Add Item", "plus",
                [this, path, type] {
                    setAddVaultItemRequest(AddVaultItemRequest{platform::Uuid::random(), path, type});
                }),
            MenuEntry::button("New Subfolder", "folder.badge.plus", [this, path, type] {
                setPendingSubfolderParent(FolderSubfolderRequest{path, type});
            })};
}

// Fills in the menu's handlers. Apart from opening or converting a workspace, most of them store a
// request that brings up a sheet or alert; sharing starts the export at once.
MenuContent VaultBrowserScreen::folderContextMenu(const std::string& path, std::int64_t itemCount) {
    VaultFolderContextMenu menu;
    menu.folderPath = path;
    menu.itemCount = itemCount;
    menu.kindFilter = state_.selectedFilter;
    // Both the set of actions and the single handler may be missing; the menu's own
    // `openWorkspace` is then left as it was created.
    if (crossScreenActions && crossScreenActions->openWorkspace) {
        menu.openWorkspace = crossScreenActions->openWorkspace;
    }
    menu.onConvertFolderToWorkspace = onConvertFolderToWorkspace;
    menu.model = &model_;
    menu.clipboard = &clipboard_;
    menu.onAddItem = [this](const std::string& folder, VaultItemType type) {
        setAddVaultItemRequest(AddVaultItemRequest{platform::Uuid::random(), folder, type});
    };
    menu.onNewSubfolder = [this](const std::string& folder, VaultItemType type) {
        setPendingSubfolderParent(FolderSubfolderRequest{folder, type});
    };
    menu.onRename = [this](const std::string& folder, VaultItemType type) {
        setPendingFolderRename(FolderRenameRequest{folder, type});
    };
    menu.onGenerateCommand = [this](const QuorvelCommandGeneratorRequest& request) {
        setCommandGeneratorRequest(request);
    };
    menu.onShare = [this](const std::string& folder, std::optional<VaultItemType> type) {
        exportFolder(folder, type);
    };
    // Deletes nothing yet; the stored request makes `folderDeletionAlert()` available, whose
    // button does the work. The kind is empty when the deletion spans all kinds.
    menu.onDelete = [this](const std::string& folder, std::optional<VaultItemType> type) {
        setPendingFolderDeletion(FolderDeletionRequest{folder, type});
    };
    return menu.content();
}

std::optional<platform::Uuid> VaultBrowserScreen::handleKeyboardMove(BrowseSelectionMove move,
                                                                     bool extending) {
    const auto ordered = visibleItemsInOrder();
    // The move is tried on a copy. If it yields no item to focus, the copy is dropped and the real
    // selection, open item and listeners are left alone.
    auto selection = state_.selectionState;
    const auto focused = selection.applyKeyboardMove(move, extending, ordered);
    if (!focused) {
        return std::nullopt;
    }
    state_.selectionState = std::move(selection);
    // The open item follows the keyboard focus, also while a range is being extended.
    if (const auto* shown = model_.findItem(*focused)) {
        openItem(*shown);
    }
    changed();
    return focused;
}

// MARK: item rows

std::set<platform::Uuid> VaultBrowserScreen::actionTargets(const platform::Uuid& id) const {
    // An action on a row that belongs to the active selection applies to the whole selection; on
    // another row it applies to that row alone.
    if (state_.selectionState.actsOnSelection(id)) {
        return {state_.selectionState.selectedIDs.begin(), state_.selectionState.selectedIDs.end()};
    }
    return {id};
}

bool VaultBrowserScreen::isShownInDetail(const platform::Uuid& id) const {
    return state_.selectedItem && state_.selectedItem->id == id;
}

void VaultBrowserScreen::clearItemSelection() {
    state_.selectedItem.reset();
    changed();
}

void VaultBrowserScreen::openItem(const VaultListItem& item) {
    // The old item is destroyed before the new one is copied in, so the argument must not be a
    // reference to `state_.selectedItem` itself.
    state_.selectedItem.reset();
    state_.selectedItem = item;
    changed();
}

// Focus and anchor move first, so keyboard movement continues from the item that was clicked.
void VaultBrowserScreen::focusAndOpenItem(const VaultListItem& item) {
    state_.selectionState.focusedID = item.id;
    state_.selectionState.anchorID = item.id;
    openItem(item);
}

// Neither branch deletes. Within an active selection the batch alert is raised for all selected
// items, otherwise the alert for this one item.
void VaultBrowserScreen::deleteItem(const VaultListItem& item) {
    if (state_.selectionState.actsOnSelection(item.id)) {
        setShowBatchDeleteConfirmation(true);
        return;
    }
    // One item goes only after its own confirmation.
    state_.pendingItemDeletion = item.id;
    changed();
}

void VaultBrowserScreen::toggleItemSelection(const platform::Uuid& id) {
    state_.selectionState.toggle(id);
    changed();
}

void VaultBrowserScreen::startMultiSelect(const platform::Uuid& id) {
    state_.selectionState.startWith(id);
    changed();
}

void VaultBrowserScreen::clearSelection() {
    state_.selectionState.deselectAll();
    changed();
}

void VaultBrowserScreen::editItem(const VaultListItem& item) {
    setEditingItem(item);
}

// Shared by the row handlers and `createEnvironmentTag`. With nothing selected the model is not
// called at all.
void VaultBrowserScreen::mutateSelectedEnvironments(const VaultEnvironmentBulkMutation& mutation) {
    const auto& selected = state_.selectionState.selectedIDs;
    if (selected.empty()) {
        return;
    }
    model_.setEnvironments({selected.begin(), selected.end()}, mutation);
}

// Flags, counts and folder options on the row are snapshots taken now, so the row has to be built
// again after a change. The handlers capture `this` and copies of the item or its id, and read the
// selection when they run. The row must therefore not outlive the screen.
VaultRow VaultBrowserScreen::itemRow(const VaultListItem& shown) {
    VaultRow row(shown);
    const auto id = shown.id;
    const auto type = shown.type;
    const auto& selection = state_.selectionState;
    row.onTap = [this, shown] { focusAndOpenItem(shown); };
    row.onEdit = [this, shown] { editItem(shown); };
    row.onToggleFavorite = [this, type, id] { model_.toggleFavorite(type, id); };
    row.onDelete = [this, shown] { deleteItem(shown); };
    row.isSelectionMode = selection.isActive;
    row.isSelected = selection.selectedIDs.contains(id);
    row.selectionCount = static_cast<std::int64_t>(selection.selectedIDs.size());
    row.onToggleSelection = [this, id] { toggleItemSelection(id); };
    row.onStartMultiSelect = [this, id] { startMultiSelect(id); };
    row.onClearSelection = [this] { clearSelection(); };
    // The selection is read at the click, not when the row was built, so it includes items
    // selected since. Its ids are copied into a set for the model.
    row.onEnableCLIAccessForSelection = [this] {
        const auto& selected = state_.selectionState.selectedIDs;
        if (!selected.empty()) {
            model_.enableCLIAccess(std::set<platform::Uuid>(selected.begin(), selected.end()));
        }
    };
    row.onDisableCLIAccessForSelection = [this] {
        const auto& selected = state_.selectionState.selectedIDs;
        if (!selected.empty()) {
            model_.disableCLIAccess(std::set<platform::Uuid>(selected.begin(), selected.end()));
        }
    };
    row.environmentBulkSelection = [this] {
        const std::set<platform::Uuid> selected(state_.selectionState.selectedIDs.begin(),
                                                state_.selectionState.selectedIDs.end());
        // With nothing selected the menu gets an empty selection, and the model is not asked for
        // environments or tags.
        if (selected.empty()) {
            return VaultEnvironmentBulkSelection({}, {});
        }
        return VaultEnvironmentBulkSelection(model_.selectedItemEnvironments(selected),
                                             model_.namedEnvironmentTags(selected));
    };
    row.onMutateSelectedEnvironments = [this](const VaultEnvironmentBulkMutation& mutation) {
        mutateSelectedEnvironments(mutation);
    };
    row.onCreateEnvironmentForSelection = [this](VaultEnvironmentBulkCreateIntent intent) {
        setPendingEnvironmentCreate(intent);
    };
    // The parameter hides the outer `selection` and decides what the menu shows. A choice in the
    // menu still applies to whatever is selected in `state_` at that moment.
    row.environmentMenuItems = [this](const VaultEnvironmentBulkSelection& selection) {
        VaultEnvironmentBulkMenuItems items;
        items.selection = selection;
        items.onMutate = [this](const VaultEnvironmentBulkMutation& mutation) {
            mutateSelectedEnvironments(mutation);
        };
        items.onCreate = [this](VaultEnvironmentBulkCreateIntent intent) {
            setPendingEnvironmentCreate(intent);
        };
        return items.content();
    };
    row.isActive = isShownInDetail(id);
    row.moveFolderOptions = model_.moveFolderOptionsForItem(id);
    row.currentFolderPath = shown.folderPath();
    row.onMoveToFolder = [this, id](std::optional<std::string> path) {
        // The targets are worked out at the click, so dragging out a menu from a selected row
        // moves the whole selection and from another row just that item. Copying below follows the
        // same rule.
        model_.moveItems(actionTargets(id), path);
    };
    row.onCopyToFolder = [this, id](std::optional<std::string> path) {
        model_.copyItems(actionTargets(id), path);
    };
    row.canMoveUp = model_.canMoveUp(id);
    row.canMoveDown = model_.canMoveDown(id);
    // Reordering concerns this one item even when several are selected.
    row.onMoveUp = [this, id] { model_.moveItem(id, BrowseSelectionMove::previous); };
    row.onMoveDown = [this, id] { model_.moveItem(id, BrowseSelectionMove::next); };
    row.onMoveToTop = [this, id] { model_.moveItem(id, BrowseSelectionMove::first); };
    row.onMoveToBottom = [this, id] { model_.moveItem(id, BrowseSelectionMove::last); };
    // The request is made at the click, so each one carries its own random id.
    row.onGenerateCommand = [this, shown] { setCommandGeneratorRequest(commandGeneratorForItem(shown)); };
    row.onCopyPath = [this, shown](QuorvelPathCopyFormat format) {
        copyItemPath(model_, state_.selectionState, shown, format, clipboard_);
    };
    (void)type;
    return row;
}

QuorvelCommandGeneratorRequest VaultBrowserScreen::commandGeneratorForItem(const VaultListItem& item) const {
    QuorvelCommandGeneratorRequest request;
    request.id = platform::Uuid::random();
    request.title = "Generate Command";
    request.selectedItemType = std::string(vaultItemKind(item.type).generatorWord);
    // Has to follow the line above, whose value it copies. The list holds this one kind because
    // the command is for a single item.
    request.itemTypes = {request.selectedItemType};
    request.itemScope = item.name();
    request.itemFolderPath = item.folderPath();
    request.isScraped = item.common.isScraped;
    request.scrapeMachineName = item.common.scrapeMachineName;
    request.scrapeMachineId = item.common.scrapeMachineId;
    return request;
}

// MARK: drag and drop

std::vector<platform::Uuid> VaultBrowserScreen::dragIdentifiers(const platform::Uuid& id) const {
    // The drag methods hand over to `folderList_`, which received the callbacks for moving items
    // and checking subfolders in the constructor.
    return folderList_.dragIdentifiers(id);
}

std::string VaultBrowserScreen::dragPayload(const platform::Uuid& id) const {
    return folderList_.dragPayload(id);
}

void VaultBrowserScreen::endDrag() {
    folderList_.endDrag();
}

void VaultBrowserScreen::finishDrag() {
    folderList_.finishDrag();
}

void VaultBrowserScreen::setFolderDropTargeted(bool targeted, const std::string& path) {
    // The drag goes on when it leaves a folder: it ends only when it leaves
    // the list, drops or returns, so the dragged item stays known to the
    // next folder's check.
    folderList_.setFolderDropTargeted(targeted, path);
}

bool VaultBrowserScreen::dropOnFolder(const VaultDropPayload& payload, const std::string& path) {
    return folderList_.dropOnFolder(payload, path);
}

bool VaultBrowserScreen::dropOnList(const VaultDropPayload& payload) {
    return folderList_.dropOnList(payload);
}

// MARK: sheets and flows

void VaultBrowserScreen::setShowsAddSecrets(bool showing) {
    state_.showsAddSecrets = showing;
    changed();
}

// Records the choice and closes the sheet. The chosen flow starts in
// `handleAddSecretsDismissal()`, after the sheet has gone, so that two sheets are not up together.
void VaultBrowserScreen::chooseAddSecrets(AddSecretsDestination destination) {
    state_.pendingAddSecretsDestination = destination;
    state_.showsAddSecrets = false;
    changed();
}

void VaultBrowserScreen::handleAddSecretsDismissal() {
    state_.showsAddSecrets = false;
    // Copied before the reset below, because the switch still needs it.
    const auto destination = state_.pendingAddSecretsDestination;
    // Cleared first, so a later close never repeats the flow.
    state_.pendingAddSecretsDestination.reset();
    // The sheet was closed without a choice: no flow starts, but its closing is still announced.
    if (!destination) {
        changed();
        return;
    }
    switch (*destination) {
    case AddSecretsDestination::files:
        setImportMode(ImportMode::scrape);
        break;
    case AddSecretsDestination::clipboard:
        // The handler is optional; without one the choice has no effect beyond closing the sheet.
        // The project case works the same way.
        if (onImportClipboard) {
            onImportClipboard();
        }
        break;
    case AddSecretsDestination::project:
        if (onSetUpProject) {
            onSetUpProject();
        }
        break;
    case AddSecretsDestination::manual:
        // Uses the folder and filter current at this moment, as the ordinary new item command
        // does.
        requestNewItem();
        break;
    case AddSecretsDestination::ssh:
        setImportMode(ImportMode::ssh);
        break;
    }
    // Covers the cases that call an outside handler and send no notice of their own.
    changed();
}

void VaultBrowserScreen::setImportMode(std::optional<ImportMode> mode) {
    state_.importMode = mode;
    changed();
}

// A path held by several kinds keeps its first position: A and B in one kind followed by B and C
// in the next give A, B, C.
std::vector<std::string> VaultBrowserScreen::importFolderPaths() const {
    // In kind order without repeats, so the wizard's list does not depend
    // on how the folders are held.
    std::vector<std::string> paths;
    for (const auto type : allVaultItemTypes) {
        // A kind may have no entry at all, which is passed over like an empty list.
        const auto found = model_.folders().find(type);
        if (found == model_.folders().end()) {
            continue;
        }
        for (const auto& path : found->second) {
            if (std::find(paths.begin(), paths.end(), path) == paths.end()) {
                paths.push_back(path);
            }
        }
    }
    return paths;
}

std::string VaultBrowserScreen::importSource() const {
    // Anything but the ssh mode, including no mode, gives the scrape source.
    return state_.importMode == ImportMode::ssh ? sshSource : scrapeSource;
}

std::string VaultBrowserScreen::importDestinationFolder() const {
    return state_.createItemPlacementState.selectedFolderPath.value_or("");
}

// This and the setters after it drive one sheet or alert each: a value brings it up, an empty
// optional takes it away, and both are announced.
void VaultBrowserScreen::setAddVaultItemRequest(std::optional<AddVaultItemRequest> request) {
    state_.addVaultItemRequest = std::move(request);
    changed();
}

void VaultBrowserScreen::setCreateFolderRequest(std::optional<CreateVaultFolderRequest> request) {
    state_.createFolderRequest = std::move(request);
    changed();
}

void VaultBrowserScreen::setPendingSubfolderParent(std::optional<FolderSubfolderRequest> request) {
    state_.pendingSubfolderParent = std::move(request);
    changed();
}

void VaultBrowserScreen::setPendingFolderRename(std::optional<FolderRenameRequest> request) {
    state_.pendingFolderRename = std::move(request);
    changed();
}

void VaultBrowserScreen::setPendingEnvironmentCreate(std::optional<VaultEnvironmentBulkCreateIntent> intent) {
    state_.pendingEnvironmentCreate = intent;
    changed();
}

void VaultBrowserScreen::setEditingItem(std::optional<VaultListItem> item) {
    state_.editingItem = std::move(item);
    changed();
}

void VaultBrowserScreen::setCommandGeneratorRequest(std::optional<QuorvelCommandGeneratorRequest> request) {
    state_.commandGeneratorRequest = std::move(request);
    changed();
}

void VaultBrowserScreen::setFolderExportPayload(std::optional<FolderExportPayload> payload) {
    state_.folderExportPayload = std::move(payload);
    changed();
}

void VaultBrowserScreen::setFolderExportError(std::optional<std::string> error) {
    state_.folderExportError = std::move(error);
    changed();
}

void VaultBrowserScreen::setPendingFolderDeletion(std::optional<FolderDeletionRequest> request) {
    state_.pendingFolderDeletion = std::move(request);
    changed();
}

void VaultBrowserScreen::setShowBatchDeleteConfirmation(bool showing) {
    // The confirmation cannot be raised for an empty selection, whoever asks for it, so its alert
    // does not start out with a count of zero.
    state_.showBatchDeleteConfirmation = showing && !state_.selectionState.selectedIDs.empty();
    changed();
}

// The path is passed on as it stands and the request adds just the kind. The parent in the request
// is not joined to it, so the caller has to supply the whole path.
void VaultBrowserScreen::createSubfolder(const FolderSubfolderRequest& request, const std::string& path) {
    model_.createFolder(path, request.type);
}

void VaultBrowserScreen::renameFolder(const FolderRenameRequest& request, const std::string& newPath) {
    model_.renameFolder(request.path, newPath, request.type);
}

void VaultBrowserScreen::createEnvironmentTag(VaultEnvironmentBulkCreateIntent intent,
                                              const std::string& tag) {
    mutateSelectedEnvironments(mutationForTag(intent, tag));
}

void VaultBrowserScreen::exportFolder(const std::string& path, std::optional<VaultItemType> type) {
    try {
        // The data is produced before the setter runs, so a failing export leaves the earlier
        // payload untouched and sets the error instead.
        setFolderExportPayload(FolderExportPayload{path, type, model_.exportFolderData(path, type)});
    } catch (const VaultListFailure& failure) {
        // The vault's own failures bring their description. Other standard exceptions get the
        // general text below, and neither kind leaves this method.
        setFolderExportError(failure.description());
    } catch (const std::exception& failure) {
        setFolderExportError(untypedFailureText(failure, "Exporting a vault folder",
                                                "The folder could not be exported. Try again, and restart "
                                                "Quorvel if it keeps failing."));
    }
}

void VaultBrowserScreen::reloadAfterEdit() {
    model_.reload(true);
}

// MARK: alerts

std::string VaultBrowserScreen::folderDeletionMessage(const std::string& path,
                                                      std::optional<VaultItemType> type) {
    // With no kind given, the deletion reaches into every category, and the message says so.
    return "Delete '" + path +
           (type ? "' and all items inside it?" : "' and all items inside it across all vault categories?");
}

std::string VaultBrowserScreen::folderDeletionMessageShown(const FolderDeletionRequest& request) const {
    // Under a search or the favourites filter the tree shows only part of
    // what the folder holds; the alert then says how much goes.
    if (!state_.showsFavoritesOnly && model_.searchText().empty()) {
        return folderDeletionMessage(request.path, request.type);
    }
    // Counted in the model, not in the visible rows. For three items and no kind it reads "Delete
    // 'Work' and all 3 items inside it across all vault categories?".
    const auto count = static_cast<std::int64_t>(model_.itemsInFolder(request.path, request.type).size());
    return "Delete '" + request.path + "' and all " + itemsPhrase(count) + " inside it" +
           (request.type ? "?" : " across all vault categories?");
}

void VaultBrowserScreen::confirmFolderDeletion(const FolderDeletionRequest& request) {
    model_.deleteFolder(request.path, request.type);
}

std::optional<AlertContent> VaultBrowserScreen::folderDeletionAlert() {
    if (!state_.pendingFolderDeletion) {
        return std::nullopt;
    }
    // A copy for the button's handler, which then does not depend on the pending request still
    // being there when it runs.
    const auto request = *state_.pendingFolderDeletion;
    AlertContent alert;
    alert.title = "Delete Folder?";
    alert.message = folderDeletionMessageShown(request);
    alert.buttons = {
        {"Cancel", AlertButton::Role::cancel, {}},
        {"Delete", AlertButton::Role::destructive, [this, request] { confirmFolderDeletion(request); }}};
    // Clearing the request is what takes the alert away, whether it was confirmed or cancelled;
    // the delete button itself does not clear it.
    alert.onDismiss = [this] { setPendingFolderDeletion(std::nullopt); };
    return alert;
}

// The model deletes by kind and id, so the kind is looked up for each item, and ids with no known
// kind are passed over.
void VaultBrowserScreen::deleteSelectedItems() {
    auto& selection = state_.selectionState;
    if (selection.selectedIDs.empty()) {
        return;
    }
    for (const auto& id : selection.selectedIDs) {
        if (const auto type = model_.itemType(id)) {
            model_.deleteItem(*type, id);
        }
    }
    selection.reset();
    changed();
}

std::optional<AlertContent> VaultBrowserScreen::batchDeleteAlert() {
    if (!state_.showBatchDeleteConfirmation) {
        return std::nullopt;
    }
    const auto count = static_cast<std::int64_t>(state_.selectionState.selectedIDs.size());
    AlertContent alert;
    alert.title = "Delete Selected Items?";
    alert.message = bulkDeleteConfirmationMessage(count, "item");
    alert.buttons = {{"Cancel", AlertButton::Role::cancel, {}},
                     {"Delete " + std::to_string(count), AlertButton::Role::destructive,
                      [this] { deleteSelectedItems(); }}};
    // Lowers the flag for both buttons; the delete handler leaves it alone.
    alert.onDismiss = [this] {
        state_.showBatchDeleteConfirmation = false;
        changed();
    };
    return alert;
}

std::optional<AlertContent> VaultBrowserScreen::itemDeleteAlert() {
    if (!state_.pendingItemDeletion) {
        return std::nullopt;
    }
    // The id is captured by value, so the handler works even if the pending id has been cleared by
    // then.
    const auto id = *state_.pendingItemDeletion;
    AlertContent alert;
    alert.title = "Delete Selected Items?";
    alert.message = bulkDeleteConfirmationMessage(1, "item");
    alert.buttons = {{"Cancel", AlertButton::Role::cancel, {}},
                     {"Delete 1", AlertButton::Role::destructive, [this, id] {
                          // If the item has disappeared while the alert was up, there is no kind
                          // and nothing is deleted.
                          if (const auto type = model_.itemType(id)) {
                              model_.deleteItem(*type, id);
                          }
                          // Keeps a deleted item from staying selected; an id that was not
                          // selected makes this a no-op. The notice comes from the dismissal
                          // below.
                          state_.selectionState.selectedIDs.erase(id);
                      }}};
    alert.onDismiss = [this] {
        state_.pendingItemDeletion.reset();
        changed();
    };
    return alert;
}

std::optional<AlertContent> VaultBrowserScreen::metadataUnavailableAlert() {
    // The namespace is needed: inside the class the plain name finds this member function and
    // hides the free one. The second argument rereads the error when called, while the first is
    // the error at the time of building.
    return quorvel::metadataUnavailableAlert(
        model_.loadError(), [this] { return model_.loadError().has_value(); },
        [this] { model_.setLoadError(std::nullopt); });
}

std::optional<AlertContent> VaultBrowserScreen::exportFailedAlert() {
    if (!state_.folderExportError) {
        return std::nullopt;
    }
    AlertContent alert;
    alert.title = "Export Failed";
    alert.message = *state_.folderExportError;
    // Clears the error without a notice; the dismissal handler clears it through the setter, which
    // announces it.
    alert.buttons = {{"OK", AlertButton::Role::cancel, [this] { state_.folderExportError.reset(); }}};
    alert.onDismiss = [this] { setFolderExportError(std::nullopt); };
    return alert;
}

} // namespace quorvel
