// The agent activity pane's pictures for docs/screenshots, on an X server,
// from fixed journals: every tab of a grant with recorded activity and of
// one without, an MCP grant's timeline and an MCP proxy grant's placeholder.
//
//   quorvel-agent-activity-screenshots <folder>

#include "KeysteadUI/AccessCenter/Widgets/AccessCenterScreen.hpp"
#include "KeysteadUI/AccessCenter/Widgets/AgentActivityPaneSheet.hpp"

#include "ScreenshotFromServer.hpp"

#include "KeysteadUI/Kit/Widgets/CardListView.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"

#include "KeysteadBridge/Agent/AgentRuntimeContext.hpp"

#include "TestSupport/AccessCenter/InertAccessCenter.hpp"
#include "TestSupport/AccountList/ManualScheduler.hpp"

#include <QApplication>
#include <QLineEdit>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include <unistd.h>

// Builds one in-memory set of grants, commands, file events, network records, process trees and
// findings, then opens the agent activity pane on it once per picture and saves what the X server
// shows. The records refer to one another by small numbers that uuid() turns into ids, and main
// opens grants by those same numbers, so renumbering a record means changing whatever points at
// it. Shots keeps the state and services the screen is built from, and they must be filled in
// before its screen() is called. A shot that fails is remembered without stopping the rest, and
// turns the exit status to 1.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

namespace {

using namespace quorvel;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kProgram = "quorvel-agent-activity-screenshots";

// Read once, so that every age in the journals and the time handed to the view model share one
// origin: an event at now - 40min stays forty minutes old however long the pictures take.
const platform::Date now = std::chrono::system_clock::now();

// Gives a stable id for a small number, so records can name each other without passing objects
// around: uuid(12) ends in 000000000012. The text is 36 characters and the terminator, which fills
// the buffer exactly. n must not be negative, since a minus sign would stand among the digits and
// the parsed result is used directly.
platform::Uuid uuid(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return *platform::Uuid::parse(text);
}

// The grant runs from two hours ago to an hour ahead, so it is current at now, and the events
// below, the oldest forty minutes old, fall inside it. Without a context the grant carries no
// runtime details, as with grants 1 and 2.
AgentJITGrant grant(int n, std::string name, std::optional<AgentRuntimeContext> context = std::nullopt) {
    return AgentJITGrant::make({.id = uuid(n),
                                .agentName = std::move(name),
                                .folderScope = AgentJITFolderScope::folder("Work"),
                                .capabilities = {AgentJITCapability::exec},
                                .createdAt = now - 2h,
                                .expiresAt = now + 1h,
                                .agentRuntimeContext = std::move(context),
                                .approvedBy = "biometric"});
}

// The arguments include the program's own name as their first entry, next to the full path in
// executable. An empty exit means that no status was recorded, which is different from 0.
AgentCommandEvent command(int n, const platform::Uuid& owner, std::string executable,
                          std::vector<std::string> arguments, platform::Date at,
                          std::optional<std::int32_t> exit) {
    AgentCommandEvent event;
    event.id = uuid(n);
    event.recordedAt = at;
    event.agentJITGrantID = owner;
    event.agentPlatform = "claude-code";
    event.captureSource = AgentCommandCaptureSource::injectedTree;
    event.workingDirectory = "/home/dev/shop";
    event.executable = std::move(executable);
    event.arguments = std::move(arguments);
    event.exitStatus = exit;
    return event;
}

AgentFileActivityEvent file(int n, const platform::Uuid& owner, std::string relative,
                            AgentFileActivityAction action, AgentFileActivityStatus status,
                            platform::Date at) {
    AgentFileActivityEvent event;
    event.id = uuid(n);
    event.recordedAt = at;
    event.agentJITGrantID = owner;
    event.captureSource = AgentFileActivitySource::command;
    // The full path has to be built before the next line moves relative away; in the other order
    // it would end at the folder.
    event.path = "/home/dev/shop/" + relative;
    event.workspaceRelativePath = std::move(relative);
    event.kind = AgentFileActivityKind::file;
    event.action = action;
    event.status = status;
    event.confidence = AgentFileActivityConfidence::inferred;
    return event;
}

// Numbers are handed out by kind so that ids never clash: grants from 1, commands from 10, files
// from 20, network from 30, process trees from 40. All the activity belongs to grant 1. Grant 2
// gets none on purpose, because the "-empty" pictures are taken of it.
AccessCenterGrantState filledState() {
    AccessCenterGrantState cells;
    const auto claude = grant(1, "Claude Code");
    const auto quiet = grant(2, "Codex");
    // The two MCP grants carry contexts of the same shape. What sets them apart, besides client
    // and session, is the fourth argument: empty here, "proxy:github" for grant 4.
    const auto mcp = grant(3, "Claude Desktop",
                           AgentRuntimeContext("claude-code", "mcp:1a2b3c4d-0000-4000-8000-000000000001",
                                               std::nullopt, std::nullopt, "quorvel-mcp", std::nullopt));
    const auto proxy = grant(4, "Cursor",
                             AgentRuntimeContext("cursor", "mcp:1a2b3c4d-0000-4000-8000-000000000002",
                                                 std::nullopt, "proxy:github", "quorvel-mcp", std::nullopt));
    cells.snapshot.grants = std::vector{claude, quiet, mcp, proxy};

    // The four commands cover different outcomes: two that ended with 0, one that failed with 1,
    // and a last one with no exit status, whose process tree below still has running nodes. Two of
    // them, 11 and 12, are cited as evidence by the findings.
    std::vector<AgentCommandEvent> commands{
        command(10, claude.id, "/usr/bin/git", {"git", "push", "origin", "main"}, now - 40min, 0),
        command(11, claude.id, "/usr/bin/npm", {"npm", "run", "deploy", "--", "--token", "[REDACTED]"},
                now - 30min, 1),
        command(12, claude.id, "/usr/bin/curl", {"curl", "-fsS", "https://api.stripe.com/v1/charges"},
                now - 20min, 0),
        command(13, claude.id, "/bin/sh", {"sh", "-c", "make test && ./scripts/release.sh"}, now - 10min,
                std::nullopt),
    };
    cells.snapshot.commandEvents = commands;
    cells.snapshot.fileActivityEvents = std::vector{
        file(20, claude.id, "src/payments/config.ts", AgentFileActivityAction::read,
             AgentFileActivityStatus::succeeded, now - 38min),
        file(21, claude.id, "src/payments/charge.ts", AgentFileActivityAction::modify,
             AgentFileActivityStatus::inferred, now - 35min),
        file(22, claude.id, ".env.production", AgentFileActivityAction::create,
             AgentFileActivityStatus::succeeded, now - 25min),
        file(23, claude.id, "scripts/release.sh", AgentFileActivityAction::execute,
             AgentFileActivityStatus::denied, now - 9min),
    };

    AgentNetworkActivityRunSnapshot run;
    run.runID = uuid(30);
    run.grantIDs = {claude.id};
    run.coverage = AgentNetworkCaptureCoverage::partial;
    run.updatedAt = now - 1min;
    // The host name and the remote record below agree on pid 4310, executable and time, and that
    // time is also when command 12 ran curl against the same host. Change one and the others
    // should follow, or the tabs will tell different stories.
    AgentNetworkDomainEvidence host;
    host.id = uuid(31);
    host.pid = 4310;
    host.executable = "/usr/bin/curl";
    host.hostname = "api.stripe.com";
    host.lastSeenAt = now - 20min;
    run.domainEvidence = {host};
    AgentNetworkActivityRecord remote;
    remote.id = uuid(32);
    remote.pid = 4310;
    remote.executable = "/usr/bin/curl";
    remote.remoteAddress = "52.85.12.7";
    remote.remotePort = 443;
    remote.destinationZone = AgentNetworkDestinationZone::publicInternet;
    remote.lastSeenAt = now - 20min;
    remote.connectionCount = 2;
    remote.sentBytes = 2048;
    remote.receivedBytes = 18'400;
    // Starts as a copy, so pid, executable, connection count and received bytes stay those of the
    // remote record; only what is set below differs.
    AgentNetworkActivityRecord local = remote;
    local.id = uuid(33);
    local.remoteAddress = "127.0.0.1";
    local.remotePort = 5432;
    local.destinationZone = AgentNetworkDestinationZone::loopback;
    // Clears the copied 2048, so that one row has no sent count at all rather than a count of
    // zero.
    local.sentBytes.reset();
    local.lastSeenAt = now - 12min;
    run.records = {remote, local};
    cells.snapshot.networkSnapshots = std::vector{run};

    InjectedProcessTreeRun tree;
    tree.id = uuid(40);
    tree.agentJITGrantID = claude.id;
    tree.startedAt = now - 10min;
    tree.rootPID = 5000;
    tree.rootExecutable = "/bin/sh";
    // Makes one process of a tree. Its number also sets when it was first seen: node 41 comes 41
    // seconds after the start ten minutes ago, that is 9 min 19 s before now, so higher numbers
    // start later. An exited node was last seen six minutes ago and ended with 0; a running one
    // has no exit status and was last seen when first seen.
    const auto node = [&](int n, std::int32_t pid, std::int32_t parent, int depth,
                          std::vector<std::string> arguments, bool exited) {
        InjectedProcessTreeNode value;
        value.id = uuid(n);
        value.pid = pid;
        value.ppid = parent;
        value.depth = depth;
        value.arguments = std::move(arguments);
        value.firstSeenAt = now - 10min + std::chrono::seconds(n);
        value.lastSeenAt = exited ? now - 6min : value.firstSeenAt;
        if (exited) {
            value.exitStatus = 0;
        }
        return value;
    };
    // Each child follows its parent and sits one level deeper: 5000 starts 5001, which starts
    // 5003, and 5000 also starts 5002, which starts 5004. The first node has to match rootPID, and
    // its arguments and start time are those of command 13. The make branch has ended while the
    // release branch still runs.
    tree.nodes = {node(41, 5000, 1, 0, {"sh", "-c", "make test && ./scripts/release.sh"}, false),
                  node(42, 5001, 5000, 1, {"make", "test"}, true),
                  node(43, 5003, 5001, 2, {"node", "--test", "test/payments.test.js"}, true),
                  node(44, 5002, 5000, 1, {"./scripts/release.sh"}, false),
                  node(45, 5004, 5002, 2, {"curl", "-fsS", "https://api.stripe.com/v1/charges"}, false)};
    // An earlier run, ended, some of whose records the full disk refused.
    InjectedProcessTreeRun unwritten;
    unwritten.id = uuid(46);
    unwritten.agentJITGrantID = claude.id;
    unwritten.startedAt = now - 40min;
    unwritten.endedAt = now - 39min;
    unwritten.rootPID = 4810;
    unwritten.rootExecutable = "/usr/bin/npm";
    unwritten.rootExitStatus = 0;
    unwritten.processes = AgentActivityCapture::traced;
    unwritten.recordsIncomplete = true;
    unwritten.nodes = {node(47, 4810, 1, 0, {"npm", "run", "migrate"}, true)};
    // node() counts from ten minutes ago, which would put this process long after its run had
    // ended. Both times are therefore replaced by the run's own start and end.
    unwritten.nodes.front().firstSeenAt = now - 40min;
    unwritten.nodes.front().lastSeenAt = now - 39min;
    cells.snapshot.processTreeRuns = std::vector{unwritten, tree};

    AgentCommandFinding warning;
    warning.id = "warning-1";
    warning.severity = AgentCommandFindingSeverity::warning;
    warning.agentJITGrantID = claude.id;
    // Points at the curl command and at the remote connection, and the finding is dated one minute
    // after both of them.
    warning.evidenceEventIDs = {uuid(12)};
    warning.networkEvidenceRecordIDs = {uuid(32)};
    warning.recordedAt = now - 19min;
    warning.title = "Secret sent to a public host";
    warning.detail = "curl carried STRIPE_KEY to api.stripe.com.";
    warning.recommendedAction = "Check the destination, and rotate the key if it was not expected.";
    // Copied for the grant id; the remaining fields that were set on the warning are replaced
    // below.
    AgentCommandFinding review = warning;
    review.id = "review-1";
    review.severity = AgentCommandFindingSeverity::review;
    review.evidenceEventIDs = {uuid(11)};
    // Has to be emptied explicitly, or the copy would still cite the curl connection for a finding
    // about a file.
    review.networkEvidenceRecordIDs = {};
    review.fileEvidenceEventIDs = {uuid(22)};
    review.recordedAt = now - 24min;
    review.title = "Secret-bearing file written in the workspace";
    review.detail = "npm run deploy wrote .env.production.";
    review.recommendedAction = "Keep the file out of version control.";
    cells.snapshot.findings = std::vector{warning, review};
    // The same two findings go in twice, as a flat list and under their grant, and the two places
    // must be kept in step.
    cells.snapshot.findingsByGrantID[claude.id] = {warning, review};
    return cells;
}

struct Shots {
    fs::path folder;
    fs::path home;
    std::unique_ptr<platform::UserDefaults> defaults;
    platform::NotificationCenter local;
    std::unique_ptr<platform::DistributedNotificationCenter> distributed;
    testing::ManualScheduler scheduler;
    AccessCenterGrantState cells;

    // Dereferences defaults and distributed, so main has to create both, and fill cells, before
    // calling this. The caller owns the screen.
    std::unique_ptr<AccessCenterScreen> screen() {
        auto model = std::make_unique<AccessCenterViewModel>(testing::inertAccessCenterDependencies(
            cells, *defaults, local, *distributed, scheduler, now, InsightCalendar::current()));
        auto made = std::make_unique<AccessCenterScreen>(std::move(model), nullptr);
        made->resize(1000, 800);
        made->show();
        return made;
    }

    // Opens the pane of one grant on one tab, lets prepare change it while it is open, saves only
    // the pane, and closes it again so that the next call starts from a fresh one. Returns false
    // when no pane came up or the picture could not be saved.
    bool shoot(AccessCenterScreen& screen, int grant, AgentActivityView view, const std::string& name,
               const std::function<void(AgentActivityPaneSheet&)>& prepare = {}) {
        screen.openActivityPane(uuid(grant).uppercaseString(), view);
        auto* pane = screen.activityPane();
        if (pane == nullptr) {
            std::cerr << kProgram << ": no pane for " << name << "\n";
            return false;
        }
        if (prepare) {
            prepare(*pane);
        }
        const bool saved = screenshots::saveFromServer(kProgram, pane, folder / name);
        pane->close();
        // Runs the event loop for a moment, so that the closing is dealt with before another pane
        // is opened on the same screen.
        QTest::qWait(100);
        return saved;
    }
};

} // namespace

int main(int argc, char** argv) {
    // Checked before Qt starts, so a usage error needs no X server. It also means that Qt's own
    // options count as arguments: adding "-platform xcb" makes four and is refused.
    if (argc != 2) {
        std::cerr << "usage: " << kProgram << " <folder>\n";
        return 2;
    }
    QApplication application(argc, argv);
    KitTheme::current().apply(application);
    Shots shots;
    shots.folder = argv[1];
    fs::create_directories(shots.folder);
    // mkdtemp writes the chosen name over the six X characters, so the string must be writable,
    // and afterwards it holds the real folder.
    std::string pattern = (fs::temp_directory_path() / "quorvel-activity-shots.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return 1;
    }
    shots.home = pattern;
    shots.defaults = std::make_unique<platform::UserDefaults>("app.quorvel", shots.home / "defaults");
    shots.distributed = std::make_unique<platform::DistributedNotificationCenter>(shots.home / "notify");
    shots.cells = filledState();
    bool saved = true;
    {
        // Lives only in this inner block, so the screen is gone before the notification center and
        // the folder it was given are taken away below.
        auto screen = shots.screen();
        using V = AgentActivityView;
        const std::pair<V, std::string> tabs[] = {{V::flags, "flags"},
                                                  {V::commands, "commands"},
                                                  {V::files, "files"},
                                                  {V::network, "network"},
                                                  {V::processTree, "process-tree"}};
        for (const auto& [view, name] : tabs) {
            // With &= the call on the right is always made, so one failed picture does not keep
            // the others from being taken.
            saved &= shots.shoot(*screen, 1, view, "agent-activity-" + name + ".png");
            saved &= shots.shoot(*screen, 2, view, "agent-activity-" + name + "-empty.png");
        }
        // Opens the last card and scrolls down to it. The wait between the two lets the list lay
        // itself out at its new height; scrolling at once could stop at the old bottom.
        saved &= shots.shoot(*screen, 1, V::commands, "agent-activity-command-expanded.png",
                             [](AgentActivityPaneSheet& pane) {
                                 const auto& cards = pane.list()->cards().cards();
                                 if (!cards.empty()) {
                                     pane.list()->onAction(cards.back().id, "toggle");
                                 }
                                 QTest::qWait(100);
                                 pane.list()->scrollToBottom();
                             });
        // None of the four commands contains "kubectl", so the search leaves nothing to list. The
        // field is found by its object name, which must stay the same in the pane.
        saved &= shots.shoot(*screen, 1, V::commands, "agent-activity-no-match.png",
                             [](AgentActivityPaneSheet& pane) {
                                 pane.findChild<QLineEdit*>(QStringLiteral("activitySearch"))
                                     ->setText(QStringLiteral("kubectl"));
                             });
        saved &= shots.shoot(*screen, 3, V::timeline, "agent-activity-timeline.png");
        saved &= shots.shoot(*screen, 4, V::files, "agent-activity-mcp-proxy-files.png");
    }
    // Released first because it was created on a path inside the folder that the next line
    // deletes.
    shots.distributed.reset();
    fs::remove_all(shots.home);
    return saved ? 0 : 1;
}
