#pragma once

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace quorvel::platform::crypto {

// PBKDF2 (RFC 8018) with HMAC-SHA256 as its pseudo-random function: a key of
// `keyLength` bytes from a password and a salt. No value when the library
// refuses the parameters (no iterations, no key length). The password is
// taken as the bytes given: callers decide its encoding.
std::optional<SecretBytes> pbkdf2HmacSha256(ByteView password, ByteView salt, std::uint32_t iterations,
                                            std::size_t keyLength);

// HKDF (RFC 5869) with SHA-256, extract then expand: `length` bytes (at
// most 8,160) from the input keying material, a salt and an info text.
// Throws CryptoError when the library fails.
SecretBytes hkdfSha256(ByteView inputKeyingMaterial, ByteView salt, ByteView info, std::size_t length);

} // namespace quorvel::platform::crypto
