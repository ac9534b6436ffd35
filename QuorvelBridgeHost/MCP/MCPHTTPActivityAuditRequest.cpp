#include "QuorvelBridgeHost/MCP/MCPHTTPActivityAuditRequest.hpp"

#include "QuorvelBridgeHost/MCP/MCPHTTPAuditRecords.hpp"
#include "QuorvelBridgeHost/MCP/MCPRequestChecks.hpp"

#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "KeysteadBridge/Audit/BridgeAuditRecord.hpp"
#include "KeysteadBridge/MCP/Activity/MCPHTTPActivityRecording.hpp"

#include "Platform/Log/Log.hpp"

#include <exception>
#include <string>

namespace quorvel {

std::optional<MCPHTTPActivityAuditRequest::Refusal>
MCPHTTPActivityAuditRequest::record(const std::optional<platform::SecretBytes>& data,
                                    const std::optional<CallerIdentity>& caller) const {
    if (!dependencies_.isApp(caller)) {
        return Refusal{BridgeErrorCode::policyDenied, restrictedMessage};
    }
    const std::optional<MCPHTTPActivityEvent> event = MCPRequestChecks::httpActivityEvent(data);
    if (!event) {
        return Refusal{BridgeErrorCode::policyDenied, restrictedMessage};
    }
    static const platform::Log log("MCPHTTPActivityAuditRequest");
    try {
        dependencies_.auditLogger.append(recordMCPHTTPActivityAudit(*event), true);
    } catch (const std::exception& error) {
        // The app keeps the call as unconfirmed evidence, so the reason
        // only needs to reach the bridge's own log.
        log.error(std::string("HTTP activity audit failed: ") + error.what());
        return Refusal{BridgeErrorCode::appUnavailable, unavailableMessage};
    }
    try {
        AgentCommandHistoryStore history = AgentCommandHistoryStore::standard();
        history.append(AgentCommandEvent::fromMCPHTTPActivity(*event));
    } catch (const std::exception& error) {
        log.error(std::string("HTTP activity history failed: ") + error.what());
        return Refusal{BridgeErrorCode::appUnavailable, unavailableMessage};
    }
    return std::nullopt;
}

} // namespace quorvel
