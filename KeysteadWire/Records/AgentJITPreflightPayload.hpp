#pragma once

#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Envelope/BridgeContext.hpp"
#include "KeysteadWire/Envelope/BridgeErrorPayload.hpp"
#include "KeysteadWire/Records/EnvironmentAccessScope.hpp"

#include "Platform/Files/Uuid.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The body and reply of agentJITPreflight and directCLIPreflight, through
// which a coding agent, a paired terminal or the MCP proxy asks for grants
// before it runs a command.
namespace quorvel {

// One item, or every CLI-enabled item of a kind within a folder scope.
struct AgentJITPreflightReference {
    // "password", "api-key", "cert" or "certificate", "note", "ssh".
    std::string type;
    // Identifier or name; blank for every CLI-enabled item of the kind.
    std::string query;
    std::optional<std::string> folderPath;
    // Read as true when missing; always written.
    bool isFolderScoped = true;

    Json toJson() const;
    static AgentJITPreflightReference fromJson(const Json& value);

    friend bool operator==(const AgentJITPreflightReference&, const AgentJITPreflightReference&) = default;
};

// What the MCP proxy's policy says of one tool call.
enum class AgentJITMCPToolPolicy { allow, approve };

std::string_view rawValue(AgentJITMCPToolPolicy policy) noexcept;
std::optional<AgentJITMCPToolPolicy> agentJITMCPToolPolicyFromRawValue(std::string_view text) noexcept;

struct AgentJITPreflightPayload {
    static constexpr std::string_view invalidPayloadMessage = "Invalid JIT preflight payload";
    static constexpr std::string_view unsupportedCommandMessage =
        "Agent JIT preflight requires requestedCommand 'exec' or 'list'";
    static constexpr std::string_view commandMismatchMessage =
        "Agent JIT preflight payload requestedCommand must match the request context";

    // "exec" or "list".
    std::string requestedCommand;
    std::vector<AgentJITPreflightReference> references;
    std::optional<EnvironmentAccessScope> environmentScope;
    std::optional<std::string> mcpUpstreamName;
    // The upstream server's command line bound to its argument digest.
    std::optional<std::string> mcpUpstreamCommand;
    std::optional<std::string> mcpToolName;
    // Lenient: a text other than a known policy reads as none.
    std::optional<AgentJITMCPToolPolicy> mcpToolPolicy;
    // Read as false when missing; always written.
    bool mcpAdmissionRequested = false;
    std::optional<platform::Uuid> mcpToolApprovalID;

    // Asks for a one-time approval of one MCP tool invocation: "exec" with no
    // references, no environment scope, no admission, policy "approve" and an
    // approval identifier.
    bool isToolApprovalRequest() const noexcept;

    Json toJson() const;
    static AgentJITPreflightPayload fromJson(const Json& value);

    friend bool operator==(const AgentJITPreflightPayload&, const AgentJITPreflightPayload&) = default;
};

struct AgentJITPreflightResultPayload {
    // The grants that cover the request, new or already active; empty for a
    // tool approval.
    std::vector<platform::Uuid> grantIDs;
    std::optional<platform::Uuid> mcpToolApprovalID;

    Json toJson() const;
    static AgentJITPreflightResultPayload fromJson(const Json& value);

    friend bool operator==(const AgentJITPreflightResultPayload&,
                           const AgentJITPreflightResultPayload&) = default;
};

} // namespace quorvel
