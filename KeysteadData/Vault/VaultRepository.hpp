#pragma once

#include "KeysteadData/Keychain/LegacyReconciliationGuarding.hpp"
#include "KeysteadData/Vault/FoldedSearchTexts.hpp"
#include "KeysteadData/Vault/VaultBackupManifests.hpp"
#include "KeysteadData/Vault/VaultCLIMetadataSnapshotStore.hpp"
#include "KeysteadData/Vault/VaultExternalChangeNotifier.hpp"
#include "KeysteadData/Vault/VaultImportExportServing.hpp"
#include "KeysteadData/Vault/VaultKeychainStore.hpp"
#include "KeysteadData/Vault/VaultMetadata.hpp"
#include "KeysteadData/Vault/VaultMetadataStore.hpp"
#include "KeysteadData/Vault/VaultRepositoryProviding.hpp"

#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"
#include "KeysteadCore/Vault/VaultItems.hpp"
#include "KeysteadTerms/Vault/VaultItemType.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quorvel {

// What a wholesale save stored, per kind.
struct VaultMetadataRebuildSummary {
    std::int64_t passwordCount = 0;
    std::int64_t apiKeyCount = 0;
    std::int64_t certificateCount = 0;
    std::int64_t noteCount = 0;
    std::int64_t sshKeyCount = 0;

    std::int64_t total() const noexcept {
        return passwordCount + apiKeyCount + certificateCount + noteCount + sshKeyCount;
    }
    friend bool operator==(const VaultMetadataRebuildSummary&, const VaultMetadataRebuildSummary&) = default;
};

// How many items of each kind a bulk operation changed.
struct VaultChangeCounts {
    std::int64_t passwords = 0;
    std::int64_t apiKeys = 0;
    std::int64_t certificates = 0;
    std::int64_t notes = 0;
    std::int64_t sshKeys = 0;
};

struct VaultSearchResults {
    std::vector<PasswordMetadata> passwords;
    std::vector<APIKeyMetadata> apiKeys;
    std::vector<CertificateMetadata> certificates;
    std::vector<SecureNoteMetadata> notes;
};

// The one object through which a process reads and changes the vault. It
// holds the secret-free lists of the five kinds and the folder lists, and
// keeps four stores consistent: the secrets, the stored lists, the deletion
// tombstones and the command-line snapshot file.
//
// Processes share the vault only through those stores and the change
// notifications, and nothing is locked across a whole operation. So every
// mutation first re-reads the stored lists, saves added and updated items by
// merging them into the stored list (a newer stored copy wins), and leaves a
// tombstone for every deleted item, so that no process undoes another's
// newer change and an older copy cannot bring a deleted item back. The order
// of a mutation is: the reconciliation guard, the refresh, the secrets, the
// stored list, the folder list, the snapshot, the notifications; a failure
// stops it there and nothing done before is undone.
//
// Threading: the repository belongs to the main thread of its executor.
// Every operation, the import and export entries included, throws
// std::logic_error when called from another thread; callers on other threads
// hop to the main executor first. The readers of the lists held (and the
// counts and `resolveBackupNoteID`) are for the main thread too but cannot
// check. Nothing inside is locked.
//
// Stored dates have whole seconds, so the repository takes its own clock
// readings at whole seconds and compares items with tombstones at that
// precision.
class VaultRepository : public VaultRepositoryProviding {
public:
    // `legacyReconciliation` is given only with the process-wide keychain
    // store: then every load first tries the legacy move, a deferred move
    // keeps the load from deleting or pruning anything, and every mutation
    // is refused while the move cannot be completed. Without it mutations
    // are never refused. Without a snapshot store no snapshot is written;
    // without an import and export service those entries throw
    // std::logic_error. Folder deletion removes the secrets on the main
    // executor's pool and finishes in a later main-thread task. Construction
    // reads nothing.
    VaultRepository(VaultKeychainStoring& keychain, VaultMetadataStoring& metadataStore,
                    VaultCLIMetadataSnapshotStoring* cliMetadataSnapshotStore,
                    VaultExternalChangeNotifier notifier, const platform::Clock& clock,
                    platform::MainExecutor& mainExecutor,
                    LegacyReconciliationGuarding* legacyReconciliation = nullptr,
                    VaultImportExportServing* importExportService = nullptr);

    // Writes a snapshot still waiting for its task.
    ~VaultRepository() override;

    VaultRepository(const VaultRepository&) = delete;
    VaultRepository& operator=(const VaultRepository&) = delete;

    // The one of the installed DataServices (std::logic_error when none is
    // installed). Composition roots only.
    static VaultRepository& shared();

    // MARK: state

    const std::vector<PasswordMetadata>& passwords() const override { return passwords_; }
    const std::vector<APIKeyMetadata>& apiKeys() const override { return apiKeys_; }
    const std::vector<CertificateMetadata>& certificates() const override { return certificates_; }
    const std::vector<SecureNoteMetadata>& notes() const override { return notes_; }
    const std::vector<SSHKeyMetadata>& sshKeys() const override { return sshKeys_; }
    const VaultFolderMap& folders() const noexcept { return folders_; }
    bool hasLoadedVaultState() const override { return hasLoadedVaultState_; }
    // Moves on whenever the held records may have changed: every full
    // reload (which reloadIfChanged runs once this or another process has
    // written the stores, as their change stamps tell) and every change of
    // this repository's own. Equal revisions hold equal records, so what was
    // computed from the records can be kept per revision. Main thread only.
    std::uint64_t revision() const noexcept { return revision_; }
    // Any thread: the revision whose records a reloadIfChanged asked now
    // would keep as they are, as the last one that found nothing to reload
    // left them; none when it would reload, or the records moved on since.
    // It asks the keychain's change stamps as that check does, so another
    // process's write is seen at once; the day is the repository's clock's.
    std::optional<std::uint64_t> unchangedRevision() const;

    // Folders are not counted.
    bool isEmpty() const noexcept;
    std::int64_t totalItemCount() const noexcept;

    VaultKeychainStoring& keychain() const noexcept { return keychain_; }

    // MARK: loading

    void reload() override;
    // The full reload: reads every list and tombstone list, purges the
    // passwords and API keys whose auto-destroy day has passed, deletes the
    // secrets of tombstoned items, drops items whose secret is gone (unless
    // more than half of any kind's items look gone, which means the keychain
    // answers wrongly, not that the items were deleted), saves what changed,
    // re-reads the folders and announces the kinds it saved. While the legacy
    // move is deferred it only reads.
    virtual void reload(platform::Date now);
    // The full reload, or nothing when it would change nothing: for callers
    // that reload before every read, as the bridge does for every list. The
    // last full reload must have found no deleted item's secret to clean
    // up, nothing expired, no item without its secret and no legacy move or
    // key unsettled; and since it began nothing may have been written to
    // the keychain, by any process (asked of the keychain's change stamps,
    // without reading an item), nor the day turned. Then only those checks
    // run.
    void reloadIfChanged();
    virtual void reloadIfChanged(platform::Date now);
    // Re-reads the stored lists (without the expired items) and the folders;
    // loads fully the first time. Writes and deletes nothing.
    virtual void refreshIfNeeded(platform::Date now);
    // Replaces every stored list and the folder map as given, installs them
    // and writes the snapshot before it returns; no merge, no tombstones, no
    // notification.
    virtual VaultMetadataRebuildSummary
    saveAllMetadata(std::vector<PasswordMetadata> passwords, std::vector<APIKeyMetadata> apiKeys,
                    std::vector<CertificateMetadata> certificates, std::vector<SecureNoteMetadata> notes,
                    std::vector<SSHKeyMetadata> sshKeys, VaultFolderMap folders);
    // Throws when the legacy move keeps mutations back, so a batch of changes
    // can stop before its first.
    virtual void ensureMutationAllowed();

    // Gathers the entries of every older backup manifest note into the
    // current one in the backups folder, and moves the backup notes they
    // name there. True when the current manifest was written; a second run
    // finds nothing new. Older notes are left as they are.
    virtual bool migrateBackupManifests(platform::Date now);

    // MARK: items

    // Add moves an item's `modifiedAt` past a tombstone of its identifier,
    // replaces an entry of the same identifier and keeps the list in item
    // order. Update keeps the entry's place and fails with
    // KeychainError::itemNotFound, before any secret is written, when the
    // identifier is not listed. Delete leaves a tombstone dated at `now` or
    // just after the item's last change, whichever is later.
    void addPassword(const PasswordItem& item) override { Items<VaultItemType::password>::add(*this, item); }
    void updatePassword(const PasswordItem& item) override {
        Items<VaultItemType::password>::update(*this, item);
    }
    void deletePassword(const platform::Uuid& id) override { deletePassword(id, currentTime()); }
    virtual void deletePassword(const platform::Uuid& id, platform::Date now) {
        Items<VaultItemType::password>::remove(*this, id, now);
    }
    PasswordItem password(const PasswordMetadata& metadata) override {
        return Items<VaultItemType::password>::read(*this, metadata);
    }

    void addAPIKey(const APIKeyItem& item) override { Items<VaultItemType::apiKey>::add(*this, item); }
    void updateAPIKey(const APIKeyItem& item) override { Items<VaultItemType::apiKey>::update(*this, item); }
    void deleteAPIKey(const platform::Uuid& id) override { deleteAPIKey(id, currentTime()); }
    virtual void deleteAPIKey(const platform::Uuid& id, platform::Date now) {
        Items<VaultItemType::apiKey>::remove(*this, id, now);
    }
    APIKeyItem apiKey(const APIKeyMetadata& metadata) override {
        return Items<VaultItemType::apiKey>::read(*this, metadata);
    }

    // The password becomes an API key of a new identifier (its user name
    // goes into the notes) and is deleted. None when no password has `id`.
    std::optional<APIKeyItem> convertPasswordToAPIKey(const platform::Uuid& id, platform::Date now) override;

    // Without a private key an update leaves a stored private key in place;
    // deleteCertificatePrivateKey removes it and never fails.
    void addCertificate(const CertificateItem& item) override {
        Items<VaultItemType::certificate>::add(*this, item);
    }
    void updateCertificate(const CertificateItem& item) override {
        Items<VaultItemType::certificate>::update(*this, item);
    }
    void deleteCertificatePrivateKey(const platform::Uuid& id) override;
    void deleteCertificate(const platform::Uuid& id) override { deleteCertificate(id, currentTime()); }
    virtual void deleteCertificate(const platform::Uuid& id, platform::Date now) {
        Items<VaultItemType::certificate>::remove(*this, id, now);
    }
    CertificateItem certificate(const CertificateMetadata& metadata) override {
        return Items<VaultItemType::certificate>::read(*this, metadata);
    }

    void addNote(const SecureNoteItem& item) override { Items<VaultItemType::secureNote>::add(*this, item); }
    void updateNote(const SecureNoteItem& item) override {
        Items<VaultItemType::secureNote>::update(*this, item);
    }
    void deleteNote(const platform::Uuid& id) override { deleteNote(id, currentTime()); }
    virtual void deleteNote(const platform::Uuid& id, platform::Date now) {
        Items<VaultItemType::secureNote>::remove(*this, id, now);
    }
    SecureNoteItem note(const SecureNoteMetadata& metadata) override {
        return Items<VaultItemType::secureNote>::read(*this, metadata);
    }

    // The public key of a read item comes from the secret store, not from the
    // metadata's text.
    void addSSHKey(const SSHKeyItem& item) override { Items<VaultItemType::sshKey>::add(*this, item); }
    void updateSSHKey(const SSHKeyItem& item) override { Items<VaultItemType::sshKey>::update(*this, item); }
    void deleteSSHKey(const platform::Uuid& id) override { deleteSSHKey(id, currentTime()); }
    virtual void deleteSSHKey(const platform::Uuid& id, platform::Date now) {
        Items<VaultItemType::sshKey>::remove(*this, id, now);
    }
    SSHKeyItem sshKey(const SSHKeyMetadata& metadata) override {
        return Items<VaultItemType::sshKey>::read(*this, metadata);
    }

    // Reads the item of a listed record as the reads above do, its secrets
    // on the executor's pool, and hands the read to `done` on the main
    // thread (the future gives the item or rethrows the failure): a slow
    // keychain holds up no main-thread work meanwhile. Main thread only.
    template <VaultItemType Type>
    void readInBackground(const VaultMetadataOf<Type>& metadata,
                          std::function<void(std::future<VaultItemOf<Type>>)> done);

    // Deletes the folder of one kind with its subfolders and the items of
    // that kind filed there: tombstones and the folder's deleted state
    // first, then the secrets (off the main thread when there is an
    // executor), then the lists. Only the items found at the start are
    // removed, so one filed there meanwhile stays. `completion` runs on the
    // main thread with the failure, or null.
    void deleteFolder(std::string_view path, VaultItemType type,
                      FolderDeletionCompletion completion) override;

    // A copy of any item under a new identifier in `destinationFolder`
    // (none: no folder), created now, same name. None when no item has `id`.
    virtual std::optional<platform::Uuid> duplicateItem(const platform::Uuid& id,
                                                        const std::optional<std::string>& destinationFolder);

    // MARK: flags of many items

    // Switch command-line access of the items with these identifiers, in
    // every kind, or of the items filed at or under `folder` (of one kind or
    // all). `modifiedAt` stays, so another process's later change of an item
    // wins the merge: a disabled switch is then written onto that copy too.
    // The number of items switched.
    virtual std::int64_t enableCLIAccess(const std::set<platform::Uuid>& ids);
    virtual std::int64_t disableCLIAccess(const std::set<platform::Uuid>& ids);
    virtual std::int64_t enableCLIAccess(std::string_view folder, std::optional<VaultItemType> type);
    virtual std::int64_t disableCLIAccess(std::string_view folder, std::optional<VaultItemType> type);
    // The number of items whose tags changed; they share one `modifiedAt`.
    virtual std::int64_t applyEnvironmentMutation(const std::set<platform::Uuid>& ids,
                                                  const VaultEnvironmentBulkMutation& mutation);
    // Erases every item, secret and folder, leaving tombstones and deleted
    // folder states. Fails without writing anything when a stored list cannot
    // be read, and after trying every secret when one could not be deleted.
    virtual void deleteAllItems();
    // An unknown identifier is no error.
    virtual void togglePasswordFavorite(const platform::Uuid& id);
    virtual void toggleAPIKeyFavorite(const platform::Uuid& id);
    virtual void toggleCertificateFavorite(const platform::Uuid& id);
    virtual void toggleNoteFavorite(const platform::Uuid& id);
    virtual void toggleSSHKeyFavorite(const platform::Uuid& id);

    // MARK: folders

    // Replaces the stored folder map by `folders` in normal form, recording
    // a folder state for every path it removes or adds.
    virtual void saveFolders(const VaultFolderMap& folders);
    // A path that normalises to nothing is ignored.
    void addFolder(std::string_view path, VaultItemType type) override;
    // Makes `folderPath` the workspace folder "Workspaces/<name>" and returns
    // that path.
    virtual std::string createWorkspaceFolder(std::string_view folderPath, std::string_view workspaceName);
    // Moves a workspace folder back out of Workspaces.
    virtual void convertWorkspaceToFolder(std::string_view workspacePath, std::string_view destination);
    // Moves or renames a folder with everything under it, in every kind.
    // Never merges into an existing folder (letter case ignored) nor into
    // its own subtree. A failed write undoes what was written; when the undo
    // fails too the error is VaultWorkspaceConversionError::restoreFailed.
    virtual void moveFolder(std::string_view source, std::string_view destination);
    virtual VaultFolderMap loadFolders();
    // Case-insensitive containment in the names and a few other texts of the
    // passwords, API keys, certificates and notes held now; SSH keys are not
    // searched. An empty query matches everything.
    virtual VaultSearchResults search(std::string_view query) const;
    // Lists the folder of an item just stored; no guard, no notification.
    virtual void ensureFolder(const std::optional<std::string>& path, VaultItemType type);
    // Lists every folder an item uses; never removes one and never fails.
    virtual void rebuildFolders();

    // The manifest in the secret of the note `noteID`; entries without a
    // folder get the normalised `folder`.
    virtual BackupManifest readBackupManifest(const platform::Uuid& noteID,
                                              const std::optional<std::string>& folder);
    // The note holding the entry's backup: by its identifier, else by its
    // title in the entry's folder (or `folder`), else the only note of that
    // title. Never throws.
    virtual std::optional<platform::Uuid> resolveBackupNoteID(const BackupManifestEntry& entry,
                                                              const std::optional<std::string>& folder) const;

    // The system's folder-path rule: components trimmed, empty ones dropped.
    static std::optional<std::string> normalizedFolderPath(std::optional<std::string_view> path);

    // MARK: import and export

    virtual platform::SecretBytes exportItemsData(VaultItemType type);
    virtual platform::SecretBytes exportAllItemsData();
    // The items at or under the folder: one kind, or every kind without one.
    virtual platform::SecretBytes exportFolderItemsData(std::string_view folderPath,
                                                        std::optional<VaultItemType> type);
    virtual std::int64_t importAllItems(std::span<const std::uint8_t> data, VaultImportConflictPolicy policy);
    virtual VaultImportPayloadKind detectImportPayloadKind(std::span<const std::uint8_t> data);
    virtual std::int64_t importData(std::span<const std::uint8_t> data, VaultImportConflictPolicy policy);
    // Reloads, then decodes the whole document before importing any record.
    virtual std::int64_t importItems(VaultItemType type, std::span<const std::uint8_t> data,
                                     VaultImportConflictPolicy policy);
    virtual void exportItems(const std::filesystem::path& file, VaultItemType type);
    virtual std::int64_t importItems(const std::filesystem::path& file, VaultItemType type,
                                     VaultImportConflictPolicy policy);
    virtual std::int64_t importData(std::span<const std::uint8_t> data);
    virtual std::int64_t importItems(VaultItemType type, std::span<const std::uint8_t> data);
    // Counts what an import would meet; stores nothing.
    virtual VaultImportPreview previewImport(std::span<const std::uint8_t> data);
    virtual VaultImportPreview previewImport(VaultItemType type, std::span<const std::uint8_t> data);
    // A file that cannot be read fails with VaultImportExportError's
    // fileReadError.
    virtual VaultImportPreview previewImport(const std::filesystem::path& file, VaultItemType type);

    // While one lives, item changes leave the command-line snapshot and the
    // change notifications for its end, which announces them once: one
    // snapshot refresh and one notification per kind that changed, instead
    // of one of each per item (an import of n items would otherwise cost
    // n of both). Made and ended on the main thread; scopes nest, and the
    // outermost one announces, also when the batch stopped on a failure.
    class ChangeBatch {
    public:
        explicit ChangeBatch(VaultRepository& repository);
        ~ChangeBatch();
        ChangeBatch(const ChangeBatch&) = delete;
        ChangeBatch& operator=(const ChangeBatch&) = delete;

    private:
        VaultRepository& repository_;
    };

    // Runs `work`, item adds and updates on this thread, as one change of
    // the vault: its secrets, the stored lists and the folder lists are all
    // kept when it returns, and nothing of them when it or the final write
    // throws (the exception passes on and the lists held are read back from
    // the store). The lists are written once at the end, not once per item,
    // all in one durable commit of the keychain where the secrets and the
    // lists share one; the store's lock is held throughout, so no other
    // process's write comes between. Inside an open batch the item changes
    // neither refresh the lists nor write them; deletions still write at
    // once, inside the same commit. One nested in another is part of it.
    // Also a change batch: one announcement at its end, none on a failure.
    virtual void changeAllOrNothing(const std::function<void()>& work);

    // The items added in their order, each as its own add would be. Inside
    // an all-or-nothing change a worker of this call makes their records and
    // lists them while this thread stores their secrets: an import adds
    // thousands, and the keychain's writes are the one part that must stay
    // here. When an add fails, `failed` is called with its index inside the
    // handler of that failure, after the worker has ended; the failure (or
    // what `failed` throws instead) then passes on. Nothing is kept of the
    // change unless it ends well, so the adds after a failed one count no
    // more than the failed one does.
    template <VaultItemType Type>
    void addInOrder(std::span<const VaultItemOf<Type>* const> items,
                    const std::function<void(std::size_t)>& failed);

    // MARK: shared steps of the mutations

    // Marks the secret-free snapshot of the lists out of date. It is written
    // once for a burst of changes, by a later task of the main executor,
    // from the lists held then; a write that would change no field the
    // snapshot holds is left out.
    virtual void refreshCLIMetadataSnapshot();
    // Writes a snapshot marked out of date now rather than in its task.
    // Failures of the write pass unchanged and leave it marked.
    virtual void flushCLIMetadataSnapshot();

    // One tombstone per identifier, dated at `now` or one second after the
    // item's `modifiedAt` in `source` (default: the list held now),
    // whichever is later. An empty set touches nothing.
    virtual void recordPasswordTombstones(const std::set<platform::Uuid>& ids, platform::Date now,
                                          const std::vector<PasswordMetadata>* source = nullptr);
    virtual void recordAPIKeyTombstones(const std::set<platform::Uuid>& ids, platform::Date now,
                                        const std::vector<APIKeyMetadata>* source = nullptr);
    virtual void recordCertificateTombstones(const std::set<platform::Uuid>& ids, platform::Date now,
                                             const std::vector<CertificateMetadata>* source = nullptr);
    virtual void recordNoteTombstones(const std::set<platform::Uuid>& ids, platform::Date now,
                                      const std::vector<SecureNoteMetadata>* source = nullptr);
    virtual void recordSSHKeyTombstones(const std::set<platform::Uuid>& ids, platform::Date now,
                                        const std::vector<SSHKeyMetadata>* source = nullptr);

    // Merge-saves the kinds with a positive count, rewrites the snapshot and
    // announces exactly those kinds; returns the sum of the counts (nothing
    // happens when it is not positive).
    virtual std::int64_t saveChangedKinds(const VaultChangeCounts& counts);

protected:
    // The current time at the precision of the stored dates.
    platform::Date currentTime() const;
    // Throws std::logic_error off the executor's main thread.
    void requireMainThread() const;
    // The legacy guard of every mutation.
    void ensureReconciledForMutation();

private:
    // The held list of a kind for a change that neither the store's stamp
    // nor the snapshot's record of changes follows: both are given up.
    template <VaultItemType Type>
    auto& listOf() noexcept {
        forgetListState(Type);
        return heldList<Type>();
    }
    template <VaultItemType Type>
    auto& heldList() noexcept {
        return std::get<vaultKindIndex(Type)>(
            std::tie(passwords_, apiKeys_, certificates_, notes_, sshKeys_));
    }

    static std::size_t kindIndex(VaultItemType type) noexcept { return static_cast<std::size_t>(type); }
    void forgetListState(VaultItemType type) noexcept;
    // After this repository's own write of a kind, whose change the held
    // list already shows: the list stays tied to the stored one, its changed
    // items unsettled, when the store tells that write followed the list.
    void followStoredList(VaultItemType type);
    // The held list given the stored form of its unsettled items, when the
    // stored list is still the one it follows; false, the list untouched,
    // otherwise.
    template <VaultItemType Type>
    bool settleHeldList(const VaultListStamp& stored);
    void noteSnapshotChange(VaultItemType type, const platform::Uuid& id);
    // Posts the snapshot's task without forgetting what changed.
    void scheduleCLIMetadataSnapshot();
    // The held lists as the snapshot takes them now, with the next
    // handover's serial.
    VaultCLIMetadataSnapshotLists snapshotLists();

    // A large change's snapshot text brought up to the held lists on a
    // worker while the change commits, which costs this thread nothing but
    // the disk's wait: the task after the change then mostly writes. The
    // worker is joined before the scope ends, whatever happened; only a
    // change that committed hands its text over, and a text not handed
    // over is compared whole at the next write.
    class PreparedSnapshot {
    public:
        explicit PreparedSnapshot(VaultRepository& repository) : repository_(repository) {}
        ~PreparedSnapshot();
        PreparedSnapshot(const PreparedSnapshot&) = delete;
        PreparedSnapshot& operator=(const PreparedSnapshot&) = delete;

        // Once the held lists show the whole change.
        void start();
        // Once the change is committed.
        void handOver();

    private:
        VaultRepository& repository_;
        std::optional<VaultCLIMetadataSnapshotLists> lists_;
        std::thread worker_;
        bool prepared_ = false;
    };

    template <VaultItemType Type, class Record>
    void recordTombstones(const std::set<platform::Uuid>& ids, platform::Date now,
                          const std::vector<Record>* source);
    // Through the kind's own call, which a subclass may replace.
    template <VaultItemType Type>
    void recordKindTombstones(const std::set<platform::Uuid>& ids, platform::Date now,
                              const std::vector<VaultMetadataOf<Type>>* source) {
        constexpr auto calls = std::make_tuple(
            &VaultRepository::recordPasswordTombstones, &VaultRepository::recordAPIKeyTombstones,
            &VaultRepository::recordCertificateTombstones, &VaultRepository::recordNoteTombstones,
            &VaultRepository::recordSSHKeyTombstones);
        (this->*std::get<vaultKindIndex(Type)>(calls))(ids, now, source);
    }
    // The calls on one kind's items, on the main thread only; compiled once
    // per kind in VaultRepositoryItems.cpp.
    template <VaultItemType Type>
    struct Items {
        static void add(VaultRepository& vault, const VaultItemOf<Type>& item);
        static void update(VaultRepository& vault, const VaultItemOf<Type>& item);
        static void remove(VaultRepository& vault, const platform::Uuid& id, platform::Date now);
        static VaultItemOf<Type> read(VaultRepository& vault, const VaultMetadataOf<Type>& metadata);
        // An add's steps: the tombstones it is dated against, the item moved
        // past the one of its identifier (none when it need not move), and
        // its record put into the held list and the change.
        static const std::vector<VaultDeletionTombstone<Type>>&
        tombstones(VaultRepository& vault, std::vector<VaultDeletionTombstone<Type>>& loaded);
        static std::optional<VaultItemOf<Type>> pastTombstone(VaultRepository& vault,
                                                              const VaultItemOf<Type>& given,
                                                              std::optional<platform::Date> deletedAt);
        static void list(VaultRepository& vault, const VaultItemOf<Type>& item);
        // A run of adds' steps: each item moved past the tombstone of its
        // identifier (none where it need not move), room made in the lists
        // for the whole run, and the secrets saved in item order, giving
        // the index of the item whose save failed (the run's size when none
        // did).
        static std::vector<std::optional<VaultItemOf<Type>>>
        pastTombstones(VaultRepository& vault, std::span<const VaultItemOf<Type>* const> items);
        static void reserveRun(VaultRepository& vault, std::size_t count);
        static std::size_t saveSecretsInOrder(VaultRepository& vault,
                                              std::span<const VaultItemOf<Type>* const> items,
                                              const std::vector<std::optional<VaultItemOf<Type>>>& redated,
                                              std::exception_ptr& failure);
    };
    template <VaultItemType Type>
    void toggleFavorite(const platform::Uuid& id);
    template <class Select, class Change>
    VaultChangeCounts changeItems(std::optional<VaultItemType> only, Select select, Change change);
    std::int64_t switchCLIAccess(
        bool enable, std::optional<VaultItemType> only,
        const std::function<bool(const platform::Uuid&, const std::optional<std::string>&)>& select);
    template <VaultItemType Type>
    std::optional<platform::Uuid> duplicateIn(const platform::Uuid& id,
                                              const std::optional<std::string>& folder, platform::Date now);
    void finishFolderDeletion(VaultItemType type, const std::string& folder,
                              const std::set<platform::Uuid>& ids);

    // The snapshot and notification of one item change, or its note in the
    // open batch.
    void announceItemChange(VaultItemType type);

    // Merges an added or updated item's record into the stored list and
    // lists its folder, or keeps both for the end of the open
    // all-or-nothing change.
    template <VaultItemType Type>
    void storeRecord(VaultMetadataOf<Type> record, const std::optional<std::string>& folderPath);
    void flushDeferredWrites();
    // ensureFolder for each of `folders`, with one write of the folder
    // states and one of the folder lists for all that were not listed.
    void ensureFolders(const std::vector<std::pair<std::optional<std::string>, VaultItemType>>& folders);
    // After a change that kept nothing: the lists held read back.
    void readBackStoredLists() noexcept;

    void deleteExpiredSecrets(const std::vector<platform::Uuid>& passwordIDs,
                              const std::vector<platform::Uuid>& apiKeyIDs);
    VaultImportExportServing& importExportService() const;

    VaultKeychainStoring& keychain_;
    VaultMetadataStoring& metadataStore_;
    VaultCLIMetadataSnapshotStoring* cliMetadataSnapshotStore_;
    VaultExternalChangeNotifier notifier_;
    const platform::Clock& clock_;
    LegacyReconciliationGuarding* legacyReconciliation_;
    VaultImportExportServing* importExportService_;
    platform::MainExecutor& mainExecutor_;

    std::vector<PasswordMetadata> passwords_;
    std::vector<APIKeyMetadata> apiKeys_;
    std::vector<CertificateMetadata> certificates_;
    std::vector<SecureNoteMetadata> notes_;
    std::vector<SSHKeyMetadata> sshKeys_;
    VaultFolderMap folders_;
    bool hasLoadedVaultState_ = false;

    // The lowercased texts search looks in; a search only reads, so they
    // follow the lists from there.
    struct SearchTexts {
        FoldedSearchTexts<3> passwords;
        FoldedSearchTexts<2> apiKeys;
        FoldedSearchTexts<3> certificates;
        FoldedSearchTexts<1> notes;
    };
    mutable SearchTexts searchTexts_;

    struct ChangeStamps {
        platform::KeychainChangeStamp metadata;
        platform::KeychainChangeStamp secrets;
        friend bool operator==(const ChangeStamps&, const ChangeStamps&) = default;
    };
    // Both or none.
    std::optional<ChangeStamps> changeStamps() const;

    // When the last full reload began, if running it again would change
    // nothing until one of these changes.
    struct SettledReload {
        ChangeStamps stamps;
        std::pair<int, int> day;
    };
    std::optional<SettledReload> settledReload_;
    // The revision the last reloadIfChanged that reloaded nothing kept, with
    // what it checked; written on the main thread, asked by any.
    struct UnchangedMark {
        std::uint64_t revision = 0;
        SettledReload settled;
    };
    mutable std::mutex unchangedMutex_;
    std::optional<UnchangedMark> unchanged_;

    // Per kind: the stamp of the stored list the held list is, when the
    // store told one and nothing changed the held list since.
    std::array<VaultListStamp, 5> listStamps_{};
    // Per kind: the items whose held records may differ from the stored
    // ones named by the stamp (in place or content), after own changes.
    std::array<std::unordered_set<platform::Uuid>, 5> unsettled_{};
    // Per kind: the items changed since the last snapshot handed over, or
    // `all` when that is not known.
    struct SnapshotChanges {
        bool all = true;
        std::unordered_set<platform::Uuid> ids;
    };
    std::array<SnapshotChanges, 5> snapshotChanges_{};
    std::uint64_t snapshotHandover_ = 0;
    // Written on the main thread only; unchangedRevision reads it on any.
    std::atomic<std::uint64_t> revision_ = 0;

    // What the open all-or-nothing change writes at its end.
    struct DeferredWrites {
        std::tuple<std::vector<PasswordMetadata>, std::vector<APIKeyMetadata>,
                   std::vector<CertificateMetadata>, std::vector<SecureNoteMetadata>,
                   std::vector<SSHKeyMetadata>>
            records;
        // Per kind: the stored form of `records`, made beside the keychain's
        // writes by the adds of a long run; it stands for them only while
        // it is as long (a change it did not see leaves it shorter).
        std::tuple<std::vector<PasswordMetadata>, std::vector<APIKeyMetadata>,
                   std::vector<CertificateMetadata>, std::vector<SecureNoteMetadata>,
                   std::vector<SSHKeyMetadata>>
            storedForms;
        std::vector<std::pair<std::optional<std::string>, VaultItemType>> folders;
        // Per kind: the items added, appended to the list held and put in
        // item order at the end, all at once.
        std::array<std::unordered_set<platform::Uuid>, 5> appended;
        // Per kind: the tombstones read once, until a deletion writes some.
        std::tuple<std::optional<std::vector<PasswordDeletionTombstone>>,
                   std::optional<std::vector<APIKeyDeletionTombstone>>,
                   std::optional<std::vector<CertificateDeletionTombstone>>,
                   std::optional<std::vector<NoteDeletionTombstone>>,
                   std::optional<std::vector<SSHKeyDeletionTombstone>>>
            tombstones;
        // Per kind: the identifiers of the list held, so an add finds the
        // entry it replaces without a walk of the whole list; made again
        // whenever the list's length no longer matches it.
        std::array<std::optional<std::unordered_set<platform::Uuid>>, 5> listed;
    };
    std::optional<DeferredWrites> deferred_;

    int changeBatchDepth_ = 0;
    // Per kind: changed inside the open batch.
    std::array<bool, 5> batchedChanges_{};

    bool snapshotOutOfDate_ = false;
    bool snapshotTaskPosted_ = false;
    // Held by the repository only: a task posted for the snapshot finds it
    // gone once the repository is.
    std::shared_ptr<int> snapshotTaskToken_ = std::make_shared<int>(0);
};

} // namespace quorvel
