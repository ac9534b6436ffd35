/*
 * Feeds hand-made activity reports to a run recording and checks the tree, command, network, file
 * and lineage records that come out, then checks the move of old journals on disk. A recording is
 * built from a run's first report and is then given that report and its successors in sequence
 * order; each apply returns what is new, and a part that did not change is left empty. The event
 * helpers share one base time and one process start time, so events with the same pid describe the
 * same process throughout a test.
 */
#include "KeysteadBridge/Activity/AgentJournalMove.hpp"
#include "KeysteadBridge/Activity/InjectedRunRecording.hpp"

#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>

namespace quorvel::injected_run_recording_tests {
namespace {

namespace fs = std::filesystem;
using ReportKind = AgentActivityEvent::Kind;

const platform::Date started = platform::dateFromSecondsSince1970(1'700'000'000);

// Rounds to the clock's own tick. Expected times are made with the same function, so they compare
// exactly with what the events carried.
platform::Date secondsIn(double seconds) {
    return started +
           std::chrono::duration_cast<platform::Date::duration>(std::chrono::duration<double>(seconds));
}

// The pid and the start time together identify a process. The shared default start is what lets a
// spawn, an execution and an exit with one pid meet in one node.
AgentActivityEvent reported(ReportKind kind, double when, std::int32_t pid,
                            std::uint64_t start = 1'700'000'000) {
    return AgentActivityEvent{kind, secondsIn(when), pid, start};
}

AgentActivityEvent spawnedAt(double when, std::int32_t pid, std::int32_t parent) {
    AgentActivityEvent made = reported(ReportKind::spawned, when, pid);
    made.parent = parent;
    return made;
}

// Needs at least one argument, as the executable is derived from the first: "curl" gives
// "/usr/bin/curl". It reads ran.arguments because the parameter has already been moved from.
AgentActivityEvent executedAt(double when, std::int32_t pid, std::vector<std::string> arguments,
                              std::string folder = "/work/project") {
    AgentActivityEvent ran = reported(ReportKind::executed, when, pid);
    ran.arguments = std::move(arguments);
    ran.workingDirectory = std::move(folder);
    ran.executable = "/usr/bin/" + ran.arguments.front();
    return ran;
}

// nullopt means the process was seen to be gone but its status was not learned.
AgentActivityEvent exitedAt(double when, std::int32_t pid, std::optional<std::int32_t> status) {
    AgentActivityEvent ended = reported(ReportKind::exited, when, pid);
    ended.status = status;
    return ended;
}

AgentActivityEvent connectedAt(double when, std::int32_t pid, std::string address, std::uint16_t port, int fd,
                               std::uint64_t generation) {
    AgentActivityEvent connected = reported(ReportKind::connected, when, pid);
    connected.descriptor = fd;
    connected.generation = generation;
    connected.address = std::move(address);
    connected.port = port;
    connected.datagram = false;
    return connected;
}

class InjectedRunRecordingTest : public ::testing::Test {
protected:
    platform::Uuid grant = platform::Uuid::random();
    platform::Uuid other = platform::Uuid::random();
    // Two grants, so a record made per grant comes out twice, while the tree and the network
    // picture come out once per run.
    InjectedRunContext context{
        {grant, other},           "claude-code", "tty:/dev/pts/3:sid:9", "/work/project",
        "process:900:1699999000", std::nullopt,  "4700:1699999990"};

    // Reports made here share the fixture's run id, which ties them to one run, and differ in
    // sequence and events. Process 1000 is the root, so events meant for the command itself must
    // use that pid.
    AgentActivityReport report(std::uint64_t sequence, std::vector<AgentActivityEvent> events) const {
        AgentActivityReport made;
        made.runID = runID;
        made.grantIDs = {grant, other};
        made.sequence = sequence;
        made.processes = AgentActivityCapture::traced;
        made.connections = AgentActivityCapture::traced;
        made.startedAt = started;
        made.rootPID = 1000;
        made.rootArguments = {"sh", "script.sh"};
        made.workingDirectory = "/work/project";
        made.events = std::move(events);
        return made;
    }
    platform::Uuid runID = platform::Uuid::random();
};

TEST_F(InjectedRunRecordingTest, EveryProcessAndProgramOfTheReportsIsRecordedOncePerGrant) {
    AgentActivityReport first = report(0, {executedAt(0, 1000, {"sh", "script.sh"})});
    // Construction alone yields no records; the first report still has to be applied to get the
    // opening ones.
    InjectedRunRecording recording(context, first);
    const InjectedRunRecords opened = recording.apply(first);
    ASSERT_TRUE(opened.run);
    EXPECT_EQ(opened.run->id, runID);
    EXPECT_EQ(opened.run->processes, AgentActivityCapture::traced);
    EXPECT_EQ(opened.run->recordedBy, "4700:1699999990");
    // The bridge's view of the caller, not the runner's.
    EXPECT_EQ(opened.run->terminalSessionScope, context.terminalSessionScope);
    // One program for two grants makes two commands, in the order the context lists the grants.
    ASSERT_EQ(opened.commands.size(), 2u);
    EXPECT_EQ(opened.commands[0].agentJITGrantID, grant);
    EXPECT_EQ(opened.commands[1].agentJITGrantID, other);
    ASSERT_TRUE(opened.lineage);
    EXPECT_EQ(opened.lineage->sessionID, context.sessionID);
    EXPECT_EQ(opened.lineage->agentType, "sh");
    EXPECT_FALSE(opened.lineage->endedAt);

    // A short-lived child, a program a process replaces itself with, a fork
    // that never runs a program of its own, and a connection.
    std::vector<AgentActivityEvent> seen = {
        spawnedAt(0.1, 1001, 1000),
        executedAt(0.1, 1001, {"cat", ".env"}),
        exitedAt(0.11, 1001, 0),
        spawnedAt(0.2, 1002, 1000),
        executedAt(0.2, 1002, {"sh", "-c", "exec /bin/echo [REDACTED]"}),
        executedAt(0.21, 1002, {"/bin/echo", "[REDACTED]"}),
        exitedAt(0.22, 1002, 3),
        spawnedAt(0.3, 1003, 1000),
        spawnedAt(0.4, 1004, 1000),
        executedAt(0.4, 1004, {"curl", "-d", "x", "http://127.0.0.1:8080/"}),
        connectedAt(0.41, 1004, "127.0.0.1", 8080, 5, 1),
        exitedAt(0.5, 1004, 0)};
    const InjectedRunRecords middle = recording.apply(report(1, seen));
    ASSERT_TRUE(middle.run);
    // Lineage is handed out when the run opens and again when it ends, and nothing about it has
    // changed in between.
    EXPECT_FALSE(middle.lineage);
    std::map<std::int32_t, const InjectedProcessTreeNode*> nodes;
    for (const InjectedProcessTreeNode& node : middle.run->nodes) {
        nodes[node.pid] = &node;
    }
    // The root and its four children. Process 1002 ran two programs but stays one node, which
    // shows the last of them.
    ASSERT_EQ(nodes.size(), 5u);
    EXPECT_EQ(nodes[1001]->depth, 1);
    EXPECT_EQ(nodes[1001]->exitStatus, 0);
    EXPECT_EQ(nodes[1002]->arguments, (std::vector<std::string>{"/bin/echo", "[REDACTED]"}));
    EXPECT_EQ(nodes[1002]->exitStatus, 3);
    // The fork still runs its parent's program.
    EXPECT_EQ(nodes[1003]->arguments, (std::vector<std::string>{"sh", "script.sh"}));
    EXPECT_FALSE(nodes[1003]->exitStatus);
    std::vector<std::string> commands;
    for (const AgentCommandEvent& command : middle.commands) {
        EXPECT_EQ(command.captureSource, AgentCommandCaptureSource::injectedTree);
        // Counts one grant's commands only, as the other grant would double the list.
        if (command.agentJITGrantID == grant) {
            commands.push_back(command.command.value());
        }
        EXPECT_EQ(command.workingDirectory.value(), "/work/project");
    }
    // Four commands from three processes: 1002 gives one for each program it ran, while the fork
    // 1003 gives none, because it never executed anything.
    EXPECT_EQ(commands,
              (std::vector<std::string>{"cat .env", "sh -c exec /bin/echo [REDACTED]", "/bin/echo [REDACTED]",
                                        "curl -d x http://127.0.0.1:8080/"}));
    ASSERT_TRUE(middle.network);
    EXPECT_FALSE(middle.networkFinished);
    EXPECT_EQ(middle.network->connections, AgentActivityCapture::traced);
    EXPECT_EQ(middle.network->coverage, AgentNetworkCaptureCoverage::observed);
    ASSERT_EQ(middle.network->records.size(), 1u);
    EXPECT_EQ(middle.network->records[0].remoteAddress, "127.0.0.1");
    EXPECT_EQ(middle.network->records[0].pid, 1004);
    // The record carries the short program name although the event gave the path /usr/bin/curl.
    EXPECT_EQ(middle.network->records[0].executable, std::optional<std::string>("curl"));
    EXPECT_EQ(middle.network->records[0].depth, 1);
    EXPECT_EQ(middle.network->records[0].destinationZone, AgentNetworkDestinationZone::loopback);

    // A report sent again adds nothing twice.
    const InjectedRunRecords again = recording.apply(report(1, seen));
    // Sequence 1 has been taken in already, so a sender may repeat a report without doubling
    // commands or connections.
    EXPECT_TRUE(again.commands.empty() && !again.run && !again.network);

    // Sequence 2 never arrives. The report after the gap is still applied, and so the run can end.
    AgentActivityReport last = report(3, {exitedAt(1, 1003, 0)});
    // The ending holds the time, the root's exit status and the identity keys of processes still
    // running, here none.
    last.ending = AgentActivityReport::Ending{secondsIn(1), 7, {}};
    last.files = {{secondsIn(1), "/work/project/out.txt"}};
    const InjectedRunRecords ended = recording.apply(last);
    ASSERT_TRUE(ended.run);
    EXPECT_EQ(ended.run->rootExitStatus, 7);
    EXPECT_TRUE(ended.run->endedAt);
    EXPECT_TRUE(recording.hasEnded());
    // The command itself once more, with its exit status.
    ASSERT_EQ(ended.commands.size(), 2u);
    EXPECT_EQ(ended.commands[0].command.value(), "sh script.sh");
    EXPECT_EQ(ended.commands[0].exitStatus, 7);
    // The exit status is no part of the identity key, so the repeated command can be recognised as
    // the one recorded at the start instead of counting as a second one.
    EXPECT_EQ(ended.commands[0].identityKey(), opened.commands[0].identityKey());
    ASSERT_TRUE(ended.network);
    EXPECT_TRUE(ended.networkFinished);
    EXPECT_EQ(ended.network->endedAt, secondsIn(1));
    // A file is recorded once, under the first grant, unlike a command, which is recorded for
    // both.
    ASSERT_EQ(ended.files.size(), 1u);
    EXPECT_EQ(ended.files[0].path.str(), "/work/project/out.txt");
    EXPECT_EQ(ended.files[0].agentJITGrantID, grant);
    ASSERT_TRUE(ended.lineage);
    EXPECT_EQ(ended.lineage->id, opened.lineage->id);
    EXPECT_EQ(ended.lineage->endedAt, secondsIn(1));
    // The opening and the ending lineage share an id, so compacting leaves one entry for the
    // session instead of two.
    EXPECT_EQ(AgentLineageStore::compacted({*opened.lineage, *ended.lineage}, secondsIn(2)).size(), 1u);
}

// A process that still ran as the command ended is named so in the tree,
// beside what it did after the end; one started after the end is not.
TEST_F(InjectedRunRecordingTest, WhatOutlivedTheCommandIsNamedSoInTheTreeWithWhatItDidAfter) {
    // The command exits at 0.02 while its background child 1001 runs on. The first report has no
    // ending yet, so the recording stays open for what follows.
    AgentActivityReport first =
        report(0, {executedAt(0, 1000, {"sh", "-c", "(sleep 1; cat f; curl x) & exit 0"}),
                   spawnedAt(0.01, 1001, 1000), exitedAt(0.02, 1000, 0)});
    InjectedRunRecording recording(context, first);
    (void)recording.apply(first);
    AgentActivityReport last =
        report(1, {spawnedAt(1.0, 1002, 1001), executedAt(1.0, 1002, {"cat", "f"}), exitedAt(1.01, 1002, 0),
                   executedAt(1.02, 1001, {"curl", "http://127.0.0.1:8080/"}),
                   connectedAt(1.03, 1001, "127.0.0.1", 8080, 5, 1), exitedAt(1.1, 1001, 0)});
    // Must use the same start time as the events, or the key would name a process that the
    // recording has never seen.
    const std::string survivor = processIdentityKey(1001, 1'700'000'000);
    last.ending = AgentActivityReport::Ending{secondsIn(0.02), 0, {survivor}};
    const InjectedRunRecords ended = recording.apply(last);
    ASSERT_TRUE(ended.run);
    // The run ends when the command did, at 0.02, not with the last event at 1.1. Activity of the
    // survivor is added to the tree without moving that end.
    EXPECT_EQ(ended.run->endedAt, secondsIn(0.02));
    std::map<std::int32_t, InjectedProcessTreeNode> nodes;
    for (const InjectedProcessTreeNode& node : ended.run->nodes) {
        nodes[node.pid] = node;
    }
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_FALSE(nodes[1000].outlivedCommand);
    EXPECT_TRUE(nodes[1001].outlivedCommand);
    // Forked from the shell and without a program of its own until 1.02, the survivor ends up
    // showing the one it ran after the command was over.
    EXPECT_EQ(nodes[1001].arguments, (std::vector<std::string>{"curl", "http://127.0.0.1:8080/"}));
    EXPECT_EQ(nodes[1001].exitStatus, 0);
    EXPECT_GT(nodes[1001].lastSeenAt, *ended.run->endedAt);
    // Started at 1.0, after the end, so it cannot have outlived the command; its parent 1001 did.
    EXPECT_FALSE(nodes[1002].outlivedCommand);
    std::vector<std::string> commands;
    for (const AgentCommandEvent& command : ended.commands) {
        if (command.agentJITGrantID == grant) {
            commands.push_back(command.command.value());
        }
    }
    // The list also holds the root's command repeated at the end, so the test looks for these
    // entries without fixing their positions.
    EXPECT_NE(std::find(commands.begin(), commands.end(), "cat f"), commands.end());
    EXPECT_NE(std::find(commands.begin(), commands.end(), "curl http://127.0.0.1:8080/"), commands.end());
    ASSERT_TRUE(ended.network);
    EXPECT_EQ(ended.network->survivingDescendantIdentityKeys, std::vector<std::string>{survivor});
    ASSERT_EQ(ended.network->records.size(), 1u);
    EXPECT_EQ(ended.network->records[0].pid, 1001);
    // Stored only where it holds, and read back as written.
    const platform::json::Json line = ended.run->toJson();
    // Counts the nodes that carry the key at all: a false value must be left out, not written.
    std::size_t marked = 0;
    for (const auto& node : line.at("nodes")) {
        marked += node.contains("outlivedCommand") ? 1 : 0;
    }
    EXPECT_EQ(marked, 1u);
    for (const InjectedProcessTreeNode& stored : InjectedProcessTreeRun::fromJson(line).nodes) {
        // Reading a node without the key has to give false, so the mark comes back for 1001 and
        // for no other.
        EXPECT_EQ(stored.outlivedCommand, stored.pid == 1001) << stored.pid;
    }
}

TEST_F(InjectedRunRecordingTest, ASampledRunSaysSoAndWhatItMissedLowersTheCoverage) {
    AgentActivityReport first = report(
        0, {executedAt(0, 1000, {"sh", "script.sh"}), spawnedAt(0.05, 1001, 1000),
            executedAt(0.05, 1001, {"curl", "https://example.com/x"}), exitedAt(0.1, 1001, std::nullopt)});
    first.processes = AgentActivityCapture::sampled;
    first.connections = AgentActivityCapture::sampled;
    // Marks the report as having missed something, which must lower the network coverage from
    // observed to partial.
    first.partial = true;
    InjectedRunRecording recording(context, first);
    const InjectedRunRecords records = recording.apply(first);
    ASSERT_TRUE(records.run);
    EXPECT_EQ(records.run->processes, AgentActivityCapture::sampled);
    ASSERT_TRUE(records.network);
    EXPECT_EQ(records.network->connections, AgentActivityCapture::sampled);
    EXPECT_EQ(records.network->coverage, AgentNetworkCaptureCoverage::partial);
    // Gone from a look with no status: ended, as a vanished process is.
    const auto curl = std::find_if(records.run->nodes.begin(), records.run->nodes.end(),
                                   [](const InjectedProcessTreeNode& node) { return node.pid == 1001; });
    ASSERT_NE(curl, records.run->nodes.end());
    EXPECT_EQ(curl->exitStatus, 0);
    // The host its command line names, inferred.
    ASSERT_EQ(records.network->domainEvidence.size(), 1u);
    EXPECT_EQ(records.network->domainEvidence[0].hostname, "example.com");
}

// Connections within one second: the picture lists them in the order a
// reader of its line, which keeps times to the second, sorts them.
TEST_F(InjectedRunRecordingTest, ARunsNetworkPictureIsInTheOrderItsLineReadsBackIn) {
    AgentActivityReport first = report(0, {executedAt(0, 1000, {"sh", "script.sh"})});
    // Connections at 0.1 to 0.6 seconds, to ports 8000 to 8005. Cut to whole seconds, their times
    // are equal, so a picture sorted by the finer times could differ from one sorted after
    // reading.
    for (int index = 0; index < 6; ++index) {
        first.events.push_back(connectedAt(0.1 + 0.1 * index, 1000, "127.0.0.1",
                                           static_cast<std::uint16_t>(8000 + index), 5 + index, 1 + index));
    }
    InjectedRunRecording recording(context, first);
    const InjectedRunRecords records = recording.apply(first);
    ASSERT_TRUE(records.network);
    ASSERT_EQ(records.network->records.size(), 6u);
    // Goes through real text and back, as a reader of the journal would, before the two lists are
    // compared in order.
    const auto reread = AgentNetworkActivityRunSnapshot::fromJson(
        platform::json::parse(platform::json::dump(records.network->toJson())));
    EXPECT_EQ(reread.records, records.network->records);
}

TEST(AgentJournalMoveTest, TheOldJournalsMoveOnceInFrontOfTheProtectedOnesAndWhatIsNoJournalStays) {
    // The process id keeps test processes running at the same time out of each other's folders.
    const fs::path root = fs::path(::testing::TempDir()) / ("journal-move-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path from = root / "support";
    const fs::path to = root / "protected";
    fs::create_directories(from / "AgentRuntimeContext");
    fs::create_directories(to);
    ::chmod(to.c_str(), 0700);
    // The last line has no newline on purpose. The move must add one, or {"old":2} and {"new":1}
    // would run together into a line that no longer parses.
    std::ofstream(from / "agent-command-history.jsonl") << "{\"old\":1}\n{\"old\":2}";
    // A lock file left beside the old journal. It goes away with the journal but is not counted as
    // moved.
    std::ofstream(from / "agent-command-history.jsonl.lock");
    std::ofstream(to / "agent-command-history.jsonl") << "{\"new\":1}\n";
    // A journal in a subfolder keeps that subfolder on the other side, which the move has to
    // create there.
    std::ofstream(from / "AgentRuntimeContext" / "lineage.jsonl") << "{\"lineage\":1}\n";
    // A link where a journal was is no journal of the user's.
    fs::create_symlink("/etc/passwd", from / "injected-process-trees.jsonl");

    const AgentJournalMove moved = AgentJournalMove::run(from, to);
    // The command history and the lineage journal; the link is reported in leftBehind instead.
    EXPECT_EQ(moved.moved.size(), 2u);
    ASSERT_EQ(moved.leftBehind.size(), 1u);
    EXPECT_EQ(moved.leftBehind[0], from / "injected-process-trees.jsonl");
    // Reads the whole file, so the comparisons cover line order and the final newline as well.
    const auto text = [](const fs::path& path) {
        std::ifstream file(path);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    // Old lines go in front of the new one, which keeps the merged journal in the order in which
    // things happened.
    EXPECT_EQ(text(to / "agent-command-history.jsonl"), "{\"old\":1}\n{\"old\":2}\n{\"new\":1}\n");
    EXPECT_EQ(text(to / "AgentRuntimeContext" / "lineage.jsonl"), "{\"lineage\":1}\n");
    EXPECT_FALSE(fs::exists(from / "agent-command-history.jsonl"));
    EXPECT_FALSE(fs::exists(from / "agent-command-history.jsonl.lock"));
    // Neither the link nor the contents of its target may reach the protected folder.
    EXPECT_FALSE(fs::exists(to / "injected-process-trees.jsonl"));
    struct stat info {};
    ASSERT_EQ(::stat((to / "agent-command-history.jsonl").c_str(), &info), 0);
    // Masked to the permission bits, as st_mode also holds the file type. The merged journal must
    // be open to its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Once: what a program of the user puts there afterwards stays there.
    std::ofstream(from / "agent-command-history.jsonl") << "{\"forged\":1}\n";
    // The second run finds a journal at the old place again but moves nothing, so lines written
    // there later cannot enter the protected history.
    EXPECT_TRUE(AgentJournalMove::run(from, to).moved.empty());
    EXPECT_EQ(text(to / "agent-command-history.jsonl").find("forged"), std::string::npos);
    fs::remove_all(root);
}

} // namespace
} // namespace quorvel::injected_run_recording_tests
