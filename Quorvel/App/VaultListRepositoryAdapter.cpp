#include "Quorvel/App/VaultListRepositoryAdapter.hpp"

#include "Quorvel/App/StoreFailures.hpp"

#include "KeysteadData/Keychain/KeychainError.hpp"

#include <tuple>
#include <utility>

namespace quorvel {

namespace {

template <class Work>
auto guarded(Work&& work) -> decltype(work()) {
    return asListFailures<VaultListFailure>(std::forward<Work>(work));
}

template <class Record>
VaultListItem common(const Record& record) {
    VaultListItem item;
    item.type = Record::type;
    item.id = record.id();
    item.common = record.common;
    // No kind lists more than four texts: one allocation for them.
    item.texts.reserve(4);
    return item;
}

void put(VaultListItem& item, std::string_view key, const std::optional<std::string>& value) {
    if (value) {
        item.setText(key, *value);
    }
}

template <VaultItemType Type>
const std::vector<VaultMetadataOf<Type>>& heldList(const VaultRepository& repository) {
    return std::get<vaultKindIndex(Type)>(std::tie(repository.passwords(), repository.apiKeys(),
                                                   repository.certificates(), repository.notes(),
                                                   repository.sshKeys()));
}

template <VaultItemType Type>
const VaultMetadataOf<Type>* heldRecord(const VaultRepository& repository, const platform::Uuid& id) {
    for (const auto& record : heldList<Type>(repository)) {
        if (record.id() == id) {
            return &record;
        }
    }
    return nullptr;
}

template <VaultItemType Type>
VaultItemOf<Type> readItem(VaultRepository& repository, const VaultMetadataOf<Type>& record) {
    constexpr auto reads =
        std::make_tuple(&VaultRepository::password, &VaultRepository::apiKey, &VaultRepository::certificate,
                        &VaultRepository::note, &VaultRepository::sshKey);
    return (repository.*std::get<vaultKindIndex(Type)>(reads))(record);
}

template <VaultItemType Type>
void updateItem(VaultRepository& repository, const VaultItemOf<Type>& item) {
    constexpr auto updates = std::make_tuple(&VaultRepository::updatePassword, &VaultRepository::updateAPIKey,
                                             &VaultRepository::updateCertificate,
                                             &VaultRepository::updateNote, &VaultRepository::updateSSHKey);
    (repository.*std::get<vaultKindIndex(Type)>(updates))(item);
}

// The secret the kind's description names as the one a read hands out.
const platform::SecretBytes& secretOf(const PasswordItem& item) {
    return item.password;
}
const platform::SecretBytes& secretOf(const APIKeyItem& item) {
    return item.key;
}
const platform::SecretBytes& secretOf(const CertificateItem& item) {
    return item.certificateData;
}
const platform::SecretBytes& secretOf(const SecureNoteItem& item) {
    return item.content;
}
const platform::SecretBytes& secretOf(const SSHKeyItem& item) {
    return item.privateKey;
}

template <VaultItemType Type>
const VaultMetadataOf<Type>& requireRecord(const VaultRepository& repository, const platform::Uuid& id) {
    const auto* record = heldRecord<Type>(repository, id);
    if (!record) {
        throw KeychainError::itemNotFound();
    }
    return *record;
}

} // namespace

VaultListItem VaultListRepositoryAdapter::item(const PasswordMetadata& record) {
    auto item = common(record);
    item.setText("name", record.name);
    item.setText("username", record.username);
    put(item, "website", record.website);
    put(item, "notes", record.notes);
    return item;
}

VaultListItem VaultListRepositoryAdapter::item(const APIKeyMetadata& record) {
    auto item = common(record);
    item.setText("name", record.name);
    put(item, "website", record.website);
    put(item, "notes", record.notes);
    return item;
}

VaultListItem VaultListRepositoryAdapter::item(const CertificateMetadata& record) {
    auto item = common(record);
    item.setText("name", record.name);
    put(item, "issuer", record.issuer);
    put(item, "subject", record.subject);
    put(item, "notes", record.notes);
    item.expirationDate = record.expirationDate;
    return item;
}

VaultListItem VaultListRepositoryAdapter::item(const SecureNoteMetadata& record) {
    auto item = common(record);
    item.setText("title", record.title);
    return item;
}

VaultListItem VaultListRepositoryAdapter::item(const SSHKeyMetadata& record) {
    auto item = common(record);
    item.setText("name", record.name);
    item.setText("publicKey", record.publicKey);
    item.setText("comment", record.comment);
    item.setText("fingerprint", record.fingerprint);
    return item;
}

void VaultListRepositoryAdapter::reload() {
    guarded([&] { repository_.reload(); });
}

void VaultListRepositoryAdapter::refreshIfNeeded(platform::Date now) {
    guarded([&] { repository_.refreshIfNeeded(now); });
}

std::vector<VaultListItem> VaultListRepositoryAdapter::items(VaultItemType type) {
    return withVaultItemType(type, [&]<VaultItemType Type>() {
        std::vector<VaultListItem> items;
        const auto& records = heldList<Type>(repository_);
        items.reserve(records.size());
        for (const auto& record : records) {
            items.push_back(item(record));
        }
        return items;
    });
}

VaultListFolders VaultListRepositoryAdapter::folders() {
    return repository_.folders();
}

bool VaultListRepositoryAdapter::isOwnChange(const platform::Notification& notification) {
    return VaultExternalChangeNotifier::isOwnNotification(notification);
}

void VaultListRepositoryAdapter::ensureMutationAllowed() {
    guarded([&] { repository_.ensureMutationAllowed(); });
}

void VaultListRepositoryAdapter::moveItem(const VaultListItem& moved,
                                          const std::optional<std::string>& folder,
                                          platform::Date modifiedAt) {
    guarded([&] {
        withVaultItemType(moved.type, [&]<VaultItemType Type>() {
            auto full = readItem<Type>(repository_, requireRecord<Type>(repository_, moved.id));
            full.common.folderPath = folder;
            full.common.modifiedAt = modifiedAt;
            updateItem<Type>(repository_, full);
        });
    });
}

void VaultListRepositoryAdapter::inOneChange(const std::function<void()>& work) {
    guarded([&] { repository_.changeAllOrNothing(work); });
}

void VaultListRepositoryAdapter::saveAllMetadata(const VaultListItemLists& lists,
                                                 const VaultListFolders& folders) {
    // The list's order and its local changes of the shared fields, over the
    // records the repository holds: an item another process deleted
    // meanwhile is left out rather than written back without its secret.
    auto records = [&]<VaultItemType Type>() {
        std::vector<VaultMetadataOf<Type>> kept;
        for (const auto& shown : lists[vaultKindIndex(Type)]) {
            if (const auto* record = heldRecord<Type>(repository_, shown.id)) {
                auto copy = *record;
                copy.common = shown.common;
                kept.push_back(std::move(copy));
            }
        }
        return kept;
    };
    auto passwords = records.template operator()<VaultItemType::password>();
    auto apiKeys = records.template operator()<VaultItemType::apiKey>();
    auto certificates = records.template operator()<VaultItemType::certificate>();
    auto notes = records.template operator()<VaultItemType::secureNote>();
    auto sshKeys = records.template operator()<VaultItemType::sshKey>();
    guarded([&] {
        (void)repository_.saveAllMetadata(std::move(passwords), std::move(apiKeys), std::move(certificates),
                                          std::move(notes), std::move(sshKeys), folders);
    });
}

void VaultListRepositoryAdapter::addFolder(std::string_view path, VaultItemType type) {
    guarded([&] { repository_.addFolder(path, type); });
}

void VaultListRepositoryAdapter::saveFolders(const VaultListFolders& folders) {
    guarded([&] { repository_.saveFolders(folders); });
}

void VaultListRepositoryAdapter::deleteFolder(std::string_view path, VaultItemType type,
                                              std::function<void(std::optional<std::string>)> completion) {
    guarded([&] {
        repository_.deleteFolder(path, type, [completion](std::exception_ptr failure) {
            if (!failure) {
                completion(std::nullopt);
                return;
            }
            try {
                guarded([&] { std::rethrow_exception(failure); });
            } catch (const VaultListFailure& described) {
                completion(described.description());
            }
        });
    });
}

platform::SecretBytes VaultListRepositoryAdapter::exportFolderItemsData(std::string_view path,
                                                                        std::optional<VaultItemType> type) {
    return guarded([&] { return repository_.exportFolderItemsData(path, type); });
}

std::int64_t VaultListRepositoryAdapter::setCLIAccess(bool enabled, const std::set<platform::Uuid>& ids) {
    return guarded(
        [&] { return enabled ? repository_.enableCLIAccess(ids) : repository_.disableCLIAccess(ids); });
}

std::int64_t VaultListRepositoryAdapter::setCLIAccess(bool enabled, std::string_view folder,
                                                      std::optional<VaultItemType> type) {
    return guarded([&] {
        return enabled ? repository_.enableCLIAccess(folder, type)
                       : repository_.disableCLIAccess(folder, type);
    });
}

std::int64_t
VaultListRepositoryAdapter::applyEnvironmentMutation(const std::set<platform::Uuid>& ids,
                                                     const VaultEnvironmentBulkMutation& mutation) {
    return guarded([&] { return repository_.applyEnvironmentMutation(ids, mutation); });
}

std::optional<platform::Uuid>
VaultListRepositoryAdapter::duplicateItem(const platform::Uuid& id,
                                          const std::optional<std::string>& folder) {
    return guarded([&] { return repository_.duplicateItem(id, folder); });
}

void VaultListRepositoryAdapter::toggleFavorite(VaultItemType type, const platform::Uuid& id) {
    constexpr std::array toggles{
        &VaultRepository::togglePasswordFavorite, &VaultRepository::toggleAPIKeyFavorite,
        &VaultRepository::toggleCertificateFavorite, &VaultRepository::toggleNoteFavorite,
        &VaultRepository::toggleSSHKeyFavorite};
    guarded([&] { (repository_.*toggles[vaultKindIndex(type)])(id); });
}

void VaultListRepositoryAdapter::deleteItem(VaultItemType type, const platform::Uuid& id) {
    using Deletion = void (VaultRepository::*)(const platform::Uuid&);
    constexpr std::array deletions{static_cast<Deletion>(&VaultRepository::deletePassword),
                                   static_cast<Deletion>(&VaultRepository::deleteAPIKey),
                                   static_cast<Deletion>(&VaultRepository::deleteCertificate),
                                   static_cast<Deletion>(&VaultRepository::deleteNote),
                                   static_cast<Deletion>(&VaultRepository::deleteSSHKey)};
    guarded([&] { (repository_.*deletions[vaultKindIndex(type)])(id); });
}

platform::SecretBytes VaultListRepositoryAdapter::secret(const VaultListItem& shown) {
    return guarded([&] {
        return withVaultItemType(shown.type, [&]<VaultItemType Type>() {
            const auto full = readItem<Type>(repository_, requireRecord<Type>(repository_, shown.id));
            return platform::SecretBytes(secretOf(full));
        });
    });
}

} // namespace quorvel
