#pragma once

#include "Platform/MainExecutor/MainExecutor.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The app role. Where a display answers it is the desktop app: one copy
// per user (a later start hands its request to the first and ends), the
// start-up of the app's services, the main window "Quorvel" behind the app
// lock, and the settings window; its loop runs until the person quits or
// the process gets SIGTERM or SIGINT. Without a display it serves what it
// serves without windows.
namespace KeysteadApp {

// What `quorvel-app --help` prints.
std::string usage();

// `arguments`: the program's own, its name first. "--help" or "-h" among
// them prints the usage and starts nothing.
int run(platform::MainExecutor& executor, std::string_view appVersion,
        const std::vector<std::string>& arguments);

} // namespace KeysteadApp

} // namespace quorvel
