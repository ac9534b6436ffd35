#pragma once

#include "KeysteadUI/AccessCenter/Models/AccessGrantLabels.hpp"
#include "KeysteadUI/AccessCenter/Models/AccessListRows.hpp"
#include "KeysteadUI/Kit/Models/CardList.hpp"

#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "KeysteadBridge/Findings/AgentCommandFinding.hpp"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The action of a wanted item's line that opens the item in the Vault,
// followed by the item's identifier.
inline constexpr std::string_view showInVaultActionPrefix = "show-in-vault:";

// What the live-access cards read besides their own record.
struct GrantCardContext {
    platform::Date now;
    InsightCalendar calendar;
    // Undismissed findings by grant.
    const std::map<platform::Uuid, std::vector<AgentCommandFinding>>& findingsByGrant;
    const std::vector<AgentCommandEvent>& commandEvents;
    const std::map<platform::Uuid, std::vector<BridgeAuditRecord>>& sshAuditRecordsByGrantID;
    const std::set<platform::Uuid>& revokingSSHGrantIDs;
    const std::set<platform::Uuid>& cancellingSSHRequestIDs;
    // Whether a scope's terminal session is still open.
    std::function<TerminalLiveness(const std::optional<std::string>& scope)> liveness;
    // The audit log and the lineage journal an agent grant's card tells who
    // used it and which sub-agents its session started from; none: no such
    // line. The lineage's times are written in `timeZone`.
    const std::vector<BridgeAuditRecord>* auditRecords = nullptr;
    const std::vector<AgentLineageRecord>* lineageRecords = nullptr;
    std::string timeZone = "UTC";
};

// The terminal of a scope ("pts/3" of "tty:/dev/pts/3:…"); none for a scope
// that names no terminal.
std::optional<std::string> terminalOfScope(const std::optional<std::string>& scope);
// The liveness the system reports for a scope.
TerminalLiveness systemTerminalLiveness(const std::optional<std::string>& scope);

// One card per row kind; a session heading has none. The card's id is the
// row's id; its actions are "revoke", "renew" and "cancel".
std::optional<CardDescription> grantListCard(const AgentGrantListItem& row, const GrantCardContext& context);
CardDescription agentGrantCard(const AgentJITGrant& grant, const GrantCardContext& context);
CardDescription httpGrantCard(const MCPHTTPGrantSummary& grant, const GrantCardContext& context);
CardDescription sshPendingCard(const SSHJITPendingRequest& request, const GrantCardContext& context);
CardDescription sshGrantCard(const SSHJITGrant& grant, const GrantCardContext& context);
CardDescription sshAttemptCard(const SSHJITTerminalAttempt& attempt);
// The direct CLI column's cards: id "cli-session:" and the session's
// scope, "cli-activity:" and the group's first record's time.
CardDescription directCLISessionCard(const BridgeActiveSession& session, const GrantCardContext& context);
CardDescription directCLIActivityCard(const std::vector<BridgeAuditRecord>& group,
                                      const std::vector<AgentJITGrantItemReference>& knownVaultItems);

ColorToken accessStatusColor(AgentJITGrantStatus status) noexcept;

} // namespace quorvel
