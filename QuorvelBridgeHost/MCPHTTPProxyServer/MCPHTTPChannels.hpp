#pragma once

#include "Platform/Net/HTTPServer.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace quorvel {

// The open connections of one loopback server, so that stopping it closes
// them all. Connections leave the set by themselves when they close. How
// many a server holds, and which gives way to a newcomer, the listener's
// limits decide.
class MCPHTTPChannels : public std::enable_shared_from_this<MCPHTTPChannels> {
public:
    static std::shared_ptr<MCPHTTPChannels> make();

    void add(const std::shared_ptr<platform::net::HTTPServerConnection>& connection);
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
