/*
 * Holds the state and actions of the account list screen, apart from any widgets.
 * AccountListViewModel supplies the accounts and carries out changes to them, while state_ keeps
 * what the screen adds: selection, expanded folders, open sheets and pending deletions. Methods
 * that build rows, menus, headers and alerts return plain descriptions whose callbacks lead back
 * into this object, so it must outlive them. Most actions change state_ and then call changed(),
 * which tells the listener to read everything again. Drag, hover and folder expansion are
 * delegated to folderList_, which is given the matching fields of state_.
 */
#include "KeysteadUI/Accounts/Models/AccountListScreen.hpp"

#include "KeysteadUI/Kit/Models/BrowseTexts.hpp"
#include "KeysteadUI/Kit/Models/DragPayload.hpp"

#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>

namespace quorvel {

namespace {

using ListFilter = AccountListViewModel::ListFilter;
using FolderTreeRow = AccountListViewModel::FolderTreeRow;

// Puts line breaks between entries and none after the last: "a" and "b" become "a\nb", and an
// empty list gives an empty string.
std::string joinLines(const std::vector<std::string>& lines) {
    std::string joined;
    for (const auto& line : lines) {
        if (!joined.empty()) {
            joined += '\n';
        }
        joined += line;
    }
    return joined;
}

} // namespace

// The callbacks handed to folderList_ capture `this`, so the screen has to stay at one address for
// as long as folderList_ may call them.
AccountListScreen::AccountListScreen(AccountListViewModel& model, ClipboardWriting& clipboard,
                                     platform::UserDefaults& defaults, Scheduler& scheduler,
                                     bool isAppSidebarCollapsed)
    : model_(model), clipboard_(clipboard), defaults_(defaults), scheduler_(scheduler),
      isAppSidebarCollapsed_(isAppSidebarCollapsed),
      folderList_(scheduler,
                  {state_.multiSelectState, state_.expandedFolders, state_.hoveredFolderPath,
                   state_.accountDropFeedbackState, state_.draggingAccountID, state_.dragCleanupMonitor,
                   state_.dropContainerHeight},
                  {[this] { changed(); },
                   [this](const std::vector<platform::Uuid>& ids, const std::optional<std::string>& folder) {
                       // The dragged identifiers arrive as an ordered list, but the model takes a
                       // set, so repeated identifiers collapse into one here.
                       model_.moveAccountsToFolder(std::unordered_set<platform::Uuid>(ids.begin(), ids.end()),
                                                   folder);
                   },
                   [this](const std::string& path) { return model_.folderHasSubfolders(path); },
                   [this](const platform::Uuid& dragged, const platform::Uuid& target) {
                       return reorderOnto(dragged, target);
                   }},
                  {ItemDragKind::account, true}) {}

// Returns false when nothing was moved, which folderList_ receives as the result of the drop. Both
// accounts must still be shown by the model, since a drag can outlast a reload. Folder paths are
// compared in normalised form, not as stored.
bool AccountListScreen::reorderOnto(const platform::Uuid& dragged, const platform::Uuid& target) {
    const Account* moved = model_.shownAccount(dragged);
    const Account* onto = model_.shownAccount(target);
    // Within one folder only: the order of accounts in different folders
    // shows nowhere, and a drop there would seem to do nothing.
    if (moved == nullptr || onto == nullptr ||
        AccountListViewModel::normalizeFolderPath(moved->folderPath) !=
            AccountListViewModel::normalizeFolderPath(onto->folderPath)) {
        return false;
    }
    return model_.moveAccount(*moved, *onto);
}

// The single point of notification. Without a listener it does nothing, so state may be changed
// before onStateChange is set.
void AccountListScreen::changed() {
    if (onStateChange) {
        onStateChange();
    }
}

// Does not notify: callers go on to change more state and call changed() themselves, or leave it
// to an alert's onDismiss.
void AccountListScreen::resetSelection() {
    state_.multiSelectState.reset();
}

// Lifecycle.

void AccountListScreen::onAppear() {
    // The width and the accounts are in place before changed() runs, so the listener's first read
    // already sees both.
    restoreListColumnWidth();
    model_.loadData();
    model_.startTimer();
    changed();
}

void AccountListScreen::onDisappear() {
    model_.stop();
}

void AccountListScreen::scenePhaseBecameActive() {
    // Only the data is reloaded; the timer and the column width stay as onAppear() left them.
    model_.loadData();
}

// Reacts to a changed set or order of shown accounts. A call with the same identifiers in the same
// order ends early, so edits that keep them cause no notification from here.
void AccountListScreen::displayedAccountsChanged() {
    std::vector<platform::Uuid> ids;
    ids.reserve(model_.accounts().size());
    for (const auto& account : model_.accounts()) {
        ids.push_back(account.id());
    }
    if (ids == lastDisplayedIDs_) {
        return;
    }
    // Remembered before the clean-up below, so the next call compares against this list.
    lastDisplayedIDs_ = std::move(ids);
    pruneSelection();
    // The detail pane must not keep pointing at an account that has left the list, for example
    // after a deletion or a narrower search.
    if (state_.selectedDetailAccountID && shownAccount(*state_.selectedDetailAccountID) == nullptr) {
        state_.selectedDetailAccountID.reset();
    }
    changed();
}

// Column width.

void AccountListScreen::restoreListColumnWidth() {
    state_.listColumnWidth = FolderListColumn::restoreWidth(defaults_);
}

void AccountListScreen::persistListColumnWidth(double width) {
    (void)FolderListColumn::persistWidth(defaults_, width);
}

double AccountListScreen::searchFieldWidth() const {
    return FolderListColumn::searchFieldWidth(state_.detailPaneWidth, isAppSidebarCollapsed_);
}

// Title, empty state, detail, create actions.

std::string AccountListScreen::listTitle() const {
    // The title depends on the selection state as well as on the filter, so it has to be read
    // again after either changes.
    return folderListTitle(state_.multiSelectState, filterTitle(state_.listFilter));
}

// Returns nothing while there are accounts. Otherwise the search text is tested first, so a search
// without matches is not presented as an account list that was never filled.
std::optional<EmptyStateContent> AccountListScreen::emptyState() {
    if (!model_.accounts().empty()) {
        return std::nullopt;
    }
    EmptyStateContent placeholder;
    if (!model_.searchText().empty()) {
        placeholder.icon = "magnifyingglass";
        placeholder.title = "No Results";
        placeholder.description = "No accounts match \"" + model_.searchText() + "\".";
        placeholder.secondarySystemImage = "folder.badge.plus";
        return placeholder;
    }
    placeholder.icon = "lock.shield";
    placeholder.title = "No Accounts";
    placeholder.description = "Add your first 2FA account to get started.";
    placeholder.actionTitle = "Add Account";
    placeholder.action = [this] { setShowingAddSheet(true); };
    placeholder.secondaryActionTitle = "New Folder";
    placeholder.secondarySystemImage = "folder.badge.plus";
    placeholder.secondaryAction = [this] { setShowingCreateFolderSheet(true); };
    return placeholder;
}

DetailPaneContent AccountListScreen::detailPane() const {
    DetailPaneContent content;
    // The identifier is looked up on each call, so an account that is gone gives an empty pane
    // instead of outdated content.
    if (state_.selectedDetailAccountID) {
        if (const auto* account = shownAccount(*state_.selectedDetailAccountID)) {
            content.account = *account;
        }
    }
    return content;
}

QuorvelCreateActions AccountListScreen::createActions() {
    return {"Add Account", [this] { setShowingAddSheet(true); },
            [this] { setShowingCreateFolderSheet(true); }};
}

const Account* AccountListScreen::shownAccount(const platform::Uuid& id) const {
    return model_.shownAccount(id);
}

// Drops selected identifiers that the model no longer shows, so batch actions and counts cover
// visible accounts only. With {A, B, C} selected and B gone, {A, C} remains. Losing the last
// selected account does not by itself reset the selection state; that happens only when no
// accounts are left at all.
void AccountListScreen::pruneSelection() {
    std::unordered_set<platform::Uuid> ids;
    for (const auto& account : model_.accounts()) {
        ids.insert(account.id());
    }
    auto& selection = state_.multiSelectState;
    std::erase_if(selection.selectedIDs, [&](const platform::Uuid& id) { return !ids.contains(id); });
    if (ids.empty()) {
        resetSelection();
    }
}

// Clears the selection, a drag in progress and the detail pane together, with one notification at
// the end of the three steps.
void AccountListScreen::handleEscape() {
    resetSelection();
    endAccountDrag();
    state_.selectedDetailAccountID.reset();
    changed();
}

// Rows.

bool AccountListScreen::isSearchMode() const {
    // A query of nothing but spaces counts as no search, so the folder tree stays on screen.
    return !platform::text::isBlank(model_.searchText());
}

// Flattens the tree depth first into rows with their depth. With "Work" expanded and its subfolder
// "Mail" collapsed, the result is Work at 0 and Mail at 1, without Mail's contents. An expanded
// folder below a collapsed one is left out too, but keeps its entry in expandedFolders and
// reappears expanded once the parent opens.
std::vector<std::pair<FolderTreeRow, int>>
AccountListScreen::visibleTreeRows(const std::vector<FolderTreeRow>& roots) const {
    std::vector<std::pair<FolderTreeRow, int>> rows;
    // A std::function rather than a plain lambda, because the visitor calls itself by name.
    const std::function<void(const FolderTreeRow&, int)> visit = [&](const FolderTreeRow& row, int depth) {
        rows.emplace_back(row, depth);
        if (row.folder() != nullptr && state_.expandedFolders.contains(row.id) && row.children) {
            for (const auto& child : *row.children) {
                visit(child, depth + 1);
            }
        }
    };
    for (const auto& root : roots) {
        // The root group without a path is left out here; listRows() adds its accounts through
        // unfiledAccounts().
        if (root.folder() != nullptr && root.folder()->fullPath) {
            visit(root, 0);
        }
    }
    return rows;
}

namespace {

// The row must be a folder, as folder() is dereferenced unchecked. listRows() calls this only
// after account() has returned null.
AccountListRow folderListRow(const FolderTreeRow& row, int depth, bool isExpanded, bool canToggle) {
    const auto& folder = *row.folder();
    return folderListFolderRow(row.id, depth, folder.name, folder.fullPath, folder.itemCount, isExpanded,
                               canToggle);
}

// The row identifier and the account identifier are separate: the first names the line in the
// list, the second the account that actions apply to.
AccountListRow accountListRow(const Account& account, const std::string& id, int depth) {
    return folderListItemRow(id, account.id(), depth);
}

// Collects the accounts of the first root folder that has no path and then stops, so one such
// group is expected. Its children must be set. The pointers come out of `roots`, so keep that
// vector alive while using them.
std::vector<const Account*> unfiledAccounts(const std::vector<FolderTreeRow>& roots) {
    std::vector<const Account*> accounts;
    for (const auto& root : roots) {
        if (root.folder() != nullptr && !root.folder()->fullPath) {
            for (const auto& child : *root.children) {
                if (const auto* account = child.account()) {
                    accounts.push_back(account);
                }
            }
            break;
        }
    }
    return accounts;
}

} // namespace

// Builds the visible lines in display order. A search takes rows and depths as the model gives
// them, with folders that cannot be toggled. Otherwise the folder tree comes first, followed by
// the unfiled accounts.
std::vector<AccountListRow> AccountListScreen::listRows() const {
    std::vector<AccountListRow> rows;
    if (isSearchMode()) {
        for (const auto& entry : model_.searchPresentationRows(state_.listFilter, state_.sortOrder)) {
            if (const auto* account = entry.row.account()) {
                rows.push_back(accountListRow(*account, entry.row.id, entry.depth));
            } else {
                rows.push_back(folderListRow(entry.row, entry.depth, false, false));
            }
        }
        return rows;
    }
    const auto roots = model_.folderTreeRows(state_.listFilter, state_.sortOrder);
    for (const auto& [row, depth] : visibleTreeRows(roots)) {
        if (const auto* account = row.account()) {
            rows.push_back(accountListRow(*account, row.id, depth));
        } else {
            rows.push_back(folderListRow(row, depth, state_.expandedFolders.contains(row.id), true));
        }
    }
    // Unfiled accounts follow the folders at depth 0 without a heading row for their group.
    for (const auto* account : unfiledAccounts(roots)) {
        rows.push_back(accountListRow(*account, AccountListViewModel::accountRowID(account->id()), 0));
    }
    return rows;
}

// Folder rows carry no item identifier and are skipped, so arrow keys move from account to account
// in the order seen. Accounts inside collapsed folders are not in listRows() and cannot be reached
// this way.
std::vector<platform::Uuid> AccountListScreen::keyboardOrderedAccountIDs() const {
    std::vector<platform::Uuid> ids;
    for (const auto& row : listRows()) {
        if (row.itemID) {
            ids.push_back(*row.itemID);
        }
    }
    return ids;
}

void AccountListScreen::toggleFolder(const std::string& rowID) {
    folderList_.toggleFolder(rowID);
}

// Gathers folder rows whether or not they are expanded, unlike visibleTreeRows(), and includes the
// root group without a path. Folder rows must have their children set, even if empty, because they
// are dereferenced unchecked.
std::vector<std::string> AccountListScreen::allFolderRowIDs() const {
    std::vector<std::string> ids;
    const std::function<void(const FolderTreeRow&)> visit = [&](const FolderTreeRow& row) {
        if (row.folder() == nullptr) {
            return;
        }
        ids.push_back(row.id);
        for (const auto& child : *row.children) {
            visit(child);
        }
    };
    for (const auto& root : model_.folderTreeRows(state_.listFilter, state_.sortOrder)) {
        visit(root);
    }
    return ids;
}

// Account rows.

AccountRowState AccountListScreen::rowState(const platform::Uuid& id) const {
    const auto& selection = state_.multiSelectState;
    AccountRowState row;
    row.isSelectionMode = selection.isActive;
    row.isSelected = selection.selectedIDs.contains(id);
    row.selectionCount = static_cast<std::int64_t>(selection.selectedIDs.size());
    // Being active means being open in the detail pane, which is independent of being selected.
    // With no account open, the empty optional equals no identifier.
    row.isActive = state_.selectedDetailAccountID == id;
    return row;
}

// Builds a snapshot of one row. The callbacks capture the account or its identifier by value, so
// they stay usable after the model reloads. Flags such as canMoveUp are worked out now, so the row
// has to be built again once the order or the selection changes.
MacAccountRow AccountListScreen::accountRow(const Account& account) {
    const auto id = account.id();
    const auto state = rowState(id);
    MacAccountRow row(account, code(account), remainingSeconds(account));
    row.onEdit = [this, account] { setAccountToEdit(account); };
    row.onDelete = [this, account] { onDelete(account); };
    row.onToggleFavorite = [this, id] { model_.toggleFavorite(id); };
    row.onMoveUp = [this, account] { model_.moveAccountUp(account); };
    row.onMoveDown = [this, account] { model_.moveAccountDown(account); };
    row.onMoveToTop = [this, account] { model_.moveAccountToTop(account); };
    row.onMoveToBottom = [this, account] { model_.moveAccountToBottom(account); };
    row.canMoveUp = model_.canMoveUp(account);
    row.canMoveDown = model_.canMoveDown(account);
    row.isSelectionMode = state.isSelectionMode;
    row.isSelected = state.isSelected;
    row.selectionCount = state.selectionCount;
    row.onToggleSelection = [this, id] { onToggleSelection(id); };
    row.onStartMultiSelect = [this, id] { onStartMultiSelect(id); };
    row.onClearSelection = [this] { onClearSelection(); };
    row.isActive = state.isActive;
    row.onSelect = [this, id] { onSelect(id); };
    row.moveFolderOptions = model_.allFolderPaths();
    row.currentFolderPath = account.folderPath;
    row.onMoveToFolder = [this, id](std::optional<std::string> path) { onMoveToFolder(id, path); };
    row.onGenerateCommand = [this, account] {
        setCommandGeneratorRequest(commandGeneratorForAccount(account));
    };
    row.onCopyPath = [this, account](QuorvelPathCopyFormat format) { onCopyPath(account, format); };
    row.copyCode = [this, account] { copyCode(account); };
    return row;
}

// Only asks for confirmation; the deletion itself happens in the alert's button. DeleteTarget
// decides whether the row stands for the whole selection or for itself.
void AccountListScreen::onDelete(const Account& account) {
    const auto target = DeleteTarget<platform::Uuid>::forRow(state_.multiSelectState, account.id());
    if (std::holds_alternative<DeleteTarget<platform::Uuid>::Selected>(target.value)) {
        state_.showBatchDeleteConfirmation = true;
    } else {
        // Looked up again because the row may hold an older copy, so the alert names the account
        // as it is now. If it is gone, accountToDelete is empty and the alert's Delete button has
        // nothing to delete.
        const auto* shown = shownAccount(account.id());
        state_.accountToDelete = shown ? std::optional<Account>(*shown) : std::nullopt;
        state_.showDeleteConfirmation = true;
    }
    changed();
}

// Targets the given account whatever is selected, unlike onDelete().
void AccountListScreen::requestDelete(const Account& account) {
    state_.accountToDelete = account;
    state_.showDeleteConfirmation = true;
    changed();
}

void AccountListScreen::onToggleSelection(const platform::Uuid& id) {
    state_.multiSelectState.toggle(id);
    changed();
}

void AccountListScreen::onStartMultiSelect(const platform::Uuid& id) {
    state_.multiSelectState.startWith(id);
    changed();
}

void AccountListScreen::onClearSelection() {
    state_.multiSelectState.deselectAll();
    changed();
}

void AccountListScreen::onSelect(const platform::Uuid& id) {
    // Focus and anchor move along with the click, so a following keyboard move has this row as its
    // reference. The set of selected accounts is left alone.
    state_.multiSelectState.focusedID = id;
    state_.multiSelectState.anchorID = id;
    state_.selectedDetailAccountID = id;
    changed();
}

void AccountListScreen::onMoveToFolder(const platform::Uuid& id, const std::optional<std::string>& path) {
    // If the row acts for the selection, all selected accounts move; otherwise just this one, and
    // the selection is left as it is.
    if (state_.multiSelectState.actsOnSelection(id)) {
        model_.moveAccountsToFolder(state_.multiSelectState.selectedIDs, path);
    } else {
        model_.moveAccountsToFolder({id}, path);
    }
}

void AccountListScreen::onCopyPath(const Account& account, QuorvelPathCopyFormat format) {
    if (state_.multiSelectState.actsOnSelection(account.id())) {
        copySelectedPaths(format);
        return;
    }
    clipboard_.copy(accountReferenceText(account, format), false);
}

void AccountListScreen::copyCode(const Account& account) {
    // While the model has no code to show, the placeholder must not land on the clipboard, and no
    // haptic feedback is given either.
    const auto shown = code(account);
    if (shown == AccountListViewModel::noCode) {
        return;
    }
    HapticManager::shared().impact(HapticImpactStyle::light);
    // The second argument is true for codes, while the path copies in this class pass false.
    clipboard_.copy(shown, true);
}

// Dragging.

std::vector<platform::Uuid> AccountListScreen::dragIdentifiers(const platform::Uuid& id) const {
    return folderList_.dragIdentifiers(id);
}

std::string AccountListScreen::dragPayload(const platform::Uuid& id) const {
    return folderList_.dragPayload(id);
}

void AccountListScreen::endAccountDrag() {
    folderList_.endDrag();
}

// Applies a keyboard move over the visible order and opens the newly focused account in the detail
// pane. Returns nothing, without notifying, when the move yields no focus, for which callers must
// be ready.
std::optional<platform::Uuid> AccountListScreen::moveKeyboardSelection(BrowseSelectionMove move,
                                                                       bool extending) {
    const auto ordered = keyboardOrderedAccountIDs();
    auto copy = state_.multiSelectState;
    const auto focused = copy.applyKeyboardMove(move, extending, ordered);
    state_.multiSelectState = std::move(copy);
    if (!focused) {
        return std::nullopt;
    }
    state_.selectedDetailAccountID = *focused;
    changed();
    return focused;
}

// Folder rows.

FolderRowDisplay AccountListScreen::folderRowDisplay(const AccountListRow& row) const {
    auto display = folderRowDisplayBase(row, searchHierarchyIndent);
    display.isHovered = state_.hoveredFolderPath == row.folderPath;
    display.isDropTarget = state_.accountDropFeedbackState.activeFolderPath == row.folderPath;
    // The path is tested separately because two empty optionals compare equal, so the hover
    // comparison alone would not rule out a row without a path.
    display.showsAddMenu = row.folderPath.has_value() && display.isHovered;
    display.accessibilityLabel = "Folder: " + row.folderName + ", " + display.countText + " items";
    display.accessibilityValue = row.isExpanded ? "Expanded" : "Collapsed";
    return display;
}

MenuContent AccountListScreen::folderAddMenu(const std::string& folderPath) {
    return {MenuEntry::button("Add Item", "plus",
                              [this, folderPath] {
                                  // The default folder has to be stored first, since showing the
                                  // sheet notifies the listener at once and it may read the folder
                                  // then.
                                  state_.addItemDefaultFolderPath = folderPath;
                                  setShowingAddSheet(true);
                              }),
            MenuEntry::button("New Subfolder", "folder.badge.plus", [this, folderPath] {
                setPendingSubfolderParent(FolderSubfolderRequest{folderPath});
            })};
}

MenuContent AccountListScreen::folderContextMenu(const std::optional<std::string>& folderPath,
                                                 std::int64_t itemCount) {
    // A group without a path is not a real folder to add to, copy from or delete, so it gets an
    // empty menu.
    if (!folderPath) {
        return {};
    }
    auto menu = folderAddMenu(*folderPath);
    const auto path = *folderPath;
    auto copy = quorvelPathCopyMenu(
        "Copy All Paths", [this, path](QuorvelPathCopyFormat format) { copyAllPaths(path, format); });
    // Disabled for an empty folder, where copyAllPaths() would leave the clipboard untouched.
    copy.enabled = itemCount != 0;
    menu.push_back(std::move(copy));
    menu.push_back(MenuEntry::separator());
    menu.push_back(MenuEntry::button("Delete Folder", "trash", [this, path] {
                       // Only records the request. folderDeletionAlert() turns it into a question,
                       // and the folder is deleted from there.
                       state_.pendingFolderDeletion = FolderDeletionRequest{path};
                       changed();
                   }).makeDestructive());
    return menu;
}

void AccountListScreen::copyAllPaths(const std::string& folderPath, QuorvelPathCopyFormat format) {
    std::vector<std::string> lines;
    for (const auto& account : model_.accounts(folderPath)) {
        lines.push_back(accountReferenceText(account, format));
    }
    // With nothing to copy, the clipboard keeps its present content instead of being emptied.
    if (!lines.empty()) {
        clipboard_.copy(joinLines(lines), false);
    }
}

void AccountListScreen::setFolderDropTargeted(bool targeted, const std::optional<std::string>& folderPath) {
    folderList_.setFolderDropTargeted(targeted, folderPath);
}

void AccountListScreen::expandSpringLoadedFolder(const std::string& folderPath, const std::string& rowID) {
    folderList_.expandSpringLoadedFolder(folderPath, rowID);
}

// Header.

std::string AccountListScreen::sortTitle(BrowseSortOrder order) {
    return FolderListHeader::sortTitle(order);
}

std::string AccountListScreen::filterTitle(ListFilter filter) {
    return filter == ListFilter::favorites ? "Favorites" : "All Items";
}

// Assembles the header afresh from the current state, so it must be called again after a change.
// The number of selected accounts comes from the caller and is not counted here.
std::vector<HeaderControl> AccountListScreen::headerActions(std::size_t selectionCount) {
    FolderListHeader header;
    header.isSelecting = state_.multiSelectState.isActive;
    header.selectedCount = selectionCount;
    if (header.isSelecting) {
        header.selectionActions = batchActions();
    }
    header.deselectAll = [this] { onClearSelection(); };
    header.endSelection = [this] {
        resetSelection();
        changed();
    };
    // Selection mode can be on with nothing selected, so the batch actions have to cope with an
    // empty set.
    header.beginSelection = [this] {
        state_.multiSelectState.isActive = true;
        changed();
    };
    header.sortLabel = "Sort accounts";
    header.filterLabel = "Filter accounts";
    header.selectLabel = "Select accounts";
    header.sortOrder = state_.sortOrder;
    header.setSortOrder = [this](BrowseSortOrder order) {
        state_.sortOrder = order;
        changed();
    };
    header.filterTitle = filterTitle(state_.listFilter);
    for (const auto each : AccountListViewModel::allFilters) {
        header.filterEntries.push_back(
            FolderListHeader::checkable(filterTitle(each), each == state_.listFilter, [this, each] {
                state_.listFilter = each;
                changed();
            }));
    }
    // The folder identifiers are gathered only outside selection mode, which spares a walk through
    // the whole tree while selecting.
    if (!header.isSelecting) {
        header.folderIDs = allFolderRowIDs();
    }
    header.anyExpanded = !state_.expandedFolders.empty();
    // Replaces the whole set rather than merging into it, so folders missing from the argument end
    // up collapsed.
    header.setExpandedFolders = [this](std::set<std::string> folders) {
        state_.expandedFolders = std::move(folders);
        changed();
    };
    return header.controls();
}

std::vector<HeaderControl> AccountListScreen::batchActions() {
    std::vector<HeaderControl> controls;
    HeaderControl copy;
    copy.kind = HeaderControl::Kind::menu;
    copy.title = "Copy";
    copy.systemImage = "link";
    copy.toolTip = "Copy paths for the selected accounts";
    copy.accessibilityLabel = "Copy";
    copy.accessibilityValue = "Choose Quorvel URI or shell export";
    // The control is itself the menu, so only the children of the returned entry are taken and not
    // the entry around them.
    copy.menu = quorvelPathCopyMenu("Copy", [this](QuorvelPathCopyFormat format) {
                    copySelectedPaths(format);
                }).children;
    controls.push_back(std::move(copy));

    auto move = FolderListHeader::selectionMoveControl("Move the selected accounts to a folder",
                                                       "Move selected accounts to a folder");
    // The folder list and the common folder are fixed when the menu is built, whereas the callback
    // reads the selected identifiers when an entry is chosen.
    move.menu = FolderListHeader::selectionMoveMenu(model_.allFolderPaths(), selectionCommonFolderPath(),
                                                    [this](const std::optional<std::string>& path) {
                                                        model_.moveAccountsToFolder(
                                                            state_.multiSelectState.selectedIDs, path);
                                                    })
                    .content();
    controls.push_back(std::move(move));

    controls.push_back(
        FolderListHeader::selectionDeleteControl("Delete the selected accounts", "Delete…", [this] {
            // Checked on the click, so an empty selection never leads to a question about deleting
            // 0 accounts.
            if (!state_.multiSelectState.selectedIDs.empty()) {
                state_.showBatchDeleteConfirmation = true;
                changed();
            }
        }));
    return controls;
}

void AccountListScreen::copySelectedPaths(QuorvelPathCopyFormat format) {
    std::vector<std::string> lines;
    // Walks the model's accounts and not the selected set, because that set has no order. The
    // copied lines therefore follow the model's order.
    for (const auto& account : model_.accounts()) {
        if (state_.multiSelectState.selectedIDs.contains(account.id())) {
            lines.push_back(accountReferenceText(account, format));
        }
    }
    if (!lines.empty()) {
        clipboard_.copy(joinLines(lines), false);
    }
}

// Returns the folder shared by all selected accounts. Two in "Work" give "Work"; one in "Work" and
// one in "Home" give nothing. Nothing also results when none is selected or all are unfiled, so
// callers cannot tell these cases apart.
std::optional<std::string> AccountListScreen::selectionCommonFolderPath() const {
    // The outer optional says whether a selected account has been met yet, the inner one is that
    // account's folder. An unfiled first account thus still counts as met, and a later one in
    // "Work" is seen as different.
    std::optional<std::optional<std::string>> common;
    for (const auto& account : model_.accounts()) {
        if (!state_.multiSelectState.selectedIDs.contains(account.id())) {
            continue;
        }
        if (!common) {
            common = account.folderPath;
        } else if (*common != account.folderPath) {
            return std::nullopt;
        }
    }
    return common ? *common : std::nullopt;
}

// Sheets, panel and alerts.

void AccountListScreen::setShowingAddSheet(bool showing) {
    state_.showingAddSheet = showing;
    changed();
}

// More than hiding the sheet: the default folder is cleared so that the next plain "Add Account"
// does not reuse it, and the data is reloaded before the listener is told, so that a new account
// shows up straight away.
void AccountListScreen::addAccountPanelDidClose() {
    state_.showingAddSheet = false;
    state_.addItemDefaultFolderPath.reset();
    model_.loadData();
    changed();
}

void AccountListScreen::setShowingCreateFolderSheet(bool showing) {
    state_.showingCreateFolderSheet = showing;
    changed();
}

// An empty value withdraws the request, and the listener is notified in both cases.
void AccountListScreen::setAccountToEdit(std::optional<Account> account) {
    state_.accountToEdit = std::move(account);
    changed();
}

void AccountListScreen::setCommandGeneratorRequest(std::optional<QuorvelCommandGeneratorRequest> request) {
    state_.commandGeneratorRequest = std::move(request);
    changed();
}

void AccountListScreen::setPendingSubfolderParent(std::optional<FolderSubfolderRequest> request) {
    state_.pendingSubfolderParent = std::move(request);
    changed();
}

void AccountListScreen::saveEditedAccount(const Account& account) {
    model_.update(account);
}

std::optional<AlertContent> AccountListScreen::folderDeletionAlert() {
    if (!state_.pendingFolderDeletion) {
        return std::nullopt;
    }
    // Copied out of the state because onDismiss clears the request; the Delete button keeps its
    // own path and works whichever of the two runs first.
    const auto path = state_.pendingFolderDeletion->path;
    AlertContent alert;
    alert.title = "Delete Folder?";
    alert.message = "Delete '" + path + "' and all accounts inside it?";
    alert.buttons = {{"Cancel", AlertButton::Role::cancel, {}},
                     {"Delete", AlertButton::Role::destructive, [this, path] { model_.deleteFolder(path); }}};
    // Clearing the request is what makes the next call return no alert; otherwise the question
    // would come up again at the next refresh.
    alert.onDismiss = [this] {
        state_.pendingFolderDeletion.reset();
        changed();
    };
    return alert;
}

// The flag decides whether the alert shows, and accountToDelete only what it is about. Both
// buttons clear the account, while onDismiss lowers the flag.
std::optional<AlertContent> AccountListScreen::deleteAccountAlert() {
    if (!state_.showDeleteConfirmation) {
        return std::nullopt;
    }
    AlertContent alert;
    alert.title = "Delete Account?";
    if (state_.accountToDelete) {
        alert.message = "Permanently delete the account \"" + state_.accountToDelete->issuer +
                        "\"? This cannot be undone.";
    }
    alert.buttons = {{"Cancel", AlertButton::Role::cancel, [this] { state_.accountToDelete.reset(); }},
                     {"Delete", AlertButton::Role::destructive, [this] {
                          if (state_.accountToDelete) {
                              // The identifier is copied before the model is called, so the steps
                              // after the deletion do not depend on accountToDelete still being
                              // set.
                              const auto id = state_.accountToDelete->id();
                              model_.deleteAccount(id);
                              // The deleted account may also have been selected; erasing an
                              // identifier that is not in the set does nothing.
                              state_.multiSelectState.selectedIDs.erase(id);
                          }
                          state_.accountToDelete.reset();
                      }}};
    alert.onDismiss = [this] {
        state_.showDeleteConfirmation = false;
        changed();
    };
    return alert;
}

std::optional<AlertContent> AccountListScreen::batchDeleteAlert() {
    if (!state_.showBatchDeleteConfirmation) {
        return std::nullopt;
    }
    // The count in the message and on the button is taken when the alert is built, while the
    // deletion uses the selection as it stands when the button is pressed.
    const auto count = static_cast<std::int64_t>(state_.multiSelectState.selectedIDs.size());
    AlertContent alert;
    alert.title = "Delete Selected Accounts?";
    alert.message = bulkDeleteConfirmationMessage(count, "account");
    alert.buttons = {{"Cancel", AlertButton::Role::cancel, {}},
                     {"Delete " + std::to_string(count), AlertButton::Role::destructive, [this] {
                          model_.deleteAccounts(state_.multiSelectState.selectedIDs);
                          // Reset only after the deletion, which reads its identifiers from this
                          // very selection.
                          resetSelection();
                      }}};
    alert.onDismiss = [this] {
        state_.showBatchDeleteConfirmation = false;
        changed();
    };
    return alert;
}

std::optional<AlertContent> AccountListScreen::metadataUnavailableAlert() {
    // The qualified name is needed because this method has the same name as the free function and
    // would hide it. The first callback asks the model again at call time instead of relying on
    // the error passed in.
    return quorvel::metadataUnavailableAlert(
        model_.loadError(), [this] { return model_.loadError().has_value(); },
        [this] { model_.setLoadError(std::nullopt); });
}

} // namespace quorvel
