#include "KeysteadData/Metadata/DecodedArrayText.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {
namespace {

namespace json = platform::json;

TEST(JsonArrayElementTexts, SplitsOnlyWhatIsPlainlyAnArray) {
    using Parts = std::optional<std::vector<std::string_view>>;
    const struct {
        std::string_view text;
        Parts parts;
    } cases[] = {
        {"[]", Parts(std::vector<std::string_view>{})},
        {" \n[ \t]\r\n", Parts(std::vector<std::string_view>{})},
        {R"([{"a":1},{"b":[2,{"c":"]"}]}])", Parts({R"({"a":1})", R"({"b":[2,{"c":"]"}]})"})},
        // Brackets, commas and escaped quotes inside texts stay inside.
        {R"([ "x,]\"}" , {"k":"\\"} ])", Parts({R"("x,]\"}")", R"({"k":"\\"})"})},
        {"[1,true,null]", Parts({"1", "true", "null"})},
        // The elements' own faults are their decoding's to find.
        {"[{\"a\":}]", Parts({"{\"a\":}"})},
        {"[1 2]", std::nullopt},
        {"[1,]", std::nullopt},
        {"[,1]", std::nullopt},
        {"[1", std::nullopt},
        {"[\"open]", std::nullopt},
        {"[{\"a\":[1}]", std::nullopt},
        {"[1] x", std::nullopt},
        {"{\"a\":1}", std::nullopt},
        {"", std::nullopt},
        {std::string_view("[\"\\"), std::nullopt},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(jsonArrayElementTexts(each.text), each.parts) << each.text;
    }
    // Deep nesting is left to the whole text's decoding and its limit.
    const std::string deep = "[" + std::string(100, '[') + std::string(100, ']') + "]";
    EXPECT_EQ(jsonArrayElementTexts(deep), std::nullopt);
}

struct Row {
    std::string name;
    std::int64_t size = 0;
    friend bool operator==(const Row&, const Row&) = default;
};

Row rowOf(const json::Json& value) {
    json::requireObject(value, "row");
    return {json::requireString(value, "name"), json::requireInt64(value, "size")};
}

std::vector<Row> wholly(const platform::SecretBytes& text) {
    const auto document = json::parse(text.view());
    if (!document.is_array()) {
        throw json::JsonError("document", "expected an array");
    }
    return json::readElements(document, "", rowOf);
}

// Each text read after the one before decodes only the elements not met in
// it, taken from the list that read gave, and gives what decoding the whole
// text gives; without that list, or with one that cannot be it, every
// element is decoded.
TEST(DecodedArrayText, DecodesOnlyTheElementsItHasNotMetAndGivesTheWholeDecoding) {
    DecodedArrayText<Row> decoded;
    std::vector<std::string> met;
    const auto element = [&](std::string_view text) {
        met.emplace_back(text);
        return rowOf(json::parse(text));
    };
    const std::vector<Row> other{{"x", 9}};
    enum class Last { given, none, other };
    const struct {
        const char* text;
        std::vector<std::string> decodedAlone;
        Last last = Last::given;
    } steps[] = {
        {R"([{"name":"a","size":1},{"name":"b","size":2}])",
         {R"({"name":"a","size":1})", R"({"name":"b","size":2})"}},
        // One field changed in place, the same length.
        {R"([{"name":"a","size":1},{"name":"b","size":3}])", {R"({"name":"b","size":3})"}},
        // One added between, one moved, blanks around them.
        {R"([ {"name":"b","size":3}, {"name":"c","size":4} ,{"name":"a","size":1}])",
         {R"({"name":"c","size":4})"}},
        // One deleted; a repeated element decodes once.
        {R"([{"name":"c","size":4},{"name":"c","size":4}])", {}},
        // The caller no longer has the list: each text decodes once.
        {R"([{"name":"c","size":4},{"name":"c","size":4},{"name":"d","size":5}])",
         {R"({"name":"c","size":4})", R"({"name":"d","size":5})"},
         Last::none},
        // A list of another length cannot be the last one.
        {R"([{"name":"c","size":4},{"name":"d","size":5}])",
         {R"({"name":"c","size":4})", R"({"name":"d","size":5})"},
         Last::other},
        {R"([{"name":"d","size":5}])", {}},
        {"[]", {}},
        // After an empty array nothing is kept.
        {R"([{"name":"a","size":1}])", {R"({"name":"a","size":1})"}},
    };
    std::vector<Row> last;
    for (const auto& step : steps) {
        met.clear();
        const platform::SecretBytes text(std::string_view(step.text));
        const auto* given = step.last == Last::given ? &last : step.last == Last::other ? &other : nullptr;
        last = decoded.decode(text, given, wholly, element);
        EXPECT_EQ(last, wholly(text)) << step.text;
        EXPECT_EQ(met, step.decodedAlone) << step.text;
    }
}

// A text that is no plain array, or an element that fails, goes to the whole
// decoding, whose error is the one passed on; nothing of the last text is
// kept past it.
TEST(DecodedArrayText, AFailureIsTheWholeDecodingsAndKeepsNothing) {
    const auto element = [](std::string_view text) { return rowOf(json::parse(text)); };
    const char* const good = R"([{"name":"a","size":1},{"name":"b","size":2}])";
    for (const char* bad : {R"([{"name":"a","size":1},{"name":"b","size":"2"}])",
                            R"([{"name":"a","size":1},{"name":"b","size":2}] trailing)", R"({"name":"a"})",
                            R"([{"name":"a","size":1},{"name":"b","size":2},])"}) {
        DecodedArrayText<Row> decoded;
        const auto last =
            decoded.decode(platform::SecretBytes(std::string_view(good)), nullptr, wholly, element);
        const platform::SecretBytes text{std::string_view(bad)};
        std::string expected;
        try {
            (void)wholly(text);
        } catch (const json::JsonError& error) {
            expected = error.what();
        }
        ASSERT_FALSE(expected.empty()) << bad;
        try {
            (void)decoded.decode(text, &last, wholly, element);
            ADD_FAILURE() << "decoded " << bad;
        } catch (const json::JsonError& error) {
            EXPECT_EQ(std::string(error.what()), expected) << bad;
        }
        int decodedAlone = 0;
        (void)decoded.decode(platform::SecretBytes(std::string_view(good)), &last, wholly,
                             [&](std::string_view text) {
                                 ++decodedAlone;
                                 return element(text);
                             });
        EXPECT_EQ(decodedAlone, 2) << "after " << bad;
    }
}

} // namespace
} // namespace quorvel
