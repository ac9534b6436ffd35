/*
 * Keeps the dependencies and ports in a private State and reports the manager as unavailable.
 * start throws MCPManagementError, restart lets that same exception through, and status returns a
 * default payload. stop and the two revoke methods change nothing.
 */
#include "QuorvelBridgeHost/MCP/MCPManagerRuntime.hpp"

#include "KeysteadBridge/MCP/MCPManagementError.hpp"

#include <mutex>

namespace quorvel {

// The mutex makes a State neither copyable nor movable, so it is built in place and held by
// pointer.
struct MCPManagerRuntime::State {
    State(MCPManagerRuntimeDependencies dependencies, Ports ports)
        : dependencies(std::move(dependencies)), ports(ports) {}
    MCPManagerRuntimeDependencies dependencies;
    Ports ports;
    mutable std::mutex mutex;
};

MCPManagerRuntime::MCPManagerRuntime(MCPManagerRuntimeDependencies dependencies)
    : MCPManagerRuntime(std::move(dependencies), Ports{}) {}

MCPManagerRuntime::MCPManagerRuntime(MCPManagerRuntimeDependencies dependencies, Ports ports)
    : state_(std::make_unique<State>(std::move(dependencies), ports)) {}

// Defined here, where State is a complete type.
MCPManagerRuntime::~MCPManagerRuntime() = default;

std::string MCPManagerRuntime::start() {
    throw MCPManagementError(MCPManagementError::Case::unavailable);
}

void MCPManagerRuntime::stop() {}

std::string MCPManagerRuntime::restart() {
    return start();
}

MCPManagerStatusPayload MCPManagerRuntime::status() const {
    return MCPManagerStatusPayload{};
}

void MCPManagerRuntime::revokeGrant(const platform::Uuid&) {}

void MCPManagerRuntime::revokeBinding(const MCPHTTPAssociationBinding&) {}

} // namespace quorvel
