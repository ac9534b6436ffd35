#pragma once

#include "KeysteadUI/WorkspaceCenter/Models/WorkspaceCenterContent.hpp"

#include "KeysteadWorkspace/Summaries/WorkspaceAgenticStatus.hpp"
#include "KeysteadWorkspace/Summaries/WorkspaceCenterListing.hpp"
#include "KeysteadWorkspace/Summaries/WorkspaceCenterSummary.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// The Workspace Center's words for what the workspace model found: each
// card's texts, its environment's table and its agent access.
namespace quorvel {

// The parts with `separator` between them, a separator only after text: an
// empty first part adds none.
std::string joinedAfterFirst(const std::vector<std::string>& parts, std::string_view separator);

WorkspaceCardContent workspaceCardContent(const WorkspaceCenterSummary& summary);
WorkspaceAgentContent workspaceAgentContent(const WorkspaceAgenticStatus& status);

// Words one refresh after another: a card whose summary is the one the
// last refresh had is not worded again, so a refresh of one changed
// project words one card. Safe to use from several threads at once.
class WorkspaceCenterWords {
public:
    // The listing's cards and selection; the temporary workspaces and the
    // grants' failure are the caller's.
    WorkspaceCenterSnapshot snapshot(const WorkspaceCenterListing& listing);

private:
    struct Worded {
        std::shared_ptr<const WorkspaceCenterSummary> summary;
        SharedWorkspaceCard content;
    };
    SharedWorkspaceCard cardOf(const std::shared_ptr<const WorkspaceCenterSummary>& summary,
                               std::map<std::string, Worded>& next);

    std::mutex lock_;
    std::map<std::string, Worded> last_;
};

} // namespace quorvel
