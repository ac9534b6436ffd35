/*
 * Keeps two lists, allAccounts_ with everything loaded and accounts_ with what the search text
 * leaves, and derives rows, folder trees and codes from them. Most edits change these lists first,
 * report through onChange with a bit mask, and then post the repository write to the main
 * executor; a failed write becomes the load error text. Codes live in shownCodes_ and
 * shownCodeIDs_, filled by position from accounts_ and refreshed once a second. Changing who is in
 * accounts_ or their order requires raising shownGeneration_, because lookups by identifier cache
 * positions.
 */
#include "KeysteadUI/Accounts/Models/AccountListViewModel.hpp"

#include "KeysteadUI/Kit/Models/BrowseTexts.hpp"
#include "KeysteadUI/Kit/Models/FailureText.hpp"

#include "KeysteadCore/OTP/OTPGenerator.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace quorvel {

namespace {

// A store's failure as the list shows it: the list's own failure in its
// words, any other as what to do next.
std::string loadErrorText(const std::exception& failure) {
    if (const auto* typed = dynamic_cast<const AccountListFailure*>(&failure)) {
        return typed->description();
    }
    return untypedFailureText(
        failure, "The account list's work",
        "The accounts could not be read or changed. Try again, and restart Quorvel if it "
        "keeps failing.");
}

using FolderTreeRow = AccountListViewModel::FolderTreeRow;

// Needle and keys both pass through here, so a plain byte search can compare them. Normalizing
// comes last because case folding can leave text that is no longer in composed form.
std::string searchFold(std::string_view text) {
    return platform::text::nfc(platform::text::caseFold(text));
}

bool localizedLess(std::string_view a, std::string_view b) {
    return platform::text::localizedCaseInsensitiveCompare(a, b) < 0;
}

// The step of the account's current code, none when no code can be made.
std::optional<std::uint64_t> codeStep(const Account& account, platform::Date date) {
    // A digit count outside 0 to maxDigits is refused before any code is attempted, for
    // counter-based and time-based accounts alike.
    if (account.digits < 0 || account.digits > OTPGenerator::maxDigits) {
        return std::nullopt;
    }
    // A counter-based code depends on the stored counter and not on the clock, so the date is
    // ignored and the period is not checked.
    if (account.type == OTPType::hotp) {
        return account.counter;
    }
    const double period = account.period;
    if (!std::isfinite(period) || !(period > 0)) {
        return std::nullopt;
    }
    // The step counts whole periods since 1970: with a period of 30, second 59 gives step 1 and
    // second 60 gives step 2.
    const double step = std::floor(platform::secondsSince1970(date) / period);
    // Converting a negative double, or one of 2^64 and above, to uint64_t is undefined, so both
    // are turned away before the cast. Writing the test as !(step >= 0) also catches NaN.
    if (!(step >= 0) || step >= 18446744073709551616.0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(step);
}

// Time-based codes are counter-based codes with the time step as the counter, so one generator
// serves both types. Its marker for a code it cannot compute is replaced by the list's own noCode
// text.
std::string codeForStep(const Account& account, std::uint64_t step) {
    auto code = OTPGenerator::generateHOTP(account.secret.span(), step, account.digits, account.algorithm);
    return code == OTPGenerator::uncomputableCode ? std::string(AccountListViewModel::noCode) : code;
}

} // namespace

// None for an account row. The Unfiled group has a name here although folderPath() gives none for
// it, so a missing path does not prove that a row is an account.
std::optional<std::string> FolderTreeRow::folderName() const {
    return folder() ? std::optional<std::string>(folder()->name) : std::nullopt;
}

std::optional<std::string> FolderTreeRow::folderPath() const {
    return folder() ? folder()->fullPath : std::nullopt;
}

// The model registers for account changes as soon as it is built, but loads nothing until start()
// or a notification asks for it.
AccountListViewModel::AccountListViewModel(AccountListRepository& repository,
                                           platform::NotificationCenter& notifications,
                                           platform::MainExecutor& mainExecutor, Scheduler& scheduler,
                                           const platform::Clock& clock)
    : repository_(repository), notifications_(notifications), mainExecutor_(mainExecutor),
      scheduler_(scheduler), clock_(clock), self_(std::make_shared<AccountListViewModel*>(this)) {
    // Callbacks hold a weak pointer to self_, a small shared cell with the model's address,
    // instead of the model itself. Once the destructor drops the cell, lock() fails and a late
    // callback does nothing.
    std::weak_ptr<AccountListViewModel*> weak = self_;
    auto& executor = mainExecutor_;
    observer_ = notifications_.addObserver(
        std::string(accountsDidChangeNotification), std::nullopt,
        [&executor](std::function<void()> call) { executor.post(std::move(call)); },
        [weak](const platform::Notification&) {
            if (const auto self = weak.lock()) {
                (*self)->loadData();
            }
        });
}

// Removing the observer stops new notifications, and dropping self_ disarms work that is already
// queued. A locked cell does not keep the model alive, so destruction must happen on the thread
// that runs the posted work.
AccountListViewModel::~AccountListViewModel() {
    notifications_.removeObserver(observer_);
    self_.reset();
}

// An empty mask is swallowed, so refreshCodes can report whatever it found without waking
// listeners on a tick that changed nothing.
void AccountListViewModel::notify(unsigned changes) {
    if (changes != 0 && onChange) {
        onChange(changes);
    }
}

// Exceptions are not caught here. Work that calls the repository has to catch its own, as write(),
// writeEach() and load() do.
void AccountListViewModel::post(std::function<void(AccountListViewModel&)> work) {
    std::weak_ptr<AccountListViewModel*> weak = self_;
    mainExecutor_.post([weak, work = std::move(work)] {
        if (const auto self = weak.lock()) {
            work(**self);
        }
    });
}

void AccountListViewModel::write(std::function<void(AccountListRepository&)> work) {
    post([work = std::move(work)](AccountListViewModel& model) {
        try {
            work(model.repository_);
        } catch (const std::exception& failure) {
            model.setLoadError(loadErrorText(failure));
        }
    });
}

void AccountListViewModel::writeEach(
    std::vector<platform::Uuid> ids,
    std::function<void(AccountListRepository&, const platform::Uuid&)> work) {
    post([ids = std::move(ids), work = std::move(work)](AccountListViewModel& model) {
        // The try block sits inside the loop so that one failing account does not stop the rest.
        // If several fail, the text of the last failure remains.
        for (const auto& id : ids) {
            try {
                work(model.repository_, id);
            } catch (const std::exception& failure) {
                model.setLoadError(loadErrorText(failure));
            }
        }
    });
}

// The filter runs before the notification, so listeners that read the list at once see the new
// result. Codes are stale until the next refresh, and code() computes them on demand meanwhile.
void AccountListViewModel::setSearchText(std::string text) {
    searchText_ = std::move(text);
    applyFilter();
    notify(searchTextChanged | accountsChanged);
}

void AccountListViewModel::setLoadError(std::optional<std::string> text) {
    loadError_ = std::move(text);
    notify(loadErrorChanged);
}

void AccountListViewModel::start() {
    loadData();
    startTimer();
}

void AccountListViewModel::loadData() {
    post([](AccountListViewModel& model) { model.load(); });
}

// Replaces everything the model holds with the repository's content. Listeners hear from
// refreshCodes first if codes changed, and then get one combined notification for lists, folders
// and a cleared error.
void AccountListViewModel::load() {
    try {
        repository_.load();
    } catch (const std::exception& failure) {
        // Returning here leaves the previous accounts, folders and codes in place, so a failed
        // reload shows an error over the old list instead of an empty one.
        setLoadError(loadErrorText(failure));
        return;
    }
    // The flag is raised only if an error was showing, and is sent with the final notification
    // instead of through setLoadError, which would notify before the new lists are in.
    unsigned changes = loadError_ ? loadErrorChanged : 0u;
    loadError_.reset();
    std::vector<Account> loaded;
    for (const auto& id : repository_.accountIDs()) {
        try {
            loaded.push_back(repository_.account(id));
        } catch (const std::exception&) {
            // An account whose secret cannot be read is left out silently.
        }
    }
    allAccounts_ = std::move(loaded);
    folders_ = repository_.folders();
    // The keys are cached by identifier, and a reload may bring a new issuer or label under the
    // same one.
    searchKeys_.clear();
    // Secrets, digits or periods may have changed behind every identifier.
    shownCodes_.clear();
    shownCodeIDs_.clear();
    sortFavoritesFirst(allAccounts_);
    // The order matters: the filter rebuilds accounts_ and marks the codes stale, and refreshCodes
    // then works from that new list.
    applyFilter();
    refreshCodes(clock_.now());
    notify(changes | accountsChanged | foldersChanged);
}

// A stable partition keeps the saved order inside both groups. The move methods depend on
// favorites coming first in accounts_, since they take the favorite count as the border between
// the groups.
void AccountListViewModel::sortFavoritesFirst(std::vector<Account>& list) const {
    std::stable_partition(list.begin(), list.end(),
                          [](const Account& account) { return account.isFavorite; });
}

// Keys are made on first use and kept until forgetKeys or a reload. The name sort holds two
// returned references at once, so the container must keep references valid when another key is
// inserted.
const AccountListViewModel::SearchKeys& AccountListViewModel::keys(const Account& account) const {
    auto found = searchKeys_.find(account.id());
    if (found == searchKeys_.end()) {
        found = searchKeys_
                    .emplace(account.id(),
                             SearchKeys{searchFold(account.issuer), searchFold(account.label),
                                        platform::text::localizedCaseInsensitiveSortKey(account.issuer),
                                        platform::text::localizedCaseInsensitiveSortKey(account.label)})
                    .first;
    }
    return found->second;
}

// For an account whose content changed: its search keys are rebuilt on next use, and its code is
// recomputed by the next refresh that finds the list stale, even if the step is the same.
void AccountListViewModel::forgetKeys(const platform::Uuid& id) {
    searchKeys_.erase(id);
    forgottenCodes_.insert(id);
}

void AccountListViewModel::applyFilter() {
    if (searchText_.empty()) {
        accounts_ = allAccounts_;
    } else {
        const std::string needle = searchFold(searchText_);
        accounts_.clear();
        for (const auto& account : allAccounts_) {
            const auto& found = keys(account);
            // Searching for an empty string finds a match everywhere, so text that folds to
            // nothing is made to match no account. Otherwise a hit in either issuer or label is
            // enough; \"ma\" finds \"Mail\".
            if (!needle.empty() && (found.issuerFold.find(needle) != std::string::npos ||
                                    found.labelFold.find(needle) != std::string::npos)) {
                accounts_.push_back(account);
            }
        }
    }
    sortFavoritesFirst(accounts_);
    // Positions may have shifted, so the code entries have to be matched by identifier again and
    // the cached index rebuilt.
    codeKeysStale_ = true;
    ++shownGeneration_;
}

// Starts from accounts_, so the search text already applies and the filter narrows it further.
// Without a sort order the list's own order is kept; with one, favorites no longer come first.
std::vector<Account> AccountListViewModel::filteredAccounts(ListFilter filter,
                                                            std::optional<BrowseSortOrder> sortOrder) const {
    std::vector<Account> result;
    result.reserve(accounts_.size());
    for (const auto& account : accounts_) {
        if (filter == ListFilter::all || account.isFavorite) {
            result.push_back(account);
        }
    }
    if (!sortOrder) {
        return result;
    }
    if (*sortOrder == BrowseSortOrder::name) {
        // The issuer decides and the label breaks ties. Accounts equal in both keep their list
        // order because the sort is stable.
        std::stable_sort(result.begin(), result.end(), [this](const Account& a, const Account& b) {
            const auto& left = keys(a);
            const auto& right = keys(b);
            if (left.issuerSort != right.issuerSort) {
                return left.issuerSort < right.issuerSort;
            }
            return left.labelSort < right.labelSort;
        });
    } else {
        // The greater lastUsed comes first, so the most recently used account leads.
        std::stable_sort(result.begin(), result.end(),
                         [](const Account& a, const Account& b) { return a.lastUsed > b.lastUsed; });
    }
    return result;
}

// A second call while the timer handle is set does nothing, so repeated starts do not add timers.
// After stop() it can be started again.
void AccountListViewModel::startTimer() {
    if (timer_) {
        return;
    }
    timer_ = scheduler_.every(1.0, [this] { refreshCodes(clock_.now()); });
}

void AccountListViewModel::stop() {
    timer_.reset();
}

double AccountListViewModel::remainingSeconds(double period, platform::Date date) {
    if (!std::isfinite(period) || !(period > 0)) {
        return 0;
    }
    const double t = platform::secondsSince1970(date);
    // With a period of 30 at second 65, the next step begins at 90 and 25 seconds remain. Exactly
    // at 60 the full 30 remain, not zero.
    const double next = (std::floor(t / period) + 1) * period;
    // Rounding could push the difference slightly past either end, so the result is held between 0
    // and the period. The >= 0 test also turns NaN into 0.
    const double remaining = std::min(next - t, period);
    return remaining >= 0 ? remaining : 0;
}

std::string AccountListViewModel::generateCode(const Account& account, platform::Date date) {
    const auto step = codeStep(account, date);
    return step ? codeForStep(account, *step) : std::string(noCode);
}

// Brings the code and remaining time of the shown accounts up to date and records which positions
// changed. When the list is stale, entries are matched by identifier; otherwise they are compared
// position by position.
void AccountListViewModel::refreshCodes(platform::Date date) {
    changedIndices_.clear();
    changedIDsDirty_ = true;
    unsigned changes = 0;
    const auto remainingOf = [&](const Account& account) {
        // Counter-based accounts have no period to count down.
        return account.type == OTPType::hotp ? 0.0 : remainingSeconds(account.period, date);
    };
    // A code depends only on its step while the account stays the same, so
    // most ticks make none.
    const auto refreshed = [&](const Account& account, ShownCode& shown) {
        const auto step = codeStep(account, date);
        if (!step) {
            // Clearing hasStep makes the code be computed afresh as soon as the account has a
            // usable step again, whatever step was stored earlier.
            shown.hasStep = false;
            shown.code = std::string(noCode);
        } else if (!shown.hasStep || shown.step != *step || shown.code.empty()) {
            shown.hasStep = true;
            shown.step = *step;
            shown.code = codeForStep(account, *step);
        }
        shown.remaining = remainingOf(account);
    };
    if (codeKeysStale_) {
        // The shown list changed: carry over what its accounts had.
        std::unordered_map<platform::Uuid, ShownCode> previous;
        previous.reserve(shownCodes_.size());
        // Old entries are keyed by the identifiers saved with them, not by accounts_, which
        // already holds the new list.
        for (std::size_t index = 0; index < shownCodes_.size() && index < shownCodeIDs_.size(); ++index) {
            previous.emplace(shownCodeIDs_[index], std::move(shownCodes_[index]));
        }
        shownCodes_.assign(accounts_.size(), ShownCode{});
        shownCodeIDs_.resize(accounts_.size());
        // Different sizes show that accounts came or went. With equal sizes, a replaced account is
        // caught below when its identifier is not among the previous ones.
        bool idsChanged = previous.size() != accounts_.size();
        for (std::size_t index = 0; index < accounts_.size(); ++index) {
            const auto& account = accounts_[index];
            shownCodeIDs_[index] = account.id();
            auto& shown = shownCodes_[index];
            const auto old = previous.find(account.id());
            if (old != previous.end()) {
                // Copied, not moved, because the old entry is still needed below to tell whether
                // the code or the remaining time differs.
                shown = old->second;
                // Forces a new code for an edited account. The comparison still uses the old
                // entry, so an edit to the label alone, which gives the same code, is not reported
                // as a code change.
                if (forgottenCodes_.contains(account.id())) {
                    shown.hasStep = false;
                    shown.code.clear();
                }
            } else {
                idsChanged = true;
            }
            const auto before = old != previous.end() ? std::optional<ShownCode>(old->second) : std::nullopt;
            refreshed(account, shown);
            if (!before || before->code != shown.code) {
                changes |= codesChanged;
                changedIndices_.push_back(index);
            } else if (before->remaining != shown.remaining) {
                changes |= remainingsChanged;
                changedIndices_.push_back(index);
            }
        }
        // Entries of accounts no longer shown went away.
        if (idsChanged) {
            // If the search drops one of three accounts and the other two keep their codes, the
            // loop may find no changed code. Setting the flags still makes the maps drop the
            // missing entry.
            changes |= codesChanged | remainingsChanged;
        }
        forgottenCodes_.clear();
        codeKeysStale_ = false;
    } else {
        for (std::size_t index = 0; index < accounts_.size(); ++index) {
            auto& shown = shownCodes_[index];
            const auto code = shown.code;
            const double remaining = shown.remaining;
            refreshed(accounts_[index], shown);
            const bool codeChanged = shown.code != code;
            const bool remainingChanged = shown.remaining != remaining;
            if (codeChanged || remainingChanged) {
                changes |= (codeChanged ? codesChanged : 0u) | (remainingChanged ? remainingsChanged : 0u);
                changedIndices_.push_back(index);
            }
        }
    }
    // The maps are only marked here. Rebuilding them waits until codes() or remainings() is
    // called, which keeps the tick cheap.
    if (changes != 0) {
        mapsDirty_ = true;
    }
    notify(changes);
}

// Describes the latest refresh only. The set is built on the first call after it and reused, so
// the returned reference changes its content after a later refresh.
const std::unordered_set<platform::Uuid>& AccountListViewModel::changedIDs() const {
    if (changedIDsDirty_) {
        changedIDs_.clear();
        for (const auto index : changedIndices_) {
            if (index < shownCodeIDs_.size()) {
                changedIDs_.insert(shownCodeIDs_[index]);
            }
        }
        changedIDsDirty_ = false;
    }
    return changedIDs_;
}

void AccountListViewModel::materializeMaps() const {
    if (!mapsDirty_) {
        return;
    }
    codes_.clear();
    remainings_.clear();
    codes_.reserve(shownCodes_.size());
    remainings_.reserve(shownCodes_.size());
    for (std::size_t index = 0; index < shownCodes_.size(); ++index) {
        codes_[shownCodeIDs_[index]] = shownCodes_[index].code;
        remainings_[shownCodeIDs_[index]] = shownCodes_[index].remaining;
    }
    mapsDirty_ = false;
}

// Test hook: tests read the codes the rows show.
const std::unordered_map<platform::Uuid, std::string>& AccountListViewModel::codes() const {
    materializeMaps();
    return codes_;
}

// Test hook: tests read the time left the rows show.
const std::unordered_map<platform::Uuid, double>& AccountListViewModel::remainings() const {
    materializeMaps();
    return remainings_;
}

const AccountListViewModel::ShownCode* AccountListViewModel::shownCode(const platform::Uuid& id) const {
    // Computed for the list as it stood at the last refresh.
    if (codeKeysStale_) {
        return nullptr;
    }
    // The identifier is checked as well as the position, so an entry stored for another account is
    // never returned. On null, the callers compute the value themselves.
    const auto index = shownIndex(id);
    return index && *index < shownCodes_.size() && shownCodeIDs_[*index] == id ? &shownCodes_[*index]
                                                                               : nullptr;
}

std::string AccountListViewModel::code(const Account& account) const {
    if (const auto* shown = shownCode(account.id())) {
        return shown->code;
    }
    return generateCode(account, clock_.now());
}

double AccountListViewModel::remainingSeconds(const Account& account) const {
    if (const auto* shown = shownCode(account.id())) {
        return shown->remaining;
    }
    return account.type == OTPType::hotp ? 0.0 : remainingSeconds(account.period, clock_.now());
}

std::optional<std::size_t> AccountListViewModel::shownIndex(const platform::Uuid& id) const {
    // The map from identifier to position is rebuilt when the generation differs from the one it
    // was made for. Code that inserts, removes or reorders accounts_ without raising
    // shownGeneration_ would get old positions here.
    if (shownIndexGeneration_ != shownGeneration_) {
        shownIndex_.clear();
        shownIndex_.reserve(accounts_.size());
        for (std::size_t index = 0; index < accounts_.size(); ++index) {
            shownIndex_.emplace(accounts_[index].id(), index);
        }
        shownIndexGeneration_ = shownGeneration_;
    }
    const auto found = shownIndex_.find(id);
    return found == shownIndex_.end() ? std::nullopt : std::optional<std::size_t>(found->second);
}

// The pointer leads into accounts_ and becomes invalid when that vector is changed or replaced.
// Null means that the account is not shown, for instance because the search hides it.
const Account* AccountListViewModel::shownAccount(const platform::Uuid& id) const {
    const auto index = shownIndex(id);
    return index ? &accounts_[*index] : nullptr;
}

// Folder tree and search rows.

std::optional<std::string> AccountListViewModel::normalizeFolderPath(const std::optional<std::string>& path) {
    return normalizedFolderPath(path ? std::optional<std::string_view>(*path) : std::nullopt);
}

// Entries without a usable path are dropped and exact duplicates are merged after normalizing.
// Sorting ignores case but merging does not, so \"Work\" and \"work\" both stay. createFolder and
// update compare this result with folders_ to see whether anything changed.
std::vector<std::string> AccountListViewModel::normalizedFolderList(const std::vector<std::string>& paths) {
    std::vector<std::string> result;
    std::set<std::string> seen;
    for (const auto& path : paths) {
        auto normalized = normalizeFolderPath(path);
        if (normalized && seen.insert(*normalized).second) {
            result.push_back(std::move(*normalized));
        }
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const std::string& a, const std::string& b) { return localizedLess(a, b); });
    return result;
}

namespace {

// A temporary tree used while rows are built. The root has no fullPath, and the account pointers
// are borrowed, so the vector they point into must outlive the tree.
struct FolderBuilderNode {
    std::string name;
    std::optional<std::string> fullPath;
    std::map<std::string, std::unique_ptr<FolderBuilderNode>> children;
    std::vector<const Account*> accounts;
};

// Finds the node for a path and creates missing ones on the way: \"Team/Infra\" yields \"Team\"
// and, under it, \"Infra\" with the full path \"Team/Infra\". Empty components are skipped.
FolderBuilderNode& walk(FolderBuilderNode& root, const std::string& path) {
    FolderBuilderNode* node = &root;
    std::string accumulated;
    for (const auto component : platform::text::components(path, '/')) {
        if (component.empty()) {
            continue;
        }
        accumulated =
            accumulated.empty() ? std::string(component) : accumulated + "/" + std::string(component);
        auto& child = node->children[std::string(component)];
        if (!child) {
            child = std::make_unique<FolderBuilderNode>();
            child->name = std::string(component);
            child->fullPath = accumulated;
        }
        node = child.get();
    }
    return *node;
}

// Counts the accounts in the whole subtree and not the folders, so a folder that holds nothing but
// empty subfolders has a count of 0.
std::int64_t itemCount(const FolderBuilderNode& node) {
    auto count = static_cast<std::int64_t>(node.accounts.size());
    for (const auto& [name, child] : node.children) {
        count += itemCount(*child);
    }
    return count;
}

// The map orders names by their bytes, so they are sorted again for display. Sort keys are made
// once per child and not in every comparison.
std::vector<const FolderBuilderNode*> sortedChildren(const FolderBuilderNode& node) {
    std::vector<std::pair<std::string, const FolderBuilderNode*>> keyed;
    keyed.reserve(node.children.size());
    for (const auto& [name, child] : node.children) {
        keyed.emplace_back(platform::text::localizedCaseInsensitiveSortKey(name), child.get());
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const FolderBuilderNode*> sorted;
    sorted.reserve(keyed.size());
    for (const auto& [key, child] : keyed) {
        sorted.push_back(child);
    }
    return sorted;
}

// Subfolders come before the folder's own accounts, which keep the order they were added in. The
// node needs a fullPath, so the root must not be passed. Account rows get no children at all,
// whereas an empty folder gets an empty list.
FolderTreeRow makeFolderRow(const FolderBuilderNode& node) {
    std::vector<FolderTreeRow> children;
    for (const auto* child : sortedChildren(node)) {
        children.push_back(makeFolderRow(*child));
    }
    for (const auto* account : node.accounts) {
        children.push_back({AccountListViewModel::accountRowID(account->id()), *account, std::nullopt});
    }
    return {AccountListViewModel::folderRowID(*node.fullPath),
            FolderTreeRow::Folder{node.name, node.fullPath, itemCount(node)}, std::move(children)};
}

std::optional<FolderTreeRow> pruneEmptyFolders(FolderTreeRow row) {
    const auto* folder = row.folder();
    if (folder == nullptr) {
        return row;
    }
    // The count covers the whole subtree, so an empty branch goes in one step. Counts of kept
    // folders stay correct, because the removed branches held no accounts.
    if (folder->itemCount < 1) {
        return std::nullopt;
    }
    std::vector<FolderTreeRow> kept;
    for (auto& child : *row.children) {
        if (auto pruned = pruneEmptyFolders(std::move(child))) {
            kept.push_back(std::move(*pruned));
        }
    }
    row.children = std::move(kept);
    return row;
}

} // namespace

std::vector<FolderTreeRow>
AccountListViewModel::folderTreeRows(ListFilter filter, std::optional<BrowseSortOrder> sortOrder) const {
    FolderBuilderNode root;
    // Stored folders are entered first so that empty ones appear too. Accounts then add nodes for
    // paths that are missing from the stored list.
    for (const auto& path : normalizedFolderList(folders_)) {
        walk(root, path);
    }
    // This has to be a named local: the tree nodes and unfiled keep pointers into it until the
    // rows are made.
    const auto shown = filteredAccounts(filter, sortOrder);
    std::vector<const Account*> unfiled;
    for (const auto& account : shown) {
        const auto path = normalizeFolderPath(account.folderPath);
        if (!path) {
            unfiled.push_back(&account);
        } else {
            walk(root, *path).accounts.push_back(&account);
        }
    }
    std::vector<FolderTreeRow> rows;
    for (const auto* child : sortedChildren(root)) {
        rows.push_back(makeFolderRow(*child));
    }
    if (!unfiled.empty()) {
        std::vector<FolderTreeRow> children;
        for (const auto* account : unfiled) {
            children.push_back({accountRowID(account->id()), *account, std::nullopt});
        }
        rows.push_back(
            {std::string(unfiledRowID),
             FolderTreeRow::Folder{"Unfiled", std::nullopt, static_cast<std::int64_t>(unfiled.size())},
             std::move(children)});
    }
    // Empty folders are removed for the favorites filter only. With all accounts shown they stay,
    // so a newly created folder is visible before anything is in it.
    if (filter == ListFilter::favorites) {
        std::vector<FolderTreeRow> pruned;
        for (auto& row : rows) {
            if (auto kept = pruneEmptyFolders(std::move(row))) {
                pruned.push_back(std::move(*kept));
            }
        }
        return pruned;
    }
    return rows;
}

// Flattens the tree depth first, each folder directly before its content. An account in
// \"Team/Infra\" gives Team at depth 0, Infra at 1 and the account at 2.
std::vector<AccountListViewModel::SearchPresentationRow>
AccountListViewModel::presentationRows(const std::vector<FolderTreeRow>& rows, int depth) {
    std::vector<SearchPresentationRow> result;
    for (const auto& row : rows) {
        if (row.account() != nullptr) {
            result.push_back({row, depth});
            continue;
        }
        auto descendants = presentationRows(row.children.value_or(std::vector<FolderTreeRow>{}), depth + 1);
        const auto* folder = row.folder();
        // A folder without a path is the Unfiled group. Its header is left out, while its accounts
        // keep the depth computed beneath it, which is 1 when called with depth 0.
        if (!folder->fullPath) {
            std::move(descendants.begin(), descendants.end(), std::back_inserter(result));
            continue;
        }
        if (folder->itemCount < 1) {
            continue;
        }
        result.push_back({row, depth});
        std::move(descendants.begin(), descendants.end(), std::back_inserter(result));
    }
    return result;
}

std::vector<AccountListViewModel::SearchPresentationRow>
AccountListViewModel::searchPresentationRows(ListFilter filter,
                                             std::optional<BrowseSortOrder> sortOrder) const {
    return presentationRows(folderTreeRows(filter, sortOrder), 0);
}

// Includes the parents of stored folders even if they are not stored themselves: \"Team/Infra\"
// alone gives \"Team\" and \"Team/Infra\". The set merges parents shared by several folders.
std::vector<std::string> AccountListViewModel::allFolderPaths() const {
    std::set<std::string> chains;
    for (const auto& entry : folders_) {
        const auto path = normalizeFolderPath(entry);
        if (!path) {
            continue;
        }
        std::string chain;
        for (const auto component : platform::text::components(*path, '/')) {
            chain = chain.empty() ? std::string(component) : chain + "/" + std::string(component);
            chains.insert(chain);
        }
    }
    std::vector<std::string> sorted(chains.begin(), chains.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const std::string& a, const std::string& b) { return localizedLess(a, b); });
    return sorted;
}

bool AccountListViewModel::folderHasSubfolders(std::string_view path) const {
    const auto normalized = normalizeFolderPath(std::string(path));
    if (!normalized) {
        return false;
    }
    // The slash keeps siblings apart: \"Team/\" matches \"Team/Infra\" but not \"Teamwork\".
    const std::string prefix = *normalized + "/";
    return std::any_of(folders_.begin(), folders_.end(), [&](const std::string& entry) {
        const auto folder = normalizeFolderPath(entry);
        return folder && folder->starts_with(prefix);
    });
}

namespace {

// The account path is normalized here, but the folder must already be normalized by the caller. An
// account without a path is under no folder.
bool isAtOrUnder(const std::optional<std::string>& accountPath, const std::string& folder) {
    const auto path = AccountListViewModel::normalizeFolderPath(accountPath);
    return path && (*path == folder || path->starts_with(folder + "/"));
}

} // namespace

// Reads the full list, so accounts hidden by the search are included. No folder gives an empty
// result, not the unfiled accounts.
std::vector<Account> AccountListViewModel::accounts(const std::optional<std::string>& inFolder) const {
    const auto folder = normalizeFolderPath(inFolder);
    if (!folder) {
        return {};
    }
    const auto& source = allAccounts_.empty() ? accounts_ : allAccounts_;
    std::vector<Account> result;
    for (const auto& account : source) {
        if (isAtOrUnder(account.folderPath, *folder)) {
            result.push_back(account);
        }
    }
    return result;
}

// Changes.

void AccountListViewModel::publishAccounts() {
    notify(accountsChanged);
}

// Changes the list in memory and notifies, but saves nothing. Callers that want the change kept
// have to post saveFolders themselves.
void AccountListViewModel::setFolders(std::vector<std::string> folders) {
    folders_ = std::move(folders);
    notify(foldersChanged);
}

void AccountListViewModel::toggleFavorite(const platform::Uuid& accountID) {
    const auto found = std::find_if(allAccounts_.begin(), allAccounts_.end(),
                                    [&](const Account& account) { return account.id() == accountID; });
    if (found == allAccounts_.end()) {
        return;
    }
    // The change is made on a copy, since update() compares its argument with the stored account
    // before replacing it.
    auto copy = *found;
    copy.isFavorite = !copy.isFavorite;
    update(copy);
}

void AccountListViewModel::update(const Account& changedAccount) {
    // A copy: the argument may be an element of the lists this replaces.
    const Account account = changedAccount;
    bool secretChanged = false;
    const auto found = std::find_if(allAccounts_.begin(), allAccounts_.end(),
                                    [&](const Account& each) { return each.id() == account.id(); });
    if (found != allAccounts_.end()) {
        // The comparison has to come before the stored account is overwritten, or a changed secret
        // could no longer be noticed.
        secretChanged = !(found->secret == account.secret);
        *found = account;
    }
    // Must precede applyFilter, which would otherwise match the search text against the old issuer
    // and label.
    forgetKeys(account.id());
    applyFilter();
    publishAccounts();
    post([account, secretChanged](AccountListViewModel& model) {
        try {
            // Writing the record alone would lose an edited secret.
            if (secretChanged) {
                model.repository_.updateAccount(account);
            } else {
                model.repository_.updateMetadata(account);
            }
            const auto path = normalizeFolderPath(account.folderPath);
            if (!path) {
                return;
            }
            // The folder list is read when the posted work runs, not when it was queued, so
            // folders added in between are kept. If the account's folder is already listed,
            // nothing is saved.
            auto list = model.folders_;
            list.push_back(*path);
            auto normalized = normalizedFolderList(list);
            if (normalized == model.folders_) {
                return;
            }
            model.setFolders(normalized);
            model.repository_.saveFolders(normalized);
        } catch (const std::exception& failure) {
            model.setLoadError(loadErrorText(failure));
        }
    });
}

void AccountListViewModel::deleteAccount(const platform::Uuid& accountID) {
    const auto shown = std::find_if(accounts_.begin(), accounts_.end(),
                                    [&](const Account& account) { return account.id() == accountID; });
    if (shown != accounts_.end()) {
        accounts_.erase(shown);
        ++shownGeneration_;
    }
    std::erase_if(allAccounts_, [&](const Account& account) { return account.id() == accountID; });
    // The removed account leaves a gap in the positions, so the next refresh has to match code
    // entries by identifier. The list is published before the repository's delete runs, and a
    // failure there appears as the load error.
    codeKeysStale_ = true;
    publishAccounts();
    write([accountID](AccountListRepository& repository) { repository.deleteAccount(accountID); });
}

// Taken by value: the set a caller hands in may be the screen's selection,
// which the publication below empties before the write reads it.
void AccountListViewModel::deleteAccounts(std::unordered_set<platform::Uuid> ids) {
    // Both lists are trimmed before publishing, so a listener never sees an account that is about
    // to be deleted. Deletes then run one by one, each with its own error handling.
    std::erase_if(accounts_, [&](const Account& account) { return ids.contains(account.id()); });
    ++shownGeneration_;
    std::erase_if(allAccounts_, [&](const Account& account) { return ids.contains(account.id()); });
    codeKeysStale_ = true;
    publishAccounts();
    writeEach(
        std::vector<platform::Uuid>(ids.begin(), ids.end()),
        [](AccountListRepository& repository, const platform::Uuid& id) { repository.deleteAccount(id); });
}

void AccountListViewModel::createFolder(const std::string& path) {
    const auto normalized = normalizeFolderPath(path);
    if (!normalized) {
        return;
    }
    auto list = folders_;
    list.push_back(*normalized);
    auto updated = normalizedFolderList(list);
    if (updated == folders_) {
        return;
    }
    setFolders(updated);
    write([updated](AccountListRepository& repository) { repository.saveFolders(updated); });
}

// Removes the folder, its subfolders and every account at or under it, including accounts the
// search currently hides. Accounts are deleted, not moved to Unfiled.
void AccountListViewModel::deleteFolder(const std::string& path) {
    const auto folder = normalizeFolderPath(path);
    if (!folder) {
        return;
    }
    const auto& source = allAccounts_.empty() ? accounts_ : allAccounts_;
    std::unordered_set<platform::Uuid> ids;
    for (const auto& account : source) {
        if (isAtOrUnder(account.folderPath, *folder)) {
            ids.insert(account.id());
        }
    }
    std::vector<std::string> remaining;
    for (const auto& entry : folders_) {
        if (!isAtOrUnder(entry, *folder)) {
            remaining.push_back(entry);
        }
    }
    setFolders(normalizedFolderList(remaining));
    // When the flag is off, folders and accounts change in memory only and no write is posted.
    // When on, the folder save is queued before the account deletes.
    if (shouldPersistFolderChanges) {
        post([](AccountListViewModel& model) {
            try {
                model.repository_.saveFolders(model.folders_);
            } catch (const std::exception& failure) {
                model.setLoadError(loadErrorText(failure));
            }
        });
    }
    if (ids.empty()) {
        return;
    }
    if (shouldPersistFolderChanges) {
        deleteAccounts(ids);
    } else {
        std::erase_if(accounts_, [&](const Account& account) { return ids.contains(account.id()); });
        ++shownGeneration_;
        std::erase_if(allAccounts_, [&](const Account& account) { return ids.contains(account.id()); });
        codeKeysStale_ = true;
        publishAccounts();
    }
}

void AccountListViewModel::moveAccountsToFolder(const std::unordered_set<platform::Uuid>& ids,
                                                const std::optional<std::string>& folderPath) {
    // Fills the full list from the shown one if it is empty, because the loop below looks accounts
    // up there and update() rebuilds accounts_ from it.
    if (allAccounts_.empty()) {
        allAccounts_ = accounts_;
    }
    const auto target = normalizeFolderPath(folderPath);
    for (const auto& id : ids) {
        const auto found = std::find_if(allAccounts_.begin(), allAccounts_.end(),
                                        [&](const Account& account) { return account.id() == id; });
        // Unknown identifiers and accounts already in the target are skipped, so they cause no
        // write and no notification.
        if (found == allAccounts_.end() || found->folderPath == target) {
            continue;
        }
        found->folderPath = target;
        const auto shown = std::find_if(accounts_.begin(), accounts_.end(),
                                        [&](const Account& account) { return account.id() == id; });
        if (shown != accounts_.end()) {
            shown->folderPath = target;
        }
        // The target folder is listed before update() runs, so the folder check in its posted work
        // finds it there. Moving to no folder leaves the folder list alone.
        if (target) {
            auto list = folders_;
            list.push_back(*target);
            setFolders(normalizedFolderList(list));
            post([](AccountListViewModel& model) {
                try {
                    model.repository_.saveFolders(model.folders_);
                } catch (const std::exception& failure) {
                    model.setLoadError(loadErrorText(failure));
                }
            });
        }
        const Account changed = *found;
        update(changed);
    }
}

// Since favorites come first in accounts_, this count is also the position of the first account
// that is not a favorite.
std::size_t AccountListViewModel::favoriteCount() const {
    return static_cast<std::size_t>(std::count_if(accounts_.begin(), accounts_.end(),
                                                  [](const Account& account) { return account.isFavorite; }));
}

std::optional<std::size_t> AccountListViewModel::position(const platform::Uuid& id) const {
    const auto found = std::find_if(accounts_.begin(), accounts_.end(),
                                    [&](const Account& account) { return account.id() == id; });
    if (found == accounts_.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(found - accounts_.begin());
}

// Accounts move only within their own group. With two favorites, position 2 is the first other
// account and cannot go up, while position 3 can. Searching blocks moves because accounts_ then
// lacks the hidden accounts.
bool AccountListViewModel::canMoveUp(const Account& account) const {
    const auto index = position(account.id());
    if (isSearching() || !index) {
        return false;
    }
    return account.isFavorite ? *index > 0 : *index > favoriteCount();
}

bool AccountListViewModel::canMoveDown(const Account& account) const {
    const auto index = position(account.id());
    if (isSearching() || !index) {
        return false;
    }
    const auto favorites = favoriteCount();
    // With two favorites, position 0 can go down and position 1 cannot, since the next place
    // belongs to the other group.
    return account.isFavorite ? *index + 1 < favorites : *index + 1 < accounts_.size();
}

void AccountListViewModel::moveAccountUp(const Account& account) {
    if (!canMoveUp(account)) {
        return;
    }
    // The position can be read without a check, because canMoveUp has already failed for an
    // account that is not in the list.
    const auto index = *position(account.id());
    std::swap(accounts_[index], accounts_[index - 1]);
    ++shownGeneration_;
    // Copying the shown list over the full one is possible because moves are refused during a
    // search; from a filtered list this would lose the hidden accounts.
    allAccounts_ = accounts_;
    publishAccounts();
    persistAccountOrder();
}

void AccountListViewModel::moveAccountDown(const Account& account) {
    if (!canMoveDown(account)) {
        return;
    }
    const auto index = *position(account.id());
    std::swap(accounts_[index], accounts_[index + 1]);
    ++shownGeneration_;
    allAccounts_ = accounts_;
    publishAccounts();
    persistAccountOrder();
}

void AccountListViewModel::moveAccountToTop(const Account& account) {
    if (!canMoveUp(account)) {
        return;
    }
    const auto index = *position(account.id());
    Account moved = std::move(accounts_[index]);
    accounts_.erase(accounts_.begin() + static_cast<std::ptrdiff_t>(index));
    ++shownGeneration_;
    const bool favorite = moved.isFavorite;
    // The account has already been taken out. If it is not a favorite, all favorites are still
    // counted, so it lands directly after the last of them.
    const auto destination = favorite ? std::size_t{0} : favoriteCount();
    accounts_.insert(accounts_.begin() + static_cast<std::ptrdiff_t>(destination), std::move(moved));
    ++shownGeneration_;
    allAccounts_ = accounts_;
    publishAccounts();
    persistAccountOrder();
}

void AccountListViewModel::moveAccountToBottom(const Account& account) {
    if (!canMoveDown(account)) {
        return;
    }
    const auto index = *position(account.id());
    Account moved = std::move(accounts_[index]);
    accounts_.erase(accounts_.begin() + static_cast<std::ptrdiff_t>(index));
    ++shownGeneration_;
    if (moved.isFavorite) {
        // Counted after the removal: with three favorites two remain, and inserting at position 2
        // puts the account last among them.
        const auto destination = favoriteCount();
        accounts_.insert(accounts_.begin() + static_cast<std::ptrdiff_t>(destination), std::move(moved));
        ++shownGeneration_;
    } else {
        accounts_.push_back(std::move(moved));
        ++shownGeneration_;
    }
    allAccounts_ = accounts_;
    publishAccounts();
    persistAccountOrder();
}

// Takes a target position in terms of the list before removal, from 0 to its size. All checks come
// before the loop that moves accounts out, so a refused call leaves the list untouched.
void AccountListViewModel::move(const std::set<std::size_t>& from, std::size_t to) {
    if (isSearching() || to > accounts_.size()) {
        return;
    }
    bool anyFavorite = false;
    bool anyOther = false;
    for (const auto index : from) {
        if (index >= accounts_.size()) {
            return;
        }
        (accounts_[index].isFavorite ? anyFavorite : anyOther) = true;
    }
    // A selection that mixes favorites with others is refused as a whole, because no single place
    // could keep both groups together.
    if (anyFavorite && anyOther) {
        return;
    }
    const auto favorites = favoriteCount();
    if (!anyOther && to > favorites) {
        return;
    }
    if (anyOther && to < favorites) {
        return;
    }
    std::vector<Account> moved;
    std::vector<Account> rest;
    std::size_t insertAt = 0;
    for (std::size_t index = 0; index < accounts_.size(); ++index) {
        // Turns the target into a position among the accounts that stay. Moving A to 3 in A, B, C,
        // D finds B and C collected, so A goes to 2 and the result is B, C, A, D.
        if (index == to) {
            insertAt = rest.size();
        }
        (from.contains(index) ? moved : rest).push_back(std::move(accounts_[index]));
    }
    // The loop never reaches this index, so a drop after the last account is handled here.
    if (to == accounts_.size()) {
        insertAt = rest.size();
    }
    rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(insertAt), std::make_move_iterator(moved.begin()),
                std::make_move_iterator(moved.end()));
    accounts_ = std::move(rest);
    ++shownGeneration_;
    allAccounts_ = accounts_;
    publishAccounts();
    persistAccountOrder();
}

bool AccountListViewModel::moveAccount(const Account& draggedAccount, const Account& target) {
    // A copy: the argument may be an element of the list this changes.
    const Account dragged = draggedAccount;
    if (isSearching() || dragged.id() == target.id() || dragged.isFavorite != target.isFavorite) {
        return false;
    }
    const auto source = position(dragged.id());
    // Both positions are taken before the list changes. The target may itself be an element of
    // that list, so it is not read again afterwards.
    const auto destination = position(target.id());
    if (!source || !destination) {
        return false;
    }
    accounts_.erase(accounts_.begin() + static_cast<std::ptrdiff_t>(*source));
    ++shownGeneration_;
    // The dragged account takes the target's old position in both directions: in A, B, C, dragging
    // A onto C gives B, C, A, and dragging C onto A gives C, A, B.
    accounts_.insert(accounts_.begin() + static_cast<std::ptrdiff_t>(*destination), dragged);
    ++shownGeneration_;
    allAccounts_ = accounts_;
    publishAccounts();
    persistAccountOrder();
    return true;
}

// Saves during the call instead of posting, so the new order is written before the move method
// returns. A failure sets the load error and leaves the new order on screen.
void AccountListViewModel::persistAccountOrder() {
    try {
        repository_.saveMetadata(accounts_);
    } catch (const std::exception& failure) {
        setLoadError(loadErrorText(failure));
    }
}

} // namespace quorvel
