#pragma once

#include "KeysteadBridge/MCP/Upstream/MCPUpstreamModel.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// What an upstream's tool policy says about one tool. Callers refuse
// `unlisted` like `deny`.
enum class MCPToolPolicyDecision { allow, approve, deny, unlisted };
std::string_view rawValue(MCPToolPolicyDecision decision) noexcept;
// "Allow", "Approve", "Deny", "Unlisted".
std::string_view label(MCPToolPolicyDecision decision) noexcept;

class MCPToolPolicyEvaluator {
public:
    // Deny over approve over allow; names compare by canonical equivalence,
    // letter case counting.
    static MCPToolPolicyDecision decision(std::string_view tool, const MCPUpstreamToolPolicy& policy);
    // Allowed, then approved names, without denied ones or repeats.
    static std::vector<std::string> permittedToolNames(const MCPUpstreamToolPolicy& policy);
    // One line "name: Before → After" per tool whose decision changes, in
    // ascending order of the names.
    static std::string changeSummary(const MCPUpstreamToolPolicy& before, const MCPUpstreamToolPolicy& after);
    // The message of a call's refusal for `decision` (deny or unlisted):
    // the common rejection, the tool, what the tool policy says of it and
    // where to change that.
    static std::string refusalMessage(std::string_view tool, MCPToolPolicyDecision decision);
};

} // namespace quorvel
