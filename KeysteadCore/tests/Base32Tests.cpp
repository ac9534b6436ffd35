/*
 * Pins down Base32 encoding and decoding with tables of known answers, a round trip over growing
 * byte strings, and mechanically damaged secrets. Decoding yields either bytes or an error naming
 * the offending character, so one table holds inputs that must succeed and another holds inputs
 * that must fail. The tests share no state beyond the helper that turns expected text into bytes.
 */
#include "KeysteadCore/OTP/Base32.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {
namespace {

std::vector<std::uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(Base32, MatchesRFC4648Vectors) {
    struct Case {
        const char* bytes;
        const char* padded;
    };
    const Case cases[] = {
        {"", ""},
        {"f", "MY======"},
        {"fo", "MZXQ===="},
        {"foo", "MZXW6==="},
        {"foob", "MZXW6YQ="},
        {"fooba", "MZXW6YTB"},
        {"foobar", "MZXW6YTBOI======"},
    };
    for (const auto& c : cases) {
        const std::string padded = c.padded;
        // Encoding writes no padding, so the expected text is cut at the first "=". MZXW6YTB has
        // none: find gives npos and substr keeps the whole string.
        EXPECT_EQ(base32Encode(bytesOf(c.bytes)), padded.substr(0, padded.find('='))) << c.bytes;
        EXPECT_EQ(Base32::decode(padded).value(), bytesOf(c.bytes)) << c.padded;
    }
    // Eight one-bits split into 11111 and 111; zeros fill the second group to 11100. The values 31
    // and 28 are 7 and 4 in the alphabet.
    EXPECT_EQ(base32Encode(std::vector<std::uint8_t>{0xFF}), "74");
}

TEST(Base32, DecodingForgivesHowPeopleTypeSecrets) {
    struct Case {
        const char* text;
        // Carries its own length, because the result of A=B is a single NUL that a C string would
        // lose. A and B give 00000 and 00001; the first eight bits make the byte and the last two
        // are dropped.
        std::string_view bytes;
    };
    const Case cases[] = {
        {"mzxw 6ytb-oi", "foobar"},
        {"MZ\tXW\n6YTB\r\nOI", "foobar"},
        {"MZ\u00A0XW\u20036YTBOI", "foobar"}, // no-break and em spaces
        {"MZXW6YTB\u00D6I", "foobar"},        // Ö folds to O
        {"MZXW6", "foo"},
        {"MY", "f"},
        {"A=B", std::string_view("\0", 1)}, // "=" anywhere is dropped
        {"A", ""},                          // five bits make no byte
        {" -= \n=-", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        const auto result = Base32::decode(c.text);
        ASSERT_TRUE(result) << c.text << ": " << result.error().description();
        EXPECT_EQ(result.value(), bytesOf(c.bytes)) << c.text;
    }
}

TEST(Base32, ReportsTheFirstCharacterOutsideTheAlphabet) {
    struct Case {
        const char* text;
        // The error must carry the whole character as a reader sees it, even when that takes
        // several code points.
        const char* character;
    };
    const Case cases[] = {
        {"AB1C", "1"},
        {"ab0c", "0"},
        {"a8", "8"},
        {"MZXW6YTB!", "!"},
        {"MZ\u20ACXW", "\u20AC"},                          // €
        {"A\U0001F1E9\U0001F1EA", "\U0001F1E9\U0001F1EA"}, // a flag is one character
        {"A\U0001F44D\U0001F3FD", "\U0001F44D\U0001F3FD"}, // so is a toned emoji
        {"A\u200D\U0001F44D", "A\u200D"},                  // a joined letter is no letter
    };
    for (const auto& c : cases) {
        const auto result = Base32::decode(c.text);
        ASSERT_FALSE(result) << c.text;
        EXPECT_EQ(result.error(), Base32Error::invalidCharacter(c.character)) << result.error().character();
        EXPECT_EQ(result.error().description(),
                  std::string("String contains invalid Base32 character: '") + c.character + "'");
    }
}

TEST(Base32, DecodingReturnsWhatEncodingWrote) {
    std::vector<std::uint8_t> bytes;
    // Each length is checked before the next byte is added, so every remainder modulo five, and
    // thus every size of final group, is met.
    for (int length = 0; length <= 41; ++length) {
        EXPECT_EQ(Base32::decode(base32Encode(bytes)).value(), bytes) << length;
        bytes.push_back(static_cast<std::uint8_t>(length * 97 + 13));
    }
}

// Truncated and corrupted secrets must decode or fail cleanly, never read out
// of bounds, and never yield more bytes than their letters can hold.
TEST(Base32, SurvivesTruncatedAndCorruptedInput) {
    const std::string seeds[] = {
        "JBSWY3DPEHPK3PXP",
        "jbsw-y3dp ehpk-3pxp====",
        "MZXW6YTB\u00D6I\U0001F1E9\U0001F1EA\u200D\U0001F44D\U0001F3FD",
    };
    const unsigned char replacements[] = {0x00, 0x20, 0x2D, 0x3D, 0x61, 0x80, 0xBF, 0xC3, 0xE2, 0xF0, 0xFF};
    auto check = [](const std::string& input) {
        const auto result = Base32::decode(input);
        if (result) {
            // A letter holds five bits and takes at least one input byte: 16 letters give at most
            // 80 bits, or 10 bytes.
            EXPECT_LE(result.value().size(), input.size() * 5 / 8) << input;
        } else {
            EXPECT_FALSE(result.error().character().empty()) << input;
        }
    };
    for (const auto& seed : seeds) {
        for (std::size_t length = 0; length <= seed.size(); ++length) {
            check(seed.substr(0, length));
        }
        for (std::size_t i = 0; i < seed.size(); ++i) {
            for (const auto replacement : replacements) {
                auto mutated = seed;
                mutated[i] = static_cast<char>(replacement);
                check(mutated);
                // Flips one bit of the seed's own byte, not of the replacement just written: J,
                // 0x4A, becomes a line feed, 0x0A.
                mutated[i] = static_cast<char>(seed[i] ^ 0x40);
                check(mutated);
            }
        }
    }
}

} // namespace
} // namespace quorvel
