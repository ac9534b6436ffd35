// The person at this computer answering the SSH agent's panels on a real X
// server: ssh-add asks in a terminal, the agent role shows its panels there,
// and xdotool types what the person would, the login password of a user
// made for the run checked by real pam_unix.

#include "Platform/Files/FileIO.hpp"
#include "Platform/Process/Process.hpp"

#include "InstalledProgramSupport.hpp"
#include "XServerSupport.hpp"

#include "TestSupport/PasswordUser.hpp"
#include "TestSupport/SSHAgent/SSHAgentTestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::built;
using testing::environmentWith;
using testing::home;
using testing::run;
using testing::Watched;
namespace fs = std::filesystem;

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

class SSHApprovalPanelWalk : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = testing::PasswordUser::whyUnavailable()) {
            GTEST_SKIP() << "a login password checked by pam_unix " << *why;
        }
        if (const auto why = testing::whyNoOpenSSH()) {
            GTEST_SKIP() << *why;
        }
        for (const char* tool : {"Xvfb", "xdotool", "script"}) {
            tools_[tool] = platform::findExecutable(tool).value_or("");
            if (tools_[tool].empty()) {
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh installs it)";
            }
        }
        ASSERT_NO_FATAL_FAILURE(startServer());
        user_.emplace();
        ASSERT_TRUE(user_->ready()) << "could not create the test user";
        keys_ = home() / "keys";
        fs::create_directories(keys_);
    }

    void TearDown() override {
        stopAgent();
        if (server_) {
            server_->terminate();
            (void)server_->waitUntilExit(10s);
        }
        ::unsetenv("DISPLAY");
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }

    // An X server of the test's own, at a display no other run uses.
    void startServer() {
        display_ = testing::startXvfb(tools_["Xvfb"], server_);
        ASSERT_FALSE(display_.empty()) << "Xvfb named no display";
        ::setenv("DISPLAY", display_.c_str(), 1);
    }

    // The role's runtime with its panels on the server, confirming with the
    // test user's password.
    void startAgent() {
        agent_ = std::make_unique<Watched>(platform::ProcessLaunch{
            .executable = built("Quorvel/quorvel-test-ssh-agent"),
            .arguments = {"--pam-user", user_->name(), "--pam-service", user_->service()},
            .environment = environmentWith({"DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb"})});
        ASSERT_TRUE(agent_->waitFor("The SSH agent serves " + socket_.string())) << agent_->output();
    }

    void stopAgent() {
        if (!agent_) {
            return;
        }
        agent_->process().terminate();
        (void)agent_->process().waitUntilExit(10s);
        agent_.reset();
    }

    std::vector<std::string> windows(const std::string& name) {
        return testing::visibleWindows(tools_["xdotool"], name);
    }

    bool xdotool(std::vector<std::string> arguments) {
        return run({.executable = tools_["xdotool"], .arguments = std::move(arguments)}).termination.status ==
               0;
    }

    bool waitUntilGone(const std::string& window) {
        for (int attempt = 0; attempt < 200; ++attempt) {
            const auto shown = windows("^Quorvel$");
            if (std::find(shown.begin(), shown.end(), window) == shown.end()) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // `command` run by a shell in a terminal of its own (script's
    // pseudo-terminal), while the person types `typed` into every dialog
    // named "Quorvel" that comes up; what the terminal showed, and how many
    // dialogs were answered.
    std::pair<std::string, int> inTerminal(const std::string& command, const std::string& typed) {
        auto ran = std::async(std::launch::async, [&] {
            return testing::runTool("script", {"-qec", command, "/dev/null"},
                                    {"SHELL=/bin/sh", "SSH_AUTH_SOCK=" + socket_.string()});
        });
        int answered = 0;
        const auto deadline = std::chrono::steady_clock::now() + testing::patience;
        while (ran.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) {
            const auto dialogs = windows("^Quorvel$");
            if (dialogs.empty()) {
                std::this_thread::sleep_for(50ms);
                continue;
            }
            EXPECT_TRUE(xdotool({"windowfocus", "--sync", dialogs.front()}));
            EXPECT_TRUE(xdotool({"type", "--delay", "5", typed}));
            (void)xdotool({"key", "Return"});
            EXPECT_TRUE(waitUntilGone(dialogs.front())) << "the dialog stayed after Return";
            ++answered;
        }
        if (ran.wait_for(0s) != std::future_status::ready) {
            ADD_FAILURE() << "\"" << command << "\" did not end\n" << agent_->output();
            return {"", answered};
        }
        const auto result = ran.get();
        return {result.standardOutput, answered};
    }

    std::map<std::string, fs::path> tools_;
    std::unique_ptr<platform::Process> server_;
    std::string display_;
    std::optional<testing::PasswordUser> user_;
    fs::path keys_;
    const fs::path socket_ = home() / ".quorvel/agent.sock";
    std::unique_ptr<Watched> agent_;
};

TEST_F(SSHApprovalPanelWalk, ASessionKeyIsApprovedWithTheLoginPasswordOncePerTerminal) {
    const auto key = testing::generateKey(keys_, "deploy", "ed25519");
    {
        testing::TestVault vault;
        vault.add(key, platform::floorToWholeSeconds(std::chrono::system_clock::now()), true, true,
                  SSHKeyApprovalPolicy::sessionBased);
    }
    ASSERT_NO_FATAL_FAILURE(startAgent());

    const std::string test = "ssh-add -T " + key.publicKey.string();
    const auto [shown, answered] = inTerminal(test + " && echo first; " + test + " && echo second; rm " +
                                                  (home() / ".quorvel/ssh-agent-session.json").string() +
                                                  " && " + test + " && echo third",
                                              user_->password());
    for (const char* step : {"first", "second", "third"}) {
        EXPECT_TRUE(contains(shown, step)) << step << "\n" << shown << agent_->output();
    }
    // The first request and the one after the session file went asked; the
    // second in the same terminal did not.
    EXPECT_EQ(answered, 2) << agent_->output();
    const auto said = agent_->output();
    std::size_t panels = 0;
    for (auto at = said.find("Approval panel: "); at != std::string::npos;
         at = said.find("Approval panel: ", at + 1)) {
        const auto line = said.substr(at, said.find('\n', at) - at);
        // ssh-add -T names a key file, no host: the panel shows no
        // destination.
        EXPECT_TRUE(
            contains(line, "Approval panel: SSH Key Access Request; SSH key: deploy; Approval duration: "))
            << line;
        EXPECT_FALSE(contains(line, "Destination")) << line;
        ++panels;
    }
    EXPECT_EQ(panels, 2U) << said;
}

TEST_F(SSHApprovalPanelWalk, AnEncryptedKeysPassphraseIsAskedInThePanelOnceAndKept) {
    const std::string passphrase = "walk passphrase";
    const auto key = testing::generateKey(keys_, "locked", "ed25519", std::nullopt, passphrase);
    platform::Uuid id;
    {
        testing::TestVault vault;
        vault.add(key, platform::floorToWholeSeconds(std::chrono::system_clock::now()), true, true,
                  SSHKeyApprovalPolicy::autoApprove);
        id = vault.ids()[0];
    }
    ASSERT_NO_FATAL_FAILURE(startAgent());

    const std::string test = "ssh-add -T " + key.publicKey.string();
    const auto [shown, answered] =
        inTerminal(test + " && echo first; " + test + " && echo second", passphrase);
    EXPECT_TRUE(contains(shown, "first")) << shown << agent_->output();
    EXPECT_TRUE(contains(shown, "second")) << shown;
    EXPECT_EQ(answered, 1) << agent_->output();
    stopAgent();
    // Kept in the vault once a signature succeeded with it.
    testing::TestVault vault;
    EXPECT_EQ(vault.services().vaultKeychainStore().readSSHPassphrase(id).view(), passphrase);
}

// The client stops waiting while its panel is up, as a person does who
// presses Ctrl-C in the terminal: the panel and its password dialog go,
// nobody is left to answer a question no one asks any more, and the next
// request is asked as usual.
TEST_F(SSHApprovalPanelWalk, APanelWhoseClientGaveUpCloses) {
    const auto key = testing::generateKey(keys_, "deploy", "ed25519");
    {
        testing::TestVault vault;
        vault.add(key, platform::floorToWholeSeconds(std::chrono::system_clock::now()), true, true,
                  SSHKeyApprovalPolicy::alwaysPrompt);
    }
    ASSERT_NO_FATAL_FAILURE(startAgent());

    const std::string test = "ssh-add -T " + key.publicKey.string();
    Watched client({.executable = tools_["script"],
                    .arguments = {"-qec", "echo \"client $$\"; exec " + test, "/dev/null"},
                    .environment = environmentWith({"SHELL=/bin/sh", "SSH_AUTH_SOCK=" + socket_.string()})},
                   Watched::Reading::dialogue);
    ASSERT_TRUE(client.waitFor("\n")) << client.output();
    const auto said = client.output();
    const auto at = said.find("client ");
    ASSERT_NE(at, std::string::npos) << said;
    const pid_t requester = std::stoi(said.substr(at + 7));
    std::vector<std::string> shown;
    for (const auto deadline = std::chrono::steady_clock::now() + testing::patience;
         shown.size() < 2 && std::chrono::steady_clock::now() < deadline;) {
        shown = windows("^Quorvel");
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(shown.size(), 2U) << "the panel and its password dialog\n" << agent_->output();

    ASSERT_EQ(::kill(requester, SIGINT), 0);
    const auto gaveUp = std::chrono::steady_clock::now();
    while (!windows("^Quorvel").empty() && std::chrono::steady_clock::now() - gaveUp < 10s) {
        std::this_thread::sleep_for(50ms);
    }
    const auto closedAfter = std::chrono::steady_clock::now() - gaveUp;
    EXPECT_TRUE(windows("^Quorvel").empty()) << agent_->output();
    EXPECT_LT(closedAfter, 4s) << agent_->output();

    const auto [output, answered] = inTerminal(test + " && echo signed", user_->password());
    EXPECT_TRUE(contains(output, "signed")) << output << agent_->output();
    EXPECT_EQ(answered, 1) << agent_->output();
}

} // namespace
} // namespace quorvel
