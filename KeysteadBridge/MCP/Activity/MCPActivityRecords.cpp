/*
 * Holds the activity values' text and JSON forms and decides which records a query selects.
 * fromRequestTarget turns a request's query string into an MCPActivityQuery, whose matches then
 * tests records one at a time. The encode and decode functions are pairs: both sides must use the
 * same keys, the same raw texts and the same DateCoding. The page functions call the record and
 * audit status functions for the nested parts, and decoding errors leave as exceptions.
 */
#include "KeysteadBridge/MCP/Activity/MCPActivityRecords.hpp"

#include "KeysteadWire/Coding/RawValueTable.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Text/Text.hpp"
#include "Platform/URL/URL.hpp"

#include <algorithm>
#include <charconv>

namespace quorvel {

namespace json = platform::json;
using json::DateCoding;

namespace {

using Kind = MCPActivityEventKind;
using Health = MCPActivitySourceHealth;
// These texts serve JSON output, decoding and the query's kind filter alike, so changing one
// breaks stored or exchanged pages as well as requests that filter by it.
constexpr auto kindNames = rawValueTable<Kind>({{Kind::toolCall, "toolCall"},
                                                {Kind::serverLifecycle, "serverLifecycle"},
                                                {Kind::managementChange, "managementChange"}});
// Besides the JSON form, the projection copies these texts into a page's completeness whenever its
// health is not ok.
constexpr auto healthNames = rawValueTable<Health>({{Health::ok, "ok"},
                                                    {Health::unavailable, "unavailable"},
                                                    {Health::incomplete, "incomplete"},
                                                    {Health::truncated, "truncated"}});

void putRaw(json::Json& out, std::string_view key, std::string_view raw) {
    out[json::JsonString(key)] = std::string(raw);
}

// A missing date leaves its key out altogether; no null is written.
void putDate(json::Json& out, std::string_view key, const std::optional<platform::Date>& date,
             DateCoding dates) {
    if (date) {
        out[json::JsonString(key)] = json::dateValue(*date, dates);
    }
}

// "+20", "-3", "7"; anything else, or beyond 64 bits, gives no value.
std::optional<std::int64_t> decimal(std::string_view text) {
    // std::from_chars takes a minus sign but no plus, so the plus is removed here. What follows
    // must not be a minus, or "+-3" would pass as -3.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // stop != end turns away trailing characters, so "20x" gives no value instead of 20. A number
    // beyond 64 bits arrives as an error code.
    if (text.empty() || error != std::errc() || stop != end || text == "-") {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::string_view rawValue(MCPActivityEventKind kind) noexcept {
    return kindNames.text(kind);
}
std::optional<MCPActivityEventKind> parseMCPActivityEventKind(std::string_view text) noexcept {
    return kindNames.value(text);
}
std::string_view rawValue(MCPActivitySourceHealth health) noexcept {
    return healthNames.text(health);
}
std::optional<MCPActivitySourceHealth> parseMCPActivitySourceHealth(std::string_view text) noexcept {
    return healthNames.value(text);
}

// Tries the stored id first. Otherwise the names must agree regardless of case, and the id rebuilt
// from this row's workspace and the wanted spelling must equal the wanted id. A row stored as
// "Files" is thus found by the id made for "files", while an equal name alone is not enough.
bool MCPActivityRecord::matchesServer(std::string_view wantedID, std::string_view wantedName) const {
    if (serverID == wantedID) {
        return true;
    }
    if (platform::text::lowercased(serverName) != platform::text::lowercased(wantedName)) {
        return false;
    }
    return mcpStableID(standardizedPath(workspacePath), wantedName) == wantedID;
}

// 0 and negative numbers become 1, and larger ones stop at maximumLimit. The projection clamps
// again, since a query need not have come from a request.
std::int64_t MCPActivityQuery::clampedLimit(std::int64_t limit) noexcept {
    return std::clamp<std::int64_t>(limit, 1, maximumLimit);
}

// Never rejects a request: a target that does not parse as a URL yields a query without filters
// and with the maximum limit.
MCPActivityQuery MCPActivityQuery::fromRequestTarget(std::string_view target) {
    // A bare path gets a scheme and host only so that it parses as an absolute URL; nothing but
    // its query items is read.
    const std::string absolute =
        target.starts_with('/') ? "http://127.0.0.1" + std::string(target) : std::string(target);
    std::map<std::string, std::string, std::less<>> parameters;
    if (const std::optional<platform::URL> url = platform::URL::parse(absolute)) {
        for (const platform::URLQueryItem& item :
             url->queryItems().value_or(std::vector<platform::URLQueryItem>{})) {
            if (item.value) {
                // emplace keeps the first of repeated names, so "limit=5&limit=9" gives 5. An item
                // without a value is skipped and does not block a later one of the same name.
                parameters.emplace(item.name, *item.value);
            }
        }
    }
    // An empty value counts as absent, so "client=" sets no filter instead of asking for records
    // with an empty client label.
    const auto parameter = [&](std::string_view name) -> std::optional<std::string> {
        const auto found = parameters.find(name);
        if (found == parameters.end() || found->second.empty()) {
            return std::nullopt;
        }
        return found->second;
    };
    MCPActivityQuery query;
    query.workspacePath = parameter("workspace");
    query.serverID = parameter("server");
    query.client = parameter("client");
    query.transport = parameter("transport");
    query.outcome = parameter("outcome");
    query.kind = parameter("kind");
    query.search = parameter("q");
    query.cursor = parameter("cursor");
    const std::optional<std::string> limit = parameter("limit");
    // A missing or unreadable limit means the maximum, while a readable one is clamped: "abc"
    // gives maximumLimit, "0" gives 1.
    query.limit = clampedLimit(limit ? decimal(*limit).value_or(maximumLimit) : maximumLimit);
    return query;
}

// All filters that are set must hold. They compare exactly and with case, and an unknown value is
// no error: a kind that does not exist simply matches no record.
bool MCPActivityQuery::matches(const MCPActivityRecord& record) const {
    const auto holds = [](const std::optional<std::string>& filter, std::string_view value) {
        return !filter || *filter == value;
    };
    if (!holds(workspacePath, record.workspacePath) || !holds(serverID, record.serverID) ||
        !holds(client, record.clientLabel) || !holds(outcome, rawValue(record.outcome)) ||
        !holds(kind, rawValue(record.kind))) {
        return false;
    }
    // A record without a transport fails any transport filter. Management rows whose context could
    // not be read are such records.
    if (transport && (!record.transport || *transport != rawValue(*record.transport))) {
        return false;
    }
    if (!search) {
        return true;
    }
    const std::string needle = platform::text::lowercased(*search);
    // fromRequestTarget never leaves an empty search behind, but a query filled in directly can;
    // it matches everything.
    if (needle.empty()) {
        return true;
    }
    // The values are joined with spaces and searched as one text, so a search can run across
    // neighbouring fields: server "files" and tool "read_file" are found by "files read". Case is
    // ignored on both sides.
    std::string haystack;
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(record.serverName), std::optional<std::string>(record.toolName),
          std::optional<std::string>(record.clientLabel), record.callID,
          std::optional<std::string>(record.workspacePath), record.changeSummary}) {
        if (value) {
            if (!haystack.empty()) {
                haystack += ' ';
            }
            haystack += *value;
        }
    }
    return platform::text::lowercased(haystack).find(needle) != std::string::npos;
}

// Builds the page for a history that could not be read at all. Fields not set here keep their
// defaults, and the one instant given stands for the page, its last update and the audit check.
MCPActivityPage MCPActivityPage::unavailable(std::string message, platform::Date asOf) {
    MCPActivityPage page;
    page.asOf = asOf;
    page.lastUpdate = asOf;
    page.completeness = "unavailable";
    page.sourceHealth = MCPActivitySourceHealth::unavailable;
    page.message = std::move(message);
    page.auditStatus =
        MCPAuditStatusView{"unavailable", "unavailable", asOf,
                           "Activity history could not be verified because it could not be read."};
    return page;
}

// Nothing is caught here, so an error in a required field ends the decoding of this record instead
// of leaving it half filled.
MCPActivityRecord decodeMCPActivityRecord(const json::Json& value, DateCoding dates) {
    json::requireObject(value, "record");
    MCPActivityRecord record;
    record.schemaVersion = json::requireInt64(value, "schemaVersion");
    record.id = json::requireUuid(value, "id");
    record.callID = json::optionalString(value, "callID");
    record.kind = json::requireRawValue(value, "kind", parseMCPActivityEventKind);
    record.recordedAt = json::requireDate(value, "recordedAt", dates);
    record.workspacePath = json::requireString(value, "workspacePath");
    record.serverID = json::requireString(value, "serverID");
    record.serverName = json::requireString(value, "serverName");
    record.transport = json::optionalRawValue(value, "transport", parseMCPUpstreamTransport);
    record.toolName = json::requireString(value, "toolName");
    record.clientLabel = json::requireString(value, "clientLabel");
    record.attributionConfidence = json::requireString(value, "attributionConfidence");
    record.outcome = json::requireRawValue(value, "outcome", parseMCPHTTPActivityOutcome);
    record.reasonCode = json::optionalString(value, "reasonCode");
    // A grant id that is not a UUID throws rather than being dropped, so a decoded record never
    // silently lists fewer grants than the JSON did.
    record.grantIDs = json::readArrayMember(value, "grantIDs", [](const json::Json& element) {
        const std::optional<platform::Uuid> id = platform::Uuid::parse(json::asString(element, ""));
        if (!id) {
            throw json::JsonError::ofValue("grant id", "not a UUID");
        }
        return *id;
    });
    record.evidenceStatus = json::requireString(value, "evidenceStatus");
    record.changeSummary = json::optionalString(value, "changeSummary");
    record.actorClass = json::optionalString(value, "actorClass");
    return record;
}

// Mirrors decodeMCPActivityRecord; a field added to one must be added to the other under the same
// key.
json::Json encodeMCPActivityRecord(const MCPActivityRecord& record, DateCoding dates) {
    json::Json out = json::Json::object();
    out["schemaVersion"] = record.schemaVersion;
    out["id"] = json::uuidValue(record.id);
    json::putOptional(out, "callID", record.callID);
    putRaw(out, "kind", rawValue(record.kind));
    out["recordedAt"] = json::dateValue(record.recordedAt, dates);
    out["workspacePath"] = record.workspacePath;
    out["serverID"] = record.serverID;
    out["serverName"] = record.serverName;
    // An unknown transport is expressed by the absent key, which the decoder reads as optional.
    if (record.transport) {
        putRaw(out, "transport", rawValue(*record.transport));
    }
    out["toolName"] = record.toolName;
    out["clientLabel"] = record.clientLabel;
    out["attributionConfidence"] = record.attributionConfidence;
    putRaw(out, "outcome", rawValue(record.outcome));
    json::putOptional(out, "reasonCode", record.reasonCode);
    json::Json grants = json::Json::array();
    for (const platform::Uuid& id : record.grantIDs) {
        grants.push_back(json::uuidValue(id));
    }
    // Written even when there are no grants, as an empty array.
    out["grantIDs"] = std::move(grants);
    out["evidenceStatus"] = record.evidenceStatus;
    json::putOptional(out, "changeSummary", record.changeSummary);
    json::putOptional(out, "actorClass", record.actorClass);
    return out;
}

MCPAuditStatusView decodeMCPAuditStatusView(const json::Json& value, DateCoding dates) {
    json::requireObject(value, "auditStatus");
    // The values fill the struct by position, so they must follow the order of its members.
    // Swapping the first two would still compile, as both are strings.
    return {json::requireString(value, "verificationState"), json::requireString(value, "completeness"),
            json::requireDate(value, "checkedAt", dates), json::requireString(value, "message")};
}

json::Json encodeMCPAuditStatusView(const MCPAuditStatusView& view, DateCoding dates) {
    json::Json out = json::Json::object();
    out["verificationState"] = view.verificationState;
    out["completeness"] = view.completeness;
    out["checkedAt"] = json::dateValue(view.checkedAt, dates);
    out["message"] = view.message;
    return out;
}

// Decodes a page with its records and nested views, passing the same date coding down to all of
// them. The cursor is kept as plain text; only the projection takes it apart.
MCPActivityPage decodeMCPActivityPage(const json::Json& value, DateCoding dates) {
    json::requireObject(value, "page");
    MCPActivityPage page;
    page.records = json::readArrayMember(
        value, "records", [&](const json::Json& element) { return decodeMCPActivityRecord(element, dates); });
    page.cursor = json::optionalString(value, "cursor");
    page.asOf = json::requireDate(value, "asOf", dates);
    page.retainedFrom = json::optionalDate(value, "retainedFrom", dates);
    page.retainedTo = json::optionalDate(value, "retainedTo", dates);
    page.truncated = json::requireBool(value, "truncated");
    page.completeness = json::requireString(value, "completeness");
    page.sourceHealth = json::requireRawValue(value, "sourceHealth", parseMCPActivitySourceHealth);
    page.lastUpdate = json::requireDate(value, "lastUpdate", dates);
    page.message = json::optionalString(value, "message");
    page.auditStatus = json::readOptionalObjectMember(value, "auditStatus", [&](const json::Json& member) {
        return decodeMCPAuditStatusView(member, dates);
    });
    // Source names are taken as they come, but their health must be a known text. An absent member
    // leaves sources unset, which stays distinct from an empty object.
    if (const json::Json* sources = json::optionalObjectMember(value, "sources")) {
        std::map<std::string, MCPActivitySourceHealth> health;
        for (auto it = sources->begin(); it != sources->end(); ++it) {
            health.emplace(std::string(it.key()), json::requireRawValue(*sources, std::string(it.key()),
                                                                        parseMCPActivitySourceHealth));
        }
        page.sources = std::move(health);
    }
    return page;
}

// Mirrors decodeMCPActivityPage. Records keep their order, which matters because the cursor marks
// the position after the last one.
json::Json encodeMCPActivityPage(const MCPActivityPage& page, DateCoding dates) {
    json::Json out = json::Json::object();
    json::Json records = json::Json::array();
    for (const MCPActivityRecord& record : page.records) {
        records.push_back(encodeMCPActivityRecord(record, dates));
    }
    out["records"] = std::move(records);
    json::putOptional(out, "cursor", page.cursor);
    out["asOf"] = json::dateValue(page.asOf, dates);
    putDate(out, "retainedFrom", page.retainedFrom, dates);
    putDate(out, "retainedTo", page.retainedTo, dates);
    out["truncated"] = page.truncated;
    out["completeness"] = page.completeness;
    putRaw(out, "sourceHealth", rawValue(page.sourceHealth));
    out["lastUpdate"] = json::dateValue(page.lastUpdate, dates);
    json::putOptional(out, "message", page.message);
    if (page.auditStatus) {
        out["auditStatus"] = encodeMCPAuditStatusView(*page.auditStatus, dates);
    }
    // An unset map writes no key and an empty one writes an empty object, so the difference
    // survives a round trip.
    if (page.sources) {
        json::Json sources = json::Json::object();
        for (const auto& [name, health] : *page.sources) {
            putRaw(sources, name, rawValue(health));
        }
        out["sources"] = std::move(sources);
    }
    return out;
}

} // namespace quorvel
