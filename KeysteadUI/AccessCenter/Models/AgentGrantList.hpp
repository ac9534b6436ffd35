#pragma once

#include "KeysteadUI/AccessCenter/Models/AccessCenterWorkspaceOptions.hpp"
#include "KeysteadUI/AccessCenter/Models/AccessInsightSummary.hpp"
#include "KeysteadUI/AccessCenter/Models/AccessListRows.hpp"

#include "KeysteadBridge/Activity/AgentLineageStore.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvel {

// One entry of the session menu.
struct GrantSessionOption {
    std::string id;
    std::string label;
    friend bool operator==(const GrantSessionOption&, const GrantSessionOption&) = default;
};

// The live-access list as the filters leave it: the agent grants, HTTP
// grants and SSH rows that pass the focus, flag, source, workspace and
// session filters, split into live rows and history, one page each, with
// the session headings; and the SSH rows of people for the direct CLI
// column. Computed in one pass from the screen's cells.
class AgentGrantList {
public:
    struct Inputs {
        const std::vector<AgentJITGrant>& grants;
        const std::vector<SSHJITPendingRequest>& sshPendingRequests;
        const std::vector<SSHJITGrant>& sshGrants;
        const std::vector<SSHJITTerminalAttempt>& sshTerminalHistory;
        const std::vector<MCPHTTPGrantSummary>& httpGrants;
        // The grants with review or warning findings not dismissed.
        const std::set<platform::Uuid>& flaggedGrantIDs;
        const std::vector<AgentLineageRecord>& lineageRecords;
        const std::vector<MCPProxyWorkspaceChip>& workspaceOptions;
        const std::map<platform::Uuid, std::string>& grantWorkspaceIDs;
        const std::optional<AccessInsightFocus>& focus;
        bool includeHumanSessions = false;
        bool showsFlaggedGrantsOnly = false;
        MCPGrantSourceFilter source = MCPGrantSourceFilter::all;
        std::string workspace;
        std::string session;
        std::int64_t visibleAgentGrantLimit = 20;
        std::int64_t visibleInactiveGrantLimit = 20;
        std::string homeDirectory;
        platform::Date now;
    };

    explicit AgentGrantList(const Inputs& inputs);

    // Active before ended, newest first within each. These two point into
    // the inputs' grants, which outlive the list's use: a keystroke copies
    // only the grants that pass the filters.
    std::vector<const AgentJITGrant*> sortedAgentGrants;
    std::vector<const AgentJITGrant*> focusedAgentGrants;
    std::vector<AgentJITGrant> sourceFilteredAgentGrants;
    std::vector<AgentJITGrant> filteredAgentGrants;
    std::vector<AgentGrantListItem> filteredSSHListItems;
    std::vector<AgentGrantListItem> humanSSHListItems;
    std::vector<MCPHTTPGrantSummary> filteredHTTPGrants;

    // One page of each half, with the session headings.
    std::vector<AgentGrantListItem> visibleActiveRows;
    std::vector<AgentGrantListItem> visibleInactiveRows;
    std::int64_t liveTotal = 0;
    std::int64_t historyTotal = 0;
    // Rows of the page without headings, to tell whether more follow.
    std::int64_t visibleActiveCount = 0;

    std::vector<GrantSessionOption> sessionFilterOptions;
    bool grantFiltersActive = false;

    // Whether the agent section has anything to show at all.
    bool hasGrantListContent() const;

    // The rows with a heading before every run of grant rows of one agent
    // session, when two or more sessions show or one is chosen.
    static std::vector<AgentGrantListItem>
    insertingSessionHeaders(const std::vector<AgentGrantListItem>& rows,
                            const std::vector<AgentLineageRecord>& lineage,
                            const std::string& selectedSession);

private:
    bool sshItemMatches(const AgentGrantListItem& item, bool includeSession, const Inputs& inputs) const;
};

} // namespace quorvel
