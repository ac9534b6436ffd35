/*
 * Widens a PATH text with the overlay folders and finds the executable that a stdio command names.
 * A command holding a slash is resolved below the workspace root and never looked up on the PATH,
 * while a bare name is tried in each folder of the widened PATH in order. Both routes fill one
 * candidate list, and its first executable that is not a directory wins.
 */
#include "KeysteadBridge/MCP/Upstream/MCPProxyPathOverlay.hpp"

#include "Platform/Text/Text.hpp"

#include <set>
#include <system_error>
#include <unistd.h>

namespace quorvel {

namespace fs = std::filesystem;

std::vector<std::string> MCPProxyPathOverlay::directories(const fs::path& home) {
    return {(home / ".local/bin").string(), "/opt/homebrew/bin", "/usr/local/bin"};
}

std::string MCPProxyPathOverlay::apply(std::string_view path, const fs::path& home) {
    std::vector<std::string> entries;
    for (const auto piece : platform::text::components(path, ':')) {
        entries.emplace_back(piece);
    }
    for (auto& directory : directories(home)) {
        entries.push_back(std::move(directory));
    }
    std::set<std::string> seen;
    std::string joined;
    for (const auto& entry : entries) {
        // The first mention keeps its place: "/usr/local/bin:/usr/bin" gains only the home
        // folder's .local/bin and /opt/homebrew/bin at its end.
        if (entry.empty() || !seen.insert(entry).second) {
            continue;
        }
        if (!joined.empty()) {
            joined.push_back(':');
        }
        joined += entry;
    }
    return joined;
}

std::optional<fs::path> resolveMCPStdioCommand(std::string_view command, const fs::path& workspaceRoot,
                                               std::string_view path, const fs::path& home) {
    if (command.empty()) {
        return std::nullopt;
    }
    std::vector<fs::path> candidates;
    std::error_code error;
    if (command.find('/') != std::string_view::npos) {
        const fs::path root = fs::weakly_canonical(workspaceRoot, error).lexically_normal();
        if (error) {
            return std::nullopt;
        }
        // Appended as text: an absolute command is still a path below the
        // root, never a way around it.
        const fs::path candidate =
            fs::weakly_canonical(fs::path(root.string() + "/" + std::string(command)), error)
                .lexically_normal();
        // The added slash keeps a sibling folder out: with root /w/app, "../app2/run" resolves to
        // /w/app2/run, which starts with /w/app but not with /w/app/.
        if (error || !candidate.string().starts_with(root.string() + "/")) {
            return std::nullopt;
        }
        candidates.push_back(candidate);
    } else {
        const std::string overlaid = MCPProxyPathOverlay::apply(path, home);
        for (const auto directory : platform::text::components(overlaid, ':')) {
            if (!directory.empty()) {
                candidates.push_back(fs::path(directory) / command);
            }
        }
    }
    for (const auto& candidate : candidates) {
        // Both file tests report through the error code instead of throwing, so a folder that
        // cannot be read only moves the search to the next candidate.
        if (fs::exists(candidate, error) && !fs::is_directory(candidate, error) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

} // namespace quorvel
