#include "Quorvel/Runtime/ProgramRoles.hpp"

#include "Quorvel/ApprovalHost/ApprovalHost.hpp"

#include "Quorvel/Entry/ProgramEntry.hpp"
#include "Quorvel/MCPManager/MCPManagerService.hpp"
#include "Quorvel/Registration/BridgePing.hpp"
#include "Quorvel/Registration/RegistrationIdentity.hpp"
#include "Quorvel/Registration/SSHAgentRegistration.hpp"
#include "Quorvel/Registration/ServiceRegistration.hpp"
#include "Quorvel/Runtime/BackgroundRegistrations.hpp"
#include "Quorvel/Runtime/BridgeHostRuntime.hpp"
#include "Quorvel/Runtime/SSHAgentRuntime.hpp"

#include "KeysteadUI/ApprovalPanels/Models/SSHAgentApprovalPanel.hpp"
#include "KeysteadUI/ApprovalPanels/Widgets/SSHAgentPassphrasePanel.hpp"
#include "KeysteadUI/ApprovalPanels/Widgets/SSHKeyAccessDialog.hpp"

#include "KeysteadBridge/Automation/AutomationCredentialLimiters.hpp"
#include "KeysteadBridge/SSHJIT/SSHAgentSessionStatusStore.hpp"

#include "KeysteadData/Services/DataServices.hpp"

#include "KeysteadCore/Logging/CoreLogger.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Keychain/Keychain.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "Platform/ProtectionBoundary/ProtectionBoundary.hpp"
#include "Platform/ServiceManagement/ConnectionBounds.hpp"
#include "Platform/ServiceManagement/Systemctl.hpp"
#include "Platform/ServiceManagement/UserServiceManager.hpp"
#include "Platform/XPC/XPCListener.hpp"
#include "Platform/XPC/XPCRuntime.hpp"
#include "Platform/XPC/XPCServiceSocket.hpp"

#include <chrono>
#include <csignal>
#include <iostream>
#include <malloc.h>
#include <memory>
#include <pthread.h>
#include <thread>
#include <vector>

namespace quorvel::ProgramRoles {

namespace {

const platform::Log& rolesLog() {
    static const platform::Log log("ProgramEntry");
    return log;
}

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

int unregisterBackgroundActivity(std::string_view appVersion) {
    BackgroundRegistrations registrations(appVersion);
    registrations.bridge().unregister();
    registrations.sshAgent().unregister();
    rolesLog().notice("Unregistered the bridge's and the SSH agent's user services");
    return 0;
}

int runBridge(platform::MainExecutor& executor, std::string_view appVersion, const BridgeStandIns& standIns) {
    // Each request thread would otherwise get a heap of its own, and what
    // one frees the others never reuse: a bridge that has listed and read a
    // large vault on a few threads held several times its live data.
    ::mallopt(M_ARENA_MAX, 2);
    // The bridge holds secrets: no core file may keep them.
    if (const auto error = platform::protectProcessSecrets()) {
        rolesLog().error("Cannot turn core files off: " + error.message());
    }
    // Every client holds a descriptor: the listener's own caps, not the
    // service manager's default of 1,024, should bound them.
    if (const auto error = platform::ConnectionBounds::raiseDescriptorLimit()) {
        rolesLog().error("Cannot raise the limit on open files: " + error.message());
    }

    // The keychain, the audit log and the authority store's locks, behind the
    // boundary when this process stands behind one.
    const auto dataFolder = platform::protectedDataDirectory();
    platform::Keychain keychain(std::make_shared<platform::EmbeddedKeychainBackend>(dataFolder),
                                platform::systemClock());
    platform::NotificationCenter notifications;
    platform::DistributedNotificationCenter distributedNotifications(
        platform::DistributedNotificationCenter::defaultFolder());
    // Behind the boundary the shared settings (the bridge's policy among
    // them) and the command-line metadata snapshot live beside the vault.
    platform::UserDefaults standardDefaults{std::string(platform::UserDefaults::kSharedSuiteName),
                                            platform::protectedDefaultsFolder()};
    CoreLogger logger(std::cout, platform::systemClock());
    DataServices services(keychain, executor, notifications, distributedNotifications, standardDefaults,
                          platform::systemClock(), logger,
                          platform::ProtectionBoundary::current() ? std::optional(dataFolder) : std::nullopt);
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

    // With a display a person can approve in the panels; without one every
    // approval is refused at once, as when nothing can ask.
    std::unique_ptr<ApprovalHost> ownApprovals;
    ApprovalHost* approvals = standIns.approvalHost;
    BridgeApproving* approver = standIns.approver;
    TerminalPairingApproving* pairingApprover = standIns.pairingApprover;
    if (!approvals && approver == nullptr && pairingApprover == nullptr && ApprovalHost::displayAvailable()) {
        ownApprovals = std::make_unique<ApprovalHost>(executor, ApprovalConfirmation(), &standardDefaults);
        approvals = ownApprovals.get();
    }
    TemporarySecretPrompting* temporarySecretPrompt = nullptr;
    // The panels' approver also shows what a preflight would grant.
    AgentJITDescriptorApproving* descriptorApprover = nullptr;
    if (approvals) {
        if (approver == nullptr) {
            approver = &approvals->approver();
            descriptorApprover = &approvals->approver();
        }
        pairingApprover = pairingApprover != nullptr ? pairingApprover : &approvals->approver();
        temporarySecretPrompt = &approvals->temporarySecretPrompter();
    }

    const std::filesystem::path executable = standIns.executablePath.value_or(
        platform::ProcessInfo().executablePath(platform::ProcessInfo::currentProcessID()).value_or(""));
    // The bridge's throttles of automation credential use: 8 tokens that
    // name a credential without matching it, and 3 commands a credential
    // does not allow, per minute.
    AutomationCredentialInvalidAttemptLimiter invalidCredentialAttempts(8, std::chrono::seconds(60));
    AutomationCredentialDeniedUseLimiter deniedCredentialUses(3, std::chrono::seconds(60));
    BridgeHostRuntime runtime(
        {platform::XPCRuntime::shared(), platform::UserDefaults::standard(), services.legacyReconciliation(),
         executable, std::string(appVersion), keychain, distributedNotifications, dataFolder, dataFolder,
         services, executor, invalidCredentialAttempts, deniedCredentialUses, approver, standIns.codeSigning,
         pairingApprover, standIns.proxyActivityAudit, temporarySecretPrompt, descriptorApprover});
    installations.push_back(BridgeHostRuntime::install(runtime));

    auto& listener = BridgeHostRuntime::shared().listener();
    listener.start();
    // Ends the temporary workspaces of agents that are done, while the
    // bridge runs.
    BridgeHostRuntime::shared().temporaryWorkspaceTeardown().start();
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
    if (approvals) {
        return approvals->run();
    }
    executor.run();
    return 0;
}

int runSSHAgent(platform::MainExecutor& executor, ApprovalHost* standInApprovalHost) {
    // The agent reads private keys: no core file may keep them.
    if (const auto error = platform::protectProcessSecrets()) {
        rolesLog().error("Cannot turn core files off: " + error.message());
    }
    // Every client holds a descriptor: the listener's own caps, not the
    // service manager's default of 1,024, should bound them.
    if (const auto error = platform::ConnectionBounds::raiseDescriptorLimit()) {
        rolesLog().error("Cannot raise the limit on open files: " + error.message());
    }
    const auto& boundary = platform::ProtectionBoundary::current();
    std::error_code socketError;
    const auto socketPath = SSHAgentRuntime::socketPath(boundary, socketError);
    if (!socketPath) {
        rolesLog().error("The SSH agent has no socket path: " + socketError.message() +
                         "; this SSH agent ends");
        return 1;
    }

    platform::UserDefaults sharedDefaults{std::string(platform::UserDefaults::kSharedSuiteName),
                                          platform::protectedDefaultsFolder()};
    const platform::ProcessInfo processes;
    // The vault and the audit log the bridge keeps, behind the boundary when
    // this process stands behind one.
    const auto dataFolder = platform::protectedDataDirectory();
    platform::Keychain keychain(std::make_shared<platform::EmbeddedKeychainBackend>(dataFolder),
                                platform::systemClock());
    platform::NotificationCenter notifications;
    platform::DistributedNotificationCenter distributedNotifications(
        platform::DistributedNotificationCenter::defaultFolder());
    CoreLogger logger(std::cout, platform::systemClock());
    DataServices services(keychain, executor, notifications, distributedNotifications, sharedDefaults,
                          platform::systemClock(), logger,
                          platform::ProtectionBoundary::current() ? std::optional(dataFolder) : std::nullopt);
    // With a display the person approves in the panels and types
    // passphrases there; without one a request that needs a person is
    // refused at once and no passphrase is asked.
    std::unique_ptr<ApprovalHost> ownApprovalHost;
    ApprovalHost* approvalHost = standInApprovalHost;
    if (approvalHost == nullptr && ApprovalHost::displayAvailable()) {
        ownApprovalHost = std::make_unique<ApprovalHost>(executor);
        approvalHost = ownApprovalHost.get();
    }
    UnavailableSSHApprovalPrompt noPrompt;
    UnavailableSSHKeyPassphraseProvider noPassphrases;
    std::optional<SSHKeyAccessDialog> keyAccessDialog;
    std::optional<SSHAgentPassphrasePanel> passphrasePanel;
    if (approvalHost) {
        keyAccessDialog.emplace(SSHKeyAccessDialog::Collaborators{
            .executor = executor,
            .defaults = sharedDefaults,
            .makeAuthenticator =
                [approvalHost] {
                    return std::make_shared<LABiometricAuthenticator>(approvalHost->authentication());
                },
        });
        passphrasePanel.emplace(executor);
    }
    SSHAgentApprovalPanel approvals(
        {keyAccessDialog ? static_cast<SSHApprovalPrompting&>(*keyAccessDialog) : noPrompt, sharedDefaults,
         SSHAgentSessionStatusStore::defaultFileURL(), platform::ProcessInfo::currentProcessID(),
         platform::systemClock(), SSHPendingApprovalLimiter::shared()});
    SSHKeyPassphraseProviding& passphrases =
        passphrasePanel ? static_cast<SSHKeyPassphraseProviding&>(*passphrasePanel) : noPassphrases;

    std::vector<platform::ProcessWideInstallation> installations;
    installations.push_back(platform::MainExecutor::install(executor));
    installations.push_back(platform::Keychain::install(keychain));
    installations.push_back(platform::NotificationCenter::install(notifications));
    installations.push_back(platform::DistributedNotificationCenter::install(distributedNotifications));
    installations.push_back(platform::UserDefaults::installStandard(sharedDefaults));
    installations.push_back(CoreLogger::install(logger));
    installations.push_back(DataServices::install(services));

    SSHAgentRuntime runtime({.sharedDefaults = sharedDefaults,
                             .keychain = keychain,
                             .dataFolder = dataFolder,
                             .distributedNotifications = distributedNotifications,
                             .data = services,
                             .processes = processes,
                             .approvals = approvals,
                             .passphrases = passphrases,
                             .socketPath = *socketPath,
                             .protectedSocket = boundary && boundary->socketFolder()});
    installations.push_back(SSHAgentRuntime::install(runtime));

    auto& agent = SSHAgentRuntime::shared();
    const auto error = agent.listener().start(SSHAgentRuntime::activationSocketName);
    switch (agent.listener().state()) {
    case SSHAgentService::State::listening:
        rolesLog().notice(
            "The SSH agent serves " +
            (agent.listener().isSocketAdopted() ? std::string("the socket passed by the service manager")
                                                : agent.listener().socketPath().string()) +
            "; point SSH clients at it with: export SSH_AUTH_SOCK=" + agent.listener().socketPath().string());
        break;
    case SSHAgentService::State::idle:
        rolesLog().error("Another process already serves " + agent.listener().socketPath().string() +
                         "; this SSH agent ends");
        return 1;
    case SSHAgentService::State::stopped:
        rolesLog().error("The SSH agent cannot serve " + agent.listener().socketPath().string() + ": " +
                         error.message() + "; this SSH agent ends");
        return 1;
    }
    agent.start();
    if (approvalHost) {
        return approvalHost->run();
    }
    executor.run();
    return 0;
}

std::optional<int> appPreflight() {
    const std::filesystem::path executable =
        platform::ProcessInfo().executablePath(platform::ProcessInfo::currentProcessID()).value_or("");
    // The install this executable runs from, wherever it was installed to,
    // not where the build expected it.
    const auto layout = InstalledLayout::forExecutable(executable);
    if (executable.filename() == "quorvel-headless") {
        std::cerr << "quorvel-headless runs only as a service: the service manager starts it with "
                     "QUORVEL_ROLE=bridge or QUORVEL_ROLE=ssh-agent once "
                  << layout.appExecutable().string()
                  << " has registered it. To start the bridge by hand:\n    " << bridgeByHand(layout) << "\n";
        return 1;
    }
    if (ProgramEntry::shouldPromptMoveToApplications(executable.string(), layout.appExecutable().string(),
                                                     platform::ProcessInfo::currentEnvironment(), true)) {
        std::cerr << ProgramEntry::moveAlertTitle << "\n" << ProgramEntry::moveAlertText << "\n";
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
                rolesLog().error(
                    "The SSH agent's user service could not be registered; the next start tries again");
            }
        } else {
            registrations.sshAgent().unregister();
        }
    }
    std::cerr << "Quorvel: no display answers, so there is no app window; the bridge runs in the background "
                 "helper.\n";
    return serveMCPManager(executable);
}

int runApp(std::string_view appVersion) {
    if (const auto ended = appPreflight()) {
        return *ended;
    }
    return runHeadlessApp(appVersion);
}

} // namespace quorvel::ProgramRoles
