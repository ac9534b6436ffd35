#include "Platform/Files/CanonicalJson.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvel::platform::json {
namespace {

TEST(CanonicalJsonTests, SortsKeysByCodePointAtEveryLevelWithoutWhiteSpace) {
    // U+FF46 sorts before U+1F600 although UTF-16 code units would order them
    // the other way round.
    const Json value = parse(R"({"b":1,"a":{"z":[{"y":true,"x":null}],"Z":false},"é":0,"~":0,"ｆ":0,"😀":0})");
    EXPECT_EQ(
        canonicalJson(value),
        "{\"a\":{\"Z\":false,\"z\":[{\"x\":null,\"y\":true}]},\"b\":1,\"~\":0,\"é\":0,\"ｆ\":0,\"😀\":0}");
}

TEST(CanonicalJsonTests, EscapesOnlyWhatItMust) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"a/b", R"("a\/b")"},
        {"quote \" and \\", R"("quote \" and \\")"},
        {std::string("\b\t\n\f\r", 5), R"("\b\t\n\f\r")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x7f", "\"\x7f\""},
        {"grüße 😀", "\"grüße 😀\""},
        {"\u2028", "\"\u2028\""},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(canonicalJson(Json(testCase.text)), testCase.expected) << testCase.text;
        EXPECT_EQ(parse(canonicalJson(Json(testCase.text))), Json(testCase.text)) << "reads back";
    }
}

TEST(CanonicalJsonTests, ReplacesInvalidUTF8BeforeSortingKeys) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"a\xff", "\"a\xEF\xBF\xBD\""},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                 // overlong "/"
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""}, // a surrogate
        {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"cut \xE2\x82", "\"cut \xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(canonicalJson(Json(testCase.text)), testCase.expected);
    }

    Json object = Json::object();
    object["\xff"] = 1;
    object["z"] = 2;
    EXPECT_EQ(canonicalJson(object), "{\"z\":2,\"\xEF\xBF\xBD\":1}");
    object["\xfe"] = 3;
    EXPECT_THROW(canonicalJson(object), JsonError) << "two keys that become one";
}

TEST(CanonicalJsonTests, WritesIntegersAsIntegersAndFractionsInTheirShortestForm) {
    EXPECT_EQ(canonicalJson(Json::array({0, -1, INT64_MIN, UINT64_MAX})),
              "[0,-1,-9223372036854775808,18446744073709551615]");
    const struct {
        double number;
        const char* text;
    } cases[] = {
        {794050200.25, "794050200.25"},
        {1.5, "1.5"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {1e-7, "1e-07"},
        {4.0, "4"},
        {-0.0, "0"},
        {794050200.0, "794050200"},
        {-9223372036854775808.0, "-9223372036854775808"},
        {9223372036854775808.0, "9223372036854775808"},
        {1e300, "1e+300"},
    };
    for (const auto& c : cases) {
        const std::string text = canonicalJson(Json{{"n", c.number}});
        EXPECT_EQ(text, std::string("{\"n\":") + c.text + "}") << c.number;
        // Read back, the number is the same double and writes the same bytes.
        const Json back = parse(text);
        EXPECT_EQ(back.at("n").get<double>(), c.number) << c.text;
        EXPECT_EQ(canonicalJson(back), text) << c.text;
    }
    EXPECT_EQ(canonicalJson(parse(R"({"deep":[{"n":4.0}],"m":2.50})")), R"({"deep":[{"n":4}],"m":2.5})");
    for (const double unwritable : {std::numeric_limits<double>::infinity(), std::nan("")}) {
        try {
            canonicalJson(Json{{"outer", Json{{"list", Json::array({1, unwritable})}}}});
            ADD_FAILURE() << "a number that is not finite was written";
        } catch (const JsonError& error) {
            EXPECT_EQ(error.path(), "outer.list[1]");
        }
    }
}

TEST(CanonicalJsonTests, TheSameValueGivesTheSameBytesWhateverTheSourceOrder) {
    const Json a = parse(R"({"record":{"b":"x/y","a":[1,2]},"previousHash":"00"})");
    const Json b = parse(R"({"previousHash":"00","record":{"a":[1,2],"b":"x\/y"}})");
    EXPECT_EQ(canonicalJson(a), canonicalJson(b));
    EXPECT_EQ(canonicalJson(a), R"({"previousHash":"00","record":{"a":[1,2],"b":"x\/y"}})");
}

} // namespace
} // namespace quorvel::platform::json
