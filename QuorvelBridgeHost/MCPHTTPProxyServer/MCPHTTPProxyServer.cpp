#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPProxyServer.hpp"

#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPRouter.hpp"

#include <stdexcept>
#include <system_error>

namespace quorvel {

MCPHTTPProxyServer::MCPHTTPProxyServer(const MCPManagerRuntimeDependencies& dependencies)
    : MCPHTTPProxyServer(std::make_shared<MCPHTTPRouter>(dependencies)) {}

MCPHTTPProxyServer::MCPHTTPProxyServer(std::shared_ptr<MCPHTTPRouting> router)
    : MCPHTTPProxyServer(std::move(router), Options{}) {}

MCPHTTPProxyServer::MCPHTTPProxyServer(std::shared_ptr<MCPHTTPRouting> router, Options options)
    : router_(std::move(router)), children_(MCPHTTPChannels::make()),
      tasks_(std::make_shared<MCPHTTPRequestTasks>()), options_(options) {}

MCPHTTPProxyServer::~MCPHTTPProxyServer() {
    try {
        stop();
    } catch (...) {
        // Nothing is left to report to while the server goes away.
    }
}

void MCPHTTPProxyServer::start(const std::string& host, std::uint16_t port) {
    std::lock_guard lock(mutex_);
    if (group_) {
        throw std::logic_error("the MCP proxy is already running");
    }
    auto group = std::make_unique<platform::net::EventLoopGroup>(kThreads);
    platform::net::HTTPServerLimits limits;
    limits.maximumBodyBytes = kMCPHTTPMaximumBodyBytes;
    limits.writeStallLimit = options_.writeStallLimit;
    limits.firstByteLimit = options_.firstByteLimit;
    limits.maximumConnections = options_.connections;
    limits.maximumConnectionsPerUser = options_.connectionsPerUser;
    auto initializer = [children = children_, router = router_, tasks = tasks_,
                        timeout = options_.requestTimeout](
                           const std::shared_ptr<platform::net::HTTPServerConnection>& connection) {
        children->add(connection);
        auto handler = std::make_shared<MCPHTTPHandler>(router, connection, tasks);
        MCPHTTPRequestDeadline::install(connection, std::move(handler), timeout);
    };
    std::error_code error;
    auto listener = platform::net::HTTPListener::bind(*group, host, port, kBacklog, limits,
                                                      std::move(initializer), error);
    if (error) {
        // The bind failure is what the caller needs to see; a failed shutdown
        // of threads that never served anything adds nothing to it.
        (void)group->shutdownGracefully();
        throw std::system_error(error, "cannot listen for MCP clients");
    }
    // Clients name the bound port in "Host"; the app's router checks it.
    router_->listenOn(listener->port());
    group_ = std::move(group);
    channel_ = std::move(listener);
}

void MCPHTTPProxyServer::stop() {
    std::lock_guard lock(mutex_);
    router_->stop();
    if (channel_) {
        channel_->close();
    }
    children_->closeAll();
    // Answers still being written hold their connections, which live on the
    // group's loops.
    tasks_->waitUntilIdle();
    // The proxy ends with every call it answered recorded.
    router_->flushActivity();
    if (group_) {
        if (const std::error_code error = group_->shutdownGracefully()) {
            throw std::system_error(error, "cannot stop the MCP proxy's threads");
        }
    }
    channel_.reset();
    group_.reset();
}

bool MCPHTTPProxyServer::running() const {
    std::lock_guard lock(mutex_);
    return channel_ != nullptr;
}

std::uint16_t MCPHTTPProxyServer::port() const {
    std::lock_guard lock(mutex_);
    return channel_ ? channel_->port() : 0;
}

} // namespace quorvel
