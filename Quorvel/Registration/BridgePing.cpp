/*
 * Sends one ping to the bridge and reduces whatever comes back to yes or no. `pingBridge` opens a
 * connection, installs its handlers and then blocks the calling thread on a `PingState`, which the
 * reply callback and both connection handlers share. `isExpectedPingReply` judges the reply's
 * bytes. Whichever side sets `finished` first, a callback or the deadline, settles the answer.
 */
#include "Quorvel/Registration/BridgePing.hpp"

#include "QuorvelBridgeHost/Handler/BridgeStatusRequests.hpp"

#include "KeysteadBridgeIPC/Methods/BridgeXPCProtocol.hpp"
#include "KeysteadWire/Contract/BridgeRequestContract.hpp"

#include "Platform/ProtectionBoundary/ProtectionBoundary.hpp"
#include "Platform/XPC/XPCConnection.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace quorvel::BridgePing {

namespace {

// The first of the reply, the invalidation and the interruption decides.
struct PingState {
    std::mutex mutex;
    std::condition_variable finishedChanged;
    bool finished = false;
    bool result = false;

    // The first call wins: if an interruption answered false, a reply that comes after it finds
    // `finished` set and returns without touching `result`.
    void finish(bool answer) {
        {
            const std::lock_guard lock(mutex);
            if (finished) {
                return;
            }
            finished = true;
            result = answer;
        }
        // Notified after the lock is released, so the woken waiter does not run straight into a
        // mutex still held here.
        finishedChanged.notify_all();
    }
};

} // namespace

bool isExpectedPingReply(const std::optional<platform::SecretBytes>& data,
                         const std::optional<platform::XPCError>& error, std::string_view expectedVersion) {
    if (error || !data) {
        return false;
    }
    const auto reply = BridgeRequestContract<BridgeRequestType::ping>::decodeReply(
        std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    // The order matters: the reply must have decoded before its error and payload can be looked
    // at, and the payload must exist before it is dereferenced below.
    if (!reply || reply.value().error || !reply.value().payload) {
        return false;
    }
    return reply.value().payload->protocolVersion == expectedVersion;
}

bool pingBridge(platform::XPCRuntime& runtime, std::chrono::milliseconds timeout) {
    // Shared ownership, because a callback may still run after this function has returned at the
    // deadline; a local object would be gone by then.
    auto state = std::make_shared<PingState>();
    const auto connection = platform::XPCConnection::toService(runtime, std::string(bridgeServiceName));
    connection->setRemoteInterface(BridgeXPCProtocol::interface());
    // Behind the boundary the bridge serves only in the socket folder.
    if (const auto& boundary = platform::ProtectionBoundary::current();
        boundary && boundary->socketFolder()) {
        connection->setProtectedService(*boundary->socketFolder(), boundary->groupID());
    }
    // Handlers are in place before `resume` and the call, so a connection that drops at once still
    // ends the wait early.
    connection->setInvalidationHandler([state] { state->finish(false); });
    connection->setInterruptionHandler([state] { state->finish(false); });
    connection->resume();
    connection->call(std::string(BridgeXPCProtocol::describe(BridgeXPCMethod::ping).selector), std::nullopt,
                     [state](platform::XPCResult result) {
                         state->finish(isExpectedPingReply(result.data, result.error,
                                                           BridgeStatusRequests::protocolVersion));
                     });
    bool answer = false;
    {
        std::unique_lock lock(state->mutex);
        // The predicate covers a reply that came before the wait began as well as spurious
        // wakeups.
        if (state->finishedChanged.wait_for(lock, timeout, [&] { return state->finished; })) {
            answer = state->result;
        } else {
            // A reply after the deadline changes nothing.
            state->finished = true;
        }
    }
    // Invalidated outside the lock, since the invalidation handler takes the same mutex in
    // `finish`. `finished` is true on both paths by now, so that handler cannot change the answer.
    connection->invalidate();
    return answer;
}

} // namespace quorvel::BridgePing
