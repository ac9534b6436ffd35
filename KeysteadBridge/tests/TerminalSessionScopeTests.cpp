/*
 * Tests the text scopes that name a terminal session or an agent's process, from building and
 * parsing them to deciding whether what they name still runs. Parsing is checked with tables of
 * fixed text, and liveness mostly with injected probes, so that the answer depends on the scope
 * alone. The rest uses recorded process tables and real processes: a forked session whose leader
 * exits, a child that gives up root, and a shell on a pseudo-terminal. The last two are skipped
 * when root or the needed programs are not there.
 */
#include "KeysteadBridgeIPC/Caller/TerminalSessionScope.hpp"

#include "Platform/Process/Process.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "Platform/ProcessInfo/RecordedProcessTable.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <grp.h>
#include <regex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quorvel::terminal_session_scope_tests {
namespace {

using namespace std::chrono_literals;
using Scope = TerminalSessionScope;
using std::nullopt;

TEST(TerminalSessionScopeTests, BuildingTerminalScopes) {
    // White space around the device path is trimmed before the scope is built.
    EXPECT_EQ(Scope::ttyScope("  /dev/pts/4\n", 5127), "tty:/dev/pts/4:sid:5127");
    EXPECT_EQ(Scope::ttyScope("/dev/pts/4", nullopt), "tty:/dev/pts/4");
    // Building does not check the range of the session number; `liveness` deals with values such
    // as -3 later.
    EXPECT_EQ(Scope::ttyScope("/dev/pts/4", -3), "tty:/dev/pts/4:sid:-3");
    // A path that is blank after trimming gives no scope at all, even with a valid session number.
    EXPECT_EQ(Scope::ttyScope(" \t\n", 5127), nullopt);
    EXPECT_EQ(Scope::ttyScope(nullopt, 5127), nullopt);
}

TEST(TerminalSessionScopeTests, ReadingTerminalScopes) {
    struct Case {
        std::optional<std::string_view> scope;
        // Empty means the text is no terminal scope: the prefix differs, if only in case, or the
        // path is empty or blank. A bad session number alone does not reject the scope; it only
        // leaves the session out.
        std::optional<TerminalSessionComponents> components;
    };
    // What follows `:sid:` must be a signed 32-bit number with no space before it. So `-3` and
    // `+7` are read, while 2147483648, one past the maximum, is dropped. The split is at the first
    // `:sid:`: in `tty:a:sid:1:sid:2` the path is `a` and the remainder `1:sid:2` is not a number.
    const std::vector<Case> cases = {
        {"tty:/dev/pts/4", TerminalSessionComponents{"/dev/pts/4", nullopt}},
        {" tty:/dev/pts/4:sid:5127 ", TerminalSessionComponents{"/dev/pts/4", 5127}},
        {"tty:/dev/pts/4:sid:", TerminalSessionComponents{"/dev/pts/4", nullopt}},
        {"tty:/dev/pts/4:sid:abc", TerminalSessionComponents{"/dev/pts/4", nullopt}},
        {"tty:/dev/pts/4:sid: 5127", TerminalSessionComponents{"/dev/pts/4", nullopt}},
        {"tty:/dev/pts/4:sid:-3", TerminalSessionComponents{"/dev/pts/4", -3}},
        {"tty:/dev/pts/4:sid:+7", TerminalSessionComponents{"/dev/pts/4", 7}},
        {"tty:/dev/pts/4:sid:2147483648", TerminalSessionComponents{"/dev/pts/4", nullopt}},
        {"tty:a:sid:1:sid:2", TerminalSessionComponents{"a", nullopt}},
        {"tty:", nullopt},
        {"tty:   ", nullopt},
        {"tty::sid:5127", nullopt},
        {"TTY:/dev/pts/4", nullopt},
        {"agent:x:pid:5", nullopt},
        {nullopt, nullopt},
    };
    for (const Case& entry : cases) {
        EXPECT_EQ(Scope::components(entry.scope), entry.components) << entry.scope.value_or("(none)");
    }
}

TEST(TerminalSessionScopeTests, ReadingAgentScopes) {
    struct Case {
        std::string_view scope;
        std::optional<std::int32_t> pid;
    };
    // The number may follow `pid` or `sid` and comes back the same way for both. The agent's name
    // must be present and hold no colon, which rules out `agent:a:b:pid:812` and
    // `agent:x:sid:12:pid:34`. Ids 0 and 1 are refused although they parse as numbers.
    const std::vector<Case> cases = {
        {"agent:runner-7:pid:812", 812},    {"agent:runner-7:sid:640", 640},
        {" agent:runner-7:pid:812\n", 812}, {"agent:a:b:pid:812", nullopt},
        {"agent::pid:812", nullopt},        {"agent:x:pid:1", nullopt},
        {"agent:x:pid:0", nullopt},         {"agent:x:sid:12:pid:34", nullopt},
        {"agent:pid:5", nullopt},           {"Agent:x:pid:5", nullopt},
        {"tty:/dev/pts/4:sid:5", nullopt},
    };
    for (const Case& entry : cases) {
        EXPECT_EQ(Scope::agentProcessID(entry.scope), entry.pid) << entry.scope;
    }
}

TEST(TerminalSessionScopeTests, Liveness) {
    const auto alive = [](platform::ProcessID pid) { return pid == 5127 || pid == 812; };
    EXPECT_EQ(Scope::liveness("tty:/dev/pts/4:sid:5127", alive), TerminalSessionLiveness::active);
    EXPECT_EQ(Scope::liveness("tty:/dev/pts/4:sid:5128", alive), TerminalSessionLiveness::closed);
    // With no session number there is nothing to ask about, so the answer is `unknown` and not
    // `closed`.
    EXPECT_EQ(Scope::liveness("tty:/dev/pts/4", alive), TerminalSessionLiveness::unknown);
    // The probe says false for 1 and for -5, which would otherwise mean `closed`. Getting
    // `unknown` shows that ids below 2 are ruled out whatever the probe says.
    EXPECT_EQ(Scope::liveness("tty:/dev/pts/4:sid:1", alive), TerminalSessionLiveness::unknown);
    EXPECT_EQ(Scope::liveness("tty:/dev/pts/4:sid:-5", alive), TerminalSessionLiveness::unknown);
    EXPECT_EQ(Scope::liveness("agent:runner-7:pid:812", alive), TerminalSessionLiveness::active);
    EXPECT_EQ(Scope::liveness("cli", alive), TerminalSessionLiveness::unknown);
    EXPECT_EQ(Scope::liveness(nullopt, alive), TerminalSessionLiveness::unknown);
    // Without a probe the system is asked.
    const std::string own = "agent:test:pid:" + std::to_string(::getpid());
    EXPECT_EQ(Scope::liveness(own), TerminalSessionLiveness::active);
}

// An agent's session without a terminal ends with its last process, not
// with its leader; a terminal's session and an agent's own process end
// with the one process they name.
TEST(TerminalSessionScopeTests, AnAgentsSessionOutlivesItsLeader) {
    const auto none = [](platform::ProcessID) { return false; };
    // Both 640 and 5128 have members here on purpose. The terminal row and the `pid` row would
    // come out active if the member probe were consulted for them, so `closed` proves that it does
    // not count there.
    const auto members = [](platform::ProcessID session) { return session == 640 || session == 5128; };
    const auto nobody = [](platform::ProcessID) { return false; };
    struct Case {
        std::string_view scope;
        bool othersRun;
        TerminalSessionLiveness expected;
    };
    const std::vector<Case> cases = {
        {"agent:quorvel:sid:640", true, TerminalSessionLiveness::active},
        {"agent:quorvel:sid:640", false, TerminalSessionLiveness::closed},
        {"tty:/dev/pts/4:sid:5128", true, TerminalSessionLiveness::closed},
        {"agent:runner-7:pid:640", true, TerminalSessionLiveness::closed},
    };
    for (const Case& entry : cases) {
        // The two lambdas have different types; wrapping each in `ProcessProbe` gives the
        // conditional expression one common type.
        EXPECT_EQ(
            Scope::liveness(entry.scope, none,
                            entry.othersRun ? Scope::ProcessProbe(members) : Scope::ProcessProbe(nobody)),
            entry.expected)
            << entry.scope << (entry.othersRun ? " with others running" : "");
    }

    // A real session whose leader has gone, its one other process held on
    // a pipe until this test lets it end.
    int hold[2];
    // No byte is ever written to this pipe. The signal is its end of file, which comes when the
    // last write end is closed.
    int ready[2];
    ASSERT_EQ(::pipe(hold), 0);
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t leader = ::fork();
    ASSERT_GE(leader, 0);
    // The child closes its copy of the write end of `hold` before forking again. Otherwise the
    // member would inherit it, keep its own pipe open and never see the end of file it waits for.
    if (leader == 0) {
        ::close(hold[1]);
        ::close(ready[0]);
        // The new session takes the leader's pid as its id, which is why the scope below can be
        // built from `leader`.
        if (::setsid() < 0) {
            ::_exit(2);
        }
        // The member inherits the session and blocks on `hold`, while the leader exits at once.
        // Both leave through `_exit`, so that no exit handlers or buffered output copied from the
        // test process run twice.
        if (::fork() == 0) {
            ::close(ready[1]);
            char byte = 0;
            (void)!::read(hold[0], &byte, 1);
            ::_exit(0);
        }
        ::_exit(0);
    }
    ::close(hold[0]);
    ::close(ready[1]);
    int status = 0;
    // Waiting also reaps the leader. Until then it would stay as a zombie holding its pid, and the
    // check that the process no longer exists would fail.
    ASSERT_EQ(::waitpid(leader, &status, 0), leader);
    // Once the member has closed its end, it runs in the session.
    char byte = 0;
    // The read returns 0 only after three write ends are gone: the parent's, the leader's, closed
    // by its exit, and the member's.
    EXPECT_EQ(::read(ready[0], &byte, 1), 0);
    ::close(ready[0]);
    const std::string scope = "agent:quorvel:sid:" + std::to_string(leader);
    EXPECT_FALSE(platform::ProcessInfo::processExists(leader));
    EXPECT_EQ(Scope::liveness(scope), TerminalSessionLiveness::active);
    ::close(hold[1]);
    // Closing `hold` lets the member end, but it does so in its own time and is reaped by another
    // process. The loop therefore polls for up to ten seconds, and the check after it decides the
    // result.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (Scope::liveness(scope) != TerminalSessionLiveness::closed &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(Scope::liveness(scope), TerminalSessionLiveness::closed);
}

TEST(TerminalSessionScopeTests, AnotherUsersProcessIsAlive) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to look at a process as another user";
    }
    // A child that drops to another user sees this root-owned process only
    // through EPERM; it still counts as alive.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const pid_t parent = ::getppid();
        // The order matters: groups go first and the user id last, because a process that has
        // given up root may no longer change its groups. Exit code 2 tells a failed setup apart
        // from a failed check, which gives 1.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0) {
            ::_exit(2);
        }
        errno = 0;
        // Signal 0 delivers nothing and only tests access. Confirming the refusal first ensures
        // that `active` is reached through EPERM and not through a permitted call.
        const bool refused = ::kill(parent, 0) != 0 && errno == EPERM;
        const bool active =
            Scope::liveness("agent:other:pid:" + std::to_string(parent)) == TerminalSessionLiveness::active;
        ::_exit(refused && active ? 0 : 1);
    }
    int status = 0;
    // The child reports through its exit status, since a failed expectation inside it would not
    // reach this process.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(TerminalSessionScopeTests, NearestScopeWalksUpTheTree) {
    int asked = 0;
    const auto noScope = [&](platform::ProcessID) -> std::optional<std::string> {
        ++asked;
        return nullopt;
    };
    // Parents run 5, 6, 5 and so on. The walk stops at a process it has already seen, so two are
    // asked although the limit is 8.
    const auto cycle = [](platform::ProcessID pid) -> std::optional<platform::ProcessID> {
        return pid == 5 ? 6 : 5;
    };
    EXPECT_EQ(Scope::nearestScope(5, 8, noScope, cycle), nullopt);
    EXPECT_EQ(asked, 2);

    asked = 0;
    // This chain has no end, so only the limit stops it: processes 100 to 107 are asked, eight in
    // all.
    const auto up = [](platform::ProcessID pid) -> std::optional<platform::ProcessID> { return pid + 1; };
    EXPECT_EQ(Scope::nearestScope(100, 8, noScope, up), nullopt);
    EXPECT_EQ(asked, 8);

    const auto scopeAt103 = [](platform::ProcessID pid) -> std::optional<std::string> {
        return pid == 103 ? std::optional<std::string>("tty:/dev/pts/1:sid:103") : nullopt;
    };
    EXPECT_EQ(Scope::nearestScope(100, 8, scopeAt103, up), "tty:/dev/pts/1:sid:103");
    // The limit counts the starting process. Three steps cover 100, 101 and 102, one short of 103,
    // whereas the limit of 8 above reaches it.
    EXPECT_EQ(Scope::nearestScope(100, 3, scopeAt103, up), nullopt);
    EXPECT_EQ(Scope::nearestScope(1, 8, scopeAt103, up), nullopt);
}

TEST(TerminalSessionScopeTests, ProcessFactsFromATable) {
    platform::RecordedProcessTable table;
    table.add(
        {.pid = 640, .parent = 600, .session = 640, .startTime = 1797518421, .controllingTerminal = "pts/3"});
    // This process is not the session leader. Its scope carries the session id 640 rather than its
    // own pid 812.
    table.add({.pid = 812, .parent = 640, .session = 640, .controllingTerminal = "pts/3"});
    // Parent 0 is reported as no parent, and a process without a controlling terminal has no
    // scope.
    table.add({.pid = 900, .parent = 0, .session = 900});
    // A process recorded as its own parent is also reported as having none, so a walk cannot get
    // stuck on it.
    table.add({.pid = 901, .parent = 901});
    EXPECT_EQ(Scope::scopeForProcess(812, table), "tty:/dev/pts/3:sid:640");
    EXPECT_EQ(Scope::controllingTerminalPath(812, table), "/dev/pts/3");
    EXPECT_EQ(Scope::scopeForProcess(900, table), nullopt);
    EXPECT_EQ(processStartTime(640, table), 1797518421u);
    EXPECT_EQ(processStartTime(7, table), nullopt);
    EXPECT_EQ(parentProcessID(812, table), 640);
    EXPECT_EQ(parentProcessID(900, table), nullopt);
    EXPECT_EQ(parentProcessID(901, table), nullopt);
}

// A person's shell in a terminal: bash on a pseudo-terminal that `script`
// opens, as a terminal window would.
class ShellInATerminal : public ::testing::Test {
protected:
    void SetUp() override {
        const auto script = platform::findExecutable("script");
        const auto bash = platform::findExecutable("bash");
        if (!script || !bash) {
            GTEST_SKIP() << "needs script (bsdutils) and bash";
        }
        std::error_code error;
        // `script` runs the shell named in `SHELL`, and `/dev/null` takes the recording. The home
        // directory does not exist, which keeps a user's own startup files from changing what the
        // shell prints.
        script_ = platform::Process::launch(
            {.executable = *script,
             .arguments = {"--quiet", "--return", "/dev/null"},
             .environment = std::vector<std::string>{"SHELL=" + bash->string(), "HOME=/nonexistent", "PS1=$ ",
                                                     "TERM=dumb"},
             .standardInput = platform::StandardStream::pipe,
             .standardOutput = platform::StandardStream::pipe,
             .standardError = platform::StandardStream::null},
            error);
        ASSERT_TRUE(script_) << error.message();
        // The shell has to tell its pid itself, because `script_` is the process of `script` and
        // not of the shell inside it. The write yields a false value on success.
        ASSERT_FALSE(script_->writeToStandardInput("echo SHELLPID=$$\n"));
        // The terminal may echo the typed line, `SHELLPID=$$`, before the shell answers. Asking
        // for digits after the equals sign skips that echo.
        const std::regex pattern("SHELLPID=([0-9]+)");
        std::string output;
        std::smatch match;
        char buffer[4096];
        // The answer can arrive in several pieces, so output is collected until the pattern
        // matches. End of file or a read error fails the setup instead of looping forever.
        while (!std::regex_search(output, match, pattern)) {
            const ssize_t count = ::read(script_->standardOutput(), buffer, sizeof buffer);
            ASSERT_GT(count, 0) << "the shell said nothing: " << output;
            output.append(buffer, static_cast<std::size_t>(count));
        }
        shell_ = std::stoi(match[1].str());
    }

    void TearDown() override {
        // This also runs when `SetUp` skipped the test or the launch failed; the pointer is then
        // null.
        if (script_) {
            script_->kill();
            script_->waitUntilExit(10s);
        }
    }

    void exitShell() {
        ASSERT_FALSE(script_->writeToStandardInput("exit\n"));
        // `script` ends after its shell does, so waiting for it ensures that the shell is gone
        // before liveness is asked again.
        ASSERT_TRUE(script_->waitUntilExit(10s));
    }

    std::unique_ptr<platform::Process> script_;
    platform::ProcessID shell_ = 0;
};

TEST_F(ShellInATerminal, TheShellsScopeNamesItsTerminalAndSession) {
    const platform::ProcessInfo processes;
    const auto terminal = Scope::terminalDeviceName(shell_, processes);
    ASSERT_TRUE(terminal);
    EXPECT_TRUE(std::regex_match(*terminal, std::regex("pts/[0-9]+"))) << *terminal;
    // A second route to the same answer: the shell's standard input, as `/proc` shows it, is the
    // device that was reported.
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(shell_) + "/fd/0"),
              "/dev/" + *terminal);
    // The shell leads the session that `script` made for it.
    EXPECT_EQ(Scope::sessionID(shell_, processes), shell_);
    const auto scope = Scope::scopeForProcess(shell_, processes);
    EXPECT_EQ(scope, "tty:/dev/" + *terminal + ":sid:" + std::to_string(shell_));
    EXPECT_EQ(Scope::liveness(scope), TerminalSessionLiveness::active);

    exitShell();
    EXPECT_EQ(Scope::liveness(scope), TerminalSessionLiveness::closed);
}

} // namespace
} // namespace quorvel::terminal_session_scope_tests
