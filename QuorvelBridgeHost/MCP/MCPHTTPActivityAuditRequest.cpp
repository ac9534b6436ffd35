/*
 * Turns reported tool calls into audit records and history entries, in batches, and answers each
 * report with nothing or a refusal. A batch goes through three passes: it is sifted by caller and
 * content, the accepted events are appended to the audit log with a sync on the last, and those
 * written are added to the history. The queue feeds this from one worker thread, which takes what
 * has gathered, records it with the mutex released and then calls each report's callback. The
 * request object must outlive the queue, which holds only a reference to it.
 */
#include "QuorvelBridgeHost/MCP/MCPHTTPActivityAuditRequest.hpp"

#include "QuorvelBridgeHost/MCP/MCPHTTPAuditRecords.hpp"
#include "QuorvelBridgeHost/MCP/MCPRequestChecks.hpp"

#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "KeysteadBridge/Audit/BridgeAuditRecord.hpp"
#include "KeysteadBridge/MCP/Activity/MCPHTTPActivityRecording.hpp"

#include "Platform/Log/Log.hpp"

#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace quorvel {

std::optional<MCPHTTPActivityAuditRequest::Refusal>
MCPHTTPActivityAuditRequest::record(const std::optional<platform::SecretBytes>& data,
                                    const std::optional<CallerIdentity>& caller) const {
    return recordAll({{data, caller}}).front();
}

std::vector<std::optional<MCPHTTPActivityAuditRequest::Refusal>>
MCPHTTPActivityAuditRequest::recordAll(const std::vector<Submitted>& batch) const {
    static const platform::Log log("MCPHTTPActivityAuditRequest");
    std::vector<std::optional<Refusal>> answers(batch.size());
    // Each event keeps its batch index, since refusals shift positions: if submission 1 of 0 to 3
    // is refused, accepted holds 0, 2 and 3, and position 1 answers slot 2.
    std::vector<std::pair<std::size_t, MCPHTTPActivityEvent>> accepted;
    for (std::size_t index = 0; index < batch.size(); ++index) {
        if (!dependencies_.isApp(batch[index].caller)) {
            answers[index] = Refusal{BridgeErrorCode::policyDenied, restrictedMessage};
            continue;
        }
        std::optional<MCPHTTPActivityEvent> event = MCPRequestChecks::httpActivityEvent(batch[index].data);
        if (!event) {
            answers[index] = Refusal{BridgeErrorCode::policyDenied, restrictedMessage};
            continue;
        }
        accepted.emplace_back(index, std::move(*event));
    }
    // Written in order, the last one forced to disk with all before it.
    std::vector<std::size_t> written;
    for (std::size_t at = 0; at < accepted.size(); ++at) {
        // Counted among accepted events, so a refused submission at the end of the batch does not
        // take the sync away.
        const bool last = at + 1 == accepted.size();
        try {
            dependencies_.auditLogger.append(recordMCPHTTPActivityAudit(accepted[at].second), last);
            written.push_back(at);
        } catch (const std::exception& error) {
            // The app keeps the call as unconfirmed evidence, so the reason
            // only needs to reach the bridge's own log.
            log.error(std::string("HTTP activity audit failed: ") + error.what());
            answers[accepted[at].first] = Refusal{BridgeErrorCode::appUnavailable, unavailableMessage};
            if (last) {
                for (const std::size_t before : written) {
                    answers[accepted[before].first] =
                        Refusal{BridgeErrorCode::appUnavailable, unavailableMessage};
                }
                // Emptied so that events now refused get no history entry.
                written.clear();
            }
        }
    }
    // One store for the batch: it opens the history and makes sure of its
    // folder once, where a store for every record did both again for each.
    std::optional<AgentCommandHistoryStore> history;
    for (const std::size_t at : written) {
        try {
            if (!history) {
                history.emplace(AgentCommandHistoryStore::standard());
            }
            history->append(AgentCommandEvent::fromMCPHTTPActivity(accepted[at].second));
        } catch (const std::exception& error) {
            log.error(std::string("HTTP activity history failed: ") + error.what());
            // The audit record stays although the answer is a refusal, and later events are still
            // tried.
            answers[accepted[at].first] = Refusal{BridgeErrorCode::appUnavailable, unavailableMessage};
        }
    }
    return answers;
}

MCPHTTPActivityAuditQueue::MCPHTTPActivityAuditQueue(const MCPHTTPActivityAuditRequest& request)
    : request_(request), thread_([this] { run(); }) {}

// Setting the flag under the mutex keeps the worker from missing it between its check and its
// sleep; join then waits until the queue is drained.
MCPHTTPActivityAuditQueue::~MCPHTTPActivityAuditQueue() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_one();
    thread_.join();
}

// The callback runs later on the worker thread, not on the caller's.
void MCPHTTPActivityAuditQueue::add(MCPHTTPActivityAuditRequest::Submitted submitted, Done done) {
    {
        const std::lock_guard lock(mutex_);
        queue_.emplace_back(std::move(submitted), std::move(done));
    }
    ready_.notify_one();
}

void MCPHTTPActivityAuditQueue::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        // Empty after the wait means stopping, so queued reports are finished before the thread
        // ends.
        if (queue_.empty()) {
            return;
        }
        std::vector<MCPHTTPActivityAuditRequest::Submitted> batch;
        std::vector<Done> answers;
        // With 300 waiting, one round takes 256 and the next the other 44.
        while (!queue_.empty() && batch.size() < kBatchLimit) {
            batch.push_back(std::move(queue_.front().first));
            answers.push_back(std::move(queue_.front().second));
            queue_.pop_front();
        }
        // More reports can be queued while the log syncs and the callbacks run.
        lock.unlock();
        const auto refusals = request_.recordAll(batch);
        for (std::size_t index = 0; index < answers.size(); ++index) {
            answers[index](refusals[index]);
        }
        lock.lock();
    }
}

} // namespace quorvel
