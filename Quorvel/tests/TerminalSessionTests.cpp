#include "InstalledProgramSupport.hpp"

#include "KeysteadBridge/Settings/BridgeSettings.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Process/Process.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include "TestSupport/TemporaryInstall.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace quorvel {
namespace {

using testing::built;
using testing::environmentWith;
using testing::home;
using testing::patience;
using testing::rowValue;
using testing::run;
using testing::Watched;
namespace fs = std::filesystem;

constexpr std::string_view notATerminalHost =
    "Reusable CLI sessions require a signed, supported terminal host.";

// What a command typed into the shell printed, and its exit status.
struct Typed {
    std::string output;
    int status = -1;
};

// A person at a terminal: an interactive bash in a pseudo-terminal of the
// test terminal application, with the installed tool on its PATH.
class PersonsShell {
public:
    explicit PersonsShell(const fs::path& toolFolder)
        : shell_({.executable = built("Quorvel/quorvel-test-terminal"),
                  .arguments = {"/bin/bash", "--norc", "--noprofile", "--noediting", "-i"},
                  .environment =
                      environmentWith({"PATH=" + toolFolder.string() + ":/usr/bin:/bin", "PS1=", "TERM=dumb"},
                                      {"PROMPT_COMMAND"})},
                 Watched::Reading::dialogue) {}

    ~PersonsShell() { (void)shell_.process().writeToStandardInput("exit\n"); }

    // Types `command`, then waits for it to end. The status line is typed
    // so that the terminal's echo of it cannot be taken for the line itself.
    Typed type(const std::string& command) {
        const std::string marker = "@@" + std::to_string(++commands_) + " status=";
        (void)shell_.process().writeToStandardInput(command + "; echo \"@@\"\"" + std::to_string(commands_) +
                                                    " status=$?\"\n");
        const auto ended = [&](const std::string& output) {
            const auto at = output.find(marker, read_);
            return at != std::string::npos && output.find('\n', at) != std::string::npos;
        };
        Typed typed;
        if (!shell_.waitUntil(ended)) {
            ADD_FAILURE() << "\"" << command << "\" did not end:\n" << shell_.output();
            return typed;
        }
        const std::string output = shell_.output();
        const auto at = output.find(marker, read_);
        for (const char character : output.substr(read_, at - read_)) {
            if (character != '\r') {
                typed.output += character;
            }
        }
        typed.status = std::atoi(output.c_str() + at + marker.size());
        read_ = output.find('\n', at) + 1;
        return typed;
    }

private:
    Watched shell_;
    int commands_ = 0;
    std::size_t read_ = 0;
};

// The build installed into a prefix of the test's own and served by the
// test build's bridge, which recognises the test terminal application as a
// terminal and answers every approval as the test says.
class TerminalSessions : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root: only root's install gives the tool the code identity that a "
                            "person's terminal needs";
        }
        ASSERT_NO_FATAL_FAILURE(install_.install());
        tools_ = install_.prefix() / "bin";
    }

    void TearDown() override { stopBridge(); }

    void startBridge(const std::string& approval) {
        stopBridge();
        bridge_ = std::make_unique<Watched>(platform::ProcessLaunch{
            .executable = built("Quorvel/quorvel-test-bridge"),
            .arguments = {"--install", install_.prefix().string(), "--approval", approval, "--terminal",
                          built("Quorvel/quorvel-test-terminal").string()}});
        ASSERT_TRUE(bridge_->waitFor("The bridge serves Quorvel.Bridge at")) << bridge_->output();
    }

    void stopBridge() {
        if (!bridge_) {
            return;
        }
        bridge_->process().terminate();
        EXPECT_TRUE(bridge_->process().waitUntilExit(
            std::chrono::duration_cast<std::chrono::milliseconds>(patience)));
        bridge_.reset();
    }

    // The scopes the bridge's session status file lists; under the test
    // host, the file is the bridge process's own.
    std::vector<std::string> listedScopes() const {
        std::error_code error;
        const auto text = platform::files::readTextFile(
            platform::paths::temporaryDirectory() / "quorvel-tests" /
                ("cli-session-status-" + std::to_string(bridge_->process().processIdentifier()) + ".json"),
            error);
        std::vector<std::string> scopes;
        if (text) {
            const auto document = platform::json::parse(*text);
            for (const auto& session : document.at("sessions")) {
                scopes.push_back(session.at("scope").get<std::string>());
            }
        }
        return scopes;
    }

    testing::TemporaryInstall install_{home()};
    fs::path tools_;
    std::unique_ptr<Watched> bridge_;
};

TEST_F(TerminalSessions, AnApprovedUnlockOpensTheTerminalsSessionUntilLockEndsIt) {
    // Long enough for a slow machine to see the session before it ends.
    platform::UserDefaults settings(std::string(platform::UserDefaults::kSharedSuiteName));
    ASSERT_FALSE(settings.set(BridgeSettings::cliSessionTTLKey, 600));
    ASSERT_NO_FATAL_FAILURE(startBridge("approve"));
    PersonsShell shell(tools_);

    const auto unlocked = shell.type("quorvel unlock");
    ASSERT_EQ(unlocked.status, 0) << unlocked.output << bridge_->output();
    EXPECT_TRUE(rowValue(unlocked.output, "CLI session").starts_with("open until ")) << unlocked.output;
    EXPECT_EQ(rowValue(unlocked.output, "Time to live"), "600 seconds");
    const auto scopes = listedScopes();
    ASSERT_EQ(scopes.size(), 1u);
    EXPECT_TRUE(scopes[0].starts_with("tty:/dev/pts/")) << scopes[0];

    const auto status = shell.type("quorvel status");
    ASSERT_EQ(status.status, 0) << status.output;
    EXPECT_EQ(rowValue(status.output, "Session scope"), scopes[0]);
    EXPECT_TRUE(rowValue(status.output, "CLI session").starts_with("open until ")) << status.output;

    const auto locked = shell.type("quorvel lock");
    EXPECT_EQ(locked.status, 0) << locked.output;
    EXPECT_NE(locked.output.find("\nSession locked\n"), std::string::npos) << locked.output;
    EXPECT_TRUE(listedScopes().empty());
    const auto again = shell.type("quorvel lock");
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_NE(again.output.find("\nNo matching active session\n"), std::string::npos) << again.output;
    EXPECT_EQ(rowValue(shell.type("quorvel status").output, "CLI session"), "none");
}

TEST_F(TerminalSessions, AnUnrecognisedTerminalOrNoneCannotUnlock) {
    ASSERT_NO_FATAL_FAILURE(startBridge("approve"));
    const auto script = platform::findExecutable("script");
    if (!script) {
        GTEST_SKIP() << "script is not installed";
    }
    // script's own pseudo-terminal: a terminal, but no terminal application.
    const auto inScript = run({.executable = *script,
                               .arguments = {"-qec", (tools_ / "quorvel").string() + " unlock", "/dev/null"},
                               .environment = environmentWith({"SHELL=/bin/sh"})});
    EXPECT_EQ(inScript.termination.status, 1) << inScript.standardOutput;
    EXPECT_NE(inScript.standardOutput.find(notATerminalHost), std::string::npos) << inScript.standardOutput;

    const auto withoutTerminal = run({.executable = tools_ / "quorvel", .arguments = {"unlock"}});
    EXPECT_EQ(withoutTerminal.termination.status, 1);
    EXPECT_EQ(withoutTerminal.standardError, "quorvel: " + std::string(notATerminalHost) + "\n");
    EXPECT_TRUE(listedScopes().empty());
}

TEST_F(TerminalSessions, ADeniedUnlockOpensNothing) {
    ASSERT_NO_FATAL_FAILURE(startBridge("deny"));
    PersonsShell shell(tools_);
    const auto denied = shell.type("quorvel unlock");
    EXPECT_EQ(denied.status, 1);
    EXPECT_NE(denied.output.find("\nquorvel: Unlock denied\n"), std::string::npos) << denied.output;
    EXPECT_TRUE(listedScopes().empty());
}

} // namespace
} // namespace quorvel
