/*
 * Checks Ed25519, ECDSA and RSA PKCS#1 v1.5 signatures by turning raw key bytes into an OpenSSL
 * EVP_PKEY and running EVP's one-shot digest verification over the message. Ed25519 keys are
 * loaded directly, while EC and RSA keys are described as an OSSL_PARAM list and imported through
 * keyFromParameters. The form of the key is tested before OpenSSL sees it, and a failed OpenSSL
 * step ends as false, just like a signature that does not match. The curve helpers supply the
 * size, group name and digest that verifyECDSA must use together.
 */
#include "Platform/Crypto/SignatureVerification.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <memory>

namespace quorvel::platform::crypto {

namespace {

// The deleters are stateless function objects, so an owning pointer costs no more than a raw one
// and each early return below still frees what was made so far.
struct KeyFree {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct ContextFree {
    void operator()(EVP_PKEY_CTX* context) const noexcept { EVP_PKEY_CTX_free(context); }
};
struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};
struct NumberFree {
    void operator()(BIGNUM* number) const noexcept { BN_free(number); }
};
struct BuilderFree {
    void operator()(OSSL_PARAM_BLD* builder) const noexcept { OSSL_PARAM_BLD_free(builder); }
};
struct ParametersFree {
    void operator()(OSSL_PARAM* parameters) const noexcept { OSSL_PARAM_free(parameters); }
};
// For memory that OpenSSL itself allocated, which has to go back through OPENSSL_free and not
// delete[] or free.
struct BufferFree {
    void operator()(unsigned char* buffer) const noexcept { OPENSSL_free(buffer); }
};
struct VerifiedSignatureFree {
    void operator()(ECDSA_SIG* signature) const noexcept { ECDSA_SIG_free(signature); }
};

using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Number = std::unique_ptr<BIGNUM, NumberFree>;

// An empty view may carry a null data pointer. This gives OpenSSL a valid address instead; the
// byte behind it is not read, because the size passed along is 0.
const unsigned char* dataOrEmpty(ByteView bytes) noexcept {
    static const unsigned char empty = 0;
    return bytes.empty() ? &empty : bytes.data();
}

// A null digest means the key type hashes on its own (Ed25519).
bool verifyWith(EVP_PKEY* key, const EVP_MD* digest, ByteView message, ByteView signature) {
    const std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, digest, nullptr, key) != 1) {
        return false;
    }
    // The one-shot call is required for Ed25519, which has no streaming update in OpenSSL. It
    // returns 1 for a match, 0 for a mismatch and may return a negative value for an error, so the
    // result is compared with 1 and not used as a truth value.
    return EVP_DigestVerify(context.get(), dataOrEmpty(signature), signature.size(), dataOrEmpty(message),
                            message.size()) == 1;
}

// Imports only the public part of a key. The parameter list stays the caller's; the returned key
// is owned by the result, which is null on failure.
Key keyFromParameters(const char* type, OSSL_PARAM* parameters) {
    const std::unique_ptr<EVP_PKEY_CTX, ContextFree> context(
        EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, parameters) != 1) {
        return nullptr;
    }
    return Key(key);
}

const char* curveName(EllipticCurve curve) noexcept {
    switch (curve) {
    case EllipticCurve::p256:
        return SN_X9_62_prime256v1;
    case EllipticCurve::p384:
        return SN_secp384r1;
    case EllipticCurve::p521:
        return SN_secp521r1;
    }
    // Reached only by a value outside the enumerators. curveDigest and coordinateSize fall back to
    // P-256 as well, so the three stay consistent with each other.
    return SN_X9_62_prime256v1;
}

const EVP_MD* curveDigest(EllipticCurve curve) noexcept {
    switch (curve) {
    case EllipticCurve::p256:
        return EVP_sha256();
    case EllipticCurve::p384:
        return EVP_sha384();
    case EllipticCurve::p521:
        return EVP_sha512();
    }
    return EVP_sha256();
}

} // namespace

bool verifyEd25519(ByteView publicKey, ByteView message, ByteView signature) {
    // The key length is fixed before the raw import, and the null digest passed below selects
    // Ed25519's built-in hashing.
    if (publicKey.size() != 32 || signature.size() != 64) {
        return false;
    }
    const Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
    return key && verifyWith(key.get(), nullptr, message, signature);
}

std::size_t coordinateSize(EllipticCurve curve) noexcept {
    switch (curve) {
    case EllipticCurve::p256:
        return 32;
    case EllipticCurve::p384:
        return 48;
    case EllipticCurve::p521:
        return 66;
    }
    return 32;
}

bool verifyECDSA(EllipticCurve curve, ByteView x963Point, ByteView message, ByteView rawSignature) {
    const std::size_t size = coordinateSize(curve);
    // For P-256 this asks for a 65-byte point and a 64-byte signature, for P-521 for 133 and 132.
    // The size test stands first so that the first byte is read only from a point that has one.
    if (x963Point.size() != 1 + 2 * size || x963Point[0] != 0x04 || rawSignature.size() != 2 * size) {
        return false;
    }
    // Importing checks that the point lies on the curve.
    const std::unique_ptr<OSSL_PARAM_BLD, BuilderFree> builder(OSSL_PARAM_BLD_new());
    // The builder keeps references to the pushed name and point, so both must stay alive until
    // OSSL_PARAM_BLD_to_param has run. The length 0 makes it measure the name as a C string.
    if (!builder ||
        OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, curveName(curve), 0) !=
            1 ||
        OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, x963Point.data(),
                                         x963Point.size()) != 1) {
        return false;
    }
    const std::unique_ptr<OSSL_PARAM, ParametersFree> parameters(OSSL_PARAM_BLD_to_param(builder.get()));
    if (!parameters) {
        return false;
    }
    const Key key = keyFromParameters("EC", parameters.get());
    if (!key) {
        return false;
    }
    const std::unique_ptr<EVP_PKEY_CTX, ContextFree> check(
        EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    // The explicit public-key check also refuses the point at infinity, and it runs before the
    // signature is parsed.
    if (!check || EVP_PKEY_public_check(check.get()) != 1) {
        return false;
    }

    const std::unique_ptr<ECDSA_SIG, VerifiedSignatureFree> signature(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(rawSignature.data(), static_cast<int>(size), nullptr);
    BIGNUM* s = BN_bin2bn(rawSignature.data() + size, static_cast<int>(size), nullptr);
    // ECDSA_SIG_set0 takes over r and s only when it succeeds. On this path they still belong to
    // this function and are freed by hand, and BN_free accepts null; after success only
    // `signature` may free them.
    if (!signature || !r || !s || ECDSA_SIG_set0(signature.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return false;
    }
    unsigned char* der = nullptr;
    // EVP expects ECDSA signatures in DER, so the raw pair is re-encoded. A null `der` makes
    // OpenSSL allocate the buffer. The length varies with the values: an r with its top bit set
    // needs a 33rd byte for the sign, which gives up to 72 bytes for P-256.
    const int length = i2d_ECDSA_SIG(signature.get(), &der);
    if (length <= 0) {
        return false;
    }
    const std::unique_ptr<unsigned char, BufferFree> owned(der);
    return verifyWith(key.get(), curveDigest(curve), message,
                      ByteView(der, static_cast<std::size_t>(length)));
}

bool verifyRSAPKCS1v15(ByteView modulus, ByteView exponent, HashAlgorithm hash, ByteView message,
                       ByteView signature) {
    if (hash == HashAlgorithm::sha1 || modulus.empty() || exponent.empty()) {
        return false;
    }
    const Number n(BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr));
    const Number e(BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr));
    const std::unique_ptr<OSSL_PARAM_BLD, BuilderFree> builder(OSSL_PARAM_BLD_new());
    // The numbers are pushed by reference too, so n and e have to outlive the conversion to a
    // parameter list.
    if (!n || !e || !builder || OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
        return false;
    }
    const std::unique_ptr<OSSL_PARAM, ParametersFree> parameters(OSSL_PARAM_BLD_to_param(builder.get()));
    if (!parameters) {
        return false;
    }
    const Key key = keyFromParameters("RSA", parameters.get());
    if (!key) {
        return false;
    }
    // verifyWith is not used here because the padding has to be set between initialisation and
    // verification. keyContext belongs to the digest context and must not be freed separately.
    const std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    EVP_PKEY_CTX* keyContext = nullptr;
    // sha1 was turned away at the top, so a hash other than sha256 is checked with SHA-512.
    const EVP_MD* digest = hash == HashAlgorithm::sha256 ? EVP_sha256() : EVP_sha512();
    if (!context || EVP_DigestVerifyInit(context.get(), &keyContext, digest, nullptr, key.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PADDING) != 1) {
        return false;
    }
    return EVP_DigestVerify(context.get(), dataOrEmpty(signature), signature.size(), dataOrEmpty(message),
                            message.size()) == 1;
}

} // namespace quorvel::platform::crypto
