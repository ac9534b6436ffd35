/*
 * Merges command history, buffered calls and management journal events into rows, sorts them
 * newest first and cuts out one page graded by how complete its evidence is. loadPage runs the
 * loaders, turns a throw into a named failed source and passes everything to project, which does
 * the rest. There, proxy events are reduced to one row per call, and journal events to one row per
 * operation. Filtering precedes sorting, and sorting precedes the cursor lookup, which relies on
 * that order. newerFirst, after and cursorText must agree on millisecond precision and the id
 * tie-break, or rows would repeat or vanish between pages.
 */
#include "KeysteadBridge/MCP/Activity/MCPActivityProjection.hpp"

#include "KeysteadBridge/MCP/Activity/MCPHTTPActivityRecording.hpp"
#include "KeysteadBridge/MCP/Management/MCPManagementOperation.hpp"
#include "Platform/Files/Json.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace quorvel::MCPActivityProjection {

namespace json = platform::json;
using Health = MCPActivitySourceHealth;
using Outcome = MCPHTTPActivityOutcome;

namespace {

// A row's evidence status is this text, "incomplete" or "pending"; project counts whatever differs
// from this one as a gap in the evidence.
constexpr std::string_view recordedEvidence = "recorded";
constexpr std::string_view incompleteEvidence = "incomplete";
constexpr std::string_view auditMessage =
    "This summary covers command history and the management journal. It does not claim HMAC verification.";
constexpr std::string_view evidenceMessage =
    "Evidence is incomplete or a call has no recorded terminal outcome yet.";
constexpr std::string_view prunedMessage =
    "Older management activity was pruned by the 30-day, 2,000-event, 1 MiB retention limits. Use quorvel "
    "audit export --verify for retained Bridge evidence.";

std::string withoutPrefix(const std::string& text, std::string_view prefix) {
    return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
}

// Gives no row when the agent id or working directory is missing, since the server name and server
// id are derived from them. A forced evidence status replaces the one derived from the outcome,
// which is how project marks buffered events.
std::optional<MCPActivityRecord> commandRow(const AgentCommandEvent& event,
                                            std::optional<std::string_view> forcedEvidence) {
    if (!event.agentID || !event.workingDirectory) {
        return std::nullopt;
    }
    const std::string& agentID = *event.agentID;
    const std::optional<MCPProxyCallOutcome> proxyOutcome = event.mcpProxyOutcome;
    MCPActivityRecord row;
    row.id = event.id;
    if (event.toolUseID) {
        row.callID = withoutPrefix(*event.toolUseID, MCPHTTPActivityRecording::callIdentifierPrefix);
    }
    // An event without a proxy outcome compares unequal to both lifecycle values and so counts as
    // a tool call.
    row.kind =
        proxyOutcome == MCPProxyCallOutcome::childStarted || proxyOutcome == MCPProxyCallOutcome::childExited
            ? MCPActivityEventKind::serverLifecycle
            : MCPActivityEventKind::toolCall;
    row.recordedAt = event.recordedAt;
    row.workspacePath = *event.workingDirectory;
    // The agent id holds both transport and server name: "http:files" gives server "files" over
    // streamable HTTP, "proxy:files" gives "files" over stdio. An id with neither prefix is used
    // whole as the name and counts as stdio.
    const bool http = agentID.starts_with("http:");
    row.serverName = http ? agentID.substr(5) : withoutPrefix(agentID, "proxy:");
    // The id is built from the standardized path while workspacePath keeps the recorded spelling,
    // so two spellings that standardize alike share a server id. MCPActivityRecord::matchesServer
    // standardizes the same way when it rebuilds the id.
    row.serverID = mcpStableID(standardizedPath(*event.workingDirectory), row.serverName);
    row.transport = http ? MCPUpstreamTransport::streamableHTTP : MCPUpstreamTransport::stdio;
    row.toolName = event.arguments.size() >= 2 ? event.arguments[1] : "unknown";
    row.clientLabel = event.agentPlatform.value_or("unknown");
    row.attributionConfidence = "configured-association";
    // The two outcome enums are bridged by their raw text. A proxy outcome whose text the activity
    // enum does not know becomes incomplete instead of failing the row.
    row.outcome = proxyOutcome
                      ? parseMCPHTTPActivityOutcome(rawValue(*proxyOutcome)).value_or(Outcome::incomplete)
                      : Outcome::incomplete;
    row.reasonCode = event.mcpProxyErrorCode;
    // A grant list that is present wins even when it is empty; the single grant id is read only
    // when there is no list at all.
    if (event.mcpProxyGrantIDs) {
        row.grantIDs = *event.mcpProxyGrantIDs;
    } else if (event.agentJITGrantID) {
        row.grantIDs = {*event.agentJITGrantID};
    }
    if (forcedEvidence) {
        row.evidenceStatus = std::string(*forcedEvidence);
    } else if (!proxyOutcome) {
        // Without an outcome nothing says how the call ended. A call that has merely started is
        // "pending", and the remaining outcomes count as recorded evidence.
        row.evidenceStatus = std::string(incompleteEvidence);
    } else if (*proxyOutcome == MCPProxyCallOutcome::started) {
        row.evidenceStatus = "pending";
    } else {
        row.evidenceStatus = std::string(recordedEvidence);
    }
    return row;
}

// Of one call's entries: the latest terminal one (the greater id among
// equal instants), else the first.
const MCPActivityRecord& chosenCallRow(const std::vector<MCPActivityRecord>& group) {
    // The group must not be empty, because front() is the fallback when it holds nothing but
    // started entries. With started at 10:00:00 and succeeded at 10:00:02, the second is chosen
    // wherever it stands in the group. The result refers into the group, so callers copy it before
    // the group goes away.
    const MCPActivityRecord* chosen = nullptr;
    for (const MCPActivityRecord& row : group) {
        if (row.outcome == Outcome::started) {
            continue;
        }
        if (chosen == nullptr || row.recordedAt > chosen->recordedAt ||
            (row.recordedAt == chosen->recordedAt && row.id > chosen->id)) {
            chosen = &row;
        }
    }
    return chosen != nullptr ? *chosen : group.front();
}

// One journal event already checked for an operation id and an instant. fields is borrowed from
// the caller's event, so the events must outlive the grouping.
struct JournalEvent {
    platform::Uuid operationID;
    platform::Date recordedAt;
    const json::Json* fields;
};

// An absent field and one that raises JsonError both read as empty text, so a malformed field
// weakens its row instead of losing the whole page.
std::string textField(const json::Json& fields, std::string_view key) {
    try {
        return json::optionalString(fields, key).value_or("");
    } catch (const json::JsonError&) {
        return {};
    }
}

// All or nothing: an error in the identity, client or transport drops the whole context, and the
// row is then labelled as an unknown server.
std::optional<MCPManagementActivityContext> contextOf(const json::Json& fields) {
    try {
        const json::Json* context = json::optionalObjectMember(fields, "context");
        if (context == nullptr) {
            return std::nullopt;
        }
        MCPManagementActivityContext out;
        out.identity = decodeMCPServerIdentity(json::requireObjectMember(*context, "identity"));
        out.client = json::optionalString(*context, "client");
        out.transport = json::optionalRawValue(*context, "transport", parseMCPUpstreamTransport);
        return out;
    } catch (const json::JsonError&) {
        return std::nullopt;
    }
}

// Reduces one operation's events to a row. The latest event in phase "outcome" wins, even over a
// later event of another phase; without one, the latest event of any phase stands in. Equal
// instants keep the earlier entry, because the comparison is strict. The group must not be empty,
// since chosen is dereferenced without a check.
MCPActivityRecord managementRow(const std::vector<JournalEvent>& group) {
    const JournalEvent* chosen = nullptr;
    for (const JournalEvent& event : group) {
        if (textField(*event.fields, "phase") == "outcome" &&
            (chosen == nullptr || event.recordedAt > chosen->recordedAt)) {
            chosen = &event;
        }
    }
    if (chosen == nullptr) {
        for (const JournalEvent& event : group) {
            if (chosen == nullptr || event.recordedAt > chosen->recordedAt) {
                chosen = &event;
            }
        }
    }
    const json::Json& fields = *chosen->fields;
    const std::optional<MCPManagementActivityContext> context = contextOf(fields);
    const bool outcome = textField(fields, "phase") == "outcome";
    const std::string result = textField(fields, "result");

    MCPActivityRecord row;
    // The operation's id serves as the row id, so the row keeps its identity and its tie-break
    // position whichever of the operation's events is chosen.
    row.id = chosen->operationID;
    row.callID = "mcp-operation:" + chosen->operationID.uppercaseString();
    row.kind = MCPActivityEventKind::managementChange;
    row.recordedAt = chosen->recordedAt;
    if (context) {
        row.workspacePath = context->identity.workspacePath;
        row.serverID = mcpStableID(context->identity.workspacePath, context->identity.upstreamName);
        row.serverName = context->identity.upstreamName;
        row.transport = context->transport;
        row.clientLabel = context->client.value_or("native");
        row.attributionConfidence = "native-management";
    } else {
        row.serverName = "Unknown server";
        row.clientLabel = "native";
        row.attributionConfidence = "unknown";
    }
    row.toolName = textField(fields, "kind");
    // Result "applied" in an outcome event gives succeeded, and any other result, an empty one
    // included, gives failed. With no outcome event the row is incomplete and its reason is
    // "outcomeMissing".
    row.outcome = !outcome ? Outcome::incomplete : result == "applied" ? Outcome::succeeded : Outcome::failed;
    row.reasonCode = outcome ? result : std::string("outcomeMissing");
    // Recorded needs both an outcome and a readable context. An applied change whose context
    // cannot be decoded still succeeded, yet its evidence is incomplete and lowers the health of
    // the page.
    row.evidenceStatus = std::string(outcome && context ? recordedEvidence : incompleteEvidence);
    row.changeSummary = textField(fields, "summary");
    row.actorClass = textField(fields, "actorClass");
    return row;
}

std::vector<MCPActivityRecord> managementRows(const std::vector<MCPManagementAuditEvent>& events) {
    // The map has no defined order, so this list keeps the operations in the order they first
    // appear.
    std::vector<platform::Uuid> order;
    std::unordered_map<platform::Uuid, std::vector<JournalEvent>> groups;
    for (const MCPManagementAuditEvent& event : events) {
        const json::Json& fields = event.fields();
        std::optional<platform::Uuid> operationID;
        std::optional<platform::Date> recordedAt;
        // An error leaves at least one of the two values unset, and the check below then skips the
        // event.
        try {
            operationID = json::optionalUuid(fields, "operationID");
            recordedAt = json::optionalReferenceDate(fields, "recordedAt");
        } catch (const json::JsonError&) {
        }
        // The journal checks every event it takes; one that lacks these
        // cannot be placed in time or grouped.
        if (!operationID || !recordedAt) {
            continue;
        }
        auto [slot, inserted] = groups.try_emplace(*operationID);
        if (inserted) {
            order.push_back(*operationID);
        }
        slot->second.push_back({*operationID, *recordedAt, &fields});
    }
    std::vector<MCPActivityRecord> rows;
    rows.reserve(order.size());
    for (const platform::Uuid& id : order) {
        rows.push_back(managementRow(groups.at(id)));
    }
    return rows;
}

// Rows are ordered and paged by their instant to the millisecond, the
// precision a cursor carries: ordered by finer times, rows a fraction of a
// millisecond apart on either side of a page's end would be skipped.
platform::Date pagedInstant(platform::Date instant) {
    // floor rounds toward the past on both sides of the clock's epoch, so 12.3456 s becomes 12.345
    // s and never moves to a later millisecond.
    return std::chrono::floor<std::chrono::milliseconds>(instant);
}

// Rows in the same millisecond are ordered by descending id, which gives distinct ids one fixed
// order although std::sort is not stable. after must mirror this order.
bool newerFirst(const MCPActivityRecord& a, const MCPActivityRecord& b) {
    const platform::Date left = pagedInstant(a.recordedAt);
    const platform::Date right = pagedInstant(b.recordedAt);
    if (left != right) {
        return left > right;
    }
    return a.id > b.id;
}

// A position in the sorted list. Without an id it stands behind all rows of its millisecond.
struct Cursor {
    platform::Date instant;
    std::optional<platform::Uuid> id;
};

std::optional<Cursor> readCursor(std::string_view text) {
    const std::size_t bar = text.find('|');
    // With no bar, find gives npos and substr takes the whole text, so a bare instant is a valid
    // cursor. An id that does not parse is treated like a missing one.
    const std::string_view instantText = text.substr(0, bar);
    const std::optional<platform::Date> instant =
        platform::parseISO8601(instantText, platform::FractionalSeconds::accepted);
    if (!instant) {
        return std::nullopt;
    }
    Cursor cursor{*instant, std::nullopt};
    if (bar != std::string_view::npos) {
        cursor.id = platform::Uuid::parse(text.substr(bar + 1));
    }
    return cursor;
}

// True for rows that sort behind the cursor: an older millisecond, or the same one with a smaller
// id. The row the cursor was made from is excluded, so it does not open the next page again.
bool after(const MCPActivityRecord& row, const Cursor& cursor) {
    const platform::Date instant = pagedInstant(row.recordedAt);
    if (instant < cursor.instant) {
        return true;
    }
    return instant == cursor.instant && cursor.id && row.id < *cursor.id;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) {
        if (!out.empty()) {
            out += ", ";
        }
        out += name;
    }
    return out;
}

} // namespace

std::string cursorText(const MCPActivityRecord& row) {
    const platform::Date seconds = platform::floorToWholeSeconds(row.recordedAt);
    // Flooring first keeps the difference between 0 and 999 even before the epoch, so three digits
    // suffice and the result matches pagedInstant.
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(row.recordedAt - seconds).count();
    std::string instant = platform::formatISO8601(seconds);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(milliseconds));
    // Inserts the fraction before the last character, which relies on the formatted text ending in
    // a one-character zone mark: "10:00:12Z" with 345 ms becomes "10:00:12.345Z".
    instant.insert(instant.size() - 1, fraction);
    return instant + "|" + row.id.uppercaseString();
}

MCPActivityPage loadPage(const CommandHistoryLoader& commandHistory,
                         const ManagementEventLoader& managementEvents, const JournalLoader& journal,
                         const std::vector<MCPHTTPActivityEvent>& bufferedEvents, bool bufferOverflow,
                         const MCPActivityQuery& query, platform::Date now) {
    std::vector<std::string> failed;
    std::vector<AgentCommandEvent> commands;
    // The sources are read in separate try blocks, so a failure in one leaves the rows of the
    // other on the page. Calling an empty std::function throws std::bad_function_call and
    // therefore counts as a failed source too.
    try {
        commands = commandHistory();
    } catch (const std::exception&) {
        commands.clear();
        failed.emplace_back(commandHistorySource);
    }
    std::vector<MCPManagementAuditEvent> management;
    bool pruned = false;
    try {
        if (journal) {
            MCPManagementAuditSnapshot snapshot = journal();
            management = std::move(snapshot.events);
            // The snapshot alone tells whether retention dropped events; with the plain event
            // loader pruned stays false.
            pruned = snapshot.retentionLimited;
        } else {
            management = managementEvents();
        }
    } catch (const std::exception&) {
        management.clear();
        pruned = false;
        failed.emplace_back(managementJournalSource);
    }
    return project(commands, management, bufferedEvents, bufferOverflow, failed, pruned, query, now);
}

MCPActivityPage project(const std::vector<AgentCommandEvent>& commandEvents,
                        const std::vector<MCPManagementAuditEvent>& managementEvents,
                        const std::vector<MCPHTTPActivityEvent>& bufferedEvents, bool bufferOverflow,
                        const std::vector<std::string>& failedSources, bool journalPruned,
                        const MCPActivityQuery& query, platform::Date now) {
    // An event found in both the buffer and the history is taken from the buffer alone, so it
    // appears once and with incomplete evidence.
    std::unordered_set<platform::Uuid> bufferedIDs;
    for (const MCPHTTPActivityEvent& event : bufferedEvents) {
        bufferedIDs.insert(event.id);
    }

    std::vector<std::string> callOrder;
    std::unordered_map<std::string, std::vector<MCPActivityRecord>> calls;
    for (const AgentCommandEvent& event : commandEvents) {
        if (event.captureSource != AgentCommandCaptureSource::mcpProxy || bufferedIDs.contains(event.id)) {
            continue;
        }
        std::optional<MCPActivityRecord> row = commandRow(event, std::nullopt);
        if (!row) {
            continue;
        }
        // Entries with the same call id fall into one group. An event without a call id is keyed
        // by its own id and so stays a row of its own.
        std::string key = row->callID.value_or(row->id.uppercaseString());
        auto [slot, inserted] = calls.try_emplace(key);
        if (inserted) {
            callOrder.push_back(std::move(key));
        }
        slot->second.push_back(std::move(*row));
    }

    std::vector<MCPActivityRecord> retained;
    for (const std::string& key : callOrder) {
        retained.push_back(chosenCallRow(calls.at(key)));
    }
    for (const MCPHTTPActivityEvent& event : bufferedEvents) {
        if (std::optional<MCPActivityRecord> row =
                commandRow(AgentCommandEvent::fromMCPHTTPActivity(event), incompleteEvidence)) {
            retained.push_back(std::move(*row));
        }
    }
    for (MCPActivityRecord& row : managementRows(managementEvents)) {
        retained.push_back(std::move(row));
    }

    std::vector<MCPActivityRecord> matching;
    // Copies rather than moves, because the full retained list is still needed below for the
    // health grade and the retained time span.
    std::copy_if(retained.begin(), retained.end(), std::back_inserter(matching),
                 [&](const MCPActivityRecord& row) { return query.matches(row); });
    std::sort(matching.begin(), matching.end(), newerFirst);

    auto remaining = matching.begin();
    // A cursor that cannot be read is ignored and the page starts at the newest row. A readable
    // one is matched by value, so paging continues even if the row it came from is gone.
    if (query.cursor) {
        if (const std::optional<Cursor> cursor = readCursor(*query.cursor)) {
            remaining = std::find_if(matching.begin(), matching.end(),
                                     [&](const MCPActivityRecord& row) { return after(row, *cursor); });
        }
    }
    const auto remainingCount = static_cast<std::size_t>(matching.end() - remaining);
    const std::size_t limit = static_cast<std::size_t>(MCPActivityQuery::clampedLimit(query.limit));
    // With limit 2 and five rows remaining, two are returned and the cursor names the second; with
    // exactly two remaining there is no cursor. The clamped limit is at least 1, so each page
    // moves forward.
    const bool more = remainingCount > limit;

    MCPActivityPage page;
    page.records.assign(remaining, remaining + static_cast<std::ptrdiff_t>(std::min(limit, remainingCount)));
    if (more && !page.records.empty()) {
        page.cursor = cursorText(page.records.back());
    }

    const bool sourceFailed = !failedSources.empty();
    // Looks at all rows matching the query, not just this page, so a gap further down is reported
    // from the first page on.
    const bool incomplete =
        bufferOverflow || sourceFailed || std::any_of(matching.begin(), matching.end(), [](const auto& row) {
            return row.evidenceStatus != recordedEvidence;
        });
    if (incomplete) {
        // Unavailable requires a failed source and no rows at all before filtering. A filter that
        // matches nothing, or rows from the other source, leave it at incomplete, which in turn
        // outranks truncated.
        page.sourceHealth = retained.empty() && sourceFailed ? Health::unavailable : Health::incomplete;
    } else {
        page.sourceHealth = more || journalPruned ? Health::truncated : Health::ok;
    }
    page.completeness =
        page.sourceHealth == Health::ok ? std::string("complete") : std::string(rawValue(page.sourceHealth));
    // The most serious cause supplies the message. A page truncated only because more rows follow
    // gets none, as its cursor already says so.
    if (sourceFailed) {
        page.message = "Some activity sources could not be read: " + joined(failedSources) + ".";
    } else if (incomplete) {
        page.message = std::string(evidenceMessage);
    } else if (journalPruned) {
        page.message = std::string(prunedMessage);
    }
    // Kept apart from sourceHealth, so an incomplete page can still say that rows are left out.
    // After pruning even the last page is marked truncated.
    page.truncated = more || journalPruned;
    // Spans all retained rows regardless of filter and page, so it shows how far the evidence
    // reaches, not what the page holds.
    for (const MCPActivityRecord& row : retained) {
        if (!page.retainedFrom || row.recordedAt < *page.retainedFrom) {
            page.retainedFrom = row.recordedAt;
        }
        if (!page.retainedTo || row.recordedAt > *page.retainedTo) {
            page.retainedTo = row.recordedAt;
        }
    }
    page.auditStatus =
        MCPAuditStatusView{page.sourceHealth == Health::unavailable ? "unavailable" : "unverified",
                           page.completeness, now, std::string(auditMessage)};
    const auto failed = [&](std::string_view name) {
        return std::find(failedSources.begin(), failedSources.end(), name) != failedSources.end();
    };
    // Covers only read failures and pruning. Both sources can be ok while the page is incomplete
    // because of a pending call or a buffer overflow.
    page.sources = std::map<std::string, Health>{
        {std::string(commandHistorySource), failed(commandHistorySource) ? Health::unavailable : Health::ok},
        {std::string(managementJournalSource), failed(managementJournalSource) ? Health::unavailable
                                               : journalPruned                 ? Health::truncated
                                                                               : Health::ok}};
    page.asOf = now;
    page.lastUpdate = now;
    return page;
}

} // namespace quorvel::MCPActivityProjection
