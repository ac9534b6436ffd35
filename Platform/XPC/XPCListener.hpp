#pragma once

#include "Platform/XPC/XPCConnection.hpp"
#include "Platform/XPC/XPCRuntime.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace quorvel::platform {

enum class XPCListenerState {
    stopped,
    listening,
    // Another process serves the name; this listener accepts nothing.
    idle,
};

// The listener of a named service. It adopts the socket the service manager
// passed (LISTEN_FDS, matched by name in LISTEN_FDNAMES) or binds the
// service's socket (folder 0700, socket 0600); a socket left by a process
// that is gone is replaced, one another process serves is left to it.
//
// Peers of another user are refused and logged before anything else sees
// them. The accept handler then decides on each new connection, on the
// runtime's threads and one at a time: it configures the connection and
// answers true to have it resumed, or false to have it invalidated (or, to
// tell the peer why, refuses it itself; see XPCConnection::refuse).
//
// The connections it accepts live within its XPCConnectionLimits: a peer
// that does not greet, stalls or idles is closed, and past the caps the
// connection idle longest gives way to the new one.
class XPCListener {
public:
    using AcceptHandler = std::function<bool(const std::shared_ptr<XPCConnection>& connection)>;

    XPCListener(XPCRuntime& runtime, std::string serviceName, AcceptHandler shouldAccept);
    // Stops.
    ~XPCListener();
    XPCListener(const XPCListener&) = delete;
    XPCListener& operator=(const XPCListener&) = delete;

    // The name of the passed socket to adopt; by default the service name.
    void setSocketActivationName(std::string name);
    // For the connections accepted from now on.
    // Test hook: a test lowers the limits to reach them.
    void setConnectionLimits(const XPCConnectionLimits& limits);
    // The connections accepted and still open.
    std::size_t connectionCount() const;
    // Serves at XPCServiceSocket::protectedPath in `folder` instead, bound
    // by this process itself: no passed socket is adopted, and the folder,
    // which only root and the boundary's group can write, is used as it is.
    void setProtectedFolder(std::filesystem::path folder);

    // Starts listening, or goes idle when another process serves the name;
    // nothing when already started. An error when the socket can be neither
    // adopted nor bound (a bad service name, a path too long for a socket
    // address, a folder that is not ours, a file in the socket's place).
    std::error_code start();
    // Closes the socket and removes the file it bound. Connections accepted
    // so far go on. Returns once no accept handler of this listener runs
    // (unless called from one). A later start listens again.
    void stop();

    XPCListenerState state() const;
    const std::string& serviceName() const noexcept;
    // Where this listener (or the other process it leaves the name to)
    // listens; none while stopped.
    std::optional<std::filesystem::path> socketPath() const;
    // Whether the socket came from the service manager.
    bool isSocketAdopted() const;

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

} // namespace quorvel::platform
