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

} // namespace quorvel::platform::crypto
