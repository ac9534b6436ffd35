#pragma once

// What differs between the five item kinds inside the vault repository: the
// record and item types, the stored lists and tombstones, and the secrets.
// Used only by the repository's own sources.

#include "KeysteadData/Vault/VaultExternalChangeNotifier.hpp"
#include "KeysteadData/Vault/VaultKeychainStore.hpp"
#include "KeysteadData/Vault/VaultMetadata.hpp"
#include "KeysteadData/Vault/VaultMetadataStore.hpp"

#include "KeysteadCore/Vault/VaultItems.hpp"
#include "KeysteadTerms/Vault/VaultItemType.hpp"

#include "Platform/Files/Uuid.hpp"

#include <set>
#include <string>
#include <vector>

namespace quorvel::vaultkinds {

using platform::Uuid;

// The answer of the existence probe of an item's required secrets; an item
// whose secret key the legacy move left unsettled is not probed.
inline SecretExistence probeSecret(VaultSecretListing& secrets, std::string_view prefix, const Uuid& id,
                                   const std::set<std::string>& unresolved) {
    const auto key = VaultKeychainStore::secretKey(prefix, id);
    return unresolved.contains(key) ? SecretExistence::present : secrets.existence(key);
}

// Whether any secret an item of the kind can have may still be stored.
inline bool mayHoldSecrets(VaultSecretListing& secrets, std::initializer_list<std::string_view> prefixes,
                           const Uuid& id) {
    for (const auto prefix : prefixes) {
        if (secrets.mayHold(VaultKeychainStore::secretKey(prefix, id))) {
            return true;
        }
    }
    return false;
}

template <VaultItemType Type>
struct Kind;

template <>
struct Kind<VaultItemType::password> {
    using Item = PasswordItem;
    using Record = PasswordMetadata;
    using Tombstone = PasswordDeletionTombstone;

    static std::vector<Record> load(VaultMetadataStoring& store) { return store.loadPasswords(); }
    static std::vector<Tombstone> loadTombstones(VaultMetadataStoring& store) {
        return store.loadPasswordTombstones();
    }
    static void save(VaultMetadataStoring& store, const std::vector<Record>& records) {
        store.savePasswords(records);
    }
    static void merge(VaultMetadataStoring& store, const std::vector<Record>& records) {
        store.mergePasswords(records);
    }
    static void storeTombstones(VaultMetadataStoring& store, const std::vector<Tombstone>& tombstones) {
        store.recordPasswordTombstones(tombstones);
    }

    static Record record(const Item& item) { return Record::make(item); }
    static void saveSecrets(VaultKeychainStoring& keychain, const Item& item) {
        keychain.savePassword(item.password.span(), item.id());
    }
    static Item read(VaultKeychainStoring& keychain, const Record& record) {
        return record.makeItem(keychain.readPassword(record.id()));
    }
    static void deleteSecrets(VaultKeychainStoring& keychain, const Uuid& id) { keychain.deletePassword(id); }
    static bool mayHoldSecrets(VaultSecretListing& secrets, const Uuid& id) {
        return vaultkinds::mayHoldSecrets(secrets, {VaultKeychainStore::kPasswordPrefix}, id);
    }
    static SecretExistence existence(VaultSecretListing& secrets, const Uuid& id,
                                     const std::set<std::string>& unresolved) {
        return probeSecret(secrets, VaultKeychainStore::kPasswordPrefix, id, unresolved);
    }
};

template <>
struct Kind<VaultItemType::apiKey> {
    using Item = APIKeyItem;
    using Record = APIKeyMetadata;
    using Tombstone = APIKeyDeletionTombstone;

    static std::vector<Record> load(VaultMetadataStoring& store) { return store.loadAPIKeys(); }
    static std::vector<Tombstone> loadTombstones(VaultMetadataStoring& store) {
        return store.loadAPIKeyTombstones();
    }
    static void save(VaultMetadataStoring& store, const std::vector<Record>& records) {
        store.saveAPIKeys(records);
    }
    static void merge(VaultMetadataStoring& store, const std::vector<Record>& records) {
        store.mergeAPIKeys(records);
    }
    static void storeTombstones(VaultMetadataStoring& store, const std::vector<Tombstone>& tombstones) {
        store.saveAPIKeyTombstones(tombstones);
    }

    static Record record(const Item& item) { return Record::make(item); }
    static void saveSecrets(VaultKeychainStoring& keychain, const Item& item) {
        keychain.saveAPIKey(item.key.span(), item.id());
    }
    static Item read(VaultKeychainStoring& keychain, const Record& record) {
        return record.makeItem(keychain.readAPIKey(record.id()));
    }
    static void deleteSecrets(VaultKeychainStoring& keychain, const Uuid& id) { keychain.deleteAPIKey(id); }
    static bool mayHoldSecrets(VaultSecretListing& secrets, const Uuid& id) {
        return vaultkinds::mayHoldSecrets(secrets, {VaultKeychainStore::kAPIKeyPrefix}, id);
    }
    static SecretExistence existence(VaultSecretListing& secrets, const Uuid& id,
                                     const std::set<std::string>& unresolved) {
        return probeSecret(secrets, VaultKeychainStore::kAPIKeyPrefix, id, unresolved);
    }
};

template <>
struct Kind<VaultItemType::certificate> {
    using Item = CertificateItem;
    using Record = CertificateMetadata;
    using Tombstone = CertificateDeletionTombstone;

    static std::vector<Record> load(VaultMetadataStoring& store) { return store.loadCertificates(); }
    static std::vector<Tombstone> loadTombstones(VaultMetadataStoring& store) {
        return store.loadCertificateTombstones();
    }
    static void save(VaultMetadataStoring& store, const std::vector<Record>& records) {
        store.saveCertificates(records);
    }
    static void merge(VaultMetadataStoring& store, const std::vector<Record>& records) {
        store.mergeCertificates(records);
    }
    static void storeTombstones(VaultMetadataStoring& store, const std::vector<Tombstone>& tombstones) {
        store.saveCertificateTombstones(tombstones);
    }

    static Record record(const Item& item) { return Record::make(item); }
    static void saveSecrets(VaultKeychainStoring& keychain, const Item& item) {
        std::optional<std::span<const std::uint8_t>> privateKey;
        if (item.privateKeyData) {
            privateKey = item.privateKeyData->span();
        }
        keychain.saveCertificate(item.certificateData.span(), privateKey, item.id());
    }
    static Item read(VaultKeychainStoring& keychain, const Record& record) {
        auto secrets = keychain.readCertificate(record.id());
        return Item(record.id(), {.name = record.name,
                                  .certificateData = std::move(secrets.certificate),
                                  .privateKeyData = std::move(secrets.privateKey),
                                  .expirationDate = record.expirationDate,
                                  .issuer = record.issuer,
                                  .subject = record.subject,
                                  .notes = record.notes,
                                  .common = record.common});
    }
    // The certificate first; its private key only once that succeeded.
    static void deleteSecrets(VaultKeychainStoring& keychain, const Uuid& id) {
        keychain.deleteCertificate(id);
    }
    static bool mayHoldSecrets(VaultSecretListing& secrets, const Uuid& id) {
        return vaultkinds::mayHoldSecrets(
            secrets,
            {VaultKeychainStore::kCertificatePrefix, VaultKeychainStore::kCertificatePrivateKeyPrefix}, id);
    }
    static SecretExistence existence(VaultSecretListing& secrets, const Uuid& id,
                                     const std::set<std::string>& unresolved) {
        return probeSecret(secrets, VaultKeychainStore::kCertificatePrefix, id, unresolved);
    }
};

template <>
struct Kind<VaultItemType::secureNote> {
    using Item = SecureNoteItem;
    using Record = SecureNoteMetadata;
    using Tombstone = NoteDeletionTombstone;

    static std::vector<Record> load(VaultMetadataStoring& store) { return store.loadNotes(); }
    static std::vector<Tombstone> loadTombstones(VaultMetadataStoring& store) {
        return store.loadNoteTombstones();
    }
    static void save(VaultMetadataStoring& store, const std::vector<Record>& records) {
        store.saveNotes(records);
    }
    static void merge(VaultMetadataStoring& store, const std::vector<Record>& records) {
        store.mergeNotes(records);
    }
    static void storeTombstones(VaultMetadataStoring& store, const std::vector<Tombstone>& tombstones) {
        store.saveNoteTombstones(tombstones);
    }

    static Record record(const Item& item) { return Record::make(item); }
    static void saveSecrets(VaultKeychainStoring& keychain, const Item& item) {
        keychain.saveNote(item.content.span(), item.id());
    }
    static Item read(VaultKeychainStoring& keychain, const Record& record) {
        return Item(
            record.id(),
            {.title = record.title, .content = keychain.readNote(record.id()), .common = record.common});
    }
    static void deleteSecrets(VaultKeychainStoring& keychain, const Uuid& id) { keychain.deleteNote(id); }
    static bool mayHoldSecrets(VaultSecretListing& secrets, const Uuid& id) {
        return vaultkinds::mayHoldSecrets(secrets, {VaultKeychainStore::kNotePrefix}, id);
    }
    static SecretExistence existence(VaultSecretListing& secrets, const Uuid& id,
                                     const std::set<std::string>& unresolved) {
        return probeSecret(secrets, VaultKeychainStore::kNotePrefix, id, unresolved);
    }
};

template <>
struct Kind<VaultItemType::sshKey> {
    using Item = SSHKeyItem;
    using Record = SSHKeyMetadata;
    using Tombstone = SSHKeyDeletionTombstone;

    static std::vector<Record> load(VaultMetadataStoring& store) { return store.loadSSHKeys(); }
    static std::vector<Tombstone> loadTombstones(VaultMetadataStoring& store) {
        return store.loadSSHKeyTombstones();
    }
    static void save(VaultMetadataStoring& store, const std::vector<Record>& records) {
        store.saveSSHKeys(records);
    }
    static void merge(VaultMetadataStoring& store, const std::vector<Record>& records) {
        store.mergeSSHKeys(records);
    }
    static void storeTombstones(VaultMetadataStoring& store, const std::vector<Tombstone>& tombstones) {
        store.saveSSHKeyTombstones(tombstones);
    }

    static Record record(const Item& item) { return Record::make(item); }
    static void saveSecrets(VaultKeychainStoring& keychain, const Item& item) {
        keychain.saveSSHKeyPair(item.publicKey, item.privateKey.span(), item.id());
    }
    static Item read(VaultKeychainStoring& keychain, const Record& record) {
        auto secrets = keychain.readSSHKeyPair(record.id());
        const auto publicKey = secrets.publicKey.span();
        return Item(record.id(), {.name = record.name,
                                  .publicKey = std::vector<std::uint8_t>(publicKey.begin(), publicKey.end()),
                                  .privateKey = std::move(secrets.privateKey),
                                  .comment = record.comment,
                                  .fingerprint = record.fingerprint,
                                  .keyType = record.keyType,
                                  .approvalPolicy = record.approvalPolicy,
                                  .boundHosts = record.boundHosts,
                                  .common = record.common});
    }
    // Both keys first; the passphrase after them, a failure there ignored.
    static void deleteSecrets(VaultKeychainStoring& keychain, const Uuid& id) { keychain.deleteSSHKey(id); }
    static bool mayHoldSecrets(VaultSecretListing& secrets, const Uuid& id) {
        return vaultkinds::mayHoldSecrets(secrets,
                                          {VaultKeychainStore::kSSHPublicKeyPrefix,
                                           VaultKeychainStore::kSSHPrivateKeyPrefix,
                                           VaultKeychainStore::kSSHPassphrasePrefix},
                                          id);
    }
    static SecretExistence existence(VaultSecretListing& secrets, const Uuid& id,
                                     const std::set<std::string>& unresolved) {
        if (unresolved.contains(VaultKeychainStore::secretKey(VaultKeychainStore::kSSHPublicKeyPrefix, id)) ||
            unresolved.contains(
                VaultKeychainStore::secretKey(VaultKeychainStore::kSSHPrivateKeyPrefix, id))) {
            return SecretExistence::present;
        }
        const auto publicKey =
            secrets.existence(VaultKeychainStore::secretKey(VaultKeychainStore::kSSHPublicKeyPrefix, id));
        const auto privateKey =
            secrets.existence(VaultKeychainStore::secretKey(VaultKeychainStore::kSSHPrivateKeyPrefix, id));
        if (publicKey == SecretExistence::unavailable || privateKey == SecretExistence::unavailable) {
            return SecretExistence::unavailable;
        }
        if (publicKey == SecretExistence::missing || privateKey == SecretExistence::missing) {
            return SecretExistence::missing;
        }
        return SecretExistence::present;
    }
};

// Applies `work` to each kind in the vault's kind order.
template <class Work>
void forEachKind(Work&& work) {
    work.template operator()<VaultItemType::password>();
    work.template operator()<VaultItemType::apiKey>();
    work.template operator()<VaultItemType::certificate>();
    work.template operator()<VaultItemType::secureNote>();
    work.template operator()<VaultItemType::sshKey>();
}

} // namespace quorvel::vaultkinds
