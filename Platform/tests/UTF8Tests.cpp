// The UTF-8 layer stands in for ICU where a program must not carry it, so it
// must answer exactly as ICU does: checked against ICU over every scalar and
// over every short byte sequence built from the bytes where UTF-8's rules
// change.

#include "Platform/UTF8/UTF8.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace quorvel::platform::text {
namespace {

// The loop also passes the surrogates D800 to DFFF, which are not scalars, so both functions must
// give ICU's answer there too. ASSERT ends the test at the first mismatch rather than reporting up
// to a million of them.
TEST(UTF8Test, WhiteSpaceAndControlsAreIcusForEveryScalar) {
    for (UChar32 scalar = 0; scalar <= 0x10FFFF; ++scalar) {
        const auto asChar = static_cast<char32_t>(scalar);
        ASSERT_EQ(isWhitespace(asChar), u_hasBinaryProperty(scalar, UCHAR_WHITE_SPACE) != 0) << scalar;
        ASSERT_EQ(isControlCharacter(asChar), u_charType(scalar) == U_CONTROL_CHAR) << scalar;
    }
}

// ICU's reading of `text`: each scalar with its length, and validity.
struct IcuWalk {
    std::u32string scalars;
    std::string lengths;
    bool valid = true;
};

IcuWalk icuWalk(const std::string& text) {
    IcuWalk walk;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t index = 0; index < length;) {
        const std::int32_t start = index;
        UChar32 scalar = 0;
        // U8_NEXT moves index past what it read and sets a negative scalar for an ill-formed part.
        // For E2 82 41 the first step takes two bytes and reports an error, the second reads 41
        // alone.
        U8_NEXT(bytes, index, length, scalar);
        walk.valid = walk.valid && scalar >= 0;
        // An error and a real U+FFFD in the input look the same in scalars, so valid is kept apart
        // to tell them from each other.
        walk.scalars += static_cast<char32_t>(scalar < 0 ? 0xFFFD : scalar);
        walk.lengths += static_cast<char>(index - start);
    }
    return walk;
}

IcuWalk ownWalk(const std::string& text) {
    IcuWalk walk;
    // The loop ends only if decodeScalar reports a length of at least one, for ill-formed bytes as
    // well.
    for (std::size_t offset = 0; offset < text.size();) {
        const auto [scalar, length] = decodeScalar(text, offset);
        walk.scalars += scalar;
        walk.lengths += static_cast<char>(length);
        offset += length;
    }
    // Validity comes from isValidUTF8 rather than from the decoding above, so the comparison with
    // ICU covers that function too.
    walk.valid = isValidUTF8(text);
    return walk;
}

TEST(UTF8Test, DecodingIsIcusForEveryShortSequence) {
    // For example, E0 takes a second byte from A0, ED one up to 9F, F0 one from 90 and F4 one up
    // to 8F. The four nested loops make 26 to the fourth power, 456,976 sequences.
    constexpr std::array<std::uint8_t, 26> edges{0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                                 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                                 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFE, 0xFF};
    // The ASSERT macros return from this lambda alone, so later sequences are still checked after
    // a failure.
    const auto check = [](const std::string& text) {
        const IcuWalk icu = icuWalk(text);
        const IcuWalk own = ownWalk(text);
        ASSERT_EQ(own.scalars, icu.scalars) << ::testing::PrintToString(text);
        ASSERT_EQ(own.lengths, icu.lengths) << ::testing::PrintToString(text);
        ASSERT_EQ(own.valid, icu.valid) << ::testing::PrintToString(text);
        ASSERT_EQ(scalarCount(text), icu.scalars.size());
        // The parsers' one-sequence check: the first sequence's length where
        // it alone is well-formed, none otherwise.
        const auto first = static_cast<std::size_t>(icu.lengths[0]);
        // E2 82 41 41 has a first length of 2, but E2 82 by itself is ill-formed, so 0 is
        // expected; C3 A9 41 41 expects 2. Reading lengths[0] needs a text that is not empty,
        // which both callers pass.
        ASSERT_EQ(wellFormedSequenceLength(text, 0), icuWalk(text.substr(0, first)).valid ? first : 0)
            << ::testing::PrintToString(text);
    };
    for (int first = 0; first < 256; ++first) {
        for (int second = 0; second < 256; ++second) {
            check({static_cast<char>(first), static_cast<char>(second)});
        }
    }
    for (const auto a : edges) {
        for (const auto b : edges) {
            for (const auto c : edges) {
                for (const auto d : edges) {
                    check({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                           static_cast<char>(d)});
                }
            }
        }
    }
}

// A truncated E2 82 becomes one U+FFFD, while ED A0 80 becomes three, because A0 cannot follow ED
// and so no two of its bytes belong together. Trimming also returns sanitized text, as the row
// with FF shows.
TEST(UTF8Test, SanitizingAndTrimming) {
    const struct {
        std::string text;
        std::string sanitized;
        std::string trimmed;
        bool blank;
    } cases[] = {
        {"", "", "", true},
        {" \t\n", " \t\n", "", true},
        {"\u3000 a b\u2029", "\u3000 a b\u2029", "a b", false},
        {"\xC3\xA9", "\xC3\xA9", "\xC3\xA9", false},
        {"a\xE2\x82", "a\uFFFD", "a\uFFFD", false},
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD", "\uFFFD\uFFFD\uFFFD", false},
        {" \xFF ", " \uFFFD ", "\uFFFD", false},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(sanitizeUTF8(test.text), test.sanitized) << ::testing::PrintToString(test.text);
        EXPECT_EQ(trimWhitespace(test.text), test.trimmed) << ::testing::PrintToString(test.text);
        EXPECT_EQ(isBlank(test.text), test.blank) << ::testing::PrintToString(test.text);
    }
}

} // namespace
} // namespace quorvel::platform::text
