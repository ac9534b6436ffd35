/*
 * Converts the ping payload to a JSON object and back, member by member, with "protocolVersion"
 * required and the rest optional, so the keys in both methods have to match.
 */
#include "KeysteadWire/Records/BridgePingPayload.hpp"

#include "KeysteadWire/Coding/BridgeJson.hpp"

namespace quorvel {

namespace json = platform::json;

Json BridgePingPayload::toJson() const {
    Json out = Json::object();
    out["protocolVersion"] = protocolVersion;
    json::putOptional(out, "appVersion", appVersion);
    json::putOptional(out, "bundledCLIPath", bundledCLIPath);
    bridge_json::putOptionalBool(out, "sessionActive", sessionActive);
    bridge_json::putOptionalDate(out, "sessionExpiresAt", sessionExpiresAt);
    bridge_json::putOptionalBool(out, "cliAccessEnabled", cliAccessEnabled);
    bridge_json::putOptionalBool(out, "mcpAccessEnabled", mcpAccessEnabled);
    // The pairing goes in as a nested object, not as text, and its key is left out when there is
    // none.
    if (terminalPairing) {
        out["terminalPairing"] = *terminalPairing;
    }
    return out;
}

BridgePingPayload BridgePingPayload::fromJson(const Json& value) {
    json::requireObject(value, "payload");
    BridgePingPayload payload;
    payload.protocolVersion = json::requireString(value, "protocolVersion");
    payload.appVersion = json::optionalString(value, "appVersion");
    payload.bundledCLIPath = json::optionalString(value, "bundledCLIPath");
    // The switches stay optional so that a key not sent can be told from one sent as false.
    payload.sessionActive = json::optionalBool(value, "sessionActive");
    payload.sessionExpiresAt = json::optionalISO8601Date(value, "sessionExpiresAt");
    payload.cliAccessEnabled = json::optionalBool(value, "cliAccessEnabled");
    payload.mcpAccessEnabled = json::optionalBool(value, "mcpAccessEnabled");
    // Checked only to be an object; its members are kept uninterpreted, and the copy lets the
    // payload outlive `value`.
    if (const Json* pairing = json::optionalObjectMember(value, "terminalPairing")) {
        payload.terminalPairing = *pairing;
    }
    return payload;
}

} // namespace quorvel
