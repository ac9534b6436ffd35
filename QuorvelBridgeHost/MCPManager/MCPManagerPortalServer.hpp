#pragma once

#include "QuorvelBridgeHost/MCPManagement/MCPManagerRuntimeDependencies.hpp"
#include "QuorvelBridgeHost/MCPManagement/MCPPortalSessionStore.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace quorvel {

namespace platform::net {
class EventLoopGroup;
class HTTPListener;
} // namespace platform::net

class MCPHTTPChannels;
class MCPHTTPRequestTasks;
class MCPPortalAnswerGate;

// The management portal's HTTP server: one event-loop thread, connections
// within the listener's caps, the request deadline and one handler per
// connection over a router shared by the connections of one start. Created, started and
// stopped by the manager runtime only; a stopped server is not started
// again.
class MCPManagerPortalServer {
public:
    static constexpr std::size_t kThreads = 1;
    // Clients that connect at once wait in the kernel's queue, not at the
    // door: the kernel keeps at most its own limit of them.
    static constexpr int kBacklog = 1024;
    static constexpr const char* bootstrapPrefix = "http://127.0.0.1:8787/#bootstrap=";

    struct Options {
        // See platform::net::HTTPServerLimits.
        std::chrono::nanoseconds firstByteLimit = std::chrono::seconds(5);
        std::size_t connections = 1024;
        std::size_t connectionsPerUser = 512;
    };

    explicit MCPManagerPortalServer(MCPManagerRuntimeDependencies dependencies);
    MCPManagerPortalServer(MCPManagerRuntimeDependencies dependencies, Options options);
    ~MCPManagerPortalServer();
    MCPManagerPortalServer(const MCPManagerPortalServer&) = delete;
    MCPManagerPortalServer& operator=(const MCPManagerPortalServer&) = delete;

    // Throws std::system_error with the bind failure; nothing is left
    // running then.
    void start(const std::string& host, std::uint16_t port);
    // Forgets every capability and browser session, closes the listening
    // socket and every connection and lets the thread go. Throws
    // std::system_error only when the thread cannot be shut down.
    void stop();
    // "http://127.0.0.1:8787/#bootstrap=<capability>"; throws
    // MCPPortalSessionStore::Failure (randomUnavailable).
    std::string makeBootstrapURL();

    // The bound port while running (the one chosen when 0 was asked for).
    std::uint16_t port() const;
    const std::shared_ptr<MCPPortalSessionStore>& sessions() const noexcept { return sessions_; }
    const std::shared_ptr<MCPHTTPChannels>& children() const noexcept { return children_; }

private:
    MCPManagerRuntimeDependencies dependencies_;
    std::shared_ptr<MCPPortalSessionStore> sessions_;
    std::shared_ptr<MCPHTTPChannels> children_;
    std::shared_ptr<MCPHTTPRequestTasks> tasks_;
    std::shared_ptr<MCPPortalAnswerGate> gate_;
    Options options_;
    std::unique_ptr<platform::net::EventLoopGroup> group_;
    std::shared_ptr<platform::net::HTTPListener> channel_;
    mutable std::mutex mutex_;
};

} // namespace quorvel
