#pragma once

#include "KeysteadBridge/Protocol/BridgeCoder.hpp"
#include "KeysteadBridge/Protocol/BridgeErrorPayload.hpp"
#include "KeysteadBridge/Protocol/BridgeResponse.hpp"

#include "Platform/Files/Uuid.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// What one call of the bridge answers, before it goes back over the
// connection: the encoded BridgeResponse, or the transport error of a
// request that did not decode, or neither when the reply could not be
// encoded. Kept apart from the connection so that request logic can be
// tested without one.
struct BridgeRequestOutcome {
    std::optional<std::vector<std::uint8_t>> data;
    std::optional<BridgeErrorPayload> transportError;

    static BridgeRequestOutcome decodingFailed(std::string message) {
        return {std::nullopt, BridgeErrorPayload{BridgeErrorCode::invalidRequest, std::move(message), {}}};
    }

    template <typename Payload>
    static BridgeRequestOutcome reply(const BridgeResponse<Payload>& response) {
        try {
            return {BridgeCoder::encodeData(response), std::nullopt};
        } catch (const std::exception&) {
            return {};
        }
    }

    // A failed BridgeResponse under `requestID` with nothing but the error.
    static BridgeRequestOutcome failure(const platform::Uuid& requestID, BridgeErrorCode code,
                                        std::string message) {
        BridgeResponse<std::string> response;
        response.id = requestID;
        response.error = BridgeErrorPayload{code, std::move(message), {}};
        return reply(response);
    }
};

} // namespace quorvel
