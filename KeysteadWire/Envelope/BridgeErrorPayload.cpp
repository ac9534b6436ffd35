/*
 * Turns the error of a failed reply into a JSON object and back. Both directions take the spelling
 * of a code from rawValue: toJson writes its text, and fromJson looks a text up by comparing it
 * with rawValue over allBridgeErrorCodes. A text that matches no code ends the decoding with a
 * JsonError.
 */
#include "KeysteadWire/Envelope/BridgeErrorPayload.hpp"

#include "KeysteadWire/Coding/BridgeJson.hpp"

namespace quorvel {

namespace json = platform::json;

// Decoding searches this list alone, so a code missing here could still be written by rawValue but
// would be refused as unknown when read back.
const std::array<BridgeErrorCode, 8> allBridgeErrorCodes{
    BridgeErrorCode::notAuthorized,  BridgeErrorCode::requiresApproval, BridgeErrorCode::policyDenied,
    BridgeErrorCode::notFound,       BridgeErrorCode::multipleMatches,  BridgeErrorCode::invalidRequest,
    BridgeErrorCode::appUnavailable, BridgeErrorCode::requiresPairing,
};

std::string_view rawValue(BridgeErrorCode code) noexcept {
    switch (code) {
    case BridgeErrorCode::notAuthorized:
        return "notAuthorized";
    case BridgeErrorCode::requiresApproval:
        return "requiresApproval";
    case BridgeErrorCode::policyDenied:
        return "policyDenied";
    case BridgeErrorCode::notFound:
        return "notFound";
    case BridgeErrorCode::multipleMatches:
        return "multipleMatches";
    case BridgeErrorCode::invalidRequest:
        return "invalidRequest";
    case BridgeErrorCode::appUnavailable:
        return "appUnavailable";
    case BridgeErrorCode::requiresPairing:
        return "requiresPairing";
    }
    // Reached only by a value that is none of the enumerators, such as one made by a cast.
    return "invalidRequest";
}

std::optional<BridgeErrorCode> bridgeErrorCodeFromRawValue(std::string_view text) noexcept {
    for (const BridgeErrorCode code : allBridgeErrorCodes) {
        if (rawValue(code) == text) {
            return code;
        }
    }
    return std::nullopt;
}

Json BridgeErrorPayload::toJson() const {
    Json out = Json::object();
    out["code"] = rawValue(code);
    out["message"] = message;
    bridge_json::putOptionalUuid(out, "pairingRequestID", pairingRequestID);
    return out;
}

BridgeErrorPayload BridgeErrorPayload::fromJson(const Json& value) {
    json::requireObject(value, "error");
    const auto code = bridgeErrorCodeFromRawValue(json::requireString(value, "code"));
    // An unknown code does not fall back to the member's default, invalidRequest, which would hide
    // what the sender wrote.
    if (!code) {
        throw JsonError("code", "unknown error code");
    }
    return {*code, json::requireString(value, "message"), json::optionalUuid(value, "pairingRequestID")};
}

} // namespace quorvel
