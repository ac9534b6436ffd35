#pragma once

#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "KeysteadBridge/Agent/AgentJITGrant.hpp"
#include "KeysteadBridge/Audit/BridgeAuditRecord.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/JsonFwd.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

enum class MCPAccessTimelineKind {
    approved,
    executionObserved,
    executionOutcome,
    authorizedAccess,
    fileEvidence,
    networkEvidence,
    processEvidence,
    unavailable,
    revoked,
    expired
};
std::string_view rawValue(MCPAccessTimelineKind kind) noexcept;
std::optional<MCPAccessTimelineKind> mcpAccessTimelineKindFromRawValue(std::string_view text) noexcept;

// The activity pane's tab that holds an entry's evidence.
enum class MCPAccessTimelineDestination { authorization, commands, files, network, processTree };
std::string_view rawValue(MCPAccessTimelineDestination destination) noexcept;
std::optional<MCPAccessTimelineDestination>
mcpAccessTimelineDestinationFromRawValue(std::string_view text) noexcept;

// One line of an MCP grant's timeline: approval, each call tied to the
// grant and its outcome, each secret read under it, what evidence was
// kept, and its end.
struct MCPAccessTimelineEntry {
    std::string id;
    platform::Date timestamp{};
    MCPAccessTimelineKind kind = MCPAccessTimelineKind::approved;
    std::string title;
    std::optional<std::string> detail;
    std::optional<std::string> invocationID;
    std::optional<MCPAccessTimelineDestination> destination;

    // The evidence counted for the grant by the caller.
    struct EvidenceCounts {
        std::int64_t fileEvents = 0;
        std::int64_t networkRecords = 0;
        std::int64_t processTreeRuns = 0;
    };
    // Oldest first, equal times by id; none for a grant that did not come
    // through the app's MCP client.
    static std::optional<std::vector<MCPAccessTimelineEntry>>
    buildTimeline(const AgentJITGrant& grant, const std::vector<BridgeAuditRecord>& auditRecords,
                  const std::vector<AgentCommandEvent>& commandEvents, EvidenceCounts counts,
                  bool omitEvidence, platform::Date now);

    // "detail", "invocationID" and "destination" are left out when absent;
    // dates in ISO-8601. Reading needs the first four keys and known kinds
    // and destinations; throws JsonError.
    platform::json::Json toJson() const;
    static MCPAccessTimelineEntry fromJson(const platform::json::Json& json);

    friend bool operator==(const MCPAccessTimelineEntry&, const MCPAccessTimelineEntry&) = default;
};

// The approval entry's detail: folder; capabilities; environments;
// instance; approved by whom.
std::string mcpAccessApprovalDetail(const AgentJITGrant& grant);
// Whether a command event belongs to the grant: by its grant id, else by
// the MCP session and a shared tool-use or turn identifier.
bool isCorrelatedCommandEvent(const AgentCommandEvent& event, const AgentJITGrant& grant,
                              const std::vector<const BridgeAuditRecord*>& correlatedRecords);

} // namespace quorvel
