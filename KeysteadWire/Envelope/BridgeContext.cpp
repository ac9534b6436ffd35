/*
 * Turns a request's context into a JSON object and back, with both directions sharing one set of
 * key strings. A key renamed or added in toJson needs the same change in fromJson, or the field is
 * lost on the way across. The four flags and the timestamp form the required core; the remaining
 * fields are optional.
 */
#include "KeysteadWire/Envelope/BridgeContext.hpp"

namespace quorvel {

namespace json = platform::json;

Json BridgeContext::toJson() const {
    Json out = Json::object();
    // Written even when false, because fromJson reads these four through requireBool rather than
    // as optional members.
    out["isTTY"] = isTTY;
    out["isPiped"] = isPiped;
    out["isSSH"] = isSSH;
    out["isCI"] = isCI;
    out["timestamp"] = json::iso8601Value(timestamp);
    json::putOptional(out, "automationCredentialID", automationCredentialID);
    // The token leaves its SecretBytes here, so the returned value holds it as readable text and
    // must be handled as a secret too.
    if (automationCredentialToken) {
        out["automationCredentialToken"] = automationCredentialToken->view();
    }
    json::putOptional(out, "automationScope", automationScope);
    json::putOptional(out, "requestedCommand", requestedCommand);
    json::putOptional(out, "fullCommand", fullCommand);
    json::putOptional(out, "sessionScope", sessionScope);
    json::putOptional(out, "workingDirectory", workingDirectory);
    json::putOptional(out, "workspaceAuthorityPath", workspaceAuthorityPath);
    if (agentRuntimeContext) {
        out["agentRuntimeContext"] = *agentRuntimeContext;
    }
    if (workspaceContext) {
        out["workspaceContext"] = workspaceContext->toJson();
    }
    // An unset version leaves the key out; currentSecurityProtocolVersion is not filled in for it.
    if (securityProtocolVersion) {
        out["securityProtocolVersion"] = *securityProtocolVersion;
    }
    json::putOptional(out, "browserSite", browserSite);
    json::putOptional(out, "browserExtensionOrigin", browserExtensionOrigin);
    return out;
}

BridgeContext BridgeContext::fromJson(const Json& value) {
    // Checked first, since the reads below look up members by key.
    json::requireObject(value, "context");
    BridgeContext context;
    context.isTTY = json::requireBool(value, "isTTY");
    context.isPiped = json::requireBool(value, "isPiped");
    context.isSSH = json::requireBool(value, "isSSH");
    context.isCI = json::requireBool(value, "isCI");
    context.timestamp = json::requireISO8601Date(value, "timestamp");
    context.automationCredentialID = json::optionalString(value, "automationCredentialID");
    context.automationCredentialToken = json::optionalSecretString(value, "automationCredentialToken");
    context.automationScope = json::optionalString(value, "automationScope");
    context.requestedCommand = json::optionalString(value, "requestedCommand");
    context.fullCommand = json::optionalString(value, "fullCommand");
    context.sessionScope = json::optionalString(value, "sessionScope");
    context.workingDirectory = json::optionalString(value, "workingDirectory");
    context.workspaceAuthorityPath = json::optionalString(value, "workspaceAuthorityPath");
    // The agent's object is copied whole with no look at its members, so the context does not
    // depend on the lifetime of `value`.
    if (const Json* agent = json::optionalObjectMember(value, "agentRuntimeContext")) {
        context.agentRuntimeContext = *agent;
    }
    context.workspaceContext =
        json::readOptionalObjectMember(value, "workspaceContext", WorkspaceRuntimeContext::fromJson);
    // Carried without comparing it to currentSecurityProtocolVersion: a 3 is kept as 3 although
    // the constant is 4, leaving that decision to the caller.
    context.securityProtocolVersion = json::optionalInt64(value, "securityProtocolVersion");
    context.browserSite = json::optionalString(value, "browserSite");
    context.browserExtensionOrigin = json::optionalString(value, "browserExtensionOrigin");
    return context;
}

} // namespace quorvel
