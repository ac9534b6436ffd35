#include "Quorvel/Runtime/ProgramRoles.hpp"

#include "Quorvel/Entry/ProgramEntry.hpp"
#include "Quorvel/Runtime/BridgeHostRuntime.hpp"

#include "KeysteadData/Services/DataServices.hpp"

#include "KeysteadCore/Logging/CoreLogger.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Keychain/Keychain.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "Platform/XPC/XPCRuntime.hpp"

#include <iostream>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace quorvel::ProgramRoles {

namespace {

const platform::Log& rolesLog() {
    static const platform::Log log("ProgramEntry");
    return log;
}

} // namespace

int unregisterBackgroundActivity() {
    rolesLog().notice("No background service of this build is registered; nothing to unregister");
    return 0;
}

int runBridge(platform::MainExecutor& executor, std::string_view appVersion) {
    // The bridge holds secrets: no core file may keep them.
    const rlimit noCoreFiles{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCoreFiles);

    platform::Keychain keychain(
        std::make_shared<platform::EmbeddedKeychainBackend>(platform::paths::applicationSupportDirectory()),
        platform::systemClock());
    platform::NotificationCenter notifications;
    platform::DistributedNotificationCenter distributedNotifications(
        platform::DistributedNotificationCenter::defaultFolder());
    platform::UserDefaults standardDefaults{std::string(platform::UserDefaults::kSharedSuiteName)};
    CoreLogger logger(std::cout, platform::systemClock());
    DataServices services(keychain, executor, notifications, distributedNotifications, standardDefaults,
                          platform::systemClock(), logger);
    platform::XPCRuntime xpcRuntime;

    std::vector<platform::ProcessWideInstallation> installations;
    installations.push_back(platform::MainExecutor::install(executor));
    installations.push_back(platform::Keychain::install(keychain));
    installations.push_back(platform::NotificationCenter::install(notifications));
    installations.push_back(platform::DistributedNotificationCenter::install(distributedNotifications));
    installations.push_back(platform::UserDefaults::installStandard(standardDefaults));
    installations.push_back(CoreLogger::install(logger));
    installations.push_back(DataServices::install(services));
    installations.push_back(platform::XPCRuntime::install(xpcRuntime));

    const auto executable = platform::ProcessInfo().executablePath(platform::ProcessInfo::currentProcessID());
    BridgeHostRuntime runtime({platform::XPCRuntime::shared(), platform::UserDefaults::standard(),
                               services.legacyReconciliation(), executable.value_or(""),
                               std::string(appVersion), keychain,
                               platform::paths::applicationSupportDirectory()});
    installations.push_back(BridgeHostRuntime::install(runtime));

    auto& listener = BridgeHostRuntime::shared().listener();
    listener.start();
    const auto socket = listener.socketPath();
    switch (listener.state()) {
    case platform::XPCListenerState::listening:
        rolesLog().notice("The bridge serves " + std::string(XPCListenerManager::serviceName) + " at " +
                          (socket ? socket->string() : std::string("its passed socket")));
        break;
    case platform::XPCListenerState::idle:
        rolesLog().error("Another process already serves " + std::string(XPCListenerManager::serviceName) +
                         (socket ? " at " + socket->string() : std::string()) + "; this bridge ends");
        return 1;
    case platform::XPCListenerState::stopped:
        rolesLog().error("The bridge cannot serve " + std::string(XPCListenerManager::serviceName) +
                         "; this bridge ends");
        return 1;
    }
    executor.run();
    return 0;
}

int runSSHAgent() {
    rolesLog().error("The SSH agent is not part of this build of Quorvel");
    return 69;
}

int runApp(std::string_view installedAppPath) {
    const auto executable = platform::ProcessInfo().executablePath(platform::ProcessInfo::currentProcessID());
    const auto environment = platform::ProcessInfo().environment(platform::ProcessInfo::currentProcessID());
    if (ProgramEntry::shouldPromptMoveToApplications(executable.value_or(""), installedAppPath,
                                                     environment.value_or(platform::ProcessEnvironment{}),
                                                     true)) {
        std::cerr << ProgramEntry::moveAlertTitle << "\n" << ProgramEntry::moveAlertText << "\n";
        return 0;
    }
    std::cerr << "Quorvel: this build has no app window; the bridge runs in the background helper.\n";
    return 0;
}

} // namespace quorvel::ProgramRoles
