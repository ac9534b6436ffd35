/*
 * Holds the state behind the Access Center screen and turns the grants, sessions, findings and
 * events that grants() holds into the lists, cards, notes and alerts it shows. Notifications, a
 * repeating timer and an expiry timer lead to the refresh functions in dependencies_; results come
 * back through snapshotApplied(), grantsChanged() and the other hooks. A method that changes what
 * is shown writes state_, recomputes what depends on it, then calls notifyChanged(), after which a
 * reader asks the const methods again. Order matters: dismissals come before the insight summary,
 * and the filters settle from source to workspace to session. Work that can arrive late checks
 * alive_ first, as the model may be gone by then.
 */
#include "KeysteadUI/AccessCenter/Models/AccessCenterViewModel.hpp"

#include "KeysteadUI/AccessCenter/Models/AccessGrantCards.hpp"
#include "KeysteadUI/AccessCenter/Models/MCPAccessPresentation.hpp"
#include "KeysteadUI/AccessCenter/Models/MCPProxyCallSelection.hpp"

#include "KeysteadBridge/AccessCenter/AccessCenterActivityNotifier.hpp"
#include "KeysteadBridge/Activity/AgentCommandRedactor.hpp"
#include "KeysteadBridge/Activity/AgentLeakResponsePolicy.hpp"
#include "KeysteadBridge/Activity/AgentSessionGrouping.hpp"
#include "KeysteadBridge/SSHJIT/SSHJITGrantAuthority.hpp"
#include "KeysteadTerms/Vault/VaultItemKind.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <filesystem>
#include <tuple>

#include <unistd.h>

namespace quorvel {

namespace {

// The vault's and the activity's cross-process notifications name their
// sender's pid under "pid".
constexpr std::string_view foldersDidChange = "com.quorvel.vault.foldersDidChange";
constexpr std::string_view vaultExternalDidChange = "com.quorvel.vault.externalDidChange";

} // namespace

// Gives state_ a summary of empty input, so it can be read before start() runs. Nothing is
// observed, loaded or timed until start().
AccessCenterViewModel::AccessCenterViewModel(AccessCenterViewDependencies dependencies)
    : dependencies_(std::move(dependencies)) {
    state_.accessInsightSummary = AccessInsightSummary::compute({
        .grants = {},
        .sessions = {},
        .auditRecords = {},
        .findings = {},
        .knownItems = {},
        .includeHumanSessions = false,
        .focus = state_.selectedInsightFocus,
        .now = dependencies_.now(),
        .dayCount = AccessInsightSummary::defaultDayCount,
        .calendar = dependencies_.calendar,
    });
}

// The flag goes false before the observers are removed, so work already posted to the main thread
// finds it false and leaves the half-destroyed model alone. The shared pointer itself outlives
// this body, which is why the posted work reads the flag as well as locking the pointer.
AccessCenterViewModel::~AccessCenterViewModel() {
    *alive_ = false;
    unsubscribe();
}

// Does nothing while no callback is set. It tells the listener only that something changed, so
// callers finish writing state_ before they call it.
void AccessCenterViewModel::notifyChanged() const {
    if (changed) {
        changed();
    }
}

// Dismissals are read before the first summary, which counts only undismissed findings. Observers
// are in place before the refresh is asked for, so news that comes while it runs is heard. A
// pending item is tried last: if no snapshot is there yet it stays pending, and refreshSucceeded()
// tries again. Each call adds a further set of observers, so call it once.
void AccessCenterViewModel::start() {
    applyPendingMCPProxyCoverage();
    syncDismissedFindingIDs();
    refreshInsightSummary();
    subscribe();
    dependencies_.refresh(true);
    applyPendingAccessItemFocus();
    followExpiries();
    notifyChanged();
}

void AccessCenterViewModel::applicationBecameActive() {
    dependencies_.refreshIfIdle();
}

// Notification callbacks only post; the work runs in the posted closure. The alive check sits
// inside that closure because the model can be destroyed between the post and the run.
void AccessCenterViewModel::subscribe() {
    const std::weak_ptr<bool> alive = alive_;
    auto onMain = [this, alive](std::function<void(AccessCenterViewModel&)> work) {
        return [this, alive, work = std::move(work)](const platform::Notification&) {
            dependencies_.postToMain([this, alive, work] {
                if (const auto living = alive.lock(); living && *living) {
                    work(*this);
                }
            });
        };
    };
    // The change names come from the item kinds, so a new VaultItemType has to be added to this
    // list before its changes refresh the screen.
    std::vector<std::string_view> vaultNames;
    for (const auto type : {VaultItemType::password, VaultItemType::apiKey, VaultItemType::certificate,
                            VaultItemType::secureNote, VaultItemType::sshKey}) {
        vaultNames.push_back(vaultItemKind(type).changeName);
    }
    vaultNames.push_back(foldersDidChange);
    for (const auto name : vaultNames) {
        // Vault changes go straight to refresh(true), without the delay that grantNewsArrived()
        // puts before its refresh.
        localTokens_.push_back(dependencies_.notifications.addObserver(
            std::string(name), std::nullopt, {},
            onMain([](AccessCenterViewModel& model) { model.dependencies_.refresh(true); })));
    }
    auto& distributed = dependencies_.distributedNotifications;
    distributedTokens_.push_back(
        distributed.addObserver(std::string(vaultExternalDidChange), std::nullopt, {},
                                [this, alive](const platform::Notification& notification) {
                                    // News this process sent itself stops here, before anything is
                                    // posted. The test needs the notification, which is not handed
                                    // on to the posted closure.
                                    if (AccessCenterActivityNotifier::isFromCurrentProcess(notification)) {
                                        return;
                                    }
                                    dependencies_.postToMain([this, alive] {
                                        if (const auto living = alive.lock(); living && *living) {
                                            dependencies_.refresh(true);
                                        }
                                    });
                                }));
    // These two names are taken from any sender, this process included. Their bursts are absorbed
    // by the delay in grantNewsArrived().
    for (const auto name : {agentJITGrantDidChangeName, sshJITGrantChangedNotification}) {
        distributedTokens_.push_back(
            distributed.addObserver(std::string(name), std::nullopt, {},
                                    onMain([](AccessCenterViewModel& model) { model.grantNewsArrived(); })));
    }
    // This observer is narrowed twice: by the notification's object when it is registered, and by
    // the sender's process when it fires. What passes both joins the same delay as the grant
    // notifications.
    distributedTokens_.push_back(
        distributed.addObserver(std::string(AccessCenterActivityNotifier::activityDidChangeName),
                                std::string(AccessCenterActivityNotifier::notificationObject), {},
                                [this, alive](const platform::Notification& notification) {
                                    if (AccessCenterActivityNotifier::isFromCurrentProcess(notification)) {
                                        return;
                                    }
                                    dependencies_.postToMain([this, alive] {
                                        if (const auto living = alive.lock(); living && *living) {
                                            grantNewsArrived();
                                        }
                                    });
                                }));
    distributedTokens_.push_back(distributed.addObserver(
        std::string(agentLeakIncidentDidRecordName), std::nullopt, {},
        onMain([](AccessCenterViewModel& model) { model.dependencies_.agentLeakIncidentRecorded(); })));
    // A periodic refreshIfIdle() picks up changes that no notification announced. The closure
    // holds a bare `this` with no alive check, so it relies on unsubscribe() dropping the handle
    // while the model still exists.
    safetyTimer_ =
        dependencies_.scheduler.every(safetyRefreshInterval, [this] { dependencies_.refreshIfIdle(); });
}

// Tokens are kept in two lists because each must go back to the center that issued it. Clearing
// the lists makes a second call find nothing to remove. The three timers are dropped here too,
// since their closures use `this` directly.
void AccessCenterViewModel::unsubscribe() {
    for (const auto token : localTokens_) {
        dependencies_.notifications.removeObserver(token);
    }
    for (const auto token : distributedTokens_) {
        dependencies_.distributedNotifications.removeObserver(token);
    }
    localTokens_.clear();
    distributedTokens_.clear();
    safetyTimer_.reset();
    debounce_.reset();
    expiryTimer_.reset();
}

// Each arrival replaces the waiting timer, so a burst leads to one refresh, notificationDebounce
// after its last message, rather than one refresh a message.
void AccessCenterViewModel::grantNewsArrived() {
    debounce_ = dependencies_.scheduler.after(notificationDebounce, [this] {
        debounce_.reset();
        dependencies_.refresh(false);
    });
}

// A session choice that the session menu no longer offers falls back; the
// menu names a session as the grouping keys it, which for a sub-agent's call
// is its caller's session.
void AccessCenterViewModel::dropUnofferedGrantSession() {
    // With all sessions chosen there is nothing to check, which spares building a list. This
    // method does not notify; snapshotApplied(), setGrantSource() and selectGrantWorkspace() do so
    // after calling it.
    if (state_.selectedGrantSession != AgentSessionGrouping::allSessionsFilter) {
        // The options come from the list under the current source and workspace, so both must be
        // settled before this call. An older workspace here would judge the session against the
        // wrong menu.
        const auto options = grantList().sessionFilterOptions;
        if (std::none_of(options.begin(), options.end(),
                         [&](const auto& option) { return option.id == state_.selectedGrantSession; })) {
            state_.selectedGrantSession = std::string(AgentSessionGrouping::allSessionsFilter);
        }
    }
}

// Expects grants() to hold the new snapshot already: only the workspace step takes grants from the
// argument, and the later steps read grants(). The workspace is settled before the session because
// the session menu is built from the list under that workspace.
void AccessCenterViewModel::snapshotApplied(const AccessCenterRefreshSnapshot& snapshot) {
    refreshWorkspaceOptions(snapshot.grants);
    dropUnofferedGrantSession();
    // Another process may have changed the dismissals.
    syncDismissedFindingIDs();
    // Must follow the sync just above, or findings dismissed elsewhere would still be counted
    // until the next recount.
    refreshInsightSummary();
    followExpiries();
    notifyChanged();
}

// For grants that changed without a whole new snapshot: the summary and the expiry timer are
// brought up to date, while the workspace options, the session choice and the dismissals stay as
// they are.
void AccessCenterViewModel::grantsChanged() {
    refreshInsightSummary();
    followExpiries();
    notifyChanged();
}

// Keeps one timer, set for the earliest end among the unrevoked agent, HTTP and SSH grants, and
// sets it again each time it fires. With now at 0 s, live ends at 30 s and 90 s and a revoked
// grant ending at 10 s, it waits 30.05 s; that run then finds 90 s and waits another 60 s.
void AccessCenterViewModel::followExpiries() {
    const auto now = dependencies_.now();
    std::optional<platform::Date> next;
    const auto consider = [&](bool live, platform::Date end) {
        // The end must lie strictly after now. A grant already past its end would otherwise be
        // chosen again on each run, and the timer would fire over and over at almost no interval.
        if (live && end > now && (!next || end < *next)) {
            next = end;
        }
    };
    const auto& cells = grants();
    for (const auto& grant : cells.snapshot.grants) {
        consider(!grant.revokedAt, grant.expiresAt);
    }
    for (const auto& grant : cells.httpGrants) {
        consider(!grant.revokedAt, grant.expiresAt);
    }
    // SSH grants are followed by effectiveExpiresAt, where the other two kinds use expiresAt.
    for (const auto& grant : cells.snapshot.sshGrants) {
        consider(!grant.revokedAt, grant.effectiveExpiresAt);
    }
    // With no live end ahead, an older timer is dropped too, so a grant revoked since then causes
    // no late redraw.
    if (!next) {
        expiryTimer_.reset();
        return;
    }
    // Greater than zero here, because consider() took only ends after the same `now`.
    const double seconds = std::chrono::duration<double>(*next - now).count();
    // Just after the end, when the grant reads as expired.
    expiryTimer_ = dependencies_.scheduler.after(seconds + 0.05, [this] {
        refreshInsightSummary();
        followExpiries();
        notifyChanged();
    });
}

// The snapshot's own effects belong to snapshotApplied(). What is left for this hook is a pending
// item that could not be matched earlier.
void AccessCenterViewModel::refreshSucceeded() {
    applyPendingAccessItemFocus();
}

// A request for an item is given up with the failed refresh. Kept, it would move the focus at some
// later successful refresh, long after it was asked for.
void AccessCenterViewModel::refreshFailed() {
    if (dependencies_.pendingAccessItemID()) {
        dependencies_.clearPendingAccessItemID();
    }
    notifyChanged();
}

// Redraws and nothing more: unlike grantsChanged(), it leaves the summary and the expiry timer
// alone.
void AccessCenterViewModel::grantStateChanged() {
    notifyChanged();
}

// Puts the three lists back to their first page, then recomputes the summary and notifies. Callers
// set the new focus before calling, because the summary takes the focus as input and would
// otherwise be computed for the old one.
void AccessCenterViewModel::resetPageLimits() {
    state_.visibleAgentGrantLimit = AccessCenterViewState::pageSize;
    state_.visibleInactiveGrantLimit = AccessCenterViewState::pageSize;
    state_.visibleHumanActivityLimit = AccessCenterViewState::pageSize;
    refreshInsightSummary();
    notifyChanged();
}

void AccessCenterViewModel::clearInsightFocus() {
    state_.selectedInsightFocus.reset();
    resetPageLimits();
}

// With focus A set, choosing A clears it and choosing B moves it to B. With no focus, choosing A
// sets A. An empty candidate clears whatever is set.
void AccessCenterViewModel::toggleInsightFocus(const std::optional<AccessInsightFocus>& candidate) {
    const auto& current = state_.selectedInsightFocus;
    std::optional<AccessInsightFocus> next = candidate;
    if (current && candidate) {
        // The same folder (after normalisation) or the same item turns the
        // focus off; anything else moves it.
        if (*current == *candidate) {
            next.reset();
        }
    } else if (!candidate) {
        next.reset();
    }
    state_.selectedInsightFocus = next;
    resetPageLimits();
}

// A pending request has three ends: the item is found and becomes the focus; it is missing while a
// refresh runs and the request is kept for refreshSucceeded(); or it is missing with no refresh
// running and the request is dropped. Before the first snapshot nothing is decided, since an empty
// item list proves nothing.
void AccessCenterViewModel::applyPendingAccessItemFocus() {
    const auto pending = dependencies_.pendingAccessItemID();
    if (!pending || !dependencies_.hasLastSnapshot()) {
        return;
    }
    const std::string wanted = pending->uppercaseString();
    const auto& items = grants().snapshot.knownVaultItems;
    const auto match = std::find_if(items.begin(), items.end(), [&](const AgentJITGrantItemReference& item) {
        return platform::text::equalsIgnoringCase(item.id, wanted);
    });
    if (match != items.end()) {
        // The request is cleared before resetPageLimits() notifies, so anything that notice sets
        // off finds no request to apply a second time.
        dependencies_.clearPendingAccessItemID();
        // The focus is set, not toggled: a request for the item already in focus leaves it in
        // focus.
        state_.selectedInsightFocus = AccessInsightFocus::item(*match);
        resetPageLimits();
        return;
    }
    if (!grants().isRefreshingAccessCenter) {
        dependencies_.clearPendingAccessItemID();
    }
}

// A request that works once: it is cleared before the notice goes out. Either function may be
// unset, and without the first one there is no request.
void AccessCenterViewModel::applyPendingMCPProxyCoverage() {
    if (!dependencies_.pendingMCPProxyCoverage || !dependencies_.pendingMCPProxyCoverage()) {
        return;
    }
    if (dependencies_.clearPendingMCPProxyCoverage) {
        dependencies_.clearPendingMCPProxyCoverage();
    }
    // Written directly instead of through setGrantSource(), which switches showMCPProxyCoverage
    // off when the source changes.
    state_.selectedGrantSource = MCPGrantSourceFilter::mcpProxy;
    state_.showMCPProxyCoverage = true;
    notifyChanged();
}

void AccessCenterViewModel::navigationChanged() {
    applyPendingMCPProxyCoverage();
    applyPendingAccessItemFocus();
}

// The one place where dismissals are applied. The summary, the flagged filter, the cards and the
// clear-flags counts all go through it, so they agree on which findings still count.
std::vector<AgentCommandFinding> AccessCenterViewModel::undismissed() const {
    return undismissedFindings(grants().snapshot.findings, state_.dismissedCommandFindingIDs);
}

// The filter changes which grants both lists hold, so each starts again at its first page. The
// summary is not recomputed, as this switch is not among its inputs.
void AccessCenterViewModel::toggleFlaggedGrantsOnly() {
    state_.showsFlaggedGrantsOnly = !state_.showsFlaggedGrantsOnly;
    state_.visibleAgentGrantLimit = AccessCenterViewState::pageSize;
    state_.visibleInactiveGrantLimit = AccessCenterViewState::pageSize;
    notifyChanged();
}

// Freezes the review and warning counts for the alert, so its text stays the same if a new
// snapshot arrives while it is open. The dismissal itself reads the findings held when the button
// is pressed.
void AccessCenterViewModel::requestClearFlags() {
    state_.pendingInvestigationFlagClear = AgentCommandFindingSummary(undismissed());
    notifyChanged();
}

// Dismisses the findings above info severity by id. The new set is written to the defaults as well
// as to state_, because snapshotApplied() reads the stored text back: a change kept in memory
// alone would be undone by the next snapshot.
void AccessCenterViewModel::dismissReviewAndWarningFindings() {
    std::set<std::string> added;
    for (const auto& finding : grants().snapshot.findings) {
        if (finding.severity != AgentCommandFindingSeverity::info) {
            added.insert(finding.id);
        }
    }
    if (added.empty()) {
        return;
    }
    // Adds to the set and replaces nothing, so ids dismissed earlier stay dismissed even when
    // their findings are not in the present snapshot.
    state_.dismissedCommandFindingIDs.insert(added.begin(), added.end());
    state_.dismissedCommandFindingIDsJSON = encodeDismissedFindingIDs(state_.dismissedCommandFindingIDs);
    dependencies_.standardDefaults.set(dismissedFindingsKey,
                                       platform::DefaultsValue(state_.dismissedCommandFindingIDsJSON));
    refreshInsightSummary();
    notifyChanged();
}

// The stored text wins over what is in memory. A missing setting reads as "[]", which dismisses
// nothing. Callers recompute the summary afterwards, as this method neither does so nor notifies.
void AccessCenterViewModel::syncDismissedFindingIDs() {
    const auto stored = dependencies_.standardDefaults.value<std::string>(dismissedFindingsKey);
    state_.dismissedCommandFindingIDsJSON = stored.value_or("[]");
    state_.dismissedCommandFindingIDs = decodeDismissedFindingIDs(state_.dismissedCommandFindingIDsJSON);
}

void AccessCenterViewModel::showAllPlatforms() {
    state_.selectedInsightList = AccessInsightList{state_.accessInsightSummary.platformCounts};
    notifyChanged();
}

void AccessCenterViewModel::showAllFolders() {
    state_.selectedInsightList = AccessInsightList{state_.accessInsightSummary.topFolders};
    notifyChanged();
}

void AccessCenterViewModel::showAllItems() {
    state_.selectedInsightList = AccessInsightList{state_.accessInsightSummary.topItems};
    notifyChanged();
}

// Goes through the toggle, so picking the row that is already in focus clears the focus. The sheet
// closes either way.
void AccessCenterViewModel::selectInsightListRow(const AccessInsightFocus& focus) {
    toggleInsightFocus(focus);
    closeInsightList();
}

void AccessCenterViewModel::closeInsightList() {
    state_.selectedInsightList.reset();
    notifyChanged();
}

// The switch is an input of the summary, so the summary is recomputed before the notice. Setting
// the present value again returns early and keeps the pages a person has opened.
void AccessCenterViewModel::setIncludeHumanSessions(bool include) {
    if (state_.includeHumanSessions == include) {
        return;
    }
    state_.includeHumanSessions = include;
    state_.visibleHumanActivityLimit = AccessCenterViewState::pageSize;
    refreshInsightSummary();
    notifyChanged();
}

// The time is read once, so one moment decides the status of all three kinds of grant. Direct CLI
// sessions are counted whether or not their list is switched on; the scope carries that fact along
// for the confirmation text.
AccessCenterRevokeAllScope AccessCenterViewModel::revokeAllScope() const {
    const auto& cells = grants();
    const platform::Date now = dependencies_.now();
    AccessCenterRevokeAllScope scope;
    scope.agentGrantCount =
        std::count_if(cells.snapshot.grants.begin(), cells.snapshot.grants.end(),
                      [&](const auto& grant) { return grant.status(now) == AgentJITGrantStatus::active; });
    scope.directCLISessionCount = static_cast<std::int64_t>(cells.snapshot.humanSessions.size());
    scope.directCLISessionsHidden = !state_.includeHumanSessions;
    scope.httpGrantCount =
        std::count_if(cells.httpGrants.begin(), cells.httpGrants.end(),
                      [&](const auto& grant) { return grant.status(now) == AgentJITGrantStatus::active; });
    // One of four things is enough: a waiting request, an active grant, a running execution lease
    // or an active legacy session. A single pending request with no grant at all therefore makes
    // this true, and canRevokeAll() with it.
    scope.includesSSHAccess =
        !cells.snapshot.sshPendingRequests.empty() ||
        std::any_of(cells.snapshot.sshGrants.begin(), cells.snapshot.sshGrants.end(),
                    [&](const auto& grant) { return grant.status(now) == SSHJITGrantStatus::active; }) ||
        cells.snapshot.activeSSHExecutionLeaseCount >= 1 || cells.snapshot.activeLegacySSHSessionCount >= 1;
    return scope;
}

// True as soon as one part of the scope is not empty. Sessions whose list is switched off count
// too, so the action stays available for access the screen does not list at the moment.
bool AccessCenterViewModel::canRevokeAll() const {
    const auto scope = revokeAllScope();
    return scope.agentGrantCount > 0 || scope.directCLISessionCount > 0 || scope.includesSSHAccess ||
           scope.httpGrantCount > 0;
}

// Keeps the scope as it is now, so the numbers in the confirmation do not shift while the alert is
// open.
void AccessCenterViewModel::requestRevokeAll() {
    state_.pendingRevokeAll = revokeAllScope();
    notifyChanged();
}

// The alert is derived from pendingRevokeAll, so it exists just as long as that is set. Neither
// button clears it; onDismiss does.
std::optional<AlertContent> AccessCenterViewModel::revokeAllAlert() {
    if (!state_.pendingRevokeAll) {
        return std::nullopt;
    }
    AlertContent alert;
    alert.title = "Revoke all access?";
    alert.message = state_.pendingRevokeAll->confirmationMessage();
    alert.buttons = {
        {"Revoke All", AlertButton::Role::destructive, [this] { dependencies_.revokeAllAccess(); }},
        {"Cancel", AlertButton::Role::cancel, {}},
    };
    // The dismissal can arrive after the model is gone, so it tests the flag before it touches
    // state_.
    alert.onDismiss = [this, alive = std::weak_ptr<bool>(alive_)] {
        if (const auto living = alive.lock(); living && *living) {
            state_.pendingRevokeAll.reset();
            notifyChanged();
        }
    };
    return alert;
}

// Same pattern as the revoke alert: the captured summary supplies the counts, and onDismiss clears
// it to take the alert down. Clearing the flags is left to dismissReviewAndWarningFindings().
std::optional<AlertContent> AccessCenterViewModel::clearFlagsAlert() {
    if (!state_.pendingInvestigationFlagClear) {
        return std::nullopt;
    }
    AlertContent alert;
    alert.title = "Clear investigation flags?";
    alert.message = dismissFlagsConfirmationText(state_.pendingInvestigationFlagClear->reviewCount,
                                                 state_.pendingInvestigationFlagClear->warningCount);
    alert.buttons = {
        {"Clear Flags", AlertButton::Role::destructive, [this] { dismissReviewAndWarningFindings(); }},
        {"Cancel", AlertButton::Role::cancel, {}},
    };
    alert.onDismiss = [this, alive = std::weak_ptr<bool>(alive_)] {
        if (const auto living = alive.lock(); living && *living) {
            state_.pendingInvestigationFlagClear.reset();
            notifyChanged();
        }
    };
    return alert;
}

// Shows the reason that requestMCPUnprotect() or applyMCPChanges() left behind. Dismissing it
// clears only that reason; the message line in state_ stays.
std::optional<AlertContent> AccessCenterViewModel::mcpChangeNotAppliedAlert() {
    if (!state_.mcpChangeNotApplied) {
        return std::nullopt;
    }
    AlertContent alert;
    alert.title = std::string(mcpChangeNotAppliedTitle);
    alert.message = *state_.mcpChangeNotApplied;
    alert.buttons = {{"OK", AlertButton::Role::cancel, {}}};
    alert.onDismiss = [this, alive = std::weak_ptr<bool>(alive_)] {
        if (const auto living = alive.lock(); living && *living) {
            state_.mcpChangeNotApplied.reset();
            notifyChanged();
        }
    };
    return alert;
}

// Recomputes the summary from the present grants, undismissed findings, focus and human-session
// switch. It does not notify, so callers change its inputs first, then call it, then notify. An
// equal result leaves the old value in place.
void AccessCenterViewModel::refreshInsightSummary() {
    const auto& cells = grants();
    const auto findings = undismissed();
    auto summary = AccessInsightSummary::compute({
        .grants = cells.snapshot.grants,
        .sessions = cells.snapshot.humanSessions,
        .auditRecords = cells.snapshot.auditRecords,
        .findings = findings,
        .knownItems = cells.snapshot.knownVaultItems,
        .includeHumanSessions = state_.includeHumanSessions,
        .focus = state_.selectedInsightFocus,
        .now = dependencies_.now(),
        .dayCount = AccessInsightSummary::defaultDayCount,
        .calendar = dependencies_.calendar,
    });
    if (!(summary == state_.accessInsightSummary)) {
        state_.accessInsightSummary = std::move(summary);
    }
}

// Rebuilds the workspace chips and the map from grants to workspaces, then settles which workspace
// is chosen. It does not notify. Without a function for candidate roots there are none, and
// without one for directories no path counts as existing.
void AccessCenterViewModel::refreshWorkspaceOptions(const std::vector<AgentJITGrant>& agentGrants) {
    const auto candidates = dependencies_.workspaceCandidateRoots
                                ? dependencies_.workspaceCandidateRoots(agentGrants)
                                : std::vector<std::string>{};
    const auto options = AccessCenterWorkspaceOptions::make({
        .candidateRoots = candidates,
        .httpGrants = grants().httpGrants,
        .grants = agentGrants,
        .homeDirectory = dependencies_.homeDirectory,
        .isExistingDirectory = dependencies_.isExistingDirectory ? dependencies_.isExistingDirectory
                                                                 : [](const std::string&) { return false; },
        .now = dependencies_.now(),
    });
    if (options.chips != state_.workspaceOptions) {
        state_.workspaceOptions = options.chips;
    }
    if (options.grantWorkspaceIDs != state_.grantWorkspaceIDs) {
        state_.grantWorkspaceIDs = options.grantWorkspaceIDs;
    }
    const auto offered = [&](const std::string& id) {
        return std::any_of(options.chips.begin(), options.chips.end(),
                           [&](const auto& chip) { return chip.id == id; });
    };
    // The first choice waits for the first chips: while there are none, hasChosenInitialWorkspace
    // stays false and a later call can still choose. Once it is true, this branch only keeps or
    // widens the choice and never narrows it again.
    if (state_.hasChosenInitialWorkspace || options.chips.empty()) {
        // Checked whoever made the choice: a workspace that is no longer offered falls back to all
        // of them, since nothing in the menu would stand for it.
        if (state_.selectedGrantWorkspace != allWorkspacesSelection &&
            !offered(state_.selectedGrantWorkspace)) {
            state_.selectedGrantWorkspace = std::string(allWorkspacesSelection);
        }
        // Only a workspace the screen chose for itself gives way to live grants. Say it was chosen
        // while it held both of 2 live grants; when a third appears in another workspace, 2 is
        // less than 3 and the choice widens to all. A person's own choice stays, and
        // grantFilterLine() tells what it hides.
        if (workspaceChosenAutomatically_ && state_.selectedGrantWorkspace != allWorkspacesSelection &&
            workspaceHidesLiveGrants(state_.selectedGrantWorkspace)) {
            state_.selectedGrantWorkspace = std::string(allWorkspacesSelection);
        }
        // The mark lasts only while the automatic choice is still in force, so a fallback to all
        // workspaces ends it.
        workspaceChosenAutomatically_ =
            workspaceChosenAutomatically_ && state_.selectedGrantWorkspace != allWorkspacesSelection;
        return;
    }
    state_.hasChosenInitialWorkspace = true;
    // A person who has chosen no filter expects to see every live grant: the
    // first choice narrows to the workspace at hand only while that hides
    // nothing live.
    auto chosen = options.initialSelection(agentGrants, dependencies_.homeDirectory, dependencies_.now());
    // The same test as for a later snapshot, so the first view does not start by hiding a live
    // grant.
    if (chosen != allWorkspacesSelection && workspaceHidesLiveGrants(chosen)) {
        chosen = std::string(allWorkspacesSelection);
    }
    workspaceChosenAutomatically_ = chosen != allWorkspacesSelection;
    state_.selectedGrantWorkspace = std::move(chosen);
}

// Counts the live grants twice, under all workspaces and under `id`, with the other filters
// unchanged, so that only what the workspace itself hides is measured: 5 everywhere and 3 under
// `id` gives true. state_ is changed for the count and put back before returning, with no notice
// in between. `id` is a copy because callers pass selectedGrantWorkspace itself, which the first
// assignment overwrites.
bool AccessCenterViewModel::workspaceHidesLiveGrants(std::string id) {
    const std::string kept = state_.selectedGrantWorkspace;
    state_.selectedGrantWorkspace = std::string(allWorkspacesSelection);
    const auto everywhere = grantList().liveTotal;
    state_.selectedGrantWorkspace = std::move(id);
    const auto narrowed = grantList().liveTotal;
    state_.selectedGrantWorkspace = kept;
    return narrowed < everywhere;
}

AccessInsightCardContent AccessCenterViewModel::insightCard() const {
    const auto findings = undismissed();
    return AccessInsightCardContent::make({
        .summary = state_.accessInsightSummary,
        .focus = state_.selectedInsightFocus,
        .includeHumanSessions = state_.includeHumanSessions,
        .auditRecords = grants().snapshot.auditRecords,
        .findings = findings,
        .showsFlaggedGrantsOnly = state_.showsFlaggedGrantsOnly,
        .insightLoadError = grants().snapshot.insightLoadError,
        .now = dependencies_.now(),
        .unreadableAuditRecords = grants().snapshot.unreadableAuditRecords,
    });
}

// A load error stands alone, as the other lines would speak about data that did not load.
// Otherwise the order is fixed: revoke error, SSH load error, renewal, then the last MCP message,
// which brings its own color because it may report waiting, success or failure.
std::vector<AccessCenterViewModel::Message> AccessCenterViewModel::messages() const {
    const auto& cells = grants();
    if (cells.loadError) {
        return {{*cells.loadError, ColorToken::warning}};
    }
    std::vector<Message> lines;
    for (const auto& [text, color] : {std::pair{cells.revokeError, ColorToken::warning},
                                      std::pair{cells.snapshot.sshGrantLoadError, ColorToken::warning},
                                      std::pair{cells.mcpRenewalMessage, ColorToken::success}}) {
        if (text) {
            lines.push_back({*text, color});
        }
    }
    if (state_.mcpDeclareMessage) {
        lines.push_back({*state_.mcpDeclareMessage, state_.mcpDeclareMessageColor});
    }
    return lines;
}

// Empty under a load error, which messages() reports by itself. The focus is taken from the
// computed summary, not from selectedInsightFocus, so the note names the focus the shown figures
// were computed for.
std::vector<AccessCenterViewModel::Message> AccessCenterViewModel::narrowingNotes() const {
    if (grants().loadError) {
        return {};
    }
    std::vector<Message> lines;
    if (grants().httpGrantLoadError) {
        lines.push_back({*grants().httpGrantLoadError, ColorToken::warning});
    }
    if (const auto& focus = state_.accessInsightSummary.focus) {
        lines.push_back(
            {"Showing focused grants for " + insightFocusDisplayName(*focus), ColorToken::textSecondary});
    }
    if (state_.showsFlaggedGrantsOnly) {
        lines.push_back({"Showing only agent grants with investigation flags", ColorToken::textSecondary});
    }
    // No filter narrows the list unseen: the header says what does.
    if (auto filters = grantFilterLine()) {
        lines.push_back({std::move(*filters), ColorToken::textSecondary});
    }
    return lines;
}

// Collects proxy calls that no grant accounts for, and only while the proxy source is chosen;
// under another source the result is empty. Events that merely record a child process starting or
// ending are no decisions and are left out.
std::vector<AgentCommandEvent> AccessCenterViewModel::proxyDecisionsWithoutGrant() const {
    if (state_.selectedGrantSource != MCPGrantSourceFilter::mcpProxy) {
        return {};
    }
    std::vector<std::string> candidates;
    for (const auto& option : state_.workspaceOptions) {
        candidates.push_back(option.id);
    }
    std::vector<AgentCommandEvent> decisions;
    for (const auto& event : grants().snapshot.commandEvents) {
        if (event.captureSource != AgentCommandCaptureSource::mcpProxy || event.agentJITGrantID ||
            event.mcpProxyOutcome == MCPProxyCallOutcome::childStarted ||
            event.mcpProxyOutcome == MCPProxyCallOutcome::childExited) {
            continue;
        }
        // An event belongs to the offered root that its working directory maps to. With a
        // workspace chosen, an event that maps to none of them is left out; with all workspaces
        // chosen the directory is not looked at.
        if (state_.selectedGrantWorkspace != allWorkspacesSelection &&
            workspaceRootForDirectory(event.workingDirectory, candidates, dependencies_.homeDirectory) !=
                state_.selectedGrantWorkspace) {
            continue;
        }
        decisions.push_back(event);
    }
    // A stable sort keeps events that compare equal in the order the snapshot gave them, so rows
    // do not swap places between redraws.
    std::stable_sort(decisions.begin(), decisions.end(), mcpProxyCallEventOrder);
    return decisions;
}

// Builds one line from parts joined by " · ". The parts on the last call, the last failure and the
// decisions without a grant appear only when there is something to say.
std::string AccessCenterViewModel::localMCPStatusText() const {
    const bool enabled = dependencies_.mcpAccessEnabled && dependencies_.mcpAccessEnabled();
    std::vector<std::string> parts = {enabled ? "MCP Integrations on" : "MCP Integrations off",
                                      "Manage server setup, protection status, and catalogs in MCP Manager. "
                                      "Access Center shows runtime grants "
                                      "and approvals."};
    const auto* last = latestMCPProxyCall();
    if (last) {
        // Only the last path component is shown, so "/usr/local/bin/node" reads "node"; a call
        // without an executable reads "upstream". This name and the tool's come from recorded
        // events, hence untrustedDisplayText() around both.
        const auto executable = last->executable
                                    ? std::filesystem::path(*last->executable).filename().string()
                                    : std::string("upstream");
        parts.push_back("Last " + untrustedDisplayText(executable) + " · " +
                        untrustedDisplayText(mcpToolName(*last).value_or("request")) + ": " +
                        mcpCallOutcomeText(*last) + " " +
                        relativeTimeText(last->recordedAt, dependencies_.now()));
    }
    // The failure gets its own part only when it is a different event from the last call, which
    // has already been described with its outcome.
    if (const auto* failure = latestFailedMCPProxyCall(); failure && (!last || failure->id != last->id)) {
        parts.push_back("Last failure " + untrustedDisplayText(mcpToolName(*failure).value_or("request")) +
                        ": " + mcpCallOutcomeText(*failure));
    }
    if (const auto count = proxyDecisionsWithoutGrant().size(); count > 0) {
        parts.push_back(std::to_string(count) + " decision" + (count == 1 ? "" : "s") + " without a grant");
    }
    return platform::text::joined(parts, " · ");
}

// The `quorvel::` is needed: inside the class the bare name finds this member and hides the free
// function. The result may be null, and the event is not the caller's, so do not hold the pointer
// past the next snapshot.
const AgentCommandEvent* AccessCenterViewModel::latestMCPProxyCall() const {
    return quorvel::latestMCPProxyCall(grants().snapshot.commandEvents);
}

const AgentCommandEvent* AccessCenterViewModel::latestFailedMCPProxyCall() const {
    return quorvel::latestFailedMCPProxyCall(grants().snapshot.commandEvents);
}

std::optional<AccessCenterViewModel::LocalMCPStrip> AccessCenterViewModel::localMCPStatusStrip() const {
    if (state_.selectedGrantSource != MCPGrantSourceFilter::mcpProxy) {
        return std::nullopt;
    }
    return LocalMCPStrip{localMCPStatusText(),
                         dependencies_.mcpAccessEnabled && dependencies_.mcpAccessEnabled()};
}

// The coverage flag is set after setGrantSource(), which clears it whenever the source really
// changes. In the other order the entries would be hidden again.
void AccessCenterViewModel::turnOnMCPIntegrations() {
    if (dependencies_.enableMCPAccess) {
        dependencies_.enableMCPAccess();
    }
    setGrantSource(MCPGrantSourceFilter::mcpProxy);
    state_.showMCPProxyCoverage = true;
    notifyChanged();
}

// The optional carries three results: empty means the manager opened, an empty text means it
// failed without a reason, and any other text is the reason. Starting from the empty text makes an
// unset function end in the general failure message.
void AccessCenterViewModel::openMCPManager() {
    std::optional<std::string> failure = std::string();
    if (dependencies_.openMCPManager) {
        failure = dependencies_.openMCPManager();
    }
    if (!failure) {
        return;
    }
    state_.mcpDeclareMessage = failure->empty() ? std::string(openMCPManagerFailure) : std::move(*failure);
    state_.mcpDeclareMessageColor = ColorToken::warning;
    notifyChanged();
}

bool AccessCenterViewModel::showsMCPClientEntries() const {
    return state_.showMCPProxyCoverage || state_.selectedGrantSource == MCPGrantSourceFilter::mcpProxy;
}

std::vector<CardDescription> AccessCenterViewModel::mcpClientEntryCards() const {
    std::vector<CardDescription> cards;
    if (!showsMCPClientEntries()) {
        return cards;
    }
    // The copy action is offered only if both functions exist and a setup text can be made for
    // this finding, the same conditions under which copyMCPManualSetup() does its work.
    for (const auto& finding : grants().snapshot.mcpAdmissionFindings) {
        const bool manualSetup = dependencies_.mcpManualSetup && dependencies_.copyText &&
                                 dependencies_.mcpManualSetup(finding).has_value();
        cards.push_back(mcpClientEntryCard(finding, manualSetup));
    }
    return cards;
}

void AccessCenterViewModel::copyMCPManualSetup(const MCPClientServerFinding& finding) {
    if (!dependencies_.mcpManualSetup || !dependencies_.copyText) {
        return;
    }
    const std::optional<std::string> setup = dependencies_.mcpManualSetup(finding);
    if (!setup) {
        return;
    }
    // A launch whose arguments carry a credential puts it in the recipe's
    // workspace object: clipboard managers are asked to keep that out of
    // their history.
    const bool sensitive = AgentCommandRedactor::redact(finding.wrapArguments).redactedAny;
    dependencies_.copyText(*setup, sensitive);
    // The message quotes the setup's first line only. With no line break, find() gives npos and
    // substr() takes the whole text.
    state_.mcpDeclareMessage = std::string(mcpManualSetupCopiedPrefix) + setup->substr(0, setup->find('\n'));
    state_.mcpDeclareMessageColor = ColorToken::success;
    notifyChanged();
}

// Fills the sheet's state and applies nothing; that waits for confirmMCPDeclare(). The roots known
// from the grants and the entry's own workspace go to mcpDeclareCandidates, which returns the
// roots to offer and those already ticked.
void AccessCenterViewModel::requestMCPDeclare(const MCPClientServerFinding& finding,
                                              PendingMCPWorkspaceDeclare::Mode mode) {
    std::vector<std::string> known;
    if (dependencies_.workspaceCandidateRoots) {
        known = dependencies_.workspaceCandidateRoots(grants().snapshot.grants);
    }
    std::vector<std::string> preferred;
    if (const auto own = mcpEntryWorkspacePath(finding, dependencies_.homeDirectory)) {
        preferred.push_back(*own);
    }
    // The serial grows with each sheet, shared with the unprotect sheet, so two requests for the
    // same finding still differ.
    PendingMCPWorkspaceDeclare pending{finding, {}, mode, ++state_.mcpSheetSerial};
    // Cleared first, so ticks from an earlier sheet do not carry over when there is no function to
    // supply candidates.
    state_.selectedMCPDeclareWorkspacePaths.clear();
    if (dependencies_.mcpDeclareCandidates) {
        std::tie(pending.candidates, state_.selectedMCPDeclareWorkspacePaths) =
            dependencies_.mcpDeclareCandidates(known, preferred);
    }
    state_.mcpDeclareCommand = finding.wrapCommand.value_or("");
    state_.mcpDeclareArguments.clear();
    // The arguments become one editable text with one argument a line: "-y" and "server" give
    // "-y", a line break and "server".
    for (const auto& argument : finding.wrapArguments) {
        state_.mcpDeclareArguments += (state_.mcpDeclareArguments.empty() ? "" : "\n") + argument;
    }
    state_.pendingMCPDeclare = std::move(pending);
    notifyChanged();
}

// Preparing yields either a text, the reason it cannot be done, or a pending change for the sheet.
// The reason goes both to the alert and to the message line.
void AccessCenterViewModel::requestMCPUnprotect(const MCPClientServerFinding& finding) {
    if (!dependencies_.prepareMCPUnprotect) {
        return;
    }
    auto prepared = dependencies_.prepareMCPUnprotect(finding);
    if (auto* why = std::get_if<std::string>(&prepared)) {
        // Copied here and moved on the next line. In the other order the alert would get the
        // emptied text.
        state_.mcpChangeNotApplied = *why;
        state_.mcpDeclareMessage = std::move(*why);
        state_.mcpDeclareMessageColor = ColorToken::warning;
    } else {
        auto pending = std::get<PendingMCPUnprotect>(std::move(prepared));
        pending.serial = ++state_.mcpSheetSerial;
        state_.pendingMCPUnprotect = std::move(pending);
    }
    notifyChanged();
}

// erase() returns 0 when the root was not ticked, and then it is added; so one call ticks and the
// next unticks.
void AccessCenterViewModel::toggleMCPDeclareWorkspace(const std::string& root) {
    auto& chosen = state_.selectedMCPDeclareWorkspacePaths;
    if (!chosen.erase(root)) {
        chosen.insert(root);
    }
    notifyChanged();
}

// Stores the edited text without a notice, and so does the setter for the arguments. The two texts
// are read when confirmMCPDeclare() builds the requests.
void AccessCenterViewModel::setMCPDeclareCommand(std::string command) {
    state_.mcpDeclareCommand = std::move(command);
}

void AccessCenterViewModel::setMCPDeclareArguments(std::string arguments) {
    state_.mcpDeclareArguments = std::move(arguments);
}

// Turns the sheet's ticks and texts into requests. If none result, the sheet stays open with its
// choices; otherwise it closes and the requests go to applyMCPChanges().
void AccessCenterViewModel::confirmMCPDeclare() {
    if (!state_.pendingMCPDeclare) {
        return;
    }
    auto requests =
        mcpDeclareRequests(*state_.pendingMCPDeclare, state_.selectedMCPDeclareWorkspacePaths,
                           state_.mcpDeclareCommand, state_.mcpDeclareArguments, dependencies_.homeDirectory);
    if (requests.empty()) {
        // The sheet stays, for the choice it lacks.
        state_.mcpDeclareMessage = "Choose a workspace and the command that starts the server.";
        state_.mcpDeclareMessageColor = ColorToken::warning;
        notifyChanged();
        return;
    }
    // Cleared only after the requests are built from it, and before applyMCPChanges() notifies, so
    // that notice already finds the sheet closed. The command and argument texts may stay, since
    // requestMCPDeclare() overwrites them.
    state_.pendingMCPDeclare.reset();
    state_.selectedMCPDeclareWorkspacePaths.clear();
    applyMCPChanges(std::move(requests));
}

void AccessCenterViewModel::cancelMCPDeclare() {
    state_.pendingMCPDeclare.reset();
    state_.selectedMCPDeclareWorkspacePaths.clear();
    notifyChanged();
}

// The request is built from the pending change, so it is made before the reset. Closing the sheet
// needs no notice here, as applyMCPChanges() sends one on both of its paths.
void AccessCenterViewModel::confirmMCPUnprotect() {
    if (!state_.pendingMCPUnprotect) {
        return;
    }
    auto request = mcpUnprotectRequest(*state_.pendingMCPUnprotect);
    state_.pendingMCPUnprotect.reset();
    applyMCPChanges({std::move(request)});
}

void AccessCenterViewModel::cancelMCPUnprotect() {
    state_.pendingMCPUnprotect.reset();
    notifyChanged();
}

// Shows a waiting line, hands the requests over and replaces the line when the answer comes.
// Without a function to apply them, the failure is shown at once, both as a message and as an
// alert.
void AccessCenterViewModel::applyMCPChanges(std::vector<MCPManagementOperationRequest> requests) {
    if (!dependencies_.applyMCPChanges) {
        state_.mcpDeclareMessage = std::string(openMCPManagerFailure);
        state_.mcpDeclareMessageColor = ColorToken::warning;
        state_.mcpChangeNotApplied = state_.mcpDeclareMessage;
        notifyChanged();
        return;
    }
    // The waiting text is set before the call. Set after it, the text would overwrite the result
    // of a callback that runs before the call returns.
    state_.mcpDeclareMessage = std::string(mcpChangeWaitingText);
    state_.mcpDeclareMessageColor = ColorToken::textSecondary;
    notifyChanged();
    dependencies_.applyMCPChanges(
        std::move(requests), [this, alive = std::weak_ptr<bool>(alive_)](bool applied, std::string message) {
            // The answer may come after the screen has closed, and then nothing of the model may
            // be touched.
            if (alive.expired()) {
                return;
            }
            // The message is copied for the alert before it is moved into the message line. The
            // refresh at the end runs on failure too, so the lists show what is really in place.
            if (!applied) {
                state_.mcpChangeNotApplied = message;
            }
            state_.mcpDeclareMessage = std::move(message);
            state_.mcpDeclareMessageColor = applied ? ColorToken::success : ColorToken::warning;
            notifyChanged();
            dependencies_.refresh(false);
        });
}

AgentGrantList AccessCenterViewModel::grantList() const {
    return grantList(true);
}

// Compares the live total under the filters with the total without them: 7 without and 4 with
// gives 3. It skips the second list when no filter is active, and a negative difference counts as
// 0.
std::int64_t AccessCenterViewModel::hiddenLiveGrants() const {
    const auto filtered = grantList(true);
    if (!filtered.grantFiltersActive) {
        return 0;
    }
    return std::max<std::int64_t>(0, grantList(false).liveTotal - filtered.liveTotal);
}

// For workspace "app" with 2 live grants hidden the line reads "Showing only agent grants of
// workspace app. 2 live grants are hidden by the filters." When another filter hides a grant, the
// second sentence stands alone. With no workspace or session chosen and nothing hidden there is no
// line.
std::optional<std::string> AccessCenterViewModel::grantFilterLine() const {
    // The source's picker shows its choice beside the title; the menus'
    // choices, and what all of them hide, are said here.
    std::vector<std::string> narrowing;
    const auto controls = grantListControls();
    if (state_.selectedGrantWorkspace != allWorkspacesSelection) {
        narrowing.push_back("workspace " + untrustedDisplayText(controls.workspaceLabel, 80));
    }
    if (state_.selectedGrantSession != AgentSessionGrouping::allSessionsFilter) {
        narrowing.push_back("session " + untrustedDisplayText(controls.sessionLabel, 80));
    }
    const auto hidden = hiddenLiveGrants();
    if (narrowing.empty() && hidden == 0) {
        return std::nullopt;
    }
    std::string line = narrowing.empty()
                           ? std::string()
                           : "Showing only agent grants of " + platform::text::joined(narrowing, ", ") + ".";
    if (hidden > 0) {
        line += std::string(line.empty() ? "" : " ") + std::to_string(hidden) +
                (hidden == 1 ? " live grant is hidden by the filters."
                             : " live grants are hidden by the filters.");
    }
    return line;
}

// With `filtered` false, the focus, flagged-only switch, source, workspace and session are all
// replaced by their widest setting, while the data, the human-session switch and the page limits
// stay the same. That makes the two variants comparable in hiddenLiveGrants().
AgentGrantList AccessCenterViewModel::grantList(bool filtered) const {
    static const std::optional<AccessInsightFocus> noFocus;
    const auto& cells = grants();
    // Only undismissed findings flag a grant, so clearing the flags also takes grants out of the
    // flagged-only list. Findings without a grant id have no row to mark.
    std::set<platform::Uuid> flagged;
    for (const auto& finding : findingsNeedingReview(undismissed())) {
        if (finding.agentJITGrantID) {
            flagged.insert(*finding.agentJITGrantID);
        }
    }
    return AgentGrantList({
        .grants = cells.snapshot.grants,
        .sshPendingRequests = cells.snapshot.sshPendingRequests,
        .sshGrants = cells.snapshot.sshGrants,
        .sshTerminalHistory = cells.snapshot.sshTerminalHistory,
        .httpGrants = cells.httpGrants,
        .flaggedGrantIDs = flagged,
        .lineageRecords = cells.snapshot.lineageRecords,
        .workspaceOptions = state_.workspaceOptions,
        .grantWorkspaceIDs = state_.grantWorkspaceIDs,
        .focus = filtered ? state_.selectedInsightFocus : noFocus,
        .includeHumanSessions = state_.includeHumanSessions,
        .showsFlaggedGrantsOnly = filtered && state_.showsFlaggedGrantsOnly,
        .source = filtered ? state_.selectedGrantSource : MCPGrantSourceFilter::all,
        .workspace = filtered ? state_.selectedGrantWorkspace : std::string(allWorkspacesSelection),
        .session =
            filtered ? state_.selectedGrantSession : std::string(AgentSessionGrouping::allSessionsFilter),
        .visibleAgentGrantLimit = state_.visibleAgentGrantLimit,
        .visibleInactiveGrantLimit = state_.visibleInactiveGrantLimit,
        .homeDirectory = dependencies_.homeDirectory,
        .now = dependencies_.now(),
    });
}

// Starts the narrower choices afresh: first pages, history closed, coverage entries off. Choosing
// the present source again returns early and leaves all of that as it is.
void AccessCenterViewModel::setGrantSource(MCPGrantSourceFilter source) {
    if (state_.selectedGrantSource == source) {
        return;
    }
    state_.selectedGrantSource = source;
    state_.visibleAgentGrantLimit = AccessCenterViewState::pageSize;
    state_.visibleInactiveGrantLimit = AccessCenterViewState::pageSize;
    state_.showInactiveGrants = false;
    state_.showMCPProxyCoverage = false;
    // A wider source may bring grants the workspace the screen chose for
    // itself would hide: it gives way before the list says so.
    refreshWorkspaceOptions(grants().snapshot.grants);
    // Runs after the workspace is settled, because the sessions on offer depend on both the source
    // and the workspace.
    dropUnofferedGrantSession();
    notifyChanged();
}

void AccessCenterViewModel::selectGrantWorkspace(const std::string& id) {
    if (state_.selectedGrantWorkspace == id) {
        return;
    }
    state_.selectedGrantWorkspace = id;
    // From here on the choice is the person's, so refreshWorkspaceOptions() no longer widens it
    // when it hides a live grant, only when the workspace is no longer offered.
    workspaceChosenAutomatically_ = false;
    state_.visibleAgentGrantLimit = AccessCenterViewState::pageSize;
    state_.visibleInactiveGrantLimit = AccessCenterViewState::pageSize;
    state_.showInactiveGrants = false;
    dropUnofferedGrantSession();
    notifyChanged();
}

// The session is the last filter in the chain, so no other choice has to be checked again after
// it.
void AccessCenterViewModel::selectGrantSession(const std::string& id) {
    if (state_.selectedGrantSession == id) {
        return;
    }
    state_.selectedGrantSession = id;
    state_.visibleAgentGrantLimit = AccessCenterViewState::pageSize;
    state_.visibleInactiveGrantLimit = AccessCenterViewState::pageSize;
    state_.showInactiveGrants = false;
    notifyChanged();
}

// setGrantSource() runs first because it rechecks the workspace and the session; the lines after
// it then set both to all whatever it decided. The human-session switch is no grant filter and
// stays. resetPageLimits() closes the work, since clearing the focus changes the summary.
void AccessCenterViewModel::clearGrantFilters() {
    if (state_.selectedGrantSource != MCPGrantSourceFilter::all) {
        setGrantSource(MCPGrantSourceFilter::all);
    }
    state_.selectedGrantWorkspace = std::string(allWorkspacesSelection);
    // Choosing all workspaces here is a deliberate choice, not one the screen made for itself.
    workspaceChosenAutomatically_ = false;
    state_.selectedGrantSession = std::string(AgentSessionGrouping::allSessionsFilter);
    state_.showsFlaggedGrantsOnly = false;
    state_.selectedInsightFocus.reset();
    resetPageLimits();
}

// Opening the history starts it at the first page, however far it was unfolded before.
void AccessCenterViewModel::toggleInactiveGrants() {
    state_.showInactiveGrants = !state_.showInactiveGrants;
    if (state_.showInactiveGrants) {
        state_.visibleInactiveGrantLimit = AccessCenterViewState::pageSize;
    }
    notifyChanged();
}

void AccessCenterViewModel::showMoreAgentGrants() {
    state_.visibleAgentGrantLimit += AccessCenterViewState::pageSize;
    notifyChanged();
}

void AccessCenterViewModel::showMoreInactiveGrants() {
    state_.visibleInactiveGrantLimit += AccessCenterViewState::pageSize;
    notifyChanged();
}

void AccessCenterViewModel::showMoreHumanActivity() {
    state_.visibleHumanActivityLimit += AccessCenterViewState::pageSize;
    notifyChanged();
}

// Derives the menus, labels and "show more" switches from the same list the sections are built
// from, so they match the rows. Each label starts as the "all" text and is replaced when the
// chosen id is found among the options.
AccessCenterViewModel::GrantListControls AccessCenterViewModel::grantListControls() const {
    const auto list = grantList();
    GrantListControls controls;
    controls.workspaceEntries.push_back({std::string(allWorkspacesSelection), "All workspaces"});
    controls.workspaceLabel = "All workspaces";
    for (const auto& option : state_.workspaceOptions) {
        controls.workspaceEntries.push_back({option.id, option.label});
        if (option.id == state_.selectedGrantWorkspace) {
            controls.workspaceLabel = option.label;
        }
    }
    // With one workspace the menu still has a choice, "All workspaces" or
    // it: a chosen workspace is always in sight, to be seen and cleared.
    controls.showsWorkspaceMenu =
        !state_.workspaceOptions.empty() || state_.selectedGrantWorkspace != allWorkspacesSelection;
    controls.sessionEntries.push_back({std::string(AgentSessionGrouping::allSessionsFilter), "All sessions"});
    controls.sessionLabel = "All sessions";
    for (const auto& option : list.sessionFilterOptions) {
        controls.sessionEntries.push_back({option.id, option.label});
        if (option.id == state_.selectedGrantSession) {
            controls.sessionLabel = option.label;
        }
    }
    // One session gives nothing to pick between, so the menu needs two. A chosen session shows it
    // regardless, otherwise the choice could not be seen or undone.
    controls.showsSessionMenu = list.sessionFilterOptions.size() >= 2 ||
                                state_.selectedGrantSession != AgentSessionGrouping::allSessionsFilter;
    controls.showsMoreLive = list.visibleActiveCount < list.liveTotal;
    if (list.historyTotal > 0) {
        controls.historyToggle =
            state_.showInactiveGrants
                ? std::string("Hide history")
                : filledFormat("Show history (%lld)", {std::to_string(list.historyTotal)});
    }
    // Compares the limit with the total, and only while the history is open: a limit of 30 with 45
    // ended grants offers more, with 30 it does not.
    controls.showsMoreHistory =
        state_.showInactiveGrants && state_.visibleInactiveGrantLimit < list.historyTotal;
    // Only ended SSH items count here. The live ones are listed under the direct CLI sessions, to
    // which no limit applies.
    std::int64_t endedHuman = 0;
    for (const auto& item : list.humanSSHListItems) {
        endedHuman += isLiveSSHListItem(item, dependencies_.now()) ? 0 : 1;
    }
    const auto groups = static_cast<std::int64_t>(directCLIActivityGroups().size());
    // The two kinds are cut to the same limit separately, so one of them going over is enough:
    // with a limit of 20, 25 ended SSH items and 3 groups still offer more.
    controls.showsMoreHumanActivity =
        endedHuman > state_.visibleHumanActivityLimit || groups > state_.visibleHumanActivityLimit;
    return controls;
}

// Empty while the human-session switch is off, although revokeAllScope() goes on counting these
// sessions.
std::vector<BridgeActiveSession> AccessCenterViewModel::visibleDirectCLISessions() const {
    if (!state_.includeHumanSessions) {
        return {};
    }
    auto sessions = grants().snapshot.humanSessions;
    sortActiveSessionsForDisplay(sessions);
    return sessions;
}

// Records of SSH JIT access are left out because liveAccessSections() shows human SSH access from
// the grant list's own items. The source is the computed summary, so this is as fresh as the last
// refreshInsightSummary().
std::vector<std::vector<BridgeAuditRecord>> AccessCenterViewModel::directCLIActivityGroups() const {
    std::vector<BridgeAuditRecord> records;
    for (const auto& record : state_.accessInsightSummary.humanActivityRecords) {
        if (!record.sshJIT) {
            records.push_back(record);
        }
    }
    return quorvel::directCLIActivityGroups(records);
}

// Builds the sections in screen order: agent grants with their session groups, the history when it
// is open, direct CLI sessions, then human activity. It works from current state on each call and
// stores nothing.
std::vector<AccessCenterViewModel::Section> AccessCenterViewModel::liveAccessSections() const {
    const auto& cells = grants();
    const auto list = grantList();
    std::map<platform::Uuid, std::vector<AgentCommandFinding>> findingsByGrant;
    for (const auto& finding : undismissed()) {
        if (finding.agentJITGrantID) {
            findingsByGrant[*finding.agentJITGrantID].push_back(finding);
        }
    }
    // One context serves all the cards, so they share a single `now` and agree on what is live. It
    // points into the snapshot's records, so it must not be kept beyond this call.
    const GrantCardContext context{
        .now = dependencies_.now(),
        .calendar = dependencies_.calendar,
        .findingsByGrant = findingsByGrant,
        .commandEvents = cells.snapshot.commandEvents,
        .sshAuditRecordsByGrantID = cells.snapshot.sshAuditRecordsByGrantID,
        .revokingSSHGrantIDs = cells.revokingSSHGrantIDs,
        .cancellingSSHRequestIDs = cells.cancellingSSHRequestIDs,
        .liveness = dependencies_.terminalLiveness ? dependencies_.terminalLiveness : systemTerminalLiveness,
        .auditRecords = &cells.snapshot.auditRecords.items(),
        .lineageRecords = &cells.snapshot.lineageRecords.items(),
        .timeZone = dependencies_.timeZone,
    };

    std::vector<Section> sections;
    std::string emptyText;
    std::string emptyTitle;
    bool offersMCPManager = false;
    // Only with the empty notice or empty state: beside a history toggle
    // alone it would say nothing of what it clears.
    bool offersClearFilters = false;
    const auto sessions = visibleDirectCLISessions();
    const auto groups = directCLIActivityGroups();
    const bool listsAnything = list.hasGrantListContent() || !cells.snapshot.mcpAdmissionFindings.empty() ||
                               !proxyDecisionsWithoutGrant().empty();
    // With nothing of agents to list, the direct CLI sessions and activity
    // stand alone: no empty agent list beside them.
    const bool onlyDirectCLI =
        !listsAnything && (!sessions.empty() || !groups.empty() || !list.humanSSHListItems.empty());
    // The notice depends on why no row is left. Nothing to list and no filter gives the full empty
    // state; nothing to list under filters gives only a title. If other content exists, such as an
    // unprotected entry or a decision without a grant, a text explains the empty source, and for
    // the proxy it depends on whether the integrations are on.
    if (list.filteredAgentGrants.empty() && list.filteredHTTPGrants.empty() &&
        list.filteredSSHListItems.empty()) {
        // Nothing to list at all: the empty state stands for the list.
        offersClearFilters = list.grantFiltersActive;
        if (!listsAnything && !list.grantFiltersActive) {
            emptyTitle = "No agent grants";
            emptyText =
                "When an agent asks for a secret and you approve it, that access appears here until it "
                "expires.";
        } else if (!listsAnything) {
            emptyTitle = "No agent grants match these filters";
        } else if (state_.selectedGrantSource != MCPGrantSourceFilter::mcpProxy) {
            emptyText = "No grants match the selected source.";
        } else if (dependencies_.mcpAccessEnabled && dependencies_.mcpAccessEnabled()) {
            emptyText = "No runtime proxy grants match. Review server setup and protection in MCP Manager.";
            offersMCPManager = true;
        } else {
            emptyText = "MCP Integrations is off. Turn it on to admit wrapped local servers.";
        }
    }
    // Adds the titled section first, even without rows. A session header row then opens a section
    // of its own, and each card goes to the latest one: rows H1, a, b, H2, c give an empty titled
    // section, H1 with a and b, and H2 with c. A row that yields no card is skipped.
    const auto addRows = [&](std::string title, const std::vector<AgentGrantListItem>& rows,
                             std::string empty, Section::Group group) {
        sections.push_back({.title = std::move(title), .emptyText = std::move(empty), .group = group});
        for (const auto& row : rows) {
            if (const auto* header = row.as<AgentGrantListItem::SessionHeader>()) {
                sections.push_back({.title = header->title, .isSessionHeader = true, .group = group});
            } else if (auto card = grantListCard(row, context)) {
                sections.back().cards.push_back(std::move(*card));
            }
        }
    };
    if (!onlyDirectCLI) {
        addRows("Agent grants", list.visibleActiveRows, emptyText, Section::Group::liveGrants);
        // front() is the "Agent grants" section: the list was empty before addRows(), which adds
        // that section before any session header.
        sections.front().emptyTitle = emptyTitle;
        sections.front().offersMCPManager = offersMCPManager;
        sections.front().offersClearFilters = offersClearFilters;
    }
    if (state_.showInactiveGrants && list.historyTotal > 0) {
        // No heading of its own: the history toggle stands over its rows.
        addRows("", list.visibleInactiveRows, "", Section::Group::history);
    }

    // Human SSH access is split by whether it is live at the cards' own `now`: the live part joins
    // the direct CLI sessions, the ended part the human activity.
    std::vector<AgentGrantListItem> activeHuman, inactiveHuman;
    for (const auto& item : list.humanSSHListItems) {
        (isLiveSSHListItem(item, context.now) ? activeHuman : inactiveHuman).push_back(item);
    }
    if (!sessions.empty() || !activeHuman.empty()) {
        Section direct{
            .title = "Direct CLI sessions", .directCLIAlone = onlyDirectCLI, .group = Section::Group::people};
        for (const auto& item : activeHuman) {
            direct.cards.push_back(*grantListCard(item, context));
        }
        for (const auto& session : sessions) {
            direct.cards.push_back(directCLISessionCard(session, context));
        }
        sections.push_back(std::move(direct));
    }
    if (!groups.empty() || !inactiveHuman.empty()) {
        Section human{
            .title = "Human activity", .directCLIAlone = onlyDirectCLI, .group = Section::Group::people};
        // The limit is raised to at least 0 before the cast, as a negative number would become a
        // huge unsigned one and list everything. Ended SSH items and activity groups each get the
        // full limit.
        const auto limit =
            static_cast<std::size_t>(std::max<std::int64_t>(0, state_.visibleHumanActivityLimit));
        for (std::size_t index = 0; index < inactiveHuman.size() && index < limit; ++index) {
            human.cards.push_back(*grantListCard(inactiveHuman[index], context));
        }
        for (std::size_t index = 0; index < groups.size() && index < limit; ++index) {
            human.cards.push_back(directCLIActivityCard(groups[index], cells.snapshot.knownVaultItems));
        }
        sections.push_back(std::move(human));
    }
    return sections;
}

// With 1 active agent grant, 2 active SSH grants and no request, the text ends "1 active agent
// grant, 2 active SSH grants and 0 pending SSH requests". HTTP grants are not part of this count.
std::string AccessCenterViewModel::liveAccessSummary() const {
    const auto& cells = grants();
    const platform::Date now = dependencies_.now();
    const auto agents =
        std::count_if(cells.snapshot.grants.begin(), cells.snapshot.grants.end(),
                      [&](const auto& grant) { return grant.status(now) == AgentJITGrantStatus::active; });
    const auto ssh =
        std::count_if(cells.snapshot.sshGrants.begin(), cells.snapshot.sshGrants.end(),
                      [&](const auto& grant) { return grant.status(now) == SSHJITGrantStatus::active; });
    return "The Access Center lists " + pluralizedCount(agents, "active agent grant") + ", " +
           pluralizedCount(ssh, "active SSH grant") + " and " +
           pluralizedCount(static_cast<std::int64_t>(cells.snapshot.sshPendingRequests.size()),
                           "pending SSH request");
}

// Works on sections already built instead of building them anew, so the text names the cards that
// were shown. Agent grants a and b with one ended grant c give "Agent grants (a, b); History (c)".
std::string AccessCenterViewModel::liveAccessListing(const std::vector<Section>& sections) {
    std::vector<std::string> parts;
    for (const auto& section : sections) {
        std::vector<std::string> titles;
        for (const auto& card : section.cards) {
            titles.push_back(card.title);
        }
        // The log names the untitled history for whoever reads it.
        const bool history = section.group == Section::Group::history && !section.isSessionHeader;
        parts.push_back((history ? std::string("History") : section.title) + " (" +
                        platform::text::joined(titles, ", ") + ")");
    }
    return "The Access Center shows " + platform::text::joined(parts, "; ");
}

// A card id is a prefix naming the kind, followed by the entry's own id. The entry is looked up in
// the present data, so an action on a card whose grant has since gone does nothing, as does an
// unknown action.
void AccessCenterViewModel::performCardAction(const std::string& cardID, const std::string& actionID) {
    // A wanted item's line, on any card.
    if (actionID.starts_with(showInVaultActionPrefix)) {
        // The item's id is the rest of the action id. If it does not parse as a UUID nothing
        // opens, and the return keeps the action from reaching the card's own branch.
        const auto item =
            platform::Uuid::parse(std::string_view(actionID).substr(showInVaultActionPrefix.size()));
        if (item && dependencies_.showInVault) {
            dependencies_.showInVault(item);
        }
        return;
    }
    const auto& cells = grants();
    // Gives no id both for another prefix and for a rest that does not parse, and in either case
    // the chain goes on to the next kind.
    const auto idOf = [&](std::string_view prefix) -> std::optional<platform::Uuid> {
        if (!cardID.starts_with(prefix)) {
            return std::nullopt;
        }
        return platform::Uuid::parse(std::string_view(cardID).substr(prefix.size()));
    };
    const auto find = [](const auto& list, const platform::Uuid& id) {
        const auto found =
            std::find_if(list.begin(), list.end(), [&](const auto& candidate) { return candidate.id == id; });
        // Returns a copy, so the entry stays valid if the function it is passed to changes the
        // lists it came from.
        return found == list.end() ? std::nullopt : std::optional(*found);
    };
    // starts_with() tests the front only, so "ssh-grant:" is not taken for "grant:" and the order
    // of these two branches does not matter.
    if (const auto id = idOf("grant:")) {
        if (const auto grant = find(cells.snapshot.grants, *id)) {
            if ((actionID == "activity" || actionID == "flags") && activityRequested) {
                activityRequested(grant->id, actionID == "flags");
            } else if (actionID == "open-vault" && dependencies_.showInVault) {
                // No item is named, unlike the show-in-vault action above, which passes the item's
                // id.
                dependencies_.showInVault(std::nullopt);
            } else if (actionID == "revoke") {
                dependencies_.revokeAgentGrant(*grant);
            } else if (actionID == "renew") {
                dependencies_.renewAgentGrant(*grant);
            }
        }
    } else if (const auto id = idOf("ssh-grant:")) {
        if (const auto grant = find(cells.snapshot.sshGrants, *id); grant && actionID == "revoke") {
            dependencies_.revokeSSHGrant(*grant);
        }
    } else if (const auto id = idOf("ssh-pending:")) {
        if (const auto request = find(cells.snapshot.sshPendingRequests, *id);
            request && actionID == "cancel") {
            dependencies_.cancelPendingSSHRequest(*request);
        }
    } else if (const auto id = idOf("http:")) {
        if (const auto grant = find(cells.httpGrants, *id);
            grant && actionID == "revoke" && dependencies_.revokeHTTPGrant) {
            dependencies_.revokeHTTPGrant(*grant);
        }
    } else if (cardID.starts_with(mcpEntryCardPrefix)) {
        const std::string_view findingID = std::string_view(cardID).substr(mcpEntryCardPrefix.size());
        for (const auto& finding : cells.snapshot.mcpAdmissionFindings) {
            if (finding.id() != findingID) {
                continue;
            }
            // Copied before acting, because the request methods notify and may lead to new data
            // while the loop still refers to the old list. The break afterwards keeps the loop
            // from going on over it.
            const MCPClientServerFinding chosen = finding;
            if (actionID == mcpEntryUnprotectAction) {
                requestMCPUnprotect(chosen);
            } else if (actionID == mcpEntryCopySetupAction) {
                copyMCPManualSetup(chosen);
            } else if (actionID == mcpEntryDeclareAction) {
                requestMCPDeclare(chosen, PendingMCPWorkspaceDeclare::Mode::declareOnly);
            } else if (actionID == mcpEntryProtectAction) {
                // An entry with direct-bypass status is only written; any other entry is declared
                // first and then written.
                requestMCPDeclare(chosen, chosen.status == MCPClientServerAdmissionStatus::directBypass
                                              ? PendingMCPWorkspaceDeclare::Mode::writeOnly
                                              : PendingMCPWorkspaceDeclare::Mode::declareAndWrite);
            }
            break;
        }
    } else if (cardID.starts_with("cli-session:") && actionID == "revoke" &&
               dependencies_.revokeDirectCLISession) {
        // The rest of the id is compared as text, since a session is named by its scope and not by
        // a UUID. The session is copied before the call and the loop ends after it, for the same
        // reason as with the findings above.
        const auto scope = cardID.substr(std::string_view("cli-session:").size());
        for (const auto& session : cells.snapshot.humanSessions) {
            if (session.id() == scope) {
                const BridgeActiveSession chosen = session;
                dependencies_.revokeDirectCLISession(chosen);
                break;
            }
        }
    }
}

} // namespace quorvel
