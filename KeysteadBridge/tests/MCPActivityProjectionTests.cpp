/*
 * Checks how command history, the management journal and the buffer of unconfirmed calls are
 * merged into one page of activity rows. Most tests hand fixed events to project, which folds
 * entries of the same call or operation, filters, sorts newest first and cuts the result at the
 * limit. Others go through loadPage, which first runs the loaders and turns their failures into
 * source health. Small builders create events with predictable ids and times, so expected rows can
 * be written as plain numbers. The last test runs the same path over the standard stores.
 */
#include "KeysteadBridge/MCP/Activity/MCPActivityProjection.hpp"
#include "KeysteadBridge/MCP/Management/MCPManagementOperation.hpp"
#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quorvel {
namespace {

namespace Projection = MCPActivityProjection;
using Health = MCPActivitySourceHealth;
using Outcome = MCPHTTPActivityOutcome;

// Times are offsets from a fixed instant, 2025-02-19T21:20:00Z, so at(2000) is 21:20:02, the time
// that appears in the cursor texts below.
platform::Date at(std::int64_t milliseconds) {
    return platform::Date(std::chrono::milliseconds(1'740'000'000'000 + milliseconds));
}

// The number fills the last twelve hex digits with leading zeros, so for the non-negative numbers
// used here ids sort in the same order as n. The tie-break and cursor tests depend on that.
platform::Uuid uuid(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012X", n);
    return *platform::Uuid::parse(text);
}

// The defaults describe a tool call over HTTP: the agent id carries the server name after its
// prefix, and the second argument is the tool name. Leaving out toolUseID keeps the event from
// folding with others.
AgentCommandEvent call(int id, std::int64_t milliseconds, std::optional<MCPProxyCallOutcome> outcome,
                       std::optional<std::string> toolUseID = std::nullopt, std::string agentID = "http:docs",
                       std::string workingDirectory = "/work/app") {
    AgentCommandEvent event;
    event.id = uuid(id);
    event.recordedAt = at(milliseconds);
    event.agentPlatform = "codex";
    event.agentID = std::move(agentID);
    event.toolUseID = std::move(toolUseID);
    event.captureSource = AgentCommandCaptureSource::mcpProxy;
    event.workingDirectory = std::move(workingDirectory);
    event.arguments = {"mcp-tool", "search"};
    event.mcpProxyOutcome = outcome;
    return event;
}

// The journal keeps whole seconds.
MCPManagementAuditEvent management(int operation, std::int64_t seconds, std::string_view phase,
                                   std::string_view result, bool withContext = true) {
    std::optional<MCPManagementActivityContext> context;
    if (withContext) {
        context = MCPManagementActivityContext{{"/work/app", "docs"}, "claude", MCPUpstreamTransport::stdio};
    }
    // The event's own id is random, while the operation id is fixed. Rows take the operation id,
    // so an intent and an outcome built with the same number end up as one row.
    return makeMCPManagementAuditEvent(1, platform::Uuid::random(), uuid(operation), "declare", phase, "user",
                                       at(seconds * 1000), "Declare docs", result, context);
}

// Giving this the same number as a call() event makes both stand for one call, seen once in the
// buffer and once in the history.
MCPHTTPActivityEvent buffered(int id, std::int64_t milliseconds) {
    MCPHTTPActivityEvent event;
    event.id = uuid(id);
    event.recordedAt = at(milliseconds);
    event.serverName = "docs";
    event.workspacePath = "/work/app";
    event.toolName = "search";
    event.outcome = Outcome::succeeded;
    event.attribution = "codex";
    return event;
}

MCPActivityQuery query(std::string_view target = "/api/v1/activity") {
    return MCPActivityQuery::fromRequestTarget(target);
}

// Runs the projection with a fixed current time of at(1'000'000), later than the events the tests
// build, so asOf and checkedAt can be compared exactly.
MCPActivityPage project(const std::vector<AgentCommandEvent>& commands,
                        const std::vector<MCPManagementAuditEvent>& journal = {},
                        const MCPActivityQuery& wanted = query(), bool pruned = false,
                        const std::vector<MCPHTTPActivityEvent>& buffer = {}, bool overflow = false) {
    return Projection::project(commands, journal, buffer, overflow, {}, pruned, wanted, at(1'000'000));
}

std::vector<platform::Uuid> ids(const MCPActivityPage& page) {
    std::vector<platform::Uuid> out;
    for (const MCPActivityRecord& row : page.records) {
        out.push_back(row.id);
    }
    return out;
}

// Empty sources are not a failure: the page is complete and healthy, and the retained range is
// absent instead of being filled with a placeholder date.
TEST(MCPActivityProjection, NothingAnywhereIsACompleteEmptyPage) {
    const MCPActivityPage page = project({});
    EXPECT_TRUE(page.records.empty());
    EXPECT_FALSE(page.cursor);
    EXPECT_FALSE(page.retainedFrom);
    EXPECT_FALSE(page.retainedTo);
    EXPECT_FALSE(page.truncated);
    EXPECT_EQ(page.completeness, "complete");
    EXPECT_EQ(page.sourceHealth, Health::ok);
    EXPECT_FALSE(page.message);
    ASSERT_TRUE(page.auditStatus);
    EXPECT_EQ(page.auditStatus->verificationState, "unverified");
    EXPECT_EQ(page.auditStatus->completeness, "complete");
    EXPECT_EQ(page.auditStatus->checkedAt, at(1'000'000));
    EXPECT_EQ(page.auditStatus->message,
              "This summary covers command history and the management journal. It does not claim HMAC "
              "verification.");
    const std::map<std::string, Health> allOK{{"commandHistory", Health::ok},
                                              {"managementJournal", Health::ok}};
    EXPECT_EQ(page.sources, allOK);
    EXPECT_EQ(page.asOf, at(1'000'000));
    EXPECT_EQ(page.lastUpdate, at(1'000'000));
}

TEST(MCPActivityProjection, FailedLoadersAreNamedAndNeverFailThePage) {
    struct Case {
        bool historyFails;
        bool journalFails;
        bool journalHasRows;
        Health health;
        std::string message;
        Health historyHealth;
        Health journalHealth;
        std::string verification;
    };
    // A failed source makes the page unavailable only when no row is left to show. History failing
    // beside an empty journal gives unavailable; history failing beside one journal row, or the
    // journal failing beside one command, gives incomplete. The verification state follows the
    // same split.
    const std::vector<Case> cases = {
        {true, false, false, Health::unavailable, "Some activity sources could not be read: commandHistory.",
         Health::unavailable, Health::ok, "unavailable"},
        {true, true, false, Health::unavailable,
         "Some activity sources could not be read: commandHistory, managementJournal.", Health::unavailable,
         Health::unavailable, "unavailable"},
        {true, false, true, Health::incomplete, "Some activity sources could not be read: commandHistory.",
         Health::unavailable, Health::ok, "unverified"},
        {false, true, false, Health::incomplete,
         "Some activity sources could not be read: managementJournal.", Health::ok, Health::unavailable,
         "unverified"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message + (c.journalHasRows ? " with journal rows" : ""));
        int historyCalls = 0;
        int journalCalls = 0;
        const MCPActivityPage page = Projection::loadPage(
            [&]() -> std::vector<AgentCommandEvent> {
                ++historyCalls;
                if (c.historyFails) {
                    throw std::runtime_error("unreadable");
                }
                return {call(1, 10, MCPProxyCallOutcome::succeeded)};
            },
            []() -> std::vector<MCPManagementAuditEvent> { throw std::logic_error("not the loader in use"); },
            [&]() -> MCPManagementAuditSnapshot {
                ++journalCalls;
                if (c.journalFails) {
                    throw std::runtime_error("locked");
                }
                if (!c.journalHasRows) {
                    return {};
                }
                // Intent and outcome share operation 7, so they count as one row, which is enough
                // to keep the page from being unavailable.
                return {{management(7, 20, "intent", "requested"), management(7, 30, "outcome", "applied")},
                        false};
            },
            {}, false, query(), at(1'000'000));
        // Both loaders run exactly once, even when the first one throws, so one unreadable source
        // does not hide the other.
        EXPECT_EQ(historyCalls, 1);
        EXPECT_EQ(journalCalls, 1);
        EXPECT_EQ(page.sourceHealth, c.health);
        EXPECT_EQ(page.completeness, rawValue(c.health));
        EXPECT_EQ(page.message, c.message);
        const std::map<std::string, Health> sources{{"commandHistory", c.historyHealth},
                                                    {"managementJournal", c.journalHealth}};
        EXPECT_EQ(page.sources, sources);
        EXPECT_EQ(page.auditStatus->verificationState, c.verification);
    }
}

// An empty journal loader selects the management event loader instead, and the source still counts
// as healthy.
TEST(MCPActivityProjection, WithoutAJournalLoaderTheManagementEventsAreRead) {
    const MCPActivityPage page =
        Projection::loadPage([] { return std::vector<AgentCommandEvent>{}; },
                             [] { return std::vector{management(3, 5, "outcome", "applied")}; }, {}, {},
                             false, query(), at(1'000'000));
    ASSERT_EQ(page.records.size(), 1U);
    EXPECT_EQ(page.records[0].id, uuid(3));
    EXPECT_EQ(page.sourceHealth, Health::ok);
}

TEST(MCPActivityProjection, EntriesOfOneCallFoldIntoItsTerminalRow) {
    // Terminal entries beat the started one, and among them the latest wins: denied at 5 loses to
    // succeeded at 20. The row keeps the winner's id, and callID drops the mcp-call: prefix.
    const MCPActivityPage folded = project({call(1, 10, MCPProxyCallOutcome::started, "mcp-call:A"),
                                            call(2, 20, MCPProxyCallOutcome::succeeded, "mcp-call:A"),
                                            call(3, 5, MCPProxyCallOutcome::denied, "mcp-call:A")});
    ASSERT_EQ(folded.records.size(), 1U);
    EXPECT_EQ(folded.records[0].id, uuid(2));
    EXPECT_EQ(folded.records[0].callID, "A");
    EXPECT_EQ(folded.records[0].outcome, Outcome::succeeded);
    EXPECT_EQ(folded.records[0].evidenceStatus, "recorded");
    EXPECT_EQ(folded.sourceHealth, Health::ok);

    // Equal instants: the greater id wins.
    const MCPActivityPage tie = project(
        {call(4, 10, MCPProxyCallOutcome::succeeded, "B"), call(5, 10, MCPProxyCallOutcome::mcpError, "B")});
    ASSERT_EQ(tie.records.size(), 1U);
    EXPECT_EQ(tie.records[0].id, uuid(5));

    // With no terminal entry the earliest start is kept, so of 10 and 20 the row is id 6. One
    // pending call is enough to make the whole page incomplete.
    const MCPActivityPage pending = project({call(6, 10, MCPProxyCallOutcome::started, "mcp-call:C"),
                                             call(7, 20, MCPProxyCallOutcome::started, "mcp-call:C")});
    ASSERT_EQ(pending.records.size(), 1U);
    EXPECT_EQ(pending.records[0].id, uuid(6));
    EXPECT_EQ(pending.records[0].evidenceStatus, "pending");
    EXPECT_EQ(pending.sourceHealth, Health::incomplete);
    EXPECT_EQ(pending.message, "Evidence is incomplete or a call has no recorded terminal outcome yet.");
}

TEST(MCPActivityProjection, CommandEventsBecomeRowsAsTheyWereRecorded) {
    // Strips the optional parts to reach the fallbacks: one argument leaves no tool name, a
    // missing platform leaves no client label, and without a tool use id there is no callID.
    AgentCommandEvent lifecycle = call(1, 10, MCPProxyCallOutcome::childExited, std::nullopt, "proxy:files");
    lifecycle.arguments = {"only-one"};
    lifecycle.agentPlatform.reset();
    lifecycle.agentJITGrantID = uuid(90);
    // The path is deliberately not normalized. The row shows it as recorded, but the server id is
    // computed from /a/c, so it matches the server of an event recorded under the clean path.
    AgentCommandEvent http = call(2, 20, std::nullopt, "mcp-call:X", "http:docs", "/a/b/../c");
    http.mcpProxyGrantIDs = {uuid(91), uuid(92)};
    // Set beside the proxy grants to show precedence: the row lists 91 and 92 and not 93. The
    // lifecycle event has no proxy grants, so there the single JIT grant is used.
    http.agentJITGrantID = uuid(93);
    http.mcpProxyErrorCode = "upstream";
    AgentCommandEvent plain = call(3, 30, MCPProxyCallOutcome::succeeded, std::nullopt, "docs", "/a/c");
    // The last three events produce no row: one was not captured by the proxy, one has no working
    // directory and one has no agent id. A row needs all three.
    AgentCommandEvent hook = call(4, 40, MCPProxyCallOutcome::succeeded);
    hook.captureSource = AgentCommandCaptureSource::hook;
    AgentCommandEvent homeless = call(5, 50, MCPProxyCallOutcome::succeeded);
    homeless.workingDirectory.reset();
    AgentCommandEvent nameless = call(6, 60, MCPProxyCallOutcome::succeeded);
    nameless.agentID.reset();

    const MCPActivityPage page = project({lifecycle, http, plain, hook, homeless, nameless});
    ASSERT_EQ(ids(page), (std::vector{uuid(3), uuid(2), uuid(1)}));
    const MCPActivityRecord& stdio = page.records[2];
    EXPECT_EQ(stdio.kind, MCPActivityEventKind::serverLifecycle);
    EXPECT_EQ(stdio.transport, MCPUpstreamTransport::stdio);
    EXPECT_EQ(stdio.serverName, "files");
    EXPECT_EQ(stdio.outcome, Outcome::childExited);
    EXPECT_EQ(stdio.toolName, "unknown");
    EXPECT_EQ(stdio.clientLabel, "unknown");
    EXPECT_EQ(stdio.grantIDs, std::vector{uuid(90)});
    EXPECT_FALSE(stdio.callID);

    const MCPActivityRecord& streamed = page.records[1];
    EXPECT_EQ(streamed.kind, MCPActivityEventKind::toolCall);
    EXPECT_EQ(streamed.transport, MCPUpstreamTransport::streamableHTTP);
    EXPECT_EQ(streamed.serverName, "docs");
    EXPECT_EQ(streamed.workspacePath, "/a/b/../c");
    EXPECT_EQ(streamed.serverID, mcpStableID("/a/c", "docs"));
    EXPECT_EQ(streamed.toolName, "search");
    EXPECT_EQ(streamed.clientLabel, "codex");
    EXPECT_EQ(streamed.attributionConfidence, "configured-association");
    // An event without a recorded outcome becomes incomplete in both outcome and evidence, and is
    // not assumed to have succeeded.
    EXPECT_EQ(streamed.outcome, Outcome::incomplete);
    EXPECT_EQ(streamed.evidenceStatus, "incomplete");
    EXPECT_EQ(streamed.reasonCode, "upstream");
    EXPECT_EQ(streamed.grantIDs, (std::vector{uuid(91), uuid(92)}));

    // Neither prefix: the whole agent id names the server, over stdio.
    EXPECT_EQ(page.records[0].serverName, "docs");
    EXPECT_EQ(page.records[0].transport, MCPUpstreamTransport::stdio);
    // The same normalized path and server name give the same id, although one event came over
    // stdio and the other over HTTP: transport is not part of the id.
    EXPECT_EQ(page.records[0].serverID, streamed.serverID);
}

TEST(MCPActivityProjection, TheBufferStandsInForUnconfirmedCalls) {
    // Call 2 is in both the history at 20 and the buffer at 25. The buffered version replaces the
    // history row, so the page shows one row at 25, marked incomplete because its delivery is
    // unconfirmed even though its outcome is succeeded.
    const MCPActivityPage page =
        project({call(1, 10, MCPProxyCallOutcome::succeeded), call(2, 20, MCPProxyCallOutcome::succeeded)},
                {}, query(), false, {buffered(2, 25)});
    ASSERT_EQ(ids(page), (std::vector{uuid(2), uuid(1)}));
    EXPECT_EQ(page.records[0].recordedAt, at(25));
    EXPECT_EQ(page.records[0].evidenceStatus, "incomplete");
    EXPECT_EQ(page.records[0].outcome, Outcome::succeeded);
    EXPECT_EQ(page.sourceHealth, Health::incomplete);

    // Overflow means some evidence was dropped, so the page is incomplete although the one row it
    // shows is fully recorded.
    const MCPActivityPage overflowed =
        project({call(1, 10, MCPProxyCallOutcome::succeeded)}, {}, query(), false, {}, true);
    EXPECT_EQ(overflowed.records[0].evidenceStatus, "recorded");
    EXPECT_EQ(overflowed.sourceHealth, Health::incomplete);
    EXPECT_EQ(overflowed.message, "Evidence is incomplete or a call has no recorded terminal outcome yet.");
}

TEST(MCPActivityProjection, APrunedJournalTruncatesAnOtherwiseCompletePage) {
    // Pruning is a different truncation from paging: truncated is set, but there is no cursor
    // because no further page can be fetched. The journal source reports it, while command history
    // stays ok.
    const MCPActivityPage page = project({call(1, 10, MCPProxyCallOutcome::succeeded)},
                                         {management(2, 20, "outcome", "applied")}, query(), true);
    EXPECT_EQ(page.sourceHealth, Health::truncated);
    EXPECT_EQ(page.completeness, "truncated");
    EXPECT_TRUE(page.truncated);
    EXPECT_FALSE(page.cursor);
    EXPECT_EQ(page.message,
              "Older management activity was pruned by the 30-day, 2,000-event, 1 MiB retention "
              "limits. Use quorvel audit export --verify for retained Bridge evidence.");
    EXPECT_EQ(page.sources->at("managementJournal"), Health::truncated);
    EXPECT_EQ(page.sources->at("commandHistory"), Health::ok);
    // The range runs from the oldest to the newest row over both sources: the command at 10
    // milliseconds and the journal event at 20 seconds.
    EXPECT_EQ(page.retainedFrom, at(10));
    EXPECT_EQ(page.retainedTo, at(20'000));
}

TEST(MCPActivityProjection, PagesFollowTheirCursor) {
    std::vector<AgentCommandEvent> history;
    // Later index means later time and greater id, so newest first is id 250 down to 1. With the
    // default limit of 200 the first page ends at 51 and the second holds 50 to 1.
    for (int index = 0; index < 250; ++index) {
        history.push_back(call(index + 1, index * 7 + 3, MCPProxyCallOutcome::succeeded));
    }
    const MCPActivityPage first = project(history);
    ASSERT_EQ(first.records.size(), 200U);
    EXPECT_EQ(first.records.front().id, uuid(250));
    ASSERT_TRUE(first.cursor);
    // The cursor names the last row already shown, and the next page starts strictly after it.
    EXPECT_EQ(*first.cursor, Projection::cursorText(first.records.back()));
    EXPECT_TRUE(first.truncated);
    EXPECT_EQ(first.sourceHealth, Health::truncated);

    MCPActivityQuery next = query();
    next.cursor = first.cursor;
    const MCPActivityPage second = project(history, {}, next);
    ASSERT_EQ(second.records.size(), 50U);
    EXPECT_EQ(second.records.front().id, uuid(50));
    EXPECT_EQ(second.records.back().id, uuid(1));
    EXPECT_FALSE(second.cursor);
    EXPECT_FALSE(second.truncated);
    // Truncation describes what is left after this page, so the last page is complete again
    // although it holds only part of the history.
    EXPECT_EQ(second.sourceHealth, Health::ok);
    EXPECT_EQ(second.completeness, "complete");
}

TEST(MCPActivityProjection, CursorsPlaceThePageWithinEqualInstants) {
    // Three rows at one instant between an older and a newer one.
    const std::vector<AgentCommandEvent> history = {
        call(1, 1000, MCPProxyCallOutcome::succeeded), call(2, 2000, MCPProxyCallOutcome::succeeded),
        call(3, 2000, MCPProxyCallOutcome::succeeded), call(4, 2000, MCPProxyCallOutcome::succeeded),
        call(5, 3000, MCPProxyCallOutcome::succeeded)};
    MCPActivityQuery twoAtATime = query("/api/v1/activity?limit=2");
    const MCPActivityPage first = project(history, {}, twoAtATime);
    // Within one instant the greater id comes first, so the page ends at 4 while 3 and 2, with the
    // same time, still wait. A cursor with only a time could not tell them apart.
    ASSERT_EQ(ids(first), (std::vector{uuid(5), uuid(4)}));
    EXPECT_EQ(first.cursor, "2025-02-19T21:20:02.000Z|00000000-0000-4000-8000-000000000004");

    struct Case {
        std::string cursor;
        std::vector<platform::Uuid> rows;
    };
    // A cursor with time and id resumes after that row. With a missing or malformed id it skips
    // the whole instant, leaving just row 1. An unreadable time is ignored and gives the first
    // page, as does a time later than every row; a time before every row gives an empty page.
    const std::vector<Case> cases = {
        {*first.cursor, {uuid(3), uuid(2)}},
        {"2025-02-19T21:20:02.000Z", {uuid(1)}},
        {"2025-02-19T21:20:02Z|not-a-uuid", {uuid(1)}},
        {"2025-02-19T21:20:02Z|00000000-0000-4000-8000-000000000003", {uuid(2), uuid(1)}},
        {"yesterday|00000000-0000-4000-8000-000000000003", {uuid(5), uuid(4)}},
        {"2030-01-01T00:00:00Z", {uuid(5), uuid(4)}},
        {"2020-01-01T00:00:00.5Z", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cursor);
        MCPActivityQuery paged = twoAtATime;
        paged.cursor = c.cursor;
        EXPECT_EQ(ids(project(history, {}, paged)), c.rows);
    }
}

TEST(MCPActivityProjection, RowsWithinOneMillisecondArePagedWithoutLoss) {
    // Unconfirmed calls keep the proxy's full clock precision.
    std::vector<MCPHTTPActivityEvent> pending = {buffered(1, 0), buffered(2, 0), buffered(3, 0)};
    // All three times fall in the same millisecond, which is as fine as the cursor text gets.
    // Ordering must therefore use milliseconds and then id, giving 3, 2, 1. Ordering by full
    // precision would put 1 first, and its cursor would then skip 3 and 2, whose ids are greater.
    pending[0].recordedAt += std::chrono::microseconds(900);
    pending[1].recordedAt += std::chrono::microseconds(100);
    pending[2].recordedAt += std::chrono::microseconds(500);
    MCPActivityQuery paged = query("/api/v1/activity?limit=1");
    std::vector<platform::Uuid> seen;
    // Three rows at one per page need three rounds. The fourth bounds the loop, so a cursor that
    // never ends fails the comparison instead of hanging the test.
    for (int page = 0; page < 4; ++page) {
        const MCPActivityPage result = project({}, {}, paged, false, pending);
        for (const platform::Uuid& id : ids(result)) {
            seen.push_back(id);
        }
        if (!result.cursor) {
            break;
        }
        paged.cursor = result.cursor;
    }
    EXPECT_EQ(seen, (std::vector{uuid(3), uuid(2), uuid(1)}));
}

TEST(MCPActivityProjection, OneRowPerManagementOperation) {
    struct Case {
        std::string name;
        std::vector<MCPManagementAuditEvent> events;
        Outcome outcome;
        std::string reason;
        std::string evidence;
        platform::Date recordedAt;
    };
    // An outcome event decides the row, including its time, even when an intent is newer: the
    // outcome at 10 beats the intent at 30. An intent alone gives outcomeMissing. Missing context
    // lowers the evidence status but leaves the outcome as it was.
    const std::vector<Case> cases = {
        {"refused",
         {management(1, 10, "intent", "requested"), management(1, 20, "outcome", "notApplied")},
         Outcome::failed,
         "notApplied",
         "recorded",
         at(20'000)},
        {"applied, later intent ignored",
         {management(1, 10, "outcome", "applied"), management(1, 30, "intent", "requested")},
         Outcome::succeeded,
         "applied",
         "recorded",
         at(10'000)},
        {"intent only",
         {management(1, 10, "intent", "requested")},
         Outcome::incomplete,
         "outcomeMissing",
         "incomplete",
         at(10'000)},
        {"outcome without context",
         {management(1, 10, "outcome", "applied", false)},
         Outcome::succeeded,
         "applied",
         "incomplete",
         at(10'000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MCPActivityPage page = project({}, c.events);
        ASSERT_EQ(page.records.size(), 1U);
        const MCPActivityRecord& row = page.records[0];
        EXPECT_EQ(row.id, uuid(1));
        EXPECT_EQ(row.callID, "mcp-operation:" + uuid(1).uppercaseString());
        EXPECT_EQ(row.kind, MCPActivityEventKind::managementChange);
        EXPECT_EQ(row.outcome, c.outcome);
        EXPECT_EQ(row.reasonCode, c.reason);
        EXPECT_EQ(row.evidenceStatus, c.evidence);
        EXPECT_EQ(row.recordedAt, c.recordedAt);
        EXPECT_EQ(row.toolName, "declare");
        EXPECT_EQ(row.changeSummary, "Declare docs");
        EXPECT_EQ(row.actorClass, "user");
        EXPECT_TRUE(row.grantIDs.empty());
    }

    // Copied by value, because the page that owns the record is a temporary destroyed at the end
    // of this statement.
    const MCPActivityRecord withContext = project({}, {management(1, 10, "outcome", "applied")}).records[0];
    EXPECT_EQ(withContext.workspacePath, "/work/app");
    EXPECT_EQ(withContext.serverID, mcpStableID("/work/app", "docs"));
    EXPECT_EQ(withContext.serverName, "docs");
    EXPECT_EQ(withContext.transport, MCPUpstreamTransport::stdio);
    EXPECT_EQ(withContext.clientLabel, "claude");
    EXPECT_EQ(withContext.attributionConfidence, "native-management");

    // Without context the row is still produced: text fields fall back to empty or fixed labels,
    // and the transport stays unset because nothing recorded it.
    const MCPActivityRecord bare = project({}, {management(1, 10, "outcome", "applied", false)}).records[0];
    EXPECT_EQ(bare.workspacePath, "");
    EXPECT_EQ(bare.serverID, "");
    EXPECT_EQ(bare.serverName, "Unknown server");
    EXPECT_FALSE(bare.transport);
    EXPECT_EQ(bare.clientLabel, "native");
    EXPECT_EQ(bare.attributionConfidence, "unknown");
}

TEST(MCPActivityProjection, FiltersChooseTheRowsAndTheirCompleteness) {
    const std::vector<AgentCommandEvent> history = {call(1, 10, MCPProxyCallOutcome::succeeded),
                                                    call(2, 20, MCPProxyCallOutcome::started)};
    const std::vector<MCPManagementAuditEvent> journal = {management(3, 30, "outcome", "applied")};
    struct Case {
        std::string target;
        std::vector<platform::Uuid> rows;
        Health health;
    };
    // Health is judged on the rows that pass the filter. Call 2 has only started, so pages that
    // include it are incomplete and pages that exclude it are ok. In the last case rows 3 and 1
    // match but the limit is 1, so the page is truncated.
    const std::vector<Case> cases = {
        {"/api/v1/activity", {uuid(3), uuid(2), uuid(1)}, Health::incomplete},
        {"/api/v1/activity?kind=managementChange", {uuid(3)}, Health::ok},
        {"/api/v1/activity?outcome=succeeded", {uuid(3), uuid(1)}, Health::ok},
        {"/api/v1/activity?transport=streamable-http", {uuid(2), uuid(1)}, Health::incomplete},
        {"/api/v1/activity?client=claude", {uuid(3)}, Health::ok},
        {"/api/v1/activity?limit=1&outcome=succeeded", {uuid(3)}, Health::truncated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const MCPActivityPage page = project(history, journal, query(c.target));
        EXPECT_EQ(ids(page), c.rows);
        EXPECT_EQ(page.sourceHealth, c.health);
        // The retained range spans every row, whatever the filter.
        EXPECT_EQ(page.retainedFrom, at(10));
        EXPECT_EQ(page.retainedTo, at(30'000));
    }
}

// Pages over the standard stores and a buffer, as the app's MCP manager
// loads them.
TEST(MCPActivityProjection, PagesReadTheStandardStoresAndTheBufferAfresh) {
    // The stores keep 30 days, so these events are recent.
    const platform::Date now = platform::floorToWholeSeconds(platform::systemClock().now());
    const auto recent = [&](AgentCommandEvent event, int secondsAgo) {
        event.recordedAt = now - std::chrono::seconds(secondsAgo);
        return event;
    };
    // This writes to the shared standard stores, and the exact id lists below hold only if those
    // stores contain no other recent events when the test starts.
    AgentCommandHistoryStore::standard().append(recent(call(1, 0, MCPProxyCallOutcome::succeeded), 40));
    MCPManagementAuditStore::standard().append(makeMCPManagementAuditEvent(
        1, platform::Uuid::random(), uuid(2), "declare", "outcome", "user", now - std::chrono::seconds(30),
        "Declare docs", "applied",
        MCPManagementActivityContext{{"/work/app", "docs"}, std::nullopt, std::nullopt}));
    MCPActivityEvidenceBuffer buffer(MCPActivityEvidenceBuffer::appLimit);
    MCPHTTPActivityEvent pending = buffered(3, 0);
    pending.recordedAt = now - std::chrono::seconds(20);
    buffer.record(pending);
    AgentCommandStandardHistory history;
    const auto load = [&](const MCPActivityQuery& asked) {
        // The snapshot is taken before the loaders run, so an event removed from the buffer
        // meanwhile still reaches the page. If it is in the history by then too, the shared id
        // keeps it to one row.
        const MCPActivityEvidenceBuffer::Snapshot pending = buffer.snapshot();
        return Projection::loadPage(
            [&] { return history.loadEvents(); }, {},
            [] { return MCPManagementAuditStore::standard().readMCPManagementAuditEvents(); }, pending.events,
            pending.overflow, asked, now);
    };

    const MCPActivityPage page = load(query());
    EXPECT_EQ(ids(page), (std::vector{uuid(3), uuid(2), uuid(1)}));
    // Only the buffered event is unconfirmed, and it alone makes the page incomplete.
    EXPECT_EQ(page.records[0].evidenceStatus, "incomplete");
    EXPECT_EQ(page.asOf, now);
    EXPECT_EQ(page.sourceHealth, Health::incomplete);

    // Each page reads the stores and the buffer again.
    buffer.remove(uuid(3));
    AgentCommandHistoryStore::standard().append(recent(call(4, 0, MCPProxyCallOutcome::succeeded), 10));
    const MCPActivityPage next = load(query());
    EXPECT_EQ(ids(next), (std::vector{uuid(4), uuid(2), uuid(1)}));
    EXPECT_EQ(next.sourceHealth, Health::ok);
}

} // namespace
} // namespace quorvel
