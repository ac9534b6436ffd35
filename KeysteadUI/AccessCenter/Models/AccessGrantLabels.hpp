#pragma once

#include "KeysteadUI/AccessCenter/Models/AccessInsightSummary.hpp"
#include "KeysteadUI/ApprovalPanels/Models/BridgeApprovalModels.hpp"

#include "KeysteadBridge/Agent/AgentJITGrant.hpp"
#include "KeysteadBridge/Audit/BridgeAuditRecord.hpp"
#include "KeysteadBridge/Status/BridgeActiveSession.hpp"

#include "Platform/Files/Date.hpp"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// Whether the terminal session behind a scope is still open, as the cards
// colour it. Told by the caller, which asks the system.
enum class TerminalLiveness { active, closed, unknown };
std::string_view livenessWord(TerminalLiveness liveness) noexcept;

// The display label of an item kind key ("password" → "Password").
std::string requestedItemTypeLabel(std::string_view key);
// One entry per requested item of the grant, linked to the Vault when its
// id is a UUID.
std::vector<BridgeApprovalRequestedItem> requestedItemsForDisplay(const AgentJITGrant& grant);
std::vector<BridgeApprovalRequestedItem>
requestedItemsForDisplay(const std::vector<AgentJITGrantItemReference>& references);
// The item a direct CLI read names, once per kind and id: none when
// `seen` already holds it.
std::optional<BridgeApprovalRequestedItem>
auditRequestedItem(const BridgeAuditRecord& record, std::set<std::string>& seen,
                   const std::vector<AgentJITGrantItemReference>& knownVaultItems);
// What an SSH signature's record is listed under: the request itself (the
// audit labels), or the key it signed with (the insight, which lists it
// beside the grants' and the known items' references).
enum class AuditSignatureKind { request, keyItsSignedWith };
// The kind key of a read, the type word its kind's references carry
// ("password" for a password read, "otp" for a code), else the request
// type's raw value.
std::string auditItemKindKey(BridgeRequestType command,
                             AuditSignatureKind signature = AuditSignatureKind::request);

// "exec, list, mcp-admission" in that order, those present.
std::string agentJITCapabilityListText(const std::set<AgentJITCapability>& capabilities);
// The accessibility wording of what a grant wants; none without items.
std::optional<std::string> agentGrantWantsText(const AgentJITGrant& grant);
// "Session path: " and the trimmed directory; none when blank.
std::optional<std::string> sessionPathText(const std::optional<std::string>& workingDirectory);
// The help a detail row's label carries; none for labels without one.
std::optional<std::string> grantDetailHelpText(std::string_view label);

// What the collapsed wants row shows for `items`: the button label and the
// line under it, and its accessibility value.
struct GrantWantsRow {
    std::vector<BridgeApprovalRequestedItem> items;
    bool expanded = false;

    // "2 items"; empty for fewer than two items, which show no button.
    std::string buttonText() const;
    std::optional<std::string> collapsedSummary() const;
    std::string accessibilityValue() const;
    // The item lines shown: the one item, or all of them once expanded.
    std::vector<std::string> visibleLines() const;
};

// The agent grant card's texts.
std::string agentGrantScopeText(const AgentJITGrant& grant);
std::string agentGrantTerminalText(const std::optional<std::string>& terminalIdentifier,
                                   TerminalLiveness liveness);
std::string agentGrantExpiryText(const AgentJITGrant& grant, AgentJITGrantStatus status, platform::Date now,
                                 const InsightCalendar& calendar);
// "Active · expires …", with the last-used and child-exit texts after.
std::string agentGrantStatusSummary(const AgentJITGrant& grant, AgentJITGrantStatus status,
                                    platform::Date now, const InsightCalendar& calendar,
                                    const std::optional<std::string>& lastUsedText,
                                    const std::optional<std::string>& childExitText);
std::string capitalizedStatusWord(AgentJITGrantStatus status);
// How much of the lifetime ring is filled: the share of an active grant's
// lifetime still left (full when it had none), nothing once it ended.
double agentGrantLifetimeFraction(const AgentJITGrant& grant, AgentJITGrantStatus status, platform::Date now);

// A direct CLI session's texts.
std::string directCLISessionScopeText(const BridgeActiveSession& session);
std::string terminalStatusText(const std::optional<std::string>& terminalIdentifier,
                               TerminalLiveness liveness);
std::vector<BridgeApprovalRequestedItem> directCLISessionRequestedItems(const BridgeActiveSession& session);
std::string directCLISessionTitle(const BridgeActiveSession& session);
std::string directCLISessionPreviewText(const BridgeActiveSession& session,
                                        const std::string& terminalStatus);

// A group of direct CLI reads' texts; the first record stands for it.
std::string directCLIActivityTitle(const BridgeAuditRecord& record);
std::vector<BridgeApprovalRequestedItem>
directCLIActivityItems(const std::vector<BridgeAuditRecord>& group,
                       const std::vector<AgentJITGrantItemReference>& knownVaultItems);
std::string directCLIActivityScopeText(const std::vector<BridgeAuditRecord>& group,
                                       const std::vector<AgentJITGrantItemReference>& knownVaultItems);
std::string directCLIActivityPreviewText(const std::vector<BridgeAuditRecord>& group,
                                         const std::vector<AgentJITGrantItemReference>& knownVaultItems);
// A format of the screens' texts with each "%@" and "%lld" replaced, in
// turn, by the next of `values`.
std::string filledFormat(std::string_view format, const std::vector<std::string>& values);

// "Default environment" or the environment's name.
std::string environmentScopeText(const EnvironmentAccessScope& scope);

} // namespace quorvel
