#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::cli {

// The helper that runs `quorvel mcp …`: it reads and rewrites AI clients'
// configuration with the MCP model, which this tool does not carry. It
// lies beside the tool in a build, and in libexec/quorvel of an install.
inline constexpr const char* mcpHelperName = "quorvel-mcp";
std::optional<std::filesystem::path> mcpHelperPath(const std::filesystem::path& tool);

// Replaces this process with the helper, giving it this tool's path and
// the arguments after "mcp"; returns only when that fails, with the exit
// status after reporting on standard error.
int runMCPCommands(const std::vector<std::string>& arguments);

} // namespace quorvel::cli
