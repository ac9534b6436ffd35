#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

namespace quorvel::platform::json {
namespace {

TEST(JsonTests, IntegersMustBeJSONIntegers) {
    struct Case {
        const char* value;
        std::optional<std::int64_t> expected; // no value: the read fails
    };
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
        const Json object = parse(std::string(R"({"n":)") + testCase.value + "}");
        if (testCase.expected) {
            EXPECT_EQ(requireInt64(object, "n"), *testCase.expected) << testCase.value;
            EXPECT_EQ(optionalInt64(object, "n"), testCase.expected) << testCase.value;
        } else {
            EXPECT_THROW(requireInt64(object, "n"), JsonError) << testCase.value;
            EXPECT_THROW(optionalInt64(object, "n"), JsonError) << testCase.value;
        }
    }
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
    EXPECT_EQ(optionalBool(object, "no"), false);
    EXPECT_DOUBLE_EQ(requireDouble(object, "ratio"), 3.0);
    EXPECT_EQ(optionalObjectMember(object, "name"), nullptr);

    try {
        requireString(object, "name");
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
    EXPECT_THROW(requireBase64(object, "sloppy"), JsonError);
    EXPECT_THROW(requireUuid(object, "data"), JsonError);
    EXPECT_EQ(formatISO8601(requireISO8601Date(object, "when")), "2024-01-02T03:04:05Z");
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
        return {requireString(object, "id"),
                optionalStringArray(object, "tags").value_or(std::vector<std::string>{})};
    }
};

struct Owner {
    std::string name;
    std::vector<Device> devices;

    static Owner fromJson(const Json& value) {
        const Json& object = requireObject(value, "owner");
        return {requireString(object, "name"),
                readOptionalArrayMember(object, "devices", Device::fromJson).value_or(std::vector<Device>{})};
    }
};

void readDocument(const Json& value) {
    const Json& object = requireObject(value, "document");
    (void)readArrayMember(object, "passwords", Device::fromJson);
    (void)readOptionalObjectMember(object, "owner", Owner::fromJson);
    (void)readOptionalArrayMember(object, "stored", Device::fromJson);
}

TEST(JsonTests, ErrorsNameTheWholeKeyPath) {
    const std::string three = R"({"id": "a"}, {"id": "b"}, {"id": "c"}, )";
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
    const char* rejected[] = {
        "{} x", "{\"a\":1} // note", "/* note */ {}", "{\"a\":\"\xff\"}", "{\"a\":1,}", "",
    };
    for (const char* text : rejected) {
        EXPECT_FALSE(tryParse(text).has_value()) << text;
        EXPECT_THROW(parse(text), JsonError) << text;
    }
    EXPECT_TRUE(tryParse(" [1, \"\xc3\xa9\"] ").has_value());
    EXPECT_TRUE(tryParse(std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']')));
    EXPECT_FALSE(tryParse(std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']')));
    EXPECT_THROW(parse(std::string(100'000, '[')), JsonError);
}

TEST(JsonTests, WritesSortedKeysNeverNullAndReplacesInvalidUTF8) {
    Json object = Json::object();
    object["b"] = 1;
    object["a"] = std::string("ok\xff");
    putOptional(object, "absent", std::optional<std::string>());
    putOptional(object, "list", std::optional<std::vector<std::string>>({"x"}));
    object["id"] = uuidValue(*Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e"));

    std::string text;
    ASSERT_NO_THROW(text = dump(object));
    EXPECT_EQ(text, "{\"a\":\"ok\xef\xbf\xbd\",\"b\":1,\"id\":\"0F8FAD5B-D9CB-469F-A165-70867728950E\","
                    "\"list\":[\"x\"]}");
    EXPECT_EQ(dump(parse("{\"k\":[1]}"), Style::pretty), "{\n  \"k\": [\n    1\n  ]\n}");
}

TEST(JsonTests, SurvivesTruncatedAndFlippedInput) {
    const std::string seed = R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","n":[1,-2.5e3,true,null],)"
                             R"("s":"\u00e9\ud83d\ude00","d":"2024-01-02T03:04:05+02:00","b":"Zm9v"})";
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
