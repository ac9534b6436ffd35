#pragma once

#include "QuorvelBridgeHost/MCP/MCPManagerRuntimeDependencies.hpp"
#include "QuorvelBridgeHost/MCP/MCPPortalSessionStore.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace quorvel {

// The management portal's HTTP server: one event-loop thread, at most 16
// connections, the request deadline and one handler per connection over a
// router shared by the connections of one start. Created, started and
// stopped by the manager runtime only; a stopped server is not started
// again.
class MCPManagerPortalServer {
public:
    explicit MCPManagerPortalServer(MCPManagerRuntimeDependencies dependencies);
    ~MCPManagerPortalServer();
    MCPManagerPortalServer(const MCPManagerPortalServer&) = delete;
    MCPManagerPortalServer& operator=(const MCPManagerPortalServer&) = delete;

    // Throws std::system_error with the bind failure; nothing is left
    // running then.
    void start(const std::string& host, std::uint16_t port);
    // Forgets every capability and browser session, closes the listening
    // socket and every connection and lets the thread go.
    void stop();
    // "http://127.0.0.1:8787/#bootstrap=<capability>"; throws
    // MCPPortalSessionStore::Failure (randomUnavailable).
    std::string makeBootstrapURL();

    // The bound port while running (the one chosen when 0 was asked for).
    std::uint16_t port() const;
    const std::shared_ptr<MCPPortalSessionStore>& sessions() const noexcept { return sessions_; }

private:
    struct Running;
    MCPManagerRuntimeDependencies dependencies_;
    std::shared_ptr<MCPPortalSessionStore> sessions_;
    std::unique_ptr<Running> running_;
};

} // namespace quorvel
