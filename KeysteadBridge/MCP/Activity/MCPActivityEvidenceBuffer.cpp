/*
 * Keeps events in a map by id until their sending has succeeded, one mutex guarding both the map
 * and the overflow flag. An event goes in before the send and comes out after it, so a snapshot
 * taken during the send can show it.
 */
#include "KeysteadBridge/MCP/Activity/MCPActivityEvidenceBuffer.hpp"

#include "Platform/Files/Json.hpp"

#include <algorithm>

namespace quorvel {

// A limit of 0 or -5 becomes 1, so a full map is never empty and eviction has an entry to erase.
MCPActivityEvidenceBuffer::MCPActivityEvidenceBuffer(std::int64_t limit) : limit_(limit < 2 ? 1 : limit) {}

void MCPActivityEvidenceBuffer::record(const MCPHTTPActivityEvent& event) {
    const std::lock_guard lock(lock_);
    // Replacing a held id does not grow the map, so it evicts nothing. With limit 2 and times 10
    // and 20 held, a new id drops the event from 10.
    if (!pending_.contains(event.id) && static_cast<std::int64_t>(pending_.size()) >= limit_) {
        const auto oldest =
            std::min_element(pending_.begin(), pending_.end(), [](const auto& a, const auto& b) {
                return a.second.recordedAt < b.second.recordedAt;
            });
        pending_.erase(oldest);
        overflow_ = true;
    }
    pending_.insert_or_assign(event.id, event);
}

void MCPActivityEvidenceBuffer::remove(const platform::Uuid& id) {
    const std::lock_guard lock(lock_);
    pending_.erase(id);
}

MCPActivityEvidenceBuffer::Snapshot MCPActivityEvidenceBuffer::snapshot() const {
    const std::lock_guard lock(lock_);
    Snapshot snapshot;
    snapshot.events.reserve(pending_.size());
    for (const auto& [id, event] : pending_) {
        snapshot.events.push_back(event);
    }
    snapshot.overflow = overflow_;
    return snapshot;
}

namespace MCPHTTPActivityRecording {

platform::SecretBytes encodedHTTPActivity(const MCPHTTPActivityEvent& event) {
    return platform::SecretBytes(
        platform::json::dump(event.toJson(platform::json::DateCoding::secondsSinceReferenceDate)));
}

void recordHTTPActivity(MCPActivityEvidenceBuffer& buffer, const MCPHTTPActivityEvent& event,
                        const BridgeSend& send) {
    buffer.record(event);
    try {
        send(encodedHTTPActivity(event));
    } catch (...) {
        // Another call may have evicted it meanwhile; until the bridge
        // confirms it, it must stay visible as unconfirmed.
        buffer.record(event);
        throw;
    }
    // If another call evicted the event meanwhile, this changes nothing and the overflow flag
    // stays set.
    buffer.remove(event.id);
}

} // namespace MCPHTTPActivityRecording

} // namespace quorvel
