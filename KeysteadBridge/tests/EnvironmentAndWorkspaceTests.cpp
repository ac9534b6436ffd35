#include "BridgeTestSupport.hpp"

#include "KeysteadBridge/Environment/ItemEnvironments.hpp"

#include "KeysteadBridge/Protocol/NativeHost.hpp"
#include "KeysteadWire/Envelope/WorkspaceRuntimeContext.hpp"
#include "KeysteadWire/Records/EnvironmentAccessScope.hpp"
#include "KeysteadWire/Records/WorkspaceMetadataRequestPayload.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace quorvel {
namespace {

using testing::decodeAfter;
using testing::roundTrip;

std::optional<EnvironmentAccessScope> readScope(std::string_view text, std::string* error = nullptr) {
    try {
        return EnvironmentAccessScope::fromJson(Json::parse(text));
    } catch (const JsonError& failure) {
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

TEST(EnvironmentAccessScopeTest, NamesTheKeyCountInItsError) {
    for (const char* text : {R"({})", R"({"other":{}})", R"({"named":{"_0":"a"},"defaultOnly":{}})"}) {
        std::string error;
        EXPECT_FALSE(readScope(text, &error)) << text;
        EXPECT_EQ(error, "Invalid number of keys found, expected one.") << text;
    }
}

TEST(EnvironmentAccessScopeTest, DecidesWhichItemsAreVisible) {
    using Tags = std::vector<std::string>;
    struct Case {
        Tags tags;
        std::optional<std::string> requested;
        bool visible;
    };
    const std::vector<Case> cases{
        {{}, std::nullopt, true},
        {{"staging"}, std::nullopt, false},
        {{"All"}, std::nullopt, true},
        {{"all"}, std::nullopt, true},
        {{"Staging"}, "staging", true},
        {{"staging"}, "  staging\n", true},
        {{}, "staging", false},
        {{"production"}, "staging", false},
        {{"production", "All"}, "staging", true},
        {{"staging"}, "   ", false},
        {{"staging"}, "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(itemEnvironmentsMatch(c.tags, c.requested), c.visible)
            << ::testing::PrintToString(c.tags) << " / " << c.requested.value_or("<default>");
    }
    EXPECT_FALSE(itemEnvironmentsMatch(Tags{"staging"}, EnvironmentAccessScope::defaultOnly()));
    EXPECT_TRUE(itemEnvironmentsMatch(Tags{"STAGING"}, EnvironmentAccessScope::named("staging")));
}

TEST(WorkspaceRuntimeContextTest, CleansWhatTheClientFound) {
    struct Case {
        const char* name;
        const char* rootLabel;
        std::optional<std::string_view> folder;
        WorkspaceRuntimeContext expected;
    };
    const auto raw = [](std::string name, std::string root, std::optional<std::string> folder) {
        auto context = WorkspaceRuntimeContext::fromJson(Json{{"name", name}, {"rootLabel", root}});
        context.quorvelFolder = std::move(folder);
        return context;
    };
    const std::vector<Case> cases{
        {"  Project \n", " project ", " Workspaces/Project ",
         raw("Project", "project", "Workspaces/Project")},
        {"   ", "", std::nullopt, raw("Workspace", "Workspace", std::nullopt)},
        {"Pro\tject", "root", std::nullopt, raw("Workspace", "root", std::nullopt)},
        {"Project", "ro\u200Bot",
         "Fold\a"
         "er",
         raw("Project", "Project", std::nullopt)},
        {"Project", "root", "  \n", raw("Project", "root", std::nullopt)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WorkspaceRuntimeContext(c.name, c.rootLabel, c.folder), c.expected) << c.name;
    }
}

TEST(WorkspaceRuntimeContextTest, CutsLongTextsAtUserPerceivedCharacters) {
    std::string accented;
    for (int i = 0; i < 130; ++i) {
        accented += "e\u0301"; // one character, two scalars
    }
    const WorkspaceRuntimeContext context(accented, "root", std::string(300, 'f'));
    EXPECT_EQ(context.name, accented.substr(0, 128 * 3));
    EXPECT_EQ(context.quorvelFolder, std::string(256, 'f'));

    const std::string flags = "\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7"; // two flags, four scalars
    std::string manyFlags;
    for (int i = 0; i < 70; ++i) {
        manyFlags += flags;
    }
    EXPECT_EQ(WorkspaceRuntimeContext("n", manyFlags, std::nullopt).rootLabel, manyFlags.substr(0, 128 * 8));
}

TEST(WorkspaceRuntimeContextTest, LabelsAndRoundTripsWithoutCleaning) {
    EXPECT_EQ(WorkspaceRuntimeContext("api", "api", std::nullopt).displayLabel(), "api");
    EXPECT_EQ(WorkspaceRuntimeContext("api", "backend", std::nullopt).displayLabel(), "api (backend)");

    const auto read = WorkspaceRuntimeContext::fromJson(Json{{"name", "  spaced  "}, {"rootLabel", ""}});
    EXPECT_EQ(read.name, "  spaced  ");
    EXPECT_EQ(read.rootLabel, "");
    EXPECT_EQ(roundTrip(read), read);
}

TEST(WorkspaceMetadataRequestPayloadTest, RoundTripsAndRefusesUnknownEnumerations) {
    const WorkspaceMetadataRequestPayload payload{"Workspaces/Api",
                                                  WorkspaceMetadataMode::syncPreview,
                                                  {{WorkspaceMetadataItemType::ssh, "deploy", std::nullopt}}};
    EXPECT_EQ(roundTrip(payload), payload);

    const Json written = payload.toJson();
    EXPECT_EQ(written["mode"], "syncPreview");
    EXPECT_FALSE(written["references"][0].contains("folderPath"));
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
    EXPECT_EQ(references.size(), 4U);
    EXPECT_TRUE(references.contains({password, "db", ""}));
    EXPECT_FALSE(references.contains({password, "DB", std::nullopt}));
}

TEST(NativeHostTest, RecognisesTheHostByExactName) {
    EXPECT_TRUE(isNativeHostProcessName("QuorvelNativeHost"));
    EXPECT_FALSE(isNativeHostProcessName("quorvelnativehost"));
    EXPECT_FALSE(isNativeHostProcessName("QuorvelNativeHost "));
    EXPECT_FALSE(isNativeHostProcessName(std::nullopt));

    const AgenticProcessReference shell{"zsh", std::nullopt, {"-zsh"}};
    const AgenticProcessReference host{"QuorvelNativeHost", "app.quorvel.nativehost", {}};
    EXPECT_FALSE(containsNativeHostProcess({}));
    EXPECT_FALSE(containsNativeHostProcess({shell}));
    EXPECT_TRUE(containsNativeHostProcess({shell, host}));
}

} // namespace
} // namespace quorvel
