/*
 * Converts management operation requests, operation views, credential options and grants to and
 * from JSON, and builds audit events out of loose values. Two constant tables pair enumerators
 * with their wire text, and parsing and writing both go through them. Decoders first insist on a
 * JSON object and then read members by key, so the order of keys in a document has no effect.
 * Encoders start from an empty object and leave out optional members that are absent. The
 * functions keep no state between calls.
 */
#include "KeysteadBridge/MCP/Management/MCPManagementOperation.hpp"

#include "KeysteadBridge/Activity/AgentCommandRedactor.hpp"
#include "KeysteadWire/Coding/RawValueTable.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Text/Text.hpp"

namespace quorvel {

namespace json = platform::json;
using State = MCPManagementOperationView::State;

namespace {

using Kind = MCPManagementOperationKind;
// Serves both rawValue and the parser, so one row covers writing and reading. The texts are part
// of the document format: changing one makes documents that carry the old text undecodable, and a
// new enumerator needs its own row.
constexpr auto kindNames = rawValueTable<Kind>({{Kind::declare, "declare"},
                                                {Kind::configure, "configure"},
                                                {Kind::policy, "policy"},
                                                {Kind::credential, "credential"},
                                                {Kind::catalog, "catalog"},
                                                {Kind::wrap, "wrap"},
                                                {Kind::unwrap, "unwrap"},
                                                {Kind::enrollHTTP, "enrollHTTP"},
                                                {Kind::revoke, "revoke"}});
// Same double duty as kindNames, for the state member of an operation view. Renaming an enumerator
// in C++ is harmless as long as its text here stays.
constexpr auto stateNames =
    rawValueTable<State>({{State::prepared, "prepared"},
                          {State::awaitingNativeConfirmation, "awaitingNativeConfirmation"},
                          {State::applying, "applying"},
                          {State::succeeded, "succeeded"},
                          {State::failed, "failed"},
                          {State::denied, "denied"},
                          {State::stale, "stale"},
                          {State::expired, "expired"}});

// Copies the view into an owned string, so the JSON value does not depend on the caller's buffer.
// An existing member under the same key is replaced.
void putRaw(json::Json& out, std::string_view key, std::string_view raw) {
    out[json::JsonString(key)] = std::string(raw);
}

} // namespace

std::string_view rawValue(MCPManagementOperationKind kind) noexcept {
    return kindNames.text(kind);
}

// Handed by name to json::requireRawValue in the request and view decoders, so its signature has
// to stay that of a text-to-optional parser.
std::optional<MCPManagementOperationKind> parseMCPManagementOperationKind(std::string_view text) noexcept {
    return kindNames.value(text);
}

std::string_view rawValue(State state) noexcept {
    return stateNames.text(state);
}

std::optional<State> parseMCPManagementOperationState(std::string_view text) noexcept {
    return stateNames.value(text);
}

// Only kind is mandatory, and nothing here checks that the fields present suit the kind. For
// example {"kind": "revoke"} decodes with an empty grantID, so a successful decode does not tell
// the consumer that the fields it needs are there.
MCPManagementOperationRequest decodeMCPManagementOperationRequest(const json::Json& value) {
    json::requireObject(value, "request");
    MCPManagementOperationRequest request;
    request.kind = json::requireRawValue(value, "kind", parseMCPManagementOperationKind);
    request.serverID = json::optionalString(value, "serverID");
    request.sourceServerID = json::optionalString(value, "sourceServerID");
    request.workspaceID = json::optionalString(value, "workspaceID");
    request.name = json::optionalString(value, "name");
    request.transport = json::optionalRawValue(value, "transport", parseMCPUpstreamTransport);
    request.command = json::optionalString(value, "command");
    request.arguments = json::optionalStringArray(value, "arguments");
    request.endpoint = json::optionalString(value, "endpoint");
    request.policy = json::readOptionalObjectMember(value, "policy", decodeMCPToolPolicy);
    request.client = json::optionalRawValue(value, "client", parseMCPClientConfigSource);
    request.findingID = json::optionalString(value, "findingID");
    request.credentialID = json::optionalString(value, "credentialID");
    request.bindingName = json::optionalString(value, "bindingName");
    request.headerFormat =
        json::optionalRawValue(value, "headerFormat", parseMCPUpstreamCredentialHeaderFormat);
    request.grantID = json::optionalUuid(value, "grantID");
    request.removeBinding = json::optionalBool(value, "removeBinding");
    return request;
}

json::Json encodeMCPManagementOperationRequest(const MCPManagementOperationRequest& request) {
    json::Json out = json::Json::object();
    putRaw(out, "kind", rawValue(request.kind));
    json::putOptional(out, "serverID", request.serverID);
    json::putOptional(out, "sourceServerID", request.sourceServerID);
    json::putOptional(out, "workspaceID", request.workspaceID);
    json::putOptional(out, "name", request.name);
    // The typed members get their own branches because they must be turned into text or JSON
    // before they are stored, and dereferencing them is valid only once presence has been tested.
    if (request.transport) {
        putRaw(out, "transport", rawValue(*request.transport));
    }
    json::putOptional(out, "command", request.command);
    json::putOptional(out, "arguments", request.arguments);
    json::putOptional(out, "endpoint", request.endpoint);
    if (request.policy) {
        out["policy"] = encodeMCPToolPolicy(*request.policy);
    }
    if (request.client) {
        putRaw(out, "client", rawValue(*request.client));
    }
    json::putOptional(out, "findingID", request.findingID);
    json::putOptional(out, "credentialID", request.credentialID);
    json::putOptional(out, "bindingName", request.bindingName);
    if (request.headerFormat) {
        putRaw(out, "headerFormat", rawValue(*request.headerFormat));
    }
    if (request.grantID) {
        out["grantID"] = json::uuidValue(*request.grantID);
    }
    // Tests presence, not the flag itself: an explicit false is written as false, while an absent
    // value writes no key. The decoder can therefore tell the three cases apart.
    if (request.removeBinding) {
        out["removeBinding"] = *request.removeBinding;
    }
    return out;
}

// The caller must pass the same date coding that was used for encoding, since no member written by
// the encoder records which one it was.
MCPManagementOperationView decodeMCPManagementOperationView(const json::Json& value, json::DateCoding dates) {
    json::requireObject(value, "operation");
    MCPManagementOperationView view;
    view.id = json::requireUuid(value, "id");
    view.kind = json::requireRawValue(value, "kind", parseMCPManagementOperationKind);
    view.preview = json::requireString(value, "preview");
    view.expiresAt = json::requireDate(value, "expiresAt", dates);
    view.state = json::requireRawValue(value, "state", parseMCPManagementOperationState);
    view.message = json::optionalString(value, "message");
    return view;
}

json::Json encodeMCPManagementOperationView(const MCPManagementOperationView& view, json::DateCoding dates) {
    json::Json out = json::Json::object();
    out["id"] = json::uuidValue(view.id);
    putRaw(out, "kind", rawValue(view.kind));
    out["preview"] = view.preview;
    out["expiresAt"] = json::dateValue(view.expiresAt, dates);
    putRaw(out, "state", rawValue(view.state));
    json::putOptional(out, "message", view.message);
    return out;
}

// The braces fill the struct by position, so this order must follow the declaration of
// MCPCredentialOption. The first three members are all strings, and swapping two of them would
// still compile. Initializers run left to right, so a missing id is met before a missing label.
MCPCredentialOption decodeMCPCredentialOption(const json::Json& value) {
    json::requireObject(value, "credential");
    return {json::requireString(value, "id"),
            json::requireString(value, "label"),
            json::requireString(value, "type"),
            json::optionalString(value, "folderPath"),
            json::optionalStringArray(value, "environments"),
            json::optionalStringArray(value, "workspaceIDs")};
}

json::Json encodeMCPCredentialOption(const MCPCredentialOption& option) {
    json::Json out = json::Json::object();
    out["id"] = option.id;
    out["label"] = option.label;
    out["type"] = option.type;
    json::putOptional(out, "folderPath", option.folderPath);
    json::putOptional(out, "environments", option.environments);
    json::putOptional(out, "workspaceIDs", option.workspaceIDs);
    return out;
}

MCPManagerGrantView decodeMCPManagerGrantView(const json::Json& value, json::DateCoding dates) {
    json::requireObject(value, "grant");
    MCPManagerGrantView grant;
    grant.id = json::requireUuid(value, "id");
    grant.serverID = json::optionalString(value, "serverID");
    grant.serverName = json::requireString(value, "serverName");
    grant.workspaceID = json::optionalString(value, "workspaceID");
    grant.workspacePath = json::optionalString(value, "workspacePath");
    grant.clientLabel = json::requireString(value, "clientLabel");
    grant.transport = json::requireRawValue(value, "transport", parseMCPUpstreamTransport);
    grant.expiresAt = json::requireDate(value, "expiresAt", dates);
    grant.issuedAt = json::optionalDate(value, "issuedAt", dates);
    grant.scopeLabel = json::optionalString(value, "scopeLabel");
    grant.approvalOrigin = json::optionalString(value, "approvalOrigin");
    // The struct holds a plain vector, so an absent key collapses into an empty list here; after
    // decoding the two can no longer be told apart.
    grant.credentialLabels =
        json::optionalStringArray(value, "credentialLabels").value_or(std::vector<std::string>{});
    return grant;
}

json::Json encodeMCPManagerGrantView(const MCPManagerGrantView& grant, json::DateCoding dates) {
    json::Json out = json::Json::object();
    out["id"] = json::uuidValue(grant.id);
    json::putOptional(out, "serverID", grant.serverID);
    out["serverName"] = grant.serverName;
    json::putOptional(out, "workspaceID", grant.workspaceID);
    json::putOptional(out, "workspacePath", grant.workspacePath);
    out["clientLabel"] = grant.clientLabel;
    putRaw(out, "transport", rawValue(grant.transport));
    out["expiresAt"] = json::dateValue(grant.expiresAt, dates);
    if (grant.issuedAt) {
        out["issuedAt"] = json::dateValue(*grant.issuedAt, dates);
    }
    json::putOptional(out, "scopeLabel", grant.scopeLabel);
    json::putOptional(out, "approvalOrigin", grant.approvalOrigin);
    // Wrapping the vector gives putOptional a value that is present even when the list is empty,
    // so the key is written in that case too.
    json::putOptional(out, "credentialLabels", std::optional(grant.credentialLabels));
    return out;
}

json::Json encodeMCPManagementActivityContext(const MCPManagementActivityContext& context) {
    json::Json out = json::Json::object();
    out["identity"] = encodeMCPServerIdentity(context.identity);
    json::putOptional(out, "client", context.client);
    if (context.transport) {
        putRaw(out, "transport", rawValue(*context.transport));
    }
    return out;
}

// The order of steps matters: text that is blank after trimming returns early as an empty string,
// and stripping comes before the cut so that removed characters do not count towards the limit.
std::string cleanedMCPManagementSummary(std::string_view summary) {
    const std::optional<std::string> trimmed = nonEmptyTrimmed(std::string(summary));
    if (!trimmed) {
        return {};
    }
    std::string stripped = stripControlCharacters(*trimmed, true);
    // The limit counts graphemes but resize counts bytes, so the prefix length has to be a byte
    // offset. With 5000 two-byte letters, the 4000 kept take 8000 bytes. Cutting at a grapheme
    // boundary also keeps a multi-byte character from being split.
    stripped.resize(platform::text::graphemePrefixLength(stripped, maximumMCPManagementSummaryLength));
    return stripped;
}

// Builds the event as JSON and lets MCPManagementAuditEvent::fromJson turn it into an object, so
// any check made there applies to new events as well. The kind, phase, actorClass and result texts
// are passed on as given, without being matched against the tables above.
MCPManagementAuditEvent
makeMCPManagementAuditEvent(std::int64_t schemaVersion, const platform::Uuid& id,
                            const platform::Uuid& operationID, std::string_view kind, std::string_view phase,
                            std::string_view actorClass, platform::Date recordedAt, std::string_view summary,
                            std::string_view result,
                            const std::optional<MCPManagementActivityContext>& context) {
    json::Json fields = json::Json::object();
    fields["schemaVersion"] = schemaVersion;
    fields["id"] = json::uuidValue(id);
    fields["operationID"] = json::uuidValue(operationID);
    putRaw(fields, "kind", kind);
    putRaw(fields, "phase", phase);
    putRaw(fields, "actorClass", actorClass);
    // The date form is fixed here instead of being a parameter as in the view encoders, so callers
    // cannot produce events with mixed date forms.
    fields["recordedAt"] = json::referenceDateValue(recordedAt);
    fields["summary"] = cleanedMCPManagementSummary(summary);
    putRaw(fields, "result", result);
    if (context) {
        fields["context"] = encodeMCPManagementActivityContext(*context);
    }
    return MCPManagementAuditEvent::fromJson(fields);
}

} // namespace quorvel
