/*
 * Decides what a server's tool policy says about a tool and words the answers for people.
 * Decisions, the permitted list and the change summary all compare names in NFC, so they agree on
 * which names are the same. The change summary asks for the decision twice per name, once under
 * each policy, and reports the differences. No state is kept between calls.
 */
#include "KeysteadBridge/MCP/Upstream/MCPToolPolicy.hpp"

#include "KeysteadWire/Coding/RawValueTable.hpp"
#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <set>

namespace quorvel {

namespace text = platform::text;

namespace {

constexpr auto decisions = rawValueTable<MCPToolPolicyDecision>({
    {MCPToolPolicyDecision::allow, "allow"},
    {MCPToolPolicyDecision::approve, "approve"},
    {MCPToolPolicyDecision::deny, "deny"},
    {MCPToolPolicyDecision::unlisted, "unlisted"},
});

// Both sides are normalized on each call, so "é" as one character matches "e" with a combining
// accent, while "Read" and "read" stay different. The lists themselves may hold any spelling.
bool listed(std::string_view tool, const std::vector<std::string>& names) {
    const std::string wanted = text::nfc(tool);
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& name) { return text::nfc(name) == wanted; });
}

} // namespace

std::string_view rawValue(MCPToolPolicyDecision decision) noexcept {
    return decisions.text(decision);
}

std::string_view label(MCPToolPolicyDecision decision) noexcept {
    switch (decision) {
    case MCPToolPolicyDecision::allow:
        return "Allow";
    case MCPToolPolicyDecision::approve:
        return "Approve";
    case MCPToolPolicyDecision::deny:
        return "Deny";
    case MCPToolPolicyDecision::unlisted:
        break;
    }
    return "Unlisted";
}

MCPToolPolicyDecision MCPToolPolicyEvaluator::decision(std::string_view tool,
                                                       const MCPUpstreamToolPolicy& policy) {
    // The order of these three tests is the precedence. Asking allow first would let through a
    // name that is also denied.
    if (listed(tool, policy.deny)) {
        return MCPToolPolicyDecision::deny;
    }
    if (listed(tool, policy.approve)) {
        return MCPToolPolicyDecision::approve;
    }
    if (listed(tool, policy.allow)) {
        return MCPToolPolicyDecision::allow;
    }
    return MCPToolPolicyDecision::unlisted;
}

std::vector<std::string> MCPToolPolicyEvaluator::permittedToolNames(const MCPUpstreamToolPolicy& policy) {
    std::vector<std::string> out;
    for (const std::vector<std::string>* list : {&policy.allow, &policy.approve}) {
        for (const std::string& name : *list) {
            // Testing against `out` drops a name that is on both lists. The name is stored as the
            // policy spells it, not normalized, and the first spelling wins.
            if (!listed(name, policy.deny) && !listed(name, out)) {
                out.push_back(name);
            }
        }
    }
    return out;
}

std::string MCPToolPolicyEvaluator::changeSummary(const MCPUpstreamToolPolicy& before,
                                                  const MCPUpstreamToolPolicy& after) {
    std::vector<std::string> names;
    for (const MCPUpstreamToolPolicy* policy : {&before, &after}) {
        for (const std::vector<std::string>* list : {&policy->allow, &policy->approve, &policy->deny}) {
            for (const std::string& name : *list) {
                names.push_back(text::nfc(name));
            }
        }
    }
    // std::unique removes only neighbours, so equal names must be sorted together first. The names
    // are already in NFC, so plain equality is enough there.
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return text::compareScalars(a, b) < 0; });
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::string out;
    for (const std::string& name : names) {
        const MCPToolPolicyDecision first = decision(name, before);
        const MCPToolPolicyDecision second = decision(name, after);
        // A tool that only one policy names counts as unlisted in the other: adding "read" to an
        // empty policy's allow list gives "read: Unlisted → Allow". Reordering a list gives no
        // line.
        if (first != second) {
            if (!out.empty()) {
                out += '\n';
            }
            out += name + ": " + std::string(label(first)) + " \u2192 " + std::string(label(second));
        }
    }
    return out;
}

std::string MCPToolPolicyEvaluator::refusalMessage(std::string_view tool, MCPToolPolicyDecision decision) {
    // The name is the client's own; a long one is cut where a character
    // ends, and what cannot be seen is shown as escapes.
    constexpr std::size_t mostShown = 80;
    // The cut comes before the escaping, so the limit counts the name's own characters and no
    // escape is split. The shown text can therefore be longer than the limit.
    std::string shown =
        text::makeControlCharactersVisible(tool.substr(0, text::graphemePrefixLength(tool, mostShown)));
    // A name of exactly 80 characters is shown whole without the ellipsis; one of 81 shows its
    // first 80 and the ellipsis.
    if (text::graphemeCount(tool) > mostShown) {
        shown += "…";
    }
    const std::string named = "\"" + shown + "\"";
    if (decision == MCPToolPolicyDecision::deny) {
        return "MCP request was rejected: the server's tool policy denies the tool " + named +
               ". To allow it, change the server's Tool policy in MCP Manager (run quorvel mcp start).";
    }
    return "MCP request was rejected: the tool " + named +
           " is not named in the server's tool policy. To allow it, name it under the server's Tool policy "
           "in MCP Manager (run quorvel mcp start).";
}

} // namespace quorvel
