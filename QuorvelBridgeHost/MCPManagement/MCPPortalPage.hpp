#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Where the portal's page is installed and how it is read: the app serves
// it from <prefix>/share/quorvel/, beside its own installed tree.
namespace quorvel::MCPPortalPage {

inline constexpr std::string_view fileName = "mcp-manager.html";
inline constexpr std::string_view missingDocument = "<h1>MCP portal assets are missing</h1>";

// For a program in <prefix>/bin/ or <prefix>/libexec/quorvel/.
std::filesystem::path installedPath(const std::filesystem::path& executable);
// The page with CR LF written as LF, so the hashes in its policy do not
// depend on how the file was checked out; the missing-assets text when
// the file cannot be read. Never fails.
std::string read(const std::filesystem::path& file) noexcept;

} // namespace quorvel::MCPPortalPage
