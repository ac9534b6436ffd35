/*
 * Declares the account screen's state, the small values it trades with the widgets, and the class
 * whose methods read and change that state over AccountListViewModel. The screen owns its state
 * and its FolderListScreen, and borrows the list model, clipboard, user defaults and scheduler by
 * reference. Widget events arrive as method calls, and what to draw goes back as values such as
 * rows, menus, header controls and alerts. onStateChange tells the widgets that they have to read
 * those values again.
 */
#pragma once

#include "KeysteadUI/Accounts/Models/AccountListViewModel.hpp"
#include "KeysteadUI/Accounts/Models/AccountReferences.hpp"
#include "KeysteadUI/Accounts/Models/AccountRowData.hpp"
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
#include "KeysteadUI/Kit/Models/SmallViews.hpp"

#include "Platform/UserDefaults/UserDefaults.hpp"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quorvel {

// Both request types carry one string, so separate types keep a deletion from being taken for a
// subfolder request. Equality compares the path, which makes two requests for the same folder
// equal.
struct FolderDeletionRequest {
    std::string path;
    friend bool operator==(const FolderDeletionRequest&, const FolderDeletionRequest&) = default;
};

struct FolderSubfolderRequest {
    std::string parentPath;
    friend bool operator==(const FolderSubfolderRequest&, const FolderSubfolderRequest&) = default;
};

// The view state of the OTP account screen, as plain fields.
struct AccountListScreenState {
    bool showingAddSheet = false;
    bool showingCreateFolderSheet = false;
    // Held by value, so the account being edited stays as it was handed in even if the list model
    // reloads or replaces its own copy meanwhile.
    std::optional<Account> accountToEdit;
    MultiSelectState<platform::Uuid> multiSelectState;
    std::optional<FolderDeletionRequest> pendingFolderDeletion;
    std::optional<Account> accountToDelete;
    bool showDeleteConfirmation = false;
    bool showBatchDeleteConfirmation = false;
    std::optional<std::string> addItemDefaultFolderPath;
    DropTargetFeedbackState accountDropFeedbackState;
    double dropContainerHeight = 0;
    // The drag and the detail pane remember identifiers, not accounts. An identifier can outlive
    // its account in the list, so look it up again before each use and expect that nothing may be
    // found.
    std::optional<platform::Uuid> draggingAccountID;
    std::optional<platform::Uuid> selectedDetailAccountID;
    std::set<std::string> expandedFolders;
    // Filter and sort order are passed to the model's filteredAccounts and folderTreeRows as
    // arguments. Choosing another one leaves the model's own stored order as it is.
    AccountListViewModel::ListFilter listFilter = AccountListViewModel::ListFilter::all;
    BrowseSortOrder sortOrder = BrowseSortOrder::name;
    double detailPaneWidth = 0;
    double listColumnWidth = 480;
    // Whether the drag's end watch is in place.
    bool dragCleanupMonitor = false;
    // An optional request is flag and data in one: when set, it carries what the view needs, so no
    // separate boolean can disagree with it.
    std::optional<QuorvelCommandGeneratorRequest> commandGeneratorRequest;
    std::optional<FolderSubfolderRequest> pendingSubfolderParent;
    std::optional<std::string> hoveredFolderPath;
};

// One row of the list column as shown: a folder header or an account.
using AccountListRow = FolderListRow;

// What the detail pane shows.
struct DetailPaneContent {
    // None: the placeholder.
    std::optional<Account> account;
    static constexpr const char* placeholderIcon = "lock.shield";
    static constexpr const char* placeholderTitle = "Select an account";
    static constexpr const char* placeholderHint = "Choose an account to view its code and details";
};

using AccountDropPayload = FolderListDropPayload;

// The account screen: its state and every rule that reads or changes it,
// over the list model. The widgets render it and forward events. Main
// thread only.
class AccountListScreen {
public:
    // These figures are aliases of FolderListColumn's, so a change there reaches this screen too,
    // and a width stored under this key is shared with whatever else uses the same key.
    static constexpr std::string_view listColumnWidthKey = FolderListColumn::widthKey;
    static constexpr WidthRange listColumnRange = FolderListColumn::widthRange;
    static constexpr double defaultListColumnWidth = FolderListColumn::defaultWidth;
    static constexpr double searchHierarchyIndent = FolderListColumn::hierarchyIndent;
    static constexpr const char* searchPrompt = "Search accounts";
    static constexpr AdaptiveSearchWidthInputs searchReserves = FolderListColumn::searchReserves;
    static constexpr const char* createTitle = "New Account";
    static constexpr const char* createSymbol = "plus";
    static constexpr const char* addPanelTitle = "Add Account";
    static constexpr double addPanelWidth = 440;
    static constexpr double addPanelHeight = 700;
    static constexpr std::string_view dragPrefix = "quorvel-account-item:";

    // The model, clipboard, defaults and scheduler are kept as references and must outlive the
    // screen. The sidebar flag is a copy of the value passed here.
    AccountListScreen(AccountListViewModel& model, ClipboardWriting& clipboard,
                      platform::UserDefaults& defaults, Scheduler& scheduler, bool isAppSidebarCollapsed);

    AccountListViewModel& model() noexcept { return model_; }
    // A live view, not a snapshot: the reference shows later changes as well. A write through
    // mutableState() runs no code of this class, so it does not call onStateChange by itself.
    const AccountListScreenState& state() const noexcept { return state_; }
    // For the wiring's own fields (the width while dragged, the measured pane).
    AccountListScreenState& mutableState() noexcept { return state_; }
    bool isAppSidebarCollapsed() const noexcept { return isAppSidebarCollapsed_; }
    FolderListScreen& folderList() noexcept { return folderList_; }
    DragEdgeAutoScroller& edgeAutoScroller() noexcept { return folderList_.edgeAutoScroller(); }
    FolderSpringLoader& folderSpringLoader() noexcept { return folderList_.folderSpringLoader(); }
    const DragEdgeAutoScrollPolicy& edgeAutoScrollPolicy() const noexcept {
        return folderList_.edgeAutoScrollPolicy();
    }

    // Called after the state changed.
    std::function<void()> onStateChange;

    // Lifecycle.
    void onAppear();
    void onDisappear();
    void scenePhaseBecameActive();
    // After the shown accounts changed: the selection and the detail keep
    // only shown accounts.
    void displayedAccountsChanged();

    // Column width.
    void restoreListColumnWidth();
    void persistListColumnWidth(double width);
    double searchFieldWidth() const;

    // Title, empty state, detail, create actions.
    std::string listTitle() const;
    std::optional<EmptyStateContent> emptyState();
    DetailPaneContent detailPane() const;
    QuorvelCreateActions createActions();
    // The model answers from its last refresh when that covers the account and otherwise computes
    // the code for the current time, so there is an answer between a list change and the next tick
    // too.
    std::string code(const Account& account) const { return model_.code(account); }
    // Zero for counter-based accounts and for an unusable period, so zero alone does not mean that
    // a code is about to expire.
    double remainingSeconds(const Account& account) const { return model_.remainingSeconds(account); }
    void pruneSelection();
    void handleEscape();

    // Rows of the list column.
    bool isSearchMode() const;
    std::vector<AccountListRow> listRows() const;
    std::vector<platform::Uuid> keyboardOrderedAccountIDs() const;
    void toggleFolder(const std::string& rowID);
    std::vector<std::string> allFolderRowIDs() const;
    // The caller does not own the result. The model's own lookup points into its vector of shown
    // accounts, which a load, search or move can replace, so do not keep such a pointer across
    // changes.
    const Account* shownAccount(const platform::Uuid& id) const;

    // One account row's inputs and commands.
    AccountRowState rowState(const platform::Uuid& id) const;
    MacAccountRow accountRow(const Account& account);
    void onDelete(const Account& account);
    // The detail pane's delete: always this one account, confirmed first.
    void requestDelete(const Account& account);
    void onToggleSelection(const platform::Uuid& id);
    void onStartMultiSelect(const platform::Uuid& id);
    void onClearSelection();
    void onSelect(const platform::Uuid& id);
    void onMoveToFolder(const platform::Uuid& id, const std::optional<std::string>& path);
    void onCopyPath(const Account& account, QuorvelPathCopyFormat format);
    void copyCode(const Account& account);

    // Dragging rows and dropping them.
    std::vector<platform::Uuid> dragIdentifiers(const platform::Uuid& id) const;
    std::string dragPayload(const platform::Uuid& id) const;
    void endAccountDrag();
    std::optional<platform::Uuid> moveKeyboardSelection(BrowseSelectionMove move, bool extending);

    // Folder rows.
    FolderRowDisplay folderRowDisplay(const AccountListRow& row) const;
    MenuContent folderAddMenu(const std::string& folderPath);
    MenuContent folderContextMenu(const std::optional<std::string>& folderPath, std::int64_t itemCount);
    void copyAllPaths(const std::string& folderPath, QuorvelPathCopyFormat format);
    void setFolderDropTargeted(bool targeted, const std::optional<std::string>& folderPath);
    void expandSpringLoadedFolder(const std::string& folderPath, const std::string& rowID);

    // The list header's controls.
    std::vector<HeaderControl> headerActions(std::size_t selectionCount);
    std::vector<HeaderControl> batchActions();
    void copySelectedPaths(QuorvelPathCopyFormat format);
    std::optional<std::string> selectionCommonFolderPath() const;
    static std::string sortTitle(BrowseSortOrder order);
    static std::string filterTitle(AccountListViewModel::ListFilter filter);

    // Sheets, panel and alerts.
    void setShowingAddSheet(bool showing);
    // The add panel closed, however it was closed.
    void addAccountPanelDidClose();
    void setShowingCreateFolderSheet(bool showing);
    void setAccountToEdit(std::optional<Account> account);
    void setCommandGeneratorRequest(std::optional<QuorvelCommandGeneratorRequest> request);
    void setPendingSubfolderParent(std::optional<FolderSubfolderRequest> request);
    // The model normalizes the path and does nothing if no path is left or the folder is already
    // listed. Otherwise the folder shows at once, while its save is posted to the main executor.
    void createFolder(const std::string& path) { model_.createFolder(path); }
    void saveEditedAccount(const Account& account);
    // Each alert while its request is set.
    std::optional<AlertContent> folderDeletionAlert();
    std::optional<AlertContent> deleteAccountAlert();
    std::optional<AlertContent> batchDeleteAlert();
    std::optional<AlertContent> metadataUnavailableAlert();

    static constexpr const char* createFolderTitle = "New OTP Folder";
    static constexpr const char* createFolderPlaceholder = "e.g. Team/Infra";
    static constexpr const char* subfolderTitle = "New Subfolder";
    static constexpr const char* subfolderPlaceholder = "e.g. Infra";
    static constexpr const char* createFolderSubmit = "Create";

private:
    void changed();
    // One account dropped on another of its folder takes its place.
    bool reorderOnto(const platform::Uuid& dragged, const platform::Uuid& target);
    void resetSelection();
    std::vector<std::pair<AccountListViewModel::FolderTreeRow, int>>
    visibleTreeRows(const std::vector<AccountListViewModel::FolderTreeRow>& roots) const;

    AccountListViewModel& model_;
    ClipboardWriting& clipboard_;
    platform::UserDefaults& defaults_;
    Scheduler& scheduler_;
    bool isAppSidebarCollapsed_;
    AccountListScreenState state_;
    // Members are built in the order listed, so this one comes after the references and state_ and
    // is destroyed before them. Keep that order if its construction depends on them.
    FolderListScreen folderList_;
    std::vector<platform::Uuid> lastDisplayedIDs_;
};

} // namespace quorvel
