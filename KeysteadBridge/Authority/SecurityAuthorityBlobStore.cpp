/*
 * Keeps the envelope's bytes in one keychain item and answers whether that item has changed. Reads
 * and writes report failure by throwing, while the version and stamp lookups answer "unknown",
 * since callers can then fall back to a fuller read.
 */
#include "KeysteadBridge/Authority/AuthorityBlobStoring.hpp"
#include "KeysteadBridge/Authority/AuthorityRecord.hpp"

namespace quorvel {

platform::KeychainQuery SecurityAuthorityBlobStore::baseQuery() const {
    return platform::deviceLocalQuery(service, account_);
}

std::optional<platform::SecretBytes> SecurityAuthorityBlobStore::read() {
    std::optional<platform::SecretBytes> data;
    const platform::OSStatus status = platform::copyDataIfPresent(keychain_, baseQuery(), data);
    if (status != platform::errSecSuccess) {
        // Success without data is passed on as an empty optional, which the store takes as an
        // empty envelope.
        throw AuthorityStoreError::storageFailure(status);
    }
    return data;
}

void SecurityAuthorityBlobStore::write(std::span<const std::uint8_t> bytes) {
    const platform::KeychainQuery query = baseQuery();
    // The first write adds the item; later ones get errSecDuplicateItem and update it. The status
    // is overwritten, so one check covers both paths.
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

std::optional<platform::KeychainChangeStamp> SecurityAuthorityBlobStore::changeStamp() {
    try {
        return keychain_.changeStamp();
    } catch (...) {
        // Unknown: the caller asks the version instead.
    }
    return std::nullopt;
}

} // namespace quorvel
