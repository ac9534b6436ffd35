#pragma once

#include "KeysteadBridge/Agent/AgentJITCallerFingerprint.hpp"
#include "KeysteadBridge/Agent/AgentJITGrant.hpp"
#include "KeysteadBridge/Agent/AgentRuntimeContext.hpp"
#include "KeysteadWire/Records/AgentJITPreflightPayload.hpp"
#include "KeysteadWire/Records/EnvironmentAccessScope.hpp"

#include "Platform/Files/Uuid.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// One line of an approval panel's item list, cleaned for display.
struct AgentJITApprovalItem {
    platform::Uuid id;
    // "API key", "Certificate", "Note", "Password", "SSH key" or "Vault
    // item".
    std::string type;
    // "Unnamed item" when blank or holding a control character.
    std::string name;
    // "Root" when blank or holding a control character; none when the
    // request named no folder.
    std::optional<std::string> folderPath;

    friend bool operator==(const AgentJITApprovalItem&, const AgentJITApprovalItem&) = default;
};

// What one approval is about, frozen when the approval is asked for. Lives
// only in memory between a request and its approval.
struct AgentJITApprovalDescriptor {
    AgentJITCallerFingerprint callerFingerprint;
    // Each once, sorted by raw value.
    std::vector<AgentJITCapability> capabilities;
    AgentJITResourceScope resourceScope;
    std::optional<EnvironmentAccessScope> environmentScope;
    std::vector<AgentJITApprovalItem> requestedItems;
    std::int64_t requestIssuedAtMilliseconds = 0;
    std::int64_t grantExpiresAtMilliseconds = 0;
    std::optional<std::string> mcpUpstreamName;
    std::optional<std::string> mcpUpstreamCommand;
    std::optional<std::string> mcpToolName;
    std::optional<AgentJITMCPToolPolicy> mcpToolPolicy;
    bool isMCPToolApproval = false;
    std::optional<AgentRuntimeContext> agentRuntimeContext;
    // The workspace an MCP proxy serves, as it finds it; none for other
    // approvals, and where it cannot be told.
    std::optional<std::string> mcpWorkspacePath;
    // The command Quorvel's own MCP server asks the values for, which runs
    // inside that server's process: its own command line names only the
    // server. None for every other asker, whose command line is the run's.
    std::optional<std::string> servedCommand;

    struct Request {
        AgentJITCallerFingerprint callerFingerprint{};
        std::vector<AgentJITCapability> capabilities{};
        AgentJITResourceScope resourceScope{};
        std::optional<EnvironmentAccessScope> environmentScope{};
        std::vector<AgentJITGrantItemReference> requestedItems{};
        std::int64_t requestIssuedAtMilliseconds = 0;
        std::int64_t grantExpiresAtMilliseconds = 0;
        std::optional<std::string> mcpUpstreamName{};
        std::optional<std::string> mcpUpstreamCommand{};
        std::optional<std::string> mcpToolName{};
        std::optional<AgentJITMCPToolPolicy> mcpToolPolicy{};
        bool isMCPToolApproval = false;
        std::optional<AgentRuntimeContext> agentRuntimeContext{};
        std::optional<std::string> mcpWorkspacePath{};
        std::optional<std::string> servedCommand{};
    };
    // Cleans the texts and items for display; never fails. A runtime context
    // with nothing in it is dropped unless its attribution is ambiguous.
    static AgentJITApprovalDescriptor make(Request request);

    std::string callerDisplayName() const { return callerFingerprint.displayName(); }
    // The last component of the working directory; "/" without one.
    std::string workingDirectoryName() const;
    // What the approval names as its workspace: the last component of the
    // MCP proxy's workspace when there is one, else of the working
    // directory.
    std::string workspaceName() const;
    // Whole seconds from the request to the grant's expiry, never negative.
    std::int64_t grantLifetimeSeconds() const;
    // What a later request may reuse of this approval.
    std::string reuseLabel() const;

    friend bool operator==(const AgentJITApprovalDescriptor&, const AgentJITApprovalDescriptor&) = default;
};

} // namespace quorvel
