#pragma once

#include "KeysteadBridge/Agent/AgentJITGrant.hpp"
#include "KeysteadBridge/Agent/MCPProxyCallOutcome.hpp"

#include "Platform/Files/JsonFwd.hpp"
#include "Platform/Files/Uuid.hpp"

#include <optional>
#include <string>
#include <vector>

// The bodies the app and the MCP proxy exchange with the bridge to look at,
// end and extend agent JIT grants, and the proxy's report of one tool call.
// Every key is written (the two optional ones of the activity report only
// when set) and every other key is required when reading.
namespace quorvel {

// The grants in force, and those that no longer are.
struct AgentJITGrantSnapshotPayload {
    std::vector<AgentJITGrant> active;
    std::vector<AgentJITGrant> history;

    Json toJson() const;
    static AgentJITGrantSnapshotPayload fromJson(const Json& value);

    friend bool operator==(const AgentJITGrantSnapshotPayload&,
                           const AgentJITGrantSnapshotPayload&) = default;
};

struct AgentJITGrantRevokePayload {
    platform::Uuid id;

    Json toJson() const;
    static AgentJITGrantRevokePayload fromJson(const Json& value);

    friend bool operator==(const AgentJITGrantRevokePayload&, const AgentJITGrantRevokePayload&) = default;
};

// What a revocation of one grant, or of all of them, ended.
struct AgentJITGrantMutationPayload {
    std::vector<platform::Uuid> revokedGrantIDs;

    Json toJson() const;
    static AgentJITGrantMutationPayload fromJson(const Json& value);

    friend bool operator==(const AgentJITGrantMutationPayload&,
                           const AgentJITGrantMutationPayload&) = default;
};

struct AgentJITGrantRenewPayload {
    platform::Uuid id;

    Json toJson() const;
    static AgentJITGrantRenewPayload fromJson(const Json& value);

    friend bool operator==(const AgentJITGrantRenewPayload&, const AgentJITGrantRenewPayload&) = default;
};

// The grant as stored after its renewal.
struct AgentJITGrantRenewalPayload {
    AgentJITGrant grant;

    Json toJson() const;
    static AgentJITGrantRenewalPayload fromJson(const Json& value);

    friend bool operator==(const AgentJITGrantRenewalPayload&, const AgentJITGrantRenewalPayload&) = default;
};

// One tool call the MCP proxy handled.
struct MCPProxyActivityPayload {
    std::string toolName;
    MCPProxyCallOutcome outcome = MCPProxyCallOutcome::started;
    platform::Uuid invocationID;
    std::optional<platform::Uuid> grantID;
    std::string upstreamName;
    std::optional<std::string> workspaceRoot;

    MCPProxyActivityPayload() = default;
    MCPProxyActivityPayload(std::string toolName, MCPProxyCallOutcome outcome, platform::Uuid invocationID,
                            std::optional<platform::Uuid> grantID, std::string upstreamName,
                            std::optional<std::string> workspaceRoot)
        : toolName(std::move(toolName)), outcome(outcome), invocationID(invocationID), grantID(grantID),
          upstreamName(std::move(upstreamName)), workspaceRoot(std::move(workspaceRoot)) {}

    Json toJson() const;
    static MCPProxyActivityPayload fromJson(const Json& value);

    friend bool operator==(const MCPProxyActivityPayload&, const MCPProxyActivityPayload&) = default;
};

struct MCPProxyActivityResultPayload {
    bool recorded = false;

    Json toJson() const;
    static MCPProxyActivityResultPayload fromJson(const Json& value);

    friend bool operator==(const MCPProxyActivityResultPayload&,
                           const MCPProxyActivityResultPayload&) = default;
};

} // namespace quorvel
