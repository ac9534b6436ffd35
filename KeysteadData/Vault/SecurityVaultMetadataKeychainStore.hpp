#pragma once

#include "KeysteadData/Keychain/KeychainItemAccess.hpp"
#include "KeysteadData/Keychain/LegacyICloudSyncReconciler.hpp"

#include "Platform/Keychain/Keychain.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvel {

// Where the vault metadata store keeps its JSON blobs.
class VaultMetadataKeychainStoring {
public:
    virtual ~VaultMetadataKeychainStoring() = default;
    // One candidate per storage scope, in scope order; a key with no copy
    // gives candidates without bytes.
    virtual std::vector<KeychainDataCandidate> readKeychainCandidates(const std::string& key) = 0;
    virtual void writeKeychainValue(std::span<const std::uint8_t> data, const std::string& key) = 0;
    // The same, told how the data stands to what was written before.
    virtual void writeKeychainChange(std::span<const std::uint8_t> data, const std::string& key,
                                     const platform::KeychainDataChange& change) {
        (void)change;
        writeKeychainValue(data, key);
    }
    // The versions of the copies readKeychainCandidates would read; none
    // when they cannot be told cheaply, and then nothing read is reused.
    virtual std::optional<KeychainCopyVersions> readKeychainVersions(const std::string& key) noexcept {
        (void)key;
        return std::nullopt;
    }
    // As platform::Keychain::changeStamp.
    virtual std::optional<platform::KeychainChangeStamp> changeStamp() noexcept { return std::nullopt; }
};

// Vault metadata blobs as generic passwords of
// "com.quorvel.vault.metadata.local" in the preferred access group. The
// legacy service "com.quorvel.vault.metadata" (synchronizable copies and
// local copies of older versions) is read after the current one and never
// written or deleted. Reads hand back every scope's copy and never move
// anything; choosing and healing is the metadata store's work.
class SecurityVaultMetadataKeychainStore final : public VaultMetadataKeychainStoring {
public:
    static constexpr const char* kService = "com.quorvel.vault.metadata.local";
    static constexpr const char* kLegacyService = "com.quorvel.vault.metadata";

    SecurityVaultMetadataKeychainStore(platform::Keychain& keychain,
                                       const LegacyICloudSyncReconciler& reconciler);

    std::vector<KeychainDataCandidate> readKeychainCandidates(const std::string& key) override;
    void writeKeychainValue(std::span<const std::uint8_t> data, const std::string& key) override;
    void writeKeychainChange(std::span<const std::uint8_t> data, const std::string& key,
                             const platform::KeychainDataChange& change) override;
    std::optional<KeychainCopyVersions> readKeychainVersions(const std::string& key) noexcept override;
    std::optional<platform::KeychainChangeStamp> changeStamp() noexcept override;

private:
    KeychainItemAccess access_;
};

} // namespace quorvel
