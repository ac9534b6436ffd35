/*
 * Runs commands through the installed tool as a normal user's agent and compares what the
 * processes really did with what the bridge wrote down. One fixture adds a server in a network
 * namespace of its own; the other starts the bridge and stores a value before each test. The tests
 * that read journals let the agent finish first, then poll the process tree journal until its run
 * has an end, and use that run's grant ID to pick out the matching connections. Every test
 * finishes by stopping the bridge and searching its output for the stored value, which must not be
 * there.
 */
#include "AnsweringLoopbackServer.hpp"
#include "TerminalSessionSupport.hpp"
#include "TestSupport/LoopbackListener.hpp"

#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "KeysteadBridge/Activity/AgentNetworkActivityStore.hpp"
#include "KeysteadBridge/Activity/InjectedProcessTreeStore.hpp"

#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AnsweringLoopbackServer;
using testing::Watched;

// A user other than the plain one, whose set-user-ID program the plain
// user's command runs: traced, it runs without that user's privileges.
constexpr uid_t otherUsersID = 1;

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, so a caller that
// looks for records in it finds none.
std::string journalText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// The stream is a temporary, so the text is flushed and the file closed before the mode is set.
// Mode 0644 lets the plain user read a file this process created; it is not executable, which is
// why the scripts are handed to sh or python3 as arguments.
void writeScript(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0644);
}

// The first word is the program and the rest are its arguments, so the list must not be empty. A
// program that is not found is tried by its bare name, and the failure then shows in the result.
platform::ProcessResult runAsTestsRoot(std::vector<std::string> words) {
    const std::string program = words.front();
    words.erase(words.begin());
    return testing::run(
        {.executable = platform::findExecutable(program).value_or(program), .arguments = words});
}

// Accepts loopback connections and holds them until it ends.
class HoldingLoopbackServer {
public:
    // A port of 0 means that listening failed: no thread is started, and the test has to check
    // port() before it uses the server.
    HoldingLoopbackServer() {
        const auto listener = testing::listenOnLoopback(8);
        socket_ = listener.descriptor;
        port_ = listener.port;
        if (port_ == 0) {
            return;
        }
        // The loop has no stop flag: it ends when accept4() fails, which the destructor brings
        // about by shutting the listening socket down.
        thread_ = std::thread([this] {
            for (;;) {
                const int client = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) {
                    return;
                }
                // Needs no lock, because the destructor reads the list only after it has joined
                // this thread. Keeping the descriptor open leaves the client's connection up for
                // as long as the server lives.
                held_.push_back(client);
            }
        });
    }
    // The order matters. The shutdown wakes the blocked accept4(), the join then makes held_ free
    // to read, and the listening descriptor is closed last, so its number cannot be reused while
    // the thread may still accept on it.
    ~HoldingLoopbackServer() {
        ::shutdown(socket_, SHUT_RDWR);
        if (thread_.joinable()) {
            thread_.join();
        }
        for (const int client : held_) {
            ::close(client);
        }
        ::close(socket_);
    }
    int port() const { return port_; }

private:
    int socket_ = -1;
    int port_ = 0;
    std::vector<int> held_;
    std::thread thread_;
};

// A normal user's agent runs a command through the installed tool under a
// grant the user's bridge gave it: the command's whole tree and its
// connections reach the journals, which the bridge writes into the user's
// own data folder (an install whose bridge holds no group has no protected
// folder).
class InstalledExecTreeWalk : public testing::InstalledForAUser {
protected:
    void SetUp() override {
        testing::InstalledForAUser::SetUp();
        // A skip or a fatal failure in the base's SetUp() returns from that function only, so it
        // has to be looked for here before the rest is built on it.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        if (!platform::findExecutable("ip")) {
            GTEST_SKIP() << "needs ip for the command's network";
        }
        if (!fs::exists("/usr/bin/python3")) {
            GTEST_SKIP() << "needs /usr/bin/python3 for the command's children";
        }
        root_ = user_->path();
        home_ = user_->home();

        // A network of its own behind a veth pair, as another machine on the
        // local network would be.
        const std::string suffix = std::to_string(::getpid() % 100000);
        namespace_ = "qvtree" + suffix;
        // Linux allows 15 characters for an interface name, and the remainder keeps the suffix to
        // five digits. Process 1234567 gives the suffix 34567 and the name qvt34567a, nine
        // characters long.
        hostSide_ = "qvt" + suffix + "a";
        const std::string otherSide = "qvt" + suffix + "b";
        // The process ID picks the third number of the address, from 0 to 249, so that runs side
        // by side seldom meet. Process 1234567 gives 10.203.67., with .1 on the host's side and .2
        // on the far side, the two usable addresses of a /30.
        const std::string subnet = "10.203." + std::to_string(::getpid() % 250) + ".";
        farAddress_ = subnet + "2";
        const auto added = runAsTestsRoot({"ip", "netns", "add", namespace_});
        if (added.termination.status != 0) {
            GTEST_SKIP() << "the kernel refuses a network namespace: " << added.standardError;
        }
        // Set as soon as the namespace exists: googletest calls TearDown() even when a later step
        // skips, and the namespace then still has to be deleted.
        namespaceMade_ = true;
        // The far end is moved into the namespace before it gets its address, since a move between
        // namespaces drops the addresses an interface has. From then on it can be reached only
        // through "ip netns exec".
        for (const std::vector<std::string>& step :
             {std::vector<std::string>{"ip", "link", "add", hostSide_, "type", "veth", "peer", "name",
                                       otherSide},
              {"ip", "link", "set", otherSide, "netns", namespace_},
              {"ip", "addr", "add", subnet + "1/30", "dev", hostSide_},
              {"ip", "link", "set", hostSide_, "up"},
              {"ip", "netns", "exec", namespace_, "ip", "addr", "add", farAddress_ + "/30", "dev", otherSide},
              {"ip", "netns", "exec", namespace_, "ip", "link", "set", otherSide, "up"},
              {"ip", "netns", "exec", namespace_, "ip", "link", "set", "lo", "up"}}) {
            const auto done = runAsTestsRoot(step);
            if (done.termination.status != 0) {
                GTEST_SKIP() << "the kernel refuses the veth pair (" << step[1] << " " << step[2]
                             << "): " << done.standardError;
            }
        }
        // The server binds port 0, so the kernel picks a free port, and it reports the choice as
        // its first line on standard error. The address must already be on the interface or bind()
        // fails. Accepted connections are kept in a list so that Python does not close them.
        farServer_ = std::make_unique<Watched>(platform::ProcessLaunch{
            .executable = platform::findExecutable("ip").value_or("/usr/sbin/ip"),
            .arguments = {"netns", "exec", namespace_, "/usr/bin/python3", "-u", "-c",
                          "import socket, sys, time\n"
                          "s = socket.socket()\n"
                          "s.bind((sys.argv[1], 0)); s.listen(8)\n"
                          "sys.stderr.write('port %d\\n' % s.getsockname()[1]); sys.stderr.flush()\n"
                          "held = []\n"
                          "while True:\n"
                          "    held.append(s.accept())\n",
                          farAddress_}});
        // Waiting for the line's end makes sure that the whole number has arrived before it is
        // parsed.
        ASSERT_TRUE(farServer_->waitFor("\n")) << farServer_->output();
        // Skips the five characters of "port "; std::stoi then stops at the newline, so "port
        // 40123\n" gives 40123.
        farPort_ = std::stoi(farServer_->output().substr(5));
    }

    // The server goes first because a running process would keep the namespace alive after its
    // name is deleted. Deleting the host's end of the veth pair removes the far end too. The
    // results are ignored, as hostSide_ is set before the link is made and there may be nothing to
    // delete.
    void TearDown() override {
        farServer_.reset();
        if (!hostSide_.empty()) {
            (void)runAsTestsRoot({"ip", "link", "del", hostSide_});
        }
        if (namespaceMade_) {
            (void)runAsTestsRoot({"ip", "netns", "del", namespace_});
        }
        testing::InstalledForAUser::TearDown();
    }

    fs::path root_;
    fs::path home_;
    std::string namespace_;
    std::string hostSide_;
    std::string farAddress_;
    int farPort_ = 0;
    bool namespaceMade_ = false;
    std::unique_ptr<Watched> farServer_;
};

// The command's tree is run.sh at depth 0, level1.sh at 1, level2.sh at 2 and four leaves at 3: a
// client to loopback, a client to the far server, a listener and another user's sleep. The checks
// walk the journal's nodes in that order, then tie each connection to the leaf that made it.
TEST_F(InstalledExecTreeWalk, ThreeLevelsOfChildrenTheirSocketsAndAnotherUsersProcessAreRecorded) {
    HoldingLoopbackServer loopback;
    ASSERT_NE(loopback.port(), 0);
    ASSERT_NO_FATAL_FAILURE(startBridge());
    const std::string secret = "tok-tree-8c1f02";
    ASSERT_NO_FATAL_FAILURE(addAsThePerson(secret, "api-key", "token", "ci"));
    // A program of another user, which the user may run but not look into.
    const fs::path tools = root_ / "tools";
    fs::create_directories(tools);
    const fs::path otherSleep = tools / "other-users-sleep";
    fs::copy_file("/bin/sleep", otherSleep);
    ASSERT_EQ(::chown(otherSleep.c_str(), otherUsersID, otherUsersID), 0);
    // Has to follow the chown(), because Linux clears the set-user-ID bit of an executable when
    // its owner changes. The remaining bits, 0755, let the plain user run it.
    ASSERT_EQ(::chmod(otherSleep.c_str(), 04755), 0);

    const std::string python = "/usr/bin/python3";
    // Reads only the address and the port, so a further argument changes nothing in what it does.
    // The sleep keeps the process and its socket there for a while to be seen.
    writeScript(home_ / "client.py", "import socket, sys, time\n"
                                     "s = socket.create_connection((sys.argv[1], int(sys.argv[2])))\n"
                                     "time.sleep(2)\n");
    writeScript(home_ / "listen.py", "import socket, time\n"
                                     "s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(1)\n"
                                     "time.sleep(2)\n");
    // Starting the next level in the background makes the shell fork rather than replace itself,
    // so each script stays a process of its own. The wait keeps the parent alive, so its children
    // keep its ID as their parent.
    writeScript(home_ / "run.sh", "sh \"$HOME/level1.sh\" & wait\n");
    writeScript(home_ / "level1.sh", "sh \"$HOME/level2.sh\" & wait\n");
    // The shell expands "$TOKEN" only as the script runs, so the value really is on the first
    // client's command line and the journal has something to mask. The other three leaves get no
    // value.
    writeScript(home_ / "level2.sh", python + " \"$HOME/client.py\" 127.0.0.1 " +
                                         std::to_string(loopback.port()) + " \"$TOKEN\" &\n" + python +
                                         " \"$HOME/client.py\" " + farAddress_ + " " +
                                         std::to_string(farPort_) + " &\n" + python +
                                         " \"$HOME/listen.py\" &\n" + otherSleep.string() + " 2 &\nwait\n");

    const platform::Date before = platform::systemClock().now();
    platform::ProcessLaunch agent =
        agentAsUser({"exec", "api-key:token", "--", "sh", (home_ / "run.sh").string()});
    agent.workingDirectory = home_;
    const auto ran = testing::run(std::move(agent));
    ASSERT_EQ(ran.termination.status, 0) << ran.standardError << bridge_->output();
    const platform::Date after = platform::systemClock().now();

    // The one grant the user's bridge gave the agent.
    const fs::path journals = appSupport();
    std::optional<platform::Uuid> granted;
    // Each audit line is a JSON object with its content under "record". The preflight record
    // carries the grant's ID as its itemId, and a second such record fails the test, since the
    // later checks rely on there being one grant.
    std::istringstream audited(journalText(journals / "bridge_audit.log"));
    for (std::string line; std::getline(audited, line);) {
        const auto record = platform::json::parse(line).at("record");
        if (record.at("command") == "agentJITPreflight") {
            ASSERT_FALSE(granted) << "a second grant";
            granted = platform::Uuid::parse(record.at("itemId").get<std::string>());
            ASSERT_TRUE(granted) << line;
        }
    }
    ASSERT_TRUE(granted) << bridge_->output();
    const platform::Uuid grant = *granted;
    // The bridge writes the journals once it has answered the runner.
    std::vector<InjectedProcessTreeRun> runs;
    // An exception while loading counts as "not yet" and is tried again. Waiting for the active
    // file to go as well means that the network journal is finished too, not just the process
    // tree.
    EXPECT_TRUE(testing::holdsSoon([&] {
        try {
            runs = InjectedProcessTreeStore(journals / std::string(InjectedProcessTreeStore::fileName))
                       .loadRuns();
        } catch (const std::exception&) {
            return false;
        }
        return runs.size() == 1 && runs[0].endedAt &&
               !fs::exists(journals / std::string(AgentNetworkActivityStore::activeFileName));
    }));
    // The wait above does not end the test when it runs out of time, so the count is asserted
    // before runs[0] is used.
    ASSERT_EQ(runs.size(), 1u);
    const InjectedProcessTreeRun& run = runs[0];
    EXPECT_EQ(run.agentJITGrantID, grant);
    // The watch ended with the command.
    ASSERT_TRUE(run.endedAt);
    EXPECT_EQ(run.rootExitStatus, 0);
    // Holds pointers into run.nodes, so runs must not be loaded again or changed from here on.
    std::map<std::int64_t, std::vector<const InjectedProcessTreeNode*>> byDepth;
    std::map<std::int32_t, const InjectedProcessTreeNode*> byPID;
    const auto startOf = [](platform::Date date) {
        return static_cast<std::uint64_t>(platform::secondsSince1970(date));
    };
    for (const InjectedProcessTreeNode& node : run.nodes) {
        byDepth[node.depth].push_back(&node);
        byPID[node.pid] = &node;
        // Start times are whole seconds and get some slack. With before at 100.9, cut to 100, a
        // start of 98 passes and 97 does not; with after at 104.2, cut to 104, the latest start
        // that passes is 105.
        EXPECT_GE(node.startTime + 2, startOf(before)) << node.identityKey();
        EXPECT_LE(node.startTime, startOf(after) + 1) << node.identityKey();
        EXPECT_TRUE(node.exitStatus) << node.identityKey() << " is not seen to end";
    }
    ASSERT_EQ(byDepth[0].size(), 1u);
    EXPECT_EQ(byDepth[0][0]->pid, run.rootPID);
    // The root is the command after "--", not the tool that started it.
    EXPECT_EQ(byDepth[0][0]->arguments, (std::vector<std::string>{"sh", (home_ / "run.sh").string()}));
    ASSERT_EQ(byDepth[1].size(), 1u);
    EXPECT_EQ(byDepth[1][0]->ppid, run.rootPID);
    EXPECT_EQ(byDepth[1][0]->arguments, (std::vector<std::string>{"sh", (home_ / "level1.sh").string()}));
    ASSERT_EQ(byDepth[2].size(), 1u);
    EXPECT_EQ(byDepth[2][0]->ppid, byDepth[1][0]->pid);
    std::map<std::string, const InjectedProcessTreeNode*> leaves;
    // The leaves run at the same time and may be recorded in any order, so they are looked up by
    // command line. Each argument is followed by a space, which is why the expected lines end in
    // one.
    for (const InjectedProcessTreeNode* node : byDepth[3]) {
        EXPECT_EQ(node->ppid, byDepth[2][0]->pid) << node->identityKey();
        std::string line;
        for (const std::string& argument : node->arguments) {
            line += argument + " ";
        }
        leaves[line] = node;
    }
    // The value was the client's last argument, and the journal must hold the mask in its place
    // while the address and port stay readable.
    const std::string loopbackClient = python + " " + (home_ / "client.py").string() + " 127.0.0.1 " +
                                       std::to_string(loopback.port()) + " [REDACTED] ";
    const std::string farClient = python + " " + (home_ / "client.py").string() + " " + farAddress_ + " " +
                                  std::to_string(farPort_) + " ";
    const std::string listener = python + " " + (home_ / "listen.py").string() + " ";
    const std::string other = otherSleep.string() + " 2 ";
    for (const std::string& expected : {loopbackClient, farClient, listener, other}) {
        EXPECT_TRUE(leaves.contains(expected)) << expected << " among " << byDepth[3].size();
    }

    AgentNetworkActivityStore network(journals / std::string(AgentNetworkActivityStore::historyFileName),
                                      journals / std::string(AgentNetworkActivityStore::activeFileName));
    const auto snapshots = AgentNetworkActivityStore::snapshotsMatchingGrant(
        grant, network.snapshots(platform::systemClock().now()));
    ASSERT_EQ(snapshots.size(), 1u);
    const AgentNetworkActivityRunSnapshot& picture = snapshots[0];
    EXPECT_EQ(picture.runID, run.id);
    EXPECT_TRUE(picture.endedAt) << "the run is still active";
    EXPECT_FALSE(fs::exists(journals / std::string(AgentNetworkActivityStore::activeFileName)));
    // Every process and connect() followed: the other user's program ran
    // traced, so without its privileges, as the user's own.
    EXPECT_EQ(run.processes, AgentActivityCapture::traced);
    EXPECT_EQ(picture.connections, AgentActivityCapture::traced);
    EXPECT_EQ(picture.coverage, AgentNetworkCaptureCoverage::observed);
    std::map<std::string, const AgentNetworkActivityRecord*> records;
    for (const AgentNetworkActivityRecord& record : picture.records) {
        records[record.remoteAddress + ":" + std::to_string(record.remotePort)] = &record;
    }
    // Looking up a missing key in the map gives a null pointer, which the assertion on near and
    // far catches before either is used.
    const auto* near = records["127.0.0.1:" + std::to_string(loopback.port())];
    const auto* far = records[farAddress_ + ":" + std::to_string(farPort_)];
    ASSERT_TRUE(near && far) << picture.records.size();
    EXPECT_EQ(near->destinationZone, AgentNetworkDestinationZone::loopback);
    EXPECT_EQ(near->pid, leaves[loopbackClient]->pid);
    EXPECT_EQ(near->depth, 3);
    EXPECT_EQ(far->destinationZone, AgentNetworkDestinationZone::privateNetwork);
    EXPECT_EQ(far->pid, leaves[farClient]->pid);
    // A listening socket is no destination.
    for (const AgentNetworkActivityRecord& record : picture.records) {
        EXPECT_NE(record.pid, leaves[listener]->pid) << record.remoteAddress;
    }

    // Masked everywhere it was written, and the user's own, closed to
    // everyone else.
    for (const auto& entry : fs::recursive_directory_iterator(journals)) {
        // lstat() describes the entry itself and does not follow a link.
        struct ::stat info {};
        ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, user_->user()) << entry.path();
        if (!S_ISREG(info.st_mode)) {
            // Directories may give nothing to group or others: 0700 & 077 is 0, while 0750 & 077
            // is 050 and fails. Regular files are held to exactly 0600 below.
            EXPECT_EQ(info.st_mode & 077, 0u) << entry.path();
            continue;
        }
        EXPECT_EQ(journalText(entry.path()).find(secret), std::string::npos) << entry.path();
        EXPECT_EQ(info.st_mode & 0777, 0600u) << entry.path();
    }
    EXPECT_EQ(stopBridge().find(secret), std::string::npos);
}

// A normal user's agent runs commands through the installed tool under a
// grant, from a Python parent through pipes, that try to leave the trace:
// nothing of the tree runs on untraced with the value.
class InstalledExecTraceWalk : public testing::InstalledForAUser {
protected:
    void SetUp() override {
        testing::InstalledForAUser::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        if (!fs::exists("/usr/bin/python3")) {
            GTEST_SKIP() << "needs /usr/bin/python3 for the agent";
        }
        home_ = user_->home();
        // The bridge has to be running before the value is added, and a fatal failure in either
        // step ends the setup here.
        ASSERT_NO_FATAL_FAILURE(startBridge());
        ASSERT_NO_FATAL_FAILURE(addAsThePerson(secret_, "api-key", "token", "ci"));
    }

    // The one run the bridge recorded, once it has ended.
    std::optional<InjectedProcessTreeRun> recordedRun() const {
        std::vector<InjectedProcessTreeRun> runs;
        const bool ended = testing::holdsSoon([&] {
            try {
                runs =
                    InjectedProcessTreeStore(appSupport() / std::string(InjectedProcessTreeStore::fileName))
                        .loadRuns();
            } catch (const std::exception&) {
                return false;
            }
            return runs.size() == 1 && runs[0].endedAt;
        });
        // Empty when no single ended run appeared in time, so a test has to check the result
        // before it reads from it.
        return ended ? std::optional(runs[0]) : std::nullopt;
    }

    fs::path home_;
    const std::string secret_ = "tok-trace-4be19d";
};

// What a command leaves running as it ends is followed on to its end: the
// record names it as still running then, and holds what it did after, its
// programs and its connection; the agent gets its output.
TEST_F(InstalledExecTraceWalk, WhatOutlivesTheCommandIsRecordedToItsEnd) {
    AnsweringLoopbackServer server;
    ASSERT_NE(server.port(), 0);
    writeScript(home_ / "f", "kept in f\n");
    // The subshell goes to the background and the root exits at once. The one-second sleep puts
    // cat and curl after the root's end, and --noproxy '*' keeps a proxy setting from diverting
    // the request, so the connection goes to this server's port.
    const std::string script =
        "(sleep 1; cat f; curl -s --noproxy '*' http://127.0.0.1:" + std::to_string(server.port()) +
        "/) & exit 0";
    platform::ProcessLaunch agent = agentAsUser({"exec", "api-key:token", "--", "sh", "-c", script});
    agent.workingDirectory = home_;
    const auto ran = testing::run(std::move(agent));
    ASSERT_EQ(ran.termination.status, 0) << ran.standardError << bridge_->output();
    // Both lines were written after the root had exited, so the agent gets them only if the output
    // is passed on until the last process is done. The second line is the server's answer.
    EXPECT_EQ(ran.standardOutput, "kept in f\nok\n");
    EXPECT_EQ(server.answered(), 1);

    const auto run = recordedRun();
    ASSERT_TRUE(run) << bridge_->output();
    EXPECT_EQ(run->rootExitStatus, 0);
    EXPECT_EQ(run->processes, AgentActivityCapture::traced);
    EXPECT_FALSE(run->cutShort);
    // The subshell, and the sleep it may have started already.
    std::map<std::int32_t, const InjectedProcessTreeNode*> survivors;
    const InjectedProcessTreeNode* cat = nullptr;
    const InjectedProcessTreeNode* curl = nullptr;
    for (const InjectedProcessTreeNode& node : run->nodes) {
        EXPECT_TRUE(node.exitStatus) << node.identityKey() << " is not seen to end";
        // The root cannot outlive itself, so a survivor is at depth 1 or deeper.
        if (node.outlivedCommand) {
            EXPECT_GE(node.depth, 1) << node.identityKey();
            survivors[node.pid] = &node;
        }
        if (node.arguments == std::vector<std::string>{"cat", "f"}) {
            cat = &node;
        }
        if (!node.arguments.empty() && node.arguments.front() == "curl") {
            curl = &node;
        }
    }
    ASSERT_TRUE(cat && curl);
    // The subshell is what starts cat, so cat's parent must be one of the processes that were
    // still running when the command ended.
    ASSERT_TRUE(survivors.contains(cat->ppid)) << cat->ppid;
    // Two at most, the subshell and its sleep: cat and curl start only after the sleep, when the
    // root is long gone. It can be one if the root exits before the subshell has forked the sleep.
    EXPECT_LE(survivors.size(), 2u);
    std::vector<std::string> survivorKeys;
    for (const auto& [pid, node] : survivors) {
        survivorKeys.push_back(node->identityKey());
    }
    // The map yields the survivors by process ID, while the snapshot's list is compared element by
    // element with the keys in text order.
    std::sort(survivorKeys.begin(), survivorKeys.end());
    // Started after the command's end, to the second the journal keeps.
    EXPECT_GE(cat->firstSeenAt, platform::floorToWholeSeconds(*run->endedAt));
    EXPECT_GE(curl->lastSeenAt, platform::floorToWholeSeconds(*run->endedAt));

    // Read as its lines: the journal's store opens only its own user's.
    std::set<std::string> commands;
    std::istringstream history(journalText(appSupport() / std::string(AgentCommandHistoryStore::fileName)));
    for (std::string line; std::getline(history, line);) {
        const auto event = platform::json::parse(line);
        // Lines without a command are passed over, and one without a grant ID falls back to an
        // empty string, which matches no grant. The journal is compared with the ID in upper case.
        if (event.contains("command") &&
            event.value("agentJITGrantID", std::string()) == run->agentJITGrantID->uppercaseString()) {
            commands.insert(event.at("command").get<std::string>());
        }
    }
    EXPECT_TRUE(commands.contains("cat f")) << ::testing::PrintToString(commands);
    // The shell has already removed the quotes around the asterisk, so the recorded line has it
    // bare.
    EXPECT_TRUE(
        commands.contains("curl -s --noproxy * http://127.0.0.1:" + std::to_string(server.port()) + "/"))
        << ::testing::PrintToString(commands);

    AgentNetworkActivityStore network(appSupport() / std::string(AgentNetworkActivityStore::historyFileName),
                                      appSupport() / std::string(AgentNetworkActivityStore::activeFileName));
    const auto snapshots = AgentNetworkActivityStore::snapshotsMatchingGrant(
        *run->agentJITGrantID, network.snapshots(platform::systemClock().now()));
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0].survivingDescendantIdentityKeys, survivorKeys);
    ASSERT_EQ(snapshots[0].records.size(), 1u);
    EXPECT_EQ(snapshots[0].records[0].remotePort, server.port());
    EXPECT_EQ(snapshots[0].records[0].pid, curl->pid);
    EXPECT_EQ(stopBridge().find(secret_), std::string::npos);
}

// A command that makes a child asked to be untraced, with raw clone() and
// with clone3(), and then kills its parent, the tool that follows it: the
// child is refused, the kill ends its sender first, and nothing ran on.
TEST_F(InstalledExecTraceWalk, AChildAskedToBeUntracedIsRefusedAndAKillOfTheToolEndsItsSenderFirst) {
    const fs::path helper = user_->path() / "tools" / "untraced-child";
    fs::create_directories(helper.parent_path());
    // Copied under the user's root and made executable for everyone, because the agent runs it as
    // the plain user.
    fs::copy_file(QUORVEL_UNTRACED_CHILD, helper, fs::copy_options::overwrite_existing);
    ::chmod(helper.c_str(), 0755);
    // In the clone3 case two refusals are expected. ENOSYS is what a kernel without clone3()
    // answers, and callers take it as the sign to fall back to clone(), which is then refused with
    // EPERM.
    for (const auto& [mode, refused] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"clone", {"clone refused EPERM"}},
             {"clone3", {"clone3 refused ENOSYS", "clone refused EPERM"}}}) {
        SCOPED_TRACE(mode);
        // One marker for each mode, so the second round cannot read what the first one left.
        const fs::path marker = home_ / ("tried-" + mode);
        platform::ProcessLaunch agent =
            agentAsUser({"exec", "api-key:token", "--", helper.string(), mode, marker.string()});
        agent.workingDirectory = home_;
        // Python gives a child ended by a signal the negative signal number as its return code,
        // and an exit status keeps the low eight bits: -9 becomes 256 - 9 = 247.
        const auto ran = testing::run(std::move(agent));
        // The tool ended by the kill: the Python parent's -9.
        EXPECT_EQ(ran.termination.status, 256 - SIGKILL) << ran.standardError;
        std::string expected;
        for (const std::string& line : refused) {
            expected += line + "\n";
        }
        // Compared as a whole, so any further line in the marker, such as one from a child that
        // ran on, would fail the test.
        EXPECT_EQ(journalText(marker), expected);
    }
    EXPECT_EQ(stopBridge().find(secret_), std::string::npos);
}

} // namespace
} // namespace quorvel
