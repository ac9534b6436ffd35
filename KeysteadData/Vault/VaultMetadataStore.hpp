#pragma once

#include "KeysteadData/Keychain/KeychainItemAccess.hpp"
#include "KeysteadData/Keychain/LegacyICloudSyncReconciler.hpp"
#include "KeysteadData/Metadata/MetadataLoadError.hpp"
#include "KeysteadData/Metadata/MetadataStoreLock.hpp"
#include "KeysteadData/Vault/SecurityVaultMetadataKeychainStore.hpp"
#include "KeysteadData/Vault/VaultMetadata.hpp"

#include "KeysteadTerms/Vault/VaultItemKind.hpp"
#include "KeysteadTerms/Vault/VaultItemType.hpp"

#include "Platform/Files/Uuid.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quorvel {

template <class Record>
class RecordArrayText;

// Folder paths per item kind. A kind without folders is absent, never
// present with an empty list.
using VaultFolderMap = std::map<VaultItemType, std::vector<std::string>>;

// Names one visible record list of a kind as a store held it: two equal
// stamps, two equal lists. The empty stamp names nothing.
struct VaultListStamp {
    std::uint64_t records = 0;
    std::uint64_t tombstones = 0;

    explicit operator bool() const noexcept { return records != 0 && tombstones != 0; }
    friend bool operator==(const VaultListStamp&, const VaultListStamp&) = default;
};

// What the vault metadata store offers; every caller uses the store itself.
// Each record as a read gives it back once stored (dates keep whole
// seconds, texts their normal form), coded over the cores; none when one
// of them cannot be stored. Safe on any thread.
template <class Record>
std::optional<std::vector<Record>> vaultRecordsInStoredForm(std::span<const Record> records);

class VaultMetadataStoring {
public:
    virtual ~VaultMetadataStoring() = default;

    // The stamp of the keychain the lists are kept in, read without reading
    // any list; none when it cannot be told.
    virtual std::optional<platform::KeychainChangeStamp> changeStamp() { return std::nullopt; }
    // Runs `work` holding the store's write lock, which its own writes
    // inside it take again freely: a change of several writes that no other
    // process's write comes between. Taken before the keychain's write
    // batch, in the order every single write takes them.
    virtual void underWriteLock(const std::function<void()>& work) { work(); }

    // The stamp of the kind's visible records as a load would give them now,
    // read before the load; empty when the store cannot tell.
    virtual VaultListStamp listStamp(VaultItemType) { return {}; }
    // After a write of this store that started from the visible records
    // named by `held`: the stamp after it, with the identifiers of the
    // records it could change appended to `changed`. The empty stamp when
    // the kind's last write did not start there.
    virtual VaultListStamp followLastWrite(VaultItemType, const VaultListStamp&,
                                           std::vector<platform::Uuid>&) {
        return {};
    }
    // Makes `list` the visible records named by `stamp` when it holds them
    // already, apart from the records of `changed` (anywhere, in any form),
    // and `stamp` names what this store keeps now; false, `list` untouched,
    // otherwise.
    virtual bool settleList(std::vector<PasswordMetadata>&, const VaultListStamp&,
                            const std::unordered_set<platform::Uuid>&) {
        return false;
    }
    virtual bool settleList(std::vector<APIKeyMetadata>&, const VaultListStamp&,
                            const std::unordered_set<platform::Uuid>&) {
        return false;
    }
    virtual bool settleList(std::vector<CertificateMetadata>&, const VaultListStamp&,
                            const std::unordered_set<platform::Uuid>&) {
        return false;
    }
    virtual bool settleList(std::vector<SecureNoteMetadata>&, const VaultListStamp&,
                            const std::unordered_set<platform::Uuid>&) {
        return false;
    }
    virtual bool settleList(std::vector<SSHKeyMetadata>&, const VaultListStamp&,
                            const std::unordered_set<platform::Uuid>&) {
        return false;
    }

    virtual std::vector<PasswordMetadata> loadPasswords() = 0;
    virtual std::vector<APIKeyMetadata> loadAPIKeys() = 0;
    virtual std::vector<CertificateMetadata> loadCertificates() = 0;
    virtual std::vector<SecureNoteMetadata> loadNotes() = 0;
    virtual std::vector<SSHKeyMetadata> loadSSHKeys() = 0;

    // What the load gives, shared with the store where it keeps the list, so
    // that a caller that only reads it, or copies it onto a list of its own,
    // does not copy a long list first. By default the load itself.
    virtual std::shared_ptr<const std::vector<PasswordMetadata>> sharedPasswords() {
        return std::make_shared<const std::vector<PasswordMetadata>>(loadPasswords());
    }
    virtual std::shared_ptr<const std::vector<APIKeyMetadata>> sharedAPIKeys() {
        return std::make_shared<const std::vector<APIKeyMetadata>>(loadAPIKeys());
    }
    virtual std::shared_ptr<const std::vector<CertificateMetadata>> sharedCertificates() {
        return std::make_shared<const std::vector<CertificateMetadata>>(loadCertificates());
    }
    virtual std::shared_ptr<const std::vector<SecureNoteMetadata>> sharedNotes() {
        return std::make_shared<const std::vector<SecureNoteMetadata>>(loadNotes());
    }
    virtual std::shared_ptr<const std::vector<SSHKeyMetadata>> sharedSSHKeys() {
        return std::make_shared<const std::vector<SSHKeyMetadata>>(loadSSHKeys());
    }

    virtual std::vector<PasswordDeletionTombstone> loadPasswordTombstones() = 0;
    virtual std::vector<APIKeyDeletionTombstone> loadAPIKeyTombstones() = 0;
    virtual std::vector<CertificateDeletionTombstone> loadCertificateTombstones() = 0;
    virtual std::vector<NoteDeletionTombstone> loadNoteTombstones() = 0;
    virtual std::vector<SSHKeyDeletionTombstone> loadSSHKeyTombstones() = 0;

    virtual void savePasswords(const std::vector<PasswordMetadata>& records) = 0;
    virtual void saveAPIKeys(const std::vector<APIKeyMetadata>& records) = 0;
    virtual void saveCertificates(const std::vector<CertificateMetadata>& records) = 0;
    virtual void saveNotes(const std::vector<SecureNoteMetadata>& records) = 0;
    virtual void saveSSHKeys(const std::vector<SSHKeyMetadata>& records) = 0;

    virtual void mergePasswords(const std::vector<PasswordMetadata>& records) = 0;
    virtual void mergeAPIKeys(const std::vector<APIKeyMetadata>& records) = 0;
    virtual void mergeCertificates(const std::vector<CertificateMetadata>& records) = 0;
    virtual void mergeNotes(const std::vector<SecureNoteMetadata>& records) = 0;
    virtual void mergeSSHKeys(const std::vector<SSHKeyMetadata>& records) = 0;
    // The same merge, given the records' stored form made ahead (on another
    // thread, while the caller was busy elsewhere): a store that codes the
    // records into that form anyway takes it instead of making it again.
    // `stored` must be vaultRecordsInStoredForm of `records`, in their
    // order or in item order (the order the merge sorts the list into).
    virtual void mergeInStoredForm(const std::vector<PasswordMetadata>& records,
                                   std::vector<PasswordMetadata> /*stored*/) {
        mergePasswords(records);
    }
    virtual void mergeInStoredForm(const std::vector<APIKeyMetadata>& records,
                                   std::vector<APIKeyMetadata> /*stored*/) {
        mergeAPIKeys(records);
    }
    virtual void mergeInStoredForm(const std::vector<CertificateMetadata>& records,
                                   std::vector<CertificateMetadata> /*stored*/) {
        mergeCertificates(records);
    }
    virtual void mergeInStoredForm(const std::vector<SecureNoteMetadata>& records,
                                   std::vector<SecureNoteMetadata> /*stored*/) {
        mergeNotes(records);
    }
    virtual void mergeInStoredForm(const std::vector<SSHKeyMetadata>& records,
                                   std::vector<SSHKeyMetadata> /*stored*/) {
        mergeSSHKeys(records);
    }
    // Makes ahead, on any thread, the texts a later merge of `stored` (a
    // stored form made ahead) would make of them when it writes: that merge
    // then only checks them. Nothing changes in what is stored or read.
    virtual void prepareTextsInStoredForm(std::span<const PasswordMetadata> /*stored*/) {}
    virtual void prepareTextsInStoredForm(std::span<const APIKeyMetadata> /*stored*/) {}
    virtual void prepareTextsInStoredForm(std::span<const CertificateMetadata> /*stored*/) {}
    virtual void prepareTextsInStoredForm(std::span<const SecureNoteMetadata> /*stored*/) {}
    virtual void prepareTextsInStoredForm(std::span<const SSHKeyMetadata> /*stored*/) {}

    virtual void removeItems(VaultItemType type, const std::set<platform::Uuid>& ids) = 0;

    virtual void recordPasswordTombstones(const std::vector<PasswordDeletionTombstone>& tombstones) = 0;
    virtual void saveAPIKeyTombstones(const std::vector<APIKeyDeletionTombstone>& tombstones) = 0;
    virtual void saveCertificateTombstones(const std::vector<CertificateDeletionTombstone>& tombstones) = 0;
    virtual void saveNoteTombstones(const std::vector<NoteDeletionTombstone>& tombstones) = 0;
    virtual void saveSSHKeyTombstones(const std::vector<SSHKeyDeletionTombstone>& tombstones) = 0;

    virtual VaultFolderMap loadFolders() = 0;
    virtual void saveFolders(const VaultFolderMap& folders) = 0;
    virtual void mergeFolders(const VaultFolderMap& folders) = 0;
    virtual VaultFolderMap changeFolders(const VaultFolderMap& before, const VaultFolderMap& after) = 0;
    virtual std::vector<VaultFolderState> loadFolderStates() = 0;
    virtual void saveFolderStates(const std::vector<VaultFolderState>& states) = 0;
};

// The secret-free half of the vault in the keychain: per item kind one JSON
// array of records and one of deletion tombstones, beside them the folder
// lists and folder states. Every call asks the keychain afresh, so the app,
// the bridge and the SSH agent see each other's changes; but a record or
// tombstone list is decoded again only when the version of a copy it was
// decoded from changed, and then a record list only in the records whose
// text differs from the copy's last read. A list this store wrote under its
// lock is kept as written, so the next change applies to it without
// decoding.
//
// A load merges every copy of a key by identifier (the later `modifiedAt`
// wins, the copy read first on a tie) and sorts what it combined, keeps
// the order of a lone copy, hides records that a tombstone of
// their kind dates at or after their `modifiedAt`, and repairs the local
// copy: record lists when it is missing, tombstone lists also when it
// differs. Loads write nothing while the reconciliation run reads. Every
// write, and the read and merge before it, runs under the store's lock, so
// concurrent saves of several processes all stand.
//
// JSON is compact; dates are ISO-8601 text in UTC with whole seconds, and a
// stored date with a fraction fails the load. Load failures are
// MetadataLoadError; write failures come unchanged from the keychain.
class VaultMetadataStore final : public VaultMetadataStoring {
public:
    // The kinds' keys, as their descriptions keep them.
    static constexpr const char* kPasswordsKey = vaultItemKind(VaultItemType::password).metadataKey.data();
    static constexpr const char* kAPIKeysKey = vaultItemKind(VaultItemType::apiKey).metadataKey.data();
    static constexpr const char* kCertificatesKey =
        vaultItemKind(VaultItemType::certificate).metadataKey.data();
    static constexpr const char* kNotesKey = vaultItemKind(VaultItemType::secureNote).metadataKey.data();
    static constexpr const char* kSSHKeysKey = vaultItemKind(VaultItemType::sshKey).metadataKey.data();
    static constexpr const char* kPasswordTombstonesKey =
        vaultItemKind(VaultItemType::password).tombstoneKey.data();
    static constexpr const char* kAPIKeyTombstonesKey =
        vaultItemKind(VaultItemType::apiKey).tombstoneKey.data();
    static constexpr const char* kCertificateTombstonesKey =
        vaultItemKind(VaultItemType::certificate).tombstoneKey.data();
    static constexpr const char* kNoteTombstonesKey =
        vaultItemKind(VaultItemType::secureNote).tombstoneKey.data();
    static constexpr const char* kSSHKeyTombstonesKey =
        vaultItemKind(VaultItemType::sshKey).tombstoneKey.data();
    static constexpr const char* kFoldersKey = "vault_folders";
    static constexpr const char* kFolderStatesKey = "vault_folder_states";

    // Names of the legacy metadata files, which only their migration reads.
    static constexpr const char* kPasswordsFileName = "vault_passwords_metadata.json";
    static constexpr const char* kCertificatesFileName = "vault_certificates_metadata.json";
    static constexpr const char* kNotesFileName = "vault_notes_metadata.json";
    static constexpr const char* kSSHKeysFileName = "vault_sshkeys_metadata.json";
    static constexpr const char* kFoldersFileName = "vault_folders.json";

    static constexpr const char* kLockFileName = "vault-metadata.lock";

    // The one of the installed DataServices (std::logic_error when none is
    // installed). Composition roots only.
    static VaultMetadataStore& shared();

    VaultMetadataStore(VaultMetadataKeychainStoring& keychain, const LegacyICloudSyncReconciler& reconciler,
                       std::optional<std::filesystem::path> documentsDirectoryOverride = std::nullopt,
                       std::filesystem::path lockFile = MetadataStoreLock::defaultLockFile(kLockFileName));

    const std::optional<std::filesystem::path>& documentsDirectoryOverride() const noexcept {
        return documentsDirectoryOverride_;
    }

    std::optional<platform::KeychainChangeStamp> changeStamp() override;
    void underWriteLock(const std::function<void()>& work) override { lock_.run(work); }

    // Changes since the stamp come from another writer, or from a write of
    // this store that cannot be followed, whenever the stamp differs.
    VaultListStamp listStamp(VaultItemType type) override;
    VaultListStamp followLastWrite(VaultItemType type, const VaultListStamp& held,
                                   std::vector<platform::Uuid>& changed) override;
    bool settleList(std::vector<PasswordMetadata>& list, const VaultListStamp& stamp,
                    const std::unordered_set<platform::Uuid>& changed) override;
    bool settleList(std::vector<APIKeyMetadata>& list, const VaultListStamp& stamp,
                    const std::unordered_set<platform::Uuid>& changed) override;
    bool settleList(std::vector<CertificateMetadata>& list, const VaultListStamp& stamp,
                    const std::unordered_set<platform::Uuid>& changed) override;
    bool settleList(std::vector<SecureNoteMetadata>& list, const VaultListStamp& stamp,
                    const std::unordered_set<platform::Uuid>& changed) override;
    bool settleList(std::vector<SSHKeyMetadata>& list, const VaultListStamp& stamp,
                    const std::unordered_set<platform::Uuid>& changed) override;

    // The kind's visible records: in the order of their stored array when
    // there is one copy of it, which is the vault's manual order; combined
    // from several copies, in record order (by name, localized and
    // case-insensitive).
    std::vector<PasswordMetadata> loadPasswords() override;
    std::vector<APIKeyMetadata> loadAPIKeys() override;
    std::vector<CertificateMetadata> loadCertificates() override;
    std::vector<SecureNoteMetadata> loadNotes() override;
    std::vector<SSHKeyMetadata> loadSSHKeys() override;
    // The kept list itself when no tombstone hides any of it.
    std::shared_ptr<const std::vector<PasswordMetadata>> sharedPasswords() override;
    std::shared_ptr<const std::vector<APIKeyMetadata>> sharedAPIKeys() override;
    std::shared_ptr<const std::vector<CertificateMetadata>> sharedCertificates() override;
    std::shared_ptr<const std::vector<SecureNoteMetadata>> sharedNotes() override;
    std::shared_ptr<const std::vector<SSHKeyMetadata>> sharedSSHKeys() override;

    // The kind's tombstones, one per identifier, ascending by date.
    std::vector<PasswordDeletionTombstone> loadPasswordTombstones() override;
    std::vector<APIKeyDeletionTombstone> loadAPIKeyTombstones() override;
    std::vector<CertificateDeletionTombstone> loadCertificateTombstones() override;
    std::vector<NoteDeletionTombstone> loadNoteTombstones() override;
    std::vector<SSHKeyDeletionTombstone> loadSSHKeyTombstones() override;

    // The list replaces the stored array as given: no merge, no sort, no
    // removal of duplicates.
    void savePasswords(const std::vector<PasswordMetadata>& records) override;
    void saveAPIKeys(const std::vector<APIKeyMetadata>& records) override;
    void saveCertificates(const std::vector<CertificateMetadata>& records) override;
    void saveNotes(const std::vector<SecureNoteMetadata>& records) override;
    void saveSSHKeys(const std::vector<SSHKeyMetadata>& records) override;

    // The list is merged into the visible stored records (on equal dates the
    // given record wins); records hidden by tombstones leave the array.
    void mergePasswords(const std::vector<PasswordMetadata>& records) override;
    void mergeAPIKeys(const std::vector<APIKeyMetadata>& records) override;
    void mergeCertificates(const std::vector<CertificateMetadata>& records) override;
    void mergeNotes(const std::vector<SecureNoteMetadata>& records) override;
    void mergeSSHKeys(const std::vector<SSHKeyMetadata>& records) override;
    void mergeInStoredForm(const std::vector<PasswordMetadata>& records,
                           std::vector<PasswordMetadata> stored) override;
    void mergeInStoredForm(const std::vector<APIKeyMetadata>& records,
                           std::vector<APIKeyMetadata> stored) override;
    void mergeInStoredForm(const std::vector<CertificateMetadata>& records,
                           std::vector<CertificateMetadata> stored) override;
    void mergeInStoredForm(const std::vector<SecureNoteMetadata>& records,
                           std::vector<SecureNoteMetadata> stored) override;
    void mergeInStoredForm(const std::vector<SSHKeyMetadata>& records,
                           std::vector<SSHKeyMetadata> stored) override;
    void prepareTextsInStoredForm(std::span<const PasswordMetadata> stored) override;
    void prepareTextsInStoredForm(std::span<const APIKeyMetadata> stored) override;
    void prepareTextsInStoredForm(std::span<const CertificateMetadata> stored) override;
    void prepareTextsInStoredForm(std::span<const SecureNoteMetadata> stored) override;
    void prepareTextsInStoredForm(std::span<const SSHKeyMetadata> stored) override;

    // Removes the records with these identifiers from the visible stored
    // records of the kind, reading and writing under one hold of the lock so
    // that records another process adds meanwhile stay.
    void removeItems(VaultItemType type, const std::set<platform::Uuid>& ids) override;

    // The tombstones are merged into the stored ones; a date only moves
    // forward.
    void recordPasswordTombstones(const std::vector<PasswordDeletionTombstone>& tombstones) override;
    void saveAPIKeyTombstones(const std::vector<APIKeyDeletionTombstone>& tombstones) override;
    void saveCertificateTombstones(const std::vector<CertificateDeletionTombstone>& tombstones) override;
    void saveNoteTombstones(const std::vector<NoteDeletionTombstone>& tombstones) override;
    void saveSSHKeyTombstones(const std::vector<SSHKeyDeletionTombstone>& tombstones) override;

    // The union of every copy's folders in normal form, without the folders
    // that folder states hide. Writes nothing back.
    VaultFolderMap loadFolders() override;
    // The map in normal form replaces the stored one.
    void saveFolders(const VaultFolderMap& folders) override;
    // Stores the union of `folders` and the visible stored map.
    void mergeFolders(const VaultFolderMap& folders) override;
    // Applies to the visible stored map only what differs between `before`
    // and `after`: the paths `after` adds and those it takes out. The read
    // and the write run under one hold of the lock, so folders another
    // process stored since `before` was read stay. Returns the map stored.
    VaultFolderMap changeFolders(const VaultFolderMap& before, const VaultFolderMap& after) override;
    // One state per kind and normalised path, the newest (the copy read first
    // on a tie), in folder-state order. Writes nothing back.
    std::vector<VaultFolderState> loadFolderStates() override;
    // Merges the states into the stored ones; on equal times the given one
    // wins.
    void saveFolderStates(const std::vector<VaultFolderState>& states) override;

    // Building blocks, also for the legacy reconciliation.

    // The copies of `key`, one per storage scope; failures pass unchanged.
    std::vector<KeychainDataCandidate> readKeychainCandidates(const std::string& key);
    // Writes the local copy of `key` under the store's lock.
    void writeKeychainValue(std::span<const std::uint8_t> data, const std::string& key);

    // The merged records or tombstones of every copy of `key`, repairing the
    // local copy as described above. Instantiated for the five record and
    // the five tombstone types.
    template <class Record>
    std::vector<Record> loadMetadataList(const std::string& key);
    template <class Tombstone>
    std::vector<Tombstone> loadTombstoneList(const std::string& key);

    // The union by identifier, sorted by the kind's order. The later date
    // (`modifiedAt`, or `deletedAt` for tombstones) wins; on equal dates the
    // existing element when `keepExistingOnTie`, else the incoming one.
    // Taken by value: a list handed over is merged without a copy of each
    // element.
    template <class Element>
    static std::vector<Element> mergeByID(std::vector<Element> incoming, std::vector<Element> existing,
                                          bool keepExistingOnTie);

    // The store's JSON coding of an array. Decoding fails with decodeFailed.
    template <class Element>
    static std::string encodeList(const std::vector<Element>& elements);
    template <class Element>
    static std::vector<Element> decodeList(const platform::SecretBytes& bytes);

    // Every secret-store key an item of the kind behind `metadataKey` can
    // have; empty for any other key.
    static std::set<std::string> secretKeysForItems(const std::string& metadataKey,
                                                    const std::vector<platform::Uuid>& ids);

    // Folder building blocks.
    static std::optional<VaultFolderMap> decodeFolderMap(std::string_view bytes);
    static VaultFolderMap normalizedFolderMap(const VaultFolderMap& folders);
    static VaultFolderMap mergeFolderMaps(const VaultFolderMap& incoming, const VaultFolderMap& accumulated);
    // Paths in normal form; states whose path is left empty are dropped.
    static std::vector<VaultFolderState> normalizedFolderStates(const std::vector<VaultFolderState>& states);
    static VaultFolderMap applyFolderStates(const VaultFolderMap& folders,
                                            const std::vector<VaultFolderState>& states);
    // Hidden when a deletion covers the folder (its own path or a parent's)
    // and no state of its own marks it existing after the latest such
    // deletion.
    static bool isFolderVisible(const std::string& path, const std::vector<VaultFolderState>& statesOfKind);
    // By the kind's raw text, then by path, localized and case-insensitive.
    static bool folderStateOrder(const VaultFolderState& a, const VaultFolderState& b);

private:
    // What a list this store wrote is known to be beside the other list of
    // its kind.
    struct KeptAs {
        // For records: the serial of a tombstone read that hides none of
        // them, 0 when none is known to.
        std::uint64_t visibleUnder = 0;
        // For tombstones: the serial of the read the write started from, and
        // the identifiers whose dates it set; 0 and none when not known.
        std::uint64_t follows = 0;
        std::vector<platform::Uuid> dated{};
    };
    template <class Element>
    struct ListRead {
        std::vector<Element> merged;
        bool needsWriteBack = false;
        // For tombstones: the latest date per identifier, made once per list
        // rather than once per record list it filters.
        std::unordered_map<platform::Uuid, platform::Date> latestDeletions;
        // Kept by this store after its own write: the list its kept texts
        // were last made from.
        bool asWritten = false;
        // Unique to this read within the process, for the list stamps.
        std::uint64_t serial = 0;
        KeptAs kept{};
        // For records: false when the list keeps a hand-made order, so a
        // change may not count on finding a record's place by its name.
        bool inItemOrder = true;
    };
    // The last write of one kind's records or tombstones this store kept:
    // the stamps of the visible records before and after it, and the
    // identifiers it could change.
    struct LastWrite {
        VaultListStamp before;
        VaultListStamp after;
        std::vector<platform::Uuid> ids;
    };
    struct CachedList {
        KeychainCopyVersions versions;
        std::shared_ptr<void> read; // a ListRead of the key's element type
        std::uint64_t serial = 0;   // that read's
        // The keychain's change stamp as it stood before `versions` were
        // last found standing: while it stays, nothing has been committed
        // since and the versions need no second look.
        std::optional<platform::KeychainChangeStamp> confirmedAt;
    };

    template <class Element>
    static std::shared_ptr<ListRead<Element>> makeRead(std::vector<Element> merged, bool needsWriteBack);
    // What `read` gives for `key`, or what it gave before while the copies'
    // versions stand.
    template <class Element, class Read>
    std::shared_ptr<const ListRead<Element>> readThroughCache(const std::string& key, const Read& read);
    // loadMetadataList and loadTombstoneList without copying the list.
    template <class Record>
    std::shared_ptr<const ListRead<Record>> readMetadataList(const std::string& key);
    template <class Tombstone>
    std::shared_ptr<const ListRead<Tombstone>> readTombstoneList(const std::string& key);
    // The list `read` holds, for a change under the store's lock: no longer
    // kept, and moved rather than copied when nobody else holds it.
    // `asWritten` tells whether it is the list this store wrote last.
    template <class Element>
    std::vector<Element> takeForChange(const std::string& key, std::shared_ptr<const ListRead<Element>> read,
                                       bool* asWritten = nullptr);
    // The kind's visible records to change under the store's lock.
    // `before`, when given, gets the stamp of the visible records taken;
    // `tombstones`, when given, the tombstone read they are visible under.
    // The records of `leaving` may be left in, hidden or not: the caller
    // takes them out.
    // `inItemOrder`, when given, tells whether the records taken stand in
    // item order.
    template <class Record, class Tombstone>
    std::vector<Record> takeVisibleForChange(const char* recordKey, const char* tombstoneKey,
                                             bool* asWritten = nullptr, VaultListStamp* before = nullptr,
                                             std::shared_ptr<const ListRead<Tombstone>>* tombstones = nullptr,
                                             const std::set<platform::Uuid>* leaving = nullptr,
                                             bool* inItemOrder = nullptr);
    // Writes the list as the local copy of `key` and keeps it for the next
    // read when that copy is the only one. Only under the store's lock,
    // where no other writer can come between the write and its version.
    // `changed`, when given, names the only elements that can differ from
    // those of the last write of `key`.
    // `keptAs` goes with the read kept.
    // Returns the serial of the read kept, 0 when none is.
    // `inItemOrder` goes with it too.
    template <class Element>
    std::uint64_t writeAndKeep(std::vector<Element> elements, const char* key,
                               const std::unordered_set<platform::Uuid>* changed, KeptAs keptAs,
                               bool inItemOrder = true);
    // The read kept for `key`, none when none is.
    template <class Element>
    std::shared_ptr<const ListRead<Element>> keptRead(const std::string& key);
    void forget(const std::string& key);
    // The serial of the read kept for `key`, 0 when none is.
    std::uint64_t keptSerial(const std::string& key);
    void noteLastWrite(VaultItemType type, LastWrite write);
    template <class Record, class Tombstone>
    VaultListStamp stampOf(const char* recordKey, const char* tombstoneKey);
    template <class Record, class Tombstone>
    bool settle(std::vector<Record>& list, const VaultListStamp& stamp,
                const std::unordered_set<platform::Uuid>& changed, const char* recordKey,
                const char* tombstoneKey);
    // encodeList, reusing the text of every element that is unchanged since
    // the last write of `key`, handed to `write` where it is kept (a long
    // list's text is not copied on its way to the keychain) with how it
    // stands to the text made before.
    template <class Element, class Write>
    void encodeForWrite(const std::vector<Element>& elements, const std::string& key,
                        const std::unordered_set<platform::Uuid>* changed, const Write& write);
    // The RecordArrayText encodeForWrite of `key` uses; under textsMutex_.
    template <class Element>
    RecordArrayText<Element>& textsOf(const std::string& key);
    template <class Element>
    void offerTexts(std::span<const Element> stored, const std::string& key);

    std::vector<KeychainDataCandidate> readCandidatesForLoad(const std::string& key);
    // Hands `use` the records of `bytes`, the copy at place `copy` among the
    // copies of `key`, decoding only the elements whose text the last decoding
    // of that copy did not meet. Fails as decodeList does.
    // `kept`, when given, is the read this store keeps for `key`.
    template <class Record, class Use>
    void decodeReusing(const std::string& key, std::size_t copy, const platform::SecretBytes& bytes,
                       const ListRead<Record>* kept, const Use& use, std::uint64_t* decoding);
    // The read of serial `serial` holds the records that `decoding` of
    // `copy` (decodeReusing's) gave, place for place.
    void noteDecodingKept(const std::string& key, std::size_t copy, std::uint64_t decoding,
                          std::uint64_t serial);
    template <class Record, class Tombstone>
    std::vector<Record> loadVisible(const char* recordKey, const char* tombstoneKey);
    template <class Record, class Tombstone>
    std::shared_ptr<const std::vector<Record>> sharedVisible(const char* recordKey, const char* tombstoneKey);
    template <class Record, class Tombstone>
    void mergeRecords(const std::vector<Record>& records, const char* recordKey, const char* tombstoneKey,
                      std::optional<std::vector<Record>> inStoredForm = std::nullopt);
    template <class Record, class Tombstone>
    void removeRecords(const std::set<platform::Uuid>& ids, const char* recordKey, const char* tombstoneKey);
    template <class Tombstone>
    void recordTombstones(const std::vector<Tombstone>& tombstones, const char* tombstoneKey,
                          const char* recordKey);
    template <class Element>
    void saveList(const std::vector<Element>& elements, const char* key);

    VaultMetadataKeychainStoring& keychain_;
    const LegacyICloudSyncReconciler& reconciler_;
    std::optional<std::filesystem::path> documentsDirectoryOverride_;
    MetadataStoreLock lock_;
    std::mutex cacheMutex_;
    std::unordered_map<std::string, CachedList> cache_;
    // Held from the making of a text until its write is done.
    std::mutex textsMutex_;
    // A RecordArrayText of the key's element type per key.
    std::unordered_map<std::string, std::shared_ptr<void>> texts_;
    std::map<VaultItemType, LastWrite> lastWrites_;
    struct DecodedCopy {
        // A DecodedArrayText of the key's record type.
        std::shared_ptr<void> decoded;
        // The serial of the read made from its last decoding, place for
        // place; 0 when none is known to be.
        std::uint64_t keptAs = 0;
        // Which decoding it holds, unique within the store.
        std::uint64_t decoding = 0;
    };
    std::mutex decodedMutex_;
    // Per key and copy.
    std::unordered_map<std::string, DecodedCopy> decoded_;
    std::uint64_t decodings_ = 0;
};

// The bytes of the first copy of `key` that has bytes, in the store's scope
// order, for the migration of legacy metadata files; none when no copy has
// any. Writes nothing; failures of the read pass unchanged.
std::optional<platform::SecretBytes> legacyMetadataKeysForMigration(const std::string& key,
                                                                    VaultMetadataKeychainStoring& keychain);

} // namespace quorvel
