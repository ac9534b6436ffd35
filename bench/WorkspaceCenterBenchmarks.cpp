// The Workspace Center offscreen over 200 project folders: from the section
// chosen (its screen made and shown) to its cards painted, beside the
// placeholder the section showed before, in turn; the floor is loading the
// 200 summaries alone. Then every card shown, one project changed and a
// refresh, at 50 and at 200 projects: the cards the list repaints are
// counted, and the refresh is held to one card's cost over its floor, the
// look at every project that any refresh needs to learn what changed.

#include "KeysteadWorkspace/Center/WorkspaceCenterRefresh.hpp"

#include "KeysteadUI/WorkspaceCenter/Models/WorkspaceCenterModel.hpp"
#include "KeysteadUI/WorkspaceCenter/Models/WorkspaceCenterWords.hpp"

#include "Platform/Files/PathWatch.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include "KeysteadUI/Kit/Widgets/CardListView.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/WorkspaceCenter/Widgets/WorkspaceCenterPage.hpp"

#include "BenchMain.hpp"
#include "ScratchFolder.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

namespace {

using namespace quorvel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int workspaceCount = 200;

QApplication& application() {
    static QApplication* made = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "WorkspaceCenterBenchmarks";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *made;
}

void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// `count` projects, each with an env file of 8 references and its project
// file; the vault holds an item for every reference. The projects are
// pinned, and become known roots as the app's refresh makes them.
struct Projects {
    bench::ScratchFolder folder;
    std::vector<std::string> roots;
    std::set<std::string> vaultFolders;
    WorkspaceSummaryCache::SharedIndex index;
    fs::path home;
    std::unique_ptr<platform::UserDefaults> defaults;

    explicit Projects(int count) {
        home = folder.path() / "home";
        fs::create_directories(home / ".quorvel");
        ::setenv("HOME", home.c_str(), 1);
        std::vector<WorkspaceVaultReferenceIndex::Item> items;
        for (int w = 0; w < count; ++w) {
            const std::string name = "project-" + std::to_string(w);
            const std::string vaultFolder = "Workspaces/" + name;
            const fs::path root = folder.path() / "code" / name;
            std::string env;
            for (int r = 0; r < 8; ++r) {
                const std::string variable = "SERVICE_" + std::to_string(r) + "_TOKEN";
                items.push_back({WorkspaceVaultReferenceIndex::ItemType::apiKey,
                                 platform::Uuid::random(),
                                 variable,
                                 vaultFolder,
                                 {},
                                 true,
                                 true});
                env += variable + "=quorvel://api-key/" + variable + "?folder=" + vaultFolder + "\n";
            }
            writeFile(root / ".env", env);
            writeFile(root / ".quorvel/workspace.json", R"({"schemaVersion": 1, "workspace": {"name": ")" +
                                                            name + R"(", "quorvelFolder": ")" + vaultFolder +
                                                            R"("}, "managedEnvFiles": [".env"]})");
            roots.push_back(root.string());
            vaultFolders.insert(vaultFolder);
        }
        index = std::make_shared<const WorkspaceVaultReferenceIndex>(items);
        defaults =
            std::make_unique<platform::UserDefaults>("app.quorvel.bench.workspace-center", home / "defaults");
    }
};

// What outlives the refreshes of one screen, as in the app: the refresh
// with its summaries and the words of the last cards.
struct Refreshes {
    WorkspaceCenterRefresh refresh;
    WorkspaceCenterWords words;

    WorkspaceCenterSnapshot snapshot(Projects& fixture) {
        return words.snapshot(refresh.load({.reloadVaultInputs = false,
                                            .pinnedRoots = fixture.roots,
                                            .selectedRoot = std::nullopt,
                                            .knownVaultFolders = fixture.vaultFolders,
                                            .index = fixture.index,
                                            .grants = {},
                                            .now = std::chrono::system_clock::now(),
                                            .homeDirectory = fixture.home},
                                           *fixture.defaults, nullptr));
    }
};

Projects& projects(int count = workspaceCount) {
    return bench::SharedFixtures::get<Projects>(std::to_string(count),
                                                [count] { return std::make_unique<Projects>(count); });
}

// Tells when a widget has painted.
class PaintWatch final : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            painted = true;
        }
        return QObject::eventFilter(watched, event);
    }
};

void waitForPaint(QWidget* widget, PaintWatch& watch) {
    widget->installEventFilter(&watch);
    while (!watch.painted) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    widget->removeEventFilter(&watch);
}

double milliseconds(Clock::duration elapsed) {
    return std::chrono::duration<double, std::milli>(elapsed).count();
}

double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values.empty() ? 0 : values[values.size() / 2];
}

// A model whose refresh loads and words the cards as the app's refresh
// does on its thread.
std::unique_ptr<WorkspaceCenterModel> centerModel(Refreshes& refreshes, int count = workspaceCount) {
    WorkspaceCenterServices services;
    services.refresh = [&refreshes, count](const auto&, auto completion) {
        completion(refreshes.snapshot(projects(count)));
    };
    services.readDefault = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    services.decodePathList = [](const std::string&) { return std::vector<std::string>{}; };
    return std::make_unique<WorkspaceCenterModel>(std::move(services));
}

void WorkspaceCenterShown200(benchmark::State& state) {
    application();
    auto& fixture = projects();
    std::vector<double> shown, placeholder, loadFloor;
    bool centerFirst = true;
    for (auto _ : state) {
        const auto runCenter = [&] {
            Refreshes refreshes;
            const auto started = Clock::now();
            WorkspaceCenterPage page(centerModel(refreshes), nullptr);
            page.resize(1000, 760);
            PaintWatch watch;
            page.show();
            while (page.cardList()->cards().cards().empty()) {
                QCoreApplication::processEvents(QEventLoop::AllEvents);
            }
            page.cardList()->viewport()->update();
            waitForPaint(page.cardList()->viewport(), watch);
            shown.push_back(milliseconds(Clock::now() - started));
            return page.model().workspaceSummaries().size() == workspaceCount;
        };
        const auto runPlaceholder = [&] {
            const auto started = Clock::now();
            QLabel page(QStringLiteral("Workspace"));
            page.resize(1000, 760);
            PaintWatch watch;
            page.show();
            waitForPaint(&page, watch);
            placeholder.push_back(milliseconds(Clock::now() - started));
            return true;
        };
        const bool ok = centerFirst ? runCenter() && runPlaceholder() : runPlaceholder() && runCenter();
        centerFirst = !centerFirst;
        if (!ok) {
            state.SkipWithError("the center does not list the 200 workspaces");
            return;
        }
        Refreshes cold;
        const auto started = Clock::now();
        benchmark::DoNotOptimize(cold.snapshot(fixture));
        loadFloor.push_back(milliseconds(Clock::now() - started));
    }
    state.counters["shown_p50_ms"] = median(shown);
    state.counters["placeholder_p50_ms"] = median(placeholder);
    state.counters["floor_load_ms"] = median(loadFloor);
}
BENCHMARK(WorkspaceCenterShown200)->Unit(benchmark::kMillisecond)->Iterations(20);
const bool shownLimited = bench::limitedTo("WorkspaceCenterShown200", 300, "shown_p50_ms");

// What a refresh must do for each project to learn whether it changed: a
// stat of its root, whose folder, owner and mount the kernel's watches do
// not tell, and a question to the watches of its project file and its env
// file. Every other look at an unchanged project is reused.
struct Floor {
    std::vector<std::unique_ptr<platform::files::PathWatch>> watches;

    explicit Floor(const Projects& fixture) {
        for (const auto& root : fixture.roots) {
            for (const auto* file : {"/.quorvel/workspace.json", "/.env"}) {
                watches.push_back(std::make_unique<platform::files::PathWatch>(root + file));
                (void)watches.back()->quiet();
            }
        }
    }

    double milliseconds(const Projects& fixture) {
        const auto started = Clock::now();
        const platform::files::PathWatch::AskTogether together;
        for (const auto& root : fixture.roots) {
            struct stat status {};
            benchmark::DoNotOptimize(::stat(root.c_str(), &status));
        }
        for (const auto& watch : watches) {
            benchmark::DoNotOptimize(watch->quiet());
        }
        return ::milliseconds(Clock::now() - started);
    }
};

// The same without the watches: a stat of each project's root, project
// file and env file.
double statFloorMilliseconds(const Projects& fixture) {
    const auto started = Clock::now();
    for (const auto& root : fixture.roots) {
        struct stat status {};
        for (const auto& file : {root, root + "/.quorvel/workspace.json", root + "/.env"}) {
            benchmark::DoNotOptimize(::stat(file.c_str(), &status));
        }
    }
    return milliseconds(Clock::now() - started);
}

// All cards shown, 50 or 200 of them; a refresh after one project's env
// file changed repaints that card alone and costs that card over the floor
// (floor_ms, measured beside each refresh, and stat_floor_ms for a refresh
// without watches): the refresh less its floor is the same at both counts.
void WorkspaceCenterRefreshOneOf(benchmark::State& state) {
    application();
    const auto count = static_cast<int>(state.range(0));
    auto& fixture = projects(count);
    Refreshes refreshes;
    WorkspaceCenterPage page(centerModel(refreshes, count), nullptr);
    page.resize(1000, 760);
    page.show();
    while (page.cardList()->cards().cards().empty()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    page.model().showAllWorkspaces();
    while (page.cardList()->cards().cards().size() != static_cast<std::size_t>(count)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    Floor floor(fixture);
    std::vector<double> refreshed, floors, statFloors;
    std::int64_t repainted = 0;
    int round = 0;
    for (auto _ : state) {
        const auto root = fs::path(fixture.roots[static_cast<std::size_t>(round++ % count)]);
        // One more reference: the card's status line changes.
        std::ofstream(root / ".env", std::ios::app) << "EXTRA_" << round << "=quorvel://api-key/missing\n";
        const auto before = page.repaintedCardCount();
        const auto started = Clock::now();
        page.model().refreshWorkspaces(false);
        while (page.repaintedCardCount() == before) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        refreshed.push_back(milliseconds(Clock::now() - started));
        repainted += page.repaintedCardCount() - before;
        floors.push_back(floor.milliseconds(fixture));
        statFloors.push_back(statFloorMilliseconds(fixture));
    }
    state.counters["refresh_p50_ms"] = median(refreshed);
    state.counters["floor_ms"] = median(floors);
    state.counters["stat_floor_ms"] = median(statFloors);
    state.counters["cards_repainted_per_refresh"] =
        static_cast<double>(repainted) / static_cast<double>(std::max<std::size_t>(refreshed.size(), 1));
    state.counters["over_floor_ms"] = median(refreshed) - median(floors);
    state.counters["refresh_beside_floor"] = median(refreshed) / std::max(median(floors), 1e-6);
}
BENCHMARK(WorkspaceCenterRefreshOneOf)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(20);
// Each count's refresh beside its floor, for information; what the refresh
// costs over its floor is one card's, so at four times the projects it may
// be at most 1.5 times what it is at 50.
const bool refreshShown = bench::ratioLimitedTo("WorkspaceCenterRefreshOneOf", 0, "refresh_beside_floor",
                                                "refresh_p50_ms", "floor_ms");
const bool refreshHeld = bench::besideBaseline("WorkspaceCenterRefreshOneOf/200",
                                               "WorkspaceCenterRefreshOneOf/50", "over_floor_ms", 1.5);

} // namespace
