/*
 * Keeps account records, deletion tombstones and folder paths, each as a JSON array under its own
 * keychain key, and merges the several copies the keychain may return for a key. Each list has a
 * read step that decodes and merges, and a load step that may also write the merged result back
 * through the lock. Changes to records, tombstones and folders load again inside the lock, so they
 * build on what is stored at that moment; saveFolders alone replaces its list outright. Tombstones
 * are consulted both when records are read and when they are saved, so an old copy does not bring
 * a deleted account back.
 */
#include "KeysteadData/Accounts/MetadataStore.hpp"

#include "KeysteadCore/Records/Tombstones.hpp"
#include "KeysteadCore/Vault/VaultFolderPath.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>

namespace quorvel {

namespace json = platform::json;
using json::Json;
using platform::Date;
using platform::Uuid;

namespace {

// Shared by reading and writing; changing it on one side, or with data already stored, would
// misread the dates.
constexpr auto kDates = DateCoding::secondsSinceReferenceDate;

// Without a home directory there is simply no path, so building the store does not fail for that
// reason.
std::optional<std::filesystem::path> documentsFile(const char* name) {
    try {
        return platform::paths::documentsDirectory() / name;
    } catch (const platform::paths::MissingHomeError&) {
        return std::nullopt;
    }
}

// The elements of one copy's JSON array; one bad element fails the copy.
template <class Decode>
auto decodeArray(const platform::SecretBytes& bytes, Decode decode)
    -> std::vector<decltype(decode(std::declval<const Json&>()))> {
    try {
        const Json document = json::parse(bytes.view());
        if (!document.is_array()) {
            // Thrown inside the try on purpose: a wrong outer shape then reaches the caller as the
            // same decodeFailed error as a bad element.
            throw json::JsonError("document", "expected an array");
        }
        return json::readElements(document, "", decode);
    } catch (const json::JsonError& error) {
        throw MetadataLoadError::decodeFailed(error.what());
    }
}

template <class T>
std::string encodeArray(const std::vector<T>& values, json::Style style) {
    Json array = Json::array();
    for (const T& value : values) {
        array.push_back(value.toJson(kDates));
    }
    return json::dump(array, style);
}

std::string encodeFolders(const std::vector<std::string>& folders, json::Style style) {
    return json::dump(Json(folders), style);
}

// The comparison includes equality. With a deletion at 100, a record last used at 100 is hidden
// and one last used at 101 is shown, so use after the deletion brings an account back.
bool isHidden(const AccountMetadata& record, const std::unordered_map<Uuid, Date>& tombstones) {
    const auto found = tombstones.find(record.id());
    return found != tombstones.end() && record.lastUsed <= found->second;
}

} // namespace

// Paths that do not normalize are dropped, and of equal ones the first spelling stays. Equality is
// judged on the NFC form, so a composed "é" and an "e" with a combining accent count as one path.
std::vector<std::string> normalizedFolderPaths(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    std::set<std::string> seen; // canonical compositions
    for (const std::string& path : paths) {
        auto normalized = VaultFolderPath::normalized(path);
        if (normalized && seen.insert(platform::text::nfc(*normalized)).second) {
            out.push_back(std::move(*normalized));
        }
    }
    // NFC leaves letter case alone, so two paths may compare equal here; the stable sort then
    // keeps them in input order.
    std::ranges::stable_sort(out, [](const std::string& a, const std::string& b) {
        return platform::text::localizedCaseInsensitiveCompare(a, b) < 0;
    });
    return out;
}

// No keychain item is read here. The lock is built from this store's own lock file together with
// the reconciler's.
MetadataStore::MetadataStore(MetadataKeychainStoring& keychain, const LegacyICloudSyncReconciler& reconciler,
                             CoreLogger& logger, std::filesystem::path lockFile)
    : fileURL_(documentsFile("accounts_metadata.json")),
      foldersFileURL_(documentsFile("accounts_folders.json")), keychain_(keychain), reconciler_(reconciler),
      logger_(logger), lock_(std::move(lockFile), reconciler.lockFile()) {}

std::vector<KeychainDataCandidate> MetadataStore::readCandidates(const std::string& key) {
    try {
        return keychain_.readCandidates(key);
    } catch (...) {
        // Has to run inside the handler, where the exception is still current. Callers thus get a
        // load error whether the keychain or the decoding failed.
        throw MetadataLoadError::fromCurrentException();
    }
}

// Unlike readCandidates this converts nothing, so what the keychain throws on saving reaches the
// caller as it is.
void MetadataStore::write(const std::string& text, const std::string& key) {
    keychain_.save(platform::crypto::bytesOf(text), key);
}

// MARK: tombstones

std::vector<AccountDeletionTombstone>
MetadataStore::mergeDeletionTombstones(const std::vector<AccountDeletionTombstone>& newTombstones,
                                       const std::vector<AccountDeletionTombstone>& existing) {
    std::vector<AccountDeletionTombstone> merged;
    std::unordered_map<Uuid, std::size_t> index;
    // Keeps one tombstone per identifier, with index giving its place in merged. Without
    // keepLaterHeld the last one taken wins. With it, a held date of 200 survives a new 150, while
    // a new 200 or 250 replaces it.
    const auto take = [&](const AccountDeletionTombstone& tombstone, bool keepLaterHeld) {
        const auto [found, inserted] = index.try_emplace(tombstone.id, merged.size());
        if (inserted) {
            merged.push_back(tombstone);
        } else if (!(keepLaterHeld && merged[found->second].deletedAt > tombstone.deletedAt)) {
            merged[found->second] = tombstone;
        }
    };
    for (const auto& tombstone : existing) {
        take(tombstone, false);
    }
    for (const auto& tombstone : newTombstones) {
        take(tombstone, true);
    }
    // Sorted last, since sorting moves the elements and the positions in index no longer fit
    // afterwards.
    std::ranges::stable_sort(merged, {}, &AccountDeletionTombstone::deletedAt);
    return merged;
}

MetadataStore::TombstoneRead MetadataStore::readTombstones() {
    const auto candidates = readCandidates(kTombstonesKey);
    TombstoneRead read;
    std::vector<std::unordered_map<Uuid, Date>> localMaps;
    for (const auto& candidate : candidates) {
        if (!candidate.data) {
            continue;
        }
        const auto decoded = decodeArray(*candidate.data, [](const Json& element) {
            return AccountDeletionTombstone::fromJson(element, kDates);
        });
        if (candidate.isWriteTarget) {
            // Just the copies that are write targets are kept for the comparison below, as a
            // write-back can change no others.
            localMaps.push_back(latestDeletionDates(decoded));
        }
        // The copy just decoded goes in as the new side, so across copies the later deletion wins
        // whatever their order.
        read.merged = mergeDeletionTombstones(decoded, read.merged);
    }
    if (anyHasData(candidates)) {
        const auto mergedMap = latestDeletionDates(read.merged);
        // Written back when the local copy is missing or its dates differ from the merged ones:
        // local 150 against 200 elsewhere merges to 200 and asks for a write. Comparing maps keeps
        // a mere difference in order from causing one.
        read.needsWriteBack =
            localCopyMissing(candidates) ||
            std::ranges::any_of(localMaps, [&](const auto& map) { return map != mergedMap; });
    }
    return read;
}

std::vector<AccountDeletionTombstone> MetadataStore::loadDeletionTombstones() {
    auto read = readTombstones();
    if (read.needsWriteBack && !LegacyICloudSyncReconciler::failFastKeychainReads()) {
        // The read is handed over as a callback, so the text written comes from the result the
        // lock passes in, not from the read above. The caller still gets the first read's list.
        lock_.tryWriteBack([this] { return readTombstones(); },
                           [this](const TombstoneRead& r) {
                               write(encodeArray(r.merged, json::Style::compact), kTombstonesKey);
                           });
    }
    return read.merged;
}

void MetadataStore::recordDeletionTombstones(const std::vector<AccountDeletionTombstone>& tombstones) {
    // Loading inside the lock keeps two writers from merging into the same old list, where the
    // second save would lose the first one's tombstones. The load may itself call tryWriteBack, so
    // the lock has to allow that while held.
    lock_.run([&] {
        const auto merged = mergeDeletionTombstones(tombstones, loadDeletionTombstones());
        write(encodeArray(merged, json::Style::pretty), kTombstonesKey);
    });
}

std::vector<AccountMetadata>
MetadataStore::filterTombstonedMetadata(const std::vector<AccountMetadata>& records) {
    const auto tombstones = latestDeletionDates(loadDeletionTombstones());
    std::vector<AccountMetadata> shown;
    for (const auto& record : records) {
        if (!isHidden(record, tombstones)) {
            shown.push_back(record);
        }
    }
    return shown;
}

// MARK: account records

MetadataStore::MetadataRead MetadataStore::readMetadata() {
    const auto candidates = readCandidates(kMetadataKey);
    // This load may write tombstones back, so reading records is not free of writes.
    const auto tombstones = latestDeletionDates(loadDeletionTombstones());
    MetadataRead read;
    std::unordered_map<Uuid, std::size_t> position;
    for (const auto& candidate : candidates) {
        if (!candidate.data) {
            continue;
        }
        auto decoded = decodeArray(
            *candidate.data, [](const Json& element) { return AccountMetadata::fromJson(element, kDates); });
        for (auto& record : decoded) {
            // Judged copy by copy: with a deletion at 100, a copy last used at 90 is dropped while
            // another copy of the same account, used at 120, stays.
            if (isHidden(record, tombstones)) {
                continue;
            }
            const auto [found, inserted] = position.try_emplace(record.id(), read.merged.size());
            if (inserted) {
                read.merged.push_back(std::move(record));
            } else if (record.lastUsed > read.merged[found->second].lastUsed) {
                read.merged[found->second] = std::move(record);
            }
        }
    }
    // Only a missing local copy is filled in; one that exists is left as it
    // is, whatever it holds.
    read.needsWriteBack = anyHasData(candidates) && localCopyMissing(candidates);
    return read;
}

std::vector<AccountMetadata> MetadataStore::loadAccountMetadata() {
    auto read = readMetadata();
    if (read.needsWriteBack && !LegacyICloudSyncReconciler::failFastKeychainReads()) {
        lock_.tryWriteBack([this] { return readMetadata(); },
                           [this](const MetadataRead& r) {
                               const auto text = encodeArray(r.merged, json::Style::compact);
                               // Until their secrets have moved too, these accounts
                               // must still be looked for in the legacy copy.
                               std::set<std::string> keys;
                               for (const auto& record : r.merged) {
                                   keys.insert(record.id().uppercaseString());
                               }
                               // Comes before the write: if marking throws, the local copy is
                               // still missing and the next load tries again.
                               reconciler_.markKeysUnresolved(keys);
                               write(text, kMetadataKey);
                           });
    }
    logger_.info("Loaded metadata from Keychain");
    return std::move(read.merged);
}

void MetadataStore::saveAccountMetadata(const std::vector<AccountMetadata>& records,
                                        const std::set<Uuid>& removed) {
    lock_.run([&] {
        auto list = loadAccountMetadata();
        // Removal comes first, so an account both removed and passed in records is stored again.
        // It also has to precede the index below, whose positions erasing would shift.
        std::erase_if(list, [&](const AccountMetadata& record) { return removed.contains(record.id()); });
        std::unordered_map<Uuid, std::size_t> position;
        for (std::size_t i = 0; i < list.size(); ++i) {
            position.emplace(list[i].id(), i);
        }
        for (const auto& record : records) {
            // The size is read before the push, so it is the new element's index. With A and B
            // listed, records B and C replace position 1 and append at 2; of a repeated identifier
            // the last record wins.
            const auto [found, inserted] = position.try_emplace(record.id(), list.size());
            if (inserted) {
                list.push_back(record);
            } else {
                list[found->second] = record;
            }
        }
        // The loaded list is already filtered, but the records passed in are not; one not used
        // since its deletion is dropped here.
        write(encodeArray(filterTombstonedMetadata(list), json::Style::pretty), kMetadataKey);
    });
    logger_.info("Saved metadata to Keychain");
}

// MARK: folders

MetadataStore::FolderRead MetadataStore::readFolders() {
    const auto candidates = readCandidates(kFoldersKey);
    FolderRead read;
    std::vector<std::string> all;
    for (const auto& candidate : candidates) {
        if (!candidate.data) {
            continue;
        }
        // Tells a stored but empty list from nothing stored at all.
        read.hasData = true;
        auto decoded =
            decodeArray(*candidate.data, [](const Json& element) { return json::asString(element, ""); });
        all.insert(all.end(), decoded.begin(), decoded.end());
    }
    // Folders have no tombstones, so a path present in any copy is in the result. Normalizing
    // after joining removes repeats across copies.
    read.folders = normalizedFolderPaths(all);
    read.needsWriteBack = read.hasData && localCopyMissing(candidates);
    return read;
}

std::vector<std::string> MetadataStore::loadFolders() {
    auto read = readFolders();
    if (!read.hasData) {
        return {};
    }
    if (read.needsWriteBack && !LegacyICloudSyncReconciler::failFastKeychainReads()) {
        lock_.tryWriteBack([this] { return readFolders(); },
                           [this](const FolderRead& r) {
                               write(encodeFolders(r.folders, json::Style::compact), kFoldersKey);
                           });
    }
    logger_.info("Loaded account folders from Keychain");
    return std::move(read.folders);
}

void MetadataStore::saveFolders(const std::vector<std::string>& folders) {
    // Encoded before locking because it does not depend on the stored list.
    const auto text = encodeFolders(normalizedFolderPaths(folders), json::Style::pretty);
    lock_.run([&] { write(text, kFoldersKey); });
    logger_.info("Saved account folders to Keychain");
}

std::vector<std::string> MetadataStore::changeFolders(const std::vector<std::string>& added,
                                                      const std::vector<std::string>& removed) {
    // Brought to the form in which loadFolders returns paths, since the search below compares the
    // strings exactly.
    const auto gone = normalizedFolderPaths(removed);
    auto stored = lock_.run([&] {
        auto list = loadFolders();
        std::erase_if(list,
                      [&](const std::string& path) { return std::ranges::find(gone, path) != gone.end(); });
        // Added after the removal, so a path in both lists stays: stored A and B, removed B, added
        // B and C give A, B, C.
        list.insert(list.end(), added.begin(), added.end());
        list = normalizedFolderPaths(list);
        write(encodeFolders(list, json::Style::pretty), kFoldersKey);
        return list;
    });
    logger_.info("Saved account folders to Keychain");
    return stored;
}

} // namespace quorvel
