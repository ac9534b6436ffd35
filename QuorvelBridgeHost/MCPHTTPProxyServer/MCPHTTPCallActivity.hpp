#pragma once

#include "KeysteadBridge/MCP/Management/MCPRegistrySnapshot.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPRouterSessionTable.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quorvel {

// The activity records of a session's tool calls, as the app's activity
// store keeps them.
class MCPHTTPCallActivity {
public:
    using Session = MCPHTTPRouterSessionTable::Session;
    using Outcome = MCPHTTPActivityOutcome;

    MCPHTTPCallActivity(std::function<void(const MCPHTTPActivityEvent&)> recordHTTPActivity,
                        std::shared_ptr<MCPHTTPRouterSessionTable> table);

    // Stored once; throws MCPManagementError auditUnavailable when it cannot
    // be.
    void recordWithReason(const Session& session, const std::string& tool, const platform::Uuid& activityID,
                          Outcome outcome, const std::optional<std::string>& reason);
    // Stored once when it can be; the caller's answer does not depend on it.
    void recordQuietly(const Session& session, const std::string& tool, const platform::Uuid& activityID,
                       Outcome outcome, const std::optional<std::string>& reason);
    // A final outcome gets one retry with a fresh time.
    void recordOutcome(const Session& session, const std::string& tool, const platform::Uuid& activityID,
                       Outcome outcome);

private:
    MCPHTTPActivityEvent event(const Session& session, const std::string& tool,
                               const platform::Uuid& activityID, Outcome outcome,
                               const std::optional<std::string>& reason);
    void store(const MCPHTTPActivityEvent& event);

    std::function<void(const MCPHTTPActivityEvent&)> recordHTTPActivity_;
    std::shared_ptr<MCPHTTPRouterSessionTable> table_;
};

} // namespace quorvel
