#pragma once

#include "QuorvelBridgeHost/Replies/AccessAnswer.hpp"

#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Envelope/BridgeErrorPayload.hpp"
#include "KeysteadWire/Envelope/BridgeResponse.hpp"

#include "Platform/Files/Uuid.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <functional>
#include <optional>
#include <string>

namespace quorvel {

// What one call of the bridge answers, before it goes back over the
// connection: the encoded BridgeResponse, or the transport error of a
// request that did not decode, or neither when the reply could not be
// encoded. Kept apart from the connection so that request logic can be
// tested without one.
//
// Replies may carry secrets (an account export), so the encoded reply is
// kept in SecretBytes and its text wiped.
struct BridgeRequestOutcome {
    std::optional<platform::SecretBytes> data;
    std::optional<BridgeErrorPayload> transportError;

    static BridgeRequestOutcome decodingFailed(std::string message) {
        return {std::nullopt, BridgeErrorPayload{BridgeErrorCode::invalidRequest, std::move(message), {}}};
    }

    template <typename Payload>
    static BridgeRequestOutcome reply(const BridgeResponse<Payload>& response) {
        std::string document;
        try {
            document = BridgeCoder::encode(response);
        } catch (const std::exception&) {
            return {};
        }
        BridgeRequestOutcome outcome{platform::SecretBytes(document), std::nullopt};
        platform::secureWipe(document);
        return outcome;
    }

    // A failed BridgeResponse under `requestID` with nothing but the error.
    static BridgeRequestOutcome failure(const platform::Uuid& requestID, BridgeErrorCode code,
                                        std::string message) {
        BridgeResponse<std::string> response;
        response.id = requestID;
        response.error = BridgeErrorPayload{code, std::move(message), {}};
        return reply(response);
    }

    // The outcome an AccessAnswer stands for.
    static BridgeRequestOutcome of(AccessAnswer answer) {
        if (answer.transportError) {
            return {std::nullopt, std::move(answer.transportError)};
        }
        if (answer.document) {
            return {std::move(answer.document), std::nullopt};
        }
        std::string document;
        try {
            document = BridgeCoder::encodeValue(*answer.response);
        } catch (const std::exception&) {
            return {};
        }
        BridgeRequestOutcome outcome{platform::SecretBytes(document), std::nullopt};
        platform::secureWipe(document);
        return outcome;
    }
};

// What work begun on the connection's thread came to: its outcome, or for
// work that waits (for a person, a paired phone) the rest of it, which gives
// the outcome wherever it runs.
struct BegunOutcome {
    // NOLINTNEXTLINE(google-explicit-constructor): most work ends where it begins.
    BegunOutcome(BridgeRequestOutcome answered) : outcome(std::move(answered)) {}
    explicit BegunOutcome(std::function<BridgeRequestOutcome()> later) : rest(std::move(later)) {}

    std::optional<BridgeRequestOutcome> outcome;
    std::function<BridgeRequestOutcome()> rest;
};

} // namespace quorvel
