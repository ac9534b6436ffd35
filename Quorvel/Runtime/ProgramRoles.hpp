#pragma once

#include "Quorvel/Runtime/BridgeRole.hpp"
#include "Quorvel/Runtime/SSHAgentRole.hpp"

#include <functional>
#include <optional>
#include <string_view>

// What the program does in each role, once the entry has chosen it. Each
// is a composition root: it builds and installs the process-wide objects
// its role needs and returns the process's exit status. The app's program
// holds every role; the bridge's and the SSH agent's programs hold their
// own (BridgeRole.hpp, SSHAgentRole.hpp).
namespace quorvel::ProgramRoles {

// What the app checks before anything else: the background helper started
// outside the service manager says that it runs only as a service and how
// to start it by hand (status 1); the app insists on running from its
// installed location, the app of the install this executable belongs to
// (status 0): `showMoveAlert` shows the alert where a display answers,
// else it goes to standard error. None when the app may run.
std::optional<int> appPreflight(const std::function<void()>& showMoveAlert = {});

// The app where no display answers: keeps the bridge registered, and the
// SSH agent registered when the user wants it (else removed), says that
// there is no window, and serves the MCP manager until SIGTERM or SIGINT.
int runHeadlessApp(std::string_view appVersion);

} // namespace quorvel::ProgramRoles
