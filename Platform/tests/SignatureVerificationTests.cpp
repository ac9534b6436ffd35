#include "Platform/Crypto/SignatureVerification.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace quorvel::platform::crypto {
namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

Bytes sign(EVP_PKEY* key, const EVP_MD* digest, ByteView message) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    size_t length = 0;
    EXPECT_EQ(EVP_DigestSignInit(context, nullptr, digest, nullptr, key), 1);
    EXPECT_EQ(EVP_DigestSign(context, nullptr, &length, message.data(), message.size()), 1);
    Bytes signature(length);
    EXPECT_EQ(EVP_DigestSign(context, signature.data(), &length, message.data(), message.size()), 1);
    signature.resize(length);
    EVP_MD_CTX_free(context);
    return signature;
}

Bytes bigNumber(EVP_PKEY* key, const char* name) {
    BIGNUM* number = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(key, name, &number), 1);
    Bytes out(static_cast<std::size_t>(BN_num_bytes(number)));
    BN_bn2bin(number, out.data());
    BN_free(number);
    return out;
}

// DER ECDSA signature to r followed by s, each `size` bytes.
Bytes rawSignature(const Bytes& der, std::size_t size) {
    const unsigned char* cursor = der.data();
    ECDSA_SIG* signature = d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size()));
    Bytes raw(2 * size);
    BN_bn2binpad(ECDSA_SIG_get0_r(signature), raw.data(), static_cast<int>(size));
    BN_bn2binpad(ECDSA_SIG_get0_s(signature), raw.data() + size, static_cast<int>(size));
    ECDSA_SIG_free(signature);
    return raw;
}

const Bytes message = {'s', 'e', 's', 's', 'i', 'o', 'n'};
const Bytes otherMessage = {'s', 'e', 's', 's', 'i', 'o', 'N'};

TEST(SignatureVerificationTests, Ed25519VerifiesOnlyItsMessageAndItsKey) {
    const Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    Bytes publicKey(32);
    size_t length = publicKey.size();
    ASSERT_EQ(EVP_PKEY_get_raw_public_key(key.get(), publicKey.data(), &length), 1);
    const Bytes signature = sign(key.get(), nullptr, message);
    EXPECT_TRUE(verifyEd25519(publicKey, message, signature));
    EXPECT_FALSE(verifyEd25519(publicKey, otherMessage, signature));
    EXPECT_FALSE(verifyEd25519(Bytes(31, 1), message, signature));
    EXPECT_FALSE(verifyEd25519(publicKey, message, Bytes(signature.begin(), signature.end() - 1)));
}

TEST(SignatureVerificationTests, ECDSAOnEveryCurveWithItsOwnHash) {
    const struct {
        EllipticCurve curve;
        const char* name;
        const EVP_MD* (*digest)();
    } cases[] = {{EllipticCurve::p256, "P-256", EVP_sha256},
                 {EllipticCurve::p384, "P-384", EVP_sha384},
                 {EllipticCurve::p521, "P-521", EVP_sha512}};
    for (const auto& c : cases) {
        const Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", c.name));
        Bytes point(200);
        size_t length = 0;
        ASSERT_EQ(EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                                  point.size(), &length),
                  1);
        point.resize(length);
        const Bytes raw = rawSignature(sign(key.get(), c.digest(), message), coordinateSize(c.curve));
        EXPECT_TRUE(verifyECDSA(c.curve, point, message, raw)) << c.name;
        EXPECT_FALSE(verifyECDSA(c.curve, point, otherMessage, raw)) << c.name;
        Bytes offCurve = point;
        offCurve.back() ^= 1;
        EXPECT_FALSE(verifyECDSA(c.curve, offCurve, message, raw)) << c.name;
        EXPECT_FALSE(verifyECDSA(c.curve, point, message, Bytes(raw.begin(), raw.end() - 1))) << c.name;
    }
}

TEST(SignatureVerificationTests, RSAWithSHA256OrSHA512AndNeverSHA1) {
    const Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)));
    const Bytes n = bigNumber(key.get(), OSSL_PKEY_PARAM_RSA_N);
    const Bytes e = bigNumber(key.get(), OSSL_PKEY_PARAM_RSA_E);
    const Bytes sha256Signature = sign(key.get(), EVP_sha256(), message);
    const Bytes sha512Signature = sign(key.get(), EVP_sha512(), message);
    const Bytes sha1Signature = sign(key.get(), EVP_sha1(), message);
    EXPECT_TRUE(verifyRSAPKCS1v15(n, e, HashAlgorithm::sha256, message, sha256Signature));
    EXPECT_TRUE(verifyRSAPKCS1v15(n, e, HashAlgorithm::sha512, message, sha512Signature));
    EXPECT_FALSE(verifyRSAPKCS1v15(n, e, HashAlgorithm::sha512, message, sha256Signature));
    EXPECT_FALSE(verifyRSAPKCS1v15(n, e, HashAlgorithm::sha256, otherMessage, sha256Signature));
    EXPECT_FALSE(verifyRSAPKCS1v15(n, e, HashAlgorithm::sha1, message, sha1Signature));
    EXPECT_FALSE(verifyRSAPKCS1v15({}, e, HashAlgorithm::sha256, message, sha256Signature));
}

} // namespace
} // namespace quorvel::platform::crypto
