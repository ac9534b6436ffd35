#include "KeysteadUI/AccessCenter/Models/AccessCenterViewModel.hpp"

#include "KeysteadBridge/AccessCenter/AccessCenterActivityNotifier.hpp"
#include "KeysteadBridge/Activity/AgentLeakResponsePolicy.hpp"
#include "KeysteadBridge/SSHJIT/SSHJITGrantAuthority.hpp"
#include "KeysteadTerms/Vault/VaultItemKind.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>

#include <unistd.h>

namespace quorvel {

namespace {

constexpr std::string_view agentCardPrefix = "agent:";
constexpr std::string_view sshGrantCardPrefix = "ssh-grant:";
constexpr std::string_view sshRequestCardPrefix = "ssh-request:";
constexpr std::string_view httpCardPrefix = "http:";

// The vault's and the activity's cross-process notifications name their
// sender's pid under "pid".
bool isAccessNotificationFromThisProcess(const platform::Notification& notification) {
    return notification.integerUserInfo("pid") == static_cast<std::int64_t>(::getpid());
}

constexpr std::string_view foldersDidChange = "com.quorvel.vault.foldersDidChange";
constexpr std::string_view vaultExternalDidChange = "com.quorvel.vault.externalDidChange";

std::string grantCardText(const std::string& text) {
    return untrustedDisplayText(text, 120);
}

std::string grantTimeLeftText(platform::Date until, platform::Date now) {
    return "Expires " + relativeTimeText(until, now);
}

ColorToken grantStatusColor(AgentJITGrantStatus status) {
    switch (status) {
    case AgentJITGrantStatus::active:
        return ColorToken::success;
    case AgentJITGrantStatus::expired:
        return ColorToken::warning;
    case AgentJITGrantStatus::revoked:
        return ColorToken::destructive;
    }
    return ColorToken::textSecondary;
}

std::string grantStatusTitle(AgentJITGrantStatus status) {
    switch (status) {
    case AgentJITGrantStatus::active:
        return "Active";
    case AgentJITGrantStatus::expired:
        return "Expired";
    case AgentJITGrantStatus::revoked:
        return "Revoked";
    }
    return "";
}

AgentJITGrantStatus sshGrantStatusAsAgent(SSHJITGrantStatus status) {
    switch (status) {
    case SSHJITGrantStatus::active:
        return AgentJITGrantStatus::active;
    case SSHJITGrantStatus::expired:
        return AgentJITGrantStatus::expired;
    case SSHJITGrantStatus::revoked:
        return AgentJITGrantStatus::revoked;
    }
    return AgentJITGrantStatus::expired;
}

std::string grantCapabilityText(const AgentJITGrant& grant) {
    std::vector<std::string> names;
    for (const auto capability : grant.capabilities) {
        names.emplace_back(rawValue(capability));
    }
    return platform::text::joined(names, ", ");
}

} // namespace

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

AccessCenterViewModel::~AccessCenterViewModel() {
    *alive_ = false;
    unsubscribe();
}

void AccessCenterViewModel::notifyChanged() const {
    if (changed) {
        changed();
    }
}

void AccessCenterViewModel::start() {
    applyPendingMCPProxyCoverage();
    syncDismissedFindingIDs();
    refreshInsightSummary();
    subscribe();
    dependencies_.refresh(true);
    applyPendingAccessItemFocus();
    notifyChanged();
}

void AccessCenterViewModel::applicationBecameActive() {
    dependencies_.refreshIfIdle();
}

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
    std::vector<std::string_view> vaultNames;
    for (const auto type : {VaultItemType::password, VaultItemType::apiKey, VaultItemType::certificate,
                            VaultItemType::secureNote, VaultItemType::sshKey}) {
        vaultNames.push_back(vaultItemKind(type).changeName);
    }
    vaultNames.push_back(foldersDidChange);
    for (const auto name : vaultNames) {
        localTokens_.push_back(dependencies_.notifications.addObserver(
            std::string(name), std::nullopt, {},
            onMain([](AccessCenterViewModel& model) { model.dependencies_.refresh(true); })));
    }
    auto& distributed = dependencies_.distributedNotifications;
    distributedTokens_.push_back(
        distributed.addObserver(std::string(vaultExternalDidChange), std::nullopt, {},
                                [this, alive](const platform::Notification& notification) {
                                    if (isAccessNotificationFromThisProcess(notification)) {
                                        return;
                                    }
                                    dependencies_.postToMain([this, alive] {
                                        if (const auto living = alive.lock(); living && *living) {
                                            dependencies_.refresh(true);
                                        }
                                    });
                                }));
    for (const auto name : {agentJITGrantDidChangeName, sshJITGrantChangedNotification}) {
        distributedTokens_.push_back(
            distributed.addObserver(std::string(name), std::nullopt, {},
                                    onMain([](AccessCenterViewModel& model) { model.grantNewsArrived(); })));
    }
    distributedTokens_.push_back(
        distributed.addObserver(std::string(AccessCenterActivityNotifier::activityDidChangeName),
                                std::string(AccessCenterActivityNotifier::notificationObject), {},
                                [this, alive](const platform::Notification& notification) {
                                    if (isAccessNotificationFromThisProcess(notification)) {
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
    safetyTimer_ =
        dependencies_.scheduler.every(safetyRefreshInterval, [this] { dependencies_.refreshIfIdle(); });
}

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
}

void AccessCenterViewModel::grantNewsArrived() {
    debounce_ = dependencies_.scheduler.after(notificationDebounce, [this] {
        debounce_.reset();
        dependencies_.refresh(false);
    });
}

void AccessCenterViewModel::snapshotApplied(const AccessCenterRefreshSnapshot& snapshot) {
    // A session choice that the new grants no longer offer falls back.
    if (state_.selectedGrantSession != "all-sessions") {
        const bool offered =
            std::any_of(snapshot.grants.begin(), snapshot.grants.end(), [&](const auto& grant) {
                return grant.agentRuntimeContext &&
                       grant.agentRuntimeContext->sessionID() == state_.selectedGrantSession;
            });
        if (!offered) {
            state_.selectedGrantSession = "all-sessions";
        }
    }
    refreshWorkspaceOptions(snapshot.grants);
    // Another process may have changed the dismissals.
    syncDismissedFindingIDs();
    refreshInsightSummary();
    notifyChanged();
}

void AccessCenterViewModel::grantsChanged() {
    refreshInsightSummary();
    notifyChanged();
}

void AccessCenterViewModel::refreshSucceeded() {
    applyPendingAccessItemFocus();
}

void AccessCenterViewModel::refreshFailed() {
    if (dependencies_.pendingAccessItemID()) {
        dependencies_.clearPendingAccessItemID();
    }
    notifyChanged();
}

void AccessCenterViewModel::grantStateChanged() {
    notifyChanged();
}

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

void AccessCenterViewModel::applyPendingAccessItemFocus() {
    const auto pending = dependencies_.pendingAccessItemID();
    if (!pending || !dependencies_.hasLastSnapshot()) {
        return;
    }
    const std::string wanted = pending->uppercaseString();
    const auto& items = grants().knownVaultItems;
    const auto match = std::find_if(items.begin(), items.end(), [&](const AgentJITGrantItemReference& item) {
        return platform::text::equalsIgnoringCase(item.id, wanted);
    });
    if (match != items.end()) {
        dependencies_.clearPendingAccessItemID();
        state_.selectedInsightFocus = AccessInsightFocus::item(*match);
        resetPageLimits();
        return;
    }
    if (!grants().isRefreshingAccessCenter) {
        dependencies_.clearPendingAccessItemID();
    }
}

void AccessCenterViewModel::applyPendingMCPProxyCoverage() {
    if (!dependencies_.pendingMCPProxyCoverage || !dependencies_.pendingMCPProxyCoverage()) {
        return;
    }
    if (dependencies_.clearPendingMCPProxyCoverage) {
        dependencies_.clearPendingMCPProxyCoverage();
    }
    state_.selectedGrantSource = MCPGrantSourceFilter::mcpProxy;
    state_.showMCPProxyCoverage = true;
    notifyChanged();
}

void AccessCenterViewModel::navigationChanged() {
    applyPendingMCPProxyCoverage();
    applyPendingAccessItemFocus();
}

std::vector<AgentCommandFinding> AccessCenterViewModel::undismissed() const {
    return undismissedFindings(grants().commandFindings, state_.dismissedCommandFindingIDs);
}

void AccessCenterViewModel::toggleFlaggedGrantsOnly() {
    state_.showsFlaggedGrantsOnly = !state_.showsFlaggedGrantsOnly;
    state_.visibleAgentGrantLimit = AccessCenterViewState::pageSize;
    state_.visibleInactiveGrantLimit = AccessCenterViewState::pageSize;
    notifyChanged();
}

void AccessCenterViewModel::requestClearFlags() {
    state_.pendingInvestigationFlagClear = AgentCommandFindingSummary(undismissed());
    notifyChanged();
}

void AccessCenterViewModel::dismissReviewAndWarningFindings() {
    std::set<std::string> added;
    for (const auto& finding : grants().commandFindings) {
        if (finding.severity != AgentCommandFindingSeverity::info) {
            added.insert(finding.id);
        }
    }
    if (added.empty()) {
        return;
    }
    state_.dismissedCommandFindingIDs.insert(added.begin(), added.end());
    state_.dismissedCommandFindingIDsJSON = encodeDismissedFindingIDs(state_.dismissedCommandFindingIDs);
    dependencies_.standardDefaults.set(dismissedFindingsKey,
                                       platform::DefaultsValue(state_.dismissedCommandFindingIDsJSON));
    refreshInsightSummary();
    notifyChanged();
}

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

void AccessCenterViewModel::selectInsightListRow(const AccessInsightFocus& focus) {
    toggleInsightFocus(focus);
    closeInsightList();
}

void AccessCenterViewModel::closeInsightList() {
    state_.selectedInsightList.reset();
    notifyChanged();
}

void AccessCenterViewModel::setIncludeHumanSessions(bool include) {
    if (state_.includeHumanSessions == include) {
        return;
    }
    state_.includeHumanSessions = include;
    refreshInsightSummary();
    notifyChanged();
}

AccessCenterRevokeAllScope AccessCenterViewModel::revokeAllScope() const {
    const auto& cells = grants();
    const platform::Date now = dependencies_.now();
    AccessCenterRevokeAllScope scope;
    scope.agentGrantCount = std::count_if(cells.grants.begin(), cells.grants.end(), [&](const auto& grant) {
        return grant.status(now) == AgentJITGrantStatus::active;
    });
    scope.directCLISessionCount = static_cast<std::int64_t>(cells.humanSessions.size());
    scope.directCLISessionsHidden = !state_.includeHumanSessions;
    scope.httpGrantCount =
        std::count_if(cells.httpGrants.begin(), cells.httpGrants.end(),
                      [&](const auto& grant) { return grant.status(now) == AgentJITGrantStatus::active; });
    scope.includesSSHAccess =
        !cells.sshPendingRequests.empty() ||
        std::any_of(cells.sshGrants.begin(), cells.sshGrants.end(),
                    [&](const auto& grant) { return grant.status(now) == SSHJITGrantStatus::active; });
    return scope;
}

void AccessCenterViewModel::requestRevokeAll() {
    state_.pendingRevokeAll = revokeAllScope();
    notifyChanged();
}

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
    alert.onDismiss = [this, alive = std::weak_ptr<bool>(alive_)] {
        if (const auto living = alive.lock(); living && *living) {
            state_.pendingRevokeAll.reset();
            notifyChanged();
        }
    };
    return alert;
}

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

void AccessCenterViewModel::refreshInsightSummary() {
    const auto& cells = grants();
    const auto findings = undismissed();
    auto summary = AccessInsightSummary::compute({
        .grants = cells.grants,
        .sessions = cells.humanSessions,
        .auditRecords = cells.auditRecords,
        .findings = findings,
        .knownItems = cells.knownVaultItems,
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
    if (state_.hasChosenInitialWorkspace || options.chips.empty()) {
        if (state_.selectedGrantWorkspace != allWorkspacesSelection &&
            !offered(state_.selectedGrantWorkspace)) {
            state_.selectedGrantWorkspace = std::string(allWorkspacesSelection);
        }
        return;
    }
    state_.hasChosenInitialWorkspace = true;
    state_.selectedGrantWorkspace =
        options.initialSelection(agentGrants, dependencies_.homeDirectory, dependencies_.now());
}

AccessInsightCardContent AccessCenterViewModel::insightCard() const {
    const auto findings = undismissed();
    return AccessInsightCardContent::make({
        .summary = state_.accessInsightSummary,
        .focus = state_.selectedInsightFocus,
        .includeHumanSessions = state_.includeHumanSessions,
        .auditRecords = grants().auditRecords,
        .findings = findings,
        .showsFlaggedGrantsOnly = state_.showsFlaggedGrantsOnly,
        .insightLoadError = grants().insightLoadError,
        .now = dependencies_.now(),
    });
}

std::vector<AccessCenterViewModel::Message> AccessCenterViewModel::messages() const {
    const auto& cells = grants();
    if (cells.loadError) {
        return {{*cells.loadError, ColorToken::warning}};
    }
    std::vector<Message> lines;
    for (const auto& [text, color] : {std::pair{cells.revokeError, ColorToken::warning},
                                      std::pair{cells.sshGrantLoadError, ColorToken::warning},
                                      std::pair{cells.httpGrantLoadError, ColorToken::warning},
                                      std::pair{cells.mcpRenewalMessage, ColorToken::success}}) {
        if (text) {
            lines.push_back({*text, color});
        }
    }
    return lines;
}

std::vector<AccessCenterViewModel::Section> AccessCenterViewModel::liveAccessSections() const {
    const auto& cells = grants();
    const platform::Date now = dependencies_.now();
    const auto findings = undismissed();
    std::set<platform::Uuid> flaggedGrants;
    for (const auto& finding : findings) {
        if (finding.agentJITGrantID && finding.severity != AgentCommandFindingSeverity::info) {
            flaggedGrants.insert(*finding.agentJITGrantID);
        }
    }

    Section pending{"Pending SSH requests", "No SSH requests are waiting.", {}};
    for (const auto& request : cells.sshPendingRequests) {
        CardDescription card;
        card.id = std::string(sshRequestCardPrefix) + request.id.uppercaseString();
        card.symbol = "clock";
        card.symbolColor = ColorToken::warning;
        card.title = grantCardText(request.keyName);
        card.subtitle =
            grantCardText(request.destination.username) + "@" + grantCardText(request.destination.hostLabel);
        card.badges = {{"Pending", ColorToken::warning},
                       {grantTimeLeftText(request.expiresAt, now), ColorToken::textSecondary}};
        card.actions = {{"cancel", "Cancel", true}};
        card.accessibilityLabel = "Pending SSH request " + card.title;
        pending.cards.push_back(std::move(card));
    }

    Section agents{"Agent grants", "No agent holds a grant.", {}};
    for (const auto& grant : cells.grants) {
        const auto status = grant.status(now);
        if (state_.showsFlaggedGrantsOnly && !flaggedGrants.contains(grant.id)) {
            continue;
        }
        CardDescription card;
        card.id = std::string(agentCardPrefix) + grant.id.uppercaseString();
        const bool admission = grant.capabilities == std::set{AgentJITCapability::mcpAdmission};
        card.symbol = admission ? "shippingbox" : "key.horizontal.fill";
        card.symbolColor = grantStatusColor(status);
        card.title = grantCardText(grant.agentName.empty() ? std::string("Agent") : grant.agentName);
        card.subtitle =
            admission ? "MCP admission"
                      : grantCapabilityText(grant) + " · " + grantCardText(grant.folderScope.displayPath());
        card.badges = {{grantStatusTitle(status), grantStatusColor(status)}};
        if (status == AgentJITGrantStatus::active) {
            card.badges.push_back({grantTimeLeftText(grant.expiresAt, now), ColorToken::textSecondary});
            // Only an MCP admission is renewed: the wrapped server keeps
            // running under it. Other grants end and are asked for again.
            if (admission) {
                card.actions.push_back({"renew", "Renew", false});
            }
            card.actions.push_back({"revoke", "Revoke", true});
        }
        if (flaggedGrants.contains(grant.id)) {
            std::vector<AgentCommandFinding> own;
            for (const auto& finding : findings) {
                if (finding.agentJITGrantID == grant.id &&
                    finding.severity != AgentCommandFindingSeverity::info) {
                    own.push_back(finding);
                }
            }
            card.badges.push_back({investigationFlagCountText(static_cast<std::int64_t>(own.size())),
                                   findingSeverityColor(own)});
            for (const auto& finding : own) {
                card.detailLines.push_back(grantCardText(finding.title));
            }
        }
        for (const auto& item : grant.requestedItems) {
            card.detailLines.push_back(grantCardText(item.type) + " · " + grantCardText(item.name) + " · " +
                                       grantCardText(item.folderPath.value_or("Root")));
        }
        if (grant.callerFingerprint.workingDirectory) {
            card.detailLines.push_back("Working directory: " +
                                       grantCardText(*grant.callerFingerprint.workingDirectory));
        }
        card.accessibilityLabel = "Agent grant " + card.title + ", " + grantStatusTitle(status);
        agents.cards.push_back(std::move(card));
    }

    Section ssh{"SSH grants", "No SSH grants.", {}};
    for (const auto& grant : cells.sshGrants) {
        const auto status = sshGrantStatusAsAgent(grant.status(now));
        CardDescription card;
        card.id = std::string(sshGrantCardPrefix) + grant.id.uppercaseString();
        card.symbol = "terminal";
        card.symbolColor = grantStatusColor(status);
        card.title = grantCardText(grant.keyName);
        card.subtitle =
            grantCardText(grant.destination.username) + "@" + grantCardText(grant.destination.hostLabel);
        card.badges = {{grantStatusTitle(status), grantStatusColor(status)}};
        const bool revoking = cells.revokingSSHGrantIDs.contains(grant.id);
        if (status == AgentJITGrantStatus::active && !revoking) {
            card.badges.push_back(
                {grantTimeLeftText(grant.effectiveExpiresAt, now), ColorToken::textSecondary});
            card.actions = {{"revoke", "Revoke", true}};
        } else if (revoking) {
            card.badges.push_back({"Revoking…", ColorToken::textSecondary});
        }
        card.accessibilityLabel = "SSH grant " + card.title + ", " + grantStatusTitle(status);
        ssh.cards.push_back(std::move(card));
    }

    Section http{"MCP HTTP grants", "No HTTP grants.", {}};
    for (const auto& grant : cells.httpGrants) {
        const auto status = grant.status(now);
        CardDescription card;
        card.id = std::string(httpCardPrefix) + grant.id.uppercaseString();
        card.symbol = "link";
        card.symbolColor = grantStatusColor(status);
        card.title = grantCardText(platform::text::joined(grant.credentialLabels, ", "));
        card.subtitle = "Session " + grantCardText(grant.sessionID);
        card.badges = {{grantStatusTitle(status), grantStatusColor(status)}};
        card.accessibilityLabel = "HTTP grant " + card.title + ", " + grantStatusTitle(status);
        http.cards.push_back(std::move(card));
    }
    std::vector<Section> sections;
    if (!pending.cards.empty()) {
        sections.push_back(std::move(pending));
    }
    sections.push_back(std::move(agents));
    sections.push_back(std::move(ssh));
    if (!http.cards.empty()) {
        sections.push_back(std::move(http));
    }
    return sections;
}

std::string AccessCenterViewModel::liveAccessSummary() const {
    const auto& cells = grants();
    const platform::Date now = dependencies_.now();
    const auto agents = std::count_if(cells.grants.begin(), cells.grants.end(), [&](const auto& grant) {
        return grant.status(now) == AgentJITGrantStatus::active;
    });
    const auto ssh = std::count_if(cells.sshGrants.begin(), cells.sshGrants.end(), [&](const auto& grant) {
        return grant.status(now) == SSHJITGrantStatus::active;
    });
    return "The Access Center lists " + pluralizedCount(agents, "active agent grant") + ", " +
           pluralizedCount(ssh, "active SSH grant") + " and " +
           pluralizedCount(static_cast<std::int64_t>(cells.sshPendingRequests.size()), "pending SSH request");
}

void AccessCenterViewModel::performCardAction(const std::string& cardID, const std::string& actionID) {
    const auto& cells = grants();
    const auto idOf = [&](std::string_view prefix) -> std::optional<platform::Uuid> {
        if (!cardID.starts_with(prefix)) {
            return std::nullopt;
        }
        return platform::Uuid::parse(std::string_view(cardID).substr(prefix.size()));
    };
    if (const auto id = idOf(agentCardPrefix)) {
        const auto grant = std::find_if(cells.grants.begin(), cells.grants.end(),
                                        [&](const auto& candidate) { return candidate.id == *id; });
        if (grant == cells.grants.end()) {
            return;
        }
        const AgentJITGrant chosen = *grant;
        if (actionID == "revoke") {
            dependencies_.revokeAgentGrant(chosen);
        } else if (actionID == "renew") {
            dependencies_.renewAgentGrant(chosen);
        }
    } else if (const auto id = idOf(sshGrantCardPrefix)) {
        const auto grant = std::find_if(cells.sshGrants.begin(), cells.sshGrants.end(),
                                        [&](const auto& candidate) { return candidate.id == *id; });
        if (grant != cells.sshGrants.end() && actionID == "revoke") {
            const SSHJITGrant chosen = *grant;
            dependencies_.revokeSSHGrant(chosen);
        }
    } else if (const auto id = idOf(sshRequestCardPrefix)) {
        const auto request = std::find_if(cells.sshPendingRequests.begin(), cells.sshPendingRequests.end(),
                                          [&](const auto& candidate) { return candidate.id == *id; });
        if (request != cells.sshPendingRequests.end() && actionID == "cancel") {
            const SSHJITPendingRequest chosen = *request;
            dependencies_.cancelPendingSSHRequest(chosen);
        }
    }
}

} // namespace quorvel
