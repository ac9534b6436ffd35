/*
 * Feeds hand-made grants into AgentGrantList and compares the rows that come out: how filters
 * narrow them, how live and ended grants part, where session headings fall and where a person's
 * SSH rows go. Small builders make one grant from a number and an age, a Cells value holds the
 * inputs, and its list() is called again after a change. ids() then cuts the rows down to short
 * text, so one comparison checks kind, identity and order together. Ages count back from one
 * shared now, which the list is given as well.
 */
#include "KeysteadUI/AccessCenter/Models/AgentGrantList.hpp"

#include "AccessTestIds.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace quorvel {
namespace agent_grant_list_tests {

using namespace std::chrono_literals;

using access_test_ids::now;
using access_test_ids::uuid;

// Expiry follows creation by one hour, so the age alone decides whether the grant is live: 5min
// leaves 55 minutes, while 90min gives a grant that ended 30 minutes ago. Passing nullopt as the
// session leaves out the runtime context altogether.
AgentJITGrant grant(int n, std::chrono::minutes age, std::optional<std::string> session = "s1",
                    std::optional<std::string> scope = std::nullopt) {
    AgentJITCallerFingerprint caller;
    caller.sessionScope = std::move(scope);
    return AgentJITGrant::make({
        .id = uuid(n),
        .agentName = "Codex",
        .callerFingerprint = caller,
        .capabilities = {AgentJITCapability::exec},
        .createdAt = now - age,
        .expiresAt = now - age + 1h,
        .agentRuntimeContext =
            session ? std::optional(AgentRuntimeContext("codex", *session, std::nullopt, std::nullopt,
                                                        std::nullopt, std::nullopt))
                    : std::nullopt,
    });
}

// Expiry counts from now rather than from creation, so the age moves the row in the order but
// never ends the grant.
MCPHTTPGrantSummary http(int n, std::string workspace, std::chrono::minutes age) {
    MCPHTTPGrantSummary made;
    made.id = uuid(n);
    made.principal.binding.identity = {std::move(workspace), "github"};
    made.createdAt = now - age;
    made.expiresAt = now + 1h;
    return made;
}

// The approval and key ids are offset from the grant's number to stay distinct: grant 6 gets
// approval 506 and key 606, and the item focus test relies on the latter.
SSHJITGrant sshGrant(int n, SSHJITCallerScopeKind kind, std::string scope, std::chrono::minutes age) {
    SSHJITGrant made;
    made.id = uuid(n);
    made.approvalID = uuid(n + 500);
    made.keyID = uuid(n + 600);
    made.createdAt = now - age;
    made.approvedExpiresAt = now + 1h;
    made.effectiveExpiresAt = now + 1h;
    made.caller.scopeID = std::move(scope);
    made.caller.scopeKind = kind;
    made.caller.displayName = "zsh";
    return made;
}

// The cells a test changes, and the list made from them.
struct Cells {
    std::vector<AgentJITGrant> grants;
    std::vector<SSHJITPendingRequest> pending;
    std::vector<SSHJITGrant> sshGrants;
    std::vector<SSHJITTerminalAttempt> attempts;
    std::vector<MCPHTTPGrantSummary> httpGrants;
    std::set<platform::Uuid> flagged;
    std::vector<AgentLineageRecord> lineage;
    std::vector<MCPProxyWorkspaceChip> workspaces = {{"~/shop", "shop"}, {"~/blog", "blog"}};
    std::map<platform::Uuid, std::string> grantWorkspaces;
    std::optional<AccessInsightFocus> focus;
    bool includeHuman = false;
    bool flaggedOnly = false;
    MCPGrantSourceFilter source = MCPGrantSourceFilter::all;
    // This value and the one for the session mean no narrowing; a test puts a workspace path or a
    // session id in their place.
    std::string workspace = "all-workspaces";
    std::string session = "all-sessions";
    std::int64_t limit = 20;

    // The limit goes in twice, so one number sets the page size of both the live rows and the
    // history. The home folder is what lets "~/shop" match an http grant's "/home/sam/shop".
    AgentGrantList list() const {
        return AgentGrantList({grants, pending, sshGrants, attempts, httpGrants, flagged, lineage, workspaces,
                               grantWorkspaces, focus, includeHuman, flaggedOnly, source, workspace, session,
                               limit, limit, "/home/sam", now});
    }
};

// Keeps the kind before the first colon and the last two characters, so an id that starts with
// "ssh-grant:" and ends in "05" becomes "ssh-grant:05". Rows of one kind in one test therefore
// need numbers that differ in their last two digits.
std::vector<std::string> ids(const std::vector<AgentGrantListItem>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) {
        out.push_back(row.id.substr(0, row.id.find(':')) + ":" + row.id.substr(row.id.size() - 2));
    }
    return out;
}

TEST(AgentGrantList, WorkspaceAndSourceNarrowEveryKindOfRow) {
    Cells cells;
    cells.grants = {grant(1, 5min, "s1", "tty:a"), grant(2, 10min, "s1", "tty:b")};
    cells.grantWorkspaces = {{uuid(1), "~/shop"}, {uuid(2), "~/blog"}};
    cells.httpGrants = {http(3, "/home/sam/shop", 1min), http(4, "/home/sam/blog/api", 2min)};
    cells.sshGrants = {sshGrant(5, SSHJITCallerScopeKind::agentProcess, "tty:a", 3min),
                       sshGrant(6, SSHJITCallerScopeKind::agentProcess, "tty:b", 4min),
                       sshGrant(7, SSHJITCallerScopeKind::terminal, "tty:c", 6min)};
    // The kinds are mixed and ordered by age, from 1min to 10min. Grant 7, at 6min, would stand
    // between the last two rows if terminals counted.
    EXPECT_EQ(ids(cells.list().visibleActiveRows),
              (std::vector<std::string>{"http:03", "http:04", "ssh-grant:05", "ssh-grant:06", "grant:01",
                                        "grant:02"}))
        << "a person's terminal is not an agent's row";

    // The rows reach the workspace by different routes: the http row carries its path, grant 1 is
    // looked up in grantWorkspaces, and SSH grant 5 is tied to it only by sharing the scope
    // "tty:a" with grant 1.
    cells.workspace = "~/shop";
    EXPECT_EQ(ids(cells.list().visibleActiveRows),
              (std::vector<std::string>{"http:03", "ssh-grant:05", "grant:01"}));
    cells.workspace = "all-workspaces";

    const struct {
        MCPGrantSourceFilter source;
        bool flaggedOnly;
        std::vector<std::string> rows;
    } cases[] = {
        {MCPGrantSourceFilter::mcpProxy, false, {"http:03", "http:04"}},
        {MCPGrantSourceFilter::directAgents, false, {"ssh-grant:05", "ssh-grant:06", "grant:01", "grant:02"}},
        {MCPGrantSourceFilter::quorvelMCP, false, {}},
        {MCPGrantSourceFilter::all, true, {"grant:02"}},
    };
    // Set for all the cases, yet the first two still expect unflagged rows: the set narrows
    // nothing until flaggedOnly is on.
    cells.flagged = {uuid(2)};
    for (const auto& testCase : cases) {
        cells.source = testCase.source;
        cells.flaggedOnly = testCase.flaggedOnly;
        const auto list = cells.list();
        EXPECT_EQ(ids(list.visibleActiveRows), testCase.rows) << label(testCase.source);
        EXPECT_TRUE(list.grantFiltersActive) << label(testCase.source);
    }
}

TEST(AgentGrantList, StateSplitsLiveRowsFromHistoryAndPagesEach) {
    Cells cells;
    // Created 10 minutes ago, this grant would run for another 50, so only revokedAt can move it
    // to the history.
    auto revoked = grant(2, 10min);
    revoked.revokedAt = now - 1min;
    auto endedSSH = sshGrant(6, SSHJITCallerScopeKind::agentProcess, "", 4min);
    endedSSH.revokedAt = now - 1min;
    cells.grants = {grant(1, 5min), revoked, grant(3, 90min), grant(4, 1min)};
    cells.sshGrants = {endedSSH};
    cells.limit = 1;
    const auto list = cells.list();
    // Grants 1 and 4 are live; 2 and SSH grant 6 are revoked and 3 has expired. The totals count
    // them before the limit of 1 cuts the pages.
    EXPECT_EQ(list.liveTotal, 2);
    EXPECT_EQ(list.historyTotal, 3);
    EXPECT_EQ(ids(list.visibleActiveRows), std::vector<std::string>{"grant:04"});
    // Grants 6 and 2 were revoked at the same moment, so it is the later creation, 4 minutes ago
    // against 10, that puts 6 on the page.
    EXPECT_EQ(ids(list.visibleInactiveRows), std::vector<std::string>{"ssh-grant:06"});
    std::vector<std::string> sorted;
    for (const auto& item : list.sortedAgentGrants) {
        // The text of a UUID has 36 characters, so starting at 34 leaves the last two. Four
        // entries come out despite the limit of 1: this list is not paged.
        sorted.push_back(item->id.uppercaseString().substr(34));
    }
    EXPECT_EQ(sorted, (std::vector<std::string>{"04", "01", "02", "03"})) << "active first, newest first";
}

TEST(AgentGrantList, SessionHeadersOpenEachRunOfOneSession) {
    Cells cells;
    // By age the order is alpha, the http row, alpha, beta. The http row has no session, so it
    // splits alpha's run in two.
    cells.grants = {grant(1, 1min, "alpha"), grant(2, 3min, "alpha"), grant(3, 5min, "beta")};
    cells.httpGrants = {http(9, "/home/sam/shop", 2min)};
    auto rows = ids(cells.list().visibleActiveRows);
    EXPECT_EQ(rows, (std::vector<std::string>{"session:01", "grant:01", "http:09", "session:02", "grant:02",
                                              "session:03", "grant:03"}))
        << "an interrupted run of a session gets a heading again, named by the row it opens";

    cells.grants.pop_back();
    EXPECT_EQ(ids(cells.list().visibleActiveRows),
              (std::vector<std::string>{"grant:01", "http:09", "grant:02"}))
        << "one session needs no heading";
    // Choosing a session brings the headings back even though alpha is the only one left, and the
    // http row stays although it belongs to no session.
    cells.session = "alpha";
    const auto chosen = cells.list();
    EXPECT_EQ(ids(chosen.visibleActiveRows),
              (std::vector<std::string>{"session:01", "grant:01", "http:09", "session:02", "grant:02"}));
    ASSERT_EQ(chosen.sessionFilterOptions.size(), 1u);
    EXPECT_EQ(chosen.sessionFilterOptions[0].id, "alpha");
}

TEST(AgentGrantList, PeoplesSSHRowsGoToTheDirectCLIColumnOnlyWhenShown) {
    Cells cells;
    cells.sshGrants = {sshGrant(5, SSHJITCallerScopeKind::terminal, "tty:c", 3min),
                       sshGrant(6, SSHJITCallerScopeKind::sharedIDEProcess, "ide", 4min)};
    EXPECT_TRUE(cells.list().humanSSHListItems.empty());
    cells.includeHuman = true;
    const auto list = cells.list();
    EXPECT_EQ(ids(list.humanSSHListItems), std::vector<std::string>{"ssh-grant:05"});
    EXPECT_EQ(ids(list.filteredSSHListItems), std::vector<std::string>{"ssh-grant:06"});

    // 606 is the key id that sshGrant gives to grant 6; the focus names the key, not the grant.
    cells.focus = AccessInsightFocus::item({"ssh", uuid(606).lowercaseString(), "deploy", std::nullopt});
    EXPECT_EQ(ids(cells.list().filteredSSHListItems), std::vector<std::string>{"ssh-grant:06"})
        << "an item focus keeps the grant of that key";
    cells.focus = AccessInsightFocus::folder(AgentJITFolderScope::root());
    EXPECT_TRUE(cells.list().filteredSSHListItems.empty()) << "a folder focus hides SSH rows";
}

} // namespace agent_grant_list_tests
} // namespace quorvel
