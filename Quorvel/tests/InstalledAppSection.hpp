#pragma once

// The installed app beside the user's bridge, past its first-run guide and
// never locking by itself, with a connection of the test's own to the X
// server to click the main window and take its pictures.

#include "InstalledAppWithBridge.hpp"
#include "WindowPicture.hpp"

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace quorvel::testing {

class InstalledAppSection : public InstalledAppWithBridge {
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
    }

    void TearDown() override {
        if (reader_ != nullptr) {
            XCloseDisplay(reader_);
            reader_ = nullptr;
        }
        InstalledAppWithBridge::TearDown();
    }

    void clickAt(Point at) {
        ASSERT_TRUE(xdotool({"mousemove", "--window", main_, std::to_string(at.x), std::to_string(at.y)}));
        settle();
        ASSERT_TRUE(xdotool({"click", "1"}));
        settle();
    }

    // The main window as the X server shows it, or with `wholeScreen` the
    // screen, popovers included; into QUORVEL_SCREENSHOTS when it is set.
    void screenshot(const std::string& name, bool wholeScreen = false) {
        screenshotOf(wholeScreen ? std::to_string(DefaultRootWindow(reader_)) : main_, name);
    }

    // Another window of the app's, a sheet or a dialog, the same way.
    void screenshotOf(const std::string& shown, const std::string& name) {
        settle();
        saveWindowPicture(reader_, shown, root_->path(), name);
    }

    // The xterm the app opened, by its class: its title is the script's.
    std::optional<std::string> openedTerminal() {
        std::optional<std::string> terminal;
        waitUntil([&] {
            const auto found =
                testing::run({.executable = tools_.at("xdotool"),
                              .arguments = {"search", "--onlyvisible", "--class", "xterm"},
                              .environment = testing::environmentWith({"DISPLAY=" + display_})});
            if (!found.standardOutput.empty()) {
                terminal = found.standardOutput.substr(0, found.standardOutput.find('\n'));
            }
            return terminal.has_value();
        });
        return terminal;
    }

    // Types `line` into the terminal's shell until `done` appears, every
    // login password prompt of the bridge answered meanwhile.
    bool typeUntil(const std::string& window, const std::string& line, const std::filesystem::path& done) {
        using namespace std::chrono_literals;
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (!std::filesystem::exists(done) && std::chrono::steady_clock::now() < until) {
            (void)xdotool({"windowfocus", "--sync", window});
            (void)xdotool({"type", "--delay", "10", line + "\n"});
            for (int tick = 0; tick < 250 && !std::filesystem::exists(done); ++tick) {
                answerPasswordDialog();
                std::this_thread::sleep_for(20ms);
            }
        }
        return std::filesystem::exists(done);
    }

    Display* reader_ = nullptr;
};

} // namespace quorvel::testing
