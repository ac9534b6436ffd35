#include "Platform/Files/Base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::platform::base64 {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(Base64Tests, RoundTripsKnownVectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(encode(bytes(plain)), encoded);
        EXPECT_EQ(decode(encoded), bytes(plain)) << encoded;
    }
}

// Every byte value at every place of a group and every length of the last
// group, against a coder that takes the bits one at a time; a character
// outside the alphabet is refused wherever it stands.
TEST(Base64Tests, LongTextsMatchABitByBitCoder) {
    const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto bitByBit = [&](const std::vector<std::uint8_t>& data) {
        std::string text;
        for (std::size_t bit = 0; bit < data.size() * 8; bit += 6) {
            int value = 0;
            for (std::size_t at = bit; at < bit + 6; ++at) {
                const bool set = at < data.size() * 8 && ((data[at / 8] >> (7 - at % 8)) & 1) != 0;
                value = value * 2 + (set ? 1 : 0);
            }
            text += alphabet[static_cast<std::size_t>(value)];
        }
        text.append((4 - text.size() % 4) % 4, '=');
        return text;
    };
    for (std::size_t length = 0; length <= 770; ++length) {
        std::vector<std::uint8_t> data(length);
        for (std::size_t n = 0; n < length; ++n) {
            data[n] = static_cast<std::uint8_t>(n * 7 + length);
        }
        const auto expected = bitByBit(data);
        ASSERT_EQ(encode(data), expected) << length;
        ASSERT_EQ(decode(expected), data) << length;
    }
    const std::string text = encode(std::vector<std::uint8_t>(300, 0xA5));
    for (std::size_t at = 0; at < 398; ++at) {
        std::string broken = text;
        broken[at] = '*';
        EXPECT_FALSE(decode(broken)) << at;
    }
}

TEST(Base64Tests, StrictDecodingRefusesSloppyText) {
    const char* rejected[] = {
        "Zg",       // padding missing
        "Zg=",      // padding short
        "Zg===",    // padding too long
        "Z===",     // one character cannot hold a byte
        "Zh==",     // unused bits set
        "Zm9=",     // unused bits set
        "Zm9 v",    // white space
        "Zm9v\n",   // line break
        "Zm9-",     // URL-safe character
        "Zm9v*A==", // outside the alphabet
        "=Zg=",     // padding first
        "Zg==Zg==", // padding in the middle
    };
    for (const char* text : rejected) {
        EXPECT_FALSE(decode(text).has_value()) << text;
    }
}

TEST(Base64Tests, UnusedBitsMayBeIgnoredForOtherWritersFiles) {
    EXPECT_FALSE(decode("Zh=="));
    EXPECT_EQ(decode("Zh==", UnusedBits::ignored), (std::vector<std::uint8_t>{'f'}));
    EXPECT_EQ(decode("Zm9=", UnusedBits::ignored), (std::vector<std::uint8_t>{'f', 'o'}));
    EXPECT_FALSE(decode("Zm9 ", UnusedBits::ignored)) << "the alphabet stays strict";
    EXPECT_FALSE(decode("Zg=", UnusedBits::ignored));
}

TEST(Base64Tests, URLSafeAlphabetWithOptionalPadding) {
    const std::vector<std::uint8_t> data = {0xFB, 0xFF};
    EXPECT_EQ(encodeURLSafe(data), "-_8");
    EXPECT_EQ(encodeURLSafe(data, Padding::included), "-_8=");
    EXPECT_EQ(decodeURLSafe("-_8"), data);
    EXPECT_EQ(decodeURLSafe("-_8="), data);
    EXPECT_FALSE(decodeURLSafe("-_8=="));
    EXPECT_FALSE(decodeURLSafe("+/8="));
    EXPECT_FALSE(decodeURLSafe("-_9"));
}

} // namespace
} // namespace quorvel::platform::base64
