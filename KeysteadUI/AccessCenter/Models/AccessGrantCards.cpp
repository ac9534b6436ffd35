/*
 * Builds the cards of the Access Center as plain data: texts, colours, action ids, links and
 * folds. `grantListCard` picks a builder by the type a row holds, while the direct CLI cards have
 * builders of their own. A builder fills one `CardDescription` through helpers that append to it,
 * and helps, links and folds refer to detail lines by index, so the order of the appends matters.
 * Where a card depends on the time, it reads `context.now`, so its status, colours and buttons
 * describe the same moment.
 */
#include "KeysteadUI/AccessCenter/Models/AccessGrantCards.hpp"

#include "KeysteadUI/AccessCenter/Models/AccessCenterSupport.hpp"
#include "KeysteadUI/AccessCenter/Models/MCPAccessPresentation.hpp"
#include "KeysteadUI/AccessCenter/Models/MCPProxyCallSelection.hpp"

#include "KeysteadBridge/Activity/AgentAttributionPresentation.hpp"
#include "KeysteadBridgeIPC/Caller/TerminalSessionScope.hpp"

#include "Platform/Text/DateFormat.hpp"
#include "Platform/Text/Text.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <cstdio>

namespace quorvel {

namespace {

// Names, paths, hosts and similar values that come with a grant or request pass through here on
// their way to a card, so that one place sets how they are cleaned for display. The spoken wants
// of an agent card are the exception and pass their own 400.
std::string shown(const std::string& text) {
    return untrustedDisplayText(text, 120);
}

// The "j" in the pattern stands for the hour in the locale's preferred cycle, so the same call
// gives a 12-hour or a 24-hour time. The SSH cards use this form, without seconds.
std::string defaultDateTime(platform::Date date) {
    return platform::text::formatDate(platform::secondsSince1970(date), "yMdjmm");
}

// Includes seconds, unlike `defaultDateTime`, so that tool calls made within the same minute can
// be told apart in the HTTP card's activity list.
std::string abbreviatedStandardDateTime(platform::Date date) {
    return platform::text::formatDate(platform::secondsSince1970(date), "yMMMdjmmss");
}

// The width of the names' column of a card's detail rows.
constexpr double detailLabelWidth = 72;
// Between the rows: the rhythm of the lines they replaced, so a row keeps
// its place.
constexpr double detailRowSpacing = DesignSystem::Spacing::xs / 2;

// A `maxLines` of 0 sets no limit, so a row's value wraps over as many rows as it needs;
// `addPlainLine` passes 1 unless told otherwise.
CardLineStyle detailStyle(ColorToken color, int maxLines = 0) {
    CardLineStyle style;
    style.font = Typography::caption;
    style.color = color;
    style.maxLines = maxLines;
    style.spacingAbove = detailRowSpacing;
    return style;
}

// A line of the card's own that is no detail row.
void addPlainLine(CardDescription& card, std::string text, ColorToken color = ColorToken::textSecondary,
                  int maxLines = 1) {
    // Text and style are pushed as a pair because a style belongs to the line at the same index. A
    // line added without its style would shift the styles of styled lines that follow.
    card.detailLines.push_back(std::move(text));
    card.lineStyles.push_back(detailStyle(color, maxLines));
}

// A line in the values' column under a row's value.
void addValueLine(CardDescription& card, std::string text, ColorToken color) {
    // Sets the label width but no label, which is what leaves the names' column blank and starts
    // the text under the value above.
    auto style = detailStyle(color);
    style.labelWidth = detailLabelWidth;
    card.detailLines.push_back(std::move(text));
    card.lineStyles.push_back(std::move(style));
}

// A label and its value: the label in its column, carrying its help text
// where it has one; the value in the colour given, over as many rows as it
// needs.
void addDetail(CardDescription& card, std::string_view label, const std::string& value,
               ColorToken color = ColorToken::textPrimary) {
    auto style = detailStyle(color);
    style.label = std::string(label);
    style.labelWidth = detailLabelWidth;
    card.detailLines.push_back(value);
    card.lineStyles.push_back(std::move(style));
    // The help is looked up by the label's own text, so rewording a label can lose its help. It
    // points at the last line, so it can be added only after that line is pushed.
    if (auto help = grantDetailHelpText(label)) {
        card.detailHelps.push_back({card.detailLines.size() - 1, std::string(label), std::move(*help)});
    }
}

ColorToken terminalValueColor(TerminalLiveness liveness) {
    switch (liveness) {
    case TerminalLiveness::active:
        return ColorToken::textSecondary;
    case TerminalLiveness::closed:
        return ColorToken::destructive;
    case TerminalLiveness::unknown:
        // Unknown leaves the switch and takes the warning colour below, as would a value outside
        // the enumerators. With no default case, a compiler that warns about unhandled enumerators
        // can point here when one is added.
        break;
    }
    return ColorToken::warning;
}

std::string scopeLine(const SSHJITCallerBinding& caller) {
    // A 32-bit process id takes at most 11 characters with its sign, so 16 bytes hold it and the
    // terminating null.
    char pid[16];
    std::snprintf(pid, sizeof pid, "%d", caller.processID);
    return "Scope: " + std::string(rawValue(caller.scopeKind)) + " · PID " + pid;
}

// An item the Vault can open links there from its line.
void linkToVault(CardDescription& card, const BridgeApprovalRequestedItem& item) {
    // Must be called directly after the item's line is pushed, because the link takes the index of
    // the last line. The item's id travels inside the action id, after the shared prefix, so the
    // action alone tells which item to open. An item without an id gets its line but no link.
    if (item.itemID) {
        card.detailLinks.push_back({card.detailLines.size() - 1,
                                    std::string(showInVaultActionPrefix) + item.itemID->uppercaseString(),
                                    "Show in Vault"});
    }
}

// One item alone; two or more fold under "Wants: 2 items", closed at first
// with the items' summary under it, open with every item's line.
void addWants(CardDescription& card, const std::vector<BridgeApprovalRequestedItem>& items) {
    // A grant that asks for no items gets no "Wants" row at all, rather than an empty one.
    if (items.empty()) {
        return;
    }
    if (items.size() == 1) {
        addDetail(card, "Wants", shown(requestedItemLine(items.front())));
        linkToVault(card, items.front());
        return;
    }
    // `line` is read before the "Wants" row is pushed, so it is that row's index. With three lines
    // already on the card and two items that have a summary, the fold sits at 3, the summary at 4
    // and the items at 5 and 6, with `collapsedLines` 1 and `expandedLines` 2. The summary must
    // therefore come directly after the row and the items directly after the summary.
    GrantWantsRow row{items};
    CardDetailFold fold{.id = "wants",
                        .line = card.detailLines.size(),
                        .accessibilityLabel = "Wants",
                        .collapsedValue = shown(row.accessibilityValue())};
    addDetail(card, "Wants", row.buttonText());
    // Without a summary nothing is added for the closed state, and `collapsedLines` keeps its
    // default.
    if (const auto summary = row.collapsedSummary()) {
        addValueLine(card, shown(*summary), ColorToken::textSecondary);
        fold.collapsedLines = 1;
    }
    for (const auto& item : items) {
        addValueLine(card, shown(requestedItemLine(item)), ColorToken::textPrimary);
        linkToVault(card, item);
    }
    fold.expandedLines = items.size();
    // The spoken value depends on this flag: the collapsed one was read while it was unset, the
    // expanded one is read after it is set. Setting it earlier would give both states the same
    // reading.
    row.expanded = true;
    fold.expandedValue = row.accessibilityValue();
    card.detailFolds.push_back(fold);
}

} // namespace

// An agent card's symbol, status badge and ring take their colour here, so they cannot disagree.
// The final return covers a value outside the enumerators.
ColorToken accessStatusColor(AgentJITGrantStatus status) noexcept {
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

// None means that the scope has no readable components, not that its terminal has closed; the
// latter is told by the liveness, which callers pass along separately.
std::optional<std::string> terminalOfScope(const std::optional<std::string>& scope) {
    const auto components = TerminalSessionScope::components(scope);
    if (!components) {
        return std::nullopt;
    }
    return components->terminalIdentifier;
}

// Translates the IPC layer's answer into the screen's own enum, so the card builders deal with
// `TerminalLiveness` alone.
TerminalLiveness systemTerminalLiveness(const std::optional<std::string>& scope) {
    switch (TerminalSessionScope::liveness(scope)) {
    case TerminalSessionLiveness::active:
        return TerminalLiveness::active;
    case TerminalSessionLiveness::closed:
        return TerminalLiveness::closed;
    case TerminalSessionLiveness::unknown:
        break;
    }
    return TerminalLiveness::unknown;
}

// A row holds one type, so at most one of these tests succeeds and their order does not matter. A
// new row type yields no card until it has a branch here.
std::optional<CardDescription> grantListCard(const AgentGrantListItem& row, const GrantCardContext& context) {
    if (const auto* grant = row.as<AgentJITGrant>()) {
        return agentGrantCard(*grant, context);
    }
    if (const auto* grant = row.as<MCPHTTPGrantSummary>()) {
        return httpGrantCard(*grant, context);
    }
    if (const auto* request = row.as<SSHJITPendingRequest>()) {
        return sshPendingCard(*request, context);
    }
    if (const auto* grant = row.as<SSHJITGrant>()) {
        return sshGrantCard(*grant, context);
    }
    if (const auto* attempt = row.as<SSHJITTerminalAttempt>()) {
        return sshAttemptCard(*attempt);
    }
    return std::nullopt;
}

namespace {

// The title, its client badge and lines, the status pill and the ring.
void addAgentGrantHeader(CardDescription& card, const AgentJITGrant& grant, const GrantCardContext& context,
                         AgentJITGrantStatus status, const std::optional<MCPAccessPresentation>& presentation,
                         const std::optional<std::string>& childExit,
                         const std::optional<std::string>& lastUsed) {
    card.symbol = "person.crop.circle.badge.checkmark";
    card.symbolColor = accessStatusColor(status);
    // An MCP grant is titled by its requester label, others by the agent's name; either way the
    // text goes through `shown`.
    card.title = shown(presentation ? presentation->requesterLabel : grant.agentName);
    {
        // The conditional yields a temporary, whose life the reference extends to the end of the
        // block. Without a runtime context the platform is none, and the badge's name falls back
        // to the agent's name.
        const auto& platform =
            grant.agentRuntimeContext ? grant.agentRuntimeContext->platform() : std::optional<std::string>();
        card.platformBadge = CardPlatformBadge{
            AgentAttributionPresentation::clientSymbolName(platform),
            AgentAttributionPresentation::clientInitial(platform, grant.agentName),
            shown(AgentAttributionPresentation::clientDisplayName(platform).value_or(grant.agentName))};
    }
    // Only an active admission grant whose child has not ended counts down; other grants get the
    // plain expiry text.
    const bool countsDown =
        !childExit && status == AgentJITGrantStatus::active && presentation && presentation->isAdmissionGrant;
    // How long the status lasts stands under the status pill; the title's
    // lines say when the grant was last used and how its child ended.
    if (childExit) {
        // How the child ended takes precedence over the time left. "Killed" is compared with the
        // exact text from `admissionChildStateText`, so rewording it there would also drop the red
        // colour here.
        card.statusLine = *childExit;
        card.statusLineColor = *childExit == "Killed" ? ColorToken::destructive : ColorToken::textSecondary;
    } else if (countsDown) {
        // Clamped so that an end already passed reads as zero rather than a negative time. A grant
        // that ends at 1000 with `now` at 940 passes 60 to `countdownText`.
        const double left = std::max(
            platform::secondsSince1970(grant.expiresAt) - platform::secondsSince1970(context.now), 0.0);
        card.statusLine = "Access expires in " + countdownText(left);
        // Carries the moment of the end rather than the seconds left, so the value does not go
        // stale as the card stays on screen; the status line above is right only for
        // `context.now`.
        card.countdown = CardCountdown{"Access expires in", platform::secondsSince1970(grant.expiresAt)};
    } else {
        card.statusLine = agentGrantExpiryText(grant, status, context.now, context.calendar);
    }
    // Joining a list avoids a stray separator: both texts give two parts with " · " between them,
    // one stands alone, and none leaves the subtitle empty.
    std::vector<std::string> titleLines;
    if (lastUsed) {
        titleLines.push_back(*lastUsed);
    }
    if (childExit) {
        titleLines.push_back(*childExit);
    }
    card.subtitle = platform::text::joined(titleLines, " · ");
    card.badges.push_back({capitalizedStatusWord(status), accessStatusColor(status)});
    if (presentation) {
        card.badges.push_back({presentation->badgeLabel, ColorToken::brand});
    }
    card.ring = CardRing{agentGrantLifetimeFraction(grant, status, context.now), accessStatusColor(status)};
}

void addAgentGrantActions(CardDescription& card, const AgentJITGrant& grant, const GrantCardContext& context,
                          AgentJITGrantStatus status,
                          const std::optional<MCPAccessPresentation>& presentation) {
    const auto agent = shown(grant.agentName);
    // The ids are what comes back when a button is pressed, so they have to stay in step with the
    // code that handles card actions; titles can change freely.
    card.actions.push_back({.id = "activity",
                            .title = "Activity",
                            .accessibilityLabel = "Show activity for " + agent,
                            .leading = true,
                            .symbol = "list.bullet.rectangle"});
    const auto found = context.findingsByGrant.find(grant.id);
    if (found != context.findingsByGrant.end()) {
        // Only findings that need review count, so a grant that has findings but none of that kind
        // shows no flags button.
        const auto flags = findingsNeedingReview(found->second);
        if (!flags.empty()) {
            const auto count = static_cast<std::int64_t>(flags.size());
            // One flag reads "1 flag", three read "3 flags". The spoken label is built separately,
            // and the colour comes from the same filtered findings as the count.
            card.actions.push_back(
                {.id = "flags",
                 .title = count == 1 ? std::string("1 flag") : std::to_string(count) + " flags",
                 .help = "Show flags",
                 .accessibilityLabel = investigationFlagCountText(count),
                 .leading = true,
                 .color = findingSeverityColor(flags),
                 .accessibilityHint = "Opens this grant's flags"});
        }
    }
    // Renewing is offered only while the admission is active. Once it expires or is revoked this
    // button disappears, whereas Revoke below stays in its place, disabled.
    if (status == AgentJITGrantStatus::active && presentation && presentation->isAdmissionGrant) {
        card.actions.push_back({.id = "renew",
                                .title = "Renew admission",
                                .help = "Extend this admission. The wrapped MCP server keeps running.",
                                .accessibilityLabel = "Renew MCP admission for " + agent,
                                .symbol = "arrow.clockwise"});
    }
    card.actions.push_back({.id = "revoke",
                            .title = "Revoke",
                            .destructive = true,
                            .accessibilityLabel = "Revoke " + agent + " access",
                            .enabled = status == AgentJITGrantStatus::active,
                            .symbol = "xmark.circle"});
}

void addAgentGrantDetails(CardDescription& card, const AgentJITGrant& grant, const GrantCardContext& context,
                          const std::optional<MCPAccessPresentation>& presentation,
                          const std::vector<AgentCommandEvent>& events) {
    // Who the agent said it was, which of its sub-agents used the grant and
    // which its session started, before the grant's own rows.
    if (const auto attribution =
            AgentAttributionPresentation::compactAttributionText(grant.agentRuntimeContext)) {
        addPlainLine(card, shown(*attribution), ColorToken::textSecondary, 2);
        // The help's text is the line just added, as shown, and its index is that line's, so this
        // has to follow `addPlainLine` directly.
        card.detailHelps.push_back({card.detailLines.size() - 1, card.detailLines.back(),
                                    std::string(AgentAttributionPresentation::hookReportedNote)});
    }
    // A null pointer means that there are no records to consult. The line is then left out, which
    // says nothing about whether the grant was used; the lineage line below works the same way.
    if (context.auditRecords != nullptr) {
        if (const auto usedBy = agentGrantUsedByText(grant, *context.auditRecords, events)) {
            addPlainLine(card, shown(*usedBy), ColorToken::textSecondary, 2);
        }
    }
    if (context.lineageRecords != nullptr) {
        if (const auto lineage = grantProcessLineageText(grant, *context.lineageRecords, context.timeZone)) {
            addPlainLine(card, shown(*lineage));
        }
    }
    const auto& scope = grant.callerFingerprint.sessionScope;
    // Asked once and used for both the terminal's text and its colour, so the two cannot describe
    // different answers if the terminal closes in between.
    const auto liveness = context.liveness(scope);
    addDetail(card, "Scope", agentGrantScopeText(grant));
    addDetail(card, "Terminal", agentGrantTerminalText(terminalOfScope(scope), liveness),
              terminalValueColor(liveness));
    addWants(card, requestedItemsForDisplay(grant));
    if (grant.environmentScope) {
        addDetail(card, "Environment", shown(environmentScopeText(*grant.environmentScope)));
    }
    addDetail(card, "Source", approvalSourceLabel(grant.approvedBy));
    // These rows exist only for MCP grants. The call row is added only when the presentation has
    // an invocation label, while transport and instance always appear together.
    if (presentation) {
        addDetail(card, "Transport", presentation->badgeLabel);
        addDetail(card, "Instance", presentation->instanceLabel);
        if (presentation->invocationLabel) {
            addDetail(card, "Call", *presentation->invocationLabel);
        }
    }
    // A directory of blanks counts as none and adds no row. The trimmed text is what is shown,
    // under "Workspace" for an MCP grant and "Path" for any other.
    if (const auto& directory = grant.callerFingerprint.workingDirectory;
        directory && !platform::text::trimWhitespace(*directory).empty()) {
        addDetail(card, presentation ? "Workspace" : "Path",
                  shown(platform::text::trimWhitespace(*directory)));
    }
    // The pointer is null when the scope is not a folder, so it is tested before its kind. The
    // warning and its "Open Vault" button are added together, for a root scope that is more than
    // an admission.
    const auto* folder = grant.resourceScope.folder();
    if (folder && folder->kind() == AgentJITFolderScope::Kind::root && !isAdmissionOnly(grant)) {
        addPlainLine(
            card,
            "Root may contain unrelated items. Move project secrets into a folder for tighter agent access.",
            ColorToken::warning, 2);
        card.actions.push_back({.id = "open-vault",
                                .title = "Open Vault",
                                .help = "Open Vault to move project secrets into a folder",
                                .leading = true});
    }
}

} // namespace

// Status, presentation and the grant's events are worked out once and handed to the three helpers,
// so that pill, ring and buttons agree. The header must be given the child's exit, which in turn
// needs the filtered events, so the filtering comes first.
CardDescription agentGrantCard(const AgentJITGrant& grant, const GrantCardContext& context) {
    const auto status = grant.status(context.now);
    const auto presentation = MCPAccessPresentation::make(grant);
    std::vector<AgentCommandEvent> events;
    for (const auto& event : context.commandEvents) {
        if (event.agentJITGrantID == grant.id) {
            events.push_back(event);
        }
    }
    const auto childExit = admissionChildStateText(grant, events);
    const auto lastUsed = lastUseText(grant);

    CardDescription card;
    // The id is the list row's own, so an action reported with the card's id leads back to the row
    // it came from.
    card.id = AgentGrantListItem::grant(grant).id;
    addAgentGrantHeader(card, grant, context, status, presentation, childExit, lastUsed);
    // Runs before the details, which may append "Open Vault"; the actions therefore stand in the
    // order Activity, flags, Renew, Revoke, Open Vault, with those that do not apply left out.
    addAgentGrantActions(card, grant, context, status, presentation);
    addAgentGrantDetails(card, grant, context, presentation, events);
    card.accessibilityLabel =
        "Grant status " +
        agentGrantStatusSummary(grant, status, context.now, context.calendar, lastUsed, childExit);
    // The wants are read out after the status, since the visible ones may be folded away. A grant
    // without wants keeps the status alone.
    if (const auto wants = agentGrantWantsText(grant)) {
        card.accessibilityLabel += ". " + untrustedDisplayText(*wants, 400);
    }
    return card;
}

// Collects the tool calls that belong to the grant, sorts them, and then derives the last
// activity, the count and the list from that one sequence.
CardDescription httpGrantCard(const MCPHTTPGrantSummary& grant, const GrantCardContext& context) {
    const auto status = grant.status(context.now);
    const auto& binding = grant.principal.binding;
    CardDescription card;
    card.id = AgentGrantListItem::httpGrant(grant).id;
    card.symbol = "network";
    card.symbolColor = accessStatusColor(status);
    card.title = filledFormat(
        "%@ admitted %@", {std::string(displayName(binding.client)), shown(binding.identity.upstreamName)});
    card.subtitle =
        "Approval covers the configured client association and HTTP endpoint. The client label does "
        "not verify the originating executable.";
    card.badges.push_back({capitalizedStatusWord(status), accessStatusColor(status)});
    // Holds pointers into `context.commandEvents`, which saves copying events but means that the
    // context must not change while the card is built.
    std::vector<const AgentCommandEvent*> events;
    for (const auto& event : context.commandEvents) {
        // An event can name the grant in its own grant id or in its list of proxy grants. One that
        // does both is still added once, so the count stays right.
        const bool named = event.mcpProxyGrantIDs &&
                           std::find(event.mcpProxyGrantIDs->begin(), event.mcpProxyGrantIDs->end(),
                                     grant.id) != event.mcpProxyGrantIDs->end();
        if (event.agentJITGrantID == grant.id || named) {
            events.push_back(&event);
        }
    }
    // Everything below relies on this order: the first event supplies "Last activity", and the
    // list keeps the first 50 as the latest ones.
    std::stable_sort(events.begin(), events.end(),
                     [](const auto* a, const auto* b) { return admissionGrantCallEventOrder(*a, *b); });
    addDetail(card, "Transport", "Streamable HTTP");
    addDetail(card, "Workspace", shown(binding.identity.workspacePath));
    // The approval time is optional and has a fallback text, while the expiry is always present.
    addDetail(card, "Approved",
              grant.createdAt ? abbreviatedStandardDateTime(*grant.createdAt) : "Not recorded");
    addDetail(card, "Expires", abbreviatedStandardDateTime(grant.expiresAt));
    if (grant.revokedAt) {
        addDetail(card, "Revoked", abbreviatedStandardDateTime(*grant.revokedAt));
    }
    addDetail(card, "Last activity",
              events.empty() ? "Not recorded" : abbreviatedStandardDateTime(events.front()->recordedAt));
    addDetail(card, "Session", shown(grant.sessionID));
    std::vector<std::string> labels;
    for (const auto& label : grant.credentialLabels) {
        labels.push_back(shown(label));
    }
    addDetail(card, "Credentials", labels.empty() ? "None" : platform::text::joined(labels, ", "));
    // From here on lines are added without styles, so they have to stay after the styled rows: a
    // row added later through `addDetail` would put its style at the index of one of these lines.
    // The number is the full total, not the number of lines listed.
    card.detailLines.push_back(filledFormat("Activity (%lld)", {std::to_string(events.size())}));
    if (events.empty()) {
        card.detailLines.push_back("No retained tool-call evidence for this grant.");
    }
    // With 73 events the heading says 73, 50 lines follow and the closing note appears; with
    // exactly 50 all are listed and there is no note.
    for (std::size_t index = 0; index < events.size() && index < 50; ++index) {
        card.detailLines.push_back(abbreviatedStandardDateTime(events[index]->recordedAt) + "  " +
                                   shown(mcpToolName(*events[index]).value_or("MCP request")) + "  " +
                                   mcpCallOutcomeText(*events[index]));
    }
    if (events.size() > 50) {
        card.detailLines.push_back("Showing the latest 50 activity records.");
    }
    card.actions.push_back({.id = "revoke",
                            .title = "Revoke",
                            .destructive = true,
                            .accessibilityLabel = filledFormat("Revoke HTTP access for %@",
                                                               {shown(binding.identity.upstreamName)}),
                            .enabled = status == AgentJITGrantStatus::active,
                            .symbol = "xmark.circle"});
    card.accessibilityLabel = card.title;
    return card;
}

namespace {

// An SSH card's lines under its key and destination, each whole on as many
// rows as it needs, then the "Details" fold over the identifiers and
// fingerprints in the small monospaced font, closed at first.
class SSHCardLines {
public:
    // Keeps a reference to the card, which must outlive this object. Call `line` for each visible
    // line first and `details` once at the end: it builds the spoken hint from the lines gathered
    // so far, and a later line would land after the folded ones and be missing from the hint.
    explicit SSHCardLines(CardDescription& card) : card_(card) { card_.detailsAlwaysShown = true; }

    void line(std::string text) {
        CardLineStyle style;
        style.font = Typography::caption;
        style.color = ColorToken::textSecondary;
        style.maxLines = 0;
        // The first line needs no gap of its own; each later one is set off from the line before
        // it.
        style.spacingAbove = card_.detailLines.empty() ? 0 : DesignSystem::Spacing::xs;
        // Copied before the text is moved into the card; after the move there would be nothing
        // reliable left to speak.
        spoken_.push_back(text);
        card_.detailLines.push_back(std::move(text));
        card_.lineStyles.push_back(std::move(style));
    }

    void details(std::vector<std::string> lines) {
        CardLineStyle toggle;
        toggle.font = Typography::caption;
        toggle.color = ColorToken::textPrimary;
        toggle.spacingAbove = DesignSystem::Spacing::xs;
        CardDetailFold fold{.id = "details",
                            .line = card_.detailLines.size(),
                            .expandedLines = lines.size(),
                            .accessibilityLabel = "Details",
                            .collapsedValue = "Collapsed",
                            .expandedValue = "Expanded"};
        card_.detailLines.emplace_back("Details");
        card_.lineStyles.push_back(std::move(toggle));
        for (auto& text : lines) {
            CardLineStyle style;
            style.font = Typography::monoCaption;
            style.color = ColorToken::textSecondary;
            style.maxLines = 0;
            style.spacingAbove = 3;
            card_.detailLines.push_back(std::move(text));
            card_.lineStyles.push_back(std::move(style));
        }
        card_.detailFolds.push_back(std::move(fold));
        // The lines are read with the card, as they stand on it.
        card_.accessibilityHint = platform::text::joined(spoken_, ". ");
    }

private:
    CardDescription& card_;
    std::vector<std::string> spoken_;
};

} // namespace

CardDescription sshPendingCard(const SSHJITPendingRequest& request, const GrantCardContext& context) {
    CardDescription card;
    card.id = AgentGrantListItem::sshPending(request).id;
    card.symbol = "hourglass";
    card.symbolColor = ColorToken::warning;
    card.title = shown(request.keyName);
    card.subtitle = shown(request.destination.username) + "@" + shown(request.destination.hostLabel);
    SSHCardLines lines(card);
    lines.line("Waiting for SSH approval · " + shown(request.caller.displayName));
    lines.line(sshPendingDurationText(request));
    if (request.observedOperation) {
        lines.line(shown(*request.observedOperation));
    }
    lines.details({scopeLine(request.caller), "Request: " + request.id.uppercaseString(),
                   "Key fingerprint: " + fingerprintText(request.publicKeyFingerprint),
                   "Host fingerprint: " + fingerprintText(request.destination.hostKeyFingerprint),
                   "Expires " + defaultDateTime(request.expiresAt)});
    // While a cancellation is under way the button is gone, so the request cannot be cancelled
    // twice from the card. An SSH grant being revoked keeps its button instead, disabled.
    if (!context.cancellingSSHRequestIDs.contains(request.id)) {
        card.actions = {{.id = "cancel", .title = "Cancel", .destructive = true, .inHeader = true}};
    }
    card.accessibilityLabel = "Pending SSH request " + card.title;
    return card;
}

CardDescription sshGrantCard(const SSHJITGrant& grant, const GrantCardContext& context) {
    const auto status = grant.status(context.now);
    CardDescription card;
    card.id = AgentGrantListItem::sshGrant(grant).id;
    card.symbol = "key.horizontal.fill";
    // The symbol keeps the brand colour whatever the status; the status is told in words in the
    // first line.
    card.symbolColor = ColorToken::brand;
    card.title = shown(grant.keyName);
    card.subtitle = shown(grant.destination.username) + "@" + shown(grant.destination.hostLabel);
    SSHCardLines lines(card);
    lines.line(shown(grant.caller.displayName) + " · " +
               sshGrantStatusText(grant, status, context.now, context.calendar));
    lines.line(sshGrantApprovalText(grant));
    if (grant.observedOperation) {
        lines.line(shown(*grant.observedOperation));
    }
    std::vector<std::string> details{
        scopeLine(grant.caller),
        "Grant: " + grant.id.uppercaseString() + " · Request: " + grant.approvalID.uppercaseString(),
        "Key fingerprint: " + fingerprintText(grant.publicKeyFingerprint),
        "Host fingerprint: " + fingerprintText(grant.destination.hostKeyFingerprint),
        "Approved until " + defaultDateTime(grant.approvedExpiresAt) + " · effective until " +
            defaultDateTime(grant.effectiveExpiresAt)};
    // Each test guards the next: the grant has records, the list is not empty, and its last record
    // carries SSH data. The list has to run from oldest to newest for `back` to be the last event.
    // If that record has no SSH data the line is left out, and earlier records are not searched.
    if (const auto found = context.sshAuditRecordsByGrantID.find(grant.id);
        found != context.sshAuditRecordsByGrantID.end() && !found->second.empty() &&
        found->second.back().sshJIT) {
        const auto& last = *found->second.back().sshJIT;
        std::string line = "Last event: " + std::string(rawValue(last.event));
        if (last.reasonCode) {
            line += " · " + std::string(rawValue(*last.reasonCode));
        }
        details.push_back(std::move(line));
    }
    lines.details(std::move(details));
    if (status == SSHJITGrantStatus::active) {
        // While the revocation runs the button stays, retitled and disabled, so a second press
        // cannot start another. A grant that is no longer active has no button.
        const bool revoking = context.revokingSSHGrantIDs.contains(grant.id);
        card.actions = {{.id = "revoke",
                         .title = revoking ? "Revoking…" : "Revoke",
                         .destructive = true,
                         .enabled = !revoking,
                         .inHeader = true}};
    }
    card.accessibilityLabel = "SSH grant " + card.title;
    return card;
}

// Takes no context, since a finished attempt does not change with the time, and offers no actions.
CardDescription sshAttemptCard(const SSHJITTerminalAttempt& attempt) {
    CardDescription card;
    card.id = AgentGrantListItem::sshAttempt(attempt).id;
    // Only a delivered signature earns the seal and the success colour; every other outcome,
    // whatever its cause, gets the neutral clock, and the "Execution" line tells them apart.
    const bool delivered = attempt.execution == SSHJITTerminalExecution::signatureDelivered;
    card.symbol = delivered ? "checkmark.seal.fill" : "clock.arrow.circlepath";
    card.symbolColor = delivered ? ColorToken::success : ColorToken::textSecondary;
    card.title = shown(attempt.keyName);
    card.subtitle = shown(attempt.destination.username) + "@" + shown(attempt.destination.hostLabel);
    SSHCardLines lines(card);
    lines.line(shown(attempt.caller.displayName) + " · " + defaultDateTime(attempt.completedAt));
    lines.line("Decision: " + sshTerminalDecisionText(attempt));
    lines.line("Execution: " + sshTerminalExecutionText(attempt.execution));
    if (attempt.observedOperation) {
        lines.line(shown(*attempt.observedOperation));
    }
    std::vector<std::string> details{scopeLine(attempt.caller), "Request: " + attempt.id.uppercaseString()};
    // Optional for an attempt, unlike for a request or grant, so the line appears only when the
    // fingerprint was recorded.
    if (attempt.publicKeyFingerprint) {
        details.push_back("Key fingerprint: " + fingerprintText(*attempt.publicKeyFingerprint));
    }
    details.push_back("Host fingerprint: " + fingerprintText(attempt.destination.hostKeyFingerprint));
    std::string last = "Last event: " + std::string(rawValue(attempt.latestEvent));
    if (attempt.reasonCode) {
        last += " · " + std::string(rawValue(*attempt.reasonCode));
    }
    details.push_back(std::move(last));
    lines.details(std::move(details));
    card.accessibilityLabel = "SSH attempt " + card.title;
    return card;
}

// Expects a live session: the "Active" badge and the enabled Revoke button are set without looking
// at the expiry, so the caller has to leave out ended sessions.
CardDescription directCLISessionCard(const BridgeActiveSession& session, const GrantCardContext& context) {
    CardDescription card;
    card.id = "cli-session:" + session.id();
    card.symbol = "person.crop.circle";
    card.symbolColor = ColorToken::success;
    card.title = directCLISessionTitle(session);
    card.subtitle = "Expires " + compactDateTimeLabel(session.expiresAt, context.now, context.calendar);
    card.badges = {{.text = "Active", .color = ColorToken::success, .bare = true}};
    addDetail(card, "Scope", directCLISessionScopeText(session));
    // Kept in a variable because the preview repeats the same terminal text as the row.
    const auto terminal = terminalStatusText(terminalOfScope(session.scope), context.liveness(session.scope));
    addDetail(card, "Terminal", terminal, terminalValueColor(context.liveness(session.scope)));
    if (session.environmentScope) {
        addDetail(card, "Environment", shown(environmentScopeText(*session.environmentScope)));
    }
    if (session.approvedBy) {
        addDetail(card, "Source", approvalSourceLabel(*session.approvedBy));
    }
    if (session.workingDirectory) {
        addDetail(card, "Path", shown(*session.workingDirectory));
    }
    addWants(card, directCLISessionRequestedItems(session));
    card.actions = {{.id = "revoke", .title = "Revoke", .destructive = true, .symbol = "xmark.circle"}};
    card.preview = directCLISessionPreviewText(session, terminal);
    card.accessibilityLabel = "Revoke direct CLI session";
    return card;
}

// `group` must not be empty, since its first record is read at once. Title, time, environment,
// source and workspace come from that record alone, while scope, items and preview cover the whole
// group, so records that differ in the former do not belong in one group.
CardDescription directCLIActivityCard(const std::vector<BridgeAuditRecord>& group,
                                      const std::vector<AgentJITGrantItemReference>& knownVaultItems) {
    const auto& first = group.front();
    CardDescription card;
    // The timestamp is a double, which `to_string` writes with six decimals: 1000.5 gives
    // "cli-activity:1000.500000". The prefix keeps these ids apart from those of the session
    // cards.
    card.id = "cli-activity:" + std::to_string(platform::secondsSince1970(first.timestamp));
    card.symbol = "clock.arrow.circlepath";
    card.symbolColor = ColorToken::textSecondary;
    card.title = shown(directCLIActivityTitle(first));
    card.subtitle = platform::text::formatDate(platform::secondsSince1970(first.timestamp), "yMMMdjmm");
    addDetail(card, "Scope", shown(directCLIActivityScopeText(group, knownVaultItems)));
    if (first.environmentScope) {
        addDetail(card, "Environment", shown(environmentScopeText(*first.environmentScope)));
    }
    addDetail(card, "Source", approvalSourceLabel(first.approvedBy));
    if (first.workspaceContext) {
        addDetail(card, "Workspace", shown(first.workspaceContext->displayLabel()));
    }
    // Scope, items and preview are all given the same `knownVaultItems`, so that they describe the
    // group's items from the same list. No action is added, because past activity leaves nothing
    // to revoke.
    addWants(card, directCLIActivityItems(group, knownVaultItems));
    card.preview = directCLIActivityPreviewText(group, knownVaultItems);
    card.accessibilityLabel = "Direct CLI activity " + card.title;
    return card;
}

} // namespace quorvel
