#pragma once

#include "KeysteadBridge/Agent/AgentJITGrant.hpp"
#include "KeysteadBridge/MCP/Management/MCPManagementOperation.hpp"

#include "Platform/Files/Uuid.hpp"

#include <functional>
#include <vector>

namespace quorvel {

// The bridge's agent grants as the manager reaches them: the stdio proxy
// obtains its children's grants there, so the manager lists and revokes
// them there too. Both calls block until the bridge answers.
struct MCPManagerAgentGrants {
    // The grants in force, in the bridge's order; throws what the bridge
    // call throws.
    std::function<std::vector<AgentJITGrant>()> active{};
    // Revoking one also stops the child the proxy started for it.
    std::function<void(const platform::Uuid&)> revoke{};
};

// Whether the stdio proxy obtained the grant for one of its children.
bool isMCPStdioProxyGrant(const AgentJITGrant& grant);

// The portal's row of a stdio proxy grant; the server named by the
// runtime context's agent id, its workspace by the working directory the
// caller had.
MCPManagerGrantView mcpStdioGrantView(const AgentJITGrant& grant);

} // namespace quorvel
