/*
 * Parses the bytes with OpenSSL's d2i_X509 and frees the result at once, keeping only success or
 * failure; empty input and sizes beyond a long are refused first.
 */
#include "Platform/Crypto/Certificates.hpp"

#include <openssl/x509.h>

#include <climits>

namespace quorvel::platform::crypto {

bool isX509Certificate(std::span<const std::uint8_t> der) noexcept {
    if (der.empty() || der.size() > static_cast<std::size_t>(LONG_MAX)) {
        return false;
    }
    const unsigned char* cursor = der.data();
    X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
    if (certificate == nullptr) {
        return false;
    }
    X509_free(certificate);
    return true;
}

} // namespace quorvel::platform::crypto
