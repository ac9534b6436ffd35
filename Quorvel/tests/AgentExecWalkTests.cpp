#include "AgentProcessTree.hpp"
#include "TerminalSessionSupport.hpp"
#include "XServerSupport.hpp"

#include "Platform/Process/Process.hpp"

#include "TestSupport/PasswordUser.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::PersonsShell;
using testing::run;
using testing::TerminalSessions;
namespace fs = std::filesystem;

constexpr const char* agentPanel = "Approval panel: Secret request; ";

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// A coding agent on a real X server: the bridge shows its real panels
// there, and the person at the computer answers each password dialog with
// the login password of a user made for the run, which pam_unix checks.
class AgentExecWalk : public TerminalSessions {
protected:
    void SetUp() override {
        if (auto why = testing::PasswordUser::whyUnavailable()) {
            GTEST_SKIP() << "a login password checked by pam_unix " << *why;
        }
        for (const char* tool : {"Xvfb", "xdotool"}) {
            tools[tool] = platform::findExecutable(tool).value_or("");
            if (tools[tool].empty()) {
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh installs it)";
            }
        }
        TerminalSessions::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        display = testing::startXvfb(tools["Xvfb"], server);
        ASSERT_FALSE(display.empty()) << "Xvfb named no display";
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        user.emplace();
        ASSERT_TRUE(user->ready()) << "could not create the test user";
        ASSERT_NO_FATAL_FAILURE(
            startBridge("panels", {"--pam-user", user->name(), "--pam-service", user->service()}));
        person = std::thread([this] { answerDialogs(); });
    }

    void TearDown() override {
        stopping = true;
        if (person.joinable()) {
            person.join();
        }
        stopBridge();
        if (server) {
            server->terminate();
            (void)server->waitUntilExit(10s);
        }
        ::unsetenv("DISPLAY");
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }

    std::vector<std::string> windows(const std::string& name) {
        return testing::visibleWindows(tools["xdotool"], name);
    }

    bool xdotool(std::vector<std::string> arguments) {
        return run({.executable = tools["xdotool"], .arguments = std::move(arguments)}).termination.status ==
               0;
    }

    // The person: whenever the password dialog comes up, gives it the
    // keyboard, types the login password and presses Return, as real
    // keyboard input to the focused window.
    void answerDialogs() {
        while (!stopping) {
            const auto dialogs = windows("^Quorvel$");
            if (dialogs.empty()) {
                std::this_thread::sleep_for(50ms);
                continue;
            }
            if (xdotool({"windowfocus", "--sync", dialogs.front()}) &&
                xdotool({"type", "--delay", "5", user->password()})) {
                (void)xdotool({"key", "Return"});
                ++answered;
            }
            for (int attempt = 0; attempt < 100 && !stopping; ++attempt) {
                const auto still = windows("^Quorvel$");
                if (std::find(still.begin(), still.end(), dialogs.front()) == still.end()) {
                    break;
                }
                std::this_thread::sleep_for(50ms);
            }
        }
    }

    platform::ProcessResult agentRuns(const std::vector<std::string>& arguments) {
        return testing::agentRuns(tools_, arguments);
    }

    std::map<std::string, fs::path> tools;
    std::unique_ptr<platform::Process> server;
    std::string display;
    std::optional<testing::PasswordUser> user;
    std::thread person;
    std::atomic<bool> stopping = false;
    std::atomic<int> answered = 0;
};

TEST_F(AgentExecWalk, OnePasswordApprovesTheAgentsExecForTheGrantsLife) {
    {
        PersonsShell shell(tools_);
        for (const char* add : {"printf %s hunter2 | quorvel add password db --folder team",
                                "printf %s sk_live_1 | quorvel add api-key stripe --folder billing",
                                "printf %s pp_live_2 | quorvel add api-key paypal --folder ops"}) {
            const auto added = shell.type(add);
            ASSERT_EQ(added.status, 0) << add << "\n" << added.output << bridge_->output();
        }
    }
    const std::vector<std::string> exec = {"exec",         "password:db", "api-key:stripe",
                                           "api-keys:ops", "--",          "env"};
    const auto dialogsBefore = answered.load();

    const auto first = agentRuns(exec);
    ASSERT_EQ(first.termination.status, 0) << first.standardError << bridge_->output();
    for (const char* line : {"\nDB=hunter2\n", "\nSTRIPE=sk_live_1\n", "\nPAYPAL=pp_live_2\n"}) {
        EXPECT_NE(first.standardOutput.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(answered.load(), dialogsBefore + 1) << "one password approves the whole exec";
    const auto shown = bridge_->output();
    ASSERT_EQ(occurrences(shown, agentPanel), 1u) << shown;
    const auto at = shown.find(agentPanel);
    const auto panel = shown.substr(at, shown.find('\n', at) - at);
    // The agent is its interpreter, not the option that gave it its code.
    EXPECT_NE(panel.find("; Caller: Python"), std::string::npos) << panel;
    for (const char* text :
         {"; Scope: Exec, List · ", "; Reuse: Exact items only; ", " › python3",
          " › quorvel; Command: ", " exec password:db api-key:stripe api-keys:ops -- env"}) {
        EXPECT_NE(panel.find(text), std::string::npos) << text << "\n" << panel;
    }

    // Within the grant's life nothing is asked and no panel is mapped.
    auto again = std::async(std::launch::async, [&] { return agentRuns(exec); });
    bool panelMapped = false;
    while (again.wait_for(20ms) != std::future_status::ready) {
        panelMapped = panelMapped || !windows("^Quorvel approval$").empty();
    }
    const auto second = again.get();
    EXPECT_EQ(second.termination.status, 0) << second.standardError << bridge_->output();
    EXPECT_NE(second.standardOutput.find("\nPAYPAL=pp_live_2\n"), std::string::npos);
    EXPECT_FALSE(panelMapped);
    EXPECT_EQ(occurrences(bridge_->output(), agentPanel), 1u) << bridge_->output();
    EXPECT_EQ(answered.load(), dialogsBefore + 1);
}

} // namespace
} // namespace quorvel
