#pragma once

#include "KeysteadUI/Accounts/Models/AccountReferences.hpp"
#include "KeysteadUI/Kit/Models/BrowseLayout.hpp"
#include "KeysteadUI/Kit/Models/ClipboardWriting.hpp"
#include "KeysteadUI/Kit/Models/FolderMenus.hpp"
#include "KeysteadUI/Kit/Models/HeaderControl.hpp"
#include "KeysteadUI/Kit/Models/MultiSelect.hpp"
#include "KeysteadUI/Vault/Models/VaultEnvironmentBulkMenuItems.hpp"
#include "KeysteadUI/Vault/Models/VaultListViewModel.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvel {

// The part of the vault screen's state that the list header shows and
// changes. None of it outlives the screen.
struct VaultListHeaderState {
    MultiSelectState<platform::Uuid> selectionState;
    BrowseSortOrder sortOrder = BrowseSortOrder::name;
    bool showsFavoritesOnly = false;
    // None: every kind.
    std::optional<VaultItemType> selectedFilter;
    std::set<std::string> expandedFolders;

    void beginSelection() { selectionState.isActive = true; }
    // Keeps the mode on.
    void clearSelection();
    // Also forgets the focus and the range anchor.
    void endSelection() { selectionState.reset(); }
    std::set<platform::Uuid> selectedIDs() const {
        return {selectionState.selectedIDs.begin(), selectionState.selectedIDs.end()};
    }
};

// "Passwords", "API Keys", "Certificates", "Notes", "SSH Keys".
std::string vaultKindTitle(VaultItemType type);
// "All Items", a kind's title, "Favorites" or "Favorite " and a kind's title.
std::string vaultFilterTitle(std::optional<VaultItemType> filter, bool favoritesOnly);

// Every folder row at every depth, the Unfiled row included.
// Test hook: the tests hold vaultFolderRowIDs against the whole tree's rows.
std::vector<std::string> allFolderRowIDs(const std::vector<VaultListViewModel::FolderTreeRow>& rows);
// The ids of every folder row of the tree the list shows for the state's
// filters (allFolderRowIDs of that tree), without building the tree.
std::vector<std::string> vaultFolderRowIDs(const VaultListViewModel& model,
                                           const VaultListHeaderState& state);

// The four actions on the selected items; disabled by the header while
// nothing is selected.
struct VaultBulkActions {
    VaultListViewModel& model;
    std::set<platform::Uuid> selectedIDs;
    ClipboardWriting& clipboard;
    // Opens the sheet that names a new tag.
    std::function<void(VaultEnvironmentBulkCreateIntent)> requestEnvironmentCreate;
    // Opens the confirmation of the deletion.
    std::function<void()> confirmDeleteSelection;

    std::vector<HeaderControl> controls() const;
    VaultEnvironmentBulkSelection environmentSelection() const;
    MoveToFolderMenu moveMenu() const;
    void copyPaths(QuorvelPathCopyFormat format) const;
    void moveSelection(const std::optional<std::string>& folder) const;
    void mutateEnvironments(const VaultEnvironmentBulkMutation& mutation) const;
};

// The folder all selected items share, exactly as stored; none when they
// differ or nothing is selected (which the menu cannot tell from "no
// folder": both leave no folder ticked).
std::optional<std::string> selectionFolderPath(const VaultListViewModel& model,
                                               const std::set<platform::Uuid>& ids);

// The header's controls: sort, filter and "Select" normally; "Deselect
// All", the bulk actions and "Done" while selecting, given the tree's
// folder row ids (vaultFolderRowIDs). `onChange` runs after a control
// changed the state.
std::vector<HeaderControl> vaultHeaderActionsForFolders(VaultListHeaderState& state,
                                                        std::vector<std::string> folderIDs,
                                                        std::size_t selectedCount,
                                                        std::vector<HeaderControl> bulkActions,
                                                        std::function<void()> onChange);

// The four entries that change an item's place in the manual order.
struct VaultItemOrderMenuItems {
    bool canMoveUp = false;
    bool canMoveDown = false;
    std::function<void()> onMoveUp;
    std::function<void()> onMoveDown;
    std::function<void()> onMoveToTop;
    std::function<void()> onMoveToBottom;

    MenuContent content() const;
    // The entries for one item, moving it through the list model.
    static VaultItemOrderMenuItems forItem(VaultListViewModel& model, const platform::Uuid& id);
};

// The "Move to Folder" submenu of a folder: every other folder of the kind
// but its own subtree, its parent ticked.
MoveToFolderMenu folderMoveMenu(VaultListViewModel& model, const std::string& path, VaultItemType type);

QuorvelCommandGeneratorRequest commandGeneratorForFolder(const std::string& path,
                                                         std::optional<VaultItemType> type);

// A folder row's context menu. The entries that open sheets or alerts call
// back into the screen, which sets its request fields.
struct VaultFolderContextMenu {
    std::optional<std::string> folderPath;
    std::int64_t itemCount = 0;
    std::optional<VaultItemType> kindFilter;
    // The cross-screen action; unset when the screen has none.
    std::function<void(const std::string&)> openWorkspace;
    std::function<void(const std::string&)> onConvertFolderToWorkspace;
    VaultListViewModel* model = nullptr;
    ClipboardWriting* clipboard = nullptr;

    std::function<void(const std::string& path, VaultItemType type)> onAddItem;
    std::function<void(const std::string& path, VaultItemType type)> onNewSubfolder;
    std::function<void(const std::string& path, VaultItemType type)> onRename;
    std::function<void(const QuorvelCommandGeneratorRequest&)> onGenerateCommand;
    // Starts the encrypted export of the folder with the kinds to export.
    std::function<void(const std::string& path, std::optional<VaultItemType> type)> onShare;
    std::function<void(const std::string& path, std::optional<VaultItemType> type)> onDelete;

    MenuContent content() const;
    // The kinds the share entry exports: every kind for a workspace root.
    std::optional<VaultItemType> exportedKind() const;
    void copyAllPaths(QuorvelPathCopyFormat format) const;
};

// The area of workspaces, in any letter case: no folder there is turned
// into a workspace.
bool isInReservedWorkspaceArea(const std::string& path);

} // namespace quorvel
