/*
 * Checks how summaries come out of real folders: the tests write project, env and rule files, load
 * them against a vault index built in memory and compare the results. Loading is checked for one
 * root, then for whole lists with their placeholders, then through the cache, whose counters tell
 * rebuilt workspaces from reused ones. The preview computation is tested alone, on references made
 * by hand. Index, known vault folders and home folder are passed as arguments, but the active
 * environment lives in a separate store, so the loading test sets it only after its checks without
 * one.
 */
#include "KeysteadWorkspace/Environments/WorkspaceEnvironmentSelectionSnapshot.hpp"
#include "KeysteadWorkspace/Summaries/WorkspaceCenterSummary.hpp"
#include "KeysteadWorkspace/Summaries/WorkspaceSummaryCache.hpp"
#include "WorkspaceTestFolders.hpp"

#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::freshWorkspaceFolder;
using testing::writeText;
using Type = WorkspaceQuorvelReference::ItemType;
using State = WorkspaceEnvironmentPreview::State;

// Both markers are needed for a rule file to count as installed; the loading test writes one file
// with the opening marker alone and expects false.
constexpr std::string_view ruleMarkers =
    "<!-- >>> Quorvel agent rules >>> -->\nrules\n<!-- <<< Quorvel agent rules <<< -->\n";

// Writes a version 2 project file. The name and folder are pasted between quotes and rest is
// pasted in as raw JSON members, so callers must pass text that is already valid there, without a
// trailing comma.
fs::path makeProject(const fs::path& root, std::string_view name, std::string_view folder,
                     std::string_view rest = R"("managedEnvFiles": [".env"])") {
    writeText(root / ".quorvel/workspace.json",
              R"({"schemaVersion": 2, "workspace": {"name": ")" + std::string(name) +
                  R"(", "quorvelFolder": ")" + std::string(folder) + R"("}, )" + std::string(rest) + "}");
    return root;
}

// Kept outside the index builder so that a test can tell which item a reference resolved to.
const platform::Uuid shopDB = platform::Uuid::random();
const platform::Uuid otherDB = platform::Uuid::random();

// The untagged Mail item lies outside the workspace folder, and the two tagged items inside it.
// Items without a fixed id get a new one at each call, so two calls give indexes with different
// content.
WorkspaceVaultReferenceIndex shopIndex() {
    return WorkspaceVaultReferenceIndex({
        {Type::password, shopDB, "DB_PASSWORD", "Workspaces/Shop", {"prod"}, true, true},
        {Type::apiKey, platform::Uuid::random(), "STRIPE_KEY", "Workspaces/Shop", {"staging"}, true, true},
        {Type::password, otherDB, "Mail", "Other", {}, true, true},
        {Type::note, platform::Uuid::random(), "Plan", "Workspaces/Notes", {}, true, true},
    });
}

TEST(WorkspaceSummaryLoading, AProjectAgainstTheVault) {
    const fs::path root = freshWorkspaceFolder("shop");
    const fs::path home = freshWorkspaceFolder("home");
    // Most entries here test a rule of reading. The path that leaves the root is dropped, leaving
    // three env files; the environments for unlisted.env add no file; the blank binding is dropped
    // and " MAIL " is trimmed, leaving three bindings. The unknown rule and the repeated codex are
    // both kept.
    makeProject(root, "Shop", "Workspaces/Shop",
                R"("managedEnvFiles": [".env", "apps/web/.env", "gone.env", "../outside.env"],
                   "envFileEnvironments": {"apps/web/.env": ["staging", "all"], "unlisted.env": ["qa"]},
                   "envBindings": [{"name": "  ", "reference": "quorvel://password/x"},
                                   {"name": " MAIL ", "reference": "quorvel://password/Mail"},
                                   {"name": "LITERAL", "reference": "plain"},
                                   {"name": "STRIPE_KEY", "reference": "quorvel://api-key/Lost"}],
                   "guard": {"autoTabs": false},
                   "agents": {"rules": ["claude-code", "devin", "codex", "mystery", "codex"]})");
    // Four values count as references: DB_PASSWORD, the first MAIL, BROKEN and SPACED. MAIL is set
    // twice here and also bound in the project file, yet it is reported once as a duplicate.
    writeText(root / ".env", "DB_PASSWORD=quorvel://password/DB_PASSWORD?folder=Workspaces/Shop\n"
                             "MAIL=quorvel://password/Mail\nMAIL=again\n"
                             "BROKEN=quorvel://nothing\n"
                             "SPACED=\"  quorvel://password/Gone\"\n"
                             "PLAIN=value\n");
    // No item is called Missing, but the variable has the same name as an api-key item in the
    // workspace folder. That makes the reference missing and rebindable at once.
    writeText(root / "apps/web/.env", "STRIPE_KEY=quorvel://api-key/Missing?folder=Workspaces/Shop\n");
    writeText(root / "CLAUDE.md", ruleMarkers);
    writeText(root / ".devin/rules/quorvel.md", "<!-- >>> Quorvel agent rules >>> -->\n");
    // Codex is installed only through this file in the home folder, which has markers of its own.
    // The later load without a home folder relies on that.
    writeText(home / ".codex/AGENTS.md",
              "<!-- >>> Quorvel global agent rules >>> -->\n<!-- <<< Quorvel global agent rules <<< -->\n");
    const auto index = shopIndex();

    // The folder set lacks Workspaces/Shop while the index holds items in it. The two sources are
    // judged apart, so the summary says both that the folder is missing and that it has items.
    const auto loaded = WorkspaceCenterSummary::load(root, std::set<std::string>{"Other"}, &index, home);
    ASSERT_TRUE(loaded);
    const auto& [summary, dependencies] = *loaded;
    // Files that do not exist, such as gone.env, are dependencies too, since creating one changes
    // the summary. The path outside the root is not among them, and the unknown rule adds none.
    EXPECT_EQ(dependencies,
              (WorkspaceCenterSummary::Dependencies{
                  root / ".quorvel/workspace.json", WorkspaceEnvironmentSelectionSnapshot::storeURL(),
                  root / ".env", root / "apps/web/.env", root / "gone.env", root / "CLAUDE.md",
                  home / ".claude/CLAUDE.md", root / ".devin/rules/quorvel.md",
                  root / ".windsurf/rules/quorvel.md", home / ".config/devin/AGENTS.md", root / "AGENTS.md",
                  home / ".codex/AGENTS.md", root / "AGENTS.md", home / ".codex/AGENTS.md"}));
    EXPECT_EQ(summary.rootPath, root.string());
    EXPECT_EQ(summary.schemaVersion, 2);
    EXPECT_FALSE(summary.guardAutoTabsEnabled);
    EXPECT_TRUE(summary.isWorkspaceFolderMissing);
    EXPECT_TRUE(summary.hasVaultItemsInWorkspaceFolder);

    ASSERT_EQ(summary.envFiles.size(), 3u);
    const auto& dotEnv = summary.envFiles[0];
    EXPECT_EQ(dotEnv.quorvelReferenceCount, 4);        // the broken and the spaced ones count
    EXPECT_EQ(dotEnv.missingQuorvelReferenceCount, 1); // only the spaced one parses and is absent
    EXPECT_EQ(dotEnv.duplicateEnvBindingNames, std::vector<std::string>{"MAIL"});
    EXPECT_TRUE(dotEnv.hasWorkspaceFolderScopedQuorvelReference);
    const auto& web = summary.envFiles[1];
    // The config says "staging", "all"; the summary spells the second one "All" and puts it first.
    EXPECT_EQ(web.environments, (std::vector<std::string>{"All", "staging"}));
    EXPECT_EQ(web.missingQuorvelReferenceCount, 1);
    EXPECT_EQ(web.rebindableQuorvelReferenceCount, 1);
    EXPECT_TRUE(summary.envFiles[2].isMissing);

    ASSERT_EQ(summary.envBindings.size(), 3u);
    EXPECT_EQ(summary.envBindings[0].name, "MAIL");
    EXPECT_TRUE(summary.envBindings[0].isOutsideWorkspaceFolder);
    // LITERAL holds plain text instead of a reference, and a binding that does not parse counts as
    // missing.
    EXPECT_EQ(summary.envBindings[1].missingQuorvelReferenceCount, 1);
    EXPECT_EQ(summary.envBindings[2].rebindableQuorvelReferenceCount, 1);
    // The 4 are one each from .env, apps/web/.env, LITERAL and STRIPE_KEY. The 2 rebindable ones
    // are the STRIPE_KEY entries, one in the env file and one in the bindings.
    EXPECT_EQ(summary.missingQuorvelReferenceCount, 4);
    EXPECT_EQ(summary.rebindableQuorvelReferenceCount, 2);

    // Reduced to title and state so that order, repeats and the raw title of the unknown rule are
    // compared in one go.
    std::vector<std::pair<std::string, bool>> rules;
    for (const auto& rule : summary.agentRules) {
        rules.emplace_back(rule.title, rule.isInstalled);
    }
    EXPECT_EQ(rules, (std::vector<std::pair<std::string, bool>>{{"Claude Code", true},
                                                                {"Devin Desktop", false},
                                                                {"Codex", true},
                                                                {"mystery", false},
                                                                {"Codex", true}}));
    EXPECT_EQ(summary.availableEnvironments, (std::vector<std::string>{"prod", "staging"}));

    ASSERT_TRUE(summary.environmentPreview);
    // Entries are looked up by id, which is built from positions: binding-1 is MAIL, the second
    // binding in the file, and file-0-0 is the first line of the first env file.
    std::map<std::string, State> states;
    for (const auto& entry : summary.environmentPreview->entries) {
        states[entry.id] = entry.state;
    }
    // The blank binding still takes number 0; a spaced reference is a literal.
    EXPECT_EQ(states.at("binding-1"), State::effective);
    // An item tagged prod is not in use while no environment is active.
    EXPECT_EQ(states.at("file-0-0"), State::inactive);
    // File 2 is gone.env; a file that is absent adds no entries.
    EXPECT_EQ(states.count("file-2-0"), 0u);
    EXPECT_EQ(summary.environmentPreview->entries.front().id, "binding-0");

    // Without vault metadata nothing counts as missing but what cannot parse.
    const auto blind = WorkspaceCenterSummary::load(root, std::nullopt, nullptr, std::nullopt);
    // Without a folder set nothing can be called missing from it, so the folder flag stays false
    // even though the same project had it set above. The one missing reference left is LITERAL.
    ASSERT_TRUE(blind);
    EXPECT_EQ(blind->first.missingQuorvelReferenceCount, 1);
    EXPECT_FALSE(blind->first.isWorkspaceFolderMissing);
    EXPECT_TRUE(blind->first.availableEnvironments.empty());
    EXPECT_EQ(blind->first.environmentPreview->entries.front().state, State::metadataUnavailable);
    EXPECT_FALSE(blind->first.agentRules[2].isInstalled);

    // The active environment is part of the summary.
    WorkspaceEnvironmentSelectionSnapshot::setActiveEnvironment("prod", root);
    // Same arguments as the first load; only the stored environment differs. The DB_PASSWORD item
    // is tagged prod, so its entry goes from inactive to effective and now names the item.
    const auto active = WorkspaceCenterSummary::load(root, std::set<std::string>{"Other"}, &index, home);
    EXPECT_EQ(active->first.activeEnvironment, "prod");
    const auto& entries = active->first.environmentPreview->entries;
    const auto database = std::ranges::find(entries, "file-0-0", &WorkspaceEnvironmentPreview::Entry::id);
    ASSERT_NE(database, entries.end());
    EXPECT_EQ(database->state, State::effective);
    EXPECT_EQ(database->itemID, shopDB);
    EXPECT_NE(active->first, summary);
}

TEST(WorkspaceSummaryLoading, UnreadableAndInvalidProjectFiles) {
    const fs::path root = freshWorkspaceFolder("broken");
    // Nothing has been written yet, and a folder without a project file gives no summary at all.
    // The caller has to ask setupMissing for a placeholder, which takes its name from the folder.
    EXPECT_FALSE(WorkspaceCenterSummary::load(root, std::nullopt, nullptr, std::nullopt));
    const auto missing = WorkspaceCenterSummary::setupMissing(root);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->folder, "Not set up");
    EXPECT_EQ(missing->name, "broken");

    // One text is not JSON, the other is well-formed but has a schema version that is not
    // accepted. Both must end in the same invalid summary, so a reader of the list sees one kind
    // of failure.
    for (const std::string text : {"{not json", R"({"schemaVersion": 4, "workspace": {"name": "S",
                                   "quorvelFolder": "F"}, "managedEnvFiles": []})"}) {
        writeText(root / ".quorvel/workspace.json", text);
        const auto loaded = WorkspaceCenterSummary::load(root, std::nullopt, nullptr, std::nullopt);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->first, WorkspaceCenterSummary::invalidConfig(root));
        EXPECT_EQ(loaded->first.folder, "Invalid config");
        // A rejected config contributes no env or rule files, which leaves two dependencies.
        EXPECT_EQ(loaded->second.size(), 2u);
        // A broken project file is not the same as none: the setup placeholder is refused as long
        // as the file exists.
        EXPECT_FALSE(WorkspaceCenterSummary::setupMissing(root));
    }
}

TEST(WorkspaceSummaryTexts, BundleSlugsAndRuleTables) {
    // Letters are lowercased beyond ASCII, as in "Über", and inner spaces become a dash, while
    // punctuation at the end leaves none. A name with nothing usable left falls back to
    // "workspace" instead of an empty slug.
    for (const auto& [name, slug] :
         std::vector<std::pair<std::string, std::string>>{{"My App!!", "my-app"},
                                                          {"  ", "workspace"},
                                                          {"--!!--", "workspace"},
                                                          {"Café Über 2", "café-über-2"},
                                                          {"日本 語", "日本-語"}}) {
        EXPECT_EQ(workspaceBundleSlug(name), slug) << name;
    }
    EXPECT_EQ(projectAgentRulePaths("windsurf"), projectAgentRulePaths("devin"));
    EXPECT_EQ(globalAgentRulePath("agy"), ".gemini/config/rules/quorvel.md");
    // Rule ids are matched with case. "Codex" is not the id "codex", so its title is just the text
    // passed in and it has no paths.
    EXPECT_EQ(agentRuleTitle("Codex"), "Codex");
    EXPECT_TRUE(projectAgentRulePaths("Codex").empty());
}

TEST(WorkspaceSummaryList, RootsNotSetUpNotLinkedAndPlaceholders) {
    const fs::path base = freshWorkspaceFolder("list");
    // The names differ in case and in number of digits to test sorting: "Item 9" must come before
    // "item 10", which a plain comparison of characters would reverse.
    const fs::path shop = makeProject(base / "shop", "item 10", "Workspaces/Mine");
    const fs::path early = makeProject(base / "early", "Item 9", "Workspaces/Early");
    writeText(shop / "src/main.c", "int main;");
    fs::create_directories(base / "Blog ");
    fs::create_directories(base / "plain");
    // Each item tests one rule for vault folders: blog should match a local folder, Synced has
    // none, NotesOnly holds just a note, and Deep/Three lies one level too deep.
    const auto index =
        std::make_shared<const WorkspaceVaultReferenceIndex>(std::vector<WorkspaceVaultReferenceIndex::Item>{
            {Type::password, platform::Uuid::random(), "A", "Workspaces/blog", {}, true, true},
            {Type::apiKey, platform::Uuid::random(), "B", "Workspaces/Synced", {}, true, true},
            {Type::note, platform::Uuid::random(), "C", "Workspaces/NotesOnly", {}, true, true},
            {Type::password, platform::Uuid::random(), "D", "Workspaces/Deep/Three", {}, true, true},
        });
    const std::set<std::string> folders{"Workspaces/blog", "Workspaces/Synced", "Workspaces/NotesOnly",
                                        "Workspaces/Deep/Three", "Workspaces/Mine"};

    // The roots overlap on purpose. main.c stands for the project around it and gets no row, shop
    // and plain are listed once, and src has a row of its own although it lies inside shop.
    const auto list = loadWorkspaceSummaries(
        {(shop / "src").string(), (shop / "src/main.c").string(), (base / "plain").string(), early.string()},
        {shop.string(), (shop / "src").string(), (base / "Blog ").string(), (base / "plain").string()},
        folders, index, nullptr, std::nullopt);
    std::vector<std::tuple<std::string, std::string, bool, bool>> seen;
    for (const auto& summary : list) {
        seen.emplace_back(summary.name, summary.folder, summary.isSetupMissing, summary.isProjectLinkMissing);
    }
    // "Blog " is tied to Workspaces/blog in spite of the capital and the trailing space. Synced
    // appears as a placeholder without a project, while NotesOnly and Deep/Three do not appear.
    // Sorting ignores case, so "src" comes before "Synced".
    EXPECT_EQ(seen, (std::vector<std::tuple<std::string, std::string, bool, bool>>{
                        {"Blog ", "Workspaces/blog", true, true},
                        {"Item 9", "Workspaces/Early", false, false},
                        {"item 10", "Workspaces/Mine", false, false},
                        {"plain", "Not set up", true, false},
                        {"src", "Not set up", true, false},
                        {"Synced", "Workspaces/Synced", true, true},
                    }));
    // A placeholder has no folder on disk, so its root is a link made from the vault folder, with
    // the slash encoded to keep the path in one piece.
    EXPECT_EQ(list.back().rootPath, "quorvel://workspace-folder/Workspaces%2FSynced");
    // Roots written into the lists by hand that can be no workspace are not
    // listed: "/", the home folder, a mount point, another user's folder.
    const auto home = platform::paths::homeDirectory();
    // The home folder has to exist, or it could be left out merely for being absent.
    fs::create_directories(home);
    std::vector<std::string> refused{"/", home.string(), "/proc"};
    // An ordinary user cannot give a folder away, so /etc serves as one owned by somebody else.
    // Root may own /etc itself and therefore creates a folder and hands it over.
    if (::geteuid() != 0) {
        refused.push_back("/etc");
    } else {
        fs::create_directories(base / "theirs");
        ASSERT_EQ(::chown((base / "theirs").c_str(), 65534, 65534), 0);
        refused.push_back((base / "theirs").string());
    }
    for (const auto& root : refused) {
        // Each path goes into both lists, so neither way in may let it through. The home folder is
        // passed along because the check has to know which one it is.
        EXPECT_TRUE(loadWorkspaceSummaries({root}, {root}, std::nullopt, nullptr, nullptr, home).empty())
            << root;
    }
    // Two loads without a cache must agree, which is what makes comparing a cached result with a
    // fresh one meaningful.
    EXPECT_EQ(loadWorkspaceSummaries({shop.string()}, {}, folders, index, nullptr, std::nullopt),
              loadWorkspaceSummaries({shop.string()}, {}, folders, index, nullptr, std::nullopt));

    // A project file in a .quorvel folder that another user owns (another
    // user's /tmp/.quorvel above a folder of ours) is no project of ours.
    if (::geteuid() == 0) {
        const fs::path shared = makeProject(base / "shared", "Planted", "Workspaces/Planted");
        // Only the .quorvel folder changes owner. The project folder and "mine" stay ours, so the
        // refusal must come from the owner of .quorvel; the shop lookup below shows that the
        // search upwards works otherwise.
        ASSERT_EQ(::chown((shared / ".quorvel").c_str(), 65534, 65534), 0);
        fs::create_directories(shared / "mine");
        EXPECT_FALSE(projectRootContaining(shared / "mine"));
        EXPECT_EQ(projectRootContaining(shop / "src/main.c"), shop);
    }
}

TEST(WorkspaceSummaryCacheReuse, OnlyTheChangedWorkspaceIsRebuilt) {
    const fs::path base = freshWorkspaceFolder("cache");
    std::vector<std::string> roots;
    for (const auto* name : {"a", "b", "c"}) {
        makeProject(base / name, name, std::string("Workspaces/") + name);
        writeText(base / name / ".env", "DB_PASSWORD=quorvel://password/DB_PASSWORD\n");
        roots.push_back((base / name).string());
    }
    WorkspaceSummaryCache cache;
    const auto index = std::make_shared<const WorkspaceVaultReferenceIndex>(shopIndex());
    // All refreshes share the one cache and the same roots, so its counters add up over the whole
    // test and each expected number includes the earlier steps.
    const auto refresh = [&](const WorkspaceSummaryCache::SharedIndex& with) {
        return loadWorkspaceSummaries({}, roots, std::nullopt, with, &cache, std::nullopt);
    };
    const auto first = refresh(index);
    EXPECT_EQ(cache.recomputeCount(), 3);
    EXPECT_EQ(refresh(index), first);
    EXPECT_EQ(cache.reuseCount(), 3);
    // An index built anew with the same content keeps the entries too.
    EXPECT_EQ(refresh(std::make_shared<const WorkspaceVaultReferenceIndex>(*index)), first);
    EXPECT_EQ(cache.reuseCount(), 6);

    // A changed env file rebuilds that workspace alone.
    writeText(base / "b/.env", "DB_PASSWORD=quorvel://password/Absent\n");
    const auto second = refresh(index);
    // Only b is rebuilt, 3 + 1 = 4, while a and c are reused, 6 + 2 = 8. Rows are sorted by name,
    // so b is at index 1.
    EXPECT_EQ(cache.recomputeCount(), 4);
    EXPECT_EQ(cache.reuseCount(), 8);
    EXPECT_EQ(second[1].missingQuorvelReferenceCount, 1);

    // Other vault inputs empty the cache; a project file that goes drops its entry.
    refresh(nullptr);
    // Dropping the index rebuilds all three, 4 + 3 = 7. The removal below then rebuilds c alone,
    // as a workspace not set up, and gives 8.
    EXPECT_EQ(cache.recomputeCount(), 7);
    fs::remove(base / "c/.quorvel/workspace.json");
    const auto third = refresh(nullptr);
    EXPECT_EQ(cache.recomputeCount(), 8);
    EXPECT_TRUE(third.back().isSetupMissing);
}

TEST(WorkspaceEnvironmentPreviewCompute, ScopesConflictsAndMismatches) {
    using Preview = WorkspaceEnvironmentPreview;
    const auto a = platform::Uuid::random();
    const auto b = platform::Uuid::random();
    const auto staging = platform::Uuid::random();
    // Two items share the title DB and the tag prod but sit in different folders, so a reference
    // without a folder cannot choose between them. TOKEN exists for staging only.
    const WorkspaceVaultReferenceIndex index({
        {Type::password, a, "DB", "Payments", {"prod"}, true, true},
        {Type::password, b, "DB", "Shared", {"prod"}, true, true},
        {Type::apiKey, staging, "TOKEN", "Shared", {"staging"}, true, true},
    });
    // Text that does not parse as a reference becomes a literal and is kept as its value, so "80"
    // and a vault link go through the same helper.
    const auto ref = [](std::string id, std::string name, std::string text, Preview::Source source,
                        std::vector<std::string> environments = {}) {
        Preview::Reference out;
        out.id = std::move(id);
        out.variableName = std::move(name);
        out.reference = WorkspaceQuorvelReference::parse(text);
        out.isLiteral = !out.reference;
        if (out.isLiteral) {
            out.literalValue = text;
        }
        out.source = std::move(source);
        out.sourceEnvironments = std::move(environments);
        return out;
    };
    const std::vector<Preview::Reference> references{
        ref("r", "DB", "quorvel://password/DB", Preview::WorkspaceBinding{}),
        ref("f", "PORT", "80", Preview::ManagedEnvFile{".env"}),
        ref("g", "PORT", "81", Preview::ManagedEnvFile{"apps/web/.env"}),
        ref("t", "API_TOKEN", "quorvel://api-key/TOKEN", Preview::ManagedEnvFile{"config/.env.production"},
            {"production"}),
    };
    const auto preview = Preview::compute(references, &index, "prod");
    // The map points into preview.entries, so it is usable only while preview lives and its
    // entries stay unchanged.
    std::map<std::string, const Preview::Entry*> byID;
    for (const auto& entry : preview.entries) {
        byID[entry.id] = &entry;
    }
    EXPECT_EQ(byID.at("r")->state, State::conflict);
    // A tie leaves the item id empty instead of picking one of the two.
    EXPECT_FALSE(byID.at("r")->itemID);
    // Built at run time because the ids are random; the text shows the first eight characters of
    // each.
    const std::string conflict = "2 prod-tagged items have equal resolution priority · Payments (" +
                                 a.lowercaseString().substr(0, 8) + "), Shared (" +
                                 b.lowercaseString().substr(0, 8) + ")";
    EXPECT_EQ(byID.at("r")->issueDetail, conflict);
    // Two files in different folders may set PORT to different values: the nested one is an
    // override, the outer one stays effective, and neither adds an issue. The last reference is
    // inactive because environment names are compared whole, and "prod" is not "production".
    EXPECT_EQ(byID.at("g")->state, State::scopedOverride);
    EXPECT_EQ(byID.at("f")->state, State::effective);
    EXPECT_EQ(byID.at("t")->state, State::inactive);
    EXPECT_EQ(preview.entries.front().id, "r");
    EXPECT_EQ(Preview::issueTexts(preview.issues), "Conflicting effective references");

    // Now the file applies, but its reference finds only a staging item. The entry still names
    // that item, so the mismatch can be explained.
    const auto production = Preview::compute(references, &index, "production");
    const auto mismatch = std::ranges::find(production.entries, "t", &Preview::Entry::id);
    ASSERT_NE(mismatch, production.entries.end());
    EXPECT_EQ(mismatch->state, State::environmentMismatch);
    EXPECT_EQ(mismatch->itemID, staging);
    EXPECT_EQ(mismatch->issueDetail,
              "config/.env.production is set to production, but API_TOKEN only matches items for staging");

    // Without an index all four references keep an entry but no issue is raised, since nothing can
    // be checked. An empty issue list gives no text rather than an empty one.
    const auto blind = Preview::compute(references, nullptr, "prod");
    EXPECT_FALSE(blind.isMetadataAvailable);
    EXPECT_TRUE(blind.issues.empty());
    EXPECT_EQ(blind.entries.size(), 4u);
    EXPECT_EQ(Preview::label(blind.entries[1].state), "Metadata unavailable");
    EXPECT_FALSE(Preview::issueTexts({}));
}

} // namespace
} // namespace quorvel
