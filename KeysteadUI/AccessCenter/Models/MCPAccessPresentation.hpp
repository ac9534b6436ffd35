#pragma once

#include "KeysteadUI/AccessCenter/Models/AccessCenterWorkspaceOptions.hpp"

#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "KeysteadBridge/Agent/AgentJITGrant.hpp"

#include "Platform/Files/JsonFwd.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// Who an MCP grant is for, as the activity export names it.
struct MCPAccessExportMetadata {
    std::string source = "quorvel-mcp";
    std::string clientLabel;
    std::optional<std::string> upstreamName;
    // "mcp:" and the session's UUID, upper case.
    std::string sessionID;
    // "mcp-call:" and the tool call's UUID, upper case.
    std::optional<std::string> invocationID;
    std::vector<std::string> invocationIDs;

    platform::json::Json toJson() const;
    // The required keys must be there with their types; the optional ones
    // may be missing. Other keys are ignored. Throws JsonError.
    static MCPAccessExportMetadata fromJson(const platform::json::Json& json);

    friend bool operator==(const MCPAccessExportMetadata&, const MCPAccessExportMetadata&) = default;
};

// The labels of a grant that came through the app's own MCP client.
struct MCPAccessPresentation {
    std::string requesterLabel;
    // "MCP Admission", "MCP proxy" or "Quorvel MCP".
    std::string badgeLabel;
    std::string instanceLabel;
    std::optional<std::string> invocationLabel;
    bool isAdmissionGrant = false;
    MCPAccessExportMetadata exportMetadata;

    // None for a grant of a directly calling agent.
    static std::optional<MCPAccessPresentation> make(const AgentJITGrant& grant);

    friend bool operator==(const MCPAccessPresentation&, const MCPAccessPresentation&) = default;
};

// The upstream server an MCP proxy agent id ("proxy:<name>") names.
std::optional<std::string> proxyUpstreamName(const std::optional<std::string>& agentID);
// Whether a grant belongs to the source; every grant is of exactly one of
// the three sources other than all.
bool grantMatchesSource(const AgentJITGrant& grant, MCPGrantSourceFilter source);
bool isAdmissionOnly(const AgentJITGrant& grant);

// The MCP proxy's command events, as the Access Center words them.
std::optional<std::string> mcpToolName(const AgentCommandEvent& event);
std::string mcpCallOutcomeText(const AgentCommandEvent& event);
// One line that never holds an argument's value.
std::string redactedCommandSummary(const AgentCommandEvent& event);
// "Killed" or "Child exited" for an admission whose child ended.
std::optional<std::string> admissionChildStateText(const AgentJITGrant& grant,
                                                   const std::vector<AgentCommandEvent>& events);
// "Last used " and the time; none for admissions and unused grants.
std::optional<std::string> lastUseText(const AgentJITGrant& grant);

} // namespace quorvel
