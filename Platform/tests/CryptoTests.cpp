/*
 * Holds the cryptographic functions to published vectors, and the reusable forms to the one-shot
 * ones. HmacKey is compared with hmac, which has vectors of its own, so when both fail, hmac is
 * the place to begin. Results pass through hex so that a mismatch can be read. Random numbers are
 * checked in two ways: a scripted source makes the arithmetic of uniform exact, and the system's
 * source is tested for range, coverage and draws that do not repeat, even across a fork.
 */
#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Crypto/KeyDerivation.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace quorvel::platform::crypto {
namespace {

// Writes two digits per byte, high half first, and keeps leading zeros: 0x0b becomes "0b". The
// length is therefore always twice the number of bytes.
std::string hex(const Bytes& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t byte : bytes) {
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 0x0F]);
    }
    return out;
}

TEST(CryptoTests, DigestsMatchKnownVectors) {
    EXPECT_EQ(hex(sha1(bytesOf("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(hex(sha256(bytesOf("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex(sha512(bytesOf("abc"))),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
              "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
    // Empty input is valid and has a digest of its own.
    EXPECT_EQ(hex(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(CryptoTests, HmacMatchesKnownVectors) {
    struct Case {
        HashAlgorithm algorithm;
        std::string key;
        std::string data;
        std::string expected;
    };
    const std::string what = "what do ya want for nothing?";
    const Case cases[] = {
        {HashAlgorithm::sha1, "Jefe", what, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {HashAlgorithm::sha256, "Jefe", what,
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {HashAlgorithm::sha512, "Jefe", what,
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
         "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
        // A key longer than the block size is hashed first.
        {HashAlgorithm::sha256, std::string(131, '\xaa'),
         "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {HashAlgorithm::sha1, "", "", "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d"},
        {HashAlgorithm::sha256, "", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
    };
    for (const auto& testCase : cases) {
        // A failure names the key by its length, because a key made of 0xaa bytes would not print
        // as text.
        EXPECT_EQ(hex(hmac(testCase.algorithm, bytesOf(testCase.key), bytesOf(testCase.data))),
                  testCase.expected)
            << "key of " << testCase.key.size() << " bytes";
    }
}

TEST(CryptoTests, KeptHmacKeyGivesTheOneShotBytesForEachMessage) {
    // The lengths surround the block sizes: 64 bytes fill a block of SHA-1 and SHA-256 exactly but
    // only half of one for SHA-512, and 131 bytes are longer than a block of all three.
    const std::string keys[] = {"", "Jefe", std::string(64, 'k'), std::string(131, '\xaa')};
    const std::string messages[] = {"", "what do ya want for nothing?", std::string(1000, 'm'), "abc"};
    for (const HashAlgorithm algorithm :
         {HashAlgorithm::sha1, HashAlgorithm::sha256, HashAlgorithm::sha512}) {
        for (const std::string& key : keys) {
            HmacKey kept(algorithm, bytesOf(key));
            // Twice over, so a message never starts from what the one before left.
            for (int round = 0; round < 2; ++round) {
                for (const std::string& message : messages) {
                    EXPECT_EQ(hex(kept.mac(bytesOf(message))),
                              hex(hmac(algorithm, bytesOf(key), bytesOf(message))))
                        << "key of " << key.size() << " bytes, message of " << message.size() << " bytes";
                }
            }
            // The prepared key has to move along with the object. From here on only the new object
            // is used.
            HmacKey moved = std::move(kept);
            EXPECT_EQ(hex(moved.mac(bytesOf("abc"))), hex(hmac(algorithm, bytesOf(key), bytesOf("abc"))));
        }
    }
}

TEST(CryptoTests, KeptHmacKeyOfPiecesGivesTheBytesOfThemJoined) {
    // No pieces and one empty piece must both give the MAC of the empty message. In the last case
    // 63 bytes and 1 byte fill a 64-byte SHA-256 block exactly, and the 200 that follow are longer
    // than SHA-512's 128-byte block as well.
    const std::vector<std::string> cases[] = {
        {},
        {""},
        {"what do ya want ", "", "for nothing?"},
        // Pieces across the block boundary, one of them longer than a block.
        {std::string(63, 'a'), "b", std::string(200, 'c'), "d"},
    };
    for (const HashAlgorithm algorithm : {HashAlgorithm::sha256, HashAlgorithm::sha512}) {
        HmacKey kept(algorithm, bytesOf("Jefe"));
        for (const auto& pieces : cases) {
            std::string joined;
            std::vector<ByteView> parts;
            for (const std::string& piece : pieces) {
                joined += piece;
                parts.push_back(bytesOf(piece));
            }
            // Room to spare: only the digest's bytes are written.
            Bytes out(digestSize(algorithm) + 4, 0xEE);
            kept.mac(parts, out);
            const Bytes expected = hmac(algorithm, bytesOf("Jefe"), bytesOf(joined));
            EXPECT_EQ(hex(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(expected.size()))),
                      hex(expected))
                << pieces.size() << " pieces, " << joined.size() << " bytes";
            // The four spare bytes must still hold 0xEE, which shows that nothing was written past
            // the digest.
            EXPECT_EQ(Bytes(out.begin() + static_cast<std::ptrdiff_t>(expected.size()), out.end()),
                      Bytes(4, 0xEE));
        }
        const ByteView message = bytesOf("abc");
        // One byte too few: the call throws and does not hand back a shortened digest.
        Bytes small(digestSize(algorithm) - 1);
        EXPECT_THROW(kept.mac({&message, 1}, small), std::invalid_argument);
    }
}

TEST(CryptoTests, PBKDF2MatchesKnownVectors) {
    // RFC 7914, section 11: PBKDF2-HMAC-SHA256.
    const auto one = pbkdf2HmacSha256(bytesOf("passwd"), bytesOf("salt"), 1, 64);
    ASSERT_TRUE(one);
    EXPECT_EQ(hex(Bytes(one->span().begin(), one->span().end())),
              "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
              "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
    // 64 bytes of output take two SHA-256 blocks, so the second block is checked along with the
    // first. The high iteration count would expose a loop that runs once too often or too seldom.
    const auto many = pbkdf2HmacSha256(bytesOf("Password"), bytesOf("NaCl"), 80000, 64);
    ASSERT_TRUE(many);
    EXPECT_EQ(hex(Bytes(many->span().begin(), many->span().end())),
              "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
              "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
    EXPECT_EQ(pbkdf2HmacSha256({}, bytesOf("salt"), 1, 32)->size(), 32U)
        << "an empty password is the caller's call";
    // Zero iterations and zero length give an empty result here, whereas hkdfSha256 below throws
    // for a length it cannot serve.
    EXPECT_FALSE(pbkdf2HmacSha256(bytesOf("p"), bytesOf("s"), 0, 32));
    EXPECT_FALSE(pbkdf2HmacSha256(bytesOf("p"), bytesOf("s"), 1, 0));
}

TEST(CryptoTests, HKDFMatchesKnownVectors) {
    // RFC 5869, appendix A.1 and A.3 (no salt, no info).
    const Bytes ikm(22, 0x0b);
    const Bytes salt{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c};
    const Bytes info{0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9};
    // 42 bytes are one full 32-byte block and ten bytes of the next, so both the chaining of
    // blocks and the cut at the end are covered.
    const auto okm = hkdfSha256(ikm, salt, info, 42);
    EXPECT_EQ(hex(Bytes(okm.span().begin(), okm.span().end())),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
    const auto bare = hkdfSha256(ikm, {}, {}, 42);
    EXPECT_EQ(hex(Bytes(bare.span().begin(), bare.span().end())),
              "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
    EXPECT_THROW(hkdfSha256(ikm, salt, info, 0), std::invalid_argument);
    // HKDF can give at most 255 blocks of 32 bytes, 8160 in all, so 8161 is the first length
    // refused.
    EXPECT_THROW(hkdfSha256(ikm, salt, info, 255 * 32 + 1), std::invalid_argument);
}

// Checks only the results: a difference in the last byte, a shorter prefix, and two empty inputs,
// which count as equal. The time taken is not measured.
TEST(CryptoTests, ConstantTimeEqualsComparesLengthAndContents) {
    EXPECT_TRUE(constantTimeEquals(bytesOf("abc"), bytesOf("abc")));
    EXPECT_TRUE(constantTimeEquals({}, {}));
    EXPECT_FALSE(constantTimeEquals(bytesOf("abc"), bytesOf("abd")));
    EXPECT_FALSE(constantTimeEquals(bytesOf("abc"), bytesOf("ab")));
}

// Hands out scripted bytes and fails the test when asked for more.
class ScriptedRandom final : public RandomSource {
public:
    explicit ScriptedRandom(std::deque<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    // ADD_FAILURE does not leave the function, so the rest of the span is filled with zeros and
    // the caller never reads unset bytes.
    void fill(std::span<std::uint8_t> out) override {
        for (auto& byte : out) {
            if (bytes_.empty()) {
                ADD_FAILURE() << "random source exhausted";
                byte = 0;
                continue;
            }
            byte = bytes_.front();
            bytes_.pop_front();
        }
    }
    // Lets a test show that the script was used up exactly, with no draw left over.
    std::size_t remaining() const { return bytes_.size(); }

private:
    std::deque<std::uint8_t> bytes_;
};

TEST(CryptoTests, UniformRedrawsTheBiasedRangeAndUsesTheHighHalf) {
    // 2^64 mod 3 is 1, so a draw whose product has a low half of 0 is refused;
    // the all-ones draw maps to the top value.
    std::deque<std::uint8_t> script(8, 0x00);
    script.insert(script.end(), 8, 0xFF);
    ScriptedRandom source(script);
    // The first draw is 0, and 0 times 3 has a low half of 0, so it is drawn again. The second is
    // 2^64 - 1, and three times that is 2 * 2^64 + (2^64 - 3), whose high half is 2. Eight equal
    // bytes per draw make the byte order irrelevant.
    EXPECT_EQ(source.uniform(3), 2U);
    EXPECT_EQ(source.remaining(), 0U);

    // The script is empty by now, so a draw made here would fail the test.
    EXPECT_EQ(source.uniform(1), 0U); // needs no randomness at all
}

TEST(CryptoTests, UniformStaysBelowTheBoundAndReachesEveryValue) {
    bool seen[7] = {};
    // Each value is missed with probability (6/7)^500, so the chance that one of the seven stays
    // unseen is below 1 in 10^32.
    for (int i = 0; i < 500; ++i) {
        const auto value = systemRandom().uniform(7);
        // Must be fatal, because the value is used as an index into seen.
        ASSERT_LT(value, 7U);
        seen[value] = true;
    }
    for (bool wasSeen : seen) {
        EXPECT_TRUE(wasSeen);
    }
    EXPECT_NE(randomBytes(32), randomBytes(32));
}

// A nonce handed out twice under one key gives the key away, so no draw
// may repeat: not across the blocks drawn, and not in a child process that
// forked off with the parent's block in its memory.
TEST(CryptoTests, BatchedDrawsNeverRepeatAcrossBlocksOrAFork) {
    BatchedSystemRandom source;
    std::set<Bytes> seen;
    // Past three blocks, in pieces that straddle a block's end, and one
    // draw larger than a block.
    for (int draw = 0; draw < 1200; ++draw) {
        // 1200 draws of 12 bytes come to 14,400 bytes. insert reports false for a value already in
        // the set, so each draw is compared with all the earlier ones.
        EXPECT_TRUE(seen.insert(source.bytes(12)).second) << draw;
    }
    EXPECT_TRUE(seen.insert(source.bytes(5000)).second);

    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    // The child starts with a copy of source, including any bytes drawn from the system but not
    // yet handed out.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe[0]);
        const auto drawn = source.bytes(12);
        // The child reports through the pipe and leaves with _exit, which skips the test
        // framework's exit work and does not flush the parent's buffered output a second time.
        const bool written = ::write(pipe[1], drawn.data(), drawn.size()) == 12;
        ::_exit(written ? 0 : 1);
    }
    ::close(pipe[1]);
    // The parent draws from the same state the child was copied from. Without noticing the fork,
    // both would hand out the same 12 bytes.
    const auto parent = source.bytes(12);
    Bytes fromChild(12);
    // Twelve bytes are written to a pipe in one piece, so a single read gets them all. The parent
    // has already closed its own write end, so if the child fails to write, this read ends with 0
    // and does not wait forever.
    EXPECT_EQ(::read(pipe[0], fromChild.data(), fromChild.size()), 12);
    ::close(pipe[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_NE(fromChild, parent);
    // The child's bytes must also differ from what was drawn before the fork. The parent's last
    // draw is not in the set, which is why it is compared separately above.
    EXPECT_FALSE(seen.contains(fromChild));
}

} // namespace
} // namespace quorvel::platform::crypto
