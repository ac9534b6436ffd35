#include "AnsweringLoopbackServer.hpp"
#include "TerminalSessionSupport.hpp"
#include "TestSupport/LoopbackListener.hpp"

#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "KeysteadBridge/Activity/AgentNetworkActivityStore.hpp"
#include "KeysteadBridge/Activity/InjectedProcessTreeStore.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::AnsweringLoopbackServer;
using testing::PersonsShell;

// This process as the user while it lasts: the journals open only for
// their owner. Root stays the saved identity, to come back to.
struct AsTheUser {
    AsTheUser(uid_t user, gid_t group) {
        EXPECT_EQ(::setresgid(group, group, 0), 0);
        EXPECT_EQ(::setresuid(user, user, 0), 0);
    }
    ~AsTheUser() {
        EXPECT_EQ(::setresuid(0, 0, 0), 0);
        EXPECT_EQ(::setresgid(0, 0, 0), 0);
    }
    AsTheUser(const AsTheUser&) = delete;
    AsTheUser& operator=(const AsTheUser&) = delete;
};

std::string fileText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

void writeUsersFile(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0644);
}

// A coding agent (a python3 parent) runs its probe through the installed
// tool under a grant of the user's bridge, its errors on a terminal: its
// input and output pipes and its errors a pseudo-terminal of the agent's, or
// everything on the terminal `script` gives it. Either way the bridge takes
// it for the agent it is, and its command is followed and recorded as any
// agent's: every program, its connection, its exit status, its words as
// they were given.
class InstalledAgentExecOnATerminal : public testing::InstalledForAUser {
protected:
    void SetUp() override {
        testing::InstalledForAUser::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        for (const char* tool : {"/usr/bin/python3", "/usr/bin/script", "/usr/bin/git", "/usr/bin/curl"}) {
            if (!fs::exists(tool)) {
                GTEST_SKIP() << "needs " << tool;
            }
        }
        home_ = user_->home();
    }

    fs::path home_;
};

// The agent: runs `quorvel exec` on the probe, with its errors on a
// pseudo-terminal of its own ("pty") or with the streams it was given
// ("inherit"), and says the tool's status.
constexpr std::string_view agentProgram = R"(import os, subprocess, sys, threading
mode, quorvel, home = sys.argv[1], sys.argv[2], sys.argv[3]
probe = open(os.path.join(home, 'probe.sh')).read()
command = [quorvel, 'exec', 'api-key:token', '--', 'sh', '-c', probe, 'probe run']
if mode == 'pty':
    master, slave = os.openpty()
    def drain():
        try:
            while os.read(master, 4096):
                pass
        except OSError:
            pass
    threading.Thread(target=drain, daemon=True).start()
    done = subprocess.run(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=slave, cwd=home)
    os.close(slave)
    sys.stdout.write(done.stdout.decode())
else:
    done = subprocess.run(command, cwd=home)
print('status', done.returncode, flush=True)
)";

TEST_F(InstalledAgentExecOnATerminal, TheAgentsProbeIsRecordedWhateverHoldsItsErrors) {
    AnsweringLoopbackServer server;
    ASSERT_NE(server.port(), 0);
    // Where the probe sends a datagram without connecting first.
    const int datagrams = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t boundLength = sizeof bound;
    ASSERT_EQ(::bind(datagrams, reinterpret_cast<sockaddr*>(&bound), boundLength), 0);
    ASSERT_EQ(::getsockname(datagrams, reinterpret_cast<sockaddr*>(&bound), &boundLength), 0);
    const std::uint16_t datagramPort = ntohs(bound.sin_port);
    ASSERT_NO_FATAL_FAILURE(startBridge());
    const std::string secret = "tok-term-5d20b7";
    ASSERT_NO_FATAL_FAILURE(addAsThePerson(secret, "api-key", "token", "ci"));

    writeUsersFile(home_ / "agent.py", std::string(agentProgram));
    writeUsersFile(home_ / ".env", "MODE=probe\n");
    // One line: the words the command was given are kept as they are, and
    // the records keep no control character.
    const std::string probe = "cat .env; git status --short; i=0; "
                              "while [ $i -lt 100 ]; do /bin/true; i=$((i + 1)); done; "
                              "curl -s -o /dev/null -X POST -d probe=1 http://127.0.0.1:" +
                              std::to_string(server.port()) +
                              "/; python3 -c 'import socket; socket.socket(socket.AF_INET, "
                              "socket.SOCK_DGRAM).sendto(b\"x\", (\"127.0.0.1\", " +
                              std::to_string(datagramPort) + "))'; exit 3";
    writeUsersFile(home_ / "probe.sh", probe);
    // The agent's project.
    auto init = asUser("/usr/bin/git", {"init", "-q", home_.string()});
    ASSERT_EQ(testing::run(std::move(init)).termination.status, 0);

    const fs::path journals = appSupport();
    // Read as the user reads them, once the bridge has made them.
    const auto loadRuns = [&]() -> std::vector<InjectedProcessTreeRun> {
        if (!fs::exists(journals / std::string(InjectedProcessTreeStore::fileName))) {
            return {};
        }
        const AsTheUser asTheUser(user_->user(), user_->group());
        return InjectedProcessTreeStore(journals / std::string(InjectedProcessTreeStore::fileName))
            .loadRuns();
    };
    const std::string quorvel = (tools_ / "quorvel").string();
    const std::string agent = "/usr/bin/python3 " + (home_ / "agent.py").string();
    struct Case {
        const char* name;
        platform::ProcessLaunch launch;
    };
    std::vector<Case> cases;
    cases.push_back(
        {"errors on the agent's terminal, input and output pipes",
         asUser("/usr/bin/python3", {(home_ / "agent.py").string(), "pty", quorvel, home_.string()},
                testing::agentsVariables)});
    // An agent of a known platform (a script named claude) is refused
    // nothing its grants allow for holding a terminal.
    const fs::path bin = home_ / "bin";
    fs::create_directories(bin);
    writeUsersFile(bin / "claude", "#!/usr/bin/python3\n" + std::string(agentProgram));
    ::chmod((bin / "claude").c_str(), 0755);
    cases.push_back(
        {"a known agent's errors on its terminal",
         asUser((bin / "claude").string(), {"pty", quorvel, home_.string()}, testing::agentsVariables)});
    cases.push_back({"everything on the terminal of script -qec",
                     asUser("/usr/bin/script",
                            {"-qec", agent + " inherit " + quorvel + " " + home_.string(), "/dev/null"},
                            testing::agentsVariables)});
    const std::vector<std::string> given = {"sh", "-c", probe, "probe run"};
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto runsBefore = loadRuns().size();
        const auto postsBefore = server.posts();
        c.launch.workingDirectory = home_;
        const auto ran = testing::run(std::move(c.launch));
        ASSERT_EQ(ran.termination.status, 0) << ran.standardOutput << ran.standardError << bridge_->output();
        EXPECT_NE(ran.standardOutput.find("MODE=probe"), std::string::npos) << ran.standardOutput;
        EXPECT_NE(ran.standardOutput.find("status 3"), std::string::npos) << ran.standardOutput;
        EXPECT_EQ(server.posts(), postsBefore + 1);

        // The bridge writes the journals once it has answered the runner.
        std::vector<InjectedProcessTreeRun> runs;
        EXPECT_TRUE(testing::holdsSoon([&] {
            try {
                runs = loadRuns();
            } catch (const std::exception&) {
                return false;
            }
            return runs.size() == runsBefore + 1 && runs.back().endedAt &&
                   !fs::exists(journals / std::string(AgentNetworkActivityStore::activeFileName));
        })) << bridge_->output();
        ASSERT_EQ(runs.size(), runsBefore + 1) << bridge_->output();
        const InjectedProcessTreeRun run = runs.back();
        ASSERT_TRUE(run.agentJITGrantID) << "an agent's run, under its grant";
        EXPECT_FALSE(run.cutShort);
        EXPECT_EQ(run.rootExitStatus, 3);
        EXPECT_EQ(run.processes, AgentActivityCapture::traced);
        EXPECT_EQ(run.rootArguments, given);
        ASSERT_FALSE(run.nodes.empty());
        EXPECT_NE(run.nodes.front().pid, 0);
        EXPECT_NE(run.nodes.front().startTime, 0u);

        // Every program it started.
        std::vector<AgentCommandEvent> events;
        std::vector<AgentNetworkActivityRunSnapshot> snapshots;
        {
            const AsTheUser asTheUser(user_->user(), user_->group());
            events = AgentCommandHistoryStore(journals / std::string(AgentCommandHistoryStore::fileName))
                         .loadEvents();
            snapshots =
                AgentNetworkActivityStore(journals / std::string(AgentNetworkActivityStore::historyFileName),
                                          journals / std::string(AgentNetworkActivityStore::activeFileName))
                    .snapshots(platform::systemClock().now());
        }
        std::map<std::string, int> programs;
        std::optional<AgentCommandEvent> root;
        for (const AgentCommandEvent& event : events) {
            if (event.agentJITGrantID != run.agentJITGrantID || event.arguments.empty()) {
                continue;
            }
            if (event.arguments == given) {
                root = event;
            }
            programs[fs::path(event.arguments.front()).filename().string()] += 1;
            if (event.arguments.front() == "cat") {
                EXPECT_EQ(event.arguments, (std::vector<std::string>{"cat", ".env"}));
            }
        }
        // The history keeps one event of a command its run ran the same
        // way many times; the run's tree keeps every process.
        EXPECT_EQ(programs["true"], 1);
        EXPECT_EQ(std::ranges::count_if(run.nodes,
                                        [](const InjectedProcessTreeNode& node) {
                                            return node.arguments == std::vector<std::string>{"/bin/true"} &&
                                                   node.exitStatus == 0;
                                        }),
                  100);
        EXPECT_GE(programs["cat"], 1);
        EXPECT_GE(programs["git"], 1);
        EXPECT_GE(programs["curl"], 1);
        ASSERT_TRUE(root) << "the command itself, with its words as given";
        EXPECT_EQ(root->exitStatus, 3);

        // Its connection.
        std::optional<AgentNetworkActivityRunSnapshot> picture;
        for (const auto& snapshot : snapshots) {
            if (snapshot.runID == run.id) {
                picture = snapshot;
            }
        }
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->connections, AgentActivityCapture::traced);
        EXPECT_TRUE(std::ranges::any_of(picture->records, [&](const AgentNetworkActivityRecord& record) {
            return record.remoteAddress == "127.0.0.1" && record.remotePort == server.port();
        })) << picture->records.size();
        // And the datagram it sent without connecting.
        EXPECT_TRUE(std::ranges::any_of(picture->records, [&](const AgentNetworkActivityRecord& record) {
            return record.remotePort == datagramPort && record.networkProtocol == AgentNetworkProtocol::udp;
        })) << picture->records.size();
    }
    ::close(datagrams);

    // A person's own exec at the person's terminal stays the person's: it
    // takes the tool's place, and no agent's run is recorded for it.
    const auto runsBefore = loadRuns().size();
    {
        PersonsShell shell = personsShell();
        const auto typed = shell.type(quorvel + " exec api-key:token -- sh -c 'exit 0'");
        ASSERT_EQ(typed.status, 0) << typed.output << bridge_->output();
    }
    EXPECT_EQ(loadRuns().size(), runsBefore);

    for (const auto& entry : fs::recursive_directory_iterator(journals)) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(fileText(entry.path()).find(secret), std::string::npos) << entry.path();
        }
    }
}

} // namespace
} // namespace quorvel
