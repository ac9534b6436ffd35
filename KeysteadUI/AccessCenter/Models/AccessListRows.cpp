/*
 * Turns grants, SSH records and audit records into list rows, groups and short texts for the
 * access list. Each row factory wraps one record together with a prefixed id and the date it sorts
 * by. `sshListItems` is the longest path: it wraps pending requests and grants, adds the attempts
 * that `visibleSSHTerminalAttempts` lets through, and sorts the mix. The functions share no
 * changing state; where the time matters it comes in as `now`, so one refresh should pass the same
 * value throughout.
 */
#include "KeysteadUI/AccessCenter/Models/AccessListRows.hpp"

#include "KeysteadUI/AccessCenter/Models/AccessCenterSupport.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>

namespace quorvel {

namespace {

// Rows without a date of their own (session headings, HTTP grants that
// recorded none) sort after every dated row.
const platform::Date distantPast = platform::dateFromSecondsSince1970(-62'135'596'800.0);

} // namespace

// The id also holds the id of the row below, so one session can head two stretches of a list
// without a clash. The date is `distantPast`: sorting a list that already holds headings would
// sink them below the dated rows, so they belong in after the sort.
AgentGrantListItem AgentGrantListItem::sessionHeader(const std::string& sessionKey, std::string title,
                                                     const std::string& followingRowID) {
    return {"session:" + sessionKey + ":" + followingRowID, SessionHeader{std::move(title)}, distantPast};
}

// The kind's prefix keeps ids apart when records of two kinds carry the same UUID.
AgentGrantListItem AgentGrantListItem::grant(const AgentJITGrant& grant) {
    return {"grant:" + grant.id.uppercaseString(), grant, grant.createdAt};
}

// A grant without a creation date falls back to `distantPast` and so lands at the end of the list.
AgentGrantListItem AgentGrantListItem::httpGrant(const MCPHTTPGrantSummary& grant) {
    return {"http:" + grant.id.uppercaseString(), grant, grant.createdAt.value_or(distantPast)};
}

AgentGrantListItem AgentGrantListItem::sshPending(const SSHJITPendingRequest& request) {
    return {"ssh-pending:" + request.id.uppercaseString(), request, request.createdAt};
}

AgentGrantListItem AgentGrantListItem::sshGrant(const SSHJITGrant& grant) {
    return {"ssh-grant:" + grant.id.uppercaseString(), grant, grant.createdAt};
}

// Sorts by when the attempt ended. An attempt can share its UUID with a pending request, so the
// prefix differs from that of `sshPending`.
AgentGrantListItem AgentGrantListItem::sshAttempt(const SSHJITTerminalAttempt& attempt) {
    return {"ssh-attempt:" + attempt.id.uppercaseString(), attempt, attempt.completedAt};
}

// The pointer leads into this row's own variant, so it is good only while the row is neither
// changed nor destroyed.
const SSHJITCallerBinding* AgentGrantListItem::sshCaller() const noexcept {
    if (const auto* request = as<SSHJITPendingRequest>()) {
        return &request->caller;
    }
    if (const auto* grant = as<SSHJITGrant>()) {
        return &grant->caller;
    }
    if (const auto* attempt = as<SSHJITTerminalAttempt>()) {
        return &attempt->caller;
    }
    return nullptr;
}

// The id breaks ties, so rows with equal dates, including the undated ones, keep one order
// whatever order they came in.
void sortGrantListItemsForDisplay(std::vector<AgentGrantListItem>& items) {
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
        if (a.approvedAt != b.approvedAt) {
            return a.approvedAt > b.approvedAt;
        }
        return a.id < b.id;
    });
}

void sortActiveSessionsForDisplay(std::vector<BridgeActiveSession>& sessions) {
    std::stable_sort(sessions.begin(), sessions.end(), [](const auto& a, const auto& b) {
        if (a.expiresAt != b.expiresAt) {
            return a.expiresAt > b.expiresAt;
        }
        // Both scopes are normalised to NFC first, so an accented letter compares the same whether
        // it is stored as one code point or two.
        return platform::text::compareScalars(platform::text::nfc(a.scope.value_or("")),
                                              platform::text::nfc(b.scope.value_or(""))) < 0;
    });
}

namespace {

// Presence decides, not content: a `fullCommand` that is set but empty still wins over
// `requestedCommand`.
std::string commandText(const BridgeAuditRecord& record) {
    if (record.fullCommand) {
        return *record.fullCommand;
    }
    if (record.requestedCommand) {
        return *record.requestedCommand;
    }
    return std::string(rawValue(record.command));
}

// Two absent contexts count as the same workspace, while one absent and one present do not.
bool sameWorkspace(const std::optional<WorkspaceRuntimeContext>& a,
                   const std::optional<WorkspaceRuntimeContext>& b) {
    if (!a || !b) {
        return !a && !b;
    }
    return a->name == b->name && a->rootLabel == b->rootLabel && a->quorvelFolder == b->quorvelFolder;
}

} // namespace

bool auditRecordsBelongTogether(const BridgeAuditRecord& first, const BridgeAuditRecord& record) {
    if (commandText(first) != commandText(record)) {
        return false;
    }
    // Either both records lack a caller or both have one with the same pid. The first test guards
    // the second, which reads both callers.
    if (first.caller.has_value() != record.caller.has_value() ||
        (first.caller && first.caller->pid != record.caller->pid)) {
        return false;
    }
    if (first.approvedBy != record.approvedBy || first.environmentScope != record.environmentScope ||
        !sameWorkspace(first.workspaceContext, record.workspaceContext)) {
        return false;
    }
    // The distance is taken as later minus earlier, so the records may run in either direction.
    // Exactly 2 seconds apart still counts as together.
    const auto apart = first.timestamp > record.timestamp ? first.timestamp - record.timestamp
                                                          : record.timestamp - first.timestamp;
    return apart <= std::chrono::seconds(2);
}

std::vector<std::vector<BridgeAuditRecord>>
directCLIActivityGroups(const std::vector<BridgeAuditRecord>& records) {
    std::vector<std::vector<BridgeAuditRecord>> groups;
    for (const auto& record : records) {
        // Compares with the group's first record, not its latest, so a group cannot stretch by
        // small steps: matching records at 0, 1.5 and 3 seconds give {0, 1.5} and {3}. Looking at
        // the last group alone means that A, B, A gives three groups.
        if (!groups.empty() && auditRecordsBelongTogether(groups.back().front(), record)) {
            groups.back().push_back(record);
        } else {
            groups.push_back({record});
        }
    }
    return groups;
}

std::vector<AgentJITGrant> activeGrants(const std::vector<AgentJITGrant>& grants, platform::Date now) {
    std::vector<AgentJITGrant> active;
    std::copy_if(grants.begin(), grants.end(), std::back_inserter(active),
                 [&](const auto& grant) { return grant.status(now) == AgentJITGrantStatus::active; });
    return active;
}

std::vector<SSHJITTerminalAttempt>
visibleSSHTerminalAttempts(const std::vector<SSHJITPendingRequest>& pending,
                           const std::vector<SSHJITGrant>& grants,
                           const std::vector<SSHJITTerminalAttempt>& history) {
    std::set<platform::Uuid> shown;
    for (const auto& request : pending) {
        shown.insert(request.id);
    }
    for (const auto& grant : grants) {
        // A grant is matched through `approvalID`, not its own id, because that is the value an
        // attempt's id is compared with.
        shown.insert(grant.approvalID);
    }
    std::vector<SSHJITTerminalAttempt> visible;
    std::copy_if(history.begin(), history.end(), std::back_inserter(visible),
                 [&](const auto& attempt) { return !shown.contains(attempt.id); });
    return visible;
}

std::vector<AgentGrantListItem> sshListItems(const std::vector<SSHJITPendingRequest>& pending,
                                             const std::vector<SSHJITGrant>& grants,
                                             const std::vector<SSHJITTerminalAttempt>& history) {
    std::vector<AgentGrantListItem> items;
    for (const auto& request : pending) {
        items.push_back(AgentGrantListItem::sshPending(request));
    }
    for (const auto& grant : grants) {
        items.push_back(AgentGrantListItem::sshGrant(grant));
    }
    for (const auto& attempt : visibleSSHTerminalAttempts(pending, grants, history)) {
        items.push_back(AgentGrantListItem::sshAttempt(attempt));
    }
    sortGrantListItemsForDisplay(items);
    return items;
}

// Not the exact opposite of `isHumanSSHCaller`: a caller without a platform whose scope kind is in
// neither list is false for both. A terminal that names an agent platform counts as an agent.
bool isAgentSSHCaller(const SSHJITCallerBinding& caller) noexcept {
    return caller.agentPlatform.has_value() || caller.scopeKind == SSHJITCallerScopeKind::agentProcess ||
           caller.scopeKind == SSHJITCallerScopeKind::sharedIDEProcess;
}

bool isHumanSSHCaller(const SSHJITCallerBinding& caller) noexcept {
    return !caller.agentPlatform && (caller.scopeKind == SSHJITCallerScopeKind::process ||
                                     caller.scopeKind == SSHJITCallerScopeKind::terminal);
}

// A pending request is live whatever its times say. A grant stops being live at the very moment of
// expiry, since the comparison is strict, and rows that are not SSH rows are never live here.
bool isLiveSSHListItem(const AgentGrantListItem& item, platform::Date now) {
    if (item.as<SSHJITPendingRequest>()) {
        return true;
    }
    if (const auto* grant = item.as<SSHJITGrant>()) {
        return !grant->revokedAt && grant->effectiveExpiresAt > now;
    }
    return false;
}

std::vector<std::string> hexByteStrings(const ByteString& bytes) {
    std::vector<std::string> texts;
    texts.reserve(bytes.size());
    for (const auto byte : bytes) {
        char text[3];
        // The inner cast stops sign extension where bytes are signed: 0x9f would otherwise widen
        // to ffffff9f, and the three-character buffer would keep just "ff".
        std::snprintf(text, sizeof text, "%02x", static_cast<unsigned>(static_cast<unsigned char>(byte)));
        texts.emplace_back(text);
    }
    return texts;
}

// Bytes 0x0a and 0xff give "0a:ff"; no bytes give an empty text.
std::string fingerprintText(const ByteString& bytes) {
    std::string text;
    for (const auto& part : hexByteStrings(bytes)) {
        if (!text.empty()) {
            text += ":";
        }
        text += part;
    }
    return text;
}

// Trusts the `status` it is given and does not work it out from the grant; `now` serves just to
// word the expiry date.
std::string sshGrantStatusText(const SSHJITGrant& grant, SSHJITGrantStatus status, platform::Date now,
                               const InsightCalendar& calendar) {
    switch (status) {
    case SSHJITGrantStatus::active:
        return "expires " + compactDateTimeLabel(grant.effectiveExpiresAt, now, calendar);
    case SSHJITGrantStatus::expired:
        return "expired";
    case SSHJITGrantStatus::revoked:
        return "revoked";
    }
    return "expired";
}

std::string sshApprovalSourceLabel(SSHJITApprovalSourceKind kind) {
    switch (kind) {
    case SSHJITApprovalSourceKind::macBiometric:
        return "this computer";
    case SSHJITApprovalSourceKind::macPanel:
        return "this computer's approval panel";
    case SSHJITApprovalSourceKind::pairedIPhone:
        return "the paired phone";
    }
    return "this computer";
}

std::string sshTerminalDecisionText(const SSHJITTerminalAttempt& attempt) {
    std::string text;
    switch (attempt.decision) {
    case SSHJITTerminalDecision::approvedOnce:
        text = "Approved once";
        break;
    case SSHJITTerminalDecision::approvedSession:
        text = "Approved for session";
        break;
    case SSHJITTerminalDecision::approvedByKeyPolicy:
        text = "Approved by key policy";
        break;
    case SSHJITTerminalDecision::approvedByAutomation:
        text = "Approved by automation";
        break;
    case SSHJITTerminalDecision::denied:
        text = "Denied";
        break;
    case SSHJITTerminalDecision::cancelled:
        text = "Cancelled";
        break;
    case SSHJITTerminalDecision::timedOut:
        text = "Timed out";
        break;
    case SSHJITTerminalDecision::interrupted:
        text = "Interrupted";
        break;
    }
    if (attempt.approvalSource) {
        // The source is added when one was recorded, as in "Denied on the paired phone".
        text += " on " + sshApprovalSourceLabel(attempt.approvalSource->kind);
    }
    return text;
}

std::string sshTerminalExecutionText(SSHJITTerminalExecution execution) {
    switch (execution) {
    case SSHJITTerminalExecution::signatureDelivered:
        return "Signature delivered";
    case SSHJITTerminalExecution::deliveryFailed:
        return "Signature generated; delivery failed";
    case SSHJITTerminalExecution::signatureFailed:
        return "Signature failed";
    case SSHJITTerminalExecution::signatureGenerated:
        return "Signature generated; delivery unknown";
    case SSHJITTerminalExecution::noSignature:
        return "No signature generated";
    }
    return "No signature generated";
}

// `allowsSession` is tested first, so an offered duration is ignored when sessions are not
// allowed. A session without an offered duration reads "Approval duration: this request".
std::string sshPendingDurationText(const SSHJITPendingRequest& request) {
    if (!request.allowsSession) {
        return "Approval required for each request";
    }
    return "Approval duration: " + (request.offeredDurationSeconds
                                        ? SSHJITDurationFormatter::format(*request.offeredDurationSeconds,
                                                                          SSHJITDurationLabelStyle::compact)
                                        : std::string("this request"));
}

// One use reads "used 1 time"; zero reads "used 0 times".
std::string sshGrantApprovalText(const SSHJITGrant& grant) {
    return "Approved on " + sshApprovalSourceLabel(grant.source.kind) + " · used " +
           std::to_string(grant.useCount) + " time" + (grant.useCount == 1 ? "" : "s");
}

} // namespace quorvel
