#pragma once

#include "KeysteadUI/WorkspaceCenter/Models/WorkspaceCenterContent.hpp"

#include "KeysteadCore/Workspace/TemporaryWorkspaceRecord.hpp"
#include "KeysteadWorkspace/Summaries/WorkspaceAgenticStatus.hpp"
#include "KeysteadWorkspace/Summaries/WorkspaceCenterListing.hpp"
#include "KeysteadWorkspace/Summaries/WorkspaceCenterSummary.hpp"

#include <chrono>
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
    // One project's card: the last refresh's words while its summary is
    // the same, else worded anew; the refresh's words stay as they were.
    SharedWorkspaceCard card(const std::shared_ptr<const WorkspaceCenterSummary>& summary);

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

// The temporary workspaces section's words for one record, as of `now`.
TemporaryWorkspaceContent temporaryWorkspaceContent(const TemporaryWorkspaceRecord& record,
                                                    platform::Date now);
std::string temporaryWorkspaceBindingsText(const TemporaryWorkspaceRecord& record);
std::string temporaryWorkspacePhaseText(const TemporaryWorkspaceRecord& record, platform::Date now);
std::string temporaryWorkspaceDeleteMessage(const TemporaryWorkspaceRecord& record);
// "2h 4m", "24h", "5m": whole minutes, rounded up, at least one.
std::string temporaryWorkspaceDurationText(std::chrono::seconds remaining);

} // namespace quorvel
