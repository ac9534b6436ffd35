#pragma once

#include "KeysteadBridge/Audit/BridgeAuditRecord.hpp"
#include "KeysteadBridge/MCP/HTTPAuthority/MCPHTTPGrantAuditEvent.hpp"
#include "KeysteadBridge/MCP/Management/MCPRegistrySnapshot.hpp"

#include <string_view>

// The audit records of the MCP HTTP proxy's events: one per tool call the
// app reports and one per admission grant the HTTP authority ends. Both
// carry the whole event, stand under `mcpProxyActivity` with no caller, and
// credit the call to "quorvel-mcp" and "http:" plus the server's name;
// every reader of the log relies on that shape. The builders copy what the
// event holds and add nothing of their own (no clock, no random value), so
// one event always gives the same record.
namespace quorvel {

inline constexpr std::string_view mcpHTTPActivityRequestedCommand = "mcp-http";
inline constexpr std::string_view mcpHTTPGrantLifecycleRequestedCommand = "mcp-http-grant-lifecycle";
inline constexpr std::string_view mcpHTTPAgentType = "quorvel-mcp";

// `approvedBy` is the outcome's raw value.
BridgeAuditRecord recordMCPHTTPActivityAudit(const MCPHTTPActivityEvent& event);
// `approvedBy` is the reason the grant ended; `timestamp` the event's
// `recordedAt`, which for an expiry is the grant's end, not the write.
BridgeAuditRecord recordMCPHTTPGrantLifecycleAudit(const MCPHTTPGrantAuditEvent& event);

} // namespace quorvel
