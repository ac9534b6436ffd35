#pragma once

#include "KeysteadUI/Accounts/Models/AccountListRepository.hpp"
#include "KeysteadUI/Kit/Models/BrowseLayout.hpp"
#include "KeysteadUI/Kit/Models/Scheduler.hpp"

#include "KeysteadCore/OTP/Account.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace quorvel {

// The state behind the OTP account list: every account with its secret, the
// shown list (search applied, favourites first), the current code and the
// seconds left of every shown account (refreshed each second), the folder
// list, the search text and the last failure's text. Main thread only; the
// work it starts runs as tasks of the main executor.
class AccountListViewModel {
public:
    static constexpr std::string_view accountsDidChangeNotification = "com.quorvel.accountsDidChange";
    // What the list shows for an account no code can be computed for.
    static constexpr std::string_view noCode = "\u2014";

    enum class ListFilter { all, favorites };
    static constexpr ListFilter allFilters[] = {ListFilter::all, ListFilter::favorites};

    // One row of the account outline.
    struct FolderTreeRow {
        struct Folder {
            std::string name;
            // None only for the Unfiled group.
            std::optional<std::string> fullPath;
            std::int64_t itemCount = 0;
        };

        std::string id;
        std::variant<Folder, Account> kind;
        // Always present for a folder (its sub-folders, then its accounts);
        // none for an account.
        std::optional<std::vector<FolderTreeRow>> children;

        const Account* account() const noexcept { return std::get_if<Account>(&kind); }
        const Folder* folder() const noexcept { return std::get_if<Folder>(&kind); }
        std::optional<std::string> folderName() const;
        std::optional<std::string> folderPath() const;
    };

    struct SearchPresentationRow {
        FolderTreeRow row;
        int depth = 0;
    };

    static constexpr std::string_view unfiledRowID = "folder:__unfiled__";
    static std::string folderRowID(std::string_view fullPath) { return "folder:" + std::string(fullPath); }
    static std::string accountRowID(const platform::Uuid& id) { return "account:" + id.uppercaseString(); }

    // What changed since the last report, so the screen redraws only that.
    enum Change : unsigned {
        accountsChanged = 1u << 0,
        codesChanged = 1u << 1,
        remainingsChanged = 1u << 2,
        foldersChanged = 1u << 3,
        loadErrorChanged = 1u << 4,
        searchTextChanged = 1u << 5,
    };

    AccountListViewModel(AccountListRepository& repository, platform::NotificationCenter& notifications,
                         platform::MainExecutor& mainExecutor, Scheduler& scheduler,
                         const platform::Clock& clock);
    ~AccountListViewModel();
    AccountListViewModel(const AccountListViewModel&) = delete;
    AccountListViewModel& operator=(const AccountListViewModel&) = delete;

    // Published state.
    const std::vector<Account>& accounts() const noexcept { return accounts_; }
    const std::unordered_map<platform::Uuid, std::string>& codes() const;
    const std::unordered_map<platform::Uuid, double>& remainings() const;
    const std::vector<std::string>& folders() const noexcept { return folders_; }
    const std::optional<std::string>& loadError() const noexcept { return loadError_; }
    const std::string& searchText() const noexcept { return searchText_; }
    const std::vector<Account>& allAccounts() const noexcept { return allAccounts_; }

    // Every assignment filters again, even of the same text.
    void setSearchText(std::string text);
    void setLoadError(std::optional<std::string> text);

    // Called after every published change with what changed; for code and
    // time changes `changedIDs` names the accounts whose entries changed.
    std::function<void(unsigned changes)> onChange;
    const std::unordered_set<platform::Uuid>& changedIDs() const;
    // The same as positions in `accounts()`.
    const std::vector<std::size_t>& changedIndices() const noexcept { return changedIndices_; }

    bool shouldPersistFolderChanges = true;

    // Queues a load and starts the timer.
    void start();
    void loadData();
    void load();
    void applyFilter();
    std::vector<Account> filteredAccounts(ListFilter filter, std::optional<BrowseSortOrder> sortOrder) const;
    void startTimer();
    void stop();
    // Test hook: tests see whether the code timer runs.
    bool isTimerRunning() const noexcept { return timer_ != nullptr; }
    void refreshCodes(platform::Date date);

    // The shown account with this identifier, and its position in
    // `accounts()`, found in constant time.
    const Account* shownAccount(const platform::Uuid& id) const;
    std::optional<std::size_t> shownIndex(const platform::Uuid& id) const;

    // The code and the seconds left of a shown account, computed now when the
    // last refresh has none.
    std::string code(const Account& account) const;
    double remainingSeconds(const Account& account) const;
    // The seconds left in an account's current period at `date`: the full
    // period on a boundary, 0 for a period that is not positive and finite.
    static double remainingSeconds(double period, platform::Date date);
    // The code for `date`, or noCode when the account's digits or period
    // give none. Counter-based accounts show their stored counter's code.
    static std::string generateCode(const Account& account, platform::Date date);

    // Folder tree and search rows.
    std::vector<FolderTreeRow> folderTreeRows(ListFilter filter,
                                              std::optional<BrowseSortOrder> sortOrder) const;
    std::vector<SearchPresentationRow> searchPresentationRows(ListFilter filter,
                                                              std::optional<BrowseSortOrder> sortOrder) const;
    static std::vector<SearchPresentationRow> presentationRows(const std::vector<FolderTreeRow>& rows,
                                                               int depth);
    std::vector<std::string> allFolderPaths() const;
    bool folderHasSubfolders(std::string_view path) const;
    std::vector<Account> accounts(const std::optional<std::string>& inFolder) const;
    static std::optional<std::string> normalizeFolderPath(const std::optional<std::string>& path);
    static std::vector<std::string> normalizedFolderList(const std::vector<std::string>& paths);

    // Changes, written through the repository after the lists changed.
    void toggleFavorite(const platform::Uuid& accountID);
    void update(const Account& account);
    void deleteAccount(const platform::Uuid& accountID);
    void deleteAccounts(std::unordered_set<platform::Uuid> ids);
    void createFolder(const std::string& path);
    void deleteFolder(const std::string& path);
    void moveAccountsToFolder(const std::unordered_set<platform::Uuid>& ids,
                              const std::optional<std::string>& folderPath);
    void move(const std::set<std::size_t>& from, std::size_t to);
    bool moveAccount(const Account& dragged, const Account& target);
    bool canMoveUp(const Account& account) const;
    bool canMoveDown(const Account& account) const;
    void moveAccountUp(const Account& account);
    void moveAccountDown(const Account& account);
    void moveAccountToTop(const Account& account);
    void moveAccountToBottom(const Account& account);
    void persistAccountOrder();

private:
    struct SearchKeys {
        std::string issuerFold;
        std::string labelFold;
        std::string issuerSort;
        std::string labelSort;
    };
    // What the last refresh made for the shown account at the same position.
    struct ShownCode {
        bool hasStep = false;
        std::uint64_t step = 0;
        std::string code;
        double remaining = 0;
    };
    const ShownCode* shownCode(const platform::Uuid& id) const;
    void materializeMaps() const;

    void notify(unsigned changes);
    // Runs `work` as a main-thread task unless the model has gone meanwhile.
    void post(std::function<void(AccountListViewModel&)> work);
    // A repository write as a task: the first failure becomes the load error.
    void write(std::function<void(AccountListRepository&)> work);
    void writeEach(std::vector<platform::Uuid> ids,
                   std::function<void(AccountListRepository&, const platform::Uuid&)> work);
    void sortFavoritesFirst(std::vector<Account>& list) const;
    const SearchKeys& keys(const Account& account) const;
    void forgetKeys(const platform::Uuid& id);
    bool isSearching() const noexcept { return !searchText_.empty(); }
    std::size_t favoriteCount() const;
    std::optional<std::size_t> position(const platform::Uuid& id) const;
    void setFolders(std::vector<std::string> folders);
    void publishAccounts();

    AccountListRepository& repository_;
    platform::NotificationCenter& notifications_;
    platform::MainExecutor& mainExecutor_;
    Scheduler& scheduler_;
    const platform::Clock& clock_;

    std::vector<Account> accounts_;
    // The published maps, made from the shown codes when someone reads them.
    mutable std::unordered_map<platform::Uuid, std::string> codes_;
    mutable std::unordered_map<platform::Uuid, double> remainings_;
    mutable bool mapsDirty_ = false;
    std::vector<ShownCode> shownCodes_;
    std::vector<platform::Uuid> shownCodeIDs_;
    // Accounts changed since their code was made: their next code is made anew.
    std::unordered_set<platform::Uuid> forgottenCodes_;
    std::vector<std::string> folders_;
    std::optional<std::string> loadError_;
    std::string searchText_;
    std::vector<Account> allAccounts_;
    ScheduledWorkHandle timer_;

    std::vector<std::size_t> changedIndices_;
    mutable std::unordered_set<platform::Uuid> changedIDs_;
    mutable bool changedIDsDirty_ = false;
    // Which accounts the code maps were last filled for; a change of the
    // shown list refills them.
    bool codeKeysStale_ = true;
    mutable std::unordered_map<platform::Uuid, SearchKeys> searchKeys_;

    // Moves on with every change of the shown list's order or members, so
    // the index by identifier is rebuilt only after one.
    std::uint64_t shownGeneration_ = 0;
    mutable std::uint64_t shownIndexGeneration_ = ~std::uint64_t{0};
    mutable std::unordered_map<platform::Uuid, std::size_t> shownIndex_;

    std::shared_ptr<AccountListViewModel*> self_;
    platform::ObserverToken observer_{};
};

} // namespace quorvel
