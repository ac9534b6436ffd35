#pragma once

#include "Platform/Net/HTTPServer.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPChannels.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPHandler.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPRequestDeadline.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPRouting.hpp"
#include "QuorvelBridgeHost/MCPManagement/MCPManagerRuntimeDependencies.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace quorvel {

// The loopback MCP HTTP proxy's server: a listening socket on two event-loop
// threads, holding connections within the listener's caps; every accepted
// connection is counted among `children` and gets the request deadline and
// one request handler over the single router. A
// stopped server is not started again.
class MCPHTTPProxyServer {
public:
    static constexpr std::size_t kThreads = 2;
    // Clients that connect at once wait in the kernel's queue, not at the
    // door: the kernel keeps at most its own limit of them.
    static constexpr int kBacklog = 1024;

    struct Options {
        std::chrono::nanoseconds requestTimeout = MCPHTTPRequestDeadline::kDefaultTimeout;
        std::chrono::nanoseconds writeStallLimit = std::chrono::seconds(120);
        // See platform::net::HTTPServerLimits.
        std::chrono::nanoseconds firstByteLimit = std::chrono::seconds(5);
        std::size_t connections = 1024;
        std::size_t connectionsPerUser = 512;
    };

    // The app's proxy: a new MCPHTTPRouter over a copy of the dependencies.
    explicit MCPHTTPProxyServer(const MCPManagerRuntimeDependencies& dependencies);
    explicit MCPHTTPProxyServer(std::shared_ptr<MCPHTTPRouting> router);
    MCPHTTPProxyServer(std::shared_ptr<MCPHTTPRouting> router, Options options);
    ~MCPHTTPProxyServer();
    MCPHTTPProxyServer(const MCPHTTPProxyServer&) = delete;
    MCPHTTPProxyServer& operator=(const MCPHTTPProxyServer&) = delete;

    // Binds host and port (the app passes "127.0.0.1" and 8788). Throws
    // std::system_error with the bind failure; nothing is left running then.
    void start(const std::string& host, std::uint16_t port);
    // Stops the router, closes the listening socket and every connection,
    // waits for the answers being written, and lets the threads go. Throws
    // only when the threads cannot be shut down.
    void stop();

    bool running() const;
    // The bound port while running (the one chosen when 0 was asked for).
    std::uint16_t port() const;
    const std::shared_ptr<MCPHTTPRouting>& router() const noexcept { return router_; }
    const std::shared_ptr<MCPHTTPChannels>& children() const noexcept { return children_; }

private:
    std::shared_ptr<MCPHTTPRouting> router_;
    std::unique_ptr<platform::net::EventLoopGroup> group_;
    std::shared_ptr<platform::net::HTTPListener> channel_;
    std::shared_ptr<MCPHTTPChannels> children_;
    std::shared_ptr<MCPHTTPRequestTasks> tasks_;
    Options options_;
    mutable std::mutex mutex_;
};

} // namespace quorvel
