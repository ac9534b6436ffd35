#include "Platform/Files/Base64.hpp"

#include <gtest/gtest.h>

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
