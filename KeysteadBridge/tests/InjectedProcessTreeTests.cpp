#include "KeysteadBridge/Activity/InjectedProcessTreeSampler.hpp"
#include "KeysteadBridge/Activity/InjectedProcessTreeStore.hpp"
#include "KeysteadBridge/Activity/InjectedProcessTreeWatcher.hpp"
#include "KeysteadBridge/Agent/AgentJITGrant.hpp"
#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace quorvel::injected_tree_tests {
namespace {

namespace json = platform::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::nullopt;

const platform::Date t0 = platform::dateFromSecondsSince1970(1'740'821'400);

fs::path scratch(const std::string& name) {
    const fs::path folder = fs::path(std::getenv("HOME")) / "tree-tests" / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

InjectedProcessTreeSample sampleOf(std::int32_t pid, std::int32_t ppid, std::uint64_t start,
                                   std::vector<std::string> arguments = {}) {
    return {pid, ppid, start, arguments.empty() ? "unknown" : arguments.front(), std::move(arguments)};
}

std::vector<InjectedProcessTreeSampleWithDepth>
withDepth(std::int32_t root, const std::vector<InjectedProcessTreeSample>& samples) {
    return InjectedProcessTreeSampler::descendants(root, samples);
}

const InjectedProcessTreeNode* nodeOf(const InjectedProcessTreeRun& run, std::int32_t pid,
                                      std::uint64_t start) {
    for (const InjectedProcessTreeNode& node : run.nodes) {
        if (node.pid == pid && node.startTime == start) {
            return &node;
        }
    }
    return nullptr;
}

TEST(InjectedProcessTreeModel, NodesAndRunsReadBackWhatTheyWrite) {
    InjectedProcessTreeRun run = InjectedProcessTreeRun::started(
        4711, "sh", {"sh", "-c", "curl --token abc x"}, platform::Uuid::random(), " tty:/dev/pts/3:sid:9 ",
        "/work", "claude-code", t0, 0);
    ASSERT_EQ(run.nodes.size(), 1u);
    EXPECT_EQ(run.nodes[0].identityKey(), "4711:0");
    EXPECT_EQ(run.persistenceSignature(), (std::vector<std::string>{"4711:0|-", "root|-"}));
    EXPECT_EQ(run.terminalSessionScope, "tty:/dev/pts/3:sid:9");
    InjectedProcessTreeNode child = InjectedProcessTreeNode::make({platform::Uuid::random(),
                                                                   run.id,
                                                                   4712,
                                                                   4711,
                                                                   956,
                                                                   std::string(2000, 'x'),
                                                                   {"a"},
                                                                   1,
                                                                   t0,
                                                                   t0,
                                                                   nullopt});
    EXPECT_EQ(child.executable->size(), 1024u);
    EXPECT_FALSE(InjectedProcessTreeNode::make({.executable = " \t\x01 "}).executable);
    child.executable.reset();
    const json::Json childJson = child.toJson();
    EXPECT_FALSE(childJson.contains("executable"));
    EXPECT_FALSE(childJson.contains("exitStatus"));
    EXPECT_EQ(InjectedProcessTreeNode::fromJson(childJson), child);
    run.nodes.push_back(child);

    const InjectedProcessTreeRun ended = run.finished(nullopt, t0 + 5s);
    EXPECT_EQ(ended.endedAt, t0 + 5s);
    EXPECT_FALSE(ended.rootExitStatus);
    EXPECT_EQ(ended.nodes[0].lastSeenAt, t0 + 5s);
    EXPECT_EQ(run.finished(1, t0 + 5s).persistenceSignature(),
              (std::vector<std::string>{"4711:0|1", "4712:956|-", "root|1"}));
    json::Json line = ended.toJson();
    line["somethingNewer"] = true;
    EXPECT_EQ(InjectedProcessTreeRun::fromJson(line), ended);
    line.erase("nodes");
    EXPECT_THROW(InjectedProcessTreeRun::fromJson(line), json::JsonError);
}

TEST(InjectedProcessTreeModel, NodeOrderIsDepthThenFirstSeenThenPID) {
    std::vector<InjectedProcessTreeNode> nodes;
    for (const auto& [pid, depth] :
         std::vector<std::pair<std::int32_t, std::int64_t>>{{700, 2}, {900, 1}, {800, 1}}) {
        nodes.push_back({.pid = pid, .depth = depth, .firstSeenAt = t0, .lastSeenAt = t0});
    }
    sortInNodeOrder(nodes);
    EXPECT_EQ(nodes[0].pid, 800);
    EXPECT_EQ(nodes[1].pid, 900);
    EXPECT_EQ(nodes[2].pid, 700);
}

TEST(InjectedProcessTreeSampling, DescendantsAreFoundBreadthFirstWhateverTheirOrder) {
    // The grandchild comes before its parent; 50 is another tree.
    const std::vector<InjectedProcessTreeSample> samples = {sampleOf(30, 20, 3), sampleOf(50, 1, 5),
                                                            sampleOf(10, 1, 1),  sampleOf(20, 10, 2),
                                                            sampleOf(21, 10, 2), sampleOf(31, 30, 4)};
    std::vector<std::pair<std::int32_t, std::int64_t>> found;
    for (const auto& [sample, depth] : withDepth(10, samples)) {
        found.emplace_back(sample.pid, depth);
    }
    EXPECT_EQ(found, (std::vector<std::pair<std::int32_t, std::int64_t>>{
                         {10, 0}, {20, 1}, {21, 1}, {30, 2}, {31, 3}}));
    EXPECT_TRUE(withDepth(99, samples).empty());
}

// The merger's rules, one sample after another over the same run.
TEST(InjectedProcessTreeSampling, TheMergerFollowsProcessesThroughTheirLives) {
    const InjectedProcessTreeRun started =
        InjectedProcessTreeRun::started(10, "sh", {"sh", "x.sh"}, nullopt, nullopt, nullopt, nullopt, t0, 0);
    const platform::Uuid rootID = started.nodes[0].id;
    struct Step {
        const char* what;
        std::vector<InjectedProcessTreeSample> samples;
        // pid:start, exit status ("-" alive) of every node after the step.
        std::vector<std::string> expected;
        std::size_t newlySeen;
    };
    const std::vector<Step> steps = {
        {"the root is re-keyed with its real start",
         {sampleOf(10, 1, 100, {"sh", "x.sh"}), sampleOf(11, 10, 101, {"curl", "x"})},
         {"10:100|-", "11:101|-", "root|-"},
         1},
        {"a child gone from the sample has ended",
         {sampleOf(10, 1, 100, {"sh", "x.sh"})},
         {"10:100|-", "11:101|0", "root|-"},
         0},
        {"a process seen again lives again",
         {sampleOf(10, 1, 100, {"sh", "x.sh"}), sampleOf(11, 10, 101, {"curl", "x"})},
         {"10:100|-", "11:101|-", "root|-"},
         0},
        {"a reused identifier is another process; one key twice counts once",
         {sampleOf(10, 1, 100, {"sh", "x.sh"}), sampleOf(11, 10, 105, {"nc", "y"}),
          sampleOf(11, 10, 105, {"nc", "y"})},
         {"10:100|-", "11:101|0", "11:105|-", "root|-"},
         1},
        {"an empty sample ends everything", {}, {"10:100|0", "11:101|0", "11:105|0", "root|-"}, 0},
    };
    InjectedProcessTreeRun run = started;
    platform::Date at = t0;
    for (const Step& step : steps) {
        at += 1s;
        const InjectedProcessTreeApplyResult result =
            InjectedProcessTreeMerger::apply(run, withDepth(10, step.samples), at);
        run = result.run;
        EXPECT_EQ(run.persistenceSignature(), step.expected) << step.what;
        EXPECT_EQ(result.newlySeenNodes.size(), step.newlySeen) << step.what;
    }
    const InjectedProcessTreeNode* root = nodeOf(run, 10, 100);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->id, rootID);
    EXPECT_EQ(root->firstSeenAt, t0);
    EXPECT_EQ(root->ppid, 1);
    EXPECT_EQ(root->lastSeenAt, at);
    // The old 11 kept the time its end was noticed.
    EXPECT_EQ(nodeOf(run, 11, 101)->lastSeenAt, t0 + 4s);
}

TEST(InjectedProcessTreeSampling, AForkTakesTheProgramItRunsAndTheNodesAreCapped) {
    InjectedProcessTreeRun run = InjectedProcessTreeRun::started(10, "sh", {"sh", "x.sh"}, nullopt, nullopt,
                                                                 nullopt, nullopt, t0, 100);
    auto result = InjectedProcessTreeMerger::apply(
        run, withDepth(10, {sampleOf(10, 1, 100, {"sh", "x.sh"}), sampleOf(11, 10, 101, {"sh", "x.sh"})}),
        t0 + 1s);
    ASSERT_EQ(result.newlySeenNodes.size(), 1u);
    EXPECT_TRUE(isUnstartedFork(result.newlySeenNodes[0], result.run.nodes));
    result = InjectedProcessTreeMerger::apply(
        result.run,
        withDepth(10, {sampleOf(10, 1, 100, {"sh", "x.sh"}), sampleOf(11, 10, 101, {"git", "status"})}),
        t0 + 2s);
    ASSERT_EQ(result.startedProgramNodes.size(), 1u);
    EXPECT_EQ(nodeOf(result.run, 11, 101)->arguments, (std::vector<std::string>{"git", "status"}));
    // A node that ran its own program keeps what it was first seen with.
    result = InjectedProcessTreeMerger::apply(
        result.run,
        withDepth(10, {sampleOf(10, 1, 100, {"sh", "x.sh"}), sampleOf(11, 10, 101, {"git", "log"})}),
        t0 + 3s);
    EXPECT_TRUE(result.startedProgramNodes.empty());
    EXPECT_EQ(nodeOf(result.run, 11, 101)->arguments, (std::vector<std::string>{"git", "status"}));

    std::vector<InjectedProcessTreeSample> many = {sampleOf(10, 1, 100, {"sh"})};
    for (std::int32_t pid = 1000; pid < 1000 + 5000; ++pid) {
        many.push_back(sampleOf(pid, 10, 200, {"sleep", "1"}));
    }
    result = InjectedProcessTreeMerger::apply(run, withDepth(10, many), t0 + 1s);
    EXPECT_EQ(result.run.nodes.size(), InjectedProcessTreeRun::maximumNodes);
}

// A real tree of processes, looked at the two ways.
TEST(InjectedProcessTreeSampling, BothSamplersSeeARealTreeWithItsArguments) {
    const pid_t root = ::fork();
    ASSERT_GE(root, 0);
    if (root == 0) {
        ::execl("/bin/sh", "/bin/sh", "-c", "sleep 30 & sleep 30 & (sleep 30; :) & wait", nullptr);
        ::_exit(127);
    }
    std::vector<InjectedProcessTreeSample> full;
    for (int attempt = 0; attempt < 200; ++attempt) {
        full = InjectedProcessTreeSampler::sample(root);
        std::size_t sleeping = 0;
        for (const auto& sample : full) {
            sleeping += sample.arguments == std::vector<std::string>{"sleep", "30"} ? 1 : 0;
        }
        if (sleeping == 3) {
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(full.size(), 5u);
    EXPECT_EQ(full[0].pid, root);
    EXPECT_EQ(full[0].arguments,
              (std::vector<std::string>{"/bin/sh", "-c", "sleep 30 & sleep 30 & (sleep 30; :) & wait"}));
    EXPECT_EQ(full[0].executable, "sh");
    InjectedProcessTreeChildrenSampler children;
    std::vector<InjectedProcessTreeSample> walked = children(root);
    const auto keys = [](std::vector<InjectedProcessTreeSample> samples) {
        std::vector<std::string> out;
        for (const auto& sample : samples) {
            out.push_back(sample.identityKey() + " " + sample.executable);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(keys(walked), keys(full));
    ::kill(-root, SIGKILL);
    ::kill(root, SIGKILL);
    for (const auto& sample : full) {
        ::kill(sample.pid, SIGKILL);
    }
    ::waitpid(root, nullptr, 0);
    // The root gone (a zombie counts as gone), nothing is sampled.
    EXPECT_TRUE(InjectedProcessTreeSampler::sample(root).empty());
    EXPECT_TRUE(children(root).empty());
}

class InjectedProcessTreeStoreTest : public ::testing::Test {
protected:
    fs::path folder = scratch(::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::path file = folder / "injected-process-trees.jsonl";

    static InjectedProcessTreeRun runAt(platform::Date started,
                                        std::optional<platform::Date> ended = nullopt) {
        InjectedProcessTreeRun run = InjectedProcessTreeRun::started(5, "make", {"make"}, nullopt, nullopt,
                                                                     nullopt, nullopt, started, 0);
        if (ended) {
            run = run.finished(0, *ended);
        }
        return run;
    }
    std::vector<platform::Uuid> idsIn(const InjectedProcessTreeStore& store) {
        std::vector<platform::Uuid> ids;
        for (const auto& run : store.loadRuns()) {
            ids.push_back(run.id);
        }
        return ids;
    }
};

TEST_F(InjectedProcessTreeStoreTest, SavesUpsertPruneAndSurviveADamagedLine) {
    InjectedProcessTreeStore store(file, 2);
    int changes = 0;
    store.didChange = [&] { ++changes; };
    const InjectedProcessTreeRun oldest = runAt(t0);
    const InjectedProcessTreeRun middle = runAt(t0 + 1min);
    const InjectedProcessTreeRun newest = runAt(t0 + 2min);
    store.save(middle, t0 + 3min);
    InjectedProcessTreeRun changed = middle.finished(2, t0 + 3min);
    store.save(changed, t0 + 3min);
    EXPECT_EQ(store.loadRuns(), std::vector<InjectedProcessTreeRun>{changed});
    store.save(newest, t0 + 3min);
    store.save(oldest, t0 + 3min);
    // The run saved is kept, then the newest others up to the limit.
    EXPECT_EQ(idsIn(store), (std::vector<platform::Uuid>{oldest.id, newest.id}));
    EXPECT_EQ(changes, 4);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // Retention: by end, or start without one; the saved run is kept anyway.
    InjectedProcessTreeStore kept(file, 200, 30 * 86400);
    const platform::Date now = t0 + 100 * 24h;
    std::vector<InjectedProcessTreeRun> runs = {runAt(now - 40 * 24h, now - 31 * 24h), runAt(now - 31 * 24h),
                                                runAt(now - 40 * 24h, now - 29 * 24h), runAt(now - 50 * 24h)};
    const auto pruned = kept.pruned(runs, runs[3].id, now);
    ASSERT_EQ(pruned.size(), 2u);
    EXPECT_EQ(pruned[0].id, runs[2].id);
    EXPECT_EQ(pruned[1].id, runs[3].id);

    // A damaged line is set aside; the others still load, with empty lines.
    {
        std::ofstream out(file, std::ios::app);
        out << "\n{\"id\": \"not a run\"}\n\n";
    }
    EXPECT_EQ(idsIn(store), (std::vector<platform::Uuid>{oldest.id, newest.id}));
    EXPECT_TRUE(fs::exists(fs::path(file.string() + ".rejected")));
}

TEST_F(InjectedProcessTreeStoreTest, RunsOfAGrantAreTheNamedOnesAndThoseOfItsCallersContext) {
    AgentJITCallerFingerprint caller;
    caller.processName = "quorvel";
    caller.sessionScope = "tty:/dev/pts/4:sid:77";
    const AgentJITGrant grant = AgentJITGrant::make({.id = platform::Uuid::random(),
                                                     .agentName = "Claude",
                                                     .callerFingerprint = caller,
                                                     .createdAt = t0,
                                                     .expiresAt = t0 + 1h,
                                                     .approvedBy = "panel"});
    const auto runWith = [&](std::optional<platform::Uuid> id, std::optional<std::string> scope,
                             std::optional<std::string> platform) {
        return InjectedProcessTreeRun::started(5, "x", {"x"}, id, std::move(scope), nullopt,
                                               std::move(platform), t0, 0);
    };
    const auto named = runWith(grant.id, nullopt, nullopt);
    const auto sameContext = runWith(platform::Uuid::random(), " tty:/dev/pts/4:sid:77 ", "claude");
    const auto noScope = runWith(platform::Uuid::random(), nullopt, "claude");
    const auto otherAgent = runWith(platform::Uuid::random(), "tty:/dev/pts/4:sid:77", "codex");
    const auto matched =
        InjectedProcessTreeStore::runsMatchingGrant(grant, {named, sameContext, noScope, otherAgent});
    ASSERT_EQ(matched.size(), 2u);
    EXPECT_EQ(matched[0].id, named.id);
    EXPECT_EQ(matched[1].id, sameContext.id);
}

// Processes and sockets played to the watcher: what it writes follows.
class InjectedProcessTreeWatcherTest : public InjectedProcessTreeStoreTest {
protected:
    std::vector<InjectedProcessTreeSample> table;
    std::mutex tableLock;
    AgentNetworkInspectionResult inspection;

    std::shared_ptr<InjectedProcessTreeWatcher> watcher(std::vector<platform::Uuid> grants,
                                                        double treeCheckpoint, double poll = 3600) {
        InjectedProcessTreeWatchContext context{std::move(grants), "claude-code", "tty:/dev/pts/2:sid:5",
                                                "/work"};
        return InjectedProcessTreeWatcher::make(
            InjectedProcessTreeStore(file), AgentCommandHistoryStore(folder / "history.jsonl"),
            AgentNetworkActivityStore(folder / "network.jsonl", folder / "active.jsonl"),
            [this](std::int32_t) {
                const std::lock_guard guard(tableLock);
                return table;
            },
            [this](const std::vector<InjectedProcessTreeSample>&, platform::Date) { return inspection; },
            poll, 0, treeCheckpoint, std::move(context));
    }
    std::vector<AgentCommandEvent> commands() {
        return AgentCommandHistoryStore(folder / "history.jsonl").loadEvents();
    }
};

TEST_F(InjectedProcessTreeWatcherTest, WithoutGrantsEachProcessIsOneCommandAndNoNetworkIsKept) {
    table = {sampleOf(10, 1, 100, {"sh", "x.sh"}), sampleOf(11, 10, 101, {"git", "status"})};
    const auto watch = watcher({}, 3600);
    watch->start(10, "sh", {"sh", "x.sh"}, t0);
    table.push_back(sampleOf(12, 11, 102, {"git", "gc"}));
    watch->finish(nullopt, t0 + 2s);
    const std::vector<AgentCommandEvent> events = commands();
    ASSERT_EQ(events.size(), 3u);
    for (const AgentCommandEvent& event : events) {
        EXPECT_FALSE(event.agentJITGrantID);
        EXPECT_EQ(event.captureSource, AgentCommandCaptureSource::injectedTree);
        EXPECT_EQ(event.workingDirectory, "/work");
    }
    EXPECT_FALSE(fs::exists(folder / "active.jsonl"));
    EXPECT_FALSE(fs::exists(folder / "network.jsonl"));
    const std::vector<InjectedProcessTreeRun> runs = InjectedProcessTreeStore(file).loadRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].endedAt, t0 + 2s);
    EXPECT_FALSE(runs[0].rootExitStatus);
    EXPECT_EQ(runs[0].nodes.size(), 3u);
}

TEST_F(InjectedProcessTreeWatcherTest, UnderTwoGrantsEachProcessIsACommandOfEachAndCoverageOnlyDegrades) {
    const platform::Uuid first = platform::Uuid::random();
    const platform::Uuid second = platform::Uuid::random();
    table = {sampleOf(10, 1, 100, {"curl", "https://API.Example.com:8443/v1"})};
    inspection.observations = {AgentNetworkSocketObservation::make(
        {"10:100:3:9:127.0.0.1:80:tcp", t0, 10, 100, "curl", 0, "127.0.0.1", 80, AgentNetworkProtocol::tcp})};
    // The look at start finds the picture partial, the one at the end whole.
    inspection.coverage = AgentNetworkCaptureCoverage::partial;
    const auto watch = watcher({first, second}, 3600);
    watch->start(10, "curl", {"curl", "https://API.Example.com:8443/v1"}, t0);
    EXPECT_EQ(watch->run()->agentJITGrantID, first);
    inspection.coverage = AgentNetworkCaptureCoverage::observed;
    watch->finish(7, t0 + 1s);
    EXPECT_EQ(watch->networkCoverage(), AgentNetworkCaptureCoverage::partial);
    const auto events = commands();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NE(events[0].agentJITGrantID, events[1].agentJITGrantID);
    AgentNetworkActivityStore network(folder / "network.jsonl", folder / "active.jsonl");
    const auto snapshots = network.snapshots(t0 + 2s);
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0].endedAt, t0 + 1s);
    EXPECT_EQ(snapshots[0].coverage, AgentNetworkCaptureCoverage::partial);
    ASSERT_EQ(snapshots[0].records.size(), 1u);
    EXPECT_EQ(snapshots[0].records[0].destinationZone, AgentNetworkDestinationZone::loopback);
    EXPECT_EQ(snapshots[0].records[0].connectionCount, 1);
    ASSERT_EQ(snapshots[0].domainEvidence.size(), 1u);
    EXPECT_EQ(snapshots[0].domainEvidence[0].hostname, "api.example.com");
    EXPECT_EQ(snapshots[0].domainEvidence[0].observationCount, 2);
    EXPECT_EQ(InjectedProcessTreeStore(file).loadRuns().at(0).rootExitStatus, 7);
}

// No ticks: the looks are those of start and finish.
TEST_F(InjectedProcessTreeWatcherTest, AnUnchangedTreeIsWrittenOnlyAtItsCheckpoints) {
    table = {sampleOf(10, 1, 100, {"sleep", "9"})};
    for (const auto& [interval, expected] : std::vector<std::pair<double, int>>{{0.0, 4}, {3600.0, 3}}) {
        int saves = 0;
        InjectedProcessTreeStore counted(file);
        counted.didChange = [&] { ++saves; };
        const auto watch = InjectedProcessTreeWatcher::make(
            counted, AgentCommandHistoryStore(folder / "history.jsonl"),
            AgentNetworkActivityStore(folder / "network.jsonl", folder / "active.jsonl"),
            [this](std::int32_t) { return table; },
            [](const std::vector<InjectedProcessTreeSample>&, platform::Date) {
                return AgentNetworkInspectionResult{};
            },
            3600, 0, interval, InjectedProcessTreeWatchContext{});
        watch->start(10, "sleep", {"sleep", "9"}, t0);
        watch->finish(0, t0 + 1s);
        EXPECT_EQ(saves, expected) << interval;
    }
}

} // namespace
} // namespace quorvel::injected_tree_tests
