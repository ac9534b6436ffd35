/*
 * Recognises the agent grants that belong to the stdio proxy by the prefix of their agent id, and
 * turns such a grant into a row for the portal. The conversion does not test the prefix itself, so
 * a caller filters with the predicate first.
 */
#include "Quorvel/MCPManager/MCPManagerStdioGrants.hpp"

#include "Quorvel/MCPManager/MCPManagerSources.hpp"

#include "KeysteadBridge/Agent/AgentRuntimeContext.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPUpstreamModel.hpp"

#include <string_view>

namespace quorvel {

namespace {

constexpr std::string_view proxyAgentPrefix = "proxy:";

} // namespace

bool isMCPStdioProxyGrant(const AgentJITGrant& grant) {
    return grant.agentRuntimeContext && grant.agentRuntimeContext->agentID() &&
           grant.agentRuntimeContext->agentID()->starts_with(proxyAgentPrefix);
}

MCPManagerGrantView mcpStdioGrantView(const AgentJITGrant& grant) {
    MCPManagerGrantView view;
    // The length test keeps substr from throwing on a shorter id; an id of just the prefix gives
    // an empty server name.
    if (grant.agentRuntimeContext && grant.agentRuntimeContext->agentID() &&
        grant.agentRuntimeContext->agentID()->size() >= proxyAgentPrefix.size()) {
        view.serverName = grant.agentRuntimeContext->agentID()->substr(proxyAgentPrefix.size());
    }
    view.id = grant.id;
    view.clientLabel = grant.agentName;
    view.expiresAt = grant.expiresAt;
    view.transport = MCPUpstreamTransport::stdio;
    // Without a working directory the path and both ids stay unset, and only the label says so.
    if (const auto& directory = grant.callerFingerprint.workingDirectory) {
        // The path as the caller recorded it names the workspace; the
        // server's id is the one its declaration has, from the clean path.
        view.workspacePath = *directory;
        view.serverID = mcpStableID(standardizedPath(*directory), view.serverName);
        view.workspaceID = MCPManagerSources::workspaceID(*directory);
        view.scopeLabel = "STDIO child";
    } else {
        view.scopeLabel = "Unknown workspace";
    }
    return view;
}

} // namespace quorvel
