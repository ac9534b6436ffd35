// The vault repository's folder lists and its text search.

#include "KeysteadData/Metadata/MetadataStore.hpp"
#include "KeysteadData/Vault/VaultRepository.hpp"

#include "KeysteadTerms/Vault/VaultFolderPath.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_set>

namespace quorvel {

using platform::Date;
using platform::Uuid;

namespace {

// The kind's paths of `folders` plus `path`, in normal form.
std::vector<std::string> withPath(const VaultFolderMap& folders, VaultItemType type,
                                  const std::string& path) {
    // A kind without an entry in the map starts from an empty list, so its first folder needs no
    // special case.
    std::vector<std::string> paths;
    if (const auto found = folders.find(type); found != folders.end()) {
        paths = found->second;
    }
    paths.push_back(path);
    return normalizedFolderPaths(paths);
}

// A set makes the membership tests in saveFolders cheap. A kind missing from the map gives an
// empty set, so its folders all count as added or all as removed.
std::set<std::string> pathSet(const VaultFolderMap& folders, VaultItemType type) {
    const auto found = folders.find(type);
    return found == folders.end() ? std::set<std::string>{}
                                  : std::set<std::string>(found->second.begin(), found->second.end());
}

} // namespace

std::optional<std::string> VaultRepository::normalizedFolderPath(std::optional<std::string_view> path) {
    return VaultFolderPath::normalized(path);
}

void VaultRepository::saveFolders(const VaultFolderMap& folders) {
    requireMainThread();
    ensureReconciledForMutation();
    // Normalized before the comparison, so a folder that is merely written differently is not
    // recorded as one removal and one addition.
    const VaultFolderMap updated = VaultMetadataStore::normalizedFolderMap(folders);

    // Only what this process changed from the map it last read is stored, so
    // a stale map cannot drop a folder another process added. The states let
    // every reader hide a removed folder that an older copy of the map still
    // lists, and show one that was added again.
    const Date now = currentTime();
    std::vector<VaultFolderState> states;
    // Compares the held map with the new one, kind by kind. Going from {A, B} to {B, C} records A
    // as deleted and C as present, and gives B no state because it did not change.
    for (const auto type : allVaultItemTypes) {
        const auto before = pathSet(folders_, type);
        const auto after = pathSet(updated, type);
        for (const auto& path : before) {
            if (!after.contains(path)) {
                states.push_back({type, path, now, true});
            }
        }
        for (const auto& path : after) {
            if (!before.contains(path)) {
                states.push_back({type, path, now, false});
            }
        }
    }
    if (!states.empty()) {
        metadataStore_.saveFolderStates(states);
    }
    // The held map still has to be the old one here, as it is the base from which the change is
    // worked out. The returned map then replaces it. This step, the snapshot and the notification
    // run even when no state was recorded.
    folders_ = metadataStore_.changeFolders(folders_, updated);
    refreshCLIMetadataSnapshot();
    notifier_.post({VaultExternalChangeNotifier::foldersDidChange});
}

void VaultRepository::addFolder(std::string_view path, VaultItemType type) {
    requireMainThread();
    ensureReconciledForMutation();
    refreshIfNeeded(currentTime());
    const auto normalized = normalizedFolderPath(path);
    if (!normalized) {
        return;
    }
    // The path goes into a copy because saveFolders compares its argument with the held map; added
    // to the held map directly, it would show no difference.
    VaultFolderMap folders = folders_;
    folders[type] = withPath(folders_, type, *normalized);
    // Recorded even when the folder is listed already: it may be hidden by
    // an older deletion that another process's copy of the map still shows.
    metadataStore_.saveFolderStates({{type, *normalized, currentTime(), false}});
    // For a folder not yet listed, the comparison in here finds the new path and records it too.
    // For a listed one it finds nothing new for that path, and the state above is what gets
    // stored.
    saveFolders(folders);
}

VaultFolderMap VaultRepository::loadFolders() {
    requireMainThread();
    folders_ = metadataStore_.loadFolders();
    return folders_;
}

// Used while an item is being saved, as in convertPasswordToAPIKey, so it neither refreshes nor
// rewrites the snapshot nor notifies; that is left to the caller. A path without a normal form is
// ignored.
void VaultRepository::ensureFolder(const std::optional<std::string>& path, VaultItemType type) {
    requireMainThread();
    const auto normalized = normalizedFolderPath(path);
    if (!normalized) {
        return;
    }
    // A listed folder costs no write at all, unlike in addFolder, which records its state again.
    if (const auto found = folders_.find(type);
        found != folders_.end() && std::ranges::find(found->second, *normalized) != found->second.end()) {
        return;
    }
    folders_[type] = withPath(folders_, type, *normalized);
    metadataStore_.saveFolderStates({{type, *normalized, currentTime(), false}});
    metadataStore_.mergeFolders(folders_);
}

void VaultRepository::ensureFolders(
    const std::vector<std::pair<std::optional<std::string>, VaultItemType>>& folders) {
    requireMainThread();
    // One date for the whole batch, whose states are then stored in a single call.
    const Date now = currentTime();
    std::vector<VaultFolderState> states;
    // Each given text is looked at once: a handful of texts come thousands
    // of times.
    std::set<std::pair<VaultItemType, std::optional<std::string_view>>> given;
    std::set<std::pair<VaultItemType, std::string>> seen;
    for (const auto& [path, type] : folders) {
        // The views point into the caller's vector, which outlives this set. The kind is part of
        // the key, so the same text given for two kinds is handled for each.
        if (!given.emplace(type, path ? std::optional<std::string_view>(*path) : std::nullopt).second) {
            continue;
        }
        auto normalized = normalizedFolderPath(path);
        // Different texts can share one normal form and pass the first filter; this second one
        // catches them before the slower search through the list.
        if (!normalized || !seen.emplace(type, *normalized).second) {
            continue;
        }
        if (const auto found = folders_.find(type);
            found != folders_.end() && std::ranges::find(found->second, *normalized) != found->second.end()) {
            continue;
        }
        folders_[type] = withPath(folders_, type, *normalized);
        // The path is moved away only after the list and the set of seen paths have taken their
        // own copies of it.
        states.push_back({type, std::move(*normalized), now, false});
    }
    // Nothing new was found, so the store is left alone.
    if (states.empty()) {
        return;
    }
    metadataStore_.saveFolderStates(states);
    metadataStore_.mergeFolders(folders_);
}

// Adds the folders that the items name to the held map and removes none, so an empty folder stays
// listed. It records no folder states, so a folder found this way is not marked as added anew.
void VaultRepository::rebuildFolders() {
    requireMainThread();
    const VaultFolderMap before = folders_;
    const auto rebuild = [&](VaultItemType type, const auto& records) {
        std::vector<std::string> paths;
        if (const auto found = folders_.find(type); found != folders_.end()) {
            paths = found->second;
        }
        // Taken before the items' folders are appended, to tell afterwards whether they brought
        // anything new.
        const auto current = paths;
        // Many items share a folder, and a text met before adds nothing.
        std::unordered_set<std::string_view> met;
        for (const auto& record : records) {
            const auto& folder = record.common.folderPath;
            // The set holds views of the records' own texts, which stay unchanged during the loop.
            // With a thousand items in "Work", the path is normalized once.
            if (!folder || !met.insert(*folder).second) {
                continue;
            }
            if (auto path = normalizedFolderPath(folder)) {
                paths.push_back(std::move(*path));
            }
        }
        paths = normalizedFolderPaths(paths);
        // Assigning only on a difference keeps a kind without folders from getting an empty entry,
        // which would make the map differ from the one before and cause a needless write.
        if (paths != current) {
            folders_[type] = std::move(paths);
        }
    };
    rebuild(VaultItemType::password, passwords_);
    rebuild(VaultItemType::apiKey, apiKeys_);
    rebuild(VaultItemType::certificate, certificates_);
    rebuild(VaultItemType::secureNote, notes_);
    rebuild(VaultItemType::sshKey, sshKeys_);
    // When the items brought no new folder, the store is not written.
    if (folders_ == before) {
        return;
    }
    try {
        metadataStore_.mergeFolders(folders_);
    } catch (...) {
        // The folders stay listed in memory and are stored by the next load.
    }
}

VaultSearchResults VaultRepository::search(std::string_view query) const {
    requireMainThread();
    // The query is lowercased once here and then compared with each kind's folded texts, so letter
    // case does not matter.
    const std::string needle = platform::text::lowercased(query);
    const auto idOf = [](const auto& record) -> const Uuid& { return record.id(); };
    // Gives a view of the record's own text without copying it, and keeps an absent text absent
    // instead of turning it into an empty one.
    const auto optional = [](const std::optional<std::string>& text) {
        return text ? std::optional<std::string_view>(*text) : std::nullopt;
    };
    VaultSearchResults results;
    // The folded texts belong to the repository and not to this call, so they are still there for
    // the next search.
    auto& folded = searchTexts_;
    for (const auto index : folded.passwords.matching(
             passwords_, idOf,
             [&](const PasswordMetadata& record) {
                 return FoldedSearchTexts<3>::Texts{record.name, record.username, optional(record.website)};
             },
             needle)) {
        // The matches are indexes into the list just passed in, so they must be used on that same
        // list, before it changes. The results are copies and do not depend on it afterwards.
        results.passwords.push_back(passwords_[index]);
    }
    for (const auto index : folded.apiKeys.matching(
             apiKeys_, idOf,
             [&](const APIKeyMetadata& record) {
                 return FoldedSearchTexts<2>::Texts{record.name, optional(record.website)};
             },
             needle)) {
        results.apiKeys.push_back(apiKeys_[index]);
    }
    for (const auto index : folded.certificates.matching(
             certificates_, idOf,
             [&](const CertificateMetadata& record) {
                 return FoldedSearchTexts<3>::Texts{record.name, optional(record.issuer),
                                                    optional(record.subject)};
             },
             needle)) {
        results.certificates.push_back(certificates_[index]);
    }
    // Only the title is offered for matching, so a word that occurs just in the note's text does
    // not find it.
    for (const auto index : folded.notes.matching(
             notes_, idOf,
             [](const SecureNoteMetadata& record) { return FoldedSearchTexts<1>::Texts{record.title}; },
             needle)) {
        results.notes.push_back(notes_[index]);
    }
    return results;
}

} // namespace quorvel
