#pragma once

#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPAuthorityClient.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPCallActivity.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPMessages.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPRouterSessionTable.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// A session's traffic with its upstream server: the upstream session's one
// start, each forwarded request under its lease, and the relay of the
// upstream's answers with the lease's secrets concealed, each message
// checked against the grant before it goes.
class MCPHTTPUpstreamForwarding : public std::enable_shared_from_this<MCPHTTPUpstreamForwarding> {
public:
    using Session = MCPHTTPRouterSessionTable::Session;

    MCPHTTPUpstreamForwarding(std::shared_ptr<MCPHTTPRouterSessionTable> table,
                              std::shared_ptr<MCPHTTPAuthorityClient> authority,
                              std::shared_ptr<MCPHTTPCallActivity> activity);

    // Opens the upstream session once; every later request waits for the
    // same start, and a failed start closes the session.
    void ensureUpstreamSession(const MCPHTTPLease& lease, const Session& session);

    // The answer that relays the upstream's reply to `body`; a tool call
    // (`activityID` and `tool`) records its outcome when the relay ends, and
    // one keyed by its JSON-RPC id (`key`) may be cancelled by the client.
    MCPHTTPResponse forward(const Session& session, const std::string& method, std::vector<std::uint8_t> body,
                            const MCPHTTPLease& lease, std::optional<platform::Uuid> activityID,
                            std::optional<std::string> tool, std::optional<std::string> key,
                            const std::shared_ptr<MCPHTTPCancellation>& cancellation);

private:
    // What a relayed reply carries from its forward to its producer, its
    // completion and its abort.
    struct Reply {
        Session session;
        MCPHTTPLease lease;
        std::shared_ptr<platform::net::HTTPClientExchange> exchange;
        platform::Uuid streamID;
        std::optional<std::string> requestKey;
        std::optional<std::string> expectedID;
        std::optional<platform::Uuid> activityID;
        std::optional<std::string> toolName;
        bool eventStream = false;
    };

    std::shared_ptr<platform::net::HTTPClientExchange> sendUpstream(
        const Session& session, const std::string& method, std::vector<std::uint8_t> body,
        const MCPHTTPLease& lease, bool initialize,
        const std::function<void(const std::shared_ptr<platform::net::HTTPClientExchange>&)>& started = {});
    void initializeUpstream(const Session& session, const MCPHTTPLease& lease);
    // Throws MCPManagementError denied when the reply's grant is no longer
    // valid.
    void checkGrant(const Reply& context);
    // Appends the message, judged and concealed (framed as an event on an
    // event stream), to `out`; the reply's outcome when it was the reply.
    std::optional<MCPHTTPActivityOutcome> relayMessage(const Reply& context,
                                                       const std::vector<std::uint8_t>& message,
                                                       std::vector<std::uint8_t>& out);
    MCPHTTPCompletionAction streamReply(const Reply& context, const MCPHTTPSend& send);
    void finishReply(const Reply& context, MCPHTTPActivityOutcome outcome);
    void cancelReply(const Reply& context);

    std::shared_ptr<MCPHTTPRouterSessionTable> table_;
    std::shared_ptr<MCPHTTPAuthorityClient> authority_;
    std::shared_ptr<MCPHTTPCallActivity> activity_;
};

} // namespace quorvel
