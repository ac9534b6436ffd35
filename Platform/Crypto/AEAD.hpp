#pragma once

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstddef>
#include <optional>

namespace quorvel::platform::crypto {

inline constexpr std::size_t kAES256GCMKeySize = 32;
inline constexpr std::size_t kAESGCMNonceSize = 12;
inline constexpr std::size_t kAESGCMTagSize = 16;

// AES-256-GCM in the combined form: nonce (12 bytes), ciphertext, tag (16
// bytes). A key of the wrong size or a nonce of the wrong size is a caller's
// mistake and throws std::invalid_argument.

// Seals under a fresh random nonce; `associatedData` is authenticated, not
// encrypted, and must be given again to open.
Bytes aes256GCMSeal(ByteView key, ByteView plaintext, ByteView associatedData, RandomSource& random);
// Seals under the given nonce; a nonce must never be used twice with one key.
Bytes aes256GCMSeal(ByteView key, ByteView nonce, ByteView plaintext, ByteView associatedData);

// No value when the box is too short, was changed, or was sealed under
// another key or other associated data.
std::optional<SecretBytes> aes256GCMOpen(ByteView key, ByteView sealed, ByteView associatedData);

// One key set up once for many seals and openings, in the same combined
// form: setting a key up costs about as much as sealing a small item, and a
// store seals and opens thousands under one key. One thread at a time.
class AES256GCMKey {
public:
    explicit AES256GCMKey(ByteView key);
    ~AES256GCMKey();
    AES256GCMKey(const AES256GCMKey&) = delete;
    AES256GCMKey& operator=(const AES256GCMKey&) = delete;

    Bytes seal(ByteView plaintext, ByteView associatedData, RandomSource& random);
    std::optional<SecretBytes> open(ByteView sealed, ByteView associatedData);

private:
    struct Contexts;
    std::unique_ptr<Contexts> contexts_;
};

inline constexpr std::size_t kChaCha20Poly1305KeySize = 32;
inline constexpr std::size_t kChaCha20Poly1305NonceSize = 12;
inline constexpr std::size_t kChaCha20Poly1305TagSize = 16;

// ChaCha20-Poly1305 (RFC 8439) with the nonce kept apart: the result is the
// ciphertext followed by the 16-byte tag. A key or nonce of the wrong size
// throws std::invalid_argument; a failure of the library throws CryptoError.
Bytes chaCha20Poly1305Seal(ByteView key, ByteView nonce, ByteView plaintext, ByteView associatedData);
// No value when the input is shorter than the tag, was changed, or was sealed
// under another key, nonce or associated data. Never throws for bad input.
std::optional<SecretBytes> chaCha20Poly1305Open(ByteView key, ByteView nonce, ByteView ciphertextAndTag,
                                                ByteView associatedData) noexcept;

} // namespace quorvel::platform::crypto
