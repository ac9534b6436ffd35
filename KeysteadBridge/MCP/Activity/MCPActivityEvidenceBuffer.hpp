#pragma once

#include "KeysteadBridge/MCP/Management/MCPRegistrySnapshot.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace quorvel {

// The tool calls of the MCP HTTP proxy that the bridge has not yet confirmed
// recording: the activity views show them beside the stored history, marked
// incomplete, so a call is never invisible while its evidence is on the way
// or was refused. Bounded: when full, the oldest call gives way and the
// buffer says from then on that evidence was lost. Any thread may use it;
// nothing slow happens under its lock.
class MCPActivityEvidenceBuffer {
public:
    // The app's one buffer holds this many.
    static constexpr std::int64_t appLimit = 200;

    // Holds at least one event, whatever `limit` says.
    explicit MCPActivityEvidenceBuffer(std::int64_t limit);

    // Keeps the event under its id, replacing one held with the same id.
    // A new id in a full buffer first evicts the event recorded earliest.
    void record(const MCPHTTPActivityEvent& event);
    // Nothing happens when no event has the id.
    void remove(const platform::Uuid& id);

    struct Snapshot {
        // In no particular order.
        std::vector<MCPHTTPActivityEvent> events;
        // Some event was ever evicted; never cleared.
        bool overflow = false;
    };
    Snapshot snapshot() const;

    std::int64_t limit() const noexcept { return limit_; }

private:
    mutable std::mutex lock_;
    std::unordered_map<platform::Uuid, MCPHTTPActivityEvent> pending_;
    bool overflow_ = false;
    std::int64_t limit_;
};

namespace MCPHTTPActivityRecording {

// Sends the event's JSON (dates as seconds since 2001) to the bridge;
// throws when the bridge does not confirm it.
using BridgeSend = std::function<void(platform::SecretBytes)>;

// The event as the bridge takes it: its JSON, dates as seconds since 2001.
platform::SecretBytes encodedHTTPActivity(const MCPHTTPActivityEvent& event);

// Holds the event as unconfirmed evidence, sends it, and lets it go once
// the bridge has confirmed it. A failed send leaves the event held and is
// passed on.
void recordHTTPActivity(MCPActivityEvidenceBuffer& buffer, const MCPHTTPActivityEvent& event,
                        const BridgeSend& send);

} // namespace MCPHTTPActivityRecording

} // namespace quorvel
