// The workspace model at the Workspace Center's size: the summaries of 200
// workspaces with 20 references each, loaded cold and again from the
// cache, beside the file work each must do at the least; and the command
// runner on `true` beside a bare posix_spawn and wait of the same program.
#include "BenchMain.hpp"
#include "ScratchFolder.hpp"

#include "KeysteadWorkspace/Launch/WorkspaceCommandRunner.hpp"
#include "KeysteadWorkspace/Summaries/WorkspaceSummaryCache.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace quorvel;
using Clock = std::chrono::steady_clock;
using Type = WorkspaceQuorvelReference::ItemType;

constexpr int workspaceCount = 200;
constexpr int referencesPerWorkspace = 20;

void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// 200 projects in a home of their own, each bound to its vault folder: an
// env file of 16 references and 4 plain values, 4 bindings, a Claude rule
// file; the vault holds an item for every reference but one per project.
struct Workspaces {
    bench::ScratchFolder folder;
    std::vector<std::string> roots;
    std::set<std::string> vaultFolders;
    WorkspaceSummaryCache::SharedIndex index;
    fs::path home;

    Workspaces() {
        home = folder.path() / "home";
        fs::create_directories(home / ".quorvel");
        ::setenv("HOME", home.c_str(), 1);
        std::vector<WorkspaceVaultReferenceIndex::Item> items;
        for (int w = 0; w < workspaceCount; ++w) {
            const std::string name = "project-" + std::to_string(w);
            const std::string vaultFolder = "Workspaces/" + name;
            const fs::path root = folder.path() / "code" / name;
            std::string env;
            std::string bindings;
            for (int r = 0; r < referencesPerWorkspace; ++r) {
                const std::string variable = "SERVICE_" + std::to_string(r) + "_TOKEN";
                const bool apiKey = r % 2 == 0;
                if (r != 7) {
                    items.push_back({apiKey ? Type::apiKey : Type::password,
                                     platform::Uuid::random(),
                                     variable,
                                     vaultFolder,
                                     {r % 3 == 0 ? "production" : "staging"},
                                     true,
                                     true});
                }
                const std::string reference = std::string("quorvel://") +
                                              (apiKey ? "api-key/" : "password/") + variable +
                                              "?folder=" + vaultFolder;
                if (r < 16) {
                    env += variable + "=" + reference + "\n";
                } else {
                    bindings += std::string(bindings.empty() ? "" : ", ") + R"({"name": ")" + variable +
                                R"(", "reference": ")" + reference + R"("})";
                    env += "PLAIN_" + std::to_string(r) + "=value-" + std::to_string(r) + "\n";
                }
            }
            writeFile(root / ".env", env);
            writeFile(root / "CLAUDE.md", "<!-- >>> Quorvel agent rules >>> -->\nUse quorvel exec.\n<!-- <<< "
                                          "Quorvel agent rules <<< -->\n");
            writeFile(root / ".quorvel/workspace.json",
                      R"({"schemaVersion": 2, "workspace": {"name": ")" + name + R"(", "quorvelFolder": ")" +
                          vaultFolder +
                          R"("}, "managedEnvFiles": [".env"], "envFileEnvironments": {".env": ["staging"]},
                          "envBindings": [)" +
                          bindings + R"(], "agents": {"rules": ["claude-code"]}})");
            roots.push_back(root.string());
            vaultFolders.insert(vaultFolder);
        }
        index = std::make_shared<const WorkspaceVaultReferenceIndex>(items);
    }

    std::vector<WorkspaceCenterSummary> load(WorkspaceSummaryCache& cache) const {
        return loadWorkspaceSummaries(roots, {}, vaultFolders, index, &cache, home);
    }
};

Workspaces& workspaces() {
    return bench::SharedFixtures::get<Workspaces>("200x20", [] { return std::make_unique<Workspaces>(); });
}

double milliseconds(Clock::duration elapsed) {
    return std::chrono::duration<double, std::milli>(elapsed).count();
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::ranges::sort(values);
    return values[values.size() / 2];
}

// A cold load (a new cache) and a refresh from a warm cache in turn, the
// order swapped every iteration. The floors: one stat of every dependency,
// which a refresh from the cache cannot avoid, and the reading of every
// file a cold load reads.
void WorkspaceSummaries200x20(benchmark::State& state) {
    auto& fixture = workspaces();
    WorkspaceSummaryCache warm;
    fixture.load(warm);
    std::vector<fs::path> dependencies;
    std::vector<fs::path> readFiles;
    for (const auto& root : fixture.roots) {
        if (auto loaded =
                WorkspaceCenterSummary::load(root, fixture.vaultFolders, &*fixture.index, fixture.home)) {
            dependencies.insert(dependencies.end(), loaded->second.begin(), loaded->second.end());
        }
        for (const char* file : {".quorvel/workspace.json", ".env", "CLAUDE.md"}) {
            readFiles.push_back(fs::path(root) / file);
        }
    }
    std::vector<double> cold, cached, statFloor, readFloor;
    bool coldFirst = true;
    for (auto _ : state) {
        const auto runCold = [&] {
            WorkspaceSummaryCache fresh;
            const auto started = Clock::now();
            const auto list = fixture.load(fresh);
            cold.push_back(milliseconds(Clock::now() - started));
            return list.size() == workspaceCount && list.front().missingQuorvelReferenceCount == 1;
        };
        const auto runCached = [&] {
            const auto started = Clock::now();
            const auto list = fixture.load(warm);
            cached.push_back(milliseconds(Clock::now() - started));
            return list.size() == workspaceCount;
        };
        const bool ok = coldFirst ? runCold() && runCached() : runCached() && runCold();
        coldFirst = !coldFirst;
        if (!ok) {
            state.SkipWithError("the summaries are not what the workspaces hold");
            return;
        }
        auto started = Clock::now();
        for (const auto& file : dependencies) {
            struct stat status {};
            benchmark::DoNotOptimize(::stat(file.c_str(), &status));
        }
        statFloor.push_back(milliseconds(Clock::now() - started));
        started = Clock::now();
        char buffer[65536];
        for (const auto& file : readFiles) {
            const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            while (descriptor >= 0 && ::read(descriptor, buffer, sizeof buffer) > 0) {
            }
            ::close(descriptor);
        }
        readFloor.push_back(milliseconds(Clock::now() - started));
    }
    state.counters["cold_p50_ms"] = median(cold);
    state.counters["cached_p50_ms"] = median(cached);
    state.counters["floor_stat_ms"] = median(statFloor);
    state.counters["floor_read_ms"] = median(readFloor);
    state.counters["reuses"] = static_cast<double>(warm.reuseCount());
}
BENCHMARK(WorkspaceSummaries200x20)->Unit(benchmark::kMillisecond)->Iterations(30);
const bool coldLimited = bench::limitedTo("WorkspaceSummaries200x20", 150, "cold_p50_ms");
const bool cachedLimited = bench::limitedTo("WorkspaceSummaries200x20", 10, "cached_p50_ms");

fs::path trueProgram() {
    return fs::exists("/usr/bin/true") ? fs::path("/usr/bin/true") : fs::path("/bin/true");
}

// The runner's whole road for one command (its environment derived, the
// pipes, /dev/null as input, the wait and the output read) beside
// posix_spawn and waitpid of the same program in the same folder, in turn.
void WorkspaceRunnerOnTrue(benchmark::State& state) {
    bench::ScratchFolder folder;
    const fs::path program = trueProgram();
    const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    std::vector<double> runner, spawned;
    bool runnerFirst = true;
    for (auto _ : state) {
        const auto runRunner = [&] {
            const auto started = Clock::now();
            const auto outcome = WorkspaceCommandRunner::runSynchronously(
                program, {}, folder.path(),
                WorkspaceCommandRunner::processEnvironment(
                    WorkspaceChildEnvironment::currentProcessEnvironment(), home));
            runner.push_back(milliseconds(Clock::now() - started) * 1000);
            return outcome.succeeded();
        };
        const auto runSpawn = [&] {
            const auto started = Clock::now();
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addchdir_np(&actions, folder.path().c_str());
            char* arguments[] = {const_cast<char*>(program.c_str()), nullptr};
            pid_t child = 0;
            const int failed = ::posix_spawn(&child, program.c_str(), &actions, nullptr, arguments, environ);
            posix_spawn_file_actions_destroy(&actions);
            int status = 0;
            const bool ok = failed == 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                            WEXITSTATUS(status) == 0;
            spawned.push_back(milliseconds(Clock::now() - started) * 1000);
            return ok;
        };
        const bool ok = runnerFirst ? runRunner() && runSpawn() : runSpawn() && runRunner();
        runnerFirst = !runnerFirst;
        if (!ok) {
            state.SkipWithError("true did not succeed");
            return;
        }
    }
    state.counters["runner_p50_us"] = median(runner);
    state.counters["spawn_p50_us"] = median(spawned);
    state.counters["ratio"] = median(spawned) > 0 ? median(runner) / median(spawned) : 0;
}
BENCHMARK(WorkspaceRunnerOnTrue)->Unit(benchmark::kMillisecond)->Iterations(1000);
const bool runnerLimited = bench::limitedTo("WorkspaceRunnerOnTrue", 1.2, "ratio");

} // namespace
