#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPChannels.hpp"

#include <future>
#include <vector>

namespace quorvel {

std::shared_ptr<MCPHTTPChannels> MCPHTTPChannels::make() {
    return std::shared_ptr<MCPHTTPChannels>(new MCPHTTPChannels());
}

bool MCPHTTPChannels::add(const std::shared_ptr<platform::net::HTTPServerConnection>& connection) {
    std::shared_ptr<platform::net::HTTPServerConnection> evicted;
    {
        std::lock_guard guard(lock_);
        if (channels_.size() >= kMaximumConnections) {
            auto longest = channels_.end();
            for (auto entry = channels_.begin(); entry != channels_.end(); ++entry) {
                if (entry->second.idleSince &&
                    (longest == channels_.end() || *entry->second.idleSince < *longest->second.idleSince)) {
                    longest = entry;
                }
            }
            if (longest == channels_.end()) {
                return false;
            }
            evicted = std::move(longest->second.connection);
            channels_.erase(longest);
        }
        channels_.emplace(connection->identity(), Held{connection, Clock::now()});
    }
    if (evicted) {
        evicted->close();
    }
    connection->whenClosed([weak = weak_from_this(), identity = connection->identity()] {
        if (auto channels = weak.lock()) {
            std::lock_guard guard(channels->lock_);
            channels->channels_.erase(identity);
        }
    });
    return true;
}

void MCPHTTPChannels::setIdle(std::uint64_t identity, bool idle) {
    std::lock_guard guard(lock_);
    if (const auto found = channels_.find(identity); found != channels_.end()) {
        found->second.idleSince = idle ? std::optional(Clock::now()) : std::nullopt;
    }
}

void MCPHTTPChannels::closeAll() {
    std::vector<std::shared_ptr<platform::net::HTTPServerConnection>> held;
    {
        std::lock_guard guard(lock_);
        for (const auto& [identity, entry] : channels_) {
            held.push_back(entry.connection);
        }
    }
    for (const auto& connection : held) {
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
