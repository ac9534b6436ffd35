#include "Platform/Crypto/KeyDerivation.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <limits>
#include <memory>
#include <stdexcept>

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

namespace {

struct KDFFree {
    void operator()(EVP_KDF* kdf) const noexcept { EVP_KDF_free(kdf); }
};
struct KDFContextFree {
    void operator()(EVP_KDF_CTX* context) const noexcept { EVP_KDF_CTX_free(context); }
};

// Fetched once: the lookup in the provider tables costs about as much as a
// short derivation.
EVP_KDF* hkdf() {
    static const std::unique_ptr<EVP_KDF, KDFFree> fetched(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    return fetched.get();
}

} // namespace

SecretBytes hkdfSha256(ByteView inputKeyingMaterial, ByteView salt, ByteView info, std::size_t length) {
    if (length == 0 || length > 255 * 32) {
        throw std::invalid_argument("HKDF-SHA256 gives 1 to 8,160 bytes");
    }
    // OpenSSL takes no null pointer for an empty octet string; nothing is
    // written through it.
    unsigned char empty = 0;
    const auto pointer = [&empty](ByteView bytes) {
        return bytes.empty() ? &empty : const_cast<unsigned char*>(bytes.data());
    };
    std::unique_ptr<EVP_KDF_CTX, KDFContextFree> context(hkdf() ? EVP_KDF_CTX_new(hkdf()) : nullptr);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, pointer(inputKeyingMaterial),
                                          inputKeyingMaterial.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, pointer(salt), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, pointer(info), info.size()),
        OSSL_PARAM_construct_end()};
    SecretBytes key(length);
    if (!context || EVP_KDF_derive(context.get(), key.data(), length, params) != 1) {
        throw CryptoError("HKDF-SHA256 failed");
    }
    return key;
}

} // namespace quorvel::platform::crypto
