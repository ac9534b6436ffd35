/*
 * Carries out the vault list's actions on folders and items. Creating, renaming and deleting
 * folders and switching command-line access change the held lists first, announce it with notify,
 * and then pass the matching repository work to store or post; favourites and single deletions go
 * to the repository without touching the lists here. Folder changes reach the repository only
 * while shouldPersistFolderChanges is set. Paths are normalised before they are compared, and a
 * path that does not normalise makes a folder change return without effect. Deleting a folder is
 * the one action in several steps, run kind by kind through continueFolderDeletion.
 */
#include "KeysteadUI/Vault/Models/VaultListFolderPaths.hpp"
#include "KeysteadUI/Vault/Models/VaultListViewModel.hpp"

#include "KeysteadTerms/Vault/VaultFolderPath.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <numeric>
#include <unordered_map>

// What the vault list does to its items and folders: the folders' creation,
// renames, moves, deletion and export, the command-line access, favourites
// and deletions.
namespace quorvel {

using vault_list::describe;
using vault_list::isAtOrUnder;
using vault_list::isUnder;

// MARK: folder management

void VaultListViewModel::createFolder(const std::string& path, VaultItemType type) {
    const auto folder = normalizedFolderPath(path);
    if (!folder) {
        return;
    }
    const auto current = folderPaths(type);
    auto next = current;
    next.push_back(*folder);
    next = normalizedFolderList(next);
    // When the normalised list comes out the same, nothing is announced or stored.
    if (next == current) {
        return;
    }
    folders_[type] = std::move(next);
    notify(foldersChanged);
    if (shouldPersistFolderChanges) {
        store(false, [folder = *folder, type](VaultListRepository& repository) {
            repository.addFolder(folder, type);
        });
    }
}

void VaultListViewModel::renameFolder(const std::string& oldPath, const std::string& newPath,
                                      VaultItemType type) {
    const auto from = normalizedFolderPath(oldPath);
    const auto to = normalizedFolderPath(newPath);
    // Besides unusable and unchanged paths this refuses a target below the folder itself: renaming
    // a to a/b would place the folder inside itself.
    if (!from || !to || *to == *from || isUnder(*to, *from)) {
        return;
    }
    // Swaps the prefix by length alone, so it may be given only paths at or under the old folder.
    // From work to job, "work/keys" becomes "job" plus "/keys", and "work" becomes "job".
    const auto rewritten = [&](const std::string& path) { return *to + path.substr(from->size()); };
    std::vector<std::string> entries;
    for (const auto& entry : folderPaths(type)) {
        const auto normalized = normalizedFolderPath(entry);
        if (!normalized) {
            entries.push_back(entry);
        } else if (isAtOrUnder(normalized, *from)) {
            entries.push_back(rewritten(*normalized));
        } else {
            entries.push_back(*normalized);
        }
    }
    folders_[type] = normalizedFolderList(entries);

    struct Move {
        FolderItem item;
        std::string path;
    };
    std::vector<Move> moves;
    auto& kindItems = list(type);
    for (auto& item : kindItems) {
        const auto normalized = normalizedFolderPath(item.folderPath());
        if (isAtOrUnder(normalized, *from)) {
            // The copy is taken before the next line changes the live item, so the repository gets
            // the item as it was, with the new path beside it.
            moves.push_back({item, rewritten(*normalized)});
            item.common.folderPath = moves.back().path;
        }
    }
    touch(type);
    notify(foldersChanged | (moves.empty() ? 0u : unsigned(itemsChanged)));
    if (!shouldPersistFolderChanges) {
        return;
    }
    // A copy, so the work below saves the folders as this rename left them, whatever happens to
    // folders_ before it runs.
    const auto folders = folders_;
    store(true, [moves = std::move(moves), folders, this](VaultListRepository& repository) {
        // Asked before the first move, so a refusal leaves no item moved. The folder lists come
        // last and are not saved if a move throws.
        repository.ensureMutationAllowed();
        for (const auto& move : moves) {
            repository.moveItem(move.item, move.path, clock_.now());
        }
        repository.saveFolders(folders);
    });
}

void VaultListViewModel::moveFolder(const std::string& path, const std::optional<std::string>& parentPath,
                                    VaultItemType type) {
    const auto folder = normalizedFolderPath(path);
    if (!folder) {
        return;
    }
    // The last component: "a/b/c" gives "c", and a path without a slash is its own name.
    const auto name = folder->substr(folder->rfind('/') == std::string::npos ? 0 : folder->rfind('/') + 1);
    const auto parent = normalizedFolderPath(parentPath);
    // No usable parent means the top level, where the bare name is the whole path. A folder
    // already there is then unchanged, and renameFolder returns early.
    if (!parent) {
        renameFolder(*folder, name, type);
        return;
    }
    if (isAtOrUnder(parent, *folder)) {
        return;
    }
    renameFolder(*folder, *parent + "/" + name, type);
}

void VaultListViewModel::deleteFolder(const std::string& path, std::optional<VaultItemType> type) {
    const auto folder = normalizedFolderPath(path);
    if (!folder) {
        return;
    }
    std::vector<VaultItemType> kinds;
    if (type) {
        kinds.push_back(*type);
    } else {
        // Without a type the folder goes from the lists of all kinds.
        kinds.assign(allVaultItemTypes.begin(), allVaultItemTypes.end());
    }
    for (const auto kind : kinds) {
        std::erase_if(list(kind), [&](const FolderItem& item) {
            return isAtOrUnder(normalizedFolderPath(item.folderPath()), *folder);
        });
        touch(kind);
    }
    auto folders = folders_;
    for (const auto kind : kinds) {
        const auto found = folders.find(kind);
        if (found == folders.end()) {
            continue;
        }
        std::vector<std::string> kept;
        for (const auto& entry : found->second) {
            const auto normalized = normalizedFolderPath(entry);
            if (!normalized || !isAtOrUnder(normalized, *folder)) {
                kept.push_back(entry);
            }
        }
        kept = normalizedFolderList(kept);
        // A kind left without folders loses its entry, in keeping with the map's rule that no
        // entry means no folders. Erasing does not disturb the loop, which runs over kinds and
        // looks each one up afresh.
        if (kept.empty()) {
            folders.erase(found);
        } else {
            found->second = std::move(kept);
        }
    }
    folders_ = std::move(folders);
    notify(itemsChanged | foldersChanged);
    if (!shouldPersistFolderChanges) {
        return;
    }
    // The run is shared between the steps because completions may arrive long after this method
    // returns. They hold the model weakly, so one that comes after the model is gone does nothing.
    auto run = std::make_shared<FolderDeletionRun>(FolderDeletionRun{std::move(kinds), *folder});
    std::weak_ptr<VaultListViewModel*> weak = self_;
    post([weak, run](VaultListViewModel&) { continueFolderDeletion(weak, run); });
}

// Deletes the folder for one kind, then is called again by that deletion's completion. With two
// kinds, next goes from 0 to 1 to 2, and the third call finds nothing left and returns.
void VaultListViewModel::continueFolderDeletion(std::weak_ptr<VaultListViewModel*> weak,
                                                std::shared_ptr<FolderDeletionRun> run) {
    const auto self = weak.lock();
    if (!self || run->next >= run->kinds.size()) {
        return;
    }
    auto& model = **self;
    // The index moves on before the repository is called, so a completion that runs at once,
    // inside deleteFolder, goes on to the next kind instead of repeating this one.
    const auto kind = run->kinds[run->next++];
    // One kind after the other, each finishing later; the first failure
    // ends the run.
    auto finish = [weak, run](std::optional<std::string> failure) {
        const auto alive = weak.lock();
        if (!alive) {
            return;
        }
        // The items were taken from the lists before the store was asked, so a failure reloads
        // them. The error is set after the reload, and the remaining kinds are not tried.
        if (failure) {
            (*alive)->reload(true);
            (*alive)->setLoadError(std::move(failure));
            return;
        }
        continueFolderDeletion(weak, run);
    };
    try {
        // finish is passed as a copy, which leaves it usable in the catch: a thrown failure takes
        // the same path as one reported later.
        model.repository_.deleteFolder(run->folder, kind, finish);
    } catch (const std::exception& failure) {
        finish(describe(failure));
    }
}

platform::SecretBytes VaultListViewModel::exportFolderData(const std::string& path,
                                                           std::optional<VaultItemType> type) {
    // The path goes on as given, without the normalising done elsewhere, and a failure passes to
    // the caller as an exception.
    return repository_.exportFolderItemsData(path, type);
}

// MARK: command-line access

std::int64_t VaultListViewModel::setCLIAccess(bool enabled, const std::set<platform::Uuid>& ids) {
    std::int64_t count = 0;
    for (const auto type : allVaultItemTypes) {
        for (auto& item : list(type)) {
            // Items already in the wanted state are not counted: of three ids with one already
            // switched on, enabling returns 2. A count of 0 sends no notification.
            if (ids.contains(item.id) && item.common.isCliEnabled != enabled) {
                item.common.isCliEnabled = enabled;
                ++count;
            }
        }
    }
    if (count > 0) {
        notify(itemsChanged);
    }
    return count;
}

std::int64_t VaultListViewModel::setCLIAccessInFolder(bool enabled, const std::string& folder,
                                                      std::optional<VaultItemType> type) {
    std::int64_t count = 0;
    for (const auto kind : allVaultItemTypes) {
        if (type && kind != *type) {
            continue;
        }
        for (auto& item : list(kind)) {
            // The folder is compared as given, so callers must pass a normalised path, as
            // switchCLIAccess does.
            if (isAtOrUnder(normalizedFolderPath(item.folderPath()), folder) &&
                item.common.isCliEnabled != enabled) {
                item.common.isCliEnabled = enabled;
                ++count;
            }
        }
    }
    if (count > 0) {
        notify(itemsChanged);
    }
    return count;
}

void VaultListViewModel::switchCLIAccess(bool enabled, const std::set<platform::Uuid>& ids) {
    // The test itself makes the change in the held lists; the count then decides whether there is
    // anything to store.
    if (ids.empty() || setCLIAccess(enabled, ids) == 0) {
        return;
    }
    store(true,
          [enabled, ids](VaultListRepository& repository) { (void)repository.setCLIAccess(enabled, ids); });
}

void VaultListViewModel::switchCLIAccess(bool enabled, const std::string& folder,
                                         std::optional<VaultItemType> type) {
    const auto normalized = normalizedFolderPath(folder);
    // As with the ids, the held lists are switched inside this condition, and the normalised path
    // is used for both the lists and the repository.
    if (!normalized || setCLIAccessInFolder(enabled, *normalized, type) == 0) {
        return;
    }
    store(true, [enabled, folder = *normalized, type](VaultListRepository& repository) {
        (void)repository.setCLIAccess(enabled, folder, type);
    });
}

// MARK: favourites and deletions

void VaultListViewModel::toggleFavorite(VaultItemType type, const platform::Uuid& id) {
    post([type, id](VaultListViewModel& model) {
        try {
            model.repository_.toggleFavorite(type, id);
        } catch (const std::exception&) {
            // The list changes only through the store's notification, so
            // nothing shown has to be put back.
        }
    });
}

// Unlike deleteFolder, this leaves the held list as it is and asks the repository first.
void VaultListViewModel::deleteItem(VaultItemType type, const platform::Uuid& id) {
    // A failed deletion is shown: the user asked for the item to go and it
    // stays.
    store(false, [type, id](VaultListRepository& repository) { repository.deleteItem(type, id); });
}

} // namespace quorvel
