#pragma once

// What differs between the five item kinds inside the vault repository: the
// record and item types, the stored lists and tombstones, and the secrets.
// Used only by the repository's own sources.

#include "KeysteadData/Vault/VaultExternalChangeNotifier.hpp"
#include "KeysteadData/Vault/VaultKeychainStore.hpp"
#include "KeysteadData/Vault/VaultMetadata.hpp"
#include "KeysteadData/Vault/VaultMetadataCoding.hpp"
#include "KeysteadData/Vault/VaultMetadataStore.hpp"

#include "KeysteadCore/Vault/VaultItems.hpp"
#include "KeysteadTerms/Vault/VaultItemKind.hpp"
#include "KeysteadTerms/Vault/VaultItemType.hpp"

#include "Platform/Files/Uuid.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace quorvel::vaultkinds {

using platform::Uuid;

using Store = VaultMetadataStoring;
using Keychain = VaultKeychainStoring;

// The store's and the keychain's calls of each kind, in the kinds' order.
inline constexpr auto loads =
    std::make_tuple(&Store::loadPasswords, &Store::loadAPIKeys, &Store::loadCertificates, &Store::loadNotes,
                    &Store::loadSSHKeys);
inline constexpr auto sharedLoads =
    std::make_tuple(&Store::sharedPasswords, &Store::sharedAPIKeys, &Store::sharedCertificates,
                    &Store::sharedNotes, &Store::sharedSSHKeys);
inline constexpr auto tombstoneLoads = std::make_tuple(
    &Store::loadPasswordTombstones, &Store::loadAPIKeyTombstones, &Store::loadCertificateTombstones,
    &Store::loadNoteTombstones, &Store::loadSSHKeyTombstones);
inline constexpr auto saves =
    std::make_tuple(&Store::savePasswords, &Store::saveAPIKeys, &Store::saveCertificates, &Store::saveNotes,
                    &Store::saveSSHKeys);
inline constexpr auto merges =
    std::make_tuple(&Store::mergePasswords, &Store::mergeAPIKeys, &Store::mergeCertificates,
                    &Store::mergeNotes, &Store::mergeSSHKeys);
inline constexpr auto tombstoneSaves = std::make_tuple(
    &Store::recordPasswordTombstones, &Store::saveAPIKeyTombstones, &Store::saveCertificateTombstones,
    &Store::saveNoteTombstones, &Store::saveSSHKeyTombstones);
inline constexpr auto secretDeletes =
    std::make_tuple(&Keychain::deletePassword, &Keychain::deleteAPIKey, &Keychain::deleteCertificate,
                    &Keychain::deleteNote, &Keychain::deleteSSHKey);

// How an item's secrets go to the keychain and come back with its record.
// The kinds whose item holds one secret share one way: the keychain's call
// of the kind and the item's field.
// appendSaves gives the saves saveSecrets makes, in its order, for a run of
// items saved together.
template <VaultItemType Type, auto saveCall, auto readCall, auto field>
struct OneSecret {
    template <class Item>
    static void saveSecrets(Keychain& keychain, const Item& item) {
        (keychain.*saveCall)((item.*field).span(), item.id());
    }
    template <class Item>
    static void appendSaves(const Item& item, std::vector<KeychainSecretSave>& saves) {
        saves.push_back({VaultKeychainStore::secretKey(vaultItemKind(Type).secretParts[0].prefix, item.id()),
                         (item.*field).span()});
    }
    template <class Item, class Record>
    static Item read(Keychain& keychain, const Record& record) {
        auto fields = sharedFields<Item>(record);
        fields.*field = (keychain.*readCall)(record.id());
        return Item(record.id(), std::move(fields));
    }
};

template <VaultItemType Type>
struct Secrets;

template <>
struct Secrets<VaultItemType::password> : OneSecret<VaultItemType::password, &Keychain::savePassword,
                                                    &Keychain::readPassword, &PasswordItemFields::password> {
};
template <>
struct Secrets<VaultItemType::apiKey>
    : OneSecret<VaultItemType::apiKey, &Keychain::saveAPIKey, &Keychain::readAPIKey, &APIKeyItemFields::key> {
};
template <>
struct Secrets<VaultItemType::secureNote> : OneSecret<VaultItemType::secureNote, &Keychain::saveNote,
                                                      &Keychain::readNote, &SecureNoteItemFields::content> {};

// Without a private key, a stored one is left as it is.
template <>
struct Secrets<VaultItemType::certificate> {
    static void saveSecrets(Keychain& keychain, const CertificateItem& item) {
        std::optional<std::span<const std::uint8_t>> privateKey;
        if (item.privateKeyData) {
            privateKey = item.privateKeyData->span();
        }
        keychain.saveCertificate(item.certificateData.span(), privateKey, item.id());
    }
    static void appendSaves(const CertificateItem& item, std::vector<KeychainSecretSave>& saves) {
        saves.push_back({VaultKeychainStore::secretKey(VaultKeychainStore::kCertificatePrefix, item.id()),
                         item.certificateData.span()});
        if (item.privateKeyData) {
            saves.push_back(
                {VaultKeychainStore::secretKey(VaultKeychainStore::kCertificatePrivateKeyPrefix, item.id()),
                 item.privateKeyData->span()});
        }
    }
    template <class Item>
    static Item read(Keychain& keychain, const CertificateMetadata& record) {
        auto secrets = keychain.readCertificate(record.id());
        auto fields = sharedFields<Item>(record);
        fields.certificateData = std::move(secrets.certificate);
        fields.privateKeyData = std::move(secrets.privateKey);
        return Item(record.id(), std::move(fields));
    }
};

// The public key of a read item comes from the keychain, not from the
// record's text.
template <>
struct Secrets<VaultItemType::sshKey> {
    static void saveSecrets(Keychain& keychain, const SSHKeyItem& item) {
        keychain.saveSSHKeyPair(item.publicKey, item.privateKey.span(), item.id());
    }
    static void appendSaves(const SSHKeyItem& item, std::vector<KeychainSecretSave>& saves) {
        saves.push_back({VaultKeychainStore::secretKey(VaultKeychainStore::kSSHPublicKeyPrefix, item.id()),
                         item.publicKey});
        saves.push_back({VaultKeychainStore::secretKey(VaultKeychainStore::kSSHPrivateKeyPrefix, item.id()),
                         item.privateKey.span()});
    }
    template <class Item>
    static Item read(Keychain& keychain, const SSHKeyMetadata& record) {
        auto secrets = keychain.readSSHKeyPair(record.id());
        const auto publicKey = secrets.publicKey.span();
        auto fields = sharedFields<Item>(record);
        fields.publicKey = std::vector<std::uint8_t>(publicKey.begin(), publicKey.end());
        fields.privateKey = std::move(secrets.privateKey);
        return Item(record.id(), std::move(fields));
    }
};

template <VaultItemType Type>
struct Kind {
    using Item = VaultItemOf<Type>;
    using Record = VaultMetadataOf<Type>;
    using Tombstone = VaultDeletionTombstone<Type>;

    static constexpr std::size_t index = vaultKindIndex(Type);

    static std::vector<Record> load(Store& store) { return (store.*std::get<index>(loads))(); }
    static std::shared_ptr<const std::vector<Record>> loadShared(Store& store) {
        return (store.*std::get<index>(sharedLoads))();
    }
    static std::vector<Tombstone> loadTombstones(Store& store) {
        return (store.*std::get<index>(tombstoneLoads))();
    }
    static void save(Store& store, const std::vector<Record>& records) {
        (store.*std::get<index>(saves))(records);
    }
    static void merge(Store& store, const std::vector<Record>& records) {
        (store.*std::get<index>(merges))(records);
    }
    static void merge(Store& store, const std::vector<Record>& records, std::vector<Record> stored) {
        store.mergeInStoredForm(records, std::move(stored));
    }
    static void storeTombstones(Store& store, const std::vector<Tombstone>& tombstones) {
        (store.*std::get<index>(tombstoneSaves))(tombstones);
    }

    static Record record(const Item& item) { return Record::make(item); }
    static void saveSecrets(Keychain& keychain, const Item& item) {
        Secrets<Type>::saveSecrets(keychain, item);
    }
    static void appendSaves(const Item& item, std::vector<KeychainSecretSave>& saves) {
        Secrets<Type>::appendSaves(item, saves);
    }
    static Item read(Keychain& keychain, const Record& record) {
        return Secrets<Type>::template read<Item>(keychain, record);
    }
    // Those the item always has first, then the others, whose failures are
    // passed over (the keychain's own order).
    static void deleteSecrets(Keychain& keychain, const Uuid& id) {
        (keychain.*std::get<index>(secretDeletes))(id);
    }

    // Whether any secret an item of the kind can have may still be stored.
    static bool mayHoldSecrets(VaultSecretListing& secrets, const Uuid& id) {
        for (const auto& part : vaultItemKind(Type).secretParts) {
            if (secrets.mayHold(VaultKeychainStore::secretKey(part.prefix, id))) {
                return true;
            }
        }
        return false;
    }

    // Whether the secrets an item always has are stored; an item whose
    // secret key the legacy move left unsettled counts as holding them.
    static SecretExistence existence(VaultSecretListing& secrets, const Uuid& id,
                                     const std::set<std::string>& unresolved) {
        const auto& parts = vaultItemKind(Type).secretParts;
        for (const auto& part : parts) {
            if (part.isRequired && unresolved.contains(VaultKeychainStore::secretKey(part.prefix, id))) {
                return SecretExistence::present;
            }
        }
        auto found = SecretExistence::present;
        for (const auto& part : parts) {
            if (!part.isRequired) {
                continue;
            }
            const auto each = secrets.existence(VaultKeychainStore::secretKey(part.prefix, id));
            if (each == SecretExistence::unavailable) {
                found = each;
            } else if (each == SecretExistence::missing && found == SecretExistence::present) {
                found = each;
            }
        }
        return found;
    }
};

// Applies `work` to each kind in the vault's kind order.
template <class Work>
void forEachKind(Work&& work) {
    forEachVaultItemType(std::forward<Work>(work));
}

} // namespace quorvel::vaultkinds
