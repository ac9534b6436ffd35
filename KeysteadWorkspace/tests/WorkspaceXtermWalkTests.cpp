/*
 * Starts a private X server, launches a guarded terminal on it, types into the terminal's shell
 * and then searches command lines and environments in /proc for a value that must not have got
 * there. SetUp waits for the server's display number, which the launches and the xdotool calls
 * then use. A test pins the terminal's processes by descriptor so that TearDown can kill them
 * before it stops the server. A second test covers a launch that fails and leaves a copied command
 * instead.
 */
#include "KeysteadWorkspace/Launch/WorkspaceTerminalLaunch.hpp"
#include "WorkspaceTestFolders.hpp"

#include "Platform/Process/Process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::freshWorkspaceFolder;
using testing::readText;
using testing::writeProgram;
using testing::writeText;
using Preference = WorkspaceTerminalPreference;

constexpr std::string_view appSecretValue = "s3cr3t-value-of-the-app";

// Empty for a process that ended while it was read.
std::string procText(const fs::path& file) {
    std::string text;
    try {
        text = readText(file);
    } catch (const std::exception&) {
        return {};
    }
    // Entries in cmdline and environ end with a NUL. As newlines, the arguments xterm, -e and /a/b
    // read "xterm\n-e\n/a/b\n", which a test can search by whole entry and print.
    std::ranges::replace(text, '\0', '\n');
    return text;
}

// The processes whose command line mentions `needle`.
std::vector<int> processesMentioning(std::string_view needle) {
    std::vector<int> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Processes are the all-digit entries of /proc; this also keeps std::stoi below from
        // throwing on a name such as self.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // An empty needle is found at position 0 of any text, even an empty one, so it selects
        // every process listed.
        if (procText(entry.path() / "cmdline").find(needle) != std::string::npos) {
            found.push_back(std::stoi(name));
        }
    }
    return found;
}

// The processes that mention `needle`, each held by a descriptor of its
// own: by the time the test ends a number may name another program
// (numbers come round fast on a busy machine), a descriptor never does.
std::vector<int> pinProcessesMentioning(std::string_view needle) {
    std::vector<int> pinned;
    for (const int pid : processesMentioning(needle)) {
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (fd < 0) {
            continue;
        }
        // Still the one that mentioned it once the descriptor holds it.
        if (procText("/proc/" + std::to_string(pid) + "/cmdline").find(needle) == std::string::npos) {
            ::close(fd);
            continue;
        }
        pinned.push_back(fd);
    }
    return pinned;
}

// A real terminal on an X server of the test's own: the launch script runs
// in it, the shell it becomes has the guard's references, and neither the
// terminal's command line nor its environment holds anything but the
// script's path and the cleaned environment.
class WorkspaceXtermWalk : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        const auto xvfb = platform::findExecutable("Xvfb");
        const auto terminal = platform::findExecutable(GetParam());
        xdotool_ = platform::findExecutable("xdotool");
        if (!xvfb || !terminal || !xdotool_) {
            // A skip keeps the test body from running, but TearDown still runs, with no server and
            // no descriptors.
            GTEST_SKIP() << "Xvfb, xdotool and " << GetParam()
                         << " are needed (scripts/install-deps.sh installs them)";
        }
        const auto numberFile = folder_ / "display";
        std::error_code error;
        // The shell opens the file as descriptor 3, where -displayfd makes the server write the
        // number of the free display it picked. exec puts the server in the shell's place, so
        // terminating server_ reaches the X server itself. -noreset keeps it from resetting when
        // its last client disconnects.
        server_ = platform::Process::launch(
            {.executable = "/bin/sh",
             .arguments = {"-c",
                           "exec \"$0\" -displayfd 3 -nolisten tcp -noreset -screen 0 1024x768x24 3>\"$1\"",
                           xvfb->string(), numberFile.string()},
             .standardOutput = platform::StandardStream::null,
             .standardError = platform::StandardStream::null},
            error);
        ASSERT_TRUE(server_) << error.message();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (display_.empty() && std::chrono::steady_clock::now() < until) {
            const std::string text = readText(numberFile);
            // The newline marks a number written in full: "12\n" gives ":12", while a bare "1"
            // could be just its start and is read again after 20 ms.
            if (text.find('\n') != std::string::npos) {
                display_ = ":" + text.substr(0, text.find('\n'));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        ASSERT_FALSE(display_.empty());
    }
    void TearDown() override {
        for (const int fd : started_) {
            (void)::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
            ::close(fd);
        }
        // The X server outlives the test otherwise, one more at every run.
        if (server_) {
            server_->terminate();
            (void)server_->waitUntilExit(std::chrono::seconds(10));
        }
    }

    fs::path folder_ = freshWorkspaceFolder("xterm-walk");
    std::unique_ptr<platform::Process> server_;
    std::string display_;
    // Descriptors of the terminals' processes, not their numbers.
    std::vector<int> started_;
    std::optional<fs::path> xdotool_;
};

TEST_P(WorkspaceXtermWalk, TheGuardScriptRunsInTheTerminalAndNoValueReachesIt) {
    const auto project = freshWorkspaceFolder("project");
    const auto bin = freshWorkspaceFolder("bin");
    const auto scripts = folder_ / "launch";
    // Answers the one call that yields the guard's variables, with a reference in place of a
    // password. Other arguments exit with 2, so a changed call shows up as missing variables
    // below.
    writeProgram(bin / "quorvel", R"(if [ "$1 $2 $3" = "workspace guard --print-env" ]; then
  printf "export QUORVEL_WORKSPACE_GUARD='1'\n"
  printf "export DATABASE_PASSWORD='quorvel://password/db'\n"
  exit 0
fi
exit 2
)");
    WorkspaceLaunchContext context;
    // The last two entries are bait: the launch is given the app's credential and a guard variable
    // already set, and the checks below want neither in the terminal's own environment.
    context.environment = {{"HOME", project.string()},
                           {"PATH", bin.string() + ":/usr/bin:/bin"},
                           {"DISPLAY", display_},
                           {"SHELL", "/bin/sh"},
                           {"QUORVEL_ACCESS_CREDENTIAL", std::string(appSecretValue)},
                           {"QUORVEL_WORKSPACE_GUARD", "1"}};
    context.scriptFolder = scripts;
    context.tool = bin / "quorvel";
    const auto preference = GetParam() == "xterm" ? Preference::xterm : Preference::system;
    const auto result = launchGuardedTerminal(project, preference, context);
    // Pinned before the first assertion, since a failed one leaves the test at once and TearDown
    // can kill only what it holds a descriptor of.
    started_ = pinProcessesMentioning(scripts.string());
    ASSERT_EQ(result.kind, WorkspaceGuardedTerminalLaunchResult::Kind::opened);

    // The user types `env` into the shell the script became.
    const std::vector<std::string> x{"DISPLAY=" + display_, "PATH=/usr/bin:/bin"};
    const auto xdotool = [&](std::vector<std::string> arguments) {
        std::error_code error;
        const auto ran = platform::runProcess(
            {.executable = *xdotool_, .arguments = std::move(arguments), .environment = x},
            {.timeout = std::chrono::seconds(30)}, error);
        return ran ? ran->standardOutput : std::string();
    };
    // --sync makes xdotool wait for a visible window, as the terminal may still be starting.
    const std::string window = xdotool({"search", "--sync", "--onlyvisible", "--class", "xterm"});
    ASSERT_FALSE(window.empty());
    const std::string id = window.substr(0, window.find('\n'));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Keys typed before the shell reads its input can be lost, so the line is typed again in each
    // round until the file appears.
    while (!fs::exists(project / "seen") && std::chrono::steady_clock::now() < until) {
        (void)xdotool({"windowfocus", "--sync", id});
        (void)xdotool({"type", "--delay", "10", "env > seen.part && mv seen.part seen\n"});
        // Waits up to 100 times 20 ms, two seconds, before typing again. The shell writes
        // seen.part and then renames it, so once seen exists it is complete.
        for (int tick = 0; tick < 100 && !fs::exists(project / "seen"); ++tick) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    const std::string seen = readText(project / "seen");
    EXPECT_NE(seen.find("DATABASE_PASSWORD=quorvel://password/db\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("QUORVEL_WORKSPACE_GUARD=1\n"), std::string::npos);
    EXPECT_EQ(seen.find(appSecretValue), std::string::npos);

    const auto terminals = processesMentioning(scripts.string());
    ASSERT_FALSE(terminals.empty());
    for (const int pid : terminals) {
        const std::string cmdline = procText("/proc/" + std::to_string(pid) + "/cmdline");
        // The program's name, -e and the script's path: nothing else.
        EXPECT_NE(cmdline.find("\n-e\n" + scripts.string() + "/"), std::string::npos) << cmdline;
        // One newline per argument: "xterm\n-e\n/x/launch/s\n" counts 3, and a further argument
        // would make it 4.
        EXPECT_EQ(std::ranges::count(cmdline, '\n'), 3) << cmdline;
        const std::string environment = procText("/proc/" + std::to_string(pid) + "/environ");
        EXPECT_EQ(environment.find(appSecretValue), std::string::npos);
        // Rules out the guard variable passed in above too: the shell has to get its own from the
        // script, not through the terminal.
        EXPECT_EQ(environment.find("QUORVEL_"), std::string::npos) << environment;
    }
    // The empty needle selects every process, so a helper that was given the value as an argument
    // is caught even if it never mentions the script folder.
    for (const int pid : processesMentioning("")) {
        EXPECT_EQ(procText("/proc/" + std::to_string(pid) + "/cmdline").find(appSecretValue),
                  std::string::npos);
    }
    // Adds processes that started after the first pinning. One already held gets a second
    // descriptor, and signalling it twice does no harm.
    for (const int fd : pinProcessesMentioning(scripts.string())) {
        started_.push_back(fd);
    }
}

TEST_P(WorkspaceXtermWalk, ATerminalThatCannotRunTheScriptFailsTheLaunch) {
    const auto project = freshWorkspaceFolder("project");
    WorkspaceLaunchContext context;
    context.environment = {{"HOME", project.string()}, {"PATH", "/usr/bin:/bin"}, {"DISPLAY", display_}};
    // A script folder whose path a terminal handing -e to sh -c could
    // misread is never used: the launch fails instead of running unguarded.
    context.scriptFolder = folder_ / "launch with blank";
    context.tool = "/nonexistent/quorvel";
    std::vector<std::string> copied;
    context.copyText = [&](const std::string& text) { copied.push_back(text); };
    const auto preference = GetParam() == "xterm" ? Preference::xterm : Preference::system;
    const auto result = launchGuardedTerminal(project, preference, context);
    EXPECT_EQ(result.kind, WorkspaceGuardedTerminalLaunchResult::Kind::copiedFallback);
    EXPECT_EQ(
        guardedTerminalLaunchResultText(result),
        "Could not open guarded terminal in " +
            std::string(WorkspaceTerminalPreferences::displayName(preference)) +
            ". Paste the copied command into a terminal, or choose another terminal from Open > Guarded "
            "terminal.");
    EXPECT_EQ(copied.size(), 1u);
}

// gtest allows only letters, digits and underscores in a parameter's name, so the hyphens of
// x-terminal-emulator need this mapping.
INSTANTIATE_TEST_SUITE_P(Terminals, WorkspaceXtermWalk, ::testing::Values("xterm", "x-terminal-emulator"),
                         [](const auto& info) { return info.param == "xterm" ? "xterm" : "system"; });

} // namespace
} // namespace quorvel
