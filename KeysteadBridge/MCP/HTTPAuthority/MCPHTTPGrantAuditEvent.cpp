#include "KeysteadBridge/MCP/HTTPAuthority/MCPHTTPGrantAuditEvent.hpp"

#include "Platform/Files/Json.hpp"

namespace quorvel {

namespace json = platform::json;

json::Json MCPHTTPGrantAuditEvent::toJson(json::DateCoding dates) const {
    json::Json out = json::Json::object();
    out["id"] = json::uuidValue(id);
    out["grantID"] = json::uuidValue(grantID);
    out["recordedAt"] = json::dateValue(recordedAt, dates);
    out["reason"] = reason;
    out["serverID"] = serverID;
    out["serverName"] = serverName;
    out["workspacePath"] = workspacePath;
    out["client"] = client;
    out["sessionID"] = sessionID;
    out["expiresAt"] = json::dateValue(expiresAt, dates);
    return out;
}

MCPHTTPGrantAuditEvent MCPHTTPGrantAuditEvent::fromJson(const json::Json& value, json::DateCoding dates) {
    json::requireObject(value, "mcpHTTPGrantEvent");
    return {json::requireUuid(value, "id"),
            json::requireUuid(value, "grantID"),
            json::requireDate(value, "recordedAt", dates),
            json::requireString(value, "reason"),
            json::requireString(value, "serverID"),
            json::requireString(value, "serverName"),
            json::requireString(value, "workspacePath"),
            json::requireString(value, "client"),
            json::requireString(value, "sessionID"),
            json::requireDate(value, "expiresAt", dates)};
}

} // namespace quorvel
