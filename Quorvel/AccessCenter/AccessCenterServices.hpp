#pragma once

#include "Quorvel/AccessCenter/JITGrantBridgeClients.hpp"
#include "Quorvel/AccessCenter/MCPClientConfigScanCache.hpp"
#include "Quorvel/MCPManager/MCPHTTPBridgeClient.hpp"

#include "KeysteadUI/AccessCenter/Models/AccessCenterGrantModel.hpp"
#include "KeysteadUI/AccessCenter/Models/AccessCenterLastSnapshot.hpp"
#include "KeysteadUI/AccessCenter/Models/AccessCenterSnapshotLoader.hpp"

#include "Platform/Files/Uuid.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/Notifications/DesktopNotifications.hpp"
#include "Platform/XPC/XPCRuntime.hpp"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quorvel {

// What every Access Center screen of the app shares, made once by the
// composition root: the grant controls over the install's bridge, the one
// loader whose caches outlive the screens, the last snapshot, and the
// sources each new screen's grant model is given.
class AccessCenterServices {
public:
    struct Collaborators {
        platform::XPCRuntime& xpcRuntime;
        platform::MainExecutor& mainExecutor;
        // The vault's items as grants name them; none: no items.
        std::function<std::vector<AgentJITGrantItemReference>()> knownVaultItems = {};
        // The standard settings, where the pinned and known workspace
        // roots are; none: no scan of the MCP clients' files.
        platform::UserDefaults* standardDefaults = nullptr;
        // Ends an MCP HTTP grant through the app's running MCP proxy, which
        // also closes the grant's open sessions; false when there is none to
        // end it, and the bridge's authority revokes it alone. None: never.
        std::function<bool(const platform::Uuid&)> revokeHTTPGrantThroughProxy = {};
        // The command-line tool beside the running app, whose `mcp proxy`
        // MCP Manager's protections write; counted as the proxy with the
        // installed one. Empty: the installed one alone.
        std::filesystem::path besideTheApp = {};
    };

    explicit AccessCenterServices(Collaborators collaborators);
    // Waits (30 s at most) for the screens' work still running off the main
    // thread: a refresh in flight when the app quits reaches the loader,
    // the grant clients and the bridge client.
    ~AccessCenterServices();
    AccessCenterServices(const AccessCenterServices&) = delete;
    AccessCenterServices& operator=(const AccessCenterServices&) = delete;

    AgentJITGrantControlling& grantControl() noexcept { return agents_; }
    SSHJITGrantControlling& sshGrantControl() noexcept { return ssh_; }
    const CLISessionBridgeClient& cliSessions() const noexcept { return cliSessions_; }
    AccessCenterSnapshotLoader& loader() noexcept { return *loader_; }
    AccessCenterLastSnapshot& lastSnapshot() noexcept { return last_; }

    // For a newly shown screen's model.
    AccessCenterGrantModel::Sources grantModelSources();

    // The session in the bridge (which also revokes the pairing behind a
    // session a paired terminal approved), then its SSH agent records;
    // absorbs every failure.
    void endDirectCLISession(const BridgeActiveSession& session) const;

private:
    std::shared_ptr<void> holdWhileWorking();

    std::mutex busyMutex_;
    std::condition_variable idle_;
    int busy_ = 0;
    Collaborators collaborators_;
    std::unique_ptr<MCPClientConfigScanCache> mcpScan_;
    AgentJITGrantBridgeClient agents_;
    SSHJITGrantBridgeClient ssh_;
    CLISessionBridgeClient cliSessions_;
    std::unique_ptr<AccessCenterSnapshotLoader> loader_;
    AccessCenterLastSnapshot last_;
    MCPHTTPBridgeClient http_;
    platform::DesktopNotifications notifications_;
};

} // namespace quorvel
