#include "KeysteadWire/Coding/PlainScanner.hpp"

#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace quorvel::plain {
namespace {

struct Split {
    std::vector<std::string> texts;
    std::size_t remaining = 0;
    bool refused = false;
    friend bool operator==(const Split&, const Split&) = default;
};

// The element texts one way or the other, and where the scanner stops.
Split split(std::string_view document, std::size_t parts) {
    Scanner in(document);
    Split out;
    try {
        for (const std::string_view text : in.elementTextsInParts(parts)) {
            out.texts.emplace_back(text);
        }
        out.remaining = in.remaining();
    } catch (const NotPlain&) {
        out = {};
        out.refused = true;
    }
    return out;
}

void expectSameSplitInEveryCut(const std::string& document) {
    const Split once = split(document, 1);
    for (std::size_t parts = 2; parts <= 24; ++parts) {
        EXPECT_EQ(split(document, parts), once) << document << " in " << parts;
    }
}

// However the pieces fall (inside a string, inside an escape's run of
// backslashes, between brackets), the texts are those of the pass in one
// piece, and so are the arrays it refuses.
TEST(PlainScannerElementTexts, PiecesGiveTheOnePassTextsWhereverTheyAreCut) {
    const std::vector<std::string> documents = {
        "[]",
        "  [ ]  ,\"history\":[]}",
        "[1]",
        "[1,]",
        R"([ {"a":"x"} , {"b":[1,2,{"c":"]"}]} ],"rest":1})",
        R"(["\"", "\\", "\\\"", "a\\\\\"b]", "],{\"", "\u005d"])",
        "[\n\t{\"k\":\"v,w\"}\r\n,\n[\"[\",\"{\",\"}\"] ]",
        R"([{"deep":[[[["x"]]]],"s":"\\\\\\\\"},{"t":"end"}])",
        // Refused by both.
        "[1,2",
        R"(["abc])",
        R"([{"a":1}})",
        "[1,2}",
        R"(["\"])",
    };
    for (const std::string& document : documents) {
        expectSameSplitInEveryCut(document);
    }
    EXPECT_TRUE(split("[1,2", 4).refused);
    EXPECT_EQ(split(R"( [ {"a":"]"} , 2 ],"b":3})", 5), (Split{{R"({"a":"]"} )", "2 "}, 7, false}));
}

// A long array of records whose texts hold every character the pieces
// look at, written by the generic writer.
TEST(PlainScannerElementTexts, ALongArrayOfAwkwardTextsSplitsAsInOnePass) {
    std::mt19937 random(7);
    const std::string alphabet = "\"\\[]{},: a\xc3\xa9\n";
    platform::json::Json array = platform::json::Json::array();
    for (int index = 0; index < 3000; ++index) {
        std::string text;
        for (std::size_t length = random() % 24; length > 0; --length) {
            text += alphabet[random() % alphabet.size()];
        }
        platform::json::Json record = platform::json::Json::object();
        record["id"] = index;
        record["text"] = text;
        platform::json::Json list = platform::json::Json::array();
        list.push_back(text);
        list.push_back(index % 3 == 0 ? platform::json::Json::object() : platform::json::Json(1));
        record["list"] = list;
        array.push_back(record);
    }
    const std::string document = platform::json::dump(array) + R"(,"history":[]})";
    const Split once = split(document, 1);
    ASSERT_FALSE(once.refused);
    ASSERT_EQ(once.texts.size(), 3000u);
    for (const std::size_t parts : {2, 3, 7, 8, 16}) {
        EXPECT_EQ(split(document, parts), once) << parts;
    }
}

} // namespace
} // namespace quorvel::plain
