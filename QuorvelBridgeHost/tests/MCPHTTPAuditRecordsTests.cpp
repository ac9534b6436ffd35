/*
 * Turns MCP HTTP events into audit records and checks them field by field, as JSON text, and for
 * being the same when built twice. One builder takes the outcome of a tool call, the other takes
 * the end of a grant. The two helper functions supply completely filled events, so a test changes
 * just the fields it is about. For grant events the path is also followed backwards, from logged
 * text to a record.
 */
#include "QuorvelBridgeHost/MCP/MCPHTTPAuditRecords.hpp"

#include "Platform/Files/CanonicalJson.hpp"
#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using platform::json::Json;

// The two are named for how they sort: 0A... comes before B0.... An activity record holds a single
// grant id, and the tests expect the lower one whatever order the event lists them in.
const platform::Uuid lowGrant = *platform::Uuid::parse("0A000000-0000-4000-8000-000000000000");
const platform::Uuid highGrant = *platform::Uuid::parse("B0000000-0000-4000-8000-000000000000");
// Parsed from lower-case text, while the call id expected below is in upper case, so the test
// fails if the builder passes the source spelling through.
const platform::Uuid eventID = *platform::Uuid::parse("c1d2e3f4-0000-4000-8000-00000000abcd");
const platform::Date recordedAt = *platform::parseISO8601("2026-03-04T05:06:07Z");

MCPHTTPActivityEvent activity() {
    // The grants are listed high before low, so a builder that simply took the first would not
    // give the expected lowGrant.
    return {eventID,
            recordedAt,
            "server-id-1",
            "github",
            "/home/dev/project",
            "search_issues",
            MCPHTTPActivityOutcome::timedOut,
            "codex",
            {highGrant, lowGrant},
            MCPUpstreamTransport::streamableHTTP,
            std::string("deadline")};
}

MCPHTTPGrantAuditEvent lifecycleEvent() {
    // The same whole-second date serves as the time of the event and as its expiry. The round trip
    // through JSON needs that, because the text drops fractions of a second and a date with one
    // would not come back equal.
    return {*platform::Uuid::parse("D0000000-0000-4000-8000-000000000001"),
            highGrant,
            recordedAt,
            "expired",
            "server-id-1",
            "github",
            "",
            "claude-desktop",
            "session-7",
            recordedAt};
}

TEST(MCPHTTPAuditRecordsTests, AnActivityRecordCarriesTheEventAndItsCall) {
    const MCPHTTPActivityEvent event = activity();
    const BridgeAuditRecord record = recordMCPHTTPActivityAudit(event);

    // Built by hand, so a compared field that the builder sets beyond these makes the test fail.
    // The outcome lands in approvedBy as text, and itemId and itemName hold the server, not the
    // tool.
    BridgeAuditRecord expected;
    expected.command = BridgeRequestType::mcpProxyActivity;
    expected.itemId = "server-id-1";
    expected.itemName = "github";
    expected.approvedBy = "timedOut";
    expected.timestamp = recordedAt;
    expected.requestedCommand = "mcp-http";
    expected.agentJITGrantID = lowGrant;
    expected.mcpHTTPEvent = event;
    const std::string call = "mcp-call:C1D2E3F4-0000-4000-8000-00000000ABCD";
    expected.agentRuntimeContext = AgentRuntimeContext(
        "codex", "mcp-http", call, "http:github", "quorvel-mcp", call, AgentAttributionConfidence::ambiguous);
    EXPECT_EQ(record, expected);
    // Nothing of the moment of building goes in.
    EXPECT_EQ(recordMCPHTTPActivityAudit(event), record);

    // Enums are written by name, and a member that is not set has no key at all, not a null.
    const Json logged = record.toJson();
    EXPECT_EQ(logged.at("command"), "mcpProxyActivity");
    EXPECT_EQ(logged.at("agentRuntimeContext").at("attributionConfidence"), "ambiguous");
    EXPECT_FALSE(logged.contains("caller"));
}

TEST(MCPHTTPAuditRecordsTests, TheActivityRecordsContextAndGrantFollowTheEvent) {
    struct Case {
        std::string name;
        std::string attribution;
        std::string serverName;
        std::vector<platform::Uuid> grants;
        std::optional<std::string> platform;
        std::optional<std::string> agentID;
        std::optional<platform::Uuid> grant;
    };
    // The name is longer than the agent id can hold: "http:" takes 5 characters and 123 of the
    // name follow, 128 in all. The item name must still carry all 130, so the cut is confined to
    // the agent id.
    const std::string longName(130, 'n');
    const std::vector<Case> cases = {
        {"no grants", "codex", "github", {}, "codex", "http:github", std::nullopt},
        {"grants in either order",
         "codex",
         "github",
         {lowGrant, highGrant},
         "codex",
         "http:github",
         lowGrant},
        {"an empty attribution", "", "github", {highGrant}, std::nullopt, "http:github", highGrant},
        {"a blank attribution", " \n ", "github", {}, std::nullopt, "http:github", std::nullopt},
        {"a long server name",
         "codex",
         longName,
         {},
         "codex",
         "http:" + longName.substr(0, 123),
         std::nullopt},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        MCPHTTPActivityEvent event = activity();
        event.attribution = entry.attribution;
        event.serverName = entry.serverName;
        event.grantIDs = entry.grants;
        const BridgeAuditRecord record = recordMCPHTTPActivityAudit(event);
        ASSERT_TRUE(record.agentRuntimeContext);
        EXPECT_EQ(record.agentRuntimeContext->platform(), entry.platform);
        EXPECT_EQ(record.agentRuntimeContext->agentID(), entry.agentID);
        EXPECT_EQ(record.agentRuntimeContext->sessionID(), "mcp-http");
        EXPECT_EQ(record.agentJITGrantID, entry.grant);
        EXPECT_EQ(record.itemName, entry.serverName);
    }
}

TEST(MCPHTTPAuditRecordsTests, ALifecycleRecordIsDatedByTheEventAndNamesTheGrant) {
    const MCPHTTPGrantAuditEvent event = lifecycleEvent();
    const BridgeAuditRecord record = recordMCPHTTPGrantLifecycleAudit(event);

    // Where an activity record has the fixed session "mcp-http" and a call id, a grant event
    // brings its own session, and both call id places stay empty.
    BridgeAuditRecord expected;
    expected.command = BridgeRequestType::mcpProxyActivity;
    expected.itemId = "server-id-1";
    expected.itemName = "github";
    expected.approvedBy = "expired";
    expected.timestamp = recordedAt;
    expected.requestedCommand = "mcp-http-grant-lifecycle";
    expected.agentJITGrantID = highGrant;
    expected.mcpHTTPGrantEvent = event;
    expected.agentRuntimeContext =
        AgentRuntimeContext("claude-desktop", "session-7", std::nullopt, "http:github", "quorvel-mcp",
                            std::nullopt, AgentAttributionConfidence::ambiguous);
    EXPECT_EQ(record, expected);
    EXPECT_EQ(recordMCPHTTPGrantLifecycleAudit(event), record);
    EXPECT_EQ(BridgeAuditRecord::fromJson(record.toJson()), record);
}

// Lines the log already holds must still read, and a new line of the same
// event must hash the same bytes: this is the record as the log has always
// written it, sub-second parts of the authority's dates dropped.
TEST(MCPHTTPAuditRecordsTests, ALifecycleRecordKeepsTheTextTheLogAlwaysHeld) {
    // The keys are sorted at each level and no spaces are written, so the comparison is byte for
    // byte.
    const std::string logged =
        R"({"agentJITGrantID":"B0000000-0000-4000-8000-000000000002","agentRuntimeContext":{"agentID":)"
        R"("http:github","agentType":"quorvel-mcp","attributionConfidence":"ambiguous","platform":)"
        R"("claude-desktop","sessionID":"session-7"},"approvedBy":"revoked","command":"mcpProxyActivity",)"
        R"("itemId":"server-id-1","itemName":"github","mcpHTTPGrantEvent":{"client":"claude-desktop",)"
        R"("expiresAt":"2026-03-04T05:36:07Z","grantID":"B0000000-0000-4000-8000-000000000002","id":)"
        R"("D0000000-0000-4000-8000-00000000000A","reason":"revoked","recordedAt":"2026-03-04T05:06:07Z",)"
        R"("serverID":"server-id-1","serverName":"github","sessionID":"session-7","workspacePath":""},)"
        R"("requestedCommand":"mcp-http-grant-lifecycle","timestamp":"2026-03-04T05:06:07Z"})";
    using namespace std::chrono_literals;
    // Fractions are cut, not rounded: 05:06:07.25 becomes 05:06:07Z, and the expiry at 05:36:07.5
    // becomes 05:36:07Z. The event id ends in 0a here and in 0A in the text.
    MCPHTTPGrantAuditEvent event{*platform::Uuid::parse("d0000000-0000-4000-8000-00000000000a"),
                                 *platform::Uuid::parse("B0000000-0000-4000-8000-000000000002"),
                                 recordedAt + 250ms,
                                 "revoked",
                                 "server-id-1",
                                 "github",
                                 "",
                                 "claude-desktop",
                                 "session-7",
                                 recordedAt + 30min + 500ms};
    EXPECT_EQ(platform::json::canonicalJson(recordMCPHTTPGrantLifecycleAudit(event).toJson()), logged);

    // The log line has lost the fractions, so it equals the record only once the event carries
    // whole seconds.
    event.recordedAt = recordedAt;
    event.expiresAt = recordedAt + 30min;
    EXPECT_EQ(BridgeAuditRecord::fromJson(platform::json::parse(logged)),
              recordMCPHTTPGrantLifecycleAudit(event));
}

} // namespace
} // namespace quorvel
