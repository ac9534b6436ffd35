/*
 * Builds the two forms of a reply, so that the payload and the error are never both set. Each
 * function fills the five members of BridgeResponse by position, which ties the order of the
 * values here to the order in which the struct declares them.
 */
#pragma once

#include "KeysteadWire/Envelope/BridgeErrorPayload.hpp"
#include "KeysteadWire/Envelope/BridgeResponse.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <optional>
#include <string>

namespace quorvel::BridgeResponseBuilder {

template <typename Payload>
BridgeResponse<Payload> success(const platform::Uuid& requestID, Payload payload,
                                std::optional<platform::SecretBytes> sessionToken = std::nullopt,
                                std::optional<platform::Date> sessionExpiresAt = std::nullopt) {
    // The empty third value is the error; session values are passed on as given, absent unless the
    // caller supplies them.
    return {requestID, std::move(payload), std::nullopt, std::move(sessionToken), sessionExpiresAt};
}

// A failed reply never carries session fields, even for a caller that holds a
// session.
template <typename Payload = std::string>
BridgeResponse<Payload> failure(const platform::Uuid& requestID, BridgeErrorCode code, std::string message,
                                std::optional<platform::Uuid> pairingRequestID = std::nullopt) {
    // Payload shapes only the type of the reply here, as no payload is set.
    return {requestID, std::nullopt, BridgeErrorPayload{code, std::move(message), pairingRequestID},
            std::nullopt, std::nullopt};
}

} // namespace quorvel::BridgeResponseBuilder
