#pragma once

#include "KeysteadData/Keychain/KeychainStore.hpp"
#include "KeysteadData/Keychain/LegacyICloudSyncReconciler.hpp"
#include "KeysteadData/Metadata/AccountMetadata.hpp"
#include "KeysteadData/Metadata/MetadataLoadError.hpp"
#include "KeysteadData/Metadata/MetadataStoreLock.hpp"
#include "KeysteadData/Metadata/RecordArrayText.hpp"

#include "KeysteadCore/Logging/CoreLogger.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quorvel {

// The normal form of a folder list: each path split at "/", its components
// trimmed of white space, empty components dropped and the rest joined again;
// paths left empty dropped; canonically equal paths kept once; sorted by the
// localized case-insensitive comparison (stable, so "Work" and "work" both
// stay).
std::vector<std::string> normalizedFolderPaths(const std::vector<std::string>& paths);

// Everything about the OTP accounts except their secrets: the records, the
// folder list and the deletion tombstones, each one JSON document in a
// keychain item of the account service. Every call asks the keychain afresh,
// so the app and the bridge see each other's changes; but the records and
// the tombstones are decoded again only when the version of a copy they were
// decoded from changed, and a list this store wrote under its lock is kept as
// written, so the next change applies to it without decoding.
//
// Copies of an item (the local one and, while the legacy move matters, the
// synchronizable one) are merged on every load; a load writes the result to
// a missing local copy unless the reconciliation run is reading. Saves merge
// into the stored list instead of replacing it, and every write runs under
// the store's lock so concurrent saves of several processes all stand.
// Dates in these items are numbers of seconds since 2001-01-01.
class MetadataStore {
public:
    static constexpr const char* kMetadataKey = "account_metadata";
    static constexpr const char* kFoldersKey = "account_folders";
    static constexpr const char* kTombstonesKey = "account_deletion_tombstones";
    static constexpr const char* kLockFileName = "account-metadata.lock";

    // The one of the installed DataServices (std::logic_error when none is
    // installed). Composition roots only.
    static MetadataStore& shared();

    MetadataStore(MetadataKeychainStoring& keychain, const LegacyICloudSyncReconciler& reconciler,
                  CoreLogger& logger,
                  std::filesystem::path lockFile = MetadataStoreLock::defaultLockFile(kLockFileName));

    // The legacy file in the Documents folder; only its migration reads it.
    // Absent when there is no Documents folder to resolve.
    const std::optional<std::filesystem::path>& fileURL() const noexcept { return fileURL_; }

    // The visible records of every copy, in order of first appearance; the
    // later `lastUsed` wins between copies. Throws MetadataLoadError.
    std::vector<AccountMetadata> loadAccountMetadata();
    // Names one state of the record list this store handed out or kept; no
    // two states share a mark, and 0 names none.
    using ListMark = std::uint64_t;
    // What loadAccountMetadata gives, or nothing when that is the list `mark`
    // names; `mark` then names what the caller holds.
    std::optional<std::vector<AccountMetadata>> loadAccountMetadataIfChanged(ListMark& mark);
    // Merges `records` into the stored list by identifier (a given record
    // replaces the stored one in place whatever the dates; new ones are
    // appended), takes out the records of `removed` and drops what
    // tombstones hide; every other stored record stays as it is. The read
    // and the write run under one hold of the lock, so a caller passes only
    // the records it changed and another process's changes stand.
    //
    // Returns the records as stored (dates at the precision stored). With
    // `mark` naming the caller's list, the call leaves it naming the list
    // written when that is the caller's list with `removed` taken out and
    // the returned records placed (placeRecords), else 0.
    std::vector<AccountMetadata> saveAccountMetadata(const std::vector<AccountMetadata>& records,
                                                     const std::set<platform::Uuid>& removed = {},
                                                     ListMark* mark = nullptr);
    // Replaces the record of each one's identifier in place, else appends it.
    static void placeRecords(std::vector<AccountMetadata>& list, const std::vector<AccountMetadata>& records);

    // The union of every copy's folders in normal form. Throws
    // MetadataLoadError.
    std::vector<std::string> loadFolders();
    // Replaces the stored folder list with the normal form of `folders`.
    void saveFolders(const std::vector<std::string>& folders);
    // Takes the paths of `removed` out of the stored list and adds those of
    // `added`, leaving every other stored folder as it is. The read and the
    // write run under one hold of the lock, so a folder another process just
    // added stays. Returns the list stored, in normal form.
    std::vector<std::string> changeFolders(const std::vector<std::string>& added,
                                           const std::vector<std::string>& removed = {});

    // One tombstone per identifier with its latest date, ascending by date.
    // Throws MetadataLoadError.
    std::vector<AccountDeletionTombstone> loadDeletionTombstones();
    // Merges `tombstones` into the stored ones; a date only moves forward.
    // With `mark` naming the caller's list, the call leaves it naming the
    // records kept afterwards when they are the caller's list without some
    // of the records of these tombstones' identifiers, else 0.
    void recordDeletionTombstones(const std::vector<AccountDeletionTombstone>& tombstones,
                                  ListMark* mark = nullptr);

    // One tombstone per identifier, the latest; on equal dates the new one.
    static std::vector<AccountDeletionTombstone>
    mergeDeletionTombstones(const std::vector<AccountDeletionTombstone>& newTombstones,
                            const std::vector<AccountDeletionTombstone>& existing);

private:
    struct TombstoneRead {
        std::vector<AccountDeletionTombstone> merged;
        bool needsWriteBack = false;
        std::unordered_map<platform::Uuid, platform::Date> latest;
    };
    struct MetadataRead {
        std::vector<AccountMetadata> merged;
        bool needsWriteBack = false;
        ListMark mark = 0;
    };
    // A decoded list with the versions of the copies it came from; the
    // records also depend on the tombstones that hid some of them.
    template <class Read>
    struct Kept {
        KeychainCopyVersions versions;
        KeychainCopyVersions tombstoneVersions;
        std::shared_ptr<const Read> read;
    };
    struct FolderRead {
        std::vector<std::string> folders;
        bool hasData = false;
        bool needsWriteBack = false;
    };

    std::vector<KeychainDataCandidate> readCandidates(const std::string& key);
    TombstoneRead decodeTombstones();
    MetadataRead decodeMetadata();
    // decodeTombstones and decodeMetadata, or what they gave before while the
    // versions of the copies stand.
    std::shared_ptr<const TombstoneRead> readTombstones();
    std::shared_ptr<const MetadataRead> readMetadata();
    // The loads' reads with their write-backs, without copying the lists.
    std::shared_ptr<const TombstoneRead> sharedTombstones();
    std::shared_ptr<const MetadataRead> sharedMetadata();
    // Writes the list under the store's lock and, with `keep`, keeps it for
    // the next read when the local copy is the only one. `changed` names the
    // only records that can differ from the list last written, when known.
    // Returns the mark of the list kept, 0 when none is.
    ListMark writeAndKeep(std::vector<AccountMetadata> records, bool keep,
                          const std::unordered_set<platform::Uuid>* changed = nullptr);
    // Returns the mark of the records kept after them when they follow from
    // the list `from` names, else 0.
    ListMark writeAndKeep(std::vector<AccountDeletionTombstone> tombstones, bool keep, ListMark from = 0);
    FolderRead readFolders();
    void write(const std::string& text, const std::string& key);

    std::optional<std::filesystem::path> fileURL_;
    MetadataKeychainStoring& keychain_;
    const LegacyICloudSyncReconciler& reconciler_;
    CoreLogger& logger_;
    MetadataStoreLock lock_;
    std::mutex cacheMutex_;
    std::optional<Kept<MetadataRead>> keptMetadata_;
    std::optional<Kept<TombstoneRead>> keptTombstones_;
    std::atomic<ListMark> nextMark_{1};
    // The list metadataText_ last made the text of.
    ListMark textMark_ = 0;
    RecordArrayText<AccountMetadata> metadataText_{platform::json::Style::pretty};
    RecordArrayText<AccountDeletionTombstone> tombstoneText_{platform::json::Style::pretty};
};

} // namespace quorvel
