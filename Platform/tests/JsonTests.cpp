/*
 * Checks the JSON parser, typed readers and writer against fixed expectations and against
 * nlohmann's own parser and writer. Some tests hand a parsed value to the readers and look at the
 * result, or at the path and reason in the thrown JsonError. Others send one text through both
 * parsers by way of readsLikeNlohmann, using chosen texts as well as cut and altered copies of a
 * seed. The tests on secrets count what a memory watch sees between its start and stop, so the
 * values under test have to be destroyed inside that interval. The tests share only constants and
 * helper functions, no changing state, so they can run in any order.
 */
#include "Platform/Files/Json.hpp"

#include "TestSupport/FreedMemory/FreedMemoryWatch.hpp"

#include "Platform/Files/Base64.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace quorvel::platform::json {
namespace {

// Same kind and value, element by element, as nlohmann's own reading.
bool sameValue(const Json& ours, const nlohmann::json& theirs) {
    // The type tells signed, unsigned and floating-point numbers apart, so a 4 read as 4.0 already
    // counts as a difference here, before the values are looked at.
    if (ours.type() != theirs.type()) {
        return false;
    }
    if (ours.is_object()) {
        // With equal sizes, finding each of our keys in the other object proves that the key sets
        // match. Without this check, an extra key on nlohmann's side would go unseen.
        if (ours.size() != theirs.size()) {
            return false;
        }
        for (const auto& [key, value] : ours.items()) {
            // The two objects use different string types for their keys, hence the conversion. A
            // find on the const object reports a missing key as end() and adds nothing.
            const auto found = theirs.find(std::string(key));
            if (found == theirs.end() || !sameValue(value, *found)) {
                return false;
            }
        }
        return true;
    }
    if (ours.is_array()) {
        if (ours.size() != theirs.size()) {
            return false;
        }
        for (std::size_t i = 0; i < ours.size(); ++i) {
            if (!sameValue(ours[i], theirs[i])) {
                return false;
            }
        }
        return true;
    }
    if (ours.is_string()) {
        return std::string_view(ours.get_ref<const JsonString&>()) == theirs.get_ref<const std::string&>();
    }
    if (ours.is_number_float()) {
        // Bit for bit, so that -0.0 and 0.0 differ.
        const double a = ours.get<double>();
        const double b = theirs.get<double>();
        return std::memcmp(&a, &b, sizeof a) == 0;
    }
    // What gets here is null, a boolean or an integer. The types are known to be equal by now, so
    // equal text means equal value, over the full unsigned 64-bit range too.
    return ours.dump() == JsonString(theirs.dump());
}

// Reads `text` with both parsers and reports how they differ, if at all.
::testing::AssertionResult readsLikeNlohmann(const std::string& text) {
    const auto ours = tryParse(text);
    // The two false arguments make nlohmann return a discarded value instead of throwing, and
    // treat comments as errors.
    const auto theirs = nlohmann::json::parse(text, nullptr, false, false);
    // One side says "accepted" and the other "discarded", so equal flags mean disagreement: true
    // and true is a text only we accept, false and false one that only nlohmann accepts.
    if (ours.has_value() == theirs.is_discarded()) {
        return ::testing::AssertionFailure() << (ours ? "only we accept" : "only nlohmann accepts");
    }
    // When both parsers refuse the text, `ours` is empty and there is nothing to compare, which
    // counts as agreement.
    if (ours && !sameValue(*ours, theirs)) {
        return ::testing::AssertionFailure() << "different values";
    }
    return ::testing::AssertionSuccess();
}

// At 52 characters this is too long for the inline buffer of common std::string implementations,
// so its copies land on the heap where the memory watch can find them. It has no character that
// JSON must escape, so tests can splice it straight into a document.
const std::string kSecret = "Kn0wn-S3cret-Value-7f1c9e2b-long-enough-for-the-heap";

// The characters are viewed as bytes without a copy. Base64 text needs no JSON escaping, so the
// result can go between quotes as it is.
std::string base64Of(std::string_view text) {
    return base64::encode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

TEST(JsonTests, IntegersMustBeJSONIntegers) {
    struct Case {
        const char* value;
        std::optional<std::int64_t> expected; // no value: the read fails
    };
    // 9223372036854775808 is one more than INT64_MAX: it still fits an unsigned 64-bit number, so
    // the reader has to refuse it rather than wrap it to a negative one. 4.0 is refused although
    // it is whole, because it is written as a floating-point number.
    const Case cases[] = {
        {"4", 4},
        {"-4", -4},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {"4.0", std::nullopt},
        {"4.7", std::nullopt},
        {"true", std::nullopt},
        {"\"4\"", std::nullopt},
        {"[4]", std::nullopt},
    };
    for (const auto& testCase : cases) {
        // The value is spliced in as raw JSON, so 4 gives {"n":4}, and the string case brings its
        // own quotes to give {"n":"4"}.
        const Json object = parse(std::string(R"({"n":)") + testCase.value + "}");
        if (testCase.expected) {
            EXPECT_EQ(requireInt64(object, "n"), *testCase.expected) << testCase.value;
            EXPECT_EQ(optionalInt64(object, "n"), testCase.expected) << testCase.value;
        } else {
            EXPECT_THROW(requireInt64(object, "n"), JsonError) << testCase.value;
            // "Optional" excuses a key that is missing or null, not one that holds the wrong kind
            // of value.
            EXPECT_THROW(optionalInt64(object, "n"), JsonError) << testCase.value;
        }
    }
    // The first value lies above INT64_MAX and must not pass through a signed type. The second
    // would become UINT64_MAX if it were converted without a check.
    const Json unsignedValues = parse(R"({"max":18446744073709551615,"negative":-1})");
    EXPECT_EQ(requireUInt64(unsignedValues, "max"), UINT64_MAX);
    EXPECT_THROW(requireUInt64(unsignedValues, "negative"), JsonError);
}

TEST(JsonTests, NullReadsAsAbsentAndWrongTypesFail) {
    const Json object = parse(R"({"name":null,"flag":1,"list":["a",2],"ratio":3,"no":false})");
    EXPECT_TRUE(isAbsent(object, "name"));
    EXPECT_TRUE(isAbsent(object, "missing"));
    EXPECT_EQ(optionalString(object, "name"), std::nullopt);
    EXPECT_EQ(optionalBool(object, "missing"), std::nullopt);
    // An optional holding false equals false while an empty one does not, so this tells a stored
    // false from an absent key.
    EXPECT_EQ(optionalBool(object, "no"), false);
    // A whole number is accepted where a double is asked for, though the integer readers refuse
    // 4.0: the widening goes one way only.
    EXPECT_DOUBLE_EQ(requireDouble(object, "ratio"), 3.0);
    EXPECT_EQ(optionalObjectMember(object, "name"), nullptr);

    try {
        requireString(object, "name");
        // Reached only if the call above did not throw; without it, a reader that accepted null
        // would pass unnoticed.
        ADD_FAILURE() << "a null string was read";
    } catch (const JsonError& error) {
        EXPECT_EQ(error.path(), "name");
    }
    EXPECT_THROW(requireBool(object, "flag"), JsonError);
    EXPECT_THROW(requireDouble(object, "no"), JsonError);
    EXPECT_THROW(requireStringArray(object, "list"), JsonError);
    EXPECT_THROW(optionalArray(object, "flag"), JsonError);
    EXPECT_THROW(requireObject(Json::array()), JsonError);
}

TEST(JsonTests, ReadsFormattedValuesStrictly) {
    const Json object = parse(R"({
        "id": "0f8fad5b-d9cb-469f-a165-70867728950e",
        "data": "Zm9v",
        "sloppy": "Zm9",
        "when": "2024-01-02T03:04:05Z",
        "precise": "2024-01-02T03:04:05.5Z",
        "reference": 1.5
    })");
    EXPECT_EQ(requireUuid(object, "id").lowercaseString(), "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(requireBase64(object, "data"), (std::vector<std::uint8_t>{'f', 'o', 'o'}));
    // Base64 text comes in groups of four characters. "Zm9" lacks its padding, so the strict
    // reader refuses it instead of decoding the two bytes it could yield.
    EXPECT_THROW(requireBase64(object, "sloppy"), JsonError);
    EXPECT_THROW(requireUuid(object, "data"), JsonError);
    EXPECT_EQ(formatISO8601(requireISO8601Date(object, "when")), "2024-01-02T03:04:05Z");
    // Fractional seconds are refused by default. The same text passes in the next check, so the
    // fraction is the sole reason for this failure.
    EXPECT_THROW(requireISO8601Date(object, "precise"), JsonError);
    EXPECT_NO_THROW(requireISO8601Date(object, "precise", FractionalSeconds::accepted));
    EXPECT_DOUBLE_EQ(secondsSinceReferenceDate(requireReferenceDate(object, "reference")), 1.5);
}

// A document of nested records, read the way the record types read
// theirs: each reader reads its own keys, the helpers put the path together.
struct Device {
    std::string id;
    std::vector<std::string> tags;

    static Device fromJson(const Json& value) {
        const Json& object = requireObject(value, "device");
        // Braced initialisers are evaluated left to right, so `id` is read before `tags`, and an
        // element with both wrong reports `id`. Absent or null tags become an empty list.
        return {requireString(object, "id"),
                optionalStringArray(object, "tags").value_or(std::vector<std::string>{})};
    }
};

struct Owner {
    std::string name;
    std::vector<Device> devices;

    static Owner fromJson(const Json& value) {
        const Json& object = requireObject(value, "owner");
        // Device::fromJson knows only its own keys. A failure on `id` in the first device gains
        // devices[0] here and `owner` in the caller, giving owner.devices[0].id.
        return {requireString(object, "name"),
                readOptionalArrayMember(object, "devices", Device::fromJson).value_or(std::vector<Device>{})};
    }
};

// The first error ends the reading, so the order of the calls decides which one is reported.
// `passwords` is required and read first, which is why the cases about `owner` and `stored` have
// to supply an empty `passwords` list. The results are dropped because only the errors matter.
void readDocument(const Json& value) {
    const Json& object = requireObject(value, "document");
    (void)readArrayMember(object, "passwords", Device::fromJson);
    (void)readOptionalObjectMember(object, "owner", Owner::fromJson);
    (void)readOptionalArrayMember(object, "stored", Device::fromJson);
}

TEST(JsonTests, ErrorsNameTheWholeKeyPath) {
    // Three good elements with a trailing comma, so that the bad one appended after them lands at
    // index 3.
    const std::string three = R"({"id": "a"}, {"id": "b"}, {"id": "c"}, )";
    // The expected paths show that the names "device" and "owner" given to requireObject are not
    // added to the place: a number as second element is passwords[1], with no "device" in it.
    // "document" does appear, since nothing encloses the outermost value.
    const struct {
        const char* label;
        std::string document;
        std::string path;
    } cases[] = {
        {"fourth id of a list", R"({"passwords": [)" + three + R"({"id": 7}]})", "passwords[3].id"},
        {"missing key in an element", R"({"passwords": [{}]})", "passwords[0].id"},
        {"element not an object", R"({"passwords": [{"id": "a"}, 1]})", "passwords[1]"},
        {"list not an array", R"({"passwords": {}})", "passwords"},
        {"missing list", R"({})", "passwords"},
        {"string list inside an element", R"({"passwords": [{"id": "a", "tags": ["x", 2]}]})",
         "passwords[0].tags[1]"},
        {"key of a nested record", R"({"passwords": [], "owner": {"name": 5}})", "owner.name"},
        {"nested record not an object", R"({"passwords": [], "owner": []})", "owner"},
        {"list inside a nested record",
         R"({"passwords": [], "owner": {"name": "n", "devices": [{"id": null}]}})", "owner.devices[0].id"},
        {"deepest string list",
         R"({"passwords": [], "owner": {"name": "n", "devices": [{"id": "d", "tags": [null]}]}})",
         "owner.devices[0].tags[0]"},
        {"element of an optional list", R"({"passwords": [], "stored": [{"id": "a"}, {"id": "b"}, {}]})",
         "stored[2].id"},
        {"document not an object", R"([])", "document"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            readDocument(parse(c.document));
            ADD_FAILURE() << "read without error";
        } catch (const JsonError& error) {
            EXPECT_EQ(error.path(), c.path) << error.what();
            EXPECT_EQ(std::string(error.what()), c.path + ": " + error.reason());
        }
    }
    // A null `owner` and a missing `stored` both count as absent, and an empty `tags` list is
    // valid.
    EXPECT_NO_THROW(readDocument(parse(R"({"passwords": [{"id": "a", "tags": []}], "owner": null})")));

    // Paths of a list with no key start at the index.
    try {
        (void)readElements(parse(R"([{"id": "a"}, {"id": 1}])"), "", Device::fromJson);
        ADD_FAILURE() << "read without error";
    } catch (const JsonError& error) {
        EXPECT_EQ(error.path(), "[1].id");
    }
}

TEST(JsonTests, ParsingRefusesWhatIsNotOneStrictDocument) {
    // The text with the zero byte is given an explicit length; built from the bare pointer, it
    // would end at the zero and become a valid {}.
    const std::string rejected[] = {
        "{} x",
        "{\"a\":1} // note",
        "/* note */ {}",
        "{\"a\":\"\xff\"}",
        "{\"a\":1,}",
        "",
        // nlohmann's own parser takes a zero byte for the end of the input.
        std::string("{}\0 x", 4),
    };
    for (const std::string& text : rejected) {
        EXPECT_FALSE(tryParse(text).has_value()) << text;
        EXPECT_THROW(parse(text), JsonError) << text;
    }
    EXPECT_TRUE(tryParse(" [1, \"\xc3\xa9\"] ").has_value());
    // kMaxDepth itself is still allowed and one level more is not, which pins the limit from both
    // sides.
    EXPECT_TRUE(tryParse(std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']')));
    EXPECT_FALSE(tryParse(std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']')));
    // The limit has to stop this text early: a parser that recursed once for each of the 100,000
    // brackets could exhaust the stack instead of throwing.
    EXPECT_THROW(parse(std::string(100'000, '[')), JsonError);
}

// `element` repeated inside one array until the text is about `size` bytes.
std::string arrayOf(std::string_view element, std::size_t size) {
    std::string text = "[";
    // Enough for the longest result: the last append starts below `size` and adds at most a comma
    // and one element, then the closing bracket follows.
    text.reserve(size + element.size() + 2);
    while (text.size() < size) {
        // A size of 1 means only the opening bracket is there, so the first element takes no
        // comma. For "[]" and a size of 6 the text grows from 1 to 3 to 6 bytes and ends as
        // [[],[]]. An empty `element` must not be passed, as the text would never grow and the
        // loop never end.
        text.append(text.size() == 1 ? "" : ",").append(element);
    }
    return text + "]";
}

TEST(JsonTests, ADocumentOfManyTinyValuesIsRefusedOnceItPassesTheMemoryBudget) {
    constexpr std::size_t size = 64 * 1024;
    // One level short of the limit, because arrayOf wraps it in one more array; the whole then has
    // exactly kMaxDepth levels and is not refused for its depth.
    const std::string nested = std::string(kMaxDepth - 1, '[') + std::string(kMaxDepth - 1, ']');
    const struct {
        std::string_view shape;
        std::string text;
    } hostile[] = {
        {"nested arrays", arrayOf(nested, size)},      {"empty arrays", arrayOf("[]", size)},
        {"empty objects", arrayOf("{}", size)},        {"short strings", arrayOf("\"\"", size)},
        {"small objects", arrayOf(R"({"":0})", size)},
    };
    for (const auto& [shape, text] : hostile) {
        SCOPED_TRACE(shape);
        // Parsing under the default budget first shows that the text is valid, so the refusal
        // below can come only from the smaller budget.
        ASSERT_TRUE(tryParse(text));
        try {
            (void)parse(text, 4 * text.size());
            ADD_FAILURE() << "parsed within the budget";
        } catch (const JsonError& error) {
            EXPECT_EQ(error.path(), "document");
            EXPECT_NE(error.reason().find("memory"), std::string::npos) << error.reason();
        }
        // The bounds are about 256 KiB, which is refused, and about 3 MiB, which is enough, for a
        // text of about 64 KiB. An estimate that counted far too little or far too much would fail
        // one of the two.
        EXPECT_FALSE(tryParse(text, 4 * text.size()));
        // The estimate stays near what such values really take.
        EXPECT_TRUE(tryParse(text, 48 * text.size()));
    }

    // A list of records, what large legitimate documents hold, takes a few
    // times its text.
    const std::string record =
        R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"GitHub account",)"
        R"("username":"octo@example.com","website":"https://github.com/login",)"
        R"("isFavorite":true,"createdAt":"2024-01-02T03:04:05Z","environments":["dev","prod"]})";
    // Eight times the text has to be enough for such records, while a budget equal to the text is
    // too small, so the budget covers the values built and not just the characters read.
    const std::string list = arrayOf(record, size);
    EXPECT_TRUE(tryParse(list, 8 * list.size()));
    EXPECT_FALSE(tryParse(list, list.size()));
}

TEST(JsonTests, ReadsWhatNlohmannReadsAndRefusesWhatItRefuses) {
    // The table does not say which texts are valid: nlohmann's answer is the expectation. Many
    // entries sit in pairs around a limit, such as 18446744073709551615, the largest unsigned
    // 64-bit number, and the one after it, or the UTF-8 bytes ED 9F BF, the last code point before
    // the surrogates, and ED A0 80, the first surrogate.
    const std::string cases[] = {
        // numbers
        "0",
        "-0",
        "-0.0",
        "1e2",
        "1E+2",
        "1e-2",
        "0.1",
        "-12.5e-3",
        "9223372036854775807",
        "-9223372036854775808",
        "-9223372036854775809",
        "18446744073709551615",
        "18446744073709551616",
        "123456789012345678901234567890",
        "1e400",
        "-1e400",
        "1e-400",
        "-1e-400",
        "4e-324",
        "01",
        "-",
        "1.",
        ".5",
        "+1",
        "1e",
        "1e+",
        "--1",
        "-a",
        "0x10",
        "1.5.2",
        // strings
        R"("")",
        R"("\u0000")",
        R"("\ud83d\ude00")",
        R"("\uD83D\uDE00")",
        R"("\ud83d")",
        R"("\ude00")",
        R"("\ud83dx")",
        R"("\ud83d\u0041")",
        R"("\u12")",
        R"("\u12g4")",
        R"("\x")",
        R"("\/\b\f\n\r\t\"\\")",
        "\"a\tb\"",
        "\"a\x7f\"",
        "\"\xc0\xaf\"",
        "\"\xc2\x80\"",
        "\"\xed\xa0\x80\"",
        "\"\xed\x9f\xbf\"",
        "\"\xf4\x90\x80\x80\"",
        "\"\xf4\x8f\xbf\xbf\"",
        "\"\xe0\x9f\xbf\"",
        "\"\xe2\x82\xac\"",
        "\"\xf0\x9f\x98\x80\"",
        "\"\xf0\x8f\xbf\xbf\"",
        "\"\xe2\x82\"",
        "\"\xff\"",
        "\"unterminated",
        // literals and structure
        "true",
        "false",
        "null",
        "tru",
        "nul",
        "True",
        " [true , false,null ] ",
        "[]",
        "{}",
        "[[]]",
        R"({"a":{}})",
        "[1,]",
        "[,1]",
        "{,}",
        R"({"a"})",
        R"({"a":})",
        "{1:2}",
        "[1 2]",
        R"("a" "b")",
        R"({"a":1,"a":2})",
        R"({"b":[1,{"c":null}],"a":"x"})",
        "",
        "   ",
        "\t\r\n[1]\n",
        // byte order marks and other white space
        "\xEF\xBB\xBF{}",
        "\xEF\xBB{}",
        " \xEF\xBB\xBF{}",
        "\xc2\xa0{}",
        std::string("\0[1]", 4),
    };
    for (const std::string& text : cases) {
        EXPECT_TRUE(readsLikeNlohmann(text)) << text;
    }

    const std::string seed = R"({"id":"0f8fad5b","n":[1,-2.5e3,true,null,18446744073709551616],)"
                             R"("s":"\u00e9\ud83d\ude00 \u20ac","e":{},"b":"Zm9v"})";
    // The bound is inclusive, so the cuts run from the empty text to the whole seed and fall
    // inside escapes, numbers and literals on the way.
    for (std::size_t length = 0; length <= seed.size(); ++length) {
        EXPECT_TRUE(readsLikeNlohmann(seed.substr(0, length))) << seed.substr(0, length);
    }
    for (std::size_t i = 0; i < seed.size(); ++i) {
        // The masks flip the lowest bit, the bit between upper and lower case, the top bit that
        // makes an ASCII byte non-ASCII, and all bits. With 0x20, for example, the opening {
        // (0x7B) becomes [ (0x5B), so the brackets no longer match.
        for (const unsigned char mask : {0x01, 0x20, 0x80, 0xFF}) {
            std::string mutated = seed;
            mutated[i] = static_cast<char>(static_cast<unsigned char>(mutated[i]) ^ mask);
            EXPECT_TRUE(readsLikeNlohmann(mutated)) << mutated;
        }
    }

    // Long strings with one byte or escape of note at every place within
    // and around the stretches read eight bytes at a time.
    for (const std::string special :
         {"\\\"", "\\/", "\\u00e9", "\t", "\x1f", "\x7f", " ", "~", "\xc3\xa9", "\xff", "\""}) {
        // Lengths 0 to 17 put the special text at each offset of two eight-byte stretches and at
        // the start of a third.
        for (std::size_t before = 0; before <= 17; ++before) {
            // The tail has 12 to 19 bytes, so at least one full stretch follows the special text.
            // Taking `before % 8` off keeps the filler at 19, 27 or 35 bytes in all, the same
            // remainder each time, so the offset is what varies.
            const std::string text =
                "\"" + std::string(before, 'a') + special + std::string(19 - before % 8, 'b') + "\"";
            EXPECT_TRUE(readsLikeNlohmann(text)) << text;
        }
    }
    // Texts long enough to have their room reserved up to the first quote
    // ahead: one escaped early, and one of escapes that make far less.
    std::string escapes;
    // The pairs alternate six characters that make two bytes with two characters that make one, so
    // 8,000 characters of text decode to 3,000 bytes.
    for (int n = 0; n < 2000; ++n) {
        escapes += n % 2 == 0 ? "\\u00e9" : "\\/";
    }
    for (const std::string& text :
         {"\"" + std::string(9, 'a') + "\\\"" + std::string(9000, 'b') + "\"",
          "\"" + std::string(5000, 'a') + "\\\"" + std::string(9000, 'b') + "\"",
          "[\"" + escapes + "\",\"" + std::string(5000, 'c') + "\"]", "\"" + std::string(5000, 'a') + "\""}) {
        EXPECT_TRUE(readsLikeNlohmann(text)) << text.substr(0, 40);
    }
}

TEST(JsonTests, ParseErrorsNameThePlaceNeverTheInput) {
    for (const std::string& text : {R"({"password":")" + kSecret, R"({"password":")" + kSecret + "\x01\"}",
                                    R"({"password":)" + kSecret + "}"}) {
        try {
            (void)parse(text);
            ADD_FAILURE() << "parsed";
        } catch (const JsonError& error) {
            EXPECT_EQ(error.path(), "document");
            // Looking for the first few characters of the secret also catches a message that
            // quotes only part of it.
            EXPECT_EQ(std::string(error.what()).find("Kn0wn"), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find("line 1, column"), std::string::npos) << error.what();
        }
    }
}

// This is the control for the next test: a count of zero there means something only if the watch
// does find the secret when a parser leaves it behind.
TEST(JsonTests, TheFreedMemoryWatchSeesWhatNlohmannsParserLeavesBehind) {
    if (!quorvel::testing::FreedMemoryWatch::available()) {
        GTEST_SKIP() << "needs AddressSanitizer's allocator hooks";
    }
    const SecretBytes document(R"({"password":")" + kSecret + R"("})");
    quorvel::testing::FreedMemoryWatch watch({kSecret});
    // The parsed value lives in a block of its own, so its memory is freed before the watch stops.
    // The document outlives the watch and is not part of what is counted.
    watch.start();
    { const nlohmann::json value = nlohmann::json::parse(document.view()); }
    watch.stop();
    EXPECT_GT(watch.sightings(), 0U);
}

TEST(JsonTests, SecretsLeaveNoUnwipedCopyInFreedMemory) {
    if (!quorvel::testing::FreedMemoryWatch::available()) {
        GTEST_SKIP() << "needs AddressSanitizer's allocator hooks";
    }
    std::string escaped;
    for (const char c : kSecret) {
        static constexpr char kHex[] = "0123456789abcdef";
        escaped += std::string("\\u00") + kHex[(c >> 4) & 0xF] + kHex[c & 0xF];
    }
    // Read whole, escaped, as a key, as Base64, inside a text long enough to
    // outgrow several buffers, and cut off by the end of the input.
    const SecretBytes document(R"({"password":")" + kSecret + R"(","escaped":")" + escaped + R"(",")" +
                               kSecret + R"(":true,"data":")" + base64Of(kSecret) + R"(","long":")" +
                               kSecret + std::string(20'000, 'x') + R"(","list":[")" + kSecret + R"("]})");
    // The 20,000 filler characters make up nearly all of the document, so half of it ends inside
    // the "long" string, after the secret. Parsing then fails while a partly built string already
    // holds it.
    const SecretBytes truncated(document.view().substr(0, document.size() / 2));

    // The encoded form is watched as well, since a leftover Base64 copy gives the secret away just
    // as much. The input strings are built before the start, so their temporaries are not counted.
    quorvel::testing::FreedMemoryWatch watch({kSecret, base64Of(kSecret)});
    watch.start();
    {
        const Json value = parse(document.view());
        // The copy makes a second set of strings, which have to be wiped on destruction like those
        // of the parsed value.
        const Json copy = value;
        EXPECT_EQ(requireSecretString(copy, "password").view(), kSecret);
        EXPECT_EQ(optionalSecretString(value, "escaped")->view(), kSecret);
        EXPECT_EQ(requireSecretBase64(value, "data").view(), kSecret);
        EXPECT_EQ(optionalSecretBase64(value, "absent"), std::nullopt);
        std::string text = dump(value, Style::pretty);
        // dump returns an ordinary string that holds the secrets, and the test owns it. Left
        // unwiped, it would be freed with its contents and counted as a sighting.
        secureWipe(text);
        std::string compact = dump(value);
        secureWipe(compact);
        EXPECT_FALSE(tryParse(truncated.view()));
    }
    // Stopping after the block matters: both values and the failed parse have released their
    // memory by now.
    watch.stop();
    EXPECT_EQ(watch.sightings(), 0U);
}

TEST(JsonTests, WritesSortedKeysNeverNullAndReplacesInvalidUTF8) {
    Json object = Json::object();
    object["b"] = 1;
    // The byte 0xFF never occurs in UTF-8. It is expected to come out as the replacement
    // character, the bytes EF BF BD, where nlohmann's default handling would throw.
    object["a"] = std::string("ok\xff");
    // An empty optional adds no key at all, which is how the text stays free of null.
    putOptional(object, "absent", std::optional<std::string>());
    putOptional(object, "list", std::optional<std::vector<std::string>>({"x"}));
    object["id"] = uuidValue(*Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e"));

    std::string text;
    ASSERT_NO_THROW(text = dump(object));
    // The keys were added as b, a, list, id and come out sorted. The id was parsed from lower case
    // and is written in upper case.
    EXPECT_EQ(text, "{\"a\":\"ok\xef\xbf\xbd\",\"b\":1,\"id\":\"0F8FAD5B-D9CB-469F-A165-70867728950E\","
                    "\"list\":[\"x\"]}");
    EXPECT_EQ(dump(parse("{\"k\":[1]}"), Style::pretty), "{\n  \"k\": [\n    1\n  ]\n}");
}

// The compact text is written without nlohmann's writer for most values;
// every kind of value, and every character class of a string, must come out
// exactly as that writer makes it, since stored lists are compared by text.
TEST(JsonTests, CompactTextIsExactlyNlohmannsCompactText) {
    // All 32 control characters go in, the zero byte first. They are appended one at a time,
    // because a C string would end at that zero.
    std::string controls;
    for (int c = 0; c < 0x20; ++c) {
        controls += static_cast<char>(c);
    }
    const auto nested = [] {
        Json object = Json::object();
        object["z"] = Json::array({1, Json::object(), Json::array(), nullptr});
        object["a\"key\""] = Json::object({{"inner", std::string("v")}});
        object[""] = false;
        return object;
    }();
    const std::vector<std::pair<std::string, Json>> cases = {
        {"null", nullptr},
        {"booleans", Json::array({true, false})},
        {"integers", Json::array({0, -1, std::numeric_limits<std::int64_t>::min(),
                                  std::numeric_limits<std::int64_t>::max()})},
        {"unsigned", std::numeric_limits<std::uint64_t>::max()},
        {"floats",
         Json::array({0.1, -0.0, 1.0, 1e300, 2.5e-7, 12345678.9, std::numeric_limits<double>::quiet_NaN(),
                      std::numeric_limits<double>::infinity()})},
        {"control characters", controls},
        {"quotes, backslashes, slashes, DEL", std::string("\"\\/\x7f'")},
        {"valid UTF-8", std::string("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80")},
        {"invalid UTF-8", std::string("a\xff"
                                      "b\xc3(\xe2\x82\xed\xa0\x80\xf4\x90\x80\x80")},
        {"non-ASCII key", Json::object({{std::string("k\xc3\xa9\xff"), 1}})},
        {"nested", nested},
        {"empty containers", Json::array({Json::object(), Json::array(), std::string()})},
        {"binary", Json::binary({1, 2, 3})},
    };
    for (const auto& [name, value] : cases) {
        // The reference is nlohmann's compact form: an indent of -1 puts everything on one line,
        // false leaves non-ASCII text unescaped, and `replace` substitutes invalid UTF-8 instead
        // of throwing.
        EXPECT_EQ(dump(value), std::string(value.dump(-1, ' ', false, Json::error_handler_t::replace)))
            << name;
    }
}

TEST(JsonTests, SurvivesTruncatedAndFlippedInput) {
    const std::string seed = R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","n":[1,-2.5e3,true,null],)"
                             R"("s":"\u00e9\ud83d\ude00","d":"2024-01-02T03:04:05+02:00","b":"Zm9v"})";
    // Nothing is asserted about the outcome of a damaged text; the test is that no reader or
    // writer crashes or throws anything but JsonError. The first reader to throw ends the try
    // block, so the later ones run only when the earlier values are still good.
    const auto exercise = [](const std::string& text) {
        const auto value = tryParse(text);
        if (!value || !value->is_object()) {
            return;
        }
        (void)dump(*value, Style::pretty);
        try {
            (void)optionalUuid(*value, "id");
            (void)optionalISO8601Date(*value, "d", FractionalSeconds::accepted);
            (void)optionalBase64(*value, "b");
        } catch (const JsonError&) {
        }
    };
    // Were the seed itself refused, the loops could pass without the readers ever running on a
    // complete document.
    ASSERT_TRUE(tryParse(seed));
    for (std::size_t length = 0; length <= seed.size(); ++length) {
        exercise(seed.substr(0, length));
    }
    for (std::size_t i = 0; i < seed.size(); ++i) {
        for (const unsigned char mask : {0x01, 0x20, 0x80, 0xFF}) {
            std::string mutated = seed;
            mutated[i] = static_cast<char>(static_cast<unsigned char>(mutated[i]) ^ mask);
            exercise(mutated);
        }
    }
}

} // namespace
} // namespace quorvel::platform::json
