#include "Quorvel/App/VaultListRepositoryAdapter.hpp"

#include "Quorvel/App/StoreFailures.hpp"

#include "KeysteadData/Keychain/KeychainError.hpp"
#include "KeysteadData/Vault/VaultKindAccess.hpp"
#include "KeysteadData/Vault/VaultMetadataCoding.hpp"

#include "KeysteadCore/Vault/VaultDescribedFields.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace quorvel {

namespace {

template <class Work>
auto guarded(Work&& work) -> decltype(work()) {
    return asListFailures<VaultListFailure>(std::forward<Work>(work));
}

// The list's item of one stored record: the identity, the shared fields and,
// of the fields the kind's description lists, each text the record holds
// under the description's key; the description's date (a certificate's end
// of validity) as the item's. Secrets are never held.
template <class Record>
VaultListItem listItem(const Record& record) {
    static constexpr const auto& stored = vaultRecordFields<Record::type, VaultRecordForm::storedMetadata>();
    VaultListItem item;
    item.type = Record::type;
    item.id = record.id();
    item.common = record.common;
    // No kind lists more than four texts: one allocation for them.
    item.texts.reserve(4);
    forEachDescribedField<Record::type, stored>([&]<std::size_t index, std::size_t at>() {
        constexpr VaultItemField field = Record::kind.fields[index];
        if constexpr (!field.isSecret && at < std::tuple_size_v<std::remove_cvref_t<decltype(stored)>>) {
            const auto& value = record.*(std::get<at>(stored).member);
            using Value = std::remove_cvref_t<decltype(value)>;
            if constexpr (std::is_same_v<Value, std::string>) {
                item.setText(field.key, value);
            } else if constexpr (std::is_same_v<Value, std::optional<std::string>>) {
                if (value) {
                    item.setText(field.key, *value);
                }
            } else if constexpr (std::is_same_v<Value, std::optional<platform::Date>>) {
                item.expirationDate = value;
            }
        }
    });
    return item;
}

template <VaultItemType Type>
const VaultMetadataOf<Type>* heldRecord(const VaultRepository& repository, const platform::Uuid& id) {
    for (const auto& record : VaultKindAccess<Type>::list(repository)) {
        if (record.id() == id) {
            return &record;
        }
    }
    return nullptr;
}

// The secret the kind's description names as the one a read hands out.
template <class Item>
const platform::SecretBytes& secretOf(const Item& item) {
    constexpr const auto& stored = vaultRecordFields<Item::type, VaultRecordForm::storedItem>();
    constexpr std::size_t at = indexOfDescribedField(stored, Item::kind.secretKey);
    return item.*(std::get<at>(stored).member);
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

void VaultListRepositoryAdapter::reload() {
    guarded([&] { repository_.reload(); });
}

void VaultListRepositoryAdapter::refreshIfNeeded(platform::Date now) {
    guarded([&] { repository_.refreshIfNeeded(now); });
}

std::vector<VaultListItem> VaultListRepositoryAdapter::items(VaultItemType type) {
    return withVaultItemType(type, [&]<VaultItemType Type>() {
        std::vector<VaultListItem> items;
        const auto& records = VaultKindAccess<Type>::list(repository_);
        items.reserve(records.size());
        for (const auto& record : records) {
            items.push_back(listItem(record));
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
            auto full = VaultKindAccess<Type>::read(repository_, requireRecord<Type>(repository_, moved.id));
            full.common.folderPath = folder;
            full.common.modifiedAt = modifiedAt;
            VaultKindAccess<Type>::update(repository_, full);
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
    auto kept = [&]<std::size_t... Index>(std::index_sequence<Index...>) {
        return std::make_tuple(records.template operator()<allVaultItemTypes[Index]>()...);
    }
    (std::make_index_sequence<allVaultItemTypes.size()>{});
    guarded([&] {
        std::apply([&](auto&... each) { (void)repository_.saveAllMetadata(std::move(each)..., folders); },
                   kept);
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
    guarded([&] {
        withVaultItemType(type,
                          [&]<VaultItemType Type>() { VaultKindAccess<Type>::remove(repository_, id); });
    });
}

platform::SecretBytes VaultListRepositoryAdapter::secret(const VaultListItem& shown) {
    return guarded([&] {
        return withVaultItemType(shown.type, [&]<VaultItemType Type>() {
            const auto full =
                VaultKindAccess<Type>::read(repository_, requireRecord<Type>(repository_, shown.id));
            return platform::SecretBytes(secretOf(full));
        });
    });
}

} // namespace quorvel
