#pragma once

#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "KeysteadBridge/Activity/AgentSessionGrouping.hpp"
#include "KeysteadBridge/Findings/AgentCommandFinding.hpp"

#include "Platform/Files/JsonFwd.hpp"

#include <vector>

namespace quorvel {

// The command journal as one document for review: its events oldest first,
// the findings in their order with their summary, and the agent sessions.
struct AgentCommandHistoryExport {
    std::vector<AgentCommandEvent> events;
    std::vector<AgentCommandFinding> findings;
    AgentCommandFindingSummary summary;
    std::vector<AgentSessionExportSummary> sessions;

    // Events by time alone (ties keep their order), findings sorted and
    // counted, sessions as given.
    AgentCommandHistoryExport(std::vector<AgentCommandEvent> events,
                              std::vector<AgentCommandFinding> findings,
                              std::vector<AgentSessionExportSummary> sessions);
    AgentCommandHistoryExport() = default;

    platform::json::Json toJson() const;
    // "sessions" may be missing; one element that does not read fails it all.
    static AgentCommandHistoryExport fromJson(const platform::json::Json& json);
    bool operator==(const AgentCommandHistoryExport&) const = default;
};

} // namespace quorvel
