#pragma once

#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Files/Uuid.hpp"

#include <optional>
#include <string>

namespace quorvel {

// One tool call the stdio MCP proxy handled, as it reports it to the
// bridge. Every key is required on decoding except the two optional ones,
// which are left out when absent.
struct MCPProxyActivityPayload {
    std::string toolName;
    MCPProxyCallOutcome outcome = MCPProxyCallOutcome::started;
    platform::Uuid invocationID;
    std::optional<platform::Uuid> grantID;
    std::string upstreamName;
    std::optional<std::string> workspaceRoot;

    platform::json::Json toJson() const;
    // Throws platform::json::JsonError.
    static MCPProxyActivityPayload fromJson(const platform::json::Json& value);
    friend bool operator==(const MCPProxyActivityPayload&, const MCPProxyActivityPayload&) = default;
};

// The bridge's answer: the call is in the audit log.
struct MCPProxyActivityResultPayload {
    bool recorded = false;

    platform::json::Json toJson() const;
    static MCPProxyActivityResultPayload fromJson(const platform::json::Json& value);
    friend bool operator==(const MCPProxyActivityResultPayload&,
                           const MCPProxyActivityResultPayload&) = default;
};

} // namespace quorvel
