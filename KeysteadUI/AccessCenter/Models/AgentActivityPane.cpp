/*
 * Turns the evidence loaded for one grant into the tabs, cards, captions and export document of an
 * activity pane. The constructor picks out what belongs to the grant and indexes its undismissed
 * findings by the evidence they cite. `body` then runs the selected view through the same steps
 * where they apply: search, flag filter, page limit, cards. Search results are kept in the pane
 * after the first request, and the query is fixed at construction, so a new search text needs a
 * new pane. The controller at the end changes the state from which a pane is built: view, filters,
 * limits and expanded rows.
 */
#include "KeysteadUI/AccessCenter/Models/AgentActivityPane.hpp"

#include "KeysteadUI/AccessCenter/Models/AccessInsightSummary.hpp"
#include "KeysteadUI/AccessCenter/Models/AgentActivityTexts.hpp"
#include "KeysteadUI/AccessCenter/Models/MCPAccessActivityExport.hpp"

#include "KeysteadBridge/Activity/AgentNetworkActivityStore.hpp"
#include "KeysteadBridge/Activity/InjectedProcessTreeStore.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Text/DateFormat.hpp"
#include "Platform/Text/Text.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>

namespace quorvel {

namespace {

// Agent-written texts on a card: one line, no control or bidi characters,
// and short enough that a 2 KB name cannot push the rest of the card off.
constexpr std::size_t titleLimit = 240;
constexpr std::size_t lineLimit = 400;
// Commands and working directories get this larger allowance in place of `paneText`'s default of
// 400.
constexpr std::size_t fullCommandLimit = 2000;

// Its own name: in a unity batch a `shown` of another file, taking a
// std::string, would be the better match and cut every line at its limit.
std::string paneText(std::string_view text, std::size_t limit = lineLimit) {
    return untrustedDisplayText(text, limit);
}

// This spelling goes into card ids and also breaks ties in `laterThenByID`, so changing its case
// would rename the cards.
std::string uuidText(const platform::Uuid& id) {
    return id.uppercaseString();
}

// Tests for "not info" rather than listing severities, so a severity added later would count as
// needing review.
bool needsReview(const AgentCommandFinding& finding) {
    return finding.severity != AgentCommandFindingSeverity::info;
}

// Builds a lookup from evidence id to the findings that cite it; `ids` chooses which of a
// finding's id lists is read. A finding citing three events is copied under all three, and the
// copies under one id keep the order of `findings`. The index therefore stays usable after the
// source vector is gone.
FindingEvidenceIndex indexBy(const std::vector<AgentCommandFinding>& findings,
                             std::vector<platform::Uuid> AgentCommandFinding::*ids) {
    FindingEvidenceIndex index;
    for (const auto& finding : findings) {
        for (const auto& id : finding.*ids) {
            index[id].push_back(finding);
        }
    }
    return index;
}

using Spacing = DesignSystem::Spacing;

// Callers pass 0 for `maxLines` where the text is to be shown whole, such as the command line of
// an expanded card.
CardLineStyle lineStyle(const FontToken& font, ColorToken color, int maxLines = 1, double spacingAbove = 0) {
    CardLineStyle style;
    style.font = font;
    style.color = color;
    style.maxLines = maxLines;
    style.spacingAbove = spacingAbove;
    return style;
}

// A flag as one label: its symbol and "Review: title" in the severity's
// colour, over at most two rows.
CardLineStyle flagLabelStyle(const AgentCommandFinding& flag, double spacingAbove) {
    auto style =
        lineStyle(Typography::caption2Bold, findingSeverityColorToken(flag.severity), 2, spacingAbove);
    style.symbol = findingSeveritySymbol(flag.severity);
    return style;
}

// Texts and styles live in two parallel lists matched by position. Adding through here keeps them
// the same length; pushing to just one would give later lines the wrong style.
void addLine(CardDescription& card, std::string text, CardLineStyle style) {
    card.detailLines.push_back(std::move(text));
    card.lineStyles.push_back(std::move(style));
}

// A negative limit becomes 0. Without this, `lastPage` would cast -1 to a huge unsigned number and
// show every item.
std::int64_t clampedLimit(std::int64_t limit) {
    return std::max<std::int64_t>(limit, 0);
}

// The last `limit` entries, the most recent ones.
template <class Item>
std::vector<Item> lastPage(const std::vector<Item>& items, std::int64_t limit) {
    // With 7 items and a limit of 3 this keeps items 5 to 7, still in their order. A limit above
    // the size keeps everything, and the smaller of the two also keeps the iterator from running
    // past the beginning.
    const auto count = std::min<std::size_t>(items.size(), static_cast<std::size_t>(clampedLimit(limit)));
    return std::vector<Item>(items.end() - static_cast<std::ptrdiff_t>(count), items.end());
}

// Later sightings come first, and equal times fall back to the id text, so records gathered from
// several runs get one repeatable order. Two items equal in both give false, as a sort comparator
// must.
template <class Item>
bool laterThenByID(const Item& a, const Item& b) {
    if (a.lastSeenAt != b.lastSeenAt) {
        return a.lastSeenAt > b.lastSeenAt;
    }
    return uuidText(a.id) < uuidText(b.id);
}

std::string timelineKindSymbol(MCPAccessTimelineKind kind) {
    switch (kind) {
    case MCPAccessTimelineKind::approved:
        return "checkmark.shield";
    case MCPAccessTimelineKind::executionObserved:
        return "terminal";
    case MCPAccessTimelineKind::executionOutcome:
        return "checkmark.circle";
    case MCPAccessTimelineKind::authorizedAccess:
        return "key";
    case MCPAccessTimelineKind::fileEvidence:
        return "doc";
    case MCPAccessTimelineKind::networkEvidence:
        return "network";
    case MCPAccessTimelineKind::processEvidence:
        return "point.3.connected.trianglepath.dotted";
    case MCPAccessTimelineKind::unavailable:
        return "questionmark.circle";
    case MCPAccessTimelineKind::revoked:
        return "xmark.circle";
    case MCPAccessTimelineKind::expired:
        return "clock";
    }
    return "clock";
}

// Gives the tab a timeline entry can open. Authorization evidence has no tab of its own, so such
// an entry yields nothing and its card does not become a link.
std::optional<AgentActivityView>
destinationView(const std::optional<MCPAccessTimelineDestination>& destination) {
    if (!destination) {
        return std::nullopt;
    }
    switch (*destination) {
    case MCPAccessTimelineDestination::commands:
        return AgentActivityView::commands;
    case MCPAccessTimelineDestination::files:
        return AgentActivityView::files;
    case MCPAccessTimelineDestination::network:
        return AgentActivityView::network;
    case MCPAccessTimelineDestination::processTree:
        return AgentActivityView::processTree;
    case MCPAccessTimelineDestination::authorization:
        return std::nullopt;
    }
    return std::nullopt;
}

// The texts a command search looks in: the full command, the attribution label and the working
// directory. A missing directory stays in the list as an empty optional, which
// `activityQueryMatches` skips.
std::vector<std::optional<std::string>> commandCandidates(const AgentCommandEvent& event) {
    return {commandFullText(event), commandAttributionLabel(event), event.workingDirectory};
}

// `tabs` leaves these views out for a proxy-scoped grant, yet the state may still name one, for
// instance through the view requested in `opened`. `body` then explains the absence with this text
// instead of claiming that nothing happened.
AgentActivityPane::NotCollected notCollected(std::string_view tab) {
    return {
        std::string(tab) + " not collected for MCP proxy",
        "Generic proxy children expose redacted tool-call and authorization evidence only. This surface is "
        "available for mediated quorvel exec runs."};
}

} // namespace

std::vector<AgentCommandFinding> undismissedFindingsForGrant(const AgentJITGrant& grant,
                                                             const AccessCenterGrantState& state,
                                                             const std::set<std::string>& dismissed) {
    // A grant without an entry simply has no findings; `find` is used so that looking does not add
    // one.
    const auto found = state.snapshot.findingsByGrantID.find(grant.id);
    if (found == state.snapshot.findingsByGrantID.end()) {
        return {};
    }
    return undismissedFindings(found->second, dismissed);
}

FindingEvidenceIndex findingsByEvidenceEventID(const std::vector<AgentCommandFinding>& findings) {
    return indexBy(findings, &AgentCommandFinding::evidenceEventIDs);
}

FindingEvidenceIndex findingsByFileEvidenceEventID(const std::vector<AgentCommandFinding>& findings) {
    return indexBy(findings, &AgentCommandFinding::fileEvidenceEventIDs);
}

FindingEvidenceIndex findingsByNetworkEvidenceRecordID(const std::vector<AgentCommandFinding>& findings) {
    return indexBy(findings, &AgentCommandFinding::networkEvidenceRecordIDs);
}

// An id no finding cites is the normal case and gives an empty list. The findings are returned as
// a copy.
std::vector<AgentCommandFinding> rowFlags(const FindingEvidenceIndex& index, const platform::Uuid& id) {
    const auto found = index.find(id);
    return found == index.end() ? std::vector<AgentCommandFinding>{} : found->second;
}

namespace {
template <class Item>
const platform::Uuid& itemID(const Item& item) {
    return item.id;
}
// Lets `applyFlagFilter` work on pointers as well as on values. Both templates fit a pointer and
// this more specialised one is chosen; the other would ask the pointer itself for an `id` and fail
// to compile.
template <class Item>
const platform::Uuid& itemID(const Item* item) {
    return item->id;
}
} // namespace

// With `all`, the items come back unchanged and the index is not consulted. Otherwise an item
// stays when at least one finding citing it is above info, so an item with info findings alone
// drops out. The order is kept, which the paging afterwards relies on.
template <class Item>
std::vector<Item> applyFlagFilter(const std::vector<Item>& items, CommandHistoryFilter filter,
                                  const FindingEvidenceIndex& index) {
    if (filter == CommandHistoryFilter::all) {
        return items;
    }
    std::vector<Item> kept;
    for (const auto& item : items) {
        const auto found = index.find(itemID(item));
        if (found != index.end() && std::ranges::any_of(found->second, needsReview)) {
            kept.push_back(item);
        }
    }
    return kept;
}
// The template's body is in this source file, so the item types used elsewhere must be
// instantiated here by name. Calling it from another source file with a further type would compile
// and then fail to link.
template std::vector<AgentCommandEvent> applyFlagFilter(const std::vector<AgentCommandEvent>&,
                                                        CommandHistoryFilter, const FindingEvidenceIndex&);
template std::vector<AgentNetworkActivityRecord>
applyFlagFilter(const std::vector<AgentNetworkActivityRecord>&, CommandHistoryFilter,
                const FindingEvidenceIndex&);
template std::vector<const AgentCommandEvent*> applyFlagFilter(const std::vector<const AgentCommandEvent*>&,
                                                               CommandHistoryFilter,
                                                               const FindingEvidenceIndex&);
template std::vector<const AgentNetworkActivityRecord*>
applyFlagFilter(const std::vector<const AgentNetworkActivityRecord*>&, CommandHistoryFilter,
                const FindingEvidenceIndex&);

// Having a presentation is not enough: it must be an admission grant or name an upstream. This
// narrower test hides the Files, Network and Process Tree views, while the presentation alone
// decides on the Timeline tab.
bool isMCPProxyScoped(const std::optional<MCPAccessPresentation>& presentation) {
    return presentation && (presentation->isAdmissionGrant || presentation->exportMetadata.upstreamName);
}

// A query of nothing but blanks becomes empty here, which the matching below treats as no search
// at all.
std::string trimmedActivityQuery(std::string_view query) {
    return platform::text::trimWhitespace(query);
}

// Expects a query that is already trimmed. An empty one matches everything, even an item without
// any text; otherwise one matching candidate is enough, and absent candidates are passed over.
bool activityQueryMatches(const std::string& trimmedQuery,
                          const std::vector<std::optional<std::string>>& candidates) {
    if (trimmedQuery.empty()) {
        return true;
    }
    return std::ranges::any_of(candidates, [&](const auto& candidate) {
        return candidate && platform::text::localizedCaseInsensitiveContains(*candidate, trimmedQuery);
    });
}

// Spreads one row budget over the runs in order. With a limit of 5 and runs of 3, 4 and 2 rows,
// the pages hold 3 and 2 rows, the third run gets none, and the total of 9 makes `hasMore` true.
ProcessTreePages processTreeRunPages(const std::vector<InjectedProcessTreeRun>& runs, std::int64_t limit) {
    std::int64_t budget = clampedLimit(limit);
    std::int64_t total = 0;
    ProcessTreePages result;
    for (const auto& run : runs) {
        auto rows = ProcessTreeDisplayNode::flatten(run);
        total += static_cast<std::int64_t>(rows.size());
        // Goes on instead of stopping when the budget is spent, because `total` must still count
        // the rows of the remaining runs. A run without rows gets no page, so no bare header
        // appears for it.
        if (budget < 1 || rows.empty()) {
            continue;
        }
        if (budget < static_cast<std::int64_t>(rows.size())) {
            rows.resize(static_cast<std::size_t>(budget));
        }
        // Subtracts the rows after the cut, so the budget ends at 0 and never goes below it.
        budget -= static_cast<std::int64_t>(rows.size());
        result.pages.push_back({run, std::move(rows)});
    }
    result.hasMore = limit < total;
    return result;
}

std::vector<FileActivityDirectoryGroup>
groupFileActivityByDirectory(const std::vector<AgentFileActivityEvent>& page) {
    auto groups = FileActivityDirectoryGroup::group(page);
    for (auto& group : groups) {
        // Puts the events of each directory oldest first. The sort is stable, so events with the
        // same time stay as the grouping left them.
        std::ranges::stable_sort(group.events,
                                 [](const auto& a, const auto& b) { return a.recordedAt < b.recordedAt; });
    }
    return groups;
}

// Counts the evidence as a whole, before search, filter and page limit. Network counts the records
// inside the snapshots, and processes the nodes inside the runs, so neither equals the number of
// runs.
AgentActivityPane::Counts AgentActivityPane::counts() const {
    Counts counts{.flags = flags_.size(), .commands = commands_.size(), .files = files_.size()};
    for (const auto& snapshot : snapshots_) {
        counts.networkRecords += snapshot.records.size();
    }
    for (const auto& run : runs_) {
        counts.processes += run.nodes.size();
    }
    return counts;
}

// Members are initialised in the order the class declares them, not in the order written here.
// `flags_` must therefore be declared before the three indexes, and `presentation_` before
// `proxyScoped_`. `commands_` and `files_` hold pointers, not copies, so the events they point at
// must outlive the pane. Dismissed findings are removed before indexing, so they do not show up on
// any row.
AgentActivityPane::AgentActivityPane(const AgentJITGrant& grant, const AccessCenterGrantState& loaded,
                                     const std::set<std::string>& dismissed,
                                     const AgentActivityPaneState& state, platform::Date now)
    : grant_(grant), loaded_(loaded), state_(state), now_(now),
      query_(trimmedActivityQuery(state.searchText)),
      commands_(AgentCommandHistoryStore::eventPointersMatchingGrant(grant, loaded.snapshot.commandEvents)),
      files_(AgentFileActivityStore::eventPointersMatchingGrant(grant, loaded.snapshot.fileActivityEvents)),
      snapshots_(
          AgentNetworkActivityStore::snapshotsMatchingGrant(grant.id, loaded.snapshot.networkSnapshots)),
      runs_(InjectedProcessTreeQuery::runsMatchingGrant(grant, loaded.snapshot.processTreeRuns)),
      flags_(undismissedFindingsForGrant(grant, loaded, dismissed)),
      presentation_(MCPAccessPresentation::make(grant)), proxyScoped_(isMCPProxyScoped(presentation_)),
      commandIndex_(findingsByEvidenceEventID(flags_)), fileIndex_(findingsByFileEvidenceEventID(flags_)),
      networkIndex_(findingsByNetworkEvidenceRecordID(flags_)) {}

// Picks the first view in this order: the one asked for, the timeline when the grant has an MCP
// presentation, the flags when one of them is above info, and otherwise the commands. A requested
// view is taken as it is, without checking whether `tabs` offers it.
AgentActivityPaneState AgentActivityPane::opened(const AgentJITGrant& grant,
                                                 const AccessCenterGrantState& loaded,
                                                 const std::set<std::string>& dismissed,
                                                 std::optional<AgentActivityView> requested) {
    AgentActivityPaneState state;
    if (requested) {
        state.selectedView = *requested;
    } else if (MCPAccessPresentation::make(grant)) {
        state.selectedView = AgentActivityView::timeline;
    } else {
        const auto flags = undismissedFindingsForGrant(grant, loaded, dismissed);
        state.selectedView =
            std::ranges::any_of(flags, needsReview) ? AgentActivityView::flags : AgentActivityView::commands;
    }
    return state;
}

AgentActivityPane::Heading AgentActivityPane::heading() const {
    Heading heading;
    heading.agentName = paneText(grant_.agentName, titleLimit);
    // The events passed on are already matched to the grant, while the audit records are the whole
    // loaded list.
    if (const auto usedBy = agentGrantUsedByTextOf(grant_, loaded_.snapshot.auditRecords, commands_)) {
        heading.usedBy = paneText(*usedBy);
    }
    if (const auto lineage = grantProcessLineageText(grant_, loaded_.snapshot.lineageRecords,
                                                     platform::text::processTimeZoneIdentifier())) {
        heading.lineage = paneText(*lineage);
    }
    if (proxyScoped_) {
        heading.wrappedCallsNote = "Wrapped calls record the MCP tool name and outcome. Arguments, results, "
                                   "JSON-RPC, and generic child telemetry are not stored.";
    }
    // One kind of evidence is enough to allow an export. The full lists are tested, so a search or
    // filter that hides everything on screen does not turn the button off.
    heading.exportEnabled =
        !commands_.empty() || !files_.empty() || !snapshots_.empty() || !runs_.empty() || !flags_.empty();
    heading.exportAccessibilityLabel = "Export agent activity for " + heading.agentName;
    return heading;
}

// The Timeline tab follows `presentation_`, the last three tabs follow `proxyScoped_`. A plain
// grant gets five tabs, a proxy-scoped one gets Timeline, Flags and Commands, and a grant with a
// presentation that is not proxy-scoped gets all six.
std::vector<AgentActivityPane::Tab> AgentActivityPane::tabs() const {
    std::vector<Tab> tabs;
    if (presentation_) {
        tabs.push_back({AgentActivityView::timeline, "Timeline"});
    }
    tabs.push_back({AgentActivityView::flags, "Flags"});
    tabs.push_back({AgentActivityView::commands, "Commands"});
    if (!proxyScoped_) {
        tabs.push_back({AgentActivityView::files, "Files"});
        tabs.push_back({AgentActivityView::network, "Network"});
        tabs.push_back({AgentActivityView::processTree, "Process Tree"});
    }
    return tabs;
}

// Also decides whether a query counts at all: `searchFoundNothing` gives up when there is no
// field. Text left over from another tab therefore cannot produce a "no match" message on the
// timeline, the flags, the process tree or an uncollected view.
std::optional<AgentActivityPane::SearchField> AgentActivityPane::searchField() const {
    switch (state_.selectedView) {
    case AgentActivityView::commands:
        return SearchField{"Search commands"};
    case AgentActivityView::files:
        return proxyScoped_ ? std::nullopt : std::optional(SearchField{"Search paths"});
    case AgentActivityView::network:
        return proxyScoped_ ? std::nullopt : std::optional(SearchField{"Search hosts and processes"});
    default:
        return std::nullopt;
    }
}

std::optional<AgentActivityPane::FilterRow> AgentActivityPane::filterRow() const {
    // Tests all undismissed findings, info ones included, so the row can appear although nothing
    // would pass the flagged filter. The page then says that there are no review or warning flags.
    if (flags_.empty()) {
        return std::nullopt;
    }
    if (state_.selectedView == AgentActivityView::commands) {
        return FilterRow{"Command history filter", state_.commandFilter};
    }
    if (state_.selectedView == AgentActivityView::network) {
        return FilterRow{"Network activity filter", state_.networkFilter};
    }
    return std::nullopt;
}

namespace {
// The items one of whose texts holds the query, in order; all of them, and
// no text made, for an empty query.
template <class Item, class Candidates>
std::vector<const Item*> searched(const std::vector<const Item*>& items, const std::string& query,
                                  Candidates&& candidates) {
    if (query.empty()) {
        return items;
    }
    std::vector<const Item*> kept;
    for (const auto* item : items) {
        if (activityQueryMatches(query, candidates(*item))) {
            kept.push_back(item);
        }
    }
    return kept;
}

// The pointers lead into the vectors inside `snapshots`, so that argument must not be a temporary,
// and its lists must not change while the result is in use. `member` chooses between records and
// domain evidence.
template <class Item, class Member>
std::vector<const Item*> flattened(const std::vector<AgentNetworkActivityRunSnapshot>& snapshots,
                                   Member member) {
    std::vector<const Item*> all;
    for (const auto& snapshot : snapshots) {
        for (const auto& item : snapshot.*member) {
            all.push_back(&item);
        }
    }
    return all;
}
} // namespace

// Searches on the first call and keeps the result, since `searchFoundNothing` and the body both
// ask for it. The optional tells "not searched yet" from "searched and found nothing", so an empty
// result is not worked out again. The result cannot go stale because `query_` is set once, in the
// constructor.
const std::vector<const AgentCommandEvent*>& AgentActivityPane::searchedCommands() const {
    if (!searchedCommands_) {
        searchedCommands_ = searched(commands_, query_, commandCandidates);
    }
    return *searchedCommands_;
}

const std::vector<const AgentFileActivityEvent*>& AgentActivityPane::searchedFiles() const {
    if (!searchedFiles_) {
        // Matches against the path and action title as the card shows them, before cleaning and
        // cutting, so a person can search for what they see.
        searchedFiles_ = searched(files_, query_, [](const AgentFileActivityEvent& event) {
            return std::vector<std::optional<std::string>>{fileActivityDisplayPath(event),
                                                           fileActivityActionTitle(event.action)};
        });
    }
    return *searchedFiles_;
}

const std::vector<const AgentNetworkActivityRecord*>& AgentActivityPane::searchedRecords() const {
    if (!searchedRecords_) {
        auto kept = searched(
            flattened<AgentNetworkActivityRecord>(snapshots_, &AgentNetworkActivityRunSnapshot::records),
            query_, [](const AgentNetworkActivityRecord& record) {
                return std::vector<std::optional<std::string>>{networkEndpointText(record),
                                                               record.executable};
            });
        // Records were gathered run by run, so they are sorted across runs, newest first. The
        // network page accordingly takes its entries from the front, whereas commands and files
        // keep their order and take theirs from the back.
        std::ranges::stable_sort(kept, [](const auto* a, const auto* b) { return laterThenByID(*a, *b); });
        searchedRecords_ = std::move(kept);
    }
    return *searchedRecords_;
}

// Kept apart from the connection records because a hostname found in a command is a different kind
// of evidence: it is searched by hostname and executable, and `networkBody` gives it cards of its
// own.
const std::vector<const AgentNetworkDomainEvidence*>& AgentActivityPane::searchedDomains() const {
    if (!searchedDomains_) {
        auto kept = searched(
            flattened<AgentNetworkDomainEvidence>(snapshots_,
                                                  &AgentNetworkActivityRunSnapshot::domainEvidence),
            query_, [](const AgentNetworkDomainEvidence& evidence) {
                return std::vector<std::optional<std::string>>{evidence.hostname, evidence.executable};
            });
        std::ranges::stable_sort(kept, [](const auto* a, const auto* b) { return laterThenByID(*a, *b); });
        searchedDomains_ = std::move(kept);
    }
    return *searchedDomains_;
}

// Separates "nothing matches" from "nothing was recorded": it is true only when there was evidence
// to search and the query removed all of it. The body methods count on this, as they read an empty
// search result as missing evidence.
bool AgentActivityPane::searchFoundNothing() const {
    if (!searchField() || query_.empty()) {
        return false;
    }
    switch (state_.selectedView) {
    case AgentActivityView::commands:
        return !commands_.empty() && searchedCommands().empty();
    case AgentActivityView::files:
        return !files_.empty() && searchedFiles().empty();
    case AgentActivityView::network:
        // Here the evidence is tested by run, not by record. With a query, a run that saw no
        // connections still gives "no match", and both lists must be empty for that.
        return !snapshots_.empty() && searchedRecords().empty() && searchedDomains().empty();
    default:
        return false;
    }
}

// Counts evidence straight from the loaded snapshot by grant id, independent of search, filters
// and page limits. `exportDocument` calls it too, so what is put in here also reaches the exported
// document.
std::vector<MCPAccessTimelineEntry> AgentActivityPane::timeline() const {
    MCPAccessTimelineEntry::EvidenceCounts counts;
    for (const auto& event : loaded_.snapshot.fileActivityEvents) {
        counts.fileEvents += event.agentJITGrantID == grant_.id ? 1 : 0;
    }
    for (const auto& snapshot : loaded_.snapshot.networkSnapshots) {
        // A network snapshot can belong to several grants, hence the search through its list of
        // ids where files and runs compare a single one.
        if (std::ranges::find(snapshot.grantIDs, grant_.id) != snapshot.grantIDs.end()) {
            counts.networkRecords += static_cast<std::int64_t>(snapshot.records.size());
        }
    }
    for (const auto& run : loaded_.snapshot.processTreeRuns) {
        counts.processTreeRuns += run.agentJITGrantID == grant_.id ? 1 : 0;
    }
    // No timeline at all and an empty timeline both come out as an empty list, which `body` shows
    // as the text for no evidence.
    return MCPAccessTimelineEntry::buildTimeline(grant_, loaded_.snapshot.auditRecords,
                                                 loaded_.snapshot.commandEvents, counts, false, now_)
        .value_or(std::vector<MCPAccessTimelineEntry>{});
}

AgentActivityPane::Body AgentActivityPane::body() const {
    // Must come before the switch: the views below would otherwise report that nothing was
    // recorded when the query merely matched nothing.
    if (searchFoundNothing()) {
        return NoMatch{"No activity matches “" + paneText(state_.searchText, titleLimit) + "”"};
    }
    switch (state_.selectedView) {
    case AgentActivityView::timeline: {
        const auto entries = timeline();
        if (entries.empty()) {
            return EmptyText{"No MCP timeline evidence recorded yet"};
        }
        Lines lines;
        for (const auto& entry : entries) {
            CardDescription card;
            card.id = "timeline:" + entry.id;
            card.showsHeader = false;
            card.title = paneText(entry.title, titleLimit);
            // Read out after the title: the card paints it as a line.
            card.subtitle = entry.detail ? paneText(*entry.detail) : "";
            // The kind's symbol in a narrow column, the title, its detail
            // and its time under the title.
            constexpr double symbolColumn = 20;
            const double underTitle = symbolColumn + Spacing::md;
            auto heading = lineStyle(Typography::bodyMedium, ColorToken::textPrimary);
            heading.symbol = timelineKindSymbol(entry.kind);
            heading.symbolColor = entry.kind == MCPAccessTimelineKind::unavailable ? ColorToken::textSecondary
                                                                                   : ColorToken::brand;
            heading.symbolColumn = symbolColumn;
            addLine(card, card.title, std::move(heading));
            if (entry.detail) {
                auto detail = lineStyle(Typography::caption, ColorToken::textSecondary, 0, Spacing::xs);
                // The detail starts where the title's text starts: past the 20-wide symbol column
                // and the gap after it.
                detail.indent = underTitle;
                addLine(card, card.subtitle, std::move(detail));
            }
            // The time always shows, and a long invocation id loses its
            // middle rather than its end.
            auto time = lineStyle(Typography::monoCaption, ColorToken::textSecondary, 1, Spacing::xs);
            time.indent = underTitle;
            if (entry.invocationID) {
                // Cut to 80 characters at most before the line's own shortening in the middle
                // applies.
                time.tail = paneText(*entry.invocationID, 80);
                time.tailFont = Typography::monoCaption;
                time.elideMiddle = true;
            }
            addLine(card, activityCardTime(entry.timestamp), std::move(time));
            card.detailsAlwaysShown = true;
            auto view = destinationView(entry.destination);
            // For a proxy-scoped grant the Files, Network and Process Tree tabs are not offered,
            // so an entry pointing there loses its link. Links to the commands stay.
            if (view && proxyScoped_ && *view != AgentActivityView::commands) {
                view.reset();
            }
            if (view) {
                // The whole card is the link.
                const std::string raw(rawValue(*view));
                // The view's raw value follows the action name after a colon, so whoever handles
                // the action can tell which tab to open. Changing the separator means changing
                // that handler too.
                card.activationAction = std::string(agentActivityOpenTabAction) + ":" + raw;
                card.accessibilityHint = "Open correlated " + raw + " evidence";
            }
            card.accessibilityLabel = card.title;
            lines.cards.push_back(std::move(card));
        }
        return lines;
    }
    case AgentActivityView::flags: {
        const auto flags = findingsNeedingReview(flags_);
        if (flags.empty()) {
            return EmptyText{"No review or warning flags"};
        }
        Lines lines;
        for (std::size_t index = 0; index < flags.size(); ++index) {
            const auto& flag = flags[index];
            CardDescription card;
            // The id is the position in this list, so it names a place and not a particular
            // finding: once the first flag is dismissed, the second becomes "flag:0".
            card.id = "flag:" + std::to_string(index);
            card.showsHeader = false;
            card.detailsAlwaysShown = true;
            card.title = paneText(findingSeverityLabel(flag), titleLimit);
            auto heading = flagLabelStyle(flag, 0);
            heading.trailing = activityCardTime(flag.recordedAt);
            addLine(card, card.title, std::move(heading));
            addLine(card, paneText(flag.detail),
                    lineStyle(Typography::caption, ColorToken::textPrimary, 0, Spacing::sm));
            addLine(card, paneText(flag.recommendedAction),
                    lineStyle(Typography::caption, ColorToken::textSecondary, 0, Spacing::sm));
            card.accessibilityLabel = card.title;
            // Read out as the card's value: the detail, a blank, the advice.
            card.subtitle = paneText(flag.detail) + " " + paneText(flag.recommendedAction);
            lines.cards.push_back(std::move(card));
        }
        return lines;
    }
    case AgentActivityView::commands:
        return commandsBody();
    case AgentActivityView::files:
        // The uncollected text takes precedence over the recorded evidence: even if file events
        // were matched to a proxy-scoped grant, they are not listed here. The next two views do
        // the same.
        return proxyScoped_ ? Body{notCollected("Files")} : filesBody();
    case AgentActivityView::network:
        return proxyScoped_ ? Body{notCollected("Network")} : networkBody();
    case AgentActivityView::processTree:
        return proxyScoped_ ? Body{notCollected("Process Tree")} : processTreeBody();
    }
    return EmptyText{};
}

AgentActivityPane::Body AgentActivityPane::commandsBody() const {
    const auto& searched = searchedCommands();
    // `body` has already dealt with a query that matched nothing, so an empty list at this point
    // means that no commands were recorded for the grant.
    if (searched.empty()) {
        return EmptyText{proxyScoped_
                             ? "No wrapped tool calls recorded. Direct client launches are not audited."
                             : "No commands recorded"};
    }
    // Filters before paging, so the limit counts the commands that pass. With 200 commands, 3 of
    // them flagged, and a limit of 50, all 3 appear; paging first could miss those outside the
    // last 50.
    const auto filtered = applyFlagFilter(searched, state_.commandFilter, commandIndex_);
    const auto page = lastPage(filtered, state_.visibleCommandLimit);
    // The search result was not empty, so with a positive limit an empty page means that the flag
    // filter removed everything.
    if (page.empty()) {
        return EmptyText{"No review or warning flags"};
    }
    Lines lines;
    // Compares with the filtered list, not with all commands: 120 that pass and a page of 50 offer
    // more, 50 that pass do not.
    lines.showsMore = page.size() < filtered.size();
    for (const auto* pointed : page) {
        const auto& event = *pointed;
        const auto flags = rowFlags(commandIndex_, event.id);
        const bool expanded = state_.expandedCommandIDs.contains(event.id);
        const std::string full = commandFullText(event);
        CardDescription card;
        // The id holds the event's UUID, so a card stays the same card when the page grows or the
        // filter changes.
        card.id = "command:" + uuidText(event.id);
        card.showsHeader = false;
        card.detailsAlwaysShown = true;
        const std::string title = paneText(commandTitleText(event), titleLimit);
        const std::string arguments = paneText(commandArgumentsText(event), fullCommandLimit);
        // Program and arguments joined into one text that is cut at 240 as a whole. The painted
        // command line further down uses them separately, with up to 2000 characters of arguments.
        card.title =
            paneText(commandTitleText(event) + (arguments.empty() ? "" : " " + arguments), titleLimit);
        auto attribution = lineStyle(Typography::caption2Bold, ColorToken::textSecondary);
        attribution.symbol = commandSourceSymbol(event.captureSource);
        attribution.trailing = activityCardTime(event.recordedAt);
        // The label shares its row with the time, and gets 80 characters instead of the usual 400.
        addLine(card, paneText(commandAttributionLabel(event), 80), std::move(attribution));
        // The program in bold, its arguments after it in the secondary
        // colour: what ran stands out from how.
        auto commandLine = lineStyle(Typography::monoBody.weighted(FontWeight::semibold),
                                     ColorToken::textPrimary, expanded ? 0 : 2, Spacing::sm);
        commandLine.tail = arguments;
        commandLine.tailFont = Typography::monoBody;
        // A long command loses its middle, so both the program and the last arguments stay
        // readable.
        commandLine.elideMiddle = true;
        addLine(card, title, std::move(commandLine));
        if (event.workingDirectory) {
            auto path = lineStyle(Typography::caption2Bold, ColorToken::textSecondary, 1, Spacing::sm);
            path.symbol = "folder";
            path.tail = paneText(*event.workingDirectory, fullCommandLimit);
            path.tailFont = Typography::caption;
            path.elideMiddle = true;
            addLine(card, "Path", std::move(path));
            // Not painted on a card without a header: read out after it.
            card.subtitle = "Command execution path, " + paneText(*event.workingDirectory, fullCommandLimit);
        }
        auto source = lineStyle(Typography::caption2Bold, ColorToken::textSecondary, 1, Spacing::sm);
        // Without an outcome or an exit status there is no result to report, so the tail stays
        // unset and the line shows the source alone.
        if (event.mcpProxyOutcome || event.exitStatus) {
            source.tail = commandStatusText(event);
            source.tailFont = Typography::caption2Bold;
            source.tailColor = commandStatusColor(event);
        }
        addLine(card, commandSourceLabel(event.captureSource), std::move(source));
        auto buttons = lineStyle(Typography::caption, ColorToken::textSecondary, 1, Spacing::sm);
        CardAction toggle{std::string(agentActivityToggleAction),
                          expanded ? "Hide full command" : "Show full command"};
        toggle.symbol = expanded ? "chevron.up.circle" : "chevron.down.circle";
        toggle.borderless = true;
        toggle.leading = true;
        CardAction copy{std::string(agentActivityCopyAction), "Copy command"};
        copy.symbol = "doc.on.doc";
        copy.borderless = true;
        copy.leading = true;
        buttons.actions = {std::move(toggle), std::move(copy)};
        addLine(card, "", std::move(buttons));
        // The box adds its lines below the usual ones and replaces none of them. All lines in it
        // are marked `boxed`, and a line added here without that mark would fall outside the box.
        if (expanded) {
            auto header = lineStyle(Typography::caption2Bold, ColorToken::textSecondary, 1, Spacing::sm);
            header.boxed = true;
            // Uses the same action name as the copy button in the row above, so one handler serves
            // both.
            CardAction boxCopy{std::string(agentActivityCopyAction), "Copy"};
            boxCopy.symbol = "doc.on.doc";
            boxCopy.borderless = true;
            header.actions = {std::move(boxCopy)};
            addLine(card, "Full command", std::move(header));
            auto fullText = lineStyle(Typography::monoCaption, ColorToken::textPrimary, 0, Spacing::xs);
            fullText.boxed = true;
            // "Full" still has a bound of 2000 characters, which keeps a very long command from
            // filling the pane.
            addLine(card, paneText(full, fullCommandLimit), std::move(fullText));
            if (event.workingDirectory) {
                auto path = lineStyle(Typography::monoCaption, ColorToken::textSecondary, 0, Spacing::xs);
                path.boxed = true;
                addLine(card, "Path: " + paneText(*event.workingDirectory, fullCommandLimit),
                        std::move(path));
            }
            for (std::size_t index = 0; index < flags.size(); ++index) {
                // The first flag gets twice the small spacing above it and a divider across the
                // full width, which set the flags apart from the command; later flags follow
                // closely.
                auto label = flagLabelStyle(flags[index], index == 0 ? 2 * Spacing::sm : Spacing::xs);
                label.boxed = true;
                if (index == 0) {
                    label.dividerIndent = 0;
                }
                addLine(card, paneText(findingSeverityLabel(flags[index])), std::move(label));
                auto detail = lineStyle(Typography::caption, ColorToken::textSecondary, 0, 2);
                detail.boxed = true;
                addLine(card, paneText(flags[index].detail), std::move(detail));
            }
        }
        // Runs for expanded cards as well, whose box already lists the flags with their details.
        // For a collapsed card these labels are the only sign of a flag.
        for (std::size_t index = 0; index < flags.size(); ++index) {
            addLine(card, paneText(findingSeverityLabel(flags[index])),
                    flagLabelStyle(flags[index], index == 0 ? Spacing::sm : 2));
        }
        card.accessibilityLabel = "Agent command, " + paneText(commandSummaryText(event));
        // The report is made from the event itself and not from the painted lines, so the limits
        // of `paneText` do not shorten it.
        card.preview = commandReportText(event, flags);
        lines.cards.push_back(std::move(card));
    }
    return lines;
}

AgentActivityPane::Body AgentActivityPane::filesBody() const {
    const auto& searched = searchedFiles();
    if (searched.empty()) {
        return EmptyText{"No hook-reported or command-inferred file activity"};
    }
    // Pages before grouping, so the limit counts events and not directories. A directory shows
    // just those of its events that are on the page, and showing more can add events to a section
    // already on screen. There is no flag filter in this view.
    const auto page = lastPage(searched, state_.visibleFileLimit);
    Lines lines;
    lines.captions = {{"Hook-reported file tools and command-inferred paths"}, {"Grouped by directory"}};
    lines.stackedCaptions = true;
    lines.showsMore = page.size() < searched.size();
    // Grouping takes events by value, so the page's events are copied here. Copying after paging
    // keeps the number of copies within the limit.
    std::vector<AgentFileActivityEvent> pageEvents;
    for (const auto* event : page) {
        pageEvents.push_back(*event);
    }
    for (const auto& group : groupFileActivityByDirectory(pageEvents)) {
        CardDescription section;
        section.id = "folder:" + group.directory;
        section.title = paneText(group.directory, titleLimit);
        section.accessibilityLabel = section.title;
        // A label among the cards, not a card of its own.
        section.flat = true;
        section.showsHeader = false;
        section.detailsAlwaysShown = true;
        auto name = lineStyle(Typography::monoCaption, ColorToken::textSecondary);
        name.elideMiddle = true;
        addLine(section, section.title, std::move(name));
        lines.cards.push_back(std::move(section));
        for (const auto& event : group.events) {
            // Files have an index of their own, because a finding lists file events apart from
            // command events; looking in `commandIndex_` would miss them.
            const auto flags = rowFlags(fileIndex_, event.id);
            CardDescription card;
            card.id = "file:" + uuidText(event.id);
            card.showsHeader = false;
            card.title = paneText(fileActivityDisplayPath(event), titleLimit);
            // What was done to it, with its kind's symbol, and when.
            auto action = lineStyle(Typography::caption2Bold, ColorToken::textSecondary);
            action.symbol = fileActivityKindSymbol(event.kind);
            action.trailing = activityCardTime(event.recordedAt);
            addLine(card, fileActivityActionTitle(event.action), std::move(action));
            auto path = lineStyle(Typography::monoBody.weighted(FontWeight::semibold),
                                  ColorToken::textPrimary, 2, Spacing::sm);
            path.elideMiddle = true;
            addLine(card, card.title, std::move(path));
            // The status in its colour, then where the record came from and
            // how sure it is.
            auto status =
                lineStyle(Typography::caption2Bold, fileActivityStatusColor(event.status), 1, Spacing::sm);
            status.tail = fileActivitySourceLabel(event.captureSource) + "  " +
                          fileActivityConfidenceLabel(event.confidence);
            status.tailFont = Typography::caption2Bold;
            status.tailColor = ColorToken::textSecondary;
            addLine(card, fileActivityStatusLabel(event.status), std::move(status));
            if (event.detail) {
                addLine(card, paneText(*event.detail),
                        lineStyle(Typography::caption, ColorToken::textSecondary, 2, Spacing::sm));
            }
            // Every flag under the card, in full: none is cut to a pill.
            for (std::size_t index = 0; index < flags.size(); ++index) {
                addLine(card, paneText(findingSeverityLabel(flags[index])),
                        flagLabelStyle(flags[index], index == 0 ? Spacing::sm : 2));
            }
            card.detailsAlwaysShown = true;
            card.detailsFromEdge = true;
            card.accessibilityLabel = "Agent file activity, " + card.title + ", " +
                                      fileActivityStatusLabel(event.status) + ", " +
                                      fileActivityConfidenceLabel(event.confidence);
            lines.cards.push_back(std::move(card));
        }
    }
    return lines;
}

AgentActivityPane::Body AgentActivityPane::networkBody() const {
    // One run without an end time is enough to call the whole view live.
    const bool live = std::ranges::any_of(snapshots_, [](const auto& run) { return !run.endedAt; });
    if (snapshots_.empty()) {
        // Without a single run, the grant's status decides the wording: an active grant may still
        // produce traffic, an ended one is reported as having shown none.
        return EmptyText{grant_.status(now_) == AgentJITGrantStatus::active ? "Waiting for network activity…"
                                                                            : "No network activity observed"};
    }
    const bool unavailable = std::ranges::any_of(
        snapshots_, [](const auto& run) { return run.coverage == AgentNetworkCaptureCoverage::unavailable; });
    const bool partial = std::ranges::any_of(
        snapshots_, [](const auto& run) { return run.coverage == AgentNetworkCaptureCoverage::partial; });
    // Runs recorded before connections were traced were sampled.
    const bool sampled = std::ranges::any_of(
        snapshots_, [](const auto& run) { return run.connections != AgentActivityCapture::traced; });
    Lines lines;
    lines.captions.push_back(live ? CardBadge{"Live", ColorToken::success} : CardBadge{"Complete"});
    // Unavailable outranks partial: when runs of both kinds exist, just the stronger notice is
    // shown.
    if (unavailable) {
        lines.captions.push_back({"Network observation unavailable for this run", ColorToken::warning});
    } else if (partial) {
        lines.captions.push_back({"Some processes could not be inspected"});
    }
    lines.captions.push_back(sampled ? CardBadge{std::string(sampledConnectionsText), ColorToken::warning}
                                     : CardBadge{std::string(tracedConnectionsText)});
    const auto& records = searchedRecords();
    const auto& domains = searchedDomains();
    if (records.empty() && domains.empty()) {
        // "No network activity observed" is a claim about what happened, so it is made only when
        // every run was traced and none had partial or unavailable coverage. Otherwise the text
        // speaks of what was seen. A live run comes first, since it may still connect.
        const bool complete = !sampled && !partial && !unavailable;
        lines.emptyText = live       ? "Waiting for network activity…"
                          : complete ? "No network activity observed"
                                     : std::string(noConnectionSeenText);
        return lines;
    }
    const bool flaggedOnly = state_.networkFilter == CommandHistoryFilter::flagged;
    const auto filtered = applyFlagFilter(records, state_.networkFilter, networkIndex_);
    const auto limit = static_cast<std::size_t>(clampedLimit(state_.visibleNetworkLimit));
    // Domain evidence is not looked up in any finding index, so the flagged filter leaves it out
    // altogether. Otherwise it takes its share of the limit first.
    const std::size_t domainCount = flaggedOnly ? 0 : std::min(limit, domains.size());
    // Records get what the domains left over: a limit of 50 with 8 domains and 60 records shows 8
    // and 42, and a total of 68 offers more. `domainCount` is never above `limit`, so the unsigned
    // subtraction cannot wrap.
    const std::size_t recordCount = std::min(limit - domainCount, filtered.size());
    const std::size_t total = filtered.size() + (flaggedOnly ? 0 : domains.size());
    // The captions are already in place, so the state of the capture stays visible above this
    // text.
    if (domainCount + recordCount == 0) {
        lines.emptyText = "No review or warning flags";
        return lines;
    }
    lines.showsMore = domainCount + recordCount < total;
    for (std::size_t index = 0; index < domainCount; ++index) {
        const auto& evidence = *domains[index];
        CardDescription card;
        card.id = "domain:" + uuidText(evidence.id);
        card.symbol = "text.magnifyingglass";
        card.symbolColor = ColorToken::textSecondary;
        card.title = paneText(evidence.hostname, titleLimit);
        card.subtitle = "Inferred from command · " + activityCardTime(evidence.lastSeenAt);
        card.detailLines.push_back(paneText(networkProcessText(evidence.executable, evidence.pid)));
        card.detailsAlwaysShown = true;
        card.accessibilityLabel = "Agent network domain evidence, " + card.title + ", inferred from command";
        lines.cards.push_back(std::move(card));
    }
    for (std::size_t index = 0; index < recordCount; ++index) {
        const auto& record = *filtered[index];
        CardDescription card;
        card.id = "network:" + uuidText(record.id);
        card.symbol = "network";
        card.symbolColor = ColorToken::info;
        card.title = paneText(networkEndpointText(record), titleLimit);
        card.subtitle = networkProtocolText(record.networkProtocol) + " · " +
                        destinationZoneLabel(record.destinationZone) + " · Connections " +
                        std::to_string(record.connectionCount) + " · " + activityCardTime(record.lastSeenAt);
        // Fills the texts and the styles directly, two of each. The counts must agree, because the
        // flag lines that `addLine` appends below are matched to their styles by position.
        card.detailLines = {paneText(networkProcessText(record.executable, record.pid)),
                            networkTrafficText(record)};
        card.lineStyles = {lineStyle(Typography::caption, ColorToken::textSecondary),
                           lineStyle(Typography::caption, ColorToken::textSecondary)};
        for (const auto& flag : rowFlags(networkIndex_, record.id)) {
            addLine(card, paneText(findingSeverityLabel(flag)), flagLabelStyle(flag, 2));
        }
        card.detailsAlwaysShown = true;
        card.accessibilityLabel = "Agent network activity, " + card.title;
        lines.cards.push_back(std::move(card));
    }
    return lines;
}

AgentActivityPane::Body AgentActivityPane::processTreeBody() const {
    if (runs_.empty()) {
        return EmptyText{"No injected process trees recorded"};
    }
    // The limit counts process rows over all runs together, so a single large run can use up the
    // whole page and leave later runs without a card.
    const auto pages = processTreeRunPages(runs_, state_.visibleProcessTreeLimit);
    Lines lines;
    lines.showsMore = pages.hasMore;
    // This and the two notices after it look at all the grant's runs, not just those on the page,
    // so a notice can concern a run that has yet to be shown.
    if (std::ranges::any_of(runs_, [](const InjectedProcessTreeRun& run) {
            return run.processes != AgentActivityCapture::traced;
        })) {
        lines.captions.push_back({std::string(sampledProcessesText), ColorToken::warning});
    }
    if (std::ranges::any_of(runs_, &InjectedProcessTreeRun::cutShort)) {
        lines.captions.push_back({std::string(cutShortRunsText), ColorToken::warning});
    }
    if (std::ranges::any_of(runs_, &InjectedProcessTreeRun::recordsIncomplete)) {
        lines.captions.push_back({std::string(incompleteRunsText), ColorToken::warning});
    }
    for (const auto& page : pages.pages) {
        const std::string state = processTreeRunStateText(page.run, now_);
        CardDescription header;
        header.id = "run:" + uuidText(page.run.id);
        header.symbol = "point.3.connected.trianglepath.dotted";
        header.symbolColor = ColorToken::brand;
        header.title = paneText(processTreeRunTitle(page.run), titleLimit);
        header.subtitle = "PID " + std::to_string(page.run.rootPID) + " · Started " +
                          relativeTimeText(page.run.startedAt, now_);
        // `cutShort` is tested first, so a run that was cut short shows the warning colour whether
        // or not it also has an end time.
        const ColorToken stateColor = page.run.cutShort  ? ColorToken::warning
                                      : page.run.endedAt ? ColorToken::textSecondary
                                                         : ColorToken::success;
        CardBadge stateBadge{state, stateColor};
        stateBadge.symbol = page.run.endedAt ? "checkmark.circle.fill" : "circle.fill";
        header.badges.push_back(std::move(stateBadge));
        if (page.run.processes != AgentActivityCapture::traced) {
            header.badges.push_back({"Sampled", ColorToken::warning});
        }
        if (page.run.recordsIncomplete) {
            header.badges.push_back({std::string(incompleteRunBadgeText), ColorToken::warning});
        }
        header.accessibilityLabel = "Process tree run, " + header.title + ", PID " +
                                    std::to_string(page.run.rootPID) + ", " + state +
                                    (page.run.recordsIncomplete ? ", incomplete" : "");
        // One card per run: its processes under the header, a hairline
        // between them indented to the depth of the row above.
        header.detailsAlwaysShown = true;
        header.detailsFromEdge = true;
        std::optional<std::int64_t> depthAbove;
        for (const auto& row : page.nodes) {
            auto style = lineStyle(Typography::monoBody.weighted(FontWeight::medium), ColorToken::textPrimary,
                                   3, 2 * Spacing::md);
            style.elideMiddle = true;
            style.prefix = processTreePrefix(row);
            style.tileSymbol = "terminal";
            // A process without a recorded exit status stands out in the info colour; one that has
            // ended turns secondary.
            style.tileColor = row.node.exitStatus ? ColorToken::textSecondary : ColorToken::info;
            style.secondText = processTreeDetailText(row.node, now_);
            // The hairline above a row follows the depth of the row before it. Below a row of
            // depth 2 it starts at 2 * 18 + 42 = 78, less the large spacing. The first row has
            // none before it, so its line starts at 0.
            style.dividerIndent = depthAbove ? static_cast<double>(*depthAbove) * 18 + 42 - Spacing::lg : 0;
            // Must come after the divider is set, or each row would be measured by its own depth.
            depthAbove = row.node.depth;
            addLine(header, paneText(processTreeCommandText(row.node), titleLimit), std::move(style));
        }
        lines.cards.push_back(std::move(header));
    }
    return lines;
}

std::string AgentActivityPane::exportDocument() const {
    // Gathered at the press of the button from what the pane shows: its
    // undismissed flags only.
    std::vector<AgentCommandEvent> commands;
    // Goes through `commands_` and not the searched list, so query, filter and page limit do not
    // narrow the export. The events are copied because the builder takes them by value.
    for (const auto* event : commands_) {
        commands.push_back(*event);
    }
    std::vector<AgentFileActivityEvent> files;
    for (const auto* event : files_) {
        files.push_back(*event);
    }
    // `files` is moved because nothing needs it afterwards, whereas `commands` is copied since the
    // session summaries below read it again.
    auto activity = buildAgentActivityEvidence(commands, std::move(files), runs_, snapshots_, flags_);
    // A grant with an MCP presentation is exported with its timeline and metadata, any other with
    // summaries of its agent sessions. Both carry the same activity evidence, which is moved into
    // whichever document is built.
    if (presentation_) {
        return MCPAccessActivityExport::assemble(presentation_->exportMetadata, timeline(),
                                                 std::move(activity))
            .encoded();
    }
    auto sessions =
        AgentSessionGrouping::exportSummaries({grant_}, commands, loaded_.snapshot.lineageRecords);
    return AgentSessionActivityExport{std::move(activity), std::move(sessions)}.encoded();
}

std::string AgentActivityPane::exportFileName() const {
    return agentActivityExportFileName(grant_.id);
}

// Puts all four page limits back to one page, so a list that was extended earlier opens short
// again. Search text, filters and expanded commands stay, so a query typed under Commands also
// applies under Files.
void AgentActivityPaneController::selectView(AgentActivityView view) {
    state_.selectedView = view;
    state_.visibleCommandLimit = state_.visibleFileLimit = state_.visibleNetworkLimit =
        state_.visibleProcessTreeLimit = AgentActivityPaneState::pageSize;
}

void AgentActivityPaneController::setSearchText(std::string text) {
    // Setting the same text again changes nothing; without this check, a repeated notification
    // from the field would throw away the pages a person has already opened.
    if (text == state_.searchText) {
        return;
    }
    state_.searchText = std::move(text);
    // The process tree keeps its limit, as it has no search field and its rows do not depend on
    // the query.
    state_.visibleCommandLimit = state_.visibleFileLimit = state_.visibleNetworkLimit =
        AgentActivityPaneState::pageSize;
}

// Another filter gives another list, so paging starts over, but just for the commands; the network
// filter below does the same for its own list.
void AgentActivityPaneController::setCommandFilter(CommandHistoryFilter filter) {
    state_.commandFilter = filter;
    state_.visibleCommandLimit = AgentActivityPaneState::pageSize;
}

void AgentActivityPaneController::setNetworkFilter(CommandHistoryFilter filter) {
    state_.networkFilter = filter;
    state_.visibleNetworkLimit = AgentActivityPaneState::pageSize;
}

// Extends just the selected view by one page. Timeline and flags are shown whole, so for them this
// does nothing.
void AgentActivityPaneController::showMore() {
    constexpr auto step = AgentActivityPaneState::pageSize;
    switch (state_.selectedView) {
    case AgentActivityView::commands:
        state_.visibleCommandLimit += step;
        break;
    case AgentActivityView::files:
        state_.visibleFileLimit += step;
        break;
    case AgentActivityView::network:
        state_.visibleNetworkLimit += step;
        break;
    case AgentActivityView::processTree:
        state_.visibleProcessTreeLimit += step;
        break;
    default:
        break;
    }
}

void AgentActivityPaneController::toggleCommandExpansion(const platform::Uuid& id) {
    // `erase` returns how many ids it removed: 1 means the command was expanded and is now
    // collapsed, 0 means it was not, so its id is added.
    if (!state_.expandedCommandIDs.erase(id)) {
        state_.expandedCommandIDs.insert(id);
    }
}

// Passes on the error code of the write, so the caller has to check it to learn that an export
// failed.
std::error_code writeAgentActivityExport(const std::filesystem::path& path, std::string_view document) {
    // Owner-only: the export names commands, paths and hosts of the
    // person's agents.
    return platform::files::replaceFile(path, document, 0600);
}

} // namespace quorvel
