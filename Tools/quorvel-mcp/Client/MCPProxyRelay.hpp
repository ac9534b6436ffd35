#pragma once

#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "KeysteadBridge/MCP/Common/MCPJSONRPCErrorCodes.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPUpstreamModel.hpp"

#include "Platform/Files/Uuid.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the stdio MCP proxy does with each line between an AI client and the
// server it fronts: the tool policy decides every tools/call before it
// reaches the server, the catalog the client sees holds only the tools it
// may call, and every call is followed until the server answers it. Lines
// are MCP's stdio framing: one JSON-RPC message per line.
namespace quorvel::mcpcli {

// One call the proxy reports.
struct MCPProxyCallEvent {
    std::string toolName;
    MCPProxyCallOutcome outcome = MCPProxyCallOutcome::started;
    platform::Uuid invocationID;

    friend bool operator==(const MCPProxyCallEvent&, const MCPProxyCallEvent&) = default;
};

// A line from the client, judged.
struct MCPProxyClientStep {
    enum class Kind {
        // Send `line` to the server.
        forward,
        // Answer the client with `line`; the server never sees the request.
        refuse,
        // Ask the person to approve this one call first (`toolName`,
        // `invocationID`), then `approved` or `refused`.
        askApproval,
    };
    Kind kind = Kind::forward;
    std::string line;
    std::string toolName;
    platform::Uuid invocationID;
    // Events to report now (a refusal's "denied", a cancellation).
    std::vector<MCPProxyCallEvent> events;
};

// A line from the server, with what it finished.
struct MCPProxyUpstreamStep {
    std::string line;
    std::vector<MCPProxyCallEvent> events;
};

class MCPProxyRelay {
public:
    explicit MCPProxyRelay(MCPUpstreamToolPolicy policy);

    MCPProxyClientStep fromClient(std::string_view line);
    // After an approval asked for by `fromClient`: the request to send on
    // and its "started", or the refusal with its "denied".
    MCPProxyClientStep approved(const MCPProxyClientStep& asked);
    MCPProxyClientStep refused(const MCPProxyClientStep& asked);
    MCPProxyUpstreamStep fromUpstream(std::string_view line);
    // The server went away: every call it had not answered.
    std::vector<MCPProxyCallEvent> abandonAll();

    // The refusal the client gets for request `id` (its JSON text); a
    // `message` in the place of the common one says why.
    static std::string rejection(std::string_view idText, int code,
                                 const std::optional<std::string>& message = std::nullopt);
    static constexpr int toolCallRefused = mcp_jsonrpc_error::toolCallRefused;
    static constexpr int invalidRequest = mcp_jsonrpc_error::invalidRequest;

private:
    struct Pending {
        std::string toolName;
        platform::Uuid invocationID;
        std::string line;
    };
    MCPProxyClientStep forwardCall(std::string idText, Pending pending);

    MCPUpstreamToolPolicy policy_;
    std::mutex mutex_;
    // By the JSON text of the request id.
    std::map<std::string, Pending> calls_;
    std::map<std::string, bool> catalogRequests_;
    std::map<std::string, Pending> awaitingApproval_;
};

} // namespace quorvel::mcpcli
