/*
 * Shapes access records into what a screen shows: labels and sentences, bar sizes, process tree
 * rows, folder groups and a severity colour. The functions work from their arguments, the current
 * time included, and keep nothing between calls, so no order of calls is required. Larger results
 * rest on small helpers here, as the revoke sentence does on the plural and list helpers. Two
 * pairs turn values into text and back: the activity view names and the dismissed finding ids,
 * whose decoded set is the kind the dismissal filter takes. Empty or unknown input mostly ends in
 * a fixed phrase or an empty result.
 */
#include "KeysteadUI/AccessCenter/Models/AccessCenterSupport.hpp"

#include "KeysteadWire/Envelope/BridgeRequestDescription.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Text/DateFormat.hpp"
#include "Platform/Text/Text.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <tuple>

namespace quorvel {

// Makes a single line of at most `limit` characters, plus an ellipsis when something was cut.
// Works scalar by scalar, then cuts by grapheme, so a letter and its combining marks stay
// together.
std::string untrustedDisplayText(std::string_view text, std::size_t limit) {
    std::string clean;
    clean.reserve(std::min(text.size(), limit * 4 + 8));
    for (std::size_t offset = 0; offset < text.size();) {
        const auto decoded = platform::text::decodeScalar(text, offset);
        offset += decoded.length;
        const char32_t scalar = decoded.scalar;
        // Must come before the category test: newline, return and tab are control characters and
        // would be dropped there, running the words on either side together. U+2028 and U+2029 are
        // neither control nor format, so without this they would stay as line breaks.
        if (scalar == U'\n' || scalar == U'\r' || scalar == U'\t' || scalar == 0x2028 || scalar == 0x2029) {
            clean.push_back(' ');
            continue;
        }
        // Format characters include the bidirectional overrides, which could make text read in
        // another order than it is stored, and zero-width ones that hide differences. The
        // zero-width joiner goes too, so a joined emoji shows as its separate parts.
        const auto category = platform::text::generalCategory(scalar);
        if (category == platform::text::GeneralCategory::control ||
            category == platform::text::GeneralCategory::format) {
            continue;
        }
        platform::text::appendUTF8(clean, scalar);
        // Enough kept to cut at `limit` characters whatever they are.
        if (clean.size() > limit * 16 + 64) {
            break;
        }
    }
    // `kept` is a byte length that ends between characters, so `resize` can't split a UTF-8
    // sequence. Text that fits exactly gets no ellipsis.
    const std::size_t kept = platform::text::graphemePrefixLength(clean, limit);
    if (kept < clean.size()) {
        clean.resize(kept);
        clean += "…";
    }
    return clean;
}

// Only appends an "s", so `noun` must have a regular plural: 0 gives "0 agent grants", 1 gives "1
// agent grant".
std::string pluralizedCount(std::int64_t count, std::string_view noun) {
    if (count == 1) {
        return "1 " + std::string(noun);
    }
    return std::to_string(count) + " " + std::string(noun) + "s";
}

std::string naturalLanguageList(const std::vector<std::string>& parts) {
    switch (parts.size()) {
    case 0:
        return "nothing";
    case 1:
        return parts.front();
    case 2:
        return parts[0] + " and " + parts[1];
    default: {
        std::string text;
        // Stops before the last part, which is joined with ", and " below: three parts give "a, b,
        // and c".
        for (std::size_t index = 0; index + 1 < parts.size(); ++index) {
            text += (index > 0 ? ", " : "") + parts[index];
        }
        return text + ", and " + parts.back();
    }
    }
}

// Names only the kinds that have something to revoke, in a fixed order. Two agent grants and one
// hidden session give "This revokes 2 agent grants and 1 direct CLI session (currently hidden).";
// with nothing to name, the list helper supplies "nothing".
std::string AccessCenterRevokeAllScope::confirmationMessage() const {
    std::vector<std::string> parts;
    if (agentGrantCount >= 1) {
        parts.push_back(pluralizedCount(agentGrantCount, "agent grant"));
    }
    if (directCLISessionCount >= 1) {
        parts.push_back(pluralizedCount(directCLISessionCount, "direct CLI session") +
                        (directCLISessionsHidden ? " (currently hidden)" : ""));
    }
    if (httpGrantCount >= 1) {
        parts.push_back(pluralizedCount(httpGrantCount, "HTTP grant"));
    }
    if (includesSSHAccess) {
        parts.emplace_back("all SSH requests and grants");
    }
    return "This revokes " + naturalLanguageList(parts) +
           ". Agents and terminals must request approval again.";
}

// The names follow the position of the alternatives in `value`, so reordering those alternatives
// would silently swap the identities.
std::string_view AccessInsightList::identity() const noexcept {
    switch (value.index()) {
    case 0:
        return "folders";
    case 1:
        return "items";
    default:
        return "platforms";
    }
}

std::vector<TrendBar> trendBars(const std::vector<std::int64_t>& counts) {
    // Starting at 1 keeps the division below defined when the counts are all zero.
    std::int64_t scale = 1;
    for (const auto count : counts) {
        scale = std::max(scale, count);
    }
    std::vector<TrendBar> bars;
    bars.reserve(counts.size());
    for (const auto count : counts) {
        if (count <= 0) {
            bars.push_back({4, true});
        } else {
            // Heights are relative to the largest count, which gets the full strip: counts 0, 5
            // and 10 give an empty bar of 4, a half and a full one. The floor of 6 keeps a small
            // count taller than the 4 of an empty bar.
            const double height = static_cast<double>(count) / static_cast<double>(scale) * trendStripHeight;
            bars.push_back({std::max(height, 6.0), false});
        }
    }
    return bars;
}

std::string trendAccessibilityValue(const std::vector<std::int64_t>& counts) {
    std::string text;
    for (std::size_t index = 0; index < counts.size(); ++index) {
        text += (index > 0 ? ", " : "") + std::to_string(counts[index]);
    }
    return text;
}

// A positive count fills at least `meterHeight`, so it stays visible: 1 of 50 over a width of 200
// would be 4 wide, and with a height of 8 becomes 8. A count above `maxCount` fills no more than
// one equal to it.
double platformMeterFillWidth(std::int64_t count, std::int64_t maxCount, double available,
                              double meterHeight) {
    if (maxCount < 1) {
        return 0;
    }
    const double share = static_cast<double>(count) / static_cast<double>(maxCount);
    if (share <= 0) {
        return 0;
    }
    if (share < 1) {
        return std::max(share * available, meterHeight);
    }
    return std::max(available, meterHeight);
}

// Lists the run depth first, each parent directly above its children. Nodes of depth 0 are the
// roots; deeper ones hang under whichever node has their `ppid` as its pid, so one whose parent
// links lead to no root gets no row.
std::vector<ProcessTreeDisplayNode> ProcessTreeDisplayNode::flatten(const InjectedProcessTreeRun& run) {
    std::vector<const InjectedProcessTreeNode*> roots;
    std::map<std::int32_t, std::vector<const InjectedProcessTreeNode*>> children;
    for (const auto& node : run.nodes) {
        if (node.depth == 0) {
            roots.push_back(&node);
        } else if (node.depth > 0) {
            children[node.ppid].push_back(&node);
        }
    }
    // Roots first seen at the same moment keep their order in the run; children use the pid to
    // settle such ties.
    std::stable_sort(roots.begin(), roots.end(),
                     [](const auto* a, const auto* b) { return a->firstSeenAt < b->firstSeenAt; });
    for (auto& [parent, list] : children) {
        std::stable_sort(list.begin(), list.end(), [](const auto* a, const auto* b) {
            return std::tie(a->firstSeenAt, a->pid) < std::tie(b->firstSeenAt, b->pid);
        });
    }
    std::vector<ProcessTreeDisplayNode> rows;
    // A pid can come back within a run, and a parent link can then point
    // into the node's own ancestry: every node is shown once.
    std::set<const InjectedProcessTreeNode*> visited;
    // `continuations` holds one flag for each ancestor below the root, true when that ancestor has
    // a sibling still to come, which tells a row where a vertical line runs past it.
    std::function<void(const InjectedProcessTreeNode&, const std::vector<bool>&, bool)> visit =
        [&](const InjectedProcessTreeNode& node, const std::vector<bool>& continuations, bool isLast) {
            // Needed although children are filtered before the calls: with a reused pid, a deeper
            // node can share its parent's child list. If pid 5 has children 6 and 7, and 6 starts
            // a new 5, that inner 5 shows 7 first, and the outer one must then skip it.
            if (!visited.insert(&node).second) {
                return;
            }
            rows.push_back({node, continuations, isLast});
            const auto found = children.find(node.pid);
            if (found == children.end()) {
                return;
            }
            // Children already shown are left out before the loop, so that the last index marks a
            // child still to be shown as of now.
            std::vector<const InjectedProcessTreeNode*> pending;
            for (const auto* child : found->second) {
                if (!visited.contains(child)) {
                    pending.push_back(child);
                }
            }
            std::vector<bool> childContinuations = continuations;
            // Roots add no flag, so their children start with an empty list. A grandchild gets one
            // flag, true when its parent isn't the last child.
            if (node.depth != 0) {
                childContinuations.push_back(!isLast);
            }
            for (std::size_t index = 0; index < pending.size(); ++index) {
                visit(*pending[index], childContinuations, index + 1 == pending.size());
            }
        };
    for (std::size_t index = 0; index < roots.size(); ++index) {
        visit(*roots[index], {}, index + 1 == roots.size());
    }
    return rows;
}

// Prefers the path relative to the workspace and drops the file name: "src/app/main.cpp" gives
// "src/app", "README" gives "Workspace root". Empty components are skipped, so a leading slash is
// lost: "/etc/hosts" gives "etc".
std::string FileActivityDirectoryGroup::directoryOf(const AgentFileActivityEvent& event) {
    const std::string& path = event.workspaceRelativePath ? *event.workspaceRelativePath : event.path.str();
    std::vector<std::string> parts;
    for (const auto part : platform::text::components(path, '/')) {
        if (!part.empty()) {
            parts.emplace_back(part);
        }
    }
    if (path == "." || parts.size() <= 1) {
        return "Workspace root";
    }
    parts.pop_back();
    return platform::text::joined(parts, "/");
}

std::vector<FileActivityDirectoryGroup>
FileActivityDirectoryGroup::group(const std::vector<AgentFileActivityEvent>& events) {
    // The map puts groups in byte order of their names, so uppercase sorts before lowercase and
    // "Workspace root" comes ahead of "src". Events keep their incoming order within a group.
    std::map<std::string, std::vector<AgentFileActivityEvent>> byFolder;
    for (const auto& event : events) {
        byFolder[directoryOf(event)].push_back(event);
    }
    std::vector<FileActivityDirectoryGroup> groups;
    for (auto& [directory, list] : byFolder) {
        groups.push_back({directory, std::move(list)});
    }
    return groups;
}

std::string_view rawValue(CommandHistoryFilter filter) noexcept {
    return filter == CommandHistoryFilter::all ? "all" : "flagged";
}

namespace {
// Both lookups below read this table, so a listed view's name always maps back to that view. A new
// view needs an entry here, or it would be named "commands" and have no text that leads to it.
constexpr std::pair<AgentActivityView, std::string_view> agentActivityViewNames[] = {
    {AgentActivityView::timeline, "timeline"}, {AgentActivityView::flags, "flags"},
    {AgentActivityView::commands, "commands"}, {AgentActivityView::files, "files"},
    {AgentActivityView::network, "network"},   {AgentActivityView::processTree, "processTree"},
};
} // namespace

std::string_view rawValue(AgentActivityView view) noexcept {
    for (const auto& [value, name] : agentActivityViewNames) {
        if (value == view) {
            return name;
        }
    }
    return "commands";
}

// Matches exactly, case included. Unlike the lookup above, it picks no default for unknown text
// but leaves that to the caller.
std::optional<AgentActivityView> agentActivityViewFromRawValue(std::string_view text) noexcept {
    for (const auto& [value, name] : agentActivityViewNames) {
        if (name == text) {
            return value;
        }
    }
    return std::nullopt;
}

std::vector<AgentCommandFinding> findingsNeedingReview(const std::vector<AgentCommandFinding>& findings) {
    std::vector<AgentCommandFinding> flagged;
    for (const auto& finding : findings) {
        // Tests for not being info, so a severity added later would count as needing review.
        if (finding.severity != AgentCommandFindingSeverity::info) {
            flagged.push_back(finding);
        }
    }
    return flagged;
}

std::string compactDateTimeLabel(platform::Date date, platform::Date now, const InsightCalendar& calendar) {
    const double seconds = platform::secondsSince1970(date);
    // Compares calendar days, not elapsed hours: an event at 23:50 seen at 00:10 already gets the
    // full date. The "j" in the patterns leaves the 12 or 24 hour clock to the locale.
    if (calendar.dayNumber(date) == calendar.dayNumber(now)) {
        return platform::text::formatDate(seconds, "jmm");
    }
    return platform::text::formatDate(seconds, "yMMMdjmm");
}

std::string approvalSourceLabel(std::string_view source) {
    if (source == "biometric" || source == "mac-panel") {
        return "Local computer";
    }
    if (source == "session") {
        return "Local computer (unlocked session)";
    }
    if (source == "paired-human") {
        return "Paired Terminal";
    }
    // Matches the prefix with its colon; whatever follows it isn't shown. Unknown sources get the
    // fixed text below rather than their raw value.
    if (source.starts_with("ios-remote:")) {
        return "Paired phone";
    }
    return "Approval source not recorded";
}

std::string activityTitle(BridgeRequestType type) {
    return std::string(bridgeRequestDescription(type).title);
}

std::string relativeTimeText(const std::optional<platform::Date>& date, platform::Date now) {
    if (!date) {
        return "Never";
    }
    return platform::text::formatRelativeDate(platform::secondsSince1970(*date),
                                              platform::secondsSince1970(now));
}

// The set iterates in sorted order, so equal sets always encode to the same text; an empty one
// gives an empty array.
std::string encodeDismissedFindingIDs(const std::set<std::string>& ids) {
    auto array = platform::json::Json::array();
    for (const auto& id : ids) {
        array.push_back(platform::json::JsonString(id.begin(), id.end()));
    }
    return platform::json::dump(array);
}

// All or nothing: text that isn't valid UTF-8, isn't a JSON array or holds one entry that isn't a
// string gives an empty set, even when earlier entries were good. Findings dismissed before then
// show up again. Repeated ids collapse into one.
std::set<std::string> decodeDismissedFindingIDs(std::string_view text) {
    if (!platform::text::isValidUTF8(text)) {
        return {};
    }
    const auto parsed = platform::json::tryParse(text, 1 << 20);
    if (!parsed || !parsed->is_array()) {
        return {};
    }
    std::set<std::string> ids;
    for (const auto& entry : *parsed) {
        if (!entry.is_string()) {
            return {};
        }
        const auto& value = entry.get_ref<const platform::json::JsonString&>();
        ids.emplace(value.begin(), value.end());
    }
    return ids;
}

std::vector<AgentCommandFinding> undismissedFindings(const std::vector<AgentCommandFinding>& findings,
                                                     const std::set<std::string>& dismissed) {
    std::vector<AgentCommandFinding> kept;
    for (const auto& finding : findings) {
        if (!dismissed.contains(finding.id)) {
            kept.push_back(finding);
        }
    }
    return kept;
}

std::string dismissFlagsConfirmationText(std::int64_t reviewCount, std::int64_t warningCount) {
    std::vector<std::string> parts;
    const auto part = [](std::int64_t count, std::string_view kind) {
        return std::to_string(count) + " " + std::string(kind) + (count == 1 ? " flag" : " flags");
    };
    if (reviewCount >= 1) {
        parts.push_back(part(reviewCount, "review"));
    }
    if (warningCount >= 1) {
        parts.push_back(part(warningCount, "warning"));
    }
    return "This dismisses " + platform::text::joined(parts, " and ") +
           ". Info findings stay listed, and new flags still appear.";
}

std::string investigationFlagSummaryText(std::int64_t reviewCount, std::int64_t warningCount) {
    // Warnings are counted in the total, so `reviewCount` must not include them: 3 and 2 give "5
    // need review (2 warnings)".
    const std::int64_t total = reviewCount + warningCount;
    if (total < 1) {
        return "No flags";
    }
    if (warningCount < 1) {
        return std::to_string(total) + " need review";
    }
    const std::string warnings = warningCount == 1 ? "1 warning" : std::to_string(warningCount) + " warnings";
    return std::to_string(total) + " need review (" + warnings + ")";
}

std::string investigationFlagCountText(std::int64_t count) {
    return count == 1 ? "1 investigation flag" : std::to_string(count) + " investigation flags";
}

// The most severe finding decides, wherever it stands in the list, so warning must be tested
// before review. Info findings alone, or no findings, give the secondary text colour.
ColorToken findingSeverityColor(const std::vector<AgentCommandFinding>& findings) {
    const auto has = [&](AgentCommandFindingSeverity severity) {
        return std::any_of(findings.begin(), findings.end(),
                           [&](const auto& finding) { return finding.severity == severity; });
    };
    if (has(AgentCommandFindingSeverity::warning)) {
        return ColorToken::warning;
    }
    if (has(AgentCommandFindingSeverity::review)) {
        return ColorToken::brand;
    }
    return ColorToken::textSecondary;
}

} // namespace quorvel
