#pragma once

#include "InstalledProgramSupport.hpp"
#include "XServerSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The person at this computer's approval panels on a real X server, acting
// through xdotool: finds the panel and the password dialog, types into the
// dialog and waits for what was answered to go.
namespace quorvel::testing {

class PanelPerson {
public:
    // `context` says what the bridge said, for a failure's message.
    PanelPerson(std::filesystem::path xdotool, std::function<std::string()> context)
        : xdotool_(std::move(xdotool)), context_(std::move(context)) {}

    std::vector<std::string> windows(const std::string& name) const { return visibleWindows(xdotool_, name); }

    std::optional<std::string> waitForWindow(const std::string& name,
                                             std::chrono::seconds patience = std::chrono::seconds(30)) const {
        using namespace std::chrono_literals;
        for (int attempt = 0; attempt < patience / 50ms; ++attempt) {
            if (const auto ids = windows(name); !ids.empty()) {
                return ids.front();
            }
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }

    bool xdotool(std::vector<std::string> arguments) const {
        return run({.executable = xdotool_, .arguments = std::move(arguments)}).termination.status == 0;
    }

    // Gives the password dialog the keyboard, types into it and presses
    // `finalKey`. The keys are real input to the focused window, as a
    // keyboard's are; the dialog leaving is what says they arrived (it may
    // be gone before a key's release is sent).
    void atPasswordDialog(const std::string& typed, const std::string& finalKey = "Return") const {
        const auto dialog = waitForWindow("^Quorvel$");
        ASSERT_TRUE(dialog) << "no password dialog\n" << context_();
        ASSERT_TRUE(xdotool({"windowfocus", "--sync", *dialog}));
        if (!typed.empty()) {
            ASSERT_TRUE(xdotool({"type", "--delay", "5", typed}));
        }
        (void)xdotool({"key", finalKey});
        EXPECT_TRUE(waitUntilGone(*dialog)) << "the password dialog stayed after " << finalKey;
    }

    bool waitUntilGone(const std::string& window) const {
        using namespace std::chrono_literals;
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (!isShown(window)) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    bool isShown(const std::string& window) const {
        for (const auto& name : {"^Quorvel$", "^Quorvel approval$"}) {
            for (const auto& id : windows(name)) {
                if (id == window) {
                    return true;
                }
            }
        }
        return false;
    }

    // Answers every password dialog with `password` while `going` holds;
    // how many were answered.
    int confirmWhile(const std::string& password, const std::function<bool()>& going) const {
        using namespace std::chrono_literals;
        int answered = 0;
        for (const auto deadline = std::chrono::steady_clock::now() + testing::patience;
             going() && std::chrono::steady_clock::now() < deadline;) {
            if (windows("^Quorvel$").empty()) {
                std::this_thread::sleep_for(50ms);
                continue;
            }
            atPasswordDialog(password);
            ++answered;
        }
        return answered;
    }

private:
    std::filesystem::path xdotool_;
    std::function<std::string()> context_;
};

} // namespace quorvel::testing
