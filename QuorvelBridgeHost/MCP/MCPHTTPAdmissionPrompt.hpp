#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The question put to the user before an MCP HTTP client is admitted to a
// local upstream with vault credentials.
namespace quorvel::MCPHTTPAdmissionPrompt {

struct Credential {
    std::string type;
    std::string label;
};

// The name the prompt gives a client, by the raw value of its
// configuration source ("codex", "claude-desktop", …); none for another.
std::optional<std::string> clientDisplayName(std::string_view clientSource);

// "Allow <client> to use local MCP <upstream>?" with the tool, the endpoint
// (empty without one) and the credentials ("None" without any). Every text
// but the client's name comes from a workspace file, which may arrive with
// a cloned repository, and is made prompt-safe.
std::string text(std::string_view clientDisplayName, std::string_view upstreamName, std::string_view toolName,
                 const std::optional<std::string>& upstreamURL, const std::vector<Credential>& credentials);

} // namespace quorvel::MCPHTTPAdmissionPrompt
