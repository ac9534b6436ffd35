/*
 * Turns folder paths into short workspace ids and chip labels, and assigns grants to those
 * workspaces. Paths are normalised as text and written relative to the home folder; the resulting
 * id strings are the keys that chips, grants and the chosen filter share. `make` settles the whole
 * list of known ids before it labels a chip or places a grant, because both results depend on
 * every id in the list. `initialSelection` then reads the finished options to pick a first filter.
 */
#include "KeysteadUI/AccessCenter/Models/AccessCenterWorkspaceOptions.hpp"

#include "KeysteadUI/AccessCenter/Models/MCPAccessPresentation.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <filesystem>
#include <set>

namespace quorvel {

namespace {

// Drops the home or root marker and empty parts, so "~/src//app/" gives "src" and "app" and a
// label never starts with "~/".
std::vector<std::string> workspaceIDComponents(std::string_view id) {
    if (id.starts_with("~/")) {
        id.remove_prefix(2);
    } else if (id.starts_with("/")) {
        id.remove_prefix(1);
    }
    std::vector<std::string> parts;
    for (const auto part : platform::text::components(id, '/')) {
        if (!part.empty()) {
            parts.emplace_back(part);
        }
    }
    return parts;
}

// Works on the text alone and resolves no symbolic links: "/a/b/../c/" becomes "/a/c". The size
// test keeps "/" from becoming empty.
std::string standardizedPath(const std::string& path) {
    auto normal = std::filesystem::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.ends_with('/')) {
        normal.pop_back();
    }
    return normal;
}

// `home` must already be standardised, since it is compared as a string. With home "/home/u",
// "/home/u/src" becomes "~/src", while "/home/u2" stays absolute because the prefix test includes
// the slash.
std::string workspaceID(const std::string& path, const std::string& home) {
    const std::string standard = standardizedPath(path);
    if (standard == home) {
        return "~";
    }
    if (standard.starts_with(home + "/")) {
        return "~" + standard.substr(home.size());
    }
    return standard;
}

// Reverses `workspaceID`; `substr(1)` drops only the "~", so the slash after it still separates
// the two parts.
std::string expandedWorkspaceID(const std::string& id, const std::string& home) {
    if (id == "~") {
        return home;
    }
    if (id.starts_with("~/")) {
        return home + id.substr(1);
    }
    return id;
}

} // namespace

std::string_view label(MCPGrantSourceFilter filter) noexcept {
    switch (filter) {
    case MCPGrantSourceFilter::all:
        return "All";
    case MCPGrantSourceFilter::quorvelMCP:
        return "Quorvel MCP";
    case MCPGrantSourceFilter::mcpProxy:
        return "MCP proxy";
    case MCPGrantSourceFilter::directAgents:
        return "Direct agents";
    }
    return "All";
}

// Tries one trailing component, then two, and so on. With "~/work/api" and "~/play/api" known,
// "api" is taken, so the first gets "work/api".
std::string workspaceChipLabel(const std::string& id, const std::vector<std::string>& knownIDs) {
    if (id == "~") {
        return "~";
    }
    const auto parts = workspaceIDComponents(id);
    for (std::size_t length = 1; length <= parts.size(); ++length) {
        const std::vector<std::string> tail(parts.end() - static_cast<std::ptrdiff_t>(length), parts.end());
        const bool unique = std::none_of(knownIDs.begin(), knownIDs.end(), [&](const std::string& other) {
            // The id is normally in the known list itself and would otherwise clash with its own
            // tail.
            if (other == id) {
                return false;
            }
            const auto otherParts = workspaceIDComponents(other);
            // The size test must come first: it keeps the iterator arithmetic inside shorter ids.
            return otherParts.size() >= length &&
                   std::equal(tail.begin(), tail.end(),
                              otherParts.end() - static_cast<std::ptrdiff_t>(length));
        });
        if (unique) {
            return platform::text::joined(tail, "/");
        }
    }
    // Reached when another id ends with this whole path: "~/api" beside "~/work/api" still gets
    // "api".
    return platform::text::joined(parts, "/");
}

std::string workspaceRootForDirectory(const std::optional<std::string>& directory,
                                      const std::vector<std::string>& knownIDs, const std::string& home) {
    if (!directory || directory->find_first_not_of(" \t\r\n") == std::string::npos) {
        return "~";
    }
    const std::string folder = standardizedPath(*directory);
    std::optional<std::string> best;
    std::size_t bestLength = 0;
    for (const auto& id : knownIDs) {
        if (id == "~") {
            // Skipping home lets a folder under it that no other id holds get its own id instead
            // of "~".
            continue;
        }
        const std::string root = standardizedPath(expandedWorkspaceID(id, home));
        // The added slash keeps "/src/app2" out of "/src/app". Where roots nest, the longer wins:
        // "/src/app/lib" goes to "/src/app" rather than "/src".
        if ((folder == root || folder.starts_with(root + "/")) && root.size() > bestLength) {
            best = id;
            bestLength = root.size();
        }
    }
    return best ? *best : workspaceID(folder, home);
}

AccessCenterWorkspaceOptions AccessCenterWorkspaceOptions::make(const Inputs& inputs) {
    const std::string home = standardizedPath(inputs.homeDirectory);
    std::vector<std::string> candidates = inputs.candidateRoots;
    for (const auto& grant : inputs.httpGrants) {
        if (grant.status(inputs.now) == AgentJITGrantStatus::active) {
            candidates.push_back(grant.principal.binding.identity.workspacePath);
        }
    }
    AccessCenterWorkspaceOptions options;
    std::set<std::string> seen;
    for (const auto& candidate : candidates) {
        const std::string id = workspaceID(candidate, home);
        // The id is marked as seen before the folder check, so a missing folder named twice is
        // looked up once.
        if (!seen.insert(id).second) {
            continue;
        }
        if (id != "~") {
            const std::string expanded = expandedWorkspaceID(id, home);
            if (!expanded.empty() && !inputs.isExistingDirectory(expanded)) {
                continue;
            }
        }
        options.knownIDs.push_back(id);
    }
    // A second pass, because a label is unique only against the complete list.
    for (const auto& id : options.knownIDs) {
        options.chips.push_back({id, workspaceChipLabel(id, options.knownIDs)});
    }
    std::stable_sort(options.chips.begin(), options.chips.end(), [](const auto& a, const auto& b) {
        return platform::text::localizedStandardCompare(a.label, b.label) < 0;
    });
    for (const auto& grant : inputs.grants) {
        options.grantWorkspaceIDs[grant.id] =
            workspaceRootForDirectory(grant.callerFingerprint.workingDirectory, options.knownIDs, home);
    }
    return options;
}

std::string AccessCenterWorkspaceOptions::initialSelection(const std::vector<AgentJITGrant>& grants,
                                                           const std::string& home,
                                                           platform::Date now) const {
    std::vector<const AgentJITGrant*> proxied;
    for (const auto& grant : grants) {
        if (grant.status(now) == AgentJITGrantStatus::active &&
            grantMatchesSource(grant, MCPGrantSourceFilter::mcpProxy)) {
            proxied.push_back(&grant);
        }
    }
    std::stable_sort(proxied.begin(), proxied.end(),
                     [](const auto* a, const auto* b) { return a->createdAt > b->createdAt; });
    const auto isChip = [&](const std::string& id) {
        return std::any_of(chips.begin(), chips.end(), [&](const auto& chip) { return chip.id == id; });
    };
    for (const auto* grant : proxied) {
        // Worked out afresh from the grant's directory rather than read from `grantWorkspaceIDs`,
        // so `home` must be the folder `make` was given for the ids to match.
        const auto root = workspaceRootForDirectory(grant->callerFingerprint.workingDirectory, knownIDs,
                                                    standardizedPath(home));
        // A directory outside the known folders yields an id without a chip, which could not be
        // shown as the choice.
        if (root != "~" && isChip(root)) {
            return root;
        }
    }
    std::vector<std::string> others;
    for (const auto& chip : chips) {
        if (chip.id != "~") {
            others.push_back(chip.id);
        }
    }
    // Chips "~" and "~/a" select "~/a"; "~/a" and "~/b" leave the list unfiltered.
    return others.size() == 1 ? others.front() : std::string(allWorkspacesSelection);
}

} // namespace quorvel
