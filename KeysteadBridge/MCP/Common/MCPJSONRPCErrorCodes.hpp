#pragma once

// The JSON-RPC error codes the MCP proxies and Quorvel's own MCP server
// answer with, by name: the HTTP proxy's router and the stdio proxy's relay
// refuse with the same ones.
namespace quorvel::mcp_jsonrpc_error {

// The codes JSON-RPC itself defines.
inline constexpr int parseError = -32700;
inline constexpr int invalidRequest = -32600;
inline constexpr int methodNotFound = -32601;
inline constexpr int invalidParams = -32602;
inline constexpr int internalError = -32603;

// The server's own: a caller without a valid bearer token, or a proxy that
// is stopping.
inline constexpr int unauthorized = -32001;
// A session that is gone or may no longer call.
inline constexpr int sessionNotFound = -32004;
// A tool call the person or the policy refused.
inline constexpr int toolCallRefused = -32010;
// A call over the calls a session may have in flight.
inline constexpr int overCapacity = -32013;
// The upstream server could not be reached or failed the call.
inline constexpr int upstreamUnavailable = -32020;
// The call could not be recorded, so it was not completed.
inline constexpr int auditUnavailable = -32030;

} // namespace quorvel::mcp_jsonrpc_error
