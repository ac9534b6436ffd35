/*
 * Pins the texts that a workspace summary derives from its own fields: attention count, status
 * line, guidance, share blockers and offered actions. Nothing is read from disk or from a vault;
 * small builders give a summary with no problems, and each case sets just the fields it is about.
 * The first test gathers its cases in a vector, checks them in one loop and then picks some again
 * by index. The second changes one summary step by step, so each of its checks rests on the fields
 * set before it.
 */
#include "KeysteadWorkspace/Summaries/WorkspaceCenterSummary.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using Summary = WorkspaceCenterSummary;
using Kind = WorkspaceEnvironmentIssue::Kind;

// The baseline reports attention 0, title "Ready" and no guidance, as the last case of the table
// shows. Whatever another case reports therefore comes from the fields that case sets.
Summary workspace() {
    Summary summary;
    summary.rootPath = "/home/ann/shop";
    summary.name = "Shop";
    summary.folder = "Workspaces/Shop";
    return summary;
}

// The count given here feeds the secrets total of the status line. It does not set any missing
// count: cases that need one set missingQuorvelReferenceCount on the summary themselves.
WorkspaceManagedEnvFile envFile(std::string path, std::int64_t references, bool missing = false) {
    WorkspaceManagedEnvFile file;
    file.relativePath = std::move(path);
    file.quorvelReferenceCount = references;
    file.isMissing = missing;
    return file;
}

// The reference names no folder, which makes it unscoped; the case with a missing vault folder
// depends on that.
Summary::EnvBinding binding(std::string name) {
    Summary::EnvBinding out;
    out.name = std::move(name);
    out.reference = "quorvel://password/" + out.name;
    return out;
}

// Adds one issue per kind, in the order given. Callers pass conflict first and still expect its
// text last, so the wording must not follow the order of the issues.
WorkspaceEnvironmentPreview previewWith(std::vector<Kind> kinds) {
    WorkspaceEnvironmentPreview preview;
    preview.isMetadataAvailable = true;
    for (const auto kind : kinds) {
        preview.issues.push_back({kind, "A", {"x"}});
    }
    return preview;
}

TEST(WorkspaceStatusTexts, BadgesLinesAndGuidanceByTheFirstRuleThatApplies) {
    struct Case {
        std::string what;
        Summary summary;
        int attention;
        std::string statusLine;
        std::string guidanceStart;
    };
    std::vector<Case> cases;
    {
        // Both flags are set to show which one wins: the invalid config supplies the text and
        // raises attention to 2. The status line then carries neither folder nor secret count.
        auto s = workspace();
        s.isProjectLinkMissing = true;
        s.isConfigInvalid = true;
        cases.push_back({"not linked and invalid", s, 2, "Workspace config invalid",
                         "Fix .quorvel/workspace.json or restore it from version control. Or remove it"});
    }
    {
        // A managed env file is enough to make the missing folder count as a problem, even with 0
        // references in it. The next case has no env file and stays at attention 0.
        auto s = workspace();
        s.isWorkspaceFolderMissing = true;
        s.envFiles = {envFile(".env", 0)};
        cases.push_back(
            {"folder missing, no references", s, 1,
             "Vault folder missing \u00b7 Workspaces/Shop \u00b7 .env \u00b7 0 secrets",
             "Vault folder Workspaces/Shop is missing. Restore or recreate it in the vault. Or choose "
             "Update env files & agent rules from the \u2026 menu"});
    }
    {
        auto s = workspace();
        s.isWorkspaceFolderMissing = true;
        s.envBindings = {binding("A")};
        cases.push_back(
            {"folder missing, one unscoped binding", s, 0, "Workspaces/Shop \u00b7 1 secret", ""});
    }
    {
        auto s = workspace();
        s.envFiles = {envFile(".env", 0, true), envFile("api/.env", 0, true)};
        cases.push_back({"two env files missing", s, 1,
                         "2 env files missing \u00b7 Workspaces/Shop \u00b7 .env, api/.env \u00b7 0 secrets",
                         "Managed env files .env, api/.env are missing. Restore them."});
    }
    {
        // The status line counts missing references among the secrets: 2 in the file, 1 of them
        // missing, still reads "2 secrets".
        auto s = workspace();
        s.envFiles = {envFile(".env", 2)};
        s.missingQuorvelReferenceCount = 1;
        cases.push_back({"one missing in an env file", s, 1,
                         "1 secret missing from vault \u00b7 Workspaces/Shop \u00b7 .env \u00b7 2 secrets",
                         "1 Quorvel reference in managed env files is missing from the vault. If you still"});
    }
    {
        // With both sources present the total is broken down, 2 bindings + 3 from env files = 5,
        // and the guidance names both places. The environment segment appears because an active
        // one is set.
        auto s = workspace();
        s.envFiles = {envFile(".env", 3)};
        s.envBindings = {binding("A"), binding("B")};
        s.missingQuorvelReferenceCount = 3;
        s.activeEnvironment = "prod";
        cases.push_back({"three missing in both", s, 1,
                         "3 secrets missing from vault \u00b7 Workspaces/Shop \u00b7 .env \u00b7 "
                         "Environment: prod \u00b7 5 "
                         "secrets (2 bindings + 3 from env files)",
                         "3 Quorvel references in managed env files or workspace secret bindings are missing "
                         "from the vault."});
    }
    {
        // Of 3 missing references 1 can be rebound, so the guidance speaks of the remaining 3 - 1
        // = 2. The status line keeps the full 3.
        auto s = workspace();
        s.envFiles = {envFile(".env", 3)};
        s.missingQuorvelReferenceCount = 3;
        s.rebindableQuorvelReferenceCount = 1;
        cases.push_back(
            {"one of three rebindable", s, 1,
             "3 secrets missing from vault \u00b7 Workspaces/Shop \u00b7 .env \u00b7 3 secrets",
             "1 Quorvel reference is unresolved, but vault folder Workspaces/Shop already holds item with "
             "the same name under a different item type or name. Choose Sync secrets with vault from the "
             "\u2026 menu and apply Repair config to point it at the existing item. The remaining 2 "
             "references are missing from the vault: add the items in Quorvel, or restore the original "
             "values and choose Update env files & agent rules."});
    }
    {
        auto s = workspace();
        s.envBindings = {binding("A")};
        s.environmentPreview = previewWith({Kind::conflict, Kind::missingReference});
        // Offering an environment while none is active brings the "Default environment" segment;
        // the next case offers none and has no such segment.
        s.availableEnvironments = {"prod"};
        cases.push_back(
            {"conflicts", s, 1,
             "2 environment conflicts \u00b7 Workspaces/Shop \u00b7 Environment: Default environment \u00b7 "
             "1 secret",
             "A referenced vault item is unavailable \u00b7 Conflicting effective references. Review"});
    }
    {
        auto s = workspace();
        s.envBindings = {binding("A")};
        // Swapping missingReference for cliDisabled turns the wording from "conflicts" into the
        // broader "issues", while the count stays 2.
        s.environmentPreview = previewWith({Kind::conflict, Kind::cliDisabled});
        cases.push_back(
            {"issues", s, 1, "2 environment issues \u00b7 Workspaces/Shop \u00b7 1 secret",
             "CLI access is disabled for an effective item \u00b7 Conflicting effective references. Review"});
    }
    {
        auto s = workspace();
        s.envFiles = {envFile(".env", 1)};
        // The duplicate is recorded on the env file, by name, and the binding on the summary.
        // TOKEN is counted in both places, hence 1 + 1 = 2 secrets.
        s.envFiles[0].duplicateEnvBindingNames = {"TOKEN"};
        s.envBindings = {binding("TOKEN")};
        cases.push_back(
            {"duplicate", s, 1,
             "TOKEN also set in .env \u00b7 Workspaces/Shop \u00b7 .env \u00b7 2 secrets (1 binding + 1 from "
             "env files)",
             "Workspace secret binding TOKEN is also defined in .env. Remove TOKEN from .env. Or remove the "
             "TOKEN binding with its \u00d7"});
    }
    {
        auto s = workspace();
        cases.push_back({"nothing at all", s, 0, "Workspaces/Shop \u00b7 0 secrets", ""});
    }
    for (const auto& each : cases) {
        EXPECT_EQ(each.summary.attentionLevel(), each.attention) << each.what;
        EXPECT_EQ(each.summary.statusLine(), each.statusLine) << each.what;
        const auto guidance = each.summary.guidanceText();
        // An empty start means that no guidance is expected. It needs its own branch, since every
        // string starts with an empty one and the prefix check would pass for any text.
        if (each.guidanceStart.empty()) {
            EXPECT_FALSE(guidance) << each.what << ": " << guidance.value_or("");
        } else {
            ASSERT_TRUE(guidance) << each.what;
            EXPECT_TRUE(guidance->starts_with(each.guidanceStart)) << each.what << ": " << *guidance;
        }
    }
    // These indexes follow the order of the pushes above: 0 is the invalid config, 9 the duplicate
    // and 10 the bare workspace. A case inserted earlier shifts them.
    EXPECT_EQ(cases[0].summary.statusTitle(), "Needs attention");
    EXPECT_EQ(cases[9].summary.statusTitle(), "Needs attention");
    EXPECT_EQ(cases[9].summary.issueSummary(), "duplicate secret binding TOKEN in .env");
    EXPECT_EQ(cases[10].summary.statusTitle(), "Ready");
}

TEST(WorkspaceStatusTexts, SharingActionsAndLinks) {
    auto s = workspace();
    EXPECT_EQ(workspaceShareIssues(s),
              "No workspace secrets to share. Commit .quorvel/workspace.json and choose "
              "Update env files & agent rules on the receiving Mac.");
    s.envBindings = {binding("A")};
    // Here the missing folder blocks sharing although the only binding is unscoped, whereas the
    // attention count ignores that same combination.
    s.isWorkspaceFolderMissing = true;
    EXPECT_EQ(workspaceShareIssues(s),
              "Restore vault folder Workspaces/Shop before sharing workspace secrets.");
    s.isWorkspaceFolderMissing = false;
    s.missingQuorvelReferenceCount = 2;
    EXPECT_EQ(workspaceShareIssues(s), "Fix 2 missing Quorvel references before sharing.");
    s.missingQuorvelReferenceCount = 0;
    EXPECT_FALSE(workspaceShareIssues(s));

    using Action = WorkspaceGuidanceAction;
    // The text names three actions, but Setup is left out while the workspace is set up. Once
    // setup is missing, it is the only one offered.
    const std::string text = "Choose Setup, then Sync secrets with vault or Add secret bindings.";
    EXPECT_EQ(s.guidanceActions(text), (std::vector<Action>{Action::sync, Action::addBindings}));
    s.isSetupMissing = true;
    EXPECT_EQ(s.guidanceActions(text), std::vector<Action>{Action::setup});

    // Scheme and action are matched with case, so a capital letter in either gives no action, as
    // do an empty action and a foreign scheme.
    for (const auto& [link, action] : std::vector<std::pair<std::string, std::optional<Action>>>{
             {"quorvel-workspace-action://sync", Action::sync},
             {"quorvel-workspace-action://add-bindings", Action::addBindings},
             {"quorvel-workspace-action://Sync", std::nullopt},
             {"Quorvel-Workspace-Action://sync", std::nullopt},
             {"quorvel-workspace-action://", std::nullopt},
             {"https://sync", std::nullopt}}) {
        EXPECT_EQ(WorkspaceGuidanceActions::fromLink(link), action) << link;
    }
    // Each listed action must survive the trip to its raw value and back, so one added without a
    // matching parse fails here.
    for (const auto action : WorkspaceGuidanceActions::all) {
        EXPECT_EQ(WorkspaceGuidanceActions::fromRawValue(WorkspaceGuidanceActions::rawValue(action)), action);
    }
}

} // namespace
} // namespace quorvel
