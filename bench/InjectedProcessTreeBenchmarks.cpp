// The look at an injected command's tree: one pass of the sampler and the
// socket inspector over 2,000 processes with their sockets beside ps and ss
// over the same processes, and what watching costs while a command runs.
#include "BenchMain.hpp"

#include "KeysteadBridge/Activity/AgentNetworkSocketInspector.hpp"
#include "KeysteadBridge/Activity/InjectedProcessTreeSampler.hpp"
#include "KeysteadBridge/Activity/InjectedProcessTreeWatcher.hpp"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// Two measurements share one way of making processes: a forked root that leads its own process
// group, so one signal to the negative pid ends the whole tree. The first benchmark builds a large
// standing tree, waits until the sampler and inspector can see it in full, and then times passes
// over it against external tools. The second runs a short command over and over, with and without
// a watcher attached, and compares the CPU time this process used. Both swap the order of the
// sides between iterations, so neither side always runs first.
extern char** environ;

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Counts the children only. The inspector is given treeSize + 1 as its process limit so that the
// root fits too.
constexpr int treeSize = 2000;

// Each process of the tree holds a loopback connection to itself and the
// listener it came through, as a server and its client would.
[[noreturn]] void holdSockets() {
    // The port in the address stays zero, so bind lets the kernel pick a free one and thousands of
    // processes cannot collide. getsockname then writes the chosen port back into the address for
    // connect to use.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    // One thread can be both ends: the kernel completes the connection through the listen backlog,
    // so connect returns before accept is called. The accepted descriptor is dropped but stays
    // open while the process lives.
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    (void)::accept(listener, nullptr, nullptr);
    for (;;) {
        ::pause();
    }
}

// A root with `size` children, each holding its sockets; ends with the
// object.
class Tree {
public:
    explicit Tree(int size) {
        int ready[2];
        if (::pipe(ready) != 0) {
            return;
        }
        // The root moves into its own group before it forks, so its children inherit that group
        // and the destructor can reach them all with one kill.
        root_ = ::fork();
        if (root_ == 0) {
            ::setpgid(0, 0);
            for (int child = 0; child < size; ++child) {
                if (::fork() == 0) {
                    holdSockets();
                }
            }
            (void)!::write(ready[1], "x", 1);
            for (;;) {
                ::pause();
            }
        }
        // Blocks until the root has forked its children. They may not have opened their sockets
        // yet, which is why the polling below follows.
        char byte = 0;
        (void)!::read(ready[0], &byte, 1);
        ::close(ready[0]);
        ::close(ready[1]);
        // Until every child holds its sockets.
        for (int attempt = 0; attempt < 200; ++attempt) {
            const auto samples = InjectedProcessTreeSampler::sample(root_);
            const auto inspection = AgentNetworkSocketInspector::inspect(
                samples, platform::systemClock().now(), treeSize + 1, 1'000'000);
            // For 2,000 children this means exactly 2,001 processes and at least 4,000
            // observations, two for each child. Polling gives up after 200 sleeps of 50 ms, about
            // ten seconds, and the tree is then used as it stands.
            if (samples.size() == static_cast<std::size_t>(size) + 1 &&
                inspection.observations.size() >= static_cast<std::size_t>(2 * size)) {
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
    }
    ~Tree() {
        if (root_ > 0) {
            ::kill(-root_, SIGKILL);
            ::waitpid(root_, nullptr, 0);
        }
    }
    pid_t root() const { return root_; }

private:
    // Remains -1 when the pipe cannot be made. The benchmark reads that as no tree, and the
    // destructor must not negate it, since kill would then aim at pid 1.
    pid_t root_ = -1;
};

// True only if the program started, ended by itself and returned zero. Its output goes to
// /dev/null, so no terminal or pipe reader adds to the time.
bool runQuietly(const std::vector<std::string>& words) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The pointers borrow from words, which outlives the spawn. The array must end in a null
    // pointer.
    std::vector<char*> argv;
    for (const std::string& word : words) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const bool started = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The order of the tests matters: after a failed spawn pid may still be 0, and waitpid would
    // then wait for any child in this process's group.
    return started && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void samplerPassBesidePsAndSs(benchmark::State& state) {
    Tree tree(treeSize);
    if (tree.root() <= 0) {
        state.SkipWithError("the tree could not be made");
        return;
    }
    Clock::duration ours{}, walked{}, theirs{};
    std::size_t processes = 0;
    std::size_t observations = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        const auto runOurs = [&] {
            const auto started = Clock::now();
            const auto samples = InjectedProcessTreeSampler::sample(tree.root());
            const auto inspection = AgentNetworkSocketInspector::inspect(
                samples, platform::systemClock().now(), treeSize + 1, 1'000'000);
            ours += Clock::now() - started;
            processes = samples.size();
            observations = inspection.observations.size();
        };
        const auto runWalk = [&] {
            // Made anew for each pass and before the clock starts, so no pass gains from an
            // earlier one and construction is not counted.
            InjectedProcessTreeChildrenSampler sampler;
            const auto started = Clock::now();
            const auto samples = sampler(tree.root());
            benchmark::DoNotOptimize(AgentNetworkSocketInspector::inspect(
                samples, platform::systemClock().now(), treeSize + 1, 1'000'000));
            walked += Clock::now() - started;
        };
        const auto runTheirs = [&] {
            const auto started = Clock::now();
            // The two tools run one after the other, and their time includes starting and exiting.
            // ps lists the whole machine's processes, not just the tree's.
            if (!runQuietly({"ps", "-eo", "pid,ppid,lstart,args"}) || !runQuietly({"ss", "-tanp"})) {
                state.SkipWithError("ps or ss failed");
            }
            theirs += Clock::now() - started;
        };
        // Over ten iterations each order is used five times. The children walk stays in the middle
        // either way.
        if (oursFirst) {
            runOurs();
            runWalk();
            runTheirs();
        } else {
            runTheirs();
            runWalk();
            runOurs();
        }
        oursFirst = !oursFirst;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["quorvel_ms"] = std::chrono::duration<double, std::milli>(ours).count() / iterations;
    state.counters["children_walk_ms"] =
        std::chrono::duration<double, std::milli>(walked).count() / iterations;
    state.counters["ps_ss_ms"] = std::chrono::duration<double, std::milli>(theirs).count() / iterations;
    // Below 1 means the pass beat the tools: 30 ms against 60 ms gives 0.5.
    state.counters["ratio"] = state.counters["quorvel_ms"] / state.counters["ps_ss_ms"];
    state.counters["target_ratio"] = 1.0;
    state.counters["processes"] = static_cast<double>(processes);
    state.counters["observations"] = static_cast<double>(observations);
}
const bool samplerLimited = quorvel::bench::limitedTo("samplerPassBesidePsAndSs", 1.0, "ratio");
BENCHMARK(samplerPassBesidePsAndSs)->Unit(benchmark::kMillisecond)->Iterations(10);

// User plus system time of this process across its threads. Children are not included, so the
// command's own work stays out of the figure.
double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A command as agents run them: a shell whose children sleep, and one that
// holds a loopback connection, for two seconds.
pid_t startCommand() {
    const pid_t root = ::fork();
    if (root == 0) {
        ::setpgid(0, 0);
        for (int child = 0; child < 6; ++child) {
            if (::fork() == 0) {
                // The first child never returns from holdSockets, so it outlives the two seconds
                // and has to be killed. The other five become sleep.
                if (child == 0) {
                    holdSockets();
                }
                ::execlp("sleep", "sleep", "2", nullptr);
                ::_exit(127);
            }
        }
        ::sleep(2);
        ::_exit(0);
    }
    return root;
}

// The CPU this process spends while the command runs, with the watcher the
// exec runner makes and without one, in turn.
void watcherCostWhileACommandRuns(benchmark::State& state) {
    const fs::path folder = fs::temp_directory_path() / ("quorvel-watch-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    double watchedCPU = 0, watchedWall = 0, bareCPU = 0, bareWall = 0;
    bool watchedFirst = true;
    for (auto _ : state) {
        const auto runOne = [&](bool watched) {
            const double cpu = cpuSeconds();
            const auto started = Clock::now();
            const pid_t root = startCommand();
            std::shared_ptr<InjectedProcessTreeWatcher> watcher;
            if (watched) {
                // Shared because the callback may be copied, and the copies must go on using the
                // same sampler. The lister below is likewise created once and kept for the
                // watcher's passes.
                auto sampler = std::make_shared<InjectedProcessTreeChildrenSampler>();
                watcher = InjectedProcessTreeWatcher::make(
                    InjectedProcessTreeStore(folder / "trees.jsonl"),
                    AgentCommandHistoryStore(folder / "history.jsonl"),
                    AgentNetworkActivityStore(folder / "network.jsonl", folder / "active.jsonl"),
                    [sampler](std::int32_t pid) { return (*sampler)(pid); },
                    [lister = AgentNetworkSocketInspector::rememberingSystemLister()](
                        const std::vector<InjectedProcessTreeSample>& samples, platform::Date at) {
                        return AgentNetworkSocketInspector::inspect(
                            samples, at, AgentNetworkSocketInspector::standardProcessLimit,
                            AgentNetworkSocketInspector::standardSocketBudget, lister);
                    },
                    0.05, 1, 10, InjectedProcessTreeWatchContext{{platform::Uuid::random()}, {}, {}, {}});
                watcher->start(root, "sh", {"sh"}, platform::systemClock().now());
            }
            // WNOWAIT leaves the ended root as a zombie, so its pid and group id cannot be reused
            // before the watcher finishes and the group is killed. The waitpid after that reaps
            // it.
            siginfo_t ended{};
            ::waitid(P_PID, static_cast<id_t>(root), &ended, WEXITED | WNOWAIT);
            if (watcher) {
                watcher->finish(ended.si_status, platform::systemClock().now());
            }
            ::kill(-root, SIGKILL);
            ::waitpid(root, nullptr, 0);
            const double wall = std::chrono::duration<double>(Clock::now() - started).count();
            (watched ? watchedCPU : bareCPU) += cpuSeconds() - cpu;
            (watched ? watchedWall : bareWall) += wall;
        };
        runOne(watchedFirst);
        runOne(!watchedFirst);
        watchedFirst = !watchedFirst;
    }
    fs::remove_all(folder);
    // CPU time over wall time, as a share of one core: 0.06 s over 2 s is 3 percent. If the bare
    // runs come to 1 percent, the watcher's own share is 2.
    state.counters["watched_core_percent"] = 100 * watchedCPU / watchedWall;
    state.counters["bare_core_percent"] = 100 * bareCPU / bareWall;
    state.counters["watcher_core_percent"] = 100 * (watchedCPU / watchedWall - bareCPU / bareWall);
    state.counters["target_percent"] = 2;
}
// The strings repeat the function's name and counter key, so renaming either means changing them
// here too.
const bool watcherLimited =
    quorvel::bench::limitedTo("watcherCostWhileACommandRuns", 2, "watcher_core_percent");
BENCHMARK(watcherCostWhileACommandRuns)->Unit(benchmark::kMillisecond)->Iterations(4);

} // namespace
} // namespace quorvel
