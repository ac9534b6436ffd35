/*
 * Narrows agent grants, SSH items and HTTP grants in stages, splits what is left into live and
 * ended rows, cuts a page from each half and puts session headings in. The constructor does all of
 * it, and each step reads fields filled by the one before: sorted, focused, source-filtered, then
 * session-filtered. SSH rows get their workspace and session from agent grants that share the
 * caller's session scope. One moment, taken from the inputs, decides every status. The session
 * menu is built from rows that have not yet met the session filter, so choosing one session does
 * not remove the others from it.
 */
#include "KeysteadUI/AccessCenter/Models/AgentGrantList.hpp"

#include "KeysteadUI/AccessCenter/Models/MCPAccessPresentation.hpp"
#include "KeysteadUI/AccessCenter/Models/MCPProxyCallSelection.hpp"

#include "KeysteadBridge/Activity/AgentAttributionPresentation.hpp"
#include "KeysteadBridge/Activity/AgentSessionGrouping.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>

namespace quorvel {

namespace {

constexpr std::string_view allSessions = AgentSessionGrouping::allSessionsFilter;

// The all-sessions value is tested first, so a grant that belongs to no session still passes while
// no session is chosen.
bool sessionMatches(const AgentJITGrant& grant, const std::string& session) {
    return session == allSessions || AgentSessionGrouping::grantMatchesSessionFilter(grant, session);
}

// Without a focus every grant passes. An item focus needs one requested item with the same id in
// any letter case; otherwise the folder scopes must be equal. std::get throws when the variant
// holds another type, so a third kind of focus needs its own branch before it.
bool focusMatches(const AgentJITGrant& grant, const std::optional<AccessInsightFocus>& focus) {
    if (!focus) {
        return true;
    }
    if (const auto* item = std::get_if<AgentJITGrantItemReference>(&focus->value)) {
        return std::any_of(grant.requestedItems.begin(), grant.requestedItems.end(),
                           [&](const auto& requested) {
                               return platform::text::equalsIgnoringCase(requested.id, item->id);
                           });
    }
    return grant.folderScope == std::get<AgentJITFolderScope>(focus->value);
}

// The order in which the three kinds are appended is only the starting point; the sort at the end
// decides how they mix.
std::vector<AgentGrantListItem> mergedRows(const std::vector<AgentJITGrant>& grants,
                                           const std::vector<MCPHTTPGrantSummary>& http,
                                           const std::vector<AgentGrantListItem>& ssh) {
    std::vector<AgentGrantListItem> rows;
    rows.reserve(grants.size() + http.size() + ssh.size());
    for (const auto& grant : grants) {
        rows.push_back(AgentGrantListItem::grant(grant));
    }
    for (const auto& grant : http) {
        rows.push_back(AgentGrantListItem::httpGrant(grant));
    }
    rows.insert(rows.end(), ssh.begin(), ssh.end());
    sortGrantListItemsForDisplay(rows);
    return rows;
}

// Keeps the first rows up to the limit. With 25 rows, a limit of 20 leaves 20, a limit of 0 leaves
// none, and a negative limit leaves all 25.
std::vector<AgentGrantListItem> page(std::vector<AgentGrantListItem> rows, std::int64_t limit) {
    if (limit >= 0 && static_cast<std::int64_t>(rows.size()) > limit) {
        rows.resize(static_cast<std::size_t>(limit));
    }
    return rows;
}

} // namespace

AgentGrantList::AgentGrantList(const Inputs& inputs) {
    const auto now = inputs.now;
    // The status is judged once a grant, not once a comparison.
    std::vector<std::pair<bool, const AgentJITGrant*>> ranked;
    ranked.reserve(inputs.grants.size());
    for (const auto& grant : inputs.grants) {
        ranked.emplace_back(grant.status(now) == AgentJITGrantStatus::active, &grant);
    }
    // Active grants come first, then the newer creation date. The sort is stable, so grants equal
    // in both keep the order of the inputs. The later filters walk this order and preserve it.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) {
            return a.first;
        }
        return a.second->createdAt > b.second->createdAt;
    });
    sortedAgentGrants.reserve(ranked.size());
    for (const auto& [active, grant] : ranked) {
        sortedAgentGrants.push_back(grant);
        if (focusMatches(*grant, inputs.focus) &&
            (!inputs.showsFlaggedGrantsOnly || inputs.flaggedGrantIDs.contains(grant->id))) {
            focusedAgentGrants.push_back(grant);
        }
    }
    // A grant with no recorded workspace passes while all workspaces are shown, but drops out as
    // soon as one is chosen.
    for (const auto* grant : focusedAgentGrants) {
        if (inputs.workspace != allWorkspacesSelection) {
            const auto found = inputs.grantWorkspaceIDs.find(grant->id);
            if (found == inputs.grantWorkspaceIDs.end() || found->second != inputs.workspace) {
                continue;
            }
        }
        if (!grantMatchesSource(*grant, inputs.source)) {
            continue;
        }
        sourceFilteredAgentGrants.push_back(*grant);
    }
    // The session filter has its own pass because the session menu below needs the list as it
    // stood before this step.
    for (const auto& grant : sourceFilteredAgentGrants) {
        if (sessionMatches(grant, inputs.session)) {
            filteredAgentGrants.push_back(grant);
        }
    }

    const auto sshItems =
        sshListItems(inputs.sshPendingRequests, inputs.sshGrants, inputs.sshTerminalHistory);
    // People's rows are collected apart from the filters: source, workspace, session, focus and
    // the flagged-only switch have no effect on them.
    for (const auto& item : sshItems) {
        if (sshItemMatches(item, true, inputs)) {
            filteredSSHListItems.push_back(item);
        }
        if (inputs.includeHumanSessions && isHumanSSHCaller(*item.sshCaller())) {
            humanSSHListItems.push_back(item);
        }
    }

    // HTTP grants are passed over when only flagged grants show or when the source is neither all
    // nor the proxy. Past this gate only the workspace narrows them.
    if (!inputs.showsFlaggedGrantsOnly &&
        (inputs.source == MCPGrantSourceFilter::all || inputs.source == MCPGrantSourceFilter::mcpProxy)) {
        std::vector<std::string> candidates;
        for (const auto& option : inputs.workspaceOptions) {
            candidates.push_back(option.id);
        }
        // An HTTP grant's workspace is worked out from its directory and the roots on offer, where
        // agent grants use the map by grant id. The lookup is skipped while all workspaces are
        // shown.
        for (const auto& grant : inputs.httpGrants) {
            if (inputs.workspace == allWorkspacesSelection ||
                workspaceRootForDirectory(grant.principal.binding.identity.workspacePath, candidates,
                                          inputs.homeDirectory) == inputs.workspace) {
                filteredHTTPGrants.push_back(grant);
            }
        }
        std::stable_sort(filteredHTTPGrants.begin(), filteredHTTPGrants.end(), mcpHTTPGrantSummaryOrder);
    }

    // The halves are split with the same moment used for sorting, so a grant that expires during
    // the computation cannot land in both or in neither.
    std::vector<AgentJITGrant> activeAgents, inactiveAgents;
    for (const auto& grant : filteredAgentGrants) {
        (grant.status(now) == AgentJITGrantStatus::active ? activeAgents : inactiveAgents).push_back(grant);
    }
    std::vector<MCPHTTPGrantSummary> activeHTTP, inactiveHTTP;
    for (const auto& grant : filteredHTTPGrants) {
        (grant.status(now) == AgentJITGrantStatus::active ? activeHTTP : inactiveHTTP).push_back(grant);
    }
    std::vector<AgentGrantListItem> activeSSH, inactiveSSH;
    for (const auto& item : filteredSSHListItems) {
        (isLiveSSHListItem(item, now) ? activeSSH : inactiveSSH).push_back(item);
    }
    // Totals are taken before paging. With 25 live rows and a limit of 20, liveTotal is 25 and
    // visibleActiveCount is 20, which tells that five more follow.
    liveTotal = static_cast<std::int64_t>(activeAgents.size() + activeHTTP.size() + activeSSH.size());
    historyTotal =
        static_cast<std::int64_t>(inactiveAgents.size() + inactiveHTTP.size() + inactiveSSH.size());
    // The three kinds are merged and sorted before the cut, so the limit applies to them together
    // and not to each kind.
    const auto activePage =
        page(mergedRows(activeAgents, activeHTTP, activeSSH), inputs.visibleAgentGrantLimit);
    // Counted before the headings go in; counting afterwards would make the page look fuller than
    // it is.
    visibleActiveCount = static_cast<std::int64_t>(activePage.size());
    visibleActiveRows = insertingSessionHeaders(activePage, inputs.lineageRecords, inputs.session);
    visibleInactiveRows = insertingSessionHeaders(
        page(mergedRows(inactiveAgents, inactiveHTTP, inactiveSSH), inputs.visibleInactiveGrantLimit),
        inputs.lineageRecords, inputs.session);

    for (const auto& option : AgentSessionGrouping::sessionFilterOptions(sourceFilteredAgentGrants)) {
        sessionFilterOptions.push_back({option.sessionKey, option.label});
    }
    // Adds sessions known through SSH callers. The session filter is left out of this test, so the
    // menu does not shrink to the session already chosen.
    for (const auto& item : sshItems) {
        if (!sshItemMatches(item, false, inputs)) {
            continue;
        }
        const auto* caller = item.sshCaller();
        // Searches all the input grants, not the filtered ones, for the first that shares the
        // caller's scope and has a session key. A grant without a key is passed over. The search
        // ends at the first key even when the menu already lists it, so one SSH item adds at most
        // one option.
        for (const auto& grant : inputs.grants) {
            if (grant.callerFingerprint.sessionScope != caller->scopeID) {
                continue;
            }
            if (const auto key = AgentSessionGrouping::sessionKey(grant)) {
                if (std::none_of(sessionFilterOptions.begin(), sessionFilterOptions.end(),
                                 [&](const auto& option) { return option.id == *key; })) {
                    sessionFilterOptions.push_back(
                        {*key, caller->displayName + " · " +
                                   AgentAttributionPresentation::shortSessionIdentifier(*key)});
                }
                break;
            }
        }
    }

    // Page limits and the switch for people's sessions do not count as filters here.
    grantFiltersActive = inputs.source != MCPGrantSourceFilter::all ||
                         inputs.workspace != allWorkspacesSelection || inputs.session != allSessions ||
                         inputs.focus.has_value() || inputs.showsFlaggedGrantsOnly;
}

// Agent grants are judged before the source, workspace and session filters, so the section stays
// when those hide every agent grant. HTTP and SSH rows are judged after their filters.
bool AgentGrantList::hasGrantListContent() const {
    return !focusedAgentGrants.empty() || !filteredHTTPGrants.empty() || !filteredSSHListItems.empty();
}

// Tests the cheap conditions first and walks the grants only when a workspace or session narrows
// the list. Passing false for includeSession ignores the chosen session, as the menu needs.
bool AgentGrantList::sshItemMatches(const AgentGrantListItem& item, bool includeSession,
                                    const Inputs& inputs) const {
    const auto* caller = item.sshCaller();
    if (!caller || !isAgentSSHCaller(*caller) || inputs.showsFlaggedGrantsOnly) {
        return false;
    }
    if (inputs.source != MCPGrantSourceFilter::all && inputs.source != MCPGrantSourceFilter::directAgents) {
        return false;
    }
    const bool narrowsWorkspace = inputs.workspace != allWorkspacesSelection;
    const bool narrowsSession = includeSession && inputs.session != allSessions;
    if (narrowsWorkspace || narrowsSession) {
        // A filter that is not narrowing starts out as met, so the final test can ask for both.
        bool inWorkspace = !narrowsWorkspace;
        bool inSession = !narrowsSession;
        // The flags gather over all grants with the caller's scope, so one grant may supply the
        // workspace and another the session. If no grant shares the scope, the narrowing flag
        // stays false and the row is dropped.
        for (const auto& grant : inputs.grants) {
            if (grant.callerFingerprint.sessionScope != caller->scopeID) {
                continue;
            }
            if (narrowsWorkspace) {
                const auto found = inputs.grantWorkspaceIDs.find(grant.id);
                inWorkspace = inWorkspace ||
                              (found != inputs.grantWorkspaceIDs.end() && found->second == inputs.workspace);
            }
            if (narrowsSession) {
                inSession =
                    inSession || AgentSessionGrouping::grantMatchesSessionFilter(grant, inputs.session);
            }
        }
        if (!inWorkspace || !inSession) {
            return false;
        }
    }
    if (!inputs.focus) {
        return true;
    }
    const auto* focused = std::get_if<AgentJITGrantItemReference>(&inputs.focus->value);
    // A folder focus matches no SSH row.
    if (!focused) {
        return false;
    }
    // Both sides are lowercased, so letter case does not matter, as in focusMatches.
    const auto focusedID = platform::text::lowercased(focused->id);
    if (const auto* request = item.as<SSHJITPendingRequest>()) {
        return request->keyID.lowercaseString() == focusedID;
    }
    if (const auto* grant = item.as<SSHJITGrant>()) {
        return grant->keyID.lowercaseString() == focusedID;
    }
    return false;
}

// Headings follow runs, not sessions: rows A, A, SSH, A, B get a heading before the first A,
// before the A after the SSH row, and before B. The rows must already be in their final order,
// since nothing is moved here.
std::vector<AgentGrantListItem>
AgentGrantList::insertingSessionHeaders(const std::vector<AgentGrantListItem>& rows,
                                        const std::vector<AgentLineageRecord>& lineage,
                                        const std::string& selectedSession) {
    std::vector<AgentJITGrant> grants;
    for (const auto& row : rows) {
        if (const auto* grant = row.as<AgentJITGrant>()) {
            grants.push_back(*grant);
        }
    }
    const auto groups = AgentSessionGrouping::sessionGroups(grants, lineage);
    // With fewer than two sessions and none chosen, headings would separate nothing, so the rows
    // go back unchanged.
    if (groups.size() < 2 && selectedSession == allSessions) {
        return rows;
    }
    std::map<std::string, std::string> titles;
    for (const auto& group : groups) {
        titles.emplace(group.sessionKey, group.title);
    }
    std::vector<AgentGrantListItem> out;
    out.reserve(rows.size() + groups.size());
    std::optional<std::string> previous;
    for (const auto& row : rows) {
        const auto* grant = row.as<AgentJITGrant>();
        const auto key = grant ? AgentSessionGrouping::sessionKey(*grant) : std::nullopt;
        const auto title = key ? titles.find(*key) : titles.end();
        // A row without a session key or title ends the current run. Clearing the previous key
        // makes the next grant row start with a heading even if its session is the same as before.
        if (title == titles.end()) {
            out.push_back(row);
            previous.reset();
            continue;
        }
        // An empty previous key differs from any real one, so the first row of a run gets its
        // heading. The id of the row below goes along, which differs between two runs of one
        // session.
        if (previous != key) {
            out.push_back(AgentGrantListItem::sessionHeader(*key, title->second, row.id));
        }
        out.push_back(row);
        previous = key;
    }
    return out;
}

} // namespace quorvel
