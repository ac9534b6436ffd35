#pragma once

#include "KeysteadUI/AccessCenter/Models/AccessInsightSummary.hpp"
#include "KeysteadUI/AccessCenter/Models/SSHJITTerminalAttempt.hpp"

#include "KeysteadBridge/Agent/AgentJITGrant.hpp"
#include "KeysteadBridge/Audit/BridgeAuditRecord.hpp"
#include "KeysteadBridge/MCP/HTTPAuthority/MCPHTTPAuthorityRecords.hpp"
#include "KeysteadBridge/SSHJIT/SSHJITGrantValues.hpp"
#include "KeysteadBridge/Status/BridgeActiveSession.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"

#include <string>
#include <variant>
#include <vector>

namespace quorvel {

// One row of the live-access list: a session heading, an agent grant, an
// MCP HTTP grant, or one of the three kinds of SSH access. The id is
// stable across refreshes and unique within one list.
struct AgentGrantListItem {
    struct SessionHeader {
        std::string title;
        friend bool operator==(const SessionHeader&, const SessionHeader&) = default;
    };
    using Kind = std::variant<SessionHeader, AgentJITGrant, MCPHTTPGrantSummary, SSHJITPendingRequest,
                              SSHJITGrant, SSHJITTerminalAttempt>;

    std::string id;
    Kind kind;
    platform::Date approvedAt{};

    static AgentGrantListItem sessionHeader(const std::string& sessionKey, std::string title,
                                            const std::string& followingRowID);
    static AgentGrantListItem grant(const AgentJITGrant& grant);
    static AgentGrantListItem httpGrant(const MCPHTTPGrantSummary& grant);
    static AgentGrantListItem sshPending(const SSHJITPendingRequest& request);
    static AgentGrantListItem sshGrant(const SSHJITGrant& grant);
    static AgentGrantListItem sshAttempt(const SSHJITTerminalAttempt& attempt);

    template <typename T>
    const T* as() const noexcept {
        return std::get_if<T>(&kind);
    }
    // The caller of an SSH row; none for the other kinds.
    const SSHJITCallerBinding* sshCaller() const noexcept;

    friend bool operator==(const AgentGrantListItem&, const AgentGrantListItem&) = default;
};

// Newest first; at the same time the smaller id first. Stable.
void sortGrantListItemsForDisplay(std::vector<AgentGrantListItem>& items);
// Latest expiry first; at the same expiry the smaller scope first (none
// counting as ""). Stable.
void sortActiveSessionsForDisplay(std::vector<BridgeActiveSession>& sessions);

// Whether `record` is the same burst of activity as `first`, the record that
// opened its group: the same command, process, approval, environment and
// workspace, at most 2 seconds away from it.
bool auditRecordsBelongTogether(const BridgeAuditRecord& first, const BridgeAuditRecord& record);
// The records in their order, cut into groups of records that belong with
// the group's first one. A group never reopens.
std::vector<std::vector<BridgeAuditRecord>>
directCLIActivityGroups(const std::vector<BridgeAuditRecord>& records);

// The grants active at `now`, in their order.
std::vector<AgentJITGrant> activeGrants(const std::vector<AgentJITGrant>& grants, platform::Date now);

// The finished attempts that are neither a pending request nor became a
// grant, in their order.
std::vector<SSHJITTerminalAttempt>
visibleSSHTerminalAttempts(const std::vector<SSHJITPendingRequest>& pending,
                           const std::vector<SSHJITGrant>& grants,
                           const std::vector<SSHJITTerminalAttempt>& history);
// Every pending request, SSH grant and shown attempt as a row, in list
// order.
std::vector<AgentGrantListItem> sshListItems(const std::vector<SSHJITPendingRequest>& pending,
                                             const std::vector<SSHJITGrant>& grants,
                                             const std::vector<SSHJITTerminalAttempt>& history);

// An agent caused it: the binding names an agent platform, or the caller
// is an agent's process or a process an IDE shares with agents.
bool isAgentSSHCaller(const SSHJITCallerBinding& caller) noexcept;
// A person's own process or terminal, with no agent platform.
bool isHumanSSHCaller(const SSHJITCallerBinding& caller) noexcept;
// Pending requests and grants still live at `now`: the list's live part;
// the rest (ended grants, attempts) is its history.
bool isLiveSSHListItem(const AgentGrantListItem& item, platform::Date now);

// The SSH rows' texts.
std::vector<std::string> hexByteStrings(const ByteString& bytes);
std::string fingerprintText(const ByteString& bytes);
// "expires …", "expired" or "revoked".
std::string sshGrantStatusText(const SSHJITGrant& grant, SSHJITGrantStatus status, platform::Date now,
                               const InsightCalendar& calendar);
std::string sshApprovalSourceLabel(SSHJITApprovalSourceKind kind);
std::string sshTerminalDecisionText(const SSHJITTerminalAttempt& attempt);
std::string sshTerminalExecutionText(SSHJITTerminalExecution execution);
// The duration line of a pending request.
std::string sshPendingDurationText(const SSHJITPendingRequest& request);
// "Approved on " the source " · used " the count " time" or " times".
std::string sshGrantApprovalText(const SSHJITGrant& grant);

} // namespace quorvel
