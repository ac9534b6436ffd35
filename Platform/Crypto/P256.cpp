/*
 * Creates, imports, exports and uses P-256 keys through OpenSSL. A private key comes from
 * generation or from a 32-byte scalar and is held as an EVP_PKEY, which signing, key agreement and
 * export then read. The key agreement type wraps a signing key, so both share one way of being
 * made. Public keys given as bytes pass through publicKeyFrom, on which verification, agreement
 * and the public key check rest. Callers see fixed-length big-endian bytes, while DER signatures
 * occur only between this code and OpenSSL.
 */
#include "Platform/Crypto/P256.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <iterator>

namespace quorvel::platform::crypto {

namespace {

// Bytes in a private scalar, in a shared secret and in each half of a signature, since P-256's
// field and group order are both 256 bits long.
constexpr std::size_t scalarLength = 32;

struct PKeyFree {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct MDContextFree {
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};
struct SignatureFree {
    void operator()(ECDSA_SIG* signature) const noexcept { ECDSA_SIG_free(signature); }
};
struct PKeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const noexcept { EVP_PKEY_CTX_free(context); }
};

using PKey = std::unique_ptr<EVP_PKEY, PKeyFree>;

// Null for bytes that are not a usable public key. The length and the leading 0x04 admit only the
// uncompressed form, 0x04 then X then Y; OpenSSL would otherwise take compressed points as well.
// The import itself rejects coordinates that are not on the curve.
PKey publicKeyFrom(ByteView x963) {
    if (x963.size() != p256PublicKeyLength || x963[0] != 0x04) {
        return nullptr;
    }
    // The parameters point into `x963` without copying it, and the casts only satisfy the
    // constructor's signature. The import reads them before this function returns.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>("prime256v1"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<std::uint8_t*>(x963.data()),
                                          x963.size()),
        OSSL_PARAM_construct_end()};
    std::unique_ptr<EVP_PKEY_CTX, PKeyContextFree> context(
        EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params) != 1) {
        return nullptr;
    }
    return PKey(key);
}

// BN_clear_free wipes the number before releasing it, which matters because private scalars are
// held through this deleter.
struct BigNumberFree {
    void operator()(BIGNUM* number) const noexcept { BN_clear_free(number); }
};
struct GroupFree {
    void operator()(EC_GROUP* group) const noexcept { EC_GROUP_free(group); }
};
struct PointFree {
    void operator()(EC_POINT* point) const noexcept { EC_POINT_free(point); }
};
struct ParamBuildFree {
    void operator()(OSSL_PARAM_BLD* build) const noexcept { OSSL_PARAM_BLD_free(build); }
};
struct ParamsFree {
    void operator()(OSSL_PARAM* params) const noexcept { OSSL_PARAM_free(params); }
};

// The group order n of P-256, big-endian.
constexpr std::uint8_t groupOrder[scalarLength] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};

// A private scalar must lie in 1 to n - 1. With equal lengths and big-endian order, comparing byte
// by byte is comparing the numbers: n - 1, ending in 0x50, passes, while n itself, ending in 0x51,
// compares equal, not less, and fails.
bool isValidScalar(ByteView scalar) {
    if (scalar.size() != scalarLength) {
        return false;
    }
    bool zero = true;
    for (const auto byte : scalar) {
        zero = zero && byte == 0;
    }
    return !zero && std::lexicographical_compare(scalar.begin(), scalar.end(), std::begin(groupOrder),
                                                 std::end(groupOrder));
}

} // namespace

// Keeps the OpenSSL type behind a pointer to an incomplete type. The moves and the destructor are
// defaulted below this definition because destroying the pointer needs the complete type.
struct P256SigningKey::Key {
    PKey key;
};

P256SigningKey::P256SigningKey(std::unique_ptr<Key> key) noexcept : key_(std::move(key)) {}
P256SigningKey::P256SigningKey(P256SigningKey&&) noexcept = default;
P256SigningKey& P256SigningKey::operator=(P256SigningKey&&) noexcept = default;
P256SigningKey::~P256SigningKey() = default;

P256SigningKey P256SigningKey::generate() {
    PKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key) {
        throw CryptoError("P-256 key generation failed");
    }
    // Uncompressed points, the form the public key is exchanged in.
    EVP_PKEY_set_utf8_string_param(key.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, "uncompressed");
    return P256SigningKey(std::make_unique<Key>(Key{std::move(key)}));
}

P256SigningKey P256SigningKey::fromRawRepresentation(ByteView scalar) {
    // The library takes d = 0 and, given d alone, keeps no public key: the
    // range is checked here and d·G worked out for it.
    if (!isValidScalar(scalar)) {
        throw CryptoError("not a P-256 private key");
    }
    std::unique_ptr<BIGNUM, BigNumberFree> d(BN_bin2bn(scalar.data(), scalarLength, nullptr));
    std::unique_ptr<EC_GROUP, GroupFree> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    // The point stays null when the group could not be made, so the one check below covers both.
    std::unique_ptr<EC_POINT, PointFree> point(group ? EC_POINT_new(group.get()) : nullptr);
    std::uint8_t publicKey[p256PublicKeyLength];
    // The first scalar of EC_POINT_mul multiplies the generator, so this gives d·G. Encoding it
    // uncompressed must fill the whole buffer; any other length counts as a failure.
    if (!d || !point || EC_POINT_mul(group.get(), point.get(), d.get(), nullptr, nullptr, nullptr) != 1 ||
        EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, publicKey,
                           sizeof publicKey, nullptr) != sizeof publicKey) {
        throw CryptoError("P-256 key import failed");
    }
    std::unique_ptr<OSSL_PARAM_BLD, ParamBuildFree> build(OSSL_PARAM_BLD_new());
    if (!build ||
        OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, publicKey, sizeof publicKey) !=
            1) {
        throw CryptoError("P-256 key import failed");
    }
    // The builder holds only pointers to `d` and `publicKey` until this call copies their values,
    // so both must still be alive here.
    std::unique_ptr<OSSL_PARAM, ParamsFree> params(OSSL_PARAM_BLD_to_param(build.get()));
    std::unique_ptr<EVP_PKEY_CTX, PKeyContextFree> context(
        EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_KEYPAIR, params.get()) != 1) {
        throw CryptoError("P-256 key import failed");
    }
    // Takes ownership before anything else can throw.
    PKey owned(key);
    EVP_PKEY_set_utf8_string_param(owned.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, "uncompressed");
    return P256SigningKey(std::make_unique<Key>(Key{std::move(owned)}));
}

SecretBytes P256SigningKey::rawRepresentation() const {
    // Starting from null makes OpenSSL allocate the number, which the caller then owns and `owned`
    // wipes and frees.
    BIGNUM* d = nullptr;
    if (EVP_PKEY_get_bn_param(key_->key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &d) != 1) {
        throw CryptoError("P-256 private key unavailable");
    }
    std::unique_ptr<BIGNUM, BigNumberFree> owned(d);
    SecretBytes out(scalarLength);
    // Pads with leading zeros to the full 32 bytes: a scalar of 1 comes out as 31 zero bytes and
    // 0x01. A plain conversion would drop them, and fromRawRepresentation would refuse the shorter
    // result.
    if (BN_bn2binpad(d, out.data(), scalarLength) != scalarLength) {
        throw CryptoError("P-256 private key unavailable");
    }
    return out;
}

P256KeyAgreementKey P256KeyAgreementKey::generate() {
    return P256KeyAgreementKey(P256SigningKey::generate());
}

P256KeyAgreementKey P256KeyAgreementKey::fromRawRepresentation(ByteView scalar) {
    return P256KeyAgreementKey(P256SigningKey::fromRawRepresentation(scalar));
}

// ECDH: the result is the X coordinate of the shared point as raw bytes, with no key derivation
// applied. A peer key that publicKeyFrom refuses leaves the context null and so ends in the same
// CryptoError as a failure in the library.
SecretBytes P256KeyAgreementKey::sharedSecret(ByteView peerPublicKeyX963) const {
    const PKey peer = publicKeyFrom(peerPublicKeyX963);
    std::unique_ptr<EVP_PKEY_CTX, PKeyContextFree> context(
        peer ? EVP_PKEY_CTX_new_from_pkey(nullptr, key_.key_->key.get(), nullptr) : nullptr);
    SecretBytes secret(scalarLength);
    // Goes in as the room available and comes back as the bytes written.
    std::size_t length = secret.size();
    if (!context || EVP_PKEY_derive_init(context.get()) != 1 ||
        EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(context.get(), secret.data(), &length) != 1 || length != scalarLength) {
        throw CryptoError("P-256 key agreement failed");
    }
    return secret;
}

bool p256IsPublicKey(ByteView publicKeyX963) noexcept {
    return publicKeyFrom(publicKeyX963) != nullptr;
}

// The length check relies on the uncompressed format set when the key was made; a compressed point
// would be shorter and throw.
Bytes P256SigningKey::publicKeyX963() const {
    Bytes out(p256PublicKeyLength);
    std::size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key_->key.get(), OSSL_PKEY_PARAM_PUB_KEY, out.data(), out.size(),
                                        &length) != 1 ||
        length != p256PublicKeyLength) {
        throw CryptoError("P-256 public key unavailable");
    }
    return out;
}

// ECDSA over the SHA-256 of the message, returned as r then s, 32 bytes each, instead of the DER
// that OpenSSL produces.
Bytes P256SigningKey::sign(ByteView message) const {
    std::unique_ptr<EVP_MD_CTX, MDContextFree> context(EVP_MD_CTX_new());
    std::size_t length = 0;
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_->key.get()) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, message.data(), message.size()) != 1) {
        throw CryptoError("P-256 signing failed");
    }
    Bytes der(length);
    // Sets `length` to the real size, often below that maximum because DER integers vary in
    // length; the parser below must therefore use `length`, not der.size().
    if (EVP_DigestSign(context.get(), der.data(), &length, message.data(), message.size()) != 1) {
        throw CryptoError("P-256 signing failed");
    }
    const std::uint8_t* cursor = der.data();
    std::unique_ptr<ECDSA_SIG, SignatureFree> signature(
        d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(length)));
    if (!signature) {
        throw CryptoError("P-256 signing failed");
    }
    Bytes raw(p256SignatureLength);
    // r and s stay owned by `signature`. Padding keeps s at offset 32 even when r has leading zero
    // bytes.
    if (BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), raw.data(), scalarLength) != scalarLength ||
        BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), raw.data() + scalarLength, scalarLength) !=
            scalarLength) {
        throw CryptoError("P-256 signing failed");
    }
    return raw;
}

// The reverse of sign: rebuilds DER from the two halves, since OpenSSL verifies only that form.
// Malformed keys, wrong lengths and library failures all give false, just as a signature that does
// not match does.
bool p256Verify(ByteView publicKeyX963, ByteView message, ByteView signature) noexcept {
    if (signature.size() != p256SignatureLength) {
        return false;
    }
    const PKey key = publicKeyFrom(publicKeyX963);
    if (!key) {
        return false;
    }
    std::unique_ptr<ECDSA_SIG, SignatureFree> parsed(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(signature.data(), scalarLength, nullptr);
    BIGNUM* s = BN_bin2bn(signature.data() + scalarLength, scalarLength, nullptr);
    // ECDSA_SIG_set0 takes over r and s only when it succeeds, so they are freed by hand on this
    // path alone; BN_free accepts null.
    if (!parsed || !r || !s || ECDSA_SIG_set0(parsed.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return false;
    }
    // A null pointer makes the encoder allocate the buffer, which is released with OPENSSL_free
    // after the check.
    unsigned char* der = nullptr;
    const int derLength = i2d_ECDSA_SIG(parsed.get(), &der);
    if (derLength <= 0) {
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, MDContextFree> context(EVP_MD_CTX_new());
    // Compared with 1 because EVP_DigestVerify can return a negative value on error, which would
    // otherwise convert to true.
    const bool valid = context &&
                       EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
                       EVP_DigestVerify(context.get(), der, static_cast<std::size_t>(derLength),
                                        message.data(), message.size()) == 1;
    OPENSSL_free(der);
    return valid;
}

} // namespace quorvel::platform::crypto
