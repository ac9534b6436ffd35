/*
 * Builds the wording of the question whether a client may use a local MCP tool: one function maps
 * a client source to a display name, the other puts together the prompt text.
 */
#include "QuorvelBridgeHost/MCP/MCPHTTPAdmissionPrompt.hpp"

#include "KeysteadBridge/Approval/ApprovalPromptText.hpp"

#include <array>
#include <utility>

namespace quorvel::MCPHTTPAdmissionPrompt {

// Matches the whole source exactly, case included: "codex" gives "Codex", while "Codex" gives
// none, which leaves the fallback to the caller.
std::optional<std::string> clientDisplayName(std::string_view clientSource) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> names = {{
        {"codex", "Codex"},
        {"claude", "Claude"},
        {"cursor", "Cursor"},
        {"devin", "Devin"},
        {"vscode", "Visual Studio Code"},
        {"antigravity", "Antigravity"},
        {"claude-desktop", "Claude Desktop"},
        {"quorvel-catalog", "Quorvel manager"},
    }};
    for (const auto& [source, name] : names) {
        if (source == clientSource) {
            return std::string(name);
        }
    }
    return std::nullopt;
}

std::string text(std::string_view clientDisplayName, std::string_view upstreamName, std::string_view toolName,
                 const std::optional<std::string>& upstreamURL, const std::vector<Credential>& credentials) {
    std::string listed;
    for (const auto& credential : credentials) {
        if (!listed.empty()) {
            listed += ", ";
        }
        // Type and label go through promptSafeText separately, so the separators added here stay
        // as written. Two credentials come out as "type: label, type: label".
        listed += promptSafeText(credential.type) + ": " + promptSafeText(credential.label);
    }
    if (listed.empty()) {
        listed = "None";
    }
    std::string prompt = "Allow ";
    prompt.append(clientDisplayName).append(" to use local MCP ").append(promptSafeText(upstreamName));
    prompt.append("?\nTool: ").append(promptSafeText(toolName));
    // Without a URL the Endpoint line stays, built from empty text.
    prompt.append("\nEndpoint: ").append(promptSafeText(upstreamURL.value_or("")));
    prompt.append("\nCredentials: ").append(listed);
    prompt.append("\nApproval covers this endpoint, not a verified server executable.");
    return prompt;
}

} // namespace quorvel::MCPHTTPAdmissionPrompt
