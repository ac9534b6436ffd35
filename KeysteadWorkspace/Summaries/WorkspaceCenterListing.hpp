#pragma once

#include "KeysteadWorkspace/Summaries/WorkspaceAgenticStatus.hpp"
#include "KeysteadWorkspace/Summaries/WorkspaceCenterSummary.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// What the Workspace Center's cards show after one refresh, as data: the
// screen words it.
namespace quorvel {

struct WorkspaceCenterCard {
    // The summary as the cache holds it: a refresh that found the project's
    // files unchanged hands back the very object the last one did, so its
    // words need not be made again.
    std::shared_ptr<const WorkspaceCenterSummary> summary;
    WorkspaceAgenticStatus agent;
};

struct WorkspaceCenterListing {
    // Sorted by name.
    std::vector<WorkspaceCenterCard> workspaces;
    // The folder the person selected, and its card when it has a project
    // file.
    std::optional<std::string> selectedRootPath;
    std::optional<WorkspaceCenterCard> selected;
    // The known roots, the most recent first.
    std::vector<std::string> recentRoots;
};

} // namespace quorvel
