/*
 * Pins the rules by which vault items become rows that can be bound to environment variables in a
 * workspace: proposed names, reasons a row is blocked, what a scope and its filters list, and the
 * wording shown. The row tests build an index and a Context, put the user's edits into a
 * Selection, hand all three to the picker and compare the rows that come back. Items go by small
 * numbers which idNumber turns into ids, so one number means the same item in the index, the
 * selection and the expected result. No state is shared between tests.
 */
#include "KeysteadWorkspace/Bindings/WorkspaceEnvBindingPicker.hpp"

#include "WorkspaceTestFolders.hpp"

#include <gtest/gtest.h>

namespace quorvel::WorkspaceEnvBindingPickerTests_tests {

namespace picker = WorkspaceEnvBindingPicker;
using picker::BlockReason;
using picker::Context;
using picker::FolderFilter;
using picker::ItemKind;
using picker::Row;
using picker::Scope;
using picker::Selection;
using ItemType = WorkspaceQuorvelReference::ItemType;
using Kind = BlockReason::Kind;

// Lookups depend on equal numbers giving equal ids and different numbers giving different ones: an
// item is added under idNumber(n) and found again later by a second call.
constexpr auto idNumber = testing::itemNumbered;

// The cases fill this by position, so the order of the fields is part of how they read. Most
// entries stop after the environments and get a password item with CLI access; a folder of
// std::nullopt makes the item unfiled.
struct Item {
    int number;
    std::string name;
    std::optional<std::string> folder;
    std::vector<std::string> environments;
    ItemType type = ItemType::password;
    bool cli = true;
};

// Items go in as listed. Where a test expects another order, such as Item 9 ahead of item 10, that
// order does not come from the input.
WorkspaceVaultReferenceIndex indexOf(const std::vector<Item>& items) {
    WorkspaceVaultReferenceIndex index;
    for (const Item& item : items) {
        index.addItem(item.type, idNumber(item.number), item.name, item.folder, item.environments, item.cli);
    }
    return index;
}

// The workspace folder is fixed at Work/Shop, which also takes in Work/Shop/Sub. DATABASE_URL is
// reserved under either schema, so the two env file cases differ in the schema number alone.
Context contextFor(std::int64_t schema, std::vector<picker::Binding> bindings = {}) {
    Context context;
    context.workspaceFolder = "Work/Shop";
    context.schemaVersion = schema;
    context.existingBindings = std::move(bindings);
    context.reservedEnvFileKeys = {"DATABASE_URL"};
    return context;
}

// An unblocked row and an absent row both return std::nullopt. The absent one records a failure as
// well, so an item that dropped out of the list cannot pass for one that may be bound.
std::optional<Kind> blockOf(const std::vector<Row>& rows, int number) {
    for (const Row& row : rows) {
        if (row.candidate.id == idNumber(number)) {
            return row.blockReason ? std::optional(row.blockReason->kind) : std::nullopt;
        }
    }
    ADD_FAILURE() << "no row for item " << number;
    return std::nullopt;
}

TEST(WorkspaceEnvBindingPickerNames, ProposalsAndValidity) {
    // A leading digit gets an underscore in front, and a blank name falls back to QUORVEL_REF.
    // Replacement goes by character, not by byte: the accented letter takes two bytes in UTF-8,
    // yet together with the space after it gives two underscores, caf__key.
    const std::vector<std::pair<std::string, std::string>> proposals{
        {"github token", "github_token"}, {"  ", "QUORVEL_REF"},         {"9lives", "_9lives"},
        {"Stripe-Key", "Stripe_Key"},     {"caf\u00E9 key", "caf__key"}, {"_ok_1", "_ok_1"},
    };
    for (const auto& [name, proposal] : proposals) {
        EXPECT_EQ(picker::proposedEnvName(name), proposal) << name;
        // A proposal has to pass the validator too, otherwise a freshly selected row would start
        // out blocked by its own default name.
        EXPECT_TRUE(picker::isValidEnvName(picker::proposedEnvName(name))) << name;
    }
    for (const std::string name : {"", "9A", "A-B", "A B", "caf\u00E9"}) {
        EXPECT_FALSE(picker::isValidEnvName(name)) << name;
    }
    // The prefix has 25 characters, so this name is 325 long: neither length nor lower case makes
    // a name invalid.
    EXPECT_TRUE(picker::isValidEnvName("lower_case_without_limit_" + std::string(300, 'x')));
}

// A row carries one reason at most, so the order of the checks is visible. In the first case the
// name 9bad is invalid as well, but the missing CLI access is reported because typing a better
// name would not help.
TEST(WorkspaceEnvBindingPickerBlocks, RowEvaluationFirstMatchWins) {
    // Refers to item 2. In a case about item 1 or 4, a binding with this reference is another item
    // holding the name; in a case about item 2 it is the item's own binding.
    const auto bound = picker::referenceText(ItemType::password, idNumber(2));
    // An expected value of std::nullopt means the row must not be blocked. An empty message means
    // that the text is not compared, only the kind.
    struct Case {
        std::string label;
        std::int64_t schema;
        std::vector<picker::Binding> bindings;
        Selection selection;
        int item;
        std::optional<Kind> expected;
        std::string message;
    };
    // A number in either map is selected. An entry in envs alone therefore gives an item new tags
    // without a typed name, which is how the cases for item 2 change only its environment
    // association.
    const auto typed = [](std::map<int, std::string> names,
                          std::map<int, std::vector<std::string>> envs = {}) {
        Selection selection;
        for (const auto& [number, name] : names) {
            selection.selectedIDs.insert(idNumber(number));
            selection.envNames[idNumber(number)] = name;
        }
        for (const auto& [number, list] : envs) {
            selection.selectedIDs.insert(idNumber(number));
            selection.environmentTags[idNumber(number)] = list;
        }
        return selection;
    };
    // Schema 1 lets a name be bound once, whatever the tags. Schema 2 lets it repeat while the tag
    // sets stay apart: dev next to prod passes, dev next to dev and prod is blocked. All is
    // compared as a tag of its own here, so it does not collide with dev, while two empty sets do
    // collide, as Default environment. A collision message lists the tags of the other side in
    // full, not just the shared ones.
    const std::vector<Case> cases{
        {"cli off beats a bound name",
         2,
         {{"B", bound, {}}},
         typed({{3, "9bad"}}),
         3,
         Kind::cliDisabled,
         "Enable CLI access in Vault."},
        {"digit first",
         2,
         {},
         typed({{1, "9KEY"}}),
         1,
         Kind::invalidEnvName,
         "Enter a shell-safe environment variable name."},
        {"blank-padded typed name is trimmed", 2, {}, typed({{1, "  GOOD  "}}), 1, std::nullopt, ""},
        {"env file key schema 1",
         1,
         {},
         typed({{1, "DATABASE_URL"}}),
         1,
         Kind::reservedByEnvFile,
         "DATABASE_URL is already defined in a managed env file."},
        {"env file key schema 2", 2, {}, typed({{1, "DATABASE_URL"}}), 1, Kind::reservedByEnvFile, ""},
        {"schema 1 name bound elsewhere",
         1,
         {{"TOKEN", bound, {}}},
         typed({{1, "TOKEN"}}),
         1,
         Kind::envNameAlreadyBound,
         "TOKEN is already bound. Remove that binding first."},
        {"schema 1 two selected one name",
         1,
         {},
         typed({{1, "TOKEN"}, {4, " TOKEN"}}),
         4,
         Kind::schemaV1DuplicateName,
         "Upgrade this workspace to schema 2 to bind two items to one name."},
        {"schema 2 dev against prod",
         2,
         {{"TOKEN", bound, {"prod"}}},
         typed({{1, "TOKEN"}}, {{1, {"dev"}}}),
         1,
         std::nullopt,
         ""},
        {"schema 2 dev against dev, prod",
         2,
         {{"TOKEN", bound, {"dev", "prod"}}},
         typed({{1, "TOKEN"}}, {{1, {"dev"}}}),
         1,
         Kind::envNameTagCollision,
         "TOKEN is already bound for dev, prod. Choose a different environment tag."},
        {"schema 2 two defaults",
         2,
         {{"TOKEN", bound, {}}},
         typed({{1, "TOKEN"}}),
         1,
         Kind::envNameTagCollision,
         "TOKEN is already bound for Default environment. Choose a different environment tag."},
        {"schema 2 All against dev",
         2,
         {{"TOKEN", bound, {"All"}}},
         typed({{1, "TOKEN"}}, {{1, {"dev"}}}),
         1,
         std::nullopt,
         ""},
        {"schema 2 two selected overlap",
         2,
         {},
         typed({{1, "TOKEN"}, {4, "TOKEN"}}, {{1, {"dev"}}, {4, {"DEV"}}}),
         4,
         Kind::envNameTagCollision,
         "TOKEN is already bound for dev. Choose a different environment tag."},
        {"already bound, association unchanged",
         2,
         {{"B", bound, {}}},
         typed({{2, "OTHER"}}),
         2,
         Kind::alreadyBound,
         "Already bound. Change environment association to update this binding."},
        {"already bound, association changed",
         2,
         {{"B", bound, {}}},
         typed({}, {{2, {"dev"}}}),
         2,
         std::nullopt,
         ""},
        {"schema 1 already bound, changed",
         1,
         {{"B", bound, {}}},
         typed({}, {{2, {"dev"}}}),
         2,
         std::nullopt,
         ""},
    };
    // None of these items has tags, so one selected without environmentTags counts as Default
    // environment; the case with two defaults rests on that. Item 3 is the one without CLI access.
    const auto index = indexOf({{1, "Stripe", "Work/Shop", {}},
                                {2, "Bound", "Work/Shop", {}},
                                {3, "Off", "Work/Shop", {}, ItemType::password, false},
                                {4, "Stripe", "Work/Shop/Sub", {}, ItemType::apiKey}});
    for (const Case& c : cases) {
        Selection selection = c.selection;
        // Makes sure the item under test is in the selection. Inserting an id that typed has
        // already added changes nothing.
        selection.selectedIDs.insert(idNumber(c.item));
        const auto rows = picker::selectedRows(index, contextFor(c.schema, c.bindings), selection);
        const auto kind = blockOf(rows, c.item);
        EXPECT_EQ(kind, c.expected) << c.label;
        if (!c.message.empty()) {
            for (const Row& row : rows) {
                // A row without a reason is passed over, since the comparison of kinds has already
                // reported it.
                if (row.candidate.id == idNumber(c.item) && row.blockReason) {
                    EXPECT_EQ(row.blockReason->message(), c.message) << c.label;
                }
            }
        }
    }
}

// Items 1 and 2 lie in or below the workspace folder and 3 to 5 outside it. Item 6 is a note: it
// sits in the workspace folder but must not be listed, because rows are made from password and API
// key items here.
TEST(WorkspaceEnvBindingPickerRows, ScopeFiltersSearchOrderAndBoundNames) {
    const auto index = indexOf({{1, "item 10", "Work/Shop", {"dev"}},
                                {2, "Item 9", "Work/Shop/Sub", {}},
                                {3, "Other", "Personal", {}},
                                {4, "Loose", std::nullopt, {}, ItemType::apiKey},
                                {5, "Deep", "Personal/Keys", {}, ItemType::apiKey},
                                {6, "Note", "Work/Shop", {}, ItemType::note}});
    // Binds item 1 under a name that differs from the item_10 its own name would suggest, so the
    // row shows whether the existing binding's name is kept.
    Context context =
        contextFor(2, {{"KEPT_NAME", picker::referenceText(ItemType::password, idNumber(1)), {}}});
    const auto names = [](const std::vector<Row>& rows) {
        std::vector<std::string> out;
        for (const Row& row : rows) {
            out.push_back(row.candidate.name);
        }
        return out;
    };
    const Selection none;
    // The folder filter and the blank search must have no effect here: Personal would exclude both
    // workspace items if this scope applied it.
    const auto here = picker::rows(index, Scope::thisWorkspace, ItemKind::all,
                                   FolderFilter::folderAt("Personal"), "  ", context, none);
    EXPECT_EQ(names(here), (std::vector<std::string>{"Item 9", "item 10"}));
    EXPECT_EQ(here[1].envName, "KEPT_NAME");
    EXPECT_TRUE(here[1].isAlreadyBound);
    EXPECT_FALSE(here[0].isOutsideWorkspaceFolder);
    // Without tags in the selection the row shows the item's own dev, not the empty list on its
    // binding.
    EXPECT_EQ(here[1].environments, (std::vector<std::string>{"dev"}));

    const auto other = [&](const FolderFilter& filter, ItemKind kind, std::string_view search) {
        return names(picker::rows(index, Scope::otherFolders, kind, filter, search, context, none));
    };
    EXPECT_EQ(other(FolderFilter::allFolders(), ItemKind::all, ""),
              (std::vector<std::string>{"Deep", "Loose", "Other"}));
    EXPECT_EQ(other(FolderFilter::unfiledItems(), ItemKind::all, ""), (std::vector<std::string>{"Loose"}));
    // A folder filter matches that folder alone. Deep lies in Personal/Keys and is left out.
    EXPECT_EQ(other(FolderFilter::folderAt("Personal"), ItemKind::all, ""),
              (std::vector<std::string>{"Other"}));
    EXPECT_EQ(other(FolderFilter::allFolders(), ItemKind::apiKey, ""),
              (std::vector<std::string>{"Deep", "Loose"}));
    EXPECT_EQ(other(FolderFilter::allFolders(), ItemKind::password, "OTH"),
              (std::vector<std::string>{"Other"}));
    // Search looks at the item's name and not at its folder; Other is in Personal and still does
    // not match.
    EXPECT_EQ(other(FolderFilter::allFolders(), ItemKind::all, "personal"), std::vector<std::string>{});

    const auto filters = picker::otherFolderFilters(index, context);
    // The two fixed filters come first, then the folders outside the workspace, parents ahead of
    // children. Work/Shop and its subfolder are not offered.
    EXPECT_EQ(filters, (std::vector<FolderFilter>{FolderFilter::allFolders(), FolderFilter::unfiledItems(),
                                                  FolderFilter::folderAt("Personal"),
                                                  FolderFilter::folderAt("Personal/Keys")}));
    // childFolders goes down one level per call: std::nullopt yields the top folders, and a folder
    // without children yields an empty list.
    EXPECT_EQ(picker::childFolders(filters, std::nullopt), (std::vector<std::string>{"Personal"}));
    EXPECT_EQ(picker::childFolders(filters, "Personal"), (std::vector<std::string>{"Personal/Keys"}));
    EXPECT_EQ(picker::childFolders(filters, "Personal/Keys"), std::vector<std::string>{});

    // A selection hidden by the filters still takes part in collisions with
    // the environments chosen for it.
    Selection hidden;
    // Item 3 is outside the listed scope, yet its prod overlaps the prod and dev chosen for item
    // 2. The label reads prod because it names the tags of the other item.
    hidden.selectedIDs = {idNumber(3), idNumber(2)};
    hidden.envNames = {{idNumber(3), "SHARED"}, {idNumber(2), "SHARED"}};
    hidden.environmentTags = {{idNumber(3), {"prod"}}, {idNumber(2), {"prod", "dev"}}};
    const auto collide = picker::rows(index, Scope::thisWorkspace, ItemKind::all, FolderFilter::allFolders(),
                                      "", context, hidden);
    EXPECT_EQ(blockOf(collide, 2), Kind::envNameTagCollision);
    EXPECT_EQ(collide[0].blockReason->environmentLabel, "prod");
}

TEST(WorkspaceEnvBindingPickerTexts, ReferencesConfirmationsOverlapAndNotes) {
    const auto id = idNumber(7);
    // The type decides both the segment after the scheme and the field at the end, and the id is
    // written in upper case.
    EXPECT_EQ(picker::referenceText(ItemType::apiKey, id),
              "quorvel://api-key/" + id.uppercaseString() + "/key");
    EXPECT_EQ(picker::referenceText(ItemType::certificate, id),
              "quorvel://cert/" + id.uppercaseString() + "/certificate");
    EXPECT_EQ(picker::referenceText(ItemType::ssh, id),
              "quorvel://ssh/" + id.uppercaseString() + "/privateKey");

    const std::string line = "Added workspace env binding TOKEN.";
    // The confirmation must be a whole line once surrounding blanks and the carriage return are
    // trimmed. Text in front of it, such as "note: ", makes it a different line.
    EXPECT_TRUE(picker::outputConfirms("noise\n   " + line + "  \r\nmore", line));
    EXPECT_TRUE(picker::outputConfirms(line, line));
    EXPECT_FALSE(picker::outputConfirms("note: " + line, line));
    EXPECT_FALSE(picker::outputConfirms("", line));

    struct Overlap {
        std::vector<std::string> a, b;
        bool overlaps;
    };
    // Tags are trimmed and compared without regard to case, so " Dev" meets dev. An empty list
    // stands for the default environment and meets only another empty list; it is no wildcard.
    for (const Overlap& o : std::vector<Overlap>{{{}, {}, true},
                                                 {{"All"}, {"all", "dev"}, true},
                                                 {{"All"}, {"dev"}, false},
                                                 {{}, {"dev"}, false},
                                                 {{" Dev"}, {"prod", "dev"}, true},
                                                 {{"dev"}, {"prod"}, false}}) {
        EXPECT_EQ(picker::environmentsOverlap(o.a, o.b), o.overlaps) << ::testing::PrintToString(o.a);
    }

    EXPECT_EQ(picker::inactiveNote({}, "prod"),
              "This binding will be Inactive while this workspace is on prod.");
    EXPECT_EQ(picker::inactiveNote({"dev"}, std::nullopt),
              "This binding will be Inactive while this workspace is on Default environment.");
    // Unlike in the overlap check, All does cover the active environment here, whether that is
    // prod or the default one.
    EXPECT_EQ(picker::inactiveNote({"All"}, "prod"), std::nullopt);
    EXPECT_EQ(picker::inactiveNote({"All"}, std::nullopt), std::nullopt);
    EXPECT_EQ(picker::inactiveNote({"PROD"}, "prod"), std::nullopt);

    EXPECT_EQ(environmentSelectionLabel({}), "Default environment");
    EXPECT_EQ(environmentSelectionLabel({"prod", " dev"}), "dev, prod");
    EXPECT_EQ(picker::selectionSummary(1, 0), "1 selected \u00B7 0 will change");
    EXPECT_EQ(picker::selectionSummary(3, 1), "3 selected \u00B7 1 will change");

    Context context = contextFor(2);
    context.availableEnvironments = {"prod", "dev"};
    context.activeEnvironment = "stage";
    // Merges the available environments, the active one and the tags passed in. DEV folds into the
    // known dev, the rest is sorted, and All stays last instead of taking its alphabetical place.
    EXPECT_EQ(picker::environmentOptions(context, {"DEV", "qa"}),
              (std::vector<std::string>{"dev", "prod", "qa", "stage", "All"}));
}

TEST(WorkspaceEnvBindingPickerApply, TitleAndWhetherItMayApply) {
    // The candidate's own tags are fixed at dev, so envs decides whether the row counts as
    // changed: {"dev"} leaves the tags alone, while {} and {"prod"} alter them.
    const auto row = [](bool outside, bool bound, std::vector<std::string> envs, std::optional<Kind> block) {
        Row r;
        r.candidate.environments = {"dev"};
        r.isOutsideWorkspaceFolder = outside;
        r.isAlreadyBound = bound;
        r.environments = std::move(envs);
        if (block) {
            r.blockReason = BlockReason{*block, {}, {}};
        }
        return r;
    };
    struct Case {
        std::vector<Row> rows;
        std::string title;
        bool canApply;
    };
    // An outside row with changed tags needs a copy, and that title wins even beside a tag update.
    // Blocked rows have no say in the title: the last case keeps "Update tags" although a new row
    // is present. An already bound row does not hold back the others, but a row without CLI access
    // stops the whole batch.
    const std::vector<Case> cases{
        {{}, "Add bindings", false},
        {{row(false, false, {}, Kind::invalidEnvName)}, "Add bindings", false},
        {{row(false, true, {"dev"}, Kind::alreadyBound)}, "Add bindings", false},
        {{row(false, true, {"dev"}, Kind::alreadyBound), row(false, false, {}, std::nullopt)},
         "Add bindings",
         true},
        {{row(true, false, {"dev"}, std::nullopt)}, "Add bindings", true},
        {{row(true, false, {"prod"}, std::nullopt), row(false, true, {}, std::nullopt)},
         "Copy and bind",
         true},
        {{row(false, true, {"prod"}, std::nullopt)}, "Update tags", true},
        {{row(false, true, {"prod"}, std::nullopt), row(false, false, {}, Kind::cliDisabled)},
         "Update tags",
         false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(picker::applyTitle(cases[i].rows), cases[i].title) << i;
        EXPECT_EQ(picker::canApply(cases[i].rows), cases[i].canApply) << i;
    }
}

} // namespace quorvel::WorkspaceEnvBindingPickerTests_tests
