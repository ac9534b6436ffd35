#pragma once

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Keychain/Keychain.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace quorvel {

class AutomationCredentialDigestKeyStoreError : public std::exception {
public:
    explicit AutomationCredentialDigestKeyStoreError(platform::OSStatus status) noexcept : status_(status) {}

    // The keychain status of the failure.
    platform::OSStatus status() const noexcept { return status_; }
    std::string_view description() const noexcept { return "The access credential key is unavailable."; }
    const char* what() const noexcept override { return description().data(); }

    friend bool operator==(const AutomationCredentialDigestKeyStoreError& a,
                           const AutomationCredentialDigestKeyStoreError& b) noexcept {
        return a.status_ == b.status_;
    }

private:
    platform::OSStatus status_;
};

// The key under which automation credential tokens are digested: 32 random
// bytes in a local keychain item of this device, made by the first process
// that needs it. Tokens issued under one key do not validate under another.
class AutomationCredentialDigestKeyStore {
public:
    static constexpr std::string_view defaultService = "app.quorvel.bridge.automation-credential-digest";
    static constexpr std::string_view defaultAccount = "v1";
    static constexpr std::size_t keyLength = 32;

    AutomationCredentialDigestKeyStore(platform::Keychain& keychain, platform::crypto::RandomSource& random,
                                       std::string service = std::string(defaultService),
                                       std::string account = std::string(defaultAccount))
        : keychain_(keychain), random_(random), service_(std::move(service)), account_(std::move(account)) {}

    // The stored key, made when missing; when another process made it
    // first, that key. Throws AutomationCredentialDigestKeyStoreError, or
    // AutomationCredentialAuthorityError (randomGenerationFailed).
    platform::SecretBytes loadOrCreateKey();
    // The stored key; a stored value of another length is errSecDecode.
    // Throws AutomationCredentialDigestKeyStoreError with the status.
    platform::SecretBytes readKey();

private:
    platform::KeychainQuery query() const;

    platform::Keychain& keychain_;
    platform::crypto::RandomSource& random_;
    std::string service_;
    std::string account_;
};

} // namespace quorvel
