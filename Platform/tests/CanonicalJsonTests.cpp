/*
 * Pins down the bytes canonicalJson writes and the errors it raises, first with fixed cases, then
 * by comparing it with a slow second encoder on 3000 generated documents. reference::encode walks
 * a document recursively and carries the path along, so a JsonError can name the place; it repairs
 * texts before it sorts or quotes them. DocumentGenerator draws from one engine seeded by the loop
 * counter, which makes a failing seed repeatable. A change to the canonical form has to be made in
 * the writer, the fixed cases and the reference encoder alike.
 */
#include "Platform/Files/CanonicalJson.hpp"

#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::platform::json {
namespace {

TEST(CanonicalJsonTests, SortsKeysByCodePointAtEveryLevelWithoutWhiteSpace) {
    // U+FF46 sorts before U+1F600 although UTF-16 code units would order them
    // the other way round.
    const Json value = parse(R"({"b":1,"a":{"z":[{"y":true,"x":null}],"Z":false},"é":0,"~":0,"ｆ":0,"😀":0})");
    // UTF-8 bytes sort as code points do: the first bytes run a 61, b 62, ~ 7E, é C3, ｆ EF, 😀 F0.
    EXPECT_EQ(
        canonicalJson(value),
        "{\"a\":{\"Z\":false,\"z\":[{\"x\":null,\"y\":true}]},\"b\":1,\"~\":0,\"é\":0,\"ｆ\":0,\"😀\":0}");
}

TEST(CanonicalJsonTests, EscapesOnlyWhatItMust) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // The slash is escaped, while DEL, U+2028 and other non-ASCII text go out as they are. The
    // explicit length keeps the NUL, at which a plain literal would end.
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
    // Each byte that starts no valid sequence becomes its own U+FFFD, EF BF BD in UTF-8. The
    // surrogate's three bytes give three, and the two bytes of the cut sequence give two.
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
    // 0xFE and 0xFF are different keys in the object, but both turn into U+FFFD, and the output
    // would hold that key twice.
    object["\xfe"] = 3;
    EXPECT_THROW(canonicalJson(object), JsonError) << "two keys that become one";
}

TEST(CanonicalJsonTests, WritesIntegersAsIntegersAndFractionsInTheirShortestForm) {
    EXPECT_EQ(canonicalJson(Json::array({0, -1, INT64_MIN, UINT64_MAX})),
              "[0,-1,-9223372036854775808,18446744073709551615]");
    // 4.0 loses its fraction and -0.0 its sign; 0.1 and 1e300 take the shortest text that reads
    // back as the same double.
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
        // For -0.0 this holds because 0.0 and -0.0 compare equal.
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

// The plainest way to the canonical bytes: every text repaired into a copy
// first, every path spelt out as it goes. The writer under test must give
// the same bytes, and the same error, for every document.
namespace reference {

// Length of the valid UTF-8 sequence at `offset`, 1 to 4, or 0 when none starts there. `offset`
// must lie inside the text, as the lead byte is read without a check.
std::size_t sequenceLength(std::string_view text, std::size_t offset) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[offset + i]); };
    const auto continuation = [&](std::size_t i) {
        // The bound is tested before the byte is read, so a sequence cut off by the end of the
        // text is invalid.
        return offset + i < text.size() && (byte(i) & 0xC0) == 0x80;
    };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return continuation(1) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        // After 0xE0 a byte below 0xA0 would be overlong, and after 0xED one above 0x9F a
        // surrogate: ED A0 80 would be U+D800.
        if (!continuation(1) || !continuation(2) || (lead == 0xE0 && byte(1) < 0xA0) ||
            (lead == 0xED && byte(1) > 0x9F)) {
            return 0;
        }
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // F0 with less than 0x90 would encode a value below U+10000, F4 with more than 0x8F one
        // above U+10FFFF.
        if (!continuation(1) || !continuation(2) || !continuation(3) || (lead == 0xF0 && byte(1) < 0x90) ||
            (lead == 0xF4 && byte(1) > 0x8F)) {
            return 0;
        }
        return 4;
    }
    return 0;
}

std::string repaired(std::string_view text) {
    std::string out;
    for (std::size_t offset = 0; offset < text.size();) {
        const std::size_t length = sequenceLength(text, offset);
        out.append(length == 0 ? std::string_view("\xEF\xBF\xBD") : text.substr(offset, length));
        // An invalid lead advances by one byte, not zero, so the loop ends and the next byte is
        // judged afresh: E2 82 gives two replacements.
        offset += std::max<std::size_t>(length, 1);
    }
    return out;
}

std::string quotedText(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        // This list and `escaped` are matched by position, so both must keep the same order: a
        // slash is found at 2 and takes the third entry.
        const char* escapes[] = {"\\\"", "\\\\", "\\/", "\\b", "\\t", "\\n", "\\f", "\\r"};
        const std::string_view escaped = "\"\\/\b\t\n\f\r";
        if (const auto at = escaped.find(c); at != std::string_view::npos) {
            out += escapes[at];
        } else if (byte < 0x20) {
            out += "\\u00";
            out += "0123456789abcdef"[byte >> 4];
            out += "0123456789abcdef"[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string nameOf(const std::string& path) {
    return path.empty() ? "document" : path;
}

std::string encode(const Json& value, const std::string& path) {
    switch (value.type()) {
    case Json::value_t::number_float: {
        const double number = value.get<double>();
        if (!std::isfinite(number)) {
            throw JsonError(nameOf(path), "a number that is not finite has no JSON form");
        }
        // The bound is strict since 2^63 does not fit int64_t and the cast would be undefined.
        // -2^63 falls through as well, and to_chars writes it in plain digits because
        // -9.223372036854776e+18 is longer.
        if (number == std::trunc(number) && std::fabs(number) < 9223372036854775808.0) {
            return std::to_string(static_cast<std::int64_t>(number));
        }
        char buffer[32];
        return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, number).ptr);
    }
    case Json::value_t::string:
        return quotedText(repaired(value.get_ref<const JsonString&>()));
    case Json::value_t::array: {
        std::string out = "[";
        for (std::size_t i = 0; i < value.size(); ++i) {
            out += (i > 0 ? "," : "") + encode(value[i], nameOf(path) + "[" + std::to_string(i) + "]");
        }
        return out + "]";
    }
    case Json::value_t::object: {
        std::vector<std::pair<std::string, const Json*>> members;
        for (const auto& [key, member] : value.items()) {
            // Repair comes before the sort because it can move a key: 0xFF sorts after 😀 (F0), its
            // replacement EF BF BD before it.
            members.emplace_back(repaired(key), &member);
        }
        // Where char is signed, a plain comparison would put é (C3) before a.
        std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
            return std::lexicographical_compare(
                a.first.begin(), a.first.end(), b.first.begin(), b.first.end(),
                [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
        });
        std::string out = "{";
        for (std::size_t i = 0; i < members.size(); ++i) {
            // Sorting has made equal keys neighbours. The check runs while members are written, so
            // an error inside an earlier member is raised first, and the generated test compares
            // which error comes out.
            if (i > 0 && members[i].first == members[i - 1].first) {
                throw JsonError(nameOf(path), "two keys are the same once invalid UTF-8 is replaced");
            }
            out +=
                (i > 0 ? "," : "") + quotedText(members[i].first) + ":" +
                encode(*members[i].second, path.empty() ? members[i].first : path + "." + members[i].first);
        }
        return out + "}";
    }
    default:
        // Null, booleans and integers; dump() writes 64-bit integers without passing through
        // double.
        return std::string(std::string_view(value.dump()));
    }
}

} // namespace reference

// Documents of every kind of value, nested a few levels, with texts and keys
// drawn from pieces that need escaping, multi-byte UTF-8, invalid bytes and
// empty keys; now and then a number that cannot be written or two keys that
// meet once repaired.
class DocumentGenerator {
public:
    explicit DocumentGenerator(std::uint32_t seed) : random_(seed) {}

    Json value(int depth) {
        // The last two of the eight kinds are array and object. At depth 4 the pick stops at six,
        // which leaves scalars and ends the recursion.
        switch (pick(depth > 3 ? 6 : 8)) {
        case 0:
            return nullptr;
        case 1:
            return pick(2) == 0;
        case 2:
            return static_cast<std::int64_t>(random_()) - static_cast<std::int64_t>(random_()) * 4096;
        case 3:
            return static_cast<std::uint64_t>(random_()) << 32 | random_();
        case 4:
            return number();
        case 5:
            return Json(text());
        case 6: {
            Json array = Json::array();
            for (std::size_t i = pick(5); i > 0; --i) {
                array.push_back(value(depth + 1));
            }
            return array;
        }
        default: {
            Json object = Json::object();
            for (std::size_t i = pick(6); i > 0; --i) {
                // A key drawn twice replaces the earlier member, so an object may hold fewer than
                // the number picked.
                object[JsonString(text())] = value(depth + 1);
            }
            return object;
        }
        }
    }

private:
    std::size_t pick(std::size_t count) {
        return std::uniform_int_distribution<std::size_t>(0, count - 1)(random_);
    }

    double number() {
        const double numbers[] = {0.5,    -0.0, 4.0, 1e-7, 1e300, 794050200.25, 9223372036854775808.0,
                                  -1.5e9, 0.1,  3.0, 2.5,  -7.0,  1e21,         -9223372036854775808.0};
        // About one number in 40 is infinite or NaN, to bring out the error path.
        if (pick(40) == 0) {
            return pick(2) == 0 ? std::numeric_limits<double>::infinity() : std::nan("");
        }
        return pick(2) == 0 ? numbers[pick(std::size(numbers))]
                            : std::uniform_real_distribution<double>(-1e6, 1e6)(random_);
    }

    std::string text() {
        static const char* const pieces[] = {
            "a",
            "Z",
            "id",
            "~",
            "é",
            "ｆ",
            "😀",
            "\u2028",
            "/",
            "\"",
            "\\",
            "\b",
            "\t",
            "\n",
            "\f",
            "\r",
            "\x01",
            "\x1f",
            "\x7f",
            "\xff",
            "\xfe",
            "\xC0\xAF",
            "\xED\xA0\x80",
            "\xF4\x90\x80\x80",
            "\xE2\x82",
            "\xF0\x9F",
            " ",
        };
        std::string out;
        for (std::size_t i = pick(5); i > 0; --i) {
            out += pieces[pick(std::size(pieces))];
        }
        if (pick(8) == 0) {
            // A NUL cannot come from the list, whose entries end at their first NUL.
            out += std::string(1, '\0');
        }
        return out;
    }

    std::mt19937 random_;
};

TEST(CanonicalJsonTests, GivesTheBytesAndErrorsOfThePlainEncodingForGeneratedDocuments) {
    int thrown = 0;
    for (std::uint32_t seed = 0; seed < 3000; ++seed) {
        DocumentGenerator generator(seed);
        const Json document = generator.value(0);
        std::string expected;
        std::string expectedError;
        try {
            // Success leaves expectedError empty and failure leaves `expected` empty, so a side
            // that throws alone is caught in either direction below.
            expected = reference::encode(document, "");
        } catch (const JsonError& error) {
            expectedError = error.path() + ": " + error.reason();
        }
        try {
            EXPECT_EQ(canonicalJson(document), expected) << "seed " << seed;
            EXPECT_TRUE(expectedError.empty()) << "seed " << seed << " should fail with " << expectedError;
        } catch (const JsonError& error) {
            ++thrown;
            EXPECT_EQ(error.path() + ": " + error.reason(), expectedError) << "seed " << seed;
        }
    }
    // Without this the error comparison could pass by not running at all.
    EXPECT_GT(thrown, 0) << "the documents never reached an error";
}

TEST(CanonicalJsonTests, ErrorsNameThePlaceOfTheValue) {
    const double nan = std::nan("");
    struct Case {
        Json document;
        std::string path;
    };
    // An empty key adds nothing to the path, so {"": [nan]} reports document[0], the same as a
    // bare array would. Keys appear in the path in their repaired form.
    const Case cases[] = {
        {Json(nan), "document"},
        {Json::array({1, nan}), "document[1]"},
        {Json{{"", Json::array({nan})}}, "document[0]"},
        {Json{{"", Json{{"a", nan}}}}, "a"},
        {Json::array({Json{{"k\xff", Json::array({0, Json{{"n", nan}}})}}}),
         "document[0].k\xEF\xBF\xBD[1].n"},
    };
    for (const Case& testCase : cases) {
        try {
            canonicalJson(testCase.document);
            ADD_FAILURE() << "no error for " << testCase.path;
        } catch (const JsonError& error) {
            EXPECT_EQ(error.path(), testCase.path);
        }
    }
}

} // namespace
} // namespace quorvel::platform::json
