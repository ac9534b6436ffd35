// The installed app's Access Center on a real X server beside the installed
// bridge, both run by a user made for the run: a coding agent's `quorvel
// exec` approved with the user's login password shows as an active agent
// grant within the screen's refresh, and Revoke in the app ends it.

#include "AgentProcessTree.hpp"
#include "HandStartedHelpers.hpp"
#include "InstalledAppSection.hpp"

#include <QImage>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <future>
#include <thread>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::Point;
using testing::Typed;
namespace fs = std::filesystem;

constexpr Point accessCenterInSidebar{150, 614};
// The first agent grant card's Revoke button with the insights of one read
// above it, at the small text size.
constexpr Point firstGrantsRevoke{1087, 633};

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

class InstalledAccessCenterWalk : public testing::InstalledAppSection {
protected:
    // A coding agent's process tree runs the installed tool as the user,
    // outside any terminal; each password dialog the bridge brings up
    // meanwhile is answered, or turned down with Escape.
    Typed agentRuns(const std::vector<std::string>& arguments, bool approves = true) {
        static int runs = 0;
        const auto folder = root_->home() / ("agent-" + std::to_string(++runs));
        fs::create_directories(folder);
        ::chown(folder.c_str(), user_->uid(), user_->gid());
        const auto output = folder / "output";
        std::string command = "exec /usr/bin/python3";
        for (const auto& word : testing::agentsWords(prefix_ / "bin", arguments)) {
            command += " '" + word + "'";
        }
        std::vector<std::string> environment = {"DISPLAY=" + display_,
                                                "PATH=" + (prefix_ / "bin").string() + ":/usr/bin:/bin"};
        environment.insert(environment.end(), testing::agentsVariables.begin(),
                           testing::agentsVariables.end());
        auto launch =
            root_->asUser("/bin/sh", {"-c", command + " > '" + output.string() + "' 2>&1"}, environment);
        launch.workingDirectory = folder;
        launch.standardOutput = platform::StandardStream::null;
        launch.standardError = platform::StandardStream::null;
        std::error_code error;
        auto agent = platform::Process::launch(launch, error);
        Typed typed;
        if (!agent) {
            ADD_FAILURE() << error.message();
            return typed;
        }
        for (const auto deadline = std::chrono::steady_clock::now() + 60s;
             agent->isRunning() && std::chrono::steady_clock::now() < deadline;) {
            if (approves) {
                answerPasswordDialog();
            } else {
                for (const auto& id : windows("^Quorvel$")) {
                    if (id != main_ && xdotool({"windowfocus", "--sync", id})) {
                        (void)xdotool({"key", "Escape"});
                        ++turnedDown_;
                    }
                }
            }
            std::this_thread::sleep_for(100ms);
        }
        if (!agent->waitUntilExit(5s)) {
            agent->kill();
            ADD_FAILURE() << "the agent's command did not end\n" << helpers_->output();
            return typed;
        }
        const auto ended = agent->termination();
        typed.status = ended ? ended->status : -1;
        typed.output = platform::files::readTextFile(output, error).value_or("");
        return typed;
    }

    int turnedDown_ = 0;
};

TEST_F(InstalledAccessCenterWalk, AnAgentsExecGrantShowsAndRevokeInTheAppEndsIt) {
    if (!startBridge()) {
        GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";
    }
    ASSERT_NO_FATAL_FAILURE(startApp());
    const auto main = mainWindow();
    ASSERT_TRUE(main) << app_->output();
    main_ = *main;
    const auto added = inTerminal("printf %s 'walk-secret-1' | quorvel add password walkdb");
    ASSERT_EQ(added.status, 0) << added.output << helpers_->output();

    ASSERT_NO_FATAL_FAILURE(clickAt(accessCenterInSidebar));
    ASSERT_TRUE(shows("Access Center")) << app_->output();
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

} // namespace
} // namespace quorvel
