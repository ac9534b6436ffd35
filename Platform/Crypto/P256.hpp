#pragma once

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <memory>
#include <optional>
#include <utility>

// ECDSA over NIST P-256 with SHA-256, with keys in the uncompressed X9.63
// form (0x04, X, Y: 65 bytes) and signatures in the raw form r || s (64
// bytes), as paired devices exchange them.
namespace quorvel::platform::crypto {

inline constexpr std::size_t p256PublicKeyLength = 65;
inline constexpr std::size_t p256SignatureLength = 64;

class P256SigningKey {
public:
    // A fresh key from the system's generator. Throws CryptoError.
    static P256SigningKey generate();
    // The key of a 32-byte big-endian private scalar d, 1 <= d < n. Throws
    // CryptoError for any other input.
    static P256SigningKey fromRawRepresentation(ByteView scalar);

    P256SigningKey(P256SigningKey&&) noexcept;
    P256SigningKey& operator=(P256SigningKey&&) noexcept;
    ~P256SigningKey();

    Bytes publicKeyX963() const;
    // The 32-byte private scalar.
    SecretBytes rawRepresentation() const;
    // The raw signature of SHA-256 over `message`. Throws CryptoError.
    Bytes sign(ByteView message) const;

private:
    friend class P256KeyAgreementKey;
    struct Key;
    explicit P256SigningKey(std::unique_ptr<Key> key) noexcept;
    std::unique_ptr<Key> key_;
};

// A P-256 private key for key agreement (ECDH), kept apart from signing keys
// so one key never serves both.
class P256KeyAgreementKey {
public:
    static P256KeyAgreementKey generate();
    static P256KeyAgreementKey fromRawRepresentation(ByteView scalar);

    Bytes publicKeyX963() const { return key_.publicKeyX963(); }
    SecretBytes rawRepresentation() const { return key_.rawRepresentation(); }
    // The 32-byte X coordinate of the shared point, without a KDF. Throws
    // CryptoError when the peer's key is not an uncompressed point on the
    // curve.
    SecretBytes sharedSecret(ByteView peerPublicKeyX963) const;

private:
    explicit P256KeyAgreementKey(P256SigningKey key) noexcept : key_(std::move(key)) {}
    P256SigningKey key_;
};

// Whether the bytes are exactly an uncompressed X9.63 point on P-256 (65
// bytes, 0x04 first): the compressed and hybrid forms and the point at
// infinity are refused, which the library alone would accept.
bool p256IsPublicKey(ByteView publicKeyX963) noexcept;

// Whether `signature` (raw, 64 bytes) is valid for `message` under the X9.63
// key. False for a key or signature in any other form; never throws.
bool p256Verify(ByteView publicKeyX963, ByteView message, ByteView signature) noexcept;

} // namespace quorvel::platform::crypto
