/*
 * Keeps vault metadata blobs as keychain items by handing every call to one KeychainItemAccess,
 * set up once with the layout that metadataLayout builds. The methods hold no logic of their own,
 * so a change in where blobs are looked for or saved belongs in the layout. Failures thrown while
 * reading candidates or saving pass straight to the caller.
 */
#include "KeysteadData/Vault/SecurityVaultMetadataKeychainStore.hpp"

namespace quorvel {

namespace {

KeychainItemLayout metadataLayout() {
    using Store = SecurityVaultMetadataKeychainStore;
    KeychainItemLayout layout;
    layout.synchronizableLocations = {{Store::kLegacyService, false}};
    // The order carries meaning: both places of the current service stand before those of the
    // legacy one.
    layout.localLocations = {
        {Store::kService, true},
        {Store::kService, false},
        {Store::kLegacyService, true},
        {Store::kLegacyService, false},
    };
    layout.writeService = Store::kService;
    layout.usesAccessGroup = true;
    // A run that reads with fail-fast still takes a later location's copy;
    // it only refuses to read an unreachable scope as empty.
    layout.failFastReads = KeychainItemLayout::FailFastReads::askEveryLocation;
    return layout;
}

} // namespace

SecurityVaultMetadataKeychainStore::SecurityVaultMetadataKeychainStore(
    platform::Keychain& keychain, const LegacyICloudSyncReconciler& reconciler)
    : access_(keychain, reconciler, metadataLayout()) {}

std::vector<KeychainDataCandidate>
SecurityVaultMetadataKeychainStore::readKeychainCandidates(const std::string& key) {
    return access_.readCandidates(key);
}

void SecurityVaultMetadataKeychainStore::writeKeychainValue(std::span<const std::uint8_t> data,
                                                            const std::string& key) {
    access_.save(data, key);
}

void SecurityVaultMetadataKeychainStore::writeKeychainChange(std::span<const std::uint8_t> data,
                                                             const std::string& key,
                                                             const platform::KeychainDataChange& change) {
    access_.save(data, key, &change);
}

// An exception escaping the access object here would end the program, as the method is noexcept;
// versions that are not known come back as an empty result.
std::optional<KeychainCopyVersions>
SecurityVaultMetadataKeychainStore::readKeychainVersions(const std::string& key) noexcept {
    return access_.readVersions(key);
}

std::optional<platform::KeychainChangeStamp> SecurityVaultMetadataKeychainStore::changeStamp() noexcept {
    return access_.changeStamp();
}

} // namespace quorvel
