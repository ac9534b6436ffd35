/*
 * Turns the proxy's tool-call report and the bridge's answer into JSON objects and back. Each
 * toJson writes the key names its fromJson reads, so a key renamed on one side must be renamed on
 * the other.
 */
#include "KeysteadBridge/Agent/MCPProxyActivityPayload.hpp"

namespace quorvel {

namespace json = platform::json;

json::Json MCPProxyActivityPayload::toJson() const {
    json::Json out = json::Json::object();
    out["toolName"] = toolName;
    // The outcome travels as its raw text, which parseMCPProxyCallOutcome has to accept when the
    // report is decoded.
    out["outcome"] = std::string(rawValue(outcome));
    out["invocationID"] = json::uuidValue(invocationID);
    if (grantID) {
        out["grantID"] = json::uuidValue(*grantID);
    }
    out["upstreamName"] = upstreamName;
    json::putOptional(out, "workspaceRoot", workspaceRoot);
    return out;
}

MCPProxyActivityPayload MCPProxyActivityPayload::fromJson(const json::Json& value) {
    json::requireObject(value, "MCP proxy activity");
    // These values fill the struct by position, so their order must follow the field declarations
    // in the header.
    return {json::requireString(value, "toolName"),
            json::requireRawValue(value, "outcome", parseMCPProxyCallOutcome),
            json::requireUuid(value, "invocationID"),
            json::optionalUuid(value, "grantID"),
            json::requireString(value, "upstreamName"),
            json::optionalString(value, "workspaceRoot")};
}

json::Json MCPProxyActivityResultPayload::toJson() const {
    return json::Json{{"recorded", recorded}};
}

MCPProxyActivityResultPayload MCPProxyActivityResultPayload::fromJson(const json::Json& value) {
    json::requireObject(value, "MCP proxy activity result");
    return {json::requireBool(value, "recorded")};
}

} // namespace quorvel
