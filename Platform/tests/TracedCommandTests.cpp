#include "Platform/ProcessTrace/TracedCommand.hpp"

#include "ProcessTestSupport.hpp"
#include "TestSupport/TracingRefused/TracingRefusal.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::platform {
namespace {

using namespace std::chrono_literals;
using Kind = TraceEvent::Kind;

struct Followed {
    TracedCommand::Ending ending;
    std::vector<TraceEvent> events;
    bool followed = false;
    bool connections = false;

    std::vector<TraceEvent> of(Kind kind) const {
        std::vector<TraceEvent> found;
        std::copy_if(events.begin(), events.end(), std::back_inserter(found),
                     [&](const TraceEvent& event) { return event.kind == kind; });
        return found;
    }
    // The argument lists of the programs started, in order.
    std::vector<std::vector<std::string>> programs() const {
        std::vector<std::vector<std::string>> started;
        for (const TraceEvent& event : of(Kind::executed)) {
            started.push_back(event.arguments);
        }
        return started;
    }
};

Followed follow(TracedLaunch launch) {
    TracedCommand command(std::move(launch));
    Followed followed;
    followed.followed = command.followsProcesses();
    followed.connections = command.seesConnections();
    followed.ending = command.follow([&](const TraceEvent& event) { followed.events.push_back(event); });
    return followed;
}

// A loopback TCP listener of the test's own.
struct Listener {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::uint16_t port = 0;
    Listener() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 16) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on loopback");
        }
        port = ntohs(address.sin_port);
    }
    ~Listener() { ::close(fd); }
    bool accepts(std::chrono::milliseconds within) const {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(within.count())) != 1) {
            return false;
        }
        const int accepted = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted >= 0) {
            ::close(accepted);
        }
        return accepted >= 0;
    }
};

TEST(TracedCommandTests, EveryShortProcessIsSeenWithItsArgumentsAndEnd) {
    const std::string script =
        "cd /; for i in 1 2 3 4 5 6 7 8 9 10; do /bin/true; done; /bin/echo \"$TOKEN\" "
        ">/dev/null; sh -c 'exec /bin/echo done' >/dev/null; exit 7";
    TracedLaunch launch{{"sh", "-c", script}};
    launch.environment.emplace_back("TOKEN", SecretBytes(std::string_view("t0k3n")));
    const Followed followed = follow(std::move(launch));
    ASSERT_TRUE(followed.followed);
    EXPECT_EQ(followed.ending.status, 7);
    EXPECT_FALSE(followed.ending.startFailure);
    EXPECT_TRUE(followed.ending.survivors.empty());

    const auto programs = followed.programs();
    ASSERT_FALSE(programs.empty());
    EXPECT_EQ(programs.front(), (std::vector<std::string>{"sh", "-c", script}));
    EXPECT_EQ(std::count(programs.begin(), programs.end(), std::vector<std::string>{"/bin/true"}), 10);
    // The value reached the program's environment, not its arguments.
    EXPECT_EQ(std::count(programs.begin(), programs.end(), std::vector<std::string>{"/bin/echo", "t0k3n"}),
              1);
    // A program that replaces its shell is a second start of one process.
    EXPECT_EQ(std::count(programs.begin(), programs.end(), std::vector<std::string>{"/bin/echo", "done"}), 1);

    // Each process is announced before it runs a program and ends once;
    // the command's own end is its exit status.
    std::map<std::int32_t, int> spawned;
    std::map<std::int32_t, int> ended;
    const std::int32_t root = followed.of(Kind::executed).front().pid;
    for (const TraceEvent& event : followed.events) {
        if (event.kind == Kind::spawned) {
            EXPECT_FALSE(ended.contains(event.pid));
            ++spawned[event.pid];
            EXPECT_GT(event.startTime, 0u);
            EXPECT_GT(event.parent, 0);
        } else if (event.kind == Kind::executed) {
            EXPECT_TRUE(event.pid == root || spawned.contains(event.pid)) << event.pid;
            // Read where the program started: after the script's cd for all
            // but the script itself.
            EXPECT_EQ(event.workingDirectory == std::optional<std::string>("/"), event.pid != root);
            EXPECT_TRUE(event.executablePath && event.executablePath->starts_with("/"));
        } else if (event.kind == Kind::exited) {
            ++ended[event.pid];
        }
    }
    EXPECT_EQ(spawned.size(), 12u);
    for (const auto& [pid, count] : spawned) {
        EXPECT_EQ(count, 1);
        EXPECT_EQ(ended[pid], 1) << pid;
    }
    const auto exits = followed.of(Kind::exited);
    ASSERT_FALSE(exits.empty());
    EXPECT_EQ(exits.back().status, 7);
}

TEST(TracedCommandTests, TheExitStatusAndStartFailuresPassThroughUnchanged) {
    for (const bool trace : {true, false}) {
        SCOPED_TRACE(trace);
        EXPECT_EQ(follow({{"sh", "-c", "exit 0"}, {}, trace}).ending.status, 0);
        EXPECT_EQ(follow({{"sh", "-c", "exit 255"}, {}, trace}).ending.status, 255);
        EXPECT_EQ(follow({{"sh", "-c", "kill -KILL $$"}, {}, trace}).ending.status, 128 + SIGKILL);
        const Followed missing = follow({{"/nonexistent/program"}, {}, trace});
        EXPECT_EQ(missing.ending.startFailure, std::optional<int>(ENOENT));
        EXPECT_TRUE(missing.of(Kind::executed).empty());
    }
    TracedCommand untraced({{"/nonexistent/program"}, {}, false});
    EXPECT_FALSE(untraced.followsProcesses());
    EXPECT_EQ(untraced.awaitStart(), std::optional<int>(ENOENT));
    EXPECT_EQ(untraced.follow([](const TraceEvent&) {}).status, 127);
}

TEST(TracedCommandTests, ConnectionsAreSeenWithTheirDestinationAndGoThrough) {
    const Listener listener;
    const std::string port = std::to_string(listener.port);
    const Followed followed =
        follow({{"bash", "-c",
                 "exec 3<>/dev/tcp/127.0.0.1/" + port + " && exec 4<>/dev/udp/127.0.0.1/9 && echo ok >&3"}});
    ASSERT_TRUE(followed.followed);
    if (!followed.connections) {
        GTEST_SKIP() << "the kernel holds no connect() for this process to see";
    }
    EXPECT_EQ(followed.ending.status, 0);
    EXPECT_TRUE(listener.accepts(5s));
    const auto connections = followed.of(Kind::connected);
    ASSERT_EQ(connections.size(), 2u);
    // The socket's descriptor is the lowest one free in bash, which depends
    // on what the test itself was started with: only that it is one counts.
    ASSERT_TRUE(connections[0].connection && connections[1].connection);
    auto tcp = *connections[0].connection;
    auto udp = *connections[1].connection;
    EXPECT_GE(tcp.descriptor, 3);
    EXPECT_GE(udp.descriptor, 3);
    tcp.descriptor = udp.descriptor = -1;
    EXPECT_EQ(tcp, (TracedConnection{-1, "127.0.0.1", listener.port, false}));
    EXPECT_EQ(udp, (TracedConnection{-1, "127.0.0.1", 9, true}));
    EXPECT_EQ(connections[0].pid, followed.of(Kind::executed).front().pid);
    EXPECT_GT(connections[0].startTime, 0u);
}

// What outlives the command is followed on to its end as the command was:
// its programs, its connection and its end are seen, after the command's.
TEST(TracedCommandTests, WhatOutlivesTheCommandIsFollowedToItsEnd) {
    const Listener listener;
    const std::string port = std::to_string(listener.port);
    const Followed followed = follow({{"bash", "-c",
                                       "(sleep 0.5; exec 3<>/dev/tcp/127.0.0.1/" + port +
                                           "; /bin/echo after) </dev/null >/dev/null 2>&1 & "
                                           "exit 4"}});
    ASSERT_TRUE(followed.followed);
    EXPECT_EQ(followed.ending.status, 4);
    // The subshell, and the sleep it may have started already.
    ASSERT_FALSE(followed.ending.survivors.empty());
    const std::int32_t root = followed.of(Kind::executed).front().pid;
    const auto rootEnd =
        std::find_if(followed.events.begin(), followed.events.end(), [&](const TraceEvent& event) {
            return event.kind == Kind::exited && event.pid == root;
        });
    ASSERT_NE(rootEnd, followed.events.end());
    EXPECT_EQ(rootEnd->status, 4);
    const auto after = std::find_if(rootEnd, followed.events.end(), [](const TraceEvent& event) {
        return event.kind == Kind::executed &&
               event.arguments == std::vector<std::string>{"/bin/echo", "after"};
    });
    EXPECT_NE(after, followed.events.end());
    std::set<std::int32_t> ended;
    for (const TraceEvent& event : followed.events) {
        if (event.kind == Kind::exited) {
            ended.insert(event.pid);
        }
    }
    for (const pid_t survivor : followed.ending.survivors) {
        EXPECT_NE(survivor, root);
        EXPECT_TRUE(ended.contains(survivor)) << survivor;
    }
    if (followed.connections) {
        EXPECT_TRUE(listener.accepts(10s));
        const auto connections = followed.of(Kind::connected);
        ASSERT_EQ(connections.size(), 1u);
        EXPECT_NE(connections.front().pid, root);
        EXPECT_TRUE(std::find(followed.ending.survivors.begin(), followed.ending.survivors.end(),
                              connections.front().pid) != followed.ending.survivors.end());
    }
}

// A terminate the runner is sent once the command has ended reaches what
// still runs of its tree, as it reached the command before.
TEST(TracedCommandTests, ATerminateAfterTheCommandEndedReachesWhatOutlivesIt) {
    int ended[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ended, O_CLOEXEC), 0);
    const pid_t runner = ::fork();
    ASSERT_GE(runner, 0);
    if (runner == 0) {
        ::close(ended[0]);
        TracedCommand command(
            {{"sh", "-c",
              "(trap 'exit 7' TERM; while :; do sleep 0.05; done) </dev/null >/dev/null 2>&1 & "
              "exit 0"}});
        if (!command.followsProcesses()) {
            ::_exit(100);
        }
        bool sawSeven = false;
        bool commandEnded = false;
        // The survivor's trap is set before its first sleep.
        bool trapSet = false;
        bool told = false;
        const auto ending = command.follow([&](const TraceEvent& event) {
            if (event.kind == Kind::executed && !event.arguments.empty() &&
                event.arguments.front() == "sleep") {
                trapSet = true;
            } else if (event.kind == Kind::exited && event.pid == command.pid()) {
                commandEnded = true;
            } else if (event.kind == Kind::exited && event.status == 7) {
                sawSeven = true;
            }
            if (commandEnded && trapSet && !told) {
                told = true;
                (void)::write(ended[1], "e", 1);
            }
        });
        ::_exit(ending.status == 0 && sawSeven ? 0 : 101);
    }
    ::close(ended[1]);
    pollfd wait{ended[0], POLLIN, 0};
    const bool commandEnded = ::poll(&wait, 1, 10000) == 1;
    ::close(ended[0]);
    if (commandEnded) {
        EXPECT_EQ(::kill(runner, SIGTERM), 0);
    } else {
        ::kill(runner, SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(runner, &status, 0), runner);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 100) {
        GTEST_SKIP() << "this process may not follow another";
    }
    EXPECT_TRUE(commandEnded);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// What a program of the tree tries to leave the trace or end its follower
// by, each with the value in its environment: a child made untraced is
// refused, a signal that would end the follower ends its sender first, and
// what ordinary programs do to start others still works. All of it is
// collected by a process of the test's own, so that a child that left the
// tree would be waited for and be seen.
TEST(TracedCommandTests, NothingOfTheTreeLeavesTheTraceOrRunsOnPastAKillOfTheFollower) {
    struct Case {
        std::string mode;
        // The follower is killed by it.
        bool ends;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"clone", true, {"clone refused EPERM"}},
        {"clone3", true, {"clone3 refused ENOSYS", "clone refused EPERM"}},
        {"clone32", true, {"clone32 refused ENOSYS"}},
        {"uring", false, {"io_uring_setup refused ENOSYS"}},
        {"procfd", true, {}},
        {"thread", true, {}},
        {"pidfd", false, {"pidfd_open refused EPERM"}},
        {"spawn", false, {"spawned", "forked", "threaded"}},
    };
    const testing::TemporaryFolder folder;
    for (const Case& tried : cases) {
        SCOPED_TRACE(tried.mode);
        const std::string written = (folder.path() / tried.mode).string();
        const pid_t keeper = ::fork();
        ASSERT_GE(keeper, 0);
        if (keeper == 0) {
            (void)::prctl(PR_SET_CHILD_SUBREAPER, 1);
            const pid_t runner = ::fork();
            if (runner == 0) {
                TracedLaunch launch{{QUORVEL_UNTRACED_CHILD, tried.mode, written}};
                launch.environment.emplace_back("TOKEN", SecretBytes(std::string_view("t0k3n")));
                TracedCommand command(std::move(launch));
                if (!command.followsProcesses() || !command.seesConnections()) {
                    ::_exit(100);
                }
                ::_exit(command.follow([](const TraceEvent&) {}).status);
            }
            int runnerStatus = 0;
            int status = 0;
            for (pid_t ended = 0; (ended = ::waitpid(-1, &status, 0)) > 0;) {
                if (ended == runner) {
                    runnerStatus = status;
                }
            }
            if (WIFEXITED(runnerStatus)) {
                ::_exit(WEXITSTATUS(runnerStatus));
            }
            ::_exit(WTERMSIG(runnerStatus) == SIGKILL ? 99 : 102);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(keeper, &status, 0), keeper);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 100) {
            GTEST_SKIP() << "the tree is not followed here, or its calls not held";
        }
        std::ifstream file(written);
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);) {
            lines.push_back(line);
        }
        if (tried.mode == "thread" && lines == std::vector<std::string>{"no other thread"}) {
            continue;
        }
        EXPECT_EQ(WEXITSTATUS(status), tried.ends ? 99 : 0);
        EXPECT_EQ(lines, tried.lines);
    }
}

TEST(TracedCommandTests, SignalsAreHandedOnAndAStopStopsTheRunnerUntilContinued) {
    // The runner is a process of the test's own, leading a group as a job of
    // a shell would, so that its stop and continuation can be watched.
    const pid_t runner = ::fork();
    ASSERT_GE(runner, 0);
    if (runner == 0) {
        ::setpgid(0, 0);
        TracedCommand command(
            {{"sh", "-c", "trap 'exit 9' TERM; kill -TSTP $$; while :; do sleep 0.05; done"}});
        const auto ending = command.follow([](const TraceEvent&) {});
        ::_exit(command.followsProcesses() ? ending.status : 100);
    }
    ::setpgid(runner, runner);
    int status = 0;
    ASSERT_EQ(::waitpid(runner, &status, WUNTRACED), runner);
    ASSERT_TRUE(WIFSTOPPED(status)) << status;
    // As the shell's fg does: the whole job goes on.
    // The shell's trap is set before it stops, so the terminate reaches it
    // however long the job takes to go on.
    ASSERT_EQ(::kill(-runner, SIGCONT), 0);
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(::kill(runner, SIGTERM), 0);
    ASSERT_EQ(::waitpid(runner, &status, 0), runner);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 9);
}

// What a shell opened for a program shows at its start, what a program
// still holds at its end.
TEST(TracedCommandTests, TheFilesAProcessHoldsAsItStartsAndEndsAreToldWithThose) {
    const testing::TemporaryFolder folder;
    const std::string redirected = (folder.path() / "out.txt").string();
    const std::string held = (folder.path() / "held.txt").string();
    const Followed followed = follow(
        {{"sh", "-c", "cat >'" + redirected + "' </dev/null; exec 3>'" + held + "'; /bin/true; exit 0"}});
    ASSERT_TRUE(followed.followed);
    const auto holds = [](const TraceEvent& event, const std::string& path) {
        return std::find(event.openPaths.begin(), event.openPaths.end(), path) != event.openPaths.end();
    };
    const auto started = followed.of(Kind::executed);
    const auto cat = std::find_if(started.begin(), started.end(), [](const TraceEvent& event) {
        return event.arguments == std::vector<std::string>{"cat"};
    });
    ASSERT_NE(cat, started.end());
    EXPECT_TRUE(holds(*cat, redirected)) << ::testing::PrintToString(cat->openPaths);
    EXPECT_FALSE(holds(started.front(), redirected));
    const auto exits = followed.of(Kind::exited);
    ASSERT_FALSE(exits.empty());
    EXPECT_TRUE(holds(exits.back(), held)) << ::testing::PrintToString(exits.back().openPaths);
    EXPECT_FALSE(holds(exits.back(), redirected));
}

TEST(TracedCommandTests, WorkBesideRunsWhileTheCommandRunsAndNeverAfter) {
    TracedCommand command({{"sleep", "0.3"}});
    if (!command.seesConnections()) {
        GTEST_SKIP() << "the kernel holds no connect() for this process to see";
    }
    std::atomic<bool> ended{false};
    std::atomic<bool> calledWhileRunning{false};
    std::atomic<bool> calledAfter{false};
    const auto ending = command.follow([](const TraceEvent&) {},
                                       {20ms, [&] { (ended ? calledAfter : calledWhileRunning) = true; }});
    ended = true;
    EXPECT_EQ(ending.status, 0);
    EXPECT_TRUE(calledWhileRunning);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(calledAfter);
}

// Where no process may trace another, the command runs untraced and its
// connect() calls, which the kernel holds for this process all the same,
// go through.
// Killed while its command runs, the follower takes the command's whole
// tree with it: nothing of it runs on with what it was given. The kernel
// ends the tree as the follower's end completes, a moment after the kill
// returns.
TEST(TracedCommandTests, KillingTheFollowerEndsTheWholeTree) {
    const testing::TemporaryFolder folder;
    const std::string written = (folder.path() / "after-the-kill").string();
    // Stays for whatever the follower leaves: it collects it, so the test
    // knows when all of it has ended.
    const pid_t keeper = ::fork();
    ASSERT_GE(keeper, 0);
    if (keeper == 0) {
        (void)::prctl(PR_SET_CHILD_SUBREAPER, 1);
        const pid_t runner = ::fork();
        if (runner == 0) {
            // The write right after the kill as well: the follower ends
            // its sender before the kill goes on.
            TracedCommand command(
                {{"sh", "-c",
                  "(sleep 0.3; echo canary >" + written + ") & kill -9 $PPID; echo canary >>" + written +
                      "; sleep 0.1; echo canary >>" + written}});
            if (!command.followsProcesses()) {
                ::_exit(100);
            }
            (void)command.follow([](const TraceEvent&) {});
            ::_exit(0);
        }
        int runnerStatus = 0;
        int status = 0;
        for (pid_t ended = 0; (ended = ::waitpid(-1, &status, 0)) > 0;) {
            if (ended == runner) {
                runnerStatus = status;
            }
        }
        ::_exit(WIFEXITED(runnerStatus) ? WEXITSTATUS(runnerStatus)
                                        : (WTERMSIG(runnerStatus) == SIGKILL ? 0 : 102));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(keeper, &status, 0), keeper);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::ifstream after(written);
    const std::string held((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>());
    EXPECT_EQ(held.find("canary"), std::string::npos) << held;
}

TEST(TracedCommandTests, WhereTracingIsRefusedTheCommandRunsAndConnectsUntraced) {
    const Listener listener;
    const pid_t runner = ::fork();
    ASSERT_GE(runner, 0);
    if (runner == 0) {
        if (quorvelRefuseTracing() != 0) {
            ::_exit(100);
        }
        TracedCommand command(
            {{"bash", "-c",
              "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(listener.port) + " && echo ok >&3 && exit 5"}});
        if (command.followsProcesses() || command.seesConnections()) {
            ::_exit(101);
        }
        ::_exit(command.follow([](const TraceEvent&) {}).status);
    }
    EXPECT_TRUE(listener.accepts(10s));
    int status = 0;
    ASSERT_EQ(::waitpid(runner, &status, 0), runner);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 5);
}

} // namespace
} // namespace quorvel::platform
