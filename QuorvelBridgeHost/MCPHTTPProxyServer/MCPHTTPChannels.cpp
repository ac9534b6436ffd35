/*
 * Tracks a server's open connections by identity behind one mutex, so that a stop can close them
 * all. Each entry is erased by its connection's close callback, which may run while closeAll is
 * still going through its copy.
 */
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPChannels.hpp"

#include <future>
#include <vector>

namespace quorvel {

std::shared_ptr<MCPHTTPChannels> MCPHTTPChannels::make() {
    return std::shared_ptr<MCPHTTPChannels>(new MCPHTTPChannels());
}

void MCPHTTPChannels::add(const std::shared_ptr<platform::net::HTTPServerConnection>& connection) {
    {
        std::lock_guard guard(lock_);
        channels_.emplace(connection->identity(), connection);
    }
    // The callback holds the set weakly: a connection that closes after the set is gone has
    // nothing to erase.
    connection->whenClosed([weak = weak_from_this(), identity = connection->identity()] {
        if (auto channels = weak.lock()) {
            std::lock_guard guard(channels->lock_);
            channels->channels_.erase(identity);
        }
    });
}

void MCPHTTPChannels::closeAll() {
    std::vector<std::shared_ptr<platform::net::HTTPServerConnection>> held;
    {
        // Copied out because the close callback takes this lock too; waiting with it held would
        // keep that callback from erasing its entry.
        std::lock_guard guard(lock_);
        for (const auto& [identity, connection] : channels_) {
            held.push_back(connection);
        }
    }
    for (const auto& connection : held) {
        // Shared with the callback, so a confirmation arriving after the five seconds still finds
        // its promise.
        auto closed = std::make_shared<std::promise<void>>();
        auto done = closed->get_future();
        connection->close([closed] { closed->set_value(); });
        // A loop that no longer runs never confirms; the next one is closed
        // all the same.
        (void)done.wait_for(std::chrono::seconds(5));
    }
}

std::size_t MCPHTTPChannels::count() const {
    std::lock_guard guard(lock_);
    return channels_.size();
}

} // namespace quorvel
