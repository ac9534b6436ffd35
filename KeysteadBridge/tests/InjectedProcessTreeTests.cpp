/*
 * Checks how the process tree of an injected run is modelled, written as text and kept in a
 * journal file. The model tests compare runs and nodes with exact JSON, since that text is what
 * ends up on disk, and then read it back to show that nothing was lost. The store tests work on a
 * real file in a folder of their own and cover replacing, pruning, damaged lines and two writers
 * sharing one journal. Dates are fixed offsets from one base time, passed in explicitly, so
 * retention and ordering do not depend on the clock.
 */
#include "KeysteadBridge/Activity/AgentActivityJournal.hpp"
#include "KeysteadBridge/Activity/InjectedProcessTreeStore.hpp"
#include "KeysteadBridge/Agent/AgentJITGrant.hpp"
#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace quorvel::injected_tree_tests {
namespace {

namespace json = platform::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::nullopt;

// 2025-03-01T09:30:00Z, a whole second, so that dates written as text without fractions compare
// equal once read back.
const platform::Date t0 = platform::dateFromSecondsSince1970(1'740'821'400);

// Empties the folder first, so a journal left by an earlier run cannot add its lines to this one.
// HOME must be set.
fs::path scratch(const std::string& name) {
    const fs::path folder = fs::path(std::getenv("HOME")) / "tree-tests" / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

TEST(InjectedProcessTreeModel, NodesAndRunsReadBackWhatTheyWrite) {
    // Starting a run also creates its root node; the final 0 is that process's start time and
    // becomes the second half of its identity key.
    InjectedProcessTreeRun run = InjectedProcessTreeRun::started(
        4711, "sh", {"sh", "-c", "curl --token abc x"}, platform::Uuid::random(), " tty:/dev/pts/3:sid:9 ",
        "/work", "claude-code", t0, 0);
    ASSERT_EQ(run.nodes.size(), 1u);
    EXPECT_EQ(run.nodes[0].identityKey(), "4711:0");
    // One entry per node, identity key and exit status, followed by one for the root's status; "-"
    // stands for a status not yet known.
    EXPECT_EQ(run.persistenceSignature(), (std::vector<std::string>{"4711:0|-", "root|-"}));
    EXPECT_EQ(run.terminalSessionScope, "tty:/dev/pts/3:sid:9");
    // The executable text is longer than the model keeps: make cuts the 2000 characters to 1024. A
    // text of nothing but whitespace and control characters becomes no executable.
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
    // With no executable and no exit status, the node shows that absent optionals leave their keys
    // out of the JSON instead of writing null.
    child.executable.reset();
    const json::Json childJson = child.toJson();
    EXPECT_FALSE(childJson.contains("executable"));
    EXPECT_FALSE(childJson.contains("exitStatus"));
    EXPECT_EQ(InjectedProcessTreeNode::fromJson(childJson), child);
    run.nodes.push_back(child);

    // finished returns a changed copy and leaves run as it was, which is why run can be finished a
    // second time below with another status. Even without a status, the end time is set and the
    // root node's last sighting moves to it.
    const InjectedProcessTreeRun ended = run.finished(nullopt, t0 + 5s);
    EXPECT_EQ(ended.endedAt, t0 + 5s);
    EXPECT_FALSE(ended.rootExitStatus);
    EXPECT_EQ(ended.nodes[0].lastSeenAt, t0 + 5s);
    // The root's status of 1 appears in its node and in the closing root entry. The child keeps
    // "-", because the end of the root says nothing about how the child ended.
    EXPECT_EQ(run.finished(1, t0 + 5s).persistenceSignature(),
              (std::vector<std::string>{"4711:0|1", "4712:956|-", "root|1"}));
    json::Json line = ended.toJson();
    // An unknown key is skipped, so a line with extra fields still reads. The nodes key is
    // different: it is required, and a line without it is refused rather than read as an empty
    // tree.
    line["somethingNewer"] = true;
    EXPECT_EQ(InjectedProcessTreeRun::fromJson(line), ended);
    line.erase("nodes");
    EXPECT_THROW(InjectedProcessTreeRun::fromJson(line), json::JsonError);
}

// For valid literals only: the parse result is dereferenced without a check.
platform::Uuid uuidOf(std::string_view text) {
    return *platform::Uuid::parse(text);
}

std::string textOf(const json::Json& value) {
    const auto text = value.dump();
    return {text.begin(), text.end()};
}

// Returns the key path and the reason of the failure, or "read" if parsing succeeded, so a missing
// error shows up as a mismatch in the comparison instead of passing unnoticed.
std::string firstError(const json::Json& in) {
    try {
        (void)InjectedProcessTreeRun::fromJson(in);
    } catch (const json::JsonError& error) {
        return error.path() + ": " + error.reason();
    }
    return "read";
}

// The journal keeps these lines across versions: the text of a full and of a
// sparse run is what older and newer bridges read.
TEST(InjectedProcessTreeModel, RunsAndNodesKeepTheirJournalText) {
    const platform::Uuid runID = uuidOf("11111111-1111-1111-1111-111111111111");
    // Sets the optional fields to values that are easy to tell apart in the text, including a
    // negative exit status. recordsIncomplete keeps its default, so the expected text has no key
    // for it.
    InjectedProcessTreeRun full{.id = runID,
                                .startedAt = t0,
                                .endedAt = t0 + 9s,
                                .rootPID = 4711,
                                .rootExecutable = "sh",
                                .rootArguments = {"sh", "-c", "make"},
                                .agentJITGrantID = uuidOf("22222222-2222-2222-2222-222222222222"),
                                .terminalSessionScope = "tty:/dev/pts/3:sid:9",
                                .workingDirectory = "/work",
                                .agentPlatform = "claude-code",
                                .rootExitStatus = -2,
                                .nodes = {{.id = uuidOf("33333333-3333-3333-3333-333333333333"),
                                           .runID = runID,
                                           .pid = 4712,
                                           .ppid = 4711,
                                           .startTime = 956,
                                           .executable = "make",
                                           .arguments = {"make", "all"},
                                           .depth = 1,
                                           .firstSeenAt = t0 + 1s,
                                           .lastSeenAt = t0 + 2s,
                                           .exitStatus = 0}},
                                .processes = AgentActivityCapture::traced,
                                .recordedBy = "4700:12",
                                .cutShort = true};
    // toJson yields the keys in alphabetical order, at both levels, and dates in UTC to the
    // second: t0 + 9s becomes 09:30:09Z.
    const std::string fullText =
        R"({"agentJITGrantID":"22222222-2222-2222-2222-222222222222","agentPlatform":"claude-code",)"
        R"("cutShort":true,"endedAt":"2025-03-01T09:30:09Z","id":"11111111-1111-1111-1111-111111111111",)"
        R"("nodes":[{"arguments":["make","all"],"depth":1,"executable":"make","exitStatus":0,)"
        R"("firstSeenAt":"2025-03-01T09:30:01Z","id":"33333333-3333-3333-3333-333333333333",)"
        R"("lastSeenAt":"2025-03-01T09:30:02Z","pid":4712,"ppid":4711,)"
        R"("runID":"11111111-1111-1111-1111-111111111111","startTime":956}],"processes":"traced",)"
        R"("recordedBy":"4700:12","rootArguments":["sh","-c","make"],"rootExecutable":"sh",)"
        R"("rootExitStatus":-2,"rootPID":4711,"startedAt":"2025-03-01T09:30:00Z",)"
        R"("terminalSessionScope":"tty:/dev/pts/3:sid:9","workingDirectory":"/work"})";
    EXPECT_EQ(textOf(full.toJson()), fullText);
    EXPECT_EQ(InjectedProcessTreeRun::fromJson(json::parse(fullText)), full);
    // The journal writes the keys in the order of their tables.
    const std::string journalText =
        R"({"id":"11111111-1111-1111-1111-111111111111","startedAt":"2025-03-01T09:30:00Z",)"
        R"("endedAt":"2025-03-01T09:30:09Z","rootPID":4711,"rootExecutable":"sh","rootArguments":["sh","-c","make"],)"
        R"("agentJITGrantID":"22222222-2222-2222-2222-222222222222","terminalSessionScope":"tty:\/dev\/pts\/3:sid:9",)"
        R"("workingDirectory":"\/work","agentPlatform":"claude-code","rootExitStatus":-2,)"
        R"("nodes":[{"id":"33333333-3333-3333-3333-333333333333","runID":"11111111-1111-1111-1111-111111111111",)"
        R"("pid":4712,"ppid":4711,"startTime":956,"executable":"make","arguments":["make","all"],"depth":1,)"
        R"("firstSeenAt":"2025-03-01T09:30:01Z","lastSeenAt":"2025-03-01T09:30:02Z","exitStatus":0}],)"
        R"("processes":"traced","recordedBy":"4700:12","cutShort":true})"
        "\n";
    // The journal form also writes slashes as \/ and ends with a newline, so that one run is one
    // line. Both are only differences of text: parsing gives the same run as the alphabetical
    // form.
    EXPECT_EQ(full.journalLine(), journalText);
    EXPECT_EQ(InjectedProcessTreeRun::fromJson(json::parse(journalText)), full);

    // Only the three fields a run cannot do without. The lists are still written, as empty arrays,
    // because a reader insists on nodes, while the unset optionals disappear.
    const InjectedProcessTreeRun sparse{.id = runID, .startedAt = t0, .rootPID = 4711};
    const std::string sparseText = R"({"id":"11111111-1111-1111-1111-111111111111","nodes":[],)"
                                   R"("rootArguments":[],"rootPID":4711,"startedAt":"2025-03-01T09:30:00Z"})";
    EXPECT_EQ(textOf(sparse.toJson()), sparseText);
    EXPECT_EQ(InjectedProcessTreeRun::fromJson(json::parse(sparseText)), sparse);
    // A run whose records were not all written says so; one written whole
    // carries no key for it (above).
    InjectedProcessTreeRun unwritten = sparse;
    unwritten.recordsIncomplete = true;
    const json::Json unwrittenLine = unwritten.toJson();
    EXPECT_EQ(unwrittenLine.at("recordsIncomplete"), true);
    EXPECT_EQ(InjectedProcessTreeRun::fromJson(unwrittenLine), unwritten);
    // Plain numbers have no absent state, so pid, ppid, depth and startTime are written as 0,
    // unlike the optional executable and exit status, which get no key.
    const InjectedProcessTreeNode bareNode{.id = runID, .runID = runID, .firstSeenAt = t0, .lastSeenAt = t0};
    const std::string bareNodeText =
        R"({"arguments":[],"depth":0,"firstSeenAt":"2025-03-01T09:30:00Z",)"
        R"("id":"11111111-1111-1111-1111-111111111111","lastSeenAt":"2025-03-01T09:30:00Z","pid":0,"ppid":0,)"
        R"("runID":"11111111-1111-1111-1111-111111111111","startTime":0})";
    EXPECT_EQ(textOf(bareNode.toJson()), bareNodeText);
    EXPECT_EQ(InjectedProcessTreeNode::fromJson(json::parse(bareNodeText)), bareNode);

    // Nulls read as absent; a bad value is reported by the first key read.
    json::Json line = json::parse(sparseText);
    line["endedAt"] = nullptr;
    line["cutShort"] = nullptr;
    EXPECT_EQ(InjectedProcessTreeRun::fromJson(line), sparse);
    // 1LL << 40 does not fit in 32 bits, and its low 32 bits are zero, so a plain narrowing would
    // turn it into process 0. The reader has to refuse it and name the key. An unknown capture
    // word is refused too, not mapped to a default.
    const std::vector<std::pair<std::function<void(json::Json&)>, std::string>> faults{
        {[](json::Json& in) { in["rootPID"] = 1LL << 40; }, "rootPID: out of range"},
        {[](json::Json& in) { in["rootExitStatus"] = -(1LL << 40); }, "rootExitStatus: out of range"},
        {[](json::Json& in) { in["processes"] = "guessed"; }, "processes: unknown value \"guessed\""},
    };
    for (const auto& [fault, expected] : faults) {
        // Starts from a fresh copy, so the fault of one row cannot be reported in place of the
        // next one's.
        json::Json bad = json::parse(sparseText);
        fault(bad);
        EXPECT_EQ(firstError(bad), expected);
    }
    // Three faults at once, then repaired one by one to reveal the reading order: startedAt,
    // rootPID, cutShort. That is the order of the journal keys and not the alphabetical one, in
    // which cutShort would be reported first.
    json::Json bad = json::parse(sparseText);
    bad["cutShort"] = "yes";
    bad["startedAt"] = 5;
    bad["rootPID"] = "4711";
    const std::string startedAtError = firstError(bad);
    // rfind from position 0 tests for a prefix, so the key is pinned but the wording of the reason
    // stays free.
    EXPECT_EQ(startedAtError.rfind("startedAt: ", 0), 0u) << startedAtError;
    bad["startedAt"] = "2025-03-01T09:30:00Z";
    const std::string rootPIDError = firstError(bad);
    EXPECT_EQ(rootPIDError.rfind("rootPID: ", 0), 0u) << rootPIDError;
    bad["rootPID"] = 4711;
    const std::string cutShortError = firstError(bad);
    EXPECT_EQ(cutShortError.rfind("cutShort: ", 0), 0u) << cutShortError;
}

TEST(InjectedProcessTreeModel, NodeOrderIsDepthThenFirstSeenThenPID) {
    std::vector<InjectedProcessTreeNode> nodes;
    // The times are equal, so pid settles the tie within a depth: 800 goes before 900, and 700
    // comes last in spite of its low pid because it lies deeper.
    for (const auto& [pid, depth] :
         std::vector<std::pair<std::int32_t, std::int64_t>>{{700, 2}, {900, 1}, {800, 1}}) {
        nodes.push_back({.pid = pid, .depth = depth, .firstSeenAt = t0, .lastSeenAt = t0});
    }
    sortInNodeOrder(nodes);
    EXPECT_EQ(nodes[0].pid, 800);
    EXPECT_EQ(nodes[1].pid, 900);
    EXPECT_EQ(nodes[2].pid, 700);
}

// The merger's rules, one sample after another over the same run.

// A real tree of processes, looked at the two ways.

class InjectedProcessTreeStoreTest : public ::testing::Test {
protected:
    // Named after the running test, so tests do not share a journal. It must stay declared before
    // file, whose initialiser uses it.
    fs::path folder = scratch(::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::path file = folder / "injected-process-trees.jsonl";

    // These runs look alike apart from their times, so the tests tell them apart by id. Giving an
    // end also gives exit status 0; without one, the run counts as still going.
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
    // A limit of two runs, so that the third and fourth save already have to drop one.
    InjectedProcessTreeStore store(file, 2);
    int changes = 0;
    store.didChange = [&] { ++changes; };
    const InjectedProcessTreeRun oldest = runAt(t0);
    const InjectedProcessTreeRun middle = runAt(t0 + 1min);
    const InjectedProcessTreeRun newest = runAt(t0 + 2min);
    store.save(middle, t0 + 3min);
    // Finishing keeps the id, so this save replaces the stored run instead of adding a second line
    // for it.
    InjectedProcessTreeRun changed = middle.finished(2, t0 + 3min);
    store.save(changed, t0 + 3min);
    EXPECT_EQ(store.loadRuns(), std::vector<InjectedProcessTreeRun>{changed});
    store.save(newest, t0 + 3min);
    // The file holds middle and newest at this point. Oldest has the earliest start but is the run
    // being saved, so it takes one of the two places, newest takes the other, and middle goes.
    store.save(oldest, t0 + 3min);
    // The run saved is kept, then the newest others up to the limit.
    EXPECT_EQ(idsIn(store), (std::vector<platform::Uuid>{oldest.id, newest.id}));
    // One notification per save, whether it added or replaced a run.
    EXPECT_EQ(changes, 4);
    // The journal holds command lines, so it is readable and writable by its owner alone.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // Retention: by end, or start without one; the saved run is kept anyway.
    InjectedProcessTreeStore kept(file, 200, 30 * 86400);
    const platform::Date now = t0 + 100 * 24h;
    // Traced against 30 days: the first ended 31 days ago and goes, the second has no end and
    // started 31 days ago and goes, the third started 40 days ago but ended 29 days ago and stays.
    // The last is far too old, yet stays because its id is passed as the saved one.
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
    // The bad line is kept in a file beside the journal, so it can still be examined after a load
    // has passed over it.
    EXPECT_TRUE(fs::exists(fs::path(file.string() + ".rejected")));
}

// A store starts its next save from what it wrote last only while the file
// is as it left it: another writer's save, or a line added by hand, is
// read and kept.
TEST_F(InjectedProcessTreeStoreTest, ASaveKeepsWhatOthersWroteSinceItsLast) {
    InjectedProcessTreeStore one(file);
    InjectedProcessTreeStore other(file);
    const InjectedProcessTreeRun first = runAt(t0);
    const InjectedProcessTreeRun second = runAt(t0 + 1min);
    const InjectedProcessTreeRun third = runAt(t0 + 2min);
    one.save(first, t0 + 3min);
    other.save(second, t0 + 3min);
    // By now the file has changed since this store last wrote it. Saving from its remembered copy,
    // which knows only the first run, would erase the second.
    one.save(third, t0 + 3min);
    EXPECT_EQ(idsIn(one), (std::vector<platform::Uuid>{first.id, second.id, third.id}));

    const InjectedProcessTreeRun added = runAt(t0 + 30s);
    {
        // Appended last although it started before second and third. Loading sorts by start time,
        // which is why it comes back in second place below.
        std::ofstream out(file, std::ios::app);
        out << agent_journal::lineOf(added.toJson());
    }
    const InjectedProcessTreeRun ended = first.finished(1, t0 + 4min);
    one.save(ended, t0 + 4min);
    EXPECT_EQ(one.loadRuns(), (std::vector<InjectedProcessTreeRun>{ended, added, second, third}));
}

TEST_F(InjectedProcessTreeStoreTest, RunsOfAGrantAreTheNamedOnesAndThoseOfItsCallersContext) {
    // A grant's context is its caller's session scope together with its agent, and the runs below
    // vary one of them at a time.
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
    // Carries a foreign grant id, yet matches: its scope equals the caller's once trimmed, and its
    // platform "claude" goes with the agent name "Claude".
    const auto sameContext = runWith(platform::Uuid::random(), " tty:/dev/pts/4:sid:77 ", "claude");
    // Having the same agent is not enough when the scope is unknown, and the next run shows that
    // the same terminal is not enough for another agent.
    const auto noScope = runWith(platform::Uuid::random(), nullopt, "claude");
    const auto otherAgent = runWith(platform::Uuid::random(), "tty:/dev/pts/4:sid:77", "codex");
    const auto matched =
        InjectedProcessTreeStore::runsMatchingGrant(grant, {named, sameContext, noScope, otherAgent});
    ASSERT_EQ(matched.size(), 2u);
    EXPECT_EQ(matched[0].id, named.id);
    EXPECT_EQ(matched[1].id, sameContext.id);
}

} // namespace
} // namespace quorvel::injected_tree_tests
