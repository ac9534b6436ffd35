// The installed app's agent activity pane on a real X server, run by a user
// made for the run beside the installed bridge: a coding agent's `quorvel
// exec` runs a script that forks children, touches a file and opens a
// connection, then dumps its environment under the same grant. The grant's
// Activity button opens the pane, whose tabs show the recorded rows; the
// flags cleared in the Access Center stay cleared once the app starts
// again.

#include "InstalledAppWithAgent.hpp"
#include "TestSupport/LoopbackListener.hpp"

#include <fstream>
#include <regex>
#include <unistd.h>

namespace quorvel {
namespace installed_activity_pane_walk_tests {

using namespace std::chrono_literals;
using testing::occurrences;
namespace fs = std::filesystem;

// The controls the walk uses, by the names a screen reader reads.
// The sidebar's rows are checked as their section shows.
const testing::Named accessCenterInSidebar{"Access Center", "check box"};
// It counts the history: "Show history (1)".
const testing::Named showHistory{"Show history*", "push button"};
const testing::Named clearAllFlags{"Clear all investigation flags"};
const testing::Named clearFlagsButton{"Clear Flags", "push button"};
// The first card of the history, under the toggle that opened it, which
// the list paints with its Activity button at the left of its foot.
const testing::Named firstHistoryCard{"", "list item", "Hide history"};
constexpr testing::Control::Spot activity{47, -28};

struct PaneLine {
    std::string tab;
    int rows = 0;
    int flags = 0;
    int commands = 0;
    int files = 0;
    int networkRecords = 0;
    int processes = 0;
};

// The last line the pane logged, when it logged one.
std::optional<PaneLine> lastPaneLine(const std::string& output) {
    static const std::regex line(
        "The agent activity pane shows its (\\w+) tab with (\\d+) rows, of (\\d+) flags, (\\d+) commands, "
        "(\\d+) file events, (\\d+) network records and (\\d+) processes");
    std::optional<PaneLine> last;
    for (std::sregex_iterator at(output.begin(), output.end(), line), end; at != end; ++at) {
        const auto& found = *at;
        last = PaneLine{found[1].str(),
                        std::stoi(found[2].str()),
                        std::stoi(found[3].str()),
                        std::stoi(found[4].str()),
                        std::stoi(found[5].str()),
                        std::stoi(found[6].str()),
                        std::stoi(found[7].str())};
    }
    return last;
}

void writeScript(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0644);
}

class InstalledActivityPaneWalk : public testing::InstalledAppWithAgent {
protected:
    InstalledActivityPaneWalk() {
        readsControls_ = true;
        // Over the Access Center, which scrolls its heading with its lists.
        wheel_ = testing::Point{740, 400};
    }

    void openAccessCenter() {
        ASSERT_NO_FATAL_FAILURE(startAppsMainWindow());
        ASSERT_NO_FATAL_FAILURE(clickOn(accessCenterInSidebar));
        ASSERT_TRUE(shows("Access Center")) << app_->output();
    }

    // The pane's last line, once it says `done`.
    std::optional<PaneLine> paneShows(const std::function<bool(const PaneLine&)>& done) {
        std::optional<PaneLine> shown;
        waitUntil([&] {
            shown = lastPaneLine(app_->output());
            return shown && done(*shown);
        });
        return shown;
    }

    // A click on a control of a window over the main window (the pane, an
    // alert), once the app has handled what came before.
    void clickOver(const testing::Named& named) {
        settle();
        ASSERT_NO_FATAL_FAILURE(clickOn(named));
        settle();
    }

    // The pane's window: the agent activity sheet over the main window.
    std::optional<std::string> paneWindow() { return window("^Agent activity$"); }

    // The Access Center turned to its end with the wheel, where the history
    // just opened shows its first card.
    void scrollToEnd() {
        ASSERT_TRUE(xdotool({"mousemove", "--window", main_, "740", "400"}));
        for (int notch = 0; notch < 10; ++notch) {
            ASSERT_TRUE(xdotool({"click", "5"}));
        }
        settle();
    }
};

TEST_F(InstalledActivityPaneWalk, AForkingCommandsTabsShowItsRowsAndClearedFlagsStayClearedAfterARestart) {
    if (!fs::exists("/usr/bin/python3")) {
        GTEST_SKIP() << "needs /usr/bin/python3 for the command's connection";
    }
    if (!startBridge()) {
        GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";
    }
    // A server that takes connections and never answers; the kernel
    // completes them from its backlog.
    const auto listener = testing::listenOnLoopback(8);
    ASSERT_NE(listener.port, 0);
    const fs::path home = root_->home();
    writeScript(home / "client.py", "import socket, sys, time\n"
                                    "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
                                    "time.sleep(2)\n");
    writeScript(home / "run.sh", "sh \"$HOME/level1.sh\" & wait\n");
    // A file whose name says it holds secrets, read long enough for the
    // watch to see its reader: a flag for the person to review.
    writeScript(home / "level1.sh", "touch \"$HOME/.env\"\n"
                                    "timeout 2 tail -f \"$HOME/.env\"\n"
                                    "/usr/bin/python3 \"$HOME/client.py\" " +
                                        std::to_string(listener.port) + " &\nwait\n");

    ASSERT_NO_FATAL_FAILURE(openAccessCenter());
    const auto added = inTerminal("printf %s 'walk-secret-1' | quorvel add password walkdb");
    ASSERT_EQ(added.status, 0) << added.output << helpers_->output();
    const auto ran = agentRuns({"exec", "password:walkdb", "--", "sh", (home / "run.sh").string()});
    EXPECT_EQ(ran.status, 0) << ran.output << helpers_->output();
    ::close(listener.descriptor);
    EXPECT_TRUE(app_->waitFor("The Access Center lists 1 active agent grant,")) << app_->output();
    // The grant ends with the agent's process; its card moves to the
    // history.
    EXPECT_TRUE(waitUntil([&] {
        return occurrences(app_->output(), "The Access Center lists 0 active agent grants") >= 2;
    })) << app_->output();
    ASSERT_NO_FATAL_FAILURE(clickOn(showHistory));
    ASSERT_NO_FATAL_FAILURE(scrollToEnd());

    ASSERT_NO_FATAL_FAILURE(clickOn(firstHistoryCard, activity));
    const auto pane = paneWindow();
    ASSERT_TRUE(pane) << app_->output();
    // A review flag waiting, the pane opens on the flags.
    const auto opened = paneShows([](const PaneLine& line) { return line.networkRecords > 0; });
    ASSERT_TRUE(opened) << app_->output();
    EXPECT_EQ(opened->tab, "flags") << app_->output();
    EXPECT_GE(opened->flags, 1);
    EXPECT_GE(opened->rows, 1);
    EXPECT_GE(opened->commands, 3) << "the script and its children";
    EXPECT_GE(opened->files, 1);
    EXPECT_GE(opened->processes, 3);
    screenshot("activity-pane-installed-flags", true);

    for (const auto& [tab, title] : {std::pair{"commands", "Commands"},
                                     {"files", "Files"},
                                     {"network", "Network"},
                                     {"processTree", "Process Tree"}}) {
        ASSERT_NO_FATAL_FAILURE(clickOver({title, "", "Agent activity"}));
        const auto shown = paneShows([&tab = tab](const PaneLine& line) { return line.tab == tab; });
        ASSERT_TRUE(shown) << tab << "\n" << app_->output();
        EXPECT_GE(shown->rows, 1) << tab;
    }
    screenshot("activity-pane-installed-process-tree", true);
    ASSERT_TRUE(focusOn(*pane));
    (void)xdotool({"key", "Escape"});
    EXPECT_TRUE(gone(*pane, "^Agent activity$"));
    // Clear all, confirmed: the review flags are dismissed, and stay so
    // once the app starts again.
    ASSERT_NO_FATAL_FAILURE(clickOn(clearAllFlags));
    ASSERT_TRUE(window("^Clear investigation flags\\?$|^Quorvel$")) << app_->output();
    ASSERT_NO_FATAL_FAILURE(clickOver(clearFlagsButton));
    stopApp();
    ASSERT_NO_FATAL_FAILURE(openAccessCenter());
    ASSERT_TRUE(app_->waitFor("The Access Center lists 0 active agent grants")) << app_->output();
    ASSERT_NO_FATAL_FAILURE(clickOn(showHistory));
    ASSERT_NO_FATAL_FAILURE(scrollToEnd());
    ASSERT_NO_FATAL_FAILURE(clickOn(firstHistoryCard, activity));
    ASSERT_TRUE(paneWindow()) << app_->output();
    const auto reopened = paneShows([](const PaneLine& line) { return line.networkRecords > 0; });
    ASSERT_TRUE(reopened) << app_->output();
    EXPECT_EQ(reopened->tab, "commands") << "no flag waits for review";
    EXPECT_EQ(reopened->flags, opened->flags - opened->rows) << "the info findings stay listed";
    EXPECT_EQ(reopened->commands, opened->commands);
    screenshot("activity-pane-installed-after-restart", true);
}

} // namespace installed_activity_pane_walk_tests
} // namespace quorvel
