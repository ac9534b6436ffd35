// The installed app's vault list on a real X server beside the installed
// bridge, both run by a user made for the run: what the person adds with
// `quorvel add` in a terminal shows in the open list without a restart, the
// row's menu copies its secret, and the CLI access the person switches off
// in the app makes `quorvel get` refuse the item until it is switched on
// again. The bridge's password dialogs are answered with the user's login
// password, which pam_unix checks.

#include "HandStartedHelpers.hpp"
#include "InstalledAppWithBridge.hpp"

#include <QImage>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>
// After gtest: the X headers define None.
#include "TestSupport/X11Clipboard.hpp"
#include "WindowPicture.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::Point;
using testing::Typed;
namespace fs = std::filesystem;

// Where the sidebar's Passwords row and the vault section's first item lie
// in the main window at the small text size: the item's row (68 high) under
// the list's header and the CLI hint, which shows while an item has CLI
// access. With items selected the hint gives way, the header keeps one
// line, and the row lies 35 higher; the point lies inside the row either way.
constexpr Point passwordsInSidebar{150, 312};
constexpr Point firstItemLine{700, 178};
// The "CLI" chip at the end of that row, with no item selected.
constexpr Point firstItemsCLIChip{766, 195};

const std::string refusal =
    "CLI access is disabled for 'walkdb'. Enable it in the Quorvel app under item settings.";

class InstalledVaultListWalk : public testing::InstalledAppWithBridge {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(InstalledAppWithBridge::SetUp());
        if (IsSkipped()) {
            return;
        }
        ASSERT_TRUE(install_->groupID()) << install_->output();
        ASSERT_NO_FATAL_FAILURE(setProtectedDefault("firstRunSetupCompleted", true));
        // Never locking by itself, the app starts unlocked.
        ASSERT_NO_FATAL_FAILURE(setProtectedDefault("appAutoLockTimeout", -1.0));
        reader_ = XOpenDisplay(display_.c_str());
        ASSERT_NE(reader_, nullptr);
        requestor_ = XCreateSimpleWindow(reader_, DefaultRootWindow(reader_), 0, 0, 1, 1, 0, 0, 0);
    }

    void TearDown() override {
        if (reader_ != nullptr) {
            XCloseDisplay(reader_);
            reader_ = nullptr;
        }
        InstalledAppWithBridge::TearDown();
    }

    void clickAt(Point at, const std::string& button = "1") {
        ASSERT_TRUE(xdotool({"mousemove", "--window", main_, std::to_string(at.x), std::to_string(at.y)}));
        settle();
        ASSERT_TRUE(xdotool({"click", button}));
        settle();
    }

    // Opens the line's menu and presses `keys` one by one.
    void chooseFromMenu(Point line, const std::vector<std::string>& keys) {
        ASSERT_NO_FATAL_FAILURE(clickAt(line, "3"));
        for (const auto& each : keys) {
            ASSERT_TRUE(xdotool({"key", "--clearmodifiers", each}));
            settle();
        }
    }

    std::optional<std::string> clipboard(const char* target) {
        return testing::readClipboard(reader_, requestor_, target);
    }

    // The main window as the X server shows it, into the folder
    // QUORVEL_SCREENSHOTS names, else into the run's own folder.
    void screenshot(const std::string& name) {
        settle();
        testing::saveWindowPicture(reader_, main_, root_->path(), name);
    }

    Display* reader_ = nullptr;
    Window requestor_ = 0;
};

TEST_F(InstalledVaultListWalk, AnItemAddedInATerminalShowsAndItsCLIAccessIsSwitchedInTheApp) {
    if (!startBridge()) {
        GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";
    }
    ASSERT_NO_FATAL_FAILURE(startAppsMainWindow());
    ASSERT_NO_FATAL_FAILURE(clickAt(passwordsInSidebar));
    ASSERT_TRUE(shows("Vault: Passwords")) << app_->output();

    // Added in a terminal while the list is open: it shows without a
    // restart, and its menu copies the secret, marked as one.
    const auto added = inTerminal("printf %s 'walk-secret-1' | quorvel add password walkdb");
    ASSERT_EQ(added.status, 0) << added.output << helpers_->output();
    const auto copied = [&] {
        (void)xdotool({"windowfocus", "--sync", main_});
        // Select Items, Edit, Copy Username, Copy Password.
        chooseFromMenu(firstItemLine, {"Down", "Down", "Down", "Down", "Return"});
        return clipboard("UTF8_STRING");
    };
    EXPECT_TRUE(waitUntil([&] { return copied() == std::optional<std::string>("walk-secret-1"); }, 20s))
        << app_->output();
    EXPECT_EQ(clipboard("x-kde-passwordManagerHint"), "secret");
    screenshot("vault-list-installed-added-xvfb-light");

    // The chip explains itself under the pointer, in a tool tip of its own
    // window: the picture is of the whole screen.
    const auto popups = [&] {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        int viewable = 0;
        if (XQueryTree(reader_, DefaultRootWindow(reader_), &root, &parent, &children, &count) != 0) {
            for (unsigned int index = 0; index < count; ++index) {
                XWindowAttributes attributes{};
                if (XGetWindowAttributes(reader_, children[index], &attributes) != 0 &&
                    attributes.override_redirect && attributes.map_state == IsViewable) {
                    ++viewable;
                }
            }
            XFree(children);
        }
        return viewable;
    };
    const int before = popups();
    ASSERT_TRUE(xdotool({"mousemove", "--window", main_, std::to_string(firstItemsCLIChip.x),
                         std::to_string(firstItemsCLIChip.y)}));
    EXPECT_TRUE(waitUntil([&] { return popups() > before; }, 10s)) << "no tool tip over the chip";
    testing::saveWindowPicture(reader_, std::to_string(DefaultRootWindow(reader_)), root_->path(),
                               "vault-list-installed-cli-chip-help-xvfb-light");

    // CLI access off for the item, from the selection's menu: the tool is
    // refused with the bridge's text, without a dialog.
    ASSERT_NO_FATAL_FAILURE(chooseFromMenu(firstItemLine, {"Down", "Return"}));
    // Deselect, Clear Selection, Enable..., Disable CLI Access for Selected.
    ASSERT_NO_FATAL_FAILURE(chooseFromMenu(firstItemLine, {"Down", "Down", "Down", "Down", "Return"}));
    screenshot("vault-list-installed-cli-off-xvfb-light");
    Typed refused;
    EXPECT_TRUE(waitUntil(
        [&] {
            refused = inTerminal("quorvel get password walkdb");
            return refused.output.find(refusal) != std::string::npos;
        },
        30s))
        << refused.output << helpers_->output();
    EXPECT_NE(refused.status, 0);

    // And on again: the tool gets the secret.
    ASSERT_NO_FATAL_FAILURE(chooseFromMenu(firstItemLine, {"Down", "Down", "Down", "Return"}));
    Typed read;
    EXPECT_TRUE(waitUntil(
        [&] {
            read = inTerminal("quorvel get password walkdb");
            return read.status == 0;
        },
        30s))
        << read.output << helpers_->output();
    EXPECT_NE(read.output.find("walk-secret-1"), std::string::npos) << read.output;
}

} // namespace
} // namespace quorvel
