// The installed app's access lists on a real X server beside the installed
// bridge, both run by a user made for the run: a coding agent's approved
// exec is listed under "Agent grants", and a person's read through
// `script` in a terminal among the people's activity once direct CLI
// sessions are included; the grant source narrows the agent grants away
// and back, the grant's card opens on its labels and what it wanted, and
// its Revoke moves it to the history. A stock MCP client's admission of a
// workspace's stdio server is listed among the MCP proxy's grants, and the
// next start follows the workspace's changed tool list.

#include "InstalledAppWithSSHLogin.hpp"

#include "Platform/Files/Json.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace quorvel {
namespace installed_access_lists_walk_tests {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace json = platform::json;
using testing::occurrences;

// The controls the walk uses, by the names a screen reader reads.
// The sidebar's rows are checked as their section shows.
const testing::Named accessCenterInSidebar{"Access Center", "check box"};
const testing::Named includeDirectCLI{"Include direct CLI sessions"};
const testing::Named allSources{"All", "", "Grant source"};
const testing::Named mcpProxySource{"MCP proxy", "", "Grant source"};
const testing::Named workspaceMenu{"Workspace", "button menu"};
// It counts the history: "Show history (1)".
const testing::Named showHistory{"Show history*", "push button"};
// A card of the agent grants, which the list paints with its disclosure at
// the top of its right edge and its Revoke at the right of its foot.
const testing::Named firstGrant{"", "list item", "Agent grants"};
constexpr testing::Control::Spot disclosure{-24, 30};
constexpr testing::Control::Spot revoke{-47, -28};
// Opened, the fourth of its lines: the folded "Wants: 2 items".
constexpr testing::Control::Spot foldedWants{130, 101};

class InstalledAccessListsWalk : public testing::InstalledAppWithSSHLogin {
protected:
    InstalledAccessListsWalk() {
        readsControls_ = true;
        // Over the Access Center, which scrolls its heading with its lists.
        wheel_ = testing::Point{740, 400};
    }

    // The last listing the app logged, from "The Access Center shows " on.
    // The last listing line; the screen's lines about one MCP admission's
    // status share its start and are no listing.
    std::string lastListing() const {
        const auto output = app_->output();
        static constexpr std::string_view listing = "The Access Center shows ";
        for (auto at = output.rfind(listing); at != std::string::npos;
             at = at == 0 ? std::string::npos : output.rfind(listing, at - 1)) {
            if (output.compare(at + listing.size(), 17, "an MCP admission:") != 0) {
                return output.substr(at, output.find('\n', at) - at);
            }
        }
        return {};
    }

    bool listingSays(const std::string& part) {
        return waitUntil([&] { return lastListing().find(part) != std::string::npos; }, 15s);
    }

    // The app started, its Access Center shown with nothing listed yet.
    void openAccessCenter() {
        ASSERT_NO_FATAL_FAILURE(startAppsMainWindow());
        ASSERT_NO_FATAL_FAILURE(clickOn(accessCenterInSidebar));
        ASSERT_TRUE(shows("Access Center")) << app_->output();
        EXPECT_TRUE(app_->waitFor("The Access Center lists 0 active agent grants")) << app_->output();
    }

    static fs::path peers() { return QUORVEL_NPM_PEERS; }
    static fs::path sdk() { return peers() / "node_modules/@modelcontextprotocol/sdk"; }
    static fs::path everything() {
        return peers() / "node_modules/@modelcontextprotocol/server-everything/dist/index.js";
    }

    // The user's workspace `folder`, declaring the everything server as
    // `server` with `tools` as its tool list.
    void declareEverything(const json::Json& tools, const std::string& folder = "shop",
                           const std::string& server = "everything") {
        workspace_ = root_->home() / folder;
        fs::create_directories(workspace_ / ".quorvel");
        std::ofstream(workspace_ / ".quorvel" / "workspace.json") << json::dump(
            {{"schemaVersion", 1},
             {"workspace", {{"name", folder}, {"quorvelFolder", folder}}},
             {"mcpUpstreams",
              json::Json::array({json::Json{{"name", server},
                                            {"command", "node"},
                                            {"args", json::Json::array({everything().string(), "stdio"})},
                                            {"tools", tools}}})}});
        for (const auto& path :
             {workspace_, workspace_ / ".quorvel", workspace_ / ".quorvel/workspace.json"}) {
            ASSERT_EQ(::lchown(path.c_str(), user_->uid(), user_->gid()), 0);
        }
    }

    // A stock MCP client of the user's calling `echo` through the proxy in
    // front of the everything server declared as `server` in the last
    // declared workspace; every password dialog meanwhile is answered. Its
    // report once it ended.
    std::string echoThroughTheProxy(const std::string& server = "everything") {
        fs::copy_file(fs::path(QUORVEL_TEST_DATA_DIR) / "mcp-stdio-client.mjs", root_->path() / "client.mjs",
                      fs::copy_options::overwrite_existing);
        ::chmod((root_->path() / "client.mjs").c_str(), 0644);
        testing::Watched client(
            root_->asUser(
                tools_["node"],
                {(root_->path() / "client.mjs").string(), sdk().string(), (prefix_ / "bin/quorvel").string(),
                 R"([["echo", {"message": "hi"}]])"},
                {"QUORVEL_MCP_UPSTREAM=" + server, "WORKSPACE_FOLDER_PATHS=" + workspace_.string()}),
            testing::Watched::Reading::dialogue);
        for (const auto deadline = std::chrono::steady_clock::now() + 60s;
             client.process().isRunning() && std::chrono::steady_clock::now() < deadline;) {
            answerPasswordDialog();
            std::this_thread::sleep_for(100ms);
        }
        (void)client.process().waitUntilExit(5s);
        return client.output();
    }

    // The workspace menu's `entry`th choice, counted from 1 for "All
    // workspaces", picked with the keyboard once the menu is open.
    void chooseWorkspace(int entry) {
        ASSERT_NO_FATAL_FAILURE(clickOn(workspaceMenu));
        // The menu is open once the app has answered after the click.
        ASSERT_NO_FATAL_FAILURE(settle());
        for (int step = 0; step < entry; ++step) {
            ASSERT_TRUE(xdotool({"key", "Down"}));
        }
        ASSERT_TRUE(xdotool({"key", "Return"}));
    }

    // `notches` turns of the wheel (button 4 up, 5 down) over the Access
    // Center, which scrolls its heading with its list.
    void scroll(int button, int notches) {
        ASSERT_TRUE(xdotool({"mousemove", "--window", main_, "740", "400"}));
        for (int notch = 0; notch < notches; ++notch) {
            ASSERT_TRUE(xdotool({"click", std::to_string(button)}));
        }
        settle();
    }

    // An agent's grant of two items opened at the foot of the Access
    // Center, then its Wants opened; with a suffix, under a window manager
    // started first, the pictures named with it.
    void walkTheWantedItemsFold(const std::string& suffix) {
        ASSERT_NO_FATAL_FAILURE(setProtectedDefault("cliSessionTTL", 3600.0));
        std::unique_ptr<testing::Watched> manager;
        if (!suffix.empty()) {
            manager = std::make_unique<testing::Watched>(
                root_->asUser("/usr/bin/openbox", {}, {"DISPLAY=" + display_}));
            ASSERT_TRUE(waitUntil([&] {
                return testing::run(root_->asUser("/usr/bin/xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"},
                                                  {"DISPLAY=" + display_}))
                           .standardOutput.find("window id") != std::string::npos;
            })) << manager->output();
        }
        if (!startBridge()) {
            GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";
        }
        ASSERT_NO_FATAL_FAILURE(openAccessCenter());
        for (const char* name : {"walkdb", "walkcache"}) {
            const auto added =
                inTerminal(std::string("printf %s 'walk-secret' | quorvel add password ") + name);
            ASSERT_EQ(added.status, 0) << added.output << helpers_->output();
        }
        const auto ran = agentRuns({"exec", "A=password:walkdb", "B=password:walkcache", "--", "true"});
        ASSERT_EQ(ran.status, 0) << ran.output << helpers_->output();
        EXPECT_TRUE(app_->waitFor("The Access Center lists 1 active agent grant,")) << app_->output();
        // Scrolled to the end, the card lies at the foot of the window.
        ASSERT_NO_FATAL_FAILURE(scroll(5, 10));
        ASSERT_NO_FATAL_FAILURE(clickOn(firstGrant, disclosure));
        ASSERT_NO_FATAL_FAILURE(scroll(5, 10));
        screenshot("access-lists-installed-grant-wants" + suffix, !suffix.empty());
        ASSERT_NO_FATAL_FAILURE(clickOn(firstGrant, foldedWants));
        // The card reads its fold open to a screen reader as on the screen.
        EXPECT_TRUE(waitUntil([&] {
            const auto card = controls_->find(firstGrant);
            return card && card->description.find("Wants, 2 items, expanded") != std::string::npos;
        })) << "the click missed the fold: "
            << controls_->listing();
        ASSERT_NO_FATAL_FAILURE(scroll(5, 10));
        screenshot("access-lists-installed-grant-wants-open" + suffix, !suffix.empty());
        if (manager) {
            manager->process().terminate();
            (void)manager->process().waitUntilExit(10s);
        }
    }

    fs::path workspace_;
};

TEST_F(InstalledAccessListsWalk,
       AnAgentsGrantAndATerminalsReadAreListedInTheirSectionsAndTheFiltersNarrowThem) {
    // The agent's grant outlives the walk.
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("cliSessionTTL", 3600.0));
    if (!startBridge()) {
        GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";
    }
    ASSERT_NO_FATAL_FAILURE(openAccessCenter());
    const auto added = inTerminal("printf %s 'walk-secret-1' | quorvel add password walkdb");
    ASSERT_EQ(added.status, 0) << added.output << helpers_->output();

    const auto ran = agentRuns({"exec", "password:walkdb", "--", "true"});
    ASSERT_EQ(ran.status, 0) << ran.output << helpers_->output();
    EXPECT_TRUE(app_->waitFor("The Access Center lists 1 active agent grant,")) << app_->output();
    // A person's read in a terminal, through script's pseudo-terminal.
    const auto read = inTerminal("script -qec 'quorvel get password walkdb' /dev/null");
    EXPECT_EQ(read.status, 0) << read.output << helpers_->output();
    // The agent's grant alone, under the agent grants; the person's read
    // waits until direct CLI sessions are included.
    EXPECT_TRUE(listingSays("The Access Center shows Agent grants (")) << app_->output();
    EXPECT_EQ(lastListing().find("Agent grants ()"), std::string::npos) << lastListing();
    EXPECT_EQ(lastListing().find("Human activity"), std::string::npos) << lastListing();
    screenshot("access-lists-installed-agent-grant");

    ASSERT_NO_FATAL_FAILURE(clickOn(includeDirectCLI));
    EXPECT_TRUE(listingSays("; Human activity (quorvel get)")) << app_->output();
    EXPECT_LT(lastListing().find("Agent grants ("), lastListing().find("Human activity ("))
        << "the agents' grants come before the people's activity: " << lastListing();
    screenshot("access-lists-installed-direct-cli");
    ASSERT_NO_FATAL_FAILURE(clickOn(includeDirectCLI));
    EXPECT_TRUE(waitUntil([&] { return lastListing().find("Human activity") == std::string::npos; }, 15s))
        << app_->output();

    // The MCP proxy's grants only: the agent's exec grant is none of them,
    // and the Local MCP strip offers to switch the integrations on.
    ASSERT_NO_FATAL_FAILURE(clickOn(mcpProxySource));
    EXPECT_TRUE(listingSays("The Access Center shows Agent grants ()")) << app_->output();
    screenshot("access-lists-installed-mcp-proxy-source");
    ASSERT_NO_FATAL_FAILURE(clickOn(allSources));
    EXPECT_TRUE(waitUntil([&] { return lastListing().find("Agent grants ()") == std::string::npos; }, 15s))
        << app_->output();

    // Opened, the grant's card shows its scope, terminal, what it wanted
    // and how it was approved; closed again, its Revoke sends it to the
    // history, which the history button shows.
    ASSERT_NO_FATAL_FAILURE(clickOn(firstGrant, disclosure));
    screenshot("access-lists-installed-grant-detail");
    ASSERT_NO_FATAL_FAILURE(clickOn(firstGrant, disclosure));
    ASSERT_NO_FATAL_FAILURE(clickOn(firstGrant, revoke));
    EXPECT_TRUE(listingSays("The Access Center shows Agent grants ()")) << app_->output();
    screenshot("access-lists-installed-revoked");
    ASSERT_NO_FATAL_FAILURE(clickOn(showHistory));
    EXPECT_TRUE(listingSays("The Access Center shows Agent grants (); History (")) << app_->output();
    EXPECT_EQ(lastListing().find("History ()"), std::string::npos) << lastListing();
    screenshot("access-lists-installed-history");
}

// A grant that wants two items shows them folded under "Wants: 2 items"
// with their summary; a click on that line opens the fold to both items.
TEST_F(InstalledAccessListsWalk, AGrantsWantedItemsFoldUnderTheirCount) {
    ASSERT_NO_FATAL_FAILURE(walkTheWantedItemsFold(""));
}

TEST_F(InstalledAccessListsWalk, AGrantsWantedItemsFoldUnderTheirCountUnderAWindowManager) {
    ASSERT_NO_FATAL_FAILURE(walkTheWantedItemsFold("-window-manager"));
}

TEST_F(InstalledAccessListsWalk, AnMCPAdmissionIsAmongTheProxysGrantsAndTheNextStartFollowsTheToolList) {
    tools_["node"] = platform::findExecutable("node").value_or("");
    if (tools_["node"].empty() || !fs::exists(sdk()) || !fs::exists(everything())) {
        GTEST_SKIP()
            << "node, the MCP SDK and the everything server are not installed (scripts/install-deps.sh)";
    }
    ASSERT_NO_FATAL_FAILURE(declareEverything({{"allow", json::Json::array({"echo"})}}));
    if (!startBridge()) {
        GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";
    }
    ASSERT_NO_FATAL_FAILURE(openAccessCenter());

    // The first start asks for the admission, answered with the login
    // password; the admission is listed among the MCP proxy's grants.
    const auto first = echoThroughTheProxy();
    EXPECT_NE(first.find("Echo: hi"), std::string::npos) << first << helpers_->output();
    EXPECT_TRUE(app_->waitFor("The Access Center lists 1 active agent grant,")) << app_->output();
    ASSERT_NO_FATAL_FAILURE(clickOn(mcpProxySource));
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto listed = lastListing();
            return listed.starts_with("The Access Center shows Agent grants (") &&
                   listed.find("Agent grants ()") == std::string::npos;
        },
        15s))
        << app_->output();
    screenshot("access-lists-installed-mcp-admission");

    // The workspace now denies the tool: the next start, still admitted,
    // has its call refused.
    ASSERT_NO_FATAL_FAILURE(declareEverything({{"deny", json::Json::array({"echo"})}}));
    const auto next = echoThroughTheProxy();
    EXPECT_EQ(next.find("Echo: hi"), std::string::npos) << next << helpers_->output();
    EXPECT_NE(next.find(R"("name":"echo","error")"), std::string::npos) << next;

    // An agent's exec grant, approved later outside the workspace: the
    // workspace the screen chose for itself from the admission gives way
    // rather than hide it, and it is listed before the admission.
    const auto added = inTerminal("printf %s 'walk-secret-1' | quorvel add password walkdb");
    ASSERT_EQ(added.status, 0) << added.output << helpers_->output();
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("cliSessionTTL", 3600.0));
    const auto ran = agentRuns({"exec", "password:walkdb", "--", "true"});
    ASSERT_EQ(ran.status, 0) << ran.output << helpers_->output();
    ASSERT_NO_FATAL_FAILURE(clickOn(allSources));
    EXPECT_TRUE(app_->waitFor("The Access Center lists 2 active agent grants,")) << app_->output();
    EXPECT_TRUE(listingSays(", Client.mjs admitted local MCP server everything)")) << app_->output();
    // Settled, the workspace the screen chose for itself has given way: the
    // menu offers every workspace and the header says nothing is hidden. (A
    // drawing between the grant's arrival and that weighing may say so for
    // a moment on a loaded machine.)
    EXPECT_TRUE(app_->waitFor("The Access Center's workspace menu shows All workspaces of"))
        << app_->output();
    const std::string output = app_->output();
    const auto hid = output.rfind("hidden by the filters");
    EXPECT_TRUE(hid == std::string::npos ||
                output.rfind("The Access Center's workspace menu shows All workspaces of") > hid)
        << output;
    screenshot("access-lists-installed-newest-first");
}

TEST_F(InstalledAccessListsWalk, AnAgentsSSHLoginIsListedAndTheWorkspaceAndStateFiltersNarrowTheLists) {
    tools_["node"] = platform::findExecutable("node").value_or("");
    if (tools_["node"].empty() || !fs::exists(sdk()) || !fs::exists(everything())) {
        GTEST_SKIP()
            << "node, the MCP SDK and the everything server are not installed (scripts/install-deps.sh)";
    }
    if (!fs::exists(sshdProgram) || !fs::exists("/usr/bin/ssh")) {
        GTEST_SKIP() << "needs Debian's sshd and ssh";
    }
    // Two workspaces the user works in, each declaring a server.
    const json::Json echoOnly = {{"allow", json::Json::array({"echo"})}};
    ASSERT_NO_FATAL_FAILURE(declareEverything(echoOnly, "docs", "notes"));
    const auto docs = workspace_;
    ASSERT_NO_FATAL_FAILURE(declareEverything(echoOnly));
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault(
        "workspaceKnownRoots", json::dump(json::Json::array({workspace_.string(), docs.string()}))));
    if (!startBridge()) {
        GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";
    }
    ASSERT_NO_FATAL_FAILURE(serveSSH(SSHKeyApprovalPolicy::sessionBased));
    ASSERT_NO_FATAL_FAILURE(openAccessCenter());
    EXPECT_TRUE(app_->waitFor(
        "The Access Center's workspace menu shows All workspaces of All workspaces, docs, shop"))
        << app_->output();
    const std::string shopsAdmission = "Client.mjs admitted local MCP server everything";
    const std::string docsAdmission = "Client.mjs admitted local MCP server notes";

    // Each server admitted for a client that starts it from the home folder
    // and names its workspace; then the agent's ssh login, approved in its
    // terminal. All are listed, newest first.
    const auto first = echoThroughTheProxy();
    EXPECT_NE(first.find("Echo: hi"), std::string::npos) << first << helpers_->output();
    workspace_ = docs;
    const auto second = echoThroughTheProxy("notes");
    EXPECT_NE(second.find("Echo: hi"), std::string::npos) << second << helpers_->output();
    const auto terminal = approvedLoginInTerminal();
    ASSERT_NE(terminal->output().find("signed in"), std::string::npos)
        << terminal->output() << helpers_->output();
    EXPECT_TRUE(app_->waitFor("2 active agent grants, 1 active SSH grant and 0 pending SSH requests"))
        << app_->output();
    EXPECT_TRUE(listingSays("The Access Center shows Agent grants (" + key_.name + ", " + docsAdmission +
                            ", " + shopsAdmission + ")"))
        << app_->output();
    screenshot("access-lists-installed-ssh-grant");

    // Narrowed to docs, its admission alone: the SSH grant belongs to no
    // workspace. Revoked, the admission leaves the live rows for the
    // history, which holds it alone.
    ASSERT_NO_FATAL_FAILURE(chooseWorkspace(2));
    EXPECT_TRUE(listingSays("The Access Center shows Agent grants (" + docsAdmission + ")"))
        << app_->output();
    screenshot("access-lists-installed-workspace-docs");
    // The menu and what the filters show push the card to the window's
    // foot: the list is scrolled to its end to reach its Revoke.
    ASSERT_NO_FATAL_FAILURE(scroll(5, 10));
    ASSERT_NO_FATAL_FAILURE(clickOn(firstGrant, revoke));
    EXPECT_TRUE(listingSays("The Access Center shows Agent grants ()")) << app_->output();
    ASSERT_NO_FATAL_FAILURE(scroll(5, 10));
    ASSERT_NO_FATAL_FAILURE(clickOn(showHistory));
    EXPECT_TRUE(listingSays("The Access Center shows Agent grants (); History (" + docsAdmission + ")"))
        << app_->output();
    screenshot("access-lists-installed-workspace-history");
    // In shop, its admission is live and the history closed; the menu is
    // at the top of the list.
    ASSERT_NO_FATAL_FAILURE(scroll(4, 10));
    ASSERT_NO_FATAL_FAILURE(chooseWorkspace(3));
    EXPECT_TRUE(listingSays("The Access Center shows Agent grants (" + shopsAdmission + ")"))
        << app_->output();
    EXPECT_EQ(lastListing(), "The Access Center shows Agent grants (" + shopsAdmission + ")");
}

} // namespace installed_access_lists_walk_tests
} // namespace quorvel
