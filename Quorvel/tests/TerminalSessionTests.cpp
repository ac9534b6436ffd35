#include "InstalledProgramSupport.hpp"

#include "QuorvelBridgeHost/Pairing/TerminalPairingCoordinator.hpp"

#include "KeysteadBridge/Settings/BridgeSettings.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Process/Process.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include "TestSupport/TemporaryInstall.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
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

constexpr std::string_view agentRefusal =
    "Agent JIT grants do not allow quorvel unlock. JIT grants only permit quorvel list and quorvel exec.";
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

    // Types `command`, then waits for it to end.
    Typed type(const std::string& command) {
        start(command);
        return finish(command);
    }

    // Types `command` and leaves it running. The status line is typed so
    // that the terminal's echo of it cannot be taken for the line itself.
    void start(const std::string& command) {
        (void)shell_.process().writeToStandardInput(command + "; echo \"@@\"\"" +
                                                    std::to_string(++commands_) + " status=$?\"\n");
    }

    // Types a line for the running command to read.
    void answer(const std::string& line) { (void)shell_.process().writeToStandardInput(line + "\n"); }

    // Waits until the running command has written `text`.
    bool waitFor(const std::string& text) {
        const bool seen = shell_.waitUntil(
            [&](const std::string& output) { return output.find(text, read_) != std::string::npos; });
        if (!seen) {
            ADD_FAILURE() << "\"" << text << "\" never came:\n" << shell_.output();
        }
        return seen;
    }

    // Waits for the running command to end.
    Typed finish(const std::string& command) {
        const std::string marker = "@@" + std::to_string(commands_) + " status=";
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

    void startBridge(const std::string& approval, std::vector<std::string> more = {}) {
        stopBridge();
        std::vector<std::string> arguments = {"--install",  install_.prefix().string(),
                                              "--approval", approval,
                                              "--terminal", built("Quorvel/quorvel-test-terminal").string()};
        arguments.insert(arguments.end(), more.begin(), more.end());
        bridge_ = std::make_unique<Watched>(platform::ProcessLaunch{
            .executable = built("Quorvel/quorvel-test-bridge"), .arguments = std::move(arguments)});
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

    // The code the bridge's pairing panel showed the `count`th time.
    std::string pairingCode(std::size_t count) {
        static constexpr std::string_view label = "Pairing code: ";
        // Where the code of the `count`th showing begins, once its line is whole.
        const auto codeAt = [&](const std::string& output) -> std::optional<std::size_t> {
            std::size_t at = 0;
            for (std::size_t seen = 0; seen < count; ++seen) {
                at = output.find(label, at);
                if (at == std::string::npos || output.find('\n', at) == std::string::npos) {
                    return std::nullopt;
                }
                at += label.size();
            }
            return at;
        };
        if (!bridge_->waitUntil([&](const std::string& output) { return codeAt(output).has_value(); })) {
            ADD_FAILURE() << "no pairing code shown:\n" << bridge_->output();
            return {};
        }
        const auto output = bridge_->output();
        const auto at = *codeAt(output);
        return output.substr(at, output.find('\n', at) - at);
    }

    // Puts `program` where the install's command-line tool is, with the
    // tool's code identity, as an install of it would have.
    void putInToolsPlace(const fs::path& program) {
        const auto tool = fs::canonical(tools_ / "quorvel");
        fs::copy_file(program, tool, fs::copy_options::overwrite_existing);
        fs::permissions(tool, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        std::error_code error;
        const auto bytes = platform::files::readFile(tool, error);
        ASSERT_TRUE(bytes) << error.message();
        std::string digest;
        for (const auto byte : platform::crypto::sha256(*bytes)) {
            constexpr char digits[] = "0123456789abcdef";
            digest += digits[byte >> 4];
            digest += digits[byte & 0xf];
        }
        const auto text = platform::files::readTextFile(install_.manifest(), error);
        ASSERT_TRUE(text) << error.message();
        auto manifest = platform::json::parse(*text);
        for (auto& entry : manifest.at("executables")) {
            if (entry.at("path").get<std::string>() == tool.string()) {
                entry[platform::json::JsonString("sha256")] = platform::json::JsonString(digest);
            }
        }
        ASSERT_FALSE(platform::files::replaceFile(install_.manifest(), platform::json::dump(manifest), 0644));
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

// An editor's agent host (a program named "cursor") that gives the person an
// interactive shell in the same terminal: the shell the tool then runs in.
// The trailing command keeps the host from replacing itself with the shell.
std::string agentHostsShell() {
    const auto folder = home() / "agent-host";
    fs::create_directories(folder);
    const auto host = folder / "cursor";
    if (!fs::exists(host)) {
        fs::copy_file("/bin/bash", host);
    }
    return host.string() + " --norc --noprofile -c 'bash --norc --noprofile --noediting -i; true'";
}
constexpr std::string_view enterTheCode = "Enter the pairing code shown in the Quorvel app.";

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
        ASSERT_TRUE(shell.waitFor("Pairing code did not match. One attempt remains."));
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

    // Run by a program without a terminal, the tool is taken for an agent,
    // and agents are refused before anything else is looked at.
    const auto withoutTerminal =
        run({.executable = tools_ / "quorvel", .arguments = {"unlock"}, .environment = environmentWith({})});
    EXPECT_EQ(withoutTerminal.termination.status, 1);
    EXPECT_EQ(withoutTerminal.standardError, "quorvel: " + std::string(agentRefusal) + "\n");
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
