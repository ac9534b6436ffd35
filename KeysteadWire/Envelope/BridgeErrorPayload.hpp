#pragma once

#include "KeysteadWire/Coding/BridgeCoder.hpp"

#include "Platform/Files/Uuid.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// Why the bridge refused a request; the wire text of each case is its name.
enum class BridgeErrorCode {
    notAuthorized,
    requiresApproval,
    policyDenied,
    notFound,
    multipleMatches,
    invalidRequest,
    appUnavailable,
    requiresPairing,
};

extern const std::array<BridgeErrorCode, 8> allBridgeErrorCodes;

std::string_view rawValue(BridgeErrorCode code) noexcept;
std::optional<BridgeErrorCode> bridgeErrorCodeFromRawValue(std::string_view text) noexcept;

// The error of a failed reply.
struct BridgeErrorPayload {
    BridgeErrorCode code = BridgeErrorCode::invalidRequest;
    std::string message;
    // Names the pairing the client must complete; accompanies requiresPairing.
    std::optional<platform::Uuid> pairingRequestID;

    Json toJson() const;
    static BridgeErrorPayload fromJson(const Json& value);

    friend bool operator==(const BridgeErrorPayload&, const BridgeErrorPayload&) = default;
};

} // namespace quorvel
