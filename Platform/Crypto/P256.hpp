#pragma once

#include "Platform/Crypto/Crypto.hpp"

#include <memory>
#include <optional>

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

    P256SigningKey(P256SigningKey&&) noexcept;
    P256SigningKey& operator=(P256SigningKey&&) noexcept;
    ~P256SigningKey();

    Bytes publicKeyX963() const;
    // The raw signature of SHA-256 over `message`. Throws CryptoError.
    Bytes sign(ByteView message) const;

private:
    struct Key;
    explicit P256SigningKey(std::unique_ptr<Key> key) noexcept;
    std::unique_ptr<Key> key_;
};

// Whether `signature` (raw, 64 bytes) is valid for `message` under the X9.63
// key. False for a key or signature in any other form; never throws.
bool p256Verify(ByteView publicKeyX963, ByteView message, ByteView signature) noexcept;

} // namespace quorvel::platform::crypto
