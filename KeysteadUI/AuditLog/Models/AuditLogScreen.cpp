/*
 * Turns decoded log entries into the rows, sections and sentences the viewer draws, and holds the
 * screen's state from one load to the next. AuditLogScreenModel is driven through beginLoad and
 * then finishLoad; it keeps the entries oldest first and passes their count to
 * AuditLogPresentationState, which works out the positions to show, newest first. auditRowContent
 * builds the short list row for an entry and auditDetailSections its full detail. Names, paths,
 * identifiers and hashes taken from a record pass through rowText or detailText before display.
 * Code that replaces the entries must also reset the visible count, as finishLoad and cleared do.
 */
#include "KeysteadUI/AuditLog/Models/AuditLogScreen.hpp"

#include "KeysteadUI/AccessCenter/Models/AccessCenterSupport.hpp"
#include "KeysteadUI/AuditLog/Models/AuditLogLabels.hpp"

#include "KeysteadWire/Envelope/BridgeRequestType.hpp"

#include "Platform/Files/Uuid.hpp"
#include "Platform/Text/DateFormat.hpp"
#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <tuple>

namespace quorvel {

namespace audit_log_screen {

// Process names, paths and item names come from whoever made the request;
// the detail shows them whole up to a length no honest value reaches.
constexpr std::size_t rowTextLimit = 120;
constexpr std::size_t detailTextLimit = 2000;

std::string rowText(std::string_view text) {
    return untrustedDisplayText(text, rowTextLimit);
}

std::string detailText(std::string_view text) {
    return untrustedDisplayText(text, detailTextLimit);
}

// The calendar day in the computer's time zone, used only to compare two dates, so the raw tm
// fields (years since 1900, months from 0) need no adjusting. Rounding down matters before 1970:
// half a second before the epoch becomes -1, still the previous second, where plain truncation
// would give 0. None when the system cannot convert the time.
std::optional<std::tuple<int, int, int>> localDay(platform::Date date) {
    const auto time =
        static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(date.time_since_epoch()).count());
    std::tm local{};
    if (::localtime_r(&time, &local) == nullptr) {
        return std::nullopt;
    }
    return std::tuple{local.tm_year, local.tm_mon, local.tm_mday};
}

// Asks for year, month and day only, the same precision localDay compares, so dateRange can show
// two times on one day as a single date.
std::string mediumDate(platform::Date date) {
    return platform::text::formatDate(platform::secondsSince1970(date), "yMMMd");
}

// Shared by the "Caller" and "Invoked By" sections. The process row opens its section and so has
// no divider above it; a missing bundle identifier leaves its row out instead of showing a blank
// one.
void addCallerRows(std::vector<AuditDetailRow>& rows, const std::string& processName, std::int32_t pid,
                   const std::optional<std::string>& bundleIdentifier) {
    rows.push_back({.label = "Process", .value = detailText(processName)});
    rows.push_back({.label = "PID", .value = std::to_string(pid), .dividerBefore = true});
    if (bundleIdentifier) {
        rows.push_back({.label = "Code identity",
                        .value = detailText(*bundleIdentifier),
                        .monospaced = true,
                        .dividerBefore = true});
    }
}

} // namespace audit_log_screen

// Starts again from the newest page, however many older entries were open before the load.
void AuditLogPresentationState::afterLoad(std::int64_t count) {
    visibleCount = std::min(pageSize, count);
}

// Adds one page but stops at the number of entries. If a page were 50 and the log held 120, the
// visible count would go 50, 100, 120 and then stay there.
void AuditLogPresentationState::loadOlder(std::int64_t count) {
    visibleCount = std::min(visibleCount + pageSize, count);
}

void AuditLogPresentationState::afterClear() {
    // Comes to 0 for any page size that is not negative. The type is spelled out because std::min
    // needs both arguments to have the same type and a bare 0 is an int.
    visibleCount = std::min<std::int64_t>(pageSize, 0);
}

// The floor of 0 covers a visible count larger than the number of entries, which would otherwise
// give a negative remainder.
std::int64_t AuditLogPresentationState::remaining(std::int64_t count) const {
    return std::max<std::int64_t>(0, count - visibleCount);
}

// Entries are stored oldest first, so counting back from the end puts the newest on top: 5 entries
// with 3 visible give positions 4, 3, 2. The inner max keeps the upper bound at 0 or more, since
// std::clamp is undefined when its upper bound lies below the lower one. The result holds indexes
// into the entry list, valid until that list changes.
std::vector<std::size_t> AuditLogPresentationState::visiblePositions(std::int64_t count) const {
    const auto shown = std::clamp<std::int64_t>(visibleCount, 0, std::max<std::int64_t>(count, 0));
    std::vector<std::size_t> positions;
    positions.reserve(static_cast<std::size_t>(shown));
    for (std::int64_t offset = 1; offset <= shown; ++offset) {
        positions.push_back(static_cast<std::size_t>(count - offset));
    }
    return positions;
}

AuditRowContent auditRowContent(const AuditEntryInfo& entry, platform::Date now) {
    const auto& record = entry.record;
    const std::string command(rawValue(record.command));
    AuditRowContent row{
        .symbol = auditCommandSymbol(command),
        .tint = auditCommandTint(command),
        .title = auditCommandLabel(command),
        .who = std::nullopt,
        .what = std::nullopt,
        .whatIsIdentifier = false,
        .relativeTime = platform::text::formatRelativeDate(platform::secondsSince1970(record.timestamp),
                                                           platform::secondsSince1970(now)),
        .approvalLabel = audit_log_screen::rowText(auditApprovalSourceLabel(record.approvedBy)),
        .approvalTint = auditApprovalSourceTint(record.approvedBy)};
    // The parent is preferred to the caller itself, as the process that invoked it. The SSH
    // agent's processes are looked at only when the record has no caller, the instigator before
    // the peer; with none of these, the row names nobody.
    if (record.caller) {
        row.who =
            audit_log_screen::rowText(record.caller->parentProcess ? record.caller->parentProcess->processName
                                                                   : record.caller->processName);
    } else if (record.sshAgent) {
        if (record.sshAgent->instigator) {
            row.who = audit_log_screen::rowText(record.sshAgent->instigator->name);
        } else if (record.sshAgent->peer) {
            row.who = audit_log_screen::rowText(record.sshAgent->peer->name);
        }
    }
    if (record.itemName && !record.itemName->empty()) {
        row.what = audit_log_screen::rowText(*record.itemName);
    } else if (!record.itemId.empty()) {
        const auto shown = audit_log_screen::rowText(record.itemId);
        // Counts and cuts by grapheme, as a cut at a fixed byte could split a character. A
        // 36-character UUID shows its first 8 characters and an ellipsis; an identifier of 8 or
        // fewer stays whole. Either way the row is marked as showing an identifier, not a name.
        row.what = platform::text::graphemeCount(shown) > 8
                       ? shown.substr(0, platform::text::graphemePrefixLength(shown, 8)) + "…"
                       : shown;
        row.whatIsIdentifier = true;
    }
    return row;
}

// Gives "ssh (PID 412, /usr/bin/ssh)", or "ssh (PID 412)" when no path was recorded. Name and path
// are limited separately, so a very long name cannot push out the PID after it.
std::string auditProcessDescription(const SSHAgentProcessRef& process) {
    std::string text = audit_log_screen::detailText(process.name) + " (PID " + std::to_string(process.pid);
    if (process.path) {
        text += ", " + audit_log_screen::detailText(*process.path);
    }
    return text + ")";
}

// Walks the list backwards, so the last recorded process comes first: git, zsh, Terminal reads
// "Terminal -> zsh -> git". An empty list gives an empty string.
std::string auditParentChain(const std::vector<SSHAgentProcessRef>& ancestry) {
    std::string chain;
    for (auto at = ancestry.rbegin(); at != ancestry.rend(); ++at) {
        if (!chain.empty()) {
            chain += " -> ";
        }
        chain += audit_log_screen::detailText(at->name);
    }
    return chain;
}

std::string auditDetailTimestamp(platform::Date date) {
    return platform::text::formatDate(platform::secondsSince1970(date), "yMMMMdjmmss");
}

// Builds the sections in display order. Event and Chain are present for every entry; the others
// depend on what the record holds. Caller and SSH agent are tested independently here, so a record
// with both shows both, whereas the list row uses the agent only when there is no caller.
std::vector<AuditDetailSection> auditDetailSections(const AuditEntryInfo& entry) {
    const auto& record = entry.record;
    std::vector<AuditDetailSection> sections;
    // This reference, like those to the later sections, may dangle after the next emplace_back,
    // which can move the vector's storage. Each section must therefore be filled before another is
    // added.
    auto& event = sections.emplace_back(AuditDetailSection{.title = "Event", .rows = {}});
    event.rows.push_back(
        {.label = "Command",
         .value = audit_log_screen::detailText(auditCommandLabel(rawValue(record.command)))});
    // An agent's request for a scope that was declined records the scope's
    // label ("Root", a folder, "All folders", "Multiple items") where an item
    // would stand: it named no item, so the label shows as what it is.
    const bool scopeOnly = record.command == BridgeRequestType::agentJITPreflight && record.itemName &&
                           *record.itemName == record.itemId && !record.itemId.empty() &&
                           record.itemId != "revalidation" && !platform::Uuid::parse(record.itemId);
    // With name and identifier both "Root", the event gets one Scope row reading "Root folder";
    // "All folders" is shown as written. If both are "revalidation" or the same UUID, the test
    // fails and the usual Item and Item ID rows appear.
    if (scopeOnly) {
        event.rows.push_back({.label = "Scope",
                              .value = audit_log_screen::detailText(
                                  record.itemId == "Root" ? std::string("Root folder") : record.itemId),
                              .dividerBefore = true});
    } else {
        if (record.itemName && !record.itemName->empty()) {
            event.rows.push_back({.label = "Item",
                                  .value = audit_log_screen::detailText(*record.itemName),
                                  .dividerBefore = true});
        }
        event.rows.push_back({.label = "Item ID",
                              .value = audit_log_screen::detailText(record.itemId),
                              .monospaced = true,
                              .dividerBefore = true});
    }
    event.rows.push_back({.label = "Approved By",
                          .value = audit_log_screen::detailText(auditApprovalSourceLabel(record.approvedBy)),
                          .dividerBefore = true});
    if (record.caller) {
        auto& caller = sections.emplace_back(AuditDetailSection{.title = "Caller", .rows = {}});
        audit_log_screen::addCallerRows(caller.rows, record.caller->processName, record.caller->pid,
                                        record.caller->bundleIdentifier);
        if (const auto& parent = record.caller->parentProcess) {
            auto& invoked = sections.emplace_back(AuditDetailSection{.title = "Invoked By", .rows = {}});
            audit_log_screen::addCallerRows(invoked.rows, parent->processName, parent->pid,
                                            parent->bundleIdentifier);
        }
    }
    if (const auto& agent = record.sshAgent) {
        auto& ssh = sections.emplace_back(AuditDetailSection{.title = "SSH Agent", .rows = {}});
        // The target host's row carries the divider below it; the rows
        // after the requester carry theirs above.
        bool dividerPending = false;
        if (agent->targetHost) {
            ssh.rows.push_back(
                {.label = "Target Host", .value = audit_log_screen::detailText(*agent->targetHost)});
            dividerPending = true;
        }
        // A peer after a target host takes the pending divider above its row; a peer that opens
        // the section has none.
        if (agent->peer) {
            ssh.rows.push_back({.label = "Requested By",
                                .value = auditProcessDescription(*agent->peer),
                                .dividerBefore = dividerPending});
            dividerPending = false;
        }
        if (agent->instigator) {
            ssh.rows.push_back({.label = "Instigator",
                                .value = auditProcessDescription(*agent->instigator),
                                .dividerBefore = true});
            dividerPending = false;
        }
        if (!agent->ancestry.empty()) {
            ssh.rows.push_back(
                {.label = "Parent Chain", .value = auditParentChain(agent->ancestry), .dividerBefore = true});
            dividerPending = false;
        }
        // Still true only when the target host is the section's sole row, since any later row has
        // cleared it. The divider promised below the host is then drawn at the section's end.
        ssh.endsWithDivider = dividerPending;
    }
    auto& chain = sections.emplace_back(AuditDetailSection{.title = "Chain", .rows = {}});
    chain.rows.push_back(
        {.label = "Entry Hash", .value = audit_log_screen::detailText(entry.entryHash), .monospaced = true});
    // An entry without a previous hash simply lacks this row; the version still follows the entry
    // hash.
    if (entry.previousHash) {
        chain.rows.push_back({.label = "Previous Hash",
                              .value = audit_log_screen::detailText(*entry.previousHash),
                              .monospaced = true,
                              .dividerBefore = true});
    }
    chain.rows.push_back({.label = "Version", .value = std::to_string(entry.version), .dividerBefore = true});
    return sections;
}

AuditLogScreenModel::AuditLogScreenModel(std::optional<AuditLogItemFilter> filter)
    : filter_(std::move(filter)) {}

// Gives the symbol, colour and sentence for the state of the chain check; the check itself is done
// by the caller.
AuditChainSummary auditChainSummary(const AuditChainCheck& check) {
    using State = AuditChainCheck::State;
    switch (check.state) {
    case State::intact:
        return {"checkmark.shield.fill", ColorToken::success,
                "Chain verified: every entry is linked to the one before it and signed."};
    case State::altered:
        return {"exclamationmark.shield.fill", ColorToken::destructive,
                "The audit log has been altered: an entry does not match the chain."};
    // The sentence should end in one full stop whether or not the reason brings its own: "timed
    // out" and "timed out." both end as "checked: timed out.", and no reason gives "The chain
    // could not be checked."
    case State::unknown:
        return {"shield", ColorToken::warning,
                "The chain could not be checked" + (check.reason ? ": " + *check.reason : std::string(".")) +
                    (check.reason && !check.reason->ends_with('.') ? "." : "")};
    case State::checking:
        break;
    }
    return {"shield", ColorToken::textSecondary, "Checking the chain…"};
}

// Drops the last error and chain result but keeps the entries and visible count, so the earlier
// list is still there while the new load runs.
void AuditLogScreenModel::beginLoad() {
    isLoading_ = true;
    loadError_.reset();
    chain_ = {};
}

// Takes the outcome of a load begun with beginLoad; each path ends with the loading flag off. A
// cancelled or failed load leaves the earlier entries and visible count alone, and only a failure
// sets the error.
void AuditLogScreenModel::finishLoad(AuditLogLoad load) {
    if (load.cancelled) {
        isLoading_ = false;
        return;
    }
    if (load.failure) {
        loadError_ = std::move(load.failure);
    } else {
        // Filtering builds a new list from the matching entries; without a filter the whole list
        // is moved in, sparing a copy of a long log. The visible count is set from the list that
        // results, so paging counts only entries that passed the filter.
        entries_ = filter_ ? filterAuditEntries(load.entries, *filter_) : std::move(load.entries);
        presentation_.afterLoad(static_cast<std::int64_t>(entries_.size()));
    }
    isLoading_ = false;
}

void AuditLogScreenModel::loadOlderEntries() {
    presentation_.loadOlder(static_cast<std::int64_t>(entries_.size()));
}

// Empties the model only; removing the files is the work of clearAuditLogFiles. The filter stays,
// so a later load is narrowed to the same item.
void AuditLogScreenModel::cleared() {
    entries_.clear();
    presentation_.afterClear();
    loadError_.reset();
}

std::int64_t AuditLogScreenModel::remaining() const {
    return presentation_.remaining(static_cast<std::int64_t>(entries_.size()));
}

std::vector<std::size_t> AuditLogScreenModel::visiblePositions() const {
    return presentation_.visiblePositions(static_cast<std::int64_t>(entries_.size()));
}

// Falls back to the first 8 characters of the item's identifier when the filter has no name or an
// empty one. Without a filter it is empty, so the callers here test the filter first.
std::string AuditLogScreenModel::itemLabel() const {
    if (!filter_) {
        return {};
    }
    if (filter_->itemName && !filter_->itemName->empty()) {
        return audit_log_screen::rowText(*filter_->itemName);
    }
    return filter_->itemID.uppercaseString().substr(0, 8);
}

std::optional<std::string> AuditLogScreenModel::filterLine() const {
    if (!filter_) {
        return std::nullopt;
    }
    return "Filtered to " + itemLabel();
}

// Counts every entry held after filtering, not just the ones paged into view.
std::string AuditLogScreenModel::summaryTitle() const {
    return std::to_string(entries_.size()) + (filter_ ? " Events for This Item" : " Recorded Events");
}

// Relies on the entries being oldest first: the ends of the list are the ends of the range, and no
// search is needed.
std::optional<std::string> AuditLogScreenModel::dateRange() const {
    if (entries_.empty()) {
        return std::nullopt;
    }
    const auto oldest = entries_.front().record.timestamp;
    const auto newest = entries_.back().record.timestamp;
    const auto first = audit_log_screen::mediumDate(oldest);
    const auto oldestDay = audit_log_screen::localDay(oldest);
    // The first test matters because two empty optionals compare equal: if neither date could be
    // converted, they would pass for the same day. In that case both dates are shown.
    if (oldestDay && oldestDay == audit_log_screen::localDay(newest)) {
        return first;
    }
    return first + " – " + audit_log_screen::mediumDate(newest);
}

std::string AuditLogScreenModel::emptyMessage() const {
    if (!filter_) {
        return "CLI access events will appear here once\nyou use the command line interface.";
    }
    return "No CLI or bridge events are recorded for\n" + itemLabel() + ".";
}

std::string AuditLogScreenModel::remainingText() const {
    return std::to_string(remaining()) + " remaining";
}

std::string AuditLogScreenModel::clearConfirmationMessage() const {
    return "This will permanently delete all " + std::to_string(entries_.size()) +
           " audit log entries. This action cannot be undone.";
}

} // namespace quorvel
