#include "TerminalSessionSupport.hpp"

#include "QuorvelBridgeHost/PairingCeremony/TerminalPairingCoordinator.hpp"

#include "KeysteadBridge/Settings/BridgeSettings.hpp"

#include "Platform/Process/Process.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using testing::agentHostsShell;
using testing::built;
using testing::enterTheCode;
using testing::environmentWith;
using testing::home;
using testing::PersonsShell;
using testing::rowValue;
using testing::run;
using testing::TerminalSessions;
namespace fs = std::filesystem;

constexpr std::string_view agentRefusal =
    "quorvel unlock opens a CLI session for a person at a terminal; a coding agent cannot open one. Use "
    "quorvel exec, which asks the person for a just-in-time grant.";
constexpr std::string_view notATerminalHost =
    "Reusable CLI sessions require a signed, supported terminal host.";

TEST_F(TerminalSessions, AnApprovedUnlockOpensTheTerminalsSessionUntilLockEndsIt) {
    // Long enough for a slow machine to see the session before it ends.
    platform::UserDefaults settings{std::string(platform::UserDefaults::kSharedSuiteName)};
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

// A list on the session spends its request id: a process that replays the
// request is refused, and with nothing left to approve it, denied.
TEST_F(TerminalSessions, ARequestIdSeenOnTheSessionIsNotServedAgain) {
    // The one approval opens the session; whatever asks after it is denied.
    ASSERT_NO_FATAL_FAILURE(startBridge("approve-once"));
    PersonsShell shell(tools_);
    const auto unlocked = shell.type("quorvel unlock");
    ASSERT_EQ(unlocked.status, 0) << unlocked.output << bridge_->output();

    ASSERT_NO_FATAL_FAILURE(putInToolsPlace(built("Quorvel/quorvel-test-replaying-tool")));
    const auto replayed = shell.type("quorvel");
    EXPECT_EQ(replayed.status, 0) << replayed.output;
    EXPECT_NE(replayed.output.find("\nanswer 1: served\nanswer 2: notAuthorized: Access denied\n"),
              std::string::npos)
        << replayed.output << bridge_->output();
}

// The session of an unlocked terminal serves the tool the person typed
// there through time or env. A script's subprocess is a program's run, not
// the person's, even with its errors on the terminal: it asks, and as the
// one approval opened the session, it is denied.
TEST_F(TerminalSessions, AToolStartedThroughAWrapperInAnUnlockedTerminalUsesItsSession) {
    ASSERT_NO_FATAL_FAILURE(startBridge("approve-once"));
    PersonsShell shell(tools_);
    const auto unlocked = shell.type("quorvel unlock");
    ASSERT_EQ(unlocked.status, 0) << unlocked.output << bridge_->output();
    for (const std::string command : {
             "/usr/bin/time -f '' quorvel list",
             "/usr/bin/env QUORVEL_WRAPPED=1 quorvel list",
         }) {
        const auto listed = shell.type(command);
        EXPECT_EQ(listed.status, 0) << command << "\n" << listed.output << bridge_->output();
        EXPECT_EQ(listed.output.find("Access denied"), std::string::npos) << command << "\n" << listed.output;
    }
    const std::string script = "/usr/bin/python3 -c 'import subprocess, sys; "
                               "sys.exit(subprocess.run([\"quorvel\", \"list\"], stdin=subprocess.PIPE, "
                               "stdout=subprocess.PIPE).returncode)'";
    const auto scripted = shell.type(script);
    EXPECT_NE(scripted.status, 0) << scripted.output << bridge_->output();
    EXPECT_NE(scripted.output.find("Access denied"), std::string::npos) << scripted.output;
}

TEST_F(TerminalSessions, AnAgentHostsTerminalPairsOnlyWithTheCodeThePersonConfirmed) {
    ASSERT_NO_FATAL_FAILURE(startBridge("approve", {"--pairing", "confirm"}));
    const auto project = home() / "project";
    fs::create_directories(project);
    const std::string list = "cd " + project.string() + " && quorvel list";
    {
        PersonsShell shell(tools_);
        shell.answer(agentHostsShell());
        shell.start(list);
        ASSERT_TRUE(shell.waitFor(std::string(enterTheCode))) << bridge_->output();
        std::string wrong = pairingCode(1);
        ASSERT_EQ(wrong.size(), TerminalPairingCoordinator::codeLength);
        const auto alphabet = TerminalPairingCoordinator::codeAlphabet;
        wrong[0] = wrong[0] == alphabet[0] ? alphabet[1] : alphabet[0];
        shell.answer(wrong);
        // Answered only once the tool asks again: typed ahead, the terminal
        // would echo the code before the prompt.
        ASSERT_TRUE(shell.waitFor("Pairing code did not match. One attempt remains.\r\n" +
                                  std::string(enterTheCode)));
        shell.answer(wrong);
        const auto refused = shell.finish(list);
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.output.find("\nquorvel: Terminal pairing is invalid or expired.\n"),
                  std::string::npos)
            << refused.output;
        EXPECT_EQ(rowValue(shell.type("quorvel status").output, "Terminal pairing"), "none");
    }

    PersonsShell shell(tools_);
    shell.answer(agentHostsShell());
    shell.start(list);
    ASSERT_TRUE(shell.waitFor(std::string(enterTheCode)));
    std::string code = pairingCode(2);
    std::transform(code.begin(), code.end(), code.begin(),
                   [](unsigned char character) { return static_cast<char>(std::tolower(character)); });
    shell.answer(code);
    const auto listed = shell.finish(list);
    EXPECT_EQ(listed.status, 0) << listed.output << bridge_->output();
    const auto status = shell.type("quorvel status");
    EXPECT_EQ(rowValue(status.output, "Terminal pairing"), "paired") << status.output;
}

// The example of `quorvel add --help`, typed in a terminal that no terminal
// application of the system runs (script's own pseudo-terminal, as over SSH
// or in a multiplexer): the secret comes through a pipe, and the prompts and
// errors reach the person's screen.
TEST_F(TerminalSessions, ASecretPipedInAtATerminalIsNoAgentsRequest) {
    ASSERT_NO_FATAL_FAILURE(startBridge("approve"));
    const auto script = platform::findExecutable("script");
    if (!script) {
        GTEST_SKIP() << "script is not installed";
    }
    const auto typed = [&](const std::string& command) {
        return run({.executable = *script,
                    .arguments = {"-qec", command, "/dev/null"},
                    .environment = environmentWith({"SHELL=/bin/sh"})});
    };
    const auto tool = (tools_ / "quorvel").string();
    const auto added = typed("printf %s 'correct horse' | " + tool + " add password demo");
    EXPECT_EQ(added.termination.status, 0) << added.standardOutput << bridge_->output();
    EXPECT_NE(added.standardOutput.find("Password added"), std::string::npos) << added.standardOutput;

    // With its errors sent away from the terminal, nobody is seen there.
    const auto unseen = typed("printf %s battery | " + tool + " add password other 2>&1 | cat");
    EXPECT_NE(unseen.standardOutput.find("quorvel: Agent JIT grants do not allow quorvel add."),
              std::string::npos)
        << unseen.standardOutput;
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
    // And what would do.
    for (const char* next : {"in tmux or screen, or in a login over SSH", "type the code Quorvel shows"}) {
        EXPECT_NE(inScript.standardOutput.find(next), std::string::npos) << inScript.standardOutput;
    }

    // Run by a program without a terminal, the tool is taken for an agent,
    // and agents are refused before anything else is looked at.
    const auto withoutTerminal =
        run({.executable = tools_ / "quorvel", .arguments = {"unlock"}, .environment = environmentWith({})});
    EXPECT_EQ(withoutTerminal.termination.status, 1);
    EXPECT_EQ(withoutTerminal.standardError, "quorvel: " + std::string(agentRefusal) + "\n");
    EXPECT_TRUE(listedScopes().empty());
}

// A shell inside tmux has tmux for its terminal: the system's tmux counts
// as a terminal host.
TEST_F(TerminalSessions, AShellInsideTmuxCanUnlock) {
    const auto tmux = platform::findExecutable("tmux");
    if (!tmux) {
        GTEST_SKIP() << "tmux is not installed";
    }
    ASSERT_NO_FATAL_FAILURE(startBridge("approve"));
    const auto socket = home() / "tmux.sock";
    const auto output = home() / "unlock.out";
    const auto started = run(
        {.executable = *tmux,
         .arguments = {"-S", socket.string(), "-f", "/dev/null", "new-session", "-d", "-x", "100", "-y", "30",
                       (tools_ / "quorvel").string() + " unlock > " + output.string() +
                           " 2>&1; echo status=$? >> " + output.string()},
         .environment = environmentWith({"SHELL=/bin/bash"})});
    ASSERT_EQ(started.termination.status, 0) << started.standardError;
    std::string text;
    for (int waited = 0; waited < 300 && text.find("status=") == std::string::npos; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::ifstream in(output);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    (void)run({.executable = *tmux, .arguments = {"-S", socket.string(), "kill-server"}});
    EXPECT_NE(text.find("status=0"), std::string::npos) << text << bridge_->output();
    EXPECT_NE(text.find("open until "), std::string::npos) << text;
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
