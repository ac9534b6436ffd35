#include "Quorvel/Runtime/SSHAgentRole.hpp"

#include "Quorvel/Entry/ProgramMain.hpp"
#include "Quorvel/Runtime/RoleDataLayer.hpp"
#include "Quorvel/Runtime/SSHAgentRuntime.hpp"

#include "KeysteadUI/ApprovalPanels/Models/SSHAgentApprovalPanel.hpp"

#include "KeysteadBridge/SSHJIT/SSHAgentSessionStatusStore.hpp"

#include "Platform/Log/Log.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "Platform/ProtectionBoundary/ProtectionBoundary.hpp"

#include <memory>
#include <vector>

namespace quorvel::ProgramRoles {

int runSSHAgent(platform::MainExecutor& executor, const SSHAgentPanelsMaker& makePanels) {
    // The agent reads private keys.
    ProgramEntry::guardServiceProcess();
    const auto& boundary = platform::ProtectionBoundary::current();
    std::error_code socketError;
    // The error is filled in only for a path in the boundary's socket folder; the default path
    // always has a value. The protectedSocket flag below tests the same folder, so the two must
    // keep agreeing.
    const auto socketPath = SSHAgentRuntime::socketPath(boundary, socketError);
    if (!socketPath) {
        ProgramEntry::log().error("The SSH agent has no socket path: " + socketError.message() +
                                  "; this SSH agent ends");
        return 1;
    }

    const platform::ProcessInfo processes;
    // The vault and the audit log the bridge keeps, behind the boundary when
    // this process stands behind one.
    RoleDataLayer data(executor);
    auto& sharedDefaults = data.sharedDefaults();
    // With a display the person approves in the panels and types
    // passphrases there; without one a request that needs a person is
    // refused at once and no passphrase is asked.
    std::unique_ptr<SSHAgentPanels> panels;
    // panels stays null when no maker was given or no display answers, and each later choice tests
    // that one pointer.
    if (makePanels && displayAvailable()) {
        panels = makePanels(executor, sharedDefaults);
    }
    UnavailableSSHApprovalPrompt noPrompt;
    UnavailableSSHKeyPassphraseProvider noPassphrases;
    SSHPendingApprovalLimiter pendingApprovals;
    // One object serves twice: the listener asks it for approvals, and the runtime attaches the
    // paired phone's client to it when remote approval is available.
    SSHAgentApprovalPanel approvals({panels ? panels->keyAccess() : noPrompt, sharedDefaults,
                                     SSHAgentSessionStatusStore::defaultFileURL(),
                                     platform::ProcessInfo::currentProcessID(), platform::systemClock(),
                                     pendingApprovals});
    SSHKeyPassphraseProviding& passphrases = panels ? panels->passphrases() : noPassphrases;

    std::vector<platform::ProcessWideInstallation> installations;
    // Construction already marks a new generation and ends the grants earlier ones left, before
    // the listener receives its grant authority.
    SSHAgentRuntime runtime({.sharedDefaults = sharedDefaults,
                             .keychain = data.keychain(),
                             .dataFolder = data.dataFolder(),
                             .distributedNotifications = data.distributedNotifications(),
                             .data = data.services(),
                             .processes = processes,
                             .approvals = approvals,
                             .passphrases = passphrases,
                             .socketPath = *socketPath,
                             .protectedSocket = boundary && boundary->socketFolder(),
                             .remoteApprovalPanel = &approvals});
    installations.push_back(SSHAgentRuntime::install(runtime));

    auto& agent = SSHAgentRuntime::shared();
    const auto error = agent.listener().start(SSHAgentRuntime::activationSocketName);
    // The state decides whether the role goes on; the error returned by start only adds detail to
    // the stopped message.
    switch (agent.listener().state()) {
    case SSHAgentService::State::listening:
        ProgramEntry::log().notice(
            "The SSH agent serves " +
            (agent.listener().isSocketAdopted() ? std::string("the socket passed by the service manager")
                                                : agent.listener().socketPath().string()) +
            "; point SSH clients at it with: export SSH_AUTH_SOCK=" + agent.listener().socketPath().string());
        break;
    case SSHAgentService::State::idle:
        ProgramEntry::log().error("Another process already serves " + agent.listener().socketPath().string() +
                                  "; this SSH agent ends");
        return 1;
    case SSHAgentService::State::stopped:
        ProgramEntry::log().error("The SSH agent cannot serve " + agent.listener().socketPath().string() +
                                  ": " + error.message() + "; this SSH agent ends");
        return 1;
    }
    // Reached only while listening, since the other two states have returned 1.
    agent.start();
    // Either loop blocks here until the role ends. With panels their loop supplies the exit
    // status; without them the executor's loop runs and the status is 0.
    if (panels) {
        return panels->run();
    }
    executor.run();
    return 0;
}

} // namespace quorvel::ProgramRoles
