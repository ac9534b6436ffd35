/*
 * Checks, word for word, the sentences a person reads before approving access. Each test builds
 * active grants with a small helper, asks for the prompt of one request and compares it with the
 * whole expected text or with a telling fragment. The expected texts have two parts: an optional
 * "Separate approval required" reason, drawn from how the request relates to the active grants,
 * and the sentence saying what will be granted. Nothing is stored or shared between tests, so the
 * order in which they run does not matter.
 */
#include "QuorvelBridgeHost/Preflight/AgentJITApprovalTexts.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using Capability = AgentJITCapability;
using std::nullopt;

// Sets the process name alone. The tests build their expected texts from this fingerprint's
// displayName(), so they do not depend on how that name is worded.
AgentJITCallerFingerprint caller() {
    AgentJITCallerFingerprint fingerprint;
    fingerprint.processName = "python3";
    return fingerprint;
}

// The folder goes through AgentJITFolderScope::fromPath, so a test may spell a path loosely: "Work
// / Team" and "Work/Team" come out as one scope, which a prompt below names once.
AgentJITGrant grant(std::optional<std::string> folder, std::set<Capability> capabilities) {
    return AgentJITGrant::make(
        {.folderScope = AgentJITFolderScope::fromPath(folder), .capabilities = std::move(capabilities)});
}

TEST(AgentJITApprovalTextsTests, FolderPromptExplainsWhyActiveGrantsDoNotCover) {
    const auto who = caller().displayName();
    // The closing sentence is common to the rows and only the folder label differs, so a row that
    // expects nothing but exec(...) says that no reason is put in front.
    const auto exec = [&](const std::string& label) {
        return "Allow " + who +
               " temporary access to CLI-enabled password, API key, certificate, and note items in " + label +
               " for 15 seconds, plus scoped list access. Environment: prod.";
    };
    const struct {
        const char* name;
        std::optional<std::string> folder;
        std::vector<AgentJITGrant> active;
        std::string expected;
    } cases[] = {
        {"no grants", "Projects", {}, exec("folder 'Projects' and its descendants")},
        {"covered",
         "Projects/app",
         {grant("Projects", {Capability::exec})},
         exec("folder 'Projects/app' and its descendants")},
        {"missing capability",
         "Projects/app",
         {grant("Projects", {Capability::list})},
         "Separate approval required: The active grant for Projects and its descendants allows list access; "
         "the "
         "requested exec capability requires separate approval. " +
             exec("folder 'Projects/app' and its descendants")},
        {"broader",
         "Projects",
         {grant("Projects/app", {Capability::exec})},
         "Separate approval required: The requested scope Projects and its descendants is broader than the "
         "active "
         "grant scope Projects/app and its descendants. Approval extends access beyond the active subtree to "
         "additional descendants. " +
             exec("folder 'Projects' and its descendants")},
        {"outside, the root",
         nullopt,
         {grant("Work / Team", {Capability::exec}), grant("Work/Team", {Capability::exec})},
         "Separate approval required: The requested scope Root only is outside the active grant scopes "
         "Work/Team and "
         "its descendants because unrelated folder trees are isolated. " +
             exec("Root only")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The environment text is passed with its leading space because the expected sentence
        // continues with it right after the full stop.
        EXPECT_EQ(folderScopeApprovalMessage(caller(), c.folder, "15 seconds", "exec", c.active,
                                             " Environment: prod.", ""),
                  c.expected);
    }
}

// A request that names items gets a grant of those items alone: its prompt
// promises no folder, and another item of the folder asks again.
TEST(AgentJITApprovalTextsTests, APromptForNamedItemsGrantsThoseItemsNotTheirFolder) {
    const auto who = caller().displayName();
    AgentJITGrant itemGrant = grant("Projects", {Capability::exec});
    // Swaps the folder scope made by the helper for an item scope, here an empty one. The grant
    // then counts as exact-item authority, although it was built for "Projects".
    itemGrant.resourceScope.scope = AgentJITResourceScope::Items{};
    const struct {
        const char* name;
        std::optional<std::string> folder;
        std::string command;
        // Number of named items. Zero asks for the folder and its descendants, 1 gives the
        // singular wording, and 2 puts the number into the sentence.
        std::size_t items;
        std::vector<AgentJITGrant> active;
        std::string expected;
    } cases[] = {
        {"one item",
         "Projects",
         "exec",
         1,
         {},
         "Allow " + who +
             " temporary access to the exact CLI-enabled Vault item shown in folder 'Projects' "
             "for 15 seconds, plus scoped list access. Environment: prod."},
        {"two items at the top level",
         nullopt,
         "exec",
         2,
         {},
         "Allow " + who +
             " temporary access to the 2 exact CLI-enabled Vault items shown in Root only for "
             "15 seconds, plus scoped list access. Environment: prod."},
        {"a list of one item beside the grant of another",
         "Projects",
         "list",
         1,
         {itemGrant},
         "Separate approval required: This request adds exact-item authority not covered by active grants. "
         "Allow " +
             who +
             " temporary scoped list access to the exact CLI-enabled Vault item shown in folder "
             "'Projects' for 15 seconds. Environment: prod."},
        {"a folder beside a grant of items in it",
         "Projects",
         "exec",
         0,
         {itemGrant},
         "Allow " + who +
             " temporary access to CLI-enabled password, API key, certificate, and note items "
             "in folder 'Projects' and its descendants for 15 seconds, plus scoped list access. "
             "Environment: prod."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto prompt = folderScopeApprovalMessage(caller(), c.folder, "15 seconds", c.command, c.active,
                                                       " Environment: prod.", "", c.items);
        EXPECT_EQ(prompt, c.expected);
        // The row with zero items asks for a folder and must mention its descendants, so the check
        // applies to the item rows alone.
        if (c.items > 0) {
            EXPECT_EQ(prompt.find("descendants"), std::string::npos);
        }
    }
}

TEST(AgentJITApprovalTextsTests, AllFoldersPromptNamesExpansionsAndUncoveredScopes) {
    const auto base =
        "Allow " + caller().displayName() +
        " temporary scoped list access to CLI-enabled Vault item metadata across all resolved folders "
        "for 1 minutes. Secret values are not included.";
    // Root, B and A fall into different groups once A/x is active: A is an ancestor of A/x and
    // becomes an expansion, while Root and B are uncovered. Root counts as "Root only", not as the
    // ancestor of everything.
    const std::vector requested{AgentJITFolderScope::root(), AgentJITFolderScope::folder("B"),
                                AgentJITFolderScope::folder("A")};
    EXPECT_EQ(allFoldersApprovalMessage(caller(), "1 minutes", requested, {}, "", ""), base);
    EXPECT_EQ(
        allFoldersApprovalMessage(caller(), "1 minutes", requested, {AgentJITFolderScope::folder("A/x")}, "",
                                  ""),
        "Separate approval required: Broader ancestor expansions A and its descendants extend access beyond "
        "active child subtrees A/x and its descendants to additional descendants. Separate uncovered scopes "
        "Root only, B and its descendants require approval because unrelated folder trees are isolated. The "
        "active grant covers A/x and its descendants. " +
            base);
    // Neither C nor D contains the other, so there is no expansion to name and the shorter reason
    // is used.
    EXPECT_EQ(
        allFoldersApprovalMessage(caller(), "1 minutes", {AgentJITFolderScope::folder("C")},
                                  {AgentJITFolderScope::folder("D")}, "", ""),
        "Separate approval required: This request adds folder scopes C and its descendants. The active grant "
        "covers D and its descendants. Separate approval is needed because unrelated folder trees are "
        "isolated. " +
            base);
}

TEST(AgentJITApprovalTextsTests, HeldCapabilitiesAreSortedAndJoined) {
    const auto conflict =
        scopeConflict("A", false, {grant("A", {Capability::list, Capability::mcpAdmission})});
    // Stops here when there is no conflict, since the next line dereferences it.
    ASSERT_TRUE(conflict);
    EXPECT_EQ(conflict->kind, AgentJITScopeConflict::Kind::missingCapability);
    // Exec is requested while list and mcpAdmission are held, so the reason names the two held
    // capabilities, joined with "and".
    EXPECT_NE(folderScopeApprovalMessage(caller(), "A", "1 minutes", "exec",
                                         {grant("A", {Capability::list, Capability::mcpAdmission})}, "", "")
                  .find("allows list and mcp-admission access"),
              std::string::npos);
}

} // namespace
} // namespace quorvel
