#pragma once

#include "Platform/Net/HTTPServer.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace quorvel {

// The open connections of one loopback server, at most kMaximumConnections.
// Connections leave the set by themselves when they close.
//
// A connection is idle while it waits for a request: from its start, and
// from the end of each answer, until a request has wholly arrived. When the
// set is full, the connection idle the longest makes room for a new one, so
// connections that send nothing, and reconnect whenever they are closed,
// cannot keep the server from everyone; only when every held connection is
// at work is a new one closed unanswered.
class MCPHTTPChannels : public std::enable_shared_from_this<MCPHTTPChannels> {
public:
    static constexpr std::size_t kMaximumConnections = 16;
    using Clock = std::chrono::steady_clock;

    static std::shared_ptr<MCPHTTPChannels> make();

    // False, and nothing held, when the set is full of connections at work.
    // A connection comes in idle.
    bool add(const std::shared_ptr<platform::net::HTTPServerConnection>& connection);
    // A connection's request has wholly arrived (false) or its answer has
    // ended (true). Unknown connections are passed over.
    void setIdle(std::uint64_t identity, bool idle);
    // Closes every held connection, one after the other, waiting for each.
    // Not on a connection's own event loop.
    void closeAll();
    std::size_t count() const;

private:
    struct Held {
        std::shared_ptr<platform::net::HTTPServerConnection> connection;
        // Since when it waits for a request; none while at work.
        std::optional<Clock::time_point> idleSince;
    };

    MCPHTTPChannels() = default;

    mutable std::mutex lock_;
    std::map<std::uint64_t, Held> channels_;
};

} // namespace quorvel
