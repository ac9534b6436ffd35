/*
 * Tables of inputs and expected results check what the environment menus, the tag picker, the
 * editor's text and the new-tag sheet show, with the models alone and no window. Menus are
 * flattened to strings by shown, and a choice is made by looking up an entry by its titles and
 * calling its action. The bulk tests build a selection from one tag list per item and read the
 * menu derived from it. The picker tests share the fixture's bound tags, which the model reads and
 * writes through callbacks, so an action's effect shows there and in the next menu.
 */
#include "KeysteadUI/Vault/Models/VaultEnvironmentBulkMenuItems.hpp"
#include "KeysteadUI/VaultBrowser/Models/VaultEnvironmentEditing.hpp"

#include <gtest/gtest.h>

namespace quorvel::vault_environment_menus_tests {
namespace {

using Tags = std::vector<std::string>;
using Coverage = VaultEnvironmentBulkSelection::Coverage;

// One level of a menu as "title[image]", disabled entries marked "!",
// separators "—".
std::vector<std::string> shown(const MenuContent& menu) {
    std::vector<std::string> lines;
    for (const auto& entry : menu) {
        if (entry.kind == MenuEntry::Kind::separator) {
            lines.push_back("—");
            continue;
        }
        // A disabled entry Prod with a checkmark becomes "!Prod[checkmark]". An entry without an
        // image is its bare title, which is why several expected lists have no brackets after
        // "Default environment".
        lines.push_back((entry.enabled ? "" : "!") + entry.title +
                        (entry.systemImage.empty() ? "" : "[" + entry.systemImage + "]"));
    }
    return lines;
}

// The titles are the path from the top level down, so the list must not be empty. Callers that
// pass a temporary menu call the action in the same expression, while that menu still exists.
const MenuEntry& entry(const MenuContent& menu, std::vector<std::string_view> titles) {
    const auto* found = findMenuEntry(menu, titles);
    // Throwing turns a missing entry into a failed test that names the last title of the path,
    // where going on would dereference null.
    if (!found) {
        throw std::logic_error("no entry " + std::string(titles.back()));
    }
    return *found;
}

TEST(VaultEnvironmentBulkSelection, SummariesAndCoverages) {
    struct Case {
        const char* name;
        // One tag list per selected item; an empty list is an untagged item, while an empty outer
        // vector means that nothing is selected.
        std::vector<Tags> items;
        std::string summary;
        Coverage::Kind defaults;
        Coverage::Kind everywhere;
        std::string allText;
    };
    // A blank tag counts as no tag, so {} and {" "} are both in the default environment. With {},
    // {"all"} and {"Prod"}, one item of three is untagged and one is everywhere, hence two partial
    // coverages. The last case keeps the first item's spellings and sorts without regard to case:
    // byte order would put Staging before prod.
    const std::vector<Case> cases = {
        {"nothing selected",
         {},
         "No items selected",
         Coverage::Kind::none,
         Coverage::Kind::none,
         "None of the selected items"},
        {"all untagged",
         {{}, {" "}},
         "Default environment",
         Coverage::Kind::all,
         Coverage::Kind::none,
         "None of the selected items"},
        {"one of three everywhere",
         {{}, {"all"}, {"Prod"}},
         "Mixed environments",
         Coverage::Kind::partial,
         Coverage::Kind::partial,
         "1 of 3 selected items"},
        {"all everywhere",
         {{"All", "Prod"}, {"ALL"}},
         "All",
         Coverage::Kind::none,
         Coverage::Kind::all,
         "All selected items"},
        {"same tags in another case and order",
         {{"Staging", "prod"}, {"PROD", "staging"}},
         "prod, Staging",
         Coverage::Kind::none,
         Coverage::Kind::none,
         "None of the selected items"},
    };
    for (const auto& each : cases) {
        // The second argument is the list of known tags, left empty here because neither the
        // summary nor the coverages are expected to need it.
        const VaultEnvironmentBulkSelection selection(each.items, {});
        EXPECT_EQ(selection.summaryText(), each.summary) << each.name;
        EXPECT_EQ(selection.defaultCoverage().kind, each.defaults) << each.name;
        EXPECT_EQ(selection.allCoverage().kind, each.everywhere) << each.name;
        EXPECT_EQ(selection.allCoverage().accessibilityText(), each.allText) << each.name;
    }
}

TEST(VaultEnvironmentBulkMenuItems, EntriesFollowWhatTheSelectionCarries) {
    struct Case {
        const char* name;
        std::vector<Tags> items;
        Tags known;
        // These three lists are the children of the submenus "Set All Selected To", "Add Tag" and
        // "Remove Tag".
        std::vector<std::string> set;
        std::vector<std::string> add;
        // Empty: no "Remove Tag" submenu.
        std::vector<std::string> remove;
    };
    // The submenus judge the same tag differently. For {"Prod"} and {"Prod", "Staging"}, setting
    // Prod would still change the second item, so it has no checkmark under "Set All Selected To";
    // under "Add Tag" both items have it, so it is checked and disabled. Staging is on one item of
    // two and gets minus.circle. A known tag that no item carries is offered for adding but not
    // for removal.
    const std::vector<Case> cases = {
        {"no tags known",
         {{}, {}},
         {},
         {"Default environment[checkmark]", "All[shippingbox]", "—", "New Environment…[plus]"},
         {"New Environment…[plus]"},
         {}},
        {"one tagged everywhere",
         {{}, {"All"}, {"Prod"}},
         {},
         {"Default environment[shippingbox]", "All[shippingbox]", "—", "Prod[shippingbox]", "—",
          "New Environment…[plus]"},
         {"Prod[minus.circle]", "—", "New Environment…[plus]"},
         {"All[minus.circle]", "Prod[minus.circle]"}},
        {"one tag in two spellings",
         {{"prod"}, {"PROD"}},
         {"Staging"},
         {"Default environment[shippingbox]", "All[shippingbox]", "—", "prod[checkmark]",
          "Staging[shippingbox]", "—", "New Environment…[plus]"},
         {"!prod[checkmark]", "Staging[shippingbox]", "—", "New Environment…[plus]"},
         {"prod[checkmark]"}},
        {"a tag and a tag with more",
         {{"Prod"}, {"Prod", "Staging"}},
         {},
         {"Default environment[shippingbox]", "All[shippingbox]", "—", "Prod[shippingbox]",
          "Staging[shippingbox]", "—", "New Environment…[plus]"},
         {"!Prod[checkmark]", "Staging[minus.circle]", "—", "New Environment…[plus]"},
         {"Prod[checkmark]", "Staging[minus.circle]"}},
    };
    for (const auto& each : cases) {
        VaultEnvironmentBulkMenuItems items;
        items.selection = VaultEnvironmentBulkSelection(each.items, each.known);
        const auto menu = items.content();
        // An assertion that stops the test, since the checks below read a menu that is expected to
        // open with the section of current environments.
        ASSERT_EQ(menu.front().kind, MenuEntry::Kind::section) << each.name;
        EXPECT_EQ(menu.front().accessibilityLabel, "Current environments") << each.name;
        EXPECT_EQ(shown(entry(menu, {"Set All Selected To"}).children), each.set) << each.name;
        EXPECT_EQ(shown(entry(menu, {"Add Tag"}).children), each.add) << each.name;
        // Looked up directly and not through entry, which would throw in the first case, where the
        // submenu is rightly absent.
        const auto* remove = findMenuEntry(menu, {"Remove Tag"});
        EXPECT_EQ(remove != nullptr, !each.remove.empty()) << each.name;
        if (remove) {
            EXPECT_EQ(shown(remove->children), each.remove) << each.name;
        }
    }
}

TEST(VaultEnvironmentBulkMenuItems, ChoicesReportMutationsAndCreateIntents) {
    std::vector<VaultEnvironmentBulkMutation> mutations;
    std::vector<VaultEnvironmentBulkCreateIntent> intents;
    VaultEnvironmentBulkMenuItems items;
    // Prod is on one item and the catch-all on the other, so both can be removed and Prod can
    // still be added to the second item.
    items.selection = VaultEnvironmentBulkSelection({{"Prod"}, {"All"}}, {});
    // Both callbacks are in place before content() builds the menu, and they write to vectors
    // declared earlier, which therefore outlive them.
    items.onMutate = [&](const VaultEnvironmentBulkMutation& mutation) { mutations.push_back(mutation); };
    items.onCreate = [&](VaultEnvironmentBulkCreateIntent intent) { intents.push_back(intent); };
    const auto menu = items.content();
    EXPECT_EQ(entry(menu, {"Set All Selected To", "Prod"}).accessibilityValue, "1 of 2 selected items");
    // The order of the paths matters, because the recorded calls are compared as sequences: the
    // first six paths must give the six mutations and the last two the two intents.
    for (const auto& path :
         std::vector<std::vector<std::string_view>>{{"Set All Selected To", "Default environment"},
                                                    {"Set All Selected To", "All"},
                                                    {"Set All Selected To", "Prod"},
                                                    {"Add Tag", "Prod"},
                                                    {"Remove Tag", "All"},
                                                    {"Remove Tag", "Prod"},
                                                    {"Set All Selected To", "New Environment…"},
                                                    {"Add Tag", "New Environment…"}}) {
        entry(menu, path).action();
    }
    // "Default environment" is a replacement by an empty list and "All" one by the catch-all,
    // while a named tag goes through replaceWith. The two "New Environment…" entries add nothing
    // here, as there is no name yet.
    EXPECT_EQ(
        mutations,
        (std::vector<VaultEnvironmentBulkMutation>{
            VaultEnvironmentBulkMutation::replace({}), VaultEnvironmentBulkMutation::replace({"All"}),
            VaultEnvironmentBulkMutation::replaceWith("Prod"), VaultEnvironmentBulkMutation::add("Prod"),
            VaultEnvironmentBulkMutation::remove("All"), VaultEnvironmentBulkMutation::remove("Prod")}));
    EXPECT_EQ(intents,
              (std::vector<VaultEnvironmentBulkCreateIntent>{VaultEnvironmentBulkCreateIntent::replace,
                                                             VaultEnvironmentBulkCreateIntent::add}));
    // Once a name is known, the intent reported earlier decides which mutation it becomes: replace
    // gives replaceWith, add gives add.
    EXPECT_EQ(mutationForTag(VaultEnvironmentBulkCreateIntent::replace, "QA"),
              VaultEnvironmentBulkMutation::replaceWith("QA"));
    EXPECT_EQ(mutationForTag(VaultEnvironmentBulkCreateIntent::add, "QA"),
              VaultEnvironmentBulkMutation::add("QA"));
}

TEST(WorkspaceFolderPaths, BadgesAndRoots) {
    struct Case {
        std::optional<std::string> path;
        std::vector<std::string> components;
        std::optional<std::string> badge;
    };
    // Components are trimmed and blank ones dropped, so "//a// /b" leaves a and b. A badge needs
    // at least two components, the first spelled exactly "Workspaces", and shows just those two:
    // "Workspaces/api/prod" gives "Workspaces/api", while "workspaces/api" gives none.
    const std::vector<Case> cases = {
        {std::nullopt, {}, std::nullopt},
        {"Workspaces/api/prod", {"Workspaces", "api", "prod"}, "Workspaces/api"},
        {" Workspaces / api /prod", {"Workspaces", "api", "prod"}, "Workspaces/api"},
        {"Workspaces", {"Workspaces"}, std::nullopt},
        {"workspaces/api", {"workspaces", "api"}, std::nullopt},
        {"//a// /b", {"a", "b"}, std::nullopt},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(vaultFolderPathComponents(each.path), each.components) << each.path.value_or("none");
        EXPECT_EQ(workspaceFolderBadgeText(each.path), each.badge) << each.path.value_or("none");
    }
    EXPECT_TRUE(workspaceFolderRoots({}).empty());
    // "Workspaces/a/x" is cut down to "Workspaces/a" and then falls together with the third path,
    // so three paths give two roots.
    EXPECT_EQ(workspaceFolderRoots({"Workspaces/a/x", "Workspaces/b", "Workspaces/a"}),
              (std::set<std::string>{"Workspaces/a", "Workspaces/b"}));
    // One path outside a workspace, or one item without a folder, empties the whole set; the roots
    // of the other paths are not returned on their own.
    EXPECT_TRUE(workspaceFolderRoots({"Workspaces/a", "Personal"}).empty());
    EXPECT_TRUE(workspaceFolderRoots({"Workspaces/a", std::nullopt}).empty());
}

TEST(VaultEnvironmentEditor, ParsingAndTheFieldsText) {
    struct Case {
        const char* text;
        Tags parsed;
    };
    // The catch-all swallows the names beside it. Empty pieces are dropped, the first spelling of
    // a repeated name wins, so " prod " and "PROD" give prod, and the result is sorted.
    const std::vector<Case> cases = {
        {"", {}},
        {"Production, all, Development", {"All"}},
        {" ,, prod ,PROD,  ", {"prod"}},
        {"Staging,Dev", {"Dev", "Staging"}},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(VaultEnvironmentEditorState::environments(each.text), each.parsed) << each.text;
        // The list the field's own typing produced leaves the text as typed.
        EXPECT_EQ(VaultEnvironmentEditorState::textAfterListChange(each.text, each.parsed), each.text)
            << each.text;
    }
    // The parsed text gives prod, which differs from Staging, so the list came from elsewhere and
    // its joined form replaces what was typed.
    EXPECT_EQ(VaultEnvironmentEditorState::textAfterListChange(" ,, prod ,PROD,  ", {"Staging"}), "Staging");
    EXPECT_EQ(VaultEnvironmentEditorState::textAfterListChange("Dev", {"Dev", "QA"}), "Dev, QA");
    // The text is pinned by its length, so an edit that changes the length has to change this
    // number too.
    EXPECT_EQ(VaultEnvironmentEditorState::policyText.size(), 208u);
}

TEST(VaultEnvironmentEditor, SummariesAndRowChips) {
    EXPECT_EQ(environmentSummaryText({}), "Default environment");
    // Blank names are dropped before the summary is chosen, so a list of nothing but blanks reads
    // like an empty one.
    EXPECT_EQ(environmentSummaryText({"", "  "}), "Default environment");
    EXPECT_EQ(environmentSummaryText({"all"}), "environments: All");
    EXPECT_EQ(environmentSummaryText({"Staging", "Production"}), "environments: Production, Staging");

    const std::string policy(VaultEnvironmentEditorState::policyText);
    struct Case {
        Tags tags;
        std::vector<std::string> chips;
        std::optional<std::string> counter;
        std::string help;
    };
    // At most two chips are shown, taken from the sorted tags. Five tags give the chips a and b
    // and the counter "+3", from 5 - 2, while the help text still lists all five. Two tags fit, so
    // there is no counter.
    const std::vector<Case> cases = {
        {{}, {"Default"}, std::nullopt, "Default\n" + policy},
        {{"Prod", "Dev"}, {"Dev", "Prod"}, std::nullopt, "Dev, Prod\n" + policy},
        {{"e", "d", "c", "b", "a"}, {"a", "b"}, "+3", "a, b, c, d, e\n" + policy},
    };
    for (const auto& each : cases) {
        const VaultEnvironmentRowChipsContent chips(each.tags);
        EXPECT_EQ(chips.chips, each.chips);
        EXPECT_EQ(chips.counter, each.counter);
        EXPECT_EQ(chips.helpText, each.help);
    }
}

// Holds the tags that the picker edits. The model reads them through one callback and writes them
// through the other, so a test can set them directly or check what an action stored.
class EnvironmentTagPickerTest : public ::testing::Test {
protected:
    // The callbacks capture the fixture, so a model must not outlive the test that made it.
    EnvironmentTagPickerModel picker(Tags available) {
        return EnvironmentTagPickerModel(
            "File environment", std::nullopt, false, [this] { return bound; },
            [this](Tags tags) { bound = tags; }, std::move(available));
    }
    Tags bound;
};

TEST_F(EnvironmentTagPickerTest, MenuAndSummaryShowTheBoundTags) {
    struct Case {
        const char* name;
        Tags bound;
        Tags available;
        std::string summary;
        std::vector<std::string> menu;
    };
    // Without offered tags the two separators stand next to each other. An offered "all" is not
    // listed, because "All environments" already covers it. The summary shows the bound tags as
    // they are stored, " prod, PROD", but the menu compares them normalised and checks the one
    // offered Prod.
    const std::vector<Case> cases = {
        {"nothing",
         {},
         {},
         "Default environment",
         {"Default environment", "All environments", "—", "—", "New environment…"}},
        {"catch-all",
         {"All"},
         {"all", "Dev"},
         "All",
         {"Default environment", "All environments", "—", "Dev[shippingbox]", "—", "New environment…"}},
        {"unnormalised",
         {" prod", "PROD"},
         {"Prod"},
         " prod, PROD",
         {"Default environment", "All environments", "—", "Prod[checkmark]", "—", "New environment…"}},
    };
    for (const auto& each : cases) {
        bound = each.bound;
        auto model = picker(each.available);
        EXPECT_EQ(model.summaryText(), each.summary) << each.name;
        EXPECT_EQ(shown(model.menu()), each.menu) << each.name;
    }
    bound = {};
    EXPECT_EQ(picker({}).accessibilityName(), "File environment");
}

TEST_F(EnvironmentTagPickerTest, TogglesSpecialEntriesAndTheNewTagEntry) {
    // One model serves the whole test, and its menu is built anew before each choice, so every
    // step starts from the tags the previous one left bound.
    auto model = picker({"Dev", "Prod"});
    entry(model.menu(), {"Prod"}).action();
    EXPECT_EQ(bound, Tags{"Prod"});
    entry(model.menu(), {"Dev"}).action();
    // Prod was bound first, yet Dev comes first: a toggle stores the tags sorted.
    EXPECT_EQ(bound, (Tags{"Dev", "Prod"}));
    entry(model.menu(), {"Prod"}).action();
    EXPECT_EQ(bound, Tags{"Dev"});
    // The catch-all takes the place of Dev instead of joining it, and the default entry then
    // stores an empty list.
    entry(model.menu(), {"All environments"}).action();
    EXPECT_EQ(bound, Tags{"All"});
    entry(model.menu(), {"Default environment"}).action();
    EXPECT_TRUE(bound.empty());

    entry(model.menu(), {"New environment…"}).action();
    EXPECT_TRUE(model.isAddingEnvironment());
    // White space alone is no name, so commit has nothing to store and leaves both the entry and
    // the bound tags as they were.
    model.setNewEnvironment("   ");
    EXPECT_FALSE(model.canCommit());
    model.commit();
    EXPECT_TRUE(model.isAddingEnvironment()) << "a blank name keeps the entry open";
    EXPECT_TRUE(bound.empty());

    // The name is trimmed but keeps the case typed, so dev is stored although Dev is offered. The
    // menu goes on showing the offered spelling, now checked.
    model.setNewEnvironment(" dev ");
    model.commit();
    EXPECT_EQ(bound, Tags{"dev"});
    EXPECT_EQ(shown(model.menu()),
              (std::vector<std::string>{"Default environment", "All environments", "—", "Dev[checkmark]",
                                        "Prod[shippingbox]", "—", "New environment…"}))
        << "an offered tag typed in another case is listed once";
    EXPECT_FALSE(model.isAddingEnvironment());
    EXPECT_EQ(model.newEnvironment(), "");

    model.beginAdding();
    model.setNewEnvironment("QA");
    // closeEntry and cancel differ in the draft alone: the first keeps "QA" for the next opening,
    // the second empties it.
    model.closeEntry();
    EXPECT_EQ(model.newEnvironment(), "QA") << "closing the popover from outside keeps the text";
    model.beginAdding();
    model.cancel();
    EXPECT_EQ(model.newEnvironment(), "");

    model.beginAdding();
    // A typed catch-all in any case is stored as "All" and replaces dev, just as choosing "All
    // environments" would.
    model.setNewEnvironment("ALL");
    model.commit();
    EXPECT_EQ(bound, Tags{"All"});
}

TEST(CreateEnvironmentTagSheetModel, TitlesAndTheNameHandedOn) {
    struct Case {
        VaultEnvironmentBulkCreateIntent intent;
        std::string name;
        std::string title;
        std::string confirm;
        std::optional<std::string> normalized;
    };
    // Both titles follow the intent alone. The name is trimmed of spaces and line feeds, a blank
    // one gives no name at all, and "all" takes its canonical spelling.
    const std::vector<Case> cases = {
        {VaultEnvironmentBulkCreateIntent::replace, "  ", "New Environment", "Set Environment", std::nullopt},
        {VaultEnvironmentBulkCreateIntent::add, "  Staging \n", "Add Environment", "Add Environment",
         "Staging"},
        {VaultEnvironmentBulkCreateIntent::replace, "all", "New Environment", "Set Environment", "All"},
    };
    for (const auto& each : cases) {
        const CreateEnvironmentTagSheetModel sheet{each.intent, each.name};
        EXPECT_EQ(sheet.title(), each.title);
        EXPECT_EQ(sheet.confirmTitle(), each.confirm);
        EXPECT_EQ(sheet.normalizedName(), each.normalized) << each.name;
    }
    EXPECT_EQ(rawValue(VaultEnvironmentBulkCreateIntent::replace), "replace");
    EXPECT_EQ(rawValue(VaultEnvironmentBulkCreateIntent::add), "add");
}

} // namespace
} // namespace quorvel::vault_environment_menus_tests
