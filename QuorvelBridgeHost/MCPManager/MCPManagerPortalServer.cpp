/*
 * Runs the portal's listener on its own event-loop group and mints the address that opens it. A
 * start builds a fresh router over the session store, and each accepted connection gets a handler
 * sharing that router, the task set and the answer gate. A stop works from the outside in:
 * sessions, listening socket, pending answers, open connections, then the loop. One mutex
 * serialises start, stop and the port reading, while making a bootstrap address relies on the
 * session store's own lock.
 */
#include "QuorvelBridgeHost/MCPManager/MCPManagerPortalServer.hpp"

#include "Platform/Net/HTTPServer.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPChannels.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPHandler.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPRequestDeadline.hpp"
#include "QuorvelBridgeHost/MCPManagement/MCPPortalRouter.hpp"
#include "QuorvelBridgeHost/MCPManager/MCPPortalHTTPHandler.hpp"

#include <algorithm>
#include <stdexcept>
#include <system_error>

namespace quorvel {

MCPManagerPortalServer::MCPManagerPortalServer(MCPManagerRuntimeDependencies dependencies)
    : MCPManagerPortalServer(std::move(dependencies), Options{}) {}

MCPManagerPortalServer::MCPManagerPortalServer(MCPManagerRuntimeDependencies dependencies, Options options)
    : dependencies_(std::move(dependencies)), sessions_(std::make_shared<MCPPortalSessionStore>()),
      children_(MCPHTTPChannels::make()), tasks_(std::make_shared<MCPHTTPRequestTasks>()),
      gate_(std::make_shared<MCPPortalAnswerGate>()), options_(options) {}

MCPManagerPortalServer::~MCPManagerPortalServer() {
    try {
        stop();
    } catch (...) {
        // Nothing is left to report to while the server goes away.
    }
}

void MCPManagerPortalServer::start(const std::string& host, std::uint16_t port) {
    std::lock_guard lock(mutex_);
    // Tested under the lock, so two concurrent starts cannot both go on to bind.
    if (group_) {
        throw std::logic_error("the MCP portal is already running");
    }
    auto group = std::make_unique<platform::net::EventLoopGroup>(kThreads);
    auto router = std::make_shared<const MCPPortalRouter>(dependencies_, sessions_);
    platform::net::HTTPServerLimits limits;
    limits.maximumBodyBytes = MCPPortalHTTPHandler::kMaximumBodyBytes;
    limits.holdsRequestsWhileAnswering = true;
    limits.firstByteLimit = options_.firstByteLimit;
    limits.maximumConnections = options_.connections;
    limits.maximumConnectionsPerUser = options_.connectionsPerUser;
    // Captures shared pointers and a flag, not the server itself, so setting up a connection does
    // not depend on the server object's lifetime.
    auto initializer = [children = children_, router, tasks = tasks_, gate = gate_,
                        trusts = dependencies_.portalTrustsBrowsersItOpens](
                           const std::shared_ptr<platform::net::HTTPServerConnection>& connection) {
        children->add(connection);
        auto handler = std::make_shared<MCPPortalHTTPHandler>(router, connection, tasks, gate, trusts);
        MCPHTTPRequestDeadline::install(connection, std::move(handler),
                                        MCPHTTPRequestDeadline::kDefaultTimeout);
    };
    std::error_code error;
    auto listener = platform::net::HTTPListener::bind(*group, host, port, kBacklog, limits,
                                                      std::move(initializer), error);
    if (error) {
        // Group and listener are still locals here, so a failed bind leaves the members empty and
        // port() at 0. If the loop cannot be shut down either, that error is thrown in place of
        // the bind error.
        if (const std::error_code shutdown = group->shutdownGracefully()) {
            throw std::system_error(shutdown, "cannot stop the MCP portal's thread");
        }
        throw std::system_error(error, "cannot listen for the MCP portal");
    }
    group_ = std::move(group);
    channel_ = std::move(listener);
}

void MCPManagerPortalServer::stop() {
    std::lock_guard lock(mutex_);
    sessions_->clear();
    // Emptied before anything can throw: a second stop, such as the destructor's, finds both null
    // and skips them.
    auto channel = std::move(channel_);
    auto group = std::move(group_);
    if (channel) {
        channel->close();
        // The socket belongs to the group's loop: it goes before the loop.
        channel.reset();
    }
    // Answers the router finishes from now on have nowhere to go.
    gate_->shut();
    // Shutting the gate waits for an answer being written, so no router answer reaches these
    // connections from here on.
    children_->closeAll();
    if (group) {
        if (const std::error_code error = group->shutdownGracefully()) {
            throw std::system_error(error, "cannot stop the MCP portal's thread");
        }
    }
}

std::string MCPManagerPortalServer::makeBootstrapURL() {
    const std::string capability = sessions_->issueCapability(MCPPortalSessionStore::continuousNow());
    // The text goes into the URL fragment unescaped, so a wrong length or a character such as '+'
    // or '=' is refused.
    const bool urlSafe = capability.size() == MCPPortalSessionStore::tokenLength &&
                         std::all_of(capability.begin(), capability.end(), [](char c) {
                             return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                    (c >= '0' && c <= '9') || c == '-' || c == '_';
                         });
    if (!urlSafe) {
        throw MCPPortalSessionStore::Failure(MCPPortalSessionStore::Error::randomUnavailable);
    }
    return bootstrapPrefix + capability;
}

std::uint16_t MCPManagerPortalServer::port() const {
    std::lock_guard lock(mutex_);
    return channel_ ? channel_->port() : 0;
}

} // namespace quorvel
