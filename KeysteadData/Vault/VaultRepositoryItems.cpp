// The vault repository's item operations: add, update, delete and read, one
// algorithm for the five kinds.

#include "KeysteadData/Keychain/KeychainError.hpp"
#include "KeysteadData/Metadata/SplicedList.hpp"
#include "KeysteadData/Vault/VaultListOrdering.hpp"
#include "KeysteadData/Vault/VaultRepository.hpp"
#include "KeysteadData/Vault/VaultRepositoryKinds.hpp"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {

using platform::Date;
using platform::Uuid;
using vaultkinds::Kind;

template <VaultItemType Type>
void VaultRepository::Items<Type>::add(VaultRepository& vault, const VaultItemOf<Type>& given) {
    vault.requireMainThread();
    vault.ensureReconciledForMutation();
    vault.refreshIfNeeded(vault.currentTime());

    // A re-added item must outlive the tombstone of its earlier deletion.
    // Stored dates keep whole seconds, so the two are compared at that
    // precision: a change within the second of the deletion would otherwise
    // be stored as old as the tombstone and stay hidden.
    auto item = given;
    const auto tombstones = Kind<Type>::loadTombstones(vault.metadataStore_);
    const auto tombstone = std::ranges::find_if(
        tombstones, [&](const typename Kind<Type>::Tombstone& t) { return t.id == item.id(); });
    if (tombstone != tombstones.end() &&
        platform::floorToWholeSeconds(item.common.modifiedAt) <= tombstone->deletedAt) {
        item.common.modifiedAt =
            std::max(tombstone->deletedAt + std::chrono::seconds(1), vault.currentTime());
    }

    Kind<Type>::saveSecrets(vault.keychain_, item);

    // A second entry with the identifier would make the stored list hold it
    // twice; the added item replaces it instead. Only this item is merged
    // into the stored list: what another process stored since stays.
    auto& list = vault.heldList<Type>();
    std::erase_if(list, [&](const auto& record) { return sameIdentifier(record.id(), item.id()); });
    auto record = Kind<Type>::record(item);
    const auto folderPath = record.common.folderPath;
    VaultListOrdering::insertInItemOrder(list, record);
    vault.noteSnapshotChange(Type, item.id());
    Kind<Type>::merge(vault.metadataStore_, {std::move(record)});
    vault.followStoredList(Type);

    vault.ensureFolder(folderPath, Type);
    vault.announceItemChange(Type);
}

template <VaultItemType Type>
void VaultRepository::Items<Type>::update(VaultRepository& vault, const VaultItemOf<Type>& item) {
    vault.requireMainThread();
    vault.ensureReconciledForMutation();
    vault.refreshIfNeeded(vault.currentTime());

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
    Kind<Type>::merge(vault.metadataStore_, {std::move(record)});
    vault.followStoredList(Type);

    vault.ensureFolder(folderPath, Type);
    vault.announceItemChange(Type);
}

template <VaultItemType Type>
void VaultRepository::Items<Type>::remove(VaultRepository& vault, const Uuid& id, Date now) {
    vault.requireMainThread();
    vault.ensureReconciledForMutation();
    vault.refreshIfNeeded(vault.currentTime());

    auto& list = vault.heldList<Type>();
    const std::set<Uuid> ids{id};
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

template <VaultItemType Type>
VaultItemOf<Type> VaultRepository::Items<Type>::read(VaultRepository& vault,
                                                     const VaultMetadataOf<Type>& metadata) {
    vault.requireMainThread();
    return Kind<Type>::read(vault.keychain_, metadata);
}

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
