#include "Quorvel/Runtime/BridgeRole.hpp"

#include "Quorvel/Approval/RemoteApprovalRace.hpp"
#include "Quorvel/Entry/ProgramMain.hpp"
#include "Quorvel/Runtime/BackgroundRegistrations.hpp"
#include "Quorvel/Runtime/BridgeHostRuntime.hpp"
#include "Quorvel/Runtime/RoleDataLayer.hpp"

#include "KeysteadBridge/Automation/AutomationCredentialLimiters.hpp"

#include "Platform/Log/Log.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "Platform/XPC/XPCListener.hpp"
#include "Platform/XPC/XPCRuntime.hpp"

#include <csignal>
#include <iostream>
#include <malloc.h>
#include <memory>
#include <pthread.h>
#include <thread>
#include <vector>

namespace quorvel::ProgramRoles {

int unregisterBackgroundActivity(std::string_view appVersion) {
    BackgroundRegistrations registrations(appVersion);
    const bool managerAnswers = registrations.serviceManager().isAvailable();
    registrations.bridge().unregister();
    registrations.sshAgent().unregister();
    ProgramEntry::log().notice(unregisteredText(managerAnswers));
    return 0;
}

namespace {

// SIGTERM and SIGINT, held from the bridge's start on by every thread but
// the one that waits for them: a stop first writes the agent activity the
// bridge took (the runners still waiting for their answers get them), then
// ends the process as the signal would have.
class StopSignals {
public:
    StopSignals() {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGTERM);
        sigaddset(&signals_, SIGINT);
        // Before any thread of the role exists, so that each one holds them.
        ::pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    }
    // Waits for a stop on a thread of its own from now on.
    void watch(BridgeHostRuntime& runtime) {
        std::thread([signals = signals_, &runtime] {
            int received = 0;
            if (::sigwait(&signals, &received) != 0) {
                return;
            }
            ProgramEntry::log().notice(std::string("The bridge stops on ") +
                                       (received == SIGINT ? "SIGINT" : "SIGTERM") +
                                       ": the agent activity it took is written first");
            runtime.stopAgentActivity();
            ProgramEntry::log().notice("The agent activity the bridge took is written; the bridge ends");
            std::signal(received, SIG_DFL);
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, received);
            ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
            ::raise(received);
        }).detach();
    }

private:
    sigset_t signals_{};
};

} // namespace

int runBridge(platform::MainExecutor& executor, std::string_view appVersion,
              const BridgePanelsMaker& makePanels, const BridgeStandIns& standIns) {
    StopSignals stopSignals;
    // Each request thread would otherwise get a heap of its own, and what
    // one frees the others never reuse: a bridge that has listed and read a
    // large vault on a few threads held several times its live data.
    ::mallopt(M_ARENA_MAX, 2);
    // A large vault's buffers (a reload's decoded metadata, a list's reply)
    // are mapped and given back as they are freed: left to grow, the
    // allocator's threshold moves above them after the first is freed, and
    // later ones come from the heap, which then keeps their room.
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    // The bridge holds secrets.
    ProgramEntry::guardServiceProcess();

    // The keychain, the audit log and the authority store's locks, behind the
    // boundary when this process stands behind one; there too the shared
    // settings (the bridge's policy among them) and the command-line
    // metadata snapshot.
    RoleDataLayer data(executor);
    auto& dataFolder = data.dataFolder();
    auto& standardDefaults = data.sharedDefaults();
    auto& services = data.services();
    platform::XPCRuntime xpcRuntime;
    std::vector<platform::ProcessWideInstallation> installations;
    installations.push_back(platform::XPCRuntime::install(xpcRuntime));

    // With a display a person can approve in the panels; without one every
    // approval is refused at once, as when nothing can ask.
    std::unique_ptr<BridgePanels> ownApprovals;
    BridgePanels* approvals = standIns.approvalHost;
    BridgeApproving* approver = standIns.approver;
    TerminalPairingApproving* pairingApprover = standIns.pairingApprover;
    if (!approvals && approver == nullptr && pairingApprover == nullptr && makePanels && displayAvailable()) {
        ownApprovals = makePanels(executor, &standardDefaults);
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
    BridgeHostRuntime runtime({platform::XPCRuntime::shared(), platform::UserDefaults::standard(),
                               services.legacyReconciliation(), executable, std::string(appVersion),
                               data.keychain(), data.distributedNotifications(), dataFolder, dataFolder,
                               services, executor, invalidCredentialAttempts, deniedCredentialUses, approver,
                               standIns.codeSigning, pairingApprover, standIns.proxyActivityAudit,
                               temporarySecretPrompt, descriptorApprover});
    installations.push_back(BridgeHostRuntime::install(runtime));
    stopSignals.watch(runtime);

    // The paired phone races the panels from here on.
    std::optional<RemoteApprovalRace> phoneRace;
    if (approvals && runtime.remoteCoordinator() != nullptr) {
        phoneRace.emplace(executor, *runtime.remoteCoordinator());
        approvals->raceWithPhone(&*phoneRace);
    }

    auto& listener = BridgeHostRuntime::shared().listener();
    listener.start();
    // Ends the temporary workspaces of agents that are done, while the
    // bridge runs.
    BridgeHostRuntime::shared().temporaryWorkspaceTeardown().start();
    const auto socket = listener.socketPath();
    switch (listener.state()) {
    case platform::XPCListenerState::listening:
        ProgramEntry::log().notice("The bridge serves " + std::string(XPCListenerManager::serviceName) +
                                   " at " + (socket ? socket->string() : std::string("its passed socket")));
        break;
    case platform::XPCListenerState::idle:
        ProgramEntry::log().error(
            "Another process already serves " + std::string(XPCListenerManager::serviceName) +
            (socket ? " at " + socket->string() : std::string()) + "; this bridge ends");
        return 1;
    case platform::XPCListenerState::stopped:
        ProgramEntry::log().error("The bridge cannot serve " + std::string(XPCListenerManager::serviceName) +
                                  "; this bridge ends");
        return 1;
    }
    if (approvals) {
        return approvals->run();
    }
    executor.run();
    return 0;
}

std::optional<int> helperPreflight(const std::filesystem::path& executable) {
    if (executable.filename() != "quorvel-headless") {
        return std::nullopt;
    }
    // The install this executable runs from, wherever it was installed to,
    // not where the build expected it.
    const auto layout = InstalledLayout::forExecutable(executable);
    std::cerr << "quorvel-headless runs only as a service: the service manager starts it with "
                 "QUORVEL_ROLE=bridge or QUORVEL_ROLE=ssh-agent once "
              << layout.appExecutable().string() << " has registered it. To start the bridge by hand:\n    "
              << bridgeByHand(layout) << "\n";
    return 1;
}

} // namespace quorvel::ProgramRoles
