#include "KeysteadUI/DeveloperControlCenter/Models/DeveloperControlCenterRows.hpp"

#include "KeysteadBridge/Activity/AgentCommandRedactor.hpp"

#include "KeysteadBridgeIPC/Caller/TerminalSessionScope.hpp"

#include "KeysteadWire/Envelope/BridgeRequestDescription.hpp"

#include "Platform/Text/Text.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <charconv>
#include <set>

namespace quorvel::DeveloperControlCenterRows {

namespace {

// Only a terminal scope names a terminal; a caller without one (an agent on
// pipes, a tool with no controlling terminal) ran in none, which is known.
std::string terminalTitle(const std::optional<std::string>& scope) {
    const auto parts =
        TerminalSessionScope::components(scope ? std::optional<std::string_view>(*scope) : std::nullopt);
    return truncatedMenuTitle(parts ? parts->terminalIdentifier : std::string("No terminal"));
}

// The shortest decimal text that reads back as the same double; a whole
// number keeps ".0".
std::string shortestDecimal(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".eEn") == std::string::npos) {
        text += ".0";
    }
    return text;
}

std::vector<BridgeAuditRecord> newestFirst(std::vector<BridgeAuditRecord> records) {
    std::stable_sort(records.begin(), records.end(),
                     [](const auto& a, const auto& b) { return a.timestamp > b.timestamp; });
    return records;
}

// Trims only blanks (spaces and tabs), not line breaks.
std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

std::string shortened(std::string_view text, std::size_t limit) {
    if (platform::text::graphemeCount(text) <= limit) {
        return std::string(text);
    }
    return std::string(text.substr(0, platform::text::graphemePrefixLength(text, limit - 3))) + "...";
}

std::string truncatedMenuTitle(std::string_view text) {
    return shortened(text, 30);
}

std::string auditCommandLabel(BridgeRequestType type) {
    return std::string(bridgeRequestDescription(type).auditLabel);
}

std::vector<DeveloperControlCenterRow>
makeTerminalSessionRows(const std::vector<BridgeActiveSession>& sessions,
                        const std::vector<AgentJITGrant>& activeGrants) {
    auto sorted = sessions;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.expiresAt < b.expiresAt; });
    std::vector<DeveloperControlCenterRow> rows;
    for (const auto& session : sorted) {
        rows.push_back({.id = "human-" + session.scope.value_or("__unscoped__"),
                        .title = terminalTitle(session.scope),
                        .detail = session.workingDirectory.value_or("Direct CLI session"),
                        .copyValue = std::nullopt,
                        .origin = session.origin});
    }
    for (const auto& grant : activeGrants) {
        rows.push_back({.id = "agent-terminal-" + grant.id.uppercaseString(),
                        .title = terminalTitle(grant.callerFingerprint.sessionScope),
                        .detail = grant.agentName + " agent session",
                        .copyValue = std::nullopt,
                        .origin = std::nullopt});
    }
    return rows;
}

std::vector<DeveloperControlCenterRow> makeAgentGrantRows(const std::vector<AgentJITGrant>& activeGrants) {
    std::vector<DeveloperControlCenterRow> rows;
    for (const auto& grant : activeGrants) {
        rows.push_back({.id = grant.id.uppercaseString(),
                        .title = truncatedMenuTitle(grant.agentName),
                        .detail = grant.folderScope.displayPath(),
                        .copyValue = std::nullopt,
                        .origin = std::nullopt});
    }
    return rows;
}

std::vector<DeveloperControlCenterRow>
makeSSHApprovalRows(const SSHAgentSessionStatus& status,
                    const std::vector<SSHAutomationGrantRecord>& activeAutomationGrants,
                    const std::optional<SSHJITGrantSnapshotPayload>& snapshot, platform::Date now) {
    std::vector<DeveloperControlCenterRow> rows;
    if (status.active) {
        for (std::int64_t i = 0; i < status.activeKeyCount; ++i) {
            rows.push_back({.id = "ssh-session-" + std::to_string(i),
                            .title = "SSH signing approval",
                            .detail = status.currentTerminal ? "Current terminal" : "Another terminal"});
        }
    }
    for (const auto& record : activeAutomationGrants) {
        rows.push_back({.id = "ssh-automation-" + record.id.uppercaseString(),
                        .title = "SSH automation approval",
                        .detail = record.sessionScope.value_or("Process-bound approval")});
    }
    const std::int64_t leases = snapshot ? snapshot->activeExecutionLeaseCount : 0;
    const std::int64_t bridgeOwned = leases - static_cast<std::int64_t>(activeAutomationGrants.size());
    for (std::int64_t k = 0; k < bridgeOwned; ++k) {
        rows.push_back({.id = "ssh-automation-authority-" + std::to_string(k),
                        .title = "SSH automation approval",
                        .detail = "Bridge-owned approval"});
    }
    if (snapshot) {
        for (const auto& request : snapshot->pending) {
            rows.push_back({.id = "ssh-jit-pending-" + request.id.uppercaseString(),
                            .title = truncatedMenuTitle(request.keyName),
                            .detail = "Waiting for " + request.caller.displayName});
        }
        for (const auto& grant : snapshot->active) {
            if (grant.revokedAt || !(grant.effectiveExpiresAt > now)) {
                continue;
            }
            rows.push_back({.id = "ssh-jit-grant-" + grant.id.uppercaseString(),
                            .title = truncatedMenuTitle(grant.keyName),
                            .detail = grant.destination.username + "@" + grant.destination.hostLabel});
        }
    }
    return rows;
}

std::vector<DeveloperControlCenterRow> makeRecentAccessRows(const std::vector<BridgeAuditRecord>& records) {
    std::vector<BridgeAuditRecord> reads;
    for (const auto& record : records) {
        if (isRecentAccessRecord(record)) {
            reads.push_back(record);
        }
    }
    reads = newestFirst(std::move(reads));
    std::vector<DeveloperControlCenterRow> rows;
    for (const auto& record : reads) {
        if (rows.size() == recentAccessLimit) {
            break;
        }
        const std::string label = auditCommandLabel(record.command);
        rows.push_back({.id = std::string(rawValue(record.command)) + "-" + record.itemId + "-" +
                              shortestDecimal(platform::secondsSince1970(record.timestamp)),
                        .title = truncatedMenuTitle(record.itemName.value_or(label)),
                        .detail = record.requestedCommand ? "quorvel " + *record.requestedCommand : label,
                        .copyValue = record.itemName.value_or(record.itemId),
                        .origin = std::nullopt});
    }
    return rows;
}

bool isRecentAccessRecord(const BridgeAuditRecord& record) {
    return isSecretRead(record.command) &&
           (!record.sshJIT || record.sshJIT->event == SSHJITAuditEvent::responseDelivered);
}

std::optional<std::string> recentCommandText(const BridgeAuditRecord& record) {
    if (!record.fullCommand) {
        return std::nullopt;
    }
    const std::string text = platform::text::trimWhitespace(*record.fullCommand);
    if (!(text == "quorvel" || text.starts_with("quorvel ")) || text.starts_with("quorvel ---completion")) {
        return std::nullopt;
    }
    if (text.starts_with("quorvel workspace run ")) {
        if (const auto dashes = text.find(" -- "); dashes != std::string::npos) {
            if (trimBlanks(std::string_view(text).substr(dashes + 4)).starts_with("/")) {
                return std::nullopt;
            }
        }
    }
    // What is shown, copied and told apart is the redacted command.
    return AgentCommandRedactor::redactedCommand(text).value_or(text);
}

std::vector<DeveloperControlCenterCommand> makeRecentCommands(const std::vector<BridgeAuditRecord>& records) {
    std::vector<DeveloperControlCenterCommand> commands;
    std::set<std::string> seen;
    for (const auto& record : newestFirst(records)) {
        const auto shown = recentCommandText(record);
        if (!shown || !seen.insert(*shown).second) {
            continue;
        }
        commands.push_back({.id = *shown,
                            .title = truncatedMenuTitle(*shown),
                            .detail = record.itemName.value_or(auditCommandLabel(record.command)),
                            .copyValue = *shown,
                            .hoverPreview = *shown});
    }
    return commands;
}

bool RecentAuditRecords::take(BridgeAuditRecord&& record) {
    // The log is appended to in time order: what lies before this record
    // is older still.
    if (record.timestamp < since_) {
        return false;
    }
    bool kept = false;
    if (reads_ < recentAccessLimit && isRecentAccessRecord(record)) {
        ++reads_;
        kept = true;
    }
    if (commands_.size() < recentCommandsKept) {
        if (auto shown = recentCommandText(record); shown && commands_.insert(std::move(*shown)).second) {
            kept = true;
        }
    }
    if (kept) {
        records_.push_back(std::move(record));
    }
    return reads_ < recentAccessLimit || commands_.size() < recentCommandsKept;
}

std::vector<DeveloperControlCenterProjectEnvironment>
makeProjectEnvironments(const std::vector<BridgeActiveSession>& sessions,
                        const std::vector<AgentJITGrant>& activeGrants) {
    std::vector<std::string> candidates;
    for (const auto& session : sessions) {
        if (session.workingDirectory) {
            candidates.push_back(*session.workingDirectory);
        }
    }
    for (const auto& grant : activeGrants) {
        if (grant.callerFingerprint.workingDirectory) {
            candidates.push_back(*grant.callerFingerprint.workingDirectory);
        }
    }
    std::vector<DeveloperControlCenterProjectEnvironment> environments;
    std::set<std::string> taken;
    for (const auto& candidate : candidates) {
        std::string path = platform::text::trimWhitespace(candidate);
        if (path.empty() || !taken.insert(path).second) {
            continue;
        }
        environments.push_back({std::move(path)});
    }
    return environments;
}

DeveloperControlCenterSnapshot makeSnapshot(const DeveloperControlCenterInputs& inputs) {
    std::vector<AgentJITGrant> grants;
    for (const auto& grant : inputs.agentGrants) {
        if (grant.status(inputs.now) == AgentJITGrantStatus::active) {
            grants.push_back(grant);
        }
    }
    std::stable_sort(grants.begin(), grants.end(),
                     [](const auto& a, const auto& b) { return a.expiresAt < b.expiresAt; });
    std::vector<SSHAutomationGrantRecord> automation;
    for (const auto& record : inputs.automationGrants) {
        if (record.expiresAt > inputs.now) {
            automation.push_back(record);
        }
    }
    std::stable_sort(automation.begin(), automation.end(),
                     [](const auto& a, const auto& b) { return a.expiresAt < b.expiresAt; });

    DeveloperControlCenterSnapshot snapshot;
    snapshot.terminalSessions = makeTerminalSessionRows(inputs.sessions, grants);
    snapshot.agentGrants = makeAgentGrantRows(grants);
    snapshot.sshSigningApprovals =
        makeSSHApprovalRows(inputs.sshAgentStatus, automation, inputs.sshSnapshot, inputs.now);
    snapshot.recentSecretAccess = makeRecentAccessRows(inputs.auditRecords);
    snapshot.recentQuorvelCommands = makeRecentCommands(inputs.auditRecords);
    const auto& commands = snapshot.recentQuorvelCommands;
    snapshot.visibleRecentQuorvelCommands.assign(
        commands.begin(),
        commands.begin() + static_cast<std::ptrdiff_t>(std::min(commands.size(), recentCommandsPerPage)));
    snapshot.canShowMoreRecentQuorvelCommands = commands.size() > recentCommandsPerPage;
    snapshot.projectEnvironments = makeProjectEnvironments(inputs.sessions, grants);
    snapshot.isCliAccessEnabled = inputs.isCliAccessEnabled;
    return snapshot;
}

} // namespace quorvel::DeveloperControlCenterRows
