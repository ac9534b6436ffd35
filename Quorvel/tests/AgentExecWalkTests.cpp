/*
 * Drives the tool as a coding agent and as an MCP client on a private X server, then checks the
 * programs' output and the approval panels the bridge logged. The fixture starts the display, the
 * test user, the bridge and finally a thread that answers password dialogs through xdotool. That
 * thread and the test body run side by side, sharing the atomic stop flag and answer counter.
 * Tests judge panels by searching the bridge's output, so they depend on its exact wording.
 */
#include "AgentProcessTree.hpp"
#include "TerminalSessionSupport.hpp"
#include "XServerSupport.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Process/Process.hpp"

#include "TestSupport/PasswordUser.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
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

// The search resumes one character past each hit, so overlapping matches count: "aa" occurs twice
// in "aaa".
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
    // Every skip check comes before anything is started, and the order after them matters: the
    // bridge is given the display's environment and the user's name, and the answering thread
    // needs both the user and the display.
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
        // A skip or a fatal failure inside the base SetUp returns from that function alone, so it
        // has to be tested for here before going on.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // The environment is changed before the answering thread exists, because setenv must not
        // run while another thread reads the environment.
        display = testing::startXvfb(tools["Xvfb"], server);
        ASSERT_FALSE(display.empty()) << "Xvfb named no display";
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        user.emplace();
        ASSERT_TRUE(user->ready()) << "could not create the test user";
        ASSERT_NO_FATAL_FAILURE(
            startBridge("panels", {"--pam-user", user->name(), "--pam-service", user->service()}));
        // Started last, since the thread reads tools and user without a lock; neither changes
        // while it runs.
        person = std::thread([this] { answerDialogs(); });
    }

    // GoogleTest calls this even when SetUp skipped or failed halfway, hence the checks for a
    // thread and a server that may never have been started.
    void TearDown() override {
        // Must precede the join, or the answering loop would never end. Destroying a thread that
        // is still joinable would terminate the whole test program.
        stopping = true;
        if (person.joinable()) {
            person.join();
        }
        // The bridge goes before the X server, so that its display lasts as long as it does.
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
            // The anchors keep this from matching the "Quorvel approval" panel, which the first
            // test looks for by its own title.
            const auto dialogs = windows("^Quorvel$");
            if (dialogs.empty()) {
                std::this_thread::sleep_for(50ms);
                continue;
            }
            // Typing goes to whichever window has the focus, so the password is typed only once
            // focusing has succeeded. The count rises only if both steps worked; a failed Return
            // does not hold it back.
            if (xdotool({"windowfocus", "--sync", dialogs.front()}) &&
                xdotool({"type", "--delay", "5", user->password()})) {
                (void)xdotool({"key", "Return"});
                ++answered;
            }
            // Waits for this very window to go, for 100 rounds of 50 ms, about 5 s plus the
            // searches. Without the wait the next pass could type into the same dialog again and
            // count one request twice. A dialog that outlasts the wait is answered anew.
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

    // Paths of the X programs by name; not to be confused with the inherited tools_, the folder
    // that holds the installed quorvel.
    std::map<std::string, fs::path> tools;
    std::unique_ptr<platform::Process> server;
    std::string display;
    std::optional<testing::PasswordUser> user;
    std::thread person;
    // Written by the test's thread and read by the answering one; the counter below goes the other
    // way.
    std::atomic<bool> stopping = false;
    std::atomic<int> answered = 0;
};

TEST_F(AgentExecWalk, OnePasswordApprovesTheAgentsExecForTheGrantsLife) {
    {
        // The block ends the person's shell before the agent's first run.
        PersonsShell shell(tools_);
        for (const char* add : {"printf %s hunter2 | quorvel add password db --folder team",
                                "printf %s sk_live_1 | quorvel add api-key stripe --folder billing",
                                "printf %s pp_live_2 | quorvel add api-key paypal --folder ops"}) {
            const auto added = shell.type(add);
            ASSERT_EQ(added.status, 0) << add << "\n" << added.output << bridge_->output();
        }
    }
    // Two items by name and one whole folder: password db becomes DB, api-key stripe becomes
    // STRIPE, and api-keys:ops brings in paypal as PAYPAL. The command env prints what it was
    // given.
    const std::vector<std::string> exec = {"exec",         "password:db", "api-key:stripe",
                                           "api-keys:ops", "--",          "env"};
    // Adding the items may already have raised dialogs, so later checks compare against this count
    // rather than zero.
    const auto dialogsBefore = answered.load();

    const auto first = agentRuns(exec);
    ASSERT_EQ(first.termination.status, 0) << first.standardError << bridge_->output();
    // The newlines on both sides demand a whole line, so a variable whose name merely ends in DB
    // would not pass.
    for (const char* line : {"\nDB=hunter2\n", "\nSTRIPE=sk_live_1\n", "\nPAYPAL=pp_live_2\n"}) {
        EXPECT_NE(first.standardOutput.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(answered.load(), dialogsBefore + 1) << "one password approves the whole exec";
    const auto shown = bridge_->output();
    // Has to be fatal: the lines below cut the panel out at the position found, which needs a
    // match.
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
    // The agent runs on another thread so that this one can watch the screen meanwhile. A panel
    // shown for less than a 20 ms poll could slip through, which is why the log is counted again
    // afterwards.
    bool panelMapped = false;
    while (again.wait_for(20ms) != std::future_status::ready) {
        // Once a panel has been seen the flag stays true and the search is no longer run.
        panelMapped = panelMapped || !windows("^Quorvel approval$").empty();
    }
    const auto second = again.get();
    EXPECT_EQ(second.termination.status, 0) << second.standardError << bridge_->output();
    EXPECT_NE(second.standardOutput.find("\nPAYPAL=pp_live_2\n"), std::string::npos);
    EXPECT_FALSE(panelMapped);
    EXPECT_EQ(occurrences(bridge_->output(), agentPanel), 1u) << bridge_->output();
    EXPECT_EQ(answered.load(), dialogsBefore + 1);
}

// An AI client runs a command through the tool's own MCP server with the
// stock MCP SDK: the panel the person approves names the command that gets
// the value, not the server that runs it.
TEST_F(AgentExecWalk, TheServedRunsPanelNamesItsCommand) {
    namespace json = platform::json;
    const fs::path sdk = fs::path(QUORVEL_NPM_PEERS) / "node_modules/@modelcontextprotocol/sdk";
    if (!fs::exists(sdk) || !fs::exists("/usr/bin/node")) {
        GTEST_SKIP() << "the MCP SDK is not installed (scripts/install-deps.sh)";
    }
    {
        PersonsShell shell(tools_);
        const auto added = shell.type("printf %s sk_shop_42 | quorvel add api-key shop-token --folder shop");
        ASSERT_EQ(added.status, 0) << added.output << bridge_->output();
    }
    const fs::path workspace = testing::home() / "shop";
    fs::create_directories(workspace / ".quorvel");
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before the client starts.
    std::ofstream(workspace / ".quorvel/workspace.json")
        << json::dump({{"schemaVersion", 2},
                       {"workspace", {{"name", "shop"}, {"quorvelFolder", "shop"}}},
                       {"managedEnvFiles", json::Json::array({".env"})}});
    // The file holds a reference, not the value: SHOP_TOKEN points at the key of shop-token in
    // folder shop.
    std::ofstream(workspace / ".env") << "SHOP_TOKEN=quorvel://api-key/shop-token/key?folder=shop\n";
    std::ofstream(testing::home() / "client.json") << json::dump(
        {{"mcpServers",
          {{"quorvel",
            {{"command", (tools_ / "quorvel").string()},
             {"args", json::Json::array({"mcp", "serve", "--workspace", workspace.string()})}}}}}});
    // The command exits with 0 only if SHOP_TOKEN is non-empty, so the test learns that a value
    // arrived without printing it.
    const json::Json calls = json::Json::array({json::Json::array(
        {"workspace_run", {{"command", json::Json::array({"sh", "-c", "test -n \"$SHOP_TOKEN\""})}}})});
    const auto finished =
        run({.executable = "/usr/bin/node",
             .arguments = {(fs::path(QUORVEL_TEST_DATA_DIR) / "mcp-config-client.mjs").string(), sdk.string(),
                           (testing::home() / "client.json").string(), "mcpServers.quorvel",
                           json::dump(calls), workspace.string()},
             .environment = testing::environmentWith({})});
    ASSERT_EQ(finished.termination.status, 0) << finished.standardError << bridge_->output();
    // Output that does not parse becomes an empty list, so the size check below fails and shows
    // the raw text.
    const auto answers = json::tryParse(finished.standardOutput)
                             .value_or(json::Json::object())
                             .value("calls", json::Json::array());
    ASSERT_EQ(answers.size(), 1u) << finished.standardOutput;
    // An answer lacking isError counts as an error.
    EXPECT_FALSE(answers[0].value("isError", true)) << json::dump(answers[0]) << bridge_->output();

    // The panels the bridge showed, as its log tells them.
    const auto shown = bridge_->output();
    // Panels of any title are gathered here, one log line each, unlike the first test's search for
    // a single title.
    std::vector<std::string> panels;
    for (auto at = shown.find("Approval panel: "); at != std::string::npos;
         at = shown.find("Approval panel: ", at + 1)) {
        panels.push_back(shown.substr(at, shown.find('\n', at) - at));
    }
    ASSERT_FALSE(panels.empty()) << shown;
    // One panel naming the command is enough, but the loop after it allows no panel to mention the
    // server.
    EXPECT_TRUE(std::ranges::any_of(panels, [](const std::string& panel) {
        return panel.find("; Command: quorvel workspace run -- sh -c test -n ") != std::string::npos;
    })) << shown;
    for (const auto& panel : panels) {
        EXPECT_EQ(panel.find("mcp serve"), std::string::npos) << panel;
    }
}

} // namespace
} // namespace quorvel
