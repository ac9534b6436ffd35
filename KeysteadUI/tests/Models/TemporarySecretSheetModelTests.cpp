#include "KeysteadUI/ApprovalPanels/Models/TemporarySecretSheetModel.hpp"
#include "KeysteadUI/ApprovalPanels/Models/TemporarySecretSheetView.hpp"

#include "TestSupport/FreedMemory/FreedMemoryWatch.hpp"

#include "Platform/Text/DateFormat.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace quorvel {
namespace {

using Kind = TemporarySecretKind;

const platform::Uuid itemA = *platform::Uuid::parse("00000000-0000-4000-8000-00000000000A");

TemporarySecretPromptRow row(std::string envName, std::optional<std::string> usernameEnvName = std::nullopt) {
    return {std::move(envName), std::move(usernameEnvName), {{itemA, "Stripe", std::nullopt}}};
}

TemporarySecretPromptRequest request(Kind kind, std::vector<TemporarySecretPromptRow> rows) {
    TemporarySecretPromptRequest made;
    made.agentName = "Claude Code";
    made.kind = kind;
    made.rows = std::move(rows);
    made.purpose = "Run the payment tests";
    made.availableEnvironments = {"prod", "staging"};
    return made;
}

TEST(TemporarySecretSheetModelTest, ValuesAreNormalisedByKind) {
    struct Case {
        Kind kind;
        std::string typed;
        std::string normalised;
    };
    const std::vector<Case> cases = {
        {Kind::password, " secret \n", " secret "},
        {Kind::password, "\r\n\u2028pass word\u2029", "pass word"},
        {Kind::apiKey, " secret \n", "secret"},
        {Kind::apiKey, "   ", ""},
        {Kind::password, "\n\n", ""},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.typed);
        TemporarySecretSheetModel model(request(each.kind, {row("TOKEN")}));
        model.values["TOKEN"] = each.typed;
        EXPECT_EQ(std::string_view(model.normalizedValue("TOKEN")), each.normalised);
        EXPECT_EQ(model.isRowComplete(model.request().rows[0]), !each.normalised.empty());
        EXPECT_EQ(model.canSubmit(), !each.normalised.empty());
    }
}

TEST(TemporarySecretSheetModelTest, LoginRowsNeedAUsernameOnlyForANewValue) {
    TemporarySecretSheetModel model(request(Kind::password, {row("DB_PASSWORD", "DB_USER")}));
    const auto& login = model.request().rows[0];
    model.values["DB_PASSWORD"] = "hunter2";
    model.usernames["DB_PASSWORD"] = "  ";
    EXPECT_TRUE(model.isUsernameMissing("DB_PASSWORD"));
    EXPECT_FALSE(model.isRowComplete(login));
    EXPECT_FALSE(model.isUsernameMissing("NO_SUCH_ROW"));

    model.usingExisting.insert("DB_PASSWORD");
    EXPECT_FALSE(model.isRowComplete(login));
    model.selections["DB_PASSWORD"] = itemA;
    EXPECT_TRUE(model.isRowComplete(login));
    EXPECT_FALSE(model.isUsernameMissing("DB_PASSWORD"));
    EXPECT_EQ(model.makeChoices()->at("DB_PASSWORD"),
              TemporarySecretChoice{TemporarySecretChoice::Existing{itemA}});

    // Back to a new value: the stale selection no longer counts, and comes
    // back when the row takes the vault again.
    model.usingExisting.erase("DB_PASSWORD");
    model.usernames["DB_PASSWORD"] = " admin ";
    EXPECT_EQ(model.existingSelectionCount(), 0U);
    EXPECT_EQ(model.makeChoices()->at("DB_PASSWORD"), (TemporarySecretChoice{TemporarySecretChoice::NewLogin{
                                                          "admin", platform::SecretBytes("hunter2"), {}}}));
    model.usingExisting.insert("DB_PASSWORD");
    EXPECT_EQ(model.selectedItemID("DB_PASSWORD"), itemA);
    EXPECT_EQ(model.existingSelectionCount(), 1U);
}

TEST(TemporarySecretSheetModelTest, WorkspaceEnvironmentsDecideWhatANewValueMayCarry) {
    struct Case {
        bool savesToWorkspace;
        std::optional<std::string> workspaceEnvironment;
        std::vector<std::string> tags;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {true, "staging", {"STAGING"}, true},  {true, "staging", {"prod"}, false},
        {true, "staging", {"all"}, true},      {true, "staging", {}, false},
        {true, std::nullopt, {}, true},        {true, std::nullopt, {"prod"}, false},
        {false, std::nullopt, {"prod"}, true}, {false, "staging", {"anything"}, true},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(::testing::Message()
                     << each.savesToWorkspace << " " << each.workspaceEnvironment.value_or("-") << " "
                     << (each.tags.empty() ? "-" : each.tags[0]));
        auto asked = request(Kind::apiKey, {row("TOKEN")});
        asked.savesToWorkspace = each.savesToWorkspace;
        asked.workspaceEnvironment = each.workspaceEnvironment;
        asked.workspaceFiltersEnvironments = true;
        TemporarySecretSheetModel model(asked);
        model.values["TOKEN"] = "value";
        model.setEnvironments(each.tags, "TOKEN");
        EXPECT_EQ(model.canSubmit(), each.accepted);
        EXPECT_EQ(model.showsWorkspaceWarning("TOKEN"), !each.accepted);
        EXPECT_EQ(model.makeChoices().has_value(), each.accepted);
    }
}

TEST(TemporarySecretSheetModelTest, RowsStartWithTheWorkspaceEnvironmentOnlyWhenSavingThere) {
    auto asked = request(Kind::apiKey, {row("A"), row("B")});
    asked.workspaceEnvironment = " staging ";
    EXPECT_EQ(TemporarySecretSheetModel(asked).environments().at("B"), std::vector<std::string>{});
    asked.savesToWorkspace = true;
    EXPECT_EQ(TemporarySecretSheetModel(asked).environments().at("A"), std::vector<std::string>{"staging"});
    EXPECT_EQ(TemporarySecretSheetModel(asked).environments().at("B"), std::vector<std::string>{"staging"});
}

TEST(TemporarySecretSheetModelTest, IntroducedEnvironmentsStayOffered) {
    TemporarySecretSheetModel model(request(Kind::apiKey, {row("A"), row("B")}));
    model.setEnvironments({"Prod", "qa", "All"}, "A");
    EXPECT_EQ(model.addedEnvironments(), std::vector<std::string>{"qa"});
    EXPECT_EQ(model.environments().at("A"), (std::vector<std::string>{"Prod", "qa", "All"}));
    model.setEnvironments({}, "A");
    model.setEnvironments({"dev"}, "B");
    EXPECT_EQ(model.addedEnvironments(), (std::vector<std::string>{"dev", "qa"}));
}

TEST(TemporarySecretSheetModelTest, NextIncompleteRowLooksOnlyForward) {
    TemporarySecretSheetModel model(request(Kind::apiKey, {row("A"), row("B"), row("C")}));
    model.values["B"] = "b";
    struct Case {
        std::optional<std::string> after;
        std::optional<std::string> next;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "A"}, {"NOT_A_ROW", "A"}, {"A", "C"}, {"B", "C"}, {"C", std::nullopt},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.after.value_or("-"));
        EXPECT_EQ(model.nextIncompleteRow(each.after), each.next);
    }
}

TEST(TemporarySecretSheetModelTest, ChoicesCarryTheNormalisedValueAndTheRowsTags) {
    TemporarySecretSheetModel model(request(Kind::apiKey, {row("A"), row("B")}));
    model.values = {{"A", " a-key\n"}, {"B", "ignored"}};
    model.setEnvironments({" prod "}, "A");
    model.usingExisting.insert("B");
    EXPECT_FALSE(model.makeChoices());
    model.selections["B"] = itemA;
    const auto choices = model.makeChoices();
    ASSERT_TRUE(choices);
    EXPECT_EQ(
        choices->at("A"),
        (TemporarySecretChoice{TemporarySecretChoice::NewValue{platform::SecretBytes("a-key"), {" prod "}}}));
    EXPECT_EQ(choices->at("B"), TemporarySecretChoice{TemporarySecretChoice::Existing{itemA}});
    model.clearTypedText();
    EXPECT_TRUE(model.values.empty());
    EXPECT_TRUE(TemporarySecretSheetModel(request(Kind::apiKey, {})).canSubmit());
}

TEST(TemporarySecretSheetModelTest, SecretsLabelNamesTheOneVariableOrCountsThem) {
    struct Case {
        std::vector<TemporarySecretPromptRow> rows;
        std::string label;
    };
    const std::vector<Case> cases = {
        {{row("DB_PASSWORD", "DB_USER")}, "DB_USER and DB_PASSWORD"},
        {{row("STRIPE_API_KEY")}, "STRIPE_API_KEY"},
        {{row("A"), row("B")}, "2 secrets"},
        {{}, "0 secrets"},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(request(Kind::password, each.rows).secretsLabel(), each.label);
    }
}

// Types `pasted` into `values` a keystroke at a time, as the sheet's field
// hands over its whole text on every change.
template <class Values>
void typeInto(Values& values, const std::string& pasted) {
    using Value = typename Values::mapped_type;
    for (std::size_t length = 1; length <= pasted.size(); ++length) {
        values["TOKEN"] = Value(pasted.data(), length);
    }
}

// A long key outgrows the string's own room, a short password does not.
const std::vector<std::string> typedSecrets = {"sk_live_4eC39HqLyjWDarjtT1zdp7dc", "Pq7#zX2!"};

// What a paste brings along.
std::string pastedForm(const std::string& secret) {
    return " " + secret + "\n";
}

TEST(TemporarySecretSheetModelTest, TheFreedMemoryWatchSeesPlainStringsLeftBehindByTyping) {
    if (!testing::FreedMemoryWatch::available()) {
        GTEST_SKIP() << "needs AddressSanitizer's allocator hooks";
    }
    for (const auto& secret : typedSecrets) {
        SCOPED_TRACE(secret);
        const std::string pasted = pastedForm(secret);
        testing::FreedMemoryWatch watch({secret});
        watch.start();
        {
            std::map<std::string, std::string> values;
            typeInto(values, pasted);
        }
        watch.stop();
        EXPECT_GT(watch.sightings(), 0U);
    }
}

TEST(TemporarySecretSheetModelTest, TypedValuesLeaveNoUnwipedCopyInFreedMemory) {
    if (!testing::FreedMemoryWatch::available()) {
        GTEST_SKIP() << "needs AddressSanitizer's allocator hooks";
    }
    for (const auto kind : {Kind::apiKey, Kind::password}) {
        for (const auto& secret : typedSecrets) {
            SCOPED_TRACE(secret);
            const std::string pasted = pastedForm(secret);
            bool used = false;
            testing::FreedMemoryWatch watch({secret});
            watch.start();
            {
                // Typed, checked, chosen, forgotten, typed again and left
                // for the model's end.
                TemporarySecretSheetModel model(request(kind, {row("TOKEN")}));
                typeInto(model.values, pasted);
                used = model.isRowComplete(model.request().rows[0]) &&
                       model.normalizedValue("TOKEN").ends_with(secret) && model.makeChoices().has_value();
                model.clearTypedText();
                typeInto(model.values, pasted);
            }
            watch.stop();
            EXPECT_TRUE(used);
            EXPECT_EQ(watch.sightings(), 0U);
        }
    }
}

// The sheet's lifecycle note and confirm title for each mix of new and
// picked items, saving to the workspace or for the task only.
TEST(TemporarySecretSheetViewTest, TheNoteAndTheConfirmTitleFollowWhatIsNewAndWhatIsPicked) {
    struct Case {
        const char* name;
        std::size_t rows;
        std::size_t picked;
        bool savesToWorkspace;
        std::string note;
        std::string title;
    };
    const std::string deadline = platform::text::formatDate(1.8e9, "yMMMdjmm");
    const std::vector<Case> cases = {
        {"one new value for the task", 1, 0, false,
         "Stored only for this task in Workspaces/Temporary/shop-1. Quorvel deletes it 15 minutes after the "
         "agent stops, and by " +
             deadline + " at the latest. To keep it, choose Keep in Workspace Center.",
         "Store for this task"},
        {"one new and one picked, saved to the workspace", 2, 1, true,
         "Saved in Workspaces/shop and bound in shop's workspace. Quorvel keeps it until you delete it. Your "
         "item stays where it is and is never deleted.",
         "Save to workspace"},
        {"two new, saved", 2, 0, true,
         "Saved in Workspaces/shop and bound in shop's workspace. Quorvel keeps them until you delete them.",
         "Save to workspace"},
        {"one picked, saved", 1, 1, true,
         "Your item stays where it is and is never deleted. Quorvel binds it in shop's workspace.",
         "Use this item"},
        {"two picked for the task", 2, 2, false,
         "Your items stay where they are and are never deleted. The agent can use them in this project until "
         "its access ends.",
         "Use these items"},
        {"no rows", 0, 0, false,
         "Your items stay where they are and are never deleted. The agent can use them in this project until "
         "its access ends.",
         "Use these items"},
    };
    for (const auto& c : cases) {
        std::vector<TemporarySecretPromptRow> rows;
        for (std::size_t i = 0; i < c.rows; ++i) {
            rows.push_back(row("VAR_" + std::to_string(i)));
        }
        auto asked = request(Kind::apiKey, rows);
        asked.repoRoot = "/home/dev/shop/";
        asked.vaultFolder = c.savesToWorkspace ? "Workspaces/shop" : "Workspaces/Temporary/shop-1";
        asked.savesToWorkspace = c.savesToWorkspace;
        asked.graceInterval = 900;
        asked.hardExpiresAt = platform::Date(std::chrono::seconds(1800000000));
        TemporarySecretSheetModel model(asked);
        for (std::size_t i = 0; i < c.picked; ++i) {
            model.usingExisting.insert("VAR_" + std::to_string(i));
            model.selections["VAR_" + std::to_string(i)] = itemA;
        }
        // A row switched to the vault with nothing picked is still new.
        if (c.picked < c.rows) {
            model.usingExisting.insert("VAR_" + std::to_string(c.picked));
        }
        EXPECT_EQ(TemporarySecretSheetView::lifecycleText(asked, model.existingSelectionCount()), c.note)
            << c.name;
        EXPECT_EQ(TemporarySecretSheetView::confirmTitle(model), c.title) << c.name;
    }
    EXPECT_EQ(TemporarySecretSheetView::headline(request(Kind::apiKey, {})),
              "A coding agent needs 0 secrets");
    EXPECT_EQ(TemporarySecretSheetView::valuePlaceholder(Kind::password), "Paste the password");
}

TEST(TemporarySecretSheetViewTest, FoldersSearchPagesAndTheHover) {
    const auto item = [](std::string name, std::optional<std::string> folder) {
        return TemporarySecretExistingItem{platform::Uuid::random(), std::move(name), std::move(folder)};
    };
    EXPECT_EQ(TemporarySecretSheetView::folderNames(
                  {item("a", "Team 10"), item("b", "team 9"), item("c", std::nullopt), item("d", "Team 10")}),
              (std::vector<std::string>{"team 9", "Team 10"}));
    const auto billing = item("Billing live", "Payments");
    for (const auto& [search, matches] : std::vector<std::pair<std::string, bool>>{
             {"pay live", true}, {"LIVE   Billing", true}, {"", true}, {"   ", true}, {"pay test", false}}) {
        EXPECT_EQ(TemporarySecretSheetView::itemMatches(billing, search), matches) << search;
    }

    TemporarySecretPromptRow candidates{"TOKEN", std::nullopt, {}};
    for (int i = 0; i < 7; ++i) {
        candidates.existingItems.push_back(
            item("Key " + std::to_string(i), i < 6 ? "Work" : std::string("Home")));
    }
    TemporarySecretSheetView view;
    auto drawn = view.page(candidates, std::nullopt);
    EXPECT_EQ(drawn.shown.size(), 5U);
    EXPECT_EQ(drawn.matchCount, 7U);
    view.showMore("TOKEN", drawn.shown.size());
    EXPECT_EQ(view.page(candidates, std::nullopt).shown.size(), 7U);
    view.setSearch("key", "TOKEN");
    EXPECT_EQ(view.page(candidates, std::nullopt).shown.size(), 5U) << "a new search is one page again";
    view.setFolderFilter("Home", "TOKEN");
    drawn = view.page(candidates, candidates.existingItems[0].id);
    ASSERT_EQ(drawn.shown.size(), 1U);
    EXPECT_EQ(drawn.pinned, &candidates.existingItems[0]) << "the pick stays above a list that hides it";
    view.clearFilters("TOKEN");
    drawn = view.page(candidates, candidates.existingItems[0].id);
    EXPECT_EQ(drawn.pinned, nullptr) << "shown in the list, not twice";
    EXPECT_EQ(view.search("TOKEN"), "");
    EXPECT_EQ(view.folderFilter("TOKEN"), std::nullopt);

    view.updateHover(true, "TOKEN#A");
    view.updateHover(true, "TOKEN#B");
    view.updateHover(false, "TOKEN#A");
    EXPECT_EQ(view.hoveredItem(), "TOKEN#B") << "a late leave of one row keeps another's hover";
    view.updateHover(false, "TOKEN#B");
    EXPECT_EQ(view.hoveredItem(), std::nullopt);
}

} // namespace
} // namespace quorvel
