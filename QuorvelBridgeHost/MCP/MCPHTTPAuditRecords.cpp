#include "QuorvelBridgeHost/MCP/MCPHTTPAuditRecords.hpp"

#include "KeysteadBridge/MCP/MCPHTTPActivityRecording.hpp"

#include "Platform/Files/Json.hpp"

#include <string>

namespace quorvel {

namespace json = platform::json;

namespace {

constexpr std::string_view agentIDPrefix = "http:";
// Every HTTP tool call stands in the one session of the proxy.
constexpr std::string_view activitySessionID = "mcp-http";

// The lifecycle event is carried as the authority wrote it: its texts as
// texts, its dates in the form of the document it came in (numbers of
// seconds since 2001 from the authority's state, ISO-8601 from the log).
// The builder cannot refuse an event, so a value of another type reads as
// nothing.
std::optional<std::string> textOf(const json::Json& event, std::string_view key) {
    try {
        return json::optionalString(event, key);
    } catch (const json::JsonError&) {
        return std::nullopt;
    }
}

std::optional<platform::Uuid> uuidOf(const json::Json& event, std::string_view key) {
    const std::optional<std::string> text = textOf(event, key);
    return text ? platform::Uuid::parse(*text) : std::nullopt;
}

platform::Date dateOf(const json::Json& event, std::string_view key) {
    try {
        if (const auto seconds = json::optionalReferenceDate(event, key)) {
            return *seconds;
        }
    } catch (const json::JsonError&) {
        if (const auto text = textOf(event, key)) {
            return platform::parseISO8601(*text, platform::FractionalSeconds::accepted)
                .value_or(platform::Date{});
        }
    }
    return {};
}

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
    record.agentJITGrantID = MCPHTTPActivityRecording::leadingGrantID(event.grantIDs);
    const std::string callIdentifier = MCPHTTPActivityRecording::callIdentifier(event);
    record.agentRuntimeContext =
        AgentRuntimeContext(event.attribution, std::string(activitySessionID), callIdentifier,
                            std::string(agentIDPrefix) + event.serverName, std::string(mcpHTTPAgentType),
                            callIdentifier, AgentAttributionConfidence::ambiguous);
    return record;
}

BridgeAuditRecord recordMCPHTTPGrantLifecycleAudit(const MCPHTTPGrantAuditEvent& event) {
    const json::Json& fields = event.fields();
    const std::string serverName = textOf(fields, "serverName").value_or("");
    BridgeAuditRecord record = mcpProxyRecord(
        textOf(fields, "serverID").value_or(""), serverName, textOf(fields, "reason").value_or(""),
        dateOf(fields, "recordedAt"), mcpHTTPGrantLifecycleRequestedCommand);
    record.mcpHTTPGrantEvent = event;
    record.agentJITGrantID = uuidOf(fields, "grantID");
    record.agentRuntimeContext =
        AgentRuntimeContext(textOf(fields, "client"), textOf(fields, "sessionID"), std::nullopt,
                            std::string(agentIDPrefix) + serverName, std::string(mcpHTTPAgentType),
                            std::nullopt, AgentAttributionConfidence::ambiguous);
    return record;
}

} // namespace quorvel
