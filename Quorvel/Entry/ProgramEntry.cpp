/*
 * Chooses the role of the process from its arguments, environment and parent, and tells whether
 * the app runs from its installed place. selectRole looks for the unregister argument first, then
 * asks once whether the service manager is the parent and hands that answer to both role checks.
 * The functions keep no state; what they learn of other processes comes through the ProcessTable
 * passed in.
 */
#include "Quorvel/Entry/ProgramEntry.hpp"

#include <algorithm>
#include <array>
#include <filesystem>

namespace quorvel::ProgramEntry {

namespace {

// Where Debian and its relatives keep systemd; /lib is /usr/lib on merged
// systems, where the kernel names the file under /usr.
constexpr std::array<std::string_view, 2> systemdExecutables = {"/usr/lib/systemd/systemd",
                                                                "/lib/systemd/systemd"};

bool hasValue(const platform::ProcessEnvironment& environment, std::string_view name,
              std::string_view value) {
    const auto found = environment.find(name);
    return found != environment.end() && found->second == value;
}

std::string canonical(std::string_view path) {
    std::error_code error;
    const std::filesystem::path given(path);
    // weakly_canonical resolves the part of the path that exists and keeps the rest, so an install
    // path that is not there yet can still be compared. On an error the path is used as given,
    // only normalized: "/a/b/../c" becomes "/a/c".
    const auto resolved = std::filesystem::weakly_canonical(given, error);
    return (error ? given : resolved).lexically_normal().string();
}

} // namespace

bool isStartedByServiceManager(platform::ProcessID parent, const platform::ProcessTable& processes) {
    if (parent == 1) {
        return true;
    }
    // Parent 0, which the kernel reports for a parent outside this PID namespace, and negative
    // values name no process to look up.
    if (parent <= 1) {
        return false;
    }
    // The user's manager: its executable is readable only to the user's own
    // processes, and it runs with "--user".
    const auto executable = processes.executablePath(parent);
    // A path that cannot be read counts as no match, so the answer is then no.
    if (!executable || std::find(systemdExecutables.begin(), systemdExecutables.end(), *executable) ==
                           systemdExecutables.end()) {
        return false;
    }
    const auto arguments = processes.arguments(parent).arguments;
    return std::find(arguments.begin(), arguments.end(), "--user") != arguments.end();
}

bool isBridgeRoleRequested(const platform::ProcessEnvironment& environment, bool startedByServiceManager) {
    if (environment.empty()) {
        return false;
    }
    const bool requested = hasValue(environment, roleVariable, bridgeRole) ||
                           hasValue(environment, serviceVariable, bridgeServiceName);
    return requested && startedByServiceManager;
}

bool isSSHAgentRoleRequested(const platform::ProcessEnvironment& environment, bool startedByServiceManager) {
    return hasValue(environment, roleVariable, sshAgentRole) && startedByServiceManager;
}

Role selectRole(const std::vector<std::string>& arguments, const platform::ProcessEnvironment& environment,
                platform::ProcessID parent, const platform::ProcessTable& processes) {
    // Tested before the parent is looked at, so unregistering also works from a shell.
    if (std::find(arguments.begin(), arguments.end(), unregisterArgument) != arguments.end()) {
        return Role::unregisterBackgroundActivity;
    }
    const bool startedByServiceManager = isStartedByServiceManager(parent, processes);
    if (isBridgeRoleRequested(environment, startedByServiceManager)) {
        return Role::bridge;
    }
    if (isSSHAgentRoleRequested(environment, startedByServiceManager)) {
        return Role::sshAgent;
    }
    return Role::app;
}

bool shouldPromptMoveToApplications(std::string_view executablePath, std::string_view installedAppPath,
                                    const platform::ProcessEnvironment& environment, bool enforce) {
    // Only the exact value "1" marks the test host; "0" or "true" does not.
    if (!enforce || hasValue(environment, testHostVariable, "1")) {
        return false;
    }
    return canonical(executablePath) != canonical(installedAppPath);
}

} // namespace quorvel::ProgramEntry
