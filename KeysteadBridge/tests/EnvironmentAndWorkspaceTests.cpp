/*
 * Pins down how the bridge decides which items a request may see, how it cleans workspace texts
 * and how it recognises the native host. The visibility and cleaning tests walk tables of inputs
 * and expected answers, so a new rule needs just a new row. Workspace contexts come from two
 * places: the constructor trims, rejects and shortens what it is given, while fromJson keeps
 * values as they stand, and the tests use the second to state what the first should produce.
 */
#include "TestSupport/Wire/BridgeTestSupport.hpp"

#include "KeysteadBridge/Environment/ItemEnvironments.hpp"

#include "KeysteadBridge/RequestPolicy/NativeHost.hpp"
#include "KeysteadWire/Envelope/WorkspaceRuntimeContext.hpp"
#include "KeysteadWire/Records/EnvironmentAccessScope.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using testing::roundTrip;

TEST(EnvironmentAccessScopeTest, DecidesWhichItemsAreVisible) {
    using Tags = std::vector<std::string>;
    struct Case {
        Tags tags;
        std::optional<std::string> requested;
        bool visible;
    };
    // An untagged item is visible only when no environment is requested. Tags and request are
    // compared without regard to case, and the request is trimmed, so "  staging\n" finds
    // "staging". A blank request matches no ordinary tag.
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
    // Built through fromJson, with the folder set directly, because the constructor would clean
    // the expected value too and hide a mistake in the cleaning.
    const auto raw = [](std::string name, std::string root, std::optional<std::string> folder) {
        auto context = WorkspaceRuntimeContext::fromJson(Json{{"name", name}, {"rootLabel", root}});
        context.quorvelFolder = std::move(folder);
        return context;
    };
    // Whitespace at the ends is trimmed, but a control or zero-width character inside rejects the
    // whole text. A rejected name becomes "Workspace", a rejected root label takes the cleaned
    // name, and a rejected folder becomes nullopt.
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
    // Each character takes 3 bytes, one for the letter and two for the accent, so 128 of the 130
    // make 384 bytes. Counting scalars would stop after 64 characters.
    EXPECT_EQ(context.name, accented.substr(0, 128 * 3));
    EXPECT_EQ(context.quorvelFolder, std::string(256, 'f'));

    const std::string flags = "\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7"; // two flags, four scalars
    std::string manyFlags;
    for (int i = 0; i < 70; ++i) {
        manyFlags += flags;
    }
    // A flag is two scalars of 4 bytes, so the limit of 128 keeps 1024 bytes of the 140 flags.
    EXPECT_EQ(WorkspaceRuntimeContext("n", manyFlags, std::nullopt).rootLabel, manyFlags.substr(0, 128 * 8));
}

TEST(WorkspaceRuntimeContextTest, LabelsAndRoundTripsWithoutCleaning) {
    EXPECT_EQ(WorkspaceRuntimeContext("api", "api", std::nullopt).displayLabel(), "api");
    // The root label is added only where it differs from the name.
    EXPECT_EQ(WorkspaceRuntimeContext("api", "backend", std::nullopt).displayLabel(), "api (backend)");

    const auto read = WorkspaceRuntimeContext::fromJson(Json{{"name", "  spaced  "}, {"rootLabel", ""}});
    EXPECT_EQ(read.name, "  spaced  ");
    EXPECT_EQ(read.rootLabel, "");
    EXPECT_EQ(roundTrip(read), read);
}

TEST(NativeHostTest, RecognisesTheHostByExactName) {
    EXPECT_TRUE(isNativeHostProcessName("QuorvelNativeHost"));
    EXPECT_FALSE(isNativeHostProcessName("quorvelnativehost"));
    EXPECT_FALSE(isNativeHostProcessName("QuorvelNativeHost "));
    EXPECT_FALSE(isNativeHostProcessName(std::nullopt));
}

} // namespace
} // namespace quorvel
