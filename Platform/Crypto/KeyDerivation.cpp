#include "Platform/Crypto/KeyDerivation.hpp"

#include <openssl/evp.h>

#include <limits>

namespace quorvel::platform::crypto {

std::optional<SecretBytes> pbkdf2HmacSha256(ByteView password, ByteView salt, std::uint32_t iterations,
                                            std::size_t keyLength) {
    constexpr auto intLimit = static_cast<std::size_t>(std::numeric_limits<int>::max());
    if (iterations == 0 || keyLength == 0 || password.size() > intLimit || salt.size() > intLimit ||
        keyLength > intLimit || iterations > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) {
        return std::nullopt;
    }
    // A null pointer with a zero length is refused by some OpenSSL paths.
    static const unsigned char empty = 0;
    SecretBytes key(keyLength);
    // PKCS5_PBKDF2_HMAC applies none of SP 800-132's lower bounds (which the
    // KDF fetch of a FIPS provider enforces), so the derivation is the same
    // under every OpenSSL configuration.
    const int done = PKCS5_PBKDF2_HMAC(password.empty() ? reinterpret_cast<const char*>(&empty)
                                                        : reinterpret_cast<const char*>(password.data()),
                                       static_cast<int>(password.size()), salt.empty() ? &empty : salt.data(),
                                       static_cast<int>(salt.size()), static_cast<int>(iterations),
                                       EVP_sha256(), static_cast<int>(keyLength), key.data());
    if (done != 1) {
        return std::nullopt;
    }
    return key;
}

} // namespace quorvel::platform::crypto
