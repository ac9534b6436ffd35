/*
 * Turns an access insight summary and its inputs into the ready-made texts, rows and flags of the
 * insight card, and a full insight list into the content of its sheet. The card's make fills the
 * header and metrics itself and leaves the activity lines, investigation flags and latest record
 * to helpers that each write their own part of the content. Card and sheet build rows through the
 * same three row functions, so an entry reads alike in both; the card cuts its lists short and the
 * sheet does not. Names pass through insightSafe before they are joined into longer texts.
 */
#include "KeysteadUI/AccessCenter/Models/AccessInsightCard.hpp"

#include "KeysteadBridge/Activity/AgentAttributionPresentation.hpp"

#include "Platform/Files/Uuid.hpp"

#include <algorithm>

namespace quorvel {

namespace {

// Both limits cut only what the card lists. A list longer than its limit also sets the matching
// showsAll flag: six platforms show six rows and no flag, seven show six rows and the flag.
constexpr std::size_t shownPlatformRows = 6;
constexpr std::size_t shownBreakdownRows = 4;
// The audit history loads this many records at most: more means it was cut.
constexpr std::int64_t loadedHistoryCap = 200;

std::string insightSafe(const std::string& text) {
    return untrustedDisplayText(text);
}

} // namespace

// The title is cleaned once and reused in the accessibility label, while the focus keeps the scope
// as it came, so selecting the row does not depend on display text.
AccessInsightCardContent::BreakdownRow folderInsightRow(const AccessInsightFolderBreakdown& breakdown) {
    AccessInsightCardContent::BreakdownRow row;
    row.title = insightSafe(insightFocusDisplayName(AccessInsightFocus::folder(breakdown.scope)));
    row.detail = std::to_string(breakdown.activeGrantCount) + " active grants, " +
                 std::to_string(breakdown.itemCount) + " items";
    row.count = breakdown.eventCount;
    row.accessibilityLabel = "View folder insights for " + row.title;
    row.focus = AccessInsightFocus::folder(breakdown.scope);
    return row;
}

AccessInsightCardContent::BreakdownRow itemInsightRow(const AccessInsightItemBreakdown& breakdown) {
    AccessInsightCardContent::BreakdownRow row;
    row.title = insightSafe(breakdown.reference.name);
    // An item without a folder path is shown under "Root".
    row.detail = breakdown.reference.folderPath ? insightSafe(*breakdown.reference.folderPath) : "Root";
    row.count = breakdown.eventCount;
    row.accessibilityLabel = "View vault item insights for " + row.title;
    row.focus = AccessInsightFocus::item(breakdown.reference);
    return row;
}

// The caller passes the largest count of its whole list as maxCount, so rows built together share
// one scale. The tooltip reuses the label after it was cleaned.
AccessInsightCardContent::PlatformRow platformInsightRow(const AccessInsightPlatformCount& count,
                                                         std::int64_t maxCount) {
    AccessInsightCardContent::PlatformRow row;
    row.label = insightSafe(count.label);
    row.count = count.count;
    row.platform = count.platform;
    row.maxCount = maxCount;
    row.toolTip = row.label + ": " + std::to_string(count.count) + " attributed events and grants";
    return row;
}

namespace {

void addActivityLines(AccessInsightCardContent& content, const AccessInsightCardContent::Inputs& inputs) {
    const auto& summary = inputs.summary;
    // The MCP line appears as soon as one of its four figures has something to tell; a past
    // activity time alone is enough, even with every count at zero.
    if (summary.activeMCPGrantCount > 0 || summary.mcpServerInstanceCount > 0 ||
        summary.mcpReviewWarningCount > 0 || summary.latestMCPSensitiveActivityAt) {
        const std::string grants = std::to_string(summary.activeMCPGrantCount);
        const std::string instances = std::to_string(summary.mcpServerInstanceCount);
        const std::string flags = std::to_string(summary.mcpReviewWarningCount);
        const std::string latest = relativeTimeText(summary.latestMCPSensitiveActivityAt, inputs.now);
        content.activityLines.push_back(
            {"MCP",
             grants + " grants · " + instances + " instances · " +
                 (summary.mcpReviewWarningCount == 1 ? std::string("1 flag") : flags + " flags") +
                 " · last " + latest,
             "Active MCP grants " + grants + ", MCP instances " + instances + ", MCP review flags " + flags +
                 ", Latest MCP activity " + latest});
    }
    // With human sessions included, the CLI line shows even at zero sessions and zero activity;
    // otherwise one of the two counts must be above zero.
    if (inputs.includeHumanSessions || summary.activeDirectCLISessionCount > 0 ||
        summary.directCLIActivityCountLast30Days > 0) {
        const std::string sessions = std::to_string(summary.activeDirectCLISessionCount);
        const std::string activity = std::to_string(summary.directCLIActivityCountLast30Days);
        content.activityLines.push_back(
            {"CLI", sessions + " sessions · " + activity + " in 30 days",
             "Active CLI sessions " + sessions + ", 30-day CLI activity " + activity});
    }
    // The items line has no condition, so activityLines holds at least this entry after the call.
    const std::string requested = std::to_string(summary.requestedItemCount);
    const std::string caller = summary.topCallerName ? insightSafe(*summary.topCallerName) : "Unknown";
    content.activityLines.push_back({"Items", requested + " requested · Top caller " + caller,
                                     "Items requested " + requested + ", Top caller " + caller});
}

void addInvestigationFlags(AccessInsightCardContent& content,
                           const AccessInsightCardContent::Inputs& inputs) {
    auto& flags = content.flags;
    flags.summary = AgentCommandFindingSummary(inputs.findings);
    // Info findings stay out of this sum: 2 review, 1 warning and 5 info give 3 flagged. The
    // filter button and the clear-all button both go by this number.
    const std::int64_t flagged = flags.summary.reviewCount + flags.summary.warningCount;
    flags.summaryText = investigationFlagSummaryText(flags.summary.reviewCount, flags.summary.warningCount);
    // Warnings take precedence: one warning among many review findings still gives the warning
    // colour.
    flags.summaryColor = flags.summary.warningCount >= 1  ? ColorToken::warning
                         : flags.summary.reviewCount >= 1 ? ColorToken::brand
                                                          : ColorToken::textSecondary;
    // The filter stays available while only flagged grants are shown, even once the flagged count
    // is zero; without that, the user would have no button here to bring the other grants back.
    if (flagged >= 1 || inputs.showsFlaggedGrantsOnly) {
        flags.filterTitle = inputs.showsFlaggedGrantsOnly ? "Show all grants" : "Show flagged";
        flags.filterToolTip = inputs.showsFlaggedGrantsOnly
                                  ? "Show every agent grant again"
                                  : "Show only agent grants with investigation flags";
    }
    flags.showsClearAll = flagged >= 1;
    // This tests the total rather than the flagged sum, so the counts line can appear while the
    // filter and clear-all buttons are absent.
    if (flags.summary.totalCount < 1) {
        flags.countsLine = {"No command flags in current history."};
    } else {
        flags.countsLine = {"Review " + std::to_string(flags.summary.reviewCount),
                            "Warning " + std::to_string(flags.summary.warningCount),
                            "Info " + std::to_string(flags.summary.infoCount) + ", not flagged"};
    }
}

// The latest record, or the empty text when nothing was recorded yet.
void addLastLine(AccessInsightCardContent& content, const AccessInsightCardContent::Inputs& inputs) {
    const auto& summary = inputs.summary;
    if (!summary.recentRecords.empty()) {
        // The front element is taken as the latest, which relies on recentRecords being ordered
        // newest first.
        const auto& record = summary.recentRecords.front();
        AccessInsightCardContent::LatestRow latest;
        latest.activityTitle = activityTitle(record.command);
        // A list, for one, names no item: its record's item id is the
        // command's, which no item in the vault has.
        const bool namesAnItem = platform::Uuid::parse(record.itemId).has_value();
        // A recorded name wins. Without one, an item id that parses as a UUID gives "Unknown item"
        // with the id in the tooltip, and another id gives "No single item".
        if (record.itemName) {
            latest.itemName = insightSafe(*record.itemName);
        } else if (namesAnItem) {
            latest.itemName = "Unknown item";
            latest.itemToolTip = "Item ID " + insightSafe(record.itemId);
        } else {
            latest.itemName = "No single item";
            latest.itemToolTip = "This request named no vault item";
        }
        if (auto attribution =
                AgentAttributionPresentation::compactAttributionText(record.agentRuntimeContext)) {
            latest.attribution = insightSafe(*attribution);
        }
        latest.relativeTime = relativeTimeText(record.timestamp, inputs.now);
        // Built from the title and the relative time, so both must be set before this line.
        latest.accessibilityValue = latest.activityTitle + ", " + latest.relativeTime;
        content.latest = std::move(latest);
    } else if (!summary.hasActivity()) {
        // Reached only without recent records. If the summary still reports activity, neither the
        // latest row nor the empty text is set.
        content.emptyText = "No access activity recorded yet.";
    }
}

} // namespace

AccessInsightCardContent AccessInsightCardContent::make(const Inputs& inputs) {
    const auto& summary = inputs.summary;
    AccessInsightCardContent content;

    // Header.
    if (inputs.focus) {
        content.scopeLine = "Focused insight: " + insightSafe(insightFocusDisplayName(*inputs.focus));
        content.showsClearFocus = true;
    } else {
        content.scopeLine =
            "Global activity across agent grants, visible direct CLI sessions, and audit records.";
    }

    // Metrics.
    const auto countedRecords = std::count_if(
        inputs.auditRecords.begin(), inputs.auditRecords.end(), [](const BridgeAuditRecord& record) {
            // SSH signatures and SSH JIT records are not measured against the history cap. With
            // 210 records of which 15 are such, 195 count and the events figure has no "+"; at 200
            // counted it gets one.
            return record.command != BridgeRequestType::sshAgentSign && !record.sshJIT;
        });
    content.metrics = {
        {"Active grants", std::to_string(summary.activeGrantCount)},
        {"30-day events",
         std::to_string(summary.totalLast30Days) + (countedRecords >= loadedHistoryCap ? "+" : "")},
        {"Last activity", relativeTimeText(summary.lastUsedAt, inputs.now)},
        {"Top agent", summary.topAgentName ? insightSafe(*summary.topAgentName) : "Unknown"},
    };

    addActivityLines(content, inputs);

    // Agent insights.
    std::int64_t maxPlatform = 0;
    // The maximum is taken over all platforms before the list is cut, so the scale does not depend
    // on which rows are shown.
    for (const auto& count : summary.platformCounts) {
        maxPlatform = std::max(maxPlatform, count.count);
    }
    for (std::size_t index = 0; index < summary.platformCounts.size() && index < shownPlatformRows; ++index) {
        content.platformRows.push_back(platformInsightRow(summary.platformCounts[index], maxPlatform));
    }
    content.showsAllPlatforms = summary.platformCounts.size() > shownPlatformRows;

    addInvestigationFlags(content, inputs);

    content.dailyCounts = summary.dailyCounts;
    if (inputs.insightLoadError) {
        content.insightError = "Audit insights unavailable: " + *inputs.insightLoadError;
    }
    // A count of zero leaves the note unset; one record gets the singular wording.
    if (const auto unreadable = inputs.unreadableAuditRecords; unreadable > 0) {
        content.insightNote = std::to_string(unreadable) +
                              (unreadable == 1 ? " audit record could not be read and is left out."
                                               : " audit records could not be read and are left out.");
    }

    for (std::size_t index = 0; index < summary.topFolders.size() && index < shownBreakdownRows; ++index) {
        content.folderRows.push_back(folderInsightRow(summary.topFolders[index]));
    }
    content.showsAllFolders = summary.topFolders.size() > shownBreakdownRows;
    for (std::size_t index = 0; index < summary.topItems.size() && index < shownBreakdownRows; ++index) {
        content.itemRows.push_back(itemInsightRow(summary.topItems[index]));
    }
    content.showsAllItems = summary.topItems.size() > shownBreakdownRows;

    addLastLine(content, inputs);
    return content;
}

// The variant held by the list decides which rows are filled: folders and items go to
// breakdownRows, platforms to platformRows, and the other vector stays empty. No row limit applies
// here.
AccessInsightListSheetContent AccessInsightListSheetContent::make(const AccessInsightList& list) {
    AccessInsightListSheetContent content;
    if (const auto* folders = std::get_if<std::vector<AccessInsightFolderBreakdown>>(&list.value)) {
        content.title = "All folder insights";
        for (const auto& breakdown : *folders) {
            content.breakdownRows.push_back(folderInsightRow(breakdown));
        }
    } else if (const auto* items = std::get_if<std::vector<AccessInsightItemBreakdown>>(&list.value)) {
        content.title = "All vault item insights";
        for (const auto& breakdown : *items) {
            content.breakdownRows.push_back(itemInsightRow(breakdown));
        }
    } else {
        content.title = "All agent insights";
        // The last branch assumes the platform list is the only alternative left. std::get throws
        // if the variant holds anything else, so a new alternative needs its own branch above.
        const auto& counts = std::get<std::vector<AccessInsightPlatformCount>>(list.value);
        // A first pass finds the maximum because each row needs it when it is built: counts of 12,
        // 8 and 3 all get maxCount 12. An empty list produces no rows.
        std::int64_t maxCount = 0;
        for (const auto& count : counts) {
            maxCount = std::max(maxCount, count.count);
        }
        for (const auto& count : counts) {
            content.platformRows.push_back(platformInsightRow(count, maxCount));
        }
    }
    return content;
}

} // namespace quorvel
