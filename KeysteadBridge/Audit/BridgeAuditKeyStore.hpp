#pragma once

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Keychain/Keychain.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

namespace quorvel {

// The HMAC key of the audit chain: 32 random bytes in one keychain item that
// every process writing the log shares, made by whichever process first
// finds it missing. Never deleted or rotated. Failures are
// BridgeAuditLoggerError::keychainError with the keychain's status.
class BridgeAuditKeyStore {
public:
    static constexpr std::string_view service = "com.quorvel.audit.hmac-key";
    static constexpr std::string_view account = "audit-chain";
    static constexpr std::size_t keyByteCount = 32;

    BridgeAuditKeyStore(platform::Keychain& keychain, platform::crypto::RandomSource& random)
        : keychain_(keychain), random_(random) {}

    // The stored key, or none when the item does not exist.
    std::optional<platform::SecretBytes> loadKey();
    // Adds the item with `key` and returns the key now in force. When another
    // process stored one first, that stored key is returned and `key` is
    // dropped, so entries written under either process's key still verify.
    platform::SecretBytes storeKey(const platform::SecretBytes& key);
    // The stored key, or a new random one, stored.
    platform::SecretBytes loadOrCreateKey();

private:
    static platform::KeychainQuery query();

    platform::Keychain& keychain_;
    platform::crypto::RandomSource& random_;
};

} // namespace quorvel
