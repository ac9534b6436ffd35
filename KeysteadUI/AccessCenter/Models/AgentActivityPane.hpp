#pragma once

#include "KeysteadUI/AccessCenter/Models/AccessCenterGrantModel.hpp"
#include "KeysteadUI/AccessCenter/Models/AccessCenterSupport.hpp"
#include "KeysteadUI/AccessCenter/Models/MCPAccessPresentation.hpp"
#include "KeysteadUI/AccessCenter/Models/MCPAccessTimeline.hpp"
#include "KeysteadUI/Kit/Models/CardList.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

namespace quorvel {

// From the id of a command event, file event or network record to the
// undismissed flags that cite it, in flag order (twice when cited twice).
using FindingEvidenceIndex = std::map<platform::Uuid, std::vector<AgentCommandFinding>>;

// The activity pane's own cells: the tab, the query as typed, the filters,
// the page sizes and the command cards shown in full.
struct AgentActivityPaneState {
    static constexpr std::int64_t pageSize = 20;

    AgentActivityView selectedView = AgentActivityView::commands;
    std::string searchText;
    CommandHistoryFilter commandFilter = CommandHistoryFilter::all;
    CommandHistoryFilter networkFilter = CommandHistoryFilter::all;
    std::int64_t visibleCommandLimit = pageSize;
    std::int64_t visibleFileLimit = pageSize;
    std::int64_t visibleNetworkLimit = pageSize;
    std::int64_t visibleProcessTreeLimit = pageSize;
    std::set<platform::Uuid> expandedCommandIDs;

    friend bool operator==(const AgentActivityPaneState&, const AgentActivityPaneState&) = default;
};

// The undismissed flags stored for the grant, in order.
std::vector<AgentCommandFinding> undismissedFindingsForGrant(const AgentJITGrant& grant,
                                                             const AccessCenterGrantState& state,
                                                             const std::set<std::string>& dismissed);
// The three evidence indexes of a grant's flags.
FindingEvidenceIndex findingsByEvidenceEventID(const std::vector<AgentCommandFinding>& findings);
FindingEvidenceIndex findingsByFileEvidenceEventID(const std::vector<AgentCommandFinding>& findings);
FindingEvidenceIndex findingsByNetworkEvidenceRecordID(const std::vector<AgentCommandFinding>& findings);
// The flags listed for one row's id; none when the index has no entry.
std::vector<AgentCommandFinding> rowFlags(const FindingEvidenceIndex& index, const platform::Uuid& id);
// With `flagged`, the items cited by a review or warning flag, in order;
// the items may be pointers.
template <class Item>
std::vector<Item> applyFlagFilter(const std::vector<Item>& items, CommandHistoryFilter filter,
                                  const FindingEvidenceIndex& index);
// Whether a grant came through the MCP proxy: its presentation is an
// admission or names an upstream. Such grants keep no files, network or
// process trees.
bool isMCPProxyScoped(const std::optional<MCPAccessPresentation>& presentation);
// The query trimmed of white space; whether one of the candidates holds it
// (case-insensitively, in the user's locale). An empty query matches all.
std::string trimmedActivityQuery(std::string_view query);
bool activityQueryMatches(const std::string& trimmedQuery,
                          const std::vector<std::optional<std::string>>& candidates);

// The process tree tab's pages: the budget counts rows, not runs.
struct ProcessTreePages {
    std::vector<ProcessTreeRunPage> pages;
    bool hasMore = false;
};
ProcessTreePages processTreeRunPages(const std::vector<InjectedProcessTreeRun>& runs, std::int64_t limit);
// Groups of the files tab, folders in plain text order, each oldest first.
std::vector<FileActivityDirectoryGroup>
groupFileActivityByDirectory(const std::vector<AgentFileActivityEvent>& page);

// What the pane shows for one grant at one moment, from the Access Center's
// loaded lists and the pane's cells; made afresh on every rendering.
class AgentActivityPane {
public:
    AgentActivityPane(const AgentJITGrant& grant, const AccessCenterGrantState& loaded,
                      const std::set<std::string>& dismissed, const AgentActivityPaneState& state,
                      platform::Date now);

    // The tab a grant opens on: the timeline for an MCP grant, the flags
    // when a review or warning flag is waiting, else the commands.
    static AgentActivityPaneState opened(const AgentJITGrant& grant, const AccessCenterGrantState& loaded,
                                         const std::set<std::string>& dismissed,
                                         std::optional<AgentActivityView> requested = std::nullopt);

    struct Heading {
        std::string title = "Agent activity";
        std::string agentName;
        std::optional<std::string> usedBy;
        std::optional<std::string> lineage;
        std::optional<std::string> wrappedCallsNote;
        bool exportEnabled = false;
        std::string exportAccessibilityLabel;
        friend bool operator==(const Heading&, const Heading&) = default;
    };
    struct Tab {
        AgentActivityView view;
        std::string title;
        friend bool operator==(const Tab&, const Tab&) = default;
    };
    struct SearchField {
        std::string placeholder;
        friend bool operator==(const SearchField&, const SearchField&) = default;
    };
    struct FilterRow {
        std::string pickerTitle;
        CommandHistoryFilter selected = CommandHistoryFilter::all;
        friend bool operator==(const FilterRow&, const FilterRow&) = default;
    };
    // A centred line in place of a list ("No commands recorded").
    struct EmptyText {
        std::string text;
        friend bool operator==(const EmptyText&, const EmptyText&) = default;
    };
    struct NoMatch {
        std::string text;
        friend bool operator==(const NoMatch&, const NoMatch&) = default;
    };
    struct NotCollected {
        std::string title;
        std::string text;
        friend bool operator==(const NotCollected&, const NotCollected&) = default;
    };
    // Caption lines over the cards (the network coverage among them), the
    // cards and whether "Show 20 more" follows them.
    struct Lines {
        std::vector<CardBadge> captions;
        std::vector<CardDescription> cards;
        bool showsMore = false;
        // The captions one over the other rather than side by side.
        bool stackedCaptions = false;
        // Centred under the captions in place of cards that match nothing.
        std::optional<std::string> emptyText{};
        friend bool operator==(const Lines&, const Lines&) = default;
    };
    using Body = std::variant<EmptyText, NoMatch, NotCollected, Lines>;

    Heading heading() const;
    bool showsScopeNote() const { return proxyScoped_; }
    std::vector<Tab> tabs() const;
    std::optional<SearchField> searchField() const;
    std::optional<FilterRow> filterRow() const;
    bool searchFoundNothing() const;
    Body body() const;

    // The grant's lists, oldest first, before the search.
    // They point into the Access Center's lists, which outlive the pane.
    const std::vector<const AgentCommandEvent*>& commands() const noexcept { return commands_; }
    const std::vector<AgentCommandFinding>& flags() const noexcept { return flags_; }
    const std::optional<MCPAccessPresentation>& presentation() const noexcept { return presentation_; }
    std::vector<MCPAccessTimelineEntry> timeline() const;
    // How much the grant recorded of each kind, before the search: its
    // undismissed flags, commands, file events, network records and the
    // processes of its watched trees.
    struct Counts {
        std::size_t flags = 0;
        std::size_t commands = 0;
        std::size_t files = 0;
        std::size_t networkRecords = 0;
        std::size_t processes = 0;
        friend bool operator==(const Counts&, const Counts&) = default;
    };
    Counts counts() const;

    // The export: the MCP access format for an MCP grant, else the
    // session activity format; pretty-printed with sorted keys.
    std::string exportDocument() const;
    std::string exportFileName() const;

private:
    Body commandsBody() const;
    Body filesBody() const;
    Body networkBody() const;
    Body processTreeBody() const;
    // Each made once a rendering: the no-match test and the body share it.
    const std::vector<const AgentCommandEvent*>& searchedCommands() const;
    const std::vector<const AgentFileActivityEvent*>& searchedFiles() const;
    const std::vector<const AgentNetworkActivityRecord*>& searchedRecords() const;
    const std::vector<const AgentNetworkDomainEvidence*>& searchedDomains() const;

    AgentJITGrant grant_;
    const AccessCenterGrantState& loaded_;
    AgentActivityPaneState state_;
    platform::Date now_;
    std::string query_;
    std::vector<const AgentCommandEvent*> commands_;
    std::vector<const AgentFileActivityEvent*> files_;
    mutable std::optional<std::vector<const AgentCommandEvent*>> searchedCommands_;
    mutable std::optional<std::vector<const AgentFileActivityEvent*>> searchedFiles_;
    mutable std::optional<std::vector<const AgentNetworkActivityRecord*>> searchedRecords_;
    mutable std::optional<std::vector<const AgentNetworkDomainEvidence*>> searchedDomains_;
    std::vector<AgentNetworkActivityRunSnapshot> snapshots_;
    std::vector<InjectedProcessTreeRun> runs_;
    std::vector<AgentCommandFinding> flags_;
    std::optional<MCPAccessPresentation> presentation_;
    bool proxyScoped_ = false;
    FindingEvidenceIndex commandIndex_;
    FindingEvidenceIndex fileIndex_;
    FindingEvidenceIndex networkIndex_;
};

// The pane's cells and the person's actions on them; the Access Center
// holds one while the pane is open.
class AgentActivityPaneController {
public:
    explicit AgentActivityPaneController(AgentActivityPaneState state) : state_(std::move(state)) {}

    const AgentActivityPaneState& state() const noexcept { return state_; }
    // A new tab puts all four pages back to 20.
    void selectView(AgentActivityView view);
    // A new query puts the command, file and network pages back to 20.
    void setSearchText(std::string text);
    void setCommandFilter(CommandHistoryFilter filter);
    void setNetworkFilter(CommandHistoryFilter filter);
    // "Show 20 more" on the selected tab.
    void showMore();
    void toggleCommandExpansion(const platform::Uuid& id);

private:
    AgentActivityPaneState state_;
};

// Writes an export where the person chose: through a temporary sibling
// renamed over the target, readable by its owner alone.
std::error_code writeAgentActivityExport(const std::filesystem::path& path, std::string_view document);

// The card ids the pane's lists use: "command:", "file:", "folder:",
// "network:", "domain:", "run:", "process:" and "flag:" before the id or
// position; the command cards' actions.
// What the Network and Process Tree tabs say of how a run was seen: every
// connect() and process through the kernel, or looks now and then.
inline constexpr std::string_view tracedConnectionsText = "Every connection of these runs is recorded";
inline constexpr std::string_view sampledConnectionsText =
    "Sampled: short connections may be missing; host names are inferred from command lines";
inline constexpr std::string_view noConnectionSeenText = "No connection seen; short ones may be missing";
inline constexpr std::string_view sampledProcessesText =
    "Sampled: processes that start and end between two looks may be missing";
// Of a run whose recorder ended before the run did.
inline constexpr std::string_view cutShortRunsText =
    "Cut short: a run's recording ended before the run did; it may have done more than it shows";
// Of a run some of whose records could not be written as it ran (the
// disk was full, or failed): it did more than it shows.
inline constexpr std::string_view incompleteRunsText = "Incomplete: a run's records were not all written";
inline constexpr std::string_view incompleteRunBadgeText = "Incomplete";

inline constexpr std::string_view agentActivityToggleAction = "toggle";
inline constexpr std::string_view agentActivityCopyAction = "copy";
inline constexpr std::string_view agentActivityOpenTabAction = "open";

} // namespace quorvel
