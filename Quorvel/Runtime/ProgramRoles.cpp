#include "Quorvel/Runtime/ProgramRoles.hpp"

#include "Quorvel/Entry/ProgramMain.hpp"
#include "Quorvel/MCPManager/MCPManagerService.hpp"
#include "Quorvel/Registration/BridgePing.hpp"
#include "Quorvel/Registration/ServiceRegistration.hpp"
#include "Quorvel/Runtime/BackgroundRegistrations.hpp"

#include "Platform/Log/Log.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "Platform/XPC/XPCRuntime.hpp"

#include <chrono>
#include <csignal>
#include <iostream>
#include <pthread.h>

namespace quorvel::ProgramRoles {

namespace {

// The app's MCP manager, served until SIGTERM or SIGINT while the bridge
// keeps its registration; without a bridge to find it by, nobody could
// reach it, so the app ends as it did before it had one.
int serveMCPManager(const std::filesystem::path& executable) {
    // Taken by sigwait alone: blocked before any thread of the service
    // exists, so no thread of it can take them instead.
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGTERM);
    sigaddset(&stopping, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
    platform::XPCRuntime xpcRuntime;
    MCPManagerService manager({.runtime = xpcRuntime, .executable = executable});
    // This build has no lock screen: the app counts as unlocked while it
    // runs, and the vault's own locks stay the bridge's.
    manager.setUnlocked(true);
    std::string reason;
    if (!manager.start(std::chrono::seconds(5), reason)) {
        std::cerr << "Quorvel: MCP Manager is not served: " << reason << ".\n";
        return 0;
    }
    std::cerr << "Quorvel: MCP Manager control is served; quorvel mcp start|stop|status|restart reach it. "
                 "Stop the app with SIGTERM or Ctrl-C.\n";
    int received = 0;
    while (::sigwait(&stopping, &received) != 0) {
    }
    manager.stop();
    std::cerr << "Quorvel: MCP Manager stopped.\n";
    return 0;
}

} // namespace

std::optional<int> appPreflight(const std::function<void()>& showMoveAlert) {
    const std::filesystem::path executable =
        platform::ProcessInfo().executablePath(platform::ProcessInfo::currentProcessID()).value_or("");
    if (const auto ended = helperPreflight(executable)) {
        return ended;
    }
    // The install this executable runs from, wherever it was installed to,
    // not where the build expected it.
    const auto layout = InstalledLayout::forExecutable(executable);
    if (ProgramEntry::shouldPromptMoveToApplications(executable.string(), layout.appExecutable().string(),
                                                     platform::ProcessInfo::currentEnvironment(), true)) {
        if (showMoveAlert) {
            showMoveAlert();
        } else {
            std::cerr << ProgramEntry::moveAlertTitle << "\n" << ProgramEntry::moveAlertText << "\n";
        }
        return 0;
    }
    return std::nullopt;
}

int runHeadlessApp(std::string_view appVersion) {
    const std::filesystem::path executable =
        platform::ProcessInfo().executablePath(platform::ProcessInfo::currentProcessID()).value_or("");
    // Set where the bridge and the SSH agent already run by other means
    // (make run), which registered services would compete with.
    const auto environment = platform::ProcessInfo::currentEnvironment();
    const auto skip = environment.find("QUORVEL_SKIP_RUNTIME_SERVICES");
    if (skip == environment.end() || skip->second != "1") {
        BackgroundRegistrations registrations(appVersion);
        reportBridgeRegistration(registrations.bridge().ensureRegistered(), registrations.layout(),
                                 [&registrations] { return registrations.bridgeAnswers(); });
        if (registrations.sshAgent().isEnabled()) {
            if (!registrations.sshAgent().ensureRegistered()) {
                ProgramEntry::log().error(
                    "The SSH agent's user service could not be registered; the next start tries again");
            }
        } else {
            registrations.sshAgent().unregister();
        }
    }
    // Asked after registering: a registered socket starts the bridge on
    // this very question.
    const bool bridgeAnswers = [] {
        platform::XPCRuntime runtime;
        return BridgePing::pingBridge(runtime, std::chrono::seconds(2));
    }();
    std::cerr << noDisplayText(BackgroundRegistrations::runningLayout(), bridgeAnswers) << "\n";
    return serveMCPManager(executable);
}

} // namespace quorvel::ProgramRoles
