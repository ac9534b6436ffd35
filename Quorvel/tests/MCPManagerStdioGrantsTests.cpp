/*
 * Checks how an agent grant held for the stdio proxy becomes a view in the MCP manager, and how a
 * request to revoke one becomes a prepared change. The grants carry fixed ids and one fixed
 * expiry, so expected values can be written out. In the revocation test the callbacks work on the
 * test's own locals: one list stands for what the bridge holds, another records each revocation. A
 * change is prepared first and validated or applied later, and the held list is altered in
 * between.
 */
#include "Quorvel/MCPManager/MCPManagementChangePreparation.hpp"
#include "Quorvel/MCPManager/MCPManagerSources.hpp"
#include "Quorvel/MCPManager/MCPManagerStdioGrants.hpp"

#include "KeysteadBridge/Agent/AgentRuntimeContext.hpp"
#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPUpstreamModel.hpp"

#include "Platform/Files/Date.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvel::MCPManagerStdioGrantsTests_tests {

using Case = MCPManagementError::Case;
using Kind = MCPManagementOperationKind;

// The number becomes the last digit of the UUID, so it must stay within 0 to 9: 3 ends the id in
// 0003, while 10 would make the last group 13 digits long and the parsed result is dereferenced
// unchecked.
platform::Uuid grantID(int n) {
    return *platform::Uuid::parse("B2000000-0000-4000-8000-00000000000" + std::to_string(n));
}

// Without an agent id the grant gets no runtime context at all, which is a different case from a
// context whose id lacks the proxy prefix.
AgentJITGrant grantOf(int n, std::optional<std::string> agentID, std::optional<std::string> directory) {
    AgentJITGrant::Fields fields;
    fields.id = grantID(n);
    fields.agentName = "Codex";
    fields.expiresAt = platform::dateFromSecondsSinceReferenceDate(1000);
    fields.callerFingerprint.processName = "quorvel";
    fields.callerFingerprint.workingDirectory = std::move(directory);
    if (agentID) {
        fields.agentRuntimeContext = AgentRuntimeContext(std::nullopt, "session", std::nullopt,
                                                         std::move(agentID), "quorvel-mcp", std::nullopt);
    }
    return AgentJITGrant::make(std::move(fields));
}

TEST(MCPManagerStdioGrants, AProxyGrantListsAsItsServerInTheWorkspaceItsCallerWorkedIn) {
    // Kept as recorded for the workspace, cleaned for the server's id.
    const MCPManagerGrantView view = mcpStdioGrantView(grantOf(1, "proxy:filesystem", "/work/app/../app/"));
    EXPECT_EQ(view.id, grantID(1));
    EXPECT_EQ(view.serverName, "filesystem");
    EXPECT_EQ(view.clientLabel, "Codex");
    EXPECT_EQ(view.transport, MCPUpstreamTransport::stdio);
    EXPECT_EQ(view.workspacePath, "/work/app/../app/");
    EXPECT_EQ(view.workspaceID, MCPManagerSources::workspaceID("/work/app/../app/"));
    // The ".." cancels the "app" before it and the trailing slash goes, so "/work/app/../app/"
    // yields the server id of "/work/app".
    EXPECT_EQ(view.serverID, mcpStableID("/work/app", "filesystem"));
    EXPECT_EQ(view.scopeLabel, "STDIO child");
    EXPECT_EQ(view.expiresAt, platform::dateFromSecondsSinceReferenceDate(1000));
    EXPECT_FALSE(view.issuedAt);
    EXPECT_FALSE(view.approvalOrigin);
    EXPECT_TRUE(view.credentialLabels.empty());

    // With no working directory there is nothing to derive either id from, so both stay unset
    // instead of being computed from an empty path.
    const MCPManagerGrantView nowhere = mcpStdioGrantView(grantOf(2, "proxy:docs", std::nullopt));
    EXPECT_EQ(nowhere.scopeLabel, "Unknown workspace");
    EXPECT_FALSE(nowhere.serverID);
    EXPECT_FALSE(nowhere.workspaceID);
    EXPECT_FALSE(nowhere.workspacePath);
    EXPECT_EQ(mcpStdioGrantView(grantOf(3, std::nullopt, "/w")).serverName, "");
    // "prox" has four characters against the six of "proxy:", so cutting off the prefix without
    // checking for it would run past the end.
    EXPECT_EQ(mcpStdioGrantView(grantOf(4, "prox", "/w")).serverName, "");

    struct Listed {
        std::optional<std::string> agentID;
        bool proxy;
    };
    // The match is on the whole prefix, colon and lower case included; an empty server name after
    // it still counts as a proxy grant.
    for (const Listed& listed : std::vector<Listed>{{"proxy:docs", true},
                                                    {"proxy:", true},
                                                    {"proxydocs", false},
                                                    {"Proxy:docs", false},
                                                    {std::nullopt, false}}) {
        SCOPED_TRACE(listed.agentID.value_or("no context"));
        EXPECT_EQ(isMCPStdioProxyGrant(grantOf(5, listed.agentID, "/w")), listed.proxy);
    }
}

// Only a grant the bridge still holds for the stdio proxy is revoked, and
// the check runs again right before the revocation.
TEST(MCPManagerStdioGrants, RevokingCallsTheBridgeOnlyForAProxyGrantItStillHolds) {
    std::vector<AgentJITGrant> held{grantOf(1, "proxy:docs", "/w"), grantOf(2, "codex-session", "/w")};
    std::vector<platform::Uuid> revoked;
    // Stays false to the end, so each revocation below goes through while MCP access is reported
    // as off.
    bool accessEnabled = false;
    // The callbacks capture by reference, so a later change to the held list is seen by changes
    // that were prepared earlier.
    const MCPManagementChangePreparation preparation(
        {.accessEnabled = [&] { return accessEnabled; },
         .unlocked = [] { return true; },
         .agentGrants = {.active = [&] { return held; },
                         .revoke = [&](const platform::Uuid& id) { revoked.push_back(id); }}});
    const auto revoke = [&](int n, std::optional<MCPUpstreamTransport> transport) {
        MCPManagementOperationRequest request;
        request.kind = Kind::revoke;
        request.grantID = grantID(n);
        request.transport = transport;
        return preparation.prepare(request);
    };
    const MCPPreparedManagementChange change = revoke(1, MCPUpstreamTransport::stdio);
    EXPECT_EQ(change.preview, "Revoke STDIO MCP grant " + grantID(1).uppercaseString() +
                                  ". Its managed child process will stop.");
    change.validate();
    EXPECT_EQ(change.apply(), "STDIO grant revoked.");
    // One entry after both calls: validating checks the grant without revoking it.
    EXPECT_EQ(revoked, std::vector<platform::Uuid>{grantID(1)});

    // Named without its transport, or as an HTTP grant, the proxy's grant is
    // still revoked as the proxy's: the HTTP authority does not know it.
    for (const auto transport :
         {std::optional<MCPUpstreamTransport>(), std::optional(MCPUpstreamTransport::http)}) {
        const MCPPreparedManagementChange unnamed = revoke(1, transport);
        EXPECT_EQ(unnamed.apply(), "STDIO grant revoked.");
    }
    EXPECT_EQ(revoked, (std::vector<platform::Uuid>{grantID(1), grantID(1), grantID(1)}));
    // Grant 2 is held, but "codex-session" is no proxy id, so it gets the general wording. Only
    // the preview is read, so nothing is added to the record.
    EXPECT_EQ(revoke(2, std::nullopt).preview,
              "Revoke MCP grant " + grantID(2).uppercaseString() + ". New calls require admission.");
    // Grant 2 is held but not the proxy's, and grant 3 is not held at all. Both can be prepared,
    // and both are refused as not found on validation.
    for (const int other : {2, 3}) {
        const MCPPreparedManagementChange refused = revoke(other, MCPUpstreamTransport::stdio);
        try {
            refused.validate();
            // Without this line a validation that throws nothing would let the test pass.
            ADD_FAILURE() << "validated";
        } catch (const MCPManagementError& error) {
            EXPECT_EQ(error.kind(), Case::notFound);
        }
    }
    // The first change was validated and applied while grant 1 was held; emptying the list makes
    // the check inside a second apply fail.
    held.clear();
    try {
        (void)change.apply();
        ADD_FAILURE() << "applied";
    } catch (const MCPManagementError& error) {
        EXPECT_EQ(error.kind(), Case::notFound);
    }
    // Three are left from the first apply and the two in the loop; a fourth would mean the bridge
    // was called before the check.
    EXPECT_EQ(revoked.size(), 3U) << "nothing more once the bridge no longer holds it";
}

} // namespace quorvel::MCPManagerStdioGrantsTests_tests
