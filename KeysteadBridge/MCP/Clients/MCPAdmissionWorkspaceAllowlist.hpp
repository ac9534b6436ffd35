#pragma once

#include "KeysteadBridge/MCP/Clients/MCPClientConfigScanner.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// What the workspace files ".quorvel/workspace.json" that govern some
// working directories allow: their roots and the local (stdio) servers
// their "mcpUpstreams" declare. Reads only, every call anew; never fails:
// a missing, unreadable, oversized (over 1 MiB) or undecodable file gives
// nothing, and the search never passes the first existing candidate.
namespace MCPAdmissionWorkspaceAllowlist {

inline constexpr std::size_t maximumFileBytes = 1'048'576;
inline constexpr int maximumSearchDepth = 64;

// The governing file of a working directory: the nearest
// ".quorvel/workspace.json" at or above it, within 64 folders.
std::optional<std::filesystem::path> configFileURL(const std::filesystem::path& workingDirectory);
// One root a governing file, in first-seen order.
std::vector<std::filesystem::path>
governingWorkspaceRoots(const std::vector<std::string>& workingDirectories);
// The stdio servers of the governing files, each once, in the order of the
// directories and then of each file.
std::vector<MCPDeclaredLocalServer> declaredLocalServers(const std::vector<std::string>& workingDirectories);

} // namespace MCPAdmissionWorkspaceAllowlist

} // namespace quorvel
