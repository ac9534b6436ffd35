// A normal user's guarded terminal for a workspace, on the installed build
// under an X server of the test's own: the terminal runs the launch script,
// the shell it becomes holds the workspace's variables as references, and
// the installed tool's exec reads their secrets under a grant, while no
// secret reaches a command line, the terminal program's environment or a
// file of the user's. Nothing the user runs opens a guarded terminal yet,
// so the workspace model's launch runs in a program of the test build,
// started as that user.

#include "TerminalSessionSupport.hpp"
#include "XServerSupport.hpp"

#include "Platform/Crypto/Crypto.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::built;
using testing::PersonsShell;
using testing::run;

std::string procText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::replace(text.begin(), text.end(), '\0', '\n');
    return text;
}

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class InstalledGuardedTerminalWalk : public testing::InstalledForAUser,
                                     public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override {
        for (const std::string& tool : {std::string("Xvfb"), std::string("xdotool"), GetParam()}) {
            if (!platform::findExecutable(tool)) {
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh installs it)";
            }
        }
        testing::InstalledForAUser::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        xdotool_ = *platform::findExecutable("xdotool");
        display_ = testing::startXvfb(*platform::findExecutable("Xvfb"), server_);
        ASSERT_FALSE(display_.empty()) << "Xvfb named no display";
        ASSERT_NO_FATAL_FAILURE(startBridge());
    }
    void TearDown() override {
        for (const int fd : terminals_) {
            (void)::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
            ::close(fd);
        }
        testing::InstalledForAUser::TearDown();
        if (server_) {
            server_->terminate();
            (void)server_->waitUntilExit(10s);
        }
    }

    std::string xdotool(std::vector<std::string> arguments) {
        platform::ProcessLaunch launch{.executable = xdotool_, .arguments = std::move(arguments)};
        launch.environment = {"DISPLAY=" + display_, "PATH=/usr/bin:/bin"};
        const auto ran = run(std::move(launch));
        return ran.standardOutput;
    }

    // Types `line` into the terminal's shell until `done` appears.
    bool typeUntil(const std::string& window, const std::string& line, const fs::path& done) {
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (!fs::exists(done) && std::chrono::steady_clock::now() < until) {
            (void)xdotool({"windowfocus", "--sync", window});
            (void)xdotool({"type", "--delay", "10", line + "\n"});
            for (int tick = 0; tick < 250 && !fs::exists(done); ++tick) {
                std::this_thread::sleep_for(20ms);
            }
        }
        return fs::exists(done);
    }

    platform::ProcessResult launch(const fs::path& project, const fs::path& scripts) {
        return run(asUser(built("Quorvel/quorvel-test-guarded-launch"),
                          {project.string(), GetParam() == "xterm" ? "xterm" : "system", scripts.string(),
                           (tools_ / "quorvel").string()},
                          {"DISPLAY=" + display_, "SHELL=/bin/sh"}));
    }

    std::string terminalName() const { return GetParam() == "xterm" ? "xterm" : "System terminal"; }

    fs::path xdotool_;
    std::unique_ptr<platform::Process> server_;
    std::string display_;
    // The terminals' processes, held by descriptors rather than numbers.
    std::vector<int> terminals_;
};

TEST_P(InstalledGuardedTerminalWalk, TheShellHoldsReferencesAndExecReadsTheirSecretsUnderAGrant) {
    const std::string secret = "db-canary-6c0e94b2";
    std::string id;
    {
        PersonsShell shell = personsShell();
        const std::string quorvel = (tools_ / "quorvel").string();
        const auto added =
            shell.type("printf %s '" + secret + "' | " + quorvel + " add password db --folder team");
        ASSERT_EQ(added.status, 0) << added.output << bridge_->output();
        const auto listed = shell.type(quorvel + " list passwords --format json");
        ASSERT_EQ(listed.status, 0) << listed.output;
        const auto at = listed.output.find("\"id\":\"");
        ASSERT_NE(at, std::string::npos) << listed.output;
        id = listed.output.substr(at + 6, 36);
    }
    const std::string reference = "quorvel://password/" + id;
    const fs::path project = user_->path() / "work" / "shop";
    fs::create_directories(project / ".quorvel");
    std::ofstream(project / ".quorvel" / "workspace.json")
        << R"({"schemaVersion": 2, "workspace": {"name": "shop", "quorvelFolder": "team"},)"
        << R"( "managedEnvFiles": [], "envBindings": [{"name": "DATABASE_PASSWORD", "reference": ")"
        << reference << R"("}]})";
    for (const fs::path& made : {project, project / ".quorvel", project / ".quorvel" / "workspace.json"}) {
        ASSERT_EQ(::chown(made.c_str(), user_->user(), user_->group()), 0);
    }
    const fs::path scripts = user_->path() / "runtime" / "quorvel" / "launch";

    const auto opened = launch(project, scripts);
    ASSERT_EQ(opened.termination.status, 0) << opened.standardOutput << opened.standardError;
    EXPECT_EQ(opened.standardOutput, "Opened guarded " + terminalName() + ".\n");
    const std::string found = xdotool({"search", "--sync", "--onlyvisible", "--class", "xterm"});
    ASSERT_FALSE(found.empty());
    const std::string window = found.substr(0, found.find('\n'));
    const std::string pidText = xdotool({"getwindowpid", window});
    const int terminalPid = std::atoi(pidText.c_str());
    ASSERT_GT(terminalPid, 0) << pidText;
    const int pinned = static_cast<int>(::syscall(SYS_pidfd_open, terminalPid, 0));
    ASSERT_GE(pinned, 0);
    terminals_.push_back(pinned);

    // The user types env into the shell the script became: the guard and
    // the reference, never the secret.
    ASSERT_TRUE(typeUntil(window, "env > seen.part && mv seen.part seen", project / "seen"));
    const std::string seen = readText(project / "seen");
    EXPECT_NE(seen.find("\nDATABASE_PASSWORD=" + reference + "\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("\nQUORVEL_WORKSPACE_GUARD=1\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("\nPATH=" + (user_->path() / "runtime" / "quorvel" / "quorvel-guard-shims").string() +
                        ":/usr/bin:/bin\n"),
              std::string::npos)
        << seen;
    EXPECT_EQ(seen.find(secret), std::string::npos);

    // Then a coding agent started in that shell (a program named claude,
    // as the agent tools the workspace opens in a guarded terminal are)
    // runs a command through exec with the reference, its errors into a
    // file: the grant lets it read the secret, which the command keeps only
    // as a digest.
    const fs::path agent = user_->path() / "work" / "agent" / "claude";
    fs::create_directories(agent.parent_path());
    fs::copy_file("/bin/bash", agent);
    ASSERT_EQ(::chmod(agent.c_str(), 0755), 0);
    ASSERT_TRUE(typeUntil(
        window,
        "CLAUDECODE=1 " + agent.string() + " -c '" + (tools_ / "quorvel").string() +
            R"typed( exec "DATABASE_PASSWORD=$DATABASE_PASSWORD" -- sh -c "printf %s \"\$DATABASE_PASSWORD\" | sha256sum" > digest.part 2> exec.err < /dev/null; true'; mv digest.part digest)typed",
        project / "digest"));
    std::string expected;
    for (const auto byte : platform::crypto::sha256(platform::crypto::bytesOf(secret))) {
        constexpr char digits[] = "0123456789abcdef";
        expected += digits[byte >> 4];
        expected += digits[byte & 0xf];
    }
    EXPECT_EQ(readText(project / "digest").substr(0, 64), expected)
        << readText(project / "exec.err") << bridge_->output();
    const std::string bridgeSaid = bridge_->output();
    EXPECT_NE(bridgeSaid.find("Approval asked for agentJITPreflight"), std::string::npos) << bridgeSaid;
    // The read went through the grant: it asked nothing of its own.
    EXPECT_EQ(bridgeSaid.find("Approval asked for getPassword"), std::string::npos) << bridgeSaid;

    // Neither the terminal program's command line nor its environment holds
    // the secret or a variable of ours; no command line holds the secret.
    const fs::path terminal = "/proc/" + std::to_string(terminalPid);
    const std::string commandLine = procText(terminal / "cmdline");
    EXPECT_NE(commandLine.find("\n-e\n" + scripts.string() + "/"), std::string::npos) << commandLine;
    EXPECT_EQ(commandLine.find(secret), std::string::npos);
    const std::string environment = procText(terminal / "environ");
    EXPECT_EQ(environment.find(secret), std::string::npos);
    EXPECT_EQ(environment.find("QUORVEL_"), std::string::npos) << environment;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        if (entry.path().filename().string().find_first_not_of("0123456789") == std::string::npos) {
            EXPECT_EQ(procText(entry.path() / "cmdline").find(secret), std::string::npos) << entry.path();
        }
    }
    // No file of the user's holds the secret: the vault keeps it sealed.
    EXPECT_EQ(stopBridge().find(secret), std::string::npos);
    EXPECT_EQ(filesHolding(secret), std::vector<fs::path>{});
}

TEST_P(InstalledGuardedTerminalWalk, ATerminalThatCannotRunTheScriptFailsTheLaunch) {
    const fs::path project = user_->path() / "work";
    // A terminal handing -e to sh -c could misread a script path with a
    // blank in it: the launch fails instead of running unguarded.
    const auto failed = launch(project, user_->path() / "runtime" / "launch with blank");
    EXPECT_EQ(failed.termination.status, 1) << failed.standardError;
    EXPECT_EQ(
        failed.standardOutput,
        "Could not open guarded terminal in " + terminalName() +
            ". Paste the copied command into a terminal, or choose another terminal from Open > Guarded "
            "terminal.\n");
}

INSTANTIATE_TEST_SUITE_P(Terminals, InstalledGuardedTerminalWalk,
                         ::testing::Values("xterm", "x-terminal-emulator"),
                         [](const auto& info) { return info.param == "xterm" ? "xterm" : "system"; });

} // namespace
} // namespace quorvel
