#include "QuorvelBridgeHost/Caller/CurrentCaller.hpp"

#include "Platform/XPC/XPCConnection.hpp"

namespace quorvel {

std::optional<CallerIdentity> currentCallerIdentity(const CallerIdentityExtractor& extractor) {
    const auto connection = platform::XPCConnection::current();
    const auto peer = connection ? connection->peer() : std::nullopt;
    if (!peer) {
        return std::nullopt;
    }
    // The running system's table counts a process's start as the transport
    // does, in the kernel's ticks since boot; where the two differ, the look
    // below tells.
    bool seenRunning = false;
    auto identity = extractor.context(
        CallerIdentityExtractor::Peer{peer->pid, peer->gid, connection->peerStatedIdentifier(),
                                      connection->identifier(), peer->startTime},
        seenRunning);
    if (!seenRunning && !platform::isRunning(*peer)) {
        return std::nullopt;
    }
    return identity;
}

} // namespace quorvel
