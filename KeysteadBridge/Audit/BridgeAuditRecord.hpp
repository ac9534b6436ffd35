#pragma once

#include "KeysteadBridge/Agent/AgentRuntimeContext.hpp"
#include "KeysteadBridge/Caller/CallerIdentity.hpp"
#include "KeysteadBridge/MCP/HTTPAuthority/MCPHTTPGrantAuditEvent.hpp"
#include "KeysteadBridge/MCP/Management/MCPAuditEvents.hpp"
#include "KeysteadBridge/SSHJIT/SSHJITAuditInfo.hpp"
#include "KeysteadWire/Activity/AgentArgumentMasking.hpp"
#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Envelope/BridgeRequestType.hpp"
#include "KeysteadWire/Envelope/WorkspaceRuntimeContext.hpp"
#include "KeysteadWire/Records/EnvironmentAccessScope.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// One process in the audit data of an SSH agent request.
struct SSHAgentProcessRef {
    std::int32_t pid = 0;
    std::string name;
    std::optional<std::string> path;

    Json toJson() const;
    static SSHAgentProcessRef fromJson(const Json& value);

    friend bool operator==(const SSHAgentProcessRef&, const SSHAgentProcessRef&) = default;
};

// The processes and host of one SSH agent request.
struct SSHAgentAuditInfo {
    // The process connected to the agent.
    std::optional<SSHAgentProcessRef> peer;
    // The process the agent credits with the request.
    std::optional<SSHAgentProcessRef> instigator;
    // The ancestors examined; always written, empty when there are none.
    std::vector<SSHAgentProcessRef> ancestry;
    std::optional<std::string> targetHost;
    std::optional<std::string> sessionScope;

    Json toJson() const;
    static SSHAgentAuditInfo fromJson(const Json& value);

    friend bool operator==(const SSHAgentAuditInfo&, const SSHAgentAuditInfo&) = default;
};

// One audited event: an access or change through the bridge, a step of the
// SSH agent, or an event of the MCP proxy or management plane. The audit log
// stores it as the "record" of one line; the line carries the version.
struct BridgeAuditRecord {
    // Texts that callers supply (commands, paths, process names and
    // arguments) are cut to this many bytes when a record is logged, with
    // cutMarker after what is kept, so a caller cannot swell the log.
    static constexpr std::size_t maximumCallerTextBytes = 4096;
    // Longer argument and ancestry lists keep their first entries and end
    // in a marker entry.
    static constexpr std::size_t maximumCallerListLength = 64;
    static constexpr std::string_view cutMarker = "…[cut]";

    BridgeRequestType command = BridgeRequestType::ping;
    // A vault item's or key's UUID text, or a label of the writer's choice
    // when no item is concerned.
    std::string itemId;
    std::optional<std::string> itemName;
    // The approval decision, or a fixed label of the writer.
    std::string approvedBy;
    platform::Date timestamp{};
    std::optional<CallerIdentity> caller;
    std::optional<std::string> requestedCommand;
    std::optional<std::string> fullCommand;
    std::optional<platform::Uuid> agentJITGrantID;
    std::optional<platform::Uuid> terminalPairingID;
    std::optional<AgentRuntimeContext> agentRuntimeContext;
    std::optional<WorkspaceRuntimeContext> workspaceContext;
    std::optional<EnvironmentAccessScope> environmentScope;
    std::optional<SSHAgentAuditInfo> sshAgent;
    std::optional<SSHJITAuditInfo> sshJIT;
    std::optional<MCPManagementAuditEvent> mcpManagementEvent;
    std::optional<MCPHTTPActivityEvent> mcpHTTPEvent;
    std::optional<MCPHTTPGrantAuditEvent> mcpHTTPGrantEvent;
    std::optional<std::string> callerWorkingDirectory;

    // The record as the log keeps it: caller-supplied texts and lists cut as
    // described above; everything else unchanged.
    BridgeAuditRecord cappedForLog() const;
    // Whether cappedForLog would cut anything, so that a record within the
    // bounds is logged without a copy.
    bool needsCapForLog() const;

    // The record with the command lines it carries (the one the tool ran,
    // and those of the caller's parent and host, an agent's own among them)
    // masked as the activity journals mask theirs: every value of `injected`
    // and what sensitive options and keys carry. None when there is nothing
    // to mask, so most records are logged as they are, without a copy.
    std::optional<BridgeAuditRecord> maskedForLog(const InjectedValues& injected = {}) const;

    // Dates as ISO-8601 text in whole seconds.
    Json toJson() const;
    static BridgeAuditRecord fromJson(const Json& value);

    friend bool operator==(const BridgeAuditRecord&, const BridgeAuditRecord&) = default;
};

} // namespace quorvel
