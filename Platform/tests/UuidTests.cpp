/*
 * Checks that identifiers parse from the hyphenated 36-character form in either case, print in
 * both cases, and are created at random with the version and variant digits in place.
 */
#include "Platform/Files/Uuid.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace quorvel::platform {
namespace {

TEST(UuidTests, ParsesOnlyTheCanonicalForm) {
    struct Case {
        const char* text;
        bool valid;
    };
    // The row with "469fa-165" has the right length and digits with one hyphen a place late, so
    // hyphen positions count as well as the total.
    const Case cases[] = {
        {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
        {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
        {"0f8FAD5b-d9cb-469f-A165-70867728950e", true},
        {"0f8fad5b-d9cb-469f-a165-70867728950", false},
        {"0f8fad5b-d9cb-469f-a165-70867728950e0", false},
        {"{0f8fad5b-d9cb-469f-a165-70867728950e}", false},
        {"0f8fad5bd9cb469fa16570867728950e", false},
        {"0f8fad5b-d9cb-469fa-165-70867728950e", false},
        {"0f8fad5g-d9cb-469f-a165-70867728950e", false},
        {" f8fad5b-d9cb-469f-a165-70867728950e", false},
        {"", false},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(Uuid::parse(testCase.text).has_value(), testCase.valid) << testCase.text;
    }
    const auto id = Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->uppercaseString(), "0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_EQ(id->lowercaseString(), "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(Uuid::parse(id->uppercaseString()), id);
}

TEST(UuidTests, RandomIdentifiersAreVersion4AndDistinct) {
    std::unordered_set<Uuid> seen;
    for (int i = 0; i < 64; ++i) {
        const Uuid id = Uuid::random();
        const std::string text = id.lowercaseString();
        // The first two groups take 8 and 4 digits with a hyphen after each, so index 14 is the
        // first digit of the third group, the version. Four digits and a hyphen later, index 19
        // holds the variant: its top bits are 10, which leaves 8, 9, a or b.
        EXPECT_EQ(text[14], '4') << text;
        EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
        EXPECT_TRUE(seen.insert(id).second);
    }
}

} // namespace
} // namespace quorvel::platform
