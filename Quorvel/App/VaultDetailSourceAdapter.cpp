#include "Quorvel/App/VaultDetailSourceAdapter.hpp"
#include "Quorvel/App/StoreFailures.hpp"

#include "KeysteadData/Keychain/KeychainError.hpp"
#include "KeysteadData/Legacy/LegacyICloudSyncReconciliation.hpp"

#include "Platform/Result/LocalizedError.hpp"

#include <tuple>

namespace quorvel {

namespace {

// The stores' errors as the pane words them; a secret the keychain does not
// hold is told apart.
template <class Work>
auto detailGuarded(Work&& work) -> decltype(work()) {
    try {
        return work();
    } catch (const KeychainError& error) {
        throw VaultDetailFailure(error.description(), error.kind() == KeychainError::Kind::itemNotFound);
    } catch (const VaultDetailFailure&) {
        throw;
    } catch (const VaultListFailure& error) {
        throw VaultDetailFailure(error.description());
    } catch (const platform::LocalizedError& error) {
        throw VaultDetailFailure(error.localizedDescription());
    } catch (const LegacyICloudSyncReconciliationError& error) {
        throw VaultDetailFailure(error.description());
    } catch (const std::exception& error) {
        throw VaultDetailFailure(untypedStoreFailureText(error));
    }
}

template <VaultItemType Type>
const VaultMetadataOf<Type>* heldDetailRecord(const VaultRepository& repository, const platform::Uuid& id) {
    const auto lists = std::tie(repository.passwords(), repository.apiKeys(), repository.certificates(),
                                repository.notes(), repository.sshKeys());
    for (const auto& record : std::get<vaultKindIndex(Type)>(lists)) {
        if (record.id() == id) {
            return &record;
        }
    }
    return nullptr;
}

} // namespace

void VaultDetailSourceAdapter::reload() {
    detailGuarded([&] { repository_.reload(); });
}

std::vector<VaultListItem> VaultDetailSourceAdapter::items(VaultItemType type) {
    return detailGuarded([&] { return list_.items(type); });
}

void VaultDetailSourceAdapter::load(const VaultListItem& metadata, std::function<void(Read)> done) {
    withVaultItemType(metadata.type, [&]<VaultItemType Type>() {
        const auto* record = heldDetailRecord<Type>(repository_, metadata.id);
        if (!record) {
            done([]() -> VaultDetailItem {
                return detailGuarded([]() -> VaultDetailItem { throw KeychainError::itemNotFound(); });
            });
            return;
        }
        repository_.readInBackground<Type>(
            *record, [done = std::move(done)](std::future<VaultItemOf<Type>> read) {
                auto held = std::make_shared<std::future<VaultItemOf<Type>>>(std::move(read));
                done([held]() -> VaultDetailItem {
                    return detailGuarded([&]() -> VaultDetailItem { return held->get(); });
                });
            });
    });
}

void VaultDetailSourceAdapter::toggleFavorite(VaultItemType type, const platform::Uuid& id) {
    detailGuarded([&] { list_.toggleFavorite(type, id); });
}

void VaultDetailSourceAdapter::deleteItem(VaultItemType type, const platform::Uuid& id) {
    detailGuarded([&] { list_.deleteItem(type, id); });
}

bool VaultDetailSourceAdapter::convertPasswordToAPIKey(const platform::Uuid& id, platform::Date now) {
    try {
        return detailGuarded([&] { return repository_.convertPasswordToAPIKey(id, now).has_value(); });
    } catch (...) {
        // A conversion stopped halfway may have stored the key already:
        // the lists read again so that it shows beside the password.
        for (const auto type : {VaultItemType::password, VaultItemType::apiKey}) {
            notifications_.post(std::string(vaultItemKind(type).changeName));
        }
        throw;
    }
}

} // namespace quorvel
