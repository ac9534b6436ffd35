// The vault repository's construction, state, tombstones, changed-kind
// saving, snapshot and the import and export entries.

#include "KeysteadData/Vault/VaultRepository.hpp"

#include "KeysteadData/Metadata/SplicedList.hpp"

#include "KeysteadData/Vault/VaultCLIMetadataSnapshot.hpp"
#include "KeysteadData/Vault/VaultCLIMetadataSnapshotStore.hpp"
#include "KeysteadData/Vault/VaultKeychainStore.hpp"
#include "KeysteadData/Vault/VaultMetadataStore.hpp"
#include "KeysteadData/Vault/VaultRepositoryKinds.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/ProtectionBoundary/OutsideFiles.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace quorvel {

using platform::Date;
using platform::Uuid;
using vaultkinds::Kind;

// Only references and pointers are kept, except for the notifier, which is held by value. The
// executor, the clock and a snapshot store that is given must outlive the repository, because its
// destructor may still use them to write a last snapshot. The last two pointers and the snapshot
// store may be null, and each use checks for that first.
VaultRepository::VaultRepository(VaultKeychainStoring& keychain, VaultMetadataStoring& metadataStore,
                                 VaultCLIMetadataSnapshotStoring* cliMetadataSnapshotStore,
                                 VaultExternalChangeNotifier notifier, const platform::Clock& clock,
                                 platform::MainExecutor& mainExecutor,
                                 LegacyReconciliationGuarding* legacyReconciliation,
                                 VaultImportExportServing* importExportService)
    : keychain_(keychain), metadataStore_(metadataStore), cliMetadataSnapshotStore_(cliMetadataSnapshotStore),
      notifier_(notifier), clock_(clock), legacyReconciliation_(legacyReconciliation),
      importExportService_(importExportService), mainExecutor_(mainExecutor) {}

void VaultRepository::requireMainThread() const {
    // A wrong thread is a programming error, so it is reported as a logic_error. The public
    // operations here call this before they touch the lists, which no lock protects.
    if (!mainExecutor_.isMainThread()) {
        throw std::logic_error("VaultRepository used off the main thread");
    }
}

bool VaultRepository::isEmpty() const noexcept {
    return totalItemCount() == 0;
}

std::int64_t VaultRepository::totalItemCount() const noexcept {
    // The sizes are unsigned, so the sum is cast once to the signed type that the counts of this
    // class use.
    return static_cast<std::int64_t>(passwords_.size() + apiKeys_.size() + certificates_.size() +
                                     notes_.size() + sshKeys_.size());
}

Date VaultRepository::currentTime() const {
    // A reading of 12:00:00.9 becomes 12:00:00. Without the rounding, an item dated in memory
    // could compare as later than its own stored copy, which has lost the fraction.
    return platform::floorToWholeSeconds(clock_.now());
}

void VaultRepository::ensureReconciledForMutation() {
    // A repository built without a guard has no legacy move to wait for, so its mutations go
    // ahead.
    if (legacyReconciliation_ != nullptr) {
        legacyReconciliation_->guardMutation();
    }
}

void VaultRepository::ensureMutationAllowed() {
    // The thread is checked first, so a call from the wrong thread fails before the guard can
    // start any work.
    requireMainThread();
    ensureReconciledForMutation();
}

void VaultRepository::reload() {
    requireMainThread();
    // The clock is read once here and passed on, so the whole reload judges expiry against a
    // single moment.
    reload(currentTime());
}

void VaultRepository::reloadIfChanged() {
    requireMainThread();
    reloadIfChanged(currentTime());
}

// MARK: snapshot

VaultRepository::~VaultRepository() {
    // An exception that leaves a destructor ends the process, so even the thread check inside the
    // flush must not escape. The flush is virtual, but during destruction the call reaches this
    // class's own version, not a subclass's.
    try {
        flushCLIMetadataSnapshot();
    } catch (...) {
        // Nobody is left to report it to; the next change writes it again.
    }
}

// Gives up all that is known about how the held list relates to the stored one and to the last
// snapshot. It runs before a caller gets the list to change freely, so the revision moves on even
// if the caller then changes nothing.
void VaultRepository::forgetListState(VaultItemType type) noexcept {
    ++revision_;
    listStamps_[kindIndex(type)] = {};
    unsettled_[kindIndex(type)].clear();
    auto& changes = snapshotChanges_[kindIndex(type)];
    // With the flag set the whole kind is compared at the next snapshot, so single identifiers
    // would add nothing and the set is emptied.
    changes.all = true;
    changes.ids.clear();
}

void VaultRepository::followStoredList(VaultItemType type) {
    ++revision_;
    auto& stamp = listStamps_[kindIndex(type)];
    std::vector<Uuid> changed;
    // The store is given the old stamp and returns the new one, filling in the items its last
    // write changed. An empty stamp means the held list can no longer be tied to the stored one.
    stamp = metadataStore_.followLastWrite(type, stamp, changed);
    auto& unsettled = unsettled_[kindIndex(type)];
    if (stamp) {
        // The items are added to those already waiting, since several writes may follow one
        // another before the held list is settled.
        unsettled.insert(changed.begin(), changed.end());
    } else {
        // Unsettled items have meaning only relative to a stamp. Without one the list has to be
        // read again in full, so the names are dropped.
        unsettled.clear();
    }
}

void VaultRepository::noteSnapshotChange(VaultItemType type, const Uuid& id) {
    ++revision_;
    auto& changes = snapshotChanges_[kindIndex(type)];
    // Once the whole kind counts as changed, naming one item would narrow nothing, so the set
    // stays empty until a snapshot is handed over.
    if (!changes.all) {
        changes.ids.insert(id);
    }
}

void VaultRepository::refreshCLIMetadataSnapshot() {
    ++revision_;
    requireMainThread();
    // Whoever asks from outside the item changes may have changed anything.
    for (auto& changes : snapshotChanges_) {
        changes.all = true;
        changes.ids.clear();
    }
    scheduleCLIMetadataSnapshot();
}

void VaultRepository::scheduleCLIMetadataSnapshot() {
    requireMainThread();
    if (cliMetadataSnapshotStore_ == nullptr) {
        return;
    }
    // Every change of a burst lands before the task runs, so the file is
    // written once, with the last state.
    snapshotOutOfDate_ = true;
    // The out-of-date mark above is set even when a task is already waiting. A direct flush may
    // have cleared it in the meantime, and the waiting task would then find nothing to write and
    // miss this change.
    if (snapshotTaskPosted_) {
        return;
    }
    snapshotTaskPosted_ = true;
    mainExecutor_.post([this, token = std::weak_ptr<int>(snapshotTaskToken_)] {
        // The repository lives on the main thread, so it cannot go between
        // this check and the write.
        if (token.expired()) {
            return;
        }
        // Cleared before the write, so that a change made after a failed write can post a new
        // task. Cleared afterwards, an exception would leave it set and no further task would ever
        // be posted.
        snapshotTaskPosted_ = false;
        flushCLIMetadataSnapshot();
    });
}

void VaultRepository::flushCLIMetadataSnapshot() {
    requireMainThread();
    // This makes a second flush free: when a direct flush has already written the state, the task
    // posted earlier ends here.
    if (cliMetadataSnapshotStore_ == nullptr || !snapshotOutOfDate_) {
        return;
    }
    const auto lists = snapshotLists();
    // The bookkeeping below runs only if this call returns. If it throws, the mark, the changed
    // items and the last serial all stay as they were, so the next attempt covers the same changes
    // again.
    cliMetadataSnapshotStore_->saveLists(lists);
    snapshotHandover_ = lists.serial;
    for (auto& changes : snapshotChanges_) {
        changes.all = false;
        changes.ids.clear();
    }
    snapshotOutOfDate_ = false;
}

VaultCLIMetadataSnapshotLists VaultRepository::snapshotLists() {
    // The counter is shared by all repositories of the process, so no two handovers get the same
    // serial. The first is 1, which leaves the initial 0 of snapshotHandover_ to mean that nothing
    // was handed over yet. A serial whose save failed is skipped, and `since` still names the last
    // one that succeeded.
    static std::atomic<std::uint64_t> handovers{0};
    VaultCLIMetadataSnapshotLists lists{.savedAt = currentTime(),
                                        .passwords = passwords_,
                                        .apiKeys = apiKeys_,
                                        .certificates = certificates_,
                                        .notes = notes_,
                                        .sshKeys = sshKeys_,
                                        .folders = folders_,
                                        .since = snapshotHandover_,
                                        .serial = ++handovers};
    for (std::size_t index = 0; index < snapshotChanges_.size(); ++index) {
        // A null entry tells the store that the changes of this kind are unknown. Otherwise the
        // entry points into snapshotChanges_, so the result must be used before those sets are
        // cleared or altered.
        lists.changed[index] = snapshotChanges_[index].all ? nullptr : &snapshotChanges_[index].ids;
    }
    return lists;
}

// Fewer records to bring up to date than this are left to the task: a
// worker costs more than it takes off.
constexpr std::size_t kSnapshotRecordsBesideAWorker = 64;

VaultRepository::PreparedSnapshot::~PreparedSnapshot() {
    // Destroying a thread that is still joinable terminates the process. Joining here also keeps
    // lists_ and the repository's lists in place until the worker has stopped reading them,
    // including when the change fails with an exception.
    if (worker_.joinable()) {
        worker_.join();
    }
}

void VaultRepository::PreparedSnapshot::start() {
    auto& repository = repository_;
    if (repository.cliMetadataSnapshotStore_ == nullptr) {
        return;
    }
    // The order must be that of kindIndex, because the same index picks the kind's entry in
    // snapshotChanges_ below.
    const std::array<std::size_t, 5> held{repository.passwords_.size(), repository.apiKeys_.size(),
                                          repository.certificates_.size(), repository.notes_.size(),
                                          repository.sshKeys_.size()};
    std::size_t toCompare = 0;
    for (std::size_t index = 0; index < held.size(); ++index) {
        const auto& changes = repository.snapshotChanges_[index];
        // A kind costs its full length only when its changes are unknown. With 5000 passwords of
        // which 3 are named and 61 notes with unknown changes, the sum is 3 + 61 = 64, which is
        // just enough for a worker.
        toCompare += changes.all ? held[index] : changes.ids.size();
    }
    if (toCompare < kSnapshotRecordsBesideAWorker) {
        return;
    }
    // The worker reads the held lists and the changes named; this thread
    // only commits the keychain until the worker is joined.
    lists_.emplace(repository.snapshotLists());
    try {
        worker_ = std::thread([this] {
            // An exception that leaves a thread's function would terminate the process, so it ends
            // here and prepared_ stays false.
            try {
                prepared_ = repository_.cliMetadataSnapshotStore_->prepareLists(*lists_);
            } catch (...) {
                // Nothing written and nothing handed over: the task makes
                // the whole text itself.
            }
        });
    } catch (const std::system_error&) {
        // No thread to be had: the task makes the text, as without one.
        lists_.reset();
    }
}

void VaultRepository::PreparedSnapshot::handOver() {
    // Nothing is joinable when start was never called, chose not to use a worker or got no thread.
    // The recorded changes then stay for the ordinary write.
    if (!worker_.joinable()) {
        return;
    }
    // prepared_ is written by the worker without a lock, so it may be read only after this join.
    worker_.join();
    if (!prepared_) {
        return;
    }
    // The next lists name this serial as their `since` and carry only the changes made from here
    // on. snapshotOutOfDate_ is left alone, because the text is prepared but the task still has to
    // write it.
    repository_.snapshotHandover_ = lists_->serial;
    for (auto& changes : repository_.snapshotChanges_) {
        changes.all = false;
        changes.ids.clear();
    }
}

// MARK: tombstones

template <VaultItemType Type, class Record>
void VaultRepository::recordTombstones(const std::set<Uuid>& ids, Date now,
                                       const std::vector<Record>* source) {
    if (ids.empty()) {
        return;
    }
    // With `source` the dates come from that list, so items that the held list no longer shows can
    // still be dated.
    const auto& records = source != nullptr ? *source : heldList<Type>();
    // Only the dates of the items deleted: one delete in a long list costs
    // a scan, not a map of every item, and the scan ends once every item
    // deleted was met.
    std::unordered_map<Uuid, Date> modified;
    std::size_t unmet = ids.size();
    // A few identifiers are scanned, not looked up in the tree, for each
    // record the scan passes.
    const std::unordered_set<Uuid> deleting(ids.begin(), ids.end());
    const ChangedIdentifiers named(deleting);
    for (const auto& record : records) {
        // Only the first record of an identifier counts, because try_emplace refuses a second and
        // unmet then stays as it is. An identifier that no record has keeps unmet above zero, so
        // the scan runs to the end of the list.
        if (named.contains(record.id()) &&
            modified.try_emplace(record.id(), record.common.modifiedAt).second && --unmet == 0) {
            break;
        }
    }
    std::vector<typename Kind<Type>::Tombstone> tombstones;
    for (const auto& id : ids) {
        Date deletedAt = now;
        // Dated after the item's last change, so that the stored copy of the
        // item is hidden even when the clock of its writer ran ahead.
        if (const auto found = modified.find(id); found != modified.end()) {
            // If now is 10:00:00 and the item was changed at 10:00:05 by a faster clock, the
            // tombstone is dated 10:00:06. An item changed at 09:00:00 gets 10:00:00, as does an
            // identifier without a record.
            deletedAt = std::max(now, found->second + std::chrono::seconds(1));
        }
        tombstones.push_back({id, deletedAt});
    }
    // All tombstones go to the store in one call, so deleting many items does not cost one write
    // each.
    Kind<Type>::storeTombstones(metadataStore_, tombstones);
}

// This and the four calls after it check the thread on behalf of the shared template, which reads
// the held lists without a check of its own.
void VaultRepository::recordPasswordTombstones(const std::set<Uuid>& ids, Date now,
                                               const std::vector<PasswordMetadata>* source) {
    requireMainThread();
    recordTombstones<VaultItemType::password>(ids, now, source);
}
void VaultRepository::recordAPIKeyTombstones(const std::set<Uuid>& ids, Date now,
                                             const std::vector<APIKeyMetadata>* source) {
    requireMainThread();
    recordTombstones<VaultItemType::apiKey>(ids, now, source);
}
void VaultRepository::recordCertificateTombstones(const std::set<Uuid>& ids, Date now,
                                                  const std::vector<CertificateMetadata>* source) {
    requireMainThread();
    recordTombstones<VaultItemType::certificate>(ids, now, source);
}
void VaultRepository::recordNoteTombstones(const std::set<Uuid>& ids, Date now,
                                           const std::vector<SecureNoteMetadata>* source) {
    requireMainThread();
    recordTombstones<VaultItemType::secureNote>(ids, now, source);
}
void VaultRepository::recordSSHKeyTombstones(const std::set<Uuid>& ids, Date now,
                                             const std::vector<SSHKeyMetadata>* source) {
    requireMainThread();
    recordTombstones<VaultItemType::sshKey>(ids, now, source);
}

// MARK: changed kinds

std::int64_t VaultRepository::saveChangedKinds(const VaultChangeCounts& counts) {
    requireMainThread();
    const std::int64_t total =
        counts.passwords + counts.apiKeys + counts.certificates + counts.notes + counts.sshKeys;
    if (total <= 0) {
        return 0;
    }
    // The order must match the order in which forEachKind visits the kinds, since the lambda below
    // pairs them by position alone.
    const std::int64_t perKind[] = {counts.passwords, counts.apiKeys, counts.certificates, counts.notes,
                                    counts.sshKeys};
    std::vector<std::string_view> names;
    std::size_t index = 0;
    vaultkinds::forEachKind([&]<VaultItemType Type>() {
        // The index moves on for every kind, also for those without changes. Counts of 2 passwords
        // and 1 certificate merge and announce those two kinds, and the call returns 3.
        if (perKind[index++] > 0) {
            // listOf rather than heldList is used because the counts do not say which items
            // changed. The kind's stamp and its list of changed items are given up along with it.
            Kind<Type>::merge(metadataStore_, listOf<Type>());
            names.push_back(VaultExternalChangeNotifier::changeName(Type));
        }
    });
    refreshCLIMetadataSnapshot();
    notifier_.post(names);
    return total;
}

// MARK: import and export

namespace {

// The whole import file, in memory that is wiped: it holds secrets.
platform::SecretBytes readImportFile(const std::filesystem::path& file) {
    std::error_code error;
    // The size limit is passed to the read itself, so an oversized file is refused there and not
    // after it has filled memory.
    auto read = platform::OutsideFiles::read(file, VaultImportExportServing::kMaxDocumentBytes, error);
    if (!read) {
        // The system error is wrapped as the cause and its message is passed as text, so a caller
        // can show the reason or examine the code.
        throw VaultImportExportError::fileReadError(std::make_exception_ptr(std::system_error(error)),
                                                    error.message());
    }
    return std::move(*read);
}

} // namespace

VaultImportExportServing& VaultRepository::importExportService() const {
    // The service is optional at construction, so its absence shows only when an entry that needs
    // it is called.
    if (importExportService_ == nullptr) {
        throw std::logic_error("The vault repository was built without an import and export service");
    }
    return *importExportService_;
}

platform::SecretBytes VaultRepository::exportItemsData(VaultItemType type) {
    requireMainThread();
    // The service is handed the repository itself and works through it, so this class holds no
    // knowledge of the document format.
    return importExportService().exportItemsData(type, *this);
}

platform::SecretBytes VaultRepository::exportAllItemsData() {
    requireMainThread();
    return importExportService().exportAllItemsData(*this);
}

platform::SecretBytes VaultRepository::exportFolderItemsData(std::string_view folderPath,
                                                             std::optional<VaultItemType> type) {
    requireMainThread();
    return importExportService().exportFolderData(folderPath, type, *this);
}

std::int64_t VaultRepository::importAllItems(std::span<const std::uint8_t> data,
                                             VaultImportConflictPolicy policy) {
    requireMainThread();
    return importExportService().importAllItems(data, policy, *this);
}

VaultImportPayloadKind VaultRepository::detectImportPayloadKind(std::span<const std::uint8_t> data) {
    requireMainThread();
    return importExportService().detectPayloadKind(data);
}

std::int64_t VaultRepository::importData(std::span<const std::uint8_t> data,
                                         VaultImportConflictPolicy policy) {
    requireMainThread();
    return importExportService().importData(data, policy, *this);
}

std::int64_t VaultRepository::importItems(VaultItemType type, std::span<const std::uint8_t> data,
                                          VaultImportConflictPolicy policy) {
    requireMainThread();
    // Fetched before the reload, so a repository without the service fails before it reads or
    // changes anything.
    auto& service = importExportService();
    // Conflicts are judged against the held lists, which must therefore show what other processes
    // have stored by now.
    reload(currentTime());
    // A document that cannot be decoded throws here, before the first record is imported.
    const auto items = service.decodeContainer(type, data);
    return service.importDecodedItems(items, policy, *this);
}

void VaultRepository::exportItems(const std::filesystem::path& file, VaultItemType type) {
    requireMainThread();
    importExportService().exportItems(type, file, *this);
}

std::int64_t VaultRepository::importItems(const std::filesystem::path& file, VaultItemType type,
                                          VaultImportConflictPolicy policy) {
    requireMainThread();
    return importExportService().importItems(file, type, policy, *this);
}

// Without a policy argument, the handling of conflicts is left to the service's own overload. The
// same holds for the import of one kind below.
std::int64_t VaultRepository::importData(std::span<const std::uint8_t> data) {
    requireMainThread();
    return importExportService().importData(data, *this);
}

std::int64_t VaultRepository::importItems(VaultItemType type, std::span<const std::uint8_t> data) {
    requireMainThread();
    return importExportService().importItems(type, data, *this);
}

VaultImportPreview VaultRepository::previewImport(std::span<const std::uint8_t> data) {
    requireMainThread();
    return importExportService().previewImport(data, *this);
}

VaultImportPreview VaultRepository::previewImport(VaultItemType type, std::span<const std::uint8_t> data) {
    requireMainThread();
    return importExportService().previewImport(type, data, *this);
}

VaultImportPreview VaultRepository::previewImport(const std::filesystem::path& file, VaultItemType type) {
    requireMainThread();
    // As in importItems, a missing service is reported first, here before the file is opened and
    // its secrets are brought into memory.
    auto& service = importExportService();
    const auto data = readImportFile(file);
    // The span only borrows the bytes, which `data` owns until the preview has been made.
    return service.previewImport(type, data.span(), *this);
}

} // namespace quorvel
