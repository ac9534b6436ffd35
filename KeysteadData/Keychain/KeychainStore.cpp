/*
 * Fixes the layout for account secrets and hands each operation to one KeychainItemAccess, which
 * applies the lookup, fallback and reconciliation rules. Account identifiers first become
 * upper-case UUID strings. A secret saved by identifier is therefore also reachable through the
 * key-based calls under that string.
 */
#include "KeysteadData/Keychain/KeychainStore.hpp"

namespace quorvel {

namespace {

KeychainItemLayout accountLayout() {
    KeychainItemLayout layout;
    layout.synchronizableLocations = {{KeychainStore::kService, false}};
    // The order is the order of asking: data-protection keychain first, file-based one second.
    // Both use one service, so the flag alone tells them apart.
    layout.localLocations = {{KeychainStore::kService, true}, {KeychainStore::kService, false}};
    layout.writeService = KeychainStore::kService;
    return layout;
}

} // namespace

KeychainStore::KeychainStore(platform::Keychain& keychain, const LegacyICloudSyncReconciler& reconciler)
    : access_(keychain, reconciler, accountLayout()) {}

void KeychainStore::saveSecret(std::span<const std::uint8_t> secret, const platform::Uuid& accountID) {
    // Saving, reading and deleting must spell the identifier alike; a lower-case spelling would be
    // a different key.
    save(secret, accountID.uppercaseString());
}

platform::SecretBytes KeychainStore::readSecret(const platform::Uuid& accountID) {
    return readSecretRecord(accountID.uppercaseString());
}

void KeychainStore::deleteSecret(const platform::Uuid& accountID) {
    deleteKey(accountID.uppercaseString());
}

platform::SecretBytes KeychainStore::readSecretRecord(const std::string& key) {
    return access_.readPreferred(key);
}

std::vector<KeychainDataCandidate> KeychainStore::readCandidates(const std::string& key) {
    return access_.readCandidates(key);
}

std::optional<KeychainCopyVersions> KeychainStore::readVersions(const std::string& key) noexcept {
    return access_.readVersions(key);
}

void KeychainStore::save(std::span<const std::uint8_t> data, const std::string& key) {
    access_.save(data, key);
}

bool KeychainStore::reconcileLegacySecret(const std::string& key, bool required) {
    return access_.reconcileLegacySecret(key, required);
}

void KeychainStore::deleteKey(const std::string& key) {
    access_.remove(key);
}

} // namespace quorvel
