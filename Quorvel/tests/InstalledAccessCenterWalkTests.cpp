// The installed app's Access Center on a real X server beside the installed
// bridge, both run by a user made for the run: a coding agent's `quorvel
// exec` approved with the user's login password shows as an active agent
// grant within the screen's refresh, and Revoke in the app ends it. A stock
// ssh login through the installed SSH agent waits at the agent's panel as a
// pending SSH request, which Cancel in the app withdraws; approved in a
// terminal, it shows as an SSH grant. An agent that dumps its environment
// raises an incident the app tells the person of on the desktop. A stock
// MCP client's admission through the stdio proxy is listed, and Renew in
// the app moves its end to what the bridge then keeps.

// Before any X11 header, whose Success macro the SSH agent's messages name.
#include "TestSupport/SSHAgent/SSHAgentTestSupport.hpp"
#include "TestSupport/SSHServer/LocalSSHServer.hpp"

#include "InstalledAppWithSSHLogin.hpp"

#include "Platform/Files/Json.hpp"

#include <QImage>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fstream>
#include <future>
#include <pwd.h>
#include <regex>
#include <thread>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::Point;
namespace fs = std::filesystem;
using testing::occurrences;

constexpr Point accessCenterInSidebar{150, 614};
// The first agent grant card's Revoke button with the insights of one read
// above it, at the small text size.
constexpr Point firstGrantsRevoke{1087, 633};
// The first pending SSH request card's Cancel button, under the insights of
// no activity.
constexpr Point firstPendingCancel{1088, 540};
// The first MCP admission card's Renew admission button, under the
// insights of its MCP calls, at the small text size.
constexpr Point firstAdmissionsRenew{993, 649};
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
    const auto terminal = loginInTerminal();
    for (const auto deadline = std::chrono::steady_clock::now() + testing::patience;
         terminal->output().find("signed in") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline;) {
        answerPasswordDialog();
        std::this_thread::sleep_for(100ms);
    }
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

} // namespace
} // namespace quorvel
