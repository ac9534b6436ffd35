/*
 * Builds the display texts for agent grants, direct CLI sessions and groups of audit records:
 * scope, terminal, expiry, wanted items and multi-line previews. Item references and audit records
 * are first turned into BridgeApprovalRequestedItem values, which the wants texts and previews
 * then format through requestedItemLine and requestedItemsSummary. Nothing changeable is kept
 * between calls: the time, the calendar and the terminal liveness come in as arguments, so texts
 * shown together agree when they are given the same values. The one argument changed in place is
 * the `seen` set, through which auditRequestedItem drops repeats across a group.
 */
#include "KeysteadUI/AccessCenter/Models/AccessGrantLabels.hpp"

#include "KeysteadUI/AccessCenter/Models/AccessCenterSupport.hpp"
#include "KeysteadUI/Kit/Models/BrowseTexts.hpp"

#include "KeysteadTerms/Vault/VaultItemKind.hpp"
#include "KeysteadWire/Envelope/BridgeRequestDescription.hpp"

#include "Platform/Text/DateFormat.hpp"
#include "Platform/Text/Text.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <map>

namespace quorvel {

namespace {

using platform::text::joined;

// The medium date and the short time.
std::string abbreviatedDateTime(platform::Date date) {
    return platform::text::formatDate(platform::secondsSince1970(date), "yMMMdjmm");
}

// The first user-perceived character upper-cased, the rest as given.
std::string firstUppercased(std::string_view text) {
    // The head is the byte length of a whole grapheme, so a letter such as "é" is upper-cased as
    // one and not cut inside its UTF-8 bytes.
    const auto head = platform::text::graphemePrefixLength(text, 1);
    return platform::text::uppercased(text.substr(0, head)) + std::string(text.substr(head));
}

// Each blank-separated word with its first letter upper case and the
// others lower case.
std::string capitalizedWords(std::string_view text) {
    std::string result;
    std::string word;
    // Lower-cases the whole word before raising its first letter, so "LIST" becomes "List". The
    // empty check lets runs of blanks pass through unchanged.
    const auto flush = [&] {
        if (!word.empty()) {
            result += firstUppercased(platform::text::lowercased(word));
            word.clear();
        }
    };
    // Going byte by byte is fine for UTF-8, since a blank, tab or newline byte never occurs inside
    // a longer character.
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n') {
            flush();
            result += c;
        } else {
            word += c;
        }
    }
    // The last word has no blank after it to trigger a flush; without this call "list" would come
    // back empty.
    flush();
    return result;
}

std::vector<std::string> itemLines(const std::vector<BridgeApprovalRequestedItem>& items) {
    std::vector<std::string> lines;
    for (const auto& item : items) {
        lines.push_back(requestedItemLine(item));
    }
    return lines;
}

} // namespace

// The switch has no default, so a compiler can warn about an enumerator that isn't handled. The
// return after it covers a value outside the enumerators.
std::string_view livenessWord(TerminalLiveness liveness) noexcept {
    switch (liveness) {
    case TerminalLiveness::active:
        return "Active";
    case TerminalLiveness::closed:
        return "Closed";
    case TerminalLiveness::unknown:
        return "Unknown";
    }
    return "Unknown";
}

// A known type word gets its kind's title. The lookup takes the key untrimmed; only when no kind
// matches is the key trimmed and shown with its first letter raised. A blank key reads "Vault
// item".
std::string requestedItemTypeLabel(std::string_view key) {
    if (const VaultItemKind* kind = vaultItemKindOfTypeWord(key)) {
        return std::string(kind->singularTitle);
    }
    const auto trimmed = platform::text::trimWhitespace(key);
    return trimmed.empty() ? std::string("Vault item") : firstUppercased(trimmed);
}

std::vector<BridgeApprovalRequestedItem>
requestedItemsForDisplay(const std::vector<AgentJITGrantItemReference>& references) {
    std::vector<BridgeApprovalRequestedItem> items;
    for (const auto& reference : references) {
        // The reference's id travels along here as a parsed Uuid; directCLISessionRequestedItems
        // and auditRequestedItem leave that field empty.
        items.push_back({requestedItemTypeLabel(reference.type), reference.name, reference.folderPath,
                         platform::Uuid::parse(reference.id)});
    }
    return items;
}

std::vector<BridgeApprovalRequestedItem> requestedItemsForDisplay(const AgentJITGrant& grant) {
    return requestedItemsForDisplay(grant.requestedItems);
}

// The key serves both to tell repeats apart and to match a known item's type in
// auditRequestedItem, so it has to stay in the vocabulary of the type words. The code read is
// tested first, so it gets its own key and not an item's type word. An SSH signature counts as its
// key only with keyItsSignedWith; otherwise, like a command that reads no item type, it falls back
// to the command's raw value.
std::string auditItemKindKey(BridgeRequestType command, AuditSignatureKind signature) {
    const BridgeRequestRead read = bridgeRequestDescription(command).read;
    if (read == BridgeRequestRead::otpCode) {
        return "otp";
    }
    if (const auto type = vaultItemTypeRead(read);
        type &&
        (read != BridgeRequestRead::sshSignature || signature == AuditSignatureKind::keyItsSignedWith)) {
        return std::string(vaultItemKind(*type).typeWord);
    }
    return std::string(rawValue(command));
}

std::optional<BridgeApprovalRequestedItem>
auditRequestedItem(const BridgeAuditRecord& record, std::set<std::string>& seen,
                   const std::vector<AgentJITGrantItemReference>& knownVaultItems) {
    const auto kind = auditItemKindKey(record.command);
    // The insert both tests and records the item, so one set must be passed along for the whole
    // group. Ids that differ only in case count once, while the same id under another kind is a
    // separate item. An empty result here means a repeat, not a failure.
    if (!seen.insert(kind + ":" + platform::text::lowercased(record.itemId)).second) {
        return std::nullopt;
    }
    std::optional<std::string> folder;
    // Audit records supply no folder here, so it is taken from the first known item of the same
    // kind and id. An item that isn't known keeps no folder and is still listed.
    for (const auto& known : knownVaultItems) {
        if (known.type == kind && platform::text::equalsIgnoringCase(known.id, record.itemId)) {
            folder = known.folderPath;
            break;
        }
    }
    return BridgeApprovalRequestedItem{requestedItemTypeLabel(kind), record.itemName.value_or(record.itemId),
                                       folder, std::nullopt};
}

std::string agentJITCapabilityListText(const std::set<AgentJITCapability>& capabilities) {
    std::vector<std::string> names;
    // This list fixes the order of the names whatever the set's own order is. A capability must be
    // named here to appear in the text.
    for (const auto capability :
         {AgentJITCapability::exec, AgentJITCapability::list, AgentJITCapability::mcpAdmission}) {
        if (capabilities.contains(capability)) {
            names.emplace_back(rawValue(capability));
        }
    }
    return joined(names, ", ");
}

// No items give no text, and one item gives its line alone. Three items give "Wants: 3 items
// (summary). first. second. third", with the brackets left out when there is no summary.
std::optional<std::string> agentGrantWantsText(const AgentJITGrant& grant) {
    const auto items = requestedItemsForDisplay(grant);
    if (items.empty()) {
        return std::nullopt;
    }
    if (items.size() == 1) {
        return "Wants: " + requestedItemLine(items.front());
    }
    std::string text = "Wants: " + std::to_string(items.size()) + " items";
    if (const auto summary = requestedItemsSummary(items); summary && !summary->empty()) {
        text += " (" + *summary + ")";
    }
    return text + ". " + joined(itemLines(items), ". ");
}

std::optional<std::string> sessionPathText(const std::optional<std::string>& workingDirectory) {
    if (!workingDirectory) {
        return std::nullopt;
    }
    // A path of nothing but blanks counts as none, so the label never stands without a value.
    const auto trimmed = platform::text::trimWhitespace(*workingDirectory);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return "Session path: " + trimmed;
}

std::optional<std::string> grantDetailHelpText(std::string_view label) {
    // The keys are matched exactly, case included, so a label changed where it is shown must
    // change here too or its help disappears. Both views point at literals, which live as long as
    // the program.
    static const std::map<std::string_view, std::string_view> help = {
        {"Scope", "Which vault items this access covers."},
        {"Terminal", "The terminal session this access is tied to, and whether that session is still open."},
        {"Environment", "The workspace environment this access is limited to."},
        {"Source", "How this access was approved, for example by you or by a key policy."},
        {"Transport", "How the agent reached Quorvel: Quorvel MCP, the MCP proxy, or MCP admission."},
        {"Instance", "Short ID of the MCP server session that holds this access."},
        {"Session", "ID of the MCP session that holds this access."},
        {"Path", "Working directory of the process that asked for access."},
    };
    if (const auto found = help.find(label); found != help.end()) {
        return std::string(found->second);
    }
    return std::nullopt;
}

// Below two items there is nothing to unfold, so the button has no text and visibleLines shows a
// single item directly.
std::string GrantWantsRow::buttonText() const {
    return items.size() < 2 ? std::string() : std::to_string(items.size()) + " items";
}

std::optional<std::string> GrantWantsRow::collapsedSummary() const {
    // The summary stands in for the item lines only while the row is folded; once expanded,
    // visibleLines lists them instead.
    return items.size() < 2 || expanded ? std::nullopt : requestedItemsSummary(items);
}

// Says in one string what the button, the summary and the lines show apart: the item's own line
// for one item, "3 items, expanded" when unfolded, and the count with the summary when folded.
std::string GrantWantsRow::accessibilityValue() const {
    if (items.size() < 2) {
        return items.empty() ? std::string() : requestedItemLine(items.front());
    }
    if (expanded) {
        return std::to_string(items.size()) + " items, expanded";
    }
    std::string value = std::to_string(items.size()) + " items";
    if (const auto summary = requestedItemsSummary(items)) {
        value += ", " + *summary;
    }
    return value;
}

std::vector<std::string> GrantWantsRow::visibleLines() const {
    // A single item is shown whatever `expanded` says, since the row then has no button text to
    // unfold it with.
    if (items.size() == 1 || expanded) {
        return itemLines(items);
    }
    return {};
}

std::string agentGrantScopeText(const AgentJITGrant& grant) {
    // The whole set is compared, so a grant that has another capability besides admission goes on
    // to the usual scope text.
    if (grant.capabilities == std::set{AgentJITCapability::mcpAdmission}) {
        return "Local MCP server admission only";
    }
    std::string scope;
    if (const auto* items = grant.resourceScope.items()) {
        const auto count = items->size();
        scope = count == 1 ? std::string("1 item") : std::to_string(count) + " items";
        // The folders come from the requested items, while the count above comes from the scope.
        // Paths are normalized first so that spellings of one folder count once, and items without
        // a folder share one empty entry that counts as well: one item in "Work" and one in no
        // folder give "2 items across 2 folders".
        std::set<std::optional<std::string>> folders;
        for (const auto& item : grant.requestedItems) {
            folders.insert(item.folderPath ? normalizedFolderPath(*item.folderPath) : std::nullopt);
        }
        if (folders.size() >= 2) {
            scope += " across " + std::to_string(folders.size()) + " folders";
        }
    } else {
        const auto* folder = grant.resourceScope.folder();
        // The null and root tests must come before the path is dereferenced; the path is read only
        // for a folder scope that isn't the root.
        scope = !folder || folder->kind() == AgentJITFolderScope::Kind::root
                    ? std::string("Root")
                    : normalizedFolderPath(*folder->path).value_or("");
    }
    return agentJITCapabilityListText(grant.capabilities) + " · " + scope;
}

std::string agentGrantTerminalText(const std::optional<std::string>& terminalIdentifier,
                                   TerminalLiveness liveness) {
    if (!terminalIdentifier) {
        return "Unknown";
    }
    return *terminalIdentifier + " · " + std::string(livenessWord(liveness));
}

// The share of the lifetime still left, from 1 down to 0: a 60-minute grant with 15 minutes to go
// gives 0.25. A status other than active gives 0 whatever the dates say.
double agentGrantLifetimeFraction(const AgentJITGrant& grant, AgentJITGrantStatus status,
                                  platform::Date now) {
    if (status != AgentJITGrantStatus::active) {
        return 0;
    }
    const double expires = platform::secondsSince1970(grant.expiresAt);
    const double total = expires - platform::secondsSince1970(grant.createdAt);
    // Guards the division below: an active grant whose expiry isn't after its creation reads as
    // full.
    if (total <= 0) {
        return 1;
    }
    // The inner max holds the result at 0 once the expiry has passed; the outer min holds it at 1
    // when `now` lies before the creation, as after a clock change.
    return std::min(std::max(expires - platform::secondsSince1970(now), 0.0) / total, 1.0);
}

std::string agentGrantExpiryText(const AgentJITGrant& grant, AgentJITGrantStatus status, platform::Date now,
                                 const InsightCalendar& calendar) {
    const auto when = compactDateTimeLabel(grant.expiresAt, now, calendar);
    switch (status) {
    case AgentJITGrantStatus::active:
        return "expires " + when;
    case AgentJITGrantStatus::expired:
        return "expired " + when;
    case AgentJITGrantStatus::revoked:
        // The date of a revoked grant is the expiry it would have had, not the time of the
        // revocation, hence "was".
        return "revoked · was " + when;
    }
    return "expired " + when;
}

std::string capitalizedStatusWord(AgentJITGrantStatus status) {
    return firstUppercased(rawValue(status));
}

std::string agentGrantStatusSummary(const AgentJITGrant& grant, AgentJITGrantStatus status,
                                    platform::Date now, const InsightCalendar& calendar,
                                    const std::optional<std::string>& lastUsedText,
                                    const std::optional<std::string>& childExitText) {
    std::string text =
        capitalizedStatusWord(status) + " · " + agentGrantExpiryText(grant, status, now, calendar);
    // Absent parts are skipped together with their separator, so the text never ends in a stray
    // dot.
    for (const auto& part : {lastUsedText, childExitText}) {
        if (part) {
            text += " · " + *part;
        }
    }
    return text;
}

// Fills the placeholders from left to right in one pass: "%lld in %@" with "3" and "Work" gives "3
// in Work". Inserted values aren't scanned again, so a "%@" inside a value stays as it is.
// Placeholders beyond the last value remain in the text, and surplus values are ignored.
std::string filledFormat(std::string_view format, const std::vector<std::string>& values) {
    std::string text;
    std::size_t next = 0;
    for (std::size_t at = 0; at < format.size();) {
        // substr shortens its count at the end of the format, so a lone "%" there is compared
        // without reading past it and is copied as text.
        const bool object = format.substr(at, 2) == "%@";
        const bool number = format.substr(at, 4) == "%lld";
        if ((object || number) && next < values.size()) {
            text += values[next++];
            at += object ? 2 : 4;
        } else {
            text += format[at++];
        }
    }
    return text;
}

std::string environmentScopeText(const EnvironmentAccessScope& scope) {
    // The environment is dereferenced unchecked, which relies on a scope that isn't default-only
    // naming one.
    return scope.isDefaultOnly() ? std::string("Default environment") : *scope.requestedEnvironment();
}

std::string directCLISessionScopeText(const BridgeActiveSession& session) {
    std::vector<std::string> names;
    // The names keep the session's own order, unlike agentJITCapabilityListText, which puts them
    // in a fixed one.
    for (const auto capability : session.capabilities) {
        names.emplace_back(rawValue(capability));
    }
    std::string text = names.empty() ? std::string("CLI session") : joined(names, ", ");
    if (!session.requestedItems.empty()) {
        text += " · " + pluralizedCount(static_cast<std::int64_t>(session.requestedItems.size()), "item");
    }
    return text;
}

std::string terminalStatusText(const std::optional<std::string>& terminalIdentifier,
                               TerminalLiveness liveness) {
    if (!terminalIdentifier) {
        return "Terminal: Unknown";
    }
    return "Terminal: " + *terminalIdentifier + " - " + std::string(livenessWord(liveness));
}

std::vector<BridgeApprovalRequestedItem> directCLISessionRequestedItems(const BridgeActiveSession& session) {
    std::vector<BridgeApprovalRequestedItem> items;
    for (const auto& reference : session.requestedItems) {
        items.push_back(
            {requestedItemTypeLabel(reference.type), reference.name, reference.folderPath, std::nullopt});
    }
    return items;
}

std::string directCLISessionTitle(const BridgeActiveSession& session) {
    // The process name goes through untrustedDisplayText and is not shown raw; the preview gets it
    // from here in that form.
    return session.origin ? untrustedDisplayText(session.origin->processName)
                          : std::string("Direct CLI session");
}

// The title, scope, terminal status and expiry are always present, and the lines between appear
// only when the session has the value. `terminalStatus` is added as a finished line, so it must
// bring its own label, as the result of terminalStatusText does.
std::string directCLISessionPreviewText(const BridgeActiveSession& session,
                                        const std::string& terminalStatus) {
    std::vector<std::string> lines = {directCLISessionTitle(session),
                                      "Scope: " + directCLISessionScopeText(session), terminalStatus};
    if (const auto items = directCLISessionRequestedItems(session); !items.empty()) {
        lines.push_back("Wants: " + joined(itemLines(items), ", "));
    }
    if (session.environmentScope) {
        lines.push_back("Environment: " + environmentScopeText(*session.environmentScope));
    }
    if (session.approvedBy) {
        lines.push_back("Source: " + approvalSourceLabel(*session.approvedBy));
    }
    if (const auto path = sessionPathText(session.workingDirectory)) {
        lines.push_back(*path);
    }
    lines.push_back("Expires: " + abbreviatedDateTime(session.expiresAt));
    return joined(lines, "\n");
}

std::string directCLIActivityTitle(const BridgeAuditRecord& record) {
    // An empty command counts as none; otherwise the title would be "quorvel " with nothing after
    // it.
    if (record.requestedCommand && !record.requestedCommand->empty()) {
        return "quorvel " + *record.requestedCommand;
    }
    return "Direct CLI activity";
}

std::vector<BridgeApprovalRequestedItem>
directCLIActivityItems(const std::vector<BridgeAuditRecord>& group,
                       const std::vector<AgentJITGrantItemReference>& knownVaultItems) {
    // The set starts fresh on each call, so repeats are dropped within this group only. The items
    // keep the group's order, and the first record of an item supplies its name.
    std::set<std::string> seen;
    std::vector<BridgeApprovalRequestedItem> items;
    for (const auto& record : group) {
        if (auto item = auditRequestedItem(record, seen, knownVaultItems)) {
            items.push_back(std::move(*item));
        }
    }
    return items;
}

std::string directCLIActivityScopeText(const std::vector<BridgeAuditRecord>& group,
                                       const std::vector<AgentJITGrantItemReference>& knownVaultItems) {
    // This test must precede front(), which is undefined on an empty vector.
    if (group.empty()) {
        return "Direct CLI";
    }
    const auto& first = group.front();
    const std::string head =
        first.requestedCommand ? capitalizedWords(*first.requestedCommand) : activityTitle(first.command);
    // Counts distinct items, not records: three reads of one item under the same kind count as 1.
    const auto count = static_cast<std::int64_t>(directCLIActivityItems(group, knownVaultItems).size());
    return head + " · " + pluralizedCount(count, "item");
}

std::string directCLIActivityPreviewText(const std::vector<BridgeAuditRecord>& group,
                                         const std::vector<AgentJITGrantItemReference>& knownVaultItems) {
    if (group.empty()) {
        return "Direct CLI activity";
    }
    // The command, environment, approver and time are those of the first record alone, while the
    // items come from the whole group. The text therefore fits only a group whose records share
    // these values.
    const auto& first = group.front();
    std::vector<std::string> lines = {directCLIActivityTitle(first),
                                      "Scope: " + directCLIActivityScopeText(group, knownVaultItems)};
    if (const auto items = directCLIActivityItems(group, knownVaultItems); !items.empty()) {
        lines.push_back("Wants: " + joined(itemLines(items), ", "));
    }
    if (first.environmentScope) {
        lines.push_back("Environment: " + environmentScopeText(*first.environmentScope));
    }
    lines.push_back("Approved by " + first.approvedBy + " - " + abbreviatedDateTime(first.timestamp));
    return joined(lines, "\n");
}

} // namespace quorvel
