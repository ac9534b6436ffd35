#pragma once

#include "Platform/ProcessInfo/ProcessTable.hpp"

#include <string>
#include <string_view>
#include <vector>

// How the one executable decides, before anything else runs, what this
// process is: the unregistering of the background services, the bridge,
// the SSH agent, or the app.
namespace quorvel::ProgramEntry {

enum class Role { unregisterBackgroundActivity, bridge, sshAgent, app };

inline constexpr std::string_view unregisterArgument = "--quorvel-unregister-background-activity";
inline constexpr std::string_view roleVariable = "QUORVEL_ROLE";
inline constexpr std::string_view bridgeRole = "bridge";
inline constexpr std::string_view sshAgentRole = "ssh-agent";
inline constexpr std::string_view serviceVariable = "XPC_SERVICE_NAME";
inline constexpr std::string_view bridgeServiceName = "Quorvel.Bridge";
// The test host's marker.
inline constexpr std::string_view testHostVariable = "QUORVEL_TEST_HOST";

inline constexpr std::string_view moveAlertTitle = "Move Quorvel to Applications";
inline constexpr std::string_view moveAlertText =
    "Copy Quorvel to its installed location, then open it from there.";

// Whether the service manager started the process: its parent is process
// 1, or the user's own systemd. A shell, a terminal or any other program
// as parent is not: a role variable set by hand starts the app.
bool isStartedByServiceManager(platform::ProcessID parent, const platform::ProcessTable& processes);

// "QUORVEL_ROLE" is "bridge" or "XPC_SERVICE_NAME" is "Quorvel.Bridge",
// exactly; and the service manager started the process.
bool isBridgeRoleRequested(const platform::ProcessEnvironment& environment, bool startedByServiceManager);
// "QUORVEL_ROLE" is "ssh-agent", exactly; and the service manager started
// the process.
bool isSSHAgentRoleRequested(const platform::ProcessEnvironment& environment, bool startedByServiceManager);

// The unregister argument anywhere wins; then the bridge, then the SSH
// agent; anything else is the app.
Role selectRole(const std::vector<std::string>& arguments, const platform::ProcessEnvironment& environment,
                platform::ProcessID parent, const platform::ProcessTable& processes);

// Whether the app must first be moved: it runs from anywhere but the
// install's own executable. Never under the test host or without
// enforcement. Paths compare with links resolved.
bool shouldPromptMoveToApplications(std::string_view executablePath, std::string_view installedAppPath,
                                    const platform::ProcessEnvironment& environment, bool enforce);

} // namespace quorvel::ProgramEntry
