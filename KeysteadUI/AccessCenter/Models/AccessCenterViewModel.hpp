#pragma once

#include "KeysteadUI/AccessCenter/Models/AccessCenterGrantModel.hpp"
#include "KeysteadUI/AccessCenter/Models/AccessCenterSupport.hpp"
#include "KeysteadUI/AccessCenter/Models/AccessCenterWorkspaceOptions.hpp"
#include "KeysteadUI/AccessCenter/Models/AccessGrantLabels.hpp"
#include "KeysteadUI/AccessCenter/Models/AccessInsightCard.hpp"
#include "KeysteadUI/AccessCenter/Models/AccessInsightSummary.hpp"
#include "KeysteadUI/AccessCenter/Models/AgentGrantList.hpp"
#include "KeysteadUI/AccessCenter/Models/MCPClientEntrySheets.hpp"
#include "KeysteadUI/Kit/Models/CardList.hpp"
#include "KeysteadUI/Kit/Models/MenuContent.hpp"
#include "KeysteadUI/Kit/Models/Scheduler.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Text/DateFormat.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quorvel {

// The Access Center screen's own cells: the insight focus and lists, the
// flag filter and dismissals, the dialogs' requests and the page sizes.
// The cells that mirror the loader's snapshot are the grant model's.
struct AccessCenterViewState {
    static constexpr std::int64_t pageSize = 20;

    std::optional<AccessInsightFocus> selectedInsightFocus;
    std::optional<AccessInsightList> selectedInsightList;
    bool showsFlaggedGrantsOnly = false;
    std::optional<AgentCommandFindingSummary> pendingInvestigationFlagClear;
    std::optional<AccessCenterRevokeAllScope> pendingRevokeAll;
    std::int64_t visibleAgentGrantLimit = pageSize;
    std::int64_t visibleInactiveGrantLimit = pageSize;
    std::int64_t visibleHumanActivityLimit = pageSize;
    bool includeHumanSessions = false;
    std::string dismissedCommandFindingIDsJSON = "[]";
    std::set<std::string> dismissedCommandFindingIDs;
    std::string selectedGrantSession = "all-sessions";
    std::string selectedGrantWorkspace = std::string(allWorkspacesSelection);
    bool hasChosenInitialWorkspace = false;
    MCPGrantSourceFilter selectedGrantSource = MCPGrantSourceFilter::all;
    bool showMCPProxyCoverage = false;
    bool showInactiveGrants = false;
    // The MCP section's own message, shown among the message rows.
    std::optional<std::string> mcpDeclareMessage;
    ColorToken mcpDeclareMessageColor = ColorToken::warning;
    std::vector<MCPProxyWorkspaceChip> workspaceOptions;
    std::map<platform::Uuid, std::string> grantWorkspaceIDs;
    AccessInsightSummary accessInsightSummary;
    // The client entry sheets' requests, each showing its sheet while set,
    // and what the declare sheet holds.
    std::optional<PendingMCPWorkspaceDeclare> pendingMCPDeclare;
    std::optional<PendingMCPUnprotect> pendingMCPUnprotect;
    // Why a change an entry's sheet asked for was not made, shown in an
    // alert over the screen until the person closes it: the sheet that
    // asked has closed, and the message rows may be out of sight.
    std::optional<std::string> mcpChangeNotApplied;
    std::set<std::string> selectedMCPDeclareWorkspacePaths;
    std::string mcpDeclareCommand;
    std::string mcpDeclareArguments;
    std::uint64_t mcpSheetSerial = 0;
};

// What the screen's model is told by and asks of the screen around it.
struct AccessCenterViewDependencies {
    // The grant model's cells, current at every call.
    std::function<const AccessCenterGrantState&()> grantState;
    // Whether the process holds a last snapshot yet.
    std::function<bool()> hasLastSnapshot;
    // The refresh, the idle-only refresh and the leak check of the grant
    // model.
    std::function<void(bool includeVaultMetadata)> refresh;
    std::function<void()> refreshIfIdle;
    std::function<void()> agentLeakIncidentRecorded;
    // The grant model's actions the screen's cards and dialogs start.
    std::function<void(const AgentJITGrant&)> revokeAgentGrant;
    std::function<void(const AgentJITGrant&)> renewAgentGrant;
    std::function<void(const SSHJITGrant&)> revokeSSHGrant;
    std::function<void(const SSHJITPendingRequest&)> cancelPendingSSHRequest;
    std::function<void()> revokeAllAccess;
    // The navigation's waiting request to focus one vault item.
    std::function<std::optional<platform::Uuid>()> pendingAccessItemID;
    std::function<void()> clearPendingAccessItemID;
    platform::UserDefaults& standardDefaults;
    platform::NotificationCenter& notifications;
    platform::DistributedNotificationCenter& distributedNotifications;
    // Runs work on the main thread (the notifications arrive elsewhere).
    std::function<void(std::function<void()>)> postToMain;
    Scheduler& scheduler;
    std::function<platform::Date()> now;
    InsightCalendar calendar;
    // The workspace folders the grant list offers: pinned, known, then the
    // folders of the MCP proxy's grants. None: no workspaces.
    std::function<std::vector<std::string>(const std::vector<AgentJITGrant>&)> workspaceCandidateRoots = {};
    std::string homeDirectory = {};
    std::function<bool(const std::string&)> isExistingDirectory = {};
    // The navigation's waiting request to show the MCP proxy's coverage.
    std::function<bool()> pendingMCPProxyCoverage = {};
    std::function<void()> clearPendingMCPProxyCoverage = {};
    // The HTTP grant and direct CLI session cards' Revoke.
    std::function<void(const MCPHTTPGrantSummary&)> revokeHTTPGrant = {};
    std::function<void(const BridgeActiveSession&)> revokeDirectCLISession = {};
    // The MCP Integrations switch; none: off.
    std::function<bool()> mcpAccessEnabled = {};
    // Switches MCP Integrations on in the shared settings.
    std::function<void()> enableMCPAccess = {};
    // Opens MCP Manager; none when it did, otherwise what stopped it
    // (empty when nothing more than openMCPManagerFailure is known).
    std::function<std::optional<std::string>()> openMCPManager = {};
    // The workspaces a client entry can be declared in, those `preferred`
    // names first, and the ones to choose at first.
    std::function<
        std::pair<std::vector<MCPLocalMCPWorkspaceDeclaration::CandidateWorkspace>, std::set<std::string>>(
            const std::vector<std::string>& known, const std::vector<std::string>& preferred)>
        mcpDeclareCandidates = {};
    // Plans removing a client entry's protection: the plan and MCP
    // Manager's words for it, or why it cannot be removed.
    std::function<std::variant<PendingMCPUnprotect, std::string>(const MCPClientServerFinding&)>
        prepareMCPUnprotect = {};
    // Has MCP Manager prepare each change, confirm it in its window and
    // apply it, one after another until one does not apply; `done` hears on
    // the main thread whether all did, and in MCP Manager's words what
    // became of them. None: no change can be made here.
    std::function<void(std::vector<MCPManagementOperationRequest>,
                       std::function<void(bool applied, std::string message)> done)>
        applyMCPChanges = {};
    // Brings the main window to the Vault, at one item when given.
    std::function<void(const std::optional<platform::Uuid>& item)> showInVault = {};
    // Whether a scope's terminal session is open; none: ask the system.
    std::function<TerminalLiveness(const std::optional<std::string>&)> terminalLiveness = {};
    // The text that tells how to route a client entry through the stdio
    // proxy by hand, its title on the first line; none when the entry has
    // none (or there is no tool to name).
    std::function<std::optional<std::string>(const MCPClientServerFinding&)> mcpManualSetup = {};
    // Puts a plain text on the clipboard, marked as a secret when
    // `sensitive`. None: nothing is copied.
    std::function<void(const std::string& text, bool sensitive)> copyText = {};
    // The time zone the cards write times of day in.
    std::string timeZone = platform::text::processTimeZoneIdentifier();
};

// The Access Center screen's model. Made afresh each time the section is
// shown; main thread only. `start` is the appearance: it shows the last
// snapshot, refreshes, and subscribes the refresh triggers, which end with
// the model.
class AccessCenterViewModel {
public:
    static constexpr std::string_view dismissedFindingsKey = "accessCenterDismissedCommandFindingIDs";
    static constexpr double safetyRefreshInterval = 30;
    static constexpr double notificationDebounce = 0.15;

    explicit AccessCenterViewModel(AccessCenterViewDependencies dependencies);
    ~AccessCenterViewModel();
    AccessCenterViewModel(const AccessCenterViewModel&) = delete;
    AccessCenterViewModel& operator=(const AccessCenterViewModel&) = delete;

    const AccessCenterViewState& state() const noexcept { return state_; }
    const AccessCenterGrantState& grants() const { return dependencies_.grantState(); }
    platform::Date now() const { return dependencies_.now(); }
    // Told after any cell changed, the grant model's included.
    std::function<void()> changed;
    // An agent grant card's Activity button (false) or flags button (true):
    // the grant's activity pane is to open, at its flags for the latter.
    std::function<void(const platform::Uuid& grantID, bool flags)> activityRequested;

    // The appearance: dismissals decoded, the refresh with vault metadata,
    // the triggers subscribed, a waiting item request handled. The caller
    // applies the last snapshot to the grant model first.
    void start();
    // The application became active.
    void applicationBecameActive();
    // A grant, SSH grant or activity notice: one refresh once they have
    // been quiet for 150 ms.
    void grantNewsArrived();

    // The grant model's hooks.
    void snapshotApplied(const AccessCenterRefreshSnapshot& snapshot);
    void grantsChanged();
    void refreshSucceeded();
    void refreshFailed();
    void grantStateChanged();

    // Insight focus.
    void clearInsightFocus();
    void toggleInsightFocus(const std::optional<AccessInsightFocus>& candidate);
    void applyPendingAccessItemFocus();
    // A waiting coverage request narrows the grants to the MCP proxy's and
    // opens its coverage; the request is used up.
    void applyPendingMCPProxyCoverage();
    // Any request of the navigation object changed.
    void navigationChanged();

    // Investigation flags.
    void toggleFlaggedGrantsOnly();
    void requestClearFlags();
    void dismissReviewAndWarningFindings();
    void syncDismissedFindingIDs();
    std::vector<AgentCommandFinding> undismissed() const;

    // The all-insights sheet.
    void showAllPlatforms();
    void showAllFolders();
    void showAllItems();
    // A folder or item row of the sheet: the focus, then the sheet closes.
    void selectInsightListRow(const AccessInsightFocus& focus);
    void closeInsightList();

    void setIncludeHumanSessions(bool include);

    // The grant list's filters and pages.
    AgentGrantList grantList() const;
    // The live grants the filters hide (none while none narrows the list).
    std::int64_t hiddenLiveGrants() const;
    void setGrantSource(MCPGrantSourceFilter source);
    void selectGrantWorkspace(const std::string& id);
    void selectGrantSession(const std::string& id);
    void clearGrantFilters();
    void toggleInactiveGrants();
    void showMoreAgentGrants();
    void showMoreInactiveGrants();
    void showMoreHumanActivity();
    // The direct CLI column: live sessions in display order (none while
    // they are switched off) and the activity groups.
    std::vector<BridgeActiveSession> visibleDirectCLISessions() const;
    // The filter bar's menus and the list's paging and history buttons.
    struct GrantListControls {
        struct Entry {
            std::string id;
            std::string label;
            friend bool operator==(const Entry&, const Entry&) = default;
        };
        // "All workspaces" or "All sessions" first; a menu shows with two
        // or more entries of its own.
        std::vector<Entry> workspaceEntries;
        std::string workspaceLabel;
        bool showsWorkspaceMenu = false;
        std::vector<Entry> sessionEntries;
        std::string sessionLabel;
        bool showsSessionMenu = false;
        bool showsMoreLive = false;
        // "Show history (N)" or "Hide history"; none without history.
        std::optional<std::string> historyToggle;
        bool showsMoreHistory = false;
        bool showsMoreHumanActivity = false;
        friend bool operator==(const GrantListControls&, const GrantListControls&) = default;
    };
    GrantListControls grantListControls() const;
    // The MCP proxy's decisions that no grant covered, newest first; none
    // unless the list shows the MCP proxy's grants.
    std::vector<AgentCommandEvent> proxyDecisionsWithoutGrant() const;
    // The MCP proxy's newest call and newest failed call in the loaded
    // journal; none without one.
    const AgentCommandEvent* latestMCPProxyCall() const;
    const AgentCommandEvent* latestFailedMCPProxyCall() const;
    // The local MCP status line shown with the MCP proxy's grants.
    std::string localMCPStatusText() const;
    // The "Local MCP" strip, shown only with the MCP proxy's grants: its
    // text and its one button, which opens MCP Manager while MCP
    // Integrations are on and turns them on otherwise.
    struct LocalMCPStrip {
        std::string text;
        bool integrationsOn = false;
        std::string buttonTitle() const {
            return integrationsOn ? "Open MCP Manager" : "Turn on MCP Integrations";
        }
        friend bool operator==(const LocalMCPStrip&, const LocalMCPStrip&) = default;
    };
    std::optional<LocalMCPStrip> localMCPStatusStrip() const;
    void turnOnMCPIntegrations();
    void openMCPManager();
    static constexpr std::string_view openMCPManagerFailure =
        "Could not open MCP Manager. Unlock Quorvel and ensure MCP Integrations is on, then try again.";
    std::vector<std::vector<BridgeAuditRecord>> directCLIActivityGroups() const;
    void requestRevokeAll();

    // The AI clients' MCP entries, shown with the MCP proxy's grants or its
    // coverage: one card each, whose actions open the two sheets below.
    std::vector<CardDescription> mcpClientEntryCards() const;
    bool showsMCPClientEntries() const;
    void requestMCPDeclare(const MCPClientServerFinding& finding, PendingMCPWorkspaceDeclare::Mode mode);
    void requestMCPUnprotect(const MCPClientServerFinding& finding);
    // Copies the entry's manual setup and names it in the status line.
    void copyMCPManualSetup(const MCPClientServerFinding& finding);
    static constexpr std::string_view mcpManualSetupCopiedPrefix = "Copied to the clipboard: ";
    void toggleMCPDeclareWorkspace(const std::string& root);
    void setMCPDeclareCommand(std::string command);
    void setMCPDeclareArguments(std::string arguments);
    // The sheets' buttons; closing a sheet by any means is its cancel.
    void confirmMCPDeclare();
    void cancelMCPDeclare();
    void confirmMCPUnprotect();
    void cancelMCPUnprotect();
    static constexpr std::string_view mcpChangeWaitingText =
        "Confirm the change in the Quorvel window that MCP Manager opened.";

    void refreshInsightSummary();
    // The grant list's workspace chips, each grant's workspace and the
    // chosen one, from the applied snapshot's grants.
    void refreshWorkspaceOptions(const std::vector<AgentJITGrant>& grants);
    void dropUnofferedGrantSession();

    AccessInsightCardContent insightCard() const;
    // The dialogs as data while their cell is set; closing either clears it.
    std::optional<AlertContent> revokeAllAlert();
    std::optional<AlertContent> clearFlagsAlert();
    std::optional<AlertContent> mcpChangeNotAppliedAlert();
    static constexpr std::string_view mcpChangeNotAppliedTitle = "Change not applied";
    AccessCenterRevokeAllScope revokeAllScope() const;
    // Whether "Revoke all" has anything to end: a live agent, SSH or HTTP
    // grant, a pending SSH request, an SSH lease or session, or a direct
    // CLI session, shown or not.
    bool canRevokeAll() const;

    // The live-access cards: the grant list's live rows under "Agent
    // grants" (a section of its own for each agent session when they are
    // told apart), its history while shown, then the direct CLI sessions
    // and the people's activity.
    struct Section {
        // The agent grant list's live rows, its history (whose rows the
        // history toggle heads, untitled), or the people's sections.
        enum class Group { liveGrants, history, people };
        std::string title;
        std::string emptyText;
        std::vector<CardDescription> cards;
        // A direct CLI section with nothing of agents listed: it stands
        // alone as one narrow column rather than across the whole width.
        bool directCLIAlone = false;
        // Over the empty text, in the body font: what the empty state says
        // first ("No agent grants").
        std::string emptyTitle{};
        // A row of a session's header rather than a section's title.
        bool isSessionHeader = false;
        // The empty notice of the MCP proxy's grants offers MCP Manager.
        bool offersMCPManager = false;
        // Under its empty texts, beside any "Open MCP Manager".
        bool offersClearFilters = false;
        Group group = Group::liveGrants;
        friend bool operator==(const Section&, const Section&) = default;
    };
    std::vector<Section> liveAccessSections() const;
    // What the live-access cards hold, counts only, for the app's log:
    // "The Access Center lists 1 active agent grant, 0 active SSH grants
    // and 0 pending SSH requests".
    std::string liveAccessSummary() const;
    // The sections and their cards' titles in order, for the app's log:
    // "The Access Center shows Agent grants (Codex, Claude); History ()".
    static std::string liveAccessListing(const std::vector<Section>& sections);
    // A card's action by ids, as the card list reports it.
    void performCardAction(const std::string& cardID, const std::string& actionID);

    // Message rows under the header, in order, with their colours; a load
    // error stands alone.
    struct Message {
        std::string text;
        ColorToken color = ColorToken::warning;
        friend bool operator==(const Message&, const Message&) = default;
    };
    std::vector<Message> messages() const;
    // Under the insights: the HTTP grants' load message, then the notes
    // that say what narrows the lists; none under a load error.
    std::vector<Message> narrowingNotes() const;
    // The line that says what narrows the grant list; none while nothing
    // does.
    std::optional<std::string> grantFilterLine() const;
    bool showsLiveAccess() const { return !grants().loadError; }

private:
    // With `filtered` false, the list no filter narrows.
    AgentGrantList grantList(bool filtered) const;
    // Whether narrowing the list to workspace `id` would hide a live grant
    // that showing every workspace lists.
    bool workspaceHidesLiveGrants(std::string id);
    // Arms expiryTimer_ for the next end of a live grant.
    void followExpiries();
    void resetPageLimits();
    void notifyChanged() const;
    void applyMCPChanges(std::vector<MCPManagementOperationRequest> requests);
    void subscribe();
    void unsubscribe();

    AccessCenterViewDependencies dependencies_;
    AccessCenterViewState state_;
    std::vector<platform::ObserverToken> localTokens_;
    std::vector<platform::ObserverToken> distributedTokens_;
    std::uint64_t defaultsObserver_ = 0;
    ScheduledWorkHandle safetyTimer_;
    ScheduledWorkHandle debounce_;
    // Due when the next live grant ends, so that it leaves the live rows and
    // the insights' count then, not at the next refresh.
    ScheduledWorkHandle expiryTimer_;
    // The workspace filter holds the screen's own first choice, not the
    // person's: it gives way as soon as it would hide a live grant.
    bool workspaceChosenAutomatically_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace quorvel
