#pragma once

#include "KeysteadBridge/Agent/AgentJITGrant.hpp"
#include "KeysteadBridge/MCP/Clients/MCPClientConfigScanner.hpp"
#include "KeysteadBridge/MCP/Common/MCPClientConfigTypes.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// The Access Center's list of MCP client entries: the user-wide client
// files and the project files of the workspaces in use, scanned again only
// when one of those files (or the set of workspaces) changed since the
// last scan.
class MCPClientConfigScanCache {
public:
    MCPClientConfigScanCache(MCPClientConfigScanner scanner, platform::UserDefaults& defaults,
                             std::filesystem::path home);

    // Never fails: unreadable files and settings contribute nothing.
    std::vector<MCPClientServerFinding> findings(const std::vector<AgentJITGrant>& grants);

    // How many scans ran, for the screen's tests.
    std::size_t scans() const;

private:
    MCPClientConfigScanner scanner_;
    platform::UserDefaults& defaults_;
    std::filesystem::path home_;
    mutable std::mutex lock_;
    std::optional<std::vector<std::string>> lastSignature_;
    std::vector<MCPClientServerFinding> lastFindings_;
    std::size_t scans_ = 0;
};

// The workspace folders worth scanning: pinned, then known, then the
// working folders of active grants that came through the MCP proxy; each an
// existing folder, once, in that order.
std::vector<std::string> mcpScanCandidateRoots(const std::vector<AgentJITGrant>& grants,
                                               const std::vector<std::string>& pinnedRoots,
                                               const std::vector<std::string>& knownRoots,
                                               platform::Date now);

// One entry a file: path, size and modification seconds ("path|size|seconds",
// 0 and 0.0 for a file that cannot be described), sorted.
std::vector<std::string> mcpScanSignature(const std::vector<MCPClientConfigLocation>& locations,
                                          const std::vector<std::filesystem::path>& workspaceRoots);

} // namespace quorvel
