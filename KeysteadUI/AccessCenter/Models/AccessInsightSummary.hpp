#pragma once

#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "KeysteadBridge/Activity/AgentLineageStore.hpp"
#include "KeysteadBridge/Agent/AgentJITGrant.hpp"
#include "KeysteadBridge/Agent/AgentJITGrantItemReference.hpp"
#include "KeysteadBridge/Audit/BridgeAuditRecord.hpp"
#include "KeysteadBridge/Findings/AgentCommandFinding.hpp"
#include "KeysteadBridge/Status/BridgeActiveSession.hpp"

#include "Platform/Files/Date.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace quorvel {

// Which calendar day a date falls on, in the calendar's time zone: days
// since some fixed day, so that two dates' difference counts calendar days.
struct InsightCalendar {
    std::function<std::int64_t(platform::Date)> dayNumber;

    // The process's time zone.
    static InsightCalendar current();
    // A fixed offset from UTC, for tests and replays.
    static InsightCalendar fixedOffset(std::chrono::seconds offsetFromUTC);
};

// What the insights are narrowed to: one folder scope or one vault item.
struct AccessInsightFocus {
    std::variant<AgentJITFolderScope, AgentJITGrantItemReference> value;

    static AccessInsightFocus folder(AgentJITFolderScope scope) { return {std::move(scope)}; }
    static AccessInsightFocus item(AgentJITGrantItemReference reference) { return {std::move(reference)}; }
    const AgentJITFolderScope* folderScope() const noexcept {
        return std::get_if<AgentJITFolderScope>(&value);
    }
    const AgentJITGrantItemReference* itemReference() const noexcept {
        return std::get_if<AgentJITGrantItemReference>(&value);
    }

    friend bool operator==(const AccessInsightFocus&, const AccessInsightFocus&) = default;
};

// "Root", a folder's normalised path ("" when nothing is left), or the
// item's name.
std::string insightFocusDisplayName(const AccessInsightFocus& focus);

struct AccessInsightFolderBreakdown {
    AgentJITFolderScope scope;
    std::int64_t activeGrantCount = 0;
    std::int64_t itemCount = 0;
    std::int64_t eventCount = 0;
    std::optional<platform::Date> lastUsedAt;

    // The normalised path, or "__root__" for the top level and for a path
    // that normalises to nothing.
    std::string id() const;
    // "Root", or the normalised path.
    std::string label() const;
    // More events first, then more active grants, then label order.
    static bool areInIncreasingOrder(const AccessInsightFolderBreakdown& a,
                                     const AccessInsightFolderBreakdown& b);

    friend bool operator==(const AccessInsightFolderBreakdown&,
                           const AccessInsightFolderBreakdown&) = default;
};

struct AccessInsightItemBreakdown {
    AgentJITGrantItemReference reference;
    std::int64_t eventCount = 0;
    std::optional<platform::Date> lastUsedAt;

    std::string id() const;
    // The records of the item, whatever their command, matched by id
    // ignoring case.
    static AccessInsightItemBreakdown make(const AgentJITGrantItemReference& reference,
                                           const std::vector<BridgeAuditRecord>& records);
    // More events first, then the later use, then name order.
    static bool areInIncreasingOrder(const AccessInsightItemBreakdown& a,
                                     const AccessInsightItemBreakdown& b);

    friend bool operator==(const AccessInsightItemBreakdown&, const AccessInsightItemBreakdown&) = default;
};

struct AccessInsightPlatformCount {
    std::string label;
    std::int64_t count = 0;
    std::optional<std::string> platform;

    friend bool operator==(const AccessInsightPlatformCount&, const AccessInsightPlatformCount&) = default;
};

// Lower-cased item id to the item it names.
using AccessInsightItemDirectory = std::unordered_map<std::string, AgentJITGrantItemReference>;

// Every figure of the Access Center's insight block, for the whole vault or
// one focus. A value: equal inputs give an equal summary, so an unchanged
// refresh stores nothing.
struct AccessInsightSummary {
    static constexpr int defaultDayCount = 14;

    std::optional<AccessInsightFocus> focus;
    std::int64_t activeGrantCount = 0;
    std::int64_t activeMCPGrantCount = 0;
    std::int64_t mcpServerInstanceCount = 0;
    std::optional<platform::Date> latestMCPSensitiveActivityAt;
    std::int64_t mcpReviewWarningCount = 0;
    std::int64_t activeDirectCLISessionCount = 0;
    std::int64_t directCLIActivityCountLast30Days = 0;
    std::int64_t requestedItemCount = 0;
    std::int64_t totalLast30Days = 0;
    std::optional<platform::Date> lastUsedAt;
    std::optional<std::string> topCallerName;
    std::optional<std::string> topAgentName;
    std::vector<AccessInsightPlatformCount> platformCounts;
    std::vector<std::int64_t> dailyCounts;
    std::vector<AccessInsightFolderBreakdown> topFolders;
    std::vector<AccessInsightItemBreakdown> topItems;
    std::vector<BridgeAuditRecord> recentRecords;
    std::vector<BridgeAuditRecord> humanActivityRecords;

    struct Inputs {
        const std::vector<AgentJITGrant>& grants;
        const std::vector<BridgeActiveSession>& sessions;
        const std::vector<BridgeAuditRecord>& auditRecords;
        // Only the findings the person has not dismissed.
        const std::vector<AgentCommandFinding>& findings;
        const std::vector<AgentJITGrantItemReference>& knownItems;
        bool includeHumanSessions = false;
        const std::optional<AccessInsightFocus>& focus;
        platform::Date now;
        int dayCount = defaultDayCount;
        const InsightCalendar& calendar;
    };
    static AccessInsightSummary compute(const Inputs& inputs);

    bool hasActivity() const noexcept;

    static bool isHumanAccessRecord(const BridgeAuditRecord& record);
    static bool isInsightRecord(const BridgeAuditRecord& record);
    static std::optional<std::string> callerName(const BridgeAuditRecord& record);
    // The text counted most often; among equal counts the one that got
    // there first. Empty texts do not count.
    static std::optional<std::string> mostFrequentName(const std::vector<std::string>& names);
    static std::vector<std::int64_t> dailyCountsOf(const std::vector<BridgeAuditRecord>& records,
                                                   platform::Date now, int dayCount,
                                                   const InsightCalendar& calendar);

    static std::vector<AgentJITGrantItemReference>
    uniqueRequestedItems(const std::vector<AgentJITGrant>& grants);
    static AccessInsightItemDirectory
    makeItemDirectory(const std::vector<AgentJITGrant>& grants,
                      const std::vector<AgentJITGrantItemReference>& knownItems);
    static std::vector<AccessInsightFolderBreakdown>
    makeFolderBreakdowns(const std::vector<AgentJITGrant>& grants,
                         const std::vector<BridgeAuditRecord>& records,
                         const AccessInsightItemDirectory& directory, platform::Date now);
    static std::vector<AccessInsightItemBreakdown>
    makeItemBreakdowns(const std::vector<AgentJITGrant>& grants,
                       const std::vector<BridgeAuditRecord>& records,
                       const AccessInsightItemDirectory& directory, const std::set<std::string>& usedItemIDs);
    static std::vector<AccessInsightPlatformCount>
    makePlatformCounts(const std::vector<BridgeAuditRecord>& records,
                       const std::vector<AgentJITGrant>& grants);

    friend bool operator==(const AccessInsightSummary&, const AccessInsightSummary&) = default;
};

// The MCP proxy session a grant of the app's own MCP client was made for
// ("mcp:" and the session's UUID); none for any other grant.
std::optional<std::string> mcpAccessSessionID(const AgentJITGrant& grant);

// "Used by: " and the sub-agents that used the grant, when they are others
// than the grant's own.
std::optional<std::string> agentGrantUsedByText(const AgentJITGrant& grant,
                                                const std::vector<BridgeAuditRecord>& records,
                                                const std::vector<AgentCommandEvent>& events);
// The same over events pointed at, which a long journal need not copy.
std::optional<std::string> agentGrantUsedByTextOf(const AgentJITGrant& grant,
                                                  const std::vector<BridgeAuditRecord>& records,
                                                  const std::vector<const AgentCommandEvent*>& events);

// The sub-agents the lineage journal records for the grant's agent session,
// each its type (else the grant's agent type), when it started and when it
// ended ("HH:mm" in `timeZone`), joined with "; "; none when no record
// names a type.
std::optional<std::string> grantProcessLineageText(const AgentJITGrant& grant,
                                                   const std::vector<AgentLineageRecord>& lineage,
                                                   std::string_view timeZone);

} // namespace quorvel
