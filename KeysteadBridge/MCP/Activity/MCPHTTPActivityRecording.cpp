#include "KeysteadBridge/MCP/Activity/MCPHTTPActivityRecording.hpp"

#include "KeysteadBridge/Activity/AgentCommandRedactor.hpp"

#include <algorithm>

namespace quorvel {

namespace MCPHTTPActivityRecording {

std::string callIdentifier(const MCPHTTPActivityEvent& event) {
    return std::string(callIdentifierPrefix) + event.id.uppercaseString();
}

std::optional<platform::Uuid> leadingGrantID(const std::vector<platform::Uuid>& grantIDs) {
    // Byte order is the order of the canonical text, and the first of equal
    // identifiers is the one kept.
    const auto first = std::min_element(grantIDs.begin(), grantIDs.end());
    if (first == grantIDs.end()) {
        return std::nullopt;
    }
    return *first;
}

} // namespace MCPHTTPActivityRecording

AgentCommandEvent AgentCommandEvent::fromMCPHTTPActivity(const MCPHTTPActivityEvent& event) {
    using Redactor = AgentCommandRedactor;
    // Calls to a stdio server are credited to the stdio proxy; every other
    // transport, and none, is the HTTP proxy's.
    const bool stdio = event.transport == MCPUpstreamTransport::stdio;
    const std::string callIdentifier = MCPHTTPActivityRecording::callIdentifier(event);

    AgentCommandEvent command;
    command.id = event.id;
    command.recordedAt = event.recordedAt;
    command.agentPlatform = Redactor::bounded(event.attribution, 512);
    if (!stdio) {
        command.sessionID = Redactor::bounded(std::string("mcp-http"), 512);
    }
    command.turnID = Redactor::bounded(callIdentifier, 512);
    command.agentID = Redactor::bounded((stdio ? "proxy:" : "http:") + event.serverName, 512);
    command.agentType = Redactor::bounded(std::string("quorvel-mcp"), 512);
    command.toolUseID = Redactor::bounded(callIdentifier, 512);
    command.agentJITGrantID = MCPHTTPActivityRecording::leadingGrantID(event.grantIDs);
    command.captureSource = AgentCommandCaptureSource::mcpProxy;
    command.workingDirectory = Redactor::bounded(event.workspacePath, 2048);
    command.executable = Redactor::bounded(event.serverName, 1024);
    command.arguments = Redactor::redactedArguments({"mcp-tool", event.toolName});
    command.command = Redactor::redactedCommand(std::string(stdio ? "MCP tool" : "MCP HTTP tool"));
    // The two outcomes the proxy alone knows have no history counterpart.
    command.mcpProxyOutcome = parseMCPProxyCallOutcome(rawValue(event.outcome));
    command.mcpProxyErrorCode = Redactor::bounded(event.reasonCode, 64);
    if (!event.grantIDs.empty()) {
        command.mcpProxyGrantIDs = event.grantIDs;
    }
    return command;
}

} // namespace quorvel
