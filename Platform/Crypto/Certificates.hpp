#pragma once

#include <cstdint>
#include <span>

namespace quorvel::platform::crypto {

// Whether OpenSSL's X.509 parser takes `der` as one whole certificate. Only
// the verdict is given: callers that show a certificate read its fields
// themselves, so that what they show does not depend on the parser's version.
bool isX509Certificate(std::span<const std::uint8_t> der) noexcept;

} // namespace quorvel::platform::crypto
