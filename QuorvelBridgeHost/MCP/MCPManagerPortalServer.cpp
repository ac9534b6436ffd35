/*
 * Holds the dependencies it is given and serves nothing: start and makeBootstrapURL throw
 * std::logic_error, stop has nothing to undo, and port reports 0. A caller must therefore expect
 * an exception from either of the first two.
 */
#include "QuorvelBridgeHost/MCP/MCPManagerPortalServer.hpp"

#include <stdexcept>

namespace quorvel {

struct MCPManagerPortalServer::Running {};

MCPManagerPortalServer::MCPManagerPortalServer(MCPManagerRuntimeDependencies dependencies)
    : dependencies_(std::move(dependencies)) {}

MCPManagerPortalServer::~MCPManagerPortalServer() = default;

void MCPManagerPortalServer::start(const std::string&, std::uint16_t) {
    throw std::logic_error("the MCP portal cannot be served yet");
}

void MCPManagerPortalServer::stop() {}

std::string MCPManagerPortalServer::makeBootstrapURL() {
    throw std::logic_error("the MCP portal cannot be served yet");
}

std::uint16_t MCPManagerPortalServer::port() const {
    return 0;
}

} // namespace quorvel
