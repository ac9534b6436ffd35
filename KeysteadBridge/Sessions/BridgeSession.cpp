/*
 * Creates sessions from a random source and matches presented tokens against them; a generator
 * failure while making the identifier or the token surfaces as a SessionError.
 */
#include "KeysteadBridge/Sessions/BridgeSession.hpp"

#include "Platform/Files/Base64.hpp"

namespace quorvel {

namespace crypto = platform::crypto;

namespace {

platform::SecretBytes makeToken(crypto::RandomSource& random) {
    platform::SecretBytes bytes(BridgeSession::tokenByteCount);
    try {
        random.fill(bytes.mutableSpan());
    } catch (const crypto::CryptoError&) {
        throw BridgeSession::SessionError::cryptographyFailure();
    }
    // 32 bytes encode to 4 * ceil(32 / 3) = 44 characters, the tokenLength. The string is a second
    // copy of the secret, so it is wiped once the token holds the text.
    std::string text = platform::base64::encode(bytes.span());
    platform::SecretBytes token(text);
    platform::secureWipe(text);
    return token;
}

platform::Uuid makeId(crypto::RandomSource& random) {
    try {
        return platform::Uuid::random(random);
    } catch (const crypto::CryptoError&) {
        throw BridgeSession::SessionError::cryptographyFailure();
    }
}

} // namespace

BridgeSession::BridgeSession(platform::Date expiresAt, crypto::RandomSource& random)
    : id_(makeId(random)), expiresAt_(expiresAt), sessionToken_(makeToken(random)) {}

BridgeSession::BridgeSession(platform::Uuid id, platform::Date expiresAt, platform::SecretBytes sessionToken)
    : id_(id), expiresAt_(expiresAt), sessionToken_(std::move(sessionToken)) {}

// Compares the Base64 text undecoded and ignores the expiry: an expired session still matches its
// token, so isActive must be asked separately.
bool BridgeSession::hasToken(std::string_view presented) const noexcept {
    return crypto::constantTimeEquals(sessionToken_.span(), crypto::bytesOf(presented));
}

bool operator==(const BridgeSession& a, const BridgeSession& b) noexcept {
    return a.id_ == b.id_ && a.expiresAt_ == b.expiresAt_ && a.sessionToken_ == b.sessionToken_;
}

} // namespace quorvel
