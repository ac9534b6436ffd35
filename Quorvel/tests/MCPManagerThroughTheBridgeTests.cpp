#include "TerminalSessionSupport.hpp"

#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "KeysteadBridge/MCP/Management/MCPAccessSettings.hpp"
#include "KeysteadBridge/Settings/BridgeSettings.hpp"

#include "Platform/UserDefaults/UserDefaults.hpp"
#include "TestSupport/OwnLoopback.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::environmentWith;
using testing::rowValue;
using testing::Watched;

constexpr std::string_view notRunning = "Quorvel MCP Manager is not running";

// The installed app serving its MCP manager beside the test bridge, and the
// installed tool's mcp verbs reaching it through the bridge, in a network of
// their own: the manager's fixed ports are theirs beside the machine's own.
class MCPManagerThroughTheBridge : public testing::TerminalSessions {
protected:
    void SetUp() override {
        if (const auto why = testing::useOwnLoopback()) {
            GTEST_SKIP() << *why;
        }
        TerminalSessions::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        opener_ = testing::home() / "opener";
        std::ofstream(opener_)
            << "#!/bin/sh\ncp \"$1\" \"$0.page\"\nprintf '%s\\n' \"$@\" > \"$0.arguments\"\n";
        fs::permissions(opener_, fs::perms::owner_all);
    }

    void TearDown() override {
        stopApp();
        TerminalSessions::TearDown();
    }

    void startApp() {
        app_ = std::make_unique<Watched>(platform::ProcessLaunch{
            .executable = install_.prefix() / "bin/quorvel-app",
            .environment = environmentWith(
                {"QUORVEL_SKIP_RUNTIME_SERVICES=1", "QUORVEL_URL_OPENER=" + opener_.string()})});
        ASSERT_TRUE(app_->waitFor("MCP Manager control is served")) << app_->output() << bridge_->output();
    }

    void stopApp() {
        if (!app_) {
            return;
        }
        app_->process().terminate();
        const auto ended = app_->process().waitUntilExit(std::chrono::seconds(60));
        EXPECT_TRUE(ended && ended->succeeded()) << app_->output();
        app_.reset();
    }

    platform::ProcessResult mcp(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "mcp");
        return testing::run({.executable = tools_ / "quorvel",
                             .arguments = std::move(arguments),
                             .environment = environmentWith({})});
    }

    // The app holds the boundary's group, so its settings are the install's
    // protected ones of this user.
    void setMCPAccess(bool enabled) {
        platform::UserDefaults settings(std::string(MCPAccessSettings::suiteName),
                                        install_.protectedFolder() / std::to_string(::getuid()) / "defaults");
        ASSERT_FALSE(MCPAccessSettings::setEnabled(enabled, settings));
    }

    // What the bridge reads.
    static void setCLIAccess(bool enabled) {
        platform::UserDefaults settings{std::string(platform::UserDefaults::kSharedSuiteName)};
        settings.set(BridgeSettings::cliAccessEnabledKey, enabled);
    }

    // The bridge hears of an ended connection on its own thread: ask until
    // it has.
    bool becomesUnregistered() {
        for (int attempt = 0; attempt < 300; ++attempt) {
            if (mcp({"status"}).standardError.find(notRunning) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // Waits until the test's opener has been given a page.
    bool opened() const {
        for (int attempt = 0; attempt < 600; ++attempt) {
            if (fs::exists(opener_.string() + ".arguments")) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    std::string captured(const char* what) const {
        std::ifstream file(opener_.string() + what);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    fs::path opener_;
    std::unique_ptr<Watched> app_;
};

TEST_F(MCPManagerThroughTheBridge, TheToolReachesTheAppsManagerForAsLongAsTheAppsConnectionLasts) {
    ASSERT_NO_FATAL_FAILURE(startBridge("deny"));
    const auto before = mcp({"status"});
    EXPECT_EQ(before.termination.status, 1);
    EXPECT_EQ(before.standardError, "quorvel: " + std::string(notRunning) + "\n");

    ASSERT_NO_FATAL_FAILURE(startApp());
    const auto stopped = mcp({"status"});
    EXPECT_EQ(stopped.termination.status, 0) << stopped.standardError << app_->output();
    EXPECT_EQ(rowValue(stopped.standardOutput, "MCP Manager"), "stopped") << stopped.standardOutput;
    EXPECT_EQ(rowValue(stopped.standardOutput, "HTTP proxy"), "not serving");
    const auto json = mcp({"status", "--format", "json"});
    EXPECT_EQ(json.termination.status, 0);
    EXPECT_EQ(platform::json::parse(json.standardOutput).at("state"), "stopped") << json.standardOutput;

    // Start is refused while MCP Integrations are off.
    ASSERT_NO_FATAL_FAILURE(setMCPAccess(false));
    const auto disabled = mcp({"start"});
    EXPECT_EQ(disabled.termination.status, 1) << disabled.standardOutput;
    EXPECT_EQ(disabled.standardError,
              "quorvel: " +
                  std::string(MCPManagementError(MCPManagementError::Case::mcpAccessDisabled).description()) +
                  "\n");
    EXPECT_FALSE(fs::exists(opener_.string() + ".arguments"));

    // Once they are on the manager starts, and the browser goes to the portal
    // through a page of the user's: the link is in no argument list and is
    // not printed.
    ASSERT_NO_FATAL_FAILURE(setMCPAccess(true));
    const auto started = mcp({"start"});
    EXPECT_EQ(started.termination.status, 0) << started.standardError << app_->output();
    EXPECT_EQ(rowValue(started.standardOutput, "MCP Manager"), "running") << started.standardOutput;
    EXPECT_EQ(rowValue(started.standardOutput, "Portal"), "http://127.0.0.1:8787");
    ASSERT_TRUE(opened()) << app_->output();
    const std::string arguments = captured(".arguments");
    EXPECT_EQ(arguments.find("127.0.0.1"), std::string::npos) << arguments;
    const std::string page = captured(".page");
    const std::string call = "location.replace(\"";
    const auto from = page.find(call);
    ASSERT_NE(from, std::string::npos) << page;
    const std::string link =
        page.substr(from + call.size(), page.find('"', from + call.size()) - from - call.size());
    EXPECT_TRUE(link.starts_with("http://127.0.0.1:8787/") && link.size() > 30) << link;
    EXPECT_EQ(started.standardOutput.find(link), std::string::npos);

    const auto running = mcp({"status"});
    EXPECT_EQ(rowValue(running.standardOutput, "MCP Manager"), "running");
    EXPECT_EQ(rowValue(running.standardOutput, "HTTP proxy"), "available");
    fs::remove(opener_.string() + ".arguments");
    const auto restarted = mcp({"restart", "--no-open"});
    EXPECT_EQ(restarted.termination.status, 0) << restarted.standardError;
    EXPECT_EQ(rowValue(restarted.standardOutput, "MCP Manager"), "running");
    const auto stoppedAgain = mcp({"stop"});
    EXPECT_EQ(stoppedAgain.termination.status, 0) << stoppedAgain.standardError;
    EXPECT_EQ(rowValue(stoppedAgain.standardOutput, "MCP Manager"), "stopped");
    EXPECT_FALSE(fs::exists(opener_.string() + ".arguments"));

    // With CLI access off the bridge names no endpoint to the tool.
    setCLIAccess(false);
    const auto refused = mcp({"status"});
    EXPECT_EQ(refused.termination.status, 1);
    EXPECT_EQ(refused.standardError,
              "quorvel: MCP manager access is restricted to Quorvel.app and the Quorvel CLI\n");
    setCLIAccess(true);

    // A bridge that comes back gets the registration again.
    ASSERT_NO_FATAL_FAILURE(startBridge("deny"));
    bool reachedAgain = false;
    for (int attempt = 0; attempt < 300 && !reachedAgain; ++attempt) {
        reachedAgain = mcp({"status"}).termination.status == 0;
        if (!reachedAgain) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    EXPECT_TRUE(reachedAgain) << app_->output();

    // The registration goes with the app's bridge connection.
    app_->process().kill();
    ASSERT_TRUE(app_->process().waitUntilExit(std::chrono::seconds(60)));
    app_.reset();
    EXPECT_TRUE(becomesUnregistered());

    // A stopped app withdraws it itself.
    ASSERT_NO_FATAL_FAILURE(startApp());
    EXPECT_EQ(mcp({"status"}).termination.status, 0);
    ASSERT_NO_FATAL_FAILURE(stopApp());
    EXPECT_NE(mcp({"status"}).standardError.find(notRunning), std::string::npos);
}

TEST_F(MCPManagerThroughTheBridge, EveryVerbExplainsItselfAndRefusesWhatItDoesNotTake) {
    for (const std::string verb : {"start", "stop", "status", "restart"}) {
        SCOPED_TRACE(verb);
        const auto help = mcp({verb, "--help"});
        EXPECT_EQ(help.termination.status, 0);
        EXPECT_TRUE(help.standardOutput.starts_with("Usage: quorvel mcp " + verb)) << help.standardOutput;
        const auto wrong = mcp({verb, verb == "stop" || verb == "status" ? "--no-open" : "--later"});
        EXPECT_EQ(wrong.termination.status, 2) << wrong.standardError;
    }
    // Without a bridge the tool says how to start one.
    const auto unreachable = mcp({"status"});
    EXPECT_EQ(unreachable.termination.status, 69) << unreachable.standardError;
}

} // namespace
} // namespace quorvel
