/*
 * Keeps the token digest key in one keychain item, reading it first and creating it only when the
 * item is missing. Any other read failure is passed on, since a new key would leave every token
 * issued under the old one unmatched.
 */
#include "KeysteadBridge/Automation/AutomationCredentialDigestKeyStore.hpp"

#include "KeysteadBridge/Automation/AutomationCredentialAuthority.hpp"

namespace quorvel {

using Error = AutomationCredentialDigestKeyStoreError;

platform::KeychainQuery AutomationCredentialDigestKeyStore::query() const {
    return platform::deviceLocalQuery(service_, account_);
}

platform::SecretBytes AutomationCredentialDigestKeyStore::readKey() {
    platform::KeychainItem item;
    const platform::OSStatus status = keychain_.copyMatching(query(), item);
    if (status != platform::errSecSuccess) {
        throw Error(status);
    }
    // A key of the wrong length is reported and left in place, never replaced.
    if (item.data.size() != keyLength) {
        throw Error(platform::errSecDecode);
    }
    return std::move(item.data);
}

platform::SecretBytes AutomationCredentialDigestKeyStore::loadOrCreateKey() {
    try {
        return readKey();
    } catch (const Error& error) {
        if (error.status() != platform::errSecItemNotFound) {
            throw;
        }
    }
    platform::SecretBytes key(keyLength);
    try {
        random_.fill(key.mutableSpan());
    } catch (const std::exception&) {
        throw AutomationCredentialAuthorityError(
            AutomationCredentialAuthorityError::Case::randomGenerationFailed);
    }
    const platform::OSStatus added = keychain_.add(query(), key.span());
    if (added == platform::errSecSuccess) {
        return key;
    }
    // Two processes may both find the item missing; the later add then gets errSecDuplicateItem,
    // and its own fresh key is dropped for the stored one.
    if (added != platform::errSecDuplicateItem) {
        throw Error(added);
    }
    // Another process made the key first; everyone uses the stored one.
    try {
        return readKey();
    } catch (const Error&) {
        throw Error(platform::errSecDuplicateItem);
    }
}

} // namespace quorvel
