#pragma once

#include "KeysteadUI/AccessCenter/Models/AccessCenterSupport.hpp"
#include "KeysteadUI/AccessCenter/Models/AccessInsightSummary.hpp"
#include "KeysteadUI/Kit/Models/DesignSystem.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvel {

// The "Access Insights" card as texts: what each of its sections shows for
// one summary and the screen's state. Agent-written texts (names, callers,
// paths) arrive here already made safe for display.
struct AccessInsightCardContent {
    struct Metric {
        std::string label;
        std::string value;
        friend bool operator==(const Metric&, const Metric&) = default;
    };
    struct ActivityLine {
        std::string label;
        std::string detail;
        std::string accessibilityLabel;
        friend bool operator==(const ActivityLine&, const ActivityLine&) = default;
    };
    struct BreakdownRow {
        std::string title;
        std::string detail;
        std::int64_t count = 0;
        std::string accessibilityLabel;
        // The focus the row's click toggles.
        std::optional<AccessInsightFocus> focus;
        friend bool operator==(const BreakdownRow&, const BreakdownRow&) = default;
    };
    struct PlatformRow {
        std::string label;
        std::int64_t count = 0;
        std::optional<std::string> platform;
        std::int64_t maxCount = 0;
        std::string toolTip;
        friend bool operator==(const PlatformRow&, const PlatformRow&) = default;
    };
    struct FlagsPanel {
        std::string summaryText;
        ColorToken summaryColor = ColorToken::textSecondary;
        // Absent: no filter button.
        std::optional<std::string> filterTitle;
        std::string filterToolTip;
        bool showsClearAll = false;
        // "No command flags in current history." or the three counts.
        std::vector<std::string> countsLine;
        AgentCommandFindingSummary summary;
        friend bool operator==(const FlagsPanel&, const FlagsPanel&) = default;
    };
    struct LatestRow {
        std::string activityTitle;
        std::string itemName;
        std::string itemToolTip;
        std::optional<std::string> attribution;
        std::string relativeTime;
        std::string accessibilityValue;
        friend bool operator==(const LatestRow&, const LatestRow&) = default;
    };

    std::string scopeLine;
    bool showsClearFocus = false;
    std::vector<Metric> metrics;
    std::vector<ActivityLine> activityLines;
    // Empty: no agent insights section.
    std::vector<PlatformRow> platformRows;
    bool showsAllPlatforms = false;
    FlagsPanel flags;
    std::vector<std::int64_t> dailyCounts;
    std::optional<std::string> insightError;
    // What the figures leave out, when anything.
    std::optional<std::string> insightNote;
    std::vector<BreakdownRow> folderRows;
    bool showsAllFolders = false;
    std::vector<BreakdownRow> itemRows;
    bool showsAllItems = false;
    std::optional<LatestRow> latest;
    std::optional<std::string> emptyText;

    struct Inputs {
        const AccessInsightSummary& summary;
        const std::optional<AccessInsightFocus>& focus;
        bool includeHumanSessions = false;
        const std::vector<BridgeAuditRecord>& auditRecords;
        // The findings the person has not dismissed.
        const std::vector<AgentCommandFinding>& findings;
        bool showsFlaggedGrantsOnly = false;
        const std::optional<std::string>& insightLoadError;
        platform::Date now;
        // Audit records left out because they did not decode.
        std::size_t unreadableAuditRecords = 0;
    };
    static AccessInsightCardContent make(const Inputs& inputs);

    friend bool operator==(const AccessInsightCardContent&, const AccessInsightCardContent&) = default;
};

// The rows of the all-insights sheet.
struct AccessInsightListSheetContent {
    std::string title;
    std::vector<AccessInsightCardContent::BreakdownRow> breakdownRows;
    std::vector<AccessInsightCardContent::PlatformRow> platformRows;

    static AccessInsightListSheetContent make(const AccessInsightList& list);
};

// A folder or item breakdown as the insight lists show it.
AccessInsightCardContent::BreakdownRow folderInsightRow(const AccessInsightFolderBreakdown& breakdown);
AccessInsightCardContent::BreakdownRow itemInsightRow(const AccessInsightItemBreakdown& breakdown);
AccessInsightCardContent::PlatformRow platformInsightRow(const AccessInsightPlatformCount& count,
                                                         std::int64_t maxCount);

} // namespace quorvel
