#include "KeysteadUI/AccessCenter/Models/AccessCenterSupport.hpp"
#include "KeysteadUI/AccessCenter/Models/AccessCenterWorkspaceOptions.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

namespace quorvel {
namespace access_center_workspace_tests {

using namespace std::chrono_literals;

// A fixed instant, so that creation times, expiries and the expected choices do not depend on when
// the tests run.
const platform::Date now = platform::dateFromSecondsSince1970(1'800'000'000);

// Makes a grant that is live at now: created an hour before and ending an hour after. The number
// is padded to twelve digits to fill the last group of the UUID, so 2 gives an ID ending in
// 000000000002. It must not be negative, since a minus sign would take a digit's place and the
// parse result is dereferenced unchecked.
AgentJITGrant grantIn(int n, std::optional<std::string> directory) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    AgentJITCallerFingerprint caller;
    caller.processName = "agent";
    caller.workingDirectory = std::move(directory);
    return AgentJITGrant::make({.id = *platform::Uuid::parse(text),
                                .agentName = "Agent",
                                .callerFingerprint = caller,
                                .capabilities = {AgentJITCapability::exec},
                                .createdAt = now - 1h,
                                .expiresAt = now + 1h});
}

// Every path counts as an existing directory unless it is listed in missing, compared as an exact
// string.
AccessCenterWorkspaceOptions options(const std::vector<std::string>& candidates,
                                     const std::vector<AgentJITGrant>& grants = {},
                                     std::set<std::string> missing = {}) {
    const std::vector<MCPHTTPGrantSummary> http;
    return AccessCenterWorkspaceOptions::make(
        {.candidateRoots = candidates,
         .httpGrants = http,
         .grants = grants,
         .homeDirectory = "/Users/u",
         .isExistingDirectory = [missing](const std::string& path) { return !missing.contains(path); },
         .now = now});
}

TEST(AccessCenterWorkspaceOptions, SpellingsOfOneFolderMakeOneChipAndHomeIsTilde) {
    // The first three candidates differ only by a "." component or a trailing slash, so they
    // collapse into one ID. The known IDs keep the candidates' order, while the chips put home
    // first although it was given last.
    const auto made = options({"/Users/u/src/app", "/Users/u/src/./app", "/Users/u/src/app/", "/Users/u"});
    ASSERT_EQ(made.knownIDs, (std::vector<std::string>{"~/src/app", "~"}));
    EXPECT_EQ(made.chips[0], (MCPProxyWorkspaceChip{"~", "~"}));
    EXPECT_EQ(made.chips[1], (MCPProxyWorkspaceChip{"~/src/app", "app"}));
}

TEST(AccessCenterWorkspaceOptions, LabelsAreTheShortestUniqueTailsAndDeletedFoldersGo) {
    // Two folders end in "web", so each takes one more component to be told apart, while "api" is
    // unique as it is. The expected chips follow their labels, not their paths: c/api comes
    // between a/web and b/web.
    const auto made = options({"/Users/u/a/web", "/Users/u/b/web", "/Users/u/c/api", "/Users/u/gone"}, {},
                              {"/Users/u/gone"});
    std::vector<std::string> labels;
    for (const auto& chip : made.chips) {
        labels.push_back(chip.label);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"a/web", "api", "b/web"}));
}

TEST(AccessCenterWorkspaceOptions, GrantsBelongToTheLongestKnownFolderOrTheirOwn) {
    // The second grant lies under both known folders, and the deeper one, ~/work/app, must win
    // over ~/work. The first and third lie under neither and keep their own directory, with the
    // tilde only inside home. A grant without a directory goes to home.
    const std::vector<AgentJITGrant> grants = {grantIn(1, "/opt/tools/x"),
                                               grantIn(2, "/Users/u/work/app/src"),
                                               grantIn(3, "/Users/u/notes"), grantIn(4, std::nullopt)};
    const auto made = options({"/Users/u/work", "/Users/u/work/app"}, grants);
    EXPECT_EQ(made.grantWorkspaceIDs.at(grants[0].id), "/opt/tools/x");
    EXPECT_EQ(made.grantWorkspaceIDs.at(grants[1].id), "~/work/app");
    EXPECT_EQ(made.grantWorkspaceIDs.at(grants[2].id), "~/notes");
    EXPECT_EQ(made.grantWorkspaceIDs.at(grants[3].id), "~");
}

TEST(AccessCenterWorkspaceOptions, TheFirstChoiceIsTheOnlyWorkspaceOtherThanHome) {
    // Home does not count as a rival: one other folder is chosen with or without it. With two
    // other folders and no grants there is no single answer, so the choice falls to all
    // workspaces.
    EXPECT_EQ(options({"/Users/u/work/app"}).initialSelection({}, "/Users/u", now), "~/work/app");
    EXPECT_EQ(options({"/Users/u", "/Users/u/work/app"}).initialSelection({}, "/Users/u", now), "~/work/app");
    EXPECT_EQ(options({"/Users/u/a", "/Users/u/b"}).initialSelection({}, "/Users/u", now), "all-workspaces");
    EXPECT_EQ(label(MCPGrantSourceFilter::directAgents), "Direct agents");
}

// The newest MCP proxy grant's workspace comes first; a grant of Quorvel's
// own MCP server, however new, is no proxy grant and chooses nothing.
TEST(AccessCenterWorkspaceOptions, TheFirstChoiceIsTheNewestMCPProxyGrantsWorkspace) {
    // Builds a grant with an MCP runtime context, leaving the agent ID and the capabilities to
    // tell the kinds apart. The context's UUID is put together by appending n to eleven zeros, so
    // n must be a single digit here.
    const auto throughMCP = [](int n, std::string directory, std::optional<std::string> agentID,
                               std::set<AgentJITCapability> capabilities, platform::Date created) {
        auto made = grantIn(n, std::move(directory));
        made.capabilities = std::move(capabilities);
        made.createdAt = created;
        made.agentRuntimeContext =
            AgentRuntimeContext("claude-code", "mcp:00000000-0000-4000-8000-00000000000" + std::to_string(n),
                                std::nullopt, std::move(agentID), "quorvel-mcp", std::nullopt);
        return made;
    };
    // Counts through its admission capability, with no agent ID. Its directory is a subfolder, so
    // the selection has to map it back to the known folder ~/a.
    const auto admission =
        throughMCP(1, "/Users/u/a/src", std::nullopt, {AgentJITCapability::mcpAdmission}, now - 2h);
    // Counts through its "proxy:" agent ID although its capability is plain exec. It is an hour
    // older than the admission grant.
    const auto proxied = throughMCP(2, "/Users/u/b", "proxy:docs", {AgentJITCapability::exec}, now - 3h);
    // The newest of the three, but with neither mark, so it must be passed over.
    const auto ownServer = throughMCP(3, "/Users/u/b", std::nullopt, {AgentJITCapability::exec}, now - 1h);
    const auto made = options({"/Users/u/a", "/Users/u/b"});
    // The admission grant stands last in the list and still wins, so creation time decides and not
    // position. Taking it away leaves the proxied grant, and taking that away too leaves two equal
    // folders and no choice.
    EXPECT_EQ(made.initialSelection({ownServer, proxied, admission}, "/Users/u", now), "~/a");
    EXPECT_EQ(made.initialSelection({ownServer, proxied}, "/Users/u", now), "~/b");
    EXPECT_EQ(made.initialSelection({ownServer}, "/Users/u", now), "all-workspaces");
}

TEST(FileActivityDirectoryGroup, GroupsByFolderWithTheRootNamed) {
    AgentFileActivityEvent top;
    top.path = "/Users/u/app/.env";
    top.workspaceRelativePath = ".env";
    AgentFileActivityEvent nested;
    nested.path = "/Users/u/app/config/db/secrets.yml";
    nested.workspaceRelativePath = "config/db/secrets.yml";
    // Has no workspace-relative path, so its folder comes from the full path: /tmp/x.txt is
    // grouped under "tmp", without the leading slash.
    AgentFileActivityEvent outside;
    outside.path = "/tmp/x.txt";
    const auto groups = FileActivityDirectoryGroup::group({top, nested, outside});
    std::vector<std::string> folders;
    for (const auto& group : groups) {
        folders.push_back(group.directory);
    }
    EXPECT_EQ(folders, (std::vector<std::string>{"Workspace root", "config/db", "tmp"}));
}

} // namespace access_center_workspace_tests
} // namespace quorvel
