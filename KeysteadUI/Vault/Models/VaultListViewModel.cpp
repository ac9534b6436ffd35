/*
 * Holds the vault's items in memory, one list per kind, with the folder paths, and turns them into
 * searched, sorted folder outlines. Change notifications are gathered into one reload on the main
 * executor, while folder moves and tag edits change the lists first, notify, and then post the
 * write, reloading if it fails. The folded search texts, the name ranks and the id index are
 * caches built on demand from the lists, so a change to a list has to be followed by touch. An
 * outline points into those lists and lasts for one walk, during which the lists must stay as they
 * are.
 */
#include "KeysteadUI/Vault/Models/VaultListViewModel.hpp"
#include "KeysteadUI/Kit/Models/FailureText.hpp"
#include "KeysteadUI/Vault/Models/VaultListFolderPaths.hpp"

#include "KeysteadTerms/Vault/VaultFolderPath.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <numeric>
#include <unordered_map>

namespace quorvel {

namespace {

using FolderItem = VaultListViewModel::FolderItem;
using FolderTreeRow = VaultListViewModel::FolderTreeRow;

// The texts a search looks in, per kind in the kinds' order, by the keys of
// the kind's description; the environment tags follow for every kind.
constexpr std::array<std::array<std::string_view, 3>, 5> searchedKeys{{
    {"name", "username", "website"},
    {"name", "website", ""},
    {"name", "issuer", "subject"},
    {"title", "", ""},
    {"name", "comment", "fingerprint"},
}};

// Both the typed search and the item texts go through this, so a plain substring find is enough to
// match them. The normal form is taken after the case folding because folding can itself leave
// text that is not composed; in the other order an accented letter could be held in two spellings
// that do not match.
std::string searchFold(std::string_view text) {
    return platform::text::nfc(platform::text::caseFold(text));
}

// Texts that differ in case alone compare as equal here, so the order is not a total one. Callers
// sort stably over input in byte order, which keeps the result the same from one call to the next.
bool localizedLess(std::string_view a, std::string_view b) {
    return platform::text::localizedCaseInsensitiveCompare(a, b) < 0;
}

std::vector<std::string> splitPath(std::string_view path) {
    std::vector<std::string> pieces;
    for (const auto piece : platform::text::components(path, '/')) {
        pieces.emplace_back(piece);
    }
    return pieces;
}

// A folder of the outline while it is built: its row's texts, its
// subfolders by name and the shown items filed in it, which point into the
// model's lists and live only as long as one walk.
struct OutlineNode {
    // Left empty until finishOutline derives it from the full path.
    std::string id;
    FolderTreeRow::Folder info;
    std::map<std::string, std::unique_ptr<OutlineNode>, std::less<>> children;
    std::vector<const FolderItem*> items;
    // Borrowed pointers to the nodes that `children` owns, in display order. The nodes sit behind
    // unique_ptr, so adding a sibling does not move them.
    std::vector<const OutlineNode*> ordered;

    // Finds the subfolder or makes it. `path` is used just when the node is made, so a folder
    // reached again keeps the full path it got first.
    OutlineNode& child(std::string_view component, const std::string& path) {
        auto found = children.find(component);
        if (found == children.end()) {
            auto made = std::make_unique<OutlineNode>();
            made->info.name = std::string(component);
            made->info.fullPath = path;
            found = children.emplace(std::string(component), std::move(made)).first;
        }
        return *found->second;
    }
    // Makes the missing folders on the way down, so a parent that is not listed itself still gets
    // a row. "Work/Dev" visits "Work" with the full path "Work" and then "Dev" with the full path
    // "Work/Dev", and returns the second node.
    OutlineNode& walk(std::string_view normalized) {
        OutlineNode* node = this;
        std::string running;
        for (const auto component : platform::text::components(normalized, '/')) {
            if (!running.empty()) {
                running += '/';
            }
            running += component;
            node = &node->child(component, running);
        }
        return *node;
    }
};

// Counts every folder's items with its subfolders' and orders each
// folder's subfolders, once per build.
std::int64_t finishOutline(OutlineNode& node, bool workspacesFirst) {
    // Items filed directly here come first, then the recursion adds the subfolders' totals: two
    // items in "Work" and three in "Work/Dev" give "Work" a count of 5 and "Dev" a count of 3.
    auto count = static_cast<std::int64_t>(node.items.size());
    node.ordered.clear();
    for (auto& [name, child] : node.children) {
        count += finishOutline(*child, false);
        // The row id comes from the full path, not the name, so two subfolders called "Dev" under
        // different parents keep separate ids.
        child->id = VaultListViewModel::folderRowID(child->info.fullPath.value_or(""));
        node.ordered.push_back(child.get());
    }
    std::stable_sort(node.ordered.begin(), node.ordered.end(), [&](const auto* a, const auto* b) {
        // The flag is true for the root call alone and false in the recursion, so a folder named
        // "Workspaces" is lifted to the front at the top level and sorted like its siblings when
        // it lies deeper.
        if (workspacesFirst && (a->info.name == "Workspaces") != (b->info.name == "Workspaces")) {
            return a->info.name == "Workspaces";
        }
        return localizedLess(a->info.name, b->info.name);
    });
    node.info.itemCount = count;
    return count;
}

// The order of the shown items: favourites first when no order is chosen,
// newest first for recent, else the name order the model gives from its
// kept ranks.
void sortShown(std::vector<const FolderItem*>& items, std::optional<BrowseSortOrder> order,
               const std::function<void(std::vector<const FolderItem*>&)>& byName) {
    // No chosen order leaves the lists' own order in place, which is the manual one, and the
    // partition is stable so that it survives within the favourites and within the rest. The two
    // chosen orders below do not lift favourites.
    if (!order) {
        std::stable_partition(items.begin(), items.end(),
                              [](const FolderItem* item) { return item->isFavorite(); });
        return;
    }
    if (*order == BrowseSortOrder::recent) {
        // Stable, so items changed at the same moment keep the order they came in.
        std::stable_sort(items.begin(), items.end(), [](const FolderItem* a, const FolderItem* b) {
            return a->modifiedAt() > b->modifiedAt();
        });
        return;
    }
    byName(items);
}

// The folders of `paths` and the shown items filed under them; the items
// without a folder are the Unfiled row's.
struct Outline {
    // Owns the whole tree. The root stands for no folder and gets no row, and the items without a
    // folder are kept apart in `unfiled`, so they are not in its count.
    OutlineNode root;
    std::vector<const FolderItem*> unfiled;

    // The listed paths go in first so that folders without items have nodes too. An item can still
    // add a folder that the list does not name, because walk makes what is missing.
    Outline(const std::vector<std::string>& paths, const std::vector<const FolderItem*>& shown) {
        for (const auto& path : paths) {
            root.walk(path);
        }
        // Many items share a folder: its path is made normal once.
        std::unordered_map<std::string_view, OutlineNode*> byStoredPath;
        for (const auto* item : shown) {
            const auto& stored = item->folderPath();
            if (!stored) {
                unfiled.push_back(item);
                continue;
            }
            auto found = byStoredPath.find(*stored);
            if (found == byStoredPath.end()) {
                const auto normalized = VaultListViewModel::normalizedFolderPath(stored);
                // A null entry records a stored path that has no normal form. Later items with the
                // same text then go straight to the unfiled ones without normalising it again. Two
                // spellings of one folder get separate entries here that lead to the same node.
                found = byStoredPath.emplace(*stored, normalized ? &root.walk(*normalized) : nullptr).first;
            }
            if (found->second) {
                found->second->items.push_back(item);
            } else {
                unfiled.push_back(item);
            }
        }
        // Has to come after the last item is filed, since the counts and the order of the
        // subfolders are taken once and not kept up afterwards.
        finishOutline(root, true);
    }
};

} // namespace

namespace vault_list {

// Strictly below: the folder itself does not count. The slash test keeps names that merely begin
// alike apart, so "Work/Dev" is under "Work" but "Workshop" is not, as its character at index 4 is
// "s". The size test comes first so that this index exists.
bool isUnder(std::string_view path, std::string_view folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

// A missing path lies in no folder and gives false. Both sides are compared as plain text, so
// callers pass normalised paths.
bool isAtOrUnder(const std::optional<std::string>& path, std::string_view folder) {
    return path && (*path == folder || isUnder(*path, folder));
}

// A failure of the vault list brings its own description; other exceptions get the general
// wording, with the name of the work and the advice passed along.
std::string describe(const std::exception& failure) {
    if (const auto* listFailure = dynamic_cast<const VaultListFailure*>(&failure)) {
        return listFailure->description();
    }
    return untypedFailureText(failure, "The vault list's work",
                              "The vault could not be read or changed. Try again, and restart Quorvel if it "
                              "keeps failing.");
}

} // namespace vault_list

using vault_list::describe;
using vault_list::isAtOrUnder;
using vault_list::isUnder;

// MARK: rows

std::optional<std::string> FolderTreeRow::folderName() const {
    // An item row has no folder part and gives nullopt.
    return folder() ? std::optional<std::string>(folder()->name) : std::nullopt;
}

// MARK: life

VaultListViewModel::VaultListViewModel(VaultListRepository& repository,
                                       platform::NotificationCenter& notifications,
                                       platform::DistributedNotificationCenter& distributed,
                                       platform::MainExecutor& mainExecutor, const platform::Clock& clock)
    : repository_(repository), notifications_(notifications), distributed_(distributed),
      mainExecutor_(mainExecutor), clock_(clock), self_(std::make_shared<VaultListViewModel*>(this)) {
    // Comes after self_ is made in the initialisers, because the observers take weak references
    // from it. The handle stores this object's address, so the callbacks lead to this very object.
    subscribeToChanges();
}

// Removing the observers stops new callbacks, but some may already be queued on the main executor.
// Dropping self_ makes their weak references expire, so they find no model and do nothing.
VaultListViewModel::~VaultListViewModel() {
    for (const auto token : observers_) {
        notifications_.removeObserver(token);
    }
    distributed_.removeObserver(externalObserver_);
    self_.reset();
}

// Changes within the app, one name per item kind plus the folders' name, ask for an ordinary
// reload. The distributed notification asks for a forced one, unless the repository recognises it
// as its own.
void VaultListViewModel::subscribeToChanges() {
    std::weak_ptr<VaultListViewModel*> weak = self_;
    // The callback wrapper captures the executor itself and not the model, so it does not reach
    // through `this` when a notification arrives.
    auto& executor = mainExecutor_;
    const auto onMain = [&executor](std::function<void()> call) { executor.post(std::move(call)); };
    std::vector<std::string> names;
    for (const auto& kind : vaultItemKinds) {
        names.emplace_back(kind.changeName);
    }
    names.emplace_back(foldersDidChange);
    for (const auto& name : names) {
        observers_.push_back(
            notifications_.addObserver(name, std::nullopt, onMain, [weak](const platform::Notification&) {
                if (const auto self = weak.lock()) {
                    (*self)->requestReload(false);
                }
            }));
    }
    externalObserver_ =
        distributed_.addObserver(std::string(externalDidChange), std::nullopt, onMain,
                                 [weak](const platform::Notification& notification) {
                                     if (const auto self = weak.lock()) {
                                         // Without this test the model's own writes would come
                                         // back as outside changes and cause a full reload each
                                         // time.
                                         if (!(*self)->repository_.isOwnChange(notification)) {
                                             (*self)->requestReload(true);
                                         }
                                     }
                                 });
}

// `changes` is a set of bit flags, so one call can report several kinds of change together. Zero
// or a missing handler makes this a no-op.
void VaultListViewModel::notify(unsigned changes) {
    if (changes != 0 && onChange) {
        onChange(changes);
    }
}

// Runs the work later on the main executor and drops it if the model is gone by then. Work passed
// in here may therefore capture `this`, since it is not called without a living model.
void VaultListViewModel::post(std::function<void(VaultListViewModel&)> work) {
    std::weak_ptr<VaultListViewModel*> weak = self_;
    mainExecutor_.post([weak, work = std::move(work)] {
        if (const auto self = weak.lock()) {
            work(**self);
        }
    });
}

// Folds a burst of requests into one reload. The first one posts the work and the others just
// leave their mark in pendingForce_: an ordinary request followed by a forced one before the work
// runs gives a single forced reload.
void VaultListViewModel::requestReload(bool force) {
    pendingForce_ = pendingForce_ || force;
    if (reloadPending_) {
        return;
    }
    reloadPending_ = true;
    post([](VaultListViewModel& model) {
        // The flags are read and cleared before the reload starts, so a request that comes in
        // while it runs posts a new one and is not lost.
        const bool full = model.pendingForce_;
        model.reloadPending_ = false;
        model.pendingForce_ = false;
        model.reload(full);
    });
}

// Posts a write to the repository. `reloads` says that the caller has already changed the lists,
// so a failed write must fetch the stored state again to take that change back.
void VaultListViewModel::store(bool reloads, std::function<void(VaultListRepository&)> work) {
    post([reloads, work = std::move(work)](VaultListViewModel& model) {
        try {
            work(model.repository_);
        } catch (const std::exception& failure) {
            // The reload goes first because a successful one clears loadError_. With the steps
            // swapped, the reason for the failed write would be wiped before it could be read.
            if (reloads) {
                model.reload(true);
            }
            model.setLoadError(describe(failure));
        }
    });
}

// The folded form is kept next to the text as typed, so a search folds it once and not per item.
// The two have to change together: the emptiness tests look at the typed text, the matching at the
// folded one.
void VaultListViewModel::setSearchText(std::string text) {
    searchText_ = std::move(text);
    foldedSearch_ = searchFold(searchText_);
    notify(searchTextChanged);
}

void VaultListViewModel::setLoadError(std::optional<std::string> text) {
    loadError_ = std::move(text);
    notify(loadErrorChanged);
}

// Must follow a change to the list of `type`. The id index and the name ranks span the kinds and
// are dropped whole, while the folded texts are held per kind, so the other kinds keep theirs.
// Nothing is rebuilt here; the next reader does that.
void VaultListViewModel::touch(VaultItemType type) noexcept {
    indexStale_ = true;
    folded_[vaultKindIndex(type)].reset();
    nameRanks_.reset();
}

// Gives each item its place in one name order across the kinds, indexed by kind and then by
// position in the list. If the first list holds "b", "a" and the second "a", the entries sort as
// 1, 2, 0, so the ranks are {2, 0} and {1}. The result is reused until touch drops it.
const std::array<std::vector<std::uint32_t>, allVaultItemTypes.size()>&
VaultListViewModel::nameRanks() const {
    if (nameRanks_) {
        return *nameRanks_;
    }
    struct Entry {
        std::uint32_t kind;
        std::uint32_t index;
    };
    std::vector<Entry> entries;
    std::vector<std::string> keys;
    entries.reserve(static_cast<std::size_t>(totalItemCount()));
    keys.reserve(entries.capacity());
    for (std::uint32_t kind = 0; kind < lists_.size(); ++kind) {
        const auto& each = lists_[kind];
        for (std::uint32_t index = 0; index < each.size(); ++index) {
            const auto& item = each[index];
            const auto& name = item.name();
            const auto found = collationKeys_.find(item.id);
            // A collation key is costly to make and depends on the name alone, so it is reused by
            // item id as long as the name is unchanged. It outlives touch, which means that after
            // renaming one item just that item needs a new key.
            if (found != collationKeys_.end() && found->second.first == name) {
                keys.push_back(found->second.second);
            } else {
                keys.push_back(platform::text::localizedCaseInsensitiveSortKey(name));
            }
            entries.push_back({kind, index});
        }
    }
    // Sorts positions instead of the entries, so that `entries` and `keys` can stay side by side
    // under the same index.
    std::vector<std::uint32_t> order(entries.size());
    std::iota(order.begin(), order.end(), 0U);
    // Equal names keep kind order, then list order.
    std::ranges::sort(order, [&](std::uint32_t a, std::uint32_t b) {
        // Sort keys are made to be compared as plain strings, with no further locale work per
        // comparison.
        const int compared = keys[a].compare(keys[b]);
        return compared < 0 || (compared == 0 && a < b);
    });
    std::array<std::vector<std::uint32_t>, allVaultItemTypes.size()> ranks;
    for (std::size_t kind = 0; kind < lists_.size(); ++kind) {
        ranks[kind].resize(lists_[kind].size());
    }
    for (std::uint32_t rank = 0; rank < order.size(); ++rank) {
        // Turns the order inside out: `order` says which entry stands at a rank, and the table
        // needs the rank of an entry.
        const auto& entry = entries[order[rank]];
        ranks[entry.kind][entry.index] = rank;
    }
    // Only the items there are now keep their keys.
    std::unordered_map<platform::Uuid, std::pair<std::string, std::string>> kept;
    kept.reserve(entries.size());
    for (std::size_t at = 0; at < entries.size(); ++at) {
        const auto& item = lists_[entries[at].kind][entries[at].index];
        // The keys are moved out here, so this has to come after the sort that reads them. If an
        // id occurs twice, the first entry's name and key are the ones kept.
        kept.try_emplace(item.id, item.name(), std::move(keys[at]));
    }
    collationKeys_ = std::move(kept);
    return nameRanks_.emplace(std::move(ranks));
}

// Sorts a selection by ranks already worked out, so no names are compared. The pointers must lead
// into the model's own lists, because an item's kind and position are found from its address.
void VaultListViewModel::sortByName(std::vector<const FolderItem*>& items) const {
    const auto& ranks = nameRanks();
    const auto rankOf = [&](const FolderItem* item) {
        for (std::size_t kind = 0; kind < lists_.size(); ++kind) {
            const auto& each = lists_[kind];
            // The distance from the start of the list's storage is the position, so no search by
            // id is needed. Empty lists are passed over before their data pointer is used.
            if (!each.empty() && item >= each.data() && item < each.data() + each.size()) {
                return ranks[kind][static_cast<std::size_t>(item - each.data())];
            }
        }
        // An item that lies in none of the lists sorts behind the ranked ones.
        return std::numeric_limits<std::uint32_t>::max();
    };
    // The ranks are looked up once per item and sorted with the pointers, instead of finding them
    // again in each comparison.
    std::vector<std::pair<std::uint32_t, const FolderItem*>> ranked;
    ranked.reserve(items.size());
    for (const auto* item : items) {
        ranked.emplace_back(rankOf(item), item);
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t index = 0; index < ranked.size(); ++index) {
        items[index] = ranked[index].second;
    }
}

// Replaces the list before touch, and notifies last, so that a handler reading the model sees the
// new items and no stale cache.
void VaultListViewModel::setItems(VaultItemType type, std::vector<FolderItem> items) {
    list(type) = std::move(items);
    touch(type);
    notify(itemsChanged);
}

void VaultListViewModel::setFolders(VaultListFolders folders) {
    folders_ = std::move(folders);
    notify(foldersChanged);
}

// MARK: loading

void VaultListViewModel::reload(bool force) {
    // Handlers hear of the start before the repository is read and get a second call at the end
    // with what came of it.
    isLoading_ = true;
    notify(loadingChanged);
    // Already holds loadingChanged because isLoading_ changes back at the end, whether the load
    // succeeds or not.
    unsigned changes = loadingChanged;
    try {
        // A forced reload has the repository read again; otherwise it decides from the current
        // time whether a refresh is due.
        if (force) {
            repository_.reload();
        } else {
            repository_.refreshIfNeeded(clock_.now());
        }
        // The items and folders are first gathered in locals. If a read throws halfway, the model
        // still has its earlier lists and folders, which belong together, and just the error text
        // changes.
        VaultListItemLists loaded;
        for (const auto type : allVaultItemTypes) {
            loaded[vaultKindIndex(type)] = repository_.items(type);
        }
        auto folders = repository_.folders();
        for (const auto type : allVaultItemTypes) {
            list(type) = std::move(loaded[vaultKindIndex(type)]);
            touch(type);
        }
        folders_ = std::move(folders);
        loadError_.reset();
        changes |= itemsChanged | foldersChanged | loadErrorChanged;
    } catch (const std::exception& failure) {
        loadError_ = describe(failure);
        changes |= loadErrorChanged;
    }
    // Counts finished loads, the failed ones included.
    ++loadCount_;
    isLoading_ = false;
    notify(changes);
}

// MARK: filtering

bool VaultListViewModel::isEmpty() const noexcept {
    // Looks at the unfiltered lists, so a search without matches does not make the model empty.
    return std::all_of(lists_.begin(), lists_.end(), [](const auto& each) { return each.empty(); });
}

std::int64_t VaultListViewModel::totalItemCount() const noexcept {
    std::int64_t total = 0;
    for (const auto& each : lists_) {
        total += static_cast<std::int64_t>(each.size());
    }
    return total;
}

// Builds a kind's folded texts at its first search and keeps them until touch resets the slot. The
// outer vector runs parallel to items(type): an item without searchable text still adds an empty
// entry, since shownItems uses the same index for both. The returned reference is good until that
// reset.
const std::vector<std::vector<std::string>>& VaultListViewModel::foldedTexts(VaultItemType type) const {
    auto& slot = folded_[vaultKindIndex(type)];
    if (!slot) {
        std::vector<std::vector<std::string>> texts;
        const auto& keys = searchedKeys[vaultKindIndex(type)];
        for (const auto& item : items(type)) {
            std::vector<std::string> folded;
            for (const auto key : keys) {
                if (!key.empty()) {
                    // Items hold just the texts they have, so a key without one is skipped and
                    // adds nothing to search in.
                    if (const auto* text = item.text(key)) {
                        folded.push_back(searchFold(*text));
                    }
                }
            }
            for (const auto& tag : item.environments()) {
                folded.push_back(searchFold(tag));
            }
            texts.push_back(std::move(folded));
        }
        slot = std::move(texts);
    }
    return *slot;
}

// Applies the search but no favourites filter, and returns copies in list order, which stay usable
// after the model changes.
std::vector<FolderItem> VaultListViewModel::filteredItems(VaultItemType type) const {
    std::vector<FolderItem> found;
    for (const auto* item : shownItems(type, false)) {
        found.push_back(*item);
    }
    return found;
}

// MARK: folder tree

std::optional<std::string> VaultListViewModel::normalizedFolderPath(const std::optional<std::string>& path) {
    if (!path) {
        return std::nullopt;
    }
    return VaultFolderPath::normalized(std::string_view(*path));
}

// Drops paths without a normal form and repeats, then sorts without regard to case. With paths
// already in normal form, {"b", "A", "b"} becomes {"A", "b"}.
std::vector<std::string> VaultListViewModel::normalizedFolderList(const std::vector<std::string>& paths) {
    std::vector<std::string> result;
    std::set<std::string> seen;
    for (const auto& path : paths) {
        if (auto normalized = normalizedFolderPath(path); normalized && seen.insert(*normalized).second) {
            result.push_back(std::move(*normalized));
        }
    }
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(result.size());
    for (auto& path : result) {
        // The sort key is made once per path here, so the sort below compares finished keys and
        // not localised texts.
        keyed.emplace_back(platform::text::localizedCaseInsensitiveSortKey(path), std::move(path));
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    result.clear();
    for (auto& [key, path] : keyed) {
        result.push_back(std::move(path));
    }
    return result;
}

// For one kind the paths come back as they are held, and a kind without an entry gives an empty
// list. Without a kind the lists are joined and pass through normalizedFolderList, as several
// kinds can name the same folder.
std::vector<std::string> VaultListViewModel::folderPaths(std::optional<VaultItemType> type) const {
    if (type) {
        const auto found = folders_.find(*type);
        return found == folders_.end() ? std::vector<std::string>{} : found->second;
    }
    std::vector<std::string> joined;
    for (const auto& [kind, paths] : folders_) {
        joined.insert(joined.end(), paths.begin(), paths.end());
    }
    return normalizedFolderList(joined);
}

std::vector<FolderItem> VaultListViewModel::folderItems(std::optional<VaultItemType> type) const {
    if (type) {
        return items(*type);
    }
    return allItemsInKindOrder();
}

// The common filter behind the lists and outlines. It returns pointers into the model's lists, in
// kind order and then list order, so the result is good until a list changes.
std::vector<const FolderItem*> VaultListViewModel::shownItems(std::optional<VaultItemType> type,
                                                              bool favoritesOnly) const {
    std::vector<const FolderItem*> shown;
    const auto add = [&](VaultItemType kind) {
        const auto& all = items(kind);
        // Without a search the folded texts are not asked for, so they are not built until someone
        // searches.
        if (searchText_.empty()) {
            for (const auto& item : all) {
                if (!favoritesOnly || item.isFavorite()) {
                    shown.push_back(&item);
                }
            }
            return;
        }
        const auto& texts = foldedTexts(kind);
        for (std::size_t index = 0; index < all.size(); ++index) {
            if (favoritesOnly && !all[index].isFavorite()) {
                continue;
            }
            for (const auto& folded : texts[index]) {
                // One matching text is enough. The break keeps an item that matches in both its
                // name and a tag from being listed twice.
                if (folded.find(foldedSearch_) != std::string::npos) {
                    shown.push_back(&all[index]);
                    break;
                }
            }
        }
    };
    if (type) {
        add(*type);
    } else {
        for (const auto each : allVaultItemTypes) {
            add(each);
        }
    }
    return shown;
}

namespace {

// Walks the outline's rows in order: each folder row, then (when `visit`
// says so) its subfolders and its items one deeper; the Unfiled row last.
// `skipsEmpty` leaves out folders without items and what lies under them.
void walkOutline(const Outline& outline, bool skipsEmpty,
                 const std::function<bool(const VaultListViewModel::OutlineVisit&)>& visit) {
    std::string itemID;
    const auto items = [&](const std::vector<const FolderItem*>& filed, int depth) {
        for (const auto* item : filed) {
            itemID = VaultListViewModel::itemRowID(item->id);
            visit({itemID, nullptr, item, depth});
        }
    };
    const std::function<void(const OutlineNode&, int)> folders = [&](const OutlineNode& node, int depth) {
        for (const auto* child : node.ordered) {
            // The count includes the subfolders, so a folder below 1 has nothing to show further
            // down and its whole branch can be left out.
            if (skipsEmpty && child->info.itemCount < 1) {
                continue;
            }
            // The visitor's answer opens or closes a folder: false passes over its subfolders and
            // its items alike. For item rows the answer is not used.
            if (visit({child->id, &child->info, nullptr, depth})) {
                folders(*child, depth + 1);
                items(child->items, depth + 1);
            }
        }
    };
    folders(outline.root, 0);
    // The Unfiled row appears when there is something in it, even where empty folders are shown.
    // It has no full path, which is how other code tells it from real folders.
    if (!outline.unfiled.empty()) {
        const std::string id(VaultListViewModel::unfiledRowID);
        const FolderTreeRow::Folder unfiled{std::string(VaultListViewModel::unfiledName), std::nullopt,
                                            static_cast<std::int64_t>(outline.unfiled.size())};
        if (visit({id, &unfiled, nullptr, 0})) {
            items(outline.unfiled, 1);
        }
    }
}

} // namespace

// The items are sorted before the outline is built, and filing keeps that order within each
// folder. The visitor gets pointers into the model and the outline, so it must not change the
// model, nor keep the pointers after the call.
void VaultListViewModel::visitFolderTree(std::optional<VaultItemType> type, bool includeEmptyFolders,
                                         bool favoritesOnly, std::optional<BrowseSortOrder> sortOrder,
                                         const std::function<bool(const OutlineVisit&)>& visit) const {
    auto shown = shownItems(type, favoritesOnly);
    sortShown(shown, sortOrder, [this](std::vector<const FolderItem*>& items) { sortByName(items); });
    const Outline outline(normalizedFolderList(folderPaths(type)), shown);
    // Showing favourites only hides empty folders even when the caller asks for them, as otherwise
    // each folder without a favourite would stand there as an empty row.
    walkOutline(outline, !includeEmptyFolders || favoritesOnly, visit);
}

// Gives the ids in the order visitFolderTree would meet the folders if it opened each of them, a
// parent before its subfolders. The rule for empty folders has to stay the same in both, or the
// ids would not fit the rows shown.
std::vector<std::string> VaultListViewModel::folderRowIDs(std::optional<VaultItemType> type,
                                                          bool includeEmptyFolders,
                                                          bool favoritesOnly) const {
    // The folders and their counts need the shown items but not their
    // order, and no item row is walked.
    const Outline outline(normalizedFolderList(folderPaths(type)), shownItems(type, favoritesOnly));
    const bool skipsEmpty = !includeEmptyFolders || favoritesOnly;
    std::vector<std::string> ids;
    const std::function<void(const OutlineNode&)> folders = [&](const OutlineNode& node) {
        for (const auto* child : node.ordered) {
            if (skipsEmpty && child->info.itemCount < 1) {
                continue;
            }
            ids.push_back(child->id);
            folders(*child);
        }
    };
    folders(outline.root);
    if (!outline.unfiled.empty()) {
        ids.emplace_back(unfiledRowID);
    }
    return ids;
}

void VaultListViewModel::visitSearchPresentationRows(
    std::optional<VaultItemType> type, bool favoritesOnly, std::optional<BrowseSortOrder> sortOrder,
    const std::function<void(const OutlineVisit&)>& visit) const {
    // Flat: a folder with items is a row above its contents, the Unfiled
    // row none; every folder is open.
    visitFolderTree(type, false, favoritesOnly, sortOrder, [&](const OutlineVisit& row) {
        // A folder without a full path is the Unfiled one. Its row is held back, but the true
        // below still opens it, so its items are passed on at depth 1 with no row above them.
        if (!row.folder || row.folder->fullPath) {
            visit(row);
        }
        return true;
    });
}

// Nests the flat walk again. `levels` holds, for each depth, the vector that takes its rows: after
// "Work" at depth 0 it has two entries, an item at depth 1 goes into the second, and the next
// folder at depth 0 cuts it back to one.
std::vector<FolderTreeRow> VaultListViewModel::folderTree(std::optional<VaultItemType> type,
                                                          bool includeEmptyFolders, bool favoritesOnly,
                                                          std::optional<BrowseSortOrder> sortOrder) const {
    std::vector<FolderTreeRow> rows;
    // Where the rows of each depth go: the top level, then the open
    // folders' children. A row at a depth ends every deeper folder.
    std::vector<std::vector<FolderTreeRow>*> levels{&rows};
    visitFolderTree(type, includeEmptyFolders, favoritesOnly, sortOrder, [&](const OutlineVisit& shown) {
        // Has to come before the push. Adding to a level may move its rows in memory, which would
        // leave the deeper entries pointing at children that have moved. The visitor opens each
        // folder, so the depth grows by at most one after a folder row and the entry it needs is
        // there.
        levels.resize(static_cast<std::size_t>(shown.depth) + 1);
        auto& level = *levels.back();
        FolderTreeRow row;
        row.id = shown.id;
        if (shown.folder) {
            row.kind = *shown.folder;
            // An empty vector marks a folder, even one without contents, while item rows have no
            // children at all.
            row.children = std::vector<FolderTreeRow>{};
            level.push_back(std::move(row));
            levels.push_back(&*level.back().children);
        } else {
            row.kind = *shown.item;
            level.push_back(std::move(row));
        }
        return true;
    });
    return rows;
}

// Rebuilds a finished tree without its empty folders. Item rows come back unchanged, and a folder
// with a count below 1 gives nullopt, which its parent leaves out.
std::optional<FolderTreeRow> VaultListViewModel::prunedRow(const FolderTreeRow& row) {
    const auto* folder = row.folder();
    if (!folder) {
        return row;
    }
    if (folder->itemCount < 1) {
        return std::nullopt;
    }
    FolderTreeRow kept;
    kept.id = row.id;
    kept.kind = row.kind;
    if (row.children) {
        std::vector<FolderTreeRow> children;
        for (const auto& child : *row.children) {
            if (auto each = prunedRow(child)) {
                children.push_back(std::move(*each));
            }
        }
        kept.children = std::move(children);
    }
    return kept;
}

// The same walk as visitSearchPresentationRows, gathered into rows of its own. Folder rows get an
// empty child list, since their contents follow as later rows with a greater depth.
std::vector<VaultListViewModel::SearchPresentationRow>
VaultListViewModel::searchPresentationRows(std::optional<VaultItemType> type, bool favoritesOnly,
                                           std::optional<BrowseSortOrder> sortOrder) const {
    std::vector<SearchPresentationRow> flat;
    visitSearchPresentationRows(type, favoritesOnly, sortOrder, [&](const OutlineVisit& shown) {
        SearchPresentationRow row;
        row.row.id = shown.id;
        row.depth = shown.depth;
        if (shown.folder) {
            row.row.kind = *shown.folder;
            row.row.children = std::vector<FolderTreeRow>{};
        } else {
            row.row.kind = *shown.item;
        }
        flat.push_back(std::move(row));
    });
    return flat;
}

// Flattens a tree that is already built, with the same outcome for folders and depths as the
// visiting form: "Work" at depth 0 is followed by its items at depth 1.
std::vector<VaultListViewModel::SearchPresentationRow>
VaultListViewModel::flattenedSearchRows(const std::vector<FolderTreeRow>& rows, int depth) {
    std::vector<SearchPresentationRow> flat;
    for (const auto& row : rows) {
        const auto* folder = row.folder();
        if (!folder) {
            flat.push_back({row, depth});
            continue;
        }
        auto children = flattenedSearchRows(row.children.value_or(std::vector<FolderTreeRow>{}), depth + 1);
        // Tested before the count, because the Unfiled row gives way to its contents. They keep
        // the deeper depth, so an unfiled item at the top level comes out at depth 1.
        if (!folder->fullPath) {
            std::move(children.begin(), children.end(), std::back_inserter(flat));
            continue;
        }
        if (folder->itemCount < 1) {
            continue;
        }
        // A fresh row instead of a copy, since a copy would carry the nested children along
        // although they follow as rows of their own.
        FolderTreeRow own;
        own.id = row.id;
        own.kind = row.kind;
        own.children = std::vector<FolderTreeRow>{};
        flat.push_back({std::move(own), depth});
        std::move(children.begin(), children.end(), std::back_inserter(flat));
    }
    return flat;
}

// Includes the items of subfolders and takes no account of the search. A missing path, or one
// without a normal form, gives an empty result and not the unfiled items.
std::vector<FolderItem> VaultListViewModel::itemsInFolder(const std::optional<std::string>& path,
                                                          std::optional<VaultItemType> type) const {
    const auto folder = normalizedFolderPath(path);
    if (!folder) {
        return {};
    }
    auto all = folderItems(type);
    std::erase_if(all, [&](const FolderItem& item) {
        return !isAtOrUnder(normalizedFolderPath(item.folderPath()), *folder);
    });
    return all;
}

// "a/b/c" gives "a/b". A top-level folder such as "a" has no slash and so no parent, which is also
// the answer for a path without a normal form.
std::optional<std::string> VaultListViewModel::parentFolderPath(const std::optional<std::string>& path) {
    const auto normalized = normalizedFolderPath(path);
    if (!normalized) {
        return std::nullopt;
    }
    const auto slash = normalized->rfind('/');
    if (slash == std::string::npos) {
        return std::nullopt;
    }
    return normalized->substr(0, slash);
}

// Cuts each path to its first two parts, so "Workspaces/X/Keys" and "Workspaces/X" both give
// "Workspaces/X".
std::set<std::string>
VaultListViewModel::workspaceFolderRoots(const std::vector<std::optional<std::string>>& paths) {
    std::set<std::string> roots;
    if (paths.empty()) {
        return roots;
    }
    for (const auto& path : paths) {
        const auto normalized = normalizedFolderPath(path);
        const auto pieces = normalized ? splitPath(*normalized) : std::vector<std::string>{};
        if (pieces.size() < 2 || pieces[0] != "Workspaces") {
            // One path outside a workspace, a missing one included, empties the whole result.
            // Callers read the empty set as no common workspace scope, so it must not be mixed
            // with roots already found.
            return {};
        }
        roots.insert("Workspaces/" + pieces[1]);
    }
    return roots;
}

// MARK: placement and moves

void VaultListViewModel::indexItems() const {
    // Lets lookups in a row share one pass over the lists. It is const because the index is a
    // cache; touch marks it stale.
    if (!indexStale_) {
        return;
    }
    index_.clear();
    for (const auto type : allVaultItemTypes) {
        const auto& kindItems = items(type);
        for (std::size_t position = 0; position < kindItems.size(); ++position) {
            // Should an id occur more than once, the first in kind order and then list order is
            // the one that lookups find.
            index_.try_emplace(kindItems[position].id, type, position);
        }
    }
    indexStale_ = false;
}

// The position is good until that kind's list changes order or length, so it should be used at
// once and not stored.
std::optional<std::pair<VaultItemType, std::size_t>>
VaultListViewModel::locate(const platform::Uuid& id) const {
    indexItems();
    const auto found = index_.find(id);
    if (found == index_.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<VaultItemType> VaultListViewModel::itemType(const platform::Uuid& id) const {
    const auto found = locate(id);
    return found ? std::optional(found->first) : std::nullopt;
}

// Points into the model's list; a reload or another change to that list can leave the pointer
// behind.
const FolderItem* VaultListViewModel::findItem(const platform::Uuid& id) const {
    const auto found = locate(id);
    return found ? &items(found->first)[found->second] : nullptr;
}

// Offers the folders above a listed one as well, since a parent need not be listed itself:
// "Work/Dev/Keys" adds "Work", "Work/Dev" and the full path. The set removes the parents that
// several folders share.
std::vector<std::string> VaultListViewModel::moveFolderOptions(VaultItemType type) const {
    std::set<std::string> options;
    const auto found = folders_.find(type);
    if (found != folders_.end()) {
        for (const auto& path : found->second) {
            const auto normalized = normalizedFolderPath(path);
            if (!normalized) {
                continue;
            }
            std::string running;
            for (const auto& piece : splitPath(*normalized)) {
                running = running.empty() ? piece : running + "/" + piece;
                options.insert(running);
            }
        }
    }
    std::vector<std::string> sorted(options.begin(), options.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return localizedLess(a, b); });
    return sorted;
}

std::vector<std::string> VaultListViewModel::moveFolderOptionsForItem(const platform::Uuid& id) const {
    const auto type = itemType(id);
    return type ? moveFolderOptions(*type) : std::vector<std::string>{};
}

// Joins the options of the kinds in the selection; a folder known to just one of them is offered
// too. Ids that are not found add nothing. Working by kind keeps a large selection of one kind
// from building the same options again and again.
std::vector<std::string>
VaultListViewModel::moveFolderOptionsForSelection(const std::set<platform::Uuid>& ids) const {
    std::set<VaultItemType> kinds;
    for (const auto& id : ids) {
        if (const auto type = itemType(id)) {
            kinds.insert(*type);
        }
    }
    std::set<std::string> options;
    for (const auto kind : kinds) {
        for (auto& option : moveFolderOptions(kind)) {
            options.insert(std::move(option));
        }
    }
    std::vector<std::string> sorted(options.begin(), options.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return localizedLess(a, b); });
    return sorted;
}

// For moving a folder: it cannot go into itself or below itself, so those options are taken out.
// For "Work" both "Work" and "Work/Dev" go and "Workshop" stays. A path without a normal form
// excludes nothing.
std::vector<std::string> VaultListViewModel::moveFolderOptionsExcluding(const std::string& path,
                                                                        VaultItemType type) const {
    auto options = moveFolderOptions(type);
    const auto folder = normalizedFolderPath(path);
    if (!folder) {
        return options;
    }
    std::erase_if(options, [&](const std::string& option) {
        const auto normalized = normalizedFolderPath(option);
        return !normalized || isAtOrUnder(normalized, *folder);
    });
    return options;
}

// Looks at the folder lists and not at the items, and counts subfolders at whatever depth. The
// folder itself is not one of them.
bool VaultListViewModel::folderHasSubfolders(const std::string& path,
                                             std::optional<VaultItemType> type) const {
    const auto folder = normalizedFolderPath(path);
    if (!folder) {
        return false;
    }
    for (const auto& entry : folderPaths(type)) {
        if (const auto normalized = normalizedFolderPath(entry);
            normalized && isUnder(*normalized, *folder)) {
            return true;
        }
    }
    return false;
}

// Asks within the item's own kind; an unknown item gives false.
bool VaultListViewModel::folderHasSubfolders(const std::string& path, const platform::Uuid& forItem) const {
    const auto type = itemType(forItem);
    return type && folderHasSubfolders(path, *type);
}

// Files the selection under one folder, or under none when the path is missing or has no normal
// form. The lists change and the handlers are told right away, and the write follows on the main
// executor.
void VaultListViewModel::moveItems(const std::set<platform::Uuid>& ids,
                                   const std::optional<std::string>& folderPath) {
    const auto target = normalizedFolderPath(folderPath);
    // One change of the lists and one store for the whole selection: a
    // change per item would rebuild every list and write the vault once
    // per item.
    std::vector<FolderItem> moved;
    std::set<VaultItemType> kinds;
    for (const auto& id : ids) {
        // Changing a folder does not shift positions, so the index stays right through the loop
        // and touch can wait until after it.
        const auto found = locate(id);
        if (!found) {
            continue;
        }
        auto& kindItems = list(found->first);
        // Items already there are left alone, so a move that changes nothing brings neither a
        // notification nor a write.
        if (found->second >= kindItems.size() || kindItems[found->second].folderPath() == target) {
            continue;
        }
        auto& item = kindItems[found->second];
        // Copied before the change, because the repository is handed the item as it was before the
        // move.
        moved.push_back(item);
        item.common.folderPath = target;
        kinds.insert(found->first);
    }
    if (moved.empty()) {
        return;
    }
    unsigned changes = itemsChanged;
    for (const auto type : kinds) {
        // The target joins the folder list of each kind that moved, and normalizedFolderList
        // removes it again if it was there. A move out of folders adds nothing, and in neither
        // case is the folder left behind taken off the list.
        if (target) {
            auto paths = folderPaths(type);
            paths.push_back(*target);
            folders_[type] = normalizedFolderList(paths);
            changes |= foldersChanged;
        }
        touch(type);
    }
    notify(changes);
    store(true, [moved = std::move(moved), target, this](VaultListRepository& repository) {
        // Checked once ahead of the loop: a throw here ends the work before the first item and
        // goes to the handler in store.
        repository.ensureMutationAllowed();
        // Each item on its own, as a move of one would be: one the store no
        // longer holds stops neither the others nor the write of theirs,
        // and its failure is shown afterwards.
        std::exception_ptr failure;
        repository.inOneChange([&] {
            for (const auto& before : moved) {
                try {
                    repository.moveItem(before, target, clock_.now());
                } catch (const std::exception&) {
                    // Keeps the first failure; later ones are dropped, as there is one error text
                    // to show.
                    if (!failure) {
                        failure = std::current_exception();
                    }
                }
            }
        });
        // Thrown again once the shared change is finished, so that the moves that worked are kept.
        // It then reaches store, which reloads and so puts the items that failed back where the
        // repository has them.
        if (failure) {
            std::rethrow_exception(failure);
        }
    });
}

// The form for one item whose kind and position are known. The target is compared and stored as
// given, without the normalising that moveItems does, and a position past the end is ignored.
void VaultListViewModel::moveItem(VaultItemType type, std::size_t position,
                                  const std::optional<std::string>& target) {
    auto& kindItems = list(type);
    if (position >= kindItems.size()) {
        return;
    }
    auto& item = kindItems[position];
    if (item.folderPath() == target) {
        return;
    }
    unsigned changes = itemsChanged;
    if (target) {
        auto paths = folderPaths(type);
        paths.push_back(*target);
        folders_[type] = normalizedFolderList(paths);
        changes |= foldersChanged;
    }
    // Taken before the folder changes, and by value, so the posted write does not depend on the
    // list, which may be another one by the time it runs.
    const auto before = item;
    item.common.folderPath = target;
    touch(type);
    notify(changes);
    store(true, [before, target, this](VaultListRepository& repository) {
        repository.ensureMutationAllowed();
        repository.moveItem(before, target, clock_.now());
    });
}

// The lists are not changed here, so a failed copy has nothing to take back and store is told not
// to reload. Each copy is posted on its own, and the failure of one does not stop the rest.
void VaultListViewModel::copyItems(const std::set<platform::Uuid>& ids,
                                   const std::optional<std::string>& folderPath) {
    const auto target = normalizedFolderPath(folderPath);
    for (const auto& id : ids) {
        store(false,
              [id, target](VaultListRepository& repository) { (void)repository.duplicateItem(id, target); });
    }
}

// MARK: manual order

std::vector<FolderItem> VaultListViewModel::favoritesFirst(const std::vector<FolderItem>& list) {
    auto ordered = list;
    std::stable_partition(ordered.begin(), ordered.end(),
                          [](const FolderItem& item) { return item.isFavorite(); });
    return ordered;
}

// The items that `position` can trade places with: the same favourite state and the same folder.
// Folders are compared in normal form, and items without one are peers of each other. The
// positions come out in rising order, which reorder relies on to find neighbours.
std::vector<std::size_t> VaultListViewModel::peerPositions(std::size_t position,
                                                           const std::vector<FolderItem>& list) {
    std::vector<std::size_t> peers;
    if (position >= list.size()) {
        return peers;
    }
    const auto& item = list[position];
    const auto folder = normalizedFolderPath(item.folderPath());
    for (std::size_t index = 0; index < list.size(); ++index) {
        // The item itself is let in by its index, so for a valid position the result is not empty
        // and contains that position.
        if (list[index].isFavorite() == item.isFavorite() &&
            (index == position || normalizedFolderPath(list[index].folderPath()) == folder)) {
            peers.push_back(index);
        }
    }
    return peers;
}

// Moves an item among its peers, skipping whatever stands between them. The work is done on a
// favourites-first copy, and `list` is replaced just on success, so a false leaves it as it was.
bool VaultListViewModel::reorder(const platform::Uuid& id, std::vector<FolderItem>& list,
                                 BrowseSelectionMove direction) {
    auto ordered = favoritesFirst(list);
    const auto found =
        std::find_if(ordered.begin(), ordered.end(), [&](const FolderItem& item) { return item.id == id; });
    if (found == ordered.end()) {
        return false;
    }
    const auto position = static_cast<std::size_t>(found - ordered.begin());
    const auto peers = peerPositions(position, ordered);
    // The place among the peers, not in the list. Peers {0, 2, 5} and position 2 give k = 1, with
    // neighbours at 0 and 5. It is found without fail, because peerPositions includes the position
    // itself, and for the same reason the size is at least 1 in the next step.
    const auto k = static_cast<std::size_t>(std::find(peers.begin(), peers.end(), position) - peers.begin());
    const auto last = peers.size() - 1;
    std::size_t target = 0;
    switch (direction) {
    case BrowseSelectionMove::previous:
        if (k == 0) {
            return false;
        }
        target = peers[k - 1];
        break;
    case BrowseSelectionMove::next:
        if (k == last) {
            return false;
        }
        target = peers[k + 1];
        break;
    case BrowseSelectionMove::first:
        if (k == 0) {
            return false;
        }
        target = peers.front();
        break;
    case BrowseSelectionMove::last:
        if (k == last) {
            return false;
        }
        target = peers.back();
        break;
    }
    auto moved = std::move(ordered[position]);
    // The target index is used as it was before the erase, which suits both directions. In A, B,
    // C, D with peers A and C, moving A next has target 2: without A the list is B, C, D, and
    // inserting at 2 gives B, C, A, D. Moving C previous has target 0 and gives C, A, B, D.
    ordered.erase(ordered.begin() + static_cast<std::ptrdiff_t>(position));
    ordered.insert(ordered.begin() + static_cast<std::ptrdiff_t>(target), std::move(moved));
    list = std::move(ordered);
    return true;
}

// Tells whether a peer stands before or after the item, by the same rule as peerPositions. During
// a search the answer is false, because the rows shown are then just a part of the order, and
// moveItem refuses as well.
bool VaultListViewModel::availability(const platform::Uuid& id, bool up) const {
    if (!searchText_.empty()) {
        return false;
    }
    const auto type = itemType(id);
    if (!type) {
        return false;
    }
    // Only the item's favourite group of its kind decides, so the peers are
    // counted without building the whole favourites-first list.
    const auto& kindItems = items(*type);
    const auto* item = findItem(id);
    const auto folder = normalizedFolderPath(item->folderPath());
    bool before = false;
    bool after = false;
    bool seen = false;
    for (const auto& each : kindItems) {
        // Peers met up to this point stand before the item, and those met later stand after it.
        if (each.id == id) {
            seen = true;
            continue;
        }
        if (each.isFavorite() != item->isFavorite() || normalizedFolderPath(each.folderPath()) != folder) {
            continue;
        }
        (seen ? after : before) = true;
    }
    return up ? before : after;
}

bool VaultListViewModel::canMoveUp(const platform::Uuid& id) const {
    return availability(id, true);
}

bool VaultListViewModel::canMoveDown(const platform::Uuid& id) const {
    return availability(id, false);
}

// Does nothing during a search, for an unknown id, or at the end of the peers. Otherwise the list
// takes on the favourites-first order that reorder built, even where it was mixed before.
void VaultListViewModel::moveItem(const platform::Uuid& id, BrowseSelectionMove direction) {
    if (!searchText_.empty()) {
        return;
    }
    const auto type = itemType(id);
    if (!type || !reorder(id, list(*type), direction)) {
        return;
    }
    touch(*type);
    notify(itemsChanged);
    // Written directly and not through store, so the save has been tried by the time this returns.
    if (shouldPersistVaultItemOrder) {
        persistItemOrder();
    }
}

// Hands over the complete lists and folders, since the order lies in the lists' sequence. A
// failure is shown as text, and the lists keep the new order.
void VaultListViewModel::persistItemOrder() {
    try {
        repository_.saveAllMetadata(lists_, folders_);
    } catch (const std::exception& failure) {
        setLoadError(describe(failure));
    }
}

// MARK: environment tags

std::vector<FolderItem> VaultListViewModel::allItemsInKindOrder() const {
    std::vector<FolderItem> all;
    all.reserve(static_cast<std::size_t>(totalItemCount()));
    for (const auto& each : lists_) {
        all.insert(all.end(), each.begin(), each.end());
    }
    return all;
}

// Collects tags from the surroundings of the selection. If the selected items all lie in
// workspaces, the tags come from the items of those workspaces; with one item elsewhere, or none
// found, they come from the whole vault.
std::vector<std::string> VaultListViewModel::namedEnvironmentTags(const std::set<platform::Uuid>& ids) const {
    std::vector<std::optional<std::string>> selectedPaths;
    for (const auto& each : lists_) {
        for (const auto& item : each) {
            if (ids.contains(item.id)) {
                selectedPaths.push_back(item.folderPath());
            }
        }
    }
    const auto roots = workspaceFolderRoots(selectedPaths);
    std::vector<std::string> joined;
    for (const auto& each : lists_) {
        for (const auto& item : each) {
            const auto path = normalizedFolderPath(item.folderPath());
            const bool inScope =
                roots.empty() || std::any_of(roots.begin(), roots.end(), [&](const std::string& root) {
                    return isAtOrUnder(path, root);
                });
            if (inScope) {
                joined.insert(joined.end(), item.environments().begin(), item.environments().end());
            }
        }
    }
    return VaultEnvironmentTags::namedTags(joined);
}

// One entry per selected item, in list order and not in the order of the ids. An item without tags
// adds an empty entry, so the number of entries tells how many items were found.
std::vector<std::vector<std::string>>
VaultListViewModel::selectedItemEnvironments(const std::set<platform::Uuid>& ids) const {
    std::vector<std::vector<std::string>> found;
    if (ids.empty()) {
        return found;
    }
    for (const auto& each : lists_) {
        for (const auto& item : each) {
            if (ids.contains(item.id)) {
                found.push_back(item.environments());
            }
        }
    }
    return found;
}

void VaultListViewModel::setEnvironments(const std::set<platform::Uuid>& ids,
                                         const VaultEnvironmentBulkMutation& mutation) {
    if (ids.empty()) {
        return;
    }
    // Read once, so that the items changed together carry the same time.
    const auto now = clock_.now();
    std::int64_t count = 0;
    for (const auto type : allVaultItemTypes) {
        bool changed = false;
        for (auto& item : list(type)) {
            if (!ids.contains(item.id)) {
                continue;
            }
            auto next = VaultEnvironmentTags::apply(mutation, item.common.environments);
            // An item the mutation leaves as it was keeps its modification time, and so its place
            // in the recent order.
            if (next == item.common.environments) {
                continue;
            }
            item.common.environments = std::move(next);
            item.common.modifiedAt = now;
            changed = true;
            ++count;
        }
        if (changed) {
            touch(type);
        }
    }
    // When no item changed, neither the handlers nor the repository hear of it.
    if (count < 1) {
        return;
    }
    notify(itemsChanged);
    // The mutation itself is sent, not the tags worked out above, so the repository applies it to
    // the items it holds. A failure reloads, which replaces the lists changed here.
    store(true, [ids, mutation](VaultListRepository& repository) {
        (void)repository.applyEnvironmentMutation(ids, mutation);
    });
}

// MARK: items

void VaultListItem::setText(std::string_view key, std::string value) {
    // Replaces a text that is there, and otherwise adds it at the end if the item's kind describes
    // such a field. A key the kind does not know is dropped without a word. The stored key comes
    // from the description, not from the caller's view, which may not last.
    for (auto& [name, text] : texts) {
        if (name == key) {
            text = std::move(value);
            return;
        }
    }
    if (const auto field = kind().field(key)) {
        texts.emplace_back(field->key, std::move(value));
    }
}

const std::string& VaultListItem::name() const noexcept {
    // Gives items without a label text something to refer to, as the function returns a reference;
    // being static, it outlasts the call.
    static const std::string none;
    const auto* found = text(kind().labelKey);
    return found ? *found : none;
}

bool operator==(const VaultListItem& a, const VaultListItem& b) {
    // The texts are compared as a sequence, so two items with the same fields added in a different
    // order are not equal.
    return a.type == b.type && a.id == b.id && a.common == b.common && a.texts == b.texts &&
           a.expirationDate == b.expirationDate;
}

} // namespace quorvel
