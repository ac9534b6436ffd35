#pragma once

#include "QuorvelBridgeHost/Audit/BridgeAuditAppend.hpp"
#include "QuorvelBridgeHost/Caller/BridgeCall.hpp"
#include "QuorvelBridgeHost/Context/BridgeHandlerContext.hpp"
#include "QuorvelBridgeHost/Registry/BridgeRequestHandlers.hpp"
#include "QuorvelBridgeHost/Replies/BridgeRequestOutcome.hpp"

#include "KeysteadBridge/Agent/AgentJITGrantStoring.hpp"
#include "KeysteadBridge/Agent/AgentRuntimeContext.hpp"
#include "KeysteadBridge/Authority/AuthorityStoring.hpp"
#include "KeysteadBridge/Automation/SSHAutomationExecutionLeaseAuthority.hpp"
#include "KeysteadBridge/SSHJIT/SSHJITGrantAuthority.hpp"
#include "KeysteadBridge/Settings/BridgeSettings.hpp"
#include "KeysteadBridge/Status/BridgeActiveSession.hpp"
#include "KeysteadBridge/Terminal/TerminalPairingStore.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace quorvel {

// The four requests through which the app looks at agent JIT grants and
// ends or extends them, and through which the MCP proxy looks at and ends
// the grants of its own session: agentJITSnapshot, agentJITRevoke,
// agentJITRenew and agentJITRevokeAll. A body naming an SSH grant type
// turns the same requests into the app's SSH grant controls, and one naming
// "cli-session" turns revoke and revoke-all into the app's ending of the
// bridge's direct command-line sessions.
//
// The app may do everything; the command-line tool acting as the MCP proxy
// of one session may list and revoke that session's MCP grants; nobody else
// may use them. Revoking a grant also stops the MCP servers the proxy
// started under it.
//
// Each request is answered at once on the calling thread: nothing here
// waits for a person, and the grant store serialises the work of
// concurrent requests.
class AgentJITGrantControlRequests {
public:
    struct Dependencies {
        // Announces a change of agent grants to other processes.
        std::function<void()> grantsChanged;
        // The MCP proxy's child registry.
        std::filesystem::path childRegistryFile;
        // The SSH JIT authority store; none: the SSH controls are
        // unavailable.
        AuthorityStoring* sshJITStore = nullptr;
        // The main authority store, which holds the SSH execution leases.
        AuthorityStoring* leaseStore = nullptr;
        SSHJITGrantChangePosting sshGrantsChanged;
        SSHJITGrantAuthority::MonotonicClock uptime;
        // How the snapshot finds the running SSH agent's generation.
        BridgeSettings::RuntimeProbes sshRuntimeProbes;
        SSHJITGrantAuthority::CallerCheck isSSHCallerAlive;
        SSHAutomationExecutionLeaseAuthority::StartTimeLookup processStartTime;
        // The SSH agent's session status file, deleted by the SSH revoke-all.
        std::filesystem::path sshSessionStatusFile;
        // Where the pairing behind a session a paired terminal approved is
        // revoked with the session; none: pairings stay.
        TerminalPairingStoring* pairingStore = nullptr;
        // Whether the caller is the app; none: by the code identity's
        // identifier alone.
        std::function<bool(const std::optional<CallerIdentity>&)> isApp;
    };

    // The reach of one control request: the app's is every grant; the MCP
    // proxy's the grants of the session its runtime context names.
    struct GrantControlScope {
        std::optional<AgentRuntimeContext> mcp;
        bool isAll() const noexcept { return !mcp; }
    };

    static constexpr std::string_view appBundleIdentifier = "app.quorvel";
    static constexpr std::string_view restrictedMessage = "JIT grant control is restricted to Quorvel.app";
    static constexpr std::string_view renewalRestrictedMessage =
        "JIT grant renewal is restricted to Quorvel.app";
    static constexpr std::string_view sshRestrictedMessage = "SSH grant control is restricted to Quorvel.app";
    static constexpr std::string_view sessionRestrictedMessage =
        "CLI session control is restricted to Quorvel.app";
    static constexpr std::string_view sessionNotFoundMessage = "CLI session was not found";
    static constexpr std::string_view invalidSnapshotMessage = "Invalid JIT snapshot request";
    static constexpr std::string_view invalidRevocationMessage = "Invalid JIT revocation request";
    static constexpr std::string_view invalidRenewalMessage = "Invalid JIT renewal request";
    static constexpr std::string_view invalidRevokeAllMessage = "Invalid revoke-all request";
    static constexpr double childGracePeriod = 2.0;

    AgentJITGrantControlRequests(const BridgeHandlerContext& context, Dependencies dependencies);
    AgentJITGrantControlRequests(const AgentJITGrantControlRequests&) = delete;
    AgentJITGrantControlRequests& operator=(const AgentJITGrantControlRequests&) = delete;

    BridgeRequestOutcome snapshot(const BridgeCall& call);
    BridgeRequestOutcome revoke(const BridgeCall& call);
    BridgeRequestOutcome renew(const BridgeCall& call);
    BridgeRequestOutcome revokeAll(const BridgeCall& call);

    std::optional<GrantControlScope> grantControlScope(const BridgeCall& call) const;

private:
    bool isApp(const std::optional<CallerIdentity>& caller) const;
    bool isInScope(const AgentJITGrant& grant, const GrantControlScope& scope) const;
    void recordRevocation(const AgentJITGrant& grant, const BridgeContext& context);
    void recordRenewal(const AgentJITGrant& grant, const BridgeContext& context);
    void append(const BridgeAuditRecord& record) const;

    BridgeRequestOutcome revokeAgentGrant(const platform::Uuid& id, const BridgeCall& call);

    SSHJITGrantAuthority sshAuthority(platform::Uuid generation) const;
    BridgeRequestOutcome sshSnapshot(const BridgeCall& call);
    BridgeRequestOutcome revokeSSHGrant(const platform::Uuid& id, const BridgeCall& call);
    BridgeRequestOutcome cancelPendingSSHRequest(const platform::Uuid& id, const BridgeCall& call);
    BridgeRequestOutcome revokeAllSSHGrants(const BridgeCall& call);
    void recordSSHRevocation(const SSHJITGrant& grant, platform::Date now) const;

    BridgeRequestOutcome endCLISession(const std::string& sessionID, const BridgeCall& call);
    BridgeRequestOutcome endAllCLISessions(const BridgeCall& call);
    void recordSessionEnd(const std::string& sessionID, const BridgeCall& call) const;
    void revokeTerminalPairings(const BridgeActiveSession& session) const;

    BridgeHandlerContext context_;
    Dependencies dependencies_;
};

// Registers the agent and SSH grant controls.
void addGrantControlHandlers(BridgeRequestHandlers& handlers, AgentJITGrantControlRequests& grants);

} // namespace quorvel
