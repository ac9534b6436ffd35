/*
 * Checks the path from an MCP grant to what a person reads about it: labels made from the grant, a
 * timeline built from the grant with audit records and command events, and a JSON export assembled
 * from both. The builders at the top tie their records together by shared values: grant and audit
 * records carry uuid(1), and grant and events carry the same session and call id until a test
 * changes one. Times are offsets from now, which is also passed to buildTimeline as the current
 * moment. The last test feeds labels and timeline into the export and lets a separate Python
 * process read the written file.
 */
#include "KeysteadUI/AccessCenter/Models/MCPAccessActivityExport.hpp"
#include "KeysteadUI/AccessCenter/Models/MCPAccessPresentation.hpp"
#include "KeysteadUI/AccessCenter/Models/MCPAccessTimeline.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Process/Process.hpp"

#include "AccessTestIds.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace quorvel {
namespace mcp_access_timeline_tests {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using access_test_ids::now;
using access_test_ids::uuid;
const std::string session = "mcp:1a2b3c4d-0000-4000-8000-000000000001";
const std::string call = "mcp-call:5e6f7a8b-0000-4000-8000-000000000002";
// The presentation gives the grant's ids back in upper case while events keep call as written, so
// the export test meets both spellings of one call.
const std::string callUpper = "mcp-call:5E6F7A8B-0000-4000-8000-000000000002";

// The defaults make a grant that MCPAccessPresentation accepts: agent type quorvel-mcp and a
// session of "mcp:" plus a UUID. It runs from an hour before now to an hour after, so it has not
// expired unless a test moves expiresAt.
AgentJITGrant mcpGrant(std::set<AgentJITCapability> capabilities = {AgentJITCapability::exec},
                       std::optional<std::string> agentID = std::nullopt,
                       std::string agentType = "quorvel-mcp", std::string sessionID = session,
                       std::optional<std::string> toolUse = call) {
    return AgentJITGrant::make({
        .id = uuid(1),
        .agentName = "Claude",
        .capabilities = std::move(capabilities),
        .createdAt = now - 1h,
        .expiresAt = now + 1h,
        .agentRuntimeContext =
            AgentRuntimeContext("claude-code", std::move(sessionID), std::nullopt, std::move(agentID),
                                std::move(agentType), std::move(toolUse)),
        .approvedBy = "biometric",
    });
}

// The grant id stays unset, so the event belongs to a grant through its session. Setting
// agentJITGrantID changes that: the grant id then decides, whatever the session says.
AgentCommandEvent event(int n, platform::Date at, std::optional<MCPProxyCallOutcome> outcome = std::nullopt) {
    AgentCommandEvent made;
    made.id = uuid(n);
    made.recordedAt = at;
    made.sessionID = session;
    made.toolUseID = call;
    made.captureSource = AgentCommandCaptureSource::mcpProxy;
    made.executable = "/usr/bin/node";
    made.arguments = {"mcp-tool", "search"};
    made.mcpProxyOutcome = outcome;
    return made;
}

// approvedBy also carries revocation: a preflight record with "revoked" here marks the grant's end
// and gives the timeline its time.
BridgeAuditRecord audit(BridgeRequestType command, platform::Date at, std::string approvedBy = "biometric") {
    BridgeAuditRecord record;
    record.command = command;
    record.itemId = "x";
    record.approvedBy = std::move(approvedBy);
    record.timestamp = at;
    record.agentJITGrantID = uuid(1);
    record.requestedCommand = "get password";
    return record;
}

std::vector<std::string> titles(const std::vector<MCPAccessTimelineEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) {
        out.push_back(entry.title);
    }
    return out;
}

TEST(MCPAccessPresentation, LabelsFollowAdmissionAndUpstream) {
    using C = AgentJITCapability;
    // A row without a requester is a grant that gets no presentation, and its badge is not read.
    // The rows fix what wins: mcpAdmission alone gives the admission labels, but with exec beside
    // it the grant reads as an ordinary one. A malformed upstream such as "proxy:1github" falls
    // back to the plain Quorvel MCP labels, while a wrong agent type or session makes the grant a
    // direct agent's.
    const struct {
        const char* name;
        AgentJITGrant grant;
        std::optional<std::string> requester;
        std::string badge;
        MCPGrantSourceFilter source;
    } cases[] = {
        {"plain", mcpGrant(), "Claude via Quorvel MCP", "Quorvel MCP", MCPGrantSourceFilter::quorvelMCP},
        {"proxied", mcpGrant({C::exec}, "proxy:github"), "Claude via Quorvel MCP proxy github", "MCP proxy",
         MCPGrantSourceFilter::mcpProxy},
        {"admission", mcpGrant({C::mcpAdmission}, "proxy:github"), "Claude admitted local MCP server github",
         "MCP Admission", MCPGrantSourceFilter::mcpProxy},
        {"admission without upstream", mcpGrant({C::mcpAdmission}), "Claude local MCP admission",
         "MCP Admission", MCPGrantSourceFilter::mcpProxy},
        {"upstream starting with a digit", mcpGrant({C::exec}, "proxy:1github"), "Claude via Quorvel MCP",
         "Quorvel MCP", MCPGrantSourceFilter::quorvelMCP},
        {"upstream of 33 letters", mcpGrant({C::exec}, "proxy:" + std::string(33, 'a')),
         "Claude via Quorvel MCP", "Quorvel MCP", MCPGrantSourceFilter::quorvelMCP},
        {"admission with exec", mcpGrant({C::mcpAdmission, C::exec}), "Claude via Quorvel MCP", "Quorvel MCP",
         MCPGrantSourceFilter::quorvelMCP},
        {"agent type in other case", mcpGrant({C::exec}, std::nullopt, "Quorvel-MCP"), std::nullopt, "",
         MCPGrantSourceFilter::directAgents},
        {"session not a uuid", mcpGrant({C::exec}, std::nullopt, "quorvel-mcp", "mcp:not-a-uuid"),
         std::nullopt, "", MCPGrantSourceFilter::directAgents},
        {"session without prefix", mcpGrant({C::exec}, std::nullopt, "quorvel-mcp", session.substr(4)),
         std::nullopt, "", MCPGrantSourceFilter::directAgents},
    };
    for (const auto& testCase : cases) {
        const auto presentation = MCPAccessPresentation::make(testCase.grant);
        // Both optionals must agree before either is read; past this line a presentation implies a
        // requester text, so the dereference below holds.
        ASSERT_EQ(presentation.has_value(), testCase.requester.has_value()) << testCase.name;
        if (presentation) {
            EXPECT_EQ(presentation->requesterLabel, *testCase.requester) << testCase.name;
            EXPECT_EQ(presentation->badgeLabel, testCase.badge) << testCase.name;
        }
        // The three sources exclude each other: a grant matches the one its row names and neither
        // of the others, or it would be listed under two filters.
        for (const auto source : {MCPGrantSourceFilter::quorvelMCP, MCPGrantSourceFilter::mcpProxy,
                                  MCPGrantSourceFilter::directAgents}) {
            EXPECT_EQ(grantMatchesSource(testCase.grant, source), source == testCase.source) << testCase.name;
        }
        EXPECT_TRUE(grantMatchesSource(testCase.grant, MCPGrantSourceFilter::all)) << testCase.name;
    }

    // Labels shorten, the export does not: session "mcp:1a2b3c4d-..." becomes "Instance 1A2B3C4D",
    // its prefix dropped and its first eight digits raised, while the export metadata keeps the
    // whole id, with the prefix still in lower case.
    const auto presentation = *MCPAccessPresentation::make(mcpGrant());
    EXPECT_EQ(presentation.instanceLabel, "Instance 1A2B3C4D");
    EXPECT_EQ(presentation.invocationLabel, "Invocation 5E6F7A8B");
    EXPECT_EQ(presentation.exportMetadata.sessionID, "mcp:1A2B3C4D-0000-4000-8000-000000000001");
    EXPECT_EQ(presentation.exportMetadata.invocationIDs, std::vector<std::string>{callUpper});
    // A call id that is not a UUID costs the grant only its invocation, unlike a malformed
    // session, which costs it the whole presentation.
    const auto withoutCall = *MCPAccessPresentation::make(
        mcpGrant({AgentJITCapability::exec}, std::nullopt, "quorvel-mcp", session, "mcp-call:x"));
    EXPECT_EQ(withoutCall.invocationLabel, std::nullopt);
    EXPECT_TRUE(withoutCall.exportMetadata.invocationIDs.empty());
}

TEST(MCPAccessPresentation, CommandEventTexts) {
    auto tool = event(2, now, MCPProxyCallOutcome::childExited);
    // An empty second argument counts as no tool name, so the summary falls back to counting:
    // these two arguments become "2 redacted argv items".
    tool.arguments = {"mcp-tool", ""};
    tool.mcpProxyErrorCode = "E1";
    EXPECT_EQ(mcpToolName(tool), std::nullopt);
    EXPECT_EQ(mcpCallOutcomeText(tool), "Child exited · E1");
    EXPECT_EQ(redactedCommandSummary(tool),
              "mcpProxy; node; 2 redacted argv items; outcome child exited; E1");
    auto plain = event(3, now);
    plain.captureSource = AgentCommandCaptureSource::hook;
    // The argument's text must not reach the summary, which tells only that there was one, in the
    // singular. Without an outcome the call reads "Recorded".
    plain.arguments = {"--token=secret"};
    plain.executable.reset();
    EXPECT_EQ(mcpCallOutcomeText(plain), "Recorded");
    EXPECT_EQ(redactedCommandSummary(plain), "hook; unknown executable; 1 redacted argv item");
    EXPECT_EQ(redactedCommandSummary(event(4, now)), "MCP proxy; node; tool search");
}

TEST(MCPAccessTimeline, WithoutEvidenceFiveLinesSayNothingWasRecorded) {
    // The event matches the grant's session and call, yet the agent type "codex" alone is enough
    // to give no timeline at all.
    EXPECT_EQ(
        MCPAccessTimelineEntry::buildTimeline(mcpGrant({AgentJITCapability::exec}, std::nullopt, "codex"), {},
                                              {event(2, now)}, {}, false, now),
        std::nullopt);
    auto expired = mcpGrant();
    // The boundary belongs to the expired side: an expiry equal to the current moment already
    // yields the closing "Access expired" line.
    expired.expiresAt = now;
    const auto entries = *MCPAccessTimelineEntry::buildTimeline(expired, {}, {}, {}, false, now);
    EXPECT_EQ(titles(entries),
              (std::vector<std::string>{"Access approved", "Authorization evidence unavailable",
                                        "Command evidence unavailable", "File activity unavailable",
                                        "Network activity unavailable", "Process-tree activity unavailable",
                                        "Access expired"}));
    EXPECT_EQ(entries.front().detail,
              "Root; exec; all allowed environments; Instance 1A2B3C4D; approved by biometric");
    // The fifth argument leaves out the "unavailable" lines; the grant's own start and end remain.
    const auto omitted = *MCPAccessTimelineEntry::buildTimeline(expired, {}, {}, {}, true, now);
    EXPECT_EQ(titles(omitted), (std::vector<std::string>{"Access approved", "Access expired"}));
}

TEST(MCPAccessTimeline, CallsReadsAndRevocationInTimeOrder) {
    auto grant = mcpGrant();
    grant.revokedAt = now + 10min;
    // Events: a call tied by its grant id, a start that never ended, one of
    // another grant (excluded though its session matches), one of another
    // session, and a child start without outcome entry.
    auto tied = event(2, now - 30min, MCPProxyCallOutcome::mcpError);
    tied.agentJITGrantID = grant.id;
    tied.mcpProxyChildExitReason = MCPProxyChildExitReason::stdinClosed;
    auto other = event(4, now - 20min);
    // Session and call still match the grant here, so nothing but the foreign grant id can keep
    // this event out.
    other.agentJITGrantID = uuid(99);
    auto elsewhere = event(5, now - 20min);
    elsewhere.sessionID = "mcp:00000000-0000-4000-8000-000000000077";
    const std::vector<AgentCommandEvent> events = {event(3, now - 40min, MCPProxyCallOutcome::started), tied,
                                                   other, elsewhere,
                                                   event(6, now - 10min, MCPProxyCallOutcome::childStarted)};
    auto read = audit(BridgeRequestType::getPassword, now - 25min);
    // The same read at the same time, under another approver. The two must give one line, and its
    // detail further down names biometric.
    auto repeated = read;
    repeated.approvedBy = "session";
    // The two preflights differ in effect: the one at now - 50min adds no line, the revoked one
    // dates the end of access.
    const std::vector<BridgeAuditRecord> records = {
        read, repeated, audit(BridgeRequestType::agentJITPreflight, now - 50min),
        audit(BridgeRequestType::agentJITPreflight, now + 5min, "revoked")};
    // The process count is not given, so that kind of evidence is reported as unavailable while
    // the other two show their counts.
    const auto entries = *MCPAccessTimelineEntry::buildTimeline(
        grant, records, events, {.fileEvents = 1, .networkRecords = 3}, false, now);
    std::vector<std::string> ids;
    for (const auto& entry : entries) {
        // What precedes the colon in an entry's id is its kind, which tells apart lines that
        // titles alone would not, such as evidence and execution.
        ids.push_back(entry.id.substr(0, entry.id.find(':')) + ":" + entry.title);
    }
    // Evidence lines follow the approval, ahead of the call at now - 40min. That call only has a
    // start, so "Call outcome unavailable" comes right after it; the child start at now - 10min
    // gets no such line.
    EXPECT_EQ(ids, (std::vector<std::string>{
                       "approved:Access approved",
                       "evidence:File activity",
                       "evidence:Network activity",
                       "unavailable:Process-tree activity unavailable",
                       "execution:MCP tool called",
                       "outcome:Call outcome unavailable",
                       "execution:MCP tool called",
                       "outcome:Call mcp error",
                       "audit:Secret access authorized",
                       "execution:MCP child started",
                       "revoked:Access revoked",
                   }));
    EXPECT_EQ(entries[1].detail, "1 recorded event");
    EXPECT_EQ(entries[2].detail, "3 recorded events");
    EXPECT_EQ(entries[7].detail, "Client disconnected");
    EXPECT_EQ(entries[8].detail, "get password approved by biometric");
    // The grant says now + 10min and the audit record now + 5min; the record's time is the one
    // shown.
    EXPECT_EQ(entries[10].timestamp, now + 5min);
}

TEST(MCPAccessActivityExport, AnOutsideReaderAcceptsTheDocument) {
    const auto grant = mcpGrant();
    auto second = event(3, now - 5min, MCPProxyCallOutcome::succeeded);
    second.toolUseID = "mcp-call:00000000-0000-4000-8000-0000000000AA";
    // This event's call id differs from the grant's, and the grant id ties it in; its call must
    // then appear among the exported invocations.
    second.agentJITGrantID = grant.id;
    const auto timeline = *MCPAccessTimelineEntry::buildTimeline(
        grant, {}, {event(2, now - 10min, MCPProxyCallOutcome::succeeded), second}, {}, false, now);
    const auto presentation = *MCPAccessPresentation::make(grant);

    GrantActivityEvidence activity;
    activity.commands = {event(2, now - 10min)};
    const auto withoutDomains =
        MCPAccessActivityExport::assemble(presentation.exportMetadata, timeline, activity);
    // Unset and empty are different answers: an unset list leaves the key out of the JSON, an
    // empty one keeps it, and both must survive the round trip.
    activity.networkDomains = std::vector<AgentNetworkDomainEvidence>{};
    const auto document = MCPAccessActivityExport::assemble(presentation.exportMetadata, timeline, activity);
    // The ids come in byte order without folding case: "0000..." sorts before "5E6F...", which
    // sorts before "5e6f...". The grant's upper-case id and the event's lower-case one therefore
    // stay two entries.
    EXPECT_EQ(document.mcp.invocationIDs,
              (std::vector<std::string>{"mcp-call:00000000-0000-4000-8000-0000000000AA", callUpper, call}));
    EXPECT_EQ(MCPAccessActivityExport::fromJson(platform::json::parse(document.encoded())), document);
    EXPECT_FALSE(withoutDomains.toJson().contains("networkDomains"));
    EXPECT_EQ(MCPAccessActivityExport::fromJson(platform::json::parse(withoutDomains.encoded())),
              withoutDomains);
    auto missing = document.toJson();
    missing.erase("summary");
    EXPECT_THROW(MCPAccessActivityExport::fromJson(missing), platform::json::JsonError);

    // The process id in the name keeps test processes running at the same time from writing over
    // each other's file.
    const fs::path file =
        fs::temp_directory_path() / ("mcp-access-export-" + std::to_string(::getpid()) + ".json");
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before Python opens the file.
    std::ofstream(file) << document.encoded();
    std::error_code error;
    const auto read = platform::runProcess(
        {.executable = "/usr/bin/python3",
         .arguments = {std::string(QUORVEL_TEST_DATA_DIR) + "/mcp_access_export_reader.py", file.string()}},
        {.timeout = std::chrono::seconds(60)}, error);
    // Removed before the assertion, which returns from the test on failure and would leave the
    // file behind.
    fs::remove(file);
    // Without a result the reason lies in error; with one that failed it lies in the script's
    // standard error. The output below may be read only after this holds.
    ASSERT_TRUE(read && read->termination.succeeded()) << (read ? read->standardError : error.message());
    const auto found = platform::json::parse(read->standardOutput);
    EXPECT_EQ(
        platform::json::dump(found["keys"]),
        R"(["commands","files","findings","mcp","network","networkCoverage","networkDomains","processTrees","summary","timeline"])");
    EXPECT_EQ(platform::json::dump(found["mcpKeys"]),
              R"(["clientLabel","invocationID","invocationIDs","sessionID","source"])");
    EXPECT_EQ(found["timeline"].size(), timeline.size());
}

} // namespace mcp_access_timeline_tests
} // namespace quorvel
