#pragma once

#include "Platform/Net/HTTPServer.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace quorvel {

// The open connections of one loopback server, at most kMaximumConnections.
// Connections leave the set by themselves when they close.
class MCPHTTPChannels : public std::enable_shared_from_this<MCPHTTPChannels> {
public:
    static constexpr std::size_t kMaximumConnections = 16;

    static std::shared_ptr<MCPHTTPChannels> make();

    // False, and nothing held, when the set is full.
    bool add(const std::shared_ptr<platform::net::HTTPServerConnection>& connection);
    // Closes every held connection, one after the other, waiting for each.
    // Not on a connection's own event loop.
    void closeAll();
    std::size_t count() const;

private:
    MCPHTTPChannels() = default;

    mutable std::mutex lock_;
    std::map<std::uint64_t, std::shared_ptr<platform::net::HTTPServerConnection>> channels_;
};

} // namespace quorvel
