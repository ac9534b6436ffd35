#pragma once

#include "Platform/Keychain/Keychain.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvel {

// The bytes of one stored authority envelope.
class AuthorityBlobStoring {
public:
    virtual ~AuthorityBlobStoring() = default;

    // None when nothing is stored yet. Throws AuthorityStoreError.
    virtual std::optional<platform::SecretBytes> read() = 0;
    // Creates or replaces. Throws AuthorityStoreError.
    virtual void write(std::span<const std::uint8_t> bytes) = 0;
    // What changes with every write of the stored bytes, by any process,
    // read without the bytes; none when nothing is stored or it cannot be
    // told. Never throws.
    virtual std::optional<platform::KeychainItemVersion> version() { return std::nullopt; }
    // What changes with every commit to where the bytes are kept, by any
    // process, this one included; none when it cannot be told. Cheaper to
    // ask than the version. Never throws.
    virtual std::optional<platform::KeychainChangeStamp> changeStamp() { return std::nullopt; }
};

// An envelope kept as one local keychain item of this device, never
// synchronised.
class SecurityAuthorityBlobStore final : public AuthorityBlobStoring {
public:
    static constexpr std::string_view service = "app.quorvel.bridge.authority";

    SecurityAuthorityBlobStore(platform::Keychain& keychain, std::string account)
        : keychain_(keychain), account_(std::move(account)) {}

    const std::string& account() const noexcept { return account_; }
    platform::KeychainQuery baseQuery() const;

    std::optional<platform::SecretBytes> read() override;
    void write(std::span<const std::uint8_t> bytes) override;
    std::optional<platform::KeychainItemVersion> version() override;
    std::optional<platform::KeychainChangeStamp> changeStamp() override;

private:
    platform::Keychain& keychain_;
    std::string account_;
};

} // namespace quorvel
