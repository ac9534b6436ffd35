/*
 * Pins the JSON form of environment scopes and workspace metadata requests by writing values,
 * reading them back and feeding in altered documents. Scope cases go through a small reader that
 * turns the decoder's exception into an empty optional, so accepted and refused texts fit in one
 * table. Metadata cases start from one valid payload and change a single thing, so the change
 * alone decides whether decoding still succeeds. The last test checks that references work as keys
 * of a hashed set.
 */
#include "TestSupport/Wire/BridgeTestSupport.hpp"

#include "KeysteadWire/Records/EnvironmentAccessScope.hpp"
#include "KeysteadWire/Records/WorkspaceMetadataRequestPayload.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quorvel {
namespace {

using testing::decodeAfter;
using testing::roundTrip;

// Only JsonError becomes an empty result; an exception of another type escapes and fails the test
// that called.
std::optional<EnvironmentAccessScope> readScope(std::string_view text, std::string* error = nullptr) {
    try {
        return EnvironmentAccessScope::fromJson(Json::parse(text));
    } catch (const JsonError& failure) {
        // The reason is written on failure alone, so a caller's string keeps its earlier content
        // when the text is accepted.
        if (error != nullptr) {
            *error = failure.reason();
        }
        return std::nullopt;
    }
}

TEST(EnvironmentAccessScopeTest, WritesOneKeyNamedAfterTheCase) {
    EXPECT_EQ(EnvironmentAccessScope::named("staging").toJson(),
              Json::parse(R"({"named":{"_0":"staging"}})"));
    EXPECT_EQ(EnvironmentAccessScope::defaultOnly().toJson(), Json::parse(R"({"defaultOnly":{}})"));
}

// The name is kept exactly as sent, so " Staging " keeps both spaces and its capital. An
// unrecognised key beside a recognised one is skipped, but the recognised key must hold an object:
// defaultOnly ignores what is inside, yet refuses null and true.
TEST(EnvironmentAccessScopeTest, ReadsExactlyOneRecognisedKey) {
    struct Case {
        const char* text;
        std::optional<EnvironmentAccessScope> expected;
    };
    const std::vector<Case> cases{
        {R"({"named":{"_0":" Staging "}})", EnvironmentAccessScope::named(" Staging ")},
        {R"({"defaultOnly":{}})", EnvironmentAccessScope::defaultOnly()},
        {R"({"defaultOnly":{"ignored":1}})", EnvironmentAccessScope::defaultOnly()},
        {R"({"named":{"_0":"prod"},"colour":"blue"})", EnvironmentAccessScope::named("prod")},
        {R"({"named":{}})", std::nullopt},
        {R"({"named":{"_0":7}})", std::nullopt},
        {R"({"named":"prod"})", std::nullopt},
        {R"({"defaultOnly":null})", std::nullopt},
        {R"({"defaultOnly":true})", std::nullopt},
        {R"({"Named":{"_0":"prod"}})", std::nullopt},
        {R"([])", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readScope(c.text), c.expected) << c.text;
    }
}

// Keys are counted after unrecognised ones are set aside, so {"other":{}} counts as none and fails
// with the same message as {} and as two recognised keys together.
TEST(EnvironmentAccessScopeTest, NamesTheKeyCountInItsError) {
    for (const char* text : {R"({})", R"({"other":{}})", R"({"named":{"_0":"a"},"defaultOnly":{}})"}) {
        std::string error;
        EXPECT_FALSE(readScope(text, &error)) << text;
        EXPECT_EQ(error, "Invalid number of keys found, expected one.") << text;
    }
}

TEST(WorkspaceMetadataRequestPayloadTest, RoundTripsAndRefusesUnknownEnumerations) {
    const WorkspaceMetadataRequestPayload payload{"Workspaces/Api",
                                                  WorkspaceMetadataMode::syncPreview,
                                                  {{WorkspaceMetadataItemType::ssh, "deploy", std::nullopt}}};
    EXPECT_EQ(roundTrip(payload), payload);

    const Json written = payload.toJson();
    EXPECT_EQ(written["mode"], "syncPreview");
    // An absent folder is left out when written, although the "folder null" variant below shows
    // that an explicit null is also read.
    EXPECT_FALSE(written["references"][0].contains("folderPath"));
    // The wire text can differ from the enumerator's name, so apiKey as text is refused below
    // while api-key is accepted.
    EXPECT_EQ(rawValue(WorkspaceMetadataItemType::apiKey), "api-key");
    EXPECT_EQ(rawValue(WorkspaceMetadataItemType::certificate), "cert");

    struct Variant {
        const char* name;
        std::function<void(Json&)> change;
        bool accepted;
    };
    const std::vector<Variant> variants{
        {"unknown mode", [](Json& v) { v["mode"] = "preview"; }, false},
        {"mode in other case", [](Json& v) { v["mode"] = "Status"; }, false},
        {"case name instead of wire text", [](Json& v) { v["references"][0]["itemType"] = "apiKey"; }, false},
        {"wire text", [](Json& v) { v["references"][0]["itemType"] = "api-key"; }, true},
        {"references missing", [](Json& v) { v.erase("references"); }, false},
        {"empty references", [](Json& v) { v["references"] = Json::array(); }, true},
        {"folder null", [](Json& v) { v["references"][0]["folderPath"] = nullptr; }, true},
        {"folder missing", [](Json& v) { v.erase("workspaceFolder"); }, false},
    };
    for (const auto& variant : variants) {
        EXPECT_EQ(decodeAfter(payload, variant.change).has_value(), variant.accepted) << variant.name;
    }
}

TEST(WorkspaceMetadataReferenceTest, HashesAbsentAndEmptyFoldersApart) {
    using enum WorkspaceMetadataItemType;
    const std::unordered_set<WorkspaceMetadataReference> references{{password, "db", std::nullopt},
                                                                    {password, "db", ""},
                                                                    {password, "db", "Work"},
                                                                    {note, "db", std::nullopt}};
    // The count rests on equality, since a set keeps unequal entries even when their hashes
    // collide. It would drop to 3 if an absent folder compared equal to an empty one.
    EXPECT_EQ(references.size(), 4U);
    EXPECT_TRUE(references.contains({password, "db", ""}));
    EXPECT_FALSE(references.contains({password, "DB", std::nullopt}));
}

} // namespace
} // namespace quorvel
