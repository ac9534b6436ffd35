#pragma once

#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Coding/BridgeJson.hpp"
#include "KeysteadWire/Envelope/BridgeErrorPayload.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <optional>
#include <string>

namespace quorvel {

// How a reply's payload is written and read: bridge records by their own
// coding, text as a JSON string (the payload type of failed replies), and a
// raw JSON value for payloads whose records the reader does not model.
template <typename Payload>
struct BridgePayloadCoding {
    static Json toJson(const Payload& payload) { return payload.toJson(); }
    static Payload fromJson(const Json& value) { return Payload::fromJson(value); }
};

template <>
struct BridgePayloadCoding<std::string> {
    static Json toJson(const std::string& payload) { return payload; }
    static std::string fromJson(const Json& value) { return platform::json::asString(value, "payload"); }
};

template <>
struct BridgePayloadCoding<Json> {
    static Json toJson(const Json& payload) { return payload; }
    static Json fromJson(const Json& value) { return value; }
};

// The bridge's reply. A successful reply has a payload and no error; a failed
// one an error and nothing else.
template <typename Payload>
struct BridgeResponse {
    // The answered request's identifier (a fresh one for ping).
    platform::Uuid id;
    std::optional<Payload> payload;
    std::optional<BridgeErrorPayload> error;
    // Present when the request opened or renewed a CLI session.
    std::optional<platform::SecretBytes> sessionToken;
    std::optional<platform::Date> sessionExpiresAt;

    Json toJson() const {
        namespace json = platform::json;
        Json out = Json::object();
        out["id"] = json::uuidValue(id);
        if (payload) {
            out["payload"] = BridgePayloadCoding<Payload>::toJson(*payload);
        }
        if (error) {
            out["error"] = error->toJson();
        }
        if (sessionToken) {
            out["sessionToken"] = sessionToken->view();
        }
        bridge_json::putOptionalDate(out, "sessionExpiresAt", sessionExpiresAt);
        return out;
    }

    static BridgeResponse fromJson(const Json& value) {
        namespace json = platform::json;
        json::requireObject(value, "response");
        BridgeResponse response;
        response.id = json::requireUuid(value, "id");
        if (!json::isAbsent(value, "payload")) {
            response.payload = json::within(
                "payload", [&] { return BridgePayloadCoding<Payload>::fromJson(value.at("payload")); });
        }
        response.error = json::readOptionalObjectMember(value, "error", BridgeErrorPayload::fromJson);
        response.sessionToken = json::optionalSecretString(value, "sessionToken");
        response.sessionExpiresAt = json::optionalISO8601Date(value, "sessionExpiresAt");
        return response;
    }

    friend bool operator==(const BridgeResponse&, const BridgeResponse&) = default;
};

} // namespace quorvel
