#pragma once

#include "QuorvelBridgeHost/Audit/BridgeAuditAppend.hpp"
#include "QuorvelBridgeHost/Registry/BridgeRequestHandlers.hpp"
#include "QuorvelBridgeHost/Replies/AccessAnswer.hpp"
#include "QuorvelBridgeHost/Writes/ItemMethodRequests.hpp"

#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "KeysteadBridge/Agent/AgentJITGrantControlPayloads.hpp"
#include "KeysteadBridge/Audit/BridgeAuditRecord.hpp"
#include "KeysteadBridge/Caller/CallerIdentity.hpp"
#include "KeysteadWire/Envelope/BridgeRequest.hpp"

#include "Platform/Files/Date.hpp"

#include <functional>
#include <optional>
#include <string_view>

namespace quorvel {

// The stdio MCP proxy's report of one tool call, written to the audit log
// and then to the agent command history, where the MCP manager reads the
// calls the HTTP proxy makes too.
// Only a request whose agent context names the proxy is recorded; the
// write method has already applied the request policy, the agent rules and
// the CLI access switch.
class MCPProxyActivityRequest {
public:
    struct Dependencies {
        const platform::Clock& clock;
        // Throws when the record cannot be written.
        BridgeAuditSink audit;
        // Throws when the event cannot be appended; none keeps no history.
        std::function<void(const AgentCommandEvent&)> history{};
    };

    static constexpr std::string_view proxyAgentType = "quorvel-mcp";
    static constexpr std::string_view invalidPayloadMessage = "Invalid MCP proxy activity payload";
    static constexpr std::string_view restrictedMessage =
        "MCP proxy activity is restricted to the Quorvel MCP proxy";
    static constexpr std::string_view notRecordedMessage = "The call was not recorded";

    explicit MCPProxyActivityRequest(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

    // The reply to `request`, after the record is written.
    AccessAnswer handle(const BridgeRequest& request, const std::optional<CallerIdentity>& caller) const;

    static BridgeAuditRecord auditRecord(const MCPProxyActivityPayload& payload, const BridgeRequest& request,
                                         const std::optional<CallerIdentity>& caller, platform::Date now);
    // The call as the history holds the proxies' calls: one invocation's
    // later outcome takes the place of its start. The client is the agent
    // the proxy's parent (or host) process is, when it is a known one.
    static AgentCommandEvent commandEvent(const MCPProxyActivityPayload& payload,
                                          const BridgeRequest& request,
                                          const std::optional<CallerIdentity>& caller, platform::Date now);

private:
    Dependencies dependencies_;
};

// Registers mcpProxyActivity, which comes by addItem, behind its checks.
void addProxyActivityHandler(BridgeRequestHandlers& handlers, ItemMethodRequests& writes,
                             const MCPProxyActivityRequest& activity);

} // namespace quorvel
