#pragma once

#include "Platform/Files/JsonFwd.hpp"
#include "Platform/Net/HTTPMessage.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

// One request of the loopback MCP proxy as its router receives it, and the
// router's answer as the connection writes it back.
namespace quorvel {

using MCPHTTPHeaders = platform::net::HTTPHeaders;

struct MCPHTTPRequest {
    std::string method; // as the decoder reports it: "GET", "POST", "DELETE"
    std::string uri;    // the request target as received, not decoded
    MCPHTTPHeaders headers;
    std::vector<std::uint8_t> body; // at most kMaximumBodyBytes
    // The inode of the client's end of the connection, by which /proc
    // names the program that holds it; none where it is not known.
    std::optional<std::uint64_t> peerSocket = std::nullopt;
};

// Set once when the work on a request is no longer wanted (the client went
// away, the server stops). Actions registered before run when it is set;
// registered after, they run at once.
class MCPHTTPCancellation {
public:
    bool cancelled() const noexcept { return cancelled_.load(); }
    void cancel();
    void onCancel(std::function<void()> action);

private:
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::vector<std::function<void()>> actions_;
};

// Writes one body chunk; throws when the connection cannot take it or the
// work was cancelled.
using MCPHTTPSend = std::function<void(std::span<const std::uint8_t> chunk)>;
// Runs after the end of a streamed answer was written; cannot fail.
using MCPHTTPCompletionAction = std::function<void()>;
// Writes a streamed body through the send operation; may throw; may return
// a completion action (or an empty one).
using MCPHTTPStream = std::function<MCPHTTPCompletionAction(const MCPHTTPSend& send)>;

struct MCPHTTPResponse {
    int status = 200;
    // The router's own; the connection appends its headers after them.
    MCPHTTPHeaders headers;
    // The whole body; unused when `stream` is set.
    std::vector<std::uint8_t> body;
    MCPHTTPStream stream;
    // Runs once when the answer was not delivered; cannot fail.
    std::function<void()> onFailure;

    // A JSON-RPC error answer: "Content-Type" "application/json" and
    // {"error":{"code":<code>,"message":"MCP request was rejected"},"id":<id or null>,"jsonrpc":"2.0"}
    // with sorted keys; `message` in the place of the common one says why,
    // beginning with it.
    static MCPHTTPResponse rejection(int code, const std::optional<platform::json::Json>& id, int status,
                                     const std::optional<std::string>& message = std::nullopt);
};

inline constexpr std::size_t kMCPHTTPMaximumBodyBytes = 4 * 1024 * 1024;

} // namespace quorvel
