#pragma once

#include "Platform/Files/JsonFwd.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

struct AgentJITGrant;
struct AgentCommandEvent;
struct AgentLineageRecord;
class AgentRuntimeContext;

struct AgentSessionFilterOption {
    std::string sessionKey;
    std::string label;
    bool operator==(const AgentSessionFilterOption&) const = default;
};

struct AgentSessionGroup {
    std::string sessionKey;
    std::string title;
    std::vector<const AgentJITGrant*> grants; // in the order given
};

// One agent session of an activity export.
struct AgentSessionExportSummary {
    std::string sessionID;
    std::optional<std::string> platform;
    long long grantCount = 0;
    std::vector<std::string> subAgentTypes;

    platform::json::Json toJson() const;
    static AgentSessionExportSummary fromJson(const platform::json::Json& json);
    bool operator==(const AgentSessionExportSummary&) const = default;

    static std::vector<AgentSessionExportSummary> summaries(const std::vector<AgentJITGrant>& grants,
                                                            const std::vector<AgentCommandEvent>& commands,
                                                            const std::vector<AgentLineageRecord>& lineage);
};

// How grants fall into the agent sessions they were made in.
namespace AgentSessionGrouping {

inline constexpr std::string_view allSessionsFilter = "all-sessions";

// The session a context belongs to: its caller's when a sub-agent acts for
// a parent session (with high attribution only), else its own; none for a
// grant of the MCP proxy.
std::optional<std::string> sessionKey(const std::optional<AgentRuntimeContext>& context);
std::optional<std::string> sessionKey(const AgentJITGrant& grant);
bool isMCPContext(const std::optional<AgentRuntimeContext>& context);
std::vector<AgentSessionFilterOption> sessionFilterOptions(const std::vector<AgentJITGrant>& grants);
bool grantMatchesSessionFilter(const AgentJITGrant& grant, const std::optional<std::string>& filter);
std::vector<AgentSessionGroup> sessionGroups(const std::vector<AgentJITGrant>& grants,
                                             const std::vector<AgentLineageRecord>& lineage);
std::vector<AgentLineageRecord> lineageRecords(const std::optional<AgentRuntimeContext>& context,
                                               const std::vector<AgentLineageRecord>& lineage);
std::vector<std::string> subAgentTypes(std::string_view sessionKey,
                                       const std::vector<const AgentJITGrant*>& grants,
                                       const std::vector<const AgentCommandEvent*>& commands,
                                       const std::vector<AgentLineageRecord>& lineage);
std::vector<AgentSessionExportSummary> exportSummaries(const std::vector<AgentJITGrant>& grants,
                                                       const std::vector<AgentCommandEvent>& commands,
                                                       const std::vector<AgentLineageRecord>& lineage);

} // namespace AgentSessionGrouping

} // namespace quorvel
