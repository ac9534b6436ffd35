/*
 * Builds one activity event from a session and a tool call and passes it to the recording
 * function. The three public methods share event() and store() and differ only in what a failure
 * does: it becomes an error for the caller, is dropped, or leads to one more attempt.
 */
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPCallActivity.hpp"

#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPRouterErrorMapping.hpp"

#include <chrono>
#include <stdexcept>
#include <utility>

namespace quorvel {

MCPHTTPCallActivity::MCPHTTPCallActivity(std::function<void(const MCPHTTPActivityEvent&)> recordHTTPActivity,
                                         std::shared_ptr<MCPHTTPRouterSessionTable> table)
    : recordHTTPActivity_(std::move(recordHTTPActivity)), table_(std::move(table)) {}

MCPHTTPActivityEvent MCPHTTPCallActivity::event(const Session& session, const std::string& tool,
                                                const platform::Uuid& activityID, Outcome outcome,
                                                const std::optional<std::string>& reason) {
    MCPHTTPActivityEvent event;
    // The ID comes from the caller, so several records, such as those of a call's stages, can
    // carry the same one.
    event.id = activityID;
    event.recordedAt = std::chrono::system_clock::now();
    event.serverID = session->server.id;
    event.serverName = session->server.displayName;
    event.workspacePath = session->server.identity.workspacePath;
    event.toolName = tool;
    event.outcome = outcome;
    event.attribution = std::string(rawValue(session->principal.binding.client));
    {
        // The grant is the field that admit replaces while calls run, hence the lock. It is
        // released before store(), so the recording function does not run under the table's mutex.
        // Without a grant, grantIDs keeps its default.
        std::lock_guard lock(table_->mutex);
        if (session->grant) {
            event.grantIDs = {session->grant->id};
        }
    }
    event.transport = MCPUpstreamTransport::streamableHTTP;
    event.reasonCode = reason;
    return event;
}

void MCPHTTPCallActivity::store(const MCPHTTPActivityEvent& event) {
    if (!recordHTTPActivity_) {
        // Does not reach the callers of this class: each recording method catches it like a failed
        // write.
        throw std::logic_error("the MCP proxy has no activity record");
    }
    recordHTTPActivity_(event);
}

void MCPHTTPCallActivity::recordWithReason(const Session& session, const std::string& tool,
                                           const platform::Uuid& activityID, Outcome outcome,
                                           const std::optional<std::string>& reason) {
    try {
        // Building the event is inside the try as well, so a failure there is also reported as
        // auditUnavailable.
        store(event(session, tool, activityID, outcome, reason));
    } catch (...) {
        MCPHTTPRouterErrorMapping::fail(MCPManagementError::Case::auditUnavailable);
    }
}

void MCPHTTPCallActivity::recordQuietly(const Session& session, const std::string& tool,
                                        const platform::Uuid& activityID, Outcome outcome,
                                        const std::optional<std::string>& reason) {
    try {
        store(event(session, tool, activityID, outcome, reason));
    } catch (...) {
        // The caller's answer does not depend on this record.
    }
}

void MCPHTTPCallActivity::recordOutcome(const Session& session, const std::string& tool,
                                        const platform::Uuid& activityID, Outcome outcome) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            // Built anew on each pass, so a second attempt carries its own time and the grant held
            // by then, under the same activity ID.
            store(event(session, tool, activityID, outcome, std::nullopt));
            // Leaves after the first success; the second pass runs only when the first one threw.
            return;
        } catch (...) {
            // Tried once more below; a second failure is dropped.
        }
    }
}

} // namespace quorvel
