/*
 * Sorts a call's outcome into the reply document or a single reason for its absence, testing
 * timeout, then error, then missing data.
 */
#include "KeysteadBridgeIPC/Client/BridgeClientCall.hpp"

namespace quorvel::bridge_client_call {

platform::DecodeResult<platform::SecretBytes, BridgeCallError>
exchange(BridgeCaller& bridge, BridgeXPCMethod method, std::optional<platform::SecretBytes> data,
         std::chrono::milliseconds timeout) {
    return document(bridge.call(method, std::move(data), timeout));
}

platform::DecodeResult<platform::SecretBytes, BridgeCallError> document(BridgeCallOutcome outcome) {
    using Kind = BridgeCallError::Kind;
    // Tested first because a timed-out outcome carries an empty result, which would otherwise pass
    // for an answer without a document.
    if (outcome.timedOut) {
        return BridgeCallError{Kind::timedOut, std::nullopt, std::nullopt, outcome.bridgeTookConnection};
    }
    if (const auto& error = outcome.result.error) {
        // An error that reads as a refusal keeps its payload; only the others are sorted by
        // transport code.
        if (auto refusal = BridgeTransportError::read(*error)) {
            return BridgeCallError{Kind::refused, std::move(refusal), std::nullopt};
        }
        if (platform::isXPCError(*error, platform::XPCErrorCode::connectionInvalidated) ||
            platform::isXPCError(*error, platform::XPCErrorCode::connectionInterrupted)) {
            return BridgeCallError{Kind::connectionLost, std::nullopt, std::nullopt};
        }
        return BridgeCallError{Kind::failed, std::nullopt, error->localizedDescription()};
    }
    // Reached only without an error, so an error wins over any data beside it.
    if (!outcome.result.data) {
        return BridgeCallError{Kind::empty, std::nullopt, std::nullopt};
    }
    return std::move(*outcome.result.data);
}

} // namespace quorvel::bridge_client_call
