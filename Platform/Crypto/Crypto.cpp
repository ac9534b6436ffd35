// The digests use OpenSSL's low-level functions, which version 3 marks
// deprecated; see digest() for why.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "Platform/Crypto/Crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>
#include <openssl/sha.h>

#include <cerrno>
#include <limits>
#include <memory>
#include <sys/random.h>

namespace quorvel::platform::crypto {

namespace {

const EVP_MD* messageDigest(HashAlgorithm algorithm) noexcept {
    switch (algorithm) {
    case HashAlgorithm::sha1:
        return EVP_sha1();
    case HashAlgorithm::sha256:
        return EVP_sha256();
    case HashAlgorithm::sha512:
        return EVP_sha512();
    }
    return EVP_sha256();
}

// A non-null pointer for empty inputs: some OpenSSL paths reject null even
// with a zero length.
const unsigned char* dataOrEmpty(ByteView bytes) noexcept {
    static const unsigned char empty = 0;
    return bytes.empty() ? &empty : bytes.data();
}

} // namespace

std::size_t digestSize(HashAlgorithm algorithm) noexcept {
    switch (algorithm) {
    case HashAlgorithm::sha1:
        return 20;
    case HashAlgorithm::sha256:
        return 32;
    case HashAlgorithm::sha512:
        return 64;
    }
    return 0;
}

// Through the low-level functions rather than EVP: the first EVP digest of
// a process loads OpenSSL's configuration and default provider, over a
// millisecond that a short-lived program such as the command-line tool pays
// for one small hash. The bytes are the same.
Bytes digest(HashAlgorithm algorithm, ByteView data) {
    Bytes out(digestSize(algorithm));
    const auto run = [&](auto& context, auto init, auto update, auto final) {
        if (init(&context) != 1 || update(&context, dataOrEmpty(data), data.size()) != 1 ||
            final(out.data(), &context) != 1) {
            OPENSSL_cleanse(&context, sizeof(context));
            throw CryptoError("digest failed");
        }
        OPENSSL_cleanse(&context, sizeof(context));
    };
    switch (algorithm) {
    case HashAlgorithm::sha1: {
        SHA_CTX context;
        run(context, SHA1_Init, SHA1_Update, SHA1_Final);
        break;
    }
    case HashAlgorithm::sha256: {
        SHA256_CTX context;
        run(context, SHA256_Init, SHA256_Update, SHA256_Final);
        break;
    }
    case HashAlgorithm::sha512: {
        SHA512_CTX context;
        run(context, SHA512_Init, SHA512_Update, SHA512_Final);
        break;
    }
    }
    return out;
}

Bytes sha1(ByteView data) {
    return digest(HashAlgorithm::sha1, data);
}
Bytes sha256(ByteView data) {
    return digest(HashAlgorithm::sha256, data);
}
Bytes sha512(ByteView data) {
    return digest(HashAlgorithm::sha512, data);
}

Bytes hmac(HashAlgorithm algorithm, ByteView key, ByteView data) {
    if (key.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw CryptoError("HMAC key too long");
    }
    Bytes out(digestSize(algorithm));
    unsigned int length = 0;
    if (HMAC(messageDigest(algorithm), dataOrEmpty(key), static_cast<int>(key.size()), dataOrEmpty(data),
             data.size(), out.data(), &length) == nullptr ||
        length != out.size()) {
        throw CryptoError("HMAC failed");
    }
    return out;
}

struct HmacKey::State {
    EVP_MAC* mac = nullptr;
    EVP_MAC_CTX* context = nullptr;
    std::size_t size = 0;

    ~State() {
        EVP_MAC_CTX_free(context);
        EVP_MAC_free(mac);
    }
};

HmacKey::HmacKey(HashAlgorithm algorithm, ByteView key) : state_(std::make_unique<State>()) {
    state_->size = digestSize(algorithm);
    state_->mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    state_->context = state_->mac == nullptr ? nullptr : EVP_MAC_CTX_new(state_->mac);
    if (state_->context == nullptr) {
        throw CryptoError("HMAC failed");
    }
    char* name = const_cast<char*>(EVP_MD_get0_name(messageDigest(algorithm)));
    const OSSL_PARAM parameters[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, name, 0),
                                     OSSL_PARAM_construct_end()};
    if (EVP_MAC_init(state_->context, dataOrEmpty(key), key.size(), parameters) != 1) {
        throw CryptoError("HMAC failed");
    }
}

HmacKey::~HmacKey() = default;
HmacKey::HmacKey(HmacKey&& other) noexcept = default;
HmacKey& HmacKey::operator=(HmacKey&& other) noexcept = default;

Bytes HmacKey::mac(ByteView data) {
    Bytes out(state_->size);
    std::size_t length = 0;
    // Initialising again without a key starts from the key blocks kept from
    // the first initialisation.
    if (EVP_MAC_init(state_->context, nullptr, 0, nullptr) != 1 ||
        EVP_MAC_update(state_->context, dataOrEmpty(data), data.size()) != 1 ||
        EVP_MAC_final(state_->context, out.data(), &length, out.size()) != 1 || length != out.size()) {
        throw CryptoError("HMAC failed");
    }
    return out;
}

bool constantTimeEquals(ByteView a, ByteView b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Bytes RandomSource::bytes(std::size_t count) {
    Bytes out(count);
    fill(out);
    return out;
}

std::uint64_t RandomSource::uniform(std::uint64_t upperBound) {
    if (upperBound <= 1) {
        return 0;
    }
    // Multiply and reject: the high half of the 128-bit product is the value;
    // a low half below 2^64 mod upperBound is redrawn, so no value is favoured.
    __extension__ typedef unsigned __int128 Wide;
    const std::uint64_t threshold = (0 - upperBound) % upperBound;
    while (true) {
        std::uint8_t raw[8];
        fill(raw);
        std::uint64_t draw = 0;
        for (std::uint8_t byte : raw) {
            draw = (draw << 8) | byte;
        }
        const Wide product = static_cast<Wide>(draw) * upperBound;
        if (static_cast<std::uint64_t>(product) >= threshold) {
            return static_cast<std::uint64_t>(product >> 64);
        }
    }
}

// Straight from the kernel: OpenSSL's generator would first load its
// configuration and set up its providers, which costs a short-lived program
// such as the command-line tool more than the rest of its start together.
void SystemRandom::fill(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // Waits only until the kernel's pool is first seeded; a large
        // request may come back short, and a signal may cut it off.
        const ssize_t got = ::getrandom(out.data() + done, out.size() - done, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw CryptoError("the system random generator failed");
        }
        done += static_cast<std::size_t>(got);
    }
}

RandomSource& systemRandom() {
    static SystemRandom instance;
    return instance;
}

Bytes randomBytes(std::size_t count) {
    return systemRandom().bytes(count);
}

} // namespace quorvel::platform::crypto
