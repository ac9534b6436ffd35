#include "QuorvelBridgeHost/VaultAccess/RepositoryBridgeVault.hpp"

#include "QuorvelBridgeHost/List/BridgeListPayloadFactory.hpp"

#include <utility>

namespace quorvel {

RepositoryBridgeVault::RepositoryBridgeVault(Stores stores, platform::MainExecutor& mainExecutor)
    : stores_(stores), mainExecutor_(mainExecutor) {}

BridgeListPayload RepositoryBridgeVault::listPayload() {
    return onMain(&RepositoryBridgeVault::reloadIfChangedThenList);
}

BridgeListPayload RepositoryBridgeVault::workspaceMetadataPayload(const BridgeRequest& request) {
    if (!BridgeListPayloadFactory::needsStoredVaultMetadata(request)) {
        if (auto fromRepository = onMain(&RepositoryBridgeVault::loadedVaultMetadata)) {
            return std::move(*fromRepository);
        }
    }
    return BridgeListPayloadFactory::loadAllVaultMetadata(stores_.vaultMetadata);
}

bool RepositoryBridgeVault::passwordSecretExists(const platform::Uuid& id) {
    return stores_.vaultSecrets.passwordExists(id);
}

bool RepositoryBridgeVault::apiKeySecretExists(const platform::Uuid& id) {
    return stores_.vaultSecrets.apiKeyExists(id);
}

std::vector<ChromeAutofillPasswordMetadata> RepositoryBridgeVault::autofillPasswords() {
    return BridgeListPayloadFactory::loadAutofillPasswords(stores_.vaultMetadata, stores_.cliSnapshots);
}

std::vector<BridgeAccount> RepositoryBridgeVault::accounts() {
    return BridgeListPayloadFactory::loadAccounts(stores_.accounts);
}

BridgeListPayload RepositoryBridgeVault::reloadIfChangedThenList() {
    stores_.repository.reloadIfChanged();
    return BridgeListPayloadFactory::makeListPayload(
        BridgeListPayloadFactory::loadAccounts(stores_.accounts), stores_.repository,
        BridgeListPayloadFactory::SecretExistenceTests::of(stores_.vaultSecrets));
}

std::optional<BridgeListPayload> RepositoryBridgeVault::loadedVaultMetadata() {
    if (!stores_.repository.hasLoadedVaultState()) {
        return std::nullopt;
    }
    return BridgeListPayloadFactory::makeVaultMetadataPayload(stores_.repository);
}

} // namespace quorvel
