#pragma once

#include "KeysteadWorkspace/Summaries/WorkspaceCenterListing.hpp"
#include "KeysteadWorkspace/Summaries/WorkspaceSummaryCache.hpp"

#include "KeysteadBridge/Agent/AgentJITGrant.hpp"

#include "Platform/Files/Date.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvel {

class WorkspaceKnownRootsStore;

namespace platform {
class UserDefaults;
}

// The Workspace Center's data, one refresh at a time: the projects the
// person pinned, selected or worked with and those agents' grants name,
// each project's files read only when they changed since the last refresh,
// the reference index and the vault's folders taken once, as given. The
// known roots learn every project found linked. Safe to use from several
// threads at once.
class WorkspaceCenterRefresh {
public:
    struct Request {
        // The vault's inputs were read again: the known roots are tidied.
        bool reloadVaultInputs = false;
        std::vector<std::string> pinnedRoots;
        std::optional<std::string> selectedRoot;
        std::optional<std::set<std::string>> knownVaultFolders;
        WorkspaceSummaryCache::SharedIndex index;
        // Active and past: an agent's project is listed while a grant
        // names it.
        std::vector<AgentJITGrant> grants;
        platform::Date now;
        std::optional<std::filesystem::path> homeDirectory;
    };

    // `store` mirrors the defaults' known roots; none for a suite of its own.
    WorkspaceCenterListing load(const Request& request, platform::UserDefaults& defaults,
                                WorkspaceKnownRootsStore* store);

    // One project as a refresh reads it, through the same cache: none when
    // it has no readable project file.
    std::shared_ptr<const WorkspaceCenterSummary>
    loadOne(const std::string& root, const std::optional<std::set<std::string>>& knownVaultFolders,
            const WorkspaceSummaryCache::SharedIndex& index,
            const std::optional<std::filesystem::path>& homeDirectory);

    const WorkspaceSummaryCache& cache() const noexcept { return cache_; }

private:
    WorkspaceSummaryCache cache_;
};

} // namespace quorvel
