#pragma once

#include "KeysteadUI/AccessCenter/Models/AccessInsightSummary.hpp"
#include "KeysteadUI/Kit/Models/DesignSystem.hpp"

#include "KeysteadBridge/Activity/AgentFileActivityStore.hpp"
#include "KeysteadBridge/Activity/InjectedProcessTree.hpp"
#include "KeysteadBridge/Findings/AgentCommandFinding.hpp"
#include "KeysteadWire/Envelope/BridgeRequestType.hpp"

#include "Platform/Files/Date.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvel {

// A text an agent, a journal or a peer wrote, as a screen shows it: control
// and format characters (bidi overrides and isolates among them) dropped,
// line breaks made blanks, and cut to `limit` user-perceived characters
// with "…" after what is kept.
std::string untrustedDisplayText(std::string_view text, std::size_t limit = 200);

// "1 " and the noun, else the count, a blank, the noun and "s".
std::string pluralizedCount(std::int64_t count, std::string_view noun);
// "nothing"; "a"; "a and b"; "a, b, and c".
std::string naturalLanguageList(const std::vector<std::string>& parts);

// What "Revoke all" is about to end.
struct AccessCenterRevokeAllScope {
    std::int64_t agentGrantCount = 0;
    std::int64_t directCLISessionCount = 0;
    // The sessions are counted while their list is switched off.
    bool directCLISessionsHidden = false;
    std::int64_t httpGrantCount = 0;
    bool includesSSHAccess = false;

    std::string confirmationMessage() const;
    friend bool operator==(const AccessCenterRevokeAllScope&, const AccessCenterRevokeAllScope&) = default;
};

// The list the all-insights sheet shows, captured when it opened.
struct AccessInsightList {
    std::variant<std::vector<AccessInsightFolderBreakdown>, std::vector<AccessInsightItemBreakdown>,
                 std::vector<AccessInsightPlatformCount>>
        value;
    // "folders", "items" or "platforms".
    std::string_view identity() const noexcept;
    friend bool operator==(const AccessInsightList&, const AccessInsightList&) = default;
};

// The usage trend's bars: 30 points high at most, 4 for an empty day, at
// least 6 for a day with any use.
struct TrendBar {
    double height = 0;
    bool isEmpty = true;
};
inline constexpr double trendStripHeight = 30;
inline constexpr double trendBarWidth = 7;
inline constexpr double trendBarSpacing = 3;
std::vector<TrendBar> trendBars(const std::vector<std::int64_t>& counts);
// "Usage trend"'s accessibility value: the counts joined by ", ".
std::string trendAccessibilityValue(const std::vector<std::int64_t>& counts);

// The width of a platform meter's fill in a track `available` wide.
double platformMeterFillWidth(std::int64_t count, std::int64_t maxCount, double available,
                              double meterHeight);

// One row of a captured process tree, in display order.
struct ProcessTreeDisplayNode {
    InjectedProcessTreeNode node;
    // Per ancestor that is not a root, outermost first: whether the tree
    // goes on below this row at that ancestor's level.
    std::vector<bool> ancestorContinuations;
    bool isLastSibling = false;

    // Parent before children, siblings by first sighting then pid. A node
    // whose parent is not in the run is left out, and a parent link that
    // leads back into the node's own ancestry (a reused pid) does not
    // repeat rows: each node shows once.
    static std::vector<ProcessTreeDisplayNode> flatten(const InjectedProcessTreeRun& run);
};

struct ProcessTreeRunPage {
    InjectedProcessTreeRun run;
    std::vector<ProcessTreeDisplayNode> nodes;
};

struct FileActivityDirectoryGroup {
    std::string directory;
    std::vector<AgentFileActivityEvent> events;

    // The folder of the event's workspace-relative path (else its path);
    // "Workspace root" for "." and for a path of one component.
    static std::string directoryOf(const AgentFileActivityEvent& event);
    // One group a folder, folders in text order, events in their order.
    static std::vector<FileActivityDirectoryGroup> group(const std::vector<AgentFileActivityEvent>& events);
};

enum class CommandHistoryFilter { all, flagged };
std::string_view rawValue(CommandHistoryFilter filter) noexcept;

enum class AgentActivityView { timeline, flags, commands, files, network, processTree };
std::string_view rawValue(AgentActivityView view) noexcept;
std::optional<AgentActivityView> agentActivityViewFromRawValue(std::string_view text) noexcept;

// The review and warning findings, in order.
std::vector<AgentCommandFinding> findingsNeedingReview(const std::vector<AgentCommandFinding>& findings);
// The time alone on the same calendar day as `now`, else the medium date
// and the short time.
std::string compactDateTimeLabel(platform::Date date, platform::Date now, const InsightCalendar& calendar);
// The recorded approval source's display text.
std::string approvalSourceLabel(std::string_view source);

// The display title of a request kind in the activity views.
std::string activityTitle(BridgeRequestType type);
// "Never" for no date, else the short relative text ("5 min. ago").
std::string relativeTimeText(const std::optional<platform::Date>& date, platform::Date now);

// The dismissed findings' setting: a JSON array of ids, sorted; "[]" for
// none. A text that is no array of strings dismisses nothing.
std::string encodeDismissedFindingIDs(const std::set<std::string>& ids);
std::set<std::string> decodeDismissedFindingIDs(std::string_view text);
std::vector<AgentCommandFinding> undismissedFindings(const std::vector<AgentCommandFinding>& findings,
                                                     const std::set<std::string>& dismissed);
std::string dismissFlagsConfirmationText(std::int64_t reviewCount, std::int64_t warningCount);

// The investigation flags' texts and colour.
std::string investigationFlagSummaryText(std::int64_t reviewCount, std::int64_t warningCount);
std::string investigationFlagCountText(std::int64_t count);
ColorToken findingSeverityColor(const std::vector<AgentCommandFinding>& findings);

} // namespace quorvel
