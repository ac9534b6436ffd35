// The vault repository's item operations: add, update, delete and read, one
// algorithm for the five kinds.

#include "KeysteadData/Keychain/KeychainError.hpp"
#include "KeysteadData/Keychain/LegacyICloudSyncReconciler.hpp"
#include "KeysteadData/Metadata/RecordsOverCores.hpp"
#include "KeysteadData/Metadata/SplicedList.hpp"
#include "KeysteadData/Vault/VaultListOrdering.hpp"
#include "KeysteadData/Vault/VaultRepository.hpp"
#include "KeysteadData/Vault/VaultRepositoryKinds.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quorvel {

using platform::Date;
using platform::Uuid;
using vaultkinds::Kind;

template <VaultItemType Type>
void VaultRepository::storeRecord(VaultMetadataOf<Type> record,
                                  const std::optional<std::string>& folderPath) {
    if (deferred_) {
        std::get<vaultKindIndex(Type)>(deferred_->records).push_back(std::move(record));
        deferred_->folders.emplace_back(folderPath, Type);
        return;
    }
    Kind<Type>::merge(metadataStore_, {std::move(record)});
    followStoredList(Type);
    ensureFolder(folderPath, Type);
}

template <VaultItemType Type>
const std::vector<VaultDeletionTombstone<Type>>&
VaultRepository::Items<Type>::tombstones(VaultRepository& vault,
                                         std::vector<VaultDeletionTombstone<Type>>& loaded) {
    // Inside an all-or-nothing change nobody else writes, so the tombstones
    // read once stand until a deletion of the change writes some.
    if (vault.deferred_) {
        auto& kept = std::get<vaultKindIndex(Type)>(vault.deferred_->tombstones);
        if (!kept) {
            kept = Kind<Type>::loadTombstones(vault.metadataStore_);
        }
        return *kept;
    }
    loaded = Kind<Type>::loadTombstones(vault.metadataStore_);
    return loaded;
}

// A re-added item must outlive the tombstone of its earlier deletion.
// Stored dates keep whole seconds, so the two are compared at that
// precision: a change within the second of the deletion would otherwise
// be stored as old as the tombstone and stay hidden.
// Copied only to be moved past a tombstone: an import adds thousands,
// and each copy would duplicate the item's secret once more.
template <VaultItemType Type>
std::optional<VaultItemOf<Type>> VaultRepository::Items<Type>::pastTombstone(VaultRepository& vault,
                                                                             const VaultItemOf<Type>& given,
                                                                             std::optional<Date> deletedAt) {
    if (!deletedAt || platform::floorToWholeSeconds(given.common.modifiedAt) > *deletedAt) {
        return std::nullopt;
    }
    std::optional<VaultItemOf<Type>> redated = given;
    redated->common.modifiedAt = std::max(*deletedAt + std::chrono::seconds(1), vault.currentTime());
    return redated;
}

template <VaultItemType Type>
void VaultRepository::Items<Type>::list(VaultRepository& vault, const VaultItemOf<Type>& item) {
    // A second entry with the identifier would make the stored list hold it
    // twice; the added item replaces it instead. Only this item is merged
    // into the stored list: what another process stored since stays.
    auto& list = vault.heldList<Type>();
    const auto replaces = [&](const auto& record) { return sameIdentifier(record.id(), item.id()); };
    auto record = Kind<Type>::record(item);
    const auto folderPath = record.common.folderPath;
    if (vault.deferred_) {
        // An import adds thousands: a walk of the list per add made it
        // quadratic.
        auto& listed = vault.deferred_->listed[vaultKindIndex(Type)];
        if (!listed || listed->size() != list.size()) {
            listed.emplace();
            for (const auto& held : list) {
                listed->insert(held.id());
            }
        }
        if (listed->contains(item.id())) {
            std::erase_if(list, replaces);
            listed->erase(item.id());
        }
        list.push_back(record);
        listed->insert(item.id());
        vault.deferred_->appended[vaultKindIndex(Type)].insert(item.id());
    } else {
        std::erase_if(list, replaces);
        VaultListOrdering::insertInItemOrder(list, record);
    }
    vault.noteSnapshotChange(Type, item.id());
    vault.storeRecord<Type>(std::move(record), folderPath);
    vault.announceItemChange(Type);
}

template <VaultItemType Type>
void VaultRepository::Items<Type>::add(VaultRepository& vault, const VaultItemOf<Type>& given) {
    vault.requireMainThread();
    vault.ensureReconciledForMutation();
    // An all-or-nothing change refreshed once under the locks that keep
    // every other writer out, and holds records the store has yet to get.
    if (!vault.deferred_) {
        vault.refreshIfNeeded(vault.currentTime());
    }

    std::vector<VaultDeletionTombstone<Type>> loaded;
    const auto& known = tombstones(vault, loaded);
    const auto tombstone = std::ranges::find_if(
        known, [&](const VaultDeletionTombstone<Type>& t) { return t.id == given.id(); });
    const auto redated = pastTombstone(
        vault, given, tombstone != known.end() ? std::optional(tombstone->deletedAt) : std::nullopt);
    const auto& item = redated ? *redated : given;

    Kind<Type>::saveSecrets(vault.keychain_, item);
    list(vault, item);
}

// Fewer adds than this are made one by one: a worker costs more than it
// takes off.
constexpr std::size_t kAddsBesideAWorker = 64;

namespace {

// The records of a run of items, made over the cores, in item order.
template <VaultItemType Type, class ItemAt>
std::vector<VaultMetadataOf<Type>> recordsOfRun(std::size_t count, const ItemAt& itemAt) {
    std::vector<std::optional<VaultMetadataOf<Type>>> slots(count);
    forEachRecordIndex(count,
                       [&](std::size_t index) { slots[index].emplace(Kind<Type>::record(itemAt(index))); });
    std::vector<VaultMetadataOf<Type>> made;
    made.reserve(count);
    for (auto& slot : slots) {
        made.push_back(std::move(*slot));
    }
    return made;
}

// Throws the failure one add after another would have met first, an item's
// secrets being stored before it is listed, and names its item to `failed`.
void rethrowFirstFailure(const std::exception_ptr& listFailure, std::size_t listFailedAt,
                         const std::exception_ptr& saveFailure, std::size_t saveFailedAt,
                         const std::function<void(std::size_t)>& failed) {
    const bool listedFirst = listFailure && listFailedAt < saveFailedAt;
    if (const auto failure = listedFirst ? listFailure : saveFailure) {
        try {
            std::rethrow_exception(failure);
        } catch (...) {
            failed(listedFirst ? listFailedAt : saveFailedAt);
            throw;
        }
    }
}

} // namespace

template <VaultItemType Type>
void VaultRepository::addInOrder(std::span<const VaultItemOf<Type>* const> items,
                                 const std::function<void(std::size_t)>& failed) {
    requireMainThread();
    // Outside an all-or-nothing change each add writes the stored list
    // itself, and announces itself on this thread: one by one.
    if (!deferred_ || changeBatchDepth_ == 0 || items.size() < kAddsBesideAWorker) {
        for (std::size_t index = 0; index < items.size(); ++index) {
            try {
                Items<Type>::add(*this, *items[index]);
            } catch (...) {
                failed(index);
                throw;
            }
        }
        return;
    }
    ensureReconciledForMutation();

    const auto redated = Items<Type>::pastTombstones(*this, items);
    const auto itemAt = [&](std::size_t index) -> const VaultItemOf<Type>& {
        return redated[index] ? *redated[index] : *items[index];
    };

    // The worker touches the lists held and the change's records, this
    // thread only the keychain. Past a failed secret nothing more is
    // listed: the change is given up. Once every item is listed, the
    // worker puts the run's records into their stored form too, in item
    // order, and makes their texts in the stored list: the change's end
    // would otherwise do all of it after the keychain's writes. The order
    // is the one the merge sorts the list into, equal names kept in the
    // order given, so the merge finds them sorted and its texts made.
    std::atomic<std::size_t> listUpTo{items.size()};
    std::size_t listFailedAt = items.size();
    std::exception_ptr listFailure;
    const auto& records = std::get<vaultKindIndex(Type)>(deferred_->records);
    auto& storedForm = std::get<vaultKindIndex(Type)>(deferred_->storedForms);
    const std::size_t recordsBefore = records.size();
    const auto listAll = [&] {
        // Room for the whole run at once: growing the lists item by item
        // copied their records again at every step of their growth.
        Items<Type>::reserveRun(*this, items.size());
        // The run's stored form, its order and its texts are made on a
        // thread of their own beside the walk, from records made of the
        // items over the cores, instead of after the walk from the records
        // it listed: the same records, made the same way.
        std::optional<std::vector<VaultMetadataOf<Type>>> prepared;
        const auto prepare = [&](std::span<const VaultMetadataOf<Type>> listed) {
            try {
                if (auto form = vaultRecordsInStoredForm(listed)) {
                    VaultListOrdering::sortInItemOrder(*form);
                    metadataStore_.prepareTextsInStoredForm(std::span<const VaultMetadataOf<Type>>(*form));
                    prepared = std::move(form);
                }
            } catch (...) {
                // The change's end makes the form itself.
            }
        };
        std::thread former;
        if (storedForm.size() == recordsBefore) {
            try {
                former = std::thread([&] {
                    try {
                        prepare(recordsOfRun<Type>(items.size(), itemAt));
                    } catch (...) {
                        // Made after the walk instead.
                    }
                });
            } catch (const std::system_error&) {
                // Made after the walk instead.
            }
        }
        for (std::size_t index = 0; index < listUpTo.load(std::memory_order_relaxed); ++index) {
            try {
                Items<Type>::list(*this, itemAt(index));
            } catch (...) {
                listFailedAt = index;
                listFailure = std::current_exception();
                break;
            }
        }
        if (former.joinable()) {
            former.join();
        }
        if (listFailure || storedForm.size() != recordsBefore ||
            listUpTo.load(std::memory_order_relaxed) < items.size()) {
            return;
        }
        if (!prepared) {
            prepare(std::span(records).subspan(recordsBefore));
        }
        if (prepared) {
            storedForm.insert(storedForm.end(), std::make_move_iterator(prepared->begin()),
                              std::make_move_iterator(prepared->end()));
        }
    };
    std::thread worker;
    try {
        worker = std::thread(listAll);
    } catch (const std::system_error&) {
        // No thread to be had: the items are listed here, after their
        // secrets.
    }
    // The items' secrets go to the keychain as one run of saves, in item
    // order, each item's in the order its own save makes them.
    std::exception_ptr saveFailure;
    const std::size_t saveFailedAt = Items<Type>::saveSecretsInOrder(*this, items, redated, saveFailure);
    if (saveFailure) {
        listUpTo.store(saveFailedAt, std::memory_order_relaxed);
    }
    if (worker.joinable()) {
        worker.join();
    } else {
        listUpTo.store(saveFailedAt, std::memory_order_relaxed);
        listAll();
    }
    rethrowFirstFailure(listFailure, listFailedAt, saveFailure, saveFailedAt, failed);
}

template <VaultItemType Type>
std::vector<std::optional<VaultItemOf<Type>>>
VaultRepository::Items<Type>::pastTombstones(VaultRepository& vault,
                                             std::span<const VaultItemOf<Type>* const> items) {
    // The first tombstone of each identifier, as the walk of one add finds
    // it.
    std::vector<VaultDeletionTombstone<Type>> loaded;
    std::unordered_map<Uuid, Date> deletedAt;
    for (const auto& tombstone : tombstones(vault, loaded)) {
        deletedAt.try_emplace(tombstone.id, tombstone.deletedAt);
    }
    std::vector<std::optional<VaultItemOf<Type>>> redated(items.size());
    for (std::size_t index = 0; index < items.size(); ++index) {
        if (const auto found = deletedAt.find(items[index]->id()); found != deletedAt.end()) {
            redated[index] = pastTombstone(vault, *items[index], found->second);
        }
    }
    return redated;
}

template <VaultItemType Type>
void VaultRepository::Items<Type>::reserveRun(VaultRepository& vault, std::size_t count) {
    try {
        vault.heldList<Type>().reserve(vault.heldList<Type>().size() + count);
        auto& into = std::get<vaultKindIndex(Type)>(vault.deferred_->records);
        into.reserve(into.size() + count);
        vault.deferred_->folders.reserve(vault.deferred_->folders.size() + count);
        auto& appended = vault.deferred_->appended[vaultKindIndex(Type)];
        appended.reserve(appended.size() + count);
    } catch (const std::bad_alloc&) {
        // The lists grow as they go instead.
    }
}

template <VaultItemType Type>
std::size_t VaultRepository::Items<Type>::saveSecretsInOrder(
    VaultRepository& vault, std::span<const VaultItemOf<Type>* const> items,
    const std::vector<std::optional<VaultItemOf<Type>>>& redated, std::exception_ptr& failure) {
    std::vector<KeychainSecretSave> saves;
    std::vector<std::size_t> itemOfSave;
    std::size_t saved = 0;
    try {
        saves.reserve(items.size());
        itemOfSave.reserve(items.size());
        for (std::size_t index = 0; index < items.size(); ++index) {
            Kind<Type>::appendSaves(redated[index] ? *redated[index] : *items[index], saves);
            itemOfSave.resize(saves.size(), index);
        }
        vault.keychain_.saveInOrder(saves, saved);
    } catch (...) {
        failure = std::current_exception();
        return saved < itemOfSave.size() ? itemOfSave[saved] : 0;
    }
    return items.size();
}

template void VaultRepository::addInOrder<VaultItemType::password>(std::span<const PasswordItem* const>,
                                                                   const std::function<void(std::size_t)>&);
template void VaultRepository::addInOrder<VaultItemType::apiKey>(std::span<const APIKeyItem* const>,
                                                                 const std::function<void(std::size_t)>&);
template void
VaultRepository::addInOrder<VaultItemType::certificate>(std::span<const CertificateItem* const>,
                                                        const std::function<void(std::size_t)>&);
template void VaultRepository::addInOrder<VaultItemType::secureNote>(std::span<const SecureNoteItem* const>,
                                                                     const std::function<void(std::size_t)>&);
template void VaultRepository::addInOrder<VaultItemType::sshKey>(std::span<const SSHKeyItem* const>,
                                                                 const std::function<void(std::size_t)>&);

template <VaultItemType Type>
void VaultRepository::Items<Type>::update(VaultRepository& vault, const VaultItemOf<Type>& item) {
    vault.requireMainThread();
    vault.ensureReconciledForMutation();
    if (!vault.deferred_) {
        vault.refreshIfNeeded(vault.currentTime());
    }

    // An update of an item nobody lists would leave a secret without
    // metadata that no list, reload or delete ever finds again.
    auto& list = vault.heldList<Type>();
    const auto entry = std::ranges::find_if(
        list, [&](const auto& record) { return sameIdentifier(record.id(), item.id()); });
    if (entry == list.end()) {
        throw KeychainError::itemNotFound();
    }

    Kind<Type>::saveSecrets(vault.keychain_, item);
    auto record = Kind<Type>::record(item);
    const auto folderPath = record.common.folderPath;
    *entry = record;
    vault.noteSnapshotChange(Type, item.id());
    vault.storeRecord<Type>(std::move(record), folderPath);
    vault.announceItemChange(Type);
}

template <VaultItemType Type>
void VaultRepository::Items<Type>::remove(VaultRepository& vault, const Uuid& id, Date now) {
    vault.requireMainThread();
    vault.ensureReconciledForMutation();
    vault.refreshIfNeeded(vault.currentTime());

    auto& list = vault.heldList<Type>();
    const std::set<Uuid> ids{id};
    if (vault.deferred_) {
        std::get<vaultKindIndex(Type)>(vault.deferred_->tombstones).reset();
        vault.deferred_->appended[vaultKindIndex(Type)].erase(id);
        vault.deferred_->listed[vaultKindIndex(Type)].reset();
    }
    vault.recordKindTombstones<Type>(ids, now, &list);
    vault.followStoredList(Type);
    Kind<Type>::deleteSecrets(vault.keychain_, id);
    std::erase_if(list, [&](const auto& record) { return sameIdentifier(record.id(), id); });
    vault.noteSnapshotChange(Type, id);

    vault.metadataStore_.removeItems(Type, ids);
    vault.followStoredList(Type);

    vault.announceItemChange(Type);
}

void VaultRepository::announceItemChange(VaultItemType type) {
    ++revision_;
    if (changeBatchDepth_ > 0) {
        batchedChanges_[kindIndex(type)] = true;
        return;
    }
    scheduleCLIMetadataSnapshot();
    notifier_.post({VaultExternalChangeNotifier::changeName(type)});
}

VaultRepository::ChangeBatch::ChangeBatch(VaultRepository& repository) : repository_(repository) {
    repository_.requireMainThread();
    ++repository_.changeBatchDepth_;
}

VaultRepository::ChangeBatch::~ChangeBatch() {
    if (--repository_.changeBatchDepth_ > 0) {
        return;
    }
    std::vector<std::string_view> names;
    for (const auto type : allVaultItemTypes) {
        if (std::exchange(repository_.batchedChanges_[kindIndex(type)], false)) {
            names.push_back(VaultExternalChangeNotifier::changeName(type));
        }
    }
    if (names.empty()) {
        return;
    }
    try {
        repository_.scheduleCLIMetadataSnapshot();
    } catch (...) {
        // Made on the main thread, so ended there too: nothing to refuse.
    }
    repository_.notifier_.post(names);
}

void VaultRepository::changeAllOrNothing(const std::function<void()>& work) {
    requireMainThread();
    if (deferred_) {
        work();
        return;
    }
    ensureReconciledForMutation();
    const ChangeBatch batch(*this);
    const auto announcedBefore = batchedChanges_;
    try {
        // The store's lock before the keychain's write lock, in the order
        // of every single write, so that no other process waits on one
        // while holding the other.
        metadataStore_.underWriteLock([&] {
            PreparedSnapshot snapshot(*this);
            keychain_.writeTogether([&] {
                refreshIfNeeded(currentTime());
                deferred_.emplace();
                work();
                flushDeferredWrites();
                snapshot.start();
            });
            snapshot.handOver();
        });
    } catch (...) {
        deferred_.reset();
        batchedChanges_ = announcedBefore;
        readBackStoredLists();
        throw;
    }
    // The lists held show the records as given; the store keeps them in its
    // own form (whole seconds), which the lists take now, as after a single
    // change. The change stands whatever this read meets: the next
    // operation reads again.
    try {
        refreshIfNeeded(currentTime());
    } catch (...) {
    }
}

void VaultRepository::flushDeferredWrites() {
    auto writes = std::move(*deferred_);
    deferred_.reset();
    vaultkinds::forEachKind([&]<VaultItemType Type>() {
        auto& records = std::get<vaultKindIndex(Type)>(writes.records);
        auto& appended = writes.appended[vaultKindIndex(Type)];
        if (!records.empty()) {
            // An item changed twice in the change is stored as it was last.
            // Only adds put identifiers into `appended`, each one once, and
            // only deletions take them out: as many records as identifiers
            // there means every record is an add of an item of its own.
            std::vector<VaultMetadataOf<Type>> last;
            auto& storedForm = std::get<vaultKindIndex(Type)>(writes.storedForms);
            if (records.size() == appended.size()) {
                last = std::move(records);
            } else {
                storedForm.clear();
                std::unordered_set<Uuid> seen;
                last.reserve(records.size());
                for (auto record = records.rbegin(); record != records.rend(); ++record) {
                    if (seen.insert(record->id()).second) {
                        last.push_back(std::move(*record));
                    }
                }
                std::reverse(last.begin(), last.end());
            }
            if (!last.empty() && storedForm.size() == last.size()) {
                Kind<Type>::merge(metadataStore_, last, std::move(storedForm));
            } else {
                Kind<Type>::merge(metadataStore_, last);
            }
            followStoredList(Type);
        }
        // The list just written is in item order and in the store's form:
        // the held one takes it now rather than being sorted here and
        // settled to it again after the commit.
        if (appended.empty() || settleHeldList<Type>(metadataStore_.listStamp(Type))) {
            return;
        }
        auto& list = heldList<Type>();
        const auto added = std::stable_partition(
            list.begin(), list.end(), [&](const auto& record) { return !appended.contains(record.id()); });
        std::vector<VaultMetadataOf<Type>> more(std::make_move_iterator(added),
                                                std::make_move_iterator(list.end()));
        list.erase(added, list.end());
        VaultListOrdering::mergeInItemOrder(list, std::move(more));
    });
    // An import names a handful of folders thousands of times: the new
    // ones are stored together, in one write of each folder list.
    ensureFolders(writes.folders);
}

void VaultRepository::readBackStoredLists() noexcept {
    for (const auto type : allVaultItemTypes) {
        forgetListState(type);
    }
    try {
        refreshIfNeeded(currentTime());
    } catch (...) {
        // The next operation loads the vault whole.
        hasLoadedVaultState_ = false;
    }
}

template <VaultItemType Type>
VaultItemOf<Type> VaultRepository::Items<Type>::read(VaultRepository& vault,
                                                     const VaultMetadataOf<Type>& metadata) {
    vault.requireMainThread();
    return Kind<Type>::read(vault.keychain_, metadata);
}

template <VaultItemType Type>
void VaultRepository::readInBackground(const VaultMetadataOf<Type>& metadata,
                                       std::function<void(std::future<VaultItemOf<Type>>)> done) {
    requireMainThread();
    // The reconciliation's task values travel with the read, as they do
    // with a folder deletion's.
    mainExecutor_.runOnPool(
        [&keychain = keychain_, metadata, values = LegacyICloudSyncReconciler::currentTaskValues()] {
            const LegacyICloudSyncReconciler::TaskScope scope(values);
            return Kind<Type>::read(keychain, metadata);
        },
        std::move(done));
}

template void
VaultRepository::readInBackground<VaultItemType::password>(const PasswordMetadata&,
                                                           std::function<void(std::future<PasswordItem>)>);
template void
VaultRepository::readInBackground<VaultItemType::apiKey>(const APIKeyMetadata&,
                                                         std::function<void(std::future<APIKeyItem>)>);
template void VaultRepository::readInBackground<VaultItemType::certificate>(
    const CertificateMetadata&, std::function<void(std::future<CertificateItem>)>);
template void VaultRepository::readInBackground<VaultItemType::secureNote>(
    const SecureNoteMetadata&, std::function<void(std::future<SecureNoteItem>)>);
template void
VaultRepository::readInBackground<VaultItemType::sshKey>(const SSHKeyMetadata&,
                                                         std::function<void(std::future<SSHKeyItem>)>);

template struct VaultRepository::Items<VaultItemType::password>;
template struct VaultRepository::Items<VaultItemType::apiKey>;
template struct VaultRepository::Items<VaultItemType::certificate>;
template struct VaultRepository::Items<VaultItemType::secureNote>;
template struct VaultRepository::Items<VaultItemType::sshKey>;

void VaultRepository::deleteCertificatePrivateKey(const Uuid& id) {
    requireMainThread();
    try {
        ensureReconciledForMutation();
        keychain_.deleteCertificatePrivateKey(id);
    } catch (...) {
        // Removing only the private key is best effort by design.
    }
}

} // namespace quorvel
