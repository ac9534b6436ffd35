#include "PanelPerson.hpp"
#include "TerminalSessionSupport.hpp"
#include "XServerSupport.hpp"

#include "KeysteadBridge/Settings/BridgeSettings.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Process/Process.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include "TestSupport/PasswordUser.hpp"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::environmentWith;
using testing::run;
using testing::TerminalSessions;
using testing::Typed;
namespace fs = std::filesystem;

// The person at this computer, on a real X server: commands run in an
// xterm, the bridge shows its real panels there, and xdotool types the
// login password of a user made for the run, which real pam_unix checks.
class ApprovalPanelWalk : public TerminalSessions {
protected:
    void SetUp() override {
        if (auto why = testing::PasswordUser::whyUnavailable()) {
            GTEST_SKIP() << "a login password checked by pam_unix " << *why;
        }
        for (const char* tool : {"Xvfb", "xterm", "xdotool"}) {
            tools[tool] = platform::findExecutable(tool).value_or("");
            if (tools[tool].empty()) {
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh installs it)";
            }
        }
        TerminalSessions::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_NO_FATAL_FAILURE(startServer());
        user.emplace();
        ASSERT_TRUE(user->ready()) << "could not create the test user";
    }

    void TearDown() override {
        stopBridge();
        if (server) {
            server->terminate();
            (void)server->waitUntilExit(10s);
        }
        ::unsetenv("DISPLAY");
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }

    // An X server of the test's own, at a display no other run uses.
    void startServer() {
        display = testing::startXvfb(tools["Xvfb"], server);
        ASSERT_FALSE(display.empty()) << "Xvfb named no display";
        ::setenv("DISPLAY", display.c_str(), 1);
        // The test environment draws widgets offscreen; these go to the server.
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    }

    void startPanels() {
        ASSERT_NO_FATAL_FAILURE(
            startBridge("panels", {"--terminal", fs::canonical(tools["xterm"]).string(), "--pam-user",
                                   user->name(), "--pam-service", user->service()}));
    }

    std::vector<std::string> windows(const std::string& name) { return panelPerson().windows(name); }

    std::optional<std::string> waitForWindow(const std::string& name, std::chrono::seconds patience = 30s) {
        return panelPerson().waitForWindow(name, patience);
    }

    bool xdotool(std::vector<std::string> arguments) { return panelPerson().xdotool(std::move(arguments)); }

    // What the person does at the password dialog: gives it the keyboard,
    // types into it and presses `finalKey`.
    void atPasswordDialog(const std::string& typed, const std::string& finalKey = "Return") {
        panelPerson().atPasswordDialog(typed, finalKey);
    }

    bool waitUntilGone(const std::string& window) { return panelPerson().waitUntilGone(window); }

    bool isShown(const std::string& window) { return panelPerson().isShown(window); }

    testing::PanelPerson panelPerson() {
        return testing::PanelPerson(tools["xdotool"],
                                    [this] { return bridge_ ? bridge_->output() : std::string(); });
    }

    // What a window manager sends when the person clicks a window's close
    // button.
    void askToClose(const std::string& window) {
        Display* connection = XOpenDisplay(display.c_str());
        ASSERT_NE(connection, nullptr);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = std::stoul(window);
        event.xclient.message_type = XInternAtom(connection, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(connection, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        EXPECT_NE(XSendEvent(connection, event.xclient.window, False, NoEventMask, &event), 0);
        XSync(connection, False);
        XCloseDisplay(connection);
    }

    // The person answers every password dialog with the login password
    // while `terminal` runs; returns how many were answered.
    int confirmWhileRunning(const platform::Process& terminal) {
        return panelPerson().confirmWhile(user->password(), [&] { return terminal.isRunning(); });
    }

    // What the person does at the approval panel: clicks into it (it never
    // takes the keyboard on its own) and presses Escape.
    void escapeAtPanel() {
        const auto panel = waitForWindow("^Quorvel approval$");
        ASSERT_TRUE(panel) << "no approval panel\n" << bridge_->output();
        ASSERT_TRUE(xdotool({"windowfocus", "--sync", *panel}));
        (void)xdotool({"key", "Escape"});
        EXPECT_TRUE(waitUntilGone(*panel)) << "the panel stayed after Escape";
    }

    void closePanel() {
        const auto panel = waitForWindow("^Quorvel approval$");
        ASSERT_TRUE(panel) << "no approval panel\n" << bridge_->output();
        ASSERT_NO_FATAL_FAILURE(askToClose(*panel));
        EXPECT_TRUE(waitUntilGone(*panel)) << "the panel stayed after it was closed";
    }

    // `command` run by the shell of a new xterm, whose log keeps what the
    // terminal showed; `person` acts meanwhile.
    Typed inXterm(const std::string& command, const std::function<void()>& person = {}) {
        return inXterm(command, [&](const platform::Process&) {
            if (person) {
                person();
            }
        });
    }

    Typed inXterm(const std::string& command, const std::function<void(const platform::Process&)>& person) {
        static int runs = 0;
        const auto folder = fs::path(std::getenv("HOME")) / ("xterm-" + std::to_string(++runs));
        fs::create_directories(folder);
        const auto transcript = folder / "transcript";
        const auto status = folder / "status";
        const std::string line = command + "; echo $? > '" + status.string() + "'";
        std::error_code error;
        auto terminal = platform::Process::launch(
            {.executable = tools["xterm"],
             .arguments = {"-l", "-lf", transcript.string(), "-e", "/bin/sh", "-c", line},
             .environment =
                 environmentWith({"PATH=" + tools_.string() + ":/usr/bin:/bin", "DISPLAY=" + display}),
             .workingDirectory = folder,
             .standardOutput = platform::StandardStream::null,
             .standardError = platform::StandardStream::null},
            error);
        Typed typed;
        if (!terminal) {
            ADD_FAILURE() << error.message();
            return typed;
        }
        person(*terminal);
        if (!terminal->waitUntilExit(
                std::chrono::duration_cast<std::chrono::milliseconds>(testing::patience))) {
            terminal->kill();
            ADD_FAILURE() << "\"" << command << "\" did not end\n" << bridge_->output();
            return typed;
        }
        typed.output = platform::files::readTextFile(transcript, error).value_or("");
        typed.status = std::atoi(platform::files::readTextFile(status, error).value_or("-1").c_str());
        if (typed.status == -1) {
            ADD_FAILURE() << "the terminal ended without running \"" << command
                          << "\": " << terminal->termination()->status;
        }
        return typed;
    }

    std::map<std::string, fs::path> tools;
    std::unique_ptr<platform::Process> server;
    std::string display;
    std::optional<testing::PasswordUser> user;
};

TEST_F(ApprovalPanelWalk, APersonUnlocksAddsAndReadsASecretWithTheLoginPassword) {
    platform::UserDefaults settings{std::string(platform::UserDefaults::kSharedSuiteName)};
    ASSERT_FALSE(settings.set(BridgeSettings::cliSessionTTLKey, 600));
    ASSERT_NO_FATAL_FAILURE(startPanels());

    // As a person would: unlock in one terminal, typing the password in
    // the dialog; then, in another (no session there), write a secret and
    // read it back, each approved in its panel.
    const auto unlocked = inXterm("quorvel unlock", [&] { atPasswordDialog(user->password()); });
    EXPECT_EQ(unlocked.status, 0) << unlocked.output << bridge_->output();
    EXPECT_NE(unlocked.output.find("open until "), std::string::npos) << unlocked.output;
    int asked = 0;
    const auto typed =
        inXterm("printf %s 'correct horse' | quorvel add password demo; echo add=$?; quorvel "
                "get password demo; echo get=$?",
                [&](const platform::Process& terminal) { asked = confirmWhileRunning(terminal); });
    EXPECT_EQ(typed.status, 0) << typed.output << bridge_->output();
    EXPECT_GE(asked, 1) << "the write and the read went unasked";
    for (const char* step : {"add=0", "get=0", "correct horse"}) {
        EXPECT_NE(typed.output.find(step), std::string::npos) << step << "\n"
                                                              << typed.output << bridge_->output();
    }

    // The panel named the terminal, the processes under it and the command.
    const auto shown = bridge_->output();
    const auto panel = shown.find("Approval panel: Direct CLI Approval; Terminal: /dev/pts/");
    ASSERT_NE(panel, std::string::npos) << shown;
    const auto panelLine = shown.substr(panel, shown.find('\n', panel) - panel);
    EXPECT_NE(panelLine.find("; Process tree: xterm › "), std::string::npos) << panelLine;
    EXPECT_NE(panelLine.find(" › quorvel; Command: quorvel unlock"), std::string::npos) << panelLine;
    // The write's approval waits elsewhere than the unlock's, and names who
    // asked all the same.
    std::size_t panels = 0;
    for (auto at = shown.find("Approval panel: "); at != std::string::npos;
         at = shown.find("Approval panel: ", at + 1)) {
        const auto line = shown.substr(at, shown.find('\n', at) - at);
        EXPECT_NE(line.find("; Terminal: /dev/pts/"), std::string::npos) << line;
        ++panels;
    }
    EXPECT_GE(panels, 2U) << shown;
    // The last panel closes once the bridge has its answer, which a loaded
    // machine may tell after the terminal has ended.
    for (const auto& left : windows("^Quorvel approval$")) {
        EXPECT_TRUE(waitUntilGone(left)) << "the panel outlives its approval";
    }
}

TEST_F(ApprovalPanelWalk, AWrongPasswordEscapeOrClosingThePanelDenies) {
    // All on one bridge: each prompt after a denial shows its panel and
    // dialog again.
    ASSERT_NO_FATAL_FAILURE(startPanels());
    // Only PAM's refusal of the password is told as one; the person's own
    // no is the plain refusal.
    const std::string mistyped = "Unlock denied: your login password was not accepted.";
    const struct {
        const char* what;
        std::function<void()> person;
        bool passwordRefused;
    } refusals[] = {
        {"wrong password", [&] { atPasswordDialog(user->password() + "x"); }, true},
        {"Escape in the dialog", [&] { atPasswordDialog("", "Escape"); }, false},
        {"Escape in the panel", [&] { escapeAtPanel(); }, false},
        {"the panel closed", [&] { closePanel(); }, false},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        const auto denied = inXterm("quorvel unlock", refusal.person);
        EXPECT_NE(denied.status, 0) << denied.output;
        EXPECT_NE(denied.output.find("Unlock denied"), std::string::npos)
            << denied.output << bridge_->output();
        EXPECT_EQ(denied.output.find(mistyped) != std::string::npos, refusal.passwordRefused)
            << denied.output;
        EXPECT_TRUE(windows("^Quorvel approval$").empty());
        EXPECT_TRUE(windows("^Quorvel$").empty());
    }
}

// The Return that answered one approval stays down at the X server when
// its release finds the dialog closed (xdotool's release then meets a
// window that is gone): the server repeats it into whatever has the
// keyboard next. The next password dialog waits for the person all the
// same, and takes their password once the key is up.
TEST_F(ApprovalPanelWalk, AReturnLeftDownByOneApprovalAnswersNoLaterOne) {
    ASSERT_NO_FATAL_FAILURE(startPanels());
    const auto first = inXterm("quorvel unlock", [&] {
        const auto dialog = waitForWindow("^Quorvel$");
        ASSERT_TRUE(dialog) << "no password dialog\n" << bridge_->output();
        ASSERT_TRUE(xdotool({"windowfocus", "--sync", *dialog}));
        ASSERT_TRUE(xdotool({"type", "--delay", "5", user->password()}));
        ASSERT_TRUE(xdotool({"keydown", "Return"}));
        EXPECT_TRUE(waitUntilGone(*dialog)) << "the dialog stayed after Return";
    });
    EXPECT_EQ(first.status, 0) << first.output << bridge_->output();

    const auto second = inXterm("quorvel unlock", [&] {
        const auto dialog = waitForWindow("^Quorvel$");
        ASSERT_TRUE(dialog) << "no password dialog\n" << bridge_->output();
        // The repeats reach the dialog once it has the keyboard; the bridge
        // says when it turned one away.
        EXPECT_TRUE(bridge_->waitFor("The password dialog takes no key that was held down before it came up"))
            << bridge_->output();
        EXPECT_TRUE(isShown(*dialog)) << "the held Return answered the next dialog\n" << bridge_->output();
        ASSERT_TRUE(xdotool({"keyup", "Return"}));
        atPasswordDialog(user->password());
    });
    (void)xdotool({"keyup", "Return"});
    EXPECT_EQ(second.status, 0) << second.output << bridge_->output();
    EXPECT_EQ(second.output.find("not accepted"), std::string::npos) << second.output;
}

TEST_F(ApprovalPanelWalk, WithoutADisplayEveryApprovalIsRefusedAtOnce) {
    ::unsetenv("DISPLAY");
    ASSERT_NO_FATAL_FAILURE(startBridge("panels"));
    testing::PersonsShell shell(tools_);
    const auto started = std::chrono::steady_clock::now();
    const auto denied = shell.type("quorvel unlock");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "nobody is waited for";
    EXPECT_NE(denied.status, 0) << denied.output;
    EXPECT_NE(denied.output.find("Access denied: this needs your approval, and no display answers where the "
                                 "Quorvel bridge runs to ask for it."),
              std::string::npos)
        << denied.output << bridge_->output();
}

// An AI client gives up on the servers it started (it crashed, or its user
// closed it) while a panel of theirs waits for the person: at the server's
// admission, and at a call of a tool on the approve list. Each panel goes
// at once, and what the server did before still reaches the audit log.
TEST_F(ApprovalPanelWalk, AnMCPClientThatGaveUpTakesItsServersPanelsWithIt) {
    const fs::path peers = QUORVEL_NPM_PEERS;
    const auto sdk = peers / "node_modules/@modelcontextprotocol/sdk";
    const auto server = peers / "node_modules/@modelcontextprotocol/server-everything/dist/index.js";
    if (!fs::exists(sdk) || !fs::exists(server)) {
        GTEST_SKIP() << "the MCP SDK and the everything server are not installed (scripts/install-deps.sh)";
    }
    const auto workspace = testing::home() / "shop";
    fs::create_directories(workspace / ".quorvel");
    platform::json::Json upstream = {{"name", "everything"},
                                     {"command", "node"},
                                     {"args", platform::json::Json::array({server.string(), "stdio"})},
                                     {"tools",
                                      {{"allow", platform::json::Json::array({"echo"})},
                                       {"approve", platform::json::Json::array({"get-sum"})}}}};
    std::ofstream(workspace / ".quorvel" / "workspace.json")
        << platform::json::dump({{"schemaVersion", 1},
                                 {"workspace", {{"name", "shop"}, {"quorvelFolder", "shop"}}},
                                 {"mcpUpstreams", platform::json::Json::array({upstream})}});
    ASSERT_NO_FATAL_FAILURE(startPanels());
    const auto client = [&] {
        return std::make_unique<testing::Watched>(
            platform::ProcessLaunch{
                .executable = "/usr/bin/node",
                .arguments = {(fs::path(QUORVEL_TEST_DATA_DIR) / "mcp-stdio-client.mjs").string(),
                              sdk.string(), (tools_ / "quorvel").string(),
                              R"([["echo", {"message": "hi"}], ["get-sum", {"a": 1, "b": 2}]])"},
                .environment = environmentWith(
                    {"QUORVEL_MCP_UPSTREAM=everything", "WORKSPACE_FOLDER_PATHS=" + workspace.string()})},
            testing::Watched::Reading::dialogue);
    };
    const std::string gone = "The client that asked has gone; its approval ends";
    const auto givesUp = [&](testing::Watched& running, const std::string& panel) {
        running.process().kill();
        const auto gaveUp = std::chrono::steady_clock::now();
        EXPECT_TRUE(waitUntilGone(panel)) << bridge_->output();
        EXPECT_LT(std::chrono::steady_clock::now() - gaveUp, 4s) << bridge_->output();
        EXPECT_TRUE(windows("^Quorvel$").empty()) << "the password dialog stayed";
    };

    {
        const auto running = client();
        const auto admission = waitForWindow("^Quorvel approval$");
        ASSERT_TRUE(admission) << "no admission panel\n" << bridge_->output();
        givesUp(*running, *admission);
    }
    EXPECT_NE(bridge_->output().find(gone), std::string::npos) << bridge_->output();

    const auto running = client();
    const auto admission = waitForWindow("^Quorvel approval$");
    ASSERT_TRUE(admission) << "no admission panel\n" << bridge_->output();
    ASSERT_NO_FATAL_FAILURE(atPasswordDialog(user->password()));
    ASSERT_TRUE(waitUntilGone(*admission)) << bridge_->output();
    const auto call = waitForWindow("^Quorvel approval$");
    ASSERT_TRUE(call) << "no panel for the call of get-sum\n" << bridge_->output();
    givesUp(*running, *call);
    std::vector<std::string> activity;
    for (int attempt = 0; attempt < 100; ++attempt) {
        activity.clear();
        for (const auto& record : auditRecords()) {
            if (record.at("command") == "mcpProxyActivity") {
                activity.push_back(record.at("fullCommand").get<std::string>());
            }
        }
        if (!activity.empty() && activity.back() == "mcp-tool everything childExited") {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    for (const char* recorded : {"mcp-tool everything childStarted", "mcp-tool echo started",
                                 "mcp-tool echo succeeded", "mcp-tool everything childExited"}) {
        EXPECT_NE(std::find(activity.begin(), activity.end(), recorded), activity.end()) << recorded << "\n"
                                                                                         << bridge_->output();
    }
}

// An editor's agent host asks the bridge to pair its terminal: the pairing
// panel and the dialog come up; once the person confirms with the login
// password, the panel stays showing the code until it is typed into the
// tool, or until the request expires.
class ApprovalPanelPairingWalk : public ApprovalPanelWalk {
protected:
    void SetUp() override {
        ApprovalPanelWalk::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // The test terminal is the recognised one: its shell is where the
        // person types the code.
        ASSERT_NO_FATAL_FAILURE(
            startBridge("panels", {"--pam-user", user->name(), "--pam-service", user->service()}));
        const auto project = testing::home() / "project";
        fs::create_directories(project);
        list = "cd " + project.string() + " && quorvel list";
        shell.emplace(tools_);
        shell->answer(testing::agentHostsShell());
        shell->start(list);
        started = std::chrono::steady_clock::now();
        const auto found = waitForWindow("^Quorvel approval$");
        ASSERT_TRUE(found) << "no pairing panel\n" << bridge_->output();
        shownAt = std::chrono::steady_clock::now();
        panel = *found;
        ASSERT_NO_FATAL_FAILURE(atPasswordDialog(user->password()));
        ASSERT_TRUE(shell->waitFor(std::string(testing::enterTheCode))) << bridge_->output();
        EXPECT_TRUE(isShown(panel)) << "the confirmed panel no longer shows the code";
        EXPECT_NE(bridge_->output().find("Approval panel: Pair Terminal"), std::string::npos)
            << bridge_->output();
    }

    void TearDown() override {
        shell.reset();
        ApprovalPanelWalk::TearDown();
    }

    std::optional<testing::PersonsShell> shell;
    std::string list;
    std::string panel;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point shownAt;
};

TEST_F(ApprovalPanelPairingWalk, TheCodeTypedIntoTheToolPairs) {
    shell->answer(pairingCode(1));
    const auto listed = shell->finish(list);
    EXPECT_EQ(listed.status, 0) << listed.output << bridge_->output();
    EXPECT_TRUE(waitUntilGone(panel)) << "the panel outlives the pairing";
    EXPECT_EQ(testing::rowValue(shell->type("quorvel status").output, "Terminal pairing"), "paired");
}

TEST_F(ApprovalPanelPairingWalk, TheConfirmedPanelGoesWhenTheRequestExpires) {
    // The request lives 60 seconds from the challenge, which comes after
    // the tool started and before the panel showed; a loaded machine may
    // take a while between the two.
    for (const auto deadline = shownAt + 75s;
         isShown(panel) && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(200ms);
    }
    const auto shownFor = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(isShown(panel)) << "the panel outlives its request";
    EXPECT_GE(shownFor, 55s) << "the panel went before its request expired";
    shell->answer(pairingCode(1));
    const auto refused = shell->finish(list);
    EXPECT_NE(refused.status, 0) << refused.output;
    EXPECT_NE(testing::rowValue(shell->type("quorvel status").output, "Terminal pairing"), "paired");
}

} // namespace
} // namespace quorvel
