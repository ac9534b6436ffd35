/*
 * Declares three enums, each with a raw text, a parser from that text and a title for display.
 * MCPProxyActivityPayload writes an outcome through rawValue and reads it back through the parser,
 * so the two must agree on every text.
 */
#pragma once

#include <optional>
#include <string_view>

namespace quorvel {

// How one tool call of the MCP proxy went, as its activity reports and the
// agent command history record it.
enum class MCPProxyCallOutcome {
    // A payload whose outcome was never set carries this value, its default.
    started,
    succeeded,
    mcpError,
    timedOut,
    cancelled,
    upstreamUnavailable,
    denied,
    busy,
    childStarted,
    childExited,
};
std::string_view rawValue(MCPProxyCallOutcome outcome) noexcept;
// The optional result lets unknown text be reported as no value, since a noexcept function cannot
// throw.
std::optional<MCPProxyCallOutcome> parseMCPProxyCallOutcome(std::string_view text) noexcept;
std::string_view displayTitle(MCPProxyCallOutcome outcome) noexcept;

enum class MCPProxyChildExitReason { exit, revoked, expired, stdinClosed, timeout };
std::string_view rawValue(MCPProxyChildExitReason reason) noexcept;
std::optional<MCPProxyChildExitReason> parseMCPProxyChildExitReason(std::string_view text) noexcept;
std::string_view displayTitle(MCPProxyChildExitReason reason) noexcept;

enum class MCPProxyCallStage { settings, binding, policy, admission, spawn, forward };
std::string_view rawValue(MCPProxyCallStage stage) noexcept;
std::optional<MCPProxyCallStage> parseMCPProxyCallStage(std::string_view text) noexcept;
std::string_view displayTitle(MCPProxyCallStage stage) noexcept;

} // namespace quorvel
