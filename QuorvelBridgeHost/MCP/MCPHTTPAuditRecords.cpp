/*
 * Builds the audit record of one proxy event. Both builders start from the same helper for the
 * fields their records share, then attach the whole event, the grant it belongs to and a runtime
 * context. Nothing is kept between calls, so the order in which events arrive makes no difference
 * here.
 */
#include "QuorvelBridgeHost/MCP/MCPHTTPAuditRecords.hpp"

#include "KeysteadBridge/MCP/Activity/MCPHTTPActivityRecording.hpp"

#include <string>

namespace quorvel {

namespace {

constexpr std::string_view agentIDPrefix = "http:";
// Every HTTP tool call stands in the one session of the proxy.
constexpr std::string_view activitySessionID = "mcp-http";

// Takes its strings by value and moves them in: the callers pass copies out of a const event,
// which stays whole to be attached afterwards.
BridgeAuditRecord mcpProxyRecord(std::string itemId, std::string itemName, std::string approvedBy,
                                 platform::Date timestamp, std::string_view requestedCommand) {
    BridgeAuditRecord record;
    record.command = BridgeRequestType::mcpProxyActivity;
    record.itemId = std::move(itemId);
    record.itemName = std::move(itemName);
    record.approvedBy = std::move(approvedBy);
    record.timestamp = timestamp;
    record.requestedCommand = std::string(requestedCommand);
    return record;
}

} // namespace

BridgeAuditRecord recordMCPHTTPActivityAudit(const MCPHTTPActivityEvent& event) {
    BridgeAuditRecord record =
        mcpProxyRecord(event.serverID, event.serverName, std::string(rawValue(event.outcome)),
                       event.recordedAt, mcpHTTPActivityRequestedCommand);
    record.mcpHTTPEvent = event;
    // The event can name several grants but this field holds one; the full list stays in the
    // attached event.
    record.agentJITGrantID = MCPHTTPActivityRecording::leadingGrantID(event.grantIDs);
    const std::string callIdentifier = MCPHTTPActivityRecording::callIdentifier(event);
    record.agentRuntimeContext =
        AgentRuntimeContext(event.attribution, std::string(activitySessionID), callIdentifier,
                            std::string(agentIDPrefix) + event.serverName, std::string(mcpHTTPAgentType),
                            callIdentifier, AgentAttributionConfidence::ambiguous);
    return record;
}

BridgeAuditRecord recordMCPHTTPGrantLifecycleAudit(const MCPHTTPGrantAuditEvent& event) {
    BridgeAuditRecord record = mcpProxyRecord(event.serverID, event.serverName, event.reason,
                                              event.recordedAt, mcpHTTPGrantLifecycleRequestedCommand);
    record.mcpHTTPGrantEvent = event;
    record.agentJITGrantID = event.grantID;
    // Unlike a tool call's record, this one carries the grant's own session, and no call
    // identifier, since the event describes a grant and not a call.
    record.agentRuntimeContext = AgentRuntimeContext(
        event.client, event.sessionID, std::nullopt, std::string(agentIDPrefix) + event.serverName,
        std::string(mcpHTTPAgentType), std::nullopt, AgentAttributionConfidence::ambiguous);
    return record;
}

} // namespace quorvel
