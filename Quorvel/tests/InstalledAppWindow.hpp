#pragma once

// The installed app on a real X server, as the person at the computer uses
// it: a user made for the run with a login password that real pam_unix
// checks, the app started as that user, and xdotool doing the clicking and
// the typing.

#include "AppSettling.hpp"
#include "AssistiveControls.hpp"
#include "InstalledProgramSupport.hpp"
#include "XServerSupport.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Process/Process.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include "TestSupport/PasswordUser.hpp"
#include "TestSupport/PlainUser.hpp"
#include "TestSupport/TemporaryInstall.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quorvel::testing {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Point {
    int x;
    int y;
};

struct Geometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

class InstalledAppWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = testing::PasswordUser::whyUnavailable()) {
            GTEST_SKIP() << "a login password checked by pam_unix " << *why;
        }
        for (const char* tool : {"Xvfb", "xdotool"}) {
            tools_[tool] = platform::findExecutable(tool).value_or("");
            if (tools_[tool].empty()) {
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh installs it)";
            }
        }
        user_.emplace();
        ASSERT_TRUE(user_->ready()) << "could not create the test user";
        if (const auto why = testing::preparePlainUserRun(root_, "quorvel-app-walk", {"setpriv", "groupadd"},
                                                          user_->uid(), user_->gid())) {
            GTEST_SKIP() << *why;
        }
        install_.emplace(root_->path());
        ASSERT_NO_FATAL_FAILURE(install_->install());
        prefix_ = install_->prefix();
        display_ = testing::startXvfb(tools_["Xvfb"], server_);
        ASSERT_FALSE(display_.empty()) << "Xvfb named no display";
        if (readsControls_) {
            controls_.emplace();
            ASSERT_NO_FATAL_FAILURE(controls_->start(*root_, display_));
            if (IsSkipped()) {
                return;
            }
        }
    }

    void TearDown() override {
        stopApp();
        controls_.reset();
        settling_.reset();
        if (server_) {
            server_->terminate();
            (void)server_->waitUntilExit(10s);
        }
        install_.reset();
        root_.reset();
        user_.reset();
    }

    std::vector<std::string> appEnvironment() const {
        std::vector<std::string> environment = {"DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb"};
        if (controls_) {
            const auto more = controls_->appEnvironment();
            environment.insert(environment.end(), more.begin(), more.end());
        } else {
            // No session bus: libdbus would start one of its own.
            environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" +
                                  (root_->home() / "no-bus").string());
        }
        if (!runtimeServices_) {
            environment.push_back("QUORVEL_SKIP_RUNTIME_SERVICES=1");
        }
        environment.insert(environment.end(), extraEnvironment_.begin(), extraEnvironment_.end());
        return environment;
    }

    // A setting of the user's, behind the boundary, as the app writes it.
    void setProtectedDefault(const std::string& key, const platform::DefaultsValue& value) const {
        const auto userFolder = install_->protectedFolder() / std::to_string(user_->uid());
        const auto folder = userFolder / "defaults";
        fs::create_directories(folder);
        platform::UserDefaults defaults("app.quorvel", folder);
        ASSERT_FALSE(defaults.set(key, value));
        for (const auto& path : {userFolder, folder}) {
            ASSERT_EQ(::chown(path.c_str(), user_->uid(), user_->gid()), 0);
            ::chmod(path.c_str(), 0700);
        }
        for (const auto& entry : fs::directory_iterator(folder)) {
            ASSERT_EQ(::chown(entry.path().c_str(), user_->uid(), user_->gid()), 0);
        }
    }

    std::optional<platform::DefaultsValue> protectedDefault(const std::string& key) const {
        platform::UserDefaults defaults("app.quorvel", install_->protectedFolder() /
                                                           std::to_string(user_->uid()) / "defaults");
        return defaults.object(key);
    }

    void startApp() {
        app_ = std::make_unique<Watched>(root_->asUser(prefix_ / "bin/quorvel-app", {}, appEnvironment()));
        ASSERT_TRUE(app_->waitFor("The main window Quorvel is open")) << app_->output();
    }

    void stopApp() {
        if (!app_) {
            return;
        }
        app_->process().terminate();
        const auto ended = app_->process().waitUntilExit(60s);
        EXPECT_TRUE(ended && ended->succeeded()) << app_->output();
        app_.reset();
    }

    bool xdotool(std::vector<std::string> arguments) {
        return testing::run({.executable = tools_.at("xdotool"),
                             .arguments = std::move(arguments),
                             .environment = testing::environmentWith({"DISPLAY=" + display_})})
                   .termination.status == 0;
    }

    // Gives `window` the keyboard and waits until the X server says it holds
    // it, so keys typed next reach it however loaded the machine is.
    bool focusOn(const std::string& window) {
        if (!xdotool({"windowfocus", "--sync", window})) {
            return false;
        }
        return waitUntil(
            [&] {
                const auto focused =
                    testing::run({.executable = tools_.at("xdotool"),
                                  .arguments = {"getwindowfocus"},
                                  .environment = testing::environmentWith({"DISPLAY=" + display_})});
                auto text = focused.standardOutput;
                while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
                    text.pop_back();
                }
                return focused.termination.status == 0 && text == window;
            },
            10s);
    }

    // Safe from another thread (a person answering dialogs meanwhile): the
    // process's environment is only read.
    std::vector<std::string> windows(const std::string& name) {
        return testing::visibleWindows(tools_.at("xdotool"), name,
                                       testing::environmentWith({"DISPLAY=" + display_}));
    }

    std::optional<Geometry> geometry(const std::string& window) {
        const auto shown = testing::run({.executable = tools_["xdotool"],
                                         .arguments = {"getwindowgeometry", "--shell", window},
                                         .environment = testing::environmentWith({"DISPLAY=" + display_})});
        Geometry result;
        std::istringstream lines(shown.standardOutput);
        int found = 0;
        for (std::string line; std::getline(lines, line);) {
            const auto value = [&](const char* key) {
                return std::atoi(line.c_str() + std::string(key).size());
            };
            if (line.starts_with("X=")) {
                result.x = value("X=");
                ++found;
            } else if (line.starts_with("Y=")) {
                result.y = value("Y=");
                ++found;
            } else if (line.starts_with("WIDTH=")) {
                result.width = value("WIDTH=");
                ++found;
            } else if (line.starts_with("HEIGHT=")) {
                result.height = value("HEIGHT=");
                ++found;
            }
        }
        return found == 4 ? std::optional(result) : std::nullopt;
    }

    template <class Condition>
    bool waitUntil(Condition condition, std::chrono::milliseconds patience = 30s) {
        // Counted on the clock: on a loaded machine each look at the
        // windows takes a while of its own.
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            if (condition()) {
                return true;
            }
            std::this_thread::sleep_for(100ms);
        }
        return condition();
    }

    // The main window: the window named "Quorvel" that is not a dialog.
    std::optional<std::string> mainWindow() {
        std::optional<std::string> found;
        waitUntil([&] {
            for (const auto& id : windows("^Quorvel$")) {
                if (const auto shape = geometry(id); shape && shape->width >= 1000) {
                    found = id;
                    appWindow_ = id;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // The login password dialog: a "Quorvel" window that is not the main
    // window.
    std::optional<std::string> passwordDialog(const std::string& main,
                                              std::chrono::milliseconds patience = 30s) {
        std::optional<std::string> found;
        waitUntil(
            [&] {
                for (const auto& id : windows("^Quorvel$")) {
                    if (id != main) {
                        found = id;
                        return true;
                    }
                }
                return false;
            },
            patience);
        return found;
    }

    std::optional<std::string> window(const std::string& name, std::chrono::milliseconds patience = 30s) {
        std::optional<std::string> found;
        waitUntil(
            [&] {
                const auto ids = windows(name);
                if (!ids.empty()) {
                    found = ids.front();
                }
                return found.has_value();
            },
            patience);
        return found;
    }

    // Whether a window manager has framed the window: a key sent while it
    // is still taking the window in goes to whichever window it gives the
    // focus next.
    bool framedByAWindowManager(const std::string& id) {
        return waitUntil([&] {
            return testing::run(root_->asUser("/usr/bin/xprop", {"-id", id, "_NET_FRAME_EXTENTS"},
                                              {"DISPLAY=" + display_}))
                       .standardOutput.find(" = ") != std::string::npos;
        });
    }

    bool gone(const std::string& id, const std::string& name) {
        return waitUntil([&] {
            for (const auto& each : windows(name)) {
                if (each == id) {
                    return false;
                }
            }
            return true;
        });
    }

    void typeInto(const std::string& dialog, const std::string& text) {
        ASSERT_TRUE(xdotool({"windowfocus", "--sync", dialog}));
        ASSERT_TRUE(xdotool({"type", "--delay", "5", text}));
        (void)xdotool({"key", "Return"});
        EXPECT_TRUE(gone(dialog, "^Quorvel$")) << "the password dialog stayed";
    }

    // Returns once the app has handled the input sent so far; every window
    // of the app reads one connection, so its main window answers for all.
    void settle() {
        ASSERT_FALSE(appWindow_.empty()) << "no main window to wait on";
        settle(appWindow_);
    }

    void settle(const std::string& window) {
        if (!settling_) {
            settling_ = std::make_unique<testing::AppSettling>(display_);
        }
        EXPECT_TRUE(settling_->settle(window)) << "the app behind window " << window << " did not answer";
    }

    void click(const std::string& window, Point at) {
        ASSERT_TRUE(xdotool({"mousemove", "--window", window, std::to_string(at.x), std::to_string(at.y)}));
        ASSERT_TRUE(xdotool({"click", "1"}));
    }

    // A click on the control `named`, once the app shows it: in its
    // middle, or at `spot` in its box (a card's disclosure or its
    // actions, which the list paints inside the card). Where the walk set
    // `wheel_`, the wheel turns there first until the place clicked stands
    // inside the window.
    void clickOn(const Named& named, std::optional<Control::Spot> spot = std::nullopt) {
        ASSERT_TRUE(controls_) << "the walk reads no controls: it set no readsControls_";
        auto found = wheel_ ? scrollTo(named, appWindow_, *wheel_, spot) : controls_->find(named);
        ASSERT_TRUE(found) << "no control " << named << " is shown; the screen reads:\n"
                           << controls_->listing();
        // On a loaded machine the page may still be moving after the wheel
        // or a banner: the control is read again until it stands still.
        for (int reading = 0; reading < 10; ++reading) {
            settle(appWindow_);
            const auto again = controls_->find(named);
            if (!again) {
                break;
            }
            const bool still = again->x == found->x && again->y == found->y && again->height == found->height;
            found = again;
            if (still) {
                break;
            }
        }
        const auto at = spot ? found->at(*spot) : found->centre();
        ASSERT_TRUE(found->inWindow(at)) << "the control " << named << " at " << found->x << "," << found->y
                                         << " lies outside its window: scrolled away";
        ASSERT_TRUE(xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y)}));
        ASSERT_TRUE(xdotool({"click", "1"}));
    }

    // Turns the wheel over `at` in `window` until the control `named` (or
    // `spot` in it) stands inside its window; where it then is.
    std::optional<Control> scrollTo(const Named& named, const std::string& window, Point at,
                                    std::optional<Control::Spot> spot = std::nullopt) {
        return controls_->scrollTo(
            named,
            [&](bool down) {
                const bool turned =
                    xdotool({"mousemove", "--window", window, std::to_string(at.x), std::to_string(at.y)}) &&
                    xdotool({"click", down ? "5" : "4"});
                settle(window);
                return turned;
            },
            spot);
    }

    // Unlocks with the login password; the first dialog is the one the lock
    // screen brings up by itself.
    void unlock(const std::string& main) {
        const auto dialog = passwordDialog(main);
        ASSERT_TRUE(dialog) << "the lock screen asked nothing\n" << app_->output();
        ASSERT_NO_FATAL_FAILURE(typeInto(*dialog, user_->password()));
        ASSERT_TRUE(app_->waitFor("Quorvel is unlocked")) << app_->output();
    }

    bool shows(const std::string& section) {
        return app_->waitFor("The main window shows " + section + "\n");
    }

    std::map<std::string, fs::path> tools_;
    std::optional<testing::PasswordUser> user_;
    std::optional<testing::PlainUserRoot> root_;
    std::optional<testing::TemporaryInstall> install_;
    fs::path prefix_;
    std::unique_ptr<platform::Process> server_;
    std::string display_;
    std::unique_ptr<testing::AppSettling> settling_;
    std::string appWindow_;
    std::unique_ptr<Watched> app_;
    // Set before SetUp by a walk that finds the app's controls by name.
    bool readsControls_ = false;
    std::optional<testing::AssistiveControls> controls_;
    // Where in the main window the wheel scrolls what a click needs.
    std::optional<Point> wheel_;
    // More of the app's environment (QUORVEL_APPEARANCE=dark).
    std::vector<std::string> extraEnvironment_;
    // Whether the app starts its runtime services: its own bridge, which
    // serves where no bridge process does, among them.
    bool runtimeServices_ = false;
};

} // namespace quorvel::testing
