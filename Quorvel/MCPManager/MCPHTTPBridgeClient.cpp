/*
 * Carries MCP requests to the bridge over kept XPC connections and turns replies, timeouts and
 * transport errors into results or MCPManagementError. Authority commands borrow the lane with the
 * fewest waiting calls, while written-through and queued records share one lane of their own. Both
 * paths end in callAll, which sends a batch over the lane's connection, retires a spent one and
 * repeats once the calls a kept connection lost. Queued records get there from the queue's
 * callback, sendQueued. The lane counts are under authorityLock_; a lane's own lock covers its
 * connection pointer, not the calls made over it.
 */
#include "Quorvel/MCPManager/MCPHTTPBridgeClient.hpp"

#include "QuorvelBridgeHost/MCPEndpoint/MCPManagerEndpointRegistry.hpp"

#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/ProtectionBoundary/ProtectionBoundary.hpp"
#include "Platform/XPC/XPCError.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

namespace quorvel {

namespace {

using Case = MCPManagementError::Case;

// The view borrows the bytes, so the data has to outlive whatever reads the text.
std::string_view textOf(const platform::SecretBytes& data) {
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

} // namespace

// The callback keeps this object's address. Copying is deleted, and the queue is declared after
// the lanes and the refused flag, so what sendQueued touches exists before the queue can call it.
MCPHTTPBridgeClient::MCPHTTPBridgeClient()
    : queue_([this](std::vector<QueuedRecord>& batch) { sendQueued(batch); }, recordGathering) {}

MCPHTTPBridgeClient::~MCPHTTPBridgeClient() {
    // The queue ends before the connections are invalidated, because its last batch still goes out
    // over the records lane.
    queue_.finish();
    std::vector<Lane*> lanes{&records_};
    for (const auto& lane : authority_) {
        lanes.push_back(lane.get());
    }
    for (Lane* lane : lanes) {
        const std::lock_guard lock(lane->lock);
        if (lane->connection) {
            lane->connection->invalidate();
        }
    }
}

// With waiting counts 1, 0, 2 the second lane is taken; with 1, 1 a third is added; with eight
// busy lanes the least loaded one is shared. The reference stays good after the lock is released,
// since the vector holds pointers and no lane is removed while the client lives.
MCPHTTPBridgeClient::Lane& MCPHTTPBridgeClient::takeAuthorityLane() {
    const std::lock_guard lock(authorityLock_);
    Lane* fewest = nullptr;
    for (const auto& lane : authority_) {
        if (fewest == nullptr || lane->calls < fewest->calls) {
            fewest = lane.get();
        }
    }
    if ((fewest == nullptr || fewest->calls > 0) && authority_.size() < authorityConnections) {
        authority_.push_back(std::make_unique<Lane>());
        fewest = authority_.back().get();
    }
    // Counted under the same lock that chose the lane, so two commands starting together do not
    // both take it for a free one.
    ++fewest->calls;
    return *fewest;
}

// Pairs with exactly one takeAuthorityLane. A missed release would make the lane look busy for
// good, and a second one would wrap the unsigned count.
void MCPHTTPBridgeClient::releaseAuthorityLane(Lane& lane) {
    const std::lock_guard lock(authorityLock_);
    --lane.calls;
}

std::shared_ptr<platform::XPCConnection> MCPHTTPBridgeClient::connectToBridge(platform::XPCRuntime& runtime) {
    return connectToBridge(runtime, platform::ProtectionBoundary::current());
}

std::shared_ptr<platform::XPCConnection>
MCPHTTPBridgeClient::connectToBridge(platform::XPCRuntime& runtime,
                                     const std::optional<platform::ProtectionBoundary>& boundary) {
    // The interface, the identifier and the protected service are set while the connection is not
    // yet resumed. Resuming is left to the caller, as connectionOf does.
    auto connection = platform::XPCConnection::toService(runtime, std::string(bridgeServiceName));
    connection->setRemoteInterface(BridgeXPCProtocol::interface());
    if (boundary) {
        // Behind the boundary the bridge can read nothing of this process
        // but its group, which vouches for the identifier it states.
        connection->setStatedIdentifier(std::string(MCPManagerEndpointRegistry::appIdentifier));
        // And the bridge serves only in the socket folder.
        if (boundary->socketFolder()) {
            connection->setProtectedService(*boundary->socketFolder(), boundary->groupID());
        }
    }
    return connection;
}

// A connection idle for 59 seconds is kept and one idle for 60 is replaced. The flag matters to
// callAll: false means the connection may have ended unnoticed between calls, which is what allows
// a second attempt.
std::pair<std::shared_ptr<platform::XPCConnection>, bool> MCPHTTPBridgeClient::connectionOf(Lane& lane) {
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard lock(lane.lock);
    if (lane.connection) {
        // While a call is out the connection is not idle, whatever its age.
        const auto idleSince = lane.connection->idleSince();
        if (!lane.connection->isInvalidated() && (!idleSince || now - *idleSince < keptIdle)) {
            return {lane.connection, false};
        }
        lane.connection->invalidate();
    }
    lane.connection = connectToBridge(lane.runtime);
    lane.connection->resume();
    return {lane.connection, true};
}

// The slot is cleared only while it still holds this connection: another caller on the lane may
// have retired it already and put a new one there, which must stay. The caller's own pointer keeps
// the old connection alive until it is invalidated outside the lock.
void MCPHTTPBridgeClient::retire(Lane& lane, const std::shared_ptr<platform::XPCConnection>& connection) {
    {
        const std::lock_guard lock(lane.lock);
        if (lane.connection == connection) {
            lane.connection.reset();
        }
    }
    connection->invalidate();
}

// Outcome i belongs to data[i], which relies on callAllAndWait answering in the order of its
// arguments. Failures of single calls come back inside their outcomes, so one failed call does not
// hide the results of the others.
std::vector<BridgeCallOutcome> MCPHTTPBridgeClient::callAll(Lane& lane, BridgeXPCMethod method,
                                                            std::vector<platform::SecretBytes> data,
                                                            std::chrono::milliseconds timeout) {
    // The layer's own errors leave the connection spent. A call that timed
    // out does not: its late reply is matched to it and dropped, and the
    // calls beside it go on.
    const auto spent = [](const BridgeCallOutcome& outcome) {
        return !outcome.timedOut && outcome.result.error &&
               outcome.result.error->domain == platform::xpcErrorDomain;
    };
    // A kept connection can have ended meanwhile: the bridge restarted, or
    // closed it as idle. Such calls are made once more over a new one; a
    // bridge that went away in the middle of serving one may have served
    // it, which at worst records an activity twice.
    const auto ended = [](const BridgeCallOutcome& outcome) {
        return !outcome.timedOut && outcome.result.error &&
               (platform::isXPCError(*outcome.result.error, platform::XPCErrorCode::connectionInvalidated) ||
                platform::isXPCError(*outcome.result.error, platform::XPCErrorCode::connectionInterrupted));
    };
    const auto send = [&](platform::XPCConnection& connection, const std::vector<std::size_t>& which) {
        std::vector<std::optional<platform::SecretBytes>> arguments;
        arguments.reserve(which.size());
        for (const std::size_t index : which) {
            // Copied rather than moved, since the same bytes are needed again if the call has to
            // be repeated.
            arguments.emplace_back(data[index]);
        }
        return callAllAndWait(lane.runtime, connection, method, std::move(arguments), timeout);
    };
    std::vector<std::size_t> all(data.size());
    for (std::size_t index = 0; index < all.size(); ++index) {
        all[index] = index;
    }
    auto [connection, fresh] = connectionOf(lane);
    std::vector<BridgeCallOutcome> outcomes = send(*connection, all);
    std::vector<std::size_t> again;
    bool wasSpent = false;
    for (std::size_t index = 0; index < outcomes.size(); ++index) {
        wasSpent = wasSpent || spent(outcomes[index]);
        // Calls lost on a connection made just now are not repeated, as age cannot explain the
        // loss. With three calls on a kept connection of which 1 and 2 were interrupted, again
        // holds {1, 2}.
        if (!fresh && ended(outcomes[index])) {
            again.push_back(index);
        }
    }
    if (!wasSpent) {
        return outcomes;
    }
    // Retired before connectionOf is asked again, so that the repeat cannot be handed the same
    // spent connection.
    retire(lane, connection);
    if (again.empty()) {
        return outcomes;
    }
    // There is no third attempt, whatever comes of this one. The timeout starts anew for the
    // repeat, so a batch in which one call timed out and another was lost can take nearly twice
    // the timeout.
    auto retry = connectionOf(lane).first;
    auto retried = send(*retry, again);
    if (std::any_of(retried.begin(), retried.end(), spent)) {
        retire(lane, retry);
    }
    // Puts each repeat back in its original place: with again as {1, 2}, retried[0] replaces
    // outcomes[1] and retried[1] replaces outcomes[2].
    for (std::size_t index = 0; index < again.size(); ++index) {
        outcomes[again[index]] = std::move(retried[index]);
    }
    return outcomes;
}

BridgeCallOutcome MCPHTTPBridgeClient::callOnce(Lane& lane, BridgeXPCMethod method,
                                                platform::SecretBytes data,
                                                std::chrono::milliseconds timeout) {
    std::vector<platform::SecretBytes> one;
    one.push_back(std::move(data));
    return std::move(callAll(lane, method, std::move(one), timeout).front());
}

MCPHTTPAuthorityReply MCPHTTPBridgeClient::request(const MCPHTTPAuthorityCommand& command) {
    // Encoded before a lane is taken, so a failure to encode leaves no count behind.
    platform::SecretBytes encoded(platform::json::dump(encodeMCPHTTPAuthorityCommand(command)));
    Lane& lane = takeAuthorityLane();
    BridgeCallOutcome outcome;
    try {
        outcome = callOnce(lane, BridgeXPCMethod::mcpHTTPAuthority, std::move(encoded), authorityTimeout);
    } catch (...) {
        releaseAuthorityLane(lane);
        throw;
    }
    releaseAuthorityLane(lane);
    // An authority reply without data counts as no answer. The record calls below do not ask for
    // data, because for them the absence of an error is the answer.
    if (outcome.timedOut || outcome.result.error || !outcome.result.data) {
        throw MCPManagementError(Case::unavailable);
    }
    const auto document = platform::json::tryParse(textOf(*outcome.result.data));
    if (!document) {
        throw MCPManagementError(Case::unavailable);
    }
    MCPHTTPAuthorityReply reply;
    try {
        reply = decodeMCPHTTPAuthorityReply(*document);
    } catch (const platform::json::JsonError&) {
        throw MCPManagementError(Case::unavailable);
    }
    // A well-formed reply can still carry a failure. It is thrown here, so callers get back only
    // replies that succeeded.
    reply.orThrow();
    return reply;
}

void MCPHTTPBridgeClient::recordActivity(const platform::SecretBytes& encodedEvent) {
    const auto outcome =
        callOnce(records_, BridgeXPCMethod::mcpHTTPRecordActivity, encodedEvent, recordTimeout);
    if (outcome.timedOut || outcome.result.error) {
        throw MCPManagementError(Case::auditUnavailable);
    }
    // Cleared only here, after a stored written-through record. A queued record that is stored
    // later leaves the flag as it was.
    activityRefused_ = false;
}

void MCPHTTPBridgeClient::queueActivity(platform::SecretBytes encodedEvent,
                                        std::function<void(bool)> answered) {
    std::vector<QueuedRecord> one;
    one.push_back({std::move(encodedEvent), std::move(answered)});
    queue_.add(std::move(one));
}

void MCPHTTPBridgeClient::flushActivity() {
    queue_.flush();
}

// Runs as the queue's callback with no caller to throw to, so failures are reported through the
// refused flag and each record's callback.
void MCPHTTPBridgeClient::sendQueued(std::vector<QueuedRecord>& batch) {
    std::vector<platform::SecretBytes> data;
    data.reserve(batch.size());
    for (const QueuedRecord& record : batch) {
        data.push_back(record.data);
    }
    std::vector<BridgeCallOutcome> outcomes;
    try {
        outcomes = callAll(records_, BridgeXPCMethod::mcpHTTPRecordActivity, std::move(data), recordTimeout);
    } catch (...) {
        // No connection could be made: none of them was stored.
    }
    // If callAll threw, outcomes is empty and the index test fails for each record, so every one
    // of them is answered as not stored.
    for (std::size_t index = 0; index < batch.size(); ++index) {
        const bool stored =
            index < outcomes.size() && !outcomes[index].timedOut && !outcomes[index].result.error;
        if (!stored) {
            // Set before the callback runs, so a callback that asks activityRefused already sees
            // the refusal.
            activityRefused_ = true;
        }
        if (batch[index].answered) {
            batch[index].answered(stored);
        }
    }
}

// Management events share the records lane with the proxy's activity and fail with the same error,
// but they neither set nor clear the refused flag.
void MCPHTTPBridgeClient::record(const MCPManagementAuditEvent& event) {
    const auto outcome = callOnce(records_, BridgeXPCMethod::mcpManagementRecordActivity,
                                  platform::SecretBytes(platform::json::dump(event.toJson())), recordTimeout);
    if (outcome.timedOut || outcome.result.error) {
        throw MCPManagementError(Case::auditUnavailable);
    }
}

} // namespace quorvel
