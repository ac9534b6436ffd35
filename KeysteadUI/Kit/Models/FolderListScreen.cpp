/*
 * Holds the behaviour folder list screens share: expanding, hovering, dragging, dropping and the
 * header's controls. A drag starts in beginDrag, then target and location events update the drop
 * feedback, the spring loader and the edge scroller, and a drop or the drag's end clears them.
 * Drops are parsed here, but moving and reordering are left to hooks. State changes are announced
 * through the changed hook.
 */
#include "KeysteadUI/Kit/Models/FolderListScreen.hpp"

#include "KeysteadUI/Kit/Models/ListColumnWidth.hpp"

#include <utility>

namespace quorvel {

// The expanded set is keyed by this form, not by the bare path, so lookups and insertions must
// both go through it.
std::string folderListRowID(const std::string& path) {
    return "folder:" + path;
}

double FolderListColumn::restoreWidth(platform::UserDefaults& defaults) {
    return restoreListColumnWidth(defaults, {widthKey, widthRange, defaultWidth});
}

double FolderListColumn::persistWidth(platform::UserDefaults& defaults, double width) {
    return persistListColumnWidth(defaults, {widthKey, widthRange, defaultWidth}, width);
}

double FolderListColumn::searchFieldWidth(double detailPaneWidth, bool isAppSidebarCollapsed) {
    // Works on a copy, so the stored reserves stay as configured while the two live values are
    // filled in.
    auto inputs = searchReserves;
    inputs.detailPaneWidth = detailPaneWidth;
    inputs.isAppSidebarCollapsed = isAppSidebarCollapsed;
    return adaptiveSearchFieldWidth(inputs);
}

// An active selection replaces the title: "Select items" with nothing chosen, "3 selected" with
// three.
std::string folderListTitle(const MultiSelectState<platform::Uuid>& selection, std::string title) {
    if (selection.isActive) {
        return selection.selectedIDs.empty() ? "Select items"
                                             : std::to_string(selection.selectedIDs.size()) + " selected";
    }
    return title;
}

std::optional<AlertContent> metadataUnavailableAlert(const std::optional<std::string>& error,
                                                     std::function<bool()> stillFailing,
                                                     std::function<void()> clear) {
    if (!error) {
        return std::nullopt;
    }
    AlertContent alert;
    alert.title = "Metadata Unavailable";
    alert.message = *error;
    alert.buttons = {{"OK", AlertButton::Role::cancel, clear}};
    // The OK button may have cleared the error before the alert is dismissed, so this asks first
    // and clears just what is still failing. stillFailing is called without a check and must be
    // set.
    alert.onDismiss = [stillFailing = std::move(stillFailing), clear] {
        if (stillFailing()) {
            clear();
        }
    };
    return alert;
}

FolderListScreen::FolderListScreen(Scheduler& scheduler, Fields fields, Hooks hooks, Options options)
    : fields_(fields), hooks_(std::move(hooks)), options_(options), edgeAutoScroller_(scheduler),
      folderSpringLoader_(scheduler) {}

void FolderListScreen::changed() {
    if (hooks_.changed) {
        hooks_.changed();
    }
}

void FolderListScreen::toggleFolder(const std::string& rowID) {
    // erase returns how many entries it removed, so 0 means the folder was collapsed and has to be
    // inserted.
    if (!fields_.expandedFolders.erase(rowID)) {
        fields_.expandedFolders.insert(rowID);
    }
    changed();
}

void FolderListScreen::hoverFolder(bool hovering, const std::optional<std::string>& path) {
    auto& hovered = fields_.hoveredFolderPath;
    if (hovering) {
        if (hovered == path) {
            return;
        }
        // Leaving a row clears the hover just when that row still holds it. If the pointer enters
        // B before A reports its exit, A's late exit matches nothing and B stays hovered.
        hovered = path;
    } else if (hovered && path && *hovered == *path) {
        hovered.reset();
    } else {
        return;
    }
    changed();
}

// The dragged item comes first and is skipped in the selection loop, so it appears once. When the
// selection does not apply to it, it travels alone.
std::vector<platform::Uuid> FolderListScreen::dragIdentifiers(const platform::Uuid& id) const {
    std::vector<platform::Uuid> ids{id};
    if (fields_.selection.actsOnSelection(id)) {
        for (const auto& selected : fields_.selection.selectedIDs) {
            if (selected != id) {
                ids.push_back(selected);
            }
        }
    }
    return ids;
}

std::string FolderListScreen::dragPayload(const platform::Uuid& id) const {
    return dragPayloadString(itemDragType(options_.dragKind).payloadPrefix, dragIdentifiers(id));
}

// Clears whatever an earlier drag left behind, such as a pending spring load or a running edge
// scroll, before announcing the new one.
void FolderListScreen::beginDrag(const platform::Uuid& id) {
    fields_.draggingID = id;
    fields_.dropFeedback = {};
    folderSpringLoader_.cancel();
    edgeAutoScroller_.stop();
    fields_.dragCleanupMonitor = true;
    changed();
}

void FolderListScreen::endDrag() {
    fields_.dropFeedback = {};
    edgeAutoScroller_.stop();
    finishDrag();
}

// Leaves the drop feedback and the edge scroller alone; callers that need those reset do it
// themselves.
void FolderListScreen::finishDrag() {
    fields_.draggingID.reset();
    folderSpringLoader_.cancel();
    fields_.dragCleanupMonitor = false;
    changed();
}

// The result says whether the drop was taken, not whether anything moved: a drag of this process
// returns true even with no text, a foreign prefix or no valid identifiers. An empty folderPath is
// handed to the hook as no folder.
bool FolderListScreen::acceptDrop(const FolderListDropPayload& payload,
                                  const std::optional<std::string>& folderPath) {
    // Another program's text that merely starts with our prefix moves
    // nothing.
    if (!payload.isOwnDrag) {
        return false;
    }
    if (!payload.text) {
        return true;
    }
    const auto ids = parseDragPayloadIDs(itemDragType(options_.dragKind).payloadPrefix, *payload.text);
    if (!ids.empty() && hooks_.moveItems) {
        hooks_.moveItems(ids, folderPath);
    }
    return true;
}

void FolderListScreen::setFolderDropTargeted(bool targeted, const std::optional<std::string>& path) {
    auto& feedback = fields_.dropFeedback;
    if (targeted) {
        // Replacing the whole state also drops the unfiled highlight, so a folder and the unfiled
        // area are not highlighted together.
        feedback = {path, false};
        if (path) {
            armSpringLoad(*path);
        }
        changed();
        return;
    }
    // Enter and leave events can overlap. If B is entered before A is left, the active path is
    // already B, so A's leave must not clear it; the pending spring load below is matched by path
    // for the same reason.
    if (feedback.activeFolderPath && path && *feedback.activeFolderPath == *path) {
        feedback.activeFolderPath.reset();
    }
    if (path && folderSpringLoader_.pendingPath() == path) {
        folderSpringLoader_.cancel();
    }
    // With this option set, leaving the last highlighted target counts as the end of the drag.
    // Both branches announce the change once, since finishDrag does so itself.
    if (options_.leavingFolderEndsDrag && !feedback.activeFolderPath && !feedback.isTargetingUnfiled) {
        finishDrag();
    } else {
        changed();
    }
}

void FolderListScreen::armSpringLoad(const std::string& path) {
    const auto rowID = folderListRowID(path);
    // Skips folders that are already open or have no subfolders to reveal; without the hook
    // nothing spring-loads.
    if (fields_.expandedFolders.contains(rowID) || !hooks_.hasSubfolders || !hooks_.hasSubfolders(path)) {
        return;
    }
    // The path and row identifier are captured by value because the work runs after this call has
    // returned.
    folderSpringLoader_.schedule(path, FolderSpringLoader::listDelay,
                                 [this, path, rowID] { expandSpringLoadedFolder(path, rowID); });
}

void FolderListScreen::expandSpringLoadedFolder(const std::string& path, const std::string& rowID) {
    // The drag may have moved to another folder or ended during the delay, in which case nothing
    // opens. An empty active path also compares unequal.
    if (fields_.dropFeedback.activeFolderPath != path) {
        return;
    }
    fields_.expandedFolders.insert(rowID);
    changed();
}

bool FolderListScreen::dropOnFolder(const FolderListDropPayload& payload,
                                    const std::optional<std::string>& path) {
    const bool taken = acceptDrop(payload, path);
    // A refused drop leaves feedback, drag state and scrolling untouched, unlike dropOnList, which
    // ends the drag either way.
    if (taken) {
        fields_.dropFeedback = {};
        finishDrag();
        edgeAutoScroller_.stop();
    }
    return taken;
}

bool FolderListScreen::dropOnList(const FolderListDropPayload& payload) {
    // No folder is passed, so the items go to the unfiled area. A refused drop still finishes the
    // drag but keeps the feedback.
    const bool taken = acceptDrop(payload, std::nullopt);
    if (taken) {
        fields_.dropFeedback = {};
    }
    finishDrag();
    edgeAutoScroller_.stop();
    return taken;
}

bool FolderListScreen::dropOnItem(const FolderListDropPayload& payload, const platform::Uuid& target) {
    if (hooks_.reorderOnto && payload.isOwnDrag && payload.text) {
        const auto ids = parseDragPayloadIDs(itemDragType(options_.dragKind).payloadPrefix, *payload.text);
        // Reordering needs exactly one identifier, a target other than itself and the hook's
        // consent. Otherwise the drop falls through to dropOnList, so two items dropped on a row
        // are moved out of their folders instead.
        if (ids.size() == 1 && ids.front() != target && hooks_.reorderOnto(ids.front(), target)) {
            fields_.dropFeedback = {};
            finishDrag();
            edgeAutoScroller_.stop();
            return true;
        }
    }
    return dropOnList(payload);
}

void FolderListScreen::dragLocation(double y) {
    auto& feedback = fields_.dropFeedback;
    // A highlighted folder takes precedence over the unfiled area. Testing both also means that
    // repeated pointer moves announce a change once, not on each move.
    if (!feedback.activeFolderPath && !feedback.isTargetingUnfiled) {
        feedback = {std::nullopt, true};
        changed();
    }
    // Runs on every move, since a position outside both edge bands yields no direction and so
    // stops the scrolling.
    edgeAutoScroller_.update(policy_.direction(y, fields_.dropContainerHeight));
}

void FolderListScreen::dragLeftList() {
    fields_.dropFeedback.isTargetingUnfiled = false;
    edgeAutoScroller_.stop();
    // If a folder is still highlighted, the drag stays alive and the folder's own leave event
    // settles it; otherwise leaving the list ends it.
    if (!fields_.dropFeedback.activeFolderPath) {
        finishDrag();
    } else {
        changed();
    }
}

// MARK: the header

std::string FolderListHeader::sortTitle(BrowseSortOrder order) {
    return order == BrowseSortOrder::name ? "Name" : "Recent";
}

// An unchecked entry gets an empty image name in place of the checkmark.
MenuEntry FolderListHeader::checkable(std::string title, bool checked, std::function<void()> action) {
    return MenuEntry::button(std::move(title), checked ? "checkmark" : "", std::move(action));
}

MoveToFolderMenu
FolderListHeader::selectionMoveMenu(std::vector<std::string> folderPaths,
                                    std::optional<std::string> currentFolderPath,
                                    std::function<void(const std::optional<std::string>&)> onMove) {
    MoveToFolderMenu menu;
    menu.folderPaths = std::move(folderPaths);
    menu.currentFolderPath = std::move(currentFolderPath);
    menu.removeFromFolderTitle = "Remove from Folder";
    menu.menuTitle = "Move";
    menu.menuSystemImage = "folder";
    menu.destinationActionTitle = "Move Here";
    menu.topLevelSystemImage = "folder.badge.minus";
    menu.disablesCurrentFolder = true;
    menu.showsTopLevelDestination = true;
    // Adapts the menu's by-value parameter to the caller's reference one. onMove is called without
    // a check, so it must be set.
    menu.onMove = [onMove = std::move(onMove)](std::optional<std::string> folder) { onMove(folder); };
    return menu;
}

HeaderControl FolderListHeader::selectionMoveControl(std::string toolTip, std::string accessibilityLabel) {
    HeaderControl move;
    move.kind = HeaderControl::Kind::menu;
    move.title = "Move";
    move.systemImage = "folder";
    move.toolTip = std::move(toolTip);
    move.accessibilityLabel = std::move(accessibilityLabel);
    return move;
}

HeaderControl FolderListHeader::selectionDeleteControl(std::string toolTip, std::string accessibilityLabel,
                                                       std::function<void()> action) {
    HeaderControl remove;
    remove.kind = HeaderControl::Kind::button;
    remove.title = "Delete…";
    remove.systemImage = "trash";
    remove.destructive = true;
    remove.color = ColorToken::destructive;
    remove.toolTip = std::move(toolTip);
    remove.accessibilityLabel = std::move(accessibilityLabel);
    remove.action = std::move(action);
    return remove;
}

// Builds one of two sets. While selecting, it gives Deselect All if something is selected, then
// the supplied actions, then Done; otherwise it gives sort, filter and Select. The callbacks are
// copied into the controls.
std::vector<HeaderControl> FolderListHeader::controls() const {
    std::vector<HeaderControl> controls;
    if (isSelecting) {
        if (selectedCount >= 1) {
            HeaderControl deselect;
            deselect.kind = HeaderControl::Kind::textButton;
            deselect.title = "Deselect All";
            deselect.color = ColorToken::textSecondary;
            deselect.action = deselectAll;
            controls.push_back(std::move(deselect));
        }
        // Iterates over copies, so the stored actions keep their own enabled flag. With nothing
        // selected they stay in place but disabled.
        for (auto control : selectionActions) {
            control.enabled = selectedCount != 0;
            controls.push_back(std::move(control));
        }
        HeaderControl done;
        done.kind = HeaderControl::Kind::textButton;
        done.title = "Done";
        done.semibold = true;
        done.color = ColorToken::brand;
        done.action = endSelection;
        controls.push_back(std::move(done));
        return controls;
    }

    HeaderControl sort;
    sort.kind = HeaderControl::Kind::menu;
    sort.title = sortTitle(sortOrder);
    sort.systemImage = "arrow.up.arrow.down";
    sort.toolTip = "Sort: " + sort.title;
    sort.accessibilityLabel = sortLabel;
    sort.accessibilityValue = sort.title;
    for (const auto order : {BrowseSortOrder::name, BrowseSortOrder::recent}) {
        // Copies the setter and the order into the closure, so the entry does not refer back to
        // this header and an unset setter makes it do nothing.
        sort.menu.push_back(checkable(sortTitle(order), order == sortOrder, [set = setSortOrder, order] {
            if (set) {
                set(order);
            }
        }));
    }
    controls.push_back(std::move(sort));

    HeaderControl filter;
    filter.kind = HeaderControl::Kind::menu;
    filter.title = "Filter";
    filter.systemImage = "line.3.horizontal.decrease.circle";
    filter.toolTip = "Filter: " + filterTitle;
    filter.accessibilityLabel = filterLabel;
    filter.accessibilityValue = filterTitle;
    // The caller's filter entries come first, then a separator and the two folder commands.
    filter.menu = filterEntries;
    filter.menu.push_back(MenuEntry::separator());
    // Hands over the full set of folder identifiers as they were when the controls were built,
    // with duplicates merged by the set. The final argument is false when there are no folders to
    // expand.
    filter.menu.push_back(MenuEntry::button(
        "Expand All", "rectangle.expand.vertical",
        [set = setExpandedFolders, folderIDs = folderIDs] {
            if (set) {
                set(std::set<std::string>(folderIDs.begin(), folderIDs.end()));
            }
        },
        !folderIDs.empty()));
    // Collapsing passes an empty set, and its final argument follows anyExpanded.
    filter.menu.push_back(MenuEntry::button(
        "Collapse All", "rectangle.compress.vertical",
        [set = setExpandedFolders] {
            if (set) {
                set({});
            }
        },
        anyExpanded));
    controls.push_back(std::move(filter));

    HeaderControl select;
    select.kind = HeaderControl::Kind::button;
    select.title = "Select";
    select.systemImage = "checkmark.circle";
    select.toolTip = selectLabel;
    select.accessibilityLabel = selectLabel;
    select.accessibilityValue = "Inactive";
    select.action = beginSelection;
    controls.push_back(std::move(select));
    return controls;
}

} // namespace quorvel
