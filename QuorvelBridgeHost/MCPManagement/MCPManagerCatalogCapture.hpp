#pragma once

#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPUpstreamModel.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// The app's two steps around recording a declared stdio server's tool
// catalog: deciding, without starting anything, whether a capture can work,
// and running the command-line tool's catalog command with a bounded time.
namespace quorvel {

class MCPManagerCatalogCapture {
public:
    MCPManagerCatalogCapture() = delete;

    static constexpr std::size_t errorReadSize = 4096;
    static constexpr int readsPerPoll = 16;
    static constexpr std::size_t keptErrorBytes = 65'536;
    static constexpr std::chrono::milliseconds pollInterval{20};
    static constexpr std::chrono::seconds killGrace{2};

    // None when a capture may run; else invalidRequest,
    // catalogExecutableMissing or catalogEnvironmentRequired.
    // `environmentCount` is the most environment values any client entry
    // for the server declares; `path` the caller's PATH, empty for none.
    // Reads the file system only.
    static std::optional<MCPManagementError> readiness(const MCPUpstreamConfig& server,
                                                       const std::filesystem::path& workspaceRoot,
                                                       int environmentCount, std::string_view path,
                                                       const std::filesystem::path& home);

    // The catalog command's case for its error output (the newest
    // `keptErrorBytes` of it): catalogAccessDisabled,
    // catalogEnvironmentRequired, catalogEmpty or catalogStartupFailed.
    static MCPManagementError classifyFailure(std::string_view errorOutput);
};

// Runs "<tool> mcp catalog --server <name> --workspace <folder> --write" in
// the workspace folder with the overlaid PATH, asks it to stop when
// `timeLimit` has passed and kills it `killGrace` later. Returns when it
// exited with status 0; throws MCPManagementError otherwise
// (catalogHelperUnavailable, catalogTimedOut or the classified failure).
// Blocks its thread for the whole run.
void runMCPCatalogHelper(const std::filesystem::path& tool, std::string_view upstreamName,
                         const std::filesystem::path& workspace,
                         const std::map<std::string, std::string>& environment,
                         const std::filesystem::path& home, std::chrono::milliseconds timeLimit);

} // namespace quorvel
