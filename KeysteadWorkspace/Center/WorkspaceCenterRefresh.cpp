/*
 * Builds the Workspace Center's listing from pinned roots, known roots and grant folders, and
 * keeps the stored known roots in step with what it finds. A load gathers candidate folders, reads
 * their summaries through the shared cache, adds the selected project, then writes the known roots
 * back only when something about them changed. Cards are made last, each pairing a summary with
 * the agent status of its root. Both entry points give the cache the current vault inputs before a
 * lookup, so its summaries and those inputs stay together.
 */
#include "KeysteadWorkspace/Center/WorkspaceCenterRefresh.hpp"

#include "KeysteadWorkspace/KnownRoots/WorkspaceKnownRoots.hpp"

#include <algorithm>
#include <unordered_set>

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// Without a grant active now for a folder, no card has agent access: the
// cards need not be looked at.
bool anyActiveGrant(const WorkspaceCenterRefresh::Request& request) {
    return std::any_of(request.grants.begin(), request.grants.end(), [&](const AgentJITGrant& grant) {
        return grant.callerFingerprint.workingDirectory &&
               grant.status(request.now) == AgentJITGrantStatus::active;
    });
}

WorkspaceCenterCard cardOf(std::shared_ptr<const WorkspaceCenterSummary> summary,
                           const WorkspaceCenterRefresh::Request& request, bool anyActive) {
    // The status is taken in its own statement because it reads the root path, and the summary
    // pointer is moved away in the return.
    auto agent = anyActive ? WorkspaceAgenticStatus(summary->rootPath, request.grants, request.now)
                           : WorkspaceAgenticStatus();
    return {std::move(summary), std::move(agent)};
}

} // namespace

WorkspaceCenterListing WorkspaceCenterRefresh::load(const Request& request, platform::UserDefaults& defaults,
                                                    WorkspaceKnownRootsStore* store) {
    WorkspaceCenterListing listing;
    const auto knownRoots = loadKnownWorkspaceRoots(defaults, nullptr, store);
    // Candidates run pinned first, then known, then grant folders, and a folder named by several
    // sources appears several times here. Grants are not filtered by status, so a past grant still
    // brings its folder in.
    std::vector<std::string> candidates = request.pinnedRoots;
    candidates.insert(candidates.end(), knownRoots.begin(), knownRoots.end());
    for (const auto& grant : request.grants) {
        if (const auto& directory = grant.callerFingerprint.workingDirectory) {
            candidates.push_back(*directory);
        }
    }
    const auto summaries = loadSharedWorkspaceSummaries(candidates, knownRoots, request.knownVaultFolders,
                                                        request.index, &cache_, request.homeDirectory);
    std::vector<std::string> linkedRoots;
    for (const auto& summary : summaries) {
        if (!summary->isProjectLinkMissing) {
            linkedRoots.push_back(summary->rootPath);
        }
    }
    // The selection is loaded on its own since it need not be among the candidates. It stays null
    // when nothing can be loaded for that root.
    std::shared_ptr<const WorkspaceCenterSummary> selected;
    if (request.selectedRoot) {
        // The listing above took these inputs already: a selected project
        // it listed is not read again.
        cache_.updateVaultInputs(request.knownVaultFolders, request.index);
        selected = cache_.loadSharedWorkspaceSummary(*request.selectedRoot, [&](const fs::path& root) {
            return WorkspaceCenterSummary::load(root, request.knownVaultFolders, request.index.get(),
                                                request.homeDirectory);
        });
    }
    const std::unordered_set<std::string> known(knownRoots.begin(), knownRoots.end());
    const bool hasNewRoots = std::any_of(linkedRoots.begin(), linkedRoots.end(),
                                         [&](const auto& root) { return !known.contains(root); });
    // True when the selected project loaded but does not head the known roots. With roots A, B and
    // B selected, the list is written again; with A selected, this test alone causes no write.
    const bool selectedMoved =
        selected && (knownRoots.empty() || knownRoots.front() != *request.selectedRoot);
    if (request.reloadVaultInputs || hasNewRoots || selectedMoved) {
        addKnownWorkspaceRoots(linkedRoots, defaults, store);
        if (selected) {
            rememberKnownWorkspaceRoot(*request.selectedRoot, defaults, store);
        }
        (void)pruneMissingKnownWorkspaceRoots(defaults, store);
        listing.recentRoots = loadKnownWorkspaceRoots(defaults);
    } else {
        listing.recentRoots = knownRoots;
    }
    const bool anyActive = anyActiveGrant(request);
    for (const auto& summary : summaries) {
        listing.workspaces.push_back(cardOf(summary, request, anyActive));
    }
    // The selected path is reported even when its summary is null, so a listing can name a
    // selection without having a card for it.
    listing.selectedRootPath = request.selectedRoot;
    if (selected) {
        listing.selected = cardOf(std::move(selected), request, anyActive);
    }
    return listing;
}

std::shared_ptr<const WorkspaceCenterSummary> WorkspaceCenterRefresh::loadOne(
    const std::string& root, const std::optional<std::set<std::string>>& knownVaultFolders,
    const WorkspaceSummaryCache::SharedIndex& index, const std::optional<fs::path>& homeDirectory) {
    cache_.updateVaultInputs(knownVaultFolders, index);
    return cache_.loadSharedWorkspaceSummary(root, [&](const fs::path& folder) {
        return WorkspaceCenterSummary::load(folder, knownVaultFolders, index.get(), homeDirectory);
    });
}

} // namespace quorvel
