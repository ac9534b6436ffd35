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

} // namespace quorvel::platform::crypto
