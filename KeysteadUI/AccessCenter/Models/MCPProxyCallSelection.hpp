#pragma once

#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "KeysteadBridge/MCP/HTTPAuthority/MCPHTTPAuthorityRecords.hpp"

#include <vector>

namespace quorvel {

// The MCP proxy's newest call in the journal: an event without an outcome
// counts, a child's start or exit does not. On equal times the greater id
// wins, so the choice never depends on the journal's order. None without
// one.
const AgentCommandEvent* latestMCPProxyCall(const std::vector<AgentCommandEvent>& events);
// The same among the calls that failed: an MCP error, a time-out, a
// cancellation, an unavailable upstream, a denial or a busy proxy.
const AgentCommandEvent* latestFailedMCPProxyCall(const std::vector<AgentCommandEvent>& events);

// Comes-before tests for stable sorts of the MCP integrations lists.
// HTTP grants newest first, those without a creation time last.
bool mcpHTTPGrantSummaryOrder(const MCPHTTPGrantSummary& a, const MCPHTTPGrantSummary& b);
// Proxy calls newest first, then by id text descending.
bool mcpProxyCallEventOrder(const AgentCommandEvent& a, const AgentCommandEvent& b);
// The calls under one HTTP grant newest first; equal times keep their
// journal order.
bool admissionGrantCallEventOrder(const AgentCommandEvent& a, const AgentCommandEvent& b);

} // namespace quorvel
