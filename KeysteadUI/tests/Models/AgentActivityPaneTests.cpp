/*
 * Checks an agent activity pane without drawing anything. A test builds a grant, fills a loaded
 * state with events, runs and flags, and constructs the pane from these with a set of dismissed
 * flag ids, a view state and a fixed clock; it then compares the body, heading, tabs or export
 * document that comes back. The builders at the top stamp one shared grant id on the commands,
 * flags, file events and process runs, which ties them to the direct grant. The controller owns
 * the view state between presses, so tests of paging and filtering change it there and build a new
 * pane to see the result. The plain text helpers are tested on their own, and the export goes to
 * disk and is read again by a Python script.
 */
#include "KeysteadUI/AccessCenter/Models/AgentActivityPane.hpp"
#include "KeysteadUI/AccessCenter/Models/AgentActivityTexts.hpp"
#include "KeysteadUI/AccessCenter/Models/MCPAccessActivityExport.hpp"

#include "KeysteadBridge/Agent/AgentRuntimeContext.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Process/Process.hpp"
#include "Platform/Text/Text.hpp"

#include "AccessTestIds.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {
namespace agent_activity_pane_tests {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using access_test_ids::now;
using access_test_ids::uuid;

// A grant without a runtime context, which gives the pane no Timeline tab. Its id 900 is the one
// that command(), flag(), fileEvent() and run() stamp on what they build, so the two must change
// together. Its hour on either side of now makes the grant current at the clock the panes are
// given.
AgentJITGrant directGrant() {
    return AgentJITGrant::make({
        .id = uuid(900),
        .agentName = "Claude",
        .capabilities = {AgentJITCapability::exec},
        .createdAt = now - 1h,
        .expiresAt = now + 1h,
        .approvedBy = "biometric",
    });
}

// The agent id decides which kind of MCP grant this is: without one the pane has all six tabs,
// with "proxy:github" only Timeline, Flags and Commands. The id is 901, not 900, so events from
// the builders below don't belong to this grant unless a test sets that up itself.
AgentJITGrant mcpGrant(std::optional<std::string> agentID) {
    return AgentJITGrant::make({
        .id = uuid(901),
        .agentName = "Claude",
        .capabilities = {AgentJITCapability::exec},
        .createdAt = now - 1h,
        .expiresAt = now + 1h,
        .agentRuntimeContext =
            AgentRuntimeContext("claude-code", "mcp:1a2b3c4d-0000-4000-8000-000000000001", std::nullopt,
                                std::move(agentID), "quorvel-mcp", std::nullopt),
        .approvedBy = "biometric",
    });
}

// Fills only the command line and leaves executable and arguments unset, so the texts come from
// splitting the line. Exit status 0 makes the status read "Exit 0" in the success colour. Events
// built without a time share the same one, so tests of ordering pass their own.
AgentCommandEvent command(int n, std::string line, platform::Date at = now - 10min) {
    AgentCommandEvent event;
    event.id = uuid(n);
    event.recordedAt = at;
    event.agentJITGrantID = uuid(900);
    event.captureSource = AgentCommandCaptureSource::injectedTree;
    event.command = std::move(line);
    event.exitStatus = 0;
    return event;
}

// A flag cites its evidence by id in three separate lists: commands, file events and network
// records. A caller that wants it to mark a card must put that card's id in the matching list. The
// title is the same for every flag, so the line expected on a card is the severity word, a colon
// and this title.
AgentCommandFinding flag(std::string id, AgentCommandFindingSeverity severity,
                         std::vector<platform::Uuid> commands, std::vector<platform::Uuid> files = {},
                         std::vector<platform::Uuid> records = {}) {
    AgentCommandFinding finding;
    finding.id = std::move(id);
    finding.severity = severity;
    finding.agentJITGrantID = uuid(900);
    finding.evidenceEventIDs = std::move(commands);
    finding.fileEvidenceEventIDs = std::move(files);
    finding.networkEvidenceRecordIDs = std::move(records);
    finding.recordedAt = now - 5min;
    finding.title = "Secret read after the command";
    finding.detail = "The command read a secret.";
    finding.recommendedAction = "Rotate the secret.";
    return finding;
}

// With a relative path the pane shows and groups the file by it; with none it falls back to the
// absolute path. Action, status and confidence are fixed, so the card's first line reads "Modify"
// and its status line "Inferred".
AgentFileActivityEvent fileEvent(int n, std::string path, std::optional<std::string> relative,
                                 platform::Date at = now - 8min) {
    AgentFileActivityEvent event;
    event.id = uuid(n);
    event.recordedAt = at;
    event.agentJITGrantID = uuid(900);
    event.captureSource = AgentFileActivitySource::command;
    event.path = std::move(path);
    event.workspaceRelativePath = std::move(relative);
    event.kind = AgentFileActivityKind::file;
    event.action = AgentFileActivityAction::modify;
    event.status = AgentFileActivityStatus::inferred;
    event.confidence = AgentFileActivityConfidence::inferred;
    return event;
}

// Carries no grant id: a record or a domain reaches a grant through the grantIDs of the network
// snapshot that holds it. The byte counts stay unset, which the traffic text shows as
// "Unavailable", not as zero.
AgentNetworkActivityRecord record(int n, std::string address, std::uint16_t port, platform::Date seen) {
    AgentNetworkActivityRecord value;
    value.id = uuid(n);
    value.pid = 4242;
    value.executable = "/usr/bin/curl";
    value.remoteAddress = std::move(address);
    value.remotePort = port;
    value.lastSeenAt = seen;
    return value;
}

AgentNetworkDomainEvidence domain(int n, std::string host, platform::Date seen) {
    AgentNetworkDomainEvidence value;
    value.id = uuid(n);
    value.pid = 4242;
    value.hostname = std::move(host);
    value.lastSeenAt = seen;
    return value;
}

// Builds a root with all other rows as its direct children. Ids and pids are n * 100 + index, so
// run(1, 3) has 100, 101 and 102. Keep a run to 100 rows at most: row 100 of run 1 would take id
// 200, the root of run 2.
InjectedProcessTreeRun run(int n, int rows, platform::Date started) {
    InjectedProcessTreeRun value;
    value.id = uuid(n);
    value.startedAt = started;
    value.rootPID = n * 100;
    value.agentJITGrantID = uuid(900);
    for (int index = 0; index < rows; ++index) {
        InjectedProcessTreeNode node;
        node.id = uuid(n * 100 + index);
        node.pid = n * 100 + index;
        // The root hangs under pid 1 and the other rows under the root's pid, the same number as
        // rootPID, so parent links and depths agree.
        node.ppid = index == 0 ? 1 : n * 100;
        node.depth = index == 0 ? 0 : 1;
        // Each row starts one second after the one before, so the rows have a definite order in
        // time.
        node.firstSeenAt = started + std::chrono::seconds(index);
        node.lastSeenAt = node.firstSeenAt;
        node.executable = "/bin/sh";
        value.nodes.push_back(node);
    }
    return value;
}

// Returns a reference into the body, so the body must outlive it. Using it inside one expression,
// or copying the result with auto, works with a temporary body; a range-for over its members needs
// the body in a named variable first, as the callers below do.
const AgentActivityPane::Lines& lines(const AgentActivityPane::Body& body) {
    const auto* shown = std::get_if<AgentActivityPane::Lines>(&body);
    // A body of another kind fails the test here but does not stop it. The caller then goes on
    // with an empty list, so an unguarded at(0) on its cards throws and operator[] has nothing to
    // refer to.
    EXPECT_NE(shown, nullptr);
    // Static because a reference to it is returned; an ordinary local would be gone by the time
    // the caller reads it.
    static const AgentActivityPane::Lines none;
    return shown ? *shown : none;
}

// Brings the three kinds of body that show words instead of cards down to one string. For tabs
// whose evidence is not collected this is the title alone.
std::string emptyText(const AgentActivityPane::Body& body) {
    if (const auto* text = std::get_if<AgentActivityPane::EmptyText>(&body)) {
        return text->text;
    }
    if (const auto* noMatch = std::get_if<AgentActivityPane::NoMatch>(&body)) {
        return noMatch->text;
    }
    if (const auto* placeholder = std::get_if<AgentActivityPane::NotCollected>(&body)) {
        return placeholder->title;
    }
    // A list has no such text, so this marker comes back and makes the failed comparison say what
    // was there instead.
    return "(a list)";
}

// The buttons of a card's lines, in order.
std::vector<std::string> buttonTitles(const CardDescription& card) {
    std::vector<std::string> titles;
    for (const auto& style : card.lineStyles) {
        for (const auto& action : style.actions) {
            titles.push_back(action.title);
        }
    }
    return titles;
}

// The body is the caller's object, or a temporary that lives until the call ends, so walking the
// reference from lines() is valid here.
std::vector<std::string> cardIDs(const AgentActivityPane::Body& body) {
    std::vector<std::string> ids;
    for (const auto& card : lines(body).cards) {
        ids.push_back(card.id);
    }
    return ids;
}

TEST(AgentActivityTexts, CommandLinesSplitIntoProgramAndArguments) {
    // The first argument is dropped from the rest only when it repeats the program name: {"git",
    // "status"} leaves "status", while {"-c", "ls -la"} is kept whole. Without an executable the
    // line splits at its first space. A missing executable and line give "command", but an
    // executable that is present and empty stays empty.
    struct Case {
        std::optional<std::string> executable;
        std::vector<std::string> arguments;
        std::optional<std::string> line;
        std::string title, rest, full;
    } cases[] = {
        {"/usr/bin/git", {"git", "status"}, std::nullopt, "git", "status", "git status"},
        {"/bin/zsh", {"-c", "ls -la"}, std::nullopt, "zsh", "-c ls -la", "-c ls -la"},
        {std::nullopt,
         {},
         "python3 script.py --flag",
         "python3",
         "script.py --flag",
         "python3 script.py --flag"},
        {std::nullopt, {}, std::nullopt, "command", "", "command"},
        {"", {}, std::nullopt, "", "", ""},
        {"/usr/bin/env", {}, std::nullopt, "env", "", "/usr/bin/env"},
    };
    for (const auto& testCase : cases) {
        // A new event for each case, so that an executable or line left from the case before can't
        // feed the fallbacks.
        AgentCommandEvent event;
        event.executable = testCase.executable;
        event.arguments = testCase.arguments;
        event.command = testCase.line;
        EXPECT_EQ(commandTitleText(event), testCase.title) << testCase.full;
        EXPECT_EQ(commandArgumentsText(event), testCase.rest) << testCase.full;
        EXPECT_EQ(commandFullText(event), testCase.full);
    }

    // A default event has no exit status, which is "unknown" and neutral in colour, not a success.
    // From there 0 is success and -1 shows that a negative status is printed as it is and counts
    // as a failure.
    AgentCommandEvent event;
    EXPECT_EQ(commandStatusText(event), "Status unknown");
    EXPECT_EQ(commandStatusColor(event), ColorToken::textSecondary);
    event.exitStatus = 0;
    EXPECT_EQ(commandStatusText(event), "Exit 0");
    EXPECT_EQ(commandStatusColor(event), ColorToken::success);
    event.exitStatus = -1;
    EXPECT_EQ(commandStatusText(event), "Exit -1");
    EXPECT_EQ(commandStatusColor(event), ColorToken::destructive);
    // A proxy outcome outranks the exit status. The event still holds -1, yet colour and text now
    // both follow the denial.
    event.mcpProxyOutcome = MCPProxyCallOutcome::denied;
    EXPECT_EQ(commandStatusColor(event), ColorToken::warning);
    EXPECT_NE(commandStatusText(event), "Exit -1");

    auto reported = command(1, "ls");
    reported.executable = "/bin/ls";
    reported.workingDirectory = "/work/project";
    // The flag cites no command at all: the report prints the flags it is handed and leaves the
    // matching by id to its caller.
    const auto report = commandReportText(reported, {flag("f", AgentCommandFindingSeverity::review, {})});
    EXPECT_NE(
        report.find("\nSource: Injected tree\nStatus: Exit 0\nPath: /work/project\nCommand:\nls\nFindings:\n"
                    "Review: Secret read after the command"),
        std::string::npos)
        << report;
    // Without a working directory the whole "Path: " line goes, rather than staying with an empty
    // value.
    reported.workingDirectory.reset();
    EXPECT_EQ(commandReportText(reported, {}).find("Path: "), std::string::npos);
    EXPECT_EQ(commandSummaryText(reported), "ls, Injected tree, Exit 0");
}

TEST(AgentActivityTexts, FileNetworkAndProcessWords) {
    // Sizes count in thousands: 1,500,000 gives exactly "1.5 MB", where units of 1024 would give
    // about 1.43. Zero is spelled out as a word, and 1 takes the singular.
    EXPECT_EQ(fileStyleByteCount(2048), "2 KB");
    EXPECT_EQ(fileStyleByteCount(0), "Zero KB");
    EXPECT_EQ(fileStyleByteCount(1), "1 byte");
    EXPECT_EQ(fileStyleByteCount(999), "999 bytes");
    EXPECT_EQ(fileStyleByteCount(1'500'000), "1.5 MB");
    auto traffic = record(1, "2001:db8::1", 443, now);
    traffic.receivedBytes = 2048;
    // An IPv6 address gets no brackets, so the port is what follows the last colon.
    EXPECT_EQ(networkEndpointText(traffic), "2001:db8::1:443");
    EXPECT_EQ(networkTrafficText(traffic), "Sent Unavailable \u00b7 Received 2 KB");
    // Without an executable path the pid is still shown, as the one thing left to tell the process
    // by.
    EXPECT_EQ(networkProcessText(std::nullopt, 7), "unknown process \u00b7 pid 7");
    EXPECT_EQ(destinationZoneLabel(AgentNetworkDestinationZone::privateNetwork), "Private network");
    EXPECT_EQ(networkProtocolText(AgentNetworkProtocol::udp), "UDP");

    // Folders in plain text order (upper case first), events oldest first.
    const auto groups = groupFileActivityByDirectory({
        fileEvent(1, "/x/alpha/b", "alpha/b", now - 1min),
        fileEvent(2, "/x/README.md", "README.md"),
        fileEvent(3, "/x/Zeta/a", "Zeta/a"),
        fileEvent(4, "/x/alpha/a", "alpha/a", now - 2min),
        fileEvent(5, "/Users/dev/project/notes.txt", std::nullopt),
        fileEvent(6, "/x/Beta/c", "Beta/c"),
        fileEvent(7, "/x/build/", "build/"),
    });
    // A file without a relative path is grouped by its absolute folder with the leading slash
    // dropped, giving "Users/dev/project". Both "README.md" and "build/" lie directly in the
    // workspace, so the trailing slash does not make "build" a folder of its own.
    std::vector<std::string> folders;
    for (const auto& group : groups) {
        folders.push_back(group.directory);
    }
    EXPECT_EQ(folders,
              (std::vector<std::string>{"Beta", "Users/dev/project", "Workspace root", "Zeta", "alpha"}));
    // Event 4 comes after event 1 in the input but happened a minute earlier, so it leads the
    // "alpha" group: the order inside a folder is by time, not by arrival.
    EXPECT_EQ(groups[4].events.front().id, uuid(4));
    EXPECT_EQ(groups[2].events.size(), 2u);

    // A depth of 3 needs two ancestor columns and then the branch. The true column draws a bar and
    // a space, the false one two spaces, and the last sibling closes with a corner where the
    // others get a tee.
    ProcessTreeDisplayNode row;
    row.node.depth = 3;
    row.ancestorContinuations = {true, false};
    row.isLastSibling = true;
    EXPECT_EQ(processTreePrefix(row), "\u2502   \u2514\u2500");
    row.isLastSibling = false;
    EXPECT_EQ(processTreePrefix(row), "\u2502   \u251c\u2500");
    // At depth 0 the prefix is empty even though the ancestor columns are still set from above, so
    // depth decides first.
    row.node.depth = 0;
    EXPECT_EQ(processTreePrefix(row), "");
    row.node.pid = 12;
    // First and last sighting are equal, so "Last seen" would repeat the start time and is left
    // out. It returns below, once the two times differ.
    row.node.firstSeenAt = row.node.lastSeenAt = now - 1h;
    EXPECT_EQ(processTreeDetailText(row.node, now).find("Last seen"), std::string::npos);
    EXPECT_EQ(processTreeCommandText(row.node), "unknown");
    row.node.exitStatus = 0;
    row.node.lastSeenAt = now - 1min;
    const auto detail = processTreeDetailText(row.node, now);
    EXPECT_TRUE(detail.starts_with("PID 12 \u00b7 Exited \u00b7 Started ")) << detail;
    EXPECT_NE(detail.find(" \u00b7 Last seen "), std::string::npos) << detail;
    // The id is parsed from lower case and comes out in upper case, the form the card ids use as
    // well. A changed name here changes what users find on disk.
    EXPECT_EQ(agentActivityExportFileName(*platform::Uuid::parse("0f5c1e2a-3b4d-4c6e-8f90-a1b2c3d4e5f6")),
              "Quorvel-agent-activity-0F5C1E2A-3B4D-4C6E-8F90-A1B2C3D4E5F6.json");
}

TEST(AgentActivityPane, ProcessTreePagesCountRows) {
    // The three runs hold 25, 15 and 0 rows, 40 together. The limit counts rows across runs, not
    // runs: 20 cuts the first run short, 25 fills it exactly and still reports more, and 40 takes
    // both. The run without rows gives no page and does not count as more.
    const std::vector runs{run(1, 25, now - 2h), run(2, 15, now - 1h), run(3, 0, now - 30min)};
    struct Case {
        std::int64_t limit;
        std::vector<std::size_t> rows;
        bool hasMore;
    } cases[] = {{20, {20}, true}, {40, {25, 15}, false}, {25, {25}, true}, {0, {}, true}, {-5, {}, true}};
    for (const auto& testCase : cases) {
        // A limit of 0 or below is valid input: it gives no pages and still reports more, and a
        // negative limit does not become a huge unsigned count.
        const auto pages = processTreeRunPages(runs, testCase.limit);
        std::vector<std::size_t> rows;
        for (const auto& page : pages.pages) {
            rows.push_back(page.nodes.size());
        }
        EXPECT_EQ(rows, testCase.rows) << testCase.limit;
        EXPECT_EQ(pages.hasMore, testCase.hasMore) << testCase.limit;
    }
}

// A timeline entry with evidence on another tab is itself the link to it
// (no button of its own, no disclosure), unless the proxy keeps no such
// evidence; the others are plain. Unavailable evidence shows in the
// secondary colour, the rest in the accent.
TEST(AgentActivityPane, ATimelineEntryIsItselfTheLinkToItsEvidence) {
    // Left empty on purpose: the links asserted at the end come from the kind of grant, not from
    // how much evidence was recorded.
    AccessCenterGrantState loaded;
    for (const bool proxied : {false, true}) {
        SCOPED_TRACE(proxied ? "proxy" : "mcp");
        const auto grant = mcpGrant(proxied ? std::optional<std::string>("proxy:github") : std::nullopt);
        AgentActivityPaneState state;
        state.selectedView = AgentActivityView::timeline;
        const AgentActivityPane pane(grant, loaded, {}, state, now);
        const auto entries = pane.timeline();
        // Named because cards below is a reference into it; with a temporary body it would dangle
        // after its own statement.
        const auto body = pane.body();
        const auto& cards = lines(body).cards;
        // Entries and cards are matched by index in the loop, so equal sizes have to be a hard
        // stop. The check for an empty timeline keeps the loop from passing without having looked
        // at anything.
        ASSERT_EQ(cards.size(), entries.size());
        ASSERT_FALSE(entries.empty());
        std::set<std::string> links;
        for (std::size_t index = 0; index < entries.size(); ++index) {
            const auto& card = cards[index];
            EXPECT_TRUE(card.actions.empty()) << card.title;
            EXPECT_FALSE(card.hasDisclosure()) << card.title;
            EXPECT_EQ(card.lineStyles.front().symbolColor,
                      entries[index].kind == MCPAccessTimelineKind::unavailable ? ColorToken::textSecondary
                                                                                : ColorToken::brand);
            EXPECT_EQ(card.lineStyles.front().font, Typography::bodyMedium);
            if (card.activationAction.empty()) {
                EXPECT_TRUE(card.accessibilityHint.empty()) << card.title;
                continue;
            }
            // The activation action is the open-tab action name, one separator character and the
            // raw name of the tab. The +1 skips that separator, leaving for example "commands",
            // which the hint must repeat.
            const std::string raw =
                card.activationAction.substr(std::string(agentActivityOpenTabAction).size() + 1);
            EXPECT_EQ(card.accessibilityHint, "Open correlated " + raw + " evidence");
            // A set, because several entries may link to the same tab and only the tabs reached
            // matter.
            links.insert(raw);
        }
        const std::set<std::string> expected =
            proxied ? std::set<std::string>{"commands"}
                    : std::set<std::string>{"commands", "files", "network", "processTree"};
        EXPECT_EQ(links, expected);
    }
}

// Pins the order in which the first tab is chosen: a view asked for by the caller, then Timeline
// for an MCP grant, then Flags if an undismissed flag is above info, and Commands otherwise.
TEST(AgentActivityPane, OpensOnTheTabTheGrantNeeds) {
    AccessCenterGrantState loaded;
    const auto grant = directGrant();
    EXPECT_EQ(AgentActivityPane::opened(grant, loaded, {}).selectedView, AgentActivityView::commands);
    loaded.snapshot.findingsByGrantID[grant.id] = {flag("info", AgentCommandFindingSeverity::info, {})};
    EXPECT_EQ(AgentActivityPane::opened(grant, loaded, {}).selectedView, AgentActivityView::commands);
    loaded.snapshot.findingsByGrantID[grant.id].push_back(
        flag("warn", AgentCommandFindingSeverity::warning, {}));
    EXPECT_EQ(AgentActivityPane::opened(grant, loaded, {}).selectedView, AgentActivityView::flags);
    // Dismissing the warning leaves only the info flag, and that alone doesn't open Flags, so the
    // choice falls back to Commands.
    EXPECT_EQ(AgentActivityPane::opened(grant, loaded, {"warn"}).selectedView, AgentActivityView::commands);
    // Gives the MCP grant the same warning under its own id, so the next check shows Timeline
    // winning over a flag that would otherwise open Flags.
    loaded.snapshot.findingsByGrantID[uuid(901)] = loaded.snapshot.findingsByGrantID[grant.id];
    EXPECT_EQ(AgentActivityPane::opened(mcpGrant(std::nullopt), loaded, {}).selectedView,
              AgentActivityView::timeline);
    EXPECT_EQ(AgentActivityPane::opened(grant, loaded, {}, AgentActivityView::network).selectedView,
              AgentActivityView::network);

    // Joins the tab titles into one string, so a single comparison covers which tabs there are and
    // their order.
    const auto titles = [&](const AgentJITGrant& shownGrant) {
        std::vector<std::string> names;
        for (const auto& tab : AgentActivityPane(shownGrant, loaded, {}, {}, now).tabs()) {
            names.push_back(tab.title);
        }
        return platform::text::joined(names, ",");
    };
    EXPECT_EQ(titles(grant), "Flags,Commands,Files,Network,Process Tree");
    EXPECT_EQ(titles(mcpGrant(std::nullopt)), "Timeline,Flags,Commands,Files,Network,Process Tree");
    EXPECT_EQ(titles(mcpGrant("proxy:github")), "Timeline,Flags,Commands");

    // A proxy grant keeps no files: its placeholder, the scope note, and
    // the wrapped-calls sentence; its empty commands tab says why.
    AgentActivityPaneState state;
    // Files is not among a proxy grant's tabs, but a state can still select it. The body must then
    // answer with the placeholder, and there is no search field because there is nothing to
    // search.
    state.selectedView = AgentActivityView::files;
    const AgentActivityPane proxy(mcpGrant("proxy:github"), loaded, {}, state, now);
    EXPECT_EQ(emptyText(proxy.body()), "Files not collected for MCP proxy");
    EXPECT_TRUE(proxy.showsScopeNote());
    EXPECT_TRUE(proxy.heading().wrappedCallsNote);
    EXPECT_FALSE(proxy.searchField());
    state.selectedView = AgentActivityView::commands;
    EXPECT_EQ(emptyText(AgentActivityPane(mcpGrant("proxy:github"), loaded, {}, state, now).body()),
              "No wrapped tool calls recorded. Direct client launches are not audited.");
}

// The pane's heading names the sub-agents the grant's session started, and
// nothing for a grant whose session the lineage journal does not know.
TEST(AgentActivityPane, TheHeadingNamesTheSubAgentsOfTheGrantsSession) {
    AccessCenterGrantState loaded;
    auto grant = directGrant();
    EXPECT_FALSE(AgentActivityPane(grant, loaded, {}, {}, now).heading().lineage);
    // The session id is what links a grant to lineage records; until it is set here the heading
    // has no lineage at all.
    grant.agentRuntimeContext =
        AgentRuntimeContext("codex", "session-3", std::nullopt, std::nullopt, "coder", std::nullopt);
    AgentLineageRecord reviewer;
    reviewer.sessionID = "session-3";
    reviewer.agentType = "reviewer";
    reviewer.expiresAt = now + 1h;
    // Both further records are copies of the first that differ in session and type, or in a
    // missing type, so each tests one reason for adding no name of its own.
    AgentLineageRecord elsewhere = reviewer;
    elsewhere.sessionID = "session-4";
    elsewhere.agentType = "tester";
    AgentLineageRecord untyped = reviewer;
    untyped.agentType.reset();
    loaded.snapshot.lineageRecords =
        SharedList<AgentLineageRecord>(std::vector{reviewer, elsewhere, untyped});
    // "reviewer" comes from the record of this session. "coder" stands in no record, so it comes
    // from the grant's own runtime context, and it follows the recorded name. "tester" belongs to
    // session-4 and stays out.
    EXPECT_EQ(AgentActivityPane(grant, loaded, {}, {}, now).heading().lineage, "reviewer; coder");
}

TEST(AgentActivityPane, CommandsSearchFilterAndPage) {
    const auto grant = directGrant();
    AccessCenterGrantState loaded;
    std::vector<AgentCommandEvent> events;
    // A higher n is more recent: event 1 was 59 minutes ago and event 21 was 39 minutes ago. The
    // checks on which cards a page begins with rest on this.
    for (int n = 1; n <= 21; ++n) {
        events.push_back(
            command(n, "git push origin-" + std::to_string(n), now - std::chrono::minutes(60 - n)));
    }
    // Has neither a command nor an executable, so its title is the fallback "command". At one
    // minute ago it is the newest of the 22 events and must be the last card.
    AgentCommandEvent bare;
    bare.id = uuid(22);
    bare.recordedAt = now - 1min;
    bare.agentJITGrantID = grant.id;
    events.push_back(bare);
    loaded.snapshot.commandEvents = events;
    // One flag of each kind that matters to the filter: a review that counts, an info that does
    // not, and a warning that would count if its id were not in the dismissed set.
    loaded.snapshot.findingsByGrantID[grant.id] = {
        flag("review", AgentCommandFindingSeverity::review, {uuid(3)}),
        flag("info", AgentCommandFindingSeverity::info, {uuid(4)}),
        flag("dismissed", AgentCommandFindingSeverity::warning, {uuid(5)})};
    const std::set<std::string> dismissed{"dismissed"};

    AgentActivityPaneController controller(AgentActivityPane::opened(grant, loaded, dismissed));
    // Captures by reference and builds the pane anew on each call, so a later change to the
    // controller or to the loaded state shows in the next check.
    const auto pane = [&] { return AgentActivityPane(grant, loaded, dismissed, controller.state(), now); };
    // A review flag is enough to open on Flags, so the test has to move to Commands itself.
    ASSERT_EQ(controller.state().selectedView, AgentActivityView::flags);
    controller.selectView(AgentActivityView::commands);
    EXPECT_EQ(pane().searchField()->placeholder, "Search commands");
    EXPECT_EQ(pane().filterRow()->pickerTitle, "Command history filter");

    // The page is the 20 most recent; one press brings the oldest in first.
    auto shown = lines(pane().body());
    EXPECT_TRUE(shown.showsMore);
    ASSERT_EQ(shown.cards.size(), 20u);
    // With 22 events and a page of 20, events 1 and 2 are left out and event 3 leads. Cards run
    // from oldest to newest, so a larger page grows at the front.
    EXPECT_EQ(shown.cards.front().id, "command:" + uuid(3).uppercaseString());
    EXPECT_EQ(shown.cards.back().title, "command");
    controller.showMore();
    shown = lines(pane().body());
    EXPECT_FALSE(shown.showsMore);
    EXPECT_EQ(shown.cards.front().id, "command:" + uuid(1).uppercaseString());

    // The typed text is trimmed and compared without regard to case, and blank text means no
    // search. The message for no match quotes the text as typed, spaces included.
    struct Query {
        std::string typed;
        std::size_t cards;
        bool noMatch;
    } queries[] = {{"  \n ", 22, false},
                   {"GIT PUSH", 21, false},
                   {" origin-2 ", 3, false},
                   {"comm", 22, false},
                   {"  nothing ", 0, true}};
    for (const auto& query : queries) {
        controller.setSearchText(query.typed);
        // The page had grown to 40 above; a new search has to start again at 20.
        EXPECT_EQ(controller.state().visibleCommandLimit, 20);
        EXPECT_EQ(pane().searchFoundNothing(), query.noMatch) << query.typed;
        if (query.noMatch) {
            EXPECT_EQ(emptyText(pane().body()), "No activity matches \u201c" + query.typed + "\u201d");
        } else {
            // " origin-2 " also finds origin-20 and -21; "comm" every
            // event, whose agent label falls back to "command".
            EXPECT_EQ(lines(pane().body()).cards.size(), std::min<std::size_t>(query.cards, 20))
                << query.typed;
        }
    }
    // The last query matched nothing and would still apply, leaving the filter below nothing to
    // show.
    controller.setSearchText("");

    // Flagged keeps what a review or warning flag cites; an info flag and
    // a dismissed warning do not count.
    controller.setCommandFilter(CommandHistoryFilter::flagged);
    EXPECT_EQ(cardIDs(pane().body()), std::vector<std::string>{"command:" + uuid(3).uppercaseString()});
    const auto flagged = lines(pane().body()).cards.front();
    EXPECT_TRUE(flagged.detailLines.back().starts_with("Review: Secret read")) << flagged.detailLines.back();
    EXPECT_EQ(buttonTitles(flagged), (std::vector<std::string>{"Show full command", "Copy command"}));
    EXPECT_TRUE(flagged.preview.starts_with("Agent: ")) << flagged.preview;
    EXPECT_NE(flagged.preview.find("\nFindings:\nReview: Secret read"), std::string::npos) << flagged.preview;
    // The open box is remembered by command id in the controller's state. Leaving for Files and
    // coming back must keep it open, which the third button, "Copy", shows.
    controller.toggleCommandExpansion(uuid(3));
    controller.selectView(AgentActivityView::files);
    controller.selectView(AgentActivityView::commands);
    EXPECT_EQ(buttonTitles(lines(pane().body()).cards.front()),
              (std::vector<std::string>{"Hide full command", "Copy command", "Copy"}));

    // Replaces all the flags while the flagged filter is still on. Only an info flag is left, so
    // the filtered commands and the Flags tab are both empty and share one sentence.
    loaded.snapshot.findingsByGrantID[grant.id] = {
        flag("info", AgentCommandFindingSeverity::info, {uuid(4)})};
    EXPECT_EQ(emptyText(pane().body()), "No review or warning flags");
    controller.selectView(AgentActivityView::flags);
    EXPECT_EQ(emptyText(pane().body()), "No review or warning flags");
}

TEST(AgentActivityPane, EveryFlagIsALabelInItsSeverityColourWithItsSymbol) {
    const auto grant = directGrant();
    AccessCenterGrantState loaded;
    auto event = command(1, "/usr/bin/git push origin");
    // Gives the opened box its path line, one of the five boxed lines counted at the end of the
    // test.
    event.workingDirectory = "/w";
    loaded.snapshot.commandEvents = std::vector{event};
    loaded.snapshot.fileActivityEvents = std::vector{fileEvent(2, "/w/src/a.ts", "src/a.ts")};
    struct Severity {
        AgentCommandFindingSeverity severity;
        std::string word;
        std::string symbol;
        ColorToken color;
    } const severities[] = {
        {AgentCommandFindingSeverity::info, "Info", "info.circle", ColorToken::textSecondary},
        {AgentCommandFindingSeverity::review, "Review", "flag", ColorToken::brand},
        {AgentCommandFindingSeverity::warning, "Warning", "exclamationmark.triangle", ColorToken::warning},
    };
    for (const auto& each : severities) {
        SCOPED_TRACE(each.word);
        // The same flag cites the command and the file, so one severity can be followed through
        // Flags, Files and Commands.
        loaded.snapshot.findingsByGrantID[grant.id] = {flag("f", each.severity, {uuid(1)}, {uuid(2)})};
        // Fresh for each severity, since the box opened at the end of a pass would otherwise still
        // be open in the next.
        AgentActivityPaneState state;
        const auto pane = [&] { return AgentActivityPane(grant, loaded, {}, state, now); };
        const std::string heading = each.word + ": Secret read after the command";
        // The label is recognised by font, colour, symbol and row limit together; the same check
        // serves all three tabs, so a flag can't look different on one of them.
        const auto isLabel = [&](const CardLineStyle& style) {
            return style.font == Typography::caption2Bold && style.color == each.color &&
                   style.symbol == each.symbol && style.maxLines == 2;
        };

        // A flag card: the heading with its symbol and the time at its end,
        // the detail in the primary colour over all the rows it needs; no
        // disclosure that does nothing.
        state.selectedView = AgentActivityView::flags;
        // Info flags get no card on the Flags tab, and at(0) on the empty list would throw. They
        // still show under files and commands, which is checked outside this branch.
        if (each.severity != AgentCommandFindingSeverity::info) {
            const auto card = lines(pane().body()).cards.at(0);
            EXPECT_FALSE(card.showsHeader);
            EXPECT_FALSE(card.hasDisclosure());
            ASSERT_EQ(card.detailLines, (std::vector<std::string>{heading, "The command read a secret.",
                                                                  "Rotate the secret."}));
            EXPECT_TRUE(isLabel(card.lineStyles[0]));
            EXPECT_EQ(card.lineStyles[0].trailing, activityCardTime(now - 5min));
            EXPECT_EQ(card.lineStyles[1].color, ColorToken::textPrimary);
            EXPECT_EQ(card.lineStyles[1].maxLines, 0);
            EXPECT_EQ(card.lineStyles[2].color, ColorToken::textSecondary);
        }

        // A file's flags stand under its card, every severity, in full.
        state.selectedView = AgentActivityView::files;
        // Card 0 is the header of the folder "src", so the file itself is at 1.
        const auto file = lines(pane().body()).cards.at(1);
        EXPECT_FALSE(file.hasDisclosure());
        ASSERT_EQ(file.detailLines, (std::vector<std::string>{"Modify", "src/a.ts", "Inferred", heading}));
        EXPECT_TRUE(isLabel(file.lineStyles[3]));
        EXPECT_TRUE(file.badges.empty()) << "the status is a line of its own";

        // A command's flags under it, once more with their details inside
        // the opened box.
        state.selectedView = AgentActivityView::commands;
        auto card = lines(pane().body()).cards.at(0);
        EXPECT_TRUE(isLabel(card.lineStyles.back()));
        EXPECT_EQ(card.detailLines.back(), heading);
        state.expandedCommandIDs = {uuid(1)};
        card = lines(pane().body()).cards.at(0);
        // The member boxed serves as the predicate here: count_if reads it from each style and
        // counts those where it is true.
        const auto boxed = std::ranges::count_if(card.lineStyles, &CardLineStyle::boxed);
        EXPECT_EQ(boxed, 5) << "Full command, the text, its path, the flag and its detail";
        // Twice because opening the box adds the heading inside it without taking away the one
        // under the card.
        EXPECT_EQ(std::ranges::count(card.detailLines, heading), 2);
    }
}

TEST(AgentActivityPane, ACommandCardShowsItsProgramArgumentsAndButtonsAsDrawn) {
    const auto grant = directGrant();
    AccessCenterGrantState loaded;
    auto event = command(1, "");
    // Without a line the card has to be made from the executable and the arguments, and the
    // repeated "git" in the first argument must not appear in the tail.
    event.command.reset();
    event.executable = "/usr/bin/git";
    event.arguments = {"git", "push", "origin"};
    event.workingDirectory = "/w/project";
    loaded.snapshot.commandEvents = std::vector{event};
    AgentActivityPaneState state;
    const auto card = [&] {
        return lines(AgentActivityPane(grant, loaded, {}, state, now).body()).cards.at(0);
    };
    // Finds a line by its whole text and returns the style at the same index, so it relies on
    // detailLines and lineStyles running in parallel. "git" therefore finds the program line and
    // not "git push origin". A missing line fails the test but returns a default style, so the
    // remaining checks still run.
    const auto lineNamed = [](const CardDescription& shown, const std::string& text) {
        const auto at = std::ranges::find(shown.detailLines, text);
        if (at == shown.detailLines.end()) {
            ADD_FAILURE() << "no line " << text;
            return CardLineStyle{};
        }
        return shown.lineStyles.at(static_cast<std::size_t>(at - shown.detailLines.begin()));
    };
    // Pairs each title with its symbol in the order drawn, so the checks below cover the buttons'
    // order as well.
    const auto buttons = [](const CardDescription& shown) {
        std::vector<std::pair<std::string, std::string>> found;
        for (const auto& style : shown.lineStyles) {
            for (const auto& action : style.actions) {
                found.emplace_back(action.title, action.symbol);
            }
        }
        return found;
    };

    auto shown = card();
    EXPECT_FALSE(shown.hasDisclosure());
    const auto program = lineNamed(shown, "git");
    EXPECT_EQ(program.font, Typography::monoBody.weighted(FontWeight::semibold));
    EXPECT_EQ(program.color, ColorToken::textPrimary);
    EXPECT_EQ(program.tail, "push origin");
    EXPECT_EQ(program.tailFont, Typography::monoBody);
    EXPECT_EQ(program.tailColor, ColorToken::textSecondary);
    EXPECT_EQ(program.maxLines, 2) << "closed, at most two rows";
    const auto path = lineNamed(shown, "Path");
    EXPECT_EQ(path.symbol, "folder");
    EXPECT_EQ(path.tail, "/w/project");
    EXPECT_TRUE(path.elideMiddle);
    // Source and exit status share one line: the source is its text and the status its tail, which
    // has a colour of its own.
    const auto status = lineNamed(shown, "Injected tree");
    EXPECT_EQ(status.tail, "Exit 0");
    EXPECT_EQ(status.tailColor, ColorToken::success);
    using Button = std::pair<std::string, std::string>;
    EXPECT_EQ(buttons(shown), (std::vector<Button>{{"Show full command", "chevron.down.circle"},
                                                   {"Copy command", "doc.on.doc"}}));

    state.expandedCommandIDs = {uuid(1)};
    shown = card();
    EXPECT_EQ(buttons(shown), (std::vector<Button>{{"Hide full command", "chevron.up.circle"},
                                                   {"Copy command", "doc.on.doc"},
                                                   {"Copy", "doc.on.doc"}}));
    // Opening the box lifts the row limit from 2 to 0, and 0 means no limit.
    EXPECT_EQ(lineNamed(shown, "git").maxLines, 0) << "open, as many rows as it needs";
    const auto full = lineNamed(shown, "git push origin");
    EXPECT_TRUE(full.boxed);
    EXPECT_EQ(full.color, ColorToken::textPrimary);
    EXPECT_EQ(full.maxLines, 0);
    EXPECT_TRUE(lineNamed(shown, "Path: /w/project").boxed);
    // Both copy buttons send the one copy action.
    for (const auto& style : shown.lineStyles) {
        for (const auto& action : style.actions) {
            if (action.title.starts_with("Copy")) {
                EXPECT_EQ(action.id, agentActivityCopyAction);
            }
        }
    }
}

TEST(AgentActivityPane, FilesNetworkAndProcessTreeTabs) {
    const auto grant = directGrant();
    AccessCenterGrantState loaded;
    AgentActivityPaneState state;
    // Reads the flags, events and view state at the time of each call, so the test can change one
    // of them and ask again. The state lasts through all three tabs, which is why a search is
    // cleared before the next tab is opened.
    const auto pane = [&] { return AgentActivityPane(grant, loaded, {}, state, now); };

    state.selectedView = AgentActivityView::files;
    EXPECT_EQ(emptyText(pane().body()), "No hook-reported or command-inferred file activity");
    loaded.snapshot.fileActivityEvents =
        std::vector{fileEvent(1, "/w/src/a.ts", "src/a.ts"), fileEvent(2, "/w/README.md", "README.md"),
                    fileEvent(3, "/w/src/b.ts", "src/b.ts")};
    // Each folder puts a header card before its files. "Workspace root" precedes "src" because
    // upper case sorts first, although the file from src comes first in the input.
    EXPECT_EQ(
        cardIDs(pane().body()),
        (std::vector<std::string>{"folder:Workspace root", "file:" + uuid(2).uppercaseString(), "folder:src",
                                  "file:" + uuid(1).uppercaseString(), "file:" + uuid(3).uppercaseString()}));
    EXPECT_EQ(lines(pane().body()).cards[1].accessibilityLabel,
              "Agent file activity, README.md, Inferred, Inferred confidence");
    // The card's three lines: what was done and when, the path in mono
    // semibold, the status in its colour with the source and confidence.
    const auto file = lines(pane().body()).cards[1];
    EXPECT_FALSE(file.showsHeader);
    EXPECT_TRUE(file.badges.empty()) << "the status is a line, not a pill";
    ASSERT_GE(file.detailLines.size(), 3u);
    ASSERT_GE(file.lineStyles.size(), 3u);
    EXPECT_EQ(file.detailLines[0], "Modify");
    EXPECT_EQ(file.lineStyles[0].symbol, "doc.text");
    EXPECT_EQ(file.lineStyles[0].font, Typography::caption2Bold);
    EXPECT_FALSE(file.lineStyles[0].trailing.empty()) << "the time at the line's end";
    EXPECT_EQ(file.detailLines[1], "README.md");
    EXPECT_EQ(file.lineStyles[1].font, Typography::monoBody.weighted(FontWeight::semibold));
    EXPECT_EQ(file.lineStyles[1].color, ColorToken::textPrimary);
    EXPECT_EQ(file.detailLines[2], "Inferred");
    EXPECT_EQ(file.lineStyles[2].color, ColorToken::textSecondary);
    EXPECT_EQ(file.lineStyles[2].tail, "Command  Inferred confidence");
    // The search looks at the action word too, so all three files match, and their two folder
    // headers bring the count to 5.
    state.searchText = "Modify";
    EXPECT_EQ(lines(pane().body()).cards.size(), 5u);
    // The absolute paths contain "/w/" but the relative ones don't, so nothing is found: a file
    // with a relative path is searched by what its card shows.
    state.searchText = "/w/";
    EXPECT_TRUE(pane().searchFoundNothing());
    state.searchText.clear();

    state.selectedView = AgentActivityView::network;
    EXPECT_EQ(emptyText(pane().body()), "Waiting for network activity\u2026");
    AgentNetworkActivityRunSnapshot open;
    open.grantIDs = {grant.id};
    open.coverage = AgentNetworkCaptureCoverage::partial;
    // Domains run from now back to 24 minutes ago, and the ten records below all lie an hour back.
    // Newest first, this puts host0 at the front, the domains at 0 to 24 and the records from 25
    // on, 35 cards in all.
    for (int n = 0; n < 25; ++n) {
        open.domainEvidence.push_back(
            domain(100 + n, "host" + std::to_string(n) + ".example", now - std::chrono::minutes(n)));
    }
    for (int n = 0; n < 10; ++n) {
        open.records.push_back(record(200 + n, "10.1.2." + std::to_string(n), 443, now - 1h));
    }
    // Copied from the open run and then emptied, so it keeps the grant id and adds its coverage
    // caption but no cards.
    AgentNetworkActivityRunSnapshot ended = open;
    ended.coverage = AgentNetworkCaptureCoverage::unavailable;
    ended.endedAt = now;
    ended.domainEvidence.clear();
    ended.records.clear();
    loaded.snapshot.networkSnapshots = std::vector{open, ended};
    // Cites record 205 through the network list, the third one; in either of the other two the
    // flagged filter below would not find it.
    loaded.snapshot.findingsByGrantID[grant.id] = {
        flag("net", AgentCommandFindingSeverity::warning, {}, {}, {uuid(205)})};
    auto shown = lines(pane().body());
    EXPECT_EQ(shown.captions.front().text, "Live");
    EXPECT_EQ(shown.captions[1].text, "Network observation unavailable for this run");
    // The page covers domains and records together: 20 of the 35 are shown until the limit is
    // raised to 40.
    ASSERT_EQ(shown.cards.size(), 20u);
    EXPECT_EQ(shown.cards.front().title, "host0.example");
    EXPECT_TRUE(shown.showsMore);
    state.visibleNetworkLimit = 40;
    shown = lines(pane().body());
    EXPECT_EQ(shown.cards.size(), 35u);
    EXPECT_FALSE(shown.showsMore);
    // Equal times: records by id text.
    EXPECT_EQ(shown.cards[25].id, "network:" + uuid(200).uppercaseString());
    state.networkFilter = CommandHistoryFilter::flagged;
    EXPECT_EQ(cardIDs(pane().body()), std::vector<std::string>{"network:" + uuid(205).uppercaseString()});
    state.networkFilter = CommandHistoryFilter::all;
    state.searchText = "2.3:4";
    EXPECT_EQ(cardIDs(pane().body()), std::vector<std::string>{"network:" + uuid(203).uppercaseString()});
    state.searchText = "host7";
    EXPECT_FALSE(pane().searchFoundNothing());
    state.searchText.clear();

    state.selectedView = AgentActivityView::processTree;
    EXPECT_EQ(emptyText(pane().body()), "No injected process trees recorded");
    // Has a root and two children, the smallest tree that shows no branch, a branch with a sibling
    // below it and a last branch.
    auto finished = run(1, 3, now - 1h);
    finished.endedAt = now - 30min;
    loaded.snapshot.processTreeRuns = std::vector{finished};
    shown = lines(pane().body());
    // One card per run, its processes under its header.
    ASSERT_EQ(shown.cards.size(), 1u);
    EXPECT_EQ(shown.cards[0].title, "process");
    EXPECT_TRUE(shown.cards[0].badges.front().text.starts_with("Ended "));
    ASSERT_EQ(shown.cards[0].lineStyles.size(), 3u);
    EXPECT_EQ(shown.cards[0].detailLines[1], "/bin/sh");
    EXPECT_EQ(shown.cards[0].lineStyles[1].prefix, "\u251c\u2500");
    EXPECT_EQ(shown.cards[0].lineStyles[2].prefix, "\u2514\u2500");
    EXPECT_EQ(shown.cards[0].lineStyles[0].prefix, "") << "the root has no branch";
    EXPECT_EQ(shown.cards[0].badges.front().symbol, "checkmark.circle.fill");
    EXPECT_FALSE(shown.cards[0].hasDisclosure());
    EXPECT_TRUE(shown.cards[0].detailsFromEdge) << "the rows take the card's width";
    // A hairline under the header, then one between the rows, indented to
    // the depth of the row above.
    EXPECT_EQ(shown.cards[0].lineStyles[0].dividerIndent, 0);
    // The row above is at depth 1, so its indent is 1 * 18 + 42 = 60. The style stores that less
    // the large spacing, which is added back here before comparing.
    EXPECT_EQ(shown.cards[0].lineStyles[2].dividerIndent + DesignSystem::Spacing::lg, 1 * 18 + 42);

    // A run whose recorder ended first is shown, and shown cut short.
    loaded.snapshot.processTreeRuns = std::vector{finished.cutShortAt(now - 20min)};
    shown = lines(pane().body());
    ASSERT_EQ(shown.cards.size(), 1u);
    EXPECT_TRUE(shown.cards[0].badges.front().text.starts_with("Cut short "))
        << shown.cards[0].badges.front().text;
    EXPECT_EQ(shown.cards[0].badges.front().color, ColorToken::warning);
    // Compares the whole caption, text and colour, so the right sentence in another colour would
    // not be found.
    EXPECT_NE(
        std::ranges::find(shown.captions, CardBadge{std::string(cutShortRunsText), ColorToken::warning}),
        shown.captions.end());

    // A run some of whose records could not be written is shown incomplete;
    // one written whole is not.
    const CardBadge incomplete{std::string(incompleteRunBadgeText), ColorToken::warning};
    const CardBadge incompleteCaption{std::string(incompleteRunsText), ColorToken::warning};
    // Still the cut-short run here: being cut short does not by itself mark a run as incomplete.
    EXPECT_EQ(std::ranges::find(shown.cards[0].badges, incomplete), shown.cards[0].badges.end());
    EXPECT_EQ(std::ranges::find(shown.captions, incompleteCaption), shown.captions.end());
    auto unwritten = finished;
    // Only this field differs from the finished run. The "Ended" badge stays in front and the
    // incomplete one is added, with a caption over the list and a word at the end of the
    // accessibility label.
    unwritten.recordsIncomplete = true;
    loaded.snapshot.processTreeRuns = std::vector{unwritten};
    shown = lines(pane().body());
    ASSERT_EQ(shown.cards.size(), 1u);
    EXPECT_TRUE(shown.cards[0].badges.front().text.starts_with("Ended "));
    EXPECT_NE(std::ranges::find(shown.cards[0].badges, incomplete), shown.cards[0].badges.end());
    EXPECT_NE(std::ranges::find(shown.captions, incompleteCaption), shown.captions.end());
    EXPECT_TRUE(shown.cards[0].accessibilityLabel.ends_with(", incomplete"))
        << shown.cards[0].accessibilityLabel;
}

TEST(AgentActivityPane, TheTabsSayHowTheRunsWereSeenAndNothingObservedOnlyOfATracedRun) {
    const auto grant = directGrant();
    AccessCenterGrantState loaded;
    AgentActivityPaneState state;
    const auto pane = [&] { return AgentActivityPane(grant, loaded, {}, state, now); };
    const auto captions = [&] {
        std::vector<std::string> texts;
        // Kept in a variable because the loop walks a reference into it; a temporary made in the
        // loop header could be destroyed before the first pass.
        const auto body = pane().body();
        for (const auto& caption : lines(body).captions) {
            texts.push_back(caption.text);
        }
        return texts;
    };

    state.selectedView = AgentActivityView::network;
    AgentNetworkActivityRunSnapshot traced;
    traced.grantIDs = {grant.id};
    traced.endedAt = now;
    traced.connections = AgentActivityCapture::traced;
    // With a snapshot present the body is a list without cards that carries its own empty text,
    // not the plain empty body of a grant with no snapshot. The fallback "(none)" shows up in a
    // failure if that text is missing.
    const auto emptyLine = [&] { return lines(pane().body()).emptyText.value_or("(none)"); };
    loaded.snapshot.networkSnapshots = std::vector{traced};
    // The coverage line, and under it what stands for the empty list.
    EXPECT_EQ(captions(), (std::vector<std::string>{"Complete", std::string(tracedConnectionsText)}));
    EXPECT_EQ(emptyLine(), "No network activity observed");
    // Sampled, or recorded before connections were traced: no claim that
    // nothing happened.
    for (const std::optional<AgentActivityCapture> seen :
         {std::optional(AgentActivityCapture::sampled), std::optional<AgentActivityCapture>()}) {
        AgentNetworkActivityRunSnapshot sampled = traced;
        sampled.connections = seen;
        // One traced and one sampled run: the weaker one sets the caption and the empty text for
        // both, since a connection may have been missed in it. A run with no capture recorded
        // counts as sampled.
        loaded.snapshot.networkSnapshots = std::vector{traced, sampled};
        EXPECT_EQ(captions(), (std::vector<std::string>{"Complete", std::string(sampledConnectionsText)}));
        EXPECT_EQ(emptyLine(), noConnectionSeenText);
    }
    AgentNetworkActivityRunSnapshot partial = traced;
    // Traced connections are not enough by themselves. With partial coverage the empty text must
    // not say that nothing happened.
    partial.coverage = AgentNetworkCaptureCoverage::partial;
    loaded.snapshot.networkSnapshots = std::vector{partial};
    EXPECT_EQ(emptyLine(), noConnectionSeenText);

    state.selectedView = AgentActivityView::processTree;
    auto followed = run(1, 2, now - 1h);
    followed.processes = AgentActivityCapture::traced;
    auto looked = run(2, 2, now - 2h);
    looked.processes = AgentActivityCapture::sampled;
    loaded.snapshot.processTreeRuns = std::vector{followed};
    EXPECT_TRUE(captions().empty());
    // A single sampled run among traced ones is enough for the caption, while the badge marks only
    // the run it applies to: the traced card keeps its one badge.
    loaded.snapshot.processTreeRuns = std::vector{followed, looked};
    EXPECT_EQ(captions(), std::vector<std::string>{std::string(sampledProcessesText)});
    std::map<std::string, std::vector<std::string>> badges;
    const auto body = pane().body();
    for (const auto& card : lines(body).cards) {
        for (const auto& badge : card.badges) {
            badges[card.id].push_back(badge.text);
        }
    }
    EXPECT_EQ(badges["run:" + followed.id.uppercaseString()].size(), 1u);
    EXPECT_EQ(badges["run:" + looked.id.uppercaseString()].back(), "Sampled");
}

TEST(AgentActivityPane, UntrustedNamesShowAsPlainCappedText) {
    // The names cover a right-to-left override, a name of 2048 letters, a line break followed by
    // what looks like another line, and directional isolates with a carriage return.
    const std::string override = "\u202Egnp.exe";
    const std::string cases[] = {override, std::string(2048, 'a'), "rm -rf /\nfake: line",
                                 "\u2066x\u2069\r\n"};
    for (const auto& name : cases) {
        auto grant = directGrant();
        grant.agentName = name;
        AccessCenterGrantState loaded;
        auto event = command(1, name);
        // The same name goes in as agent, command, working directory and file path, so every route
        // from recorded text to a card is tried.
        event.workingDirectory = name;
        loaded.snapshot.commandEvents = std::vector{event};
        loaded.snapshot.fileActivityEvents = std::vector{fileEvent(2, name, name)};
        AgentActivityPaneState state;
        // The heading's agent name must stay the first element, because the stricter limit after
        // the loop is checked on front().
        std::vector<std::string> texts{AgentActivityPane(grant, loaded, {}, state, now).heading().agentName};
        for (const auto view : {AgentActivityView::commands, AgentActivityView::files}) {
            state.selectedView = view;
            const auto body = AgentActivityPane(grant, loaded, {}, state, now).body();
            for (const auto& card : lines(body).cards) {
                texts.push_back(card.title);
                texts.push_back(card.subtitle);
                texts.insert(texts.end(), card.detailLines.begin(), card.detailLines.end());
                for (const auto& style : card.lineStyles) {
                    // Tails and trailing texts are drawn but are not part of detailLines, so they
                    // have to be collected separately.
                    texts.push_back(style.tail);
                    texts.push_back(style.trailing);
                }
            }
        }
        for (const auto& text : texts) {
            EXPECT_FALSE(platform::text::containsControlOrFormatCharacter(text)) << text;
            // Leaves room for the 2048 letters and a short label before them; the check is that a
            // card's text stays bounded, not that it is cut.
            EXPECT_LE(platform::text::graphemeCount(text), 2100u);
        }
        // The heading has a much tighter limit, so the name of 2048 letters has to arrive here
        // shortened.
        EXPECT_LE(platform::text::graphemeCount(texts.front()), 241u);
    }
}

TEST(AgentActivityPane, ExportIsReadBackByAnOutsideReader) {
    const auto grant = directGrant();
    AccessCenterGrantState loaded;
    loaded.snapshot.commandEvents = std::vector{
        command(2, "make", now - 5min), command(1, "make test", now - 5min), command(3, "other grant")};
    // The list is changed by copying its items, editing the copy and assigning it back. The third
    // command then belongs to another grant and must be missing from the export.
    auto foreign = loaded.snapshot.commandEvents.items();
    foreign[2].agentJITGrantID = uuid(77);
    loaded.snapshot.commandEvents = foreign;
    auto absolute = fileEvent(5, "/home/dev/notes.txt", std::nullopt);
    loaded.snapshot.fileActivityEvents =
        std::vector{fileEvent(4, "/home/dev/w/src/a.ts", "src/a.ts"), absolute};
    AgentNetworkActivityRunSnapshot snapshot;
    snapshot.runID = uuid(60);
    snapshot.grantIDs = {grant.id};
    snapshot.updatedAt = now;
    snapshot.records = {record(61, "8.8.8.8", 53, now)};
    snapshot.domainEvidence = {domain(62, "example.com", now)};
    loaded.snapshot.networkSnapshots = std::vector{snapshot};
    loaded.snapshot.processTreeRuns = std::vector{run(7, 2, now - 1h)};
    // Both flags are above info, so what separates them is that "gone" is in the dismissed set
    // given to the pane.
    loaded.snapshot.findingsByGrantID[grant.id] = {
        flag("kept", AgentCommandFindingSeverity::review, {uuid(1)}),
        flag("gone", AgentCommandFindingSeverity::warning, {uuid(2)})};
    const AgentActivityPane pane(grant, loaded, {"gone"}, {}, now);
    EXPECT_TRUE(pane.heading().exportEnabled);
    EXPECT_EQ(pane.heading().exportAccessibilityLabel, "Export agent activity for Claude");
    const std::string document = pane.exportDocument();
    // Every "/" escaped, as the journals write it.
    EXPECT_EQ(document.find("/home/dev"), std::string::npos);
    EXPECT_NE(document.find("\\/home\\/dev\\/notes.txt"), std::string::npos);
    // Reading the document back gives two of the three commands and one of the two flags: the
    // other grant's command and the dismissed flag are left out when writing.
    const auto decoded = AgentSessionActivityExport::fromJson(platform::json::parse(document));
    EXPECT_EQ(decoded.activity.commands.size(), 2u);
    EXPECT_EQ(decoded.activity.findings.size(), 1u);

    // The process id keeps test processes running at the same time off each other's file. The file
    // is removed first, so the mode checked below belongs to a file the export itself created.
    const fs::path file = fs::temp_directory_path() / ("agent-activity-export-" + std::to_string(::getpid()));
    fs::remove(file);
    // The writer returns an error value, so false means the file was written.
    ASSERT_FALSE(writeAgentActivityExport(file, document));
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner
    // and nothing for anyone else, since the export holds command lines and paths.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    std::error_code error;
    // A reader in another language checks that the file is plain JSON with the expected names,
    // which a round trip through the same classes could not show.
    const auto read = platform::runProcess(
        {.executable = "/usr/bin/python3",
         .arguments = {std::string(QUORVEL_TEST_DATA_DIR) + "/agent_activity_export_reader.py",
                       file.string()}},
        {.timeout = std::chrono::seconds(60)}, error);
    // Removed before the result is asserted, because a failing ASSERT leaves the test at once and
    // the file would stay behind.
    fs::remove(file);
    // The result is empty if the reader could not be run, and then the reason is in error;
    // otherwise its standard error explains the failure.
    ASSERT_TRUE(read && read->termination.succeeded()) << (read ? read->standardError : error.message());
    const auto found = platform::json::parse(read->standardOutput);
    EXPECT_EQ(
        platform::json::dump(found["keys"]),
        R"(["commands","files","findings","network","networkCoverage","networkDomains","processTrees","sessions","summary"])");
    // Equal times by id text; the dismissed flag left out.
    EXPECT_EQ(platform::json::dump(found["commands"]),
              "[\"" + uuid(1).uppercaseString() + "\",\"" + uuid(2).uppercaseString() + "\"]");
    EXPECT_EQ(platform::json::dump(found["findings"]), R"(["kept"])");
    // A file is written with its relative path where it has one, so only the file without one
    // shows its absolute path.
    EXPECT_EQ(platform::json::dump(found["files"]), R"(["src/a.ts","/home/dev/notes.txt"])");
    EXPECT_EQ(platform::json::dump(found["coverage"]), R"(["observed"])");

    // Only its timeline: nothing to export.
    AccessCenterGrantState quiet;
    // The timeline has entries even with nothing recorded, as the earlier test shows, but they
    // alone do not enable the export.
    EXPECT_FALSE(AgentActivityPane(mcpGrant(std::nullopt), quiet, {}, {}, now).heading().exportEnabled);
    // An MCP grant writes the MCP access format, without sessions.
    const std::string mcpDocument =
        AgentActivityPane(mcpGrant(std::nullopt), loaded, {}, {}, now).exportDocument();
    EXPECT_EQ(mcpDocument.find("/home/dev"), std::string::npos);
    const auto mcp = platform::json::parse(mcpDocument);
    EXPECT_TRUE(mcp.contains("mcp"));
    EXPECT_FALSE(mcp.contains("sessions"));
}

TEST(AgentActivityPane, ControllerResetsThePagesItShould) {
    AgentActivityPaneController controller({});
    // Presses for more once on each of the four paged tabs, taking each limit from 20 to 40. It
    // ends on the process tree, and the checks that follow depend on that.
    const auto grow = [&] {
        for (const auto view : {AgentActivityView::commands, AgentActivityView::files,
                                AgentActivityView::network, AgentActivityView::processTree}) {
            controller.selectView(view);
            controller.showMore();
        }
    };
    grow();
    EXPECT_EQ(controller.state().visibleProcessTreeLimit, 40);
    controller.setSearchText("x");
    // A search puts the network page back to 20 but leaves the process tree at 40, even though
    // that is the tab on show.
    EXPECT_EQ(controller.state().visibleProcessTreeLimit, 40);
    EXPECT_EQ(controller.state().visibleNetworkLimit, 20);
    controller.showMore();
    controller.selectView(AgentActivityView::network);
    // Switching to another tab is what returns the process tree to 20, whatever it had grown to.
    EXPECT_EQ(controller.state().visibleProcessTreeLimit, 20);
    controller.showMore();
    controller.setCommandFilter(CommandHistoryFilter::flagged);
    // The command filter leaves the network page at 40; only the network tab's own filter, set
    // next, returns it to 20.
    EXPECT_EQ(controller.state().visibleNetworkLimit, 40);
    controller.setNetworkFilter(CommandHistoryFilter::flagged);
    EXPECT_EQ(controller.state().visibleNetworkLimit, 20);
}

} // namespace agent_activity_pane_tests
} // namespace quorvel
