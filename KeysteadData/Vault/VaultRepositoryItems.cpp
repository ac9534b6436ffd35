// The vault repository's per-kind item operations: add, update, delete and
// read, one algorithm for the five kinds.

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

template <VaultItemType Type, class Item>
void VaultRepository::addItem(const Item& given) {
    ensureReconciledForMutation();
    refreshIfNeeded(currentTime());

    // A re-added item must outlive the tombstone of its earlier deletion.
    // Stored dates keep whole seconds, so the two are compared at that
    // precision: a change within the second of the deletion would otherwise
    // be stored as old as the tombstone and stay hidden.
    Item item = given;
    const auto tombstones = Kind<Type>::loadTombstones(metadataStore_);
    const auto tombstone = std::ranges::find_if(
        tombstones, [&](const typename Kind<Type>::Tombstone& t) { return t.id == item.id(); });
    if (tombstone != tombstones.end() &&
        platform::floorToWholeSeconds(item.common.modifiedAt) <= tombstone->deletedAt) {
        item.common.modifiedAt = std::max(tombstone->deletedAt + std::chrono::seconds(1), currentTime());
    }

    Kind<Type>::saveSecrets(keychain_, item);

    // A second entry with the identifier would make the stored list hold it
    // twice; the added item replaces it instead. Only this item is merged
    // into the stored list: what another process stored since stays.
    auto& list = heldList<Type>();
    std::erase_if(list, [&](const auto& record) { return sameIdentifier(record.id(), item.id()); });
    auto record = Kind<Type>::record(item);
    const auto folderPath = record.common.folderPath;
    VaultListOrdering::insertInItemOrder(list, record);
    noteSnapshotChange(Type, item.id());
    Kind<Type>::merge(metadataStore_, {std::move(record)});
    followStoredList(Type);

    ensureFolder(folderPath, Type);
    announceItemChange(Type);
}

template <VaultItemType Type, class Item>
void VaultRepository::updateItem(const Item& item) {
    ensureReconciledForMutation();
    refreshIfNeeded(currentTime());

    // An update of an item nobody lists would leave a secret without
    // metadata that no list, reload or delete ever finds again.
    auto& list = heldList<Type>();
    const auto entry = std::ranges::find_if(
        list, [&](const auto& record) { return sameIdentifier(record.id(), item.id()); });
    if (entry == list.end()) {
        throw KeychainError::itemNotFound();
    }

    Kind<Type>::saveSecrets(keychain_, item);
    auto record = Kind<Type>::record(item);
    const auto folderPath = record.common.folderPath;
    *entry = record;
    noteSnapshotChange(Type, item.id());
    Kind<Type>::merge(metadataStore_, {std::move(record)});
    followStoredList(Type);

    ensureFolder(folderPath, Type);
    announceItemChange(Type);
}

template <VaultItemType Type>
void VaultRepository::deleteItem(const Uuid& id, Date now) {
    ensureReconciledForMutation();
    refreshIfNeeded(currentTime());

    auto& list = heldList<Type>();
    const std::set<Uuid> ids{id};
    if constexpr (Type == VaultItemType::password) {
        recordPasswordTombstones(ids, now, &list);
    } else if constexpr (Type == VaultItemType::apiKey) {
        recordAPIKeyTombstones(ids, now, &list);
    } else if constexpr (Type == VaultItemType::certificate) {
        recordCertificateTombstones(ids, now, &list);
    } else if constexpr (Type == VaultItemType::secureNote) {
        recordNoteTombstones(ids, now, &list);
    } else {
        recordSSHKeyTombstones(ids, now, &list);
    }
    followStoredList(Type);
    Kind<Type>::deleteSecrets(keychain_, id);
    std::erase_if(list, [&](const auto& record) { return sameIdentifier(record.id(), id); });
    noteSnapshotChange(Type, id);

    metadataStore_.removeItems(Type, ids);
    followStoredList(Type);

    announceItemChange(Type);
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

// MARK: passwords

void VaultRepository::addPassword(const PasswordItem& item) {
    requireMainThread();
    addItem<VaultItemType::password>(item);
}
void VaultRepository::updatePassword(const PasswordItem& item) {
    requireMainThread();
    updateItem<VaultItemType::password>(item);
}
void VaultRepository::deletePassword(const Uuid& id) {
    requireMainThread();
    deletePassword(id, currentTime());
}
void VaultRepository::deletePassword(const Uuid& id, Date now) {
    requireMainThread();
    deleteItem<VaultItemType::password>(id, now);
}
PasswordItem VaultRepository::password(const PasswordMetadata& metadata) {
    requireMainThread();
    return Kind<VaultItemType::password>::read(keychain_, metadata);
}

// MARK: API keys

void VaultRepository::addAPIKey(const APIKeyItem& item) {
    requireMainThread();
    addItem<VaultItemType::apiKey>(item);
}
void VaultRepository::updateAPIKey(const APIKeyItem& item) {
    requireMainThread();
    updateItem<VaultItemType::apiKey>(item);
}
void VaultRepository::deleteAPIKey(const Uuid& id) {
    requireMainThread();
    deleteAPIKey(id, currentTime());
}
void VaultRepository::deleteAPIKey(const Uuid& id, Date now) {
    requireMainThread();
    deleteItem<VaultItemType::apiKey>(id, now);
}
APIKeyItem VaultRepository::apiKey(const APIKeyMetadata& metadata) {
    requireMainThread();
    return Kind<VaultItemType::apiKey>::read(keychain_, metadata);
}

// MARK: certificates

void VaultRepository::addCertificate(const CertificateItem& item) {
    requireMainThread();
    addItem<VaultItemType::certificate>(item);
}
void VaultRepository::updateCertificate(const CertificateItem& item) {
    requireMainThread();
    updateItem<VaultItemType::certificate>(item);
}
void VaultRepository::deleteCertificatePrivateKey(const Uuid& id) {
    requireMainThread();
    try {
        ensureReconciledForMutation();
        keychain_.deleteCertificatePrivateKey(id);
    } catch (...) {
        // Removing only the private key is best effort by design.
    }
}
void VaultRepository::deleteCertificate(const Uuid& id) {
    requireMainThread();
    deleteCertificate(id, currentTime());
}
void VaultRepository::deleteCertificate(const Uuid& id, Date now) {
    requireMainThread();
    deleteItem<VaultItemType::certificate>(id, now);
}
CertificateItem VaultRepository::certificate(const CertificateMetadata& metadata) {
    requireMainThread();
    return Kind<VaultItemType::certificate>::read(keychain_, metadata);
}

// MARK: secure notes

void VaultRepository::addNote(const SecureNoteItem& item) {
    requireMainThread();
    addItem<VaultItemType::secureNote>(item);
}
void VaultRepository::updateNote(const SecureNoteItem& item) {
    requireMainThread();
    updateItem<VaultItemType::secureNote>(item);
}
void VaultRepository::deleteNote(const Uuid& id) {
    requireMainThread();
    deleteNote(id, currentTime());
}
void VaultRepository::deleteNote(const Uuid& id, Date now) {
    requireMainThread();
    deleteItem<VaultItemType::secureNote>(id, now);
}
SecureNoteItem VaultRepository::note(const SecureNoteMetadata& metadata) {
    requireMainThread();
    return Kind<VaultItemType::secureNote>::read(keychain_, metadata);
}

// MARK: SSH keys

void VaultRepository::addSSHKey(const SSHKeyItem& item) {
    requireMainThread();
    addItem<VaultItemType::sshKey>(item);
}
void VaultRepository::updateSSHKey(const SSHKeyItem& item) {
    requireMainThread();
    updateItem<VaultItemType::sshKey>(item);
}
void VaultRepository::deleteSSHKey(const Uuid& id) {
    requireMainThread();
    deleteSSHKey(id, currentTime());
}
void VaultRepository::deleteSSHKey(const Uuid& id, Date now) {
    requireMainThread();
    deleteItem<VaultItemType::sshKey>(id, now);
}
SSHKeyItem VaultRepository::sshKey(const SSHKeyMetadata& metadata) {
    requireMainThread();
    return Kind<VaultItemType::sshKey>::read(keychain_, metadata);
}

} // namespace quorvel
