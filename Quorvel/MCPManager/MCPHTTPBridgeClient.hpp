#pragma once

#include "KeysteadBridge/MCP/HTTPAuthority/MCPHTTPAuthorityCommand.hpp"
#include "KeysteadBridge/MCP/Management/MCPManagementAuditStore.hpp"
#include "KeysteadBridge/MCP/Management/MCPRegistrySnapshot.hpp"

#include "KeysteadBridgeIPC/Client/BridgeCaller.hpp"
#include "KeysteadBridgeIPC/Client/BridgeReportQueue.hpp"

#include "Platform/ProtectionBoundary/ProtectionBoundary.hpp"
#include "Platform/XPC/XPCConnection.hpp"
#include "Platform/XPC/XPCRuntime.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quorvel {

// The app's calls of the bridge's MCP requests: commands to the HTTP
// authority, the proxy's activity and the management journal's events.
// Failures throw: a reply's failure as its MCPManagementError, anything that
// keeps the bridge from answering as `unavailable`, a refused event as
// `auditUnavailable`. Safe from any thread.
//
// A proxied tool call makes several of these calls, and a new connection
// costs the bridge a look at this process and its ancestry before it can
// answer; so the calls go over kept connections, each call its own request
// on one, sent without waiting for the replies of others: the bridge
// answers each authority command as it is done, so one waiting for an
// approval holds up no other. Records go over a connection of their own,
// as the bridge writes each before it reads the next call of its
// connection.
//
// Each kept connection is read by the threads waiting for its replies (a
// runtime of its own, without threads): a call alone on its connection
// reads its reply itself instead of having an I/O thread read it and wake
// the caller, and while one caller waits long (for an approval) the
// others' replies on that connection are handed on as they come. So an
// authority command takes a kept connection no other command is waiting
// on, one more up to `authorityConnections`, and past that shares the
// one with the fewest.
class MCPHTTPBridgeClient final : public MCPManagementAuditing {
public:
    static constexpr std::chrono::seconds authorityTimeout{180};
    static constexpr std::chrono::seconds recordTimeout{30};
    // How long queued activity gathers before it goes (see
    // BridgeReportQueue): a call's two records and those of the calls
    // beside it go to the bridge together, which then writes and syncs them
    // once, away from the calls' own round trips, instead of waking up for
    // every record in the middle of them. Far below the queue's 750 ms.
    static constexpr std::chrono::milliseconds recordGathering{50};

    MCPHTTPBridgeClient();
    // Sends the queued activity first.
    ~MCPHTTPBridgeClient() override;
    MCPHTTPBridgeClient(const MCPHTTPBridgeClient&) = delete;
    MCPHTTPBridgeClient& operator=(const MCPHTTPBridgeClient&) = delete;

    MCPHTTPAuthorityReply request(const MCPHTTPAuthorityCommand& command);
    // Written through: returns once the bridge has stored it.
    void recordActivity(const platform::SecretBytes& encodedEvent);
    // Queued and sent in order without waiting (see BridgeReportQueue);
    // waits only for room in the queue. `answered` runs once on the queue's
    // thread with whether the bridge stored the event. A refusal marks the
    // records refused until a written-through record is stored again.
    void queueActivity(platform::SecretBytes encodedEvent, std::function<void(bool stored)> answered);
    // Returns once every event queued before has been answered.
    void flushActivity();
    bool activityRefused() const noexcept { return activityRefused_.load(); }
    void record(const MCPManagementAuditEvent& event) override;

    // A connection to the bridge, where this install's bridge serves.
    static std::shared_ptr<platform::XPCConnection> connectToBridge(platform::XPCRuntime& runtime);
    // The same for a process behind `boundary` (none: development mode).
    static std::shared_ptr<platform::XPCConnection>
    connectToBridge(platform::XPCRuntime& runtime,
                    const std::optional<platform::ProtectionBoundary>& boundary);

    // A kept connection idle this long is replaced: the bridge closes one
    // idle for ten minutes.
    static constexpr std::chrono::seconds keptIdle{60};
    // The kept connections authority commands spread over.
    static constexpr std::size_t authorityConnections = 8;

private:
    // One kept connection, shared by every call made over it, and the
    // runtime its callers drive.
    struct Lane {
        platform::XPCRuntime runtime{platform::XPCRuntime::callerDriven};
        std::mutex lock;
        std::shared_ptr<platform::XPCConnection> connection;
        // The calls waiting on it; under `authorityLock_`.
        std::size_t calls = 0;
    };
    struct QueuedRecord {
        platform::SecretBytes data;
        std::function<void(bool)> answered;
    };

    // The lane's connection, and whether it was made for this call.
    static std::pair<std::shared_ptr<platform::XPCConnection>, bool> connectionOf(Lane& lane);
    static void retire(Lane& lane, const std::shared_ptr<platform::XPCConnection>& connection);
    static std::vector<BridgeCallOutcome> callAll(Lane& lane, BridgeXPCMethod method,
                                                  std::vector<platform::SecretBytes> data,
                                                  std::chrono::milliseconds timeout);
    static BridgeCallOutcome callOnce(Lane& lane, BridgeXPCMethod method, platform::SecretBytes data,
                                      std::chrono::milliseconds timeout);
    void sendQueued(std::vector<QueuedRecord>& batch);

    // The authority's lane for one command, and its release.
    Lane& takeAuthorityLane();
    void releaseAuthorityLane(Lane& lane);

    std::mutex authorityLock_;
    std::vector<std::unique_ptr<Lane>> authority_;
    Lane records_;
    std::atomic<bool> activityRefused_{false};
    // Last: its thread, which uses the lanes, ends first.
    BridgeReportQueue<QueuedRecord> queue_;
};

} // namespace quorvel
