#pragma once

// The installed app beside the user's own bridge, which the user starts by
// hand with the X server to show its password dialogs on, and an xterm of
// the user's to type the tool's commands into.

#include "HandStartedHelpers.hpp"
#include "InstalledAppWindow.hpp"
#include "Platform/Files/FileIO.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

namespace quorvel::testing {

struct Typed {
    std::string output;
    int status = -1;
};

class InstalledAppWithBridge : public InstalledAppWindow {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(InstalledAppWindow::SetUp());
        if (IsSkipped()) {
            return;
        }
        tools_["xterm"] = platform::findExecutable("xterm").value_or("");
        if (tools_["xterm"].empty()) {
            GTEST_SKIP() << "xterm is not installed (scripts/install-deps.sh installs it)";
        }
    }

    void TearDown() override {
        stopApp();
        helpers_.reset();
        InstalledAppWindow::TearDown();
    }

    bool startBridge() {
        helpers_.emplace(*root_, prefix_);
        const auto socket =
            install_->socketFolder() / ("Quorvel.Bridge." + std::to_string(user_->uid()) + ".sock");
        return helpers_->start("bridge", "The bridge serves Quorvel.Bridge at " + socket.string(),
                               {"/usr/bin/env", "DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb"});
    }

    // A "Quorvel" window other than the main window is the bridge's
    // password dialog.
    void answerPasswordDialog() {
        for (const auto& id : windows("^Quorvel$")) {
            if (id == main_) {
                continue;
            }
            if (xdotool({"windowfocus", "--sync", id}) &&
                xdotool({"type", "--delay", "5", user_->password()})) {
                (void)xdotool({"key", "Return"});
                ++answered_;
                (void)gone(id, "^Quorvel$");
            }
        }
    }

    // `command` typed into an xterm of the user's, the tool on its path, in a
    // folder of its own; every password dialog the bridge brings up
    // meanwhile is answered.
    Typed inTerminal(const std::string& command) {
        using namespace std::chrono_literals;
        namespace fs = std::filesystem;
        static int runs = 0;
        const auto folder = root_->home() / ("xterm-" + std::to_string(++runs));
        fs::create_directories(folder);
        ::chown(folder.c_str(), user_->uid(), user_->gid());
        const auto transcript = folder / "transcript";
        const auto status = folder / "status";
        auto launch =
            root_->asUser(tools_["xterm"],
                          {"-l", "-lf", transcript.string(), "-e", "/bin/sh", "-c",
                           command + "; echo $? > '" + status.string() + "'"},
                          {"DISPLAY=" + display_, "PATH=" + (prefix_ / "bin").string() + ":/usr/bin:/bin"});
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
        for (const auto deadline = std::chrono::steady_clock::now() + 60s;
             terminal->isRunning() && std::chrono::steady_clock::now() < deadline;) {
            answerPasswordDialog();
            std::this_thread::sleep_for(100ms);
        }
        if (!terminal->waitUntilExit(5s)) {
            terminal->kill();
            ADD_FAILURE() << "\"" << command << "\" did not end\n" << helpers_->output();
            return typed;
        }
        typed.output = platform::files::readTextFile(transcript, error).value_or("");
        typed.status = std::atoi(platform::files::readTextFile(status, error).value_or("-1").c_str());
        return typed;
    }

    // The installed app started, and its main window once it shows.
    void startAppsMainWindow() {
        ASSERT_NO_FATAL_FAILURE(startApp());
        const auto main = mainWindow();
        ASSERT_TRUE(main) << app_->output();
        main_ = *main;
    }

    std::optional<HandStartedHelpers> helpers_;
    // The app's main window, once it is shown.
    std::string main_;
    // Password dialogs of the bridge answered so far.
    int answered_ = 0;
};

} // namespace quorvel::testing
