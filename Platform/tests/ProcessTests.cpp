/*
 * Runs ordinary system programs such as cat, sh and sleep through runProcess and Process::launch,
 * and checks their output, the way they ended and what they inherited. The local run helper turns
 * a failed launch into an exception, so tests that expect a start read the result directly, while
 * those about launch errors call the library themselves. Tests that signal or change groups work
 * on child processes, so the test process keeps its own state. Exit handlers are waited for by
 * polling atomics with a bound. The last test holds stop signals in forked children and reads the
 * outcome from their wait status.
 */
#include "Platform/Process/Process.hpp"
#include "Platform/Process/StopSignals.hpp"

#include "ProcessTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quorvel::platform {
namespace {

using namespace std::chrono_literals;
using testing::TemporaryFolder;
// Inside this namespace testing means the platform's own test helpers, not the gtest namespace. A
// tool missing from PATH throws, which fails the test that asked for it.
const auto tool = testing::requireTool;

// Only a program that could not be run throws here. One that ran and ended with a nonzero status
// still gives a result, as the ls case below needs.
ProcessResult run(ProcessLaunch launch, ProcessRunOptions options = {}) {
    std::error_code error;
    auto result = runProcess(std::move(launch), options, error);
    if (!result) {
        throw std::system_error(error);
    }
    return *result;
}

TEST(ProcessTests, RunsWithAnArgumentVectorNeverAShell) {
    // Every character reaches the program as written: nothing expands it.
    const auto result =
        run({.executable = tool("printf"), .arguments = {"%s|", "$HOME", "*", "a b", "`id`", ""}});
    EXPECT_TRUE(result.termination.succeeded());
    // printf repeats its format until the arguments run out, so five arguments give five pieces,
    // each closed by a bar. The empty last argument adds only its bar, hence the two at the end.
    EXPECT_EQ(result.standardOutput, "$HOME|*|a b|`id`||");
}

TEST(ProcessTests, StandardInputOutputAndError) {
    // One mebibyte is more than a pipe holds by default on Linux (64 KiB), so input must be
    // written while output is being read. A runner that wrote everything first would block with
    // cat, each waiting for the other.
    const auto echoed = run({.executable = tool("cat")}, {.input = std::string(1 << 20, 'q')});
    EXPECT_EQ(echoed.standardOutput, std::string(1 << 20, 'q'));

    const auto failing = run({.executable = tool("ls"), .arguments = {"/no/such/folder"}});
    EXPECT_EQ(failing.termination.reason, ProcessTermination::Reason::exit);
    EXPECT_NE(failing.termination.status, 0);
    EXPECT_NE(failing.standardError.find("/no/such/folder"), std::string::npos);
    EXPECT_TRUE(failing.standardOutput.empty());
}

// Of 100000 bytes 10 are kept, yet cat must still succeed. The surplus therefore has to be read
// and thrown away: closing the pipe early would end cat with SIGPIPE.
TEST(ProcessTests, OutputBeyondTheLimitIsDropped) {
    const auto result =
        run({.executable = tool("cat")}, {.input = std::string(100000, 'x'), .maximumOutputSize = 10});
    EXPECT_TRUE(result.termination.succeeded());
    EXPECT_EQ(result.standardOutput, "xxxxxxxxxx");
}

TEST(ProcessTests, EnvironmentAndWorkingDirectory) {
    TemporaryFolder folder;
    // The given list replaces the inherited environment instead of adding to it, so env prints
    // this one line and nothing else.
    const auto environment =
        run({.executable = tool("env"), .environment = std::vector<std::string>{"ONLY=this"}});
    EXPECT_EQ(environment.standardOutput, "ONLY=this\n");
    const auto here = run({.executable = tool("pwd"), .workingDirectory = folder.path()});
    EXPECT_EQ(here.standardOutput, folder.path().string() + "\n");
}

TEST(ProcessTests, ProgramsThatCannotStartReportWhy) {
    std::error_code error;
    EXPECT_FALSE(Process::launch({.executable = "/no/such/program"}, error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    // A relative path gets an error of its own, so a caller can tell a bad request from a program
    // that is not there.
    EXPECT_FALSE(Process::launch({.executable = "relative/program"}, error));
    EXPECT_EQ(error, std::errc::invalid_argument);
    EXPECT_FALSE(runProcess({.executable = "/no/such/program"}, {}, error));
}

TEST(ProcessTests, SignalsEndTheProgramAndTheHandlerRunsOnce) {
    std::atomic<int> calls{0};
    std::atomic<int> signal{0};
    std::error_code error;
    auto process = Process::launch({.executable = tool("sleep"), .arguments = {"30"}}, error,
                                   [&](const ProcessTermination& termination) {
                                       // The signal number is stored before the count goes up, so
                                       // whoever sees the count at 1 also sees the number. Both
                                       // are atomic because the test polls them while the handler
                                       // may run on another thread.
                                       signal = termination.status;
                                       ++calls;
                                   });
    ASSERT_TRUE(process) << error.message();
    EXPECT_TRUE(process->isRunning());
    // The timed wait comes back empty after 50 ms, since sleep has 30 seconds to go.
    EXPECT_FALSE(process->waitUntilExit(50ms));
    process->terminate();
    const ProcessTermination termination = process->waitUntilExit();
    EXPECT_EQ(termination, (ProcessTermination{ProcessTermination::Reason::uncaughtSignal, SIGTERM}));
    EXPECT_FALSE(process->isRunning());
    process->terminate(); // nothing left to signal
    // The handler may run after waitUntilExit has returned, so the test gives it up to 100 rounds
    // of 10 ms, one second in all.
    for (int wait = 0; wait < 100 && calls == 0; ++wait) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(signal, SIGTERM);
}

TEST(ProcessTests, ARunningProgramOutlivesItsProcessObject) {
    std::atomic<int> status{-1};
    std::error_code error;
    std::int32_t pid = 0;
    {
        // The inner block destroys the Process object while sleep is still running. The handler
        // refers to status, which is declared outside the block and so is still there when the
        // program ends.
        auto process =
            Process::launch({.executable = tool("sleep"), .arguments = {"0.2"}}, error,
                            [&](const ProcessTermination& termination) { status = termination.status; });
        ASSERT_TRUE(process);
        pid = process->processIdentifier();
    }
    // Signal 0 delivers nothing and only asks whether the process id exists.
    EXPECT_EQ(::kill(pid, 0), 0);
    // The start value -1 means the handler has not run yet. A plain exit then gives 0, while a
    // program killed along with its object would leave a signal number above 0.
    for (int wait = 0; wait < 500 && status < 0; ++wait) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(status, 0);
}

TEST(ProcessTests, TimeoutsKillTheProgram) {
    const auto result = run({.executable = tool("sleep"), .arguments = {"30"}}, {.timeout = 100ms});
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.termination, (ProcessTermination{ProcessTermination::Reason::uncaughtSignal, SIGKILL}));
}

TEST(ProcessTests, WritingToAProgramThatStoppedReadingFails) {
    // true never reads its input, and once it has ended the read end of the pipe is gone. Each
    // write of 128 KiB is also larger than a default pipe, so it could not vanish into the buffer.
    auto process = testing::startWaiting({.executable = tool("true")});
    process->waitUntilExit();
    // Without SIGPIPE handling this would end the test process.
    std::error_code error;
    for (int attempt = 0; attempt < 4 && !error; ++attempt) {
        error = process->writeToStandardInput(std::string(1 << 17, 'x'));
    }
    EXPECT_EQ(error, std::errc::broken_pipe);
}

TEST(ProcessTests, OnlyTheStandardStreamsReachTheChild) {
    // Left open without close-on-exec, as careless code might.
    const int leaked = ::open("/dev/null", O_RDONLY);
    // A number below 3 would be a standard stream, which the child gets anyway, and the test would
    // show nothing.
    ASSERT_GE(leaked, 3);
    const auto result = run({.executable = tool("ls"), .arguments = {"/proc/self/fd"}});
    ::close(leaked);
    // 0, 1, 2 and the folder ls itself opened.
    EXPECT_EQ(result.standardOutput, "0\n1\n2\n3\n");
}

TEST(ProcessTests, TheDescriptorHandedAsThreeReachesTheChildAndNothingElseDoes) {
    int ends[2];
    // The pipe is close-on-exec, so it reaches the child only because the launch hands it over.
    // The 7 bytes fit the buffer, and closing the write end afterwards lets cat see the end of its
    // input.
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ASSERT_EQ(::write(ends[1], "handed\n", 7), 7);
    ::close(ends[1]);
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    const auto read =
        run({.executable = tool("cat"), .arguments = {"/dev/fd/3"}, .descriptorThree = ends[0]});
    // 0, 1, 2, the handed descriptor and the folder ls itself opened.
    const auto listed =
        run({.executable = tool("ls"), .arguments = {"/proc/self/fd"}, .descriptorThree = ends[0]});
    ::close(leaked);
    ::close(ends[0]);
    EXPECT_EQ(read.standardOutput, "handed\n");
    EXPECT_EQ(listed.standardOutput, "0\n1\n2\n3\n4\n");

    std::error_code error;
    // A standard stream cannot be handed over as descriptor 3; the launch refuses it before any
    // program starts.
    EXPECT_FALSE(Process::launch({.executable = tool("true"), .descriptorThree = STDERR_FILENO}, error));
    EXPECT_EQ(error, std::errc::invalid_argument);
}

// In a child of its own, this process takes group 4242 as its effective
// group only, as a set-group-ID program does, and runs `body` there; the
// child's exit status, 2 when the group could not be taken.
int inChildWithEffectiveGroup(const std::function<bool()>& body) {
    const pid_t child = ::fork();
    // The child leaves through _exit on both paths, so it neither runs the test program's exit
    // handlers nor flushes its buffered output a second time.
    if (child == 0) {
        // Real group 0, effective and saved group 4242.
        if (::setresgid(0, 4242, 4242) != 0) {
            ::_exit(2);
        }
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    // -1 covers a failed fork, a failed wait and a child ended by a signal, so none of them passes
    // for the 0, 1 or 2 the child reports. The fork is checked first because waitpid with -1 would
    // wait for any child.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

TEST(ProcessTests, ChildrenNeverInheritAnEffectiveGroup) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to take on another effective group";
    }
    // Looked up before the fork, so a missing tool fails here in the test process.
    const std::filesystem::path id = tool("id");
    // What the child starts must run with the real group again.
    EXPECT_EQ(inChildWithEffectiveGroup([&] {
                  std::error_code error;
                  const auto result = runProcess({.executable = id, .arguments = {"-g"}}, {}, error);
                  // id -g prints the effective group, so 0 shows that the real group has taken the
                  // place of 4242.
                  return result && result->standardOutput == "0\n";
              }),
              0);
}

TEST(ProcessTests, AChildMayKeepTheGroupWhenTheLaunchSaysSo) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to take on another effective group";
    }
    const std::filesystem::path id = tool("id");
    EXPECT_EQ(inChildWithEffectiveGroup([&] {
                  std::error_code error;
                  const auto kept =
                      runProcess({.executable = id, .arguments = {"-g"}, .keepsGroup = true}, {}, error);
                  return kept && kept->standardOutput == "4242\n";
              }),
              0);
}

TEST(ProcessTests, AGroupLeaderTakesItsOwnChildrenAlongWhenSignalled) {
    std::error_code error;
    auto process = Process::launch({.executable = tool("sh"),
                                    .arguments = {"-c", "sleep 30 & echo $!; wait"},
                                    .standardOutput = StandardStream::pipe,
                                    .ownProcessGroup = true},
                                   error);
    ASSERT_TRUE(process) << error.message();
    // A process leads its group when the group id equals its own process id.
    EXPECT_EQ(::getpgid(process->processIdentifier()), process->processIdentifier());
    std::string line;
    char c = 0;
    // Reading stops at the line end. The shell and sleep both hold the pipe open, so waiting for
    // end of file would take the full 30 seconds.
    while (::read(process->standardOutput(), &c, 1) == 1 && c != '\n') {
        line += c;
    }
    const pid_t sleeper = std::stoi(line);
    EXPECT_EQ(::getpgid(sleeper), process->processIdentifier());
    process->kill();
    process->waitUntilExit();
    // The orphaned sleeper is reaped by init; it is gone or a zombie.
    bool gone = false;
    // At most 200 rounds of 10 ms, far less than the sleeper's 30 seconds, so it cannot have ended
    // by itself.
    for (int wait = 0; wait < 200 && !gone; ++wait) {
        std::ifstream file("/proc/" + std::to_string(sleeper) + "/stat");
        const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // In the stat file the state follows the name in parentheses, as in "4711 (sleep) Z". An
        // empty text means the process entry is gone.
        gone = stat.empty() || stat.find(") Z") != std::string::npos;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone);
}

TEST(ProcessTests, FindsExecutablesOnThePath) {
    EXPECT_TRUE(findExecutable("ls"));
    EXPECT_EQ(findExecutable("ls")->filename(), "ls");
    EXPECT_FALSE(findExecutable("no-such-program-of-quorvel"));
    // A name with a slash is not searched for on PATH, even where joining it to a PATH folder
    // would give a real file.
    EXPECT_FALSE(findExecutable("bin/ls"));
    EXPECT_FALSE(findExecutable(""));
}

// A held stop waits for the program: on the descriptor, which reads as
// ready until it is drained, or on a thread of its own, after whose work
// the signal ends the process as it would have. Each in a child, whose
// signals the test's own threads do not share.
TEST(StopSignals, AStopIsTakenWhereTheProgramChooses) {
    const pid_t polled = ::fork();
    ASSERT_GE(polled, 0);
    if (polled == 0) {
        // Must exist before the signal is raised, or SIGTERM would end the child at once. The exit
        // codes 2, 3 and 4 tell which step failed.
        StopSignals signals;
        const int fd = signals.descriptor();
        if (fd < 0 || ::raise(SIGTERM) != 0) {
            ::_exit(2);
        }
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 10000) != 1) {
            ::_exit(3);
        }
        signals.drain();
        ::_exit(::poll(&ready, 1, 0) == 0 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(polled, &status, 0), polled);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    int told[2];
    ASSERT_EQ(::pipe(told), 0);
    const pid_t ended = ::fork();
    ASSERT_GE(ended, 0);
    if (ended == 0) {
        ::close(told[0]);
        const StopSignals signals;
        signals.endAfter([fd = told[1]](int received) {
            const char said = received == SIGTERM ? 't' : '?';
            (void)::write(fd, &said, 1);
        });
        ::kill(::getpid(), SIGTERM);
        // The main thread sleeps up to 10 seconds and takes no part in the stop. Exit code 5 means
        // the signal never ended the process.
        for (int waited = 0; waited < 1000; ++waited) {
            ::usleep(10000);
        }
        ::_exit(5);
    }
    ::close(told[1]);
    char said = 0;
    // The parent has closed its own write end, so a child that dies without a word gives end of
    // file here instead of blocking the test.
    EXPECT_EQ(::read(told[0], &said, 1), 1);
    EXPECT_EQ(said, 't');
    ::close(told[0]);
    ASSERT_EQ(::waitpid(ended, &status, 0), ended);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

} // namespace
} // namespace quorvel::platform
