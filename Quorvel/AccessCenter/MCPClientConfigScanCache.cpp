/*
 * Reports the MCP servers found in client configuration files, scanning again only when those
 * files seem to have changed. Each call gathers workspace roots from pinned paths, known paths and
 * active grants, derives the files to look at, and sums up their sizes and modification times in a
 * signature. An unchanged signature returns the kept findings. The lock guards the signature, the
 * findings and the scan count; the gathering runs outside it and the scan inside it.
 */
#include "Quorvel/AccessCenter/MCPClientConfigScanCache.hpp"

#include "KeysteadWorkspace/KnownRoots/WorkspaceKnownRoots.hpp"

#include "KeysteadBridge/MCP/Clients/MCPAdmissionWorkspaceAllowlist.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <set>
#include <sys/stat.h>
#include <system_error>

namespace quorvel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view pinnedRootsKey = "workspacePinnedRoots";
const fs::path workspaceFile = fs::path(".quorvel") / "workspace.json";

// Either sign is enough: the admission capability, or a runtime context that names the proxy as
// its agent type. A missing context or an empty agent type does not match.
bool cameThroughMCPProxy(const AgentJITGrant& grant) {
    return grant.capabilities.contains(AgentJITCapability::mcpAdmission) ||
           (grant.agentRuntimeContext && grant.agentRuntimeContext->agentType() ==
                                             std::optional<std::string>(AgentJITGrant::mcpProxyAgentType));
}

// Writes the shortest digits that read back as the same number, and adds ".0" when there is
// neither a point nor an exponent: 3 becomes "3.0" and 12.5 stays "12.5".
std::string shortestSeconds(double seconds) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof(buffer), seconds);
    std::string text(buffer, error == std::errc() ? end : buffer);
    if (text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

// One matching condition is enough to keep a finding. The filter runs before the result is stored,
// so the kept list holds nothing else.
bool relevant(const MCPClientServerFinding& finding) {
    return finding.status == MCPClientServerAdmissionStatus::admittedWrapped ||
           finding.status == MCPClientServerAdmissionStatus::skipped || finding.isQuorvelProxyLaunch ||
           finding.isWrapEligible || finding.wrapBlockReason.has_value();
}

} // namespace

std::vector<std::string> mcpScanCandidateRoots(const std::vector<AgentJITGrant>& grants,
                                               const std::vector<std::string>& pinnedRoots,
                                               const std::vector<std::string>& knownRoots,
                                               platform::Date now) {
    std::vector<std::string> grantFolders;
    for (const auto& grant : grants) {
        if (grant.status(now) == AgentJITGrantStatus::active && cameThroughMCPProxy(grant) &&
            grant.callerFingerprint.workingDirectory) {
            grantFolders.push_back(*grant.callerFingerprint.workingDirectory);
        }
    }
    // The order matters: pinned roots come first, then known ones, then those from grants, and a
    // path listed twice keeps its earliest place.
    std::vector<std::string> all = pinnedRoots;
    all.insert(all.end(), knownRoots.begin(), knownRoots.end());
    for (const auto& root : MCPAdmissionWorkspaceAllowlist::governingWorkspaceRoots(grantFolders)) {
        all.push_back(root.string());
    }
    std::vector<std::string> existing;
    std::set<std::string> seen;
    for (auto path : all) {
        const auto first = path.find_first_not_of(" \t\n");
        const auto last = path.find_last_not_of(" \t\n");
        if (first == std::string::npos) {
            continue;
        }
        // For example, " /work/a/../b/ " is trimmed, normalised to "/work/b/" and stored as
        // "/work/b", so spellings of one path compare equal. The size test below keeps "/" itself
        // from becoming empty. The normalising works on the text alone and resolves no symbolic
        // links.
        path = fs::path(path.substr(first, last - first + 1)).lexically_normal().string();
        if (path.size() > 1 && path.back() == '/') {
            path.pop_back();
        }
        std::error_code error;
        // With an error code passed in, a path that cannot be examined counts as no directory
        // instead of throwing and ending the whole gathering.
        if (fs::is_directory(path, error) && seen.insert(path).second) {
            existing.push_back(path);
        }
    }
    return existing;
}

std::vector<std::string> mcpScanSignature(const std::vector<MCPClientConfigLocation>& locations,
                                          const std::vector<fs::path>& workspaceRoots) {
    std::vector<fs::path> files;
    for (const auto& location : locations) {
        files.push_back(location.fileURL);
    }
    for (const auto& root : workspaceRoots) {
        // The workspace files count too, so editing one leads to a new scan even when no client
        // configuration changed.
        files.push_back(root / workspaceFile);
    }
    std::set<std::string> described;
    std::vector<std::string> entries;
    for (const auto& file : files) {
        if (!described.insert(file.string()).second) {
            continue;
        }
        struct ::stat status {};
        // A file that cannot be examined still gets an entry, "path|0|0.0", so its later
        // appearance alters the signature. A file of 120 bytes modified at 12.5 seconds gives
        // "path|120|12.5".
        const bool described = ::stat(file.c_str(), &status) == 0;
        const auto bytes = described ? static_cast<std::uintmax_t>(status.st_size) : 0;
        const double seconds = described ? static_cast<double>(status.st_mtim.tv_sec) +
                                               static_cast<double>(status.st_mtim.tv_nsec) / 1e9
                                         : 0.0;
        entries.push_back(file.string() + "|" + std::to_string(bytes) + "|" + shortestSeconds(seconds));
    }
    // Sorting makes the signature independent of the order in which locations and roots were
    // listed.
    std::sort(entries.begin(), entries.end());
    return entries;
}

MCPClientConfigScanCache::MCPClientConfigScanCache(MCPClientConfigScanner scanner,
                                                   platform::UserDefaults& defaults, fs::path home)
    : scanner_(std::move(scanner)), defaults_(defaults), home_(std::move(home)) {}

// Test hook: tests read the scans kept.
std::size_t MCPClientConfigScanCache::scans() const {
    const std::lock_guard lock(lock_);
    return scans_;
}

std::vector<MCPClientServerFinding>
MCPClientConfigScanCache::findings(const std::vector<AgentJITGrant>& grants) {
    try {
        const auto pinned =
            decodeWorkspacePathList(defaults_.value<std::string>(pinnedRootsKey).value_or("[]"));
        const auto known = loadKnownWorkspaceRoots(defaults_);
        const auto candidates =
            mcpScanCandidateRoots(grants, pinned, known, std::chrono::system_clock::now());
        const auto roots = MCPAdmissionWorkspaceAllowlist::governingWorkspaceRoots(candidates);
        auto locations = MCPClientConfigScanner::userGlobalLocations(home_);
        const auto project = MCPClientConfigScanner::projectLocations(roots, home_);
        locations.insert(locations.end(), project.begin(), project.end());
        // Taken before the scan on purpose: if a file changes while the scan runs, the stored
        // signature is the older one, and the next call sees a difference and scans again.
        auto signature = mcpScanSignature(locations, roots);

        // Held through the scan, so calls arriving together do not repeat it: the later ones wait,
        // then find the signature already stored if theirs is the same.
        const std::lock_guard lock(lock_);
        if (lastSignature_ && *lastSignature_ == signature) {
            return lastFindings_;
        }
        // Without the servers the workspaces declare, no entry could be
        // told admitted through the proxy or bypassing it.
        const auto declared = MCPAdmissionWorkspaceAllowlist::declaredLocalServers(candidates);
        std::vector<MCPClientServerFinding> kept;
        for (auto& finding : scanner_.scan(declared, locations, false)) {
            if (relevant(finding)) {
                kept.push_back(std::move(finding));
            }
        }
        // Reached only when the scan has finished. A scan that throws leaves the former signature
        // and findings in place, so the next call tries again.
        ++scans_;
        lastSignature_ = std::move(signature);
        lastFindings_ = kept;
        return kept;
    } catch (...) {
        // Leaving the try block has already released the lock taken there, so taking it again
        // cannot deadlock. The caller gets the last kept findings instead of an error.
        const std::lock_guard lock(lock_);
        return lastFindings_;
    }
}

} // namespace quorvel
