#pragma once

#include "KeysteadUI/Kit/Models/BrowseLayout.hpp"
#include "KeysteadUI/Kit/Models/DragAutoScroll.hpp"
#include "KeysteadUI/Kit/Models/DragPayload.hpp"
#include "KeysteadUI/Kit/Models/FolderList.hpp"
#include "KeysteadUI/Kit/Models/FolderMenus.hpp"
#include "KeysteadUI/Kit/Models/HeaderControl.hpp"
#include "KeysteadUI/Kit/Models/MenuContent.hpp"
#include "KeysteadUI/Kit/Models/MultiSelect.hpp"
#include "KeysteadUI/Kit/Models/Scheduler.hpp"

#include "Platform/UserDefaults/UserDefaults.hpp"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// "folder:<path>", a folder's row in every folder list.
std::string folderListRowID(const std::string& path);

// The list column of every folder list: one width, kept under one key, and
// the search field's room beside the detail.
struct FolderListColumn {
    static constexpr std::string_view widthKey = "quorvel.listColumnWidth";
    static constexpr WidthRange widthRange{440, 720};
    static constexpr double defaultWidth = 480;
    static constexpr double hierarchyIndent = 18;
    static constexpr AdaptiveSearchWidthInputs searchReserves{0, false, 0, 240, 560, 320};

    static double restoreWidth(platform::UserDefaults& defaults);
    // The width as kept (within the range).
    static double persistWidth(platform::UserDefaults& defaults, double width);
    static double searchFieldWidth(double detailPaneWidth, bool isAppSidebarCollapsed);
};

// "Select items" or "3 selected" while selecting, the list's own title
// otherwise.
std::string folderListTitle(const MultiSelectState<platform::Uuid>& selection, std::string title);

// "Metadata Unavailable" while the list's store could not be read: its OK
// and its dismissal clear the error.
std::optional<AlertContent> metadataUnavailableAlert(const std::optional<std::string>& error,
                                                     std::function<bool()> stillFailing,
                                                     std::function<void()> clear);

// The folder list's part of a screen: the hovered folder, the open
// folders, and a row drag from its start over folders (which open when it
// rests on them) and the list's edges (which scroll) to its drop. It works
// on the screen's own state fields and tells the screen of each change.
class FolderListScreen {
public:
    // The screen's state fields this works on.
    struct Fields {
        const MultiSelectState<platform::Uuid>& selection;
        std::set<std::string>& expandedFolders;
        std::optional<std::string>& hoveredFolderPath;
        DropTargetFeedbackState& dropFeedback;
        std::optional<platform::Uuid>& draggingID;
        // Whether the drag's end watch is in place.
        bool& dragCleanupMonitor;
        double& dropContainerHeight;
    };
    struct Hooks {
        std::function<void()> changed;
        // Moves dropped items into a folder (none: the top level).
        std::function<void(const std::vector<platform::Uuid>&, const std::optional<std::string>&)> moveItems;
        // Whether a folder has subfolders that a resting drag would open.
        std::function<bool(const std::string& path)> hasSubfolders;
        // Puts one dragged row in the place of the row it was dropped on,
        // and says whether the list changed; none: such a drop is a drop on
        // the list.
        std::function<bool(const platform::Uuid& dragged, const platform::Uuid& target)> reorderOnto{};
    };
    struct Options {
        ItemDragKind dragKind = ItemDragKind::vault;
        // Whether leaving the last folder row ends the drag's tracking (else
        // it goes on until the drag leaves the list, drops or returns).
        bool leavingFolderEndsDrag = false;
    };

    FolderListScreen(Scheduler& scheduler, Fields fields, Hooks hooks, Options options);

    DragEdgeAutoScroller& edgeAutoScroller() noexcept { return edgeAutoScroller_; }
    FolderSpringLoader& folderSpringLoader() noexcept { return folderSpringLoader_; }
    // The kind of rows the list drags and accepts.
    ItemDragKind dragKind() const noexcept { return options_.dragKind; }
    const DragEdgeAutoScrollPolicy& edgeAutoScrollPolicy() const noexcept { return policy_; }

    // Folders.
    void toggleFolder(const std::string& rowID);
    void hoverFolder(bool hovering, const std::optional<std::string>& path);
    const std::optional<std::string>& hoveredFolder() const noexcept { return fields_.hoveredFolderPath; }

    // Dragging rows and dropping them.
    std::vector<platform::Uuid> dragIdentifiers(const platform::Uuid& id) const;
    std::string dragPayload(const platform::Uuid& id) const;
    void beginDrag(const platform::Uuid& id);
    // Ends the drag however it ended.
    void endDrag();
    void finishDrag();
    bool acceptDrop(const FolderListDropPayload& payload, const std::optional<std::string>& folderPath);
    void setFolderDropTargeted(bool targeted, const std::optional<std::string>& path);
    void armSpringLoad(const std::string& path);
    void expandSpringLoadedFolder(const std::string& path, const std::string& rowID);
    bool dropOnFolder(const FolderListDropPayload& payload, const std::optional<std::string>& path);
    bool dropOnList(const FolderListDropPayload& payload);
    // A drop on an item row: a reorder when one row of this list lands on
    // another that it may change places with, else a drop on the list.
    bool dropOnItem(const FolderListDropPayload& payload, const platform::Uuid& target);
    // The drag moved over the list to this height.
    void dragLocation(double y);
    void dragLeftList();
    bool isTargetingList() const noexcept { return fields_.dropFeedback.isTargetingUnfiled; }
    void setDropContainerHeight(double height) { fields_.dropContainerHeight = height; }

private:
    void changed();

    Fields fields_;
    Hooks hooks_;
    Options options_;
    DragEdgeAutoScroller edgeAutoScroller_;
    FolderSpringLoader folderSpringLoader_;
    DragEdgeAutoScrollPolicy policy_{72, 140};
};

// The header controls of a folder list: while selecting "Deselect All" (with
// a selection), the selection's actions and "Done"; otherwise the sort menu,
// the filter menu (the screen's filters, then "Expand All" and "Collapse
// All") and "Select".
struct FolderListHeader {
    bool isSelecting = false;
    std::size_t selectedCount = 0;
    std::vector<HeaderControl> selectionActions;
    std::function<void()> deselectAll;
    std::function<void()> endSelection;
    std::function<void()> beginSelection;
    // The list's own words for its controls, whole: "Sort accounts",
    // "Filter accounts", "Select accounts".
    std::string sortLabel;
    std::string filterLabel;
    std::string selectLabel;
    BrowseSortOrder sortOrder = BrowseSortOrder::name;
    std::function<void(BrowseSortOrder)> setSortOrder;
    std::string filterTitle;
    MenuContent filterEntries;
    std::vector<std::string> folderIDs;
    bool anyExpanded = false;
    std::function<void(std::set<std::string>)> setExpandedFolders;

    // "Name", "Recent".
    static std::string sortTitle(BrowseSortOrder order);
    // An entry ticked while it is the one chosen.
    static MenuEntry checkable(std::string title, bool checked, std::function<void()> action);
    std::vector<HeaderControl> controls() const;

    // The selection's "Move" menu: to a folder, or out of its folder.
    static MoveToFolderMenu selectionMoveMenu(std::vector<std::string> folderPaths,
                                              std::optional<std::string> currentFolderPath,
                                              std::function<void(const std::optional<std::string>&)> onMove);
    // The selection's "Move" and "Delete…" controls with the list's own
    // tool tips and labels; a delete label only where the control reads out
    // more than its title.
    static HeaderControl selectionMoveControl(std::string toolTip, std::string accessibilityLabel);
    static HeaderControl selectionDeleteControl(std::string toolTip, std::string accessibilityLabel,
                                                std::function<void()> action);
};

} // namespace quorvel
