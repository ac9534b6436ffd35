// The digests use OpenSSL's low-level functions, which version 3 marks
// deprecated; see digest() for why.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "Platform/Crypto/Crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <memory>
#include <stdexcept>
#include <sys/mman.h>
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

namespace {

// A kept HMAC key over the low-level digests, as digest() uses them: the
// hash states after the inner and the outer key block are worked out once
// and each message starts from copies of them, so it costs only its own
// hashing, without EVP's allocations and dispatch on every message.
class KeptHmacBase {
public:
    virtual ~KeptHmacBase() = default;
    // Writes the digest's bytes at `out`.
    virtual void mac(std::span<const ByteView> parts, std::uint8_t* out) const = 0;
};

template <class Context, int (*Init)(Context*), int (*Update)(Context*, const void*, std::size_t),
          int (*Final)(unsigned char*, Context*), std::size_t BlockBytes, std::size_t DigestBytes>
class KeptHmac final : public KeptHmacBase {
public:
    explicit KeptHmac(ByteView key) {
        // A key longer than a block is hashed first; a shorter one is padded
        // with zeros.
        std::array<unsigned char, BlockBytes> block{};
        bool ok = true;
        if (key.size() <= BlockBytes) {
            std::copy(key.begin(), key.end(), block.begin());
        } else {
            Context hashed;
            ok = Init(&hashed) == 1 && Update(&hashed, key.data(), key.size()) == 1 &&
                 Final(block.data(), &hashed) == 1;
            OPENSSL_cleanse(&hashed, sizeof(hashed));
        }
        ok = ok && start(inner_, block, 0x36) && start(outer_, block, 0x5c);
        OPENSSL_cleanse(block.data(), block.size());
        if (!ok) {
            throw CryptoError("HMAC failed");
        }
    }
    KeptHmac(const KeptHmac&) = delete;
    KeptHmac& operator=(const KeptHmac&) = delete;
    ~KeptHmac() override {
        OPENSSL_cleanse(&inner_, sizeof(inner_));
        OPENSSL_cleanse(&outer_, sizeof(outer_));
    }

    void mac(std::span<const ByteView> parts, std::uint8_t* out) const override {
        Context context = inner_;
        bool ok = true;
        for (const ByteView part : parts) {
            ok = ok && Update(&context, dataOrEmpty(part), part.size()) == 1;
        }
        std::array<unsigned char, DigestBytes> innerDigest{};
        ok = ok && Final(innerDigest.data(), &context) == 1;
        context = outer_;
        ok = ok && Update(&context, innerDigest.data(), innerDigest.size()) == 1 && Final(out, &context) == 1;
        OPENSSL_cleanse(&context, sizeof(context));
        OPENSSL_cleanse(innerDigest.data(), innerDigest.size());
        if (!ok) {
            throw CryptoError("HMAC failed");
        }
    }

private:
    static bool start(Context& context, const std::array<unsigned char, BlockBytes>& block,
                      unsigned char pad) {
        std::array<unsigned char, BlockBytes> padded{};
        for (std::size_t index = 0; index < BlockBytes; ++index) {
            padded[index] = static_cast<unsigned char>(block[index] ^ pad);
        }
        const bool ok = Init(&context) == 1 && Update(&context, padded.data(), padded.size()) == 1;
        OPENSSL_cleanse(padded.data(), padded.size());
        return ok;
    }

    Context inner_;
    Context outer_;
};

using KeptHmacSHA1 = KeptHmac<SHA_CTX, SHA1_Init, SHA1_Update, SHA1_Final, 64, 20>;
using KeptHmacSHA256 = KeptHmac<SHA256_CTX, SHA256_Init, SHA256_Update, SHA256_Final, 64, 32>;
using KeptHmacSHA512 = KeptHmac<SHA512_CTX, SHA512_Init, SHA512_Update, SHA512_Final, 128, 64>;

std::unique_ptr<KeptHmacBase> keptHmac(HashAlgorithm algorithm, ByteView key) {
    switch (algorithm) {
    case HashAlgorithm::sha1:
        return std::make_unique<KeptHmacSHA1>(key);
    case HashAlgorithm::sha256:
        return std::make_unique<KeptHmacSHA256>(key);
    case HashAlgorithm::sha512:
        return std::make_unique<KeptHmacSHA512>(key);
    }
    throw CryptoError("HMAC failed");
}

} // namespace

struct HmacKey::State {
    std::unique_ptr<KeptHmacBase> kept;
    std::size_t size = 0;
};

HmacKey::HmacKey(HashAlgorithm algorithm, ByteView key)
    : state_(std::make_unique<State>(State{keptHmac(algorithm, key), digestSize(algorithm)})) {}

HmacKey::~HmacKey() = default;
HmacKey::HmacKey(HmacKey&& other) noexcept = default;
HmacKey& HmacKey::operator=(HmacKey&& other) noexcept = default;

Bytes HmacKey::mac(ByteView data) {
    Bytes out(state_->size);
    mac(std::span<const ByteView>(&data, 1), out);
    return out;
}

void HmacKey::mac(std::span<const ByteView> parts, std::span<std::uint8_t> out) {
    if (out.size() < state_->size) {
        throw std::invalid_argument("The HMAC does not fit where it is to be written");
    }
    state_->kept->mac(parts, out.data());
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

// One page: the unit the kernel empties at fork. `left` counts the bytes
// of `bytes` not handed out yet, from the front; a page emptied at fork
// reads 0 and is drawn again before its next use.
struct BatchedSystemRandom::Block {
    std::size_t left;
    std::array<std::uint8_t, 4096 - sizeof(std::size_t)> bytes;
};
BatchedSystemRandom::BatchedSystemRandom() {
    static_assert(sizeof(Block) == 4096);
    void* page = ::mmap(nullptr, sizeof(Block), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
        return;
    }
    if (::madvise(page, sizeof(Block), MADV_WIPEONFORK) != 0) {
        ::munmap(page, sizeof(Block));
        return;
    }
    block_ = static_cast<Block*>(page);
}

BatchedSystemRandom::~BatchedSystemRandom() {
    if (block_ != nullptr) {
        OPENSSL_cleanse(block_, sizeof(Block));
        ::munmap(block_, sizeof(Block));
    }
}

void BatchedSystemRandom::fill(std::span<std::uint8_t> out) {
    if (block_ == nullptr || out.size() > block_->bytes.size()) {
        SystemRandom().fill(out);
        return;
    }
    while (!out.empty()) {
        if (block_->left == 0) {
            SystemRandom().fill(block_->bytes);
            block_->left = block_->bytes.size();
        }
        const std::size_t take = std::min(out.size(), block_->left);
        std::uint8_t* from = block_->bytes.data() + block_->bytes.size() - block_->left;
        std::copy_n(from, take, out.begin());
        OPENSSL_cleanse(from, take);
        block_->left -= take;
        out = out.subspan(take);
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
