#include "QuorvelBridgeHost/MCP/MCPManagementAuditRequest.hpp"

#include "QuorvelBridgeHost/MCP/MCPRequestChecks.hpp"
#include "QuorvelBridgeHost/MCPEndpoint/MCPManagerEndpointRegistry.hpp"
#include "QuorvelBridgeHost/MCPManagement/MCPManagementOperationStore.hpp"

#include "KeysteadBridge/MCP/Management/MCPManagementAuditStore.hpp"

#include "Platform/Log/Log.hpp"

#include <exception>

namespace quorvel {

std::optional<MCPManagementAuditRequest::Refusal>
MCPManagementAuditRequest::record(const std::optional<platform::SecretBytes>& data,
                                  const std::optional<CallerIdentity>& caller) const {
    if (!MCPManagerEndpointRegistry::isApp(caller)) {
        return Refusal{BridgeErrorCode::policyDenied, restrictedMessage};
    }
    const std::optional<MCPManagementAuditEvent> event = MCPRequestChecks::managementAuditEvent(data);
    if (!event) {
        return Refusal{BridgeErrorCode::policyDenied, restrictedMessage};
    }
    try {
        MCPManagementAuditStore journal = MCPManagementAuditStore::standard();
        recordMCPManagementAudit(*event, caller, dependencies_.auditLogger, journal);
    } catch (const std::exception& error) {
        // The app does not apply a change whose intent went unrecorded, so
        // the reason only needs to reach the bridge's own log.
        static const platform::Log log("MCPManagementAuditRequest");
        log.error(std::string("Management audit failed: ") + error.what());
        return Refusal{BridgeErrorCode::appUnavailable, unavailableMessage};
    }
    return std::nullopt;
}

} // namespace quorvel
