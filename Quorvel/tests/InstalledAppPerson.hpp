#pragma once

// The installed app on a real X server with the install's helpers started
// by hand beside it, their panels on the same screen: a person at the
// computer who answers every password dialog with the login password, and
// the terminals that person opens there.

#include "HandStartedHelpers.hpp"
#include "InstalledAppWindow.hpp"
#include "TerminalSessionSupport.hpp"

#include "KeysteadCore/Logging/CoreLogger.hpp"
#include "KeysteadData/Services/DataServices.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Keychain/Keychain.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::testing {

class InstalledAppPerson : public InstalledAppWindow {
protected:
    void SetUp() override {
        InstalledAppWindow::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        tools_["xterm"] = platform::findExecutable("xterm").value_or("");
        if (tools_["xterm"].empty()) {
            GTEST_SKIP() << "xterm is not installed (scripts/install-deps.sh installs it)";
        }
        ASSERT_TRUE(install_->groupID()) << install_->output();
        userFolder_ = install_->protectedFolder() / std::to_string(user_->uid());
        helpers_.emplace(*root_, prefix_);
        // Never locking by itself, the app starts unlocked and past its
        // guide.
        ASSERT_NO_FATAL_FAILURE(setProtectedDefault("appAutoLockTimeout", -1.0));
        ASSERT_NO_FATAL_FAILURE(setProtectedDefault("firstRunSetupCompleted", true));
    }

    void TearDown() override {
        stopPerson();
        stopApp();
        helpers_.reset();
        InstalledAppWindow::TearDown();
    }

    // A helper role of the install, started by the user with the screen,
    // so that it asks there; false when something other than the service
    // manager adopted it.
    bool startHelper(const std::string& role, const std::string& serving) {
        return helpers_->start(role, serving, {}, {"DISPLAY=" + display_});
    }

    bool startBridge() {
        const auto socket =
            install_->socketFolder() / ("Quorvel.Bridge." + std::to_string(user_->uid()) + ".sock");
        return startHelper("bridge", "The bridge serves Quorvel.Bridge at " + socket.string());
    }

    // Items `add` puts in the user's vault, written where the installed
    // programs keep it before any of them runs.
    void seedVault(const std::function<void(DataServices&)>& add) {
        fs::create_directories(userFolder_);
        // The keychain opens only a folder of the user running it: root's
        // while it writes, the user's again afterwards.
        ASSERT_EQ(::chown(userFolder_.c_str(), 0, 0), 0);
        {
            platform::MainExecutor executor;
            platform::Keychain keychain{std::make_shared<platform::EmbeddedKeychainBackend>(userFolder_),
                                        platform::systemClock()};
            platform::NotificationCenter notifications;
            platform::DistributedNotificationCenter distributed{root_->path() / "seed-notifications"};
            platform::UserDefaults standard{"app.quorvel", root_->path() / "seed-defaults"};
            std::ostringstream log;
            CoreLogger logger{log, platform::systemClock()};
            DataServices services{
                keychain, executor, notifications, distributed, standard, platform::systemClock(), logger};
            add(services);
        }
        ASSERT_EQ(::chown(userFolder_.c_str(), user_->uid(), user_->gid()), 0);
        ::chmod(userFolder_.c_str(), 0700);
        for (const auto& entry : fs::recursive_directory_iterator(userFolder_)) {
            ASSERT_EQ(::lchown(entry.path().c_str(), user_->uid(), user_->gid()), 0) << entry.path();
        }
    }

    // The person at the screen: answers every password dialog the helpers
    // bring up with the login password, until stopped; `answered_` counts.
    void startPerson(const std::string& main) {
        person_ = std::thread([this, main] {
            while (!stopping_) {
                std::vector<std::string> dialogs;
                for (const auto& id : windows("^Quorvel$")) {
                    if (id != main) {
                        dialogs.push_back(id);
                    }
                }
                if (dialogs.empty()) {
                    std::this_thread::sleep_for(100ms);
                    continue;
                }
                if (xdotool({"windowfocus", "--sync", dialogs.front()}) &&
                    xdotool({"type", "--delay", "5", user_->password()})) {
                    (void)xdotool({"key", "Return"});
                    ++answered_;
                }
                for (int attempt = 0; attempt < 100 && !stopping_; ++attempt) {
                    const auto still = windows("^Quorvel$");
                    if (std::find(still.begin(), still.end(), dialogs.front()) == still.end()) {
                        break;
                    }
                    std::this_thread::sleep_for(50ms);
                }
            }
        });
    }

    void stopPerson() {
        stopping_ = true;
        if (person_.joinable()) {
            person_.join();
        }
    }

    // `commands` run by the shell of an xterm the user opens on the screen
    // (a terminal a session can belong to); what the terminal showed.
    Typed inXterm(const std::string& commands) {
        static int runs = 0;
        const auto folder = root_->home() / ("xterm-" + std::to_string(++runs));
        fs::create_directories(folder);
        EXPECT_EQ(::chown(folder.c_str(), user_->uid(), user_->gid()), 0);
        const auto transcript = folder / "transcript";
        const auto status = folder / "status";
        auto launch = root_->asUser(tools_.at("xterm"),
                                    {"-l", "-lf", transcript.string(), "-e", "/bin/sh", "-c",
                                     commands + "; echo $? > '" + status.string() + "'"},
                                    {"DISPLAY=" + display_});
        launch.workingDirectory = folder;
        launch.standardOutput = platform::StandardStream::null;
        launch.standardError = platform::StandardStream::null;
        std::error_code error;
        auto terminal = platform::Process::launch(launch, error);
        Typed typed;
        if (!terminal) {
            ADD_FAILURE() << error.message();
            return typed;
        }
        if (!terminal->waitUntilExit(std::chrono::milliseconds(180s))) {
            terminal->kill();
            ADD_FAILURE() << "\"" << commands << "\" did not end\n" << helpers_->output();
            return typed;
        }
        typed.output = platform::files::readTextFile(transcript, error).value_or("");
        typed.status = std::atoi(platform::files::readTextFile(status, error).value_or("-1").c_str());
        return typed;
    }

    std::string quorvel() const { return (prefix_ / "bin/quorvel").string(); }

    platform::ProcessResult tool(std::vector<std::string> arguments) const {
        return run(root_->asUser(prefix_ / "bin/quorvel", std::move(arguments)));
    }

    // The window as the screen shows it, into the folder QUORVEL_WALK_SHOTS
    // names, for the person reading the run.
    void shoot(const std::string& window, const std::string& name) {
        const char* folder = std::getenv("QUORVEL_WALK_SHOTS");
        const auto xwd = platform::findExecutable("xwd");
        if (folder == nullptr || !xwd) {
            return;
        }
        (void)run(
            {.executable = *xwd,
             .arguments = {"-id", window, "-silent", "-out", (fs::path(folder) / (name + ".xwd")).string()},
             .environment = environmentWith({"DISPLAY=" + display_})});
    }

    fs::path userFolder_;
    std::optional<HandStartedHelpers> helpers_;
    std::thread person_;
    std::atomic<bool> stopping_ = false;
    std::atomic<int> answered_ = 0;
};

} // namespace quorvel::testing
