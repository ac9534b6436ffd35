// The Access Center's pictures for docs/screenshots, on an X server, from
// fixed grants, records and findings: empty, filled, with a leak incident,
// and each of its dialogs and sheets.
//
//   quorvel-access-center-screenshots <folder>

#include "KeysteadUI/AccessCenter/Widgets/AccessCenterScreen.hpp"
#include "KeysteadUI/AccessCenter/Widgets/AgentActivityPaneSheet.hpp"

#include "ScreenshotFromServer.hpp"

#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"

#include "TestSupport/AccessCenter/InertAccessCenter.hpp"
#include "TestSupport/AccountList/ManualScheduler.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <utility>
#include <variant>
#include <vector>

#include <unistd.h>

// Stages the Access Center from made-up data and captures it state by state. filledState() builds
// the data, main adjusts it in Shots::cells, and Shots::screen() turns what cells holds at that
// moment into a fresh view model and window. Each block in main has its cells set first, makes one
// screen, drives it through its model or its open calls, captures it and lets it go before the
// next state. Waits sit between a change and its capture, because widgets catch up in the event
// loop. Failed captures gather in one flag that becomes the exit code.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer finds this hook by its name and drops leaks whose stack passes through either
    // library, one pattern a line. Without the sanitizer nothing calls it.
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

namespace {

using namespace quorvel;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kProgram = "quorvel-access-center-screenshots";

// Read once, so the fixture dates are offsets from the same instant that screen() hands to the
// dependencies. A grant ending at now + 80min is 80 minutes from its end in each picture, however
// long the run takes.
const platform::Date now = std::chrono::system_clock::now();

// Pads n with zeros to the last twelve digits, so uuid(1) ends in 000000000001. The result of
// parse is dereferenced unchecked, so n must not be negative: a minus sign would take a digit's
// place. The numbers must stay distinct across the fixtures: 1 to 3 are grants, 10 and 11 SSH, 20
// HTTP, 30 and 31 commands, 40 an MCP session.
platform::Uuid uuid(int n) {
    char text[37];
    // Eight, four, four, four and twelve characters with four dashes make 36, and the terminating
    // null fills the 37th place.
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return *platform::Uuid::parse(text);
}

// Item ids start above 100, so item(1) gets uuid(101) and can't collide with a grant or request
// id. The id is kept as text, which read() copies into the audit record to tie the two together.
AgentJITGrantItemReference item(int n, std::string type, std::string name,
                                std::optional<std::string> folder) {
    return {std::move(type), uuid(100 + n).uppercaseString(), std::move(name), std::move(folder)};
}

// Makes the audit record of one agent read. The item's type picks the command: "api-key" gives
// getAPIKey, and any other type falls to getPassword. The grant id links the record to its grant,
// so it has to be the id of a grant in the same state.
BridgeAuditRecord read(const AgentJITGrantItemReference& reference, platform::Date at,
                       const platform::Uuid& grant, std::optional<std::string> platform) {
    BridgeAuditRecord record;
    record.command =
        reference.type == "api-key" ? BridgeRequestType::getAPIKey : BridgeRequestType::getPassword;
    record.itemId = reference.id;
    record.itemName = reference.name;
    record.approvedBy = "jit";
    record.timestamp = at;
    record.agentJITGrantID = grant;
    // The runtime context stays unset without a platform. With one, the record carries
    // "session-1", the same session text as the first grant's own context.
    if (platform) {
        record.agentRuntimeContext = AgentRuntimeContext(platform, std::string("session-1"), std::nullopt,
                                                         std::nullopt, std::nullopt, std::nullopt);
    }
    return record;
}

AgentJITCallerFingerprint workingIn(std::string folder) {
    AgentJITCallerFingerprint caller;
    caller.processName = "claude";
    caller.workingDirectory = std::move(folder);
    return caller;
}

// Builds a complete state afresh on each call, so main can clear or extend its copy without
// touching later pictures. With incident set, the only difference is the findings on the first
// grant.
AccessCenterGrantState filledState(bool incident) {
    AccessCenterGrantState cells;
    const auto github = item(1, "password", "GitHub deploy token", "Work/CI");
    const auto stripe = item(2, "api-key", "STRIPE_SECRET_KEY", "Work");
    const auto database = item(3, "password", "Staging database", "Work/Staging");
    // A two-hour grant, 40 minutes old with 80 left. Its last use three minutes ago matches the
    // newest audit record below, and the activity sheet and the findings refer to this same grant.
    auto claude = AgentJITGrant::make(
        {.id = uuid(1),
         .agentName = "Claude Code",
         .callerFingerprint = workingIn("/home/dev/shop"),
         .folderScope = AgentJITFolderScope::folder("Work"),
         .capabilities = {AgentJITCapability::exec},
         .createdAt = now - 40min,
         .expiresAt = now + 80min,
         .lastUsedAt = now - 3min,
         .requestedItems = {github, stripe},
         .agentRuntimeContext = AgentRuntimeContext(std::string("claude"), std::string("session-1"),
                                                    std::nullopt, std::nullopt, std::nullopt, std::nullopt)});
    // An admission of the app's own MCP client for a wrapped local server.
    auto admission =
        AgentJITGrant::make({.id = uuid(2),
                             .agentName = "Cursor",
                             .folderScope = AgentJITFolderScope::folder("Work/Staging"),
                             .capabilities = {AgentJITCapability::mcpAdmission},
                             .createdAt = now - 2h,
                             .expiresAt = now + 22h,
                             .requestedItems = {database},
                             .agentRuntimeContext = AgentRuntimeContext(
                                 std::string("cursor"), "mcp:" + uuid(40).uppercaseString(), std::nullopt,
                                 std::string("proxy:postgres"), std::string("quorvel-mcp"), std::nullopt)});
    // A four-hour grant that ran out 26 hours ago, the one expired grant among the three. It gives
    // the inactive list something to show once main toggles it on. Its last use, 27 hours ago,
    // falls inside its life and matches the database read below.
    auto ended = AgentJITGrant::make({.id = uuid(3),
                                      .agentName = "Codex",
                                      .folderScope = AgentJITFolderScope::root(),
                                      .capabilities = {AgentJITCapability::exec},
                                      .createdAt = now - 30h,
                                      .expiresAt = now - 26h,
                                      .lastUsedAt = now - 27h});
    cells.snapshot.grants = {claude, admission, ended};
    std::vector<BridgeAuditRecord> audit;
    // Five reads of the GitHub item against four of Stripe and two of the database give the
    // insight lists a clear order. By platform the eleven records split into nine for claude and
    // one each for cursor and codex. Changing these counts changes the rankings drawn.
    for (int minutes : {3, 9, 25, 70, 180}) {
        audit.push_back(read(github, now - std::chrono::minutes(minutes), claude.id, "claude"));
    }
    // Offsets of 2, 26, 50 and 75 hours put the reads on several different days, so the history
    // isn't all from today.
    for (int hours : {2, 26, 50, 75}) {
        audit.push_back(read(stripe, now - std::chrono::hours(hours), claude.id, "claude"));
    }
    audit.push_back(read(database, now - 90min, admission.id, std::string("cursor")));
    audit.push_back(read(database, now - 27h, ended.id, std::string("codex")));
    // The groups above are added item by item, so they interleave in time. Sorting puts the oldest
    // first, from the Stripe read 75 hours ago to the GitHub read 3 minutes ago. No two offsets
    // are equal, so the order is the same on each run.
    std::sort(audit.begin(), audit.end(),
              [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
    cells.snapshot.auditRecords = std::move(audit);
    cells.snapshot.knownVaultItems = {github, stripe, database};

    SSHJITGrant ssh;
    ssh.id = uuid(10);
    ssh.keyName = "deploy@shop";
    ssh.destination.hostLabel = "staging.shop.example";
    ssh.destination.username = "deploy";
    ssh.createdAt = now - 10min;
    // The approved and the effective end are equal, so this one-hour grant, ten minutes old, runs
    // for as long as was approved.
    ssh.approvedExpiresAt = now + 50min;
    ssh.effectiveExpiresAt = now + 50min;
    ssh.caller.scopeKind = SSHJITCallerScopeKind::agentProcess;
    ssh.caller.displayName = "claude";
    ssh.caller.agentPlatform = "claude";
    ssh.source.kind = SSHJITApprovalSourceKind::macBiometric;
    ssh.useCount = 3;
    cells.snapshot.sshGrants = {ssh};
    SSHJITPendingRequest pending;
    pending.id = uuid(11);
    pending.keyName = "release@shop";
    pending.destination.hostLabel = "prod.shop.example";
    pending.destination.username = "release";
    pending.createdAt = now - 20s;
    // Opened 20 seconds ago with 100 left, a two-minute window that is still open when the picture
    // is taken.
    pending.expiresAt = now + 100s;
    pending.caller.scopeKind = SSHJITCallerScopeKind::terminal;
    pending.caller.displayName = "ssh";
    pending.allowsSession = true;
    // In seconds, so 1800 offers half an hour.
    pending.offeredDurationSeconds = 1800;
    cells.snapshot.sshPendingRequests = {pending};

    // A person's own session from a terminal, and what it read.
    BridgeActiveSession session;
    // The number after sid is the one given to the session's origin below; keep the two alike.
    session.scope = "tty:/dev/pts/4:sid:4242";
    session.expiresAt = now + 25min;
    session.workingDirectory = "/home/dev/shop";
    session.origin = BridgeSessionOrigin{4242, "zsh", std::nullopt};
    session.requestedItems = {github};
    session.approvedBy = "biometric";
    cells.snapshot.humanSessions = {session};
    // HTTP grants live beside the snapshot, not in it, which is why main has to clear them
    // separately for the picture with terminal sessions alone.
    MCPHTTPGrantSummary http;
    http.id = uuid(20);
    http.principal.binding.identity = {"/home/dev/shop", "github"};
    http.principal.binding.client = MCPClientConfigSource::claude;
    http.sessionID = "mcp-session-7";
    http.createdAt = now - 5min;
    http.expiresAt = now + 55min;
    http.credentialLabels = {"GITHUB_TOKEN"};
    cells.httpGrants = {http};

    if (incident) {
        // One finding of each severity used here, all tied to the first grant, so its card carries
        // the whole incident. The clear-flags dialog in main needs them too.
        AgentCommandFinding leak;
        leak.id = "leak-1";
        leak.severity = AgentCommandFindingSeverity::warning;
        leak.agentJITGrantID = claude.id;
        leak.title = "A command's output held an injected secret";
        AgentCommandFinding review;
        review.id = "review-1";
        review.severity = AgentCommandFindingSeverity::review;
        review.agentJITGrantID = claude.id;
        review.title = "Secret-bearing file written in the workspace";
        AgentCommandFinding info;
        info.id = "info-1";
        info.severity = AgentCommandFindingSeverity::info;
        info.agentJITGrantID = claude.id;
        info.title = "Network destination seen";
        cells.snapshot.findings = {leak, review, info};
        cells.revokeError = std::nullopt;
    }
    return cells;
}

// A command of the first grant's agent, run in its workspace.
AgentCommandEvent ran(int n, std::vector<std::string> arguments, platform::Date at, std::int32_t exit) {
    AgentCommandEvent event;
    event.id = uuid(n);
    event.recordedAt = at;
    // Has to equal the id filledState() gives the first grant, or the activity sheet opened for
    // that grant would not find these commands.
    event.agentJITGrantID = uuid(1);
    event.agentPlatform = "claude";
    event.captureSource = AgentCommandCaptureSource::injectedTree;
    event.workingDirectory = "/home/dev/shop";
    // Reads the first argument before the list is moved from on the next line, so the two lines
    // can't be swapped. The list must not be empty. For {"git", "push", "origin", "main"} the
    // executable becomes /usr/bin/git, and "git" also stays as the first argument.
    event.executable = "/usr/bin/" + arguments.front();
    event.arguments = std::move(arguments);
    event.exitStatus = exit;
    return event;
}

// Keeps what the screens depend on alive across all of main's blocks. The two pointers start out
// null and must be filled before the first screen(), which dereferences both; cells starts out
// empty, which is what the first picture shows.
struct Shots {
    fs::path folder;
    fs::path home;
    std::unique_ptr<platform::UserDefaults> defaults;
    platform::NotificationCenter local;
    std::unique_ptr<platform::DistributedNotificationCenter> distributed;
    testing::ManualScheduler scheduler;
    AccessCenterGrantState cells;

    // Makes a new model and window from the present cells, with each action that would reach
    // outside replaced by a fixed answer or by nothing. The caller owns the window, and the window
    // owns the model, so callers reach it through model().
    std::unique_ptr<AccessCenterScreen> screen() {
        auto dependencies = testing::inertAccessCenterDependencies(
            cells, *defaults, local, *distributed, scheduler, now, InsightCalendar::current());
        dependencies.homeDirectory = "/home/dev";
        // Ignores its arguments and offers the same two workspaces each time. The set beside them
        // names only the first, /home/dev/shop.
        dependencies.mcpDeclareCandidates = [](const std::vector<std::string>&,
                                               const std::vector<std::string>&) {
            return std::pair{
                std::vector<MCPLocalMCPWorkspaceDeclaration::CandidateWorkspace>{
                    {"/home/dev/shop", "shop", true}, {"/home/dev/docs-site", "docs-site", false}},
                std::set<std::string>{"/home/dev/shop"}};
        };
        // Answers with the plan alternative, never the error string, and reads no file. The
        // wording is fixed for the Cursor entry named docs that main adds, so another finding
        // would show a text that doesn't fit it.
        dependencies.prepareMCPUnprotect =
            [](const MCPClientServerFinding& finding) -> std::variant<PendingMCPUnprotect, std::string> {
            MCPLocalMCPClientUnwrap::Plan plan;
            plan.finding = finding;
            plan.workspaceRoot = "/home/dev/shop";
            return PendingMCPUnprotect{
                plan,
                "Remove protection for Cursor / docs\nFile: ~/.cursor/mcp.json\n\ndocs "
                "starts directly after this. "
                "Its tool calls are no longer admitted, audited, or revocable in "
                "Access Center. Reopen the client "
                "so it picks up the restored launch.",
                0};
        };
        // Neither changes anything nor calls its completion callback, so a sheet that applied
        // changes here would get no answer.
        dependencies.applyMCPChanges = [](std::vector<MCPManagementOperationRequest>,
                                          std::function<void(bool, std::string)>) {};
        // Only an entry that is not yet protected has a recipe to copy.
        dependencies.mcpManualSetup =
            [](const MCPClientServerFinding& finding) -> std::optional<std::string> {
            if (!finding.isWrapEligible) {
                return std::nullopt;
            }
            // For main's unprotected entry this reads "Replace Claude docs entry in
            // ~/shop/.mcp.json."
            return "Replace Claude " + finding.serverName + " entry in " + finding.configPathLabel + ".";
        };
        // Leaves the desktop's clipboard as it was.
        dependencies.copyText = [](const std::string&, bool) {};
        auto model = std::make_unique<AccessCenterViewModel>(std::move(dependencies));
        auto made = std::make_unique<AccessCenterScreen>(std::move(model), nullptr);
        // The fixed size keeps the pictures comparable from run to run. It also decides how much
        // lies below the fold, which is why some pictures scroll first.
        made->resize(1100, 1250);
        made->show();
        return made;
    }

    // Passes on whether the capture succeeded. The widget pointer goes through as it is, so
    // callers that capture a dialog test it for null first.
    bool save(QWidget* widget, const std::string& name) {
        return screenshots::saveFromServer(kProgram, widget, folder / name);
    }
};

} // namespace

// Returns 2 for wrong usage, 1 when the temporary folder or a picture fails, and 0 otherwise. The
// blocks use saved &= rather than a short-circuit across pictures, so one failure doesn't keep the
// later pictures from being tried.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << kProgram << " <folder>\n";
        return 2;
    }
    QApplication application(argc, argv);
    KitTheme::current().apply(application);
    Shots shots;
    shots.folder = argv[1];
    fs::create_directories(shots.folder);
    // mkdtemp writes the chosen name over the six X characters in place, so the pattern must be a
    // writable string, and afterwards it holds the real path.
    std::string pattern = (fs::temp_directory_path() / "quorvel-access-shots.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return 1;
    }
    shots.home = pattern;
    // Settings and notifications both live in the temporary folder, away from the person's own.
    shots.defaults = std::make_unique<platform::UserDefaults>("app.quorvel", shots.home / "defaults");
    shots.distributed = std::make_unique<platform::DistributedNotificationCenter>(shots.home / "notify");
    bool saved = true;
    {
        // Must come before cells is first assigned, since the empty picture relies on the default
        // state.
        auto screen = shots.screen();
        saved &= shots.save(screen.get(), "access-center-empty.png");
    }
    {
        // Only a person's own terminal session: its column stands alone.
        shots.cells = filledState(false);
        // Clears each kind of agent access, but the human session stays, and so do the audit
        // records and known items.
        shots.cells.snapshot.grants.clear();
        shots.cells.snapshot.sshGrants.clear();
        shots.cells.snapshot.sshPendingRequests.clear();
        shots.cells.httpGrants.clear();
        auto screen = shots.screen();
        screen->model().setIncludeHumanSessions(true);
        // Runs the event loop so the new column is laid out. The scroll bar's maximum is read next
        // and would still be that of the shorter page without this wait.
        QTest::qWait(200);
        auto* scroll = screen->findChild<QScrollArea*>()->verticalScrollBar();
        scroll->setValue(scroll->maximum());
        // Lets the scrolled page repaint before the capture.
        QTest::qWait(200);
        saved &= shots.save(screen.get(), "access-center-direct-cli-only.png");
    }
    shots.cells = filledState(false);
    {
        auto screen = shots.screen();
        saved &= shots.save(screen.get(), "access-center-filled.png");
        screen->model().setIncludeHumanSessions(true);
        screen->model().toggleInactiveGrants();
        QTest::qWait(200);
        // The history and the direct CLI column lie below the insights.
        auto* scroll = screen->findChild<QScrollArea*>()->verticalScrollBar();
        scroll->setValue(scroll->maximum());
        QTest::qWait(200);
        saved &= shots.save(screen.get(), "access-center-direct-cli-history.png");
        // Puts back the scroll position, the session column and the inactive list, so the proxy
        // picture shows only its own filter. The toggle flips a state, so it has to be called
        // exactly twice in all.
        scroll->setValue(0);
        screen->model().setIncludeHumanSessions(false);
        screen->model().toggleInactiveGrants();
        screen->model().setGrantSource(MCPGrantSourceFilter::mcpProxy);
        QTest::qWait(200);
        saved &= shots.save(screen.get(), "access-center-mcp-proxy.png");
        screen->model().setGrantSource(MCPGrantSourceFilter::all);
        screen->model().requestRevokeAll();
        // A dialog that did not open makes the left side false, so save() isn't called with null
        // and the run counts as failed.
        saved &=
            screen->openAlert() && shots.save(screen->openAlert(), "access-center-dialog-revoke-all.png");
        // Rejecting dismisses the question without confirming it, so the grants are still there
        // for the sheets that follow.
        screen->openAlert()->reject();
        QTest::qWait(200);
        // The all-insights sheet of each list.
        for (const auto& [show, name] :
             std::vector<std::pair<void (AccessCenterViewModel::*)(), const char*>>{
                 {&AccessCenterViewModel::showAllItems, "access-center-dialog-insight-items.png"},
                 {&AccessCenterViewModel::showAllFolders, "access-center-dialog-insight-folders.png"},
                 {&AccessCenterViewModel::showAllPlatforms, "access-center-dialog-insight-platforms.png"}}) {
            (screen->model().*show)();
            saved &= screen->insightListSheet() && shots.save(screen->insightListSheet(), name);
            if (screen->insightListSheet()) {
                screen->insightListSheet()->reject();
            }
            // Gives the closed sheet time to go before the next one is asked for.
            QTest::qWait(200);
        }
    }
    // The agent activity sheet a grant card opens, over what the agent ran.
    shots.cells.snapshot.commandEvents = {ran(30, {"git", "push", "origin", "main"}, now - 12min, 0),
                                          ran(31, {"npm", "run", "deploy"}, now - 4min, 1)};
    {
        auto screen = shots.screen();
        // Takes the grant's id as upper-case text. The sheet has one command that succeeded twelve
        // minutes ago and one that exited with 1 four minutes ago.
        screen->openActivityPane(uuid(1).uppercaseString());
        saved &= screen->activityPane() &&
                 shots.save(screen->activityPane(), "access-center-dialog-agent-activity.png");
        if (screen->activityPane()) {
            screen->activityPane()->close();
        }
        QTest::qWait(200);
    }
    // The AI clients' MCP entries with the MCP proxy's grants, and the two
    // sheets their actions open.
    {
        MCPClientServerFinding direct;
        direct.source = MCPClientConfigSource::claude;
        direct.serverName = "docs";
        direct.configPathLabel = "~/shop/.mcp.json";
        direct.configScope = MCPClientConfigScope::project;
        direct.workspacePathLabel = "/home/dev/shop";
        direct.wrapCommand = "npx";
        direct.wrapArguments = {"-y", "docs-mcp", "--stdio"};
        direct.isWrapEligible = true;
        // Starts as a copy, so the server name, scope, workspace and launch command stay those of
        // the unprotected entry; only what the protection changes is overwritten. Set any shared
        // field before this line.
        MCPClientServerFinding wrapped = direct;
        wrapped.source = MCPClientConfigSource::cursor;
        wrapped.configPathLabel = "~/.cursor/mcp.json";
        wrapped.status = MCPClientServerAdmissionStatus::admittedWrapped;
        wrapped.declaredUpstreamName = "docs";
        wrapped.isQuorvelProxyLaunch = true;
        wrapped.isWrapEligible = false;
        // Added to the filled state still in cells, so the entries appear together with its MCP
        // proxy grant.
        shots.cells.snapshot.mcpAdmissionFindings = {direct, wrapped};
        auto screen = shots.screen();
        screen->model().setGrantSource(MCPGrantSourceFilter::mcpProxy);
        QTest::qWait(200);
        auto* scroll = screen->findChild<QScrollArea*>()->verticalScrollBar();
        scroll->setValue(scroll->maximum());
        QTest::qWait(200);
        saved &= shots.save(screen.get(), "access-center-mcp-client-entries.png");
        // The card's id is the prefix followed by the finding's own id, so it must come from the
        // same finding that was put in the snapshot. The wait after it gives the sheet time to
        // open.
        screen->model().performCardAction(std::string(mcpEntryCardPrefix) + direct.id(),
                                          std::string(mcpEntryProtectAction));
        QTest::qWait(200);
        saved &= screen->mcpDeclareSheet() &&
                 shots.save(screen->mcpDeclareSheet(), "access-center-dialog-mcp-declare.png");
        if (screen->mcpDeclareSheet()) {
            // Closes the sheet without applying, so the entry stays unprotected and the second
            // sheet opens over the same page.
            screen->mcpDeclareSheet()->reject();
        }
        QTest::qWait(200);
        screen->model().performCardAction(std::string(mcpEntryCardPrefix) + wrapped.id(),
                                          std::string(mcpEntryUnprotectAction));
        QTest::qWait(200);
        saved &= screen->mcpUnprotectSheet() &&
                 shots.save(screen->mcpUnprotectSheet(), "access-center-dialog-mcp-unprotect.png");
        if (screen->mcpUnprotectSheet()) {
            screen->mcpUnprotectSheet()->reject();
        }
        QTest::qWait(200);
    }
    // Replaces the whole state, so the commands and MCP entries added above are gone from the
    // incident picture.
    shots.cells = filledState(true);
    {
        auto screen = shots.screen();
        saved &= shots.save(screen.get(), "access-center-incident.png");
        screen->model().requestClearFlags();
        saved &=
            screen->openAlert() && shots.save(screen->openAlert(), "access-center-dialog-clear-flags.png");
        screen->openAlert()->reject();
        QTest::qWait(200);
    }
    // Let go before its folder is deleted beneath it. The screens that used it have already ended
    // with their blocks.
    shots.distributed.reset();
    fs::remove_all(shots.home);
    return saved ? 0 : 1;
}
