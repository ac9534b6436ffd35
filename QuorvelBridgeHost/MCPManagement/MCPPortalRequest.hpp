#pragma once

#include "QuorvelBridgeHost/MCPManagement/MCPPortalCaller.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One request of the management portal as its HTTP handler gathered it, and
// the router's answer. The handler owns framing (Content-Length, Connection,
// Cache-Control); these records carry only what the router reads and
// decides.
namespace quorvel {

// Header names compare without regard to case; values keep their order.
using MCPPortalHeaders = std::vector<std::pair<std::string, std::string>>;

// The first value of the header, if any.
std::optional<std::string> firstHeader(const MCPPortalHeaders& headers, std::string_view name);
// Every value of the header, in order.
std::vector<std::string> headerValues(const MCPPortalHeaders& headers, std::string_view name);

struct MCPPortalRequest {
    std::string method;
    // Exactly as received, query string included.
    std::string uri;
    MCPPortalHeaders headers;
    std::string body;
    // For the exchange of a portal link only.
    MCPPortalCaller caller = {};
};

struct MCPPortalStatus {
    int code = 200;
    std::string reason = "OK";
    friend bool operator==(const MCPPortalStatus&, const MCPPortalStatus&) = default;
};

struct MCPPortalResponse {
    MCPPortalStatus status;
    MCPPortalHeaders headers;
    std::string body;
    // The program at the other end of the connection as the kernel names it
    // (its executable and process), for the exchange of a portal link; none
    // when it cannot be named.
    std::optional<std::string> program = std::nullopt;
};

} // namespace quorvel
