#pragma once

#include "QuorvelBridgeHost/Grants/AgentJITScopeResolution.hpp"

#include "KeysteadBridge/Agent/AgentJITApprovalDescriptor.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Small pure helpers the preflight and its approval steps share.
namespace quorvel {

struct AgentJITApprovalRequestFacts {
    std::int64_t requestIssuedAtMilliseconds = 0;
    std::int64_t grantExpiresAtMilliseconds = 0;
    AgentJITCallerFingerprint callerFingerprint;
    std::vector<AgentJITCapability> capabilities;
    std::optional<EnvironmentAccessScope> environmentScope;
    std::optional<std::string> mcpUpstreamName;
    std::optional<std::string> mcpUpstreamCommand;
    std::optional<std::string> mcpToolName;
    std::optional<AgentJITMCPToolPolicy> mcpToolPolicy;
    std::optional<AgentRuntimeContext> agentRuntimeContext;
    // Quorvel's own MCP server's: the command it runs with the values.
    std::optional<std::string> servedCommand = std::nullopt;
};

// One descriptor per pending scope, in order, always over the exact items
// resolved (never a folder), whatever kind of reference found them.
std::vector<AgentJITApprovalDescriptor>
agentJITApprovalDescriptors(const AgentJITApprovalRequestFacts& request,
                            const std::vector<AgentJITScopeResolution>& pendingResolutions);

// "", " Environment: Default environment." or " Environment: <name>.".
std::string agentJITEnvironmentApprovalSuffix(const std::optional<EnvironmentAccessScope>& environmentScope);
// The MCP tool and upstream sentences with the workspace, each after a
// blank; "" when neither name is given.
std::string agentJITMCPApprovalSuffix(const std::optional<std::string>& mcpUpstreamName,
                                      const std::optional<std::string>& mcpToolName,
                                      const std::string& workspace);
// The trimmed label when it is a label, " [argv-sha256:", 64 lower-case
// hexadecimal digits and "]", at most 256 characters and free of control
// characters; none otherwise.
std::optional<std::string> validatedMCPUpstreamCommand(const std::optional<std::string>& command);

} // namespace quorvel
