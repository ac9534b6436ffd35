/*
 * Wires the bridge and SSH agent registrations to the install that is running and puts their
 * outcomes into words. The constructor builds the service manager, the defaults and the layout
 * once and hands them to both registrations. The free functions choose their text by whether a
 * service manager or a bridge answers, and `reportBridgeRegistration` turns an outcome into a log
 * line of fitting level.
 */
#include "Quorvel/Runtime/BackgroundRegistrations.hpp"

#include "Quorvel/Entry/ProgramEntry.hpp"
#include "Quorvel/Registration/BridgePing.hpp"
#include "Quorvel/Registration/RegistrationIdentity.hpp"
#include "Quorvel/Runtime/SSHAgentRuntime.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "Platform/ProtectionBoundary/ProtectionBoundary.hpp"
#include "Platform/XPC/XPCServiceSocket.hpp"

#include <thread>

namespace quorvel {

namespace {

// Built on first use, which C++ makes thread-safe, and then shared by later calls.
const platform::Log& rolesLog() {
    static const platform::Log log("ProgramEntry");
    return log;
}

// The error is dropped: a path that cannot be determined comes back empty.
std::filesystem::path bridgeSocketPath() {
    std::error_code error;
    return platform::XPCServiceSocket::path(ProgramEntry::bridgeServiceName, error)
        .value_or(std::filesystem::path());
}

// Behind the boundary, where the agent binds its socket itself.
std::optional<std::filesystem::path> protectedAgentSocket() {
    // A boundary without a socket folder counts as no boundary here; the agent registration then
    // uses its socket unit under the home directory.
    const auto& boundary = platform::ProtectionBoundary::current();
    if (!boundary || !boundary->socketFolder()) {
        return std::nullopt;
    }
    std::error_code error;
    return SSHAgentRuntime::socketPath(boundary, error);
}

} // namespace

// The role travels in the same environment variable that the unit files set, so the helper takes
// the same role either way. The messages for a missing service manager and a missing display both
// use this text.
std::string bridgeByHand(const InstalledLayout& layout) {
    return "QUORVEL_ROLE=bridge " + layout.foregroundRunner().string() + " " +
           layout.headlessHelper().string();
}

// A missing service manager does not mean a missing bridge: one started by hand may answer, and
// then the text leaves out the start command.
std::string noServiceManagerText(const InstalledLayout& layout, bool bridgeAnswers) {
    if (bridgeAnswers) {
        return "No user service manager answers, so the bridge is not registered; the bridge started by hand "
               "answers and serves this session";
    }
    return "No user service manager answers, so the bridge is not registered and nothing starts it; start it "
           "by hand, in a shell of its own, with " +
           bridgeByHand(layout) + " (and the SSH agent with QUORVEL_ROLE=ssh-agent " +
           layout.foregroundRunner().string() + " " + layout.headlessHelper().string() + ")";
}

std::string noDisplayText(const InstalledLayout& layout, bool bridgeAnswers) {
    // Starts in lower case because both texts below append it in the middle of a sentence.
    const std::string approvals =
        "it refuses what needs your approval until it runs in your desktop session, "
        "where DISPLAY or WAYLAND_DISPLAY names a display.";
    if (bridgeAnswers) {
        return "Quorvel: no display answers, so there is no app window; the bridge runs in the background "
               "helper, and " +
               approvals;
    }
    return "Quorvel: no display answers, so there is no app window, and no bridge answers either: start it "
           "by "
           "hand, in a shell of its own, with " +
           bridgeByHand(layout) + "; " + approvals;
}

// The argument is whether the manager answered, not whether units existed, so the first text also
// appears when there was nothing to unregister.
std::string unregisteredText(bool serviceManagerAnswers) {
    if (serviceManagerAnswers) {
        return "Unregistered the bridge's and the SSH agent's user services";
    }
    return "No user service manager answers, so no user service of the bridge or the SSH agent was "
           "registered or running; their unit files, if any, are removed. A bridge or SSH agent started by "
           "hand keeps running until you stop it";
}

// Blocks the calling thread for up to two seconds when nothing answers, the same limit as
// `ServiceRegistration::pingTimeout`.
bool BackgroundRegistrations::bridgeAnswers() {
    return BridgePing::pingBridge(xpcRuntime_, std::chrono::seconds(2));
}

// When the executable's path cannot be read, the layout is derived from an empty path.
InstalledLayout BackgroundRegistrations::runningLayout() {
    return InstalledLayout::forExecutable(
        platform::ProcessInfo().executablePath(platform::ProcessInfo::currentProcessID()).value_or(""));
}

// Members are initialised in the order of their declaration, so `systemctl_`, `serviceManager_`,
// `standardDefaults_` and `layout_` must stay declared before `bridge_` and `sshAgent_`, which use
// them. The registrations keep references to the manager and the defaults, and the ping callback
// captures `this`, so the object must stay at its address as long as they are used. No build is
// passed on, so version "1.4" is recorded as "1.4(unknown)".
BackgroundRegistrations::BackgroundRegistrations(std::string_view appVersion,
                                                 std::chrono::milliseconds systemctlTimeout)
    : systemctl_(systemctlTimeout),
      serviceManager_(systemctl_, platform::UserServiceManager::defaultUnitFolder()),
      standardDefaults_(std::string(platform::UserDefaults::kSharedSuiteName),
                        platform::protectedDefaultsFolder()),
      layout_(runningLayout()),
      bridge_(
          {serviceManager_, standardDefaults_, layout_.prefix, layout_.headlessHelper(),
           RegistrationIdentity::bundleVersionString(std::string(appVersion), std::nullopt),
           bridgeSocketPath(), platform::paths::documentsDirectory(),
           [this](std::chrono::milliseconds timeout) { return BridgePing::pingBridge(xpcRuntime_, timeout); },
           [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }}),
      sshAgent_({serviceManager_, standardDefaults_, layout_.headlessHelper(),
                 platform::paths::homeDirectory(), protectedAgentSocket()}) {}

void reportBridgeRegistration(ServiceRegistration::Outcome outcome, const InstalledLayout& layout,
                              const std::function<bool()>& bridgeAnswers) {
    using Outcome = ServiceRegistration::Outcome;
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when an outcome is added.
    switch (outcome) {
    case Outcome::confirmed:
        rolesLog().info("The bridge's user service is registered and answers");
        return;
    // Three different ways with one result for the reader of the log: the bridge was set up in
    // this run and answered a ping.
    case Outcome::registered:
    case Outcome::repaired:
    case Outcome::bootstrapped:
        rolesLog().notice("Registered the bridge's user service");
        return;
    // An error, because registration leaves a masked unit alone and only the user can lift the
    // mask.
    case Outcome::requiresApproval:
        rolesLog().error("The bridge's user service is masked; unmask Quorvel.Bridge.socket to let it start");
        return;
    case Outcome::noServiceManager:
        // The callback may be empty, which counts as no answer. It is called for this outcome
        // alone, since a ping can block. A bridge that answers lowers the message from error to
        // notice.
        if (bridgeAnswers && bridgeAnswers()) {
            rolesLog().notice(noServiceManagerText(layout, true));
        } else {
            rolesLog().error(noServiceManagerText(layout, false));
        }
        return;
    case Outcome::failed:
        rolesLog().error("The bridge's user service could not be registered; the next start tries again");
        return;
    }
}

} // namespace quorvel
