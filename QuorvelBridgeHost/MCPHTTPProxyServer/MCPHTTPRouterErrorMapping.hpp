#pragma once

#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "KeysteadBridge/MCP/Management/MCPRegistrySnapshot.hpp"
#include "Platform/Files/JsonFwd.hpp"
#include "Platform/Net/HTTPStatus.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPMessages.hpp"

#include <exception>
#include <optional>
#include <string>

namespace quorvel {

// What the proxy router's steps throw and what a client reads of it: the
// failures a step raises, the JSON-RPC refusal with its HTTP status, and
// what a failed tool call records and answers. No answer carries a
// failure's own text.
class MCPHTTPRouterErrorMapping {
public:
    using Failure = MCPManagementError::Case;
    using Status = platform::net::HTTPStatus;

    [[noreturn]] static void fail(Failure kind);
    // What a cancelled exchange throws.
    [[noreturn]] static void failCancelled();

    static bool isCancellation(const std::exception_ptr& failure);
    static std::optional<Failure> managementFailure(const std::exception_ptr& failure);

    static MCPHTTPResponse refusal(int code, const platform::json::Json& id, Status status);
    // The last resort for a failure no step foresaw; it says nothing of its
    // cause.
    static MCPHTTPResponse unforeseenFailure();

    // A failed tool call: its recorded outcome and reason, the JSON-RPC code
    // it is answered with, and whether its session ends.
    struct CallFailure {
        MCPHTTPActivityOutcome outcome = MCPHTTPActivityOutcome::upstreamUnavailable;
        int code = 0;
        bool closesSession = true;
        std::optional<std::string> reason;
    };
    static CallFailure failedCall(const std::exception_ptr& failure);

    // Whether a relayed reply's failure ends its session: the upstream broke
    // the protocol or sent too much, or the grant no longer holds.
    static bool endsSessionOfReply(const std::exception_ptr& failure);
};

} // namespace quorvel
