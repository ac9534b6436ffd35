/*
 * Converts a terminal pairing, the request that completes it and the resulting session to and from
 * JSON. Each type writes and reads the same keys, so a renamed key has to change on both sides.
 * Readers first require an object, then build the struct in one braced list whose fields are read
 * from left to right.
 */
#include "KeysteadWire/Records/TerminalPairing.hpp"

#include "KeysteadWire/Coding/BridgeJson.hpp"

namespace quorvel {

namespace json = platform::json;

Json TerminalPairing::toJson() const {
    Json out = Json::object();
    out["id"] = json::uuidValue(id);
    out["controllingTerminal"] = controllingTerminal;
    out["anchorShellPID"] = anchorShellPID;
    out["anchorShellStartTime"] = anchorShellStartTime;
    out["workspaceRoot"] = workspaceRoot;
    out["createdAt"] = json::iso8601Value(createdAt);
    out["expiresAt"] = json::iso8601Value(expiresAt);
    return out;
}

TerminalPairing TerminalPairing::fromJson(const Json& value) {
    json::requireObject(value, "terminalPairing");
    // The order must follow the struct's declaration. createdAt and expiresAt share a type, as do
    // the two strings, so a swap would compile and silently exchange them.
    return {json::requireUuid(value, "id"),
            json::requireString(value, "controllingTerminal"),
            bridge_json::requireInt32(value, "anchorShellPID"),
            json::requireUInt64(value, "anchorShellStartTime"),
            json::requireString(value, "workspaceRoot"),
            json::requireISO8601Date(value, "createdAt"),
            json::requireISO8601Date(value, "expiresAt")};
}

Json TerminalPairingCompletionRequest::toJson() const {
    Json out = Json::object();
    out["pairingRequestID"] = json::uuidValue(pairingRequestID);
    out["code"] = code;
    return out;
}

TerminalPairingCompletionRequest TerminalPairingCompletionRequest::fromJson(const Json& value) {
    json::requireObject(value, "payload");
    return {json::requireUuid(value, "pairingRequestID"), json::requireString(value, "code")};
}

Json TerminalPairingSessionPayload::toJson() const {
    Json out = Json::object();
    out["pairingID"] = json::uuidValue(pairingID);
    out["expiresAt"] = json::iso8601Value(expiresAt);
    out["ttlSeconds"] = ttlSeconds;
    // The token leaves SecretBytes here and stands readable in the returned Json, which therefore
    // needs the same care as the token itself.
    out[json::JsonString("sessionToken")] = json::JsonString(sessionToken.view());
    return out;
}

TerminalPairingSessionPayload TerminalPairingSessionPayload::fromJson(const Json& value) {
    json::requireObject(value, "payload");
    // The token is read through requireSecretString, unlike the completion code above, which is an
    // ordinary string.
    return {json::requireUuid(value, "pairingID"), json::requireISO8601Date(value, "expiresAt"),
            json::requireInt64(value, "ttlSeconds"), json::requireSecretString(value, "sessionToken")};
}

} // namespace quorvel
