/*
 * Checks how one recorded MCP call is turned into the command event kept for agent activity. Both
 * tests start from the same successful call. The first compares the whole resulting event, and the
 * second changes one field of a fresh copy per case and looks at the parts that should follow from
 * it. Together they fix how transport, outcome, grants and texts decide the event's session,
 * agent, command and error code.
 */
#include "KeysteadBridge/MCP/Activity/MCPHTTPActivityRecording.hpp"

#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// A sorts before B, but the activity lists B first. That lets the tests tell a choice by value
// from a choice by position.
const platform::Uuid grantA = *platform::Uuid::parse("0A000000-0000-4000-8000-000000000000");
const platform::Uuid grantB = *platform::Uuid::parse("B0000000-0000-4000-8000-000000000000");
// Given in lower case on purpose: the call identifier must print it in upper case.
const platform::Uuid eventID = *platform::Uuid::parse("c1d2e3f4-0000-4000-8000-00000000abcd");

// The baseline sets no transport, and the first test expects the HTTP form of the event for it.
MCPHTTPActivityEvent activity() {
    return {eventID,
            *platform::parseISO8601("2026-03-04T05:06:07Z"),
            "server-id-1",
            "github",
            "/home/dev/project",
            "search_issues",
            MCPHTTPActivityOutcome::succeeded,
            "codex",
            {grantB, grantA},
            std::nullopt,
            std::nullopt};
}

TEST(MCPHTTPActivityRecordingTests, AnHTTPCallBecomesOneProxyCommandEvent) {
    const MCPHTTPActivityEvent event = activity();
    const std::string call = "mcp-call:C1D2E3F4-0000-4000-8000-00000000ABCD";
    EXPECT_EQ(MCPHTTPActivityRecording::callIdentifier(event), call);

    AgentCommandEvent expected;
    expected.id = eventID;
    expected.recordedAt = event.recordedAt;
    expected.agentPlatform = "codex";
    expected.sessionID = "mcp-http";
    // The call identifier serves as both turn and tool use, so the two fields lead back to the
    // same call.
    expected.turnID = call;
    expected.agentID = "http:github";
    expected.agentType = "quorvel-mcp";
    expected.toolUseID = call;
    // The single grant is A, although it stands second in the activity; the full list further down
    // keeps the order B, A.
    expected.agentJITGrantID = grantA;
    expected.captureSource = AgentCommandCaptureSource::mcpProxy;
    expected.workingDirectory = "/home/dev/project";
    expected.executable = "github";
    expected.arguments = {"mcp-tool", "search_issues"};
    expected.command = "MCP HTTP tool";
    expected.mcpProxyOutcome = MCPProxyCallOutcome::succeeded;
    expected.mcpProxyGrantIDs = std::vector<platform::Uuid>{grantB, grantA};
    EXPECT_EQ(AgentCommandEvent::fromMCPHTTPActivity(event), expected);
}

// Each case pairs a change to the baseline with the checks that the change should affect.
TEST(MCPHTTPActivityRecordingTests, TransportOutcomeAndTextsShapeTheEvent) {
    struct Case {
        std::string name;
        std::function<void(MCPHTTPActivityEvent&)> change;
        std::function<void(const AgentCommandEvent&)> check;
    };
    // Stdio drops the session and uses the "proxy:" prefix, while SSE is recorded like HTTP.
    // Failed and incomplete calls leave the proxy outcome unset; an exited child has its own
    // value. A reason of 70 characters is cut to 64.
    const std::vector<Case> cases = {
        {"a stdio call", [](auto& e) { e.transport = MCPUpstreamTransport::stdio; },
         [](const AgentCommandEvent& c) {
             EXPECT_EQ(c.sessionID, std::nullopt);
             EXPECT_EQ(c.agentID, "proxy:github");
             EXPECT_EQ(c.command, "MCP tool");
         }},
        {"an SSE call", [](auto& e) { e.transport = MCPUpstreamTransport::sse; },
         [](const AgentCommandEvent& c) {
             EXPECT_EQ(c.sessionID, "mcp-http");
             EXPECT_EQ(c.agentID, "http:github");
         }},
        {"a failed call", [](auto& e) { e.outcome = MCPHTTPActivityOutcome::failed; },
         [](const AgentCommandEvent& c) { EXPECT_EQ(c.mcpProxyOutcome, std::nullopt); }},
        {"an incomplete call", [](auto& e) { e.outcome = MCPHTTPActivityOutcome::incomplete; },
         [](const AgentCommandEvent& c) { EXPECT_EQ(c.mcpProxyOutcome, std::nullopt); }},
        {"an exited child", [](auto& e) { e.outcome = MCPHTTPActivityOutcome::childExited; },
         [](const AgentCommandEvent& c) { EXPECT_EQ(c.mcpProxyOutcome, MCPProxyCallOutcome::childExited); }},
        {"no grants", [](auto& e) { e.grantIDs.clear(); },
         [](const AgentCommandEvent& c) {
             EXPECT_EQ(c.agentJITGrantID, std::nullopt);
             EXPECT_EQ(c.mcpProxyGrantIDs, std::nullopt);
         }},
        {"a blank server name", [](auto& e) { e.serverName = "   "; },
         [](const AgentCommandEvent& c) {
             // The blank name is trimmed to nothing: the agent keeps its bare prefix, but the
             // executable is left unset instead of empty.
             EXPECT_EQ(c.agentID, "http:");
             EXPECT_EQ(c.executable, std::nullopt);
         }},
        {"a long reason", [](auto& e) { e.reasonCode = std::string(70, 'r'); },
         [](const AgentCommandEvent& c) { EXPECT_EQ(c.mcpProxyErrorCode, std::string(64, 'r')); }},
        {"a tool name with a secret", [](auto& e) { e.toolName = "token=abc123"; },
         [](const AgentCommandEvent& c) {
             // The size is asserted first because the lines below index the list. The check asks
             // that the value is gone and does not fix the text that replaces it.
             ASSERT_EQ(c.arguments.size(), 2u);
             EXPECT_EQ(c.arguments[0], "mcp-tool");
             EXPECT_EQ(c.arguments[1].find("abc123"), std::string::npos) << c.arguments[1];
         }},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        // A fresh activity per case keeps one change from leaking into the next.
        MCPHTTPActivityEvent event = activity();
        entry.change(event);
        entry.check(AgentCommandEvent::fromMCPHTTPActivity(event));
    }
}

} // namespace
} // namespace quorvel
