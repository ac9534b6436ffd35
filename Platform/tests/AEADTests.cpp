/*
 * Checks AES-256-GCM and ChaCha20-Poly1305 against fixed vectors, then by sealing, altering one
 * input and expecting the opening to be refused. The AES calls put the nonce in front of the
 * sealed bytes, while the ChaCha20 calls take it as an argument on both sides. AES256GCMKey is
 * tested against the one-shot functions in both directions. Altered or cut input gives an empty
 * result, but a key of the wrong length throws.
 */
#include "Platform/Crypto/AEAD.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace quorvel::platform::crypto {
namespace {

// Reads two digits per byte, so "0aff" gives 0x0a and 0xff; a single digit left at the end is
// dropped.
Bytes fromHex(std::string_view hex) {
    Bytes out;
    for (std::size_t index = 0; index + 1 < hex.size(); index += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(index, 2)), nullptr, 16)));
    }
    return out;
}

TEST(AEADTest, SealsTheStandardTestVector) {
    // AES-256-GCM with an all-zero key and nonce over one zero block.
    const Bytes key(32, 0);
    const Bytes nonce(12, 0);
    const Bytes plaintext(16, 0);
    const Bytes sealed = aes256GCMSeal(key, nonce, plaintext, {});
    // The three rows are the 12-byte nonce, 16 bytes of ciphertext and the 16-byte tag, 44 bytes
    // together.
    EXPECT_EQ(sealed, fromHex("000000000000000000000000"
                              "cea7403d4d606b6e074ec5d3baf39d18"
                              "d0d1c8a799996bf0265b98b5d48ab919"));
    const auto opened = aes256GCMOpen(key, sealed, {});
    ASSERT_TRUE(opened);
    EXPECT_EQ(Bytes(opened->span().begin(), opened->span().end()), plaintext);
}

TEST(AEADTest, OpensOnlyWhatWasSealedUnderTheSameKeyAndAssociatedData) {
    const Bytes key = randomBytes(kAES256GCMKeySize);
    const Bytes associated = {1, 2, 3};
    const Bytes sealed = aes256GCMSeal(key, bytesOf("secret"), associated, systemRandom());
    ASSERT_EQ(aes256GCMOpen(key, sealed, associated)->view(), "secret");
    EXPECT_NE(aes256GCMSeal(key, bytesOf("secret"), associated, systemRandom()), sealed)
        << "fresh nonce each time";

    Bytes flipped = sealed;
    // Index kAESGCMNonceSize is the first ciphertext byte, so this damages the message and leaves
    // the nonce and tag alone.
    flipped[kAESGCMNonceSize] ^= 1;
    EXPECT_FALSE(aes256GCMOpen(key, flipped, associated));
    EXPECT_FALSE(aes256GCMOpen(key, sealed, Bytes{1, 2}));
    EXPECT_FALSE(aes256GCMOpen(randomBytes(kAES256GCMKeySize), sealed, associated));
    // An empty message still carries nonce and tag, 12 + 16 = 28 bytes, so 27 bytes cannot be a
    // sealed one.
    EXPECT_FALSE(
        aes256GCMOpen(key, ByteView(sealed).first(kAESGCMNonceSize + kAESGCMTagSize - 1), associated));
    EXPECT_THROW(aes256GCMOpen(Bytes(16, 0), sealed, associated), std::invalid_argument);
}

// Hands out the same nonce every time, as the standard vector needs.
class ZeroRandom final : public RandomSource {
public:
    // Fit only for comparing fixed bytes, since GCM loses its secrecy and its forgery protection
    // when a nonce repeats under one key.
    void fill(std::span<std::uint8_t> out) override { std::fill(out.begin(), out.end(), 0); }
};

TEST(AEADTest, AKeySetUpOnceSealsAndOpensAsTheOneShotCalls) {
    const Bytes zeroKey(32, 0);
    AES256GCMKey zero(zeroKey);
    ZeroRandom zeroNonce;
    // Twice in a row: the second seal starts from the nonce, not from what
    // the first one left in the cipher.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(zero.seal(Bytes(16, 0), {}, zeroNonce),
                  aes256GCMSeal(zeroKey, Bytes(12, 0), Bytes(16, 0), {}))
            << round;
    }

    const Bytes key = randomBytes(kAES256GCMKeySize);
    AES256GCMKey kept(key);
    const struct {
        const char* name;
        std::string plaintext;
        Bytes associated;
    } cases[] = {
        {"empty", "", {}},
        {"short with associated data", "secret", {1, 2, 3}},
        {"several blocks", std::string(1000, 'x'), {9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sealed = kept.seal(bytesOf(c.plaintext), c.associated, systemRandom());
        ASSERT_EQ(aes256GCMOpen(key, sealed, c.associated)->view(), c.plaintext);
        // Random nonces make the two outputs differ, so they are compared by letting one side open
        // what the other sealed.
        const auto theirs = aes256GCMSeal(key, bytesOf(c.plaintext), c.associated, systemRandom());
        ASSERT_EQ(kept.open(theirs, c.associated)->view(), c.plaintext);

        Bytes flipped = sealed;
        // The last byte belongs to the tag and exists even for the empty plaintext, which has no
        // ciphertext byte to flip.
        flipped.back() ^= 1;
        EXPECT_FALSE(kept.open(flipped, c.associated));
        EXPECT_FALSE(kept.open(sealed, Bytes{7}));
        EXPECT_FALSE(AES256GCMKey(randomBytes(kAES256GCMKeySize)).open(sealed, c.associated));
        EXPECT_FALSE(kept.open(ByteView(sealed).first(kAESGCMNonceSize + kAESGCMTagSize - 1), c.associated));
        // A refused opening leaves the key as good as before.
        EXPECT_EQ(kept.open(sealed, c.associated)->view(), c.plaintext);
    }
    EXPECT_THROW(AES256GCMKey(Bytes(16, 0)), std::invalid_argument);
}

TEST(AEADTest, ChaCha20Poly1305SealsTheStandardVectorAndOpensOnlyItsOwn) {
    // RFC 8439, section 2.8.2.
    Bytes key;
    // The key is the 32 bytes 0x80 to 0x9f.
    for (int byte = 0x80; byte < 0xa0; ++byte) {
        key.push_back(static_cast<std::uint8_t>(byte));
    }
    const Bytes nonce = fromHex("070000004041424344454647");
    const Bytes associated = fromHex("50515253c0c1c2c3c4c5c6c7");
    const std::string text =
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for "
        "the future, sunscreen would be it.";
    const Bytes plaintext(text.begin(), text.end());
    const Bytes sealed = chaCha20Poly1305Seal(key, nonce, plaintext, associated);
    // 114 bytes of ciphertext followed by the 16-byte tag; the nonce is not part of the output.
    EXPECT_EQ(sealed, fromHex("d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca967"
                              "1282fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee32809"
                              "1b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116"
                              "1ae10b594f09e26a7e902ecbd0600691"));
    ASSERT_EQ(chaCha20Poly1305Open(key, nonce, sealed, associated)->view(), text);

    Bytes flipped = sealed;
    flipped.front() ^= 1;
    Bytes otherNonce = nonce;
    otherNonce.back() ^= 1;
    EXPECT_FALSE(chaCha20Poly1305Open(key, nonce, flipped, associated));
    EXPECT_FALSE(chaCha20Poly1305Open(key, otherNonce, sealed, associated));
    EXPECT_FALSE(chaCha20Poly1305Open(key, nonce, sealed, {}));
    EXPECT_FALSE(chaCha20Poly1305Open(Bytes(32, 0), nonce, sealed, associated));
    EXPECT_FALSE(chaCha20Poly1305Open(key, nonce, ByteView(sealed).first(kChaCha20Poly1305TagSize - 1), {}));
    // Opening refuses a nonce of the wrong length with an empty result, whereas sealing throws for
    // one, as the last line checks.
    EXPECT_FALSE(chaCha20Poly1305Open(key, Bytes(8, 0), sealed, associated));

    // The tag alone opens to nothing.
    const Bytes tagOnly = chaCha20Poly1305Seal(key, nonce, {}, associated);
    ASSERT_EQ(tagOnly.size(), kChaCha20Poly1305TagSize);
    // An empty message must stay distinct from a refusal: the result holds a value whose size is
    // 0.
    EXPECT_EQ(chaCha20Poly1305Open(key, nonce, tagOnly, associated)->size(), 0U);

    EXPECT_THROW(chaCha20Poly1305Seal(Bytes(16, 0), nonce, plaintext, {}), std::invalid_argument);
    EXPECT_THROW(chaCha20Poly1305Seal(key, Bytes(24, 0), plaintext, {}), std::invalid_argument);
}

} // namespace
} // namespace quorvel::platform::crypto
