#pragma once

#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "KeysteadBridge/MCP/Activity/MCPActivityEvidenceBuffer.hpp"
#include "KeysteadBridge/MCP/Activity/MCPActivityRecords.hpp"
#include "KeysteadBridge/MCP/Management/MCPManagementAuditStore.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// One page of MCP activity built from the raw evidence: the proxy's calls
// in the agent command history, the calls the bridge has not confirmed yet
// (the app's evidence buffer) and the management journal. Each call and
// each management operation becomes one row; the page says how complete it
// is, so a source that could not be read is named instead of looking empty.
// Keeps no state.
namespace quorvel::MCPActivityProjection {

inline constexpr std::string_view commandHistorySource = "commandHistory";
inline constexpr std::string_view managementJournalSource = "managementJournal";

using CommandHistoryLoader = std::function<std::vector<AgentCommandEvent>()>;
using ManagementEventLoader = std::function<std::vector<MCPManagementAuditEvent>()>;
using JournalLoader = std::function<MCPManagementAuditSnapshot()>;

// Never fails: a loader that throws only makes its source count as failed.
// The journal loader, when given, is read instead of the management-event
// loader. Each loader runs once, on the caller's thread.
MCPActivityPage loadPage(const CommandHistoryLoader& commandHistory,
                         const ManagementEventLoader& managementEvents, const JournalLoader& journal,
                         const std::vector<MCPHTTPActivityEvent>& bufferedEvents, bool bufferOverflow,
                         const MCPActivityQuery& query, platform::Date now);

MCPActivityPage project(const std::vector<AgentCommandEvent>& commandEvents,
                        const std::vector<MCPManagementAuditEvent>& managementEvents,
                        const std::vector<MCPHTTPActivityEvent>& bufferedEvents, bool bufferOverflow,
                        const std::vector<std::string>& failedSources, bool journalPruned,
                        const MCPActivityQuery& query, platform::Date now);

// The opaque position after a row: its instant in ISO-8601 with
// milliseconds, "|", its id in upper-case canonical text.
std::string cursorText(const MCPActivityRecord& row);

} // namespace quorvel::MCPActivityProjection
