#pragma once

#include "Platform/Net/HTTPServer.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPRouting.hpp"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace quorvel {

// The threads that answer requests, off the event loops: each waits for
// its router and for every write it makes. The server waits for them
// before it lets its event loops go.
class MCPHTTPRequestTasks : public std::enable_shared_from_this<MCPHTTPRequestTasks> {
public:
    void start(std::function<void()> work);
    void waitUntilIdle();

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t running_ = 0;
};

// The last handler of a proxy connection: gathers one request, hands it to
// the router and writes the router's answer, then closes the connection. A
// connection serves one request; a second head, or a body over the limit,
// closes it without an answer. The reactions run on the connection's event
// loop; the answer is written from a task of its own.
class MCPHTTPHandler final : public platform::net::HTTPServerInbound {
public:
    MCPHTTPHandler(std::shared_ptr<MCPHTTPRouting> router,
                   std::weak_ptr<platform::net::HTTPServerConnection> connection,
                   std::shared_ptr<MCPHTTPRequestTasks> tasks);

    void requestHead(platform::net::HTTPRequestHead head) override;
    void requestBody(std::span<const std::uint8_t> bytes) override;
    void requestEnd() override;
    void inactive() override;

    // The answer writing of one request; the task holds the router, the
    // request and the connection, never the handler.
    static void writeResponse(const std::shared_ptr<MCPHTTPRouting>& router, MCPHTTPRequest request,
                              const std::shared_ptr<platform::net::HTTPServerConnection>& channel,
                              const std::shared_ptr<MCPHTTPCancellation>& cancellation);

private:
    void closeConnection();

    std::shared_ptr<MCPHTTPRouting> router_;
    std::weak_ptr<platform::net::HTTPServerConnection> connection_;
    std::shared_ptr<MCPHTTPRequestTasks> tasks_;
    std::optional<platform::net::HTTPRequestHead> head_;
    std::vector<std::uint8_t> body_;
    bool processing_ = false;
    // Set once a body went over the limit: whatever of that request still
    // arrives is dropped.
    bool discarding_ = false;
    std::shared_ptr<MCPHTTPCancellation> work_;
};

} // namespace quorvel
