#pragma once

#include "KeysteadData/Keychain/KeychainItemAccess.hpp"
#include "KeysteadData/Keychain/LegacyICloudSyncReconciler.hpp"

#include "Platform/Files/Uuid.hpp"
#include "Platform/Keychain/Keychain.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvel {

// OTP secrets by account identifier.
class AccountKeychainStoring {
public:
    virtual ~AccountKeychainStoring() = default;
    virtual void saveSecret(std::span<const std::uint8_t> secret, const platform::Uuid& accountID) = 0;
    virtual platform::SecretBytes readSecret(const platform::Uuid& accountID) = 0;
    virtual void deleteSecret(const platform::Uuid& accountID) = 0;
};

// Account metadata blobs by key name.
class MetadataKeychainStoring {
public:
    virtual ~MetadataKeychainStoring() = default;
    // itemNotFound when no copy exists.
    virtual platform::SecretBytes readSecretRecord(const std::string& key) = 0;
    // One candidate per storage scope, in scope order.
    virtual std::vector<KeychainDataCandidate> readCandidates(const std::string& key) = 0;
    virtual void save(std::span<const std::uint8_t> data, const std::string& key) = 0;
    // The versions of the copies readCandidates would read; none when they
    // cannot be told cheaply, and then nothing read is reused.
    virtual std::optional<KeychainCopyVersions> readVersions(const std::string& key) noexcept {
        (void)key;
        return std::nullopt;
    }
};

// What the legacy reconciliation run asks of the account keychain.
class LegacyAccountSecretReconciling {
public:
    virtual ~LegacyAccountSecretReconciling() = default;
    virtual bool reconcileLegacySecret(const std::string& key, bool required) = 0;
};

// The only path between the account side and the keychain: OTP secrets and
// account metadata blobs as generic passwords of "com.quorvel.service", with
// no access group. Failures are KeychainError.
class KeychainStore final : public AccountKeychainStoring,
                            public MetadataKeychainStoring,
                            public LegacyAccountSecretReconciling {
public:
    static constexpr const char* kService = "com.quorvel.service";

    // The one of the installed DataServices (std::logic_error when none is
    // installed). Composition roots only.
    static KeychainStore& shared();

    KeychainStore(platform::Keychain& keychain, const LegacyICloudSyncReconciler& reconciler);

    void saveSecret(std::span<const std::uint8_t> secret, const platform::Uuid& accountID) override;
    platform::SecretBytes readSecret(const platform::Uuid& accountID) override;
    void deleteSecret(const platform::Uuid& accountID) override;

    platform::SecretBytes readSecretRecord(const std::string& key) override;
    std::vector<KeychainDataCandidate> readCandidates(const std::string& key) override;
    void save(std::span<const std::uint8_t> data, const std::string& key) override;
    std::optional<KeychainCopyVersions> readVersions(const std::string& key) noexcept override;

    bool reconcileLegacySecret(const std::string& key, bool required) override;

    // Deletes every copy of the key, the synchronizable one included.
    void deleteKey(const std::string& key);

private:
    KeychainItemAccess access_;
};

} // namespace quorvel
