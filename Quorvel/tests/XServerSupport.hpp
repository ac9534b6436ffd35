#pragma once

#include "Platform/Files/FileIO.hpp"
#include "Platform/Process/Process.hpp"

#include "InstalledProgramSupport.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// A real X server of the test's own for the panels, and what xdotool finds
// on it.
namespace quorvel::testing {

// Starts `xvfb` into `server`; Xvfb picks a free display and writes its
// number to the descriptor it is given, so no number is fixed and runs
// never meet. Without -noreset the server resets whenever its last client
// leaves, and a program that probes the display and then connects for good
// (the bridge does) meets the reset on a busy machine and is turned away.
// The display's name (":N"), or empty when none was named.
inline std::string startXvfb(const std::filesystem::path& xvfb, std::unique_ptr<platform::Process>& server) {
    const auto numberFile = home() / "xvfb-display";
    std::error_code error;
    server = platform::Process::launch(
        {.executable = "/bin/sh",
         .arguments = {"-c", "exec \"$0\" -displayfd 3 -nolisten tcp -noreset -screen 0 1280x800x24 3>\"$1\"",
                       xvfb.string(), numberFile.string()},
         .standardOutput = platform::StandardStream::null,
         .standardError = platform::StandardStream::null},
        error);
    if (!server) {
        ADD_FAILURE() << error.message();
        return {};
    }
    for (int attempt = 0; attempt < 300; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto text = platform::files::readTextFile(numberFile, error).value_or("");
        if (text.find('\n') != std::string::npos) {
            // With a display and no session bus, libdbus starts a bus of its
            // own for the programs' Qt (X11 autolaunch) and forks to do so; a
            // child forked from a program under the sanitizers can hang in
            // the allocator's lock for good, spinning long after its test.
            // An address that leads nowhere fails the connection instead.
            ::setenv("DBUS_SESSION_BUS_ADDRESS",
                     ("unix:path=" + (home() / "no-session-bus").string()).c_str(), 1);
            return ":" + text.substr(0, text.find('\n'));
        }
    }
    return {};
}

// The visible windows whose name matches `name`, as xdotool finds them on
// the display at DISPLAY (of `environment` when one is given).
inline std::vector<std::string> visibleWindows(const std::filesystem::path& xdotool, const std::string& name,
                                               const std::vector<std::string>& environment = {}) {
    platform::ProcessLaunch launch{.executable = xdotool,
                                   .arguments = {"search", "--onlyvisible", "--name", name}};
    if (!environment.empty()) {
        launch.environment = environment;
    }
    const auto found = run(std::move(launch));
    std::vector<std::string> ids;
    std::istringstream lines(found.standardOutput);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) {
            ids.push_back(line);
        }
    }
    return ids;
}

// What the machine's X servers look like, for a failure that names a
// display a program could not reach.
inline std::string displayFacts(std::string named = {}) {
    if (const char* display = std::getenv("DISPLAY"); named.empty() && display != nullptr) {
        named = display;
    }
    const auto facts = run({.executable = "/bin/sh",
                            .arguments = {"-c",
                                          "echo \"DISPLAY=$1\"; ls -la /tmp/.X11-unix; "
                                          "[ -n \"$1\" ] && xdpyinfo -display \"$1\" 2>&1 | head -3; "
                                          "ps -eo pid,etimes,args | grep '[X]vfb'",
                                          "sh", named}});
    return facts.standardOutput + facts.standardError;
}

} // namespace quorvel::testing
