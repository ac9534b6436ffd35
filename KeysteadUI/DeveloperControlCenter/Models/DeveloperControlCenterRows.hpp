#pragma once

#include "KeysteadBridge/Agent/AgentJITGrant.hpp"
#include "KeysteadBridge/Audit/BridgeAuditRecord.hpp"
#include "KeysteadBridge/SSHJIT/SSHAgentSessionStatusStore.hpp"
#include "KeysteadBridge/SSHJIT/SSHAutomationGrantStore.hpp"
#include "KeysteadBridge/SSHJIT/SSHJITGrantControlPayloads.hpp"
#include "KeysteadBridge/Status/BridgeActiveSession.hpp"

#include "Platform/Files/Date.hpp"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// What the tray menu shows of who holds access now and what was read
// recently, built from the bridge's records by pure functions.
namespace quorvel {

struct DeveloperControlCenterRow {
    std::string id{};
    std::string title{};
    std::string detail{};
    std::optional<std::string> copyValue{};
    std::optional<BridgeSessionOrigin> origin{};

    friend bool operator==(const DeveloperControlCenterRow&, const DeveloperControlCenterRow&) = default;
};

struct DeveloperControlCenterCommand {
    std::string id;
    std::string title;
    std::string detail;
    std::string copyValue;
    std::string hoverPreview;

    friend bool operator==(const DeveloperControlCenterCommand&,
                           const DeveloperControlCenterCommand&) = default;
};

struct DeveloperControlCenterProjectEnvironment {
    std::string path;

    friend bool operator==(const DeveloperControlCenterProjectEnvironment&,
                           const DeveloperControlCenterProjectEnvironment&) = default;
};

struct DeveloperControlCenterSnapshot {
    std::vector<DeveloperControlCenterRow> terminalSessions;
    std::vector<DeveloperControlCenterRow> agentGrants;
    std::vector<DeveloperControlCenterRow> sshSigningApprovals;
    std::vector<DeveloperControlCenterRow> recentSecretAccess;
    std::vector<DeveloperControlCenterCommand> recentQuorvelCommands;
    std::vector<DeveloperControlCenterCommand> visibleRecentQuorvelCommands;
    bool canShowMoreRecentQuorvelCommands = false;
    std::vector<DeveloperControlCenterProjectEnvironment> projectEnvironments;
    bool isCliAccessEnabled = false;

    friend bool operator==(const DeveloperControlCenterSnapshot&,
                           const DeveloperControlCenterSnapshot&) = default;
};

// Everything one load gathered, before it becomes rows.
struct DeveloperControlCenterInputs {
    std::vector<BridgeActiveSession> sessions;
    // Active and history together; the builder keeps the active ones.
    std::vector<AgentJITGrant> agentGrants;
    SSHAgentSessionStatus sshAgentStatus;
    std::vector<SSHAutomationGrantRecord> automationGrants;
    std::optional<SSHJITGrantSnapshotPayload> sshSnapshot;
    std::vector<BridgeAuditRecord> auditRecords;
    bool isCliAccessEnabled = false;
    platform::Date now{};
};

namespace DeveloperControlCenterRows {

inline constexpr std::size_t recentCommandsPerPage = 20;
inline constexpr std::size_t recentAccessLimit = 5;
// The commands the menu keeps: five pages of "Show More".
inline constexpr std::size_t recentCommandsKept = 5 * recentCommandsPerPage;

// More than 30 user-perceived characters: the first 27 and "...".
std::string truncatedMenuTitle(std::string_view text);
// A text of more than `limit` characters: its first `limit` - 3 and "...".
std::string shortened(std::string_view text, std::size_t limit);
std::string auditCommandLabel(BridgeRequestType type);

std::vector<DeveloperControlCenterRow>
makeTerminalSessionRows(const std::vector<BridgeActiveSession>& sessions,
                        const std::vector<AgentJITGrant>& activeGrants);
std::vector<DeveloperControlCenterRow> makeAgentGrantRows(const std::vector<AgentJITGrant>& activeGrants);
std::vector<DeveloperControlCenterRow>
makeSSHApprovalRows(const SSHAgentSessionStatus& status,
                    const std::vector<SSHAutomationGrantRecord>& activeAutomationGrants,
                    const std::optional<SSHJITGrantSnapshotPayload>& snapshot, platform::Date now);
std::vector<DeveloperControlCenterRow> makeRecentAccessRows(const std::vector<BridgeAuditRecord>& records);
// Command texts pass the agent command redactor first, so a bearer token
// typed on a command line is not shown, copied or told apart by.
std::vector<DeveloperControlCenterCommand> makeRecentCommands(const std::vector<BridgeAuditRecord>& records);
// Whether a record is a secret read the recent-access rows list.
bool isRecentAccessRecord(const BridgeAuditRecord& record);
// The command a record adds to the recent commands, as shown; none for a
// record that adds none.
std::optional<std::string> recentCommandText(const BridgeAuditRecord& record);

// Keeps, of the audit records handed to it newest first (read back from
// the log's end), only those the menu shows: the newest secret reads and
// the newest record of each command, up to what the menu lists, and stops
// at the first record before `since`.
class RecentAuditRecords {
public:
    explicit RecentAuditRecords(platform::Date since) : since_(since) {}

    // Whether more records could still change the menu.
    bool take(BridgeAuditRecord&& record);
    std::vector<BridgeAuditRecord> records() && { return std::move(records_); }

private:
    platform::Date since_;
    std::size_t reads_ = 0;
    std::set<std::string> commands_;
    std::vector<BridgeAuditRecord> records_;
};
std::vector<DeveloperControlCenterProjectEnvironment>
makeProjectEnvironments(const std::vector<BridgeActiveSession>& sessions,
                        const std::vector<AgentJITGrant>& activeGrants);

// Filters and orders the inputs, then builds every list.
DeveloperControlCenterSnapshot makeSnapshot(const DeveloperControlCenterInputs& inputs);

} // namespace DeveloperControlCenterRows
} // namespace quorvel
