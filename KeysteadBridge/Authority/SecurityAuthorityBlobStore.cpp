#include "KeysteadBridge/Authority/AuthorityBlobStoring.hpp"
#include "KeysteadBridge/Authority/AuthorityRecord.hpp"

namespace quorvel {

platform::KeychainQuery SecurityAuthorityBlobStore::baseQuery() const {
    platform::KeychainQuery query;
    query.service = std::string(service);
    query.account = account_;
    query.synchronizable = false;
    query.useDataProtectionKeychain = true;
    return query;
}

std::optional<platform::SecretBytes> SecurityAuthorityBlobStore::read() {
    platform::KeychainItem item;
    const platform::OSStatus status = keychain_.copyMatching(baseQuery(), item);
    if (status == platform::errSecItemNotFound) {
        return std::nullopt;
    }
    if (status != platform::errSecSuccess) {
        throw AuthorityStoreError::storageFailure(status);
    }
    return std::move(item.data);
}

void SecurityAuthorityBlobStore::write(std::span<const std::uint8_t> bytes) {
    const platform::KeychainQuery query = baseQuery();
    platform::OSStatus status = keychain_.add(query, bytes);
    if (status == platform::errSecDuplicateItem) {
        status = keychain_.update(query, bytes);
    }
    if (status != platform::errSecSuccess) {
        throw AuthorityStoreError::storageFailure(status);
    }
}

std::optional<platform::KeychainItemVersion> SecurityAuthorityBlobStore::version() {
    platform::KeychainItemVersion found;
    try {
        if (keychain_.version(baseQuery(), found) == platform::errSecSuccess) {
            return found;
        }
    } catch (...) {
        // Unknown: the caller reads the bytes, which reports the failure.
    }
    return std::nullopt;
}

} // namespace quorvel
