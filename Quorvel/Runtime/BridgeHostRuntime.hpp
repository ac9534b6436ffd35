#pragma once

#include "Quorvel/Runtime/InstalledLayout.hpp"

#include "QuorvelBridgeHost/Access/AccessCredentialRequests.hpp"
#include "QuorvelBridgeHost/Activity/AgentActivityRequests.hpp"
#include "QuorvelBridgeHost/Audit/BridgeAuditAppend.hpp"
#include "QuorvelBridgeHost/Audit/BridgeAuditRecording.hpp"
#include "QuorvelBridgeHost/CLISessions/BridgeSessionManager.hpp"
#include "QuorvelBridgeHost/Caller/CallerIdentityExtractor.hpp"
#include "QuorvelBridgeHost/Context/BridgeHandlerContext.hpp"
#include "QuorvelBridgeHost/Decisions/BridgeRequestDecisions.hpp"
#include "QuorvelBridgeHost/Grants/AgentJITGrantControlRequests.hpp"
#include "QuorvelBridgeHost/Grants/AgentJITGrantStore.hpp"
#include "QuorvelBridgeHost/Handler/AccountExportRequest.hpp"
#include "QuorvelBridgeHost/Handler/BridgeStatusRequests.hpp"
#include "QuorvelBridgeHost/Handler/XPCRequestHandler.hpp"
#include "QuorvelBridgeHost/List/ListRequests.hpp"
#include "QuorvelBridgeHost/Listener/BridgeClientRecognition.hpp"
#include "QuorvelBridgeHost/Listener/XPCListenerManager.hpp"
#include "QuorvelBridgeHost/MCP/MCPMethodRequests.hpp"
#include "QuorvelBridgeHost/MCP/MCPProxyActivityRequest.hpp"
#include "QuorvelBridgeHost/Pairing/TerminalPairingRequests.hpp"
#include "QuorvelBridgeHost/PairingCeremony/TerminalPairingCoordinator.hpp"
#include "QuorvelBridgeHost/Preflight/AgentJITPreflightRequests.hpp"
#include "QuorvelBridgeHost/Reads/SecretReadRequests.hpp"
#include "QuorvelBridgeHost/Registry/BridgeRequestHandlers.hpp"
#include "QuorvelBridgeHost/Sessions/SessionRequests.hpp"
#include "QuorvelBridgeHost/VaultAccess/RepositoryBridgeVault.hpp"
#include "QuorvelBridgeHost/Workspace/WorkspaceVaultRequests.hpp"
#include "QuorvelBridgeHost/Writes/ItemMethodRequests.hpp"

#include "KeysteadData/Workspaces/TemporaryWorkspaceStore.hpp"
#include "QuorvelBridgeHost/Grants/AgentJITGrantStore.hpp"
#include "QuorvelBridgeHost/TemporarySecrets/TemporarySecretRequests.hpp"
#include "QuorvelBridgeHost/TemporarySecrets/TemporaryWorkspaceEndNotice.hpp"
#include "QuorvelBridgeHost/TemporarySecrets/TemporaryWorkspaceTeardown.hpp"

#include "KeysteadBridge/AccessCenter/AccessCenterActivityNotifier.hpp"
#include "KeysteadBridge/Audit/BridgeAuditLogger.hpp"
#include "KeysteadBridge/Authority/KeychainAuthorityStore.hpp"
#include "KeysteadBridge/Automation/AutomationCredentialLimiters.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteApprovalCoordinator.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteApprovalMacServices.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteApprovalRequestBuilder.hpp"
#include "KeysteadBridge/Terminal/TerminalPairingStore.hpp"

#include "KeysteadData/Keychain/LegacyReconciliationGuarding.hpp"
#include "KeysteadData/Services/DataServices.hpp"

#include "Platform/CodeSigning/CodeSigning.hpp"
#include "Platform/Keychain/Keychain.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "Platform/ProcessWide/ProcessWide.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Platform/XPC/XPCRuntime.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace quorvel {

// The host of the bridge service in a process: builds, once and in order,
// what the request handler needs, the handler itself and the listener
// manager that exports it. It starts nothing: the bridge role starts the
// listener.
//
// The install it belongs to comes from the running executable: the code
// identity manifest of that install decides who is signed, and its
// command-line tool and app are the programs the listener trusts by path.
// No development roots are trusted.
class BridgeHostRuntime {
public:
    struct Collaborators {
        platform::XPCRuntime& xpcRuntime;
        // The suite the bridge shares with the app.
        platform::UserDefaults& sharedDefaults;
        LegacyReconciliationGuarding& legacyReconciliation;
        // This process's executable, as /proc/self/exe names it.
        std::filesystem::path executablePath;
        std::optional<std::string> appVersion;
        // Where the audit key and the authority store live, and how other
        // processes hear of new audit activity.
        platform::Keychain& keychain;
        platform::DistributedNotificationCenter& distributedNotifications;
        // The folder of the audit log this process appends to.
        std::filesystem::path auditLogFolder;
        // Where the authority store's lock files live: a folder only this
        // user can change.
        std::filesystem::path authorityLockFolder;
        // The vault and account stores the lists read, and the main thread
        // the vault repository belongs to.
        DataServices& data;
        platform::MainExecutor& mainExecutor;
        // This bridge's throttles of automation credential use, kept in
        // memory: tokens that name a credential without matching it, and
        // commands a credential does not allow.
        AutomationCredentialInvalidAttemptLimiter& invalidCredentialAttempts;
        AutomationCredentialDeniedUseLimiter& deniedCredentialUses;
        // Asks the user to approve requests. None: nothing can ask yet, and
        // what needs approval is refused.
        BridgeApproving* approver = nullptr;
        // Who signed the calling programs. None: the install's own code
        // identity manifest decides.
        const platform::CodeSigningProviding* codeSigning = nullptr;
        // Shows a terminal pairing's code for the person to confirm. None:
        // no terminal can pair yet.
        TerminalPairingApproving* pairingApprover = nullptr;
        // Where the stdio proxy's reports go in place of the audit log.
        // None: the audit log.
        BridgeAuditSink proxyActivityAudit = {};
        // Shows the sheet through which agents ask for secrets. None: such
        // requests are refused, as nothing can ask.
        TemporarySecretPrompting* temporarySecretPrompt = nullptr;
        // Shows what an agent's preflight would grant, scope by scope. None:
        // the approver asks with its prompt alone.
        AgentJITDescriptorApproving* descriptorApprover = nullptr;
        // Whether this process is the app itself, which alone may move the
        // paired phone's legacy keychain items and record that no pairing
        // exists; the composition root knows.
        bool isMainAppBundle = false;
    };

    // The runtime the program's main installed; std::logic_error when none
    // is. Composition roots only.
    static BridgeHostRuntime& shared();
    static platform::ProcessWideInstallation install(BridgeHostRuntime& runtime);

    explicit BridgeHostRuntime(Collaborators collaborators);
    BridgeHostRuntime(const BridgeHostRuntime&) = delete;
    BridgeHostRuntime& operator=(const BridgeHostRuntime&) = delete;

    XPCListenerManager& listener() noexcept { return listener_; }
    XPCRequestHandler& handler() noexcept { return handler_; }
    const InstalledLayout& layout() const noexcept { return layout_; }
    TemporaryWorkspaceTeardown& temporaryWorkspaceTeardown() noexcept { return temporaryTeardown_; }
    // Writes the agent activity taken so far and takes no more: the
    // bridge's stop.
    void stopAgentActivity() { agentActivity_.stop(); }
    RemoteApprovalMacServices& remoteApproval() noexcept { return remoteApproval_; }
    // None when remote approval cannot run in this process.
    RemoteApprovalCoordinator* remoteCoordinator() noexcept { return remoteCoordinator_.get(); }

private:
    // The callers as the bridge's decisions and its recognition of its own
    // clients judge them.
    class DecidedCallers final : public BridgeCallerChecking {
    public:
        DecidedCallers(BridgeRequestDecisions& decisions, const BridgeClientRecognition& clients)
            : decisions_(decisions), clients_(clients) {}
        bool isAgentCaller(const BridgeRequest& request, const Caller& caller) override {
            return decisions_.isAgentCaller(request, caller);
        }
        bool isHumanTerminalCaller(const Caller& caller) override;
        bool isPairedTerminalCaller(const BridgeRequest& request, const Caller& caller) override {
            return decisions_.isPairedTerminalCaller(request, caller);
        }
        bool isNativeHostRequest(const BridgeRequest& request, const Caller& caller) override {
            return clients_.isNativeHostRequest(request, caller);
        }
        std::optional<BridgeErrorPayload> agentCommandDenial(const BridgeRequest& request,
                                                             const Caller& caller) override {
            return decisions_.agentJITCommandDenial(request, caller);
        }

    private:
        BridgeRequestDecisions& decisions_;
        const BridgeClientRecognition& clients_;
    };

    // A fresh credential authority over the main store, with the digest key
    // made on first use; throws when the key is unavailable.
    std::unique_ptr<AutomationCredentialAuthority> makeAutomationCredentialAuthority();
    // What each request family is built with.
    AccessCredentialRequests::Dependencies accessDependencies();
    SessionRequests::Dependencies sessionDependencies();
    BridgeStatusRequests::Dependencies statusDependencies(const Collaborators& collaborators);
    BridgeRequestDecisions::Dependencies decisionDependencies(const Collaborators& collaborators);
    TemporarySecretRequests::Dependencies temporarySecretDependencies(const Collaborators& collaborators);
    TemporaryWorkspaceTeardown::Dependencies
    temporaryTeardownDependencies(const Collaborators& collaborators);
    AgentJITPreflightRequests::Dependencies preflightDependencies(const Collaborators& collaborators);
    AgentJITGrantControlRequests::Dependencies grantControlDependencies(const Collaborators& collaborators);
    ItemMethodRequests::Dependencies writeDependencies(const Collaborators& collaborators);
    SecretReadRequests::Dependencies secretReadDependencies();
    AgentActivityRequests::Dependencies agentActivityDependencies(const Collaborators& collaborators);
    MCPMethodRequests::Dependencies mcpMethodDependencies(const Collaborators& collaborators);
    ListRequests::Dependencies listDependencies();
    // The handlers of every request family above, each registered once.
    BridgeRequestHandlers registeredHandlers();
    // Whom an agent's grant is bound to, as the grant families read it.
    std::optional<AgentJITCallerFingerprint> callerFingerprintOf(const BridgeRequest& request,
                                                                 const std::optional<CallerIdentity>& caller);
    // The journals written before they lay behind the boundary, taken in
    // once.
    void moveJournalsBehindBoundary();
    // Whether the process that made `caller`'s call still runs as the same
    // program.
    bool isStillRunning(const CallerIdentity& caller) const;
    // The command-line tool started directly by this install's app.
    bool isAppImportHelper(const CallerIdentity& caller) const;
    // The app or the tool, as the MCP methods take them: by identifier, and
    // in a development install by the executable the install placed.
    bool isMCPManagerClient(BridgeClientRecognition::Program program,
                            const std::optional<CallerIdentity>& caller) const;

    InstalledLayout layout_;
    platform::ProcessInfo processes_;
    platform::CodeSigning installedCodeSigning_;
    const platform::CodeSigningProviding& codeSigning_;
    CallerIdentityExtractor callerIdentities_;
    BridgeClientRecognition clients_;
    platform::Keychain& keychain_;
    AutomationCredentialInvalidAttemptLimiter& invalidCredentialAttempts_;
    AutomationCredentialDeniedUseLimiter& deniedCredentialUses_;
    AccessCenterActivityNotifier activityNotifier_;
    BridgeAuditLogger auditLog_;
    BridgeAuditLoggerRecording auditLogger_;
    BridgeAuditSink proxyActivityAudit_;
    // Every request family appends through the one logger.
    BridgeAuditSink auditSink() {
        return [this](const BridgeAuditRecord& record, bool forceToDisk) {
            auditLogger_.append(record, forceToDisk);
        };
    }
    // The main authority store: the request handler's and the terminal
    // pairings'.
    std::unique_ptr<KeychainAuthorityStore> authorityStore_;
    TerminalPairingStore pairingStore_;
    TerminalPairingCoordinator pairingCoordinator_;
    BridgeSessionStatusStore sessionStatus_;
    BridgeSessionManager sessions_;
    // The agents' grants, records of the main authority store while they
    // may still decide something, then kept in the history.
    AgentJITGrantHistory agentJITGrantHistory_;
    AgentJITGrantStore agentJITGrants_;
    BridgeRequestDecisions decisions_;
    DecidedCallers callers_;
    // What every request family shares, built once.
    BridgeHandlerContext context_;
    // The SSH agent's grants and pending requests, which a lock ends.
    std::unique_ptr<KeychainAuthorityStore> sshJITStore_;
    SSHLockRevocation sshLock_;
    AccessCredentialRequests accessRequests_;
    SessionRequests sessionRequests_;
    TerminalPairingRequests pairingRequests_;
    WorkspaceVaultRequests workspaceRequests_;
    TemporaryWorkspaceStore temporaryWorkspaces_;
    // The desktop notices of ended workspaces, each replacing the last.
    TemporaryWorkspaceNotices temporaryWorkspaceNotices_;
    TemporarySecretRequests temporarySecrets_;
    TemporaryWorkspaceTeardown temporaryTeardown_;
    AgentJITPreflightRequests preflightRequests_;
    AgentJITGrantControlRequests grantControl_;
    ItemMethodRequests writeRequests_;
    // Before the requests that read through it.
    RepositoryBridgeVault vault_;
    SecretReadRequests secretReads_;
    ListRequests listRequests_;
    MCPProxyActivityRequest proxyActivity_;
    // Behind the handlers that queue its writes.
    AgentActivityRequests agentActivity_;
    BridgeStatusRequests statusRequests_;
    AccountExportRequest accountExport_;
    MCPMethodRequests mcpMethods_;
    BridgeRequestHandlers requestHandlers_;
    XPCRequestHandler handler_;
    XPCListenerManager listener_;
    // The paired phone's side of approvals, over the record store in the
    // user's protected folder.
    RemoteApprovalMacServices remoteApproval_;
    platform::UserDefaults* remoteApprovalSettings_;
    // The one approval the phone may answer at a time, its race with the
    // panels and the signing of what the phone is shown; none without a
    // record store.
    RemoteApprovalContinuousClock remoteClock_;
    std::unique_ptr<RemoteApprovalCenter> remoteCenter_;
    std::unique_ptr<RemoteApprovalCoordinator> remoteCoordinator_;
    std::unique_ptr<RemoteApprovalRequestBuilder> remoteRequestBuilder_;
};

} // namespace quorvel
