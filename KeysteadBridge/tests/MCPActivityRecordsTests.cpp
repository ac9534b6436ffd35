/*
 * Checks the activity log's three jobs: reading a query from a request target, matching that query
 * against a record, and carrying records and pages through JSON. The record built by row() is the
 * common baseline; tests copy it and change the fields under test, so an expectation depends on
 * what row() sets and on what it leaves unset. The JSON test encodes, inspects the keys, then
 * decodes and compares whole values, which ties the encoder and decoder together.
 */
#include "KeysteadBridge/MCP/Activity/MCPActivityRecords.hpp"
#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

namespace quorvel::MCPActivityRecordsTests_tests {

namespace json = platform::json;
using Query = MCPActivityQuery;
// Encoding and decoding must be given the same date coding, or the seconds read back would denote
// another instant and the round trips would fail.
constexpr auto dates = json::DateCoding::secondsSinceReferenceDate;

// Leaves callID, transport, reasonCode, changeSummary and actorClass unset, which the JSON test
// relies on when it expects those keys to be absent. The kind is not set either, so the "toolCall"
// match below rests on the default.
MCPActivityRecord row() {
    MCPActivityRecord record;
    record.id = *platform::Uuid::parse("11111111-2222-3333-4444-555555555555");
    record.recordedAt = platform::dateFromSecondsSinceReferenceDate(1800);
    record.workspacePath = "/work/Deploy/app";
    record.serverID = "srv";
    record.serverName = "Docs";
    record.toolName = "deploy_app";
    record.clientLabel = "Cursor";
    record.attributionConfidence = "configured-association";
    record.outcome = MCPHTTPActivityOutcome::succeeded;
    record.evidenceStatus = "recorded";
    return record;
}

// A limit that parses is clamped to 1 through 200: 0 and -3 become 1, 1000 becomes 200, +20 stays
// 20. A missing, empty or non-integer limit gives the default of 200.
TEST(MCPActivityQueryTarget, ParametersAreReadAsThePortalSendsThem) {
    struct Row {
        std::string target;
        std::int64_t limit;
        std::optional<std::string> search;
        std::optional<std::string> server;
    };
    // The first pair for a name decides: server=a&server=b gives a, and q=&q=deploy gives no
    // search because the empty first value counts. A bare q without an equals sign is passed over,
    // so the later q=deploy is used. A plus stays a plus while %20 becomes a space, and the
    // malformed %%% falls back to the defaults.
    for (const Row& row :
         {Row{"/api/v1/activity", 200, {}, {}}, Row{"/api/v1/activity?limit=0", 1, {}, {}},
          Row{"/api/v1/activity?limit=1", 1, {}, {}}, Row{"/api/v1/activity?limit=-3", 1, {}, {}},
          Row{"/api/v1/activity?limit=1000", 200, {}, {}}, Row{"/api/v1/activity?limit=+20", 20, {}, {}},
          Row{"/api/v1/activity?limit=abc", 200, {}, {}}, Row{"/api/v1/activity?limit=2.5", 200, {}, {}},
          Row{"/api/v1/activity?limit=", 200, {}, {}},
          Row{"/api/v1/activity?limit=99999999999999999999", 200, {}, {}},
          Row{"/a?server=a&server=b", 200, {}, "a"}, Row{"/a?q=&q=deploy", 200, {}, {}},
          Row{"/a?q&q=deploy", 200, "deploy", {}}, Row{"/a?q=a+b%20c", 200, "a+b c", {}},
          Row{"%%%", 200, {}, {}}}) {
        SCOPED_TRACE(row.target);
        const Query query = Query::fromRequestTarget(row.target);
        EXPECT_EQ(query.limit, row.limit);
        EXPECT_EQ(query.search, row.search);
        EXPECT_EQ(query.serverID, row.server);
        EXPECT_FALSE(query.cursor);
    }
}

TEST(MCPActivityQueryMatching, FiltersAndSearchFollowTheRowsValues) {
    // Tool name and path are the two places where row() spells deploy. Both are overwritten, so a
    // match could come from nothing but the reason code.
    MCPActivityRecord withReason = row();
    withReason.toolName = "read";
    withReason.workspacePath = "/w";
    withReason.reasonCode = "deploy";
    MCPActivityRecord spaced = row();
    spaced.changeSummary = "two  spaces";
    struct Case {
        std::string name;
        Query query;
        // The cases point at records instead of copying them, so the records must be declared
        // before the table and outlive it.
        const MCPActivityRecord* record;
        bool matches;
    };
    const MCPActivityRecord plain = row();
    // Starts from a default query each time, so a case tests one filter on its own.
    const auto with = [](auto set) {
        Query query;
        set(query);
        return query;
    };
    // A search of two spaces is neither trimmed nor treated as empty, as it matches the row
    // holding two adjacent spaces and rejects the plain one. Client comparison respects case:
    // "cursor" does not match "Cursor".
    const std::vector<Case> cases = {
        {"search in tool name", with([](Query& q) { q.search = "Deploy"; }), &plain, true},
        {"search not in reason code", with([](Query& q) { q.search = "Deploy"; }), &withReason, false},
        {"two spaces", with([](Query& q) { q.search = "  "; }), &spaced, true},
        {"two spaces absent", with([](Query& q) { q.search = "  "; }), &plain, false},
        {"transport on a row without one", with([](Query& q) { q.transport = "streamable-http"; }), &plain,
         false},
        {"client exact", with([](Query& q) { q.client = "cursor"; }), &plain, false},
        {"outcome raw value", with([](Query& q) { q.outcome = "succeeded"; }), &plain, true},
        {"kind raw value", with([](Query& q) { q.kind = "toolCall"; }), &plain, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.query.matches(*c.record), c.matches) << c.name;
    }
    MCPActivityRecord streamed = row();
    streamed.transport = MCPUpstreamTransport::streamableHTTP;
    EXPECT_TRUE(with([](Query& q) { q.transport = "streamable-http"; }).matches(streamed));
    EXPECT_FALSE(with([](Query& q) { q.transport = "Streamable-HTTP"; }).matches(streamed));

    // A server matches by its stored ID or by the stable ID derived from path and name. Here
    // "/w/../p" counts as "/p" and "Docs" as "docs", so the derived ID fits although the stored
    // one is "x". An equal stored ID is enough even when the name differs.
    MCPActivityRecord elsewhere = row();
    elsewhere.serverID = "x";
    elsewhere.workspacePath = "/w/../p";
    EXPECT_TRUE(elsewhere.matchesServer(mcpStableID("/p", "docs"), "docs"));
    EXPECT_FALSE(elsewhere.matchesServer("y", "docs"));
    EXPECT_TRUE(elsewhere.matchesServer("x", "other"));
}

TEST(MCPActivityJSON, OptionalKeysAreLeftOutAndRequiredOnesChecked) {
    const json::Json encoded = encodeMCPActivityRecord(row(), dates);
    for (const std::string_view key : {"callID", "transport", "reasonCode", "changeSummary", "actorClass"}) {
        EXPECT_FALSE(encoded.contains(key)) << key;
    }
    EXPECT_EQ(decodeMCPActivityRecord(encoded, dates), row());
    // grantIDs is written even though row() never fills it, and the decoder insists on it; an
    // absent key is an error, not an empty list.
    json::Json noGrants = encoded;
    noGrants.erase("grantIDs");
    EXPECT_THROW(decodeMCPActivityRecord(noGrants, dates), json::JsonError);
    // Raw values are matched with their case, so "ToolCall" is refused where "toolCall" decodes.
    json::Json badKind = encoded;
    badKind["kind"] = "ToolCall";
    EXPECT_THROW(decodeMCPActivityRecord(badKind, dates), json::JsonError);

    const platform::Date now = platform::dateFromSecondsSinceReferenceDate(500);
    const MCPActivityPage unavailable = MCPActivityPage::unavailable("Nothing could be read.", now);
    const json::Json page = encodeMCPActivityPage(unavailable, dates);
    for (const std::string_view key : {"cursor", "retainedFrom", "retainedTo", "sources"}) {
        EXPECT_FALSE(page.contains(key)) << key;
    }
    EXPECT_EQ(page.at("completeness"), "unavailable");
    EXPECT_EQ(decodeMCPActivityPage(page, dates), unavailable);

    // Fills in records, per-source health and retainedFrom, which the unavailable page lacks, so
    // the round trip covers them as well.
    MCPActivityPage full = unavailable;
    full.records = {row()};
    full.sourceHealth = MCPActivitySourceHealth::truncated;
    full.sources = {{{"commandHistory", MCPActivitySourceHealth::ok},
                     {"managementJournal", MCPActivitySourceHealth::incomplete}}};
    full.retainedFrom = now;
    EXPECT_EQ(decodeMCPActivityPage(encodeMCPActivityPage(full, dates), dates), full);
}

} // namespace quorvel::MCPActivityRecordsTests_tests
