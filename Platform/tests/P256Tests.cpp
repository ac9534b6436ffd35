/*
 * Checks P-256 keys at the edges of what may be imported: private scalars around the group order,
 * public keys in forms other than the uncompressed one, and key agreement between two keys. The
 * private scalar 1 serves as a known answer, since its public key is the curve's generator and its
 * shared secret is the peer's own x coordinate.
 */
#include "Platform/Crypto/P256.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::platform::crypto {
namespace {

// Reads two digits per byte; an odd digit at the end is ignored.
Bytes fromHex(std::string_view hex) {
    Bytes out;
    for (std::size_t index = 0; index + 1 < hex.size(); index += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(index, 2)), nullptr, 16)));
    }
    return out;
}

const std::string generatorX = "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296";
const std::string generatorY = "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5";
const std::string order = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";

TEST(P256Test, APrivateScalarImportsOnlyInsideTheGroupOrder) {
    // 62 zeros and "01" make 32 bytes with the value 1, the smallest scalar allowed.
    const Bytes one = fromHex(std::string(62, '0') + "01");
    const auto key = P256SigningKey::fromRawRepresentation(one);
    EXPECT_EQ(key.publicKeyX963(), fromHex("04" + generatorX + generatorY)) << "1·G is the generator";
    const auto raw = key.rawRepresentation();
    EXPECT_EQ(Bytes(raw.span().begin(), raw.span().end()), one);

    Bytes last = fromHex(order);
    // The order ends in 0x51, so subtracting 1 changes only the last byte to 0x50 and needs no
    // borrow. The result is the largest valid scalar.
    last.back() -= 1;
    const auto highest = P256SigningKey::fromRawRepresentation(last);
    EXPECT_TRUE(p256Verify(highest.publicKeyX963(), fromHex("00"), highest.sign(fromHex("00"))));

    // In order: zero, the order itself, a value above it, one byte too short and one byte too
    // long.
    for (const Bytes& bad : {Bytes(32, 0), fromHex(order), Bytes(32, 0xff), Bytes(31, 1), Bytes(33, 1)}) {
        EXPECT_THROW(P256SigningKey::fromRawRepresentation(bad), CryptoError);
        EXPECT_THROW(P256KeyAgreementKey::fromRawRepresentation(bad), CryptoError);
    }
}

TEST(P256Test, OnlyTheUncompressedFormOfAPointOnTheCurveIsAPublicKey) {
    const Bytes generator = fromHex("04" + generatorX + generatorY);
    Bytes offCurve = generator;
    // An x coordinate has at most two matching y values, and flipping the lowest bit of this y
    // gives neither.
    offCurve.back() ^= 1;
    // The generator's y is odd, so 03 and 07 are the right prefixes for its compressed and hybrid
    // forms. Those two are refused for their form alone, not for a wrong point.
    const struct {
        const char* name;
        Bytes key;
    } refused[] = {
        {"compressed", fromHex("03" + generatorX)},
        {"hybrid", fromHex("07" + generatorX + generatorY)},
        {"point at infinity", fromHex("00")},
        {"off the curve", offCurve},
        {"cut short", Bytes(generator.begin(), generator.end() - 1)},
        {"empty", {}},
    };
    EXPECT_TRUE(p256IsPublicKey(generator));
    const auto own = P256KeyAgreementKey::generate();
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(p256IsPublicKey(c.key));
        EXPECT_THROW(own.sharedSecret(c.key), CryptoError);
    }
}

TEST(P256Test, BothSidesOfAKeyAgreementGetTheSharedX) {
    const auto one = P256KeyAgreementKey::fromRawRepresentation(fromHex(std::string(62, '0') + "01"));
    const auto other = P256KeyAgreementKey::generate();
    const auto ours = one.sharedSecret(other.publicKeyX963());
    const auto theirs = other.sharedSecret(one.publicKeyX963());
    EXPECT_EQ(ours, theirs);
    // With d = 1 the shared point is the peer's own public point.
    const Bytes peer = other.publicKeyX963();
    // Skips the leading 04 byte and takes the next 32, which are x.
    EXPECT_EQ(Bytes(ours.span().begin(), ours.span().end()), Bytes(peer.begin() + 1, peer.begin() + 33));
}

} // namespace
} // namespace quorvel::platform::crypto
