#pragma once

#include "Platform/MainExecutor/MainExecutor.hpp"

#include <string_view>

// What the program does in each role, once the entry has chosen it. Each
// is a composition root: it builds and installs the process-wide objects
// its role needs and returns the process's exit status.
namespace quorvel::ProgramRoles {

// Unregisters the background services; nothing of this build registers
// any yet.
int unregisterBackgroundActivity();

// Builds the data layer and the bridge host runtime, starts the listener
// and serves on the main executor until the process is stopped. A listener
// that cannot serve the bridge's name ends the role with status 1.
int runBridge(platform::MainExecutor& executor, std::string_view appVersion);

// The SSH agent is not part of this build: says so and ends with 69.
int runSSHAgent();

// The app: first insists on running from its installed location (the
// alert goes to standard error, as no window can be shown), then says that
// this build has no window.
int runApp(std::string_view installedAppPath);

} // namespace quorvel::ProgramRoles
