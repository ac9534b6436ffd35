#pragma once

#include "KeysteadUI/Accounts/Models/AccountReferences.hpp"
#include "KeysteadUI/Kit/Models/BrowseLayout.hpp"
#include "KeysteadUI/Kit/Models/ClipboardWriting.hpp"
#include "KeysteadUI/Kit/Models/DragAutoScroll.hpp"
#include "KeysteadUI/Kit/Models/FolderList.hpp"
#include "KeysteadUI/Kit/Models/FolderListScreen.hpp"
#include "KeysteadUI/Kit/Models/FolderMenus.hpp"
#include "KeysteadUI/Kit/Models/HeaderControl.hpp"
#include "KeysteadUI/Kit/Models/HostList.hpp"
#include "KeysteadUI/Kit/Models/MenuContent.hpp"
#include "KeysteadUI/Kit/Models/MultiSelect.hpp"
#include "KeysteadUI/Kit/Models/Scheduler.hpp"
#include "KeysteadUI/Kit/Models/SmallViews.hpp"
#include "KeysteadUI/Vault/Models/VaultListViewModel.hpp"
#include "KeysteadUI/Vault/Models/VaultRowData.hpp"
#include "KeysteadUI/VaultBrowser/Models/VaultListHeader.hpp"
#include "KeysteadUI/VaultBrowser/Models/VaultPlacement.hpp"

#include "Platform/SecretBytes/SecretBytes.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// One shown row of the vault screen's list: a folder of the tree or an
// item. "folder:<path>" and "item:<UUID>"; an item without a folder outside
// a search goes by its bare UUID.
using VaultBrowserRow = FolderListRow;
using VaultDropPayload = FolderListDropPayload;

// The vault screen: the state of Parts list column, folder tree, detail
// selection, drags, sheets and alerts, and every rule that reads or
// changes it, over the vault list model. It never writes the vault
// itself: every change goes through the model or a sheet. Widgets render
// it and forward events. Main thread only.
class VaultBrowserScreen {
public:
    // The requests that open the screen's sheets and alerts; each is on
    // screen while its field holds it.
    struct AddVaultItemRequest {
        platform::Uuid id;
        std::optional<std::string> folderPath;
        VaultItemType defaultType = VaultItemType::password;
        friend bool operator==(const AddVaultItemRequest&, const AddVaultItemRequest&) = default;
    };
    struct CreateVaultFolderRequest {
        platform::Uuid id;
        std::optional<VaultItemType> fixedType;
        VaultItemType defaultType = VaultItemType::password;
        friend bool operator==(const CreateVaultFolderRequest&, const CreateVaultFolderRequest&) = default;
    };
    struct FolderSubfolderRequest {
        std::string parentPath;
        VaultItemType type = VaultItemType::password;
        const std::string& identity() const noexcept { return parentPath; }
        friend bool operator==(const FolderSubfolderRequest&, const FolderSubfolderRequest&) = default;
    };
    struct FolderRenameRequest {
        std::string path;
        VaultItemType type = VaultItemType::password;
        const std::string& identity() const noexcept { return path; }
        friend bool operator==(const FolderRenameRequest&, const FolderRenameRequest&) = default;
    };
    struct FolderDeletionRequest {
        std::string path;
        std::optional<VaultItemType> type;
        // "password:Work", "all:Work".
        std::string identity() const { return std::string(vaultKindWord(type)) + ":" + path; }
        friend bool operator==(const FolderDeletionRequest&, const FolderDeletionRequest&) = default;
    };
    struct FolderExportPayload {
        std::string path;
        std::optional<VaultItemType> type;
        // The plaintext export, wiped when the payload goes.
        platform::SecretBytes data;
        std::string identity() const { return std::string(vaultKindWord(type)) + ":" + path; }
    };

    enum class ImportMode { scrape, ssh };
    enum class AddSecretsDestination { files, clipboard, project, manual, ssh };

    struct State {
        bool showBatchDeleteConfirmation = false;
        // The one item a row's delete asks about.
        std::optional<platform::Uuid> pendingItemDeletion;
        std::optional<ImportMode> importMode;
        bool showsAddSecrets = false;
        std::optional<AddSecretsDestination> pendingAddSecretsDestination;
        std::optional<AddVaultItemRequest> addVaultItemRequest;
        std::optional<CreateVaultFolderRequest> createFolderRequest;
        std::optional<FolderSubfolderRequest> pendingSubfolderParent;
        std::optional<VaultItemType> selectedFilter;
        // The item the detail column shows, as it was when chosen: at most
        // one of any kind.
        std::optional<VaultListItem> selectedItem;
        std::optional<VaultListItem> editingItem;
        MultiSelectState<platform::Uuid> selectionState;
        std::optional<FolderDeletionRequest> pendingFolderDeletion;
        std::optional<FolderRenameRequest> pendingFolderRename;
        std::optional<VaultEnvironmentBulkCreateIntent> pendingEnvironmentCreate;
        DropTargetFeedbackState dropFeedbackState;
        double dropContainerHeight = 0;
        std::optional<platform::Uuid> draggingItemID;
        std::set<std::string> expandedFolders;
        VaultCreateItemPlacementState createItemPlacementState;
        std::optional<std::string> hoveredFolderPath;
        BrowseSortOrder sortOrder = BrowseSortOrder::name;
        bool showsFavoritesOnly = false;
        std::optional<QuorvelCommandGeneratorRequest> commandGeneratorRequest;
        std::optional<FolderExportPayload> folderExportPayload;
        std::optional<std::string> folderExportError;
        // Whether the watch that ends a drag is in place.
        bool dragCleanupMonitor = false;
        std::optional<platform::Uuid> scrollTargetItemID;
        std::optional<std::string> scrollTargetFolderRowID;
        double detailPaneWidth = 0;
        double listColumnWidth = 480;
    };

    static constexpr std::string_view listColumnWidthKey = FolderListColumn::widthKey;
    static constexpr std::string_view cliChipHintDismissedKey = "vaultCLIChipHintDismissed";
    static constexpr WidthRange listColumnRange = FolderListColumn::widthRange;
    static constexpr double defaultListColumnWidth = FolderListColumn::defaultWidth;
    static constexpr double searchHierarchyIndent = FolderListColumn::hierarchyIndent;
    static constexpr double springLoadDelay = 0.6;
    static constexpr const char* searchPrompt = "Search vault";
    static constexpr AdaptiveSearchWidthInputs searchReserves = FolderListColumn::searchReserves;
    static constexpr const char* addSecretsTitle = "Add secrets";
    static constexpr const char* addSecretsSymbol = "plus";
    static constexpr const char* newItemTitle = "Add Item";
    static constexpr const char* placeholderIcon = "key.viewfinder";
    static constexpr const char* placeholderTitle = "Select an item";
    static constexpr const char* placeholderHint = "Choose an item to view its details";
    static constexpr const char* emptyVaultAccessibilityLabel =
        "Empty vault. Store passwords, API keys, certificates, secure notes, and SSH keys.";
    static constexpr const char* createFolderTitle = "New Vault Folder";
    static constexpr const char* createFolderPlaceholder = "e.g. Team/API";
    static constexpr const char* createSubmit = "Create";
    static constexpr const char* subfolderTitle = "New Subfolder";
    static constexpr const char* subfolderPlaceholder = "e.g. API";
    static constexpr const char* renameTitle = "Rename Vault Folder";
    static constexpr const char* renameSubmit = "Rename";
    static constexpr const char* scrapeSource = "~/.zshrc";
    static constexpr const char* sshSource = "~/.ssh";

    VaultBrowserScreen(VaultListViewModel& model, ClipboardWriting& clipboard,
                       platform::UserDefaults& defaults, Scheduler& scheduler, bool isAppSidebarCollapsed);

    VaultListViewModel& model() noexcept { return model_; }
    const VaultListViewModel& model() const noexcept { return model_; }
    const State& state() const noexcept { return state_; }
    // For the wiring's own fields (the width while dragged, the measured
    // sizes, the hover).
    State& mutableState() noexcept { return state_; }
    bool isAppSidebarCollapsed() const noexcept { return isAppSidebarCollapsed_; }
    void setAppSidebarCollapsed(bool collapsed) { isAppSidebarCollapsed_ = collapsed; }
    FolderListScreen& folderList() noexcept { return folderList_; }
    DragEdgeAutoScroller& edgeAutoScroller() noexcept { return folderList_.edgeAutoScroller(); }
    FolderSpringLoader& folderSpringLoader() noexcept { return folderList_.folderSpringLoader(); }
    const DragEdgeAutoScrollPolicy& edgeAutoScrollPolicy() const noexcept {
        return folderList_.edgeAutoScrollPolicy();
    }

    // Called after the state changed.
    std::function<void()> onStateChange;
    // The screen changed its kind filter (an item shown from elsewhere);
    // the main window's selection follows.
    std::function<void(std::optional<VaultItemType>)> onSelectedFilterChange;
    // The main window's callbacks; none hides what needs them.
    std::function<void()> onSetUpProject;
    std::function<void()> onImportClipboard;
    std::function<void(const std::string&)> onConvertFolderToWorkspace;
    std::optional<VaultCrossScreenActions> crossScreenActions;

    // Lifecycle and inputs.
    void onAppear();
    void scenePhaseBecameActive();
    void setSelectedFilter(std::optional<VaultItemType> filter);
    // Requests from other screens, each handled once; false when the
    // request named nothing shown (it is dropped).
    bool focusItem(const platform::Uuid& id);
    bool focusFolder(const std::string& path);
    // After the model's lists changed: selection and detail keep only
    // items that still exist.
    void itemsChanged();
    void handleEscape();

    // Column width.
    void restoreListColumnWidth();
    void persistListColumnWidth(double width);
    double searchFieldWidth() const;

    // The list column.
    std::string filterTitle() const;
    static std::string filterTitle(std::optional<VaultItemType> filter, bool favoritesOnly);
    std::string listHeaderTitle() const;
    std::vector<HeaderControl> headerActions(std::size_t selectionCount);
    bool hasCLIEnabledItems() const;
    bool showsCLIChipHint() const;
    void dismissCLIChipHint();
    // The overlay over an empty vault; none while loading or when any
    // kind has an item.
    std::optional<EmptyStateContent> emptyVaultOverlay() const;
    // The overlay over a list that its search or its filter left empty
    // while the vault has items; none otherwise.
    std::optional<EmptyStateContent> filteredEmptyOverlay() const;
    QuorvelCreateActions createActions();
    void requestNewItem();
    void requestNewFolder();
    MenuContent listBackgroundMenu();

    // Rows of the list.
    bool isSearching() const;
    std::vector<VaultBrowserRow> listRows() const;
    std::vector<platform::Uuid> visibleItemsInOrder() const;
    const VaultListItem* item(const platform::Uuid& id) const { return model_.findItem(id); }
    FolderRowDisplay folderRowDisplay(const VaultBrowserRow& row) const;
    void tapFolderRow(const VaultBrowserRow& row);
    void toggleFolderExpansion(const std::string& rowID);
    void selectFolder(const std::optional<std::string>& path);
    MenuContent folderAddMenu(const std::string& path, VaultItemType type);
    MenuContent folderContextMenu(const std::string& path, std::int64_t itemCount);
    std::optional<platform::Uuid> handleKeyboardMove(BrowseSelectionMove move, bool extending);

    // One item row with every input the list gives it.
    VaultRow itemRow(const VaultListItem& item);
    bool isShownInDetail(const platform::Uuid& id) const;
    void openItem(const VaultListItem& item);
    void focusAndOpenItem(const VaultListItem& item);
    void clearItemSelection();
    void deleteItem(const VaultListItem& item);
    void toggleItemSelection(const platform::Uuid& id);
    void startMultiSelect(const platform::Uuid& id);
    void clearSelection();
    void editItem(const VaultListItem& item);
    void mutateSelectedEnvironments(const VaultEnvironmentBulkMutation& mutation);
    std::set<platform::Uuid> actionTargets(const platform::Uuid& id) const;

    // Dragging rows and dropping them.
    std::vector<platform::Uuid> dragIdentifiers(const platform::Uuid& id) const;
    std::string dragPayload(const platform::Uuid& id) const;
    void endDrag();
    void finishDrag();
    void setFolderDropTargeted(bool targeted, const std::string& path);
    bool dropOnFolder(const VaultDropPayload& payload, const std::string& path);
    bool dropOnList(const VaultDropPayload& payload);

    // Sheets and their flows.
    void showAddSecrets() { setShowsAddSecrets(true); }
    void setShowsAddSecrets(bool showing);
    void chooseAddSecrets(AddSecretsDestination destination);
    // The chooser has closed, however it closed.
    void handleAddSecretsDismissal();
    void setImportMode(std::optional<ImportMode> mode);
    // The import wizard's starting fields.
    std::vector<std::string> importFolderPaths() const;
    std::string importSource() const;
    std::string importDestinationFolder() const;
    void setAddVaultItemRequest(std::optional<AddVaultItemRequest> request);
    void setCreateFolderRequest(std::optional<CreateVaultFolderRequest> request);
    void setPendingSubfolderParent(std::optional<FolderSubfolderRequest> request);
    void setPendingFolderRename(std::optional<FolderRenameRequest> request);
    void setPendingEnvironmentCreate(std::optional<VaultEnvironmentBulkCreateIntent> intent);
    void setEditingItem(std::optional<VaultListItem> item);
    void setCommandGeneratorRequest(std::optional<QuorvelCommandGeneratorRequest> request);
    void setFolderExportPayload(std::optional<FolderExportPayload> payload);
    void setFolderExportError(std::optional<std::string> error);
    void setPendingFolderDeletion(std::optional<FolderDeletionRequest> request);
    void setShowBatchDeleteConfirmation(bool showing);
    void createFolder(const std::string& path, VaultItemType type) { model_.createFolder(path, type); }
    void createSubfolder(const FolderSubfolderRequest& request, const std::string& path);
    void renameFolder(const FolderRenameRequest& request, const std::string& newPath);
    void createEnvironmentTag(VaultEnvironmentBulkCreateIntent intent, const std::string& tag);
    // Prepares a folder's export: the sheet on success, the alert on
    // failure.
    void exportFolder(const std::string& path, std::optional<VaultItemType> type);
    void reloadAfterEdit();
    QuorvelCommandGeneratorRequest commandGeneratorForItem(const VaultListItem& item) const;

    // Alerts, each while its request is set.
    static std::string folderDeletionMessage(const std::string& path, std::optional<VaultItemType> type);
    // The message counts what goes when a search or the favourites filter
    // hides part of the folder.
    std::string folderDeletionMessageShown(const FolderDeletionRequest& request) const;
    std::optional<AlertContent> folderDeletionAlert();
    std::optional<AlertContent> batchDeleteAlert();
    std::optional<AlertContent> itemDeleteAlert();
    std::optional<AlertContent> metadataUnavailableAlert();
    std::optional<AlertContent> exportFailedAlert();
    void confirmFolderDeletion(const FolderDeletionRequest& request);
    void deleteSelectedItems();

private:
    void changed();

    VaultListViewModel& model_;
    ClipboardWriting& clipboard_;
    platform::UserDefaults& defaults_;
    Scheduler& scheduler_;
    bool isAppSidebarCollapsed_;
    State state_;
    FolderListScreen folderList_;
    ScheduledWorkHandle pendingFolderPlacement_;
    // What the header's controls act on while one runs; copied back after.
    VaultListHeaderState headerState_;
    std::vector<platform::Uuid> lastItemIDs_;
};

} // namespace quorvel
