// The installed app's Access Center on a real X server beside the installed
// bridge, both run by a user made for the run: a coding agent's `quorvel
// exec` approved with the user's login password shows as an active agent
// grant within the screen's refresh, and Revoke in the app ends it. A stock
// ssh login through the installed SSH agent waits at the agent's panel as a
// pending SSH request, which Cancel in the app withdraws; approved in a
// terminal, it shows as an SSH grant. An agent that dumps its environment
// raises an incident the app tells the person of on the desktop. A stock
// MCP client's admission through the stdio proxy is listed, and Renew in
// the app moves its end to what the bridge then keeps. A person's read in
// a terminal opens a direct command-line session that covers the next
// read; its card previews it when rested on, Revoke on the card ends it,
// so the read after asks again, and the bridge's audit log keeps the
// ending. Revoke all asks first: Cancel keeps everything, Revoke All ends
// an agent's grant and a terminal's session.

// Before any X11 header, whose Success macro the SSH agent's messages name.
#include "TestSupport/SSHAgent/SSHAgentTestSupport.hpp"
#include "TestSupport/SSHServer/LocalSSHServer.hpp"

#include "InstalledAppWithSSHLogin.hpp"

#include "Platform/Files/Json.hpp"

#include <QImage>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <pwd.h>
#include <regex>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::Point;
namespace fs = std::filesystem;
using testing::occurrences;

constexpr Point accessCenterInSidebar{150, 614};
// The first agent grant card's Revoke button with the insights of one read
// above it, at the small text size.
constexpr Point firstGrantsRevoke{1087, 693};
// The first pending SSH request card's Cancel button, at the top of its
// card, under the insights of no activity.
constexpr Point firstPendingCancel{1088, 561};
// The first MCP admission card's Renew admission button, the Access Center
// narrowed to the admission's workspace and scrolled to its end, the card
// last (a listed grant leaves no "Clear filters"); at the small text size.
constexpr Point firstAdmissionsRenew{993, 659};
// The heading's switch that lists the people's sessions, at the small text
// size.
constexpr Point includeDirectCLI{440, 110};
// The first direct CLI session card's Revoke, under the insights of two
// reads, with no agent grant list above it: the sessions' column alone is
// at most 420 wide.
constexpr Point firstSessionsRevoke{711, 652};
constexpr Point firstSessionsCard{600, 648};
constexpr Point revokeAll{1096, 110};
// The workspace menu, in the filter bar under the heading, the first agent grant
// card's disclosure, and its Wants line once it is open and the list is
// turned to its end.
constexpr Point workspaceMenu{678, 153};
constexpr Point firstGrantsDisclosure{1110, 654};
constexpr Point firstGrantsWantedItem{540, 558};
const fs::path sshd = "/usr/sbin/sshd";
const fs::path peers = QUORVEL_NPM_PEERS;

class InstalledAccessCenterWalk : public testing::InstalledAppWithSSHLogin {
protected:
    // The app started (on `bus`, the user's session bus, when given; else
    // on none) with the Access Center shown, once the user added the item
    // "walkdb" in a terminal.
    void openAccessCenterWithAnItem(const std::optional<std::string>& bus = std::nullopt) {
        if (bus) {
            auto environment = appEnvironment();
            for (auto& each : environment) {
                if (each.starts_with("DBUS_SESSION_BUS_ADDRESS=")) {
                    each = "DBUS_SESSION_BUS_ADDRESS=" + *bus;
                }
            }
            app_ = std::make_unique<testing::Watched>(
                root_->asUser(prefix_ / "bin/quorvel-app", {}, environment));
            ASSERT_TRUE(app_->waitFor("The main window Quorvel is open")) << app_->output();
        } else {
            ASSERT_NO_FATAL_FAILURE(startApp());
        }
        ASSERT_NO_FATAL_FAILURE(showAccessCenter(true));
    }

    // The started app's main window found, the item "walkdb" added in a
    // terminal when `withAnItem`, and the Access Center shown.
    void showAccessCenter(bool withAnItem = false) {
        const auto main = mainWindow();
        ASSERT_TRUE(main) << app_->output();
        main_ = *main;
        if (withAnItem) {
            const auto added = inTerminal("printf %s 'walk-secret-1' | quorvel add password walkdb");
            ASSERT_EQ(added.status, 0) << added.output << helpers_->output();
        }
        ASSERT_NO_FATAL_FAILURE(clickAt(accessCenterInSidebar));
        ASSERT_TRUE(shows("Access Center")) << app_->output();
    }

    static fs::path mcpSDK() { return peers / "node_modules/@modelcontextprotocol/sdk"; }
    static fs::path everythingServer() {
        return peers / "node_modules/@modelcontextprotocol/server-everything/dist/index.js";
    }

    // A workspace of the user's that declares the everything server, and a
    // stock MCP client, run by the user, that calls its echo tool through
    // the installed stdio proxy and keeps its session open.
    std::unique_ptr<testing::Watched> mcpClient(const fs::path& node) {
        const auto workspace = root_->home() / "shop";
        fs::create_directories(workspace / ".quorvel");
        std::ofstream(workspace / ".quorvel" / "workspace.json") << platform::json::dump(
            {{"schemaVersion", 1},
             {"workspace", {{"name", "shop"}, {"quorvelFolder", "shop"}}},
             {"mcpUpstreams",
              platform::json::Json::array(
                  {{{"name", "everything"},
                    {"command", "node"},
                    {"args", platform::json::Json::array({everythingServer().string(), "stdio"})},
                    {"tools", {{"allow", platform::json::Json::array({"echo"})}}}}})}});
        for (const auto& path :
             {workspace, workspace / ".quorvel", workspace / ".quorvel" / "workspace.json"}) {
            EXPECT_EQ(::chown(path.c_str(), user_->uid(), user_->gid()), 0);
        }
        const auto script = root_->path() / "client.mjs";
        fs::copy_file(fs::path(QUORVEL_TEST_DATA_DIR) / "mcp-stdio-client.mjs", script,
                      fs::copy_options::overwrite_existing);
        ::chmod(script.c_str(), 0644);
        return std::make_unique<testing::Watched>(
            root_->asUser(
                node,
                {script.string(), mcpSDK().string(), (prefix_ / "bin/quorvel").string(),
                 R"([["echo", {"message": "hi"}]])", "hold"},
                {"QUORVEL_MCP_UPSTREAM=everything", "WORKSPACE_FOLDER_PATHS=" + workspace.string()}),
            testing::Watched::Reading::dialogue);
    }

    // The end the app last showed for the live MCP admission.
    std::string shownAdmissionEnd() const {
        static const std::regex line(
            "The Access Center shows an MCP admission: Grant status Active · expires ([^·\\n]+)");
        const auto said = app_->output();
        std::string last;
        for (auto match = std::sregex_iterator(said.begin(), said.end(), line);
             match != std::sregex_iterator(); ++match) {
            last = (*match)[1].str();
        }
        return last;
    }

    // The last listing the app logged since `from` in its output; its lines
    // about one MCP admission share the start and are no listing.
    std::string lastListingSince(std::size_t from) const {
        static const std::regex listing("The Access Center shows (?!an MCP admission:)[^\n]*");
        const auto output = app_->output();
        const auto said = output.substr(std::min(from, output.size()));
        std::string last;
        for (auto match = std::sregex_iterator(said.begin(), said.end(), listing);
             match != std::sregex_iterator(); ++match) {
            last = match->str();
        }
        return last;
    }

    // The bridge's audit records with `command` and `approvedBy`.
    std::vector<platform::json::Json> audited(std::string_view command, std::string_view approvedBy) const {
        std::ifstream log(install_->protectedFolder() / std::to_string(user_->uid()) / "bridge_audit.log");
        std::vector<platform::json::Json> found;
        for (std::string line; std::getline(log, line);) {
            const auto record = platform::json::parse(line).at("record");
            if (record.value("command", "") == command && record.value("approvedBy", "") == approvedBy) {
                found.push_back(record);
            }
        }
        return found;
    }

    // A person's read of "walkdb" in the terminal, its status noted under
    // `step` as it ends.
    std::string personsRead(const std::string& step) const {
        return (prefix_ / "bin/quorvel").string() + " get password walkdb; echo " + step + "=$? >> " +
               (terminalFolder() / "steps").string() + "; ";
    }
    // The terminal waits there until the test lets it go on.
    std::string untilLetGoOn() const {
        return "while [ ! -e " + (terminalFolder() / "go").string() + " ]; do sleep 0.2; done; ";
    }
    void letGoOn() const { std::ofstream(terminalFolder() / "go").put('\n'); }

    // A person's xterm that runs `commands` and closes after them.
    void openPersonsTerminal(const std::string& commands) {
        auto launch =
            root_->asUser(tools_["xterm"],
                          {"-T", "walk-terminal", "-l", "-lf", (terminalFolder() / "transcript").string(),
                           "-e", "/bin/sh", "-c", commands},
                          {"DISPLAY=" + display_});
        launch.workingDirectory = terminalFolder();
        launch.standardOutput = platform::StandardStream::null;
        launch.standardError = platform::StandardStream::null;
        std::error_code error;
        terminal_ = platform::Process::launch(launch, error);
        ASSERT_TRUE(terminal_) << error.message();
    }

    std::string stepsSaid() const {
        std::error_code error;
        return platform::files::readTextFile(terminalFolder() / "steps", error).value_or("");
    }

    // Every password dialog answered until the terminal noted `step`.
    void answerUntil(const std::string& step) {
        for (const auto deadline = std::chrono::steady_clock::now() + testing::patience;
             stepsSaid().find(step + "=") == std::string::npos &&
             std::chrono::steady_clock::now() < deadline;) {
            answerPasswordDialog();
            std::this_thread::sleep_for(100ms);
        }
    }

    // The terminal stands aside, still open, off the main window.
    void terminalStandsAside() {
        for (const auto& id : windows("^walk-terminal$")) {
            EXPECT_TRUE(xdotool({"windowmove", id, "1270", "790"}));
        }
    }

    // What the terminal showed, once it closed.
    std::string terminalTranscript() {
        if (!terminal_->waitUntilExit(10s)) {
            terminal_->kill();
            ADD_FAILURE() << "the terminal stayed open";
        }
        std::error_code error;
        return platform::files::readTextFile(terminalFolder() / "transcript", error).value_or("");
    }

    bool listsDirectCLISessions(std::size_t since) const {
        return lastListingSince(since).find("Direct CLI sessions (") != std::string::npos;
    }

    // The person's terminal's folder, made on first use.
    fs::path terminalFolder() const {
        const auto folder = root_->home() / "terminal";
        if (!fs::exists(folder)) {
            fs::create_directories(folder);
            EXPECT_EQ(::chown(folder.c_str(), user_->uid(), user_->gid()), 0);
        }
        return folder;
    }

    std::unique_ptr<platform::Process> terminal_;

    // `notches` turns of the wheel (button 4 up, 5 down) over the Access
    // Center, which scrolls its heading with its list.
    void scroll(int button, int notches) {
        ASSERT_TRUE(xdotool({"mousemove", "--window", main_, "740", "400"}));
        for (int notch = 0; notch < notches; ++notch) {
            ASSERT_TRUE(xdotool({"click", std::to_string(button)}));
        }
        settle();
    }

    // The bridge's audit records of the admission's renewal.
    std::size_t renewalsAudited() const {
        std::ifstream log(install_->protectedFolder() / std::to_string(user_->uid()) / "bridge_audit.log");
        std::size_t renewals = 0;
        for (std::string line; std::getline(log, line);) {
            if (platform::json::parse(line).at("record").value("approvedBy", "") == "renewed") {
                ++renewals;
            }
        }
        return renewals;
    }
};

TEST_F(InstalledAccessCenterWalk, AnAgentsExecGrantShowsAndRevokeInTheAppEndsIt) {
    if (!startBridge()) {
        GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";
    }
    ASSERT_NO_FATAL_FAILURE(openAccessCenterWithAnItem());
    EXPECT_TRUE(app_->waitFor("The Access Center lists 0 active agent grants")) << app_->output();
    screenshot("access-center-installed-empty");

    const auto ran = agentRuns({"exec", "password:walkdb", "--", "true"});
    EXPECT_EQ(ran.status, 0) << ran.output << helpers_->output();
    EXPECT_TRUE(app_->waitFor("The Access Center lists 1 active agent grant,")) << app_->output();
    screenshot("access-center-installed-agent-grant");

    // Revoke in the app: the grant ends at once, and the agent's next exec
    // must be approved again; turned down, it is refused and says so.
    const auto listedEmpty = occurrences(app_->output(), "The Access Center lists 0 active agent grants");
    ASSERT_NO_FATAL_FAILURE(clickAt(firstGrantsRevoke));
    EXPECT_TRUE(waitUntil(
        [&] {
            return occurrences(app_->output(), "The Access Center lists 0 active agent grants") > listedEmpty;
        },
        5s))
        << app_->output();
    screenshot("access-center-installed-revoked");
    const auto refused = agentRuns({"exec", "password:walkdb", "--", "true"}, false);
    EXPECT_NE(refused.status, 0) << refused.output;
    EXPECT_GE(turnedDown_, 1) << "the revoked grant no longer covered the exec";
    EXPECT_NE(refused.output.find("quorvel: "), std::string::npos) << refused.output;
}

TEST_F(InstalledAccessCenterWalk, APendingSSHLoginCancelledInTheAppIsRefusedAndAnApprovedOnesGrantIsListed) {
    if (!fs::exists(sshd) || !fs::exists("/usr/bin/ssh")) {
        GTEST_SKIP() << "needs Debian's sshd and ssh";
    }
    if (!startBridge()) {
        GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";
    }
    ASSERT_NO_FATAL_FAILURE(serveSSH(SSHKeyApprovalPolicy::sessionBased));
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_NO_FATAL_FAILURE(showAccessCenter());
    EXPECT_TRUE(app_->waitFor("The Access Center lists 0 active agent grants")) << app_->output();

    // The login waits at the agent's panel, nobody answering it: the
    // Access Center lists its pending request, and Cancel withdraws it.
    auto refused = login();
    ASSERT_TRUE(app_->waitFor("and 1 pending SSH request\n")) << app_->output() << helpers_->output();
    // The agent's panel and its password dialog stand aside, still up,
    // off the main window.
    for (const auto& id : windows("^Quorvel")) {
        if (id != main_) {
            EXPECT_TRUE(xdotool({"windowmove", id, "1270", "790"}));
        }
    }
    screenshot("access-center-installed-pending-ssh");
    const std::string none = "0 active SSH grants and 0 pending SSH requests";
    const auto listedNone = occurrences(app_->output(), none);
    ASSERT_NO_FATAL_FAILURE(clickAt(firstPendingCancel));
    ASSERT_EQ(refused.wait_for(testing::patience), std::future_status::ready) << helpers_->output();
    const auto ended = refused.get();
    EXPECT_NE(ended.termination.status, 0) << ended.standardError;
    EXPECT_NE(ended.standardError.find("Permission denied"), std::string::npos) << ended.standardError;
    EXPECT_TRUE(waitUntil([&] { return occurrences(app_->output(), none) > listedNone; }, 10s))
        << app_->output();
    EXPECT_TRUE(waitUntil([&] { return windows("^Quorvel").size() == 1; }, 10s))
        << "the agent's panel stayed";
    screenshot("access-center-installed-ssh-cancelled");

    // Approved with the login password in a terminal, the login goes
    // through on a grant for the terminal's session, which the Access
    // Center lists.
    const auto terminal = approvedLoginInTerminal();
    EXPECT_NE(terminal->output().find("signed in"), std::string::npos)
        << terminal->output() << helpers_->output();
    EXPECT_GE(answered_, 1) << helpers_->output();
    EXPECT_TRUE(app_->waitFor("1 active SSH grant and 0 pending SSH requests"))
        << app_->output() << helpers_->output();
    screenshot("access-center-installed-ssh-grant");
}

TEST_F(InstalledAccessCenterWalk, AnAgentsEnvironmentDumpShowsAsAnIncidentAndADesktopNotification) {
    const auto daemon = platform::findExecutable("dbus-daemon");
    if (!daemon) {
        GTEST_SKIP() << "dbus-daemon is not installed (scripts/install-deps.sh installs it)";
    }
    if (!startBridge()) {
        GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";
    }
    // The user's session bus, and on it a notification service that records
    // what it is shown.
    const auto bus = root_->home() / "bus";
    testing::Watched busDaemon(root_->asUser(
        *daemon, {"--session", "--nofork", "--nopidfile", "--address=unix:path=" + bus.string()}));
    ASSERT_TRUE(waitUntil([&] { return fs::exists(bus); }, 10s)) << busDaemon.output();
    const auto address = "unix:path=" + bus.string();
    const auto recorder = root_->path() / "notification-server";
    fs::copy_file(testing::built("Quorvel/quorvel-test-notification-server"), recorder);
    ::chmod(recorder.c_str(), 0755);
    const auto records = root_->home() / "notifications.jsonl";
    testing::Watched notifications(
        root_->asUser(recorder, {records.string()}, {"DBUS_SESSION_BUS_ADDRESS=" + address}),
        testing::Watched::Reading::dialogue);
    ASSERT_TRUE(notifications.waitFor("ready\n")) << notifications.output();

    ASSERT_NO_FATAL_FAILURE(openAccessCenterWithAnItem(address));

    // The agent dumps its environment, the injected secret in it: the
    // detector's finding is an incident the person is told of.
    const auto ran = agentRuns({"exec", "password:walkdb", "--", "env"});
    EXPECT_EQ(ran.status, 0) << ran.output << helpers_->output();
    std::error_code error;
    EXPECT_TRUE(waitUntil(
        [&] {
            return platform::files::readTextFile(records, error)
                       .value_or("")
                       .find("Quorvel blocked or observed agent activity") != std::string::npos;
        },
        30s))
        << app_->output() << notifications.output();
    const auto shown = platform::files::readTextFile(records, error).value_or("");
    EXPECT_NE(shown.find("Open Access Center to review the redacted incident."), std::string::npos) << shown;
    EXPECT_EQ(shown.find("walk-secret-1"), std::string::npos) << shown;
    EXPECT_TRUE(app_->waitFor("The Access Center lists 1 active agent grant,")) << app_->output();
    screenshot("access-center-installed-leak-incident");
}

TEST_F(InstalledAccessCenterWalk, AnMCPAdmissionIsListedAndRenewInTheAppMovesTheEndTheBridgeKeeps) {
    const auto node = platform::findExecutable("node");
    if (!node || !fs::exists(mcpSDK()) || !fs::exists(everythingServer())) {
        GTEST_SKIP()
            << "node, the MCP SDK and the everything server are not installed (scripts/install-deps.sh)";
    }
    if (!startBridge()) {
        GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";
    }
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_NO_FATAL_FAILURE(showAccessCenter());
    EXPECT_TRUE(app_->waitFor("The Access Center lists 0 active agent grants")) << app_->output();

    // The client's first start asks; approved with the login password, the
    // admission is listed within the section's refresh.
    const auto client = mcpClient(*node);
    for (const auto deadline = std::chrono::steady_clock::now() + testing::patience;
         client->output().find("Echo: hi") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline;) {
        answerPasswordDialog();
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_NE(client->output().find("Echo: hi"), std::string::npos) << client->output() << helpers_->output();
    EXPECT_TRUE(app_->waitFor("The Access Center lists 1 active agent grant,")) << app_->output();
    screenshot("access-center-installed-mcp-admission");
    ASSERT_TRUE(waitUntil([&] { return !shownAdmissionEnd().empty(); }, 10s)) << app_->output();
    const auto firstEnd = shownAdmissionEnd();

    // Admissions now last two hours: renewed, this one ends two hours from
    // the renewal, not half an hour from its approval.
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("mcpAdmissionTTL", 7200.0));
    // The workspace's menu and what the filters show push the card to the
    // window's foot: the list is scrolled to its end to reach its Renew.
    ASSERT_NO_FATAL_FAILURE(scroll(5, 10));
    ASSERT_NO_FATAL_FAILURE(clickAt(firstAdmissionsRenew));
    EXPECT_TRUE(waitUntil([&] { return shownAdmissionEnd() != firstEnd; }, 10s)) << app_->output();
    const auto renewedEnd = shownAdmissionEnd();
    EXPECT_EQ(renewalsAudited(), 1u);
    screenshot("access-center-installed-mcp-renewed");
    EXPECT_EQ(client->output().find("closed"), std::string::npos) << "the renewal ended the client's session";

    // A new app reads the end from the bridge alone.
    stopApp();
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_NO_FATAL_FAILURE(showAccessCenter());
    EXPECT_TRUE(waitUntil([&] { return !shownAdmissionEnd().empty(); }, testing::patience)) << app_->output();
    EXPECT_EQ(shownAdmissionEnd(), renewedEnd) << app_->output();
}

TEST_F(InstalledAccessCenterWalk, RevokeOnATerminalsCLISessionInTheAppMakesItsNextReadAskAgain) {
    // The session would outlive the walk.
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("cliSessionTTL", 3600.0));
    if (!startBridge()) {
        GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";
    }
    ASSERT_NO_FATAL_FAILURE(openAccessCenterWithAnItem());
    EXPECT_TRUE(app_->waitFor("The Access Center lists 0 active agent grants")) << app_->output();
    ASSERT_NO_FATAL_FAILURE(clickAt(includeDirectCLI));

    // A person's xterm that stays open: the first read is asked, the second
    // is covered by the session the first opened, and the third waits until
    // the session was revoked.
    ASSERT_NO_FATAL_FAILURE(openPersonsTerminal(personsRead("first") + personsRead("second") +
                                                untilLetGoOn() + personsRead("third")));
    answerUntil("second");
    EXPECT_NE(stepsSaid().find("first=0\nsecond=0\n"), std::string::npos)
        << stepsSaid() << helpers_->output();
    EXPECT_EQ(answered_, 2) << "the add and the first read are asked, the read inside the session not\n"
                            << helpers_->output();

    EXPECT_TRUE(waitUntil([&] { return listsDirectCLISessions(0); }, 15s)) << app_->output();
    terminalStandsAside();
    screenshot("access-center-installed-cli-session");
    // Rested on, the session's card previews its whole story.
    const auto unnamed = windows("^$").size();
    ASSERT_TRUE(xdotool({"mousemove", "--window", main_, std::to_string(firstSessionsCard.x),
                         std::to_string(firstSessionsCard.y)}));
    EXPECT_TRUE(waitUntil([&] { return windows("^$").size() > unnamed; }, 10s)) << "no preview showed\n"
                                                                                << app_->output();
    screenshot("access-center-installed-cli-session-preview", true);

    const auto mark = app_->output().size();
    ASSERT_NO_FATAL_FAILURE(clickAt(firstSessionsRevoke));
    EXPECT_TRUE(
        waitUntil([&] { return !lastListingSince(mark).empty() && !listsDirectCLISessions(mark); }, 15s))
        << app_->output();
    screenshot("access-center-installed-cli-session-revoked");
    const auto ended = audited("lock", "access-center");
    ASSERT_EQ(ended.size(), 1u) << "the Access Center's ending is audited once";
    EXPECT_TRUE(ended[0].value("itemId", "").starts_with("tty:")) << platform::json::dump(ended[0]);

    // The revoked session no longer covers the terminal's next read.
    letGoOn();
    answerUntil("third");
    EXPECT_NE(stepsSaid().find("third=0\n"), std::string::npos) << stepsSaid() << helpers_->output();
    EXPECT_EQ(answered_, 3) << "the read after the revocation was not asked\n" << helpers_->output();
    EXPECT_EQ(occurrences(terminalTranscript(), "walk-secret-1"), 3u);
}

TEST_F(InstalledAccessCenterWalk, RevokeAllInTheAppAsksFirstThenEndsTheAgentsGrantAndTheTerminalsSession) {
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("cliSessionTTL", 3600.0));
    if (!startBridge()) {
        GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";
    }
    ASSERT_NO_FATAL_FAILURE(openAccessCenterWithAnItem());
    ASSERT_NO_FATAL_FAILURE(clickAt(includeDirectCLI));
    const auto ran = agentRuns({"exec", "password:walkdb", "--", "true"});
    EXPECT_EQ(ran.status, 0) << ran.output << helpers_->output();
    ASSERT_NO_FATAL_FAILURE(
        openPersonsTerminal(personsRead("first") + untilLetGoOn() + personsRead("second")));
    answerUntil("first");
    EXPECT_NE(stepsSaid().find("first=0\n"), std::string::npos) << stepsSaid() << helpers_->output();
    EXPECT_TRUE(waitUntil([&] { return listsDirectCLISessions(0); }, 15s)) << app_->output();
    EXPECT_TRUE(app_->waitFor("The Access Center lists 1 active agent grant,")) << app_->output();
    terminalStandsAside();
    const auto asked = answered_;

    // Cancel in the confirmation revokes nothing.
    ASSERT_NO_FATAL_FAILURE(clickAt(revokeAll));
    auto confirmation = window("^Revoke all access\\?$");
    ASSERT_TRUE(confirmation) << app_->output();
    screenshotOf(*confirmation, "access-center-installed-revoke-all");
    ASSERT_TRUE(focusOn(*confirmation));
    (void)xdotool({"key", "Escape"});
    EXPECT_TRUE(gone(*confirmation, "^Revoke all access\\?$"));
    EXPECT_TRUE(audited("lock", "access-center").empty());

    // Revoke All ends the agent's grant and the terminal's session.
    const auto mark = app_->output().size();
    ASSERT_NO_FATAL_FAILURE(clickAt(revokeAll));
    confirmation = window("^Revoke all access\\?$");
    ASSERT_TRUE(confirmation) << app_->output();
    ASSERT_TRUE(focusOn(*confirmation));
    (void)xdotool({"key", "shift+Tab", "space"});
    EXPECT_TRUE(gone(*confirmation, "^Revoke all access\\?$"));
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto said = app_->output().substr(std::min(mark, app_->output().size()));
            return said.find("The Access Center lists 0 active agent grants") != std::string::npos &&
                   !lastListingSince(mark).empty() && !listsDirectCLISessions(mark);
        },
        15s))
        << app_->output();
    screenshot("access-center-installed-all-revoked");
    EXPECT_EQ(audited("lock", "access-center").size(), 1u);

    // The agent must be approved again, and so must the person.
    const auto refused = agentRuns({"exec", "password:walkdb", "--", "true"}, false);
    EXPECT_NE(refused.status, 0) << refused.output;
    EXPECT_GE(turnedDown_, 1) << "the revoked grant still covered the exec";
    letGoOn();
    answerUntil("second");
    EXPECT_NE(stepsSaid().find("second=0\n"), std::string::npos) << stepsSaid() << helpers_->output();
    EXPECT_EQ(answered_, asked + 1) << "the read after the revocation was not asked\n" << helpers_->output();
    EXPECT_EQ(occurrences(terminalTranscript(), "walk-secret-1"), 2u);
}

// With one workspace of the user's linked, the list opens on every
// workspace, its menu in sight; narrowed to the workspace by the person,
// the header counts the live grant it hides. The grant leaves the live rows as it ends, the
// screen staying open. A later grant's wanted item opens in the Vault from
// its line.
TEST_F(InstalledAccessCenterWalk, TheWorkspaceFilterIsInSightAnEndedGrantLeavesAndItsItemOpensInTheVault) {
    // Agents' exec grants last a session's length.
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("cliSessionTTL", 40.0));
    const auto project = root_->home() / "work" / "app";
    fs::create_directories(project);
    for (const auto& path : {root_->home() / "work", project}) {
        ASSERT_EQ(::chown(path.c_str(), user_->uid(), user_->gid()), 0);
    }
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("workspaceKnownRoots", "[\"" + project.string() + "\"]"));
    if (!startBridge()) {
        GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";
    }
    ASSERT_NO_FATAL_FAILURE(openAccessCenterWithAnItem());
    const auto ran = agentRuns({"exec", "password:walkdb", "--", "true"});
    ASSERT_EQ(ran.status, 0) << ran.output << helpers_->output();
    // Nobody chose a filter: the list opens on every workspace, and the
    // grant outside the linked one shows.
    EXPECT_TRUE(
        app_->waitFor("The Access Center's workspace menu shows All workspaces of All workspaces, app"))
        << app_->output();
    EXPECT_TRUE(app_->waitFor("The Access Center lists 1 active agent grant,")) << app_->output();
    EXPECT_EQ(app_->output().find("hidden by the filters"), std::string::npos) << app_->output();
    screenshot("access-center-installed-all-workspaces");

    // The person narrows it to app, the menu's second entry: the header
    // counts the live grant it hides.
    ASSERT_NO_FATAL_FAILURE(clickAt(workspaceMenu));
    ASSERT_NO_FATAL_FAILURE(settle());
    screenshot("access-center-installed-workspace-menu", true);
    ASSERT_TRUE(xdotool({"key", "Down"}));
    ASSERT_TRUE(xdotool({"key", "Down"}));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    EXPECT_TRUE(app_->waitFor("The Access Center's workspace menu shows app of All workspaces, app"))
        << app_->output();
    EXPECT_TRUE(
        app_->waitFor("The Access Center says: Showing only agent grants of workspace app. 1 live grant "
                      "is hidden by the filters."))
        << app_->output();
    screenshot("access-center-installed-workspace-narrowed");

    // And back to All workspaces, the menu's first entry.
    const auto narrowed = app_->output().size();
    ASSERT_NO_FATAL_FAILURE(clickAt(workspaceMenu));
    ASSERT_NO_FATAL_FAILURE(settle());
    ASSERT_TRUE(xdotool({"key", "Down"}));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    EXPECT_TRUE(waitUntil([&] {
        return app_->output().find("The Access Center's workspace menu shows All workspaces of", narrowed) !=
               std::string::npos;
    })) << app_->output();

    // The grant ends while the screen stays open.
    // Whether the app's log says `text` after `mark`, within `patience`.
    const auto saysAfter = [&](std::size_t mark, const std::string& text,
                               std::chrono::milliseconds patience) {
        return waitUntil([&] { return app_->output().find(text, mark) != std::string::npos; }, patience);
    };
    const auto mark = app_->output().size();
    EXPECT_TRUE(saysAfter(mark, "The Access Center lists 0 active agent grants", 70s)) << app_->output();
    screenshot("access-center-installed-grant-ended");

    // A new grant's wanted item, from its opened card, in the Vault.
    const auto beforeAgain = app_->output().size();
    const auto again = agentRuns({"exec", "password:walkdb", "--", "true"});
    ASSERT_EQ(again.status, 0) << again.output << helpers_->output();
    EXPECT_TRUE(saysAfter(beforeAgain, "The Access Center lists 1 active agent grant,", 15s))
        << app_->output();
    ASSERT_NO_FATAL_FAILURE(clickAt(firstGrantsDisclosure));
    ASSERT_NO_FATAL_FAILURE(scroll(5, 10));
    screenshot("access-center-installed-wanted-item");
    ASSERT_NO_FATAL_FAILURE(clickAt(firstGrantsWantedItem));
    EXPECT_TRUE(shows("Vault: Passwords")) << app_->output();
    screenshot("access-center-installed-item-in-vault");
}

} // namespace
} // namespace quorvel
