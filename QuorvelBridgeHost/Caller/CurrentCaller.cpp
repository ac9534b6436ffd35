#include "QuorvelBridgeHost/Caller/CurrentCaller.hpp"

#include "Platform/XPC/XPCConnection.hpp"

namespace quorvel {

std::optional<CallerIdentity> currentCallerIdentity(const CallerIdentityExtractor& extractor) {
    const auto connection = platform::XPCConnection::current();
    const auto peer = connection ? connection->peer() : std::nullopt;
    if (!peer) {
        return std::nullopt;
    }
    auto identity = extractor.context(CallerIdentityExtractor::Peer{
        peer->pid, peer->gid, connection->peerStatedIdentifier(), connection->identifier()});
    if (!platform::isRunning(*peer)) {
        return std::nullopt;
    }
    return identity;
}

} // namespace quorvel
