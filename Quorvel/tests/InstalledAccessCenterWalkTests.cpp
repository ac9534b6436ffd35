// The installed app's Access Center on a real X server beside the installed
// bridge, both run by a user made for the run: a coding agent's `quorvel
// exec` approved with the user's login password shows as an active agent
// grant within the screen's refresh, and Revoke in the app ends it.

#include "InstalledAppWithAgent.hpp"

#include <QImage>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <future>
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

class InstalledAccessCenterWalk : public testing::InstalledAppWithAgent {};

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
