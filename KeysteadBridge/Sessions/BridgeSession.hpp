#pragma once

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

namespace quorvel {

// One command-line unlock session. Held in memory only; its token and expiry
// reach the client through the reply envelope.
class BridgeSession {
public:
    static constexpr std::size_t tokenByteCount = 32;
    // Standard Base64 of tokenByteCount bytes, with padding.
    static constexpr std::size_t tokenLength = 44;

    class SessionError : public std::exception {
    public:
        enum class Case { cryptographyFailure };

        static SessionError cryptographyFailure() { return SessionError(); }

        Case kind() const noexcept { return Case::cryptographyFailure; }
        std::string_view description() const noexcept {
            return "Failed to generate secure random bytes for session token.";
        }
        const char* what() const noexcept override { return description().data(); }

    private:
        SessionError() = default;
    };

    // A new session with a random identifier and a token drawn from `random`.
    // Throws SessionError when the generator fails; no session exists then.
    BridgeSession(platform::Date expiresAt, platform::crypto::RandomSource& random);
    BridgeSession(platform::Uuid id, platform::Date expiresAt, platform::SecretBytes sessionToken);

    const platform::Uuid& id() const noexcept { return id_; }
    platform::Date expiresAt() const noexcept { return expiresAt_; }
    // The Base64 text of the token.
    const platform::SecretBytes& sessionToken() const noexcept { return sessionToken_; }

    bool isActive(platform::Date now) const noexcept { return expiresAt_ > now; }

    // Compares a presented token without leaking, through timing, how much of
    // it was right.
    bool hasToken(std::string_view presented) const noexcept;

    friend bool operator==(const BridgeSession& a, const BridgeSession& b) noexcept;

private:
    platform::Uuid id_;
    platform::Date expiresAt_;
    platform::SecretBytes sessionToken_;
};

} // namespace quorvel
