// A coding agent asks the person at this computer for two secrets it lacks,
// on a real X server: the bridge shows its sheet there, xdotool types one
// value and picks the other from the vault, and the login password of a
// user made for the run, checked by real pam_unix, confirms. The agent then
// runs its command with the references it got; once the temporary
// workspace ends, nothing of the values is left in the user's files.

#include "AppSettling.hpp"
#include "TerminalSessionSupport.hpp"
#include "XServerSupport.hpp"

#include "KeysteadData/Workspaces/TemporaryWorkspaceStore.hpp"
#include "QuorvelBridgeHost/TemporarySecrets/TemporarySecretRequests.hpp"

#include "Platform/Process/Process.hpp"

#include "TestSupport/PasswordUser.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::environmentWith;
using testing::PersonsShell;
using testing::run;
using testing::TerminalSessions;
namespace fs = std::filesystem;

constexpr const char* typedValue = "sk_typed_5b1e0c7d";
constexpr const char* pickedValue = "sk_picked_93af2e41";

class TemporarySecretWalk : public TerminalSessions {
protected:
    void SetUp() override {
        if (auto why = testing::PasswordUser::whyUnavailable()) {
            GTEST_SKIP() << "a login password checked by pam_unix " << *why;
        }
        if (!fs::exists("/usr/bin/python3")) {
            GTEST_SKIP() << "the agent is played by /usr/bin/python3, which is not installed";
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
        // The test environment draws widgets offscreen; these go to the server.
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        // The session bus the X server's setup names leads nowhere, so the
        // end of a workspace is logged where the test reads it.
        user.emplace();
        ASSERT_TRUE(user->ready()) << "could not create the test user";
        ASSERT_NO_FATAL_FAILURE(startPanels());
    }

    void TearDown() override {
        stopBridge();
        settling_.reset();
        if (server) {
            server->terminate();
            (void)server->waitUntilExit(10s);
        }
        ::unsetenv("DISPLAY");
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }

    void startPanels() {
        ASSERT_NO_FATAL_FAILURE(
            startBridge("panels", {"--pam-user", user->name(), "--pam-service", user->service()}));
    }

    std::optional<std::string> waitForWindow(const std::string& name) {
        for (const auto deadline = std::chrono::steady_clock::now() + 30s;
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
            if (const auto ids = testing::visibleWindows(tools["xdotool"], name); !ids.empty()) {
                return ids.front();
            }
        }
        return std::nullopt;
    }

    // True once the panels' program has handled the keys sent to `window`.
    bool settle(const std::string& window) {
        if (!settling_) {
            settling_.emplace(display);
        }
        return settling_->settle(window, 30s);
    }

    bool waitUntilGone(const std::string& window) {
        for (const auto deadline = std::chrono::steady_clock::now() + 10s;
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
            const auto shown = testing::visibleWindows(tools["xdotool"], "^Quorvel");
            if (std::find(shown.begin(), shown.end(), window) == shown.end()) {
                return true;
            }
        }
        return false;
    }

    bool xdotool(std::vector<std::string> arguments) {
        return run({.executable = tools["xdotool"], .arguments = std::move(arguments)}).termination.status ==
               0;
    }

    // The person types the login password into the dialog that asks for it.
    void confirmWithPassword() {
        const auto dialog = waitForWindow("^Quorvel$");
        ASSERT_TRUE(dialog) << "no password dialog\n" << bridge_->output();
        ASSERT_TRUE(xdotool({"windowfocus", "--sync", *dialog}));
        ASSERT_TRUE(xdotool({"type", "--delay", "5", user->password()}));
        (void)xdotool({"key", "Return"});
        EXPECT_TRUE(waitUntilGone(*dialog)) << "the password dialog stayed\n" << bridge_->output();
    }

    // `command` in the person's own terminal, each approval confirmed with
    // the login password.
    testing::Typed personTypes(PersonsShell& shell, const std::string& command) {
        auto typed = std::async(std::launch::async, [&] { return shell.type(command); });
        while (typed.wait_for(50ms) != std::future_status::ready) {
            if (!testing::visibleWindows(tools["xdotool"], "^Quorvel$").empty()) {
                confirmWithPassword();
            }
        }
        return typed.get();
    }

    // `arguments` run by the installed tool under a coding agent's process
    // tree: a python3 script, "agent.py", carrying the variables agents set,
    // with no terminal.
    std::future<platform::ProcessResult> agentRuns(std::vector<std::string> arguments) {
        const auto script = testing::home() / "agent.py";
        std::ofstream(script) << "import subprocess, sys\n"
                                 "sys.exit(subprocess.run(sys.argv[1:]).returncode)\n";
        std::vector<std::string> words = {script.string(), (tools_ / "quorvel").string()};
        words.insert(words.end(), arguments.begin(), arguments.end());
        return std::async(std::launch::async, [this, words = std::move(words)] {
            return run({.executable = "/usr/bin/python3",
                        .arguments = words,
                        .environment = environmentWith(
                            {"CLAUDECODE=1", "CLAUDE_CODE_ENTRYPOINT=cli", "CODEX_SANDBOX=seatbelt"}),
                        .workingDirectory = project});
        });
    }

    // The files of the user that hold `value`, as grep finds them: the home
    // folder (but for the install the test made there) and the data,
    // configuration, cache, state and runtime folders.
    std::string filesHolding(const std::string& value) {
        std::vector<std::string> arguments = {"-rlF",
                                              "--exclude-dir=" + install_.prefix().filename().string(), "--",
                                              value, testing::home().string()};
        for (const char* variable :
             {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
            if (const char* folder = std::getenv(variable); folder != nullptr && fs::is_directory(folder)) {
                arguments.emplace_back(folder);
            }
        }
        const auto found = run({.executable = "/bin/grep", .arguments = std::move(arguments)});
        EXPECT_LE(found.termination.status, 1) << found.standardError;
        return found.standardOutput;
    }

    std::map<std::string, fs::path> tools;
    std::unique_ptr<platform::Process> server;
    std::string display;
    std::optional<testing::PasswordUser> user;
    fs::path project = testing::home() / "shop";
    std::optional<testing::AppSettling> settling_;
};

TEST_F(TemporarySecretWalk, TheAgentsCommandGetsATypedAndAPickedValueAndNothingIsLeftOnceTheWorkspaceEnds) {
    fs::create_directories(project);
    {
        // The picked value comes from outside the user's folders, so that
        // only Quorvel could have left it there.
        const fs::path source = fs::temp_directory_path() / ("picked-" + std::to_string(::getpid()));
        std::ofstream(source) << pickedValue;
        PersonsShell shell(tools_);
        const auto added = personTypes(shell, "quorvel add api-key stripe < " + source.string());
        fs::remove(source);
        ASSERT_EQ(added.status, 0) << added.output << bridge_->output();
    }

    auto requested = agentRuns({"request", "OPENAI_API_KEY", "STRIPE_API_KEY", "--purpose",
                                "Run the checkout tests against the sandbox"});
    const auto sheet = waitForWindow("^Quorvel$");
    ASSERT_TRUE(sheet) << "no sheet\n" << bridge_->output();
    const auto shown = bridge_->output();
    EXPECT_NE(shown.find("Temporary secret sheet: Agent.py asks for 2 secrets; "), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("; Purpose: Run the checkout tests against the sandbox; Rows: OPENAI_API_KEY, "
                         "STRIPE_API_KEY"),
              std::string::npos)
        << shown;

    // The first row's value is typed (the sheet opens with the keyboard
    // there); the second row takes the vault's item from its picker; then
    // the person stores.
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", *sheet}));
    ASSERT_TRUE(settle(*sheet));
    for (const std::vector<std::string>& keys : std::vector<std::vector<std::string>>{
             {"type", "--delay", "5", typedValue},
             // Past the first row's environment button and new-environment
             // field to the second row's source, where the arrow moves from
             // "New value" to "From vault" and chooses it; the keyboard
             // stays on the choice.
             {"key", "Tab", "Tab", "Tab", "Right"},
             // Past the picker's search, the first candidate, picked.
             {"key", "Tab", "Tab", "space"},
             // Past Cancel to the confirm button.
             {"key", "Tab", "Tab", "space"},
         }) {
        // Each step once the sheet has handled the one before; the last
        // closes it.
        ASSERT_TRUE(settle(*sheet));
        ASSERT_TRUE(xdotool(keys));
    }
    ASSERT_TRUE(waitUntilGone(*sheet)) << "the sheet stayed\n" << bridge_->output();
    ASSERT_NO_FATAL_FAILURE(confirmWithPassword());
    const auto reply = requested.get();
    ASSERT_EQ(reply.termination.status, 0)
        << reply.standardOutput << reply.standardError << bridge_->output();
    std::vector<std::string> references;
    const std::regex item("quorvel://api-key/([0-9A-F-]{36})/key");
    for (std::sregex_iterator it(reply.standardOutput.begin(), reply.standardOutput.end(), item), end;
         it != end; ++it) {
        references.push_back("api-key:" + (*it)[1].str());
    }
    ASSERT_EQ(references.size(), 2U) << reply.standardOutput;
    for (const char* value : {typedValue, pickedValue}) {
        EXPECT_EQ(reply.standardOutput.find(value), std::string::npos) << "the reply holds a value";
    }

    references.insert(references.begin(), "exec");
    references.insert(references.end(), {"--", "env"});
    const auto ran = agentRuns(references).get();
    ASSERT_EQ(ran.termination.status, 0) << ran.standardError << bridge_->output();
    for (const char* value : {typedValue, pickedValue}) {
        EXPECT_NE(ran.standardOutput.find(std::string("=") + value + "\n"), std::string::npos)
            << value << " never reached the command\n"
            << ran.standardOutput;
    }

    // The workspace ends as at its hard expiry: the bridge's first sweep
    // finds it past it.
    stopBridge();
    TemporaryWorkspaceStore store;
    const auto records = store.records();
    ASSERT_EQ(records.size(), 1U);
    ASSERT_TRUE(store.updateRecord(records.front().id, [](TemporaryWorkspaceRecord& record) {
        record.hardExpiresAt = record.createdAt;
    }));
    ASSERT_NO_FATAL_FAILURE(startPanels());
    // No session bus answers here, so the notification is logged.
    ASSERT_TRUE(
        bridge_->waitFor("quorvel-temporary-workspace-" + records.front().id.uppercaseString() + ": "))
        << bridge_->output();
    stopBridge();
    EXPECT_TRUE(store.records().empty());

    for (const char* value : {typedValue, pickedValue}) {
        EXPECT_EQ(filesHolding(value), "") << value;
    }
}

// The sheet waits for the person as any panel does: while it is open, the
// person's own command is approved and served, and another agent's request
// for secrets is answered at once.
TEST_F(TemporarySecretWalk, AnOpenSheetLeavesEveryOtherRequestAnswered) {
    fs::create_directories(project);
    auto requested = agentRuns({"request", "OPENAI_API_KEY", "--purpose", "Run the checkout tests"});
    const auto sheet = waitForWindow("^Quorvel$");
    ASSERT_TRUE(sheet) << "no sheet\n" << bridge_->output();

    auto again = agentRuns({"request", "STRIPE_API_KEY", "--purpose", "Another try"});
    ASSERT_EQ(again.wait_for(30s), std::future_status::ready) << "the second request was never answered";
    const auto refused = again.get();
    EXPECT_NE(refused.standardError.find(TemporarySecretRequests::openRequestMessage), std::string::npos)
        << refused.standardError;

    const fs::path source = fs::temp_directory_path() / ("while-" + std::to_string(::getpid()));
    std::ofstream(source) << pickedValue;
    PersonsShell shell(tools_);
    auto added = std::async(std::launch::async,
                            [&] { return shell.type("quorvel add api-key stripe < " + source.string()); });
    // The login password for the person's command, in its own dialog
    // beside the sheet.
    std::optional<std::string> dialog;
    for (const auto deadline = std::chrono::steady_clock::now() + 30s;
         !dialog && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
        for (const auto& window : testing::visibleWindows(tools["xdotool"], "^Quorvel$")) {
            if (window != *sheet) {
                dialog = window;
            }
        }
    }
    ASSERT_TRUE(dialog) << "no password dialog while the sheet is open\n" << bridge_->output();
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", *dialog}));
    ASSERT_TRUE(xdotool({"type", "--delay", "5", user->password()}));
    (void)xdotool({"key", "Return"});
    ASSERT_EQ(added.wait_for(30s), std::future_status::ready) << "the add was never answered";
    const auto stored = added.get();
    fs::remove(source);
    EXPECT_EQ(stored.status, 0) << stored.output << bridge_->output();
    EXPECT_FALSE(waitUntilGone(*sheet)) << "the sheet went with the other request";

    // Escape is the sheet's Cancel.
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", *sheet}));
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    const auto reply = requested.get();
    EXPECT_NE(reply.standardError.find(TemporarySecretRequests::declinedMessage), std::string::npos)
        << reply.standardError;
}

TEST_F(TemporarySecretWalk, CancelInTheSheetDeclinesTheRequestAndClosesIt) {
    fs::create_directories(project);
    auto requested = agentRuns({"request", "OPENAI_API_KEY", "--purpose", "Run the checkout tests"});
    const auto sheet = waitForWindow("^Quorvel$");
    ASSERT_TRUE(sheet) << "no sheet\n" << bridge_->output();
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", *sheet}));
    ASSERT_TRUE(settle(*sheet));
    // From the row's value field past its environment widgets to the
    // Cancel button.
    ASSERT_TRUE(xdotool({"key", "Tab", "Tab", "Tab", "space"}));
    EXPECT_TRUE(waitUntilGone(*sheet)) << "the sheet stayed after Cancel\n" << bridge_->output();
    const auto reply = requested.get();
    EXPECT_NE(reply.termination.status, 0) << reply.standardOutput;
    EXPECT_NE(reply.standardError.find(TemporarySecretRequests::declinedMessage), std::string::npos)
        << reply.standardError;
    EXPECT_TRUE(testing::visibleWindows(tools["xdotool"], "^Quorvel$").empty()) << "a password was asked for";
}

} // namespace
} // namespace quorvel
