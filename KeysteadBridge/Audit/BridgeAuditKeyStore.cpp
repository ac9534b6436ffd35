#include "KeysteadBridge/Audit/BridgeAuditKeyStore.hpp"

#include "KeysteadBridge/Audit/BridgeAuditLoggerError.hpp"

namespace quorvel {

namespace {

// An item removed between a refused add and the re-read is added again;
// after this many rounds the keychain is not behaving and the store gives up.
constexpr int maximumStoreAttempts = 3;

} // namespace

platform::KeychainQuery BridgeAuditKeyStore::query() {
    return platform::deviceLocalQuery(service, account);
}

std::optional<platform::SecretBytes> BridgeAuditKeyStore::loadKey() {
    std::optional<platform::SecretBytes> key;
    const platform::OSStatus status = platform::copyDataIfPresent(keychain_, query(), key);
    if (status != platform::errSecSuccess) {
        throw BridgeAuditLoggerError::keychainError(status);
    }
    return key;
}

platform::SecretBytes BridgeAuditKeyStore::storeKey(const platform::SecretBytes& key) {
    for (int attempt = 0; attempt < maximumStoreAttempts; ++attempt) {
        const platform::OSStatus status = keychain_.add(query(), key.span());
        if (status == platform::errSecSuccess) {
            return key;
        }
        if (status != platform::errSecDuplicateItem) {
            throw BridgeAuditLoggerError::keychainError(status);
        }
        // Overwriting would orphan every entry the other process already
        // chained under its key.
        if (auto stored = loadKey()) {
            return std::move(*stored);
        }
    }
    throw BridgeAuditLoggerError::keychainError(platform::errSecDuplicateItem);
}

platform::SecretBytes BridgeAuditKeyStore::loadOrCreateKey() {
    if (auto stored = loadKey()) {
        return std::move(*stored);
    }
    platform::SecretBytes key(keyByteCount);
    random_.fill(key.mutableSpan());
    return storeKey(key);
}

} // namespace quorvel
