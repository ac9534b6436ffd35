// The installed, set-group-ID app's tray icon on a real X server and a
// session bus of the user's with a status area's watcher, as a desktop's
// panel sees it: the menu, read over DBusMenu with gdbus, holds the rows of
// a vault with an item, a ready workspace and an agent's grant, and the
// clicks a panel sends pause command-line access, copy a recent read,
// refresh, and revoke every grant through the bridge. The values an agent's
// grant hands out stay out of every file, log and copy, even when the agent
// put them on its command line itself.

#include "InstalledAppWithAgent.hpp"

#include "Platform/Files/FileIO.hpp"

#include <fstream>
#include <regex>
#include <thread>

namespace quorvel::installedcontrolcentertraywalk_tests {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::occurrences;

std::string label(const std::string& text) {
    return "'label': <'" + text + "'>";
}

// `text` matched as it is.
std::string literally(const std::string& text) {
    std::string pattern;
    for (const char c : text) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) {
            pattern += '\\';
        }
        pattern += c;
    }
    return pattern;
}

class InstalledControlCenterTrayWalk : public testing::InstalledAppWithAgent {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(InstalledAppWithAgent::SetUp());
        if (IsSkipped()) {
            return;
        }
        for (const char* tool : {"dbus-daemon", "gdbus", "xclip"}) {
            tools_[tool] = platform::findExecutable(tool).value_or("");
            if (tools_[tool].empty()) {
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh installs it)";
            }
        }
    }

    void TearDown() override {
        stopApp();
        watcher_.reset();
        bus_.reset();
        InstalledAppWithAgent::TearDown();
    }

    // The user's session bus and a status area's watcher on it.
    void startSessionBus() {
        const auto socket = root_->home() / "session-bus";
        address_ = "unix:path=" + socket.string();
        bus_ = std::make_unique<testing::Watched>(root_->asUser(
            tools_["dbus-daemon"], {"--session", "--nofork", "--nopidfile", "--address=" + address_}));
        ASSERT_TRUE(waitUntil([&] { return fs::exists(socket); }, 10s)) << bus_->output();
        watcher_ = std::make_unique<testing::Watched>(
            root_->asUser(QUORVEL_STATUS_NOTIFIER_WATCHER, {}, {"DBUS_SESSION_BUS_ADDRESS=" + address_}),
            testing::Watched::Reading::dialogue);
        ASSERT_TRUE(watcher_->waitFor("watching")) << watcher_->output();
    }

    // As a person starts it: the runtime services bring the tray icon.
    void startWithRuntimeServices() {
        app_ = std::make_unique<testing::Watched>(root_->asUser(
            prefix_ / "bin/quorvel-app", {},
            {"DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb", "DBUS_SESSION_BUS_ADDRESS=" + address_}));
        ASSERT_TRUE(app_->waitFor("The main window Quorvel is open")) << app_->output();
        ASSERT_TRUE(app_->waitFor("The tray icon is shown")) << app_->output();
        ASSERT_TRUE(watcher_->waitFor("item ")) << watcher_->output();
        std::smatch found;
        const std::string said = watcher_->output();
        ASSERT_TRUE(std::regex_search(said, found, std::regex("item (\\S+) (\\S+)"))) << said;
        service_ = found[1];
    }

    // The bridge, then the session bus and the app over it; `started` stays
    // false where the bridge could not start.
    void startBridgeAndApp(bool& started) {
        started = startBridge();
        if (!started) {
            return;
        }
        ASSERT_NO_FATAL_FAILURE(startSessionBus());
        ASSERT_NO_FATAL_FAILURE(startWithRuntimeServices());
        const auto main = mainWindow();
        ASSERT_TRUE(main) << app_->output();
        main_ = *main;
    }

    std::string menuCall(const std::vector<std::string>& call) {
        std::vector<std::string> arguments = {"call",
                                              "--session",
                                              "--dest",
                                              service_,
                                              "--object-path",
                                              "/MenuBar",
                                              "--method",
                                              "com.canonical.dbusmenu." + call[0],
                                              "--"};
        arguments.insert(arguments.end(), call.begin() + 1, call.end());
        const auto result =
            testing::run(root_->asUser(tools_["gdbus"], arguments, {"DBUS_SESSION_BUS_ADDRESS=" + address_}));
        EXPECT_EQ(result.termination.status, 0) << call[0] << ": " << result.standardError;
        return result.standardOutput;
    }

    // The menu as a panel reads it when it opens; after `until` shows in
    // the app's log, when the reload the opening started has to be in.
    std::string openMenu(const std::string& until = {}) {
        const auto before = app_->output().size();
        menuCall({"AboutToShow", "0"});
        if (!until.empty()) {
            EXPECT_TRUE(app_->waitUntil([&](const std::string& output) {
                return output.find(until, before) != std::string::npos;
            })) << app_->output();
        }
        return menuCall({"GetLayout", "0", "-1", "@as []"});
    }

    void click(const std::string& layout, const std::string& title) {
        std::smatch found;
        ASSERT_TRUE(
            std::regex_search(layout, found, std::regex("<\\(([0-9]+), \\{[^}]*" + literally(label(title)))))
            << title << "\n"
            << layout;
        menuCall({"Event", found[1], "clicked", "<0>", "0"});
    }

    std::unique_ptr<testing::Watched> bus_;
    std::unique_ptr<testing::Watched> watcher_;
    std::string address_;
    std::string service_;
};

TEST_F(InstalledControlCenterTrayWalk, TheMenuOverDBusMenuShowsTheVaultAndItsActionsAct) {
    const auto shop = root_->home() / "work" / "shop";
    fs::create_directories(shop / ".quorvel");
    std::ofstream(shop / ".quorvel" / "workspace.json")
        << R"({"schemaVersion": 1, "workspace": {"name": "shop", "quorvelFolder": "Workspaces/shop"},)"
           R"( "managedEnvFiles": []})";
    for (const auto& path :
         {root_->home() / "work", shop, shop / ".quorvel", shop / ".quorvel" / "workspace.json"}) {
        ASSERT_EQ(::chown(path.c_str(), user_->uid(), user_->gid()), 0);
    }
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("workspaceKnownRoots", "[\"" + shop.string() + "\"]"));
    bool started = false;
    ASSERT_NO_FATAL_FAILURE(startBridgeAndApp(started));
    if (!started) {
        GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";
    }
    const auto added = inTerminal("printf %s 'walk-secret-1' | quorvel add password walkdb");
    ASSERT_EQ(added.status, 0) << added.output << helpers_->output();
    const auto ran = agentRuns({"exec", "password:walkdb", "--", "true"});
    ASSERT_EQ(ran.status, 0) << ran.output << helpers_->output();

    const auto layout = openMenu("The Developer Control Center shows 1 agent grants");
    for (const char* row : {"CLI Access Active", "Active terminal sessions", "Active agent grants",
                            "Active SSH signing approvals", "No active SSH approvals", "Recent secret access",
                            "Recent Quorvel commands", "Active project directories", "Open Workspace", "shop",
                            "Open Terminal", "Open Access Center", "Pause CLI Access",
                            "Store Clipboard in Quorvel...", "Revoke All", "Refresh"}) {
        EXPECT_NE(layout.find(label(row)), std::string::npos) << row << "\n" << layout;
    }
    EXPECT_EQ(layout.find(label("No active agent grants")), std::string::npos) << layout;
    EXPECT_EQ(layout.find(label("No recent secret access")), std::string::npos) << layout;
    EXPECT_NE(layout.find("'shortcut': <[['Super', 'Shift', 'I']]>"), std::string::npos) << layout;
    // Revoke All is on while a grant is live.
    EXPECT_TRUE(std::regex_search(layout, std::regex("\\{[^}]*" + label("Revoke All") + "[^}]*\\}")) &&
                !std::regex_search(layout, std::regex("'enabled': <false>[^}]*" + label("Revoke All"))))
        << layout;

    // A recent read's row copies its text.
    std::smatch read;
    ASSERT_TRUE(std::regex_search(layout, read, std::regex("'label': <'(walkdb - [^']*)'>"))) << layout;
    click(layout, read[1]);
    EXPECT_TRUE(waitUntil([&] {
        return testing::run(
                   root_->asUser(tools_["xclip"], {"-selection", "clipboard", "-o"}, {"DISPLAY=" + display_}))
                   .standardOutput.find("walkdb") != std::string::npos;
    }));

    // Refresh reloads.
    const auto loads = occurrences(app_->output(), "The Developer Control Center shows");
    click(openMenu(), "Refresh");
    EXPECT_TRUE(waitUntil(
        [&] { return occurrences(app_->output(), "The Developer Control Center shows") > loads + 1; }, 10s))
        << app_->output();

    // Pause CLI Access: the setting the bridge reads, and the menu after the
    // reload.
    click(openMenu(), "Pause CLI Access");
    EXPECT_TRUE(waitUntil([&] {
        const auto value = protectedDefault("cliAccessEnabled");
        return value && std::holds_alternative<bool>(value->storage) && !std::get<bool>(value->storage);
    }));
    const auto paused = openMenu("The Developer Control Center shows");
    EXPECT_NE(paused.find(label("CLI Access Paused")), std::string::npos) << paused;
    EXPECT_NE(paused.find(label("Resume CLI Access")), std::string::npos) << paused;

    // Revoke All, through the bridge: the grant is gone there too.
    click(paused, "Revoke All");
    ASSERT_TRUE(app_->waitFor("Revoke All revoked every grant")) << app_->output();
    const auto revoked = openMenu("The Developer Control Center shows 0 agent grants");
    EXPECT_NE(revoked.find(label("No active agent grants")), std::string::npos) << revoked;
    EXPECT_TRUE(std::regex_search(revoked, std::regex("'enabled': <false>[^}]*" + label("Revoke All") + "|" +
                                                      label("Revoke All") + "[^}]*'enabled': <false>")))
        << revoked;
}

// Revoke All in the tray's menu ends a terminal's open CLI session in the
// bridge, which audits its end, so the terminal's next command has no
// session. An audit record that does not decode is passed over, and the
// menu says so.
TEST_F(InstalledControlCenterTrayWalk, RevokeAllEndsATerminalsSessionAndABadAuditRecordIsCounted) {
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("cliSessionTTL", 3600.0));
    bool started = false;
    ASSERT_NO_FATAL_FAILURE(startBridgeAndApp(started));
    if (!started) {
        GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";
    }

    // A person's terminal unlocks, then waits with its session open.
    const auto folder = root_->home() / "terminal";
    fs::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), user_->uid(), user_->gid()), 0);
    const auto tool = (prefix_ / "bin/quorvel").string();
    const auto steps = (folder / "steps").string();
    auto launch = root_->asUser(tools_["xterm"],
                                {"-T", "walk-terminal", "-e", "/bin/sh", "-c",
                                 tool + " unlock; echo unlocked=$? >> " + steps + "; while [ ! -e " +
                                     (folder / "go").string() + " ]; do sleep 0.2; done; " + tool +
                                     " status >> " + steps + " 2>&1; echo status=$? >> " + steps},
                                {"DISPLAY=" + display_});
    launch.workingDirectory = folder;
    launch.standardOutput = platform::StandardStream::null;
    launch.standardError = platform::StandardStream::null;
    std::error_code error;
    auto terminal = platform::Process::launch(launch, error);
    ASSERT_TRUE(terminal) << error.message();
    const auto said = [&] { return platform::files::readTextFile(steps, error).value_or(""); };
    for (const auto deadline = std::chrono::steady_clock::now() + testing::patience;
         said().find("unlocked=") == std::string::npos && std::chrono::steady_clock::now() < deadline;) {
        answerPasswordDialog();
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_NE(said().find("unlocked=0"), std::string::npos) << said() << helpers_->output();

    // One record of the log made unreadable, the last one kept whole so the
    // bridge goes on appending.
    const auto log = install_->protectedFolder() / std::to_string(user_->uid()) / "bridge_audit.log";
    std::vector<std::string> lines;
    {
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
    }
    ASSERT_FALSE(lines.empty());
    lines.insert(lines.end() - 1, "{\"version\":10,\"record\":");
    {
        std::ofstream out(log, std::ios::trunc);
        for (const auto& line : lines) {
            out << line << "\n";
        }
    }
    const auto counted = openMenu("The Developer Control Center shows");
    EXPECT_NE(counted.find(label("1 unreadable audit record was left out.")), std::string::npos) << counted;
    EXPECT_NE(counted.find(label("Revoke All")), std::string::npos) << counted;

    const auto ended = occurrences(platform::files::readTextFile(log, error).value_or(""), "\"lock\"");
    click(counted, "Revoke All");
    ASSERT_TRUE(app_->waitFor("Revoke All revoked every grant")) << app_->output();
    EXPECT_GT(occurrences(platform::files::readTextFile(log, error).value_or(""), "\"lock\""), ended)
        << "the bridge audits the session's end";
    std::ofstream(folder / "go").put('\n');
    EXPECT_TRUE(waitUntil([&] { return said().find("status=") != std::string::npos; }, 20s)) << said();
    EXPECT_TRUE(std::regex_search(said(), std::regex("CLI session +none")))
        << "the terminal's session is gone\n"
        << said();
    (void)terminal->waitUntilExit(10s);
}

// An agent puts the values it asks for on its own command line, before
// any is read: the bridge knows what the grant will hand out and masks it
// wherever the command line is kept or shown, and the log's chain still
// verifies.
TEST_F(InstalledControlCenterTrayWalk, ValuesAnAgentPutOnItsCommandLineAreMaskedEverywhereTheLineIsKept) {
    bool started = false;
    ASSERT_NO_FATAL_FAILURE(startBridgeAndApp(started));
    if (!started) {
        GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";
    }
    // Typed in pieces, so no terminal's line holds a whole value.
    const std::string password = std::string("walkcanary-") + "pw-7f3e91";
    const std::string key = std::string("walkcanary-") + "key-2b8d40";
    for (const auto& [kind, name, tail] :
         {std::tuple{"password", "walkdb", "pw-7f3e91"}, std::tuple{"api-key", "walkkey", "key-2b8d40"}}) {
        const auto added = inTerminal(std::string("{ printf %s walkcanary-; printf %s ") + tail +
                                      "; } | quorvel add " + kind + " " + name);
        ASSERT_EQ(added.status, 0) << added.output << helpers_->output();
    }
    const auto ran = agentRuns({"exec", "A=password:walkdb", "B=api-key:walkkey", "--", "/bin/sh", "-c",
                                "[ \"$A\" = \"$1\" ] && [ \"$B\" = \"$2\" ]", "sh", password, key});
    ASSERT_EQ(ran.status, 0) << "the command got the values it names\n" << ran.output << helpers_->output();

    // The panel's line in the bridge's log names the command, masked.
    const auto bridgeLog = helpers_->output();
    const auto at = bridgeLog.find("Approval panel: Secret request; ");
    ASSERT_NE(at, std::string::npos) << bridgeLog;
    const auto panel = bridgeLog.substr(at, bridgeLog.find('\n', at) - at);
    EXPECT_NE(panel.find(" exec A=password:walkdb B=api-key:walkkey -- /bin/sh -c "), std::string::npos)
        << panel;
    EXPECT_NE(panel.find(" sh [REDACTED] [REDACTED]"), std::string::npos) << panel;

    // The Control Center offers the command masked.
    const auto layout = openMenu("The Developer Control Center shows 1 agent grants");
    std::smatch command;
    ASSERT_TRUE(
        std::regex_search(layout, command, std::regex("'label': <'(quorvel exec A=password:[^']*)'>")))
        << layout;
    click(layout, command[1]);
    std::string copied;
    EXPECT_TRUE(waitUntil([&] {
        copied = testing::run(root_->asUser(tools_["xclip"], {"-selection", "clipboard", "-o"},
                                            {"DISPLAY=" + display_}))
                     .standardOutput;
        return copied.starts_with("quorvel exec A=password:walkdb");
    })) << copied;
    EXPECT_NE(copied.find("-- /bin/sh -c "), std::string::npos) << copied;
    EXPECT_NE(copied.find(" sh [REDACTED] [REDACTED]"), std::string::npos) << copied;

    // The journals hold the run once the bridge has written its end.
    const auto journalsHoldTheRun = [&] {
        for (const auto& entry : fs::recursive_directory_iterator(root_->path())) {
            if (entry.path().filename() == "injected-process-trees.jsonl") {
                std::error_code error;
                return platform::files::readTextFile(entry.path(), error).value_or("").find("\"endedAt\"") !=
                       std::string::npos;
            }
        }
        return false;
    };
    EXPECT_TRUE(waitUntil(journalsHoldTheRun, 20s));
    const auto verified = inTerminal("quorvel audit verify");
    EXPECT_EQ(verified.status, 0) << verified.output << helpers_->output();

    // No file the user, the bridge or the app wrote holds either value: the
    // audit log, the journals, the settings and the logs under the user's
    // and the protected folders; nor the bridge's or the app's log, nor
    // the menu.
    for (const auto& value : {password, key}) {
        SCOPED_TRACE(value);
        for (auto entry = fs::recursive_directory_iterator(root_->path());
             entry != fs::recursive_directory_iterator(); ++entry) {
            if (entry->path() == prefix_) {
                entry.disable_recursion_pending();
                continue;
            }
            if (!entry->is_regular_file()) {
                continue;
            }
            std::error_code error;
            const auto text = platform::files::readTextFile(entry->path(), error).value_or("");
            EXPECT_EQ(text.find(value), std::string::npos) << entry->path();
        }
        EXPECT_EQ(helpers_->output().find(value), std::string::npos) << helpers_->output();
        EXPECT_EQ(app_->output().find(value), std::string::npos) << app_->output();
        EXPECT_EQ(layout.find(value), std::string::npos) << layout;
        EXPECT_EQ(copied.find(value), std::string::npos) << copied;
    }
}

} // namespace
} // namespace quorvel::installedcontrolcentertraywalk_tests
