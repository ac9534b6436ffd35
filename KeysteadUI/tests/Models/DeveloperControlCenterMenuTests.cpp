/*
 * Checks the developer control centre menu in two stages. First the row builders turn sessions,
 * grants, SSH approvals and audit records into a snapshot of short rows; then the menu builder
 * turns a snapshot and the ready workspaces into a tree of entries with titles, states and
 * actions. Time is passed in as a fixed instant, which keeps expiry and ordering repeatable. Menu
 * actions are run against a recorder that notes each callback as text, so one comparison covers
 * which callbacks ran, in what order and with what values.
 */
#include "KeysteadUI/DeveloperControlCenter/Models/DeveloperControlCenterMenu.hpp"

#include "KeysteadBridgeIPC/Caller/TerminalSessionScope.hpp"

#include <gtest/gtest.h>

namespace quorvel::control_center_menu_tests {
namespace {

namespace Rows = DeveloperControlCenterRows;
namespace Menu = DeveloperControlCenterMenu;

// Expiry is judged against this instant and not the clock. The value also shows up in expected row
// ids, so changing it means changing those.
const platform::Date now = platform::dateFromSecondsSince1970(1'800'000'000.0);

// Offsets are seconds from now; a negative one lies in the past.
platform::Date at(double offset) {
    return platform::dateFromSecondsSince1970(1'800'000'000.0 + offset);
}

// Grants built here share one process name and one terminal, pts/4, and differ in agent, expiry,
// folder and directory. No folder means the root scope, which is not the same as a folder with an
// empty name.
AgentJITGrant grant(std::string agent, platform::Date expires, std::optional<std::string> folder,
                    std::optional<std::string> workingDirectory = std::nullopt) {
    AgentJITGrant::Fields fields;
    fields.id = platform::Uuid::random();
    fields.agentName = std::move(agent);
    fields.callerFingerprint.processName = "claude";
    fields.callerFingerprint.sessionScope = TerminalSessionScope::ttyScope("pts/4", 77);
    fields.callerFingerprint.workingDirectory = std::move(workingDirectory);
    fields.folderScope = folder ? AgentJITFolderScope::folder(*folder) : AgentJITFolderScope::root();
    fields.createdAt = at(-60);
    fields.expiresAt = expires;
    return AgentJITGrant::make(fields);
}

// The item id is fixed, so two records differ only by type, time, name and command. Leaving out
// the name gives a record that must find its text elsewhere.
BridgeAuditRecord record(BridgeRequestType type, double offset, std::optional<std::string> fullCommand,
                         std::optional<std::string> name = std::nullopt) {
    BridgeAuditRecord r;
    r.command = type;
    r.itemId = "ITEM";
    r.itemName = std::move(name);
    r.timestamp = at(offset);
    r.fullCommand = std::move(fullCommand);
    return r;
}

TEST(DeveloperControlCenterRows, TitlesAndDetailsAreCutAtTheirLimits) {
    const std::string thirty(30, 'a');
    EXPECT_EQ(Rows::truncatedMenuTitle(thirty), thirty);
    // The dots count towards the limit of 30: 31 characters become 27 plus three dots.
    EXPECT_EQ(Rows::truncatedMenuTitle(thirty + "b"), std::string(27, 'a') + "...");
    const std::string fortyFour(44, 'x');
    EXPECT_EQ(Menu::rowTitle("T", fortyFour), "T - " + fortyFour);
    // Only the detail is limited, here to 44, and the title with its dash comes on top. At 45
    // characters the detail is cut to 41 plus three dots.
    EXPECT_EQ(Menu::rowTitle("T", fortyFour + "y"), "T - " + std::string(41, 'x') + "...");
    // User-perceived characters, not bytes.
    EXPECT_EQ(Rows::truncatedMenuTitle(std::string(10, 'a') + "\u00e9\u00e9\u00e9"),
              "aaaaaaaaaa\u00e9\u00e9\u00e9");
}

TEST(DeveloperControlCenterRows, SessionsGrantsAndDirectoriesFollowTheirRules) {
    BridgeActiveSession unscoped;
    unscoped.expiresAt = at(600);
    BridgeActiveSession scoped;
    scoped.scope = TerminalSessionScope::ttyScope("pts/3", 42);
    scoped.expiresAt = at(300);
    scoped.workingDirectory = "/work/app ";
    DeveloperControlCenterInputs inputs;
    // Both lists are given out of expiry order, 600 before 300 and 900 before 100, so the order
    // seen below has to come from sorting. The grant named Old expires exactly now and tests the
    // boundary.
    inputs.sessions = {unscoped, scoped};
    inputs.agentGrants = {grant("Codex", at(900), " /Work//API/ ", "/work/app"), grant("Old", now, "x"),
                          grant("Claude", at(100), std::nullopt, "/work/other")};
    inputs.now = now;
    const auto snapshot = Rows::makeSnapshot(inputs);

    ASSERT_EQ(snapshot.terminalSessions.size(), 4u) << "two sessions, two active agent terminals";
    // Sorting runs inside each group, human sessions first and agents after them. Claude expires
    // after 100 seconds, sooner than either session, yet its row is third.
    EXPECT_EQ(snapshot.terminalSessions[0].title, "pts/3") << "soonest expiry first";
    // The row keeps the directory as it was given, trailing space included; trimming is done only
    // for the project directory list.
    EXPECT_EQ(snapshot.terminalSessions[0].detail, "/work/app ");
    EXPECT_EQ(snapshot.terminalSessions[1].id, "human-__unscoped__");
    EXPECT_EQ(snapshot.terminalSessions[1].title, "No terminal") << "a caller without one ran in none";
    EXPECT_EQ(snapshot.terminalSessions[1].detail, "Direct CLI session");
    EXPECT_EQ(snapshot.terminalSessions[2].detail, "Claude agent session");
    EXPECT_EQ(snapshot.terminalSessions[2].title, "pts/4");

    // An agent on pipes has an agent scope and no terminal.
    AgentJITGrant::Fields fields;
    fields.id = platform::Uuid::random();
    fields.agentName = "Agent.py";
    fields.callerFingerprint.processName = "python3";
    // This scope is plain text instead of the terminal form made by ttyScope, so there is no
    // terminal name to use as a title. The detail takes the agent name, Agent.py, and not the
    // process name, python3.
    fields.callerFingerprint.sessionScope = "agent:python3:pid:4242";
    fields.folderScope = AgentJITFolderScope::root();
    fields.createdAt = at(-60);
    fields.expiresAt = at(900);
    // Changing the inputs does not touch the snapshot taken above, which is a value of its own, so
    // the checks further down still speak of the first set of grants.
    inputs.agentGrants = {AgentJITGrant::make(fields)};
    inputs.sessions = {};
    const auto pipedRows = Rows::makeSnapshot(inputs).terminalSessions;
    ASSERT_EQ(pipedRows.size(), 1u);
    EXPECT_EQ(pipedRows[0].title, "No terminal");
    EXPECT_EQ(pipedRows[0].detail, "Agent.py agent session");

    ASSERT_EQ(snapshot.agentGrants.size(), 2u) << "a grant expiring now is not active";
    EXPECT_EQ(snapshot.agentGrants[0].detail, "Root");
    // The folder was given as " /Work//API/ ", so the spaces, the outer slashes and the empty part
    // in the middle all have to go.
    EXPECT_EQ(snapshot.agentGrants[1].detail, "Work/API");

    // Three directories went in, one from a session and two from active grants, and two of them
    // are the same path once trimmed.
    ASSERT_EQ(snapshot.projectEnvironments.size(), 2u);
    EXPECT_EQ(snapshot.projectEnvironments[0].path, "/work/app") << "trimmed, the repeat dropped";
    EXPECT_EQ(snapshot.projectEnvironments[1].path, "/work/other");
}

TEST(DeveloperControlCenterRows, SSHApprovalsCountLeasesBeyondTheAutomationGrants) {
    SSHAgentSessionStatus status;
    status.active = true;
    status.activeKeyCount = 3;
    status.currentTerminal = true;
    SSHAutomationGrantRecord automation;
    automation.id = platform::Uuid::random();
    automation.expiresAt = at(60);
    SSHJITGrantSnapshotPayload snapshot;
    snapshot.activeExecutionLeaseCount = 3;
    const auto rows = Rows::makeSSHApprovalRows(status, {automation}, snapshot, now);
    // Three active keys give three session rows and the automation grant gives one. Of the three
    // leases, one is taken as that grant's own, which leaves two authority rows: 3 + 1 + (3 - 1) =
    // 6.
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[2].id, "ssh-session-2");
    EXPECT_EQ(rows[0].detail, "Current terminal");
    EXPECT_EQ(rows[3].detail, "Process-bound approval");
    EXPECT_EQ(rows[4].id, "ssh-automation-authority-0");
    EXPECT_EQ(rows[5].id, "ssh-automation-authority-1");
    snapshot.activeExecutionLeaseCount = 1;
    // With two grants and one lease the difference is negative and must count as zero, leaving
    // just the two grant rows. A default status adds no session rows.
    EXPECT_EQ(Rows::makeSSHApprovalRows({}, {automation, automation}, snapshot, now).size(), 2u);
}

TEST(DeveloperControlCenterRows, RecentReadsAndCommands) {
    std::vector<BridgeAuditRecord> records;
    // Seven reads are two more than the list shows, so the limit of five is tested along with the
    // order: item6 down to item2 remain.
    for (int i = 0; i < 7; ++i) {
        records.push_back(
            record(BridgeRequestType::getPassword, i, std::nullopt, "item" + std::to_string(i)));
    }
    // At offset 100 this record is the newest of all and would take the first row if it were not
    // filtered out.
    auto sign = record(BridgeRequestType::sshAgentSign, 100, std::nullopt);
    sign.sshJIT = SSHJITAuditInfo{};
    sign.sshJIT->event = SSHJITAuditEvent::signatureGenerated;
    records.push_back(sign);
    const auto reads = Rows::makeRecentAccessRows(records);
    ASSERT_EQ(reads.size(), 5u);
    EXPECT_EQ(reads[0].title, "item6") << "newest first, the signature record left out";
    EXPECT_EQ(reads[0].detail, "Read Password");
    EXPECT_EQ(reads[0].copyValue, "item6");
    // The id joins request type, item id and time with one decimal, so repeated reads of one item
    // at different times keep separate rows.
    EXPECT_EQ(reads[0].id, "getPassword-ITEM-1800000006.0");

    // Seven records leave three rows. The two list commands are equal once trimmed and become one,
    // and the ones at offsets 3, 5 and 6 are dropped: a run of /usr/bin/env, a completion call and
    // a command that is not quorvel. The curl command is kept, but its token must not survive.
    const std::vector<BridgeAuditRecord> commands = {
        record(BridgeRequestType::list, 1, "quorvel list"),
        record(BridgeRequestType::list, 2, "  quorvel list  ", "newer"),
        record(BridgeRequestType::list, 3, "quorvel workspace run -- /usr/bin/env"),
        record(BridgeRequestType::list, 4, "quorvel workspace run -- npm test"),
        record(BridgeRequestType::list, 5, "quorvel ---completion bash"),
        record(BridgeRequestType::list, 6, "git status"),
        record(BridgeRequestType::list, 7,
               "quorvel workspace run -- curl -H \"Authorization: Bearer abc123\""),
    };
    const auto listed = Rows::makeRecentCommands(commands);
    ASSERT_EQ(listed.size(), 3u);
    // Checks the text that would land on the clipboard, and only that the token is gone, leaving
    // the wording of the replacement open.
    EXPECT_EQ(listed[0].copyValue.find("abc123"), std::string::npos) << listed[0].copyValue;
    EXPECT_EQ(listed[1].copyValue, "quorvel workspace run -- npm test");
    EXPECT_EQ(listed[2].copyValue, "quorvel list");
    EXPECT_EQ(listed[2].detail, "newer") << "built from the newer record";
}

TEST(DeveloperControlCenterRows, ACommandWithoutAnItemNamesItsRequestAsTheAuditLogDoes) {
    const auto listed =
        Rows::makeRecentCommands({record(BridgeRequestType::addPassword, 1, "quorvel add password")});
    ASSERT_EQ(listed.size(), 1u);
    // The record does carry an item id, but without a name the detail comes from the request type
    // and not from the id.
    EXPECT_EQ(listed[0].detail, "Add Password");
}

// The callbacks capture this, so a recorder has to outlive the menu built from its actions and
// must not be moved in the meantime.
struct Recorder {
    std::vector<std::string> calls;
    DeveloperControlCenterMenuActions actions() {
        // Designated initialisers must follow the order in which the struct declares its members,
        // so a new callback goes in at its declared place.
        return {.openAccessCenter = [this] { calls.push_back("access"); },
                .toggleCliAccess = [this] { calls.push_back("toggle"); },
                .storeClipboardInQuorvel = [this] { calls.push_back("store"); },
                .revokeAll = [this] { calls.push_back("revoke"); },
                .refresh = [this] { calls.push_back("refresh"); },
                .copyText = [this](const std::string& text) { calls.push_back("copy " + text); },
                .openWorkspaceTerminal =
                    [this](const WorkspaceOpenMenuAction& a) {
                        calls.push_back("terminal " + a.terminalPreference +
                                        (a.guardedTerminal ? " guarded" : ""));
                    },
                .openWorkspaceAgentTool =
                    [this](const WorkspaceOpenMenuAction& a) {
                        calls.push_back("tool " + a.agentTool.value_or(""));
                    },
                .copyWorkspaceAgentToolCommand =
                    [this](const WorkspaceOpenMenuAction& a) {
                        calls.push_back("copytool " + a.agentTool.value_or(""));
                    },
                .selectWorkspaceEnvironment =
                    [this](const WorkspaceEnvironmentMenuAction& a) {
                        calls.push_back("env " + a.environment.value_or("default"));
                    }};
    }
};

// The first terminal matters, because it is the one used when the preferred terminal is unknown.
DeveloperControlCenterMenuInputs emptyInputs() {
    DeveloperControlCenterMenuInputs inputs;
    inputs.terminals = {{"auto", "Auto", "sparkles"},
                        {"xterm", "xterm", "terminal"},
                        {"copyCommandOnly", "Copy command only", "doc.on.clipboard"}};
    inputs.agentTools = {{"codex", "Codex", "sparkles"}, {"cursor", "Cursor", "app"}};
    return inputs;
}

TEST(DeveloperControlCenterMenu, EmptyMenuHasItsRowsInOrder) {
    Recorder recorder;
    auto inputs = emptyInputs();
    const auto menu = Menu::build(inputs, recorder.actions());
    // Separators are listed with a dash as their title, so this comparison fixes the grouping as
    // well as the order. Empty sections stay in the menu and hold a placeholder row.
    EXPECT_EQ(menuTitles(menu),
              (std::vector<std::string>{
                  "CLI Access Paused", "—", "Active terminal sessions", "Active agent grants",
                  "Active SSH signing approvals", "Recent secret access", "Recent Quorvel commands",
                  "Active project directories", "—", "Open Workspace", "Open Access Center",
                  "Resume CLI Access", "Store Clipboard in Quorvel...", "Revoke All", "Refresh"}));
    EXPECT_EQ(menuTitles(findMenuEntry(menu, {"Active agent grants"})->children),
              std::vector<std::string>{"No active agent grants"});
    EXPECT_EQ(menuTitles(findMenuEntry(menu, {"Open Workspace"})->children),
              std::vector<std::string>{"No ready workspaces"});
    EXPECT_FALSE(findMenuEntry(menu, {"Revoke All"})->enabled) << "nothing to revoke";
    EXPECT_TRUE(findMenuEntry(menu, {"Store Clipboard in Quorvel..."})->shortcut.empty());
    // The first row only reports the state; the change is made by the separate Resume or Pause
    // entry.
    EXPECT_FALSE(findMenuEntry(menu, {"CLI Access Paused"})->enabled);
    EXPECT_EQ(findMenuEntry(menu, {"Resume CLI Access"})->systemImage, "play.circle");
}

TEST(DeveloperControlCenterMenu, FilledMenuShowsRowsErrorsAndPages) {
    Recorder recorder;
    auto inputs = emptyInputs();
    inputs.snapshot.isCliAccessEnabled = true;
    inputs.snapshot.agentGrants = {{.id = "g", .title = "Codex", .detail = "Work"}};
    inputs.snapshot.recentSecretAccess = {
        {.id = "r", .title = "KEY", .detail = "Read API Key", .copyValue = "KEY"}};
    // Commands are shown in pages of 20, so 45 make two full pages and a last one of 5. Each full
    // page has a 21st entry, Show More, that holds the next page.
    for (int i = 0; i < 45; ++i) {
        const std::string text = "quorvel get " + std::to_string(i);
        inputs.snapshot.recentQuorvelCommands.push_back({text, text, "Read Password", text, text});
    }
    inputs.snapshot.projectEnvironments = {{"/home/ada/projects/app"}};
    inputs.loadError = std::string(60, 'e');
    inputs.hotKeyShortcut = "Meta+Shift+I";
    const auto menu = Menu::build(inputs, recorder.actions());

    EXPECT_EQ(menuTitles(menu)[0], "CLI Access Active");
    // The load error gets a row of its own right under the state, cut by the same rule as a
    // detail: 60 characters become 41 plus three dots.
    EXPECT_EQ(menuTitles(menu)[1], std::string(41, 'e') + "...");
    EXPECT_EQ(menuTitles(menu)[2], "—");
    EXPECT_TRUE(findMenuEntry(menu, {"Revoke All"})->enabled);
    EXPECT_EQ(findMenuEntry(menu, {"Store Clipboard in Quorvel..."})->shortcut, "Meta+Shift+I");
    EXPECT_EQ(menuTitles(findMenuEntry(menu, {"Active agent grants"})->children),
              std::vector<std::string>{"Codex - Work"});
    // The title is the last part of the path, with the full path as its detail.
    EXPECT_EQ(menuTitles(findMenuEntry(menu, {"Active project directories"})->children),
              std::vector<std::string>{"app - /home/ada/projects/app"});

    const auto* commands = findMenuEntry(menu, {"Recent Quorvel commands"});
    ASSERT_EQ(commands->children.size(), 21u);
    const auto* more = findMenuEntry(commands->children, {"Show More"});
    // The lookup gives a null pointer when no entry matches, so this has to stop the test before
    // the pointer is used.
    ASSERT_NE(more, nullptr);
    ASSERT_EQ(more->children.size(), 21u);
    EXPECT_EQ(findMenuEntry(more->children, {"Show More"})->children.size(), 5u);

    // Entries are found by the joined title and detail, but what is copied is the row's copy
    // value, KEY alone.
    findMenuEntry(menu, {"Recent secret access", "KEY - Read API Key"})->action();
    findMenuEntry(menu, {"Recent Quorvel commands", "quorvel get 0 - Read Password"})->action();
    // This entry reads Pause here and Resume when access is off; the title follows the state.
    findMenuEntry(menu, {"Pause CLI Access"})->action();
    findMenuEntry(menu, {"Open Access Center"})->action();
    findMenuEntry(menu, {"Store Clipboard in Quorvel..."})->action();
    findMenuEntry(menu, {"Revoke All"})->action();
    findMenuEntry(menu, {"Refresh"})->action();
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"copy KEY", "copy quorvel get 0", "toggle", "access",
                                                        "store", "revoke", "refresh"}));
}

TEST(DeveloperControlCenterMenu, WorkspaceSubmenusCarryTheirChoices) {
    Recorder recorder;
    auto inputs = emptyInputs();
    // The unknown terminal must fall back to auto, while cursor is a listed tool and gives the
    // Open Cursor entry its name.
    inputs.preferredTerminal = "not-a-terminal";
    inputs.preferredAgentTool = "cursor";
    inputs.readyWorkspaces = {{.rootPath = "/home/ada/app",
                               .name = std::string(31, 'w'),
                               .activeEnvironment = "qa",
                               .availableEnvironments = {"prod", "staging"},
                               .guardAutoTabsEnabled = true}};
    const auto menu = Menu::build(inputs, recorder.actions());
    // A name of 31 characters is one over the title limit, so the workspace has to be looked up by
    // its shortened form.
    const std::string shortName = std::string(27, 'w') + "...";
    const auto* workspace = findMenuEntry(menu, {"Open Workspace", shortName});
    ASSERT_NE(workspace, nullptr);
    EXPECT_EQ(workspace->toolTip, "/home/ada/app");
    EXPECT_EQ(menuTitles(workspace->children),
              (std::vector<std::string>{"Environment: qa", "—", "Open Terminal", "Open Cursor", "—",
                                        "Terminal", "Agent Tools", "Copy Launch Command"}));
    const auto* environments = findMenuEntry(workspace->children, {"Environment: qa"});
    // The active environment qa is not among the available ones, so it gets a marked row of its
    // own at the top instead of vanishing. Neither the default nor prod may then appear as chosen.
    EXPECT_EQ(
        menuTitles(environments->children),
        (std::vector<std::string>{"qa - unavailable", "—", "Default environment", "—", "prod", "staging"}));
    EXPECT_EQ(findMenuEntry(environments->children, {"Default environment"})->checked, false);
    EXPECT_EQ(findMenuEntry(environments->children, {"prod"})->checked, false);

    findMenuEntry(workspace->children, {"Open Terminal"})->action();
    // Picking a terminal from the submenu overrides the preferred one, yet the workspace's guard
    // setting still goes along, even for copying the command only.
    findMenuEntry(workspace->children, {"Terminal", "Copy command only"})->action();
    findMenuEntry(workspace->children, {"Agent Tools", "Codex"})->action();
    findMenuEntry(workspace->children, {"Copy Launch Command", "Copy Cursor"})->action();
    // The default entry passes no environment at all; the word default in the expected call comes
    // from the recorder.
    findMenuEntry(environments->children, {"Default environment"})->action();
    findMenuEntry(environments->children, {"staging"})->action();
    EXPECT_EQ(recorder.calls,
              (std::vector<std::string>{"terminal auto guarded", "terminal copyCommandOnly guarded",
                                        "tool codex", "copytool cursor", "env default", "env staging"}))
        << "an unknown preferred terminal reads as the first choice";
}

} // namespace
} // namespace quorvel::control_center_menu_tests
