#include "KeysteadBridge/Audit/BridgeAuditRecord.hpp"
#include "KeysteadBridge/MCP/HTTPAuthority/MCPHTTPGrantAuditEvent.hpp"
#include "MCPTestSupport.hpp"

#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {
namespace {

namespace json = platform::json;
using json::DateCoding;
using json::Json;
using namespace std::chrono_literals;

const platform::Date ended = *platform::parseISO8601("2026-03-04T05:06:07Z");

MCPHTTPGrantAuditEvent sample() {
    return {*platform::Uuid::parse("D0000000-0000-4000-8000-00000000000A"),
            *platform::Uuid::parse("B0000000-0000-4000-8000-000000000002"),
            ended,
            "associationRemoved",
            "server-id-1",
            "github",
            "",
            "claude-desktop",
            "session-7",
            ended + 30min};
}

TEST(MCPHTTPGrantAuditEventTests, TheTenFieldsTravelUnderTheirNamesInTheDocumentsDateForm) {
    const std::set<std::string> keys = {"id",        "grantID",    "recordedAt",    "reason",
                                        "serverID",  "serverName", "workspacePath", "client",
                                        "sessionID", "expiresAt"};
    struct Case {
        DateCoding coding;
        Json recordedAt;
        Json expiresAt;
    };
    const Case cases[] = {
        {DateCoding::iso8601, "2026-03-04T05:06:07Z", "2026-03-04T05:36:07Z"},
        {DateCoding::secondsSinceReferenceDate, 794293567.0, 794295367.0},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(static_cast<int>(entry.coding));
        const Json encoded = sample().toJson(entry.coding);
        std::set<std::string> written;
        for (const auto& [key, value] : encoded.items()) {
            written.emplace(key);
        }
        EXPECT_EQ(written, keys);
        EXPECT_EQ(encoded.at("recordedAt"), entry.recordedAt);
        EXPECT_EQ(encoded.at("expiresAt"), entry.expiresAt);
        EXPECT_EQ(encoded.at("id"), "D0000000-0000-4000-8000-00000000000A");
        // An empty text is a value like any other.
        EXPECT_EQ(encoded.at("workspacePath"), "");
        EXPECT_EQ(MCPHTTPGrantAuditEvent::fromJson(encoded, entry.coding), sample());
    }
    // The audit log's form is the default, as for every record it holds.
    EXPECT_EQ(sample().toJson(), sample().toJson(DateCoding::iso8601));
}

TEST(MCPHTTPGrantAuditEventTests, OnlyTheStoredFormKeepsFractionsOfASecond) {
    MCPHTTPGrantAuditEvent event = sample();
    event.recordedAt += 250ms;
    event.expiresAt += 500ms;
    const DateCoding stored = DateCoding::secondsSinceReferenceDate;
    EXPECT_EQ(MCPHTTPGrantAuditEvent::fromJson(event.toJson(stored), stored), event);
    const MCPHTTPGrantAuditEvent logged = MCPHTTPGrantAuditEvent::fromJson(event.toJson());
    EXPECT_EQ(logged.recordedAt, ended);
    EXPECT_EQ(logged.expiresAt, ended + 30min);
}

TEST(MCPHTTPGrantAuditEventTests, DecodingRules) {
    struct Case {
        std::string name;
        DateCoding coding;
        std::function<void(Json&)> change;
        bool decodes;
    };
    const DateCoding iso = DateCoding::iso8601;
    const DateCoding stored = DateCoding::secondsSinceReferenceDate;
    std::vector<Case> cases = {
        {"an unknown key", iso, [](Json& v) { v["laterField"] = Json::array({1}); }, true},
        {"an identifier in lower case", iso,
         [](Json& v) { v["grantID"] = "b0000000-0000-4000-8000-000000000002"; }, true},
        {"a null text", iso, [](Json& v) { v["sessionID"] = nullptr; }, false},
        {"a number for a text", iso, [](Json& v) { v["reason"] = 1; }, false},
        {"an identifier that is no UUID", iso, [](Json& v) { v["id"] = "A"; }, false},
        {"a number for a date of the log", iso, [](Json& v) { v["recordedAt"] = 794293567; }, false},
        {"a fraction in a date of the log", iso, [](Json& v) { v["expiresAt"] = "2026-03-04T05:36:07.5Z"; },
         false},
        {"a text for a stored date", stored, [](Json& v) { v["expiresAt"] = "2026-03-04T05:36:07Z"; }, false},
        {"an array for the event", iso, [](Json& v) { v = Json::array(); }, false},
    };
    for (const std::string_view key : {"id", "grantID", "recordedAt", "reason", "serverID", "serverName",
                                       "workspacePath", "client", "sessionID", "expiresAt"}) {
        for (const DateCoding coding : {iso, stored}) {
            cases.push_back({"without " + std::string(key), coding,
                             [key](Json& v) { v.erase(json::JsonString(key)); }, false});
        }
    }
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        Json value = sample().toJson(entry.coding);
        entry.change(value);
        if (entry.decodes) {
            EXPECT_EQ(MCPHTTPGrantAuditEvent::fromJson(value, entry.coding), sample());
        } else {
            EXPECT_THROW((void)MCPHTTPGrantAuditEvent::fromJson(value, entry.coding), json::JsonError);
        }
    }
}

// Another JSON writer's forms of the event: sorted keys, spaces after the
// separators, lower-case UUIDs, dates as floats or as text, a key of a
// later version.
TEST(MCPHTTPGrantAuditEventTests, EventsWrittenByPythonDecode) {
    if (!mcptest::onPath("python3")) {
        GTEST_SKIP() << "python3 is not installed";
    }
    const std::string script = R"(import json
event = {"id": "d0000000-0000-4000-8000-00000000000a", "grantID": "b0000000-0000-4000-8000-000000000002",
         "reason": "associationRemoved", "serverID": "server-id-1", "serverName": "github",
         "workspacePath": "", "client": "claude-desktop", "sessionID": "session-7", "laterField": [1]}
print(json.dumps(dict(event, recordedAt=794293567.25, expiresAt=794295367.0), sort_keys=True))
print(json.dumps(dict(event, recordedAt="2026-03-04T05:06:07Z", expiresAt="2026-03-04T05:36:07Z"), sort_keys=True))
)";
    const mcptest::ProcessResult result = mcptest::run({"python3", "-c", script});
    ASSERT_EQ(result.status, 0);
    const std::size_t newline = result.output.find('\n');
    ASSERT_NE(newline, std::string::npos);

    MCPHTTPGrantAuditEvent stored = sample();
    stored.recordedAt += 250ms;
    EXPECT_EQ(MCPHTTPGrantAuditEvent::fromJson(json::parse(result.output.substr(0, newline)),
                                               DateCoding::secondsSinceReferenceDate),
              stored);
    EXPECT_EQ(MCPHTTPGrantAuditEvent::fromJson(json::parse(result.output.substr(newline + 1))), sample());
}

TEST(MCPHTTPGrantAuditEventTests, EveryFieldTakesPartInEquality) {
    const std::vector<std::pair<std::string, std::function<void(MCPHTTPGrantAuditEvent&)>>> changes = {
        {"id", [](auto& e) { e.id = *platform::Uuid::parse("D0000000-0000-4000-8000-00000000000B"); }},
        {"grantID", [](auto& e) { e.grantID = e.id; }},
        {"recordedAt", [](auto& e) { e.recordedAt += 1ns; }},
        {"reason", [](auto& e) { e.reason = "revoked"; }},
        {"serverID", [](auto& e) { e.serverID = "server-id-2"; }},
        {"serverName", [](auto& e) { e.serverName = "GitHub"; }},
        {"workspacePath", [](auto& e) { e.workspacePath = "/"; }},
        {"client", [](auto& e) { e.client = "claude"; }},
        {"sessionID", [](auto& e) { e.sessionID = "session-7 "; }},
        {"expiresAt", [](auto& e) { e.expiresAt = e.recordedAt; }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        MCPHTTPGrantAuditEvent other = sample();
        change(other);
        EXPECT_NE(other, sample());
    }
    EXPECT_EQ(sample(), sample());

    // An audit record compares the event it carries.
    BridgeAuditRecord record;
    record.mcpHTTPGrantEvent = sample();
    BridgeAuditRecord redelivered = record;
    redelivered.mcpHTTPGrantEvent->id = platform::Uuid::random();
    EXPECT_NE(record, redelivered);
}

} // namespace
} // namespace quorvel
