#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace quorvel::platform::crypto {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Views text as bytes without copying.
inline ByteView bytesOf(std::string_view text) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

enum class HashAlgorithm { sha1, sha256, sha512 };

// Raised only when the crypto library itself fails (never for bad input that
// a caller could have checked).
class CryptoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::size_t digestSize(HashAlgorithm algorithm) noexcept;
Bytes digest(HashAlgorithm algorithm, ByteView data);
Bytes sha1(ByteView data);
Bytes sha256(ByteView data);
Bytes sha512(ByteView data);

// HMAC with a key of any length; an empty key is valid.
Bytes hmac(HashAlgorithm algorithm, ByteView key, ByteView data);

// An HMAC key made ready once for many messages: the hashed key blocks are
// worked out when it is made, so each message costs only its own hashing.
// Not for use by two threads at once; each thread makes its own.
class HmacKey {
public:
    HmacKey(HashAlgorithm algorithm, ByteView key);
    ~HmacKey();
    HmacKey(HmacKey&& other) noexcept;
    HmacKey& operator=(HmacKey&& other) noexcept;
    HmacKey(const HmacKey&) = delete;
    HmacKey& operator=(const HmacKey&) = delete;

    // The same bytes as hmac(algorithm, key, data).
    Bytes mac(ByteView data);
    // The MAC of `parts` one after the other, as mac() of them joined, into
    // the front of `out` (at least digestSize bytes): a message made of
    // pieces is neither joined nor given storage of its own.
    void mac(std::span<const ByteView> parts, std::span<std::uint8_t> out);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Compares in time that depends only on the lengths.
bool constantTimeEquals(ByteView a, ByteView b) noexcept;

// Where random bytes come from; tests hand in fixed sources.
class RandomSource {
public:
    virtual ~RandomSource() = default;
    virtual void fill(std::span<std::uint8_t> out) = 0;
    Bytes bytes(std::size_t count);
    // Uniform value in [0, upperBound) without modulo bias; upperBound > 0.
    std::uint64_t uniform(std::uint64_t upperBound);
};

// The operating system's secure generator.
class SystemRandom final : public RandomSource {
public:
    void fill(std::span<std::uint8_t> out) override;
};

// The system's generator drawn a block at a time, for a run of many small
// draws such as the nonces of a large import: one system call per block
// instead of one per draw. The block lives in memory the kernel empties in
// a child process at fork, so a child never hands out what its parent may
// hand out too; where the kernel cannot do that, every draw goes to the
// system generator. Bytes handed out are wiped from the block. One thread
// at a time.
class BatchedSystemRandom final : public RandomSource {
public:
    BatchedSystemRandom();
    ~BatchedSystemRandom() override;
    BatchedSystemRandom(const BatchedSystemRandom&) = delete;
    BatchedSystemRandom& operator=(const BatchedSystemRandom&) = delete;

    void fill(std::span<std::uint8_t> out) override;

private:
    struct Block;
    Block* block_ = nullptr;
};

// Process-wide secure generator for composition roots.
RandomSource& systemRandom();

// Shorthand for systemRandom().bytes(count).
Bytes randomBytes(std::size_t count);

} // namespace quorvel::platform::crypto
