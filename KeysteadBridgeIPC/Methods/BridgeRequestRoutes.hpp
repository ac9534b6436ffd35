#pragma once

#include "KeysteadBridgeIPC/Methods/BridgeXPCProtocol.hpp"

#include "KeysteadWire/Envelope/BridgeRequestType.hpp"

#include <optional>

// The method and executor columns of QUORVEL_BRIDGE_REQUEST_TYPES, read as
// the bridge's protocol names them, for the client that sends each request
// and the bridge that serves it.
namespace quorvel {

// Where the bridge runs the work of a request.
enum class BridgeRequestExecutor {
    // On the thread of the connection that brought it: work that never
    // waits.
    connectionThread,
    // As a task of its own, so that the connection's thread goes back to
    // its other clients at once: work that may wait for a person, a paired
    // phone or the main thread.
    task,
};

namespace bridge_request_route_columns {
using enum BridgeXPCMethod;
inline constexpr std::optional<BridgeXPCMethod> noMethod = std::nullopt;
inline constexpr BridgeRequestExecutor onConnection = BridgeRequestExecutor::connectionThread;
inline constexpr BridgeRequestExecutor asTask = BridgeRequestExecutor::task;
} // namespace bridge_request_route_columns

// The method that carries requests of `type`; none for the types that only
// name a kind of activity.
constexpr std::optional<BridgeXPCMethod> bridgeRequestMethod(BridgeRequestType type) noexcept {
    switch (type) {
#define QUORVEL_BRIDGE_REQUEST_METHOD(name, body, reply, protocol, secret, method, executor)                 \
    case BridgeRequestType::name:                                                                            \
        return std::optional<BridgeXPCMethod>(bridge_request_route_columns::method);
        QUORVEL_BRIDGE_REQUEST_CASES(QUORVEL_BRIDGE_REQUEST_METHOD)
#undef QUORVEL_BRIDGE_REQUEST_METHOD
    }
    return std::nullopt;
}

constexpr BridgeRequestExecutor bridgeRequestExecutor(BridgeRequestType type) noexcept {
    switch (type) {
#define QUORVEL_BRIDGE_REQUEST_EXECUTOR(name, body, reply, protocol, secret, method, executor)               \
    case BridgeRequestType::name:                                                                            \
        return bridge_request_route_columns::executor;
        QUORVEL_BRIDGE_REQUEST_CASES(QUORVEL_BRIDGE_REQUEST_EXECUTOR)
#undef QUORVEL_BRIDGE_REQUEST_EXECUTOR
    }
    return BridgeRequestExecutor::connectionThread;
}

} // namespace quorvel
