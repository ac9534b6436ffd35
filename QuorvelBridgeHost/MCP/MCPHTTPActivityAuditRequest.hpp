#pragma once

#include "QuorvelBridgeHost/Audit/BridgeAuditRecording.hpp"
#include "QuorvelBridgeHost/MCPEndpoint/MCPManagerEndpointRegistry.hpp"

#include "KeysteadBridge/Caller/CallerIdentity.hpp"

#include "KeysteadWire/Envelope/BridgeErrorPayload.hpp"

#include "Platform/SecretBytes/SecretBytes.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quorvel {

// The bridge's side of the MCP HTTP proxy's tool-call reports: each event
// the app sends becomes one audit record, forced to disk, and then one
// entry of the agent command history. The audit record comes first and
// stays when the history cannot take the entry: the log is the evidence,
// the history only a view of it. Only the app may report; the history is
// opened afresh for every event, since the app reads the same file.
class MCPHTTPActivityAuditRequest {
public:
    struct Dependencies {
        // The bridge's audit log; every accepted event goes there first.
        BridgeAuditRecording& auditLogger;
        // Who the app is.
        MCPManagerEndpointRegistry::Recognition isApp = &MCPManagerEndpointRegistry::isApp;
    };

    struct Refusal {
        BridgeErrorCode code;
        std::string_view message;
    };

    static constexpr std::string_view restrictedMessage = "HTTP audit is restricted to Quorvel.app";
    static constexpr std::string_view unavailableMessage = "HTTP audit is unavailable";

    explicit MCPHTTPActivityAuditRequest(Dependencies dependencies)
        : dependencies_(std::move(dependencies)) {}

    // Records the event `data` holds for `caller`. None when it is
    // recorded, else the error to answer with: policyDenied when the caller
    // is not the app or the data is no acceptable event, appUnavailable when
    // either write fails.
    std::optional<Refusal> record(const std::optional<platform::SecretBytes>& data,
                                  const std::optional<CallerIdentity>& caller) const;

    struct Submitted {
        std::optional<platform::SecretBytes> data;
        std::optional<CallerIdentity> caller;
    };
    // Records several events with the log forced to disk once, with the
    // last of them: a sync makes every write before it durable too. Each is
    // answered as `record` answers it alone, except that when the last
    // write or its sync fails, the events written before it in the batch
    // are not known to be on disk and are refused as well.
    std::vector<std::optional<Refusal>> recordAll(const std::vector<Submitted>& batch) const;

private:
    Dependencies dependencies_;
};

// The reports the app sends, answered off the connection's thread: while
// one sync of the log is under way the reports that come in wait, and then
// go to the log together with one sync, so the log's pace is not one sync a
// report. Each answer still comes only once its record is on disk. What is
// queued when the bridge stops is written and answered first.
class MCPHTTPActivityAuditQueue {
public:
    using Done = std::function<void(const std::optional<MCPHTTPActivityAuditRequest::Refusal>&)>;

    static constexpr std::size_t kBatchLimit = 256;

    explicit MCPHTTPActivityAuditQueue(const MCPHTTPActivityAuditRequest& request);
    ~MCPHTTPActivityAuditQueue();
    MCPHTTPActivityAuditQueue(const MCPHTTPActivityAuditQueue&) = delete;
    MCPHTTPActivityAuditQueue& operator=(const MCPHTTPActivityAuditQueue&) = delete;

    void add(MCPHTTPActivityAuditRequest::Submitted submitted, Done done);

private:
    void run();

    const MCPHTTPActivityAuditRequest& request_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::pair<MCPHTTPActivityAuditRequest::Submitted, Done>> queue_;
    bool stopping_ = false;
    // Last: it uses the members above.
    std::thread thread_;
};

} // namespace quorvel
