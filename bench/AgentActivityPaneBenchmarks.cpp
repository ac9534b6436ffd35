// How long the agent activity pane of one grant takes from its opening to
// the first tab's cards painted on an X server, over journals that hold
// 50,000 commands, 50,000 file events and 5,000 network records of that
// grant and a 200-process tree, beside the same pane over a hundredth of
// them, in alternating rounds of one run. The pane filters, sorts and
// indexes the grant's lists at every rendering; the page of 20 bounds the
// cards it builds. Run it under xvfb-run.

#include "KeysteadUI/AccessCenter/Widgets/AgentActivityPaneSheet.hpp"

#include "KeysteadUI/Kit/Widgets/CardListView.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"

#include "Platform/Files/Date.hpp"

#include "AlternatingScale.hpp"
#include "BenchMain.hpp"
#include "ScratchFolder.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>

namespace quorvel::agent_activity_pane_benchmarks {

using namespace std::chrono_literals;

// The names must match the counters of the benchmark at the end. Because of the &&, the second
// limit is set only if the first call returns true.
const bool limited = bench::limitedTo("AgentActivityPaneOpen", 200, "large_ms") &&
                     bench::limitedTo("AgentActivityPaneOpen", 3, "ratio");

// Puts n in decimal into the last twelve digits, so 1,000,007 ends in 000001000007. The text is 36
// characters and a terminator. n must be from 0 to twelve digits long, because the parse result is
// used without a check.
platform::Uuid uuid(std::int64_t n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012lld", static_cast<long long>(n));
    return *platform::Uuid::parse(text);
}

QApplication& application() {
    if (QApplication::instance() == nullptr) {
        // QApplication keeps references to argc and argv for as long as it lives, so they are
        // static. The application itself is never deleted and serves until the process ends.
        static int argc = 1;
        static char name[] = "AgentActivityPaneBenchmarks";
        static char* argv[] = {name, nullptr};
        auto* made = new QApplication(argc, argv);
        KitTheme::current().apply(*made);
    }
    return *static_cast<QApplication*>(QApplication::instance());
}

// Counts the paints of the pane's card list.
class PaintCounter final : public QObject {
public:
    // The watched object is not owned and is used only for comparison. The caller must still
    // install the counter as an event filter on it.
    explicit PaintCounter(QObject* watched) : watched_(watched) {}
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == watched_ && event->type() == QEvent::Paint) {
            ++paints;
        }
        // The base returns false, so the paint goes on to the widget. Returning true would swallow
        // it, and nothing would be drawn.
        return QObject::eventFilter(watched, event);
    }

private:
    QObject* watched_;
};

// One Access Center's loaded journals and its screen's model, for a grant
// with `events` commands and file events.
struct LoadedCenter {
    // The order matters for destruction: the model is declared last and goes first, while the
    // cells, scheduler and notification centres it was given still exist. The folder goes last,
    // since the defaults and the distributed notifications use paths in it.
    bench::ScratchFolder folder;
    std::unique_ptr<platform::UserDefaults> defaults;
    platform::NotificationCenter local;
    std::unique_ptr<platform::DistributedNotificationCenter> distributed;
    // Takes work and drops it, so no delayed or repeated job can run while a pane is being timed.
    struct NoScheduler final : Scheduler {
        ScheduledWorkHandle after(double, std::function<void()>) override { return {}; }
        ScheduledWorkHandle every(double, std::function<void()>) override { return {}; }
    } scheduler;
    AccessCenterGrantState cells;
    AgentJITGrant grant;
    std::unique_ptr<AccessCenterViewModel> model;

    explicit LoadedCenter(std::int64_t events) {
        // Read once, so all the times below are measured from the same moment.
        const auto now = std::chrono::system_clock::now();
        grant = AgentJITGrant::make({.id = uuid(1),
                                     .agentName = "Claude Code",
                                     .capabilities = {AgentJITCapability::exec},
                                     .createdAt = now - 2h,
                                     .expiresAt = now + 1h});
        cells.snapshot.grants = std::vector{grant};
        std::vector<AgentCommandEvent> commands;
        std::vector<AgentFileActivityEvent> files;
        commands.reserve(static_cast<std::size_t>(events));
        files.reserve(static_cast<std::size_t>(events));
        for (std::int64_t n = 0; n < events; ++n) {
            AgentCommandEvent event;
            // Each kind of record numbers its ids from its own million: commands from 1, files
            // from 2, network records from 3 and processes from 4. They stay distinct as long as
            // there are fewer than a million events.
            event.id = uuid(1'000'000 + n);
            // Steps of 100 ms from two hours ago: 50,000 events span about 83 minutes, so even the
            // last lies in the past and within the grant's time.
            event.recordedAt = now - 2h + std::chrono::milliseconds(n * 100);
            event.agentJITGrantID = grant.id;
            event.captureSource = AgentCommandCaptureSource::injectedTree;
            event.executable = "/usr/bin/git";
            event.arguments = {"git", "commit", "-m", "change " + std::to_string(n)};
            event.workingDirectory = "/home/dev/shop";
            event.exitStatus = 0;
            commands.push_back(std::move(event));
            AgentFileActivityEvent file;
            file.id = uuid(2'000'000 + n);
            file.recordedAt = now - 2h + std::chrono::milliseconds(n * 100);
            file.agentJITGrantID = grant.id;
            file.path =
                "/home/dev/shop/src/module" + std::to_string(n % 200) + "/file" + std::to_string(n) + ".ts";
            // "/home/dev/shop/" is 15 characters long, so for n = 345 this leaves
            // "src/module145/file345.ts". A change to the folder above needs a change to this
            // number.
            file.workspaceRelativePath = file.path.str().substr(15);
            files.push_back(std::move(file));
        }
        cells.snapshot.commandEvents = std::move(commands);
        cells.snapshot.fileActivityEvents = std::move(files);
        AgentNetworkActivityRunSnapshot run;
        run.grantIDs = {grant.id};
        run.updatedAt = now;
        // A tenth of the events: 5,000 records for the large centre and 50 for the small one.
        for (std::int64_t n = 0; n < events / 10; ++n) {
            AgentNetworkActivityRecord record;
            record.id = uuid(3'000'000 + n);
            record.pid = 4000;
            // Splitting n by 250 keeps both parts below 256 and every address different: n = 4,999
            // gives 19 and 249.
            record.remoteAddress = "10.0." + std::to_string(n / 250) + "." + std::to_string(n % 250);
            record.remotePort = 443;
            record.lastSeenAt = now - std::chrono::seconds(n);
            run.records.push_back(record);
        }
        cells.snapshot.networkSnapshots = std::vector{run};
        InjectedProcessTreeRun tree;
        tree.id = uuid(5);
        tree.agentJITGrantID = grant.id;
        tree.startedAt = now - 1h;
        // The tree has 200 processes whatever the number of events, so it weighs the same at both
        // scales.
        for (std::int32_t n = 0; n < 200; ++n) {
            InjectedProcessTreeNode node;
            node.id = uuid(4'000'000 + n);
            node.pid = 5000 + n;
            // Gives each parent up to four children: processes 1 to 4 belong to 5000, 5 to 8 to
            // 5001, and the last, 199, to 5049. The root gets parent 1.
            node.ppid = n == 0 ? 1 : 5000 + (n - 1) / 4;
            node.depth = n == 0 ? 0 : 1 + (n > 4);
            node.firstSeenAt = node.lastSeenAt = now - 1h + std::chrono::seconds(n);
            node.arguments = {"node", "worker.js", std::to_string(n)};
            tree.nodes.push_back(node);
        }
        cells.snapshot.processTreeRuns = std::vector{tree};

        defaults = std::make_unique<platform::UserDefaults>("app.quorvel", folder.path() / "defaults");
        distributed = std::make_unique<platform::DistributedNotificationCenter>(folder.path() / "notify");
        // The actions do nothing, so a pane cannot set off a refresh or revoke a grant, and posted
        // work runs at once on the calling thread. The grantState lambda keeps the address of this
        // object and returns its cells by reference, so the object must stay where it was built.
        // The named fields have to follow the order in which the struct declares them.
        model = std::make_unique<AccessCenterViewModel>(AccessCenterViewDependencies{
            .grantState = [this]() -> const AccessCenterGrantState& { return cells; },
            .hasLastSnapshot = [] { return true; },
            .refresh = [](bool) {},
            .refreshIfIdle = [] {},
            .agentLeakIncidentRecorded = [] {},
            .revokeAgentGrant = [](const AgentJITGrant&) {},
            .renewAgentGrant = [](const AgentJITGrant&) {},
            .revokeSSHGrant = [](const SSHJITGrant&) {},
            .cancelPendingSSHRequest = [](const SSHJITPendingRequest&) {},
            .revokeAllAccess = [] {},
            .pendingAccessItemID = [] { return std::optional<platform::Uuid>(); },
            .clearPendingAccessItemID = [] {},
            .standardDefaults = *defaults,
            .notifications = local,
            .distributedNotifications = *distributed,
            .postToMain = [](std::function<void()> work) { work(); },
            .scheduler = scheduler,
            .now = [] { return std::chrono::system_clock::now(); },
            .calendar = InsightCalendar::current(),
        });
    }

    // Opens the pane and waits for its first tab's cards to be painted.
    bool openToFirstCards() {
        // The pane is built anew for each opening and destroyed on return, while the model and its
        // records are reused.
        AgentActivityPaneSheet pane(*model, grant, std::nullopt, nullptr);
        PaintCounter counter(pane.list()->viewport());
        // Installed before show(), so the first paint cannot be missed. A scroll area paints its
        // contents on the viewport, so that is the object to watch.
        pane.list()->viewport()->installEventFilter(&counter);
        pane.show();
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            // Handles events for at most about 5 ms at a time, so the paint count and the deadline
            // are looked at often.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (counter.paints > 0) {
                // A paint alone is not enough: the list must hold exactly one full page of 20
                // cards, or the opening counts as failed.
                return pane.list()->cards().cards().size() == 20;
            }
        }
        std::cerr << "the pane's cards were never painted\n";
        return false;
    }
};

void AgentActivityPaneOpen(benchmark::State& state) {
    // Must come first, as the platform name is known only once the application exists.
    application();
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        state.SkipWithError("run under xvfb-run: the pane is timed on an X server");
        return;
    }
    // Both centres are filled before the first opening is timed and live through all rounds, so
    // creating the records is not part of the result.
    LoadedCenter small(500);
    LoadedCenter large(50'000);
    if (!bench::alternateScales(
            state, 1, [&] { return small.openToFirstCards(); }, [&] { return large.openToFirstCards(); }, 3,
            "the pane showed no page of cards")) {
        return;
    }
    // These counters are derived from the microsecond ones that alternateScales leaves in the
    // state, so they are set only after it has succeeded. The 200 limit at the top applies to
    // large_ms.
    state.counters["large_ms"] = state.counters["large_us"] / 1000.0;
    state.counters["small_ms"] = state.counters["small_us"] / 1000.0;
}
// With manual time, the figures are the durations reported to the state for each pass, not the
// library's own clock around the loop.
BENCHMARK(AgentActivityPaneOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace quorvel::agent_activity_pane_benchmarks
