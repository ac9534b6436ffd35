/*
 * Keeps account records, deletion tombstones and folder paths as JSON arrays in three keychain
 * items, each of which may exist in several copies. A read merges the copies, hides records that a
 * tombstone covers and may write the merge back where the local copy is missing. Changes read,
 * alter and write inside lock_. Decoded records and tombstones are kept under the keychain
 * versions they were read at, guarded by cacheMutex_, and marks tell callers whether a list they
 * hold is still the current one. Record lists depend on tombstones, so they are kept under both
 * items' versions.
 */
#include "KeysteadData/Metadata/MetadataStore.hpp"

#include "KeysteadCore/Records/Tombstones.hpp"
#include "KeysteadTerms/Vault/VaultFolderPath.hpp"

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

// Used for encoding and decoding of both records and tombstones; changing it would misread the
// dates already stored.
constexpr auto kDates = DateCoding::secondsSinceReferenceDate;

// Only a missing home folder gives none; other errors pass through.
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
    // JSON errors become decodeFailed, so callers see a damaged copy and an unreadable keychain as
    // the same error type with different kinds.
    try {
        const Json document = json::parse(bytes.view());
        if (!document.is_array()) {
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

// Up to this many records or tombstones are placed in the stored list one by
// one; more are merged through a map of the whole list.
constexpr std::size_t kRecordsPlacedOneByOne = 8;
constexpr std::size_t kTombstonesInsertedOneByOne = 8;

// The values as a read gives them back once stored; none when one cannot
// be stored, which the write then reports.
template <class T>
std::optional<std::vector<T>> asStored(const std::vector<T>& values) {
    try {
        std::vector<T> stored;
        stored.reserve(values.size());
        for (const auto& value : values) {
            // The round trip through JSON brings each value to the form a later read would give. A
            // record with an infinite period throws in toJson(), and the whole result is then
            // none.
            stored.push_back(T::fromJson(value.toJson(kDates), kDates));
        }
        return stored;
    } catch (const json::JsonError&) {
        return std::nullopt;
    }
}

// A deletion at 100 hides a record last used at 100 but not one used at 101, so use after the
// deletion brings the account back.
bool isHidden(const AccountMetadata& record, const std::unordered_map<Uuid, Date>& tombstones) {
    const auto found = tombstones.find(record.id());
    return found != tombstones.end() && record.lastUsed <= found->second;
}

// The records of one copy read under `before`, as a read under `latest`
// gives them: those `latest` hides anew go. None when only decoding again
// can tell: `latest` lifts a hiding of `before`, or leaves a record it
// changed visible, which a duplicate further down the stored list could
// have placed elsewhere.
std::optional<std::vector<AccountMetadata>> hiddenAnew(std::vector<AccountMetadata> records,
                                                       const std::unordered_map<Uuid, Date>& before,
                                                       const std::unordered_map<Uuid, Date>& latest) {
    // A tombstone that vanished or moved to an earlier date may reveal records that `records` no
    // longer holds, so the list cannot be derived from it.
    for (const auto& [id, date] : before) {
        const auto found = latest.find(id);
        if (found == latest.end() || found->second < date) {
            return std::nullopt;
        }
    }
    // With `before` {A: 5} and `latest` {A: 5, B: 9}, only B is changed. A record B last used at 8
    // is dropped; one last used at 12 stays visible and makes the answer none.
    std::unordered_set<Uuid> changed;
    for (const auto& [id, date] : latest) {
        const auto found = before.find(id);
        if (found == before.end() || found->second != date) {
            changed.insert(id);
        }
    }
    if (changed.empty()) {
        return records;
    }
    bool undecided = false;
    std::erase_if(records, [&](const AccountMetadata& record) {
        if (!changed.contains(record.id())) {
            return false;
        }
        undecided = undecided || !isHidden(record, latest);
        return true;
    });
    if (undecided) {
        return std::nullopt;
    }
    return records;
}

} // namespace

std::vector<std::string> normalizedFolderPaths(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    std::set<std::string> seen; // canonical compositions
    for (const std::string& path : paths) {
        auto normalized = VaultFolderPath::normalized(path);
        // Paths that cannot be normalised are dropped. Of two spellings with the same canonical
        // composition, the first is kept as it was written.
        if (normalized && seen.insert(platform::text::nfc(*normalized)).second) {
            out.push_back(std::move(*normalized));
        }
    }
    // Stable, so paths that compare equal when case is ignored keep their order of input.
    std::ranges::stable_sort(out, [](const std::string& a, const std::string& b) {
        return platform::text::localizedCaseInsensitiveCompare(a, b) < 0;
    });
    return out;
}

// fileURL_ is none without a home folder. The lock is built from this store's lock file and the
// reconciler's.
MetadataStore::MetadataStore(MetadataKeychainStoring& keychain, const LegacyICloudSyncReconciler& reconciler,
                             CoreLogger& logger, std::filesystem::path lockFile)
    : fileURL_(documentsFile("accounts_metadata.json")), keychain_(keychain), reconciler_(reconciler),
      logger_(logger), lock_(std::move(lockFile), reconciler.lockFile()) {}

std::vector<KeychainDataCandidate> MetadataStore::readCandidates(const std::string& key) {
    try {
        return keychain_.readCandidates(key);
    } catch (...) {
        // Whatever the keychain throws leaves here as a MetadataLoadError; errors of write() are
        // passed on unchanged.
        throw MetadataLoadError::fromCurrentException();
    }
}

void MetadataStore::write(const std::string& text, const std::string& key) {
    keychain_.save(platform::crypto::bytesOf(text), key);
}

// MARK: tombstones

std::vector<AccountDeletionTombstone>
MetadataStore::mergeDeletionTombstones(const std::vector<AccountDeletionTombstone>& newTombstones,
                                       const std::vector<AccountDeletionTombstone>& existing) {
    std::vector<AccountDeletionTombstone> merged;
    std::unordered_map<Uuid, std::size_t> index;
    // Gives each id one place, that of its first tombstone. Existing entries simply replace
    // earlier ones of the same id, while a new one yields to a later date: held 10 and new 7
    // leaves 10, held 7 and new 10 gives 10.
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
    // Oldest deletion first; tombstones with equal dates keep their merge order.
    std::ranges::stable_sort(merged, {}, &AccountDeletionTombstone::deletedAt);
    return merged;
}

MetadataStore::TombstoneRead MetadataStore::decodeTombstones() {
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
        // Copies that writes go to are remembered as maps, so that each can be compared with the
        // final merge regardless of order.
        if (candidate.isWriteTarget) {
            localMaps.push_back(latestDeletionDates(decoded));
        }
        read.merged = mergeDeletionTombstones(decoded, read.merged);
    }
    read.latest = latestDeletionDates(read.merged);
    // With no data in any copy there is nothing to write back, so reading does not create an empty
    // item. Otherwise a local copy that is missing, or whose dates differ from the merge, asks for
    // a write.
    if (anyHasData(candidates)) {
        read.needsWriteBack =
            localCopyMissing(candidates) ||
            std::ranges::any_of(localMaps, [&](const auto& map) { return map != read.latest; });
    }
    return read;
}

std::shared_ptr<const MetadataStore::TombstoneRead> MetadataStore::readTombstones() {
    // The versions first: data read after them is at least as new, so a list
    // kept under them is never newer than what they name.
    const auto versions = keychain_.readVersions(kTombstonesKey);
    if (versions) {
        const std::lock_guard lock(cacheMutex_);
        if (keptTombstones_ && keptTombstones_->versions == *versions) {
            return keptTombstones_->read;
        }
    }
    // Decoding runs without cacheMutex_, so two threads may both decode; each gets a complete
    // result and the last one to finish is kept.
    auto fresh = std::make_shared<const TombstoneRead>(decodeTombstones());
    const std::lock_guard lock(cacheMutex_);
    if (versions) {
        keptTombstones_ = Kept<TombstoneRead>{*versions, {}, fresh};
    } else {
        // Without versions a later read could not tell whether the list is still current, so
        // nothing is kept.
        keptTombstones_.reset();
    }
    return fresh;
}

std::shared_ptr<const MetadataStore::TombstoneRead> MetadataStore::sharedTombstones() {
    auto read = readTombstones();
    if (read->needsWriteBack && !LegacyICloudSyncReconciler::failFastKeychainReads()) {
        // The write-back is given a reader of its own, not the list read above, so that it need
        // not write a list that has since become outdated. The caller still gets the first read,
        // which is already merged.
        lock_.tryWriteBack([this] { return *readTombstones(); },
                           [this](const TombstoneRead& r) {
                               write(encodeArray(r.merged, json::Style::compact), kTombstonesKey);
                           });
    }
    return read;
}

std::vector<AccountDeletionTombstone> MetadataStore::loadDeletionTombstones() {
    return sharedTombstones()->merged;
}

void MetadataStore::recordDeletionTombstones(const std::vector<AccountDeletionTombstone>& tombstones,
                                             ListMark* mark) {
    const auto stored = asStored(tombstones);
    const auto& given = stored ? *stored : tombstones;
    // Read, merge and write share one hold of the lock; reading before it could drop a tombstone
    // that another holder stored in between.
    const auto recordsMark = lock_.run([&] {
        auto current = sharedTombstones()->merged;
        // Up to 8 tombstones are inserted one by one, 9 or more go through the full merge. When
        // asStored() failed, `keep` is false, so the given values never stand for a later read.
        return writeAndKeep(given.size() <= kTombstonesInsertedOneByOne
                                ? mergeFewTombstonesInto(given, std::move(current))
                                : mergeDeletionTombstones(given, current),
                            stored.has_value(), mark != nullptr ? *mark : 0);
    });
    if (mark != nullptr) {
        *mark = recordsMark;
    }
}

// MARK: account records

MetadataStore::MetadataRead MetadataStore::decodeMetadata() {
    const auto candidates = readCandidates(kMetadataKey);
    // Goes through the shared read, so loading the records may also write the tombstones back.
    const auto tombstoneRead = sharedTombstones();
    const auto& tombstones = tombstoneRead->latest;
    MetadataRead read;
    std::unordered_map<Uuid, std::size_t> position;
    for (const auto& candidate : candidates) {
        if (!candidate.data) {
            continue;
        }
        auto decoded = decodeArray(
            *candidate.data, [](const Json& element) { return AccountMetadata::fromJson(element, kDates); });
        for (auto& record : decoded) {
            // Checked before a place is taken, so a hidden record neither occupies a position nor
            // competes with a visible one of the same id.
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

std::shared_ptr<const MetadataStore::MetadataRead> MetadataStore::readMetadata() {
    // Both versions are taken before decoding, and both have to match for a hit: a new tombstone
    // can hide a record although the records item itself did not change.
    const auto versions = keychain_.readVersions(kMetadataKey);
    const auto tombstoneVersions = keychain_.readVersions(kTombstonesKey);
    if (versions && tombstoneVersions) {
        const std::lock_guard lock(cacheMutex_);
        if (keptMetadata_ && keptMetadata_->versions == *versions &&
            keptMetadata_->tombstoneVersions == *tombstoneVersions) {
            return keptMetadata_->read;
        }
    }
    auto decoded = decodeMetadata();
    // Each decoding gets a new mark, even when its content equals the last one; a hit above hands
    // out the kept list with its old mark.
    decoded.mark = nextMark_++;
    auto fresh = std::make_shared<const MetadataRead>(std::move(decoded));
    const std::lock_guard lock(cacheMutex_);
    if (versions && tombstoneVersions) {
        keptMetadata_ = Kept<MetadataRead>{*versions, *tombstoneVersions, fresh};
    } else {
        keptMetadata_.reset();
    }
    return fresh;
}

std::shared_ptr<const MetadataStore::MetadataRead> MetadataStore::sharedMetadata() {
    auto read = readMetadata();
    if (read->needsWriteBack && !LegacyICloudSyncReconciler::failFastKeychainReads()) {
        lock_.tryWriteBack([this] { return *readMetadata(); },
                           [this](const MetadataRead& r) {
                               const auto text = encodeArray(r.merged, json::Style::compact);
                               // Until their secrets have moved too, these accounts
                               // must still be looked for in the legacy copy.
                               std::set<std::string> keys;
                               for (const auto& record : r.merged) {
                                   keys.insert(record.id().uppercaseString());
                               }
                               // Marked before the write, so if marking throws, no local copy is
                               // written that would pass for complete.
                               reconciler_.markKeysUnresolved(keys);
                               write(text, kMetadataKey);
                           });
    }
    logger_.info("Loaded metadata from Keychain");
    return read;
}

std::vector<AccountMetadata> MetadataStore::loadAccountMetadata() {
    return sharedMetadata()->merged;
}

std::optional<std::vector<AccountMetadata>> MetadataStore::loadAccountMetadataIfChanged(ListMark& mark) {
    const auto read = sharedMetadata();
    // Mark 0 stands for no known list and therefore gets the records each time. A different mark
    // means only that the list was made anew, not that its content differs.
    if (mark != 0 && read->mark == mark) {
        return std::nullopt;
    }
    mark = read->mark;
    return read->merged;
}

void MetadataStore::placeRecords(std::vector<AccountMetadata>& list,
                                 const std::vector<AccountMetadata>& records) {
    for (const auto& record : records) {
        // A linear search for each record, meant for short input. A known id keeps its position, a
        // new one goes to the end, and of duplicates in `records` the last wins.
        const auto found = std::ranges::find(list, record.id(), &AccountMetadata::id);
        if (found == list.end()) {
            list.push_back(record);
        } else {
            *found = record;
        }
    }
}

std::vector<AccountMetadata> MetadataStore::saveAccountMetadata(const std::vector<AccountMetadata>& records,
                                                                const std::set<Uuid>& removed,
                                                                ListMark* mark) {
    // As a read gives them back once stored (dates at the precision
    // stored), so that the list written can stand for the next read.
    const auto stored = asStored(records);
    const auto& placed = stored ? *stored : records;
    const auto written = lock_.run([&] {
        auto read = sharedMetadata();
        // True only when the caller's list is the very one this change starts from. It has to be
        // worked out before `read` is given up below.
        const bool follows = mark != nullptr && *mark != 0 && read->mark == *mark;
        // A list this store wrote last differs from its text only where
        // this change places records.
        std::optional<std::unordered_set<Uuid>> changed;
        {
            // Nobody can take another hold of the kept list once it is no
            // longer kept, so a sole hold may have it instead of a copy.
            const std::lock_guard lock(cacheMutex_);
            keptMetadata_.reset();
            // textMark_ names the list that metadataText_ last produced text for. If it is not the
            // list just read, `changed` stays empty and the text is made without a hint about what
            // changed.
            if (read->mark == textMark_) {
                changed.emplace();
                for (const auto& record : placed) {
                    changed->insert(record.id());
                }
            }
        }
        auto list = read.use_count() == 1 ? std::move(std::const_pointer_cast<MetadataRead>(read)->merged)
                                          : read->merged;
        read.reset();
        // Removal comes before placing, so an id in both sets is stored after all, at the end of
        // the list.
        std::erase_if(list, [&](const AccountMetadata& record) { return removed.contains(record.id()); });
        if (placed.size() <= kRecordsPlacedOneByOne) {
            placeRecords(list, placed);
        } else {
            std::unordered_map<Uuid, std::size_t> position;
            for (std::size_t i = 0; i < list.size(); ++i) {
                // emplace() keeps the first position of an id, which matches what the linear
                // search in placeRecords() finds.
                position.emplace(list[i].id(), i);
            }
            for (const auto& record : placed) {
                const auto [found, inserted] = position.try_emplace(record.id(), list.size());
                if (inserted) {
                    list.push_back(record);
                } else {
                    list[found->second] = record;
                }
            }
        }
        const auto tombstones = sharedTombstones();
        std::size_t hidden = 0;
        if (!tombstones->latest.empty()) {
            // A saved record whose last use is not after its deletion is taken out again. It is
            // still part of the returned values, which is why `hidden` counts below.
            hidden = std::erase_if(
                list, [&](const AccountMetadata& record) { return isHidden(record, tombstones->latest); });
        }
        const auto kept = writeAndKeep(std::move(list), stored.has_value(), changed ? &*changed : nullptr);
        // The caller may go on with its own list only if it started from the same one and nothing
        // was hidden. With mark 7 matching the read, it gets the new list's mark; in other cases
        // 0, so its next load fetches the records.
        return follows && hidden == 0 ? kept : 0;
    });
    if (mark != nullptr) {
        *mark = written;
    }
    logger_.info("Saved metadata to Keychain");
    return placed;
}

MetadataStore::ListMark MetadataStore::writeAndKeep(std::vector<AccountMetadata> records, bool keep,
                                                    const std::unordered_set<Uuid>* changed) {
    std::string text;
    const ListMark mark = nextMark_++;
    {
        const std::lock_guard lock(cacheMutex_);
        keptMetadata_.reset();
        // Until the text is made, it stands for no list.
        textMark_ = 0;
        text = metadataText_.text(
            records, [](const AccountMetadata& record) -> const Uuid& { return record.id(); },
            [](const AccountMetadata& record) { return record.toJson(kDates); }, changed);
        textMark_ = mark;
    }
    // The keychain is written after cacheMutex_ is released, so other threads can use the cache
    // meanwhile. As the kept list is already gone, a failed write leaves no list that was never
    // stored.
    write(text, kMetadataKey);
    // A read merges every copy; the list written stands for that merge only
    // when the local copy is the one copy there is.
    auto versions = keychain_.readVersions(kMetadataKey);
    auto tombstoneVersions = keychain_.readVersions(kTombstonesKey);
    // Returning 0 here means that the write succeeded but nothing is kept; the next read decodes
    // the item and merges the copies.
    if (!keep || !versions || !tombstoneVersions || !isOnlyLocalCopy(*versions)) {
        return 0;
    }
    auto kept = std::make_shared<const MetadataRead>(MetadataRead{std::move(records), false, mark});
    const std::lock_guard lock(cacheMutex_);
    keptMetadata_ = Kept<MetadataRead>{std::move(*versions), std::move(*tombstoneVersions), std::move(kept)};
    return mark;
}

MetadataStore::ListMark MetadataStore::writeAndKeep(std::vector<AccountDeletionTombstone> tombstones,
                                                    bool keep, ListMark from) {
    std::string text;
    // The records were hidden by the tombstones they were read under; with
    // those tombstones known, they can follow the new ones without being
    // decoded again.
    std::optional<Kept<MetadataRead>> records;
    std::shared_ptr<const TombstoneRead> hiddenBy;
    {
        const std::lock_guard lock(cacheMutex_);
        // The kept records can be reused only if they were hidden by exactly the kept tombstones,
        // which the equal versions show, and if no other copy takes part in their merge.
        if (keptMetadata_ && keptTombstones_ &&
            keptMetadata_->tombstoneVersions == keptTombstones_->versions &&
            isOnlyLocalCopy(keptMetadata_->versions)) {
            records = std::move(keptMetadata_);
            hiddenBy = keptTombstones_->read;
        }
        // Both go before the write. On a failure or an early return below, the next reads decode
        // again instead of finding lists from before the change.
        keptTombstones_.reset();
        keptMetadata_.reset();
        text = tombstoneText_.text(
            tombstones, [](const AccountDeletionTombstone& tombstone) -> const Uuid& { return tombstone.id; },
            [](const AccountDeletionTombstone& tombstone) { return tombstone.toJson(kDates); });
    }
    write(text, kTombstonesKey);
    auto versions = keychain_.readVersions(kTombstonesKey);
    if (!keep || !versions || !isOnlyLocalCopy(*versions)) {
        return 0;
    }
    ListMark recordsMark = 0;
    ListMark textBase = 0;
    TombstoneRead read{std::move(tombstones), false, {}};
    read.latest = latestDeletionDates(read.merged);
    if (records) {
        // Nobody else can take a hold of the list once it is no longer
        // kept, so a sole hold may have it instead of a copy.
        auto shown = hiddenAnew(records->read.use_count() == 1
                                    ? std::move(std::const_pointer_cast<MetadataRead>(records->read)->merged)
                                    : records->read->merged,
                                hiddenBy->latest, read.latest);
        if (shown) {
            const auto base = records->read->mark;
            // The list gets a new mark because records may have left it; `textBase` remembers the
            // old one for the text check below.
            textBase = base;
            records->read = std::make_shared<const MetadataRead>(
                MetadataRead{std::move(*shown), records->read->needsWriteBack, nextMark_++});
            // Without the new versions here, the next readMetadata() would miss and decode the
            // records again.
            records->tombstoneVersions = *versions;
            // The caller's mark moves on only if it named this same list: with `from` 12 and base
            // 12 it gets the new mark, with `from` 0 or 11 it gets 0.
            recordsMark = from != 0 && base == from ? records->read->mark : 0;
        } else {
            records.reset();
        }
    }
    auto kept = std::make_shared<const TombstoneRead>(std::move(read));
    const std::lock_guard lock(cacheMutex_);
    // Taking records out leaves the text of each one left as it was.
    if (records && textMark_ == textBase) {
        textMark_ = records->read->mark;
    }
    keptTombstones_ = Kept<TombstoneRead>{std::move(*versions), {}, std::move(kept)};
    keptMetadata_ = std::move(records);
    return recordsMark;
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
        // Set for an empty array too, so a stored empty list is told apart from no item at all.
        read.hasData = true;
        auto decoded =
            decodeArray(*candidate.data, [](const Json& element) { return json::asString(element, ""); });
        all.insert(all.end(), decoded.begin(), decoded.end());
    }
    // Joins the paths of all copies before normalising, so a path held by any one copy is listed,
    // once.
    read.folders = normalizedFolderPaths(all);
    read.needsWriteBack = read.hasData && localCopyMissing(candidates);
    return read;
}

std::vector<std::string> MetadataStore::loadFolders() {
    auto read = readFolders();
    // Nothing stored gives an empty list, with neither a write-back nor a log entry.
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
    // Replaces the whole stored list without reading it, unlike changeFolders(). The text is made
    // before the lock is taken, to hold the lock only for the write.
    const auto text = encodeFolders(normalizedFolderPaths(folders), json::Style::pretty);
    lock_.run([&] { write(text, kFoldersKey); });
    logger_.info("Saved account folders to Keychain");
}

std::vector<std::string> MetadataStore::changeFolders(const std::vector<std::string>& added,
                                                      const std::vector<std::string>& removed) {
    // Normalised like the stored paths, since the removal below compares exact texts. Only the
    // path itself goes: a longer path that begins with it stays.
    const auto gone = normalizedFolderPaths(removed);
    auto stored = lock_.run([&] {
        // Loaded inside the lock, so the change applies to the current list and keeps folders that
        // another holder added.
        auto list = loadFolders();
        std::erase_if(list,
                      [&](const std::string& path) { return std::ranges::find(gone, path) != gone.end(); });
        // Added after the removal, so a path in both lists ends up stored; normalising again sorts
        // the new paths in and drops duplicates.
        list.insert(list.end(), added.begin(), added.end());
        list = normalizedFolderPaths(list);
        write(encodeFolders(list, json::Style::pretty), kFoldersKey);
        return list;
    });
    logger_.info("Saved account folders to Keychain");
    return stored;
}

} // namespace quorvel
