#pragma once

#include "Platform/Files/Date.hpp"
#include "Platform/Files/JsonFwd.hpp"
#include "Platform/Files/Uuid.hpp"

#include <string>

namespace quorvel {

// The end of an MCP HTTP admission grant, as the HTTP authority records it
// for the audit log. The authority keeps the events in its stored state
// until the log has taken them, so one event travels in two documents and
// takes each one's date form: ISO-8601 in whole seconds in the audit log
// (the default), seconds since 2001-01-01 in the stored state. The JSON keys
// are the field names, all written and all required; texts stay as they are,
// empty ones included; identifiers are canonical UUID text; unknown keys are
// ignored. The decoder throws platform::json::JsonError.
struct MCPHTTPGrantAuditEvent {
    // Fresh for every event; a redelivered event keeps it.
    platform::Uuid id;
    platform::Uuid grantID;
    // The grant's expiry when it expired, otherwise when its end was stored.
    platform::Date recordedAt;
    // "expired", "revoked", "associationRemoved", "associationReplaced" or
    // "routingRemoved".
    std::string reason;
    std::string serverID;
    std::string serverName;
    std::string workspacePath;
    // The raw value of the principal's client.
    std::string client;
    std::string sessionID;
    platform::Date expiresAt;

    platform::json::Json toJson(platform::json::DateCoding dates = platform::json::DateCoding::iso8601) const;
    static MCPHTTPGrantAuditEvent
    fromJson(const platform::json::Json& value,
             platform::json::DateCoding dates = platform::json::DateCoding::iso8601);

    friend bool operator==(const MCPHTTPGrantAuditEvent&, const MCPHTTPGrantAuditEvent&) = default;
};

} // namespace quorvel
