#pragma once

#include "Quorvel/MCPManager/MCPManagerControlService.hpp"

#include "KeysteadBridge/MCP/Management/MCPManagerEndpoint.hpp"

#include "Platform/XPC/XPCConnection.hpp"
#include "Platform/XPC/XPCListener.hpp"
#include "Platform/XPC/XPCRuntime.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace quorvel {

// Where the manager control protocol is served: a socket of its own in the
// user's runtime folder, under a name made for each start, admitting a
// connection only when its process passes the peer check (the layer has
// already turned other users away) and its greeting carries the nonce of
// this start. No call is looked at before both hold.
class MCPManagerControlListener {
public:
    // Whether the process on the other end may control the manager.
    using PeerCheck = std::function<bool(const platform::XPCPeer& peer)>;

    static constexpr std::string_view restrictedMessage =
        "MCP manager access is restricted to Quorvel.app and the Quorvel CLI";

    MCPManagerControlListener(platform::XPCRuntime& runtime, MCPManagerControlService& service,
                              PeerCheck mayControl);
    // Stops.
    ~MCPManagerControlListener();
    MCPManagerControlListener(const MCPManagerControlListener&) = delete;
    MCPManagerControlListener& operator=(const MCPManagerControlListener&) = delete;

    // Listens with a new socket and nonce; an error when the socket cannot
    // be bound.
    std::error_code start();
    // Removes the socket and ends the connections it admitted.
    void stop();
    // Where clients reach it while it listens.
    std::optional<MCPManagerEndpoint> endpoint() const;

    struct Core;

private:
    platform::XPCRuntime& runtime_;
    std::shared_ptr<Core> core_;
    std::unique_ptr<platform::XPCListener> listener_;
};

} // namespace quorvel
