// The install as root, its stdio MCP proxy used as a person's AI client
// uses it: a user made for the run with a login password that real pam_unix
// checks, the installed helper started by hand in the bridge role with its
// panels on a real X server, the stock MCP SDK's client starting
// `quorvel mcp proxy` in front of the everything server, and xdotool typing
// the password where the person would.

#include "HandStartedHelpers.hpp"
#include "InstalledProgramSupport.hpp"
#include "PanelPerson.hpp"
#include "XServerSupport.hpp"

#include "KeysteadBridge/MCP/Upstream/MCPProxyChildRegistry.hpp"

#include "Platform/Files/Json.hpp"

#include "TestSupport/PasswordUser.hpp"
#include "TestSupport/PlainUser.hpp"
#include "TestSupport/TemporaryInstall.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace json = platform::json;

const fs::path peers = QUORVEL_NPM_PEERS;

bool ends(pid_t pid) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (::kill(pid, 0) != 0 && errno == ESRCH) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

class InstalledMCPStdioWalk : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = testing::PasswordUser::whyUnavailable()) {
            GTEST_SKIP() << "a login password checked by pam_unix " << *why;
        }
        for (const char* tool : {"Xvfb", "xdotool", "node"}) {
            tools_[tool] = platform::findExecutable(tool).value_or("");
            if (tools_[tool].empty()) {
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh installs it)";
            }
        }
        if (!fs::exists(sdk()) || !fs::exists(server())) {
            GTEST_SKIP()
                << "the MCP SDK and the everything server are not installed (scripts/install-deps.sh)";
        }
        user_.emplace();
        ASSERT_TRUE(user_->ready()) << "could not create the test user";
        if (const auto why = testing::preparePlainUserRun(root_, "quorvel-mcp-walk", {"setpriv", "groupadd"},
                                                          user_->uid(), user_->gid())) {
            GTEST_SKIP() << *why;
        }
        install_.emplace(root_->path());
        ASSERT_NO_FATAL_FAILURE(install_->install());
        prefix_ = install_->prefix();
        display_ = testing::startXvfb(tools_["Xvfb"], server_);
        ASSERT_FALSE(display_.empty()) << "Xvfb named no display";
        // Where xdotool finds the panels.
        ::setenv("DISPLAY", display_.c_str(), 1);
        helpers_.emplace(*root_, prefix_);

        // The client's files, and the workspace that declares two servers,
        // the user's own; the SDK is read where the dependency script put it.
        workspace_ = root_->home() / "shop";
        fs::create_directories(workspace_ / ".quorvel");
        const auto declared = [&](const std::string& name) {
            return json::Json{{"name", name},
                              {"command", "node"},
                              {"args", json::Json::array({server().string(), "stdio"})},
                              {"tools", {{"allow", json::Json::array({"echo"})}}}};
        };
        std::ofstream(workspace_ / ".quorvel" / "workspace.json")
            << json::dump({{"schemaVersion", 1},
                           {"workspace", {{"name", "shop"}, {"quorvelFolder", "shop"}}},
                           {"mcpUpstreams", json::Json::array({declared("everything"), declared("other")})}});
        fs::copy_file(fs::path(QUORVEL_TEST_DATA_DIR) / "mcp-stdio-client.mjs", root_->path() / "client.mjs");
        ::chmod((root_->path() / "client.mjs").c_str(), 0644);
        for (const auto& entry : fs::recursive_directory_iterator(workspace_)) {
            ASSERT_EQ(::lchown(entry.path().c_str(), user_->uid(), user_->gid()), 0);
        }
        ASSERT_EQ(::chown(workspace_.c_str(), user_->uid(), user_->gid()), 0);
    }

    void TearDown() override {
        helpers_.reset();
        if (server_) {
            server_->terminate();
            (void)server_->waitUntilExit(10s);
        }
        ::unsetenv("DISPLAY");
        install_.reset();
        root_.reset();
        user_.reset();
    }

    static fs::path sdk() { return peers / "node_modules/@modelcontextprotocol/sdk"; }
    static fs::path server() {
        return peers / "node_modules/@modelcontextprotocol/server-everything/dist/index.js";
    }

    bool startBridge() {
        return helpers_->start("bridge", "The bridge serves Quorvel.Bridge at ", {},
                               {"DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb"});
    }

    // The AI client, run by the user, making `calls` through the proxy in
    // front of `upstream`.
    std::unique_ptr<testing::Watched> client(const std::string& calls, const std::string& upstream,
                                             bool hold = false) const {
        std::vector<std::string> arguments = {(root_->path() / "client.mjs").string(), sdk().string(),
                                              (prefix_ / "bin/quorvel").string(), calls};
        if (hold) {
            arguments.emplace_back("hold");
        }
        return std::make_unique<testing::Watched>(
            root_->asUser(
                tools_.at("node"), arguments,
                {"QUORVEL_MCP_UPSTREAM=" + upstream, "WORKSPACE_FOLDER_PATHS=" + workspace_.string()}),
            testing::Watched::Reading::dialogue);
    }

    testing::PanelPerson person() const {
        return testing::PanelPerson(tools_.at("xdotool"), [this] { return helpers_->output(); });
    }

    int panelsShown() const {
        const auto said = helpers_->output();
        int shown = 0;
        for (auto at = said.find("Approval panel: "); at != std::string::npos;
             at = said.find("Approval panel: ", at + 1)) {
            ++shown;
        }
        return shown;
    }

    std::vector<std::string> proxyActivity() const {
        std::vector<std::string> lines;
        std::ifstream log(install_->protectedFolder() / std::to_string(user_->uid()) / "bridge_audit.log");
        for (std::string line; std::getline(log, line);) {
            const auto record = json::parse(line).at("record");
            if (record.value("command", "") == "mcpProxyActivity") {
                lines.push_back(record.at("fullCommand").get<std::string>());
            }
        }
        return lines;
    }

    fs::path children() const {
        return root_->home() / ".local/share/Quorvel" / MCPProxyChildRegistry::fileName;
    }

    std::map<std::string, fs::path> tools_;
    std::optional<testing::PasswordUser> user_;
    std::optional<testing::PlainUserRoot> root_;
    std::optional<testing::TemporaryInstall> install_;
    std::optional<testing::HandStartedHelpers> helpers_;
    std::unique_ptr<platform::Process> server_;
    std::string display_;
    fs::path prefix_;
    fs::path workspace_;
};

TEST_F(InstalledMCPStdioWalk, OneAdmissionCoversEveryStartAndAServerEndsWithItsProxy) {
    if (!startBridge()) {
        GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";
    }
    // The first start asks; the person types the login password.
    const std::string echo = R"([["echo", {"message": "hi"}]])";
    {
        const auto first = client(echo, "everything");
        ASSERT_NO_FATAL_FAILURE(person().atPasswordDialog(user_->password()));
        ASSERT_TRUE(first->waitFor("Echo: hi")) << first->output() << helpers_->output();
    }
    // Every later start runs unasked while the admission lasts.
    for (int start = 0; start < 2; ++start) {
        const auto again = client(echo, "everything");
        ASSERT_TRUE(again->waitFor("Echo: hi")) << again->output() << helpers_->output();
    }
    EXPECT_EQ(panelsShown(), 1) << helpers_->output();
    // Each call is recorded twice, as it started and as it ended, beside
    // each server's start and end.
    // The last proxy may still be sending its reports as its client ends.
    std::vector<std::string> activity;
    const auto count = [&](const std::string& line) {
        return std::count(activity.begin(), activity.end(), line);
    };
    for (int attempt = 0; attempt < 100; ++attempt) {
        activity = proxyActivity();
        if (count("mcp-tool everything childExited") >= 3) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    for (const char* recorded : {"mcp-tool echo started", "mcp-tool echo succeeded",
                                 "mcp-tool everything childStarted", "mcp-tool everything childExited"}) {
        EXPECT_EQ(count(recorded), 3) << recorded << "\n" << helpers_->output();
    }

    // A proxy killed outright takes its server with it; the next start
    // clears the record the killed one left.
    {
        const auto held = client(echo, "everything", true);
        ASSERT_TRUE(held->waitFor("Echo: hi")) << held->output();
        const auto records = MCPProxyChildRegistry::records(children());
        ASSERT_EQ(records.size(), 1U) << children();
        ASSERT_EQ(::kill(records.front().proxyProcessID, SIGKILL), 0);
        EXPECT_TRUE(held->waitFor("closed")) << held->output();
        EXPECT_TRUE(ends(records.front().childProcessID)) << "the server outlived its killed proxy";
        EXPECT_EQ(MCPProxyChildRegistry::records(children()), records) << "nothing but a proxy removes it";
    }
    const auto after = client(echo, "everything");
    ASSERT_TRUE(after->waitFor("Echo: hi")) << after->output();
    (void)after->process().waitUntilExit(10s);
    EXPECT_TRUE(MCPProxyChildRegistry::records(children()).empty());

    // A client that gives up on a server still waiting for its admission
    // takes the panel with it.
    {
        const auto leaving = client(echo, "other");
        const auto panel = person().waitForWindow("^Quorvel approval$");
        ASSERT_TRUE(panel) << "no admission panel\n" << helpers_->output();
        leaving->process().kill();
        const auto gaveUp = std::chrono::steady_clock::now();
        EXPECT_TRUE(person().waitUntilGone(*panel)) << helpers_->output();
        EXPECT_LT(std::chrono::steady_clock::now() - gaveUp, 4s);
    }
    // The bridge logs why once the panel has gone.
    EXPECT_TRUE(helpers_->waitFor("The client that asked has gone")) << helpers_->output();
    ASSERT_NO_FATAL_FAILURE(helpers_->stop());
}

// A stock client ends its server as the SDK does: it closes the server's
// input, and what has not ended two seconds later gets SIGTERM, and two
// seconds after that SIGKILL. Calls made faster than the bridge writes
// their records have the proxy wait, so that what is left to send when the
// client closes is sent within that time.
TEST_F(InstalledMCPStdioWalk, EveryCallIsRecordedBeforeTheClientsCloseEndsTheProxy) {
    if (!startBridge()) {
        GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";
    }
    constexpr int calls = 2500;
    json::Json many = json::Json::array();
    for (int call = 0; call < calls; ++call) {
        many.push_back(json::Json::array({"echo", {{"message", std::to_string(call)}}}));
    }
    const auto running = client(json::dump(many), "everything");
    ASSERT_NO_FATAL_FAILURE(person().atPasswordDialog(user_->password()));
    const auto ended = running->process().waitUntilExit(std::chrono::minutes(3));
    ASSERT_TRUE(ended && ended->succeeded()) << running->output();
    std::this_thread::sleep_for(1s);
    const auto activity = proxyActivity();
    EXPECT_EQ(std::count(activity.begin(), activity.end(), "mcp-tool echo started"), calls);
    EXPECT_EQ(std::count(activity.begin(), activity.end(), "mcp-tool echo succeeded"), calls);
    EXPECT_EQ(std::count(activity.begin(), activity.end(), "mcp-tool everything childExited"), 1)
        << "the proxy was killed before it had sent everything";
}

} // namespace
} // namespace quorvel
