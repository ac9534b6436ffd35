#pragma once

#include "QuorvelBridgeHost/Audit/BridgeAuditRecording.hpp"
#include "QuorvelBridgeHost/MCP/MCPHTTPActivityAuditRequest.hpp"
#include "QuorvelBridgeHost/MCP/MCPHTTPAuthorityHookup.hpp"
#include "QuorvelBridgeHost/MCP/MCPManagementAuditRequest.hpp"
#include "QuorvelBridgeHost/MCPEndpoint/MCPManagerEndpointRegistry.hpp"
#include "QuorvelBridgeHost/Registry/BridgeRequestHandlers.hpp"

#include "KeysteadBridge/Caller/CallerIdentity.hpp"
#include "KeysteadBridgeIPC/Methods/BridgeXPCProtocol.hpp"

#include "Platform/SecretBytes/SecretBytes.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Platform/XPC/XPCConnection.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace quorvel {

// The MCP methods, which carry no request: the app's records of MCP
// activity, the MCP HTTP authority's commands and the endpoint of the app's
// MCP manager. Each is served on the connection's thread except an
// authority command, whose approval may wait: its work is handed back to
// run as a task of its own.
class MCPMethodRequests {
public:
    struct Dependencies {
        BridgeAuditRecording& auditLogger;
        // The settings suite the bridge shares with the app.
        platform::UserDefaults& sharedDefaults;
        // What the MCP HTTP authority is built from on its first command;
        // none: this bridge keeps no authority and every command fails as
        // `unavailable`.
        std::optional<MCPHTTPAuthoritySources> mcpHTTPAuthority = std::nullopt;
        // Who the app and the command-line tool are to the MCP methods:
        // the app's manager registration, its records and the HTTP
        // authority, and the tool's look-up of the manager. By default by
        // their identifiers.
        MCPManagerEndpointRegistry::Clients mcpManagerClients = {};
    };

    explicit MCPMethodRequests(Dependencies dependencies);
    MCPMethodRequests(const MCPMethodRequests&) = delete;
    MCPMethodRequests& operator=(const MCPMethodRequests&) = delete;

    // The methods served here.
    static constexpr std::array methods{
        BridgeXPCMethod::mcpHTTPAuthority,
        BridgeXPCMethod::mcpHTTPRecordActivity,
        BridgeXPCMethod::mcpManagementRecordActivity,
        BridgeXPCMethod::registerMCPManagerEndpoint,
        BridgeXPCMethod::mcpManagerEndpoint,
        BridgeXPCMethod::clearMCPManagerEndpoint,
    };

    // One call of `method`: answered through `reply`, or the work left of
    // it, which answers it.
    std::function<void()> serve(BridgeXPCMethod method, const std::optional<platform::SecretBytes>& data,
                                const std::optional<CallerIdentity>& caller, const platform::XPCReply& reply);
    // A manager whose app connection went away can no longer be reached.
    void connectionEnded(std::uint64_t connectionIdentifier);

private:
    // Runs one authority command, where the approval it may need can wait.
    void runAuthorityCommand(const MCPHTTPAuthorityCommand& command, const platform::XPCReply& reply);
    // The answer to a command that waits for nothing (see
    // MCPHTTPAuthority::applyWithoutWaiting), for the connection's own
    // thread; none before the authority is built or when it would wait.
    std::optional<MCPHTTPAuthorityReply> answerWithoutWaiting(const MCPHTTPAuthorityCommand& command);
    // Built on first use and kept; throws when it cannot be built.
    MCPHTTPAuthority& httpAuthority();

    Dependencies dependencies_;
    MCPManagerEndpointRegistry mcpManagerEndpoints_;
    MCPManagementAuditRequest managementAudit_;
    MCPHTTPActivityAuditRequest httpActivityAudit_;
    // After the request it uses: its thread ends first.
    MCPHTTPActivityAuditQueue httpActivityWrites_{httpActivityAudit_};
    std::mutex httpAuthorityMutex_;
    std::unique_ptr<MCPHTTPAuthority> httpAuthority_;
};

// Registers the MCP methods, which carry no request, and what each ended
// connection tells them.
void addMCPMethodHandlers(BridgeRequestHandlers& handlers, MCPMethodRequests& methods);

} // namespace quorvel
