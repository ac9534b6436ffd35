#pragma once

#include "KeysteadUI/Kit/Models/BrowseLayout.hpp"
#include "KeysteadUI/Kit/Models/MultiSelect.hpp"
#include "KeysteadUI/Vault/Models/VaultListRepository.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace quorvel {

// A folder row of the vault outline.
struct VaultFolderRowInfo {
    std::string name;
    // None only for the Unfiled row.
    std::optional<std::string> fullPath;
    std::int64_t itemCount = 0;
};

// The state behind the vault list: the secret-free items of the five kinds,
// the folder lists per kind, the search text and the loading state, and the
// list's operations (filtering, the folder tree, folders, moves, manual
// order, command-line access, environment tags). Main thread only; every
// write changes the lists here first and then stores through the repository
// in a task of the main executor, whose change notifications bring the lists
// back in line with storage.
class VaultListViewModel {
public:
    static constexpr std::string_view foldersDidChange = "com.quorvel.vault.foldersDidChange";
    static constexpr std::string_view externalDidChange = "com.quorvel.vault.externalDidChange";

    using FolderItem = VaultListItem;

    // One row of the vault outline.
    struct FolderTreeRow {
        using Folder = VaultFolderRowInfo;

        std::string id;
        std::variant<Folder, FolderItem> kind;
        // Present on every folder row (its subfolders, then its items); none
        // on item rows.
        std::optional<std::vector<FolderTreeRow>> children;

        const FolderItem* item() const noexcept { return std::get_if<FolderItem>(&kind); }
        const Folder* folder() const noexcept { return std::get_if<Folder>(&kind); }
        std::optional<std::string> folderName() const;
        // Whether this is the Unfiled row: a folder without a path, so a
        // folder named "__unfiled__" stays a folder of its own.
        bool isUnfiled() const noexcept { return folder() && !folder()->fullPath; }
    };

    struct SearchPresentationRow {
        FolderTreeRow row;
        int depth = 0;
        const std::string& id() const noexcept { return row.id; }
    };

    static constexpr std::string_view unfiledRowID = "folder:__unfiled__";
    static constexpr std::string_view unfiledName = "Unfiled";
    static std::string folderRowID(std::string_view fullPath) { return "folder:" + std::string(fullPath); }
    static std::string itemRowID(const platform::Uuid& id) { return "item:" + id.uppercaseString(); }

    // What changed since the last report.
    enum Change : unsigned {
        itemsChanged = 1u << 0,
        foldersChanged = 1u << 1,
        searchTextChanged = 1u << 2,
        loadingChanged = 1u << 3,
        loadErrorChanged = 1u << 4,
    };

    VaultListViewModel(VaultListRepository& repository, platform::NotificationCenter& notifications,
                       platform::DistributedNotificationCenter& distributed,
                       platform::MainExecutor& mainExecutor, const platform::Clock& clock);
    ~VaultListViewModel();
    VaultListViewModel(const VaultListViewModel&) = delete;
    VaultListViewModel& operator=(const VaultListViewModel&) = delete;

    // Published state.
    const std::vector<FolderItem>& items(VaultItemType type) const noexcept {
        return lists_[vaultKindIndex(type)];
    }
    const std::vector<FolderItem>& passwords() const noexcept { return items(VaultItemType::password); }
    const std::vector<FolderItem>& apiKeys() const noexcept { return items(VaultItemType::apiKey); }
    const std::vector<FolderItem>& certificates() const noexcept { return items(VaultItemType::certificate); }
    const std::vector<FolderItem>& notes() const noexcept { return items(VaultItemType::secureNote); }
    const std::vector<FolderItem>& sshKeys() const noexcept { return items(VaultItemType::sshKey); }
    const VaultListFolders& folders() const noexcept { return folders_; }
    const std::string& searchText() const noexcept { return searchText_; }
    bool isLoading() const noexcept { return isLoading_; }
    const std::optional<std::string>& loadError() const noexcept { return loadError_; }

    void setSearchText(std::string text);
    void setLoadError(std::optional<std::string> text);
    // Replaces a kind's list, as the operations do.
    // Test hook: tests set a kind's list without a repository load.
    void setItems(VaultItemType type, std::vector<FolderItem> items);
    void setFolders(VaultListFolders folders);

    // Called after every published change with what changed.
    std::function<void(unsigned changes)> onChange;

    bool shouldPersistVaultItemOrder = true;
    bool shouldPersistFolderChanges = true;

    // Loading.
    void reload() { reload(true); }
    void reload(bool force);
    // How many loads ran, light and full (for the screen and its tests).
    std::uint64_t loadCount() const noexcept { return loadCount_; }

    // Filtering.
    bool isEmpty() const noexcept;
    std::int64_t totalItemCount() const noexcept;
    // One kind's items that the search keeps, as the list shows them.
    // Test hook: the tests read the search's matches apart from the tree.
    std::vector<FolderItem> filteredItems(VaultItemType type) const;

    // Folder tree and search presentation.
    std::vector<std::string> folderPaths(std::optional<VaultItemType> type) const;
    std::vector<FolderItem> folderItems(std::optional<VaultItemType> type) const;
    std::vector<FolderTreeRow> folderTree(std::optional<VaultItemType> type, bool includeEmptyFolders,
                                          bool favoritesOnly, std::optional<BrowseSortOrder> sortOrder) const;
    std::vector<SearchPresentationRow> searchPresentationRows(std::optional<VaultItemType> type,
                                                              bool favoritesOnly,
                                                              std::optional<BrowseSortOrder> sortOrder) const;
    // One row of the outline as a walk over it meets it: a folder row or an
    // item of the lists here, with its depth. Good only during the walk.
    struct OutlineVisit {
        const std::string& id;
        const FolderTreeRow::Folder* folder;
        const FolderItem* item;
        int depth;
    };
    // The rows of folderTree in its order and depths, without copying the
    // items; for a folder row `visit` says whether its contents follow.
    void visitFolderTree(std::optional<VaultItemType> type, bool includeEmptyFolders, bool favoritesOnly,
                         std::optional<BrowseSortOrder> sortOrder,
                         const std::function<bool(const OutlineVisit&)>& visit) const;
    // The ids of folderTree's folder rows at every depth, in its order, the
    // Unfiled row's included, without making the rows.
    std::vector<std::string> folderRowIDs(std::optional<VaultItemType> type, bool includeEmptyFolders,
                                          bool favoritesOnly) const;
    // The rows of searchPresentationRows, likewise.
    void visitSearchPresentationRows(std::optional<VaultItemType> type, bool favoritesOnly,
                                     std::optional<BrowseSortOrder> sortOrder,
                                     const std::function<void(const OutlineVisit&)>& visit) const;
    static std::vector<SearchPresentationRow> flattenedSearchRows(const std::vector<FolderTreeRow>& rows,
                                                                  int depth);
    static std::optional<FolderTreeRow> prunedRow(const FolderTreeRow& row);
    std::vector<FolderItem> itemsInFolder(const std::optional<std::string>& path,
                                          std::optional<VaultItemType> type) const;

    static std::optional<std::string> normalizedFolderPath(const std::optional<std::string>& path);
    static std::vector<std::string> normalizedFolderList(const std::vector<std::string>& paths);
    static std::optional<std::string> parentFolderPath(const std::optional<std::string>& path);
    static std::set<std::string> workspaceFolderRoots(const std::vector<std::optional<std::string>>& paths);

    // Folder management.
    void createFolder(const std::string& path, VaultItemType type);
    void renameFolder(const std::string& oldPath, const std::string& newPath, VaultItemType type);
    void moveFolder(const std::string& path, const std::optional<std::string>& parentPath,
                    VaultItemType type);
    void deleteFolder(const std::string& path, std::optional<VaultItemType> type);
    platform::SecretBytes exportFolderData(const std::string& path, std::optional<VaultItemType> type);

    // Placement and moves.
    std::optional<VaultItemType> itemType(const platform::Uuid& id) const;
    const FolderItem* findItem(const platform::Uuid& id) const;
    std::vector<std::string> moveFolderOptions(VaultItemType type) const;
    std::vector<std::string> moveFolderOptionsForItem(const platform::Uuid& id) const;
    std::vector<std::string> moveFolderOptionsForSelection(const std::set<platform::Uuid>& ids) const;
    std::vector<std::string> moveFolderOptionsExcluding(const std::string& path, VaultItemType type) const;
    bool folderHasSubfolders(const std::string& path, std::optional<VaultItemType> type) const;
    bool folderHasSubfolders(const std::string& path, const platform::Uuid& forItem) const;
    void moveItems(const std::set<platform::Uuid>& ids, const std::optional<std::string>& folderPath);
    void copyItems(const std::set<platform::Uuid>& ids, const std::optional<std::string>& folderPath);
    void moveItem(VaultItemType type, std::size_t position, const std::optional<std::string>& folderPath);

    // Command-line access.
    void enableCLIAccess(const std::set<platform::Uuid>& ids) { switchCLIAccess(true, ids); }
    void disableCLIAccess(const std::set<platform::Uuid>& ids) { switchCLIAccess(false, ids); }
    void enableCLIAccess(const std::string& folder, std::optional<VaultItemType> type) {
        switchCLIAccess(true, folder, type);
    }
    void disableCLIAccess(const std::string& folder, std::optional<VaultItemType> type) {
        switchCLIAccess(false, folder, type);
    }
    std::int64_t setCLIAccess(bool enabled, const std::set<platform::Uuid>& ids);
    std::int64_t setCLIAccessInFolder(bool enabled, const std::string& folder,
                                      std::optional<VaultItemType> type);

    // Manual order.
    bool canMoveUp(const platform::Uuid& id) const;
    bool canMoveDown(const platform::Uuid& id) const;
    void moveItem(const platform::Uuid& id, BrowseSelectionMove direction);
    void persistItemOrder();
    static std::vector<FolderItem> favoritesFirst(const std::vector<FolderItem>& list);
    static std::vector<std::size_t> peerPositions(std::size_t position, const std::vector<FolderItem>& list);
    static bool reorder(const platform::Uuid& id, std::vector<FolderItem>& list,
                        BrowseSelectionMove direction);

    // Favourites and deletions.
    void toggleFavorite(VaultItemType type, const platform::Uuid& id);
    void deleteItem(VaultItemType type, const platform::Uuid& id);

    // Environment tags.
    std::vector<FolderItem> allItemsInKindOrder() const;
    std::vector<std::string> namedEnvironmentTags(const std::set<platform::Uuid>& ids) const;
    std::vector<std::vector<std::string>> selectedItemEnvironments(const std::set<platform::Uuid>& ids) const;
    void setEnvironments(const std::set<platform::Uuid>& ids, const VaultEnvironmentBulkMutation& mutation);

private:
    struct FolderDeletionRun {
        std::vector<VaultItemType> kinds;
        std::string folder;
        std::size_t next = 0;
    };

    void subscribeToChanges();
    static void continueFolderDeletion(std::weak_ptr<VaultListViewModel*> weak,
                                       std::shared_ptr<FolderDeletionRun> run);
    void notify(unsigned changes);
    // Runs `work` as a main-thread task unless the model has gone meanwhile.
    void post(std::function<void(VaultListViewModel&)> work);
    // A notification asks for a load; the loads asked for in one turn run
    // once, a full one when any of them was.
    void requestReload(bool force);
    // A store task: a failure reloads in full first when `reloads`, then
    // shows its text.
    void store(bool reloads, std::function<void(VaultListRepository&)> work);
    void switchCLIAccess(bool enabled, const std::set<platform::Uuid>& ids);
    void switchCLIAccess(bool enabled, const std::string& folder, std::optional<VaultItemType> type);
    std::vector<FolderItem>& list(VaultItemType type) noexcept { return lists_[vaultKindIndex(type)]; }
    std::optional<std::pair<VaultItemType, std::size_t>> locate(const platform::Uuid& id) const;
    void indexItems() const;
    // After any change of a kind's list: its index and folded texts are
    // made again when next needed.
    void touch(VaultItemType type) noexcept;
    // The items the search shows (all of a kind, or every kind in kind
    // order), in list order.
    std::vector<const FolderItem*> shownItems(std::optional<VaultItemType> type, bool favoritesOnly) const;
    // The folded searched texts of the kind's items, in list order.
    const std::vector<std::vector<std::string>>& foldedTexts(VaultItemType type) const;
    // Each item's place when the items of every kind, in kind order, are
    // sorted stably by name; by kind, in list order.
    const std::array<std::vector<std::uint32_t>, allVaultItemTypes.size()>& nameRanks() const;
    // The shown items (pointers into the lists) in name order.
    void sortByName(std::vector<const FolderItem*>& items) const;
    bool availability(const platform::Uuid& id, bool up) const;

    VaultListRepository& repository_;
    platform::NotificationCenter& notifications_;
    platform::DistributedNotificationCenter& distributed_;
    platform::MainExecutor& mainExecutor_;
    const platform::Clock& clock_;

    VaultListItemLists lists_;
    VaultListFolders folders_;
    std::string searchText_;
    std::string foldedSearch_;
    bool isLoading_ = false;
    std::optional<std::string> loadError_;
    std::uint64_t loadCount_ = 0;

    // Where each item stands, rebuilt after a change of the lists.
    mutable bool indexStale_ = true;
    mutable std::unordered_map<platform::Uuid, std::pair<VaultItemType, std::size_t>> index_;
    mutable std::array<std::optional<std::vector<std::vector<std::string>>>, allVaultItemTypes.size()>
        folded_;
    // Made again after a change of the lists. The names' collation keys
    // are kept by item across changes, so only new and renamed items are
    // collated again; the collation locale is the process's for its life.
    mutable std::optional<std::array<std::vector<std::uint32_t>, allVaultItemTypes.size()>> nameRanks_;
    mutable std::unordered_map<platform::Uuid, std::pair<std::string, std::string>> collationKeys_;

    bool reloadPending_ = false;
    bool pendingForce_ = false;

    std::shared_ptr<VaultListViewModel*> self_;
    std::vector<platform::ObserverToken> observers_;
    platform::ObserverToken externalObserver_{};
};

} // namespace quorvel
