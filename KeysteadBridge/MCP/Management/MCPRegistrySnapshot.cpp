/*
 * Converts the registry snapshot, the records nested in it and HTTP activity events to and from
 * JSON, and supplies a hash for server identities. A snapshot is coded from the top down: it hands
 * each server, diagnostic and workspace to that type's own function, and servers do the same for
 * their associations, bindings and readiness. The date coding is passed along the whole way, so
 * one document uses one date form. Small helpers handle lists and nested objects, and keep a
 * required member apart from one that may be absent.
 */
#include "KeysteadBridge/MCP/Management/MCPRegistrySnapshot.hpp"

#include "KeysteadWire/Coding/RawValueTable.hpp"
#include "Platform/Files/Json.hpp"

#include <functional>

namespace quorvel {

namespace json = platform::json;
using json::Json;

namespace {

// These texts are document format, as in the tables that follow: the functions below read and
// write through the same rows, so a changed text no longer matches documents that hold the old
// one.
constexpr auto diagnosticCodes = rawValueTable<MCPRegistryDiagnosticCode>({
    {MCPRegistryDiagnosticCode::missing, "missing"},
    {MCPRegistryDiagnosticCode::unreadable, "unreadable"},
    {MCPRegistryDiagnosticCode::malformed, "malformed"},
    {MCPRegistryDiagnosticCode::oversized, "oversized"},
});

constexpr auto outcomes = rawValueTable<MCPHTTPActivityOutcome>({
    {MCPHTTPActivityOutcome::started, "started"},
    {MCPHTTPActivityOutcome::succeeded, "succeeded"},
    {MCPHTTPActivityOutcome::denied, "denied"},
    {MCPHTTPActivityOutcome::upstreamUnavailable, "upstreamUnavailable"},
    {MCPHTTPActivityOutcome::mcpError, "mcpError"},
    {MCPHTTPActivityOutcome::cancelled, "cancelled"},
    {MCPHTTPActivityOutcome::timedOut, "timedOut"},
    {MCPHTTPActivityOutcome::busy, "busy"},
    {MCPHTTPActivityOutcome::childStarted, "childStarted"},
    {MCPHTTPActivityOutcome::childExited, "childExited"},
    {MCPHTTPActivityOutcome::incomplete, "incomplete"},
    {MCPHTTPActivityOutcome::failed, "failed"},
});

// The text for nameOnly is "name-only", not the enumerator's own spelling, so it cannot be derived
// from the C++ name.
constexpr auto qualities = rawValueTable<MCPCatalogQuality>({
    {MCPCatalogQuality::missing, "missing"},
    {MCPCatalogQuality::nameOnly, "name-only"},
    {MCPCatalogQuality::recorded, "recorded"},
});

using State = MCPClientReadiness::State;
constexpr auto readinessStates = rawValueTable<State>({
    {State::repairRequired, "repairRequired"},
    {State::awaitingClient, "awaitingClient"},
    {State::callSucceeded, "callSucceeded"},
    {State::callFailed, "callFailed"},
    {State::callPending, "callPending"},
    {State::disabled, "disabled"},
    {State::overridden, "overridden"},
});

// Starting from an explicit array makes an empty vector encode as an empty array, which
// requireStringArray can read back; a default value would be null.
Json strings(const std::vector<std::string>& values) {
    Json out = Json::array();
    for (const std::string& value : values) {
        out.push_back(value);
    }
    return out;
}

// Keeps the order of the vector. The encoder is called with one element only, so encoders that
// also need the date coding are wrapped in a lambda that captures it.
template <class Value, class Encode>
Json arrayOf(const std::vector<Value>& values, Encode encode) {
    Json out = Json::array();
    for (const Value& value : values) {
        out.push_back(encode(value));
    }
    return out;
}

// An absent array is an error, while an empty one gives an empty vector. Writers must therefore
// emit the key even when there is nothing to list.
template <class Read>
auto requiredElements(const Json& object, std::string_view key, Read read) {
    return json::readElements(json::requireArray(object, key), key, read);
}

// Keeps absent and empty apart: no array under the key gives nullopt, an empty array gives a
// present but empty vector. The readElements call in the return type is never evaluated; it only
// supplies the element container's type.
template <class Read>
auto optionalElements(const Json& object, std::string_view key, Read read)
    -> std::optional<decltype(json::readElements(object, key, read))> {
    const Json* array = json::optionalArray(object, key);
    if (array == nullptr) {
        return std::nullopt;
    }
    return json::readElements(*array, key, read);
}

// The lookup runs inside the callback as well, so json::within covers a failure to find the member
// and not just a failure while reading it.
template <class Read>
auto nested(const Json& object, std::string_view key, Read read) {
    return json::within(key, [&] { return read(json::requireObjectMember(object, key)); });
}

// The pointer refers into the caller's object and is used before returning, so the nested value is
// not copied. The reader runs only when the member exists; its result type is deduced from a call
// that is never evaluated.
template <class Read>
auto optionalNested(const Json& object, std::string_view key, Read read)
    -> std::optional<decltype(read(object))> {
    const Json* member = json::optionalObjectMember(object, key);
    if (member == nullptr) {
        return std::nullopt;
    }
    return json::within(key, [&] { return read(*member); });
}

// Picked by the unqualified calls below, while other optional types go through json::putOptional.
// A present false is written; only an absent value leaves the key out.
void putOptional(Json& out, std::string_view key, const std::optional<bool>& value) {
    if (value) {
        out[key] = *value;
    }
}

// Dates need their own overload because their JSON form depends on the coding.
void putOptional(Json& out, std::string_view key, const std::optional<platform::Date>& value,
                 MCPDateCoding coding) {
    if (value) {
        out[key] = json::dateValue(*value, coding);
    }
}

// requireRawValue reads a member of an object, but a list element has no key. The element is
// therefore wrapped, for example "x" becomes {"v": "x"}, and read back under that temporary key.
MCPClientConfigSource readSource(const Json& value) {
    return json::requireRawValue(Json{{"v", value}}, "v", parseMCPClientConfigSource);
}

} // namespace

std::string_view rawValue(MCPRegistryDiagnosticCode code) noexcept {
    return diagnosticCodes.text(code);
}
std::optional<MCPRegistryDiagnosticCode> parseMCPRegistryDiagnosticCode(std::string_view text) noexcept {
    return diagnosticCodes.value(text);
}
std::string_view rawValue(MCPHTTPActivityOutcome outcome) noexcept {
    return outcomes.text(outcome);
}
std::optional<MCPHTTPActivityOutcome> parseMCPHTTPActivityOutcome(std::string_view text) noexcept {
    return outcomes.value(text);
}
std::string_view rawValue(MCPCatalogQuality quality) noexcept {
    return qualities.text(quality);
}
std::string_view rawValue(MCPClientReadiness::State state) noexcept {
    return readinessStates.text(state);
}
std::optional<MCPClientReadiness::State> parseMCPClientReadinessState(std::string_view text) noexcept {
    return readinessStates.value(text);
}

// The state and detail are written in all cases; the observation date and the setup steps appear
// only when set, matching what fromJson demands.
Json MCPClientReadiness::toJson(MCPDateCoding coding) const {
    Json out{{"state", std::string(rawValue(state))}, {"detail", detail}};
    putOptional(out, "lastObservedAt", lastObservedAt, coding);
    json::putOptional(out, "setupSteps", setupSteps);
    return out;
}

MCPClientReadiness MCPClientReadiness::fromJson(const Json& value, MCPDateCoding coding) {
    json::requireObject(value, "readiness");
    // Filled by position, so the initializers must follow the declaration order of the struct. The
    // same holds for the other readers here that return a braced list.
    return {json::requireRawValue(value, "state", parseMCPClientReadinessState),
            json::requireString(value, "detail"), json::optionalDate(value, "lastObservedAt", coding),
            json::optionalStringArray(value, "setupSteps")};
}

Json MCPReadinessFact::toJson() const {
    return Json{{"id", id}, {"state", state}, {"detail", detail}, {"complete", complete}};
}

// Unlike the state of MCPClientReadiness, the state of a fact is free text, so any string is
// accepted.
MCPReadinessFact MCPReadinessFact::fromJson(const Json& value) {
    json::requireObject(value, "fact");
    return {json::requireString(value, "id"), json::requireString(value, "state"),
            json::requireString(value, "detail"), json::requireBool(value, "complete")};
}

Json MCPReadinessAction::toJson() const {
    return Json{{"kind", kind}, {"label", label}, {"reason", reason}};
}

MCPReadinessAction MCPReadinessAction::fromJson(const Json& value) {
    json::requireObject(value, "action");
    return {json::requireString(value, "kind"), json::requireString(value, "label"),
            json::requireString(value, "reason")};
}

Json MCPServerReadiness::toJson(MCPDateCoding coding) const {
    Json out{{"facts", arrayOf(facts, [](const MCPReadinessFact& fact) { return fact.toJson(); })},
             {"checkedAt", json::dateValue(checkedAt, coding)}};
    // Without a next action the key is left out instead of being written as null, and fromJson
    // then yields an empty optional.
    if (next) {
        out["next"] = next->toJson();
    }
    return out;
}

MCPServerReadiness MCPServerReadiness::fromJson(const Json& value, MCPDateCoding coding) {
    json::requireObject(value, "readiness");
    // The next action is read between the facts and the date because that is its position in the
    // struct; the writer adds it last, which makes no difference to a reader that goes by key.
    return {requiredElements(value, "facts", MCPReadinessFact::fromJson),
            optionalNested(value, "next", MCPReadinessAction::fromJson),
            json::requireDate(value, "checkedAt", coding)};
}

Json MCPCredentialBindingView::toJson() const {
    Json out{{"name", name}, {"itemLabel", itemLabel}, {"itemID", itemID}, {"kind", kind}};
    json::putOptional(out, "folderPath", folderPath);
    json::putOptional(out, "environments", environments);
    return out;
}

// The kind comes last to match the struct, although toJson writes it before the optional members.
MCPCredentialBindingView MCPCredentialBindingView::fromJson(const Json& value) {
    json::requireObject(value, "binding");
    return {json::requireString(value, "name"),
            json::requireString(value, "itemLabel"),
            json::requireString(value, "itemID"),
            json::optionalString(value, "folderPath"),
            json::optionalStringArray(value, "environments"),
            json::requireString(value, "kind")};
}

// The association has no date member of its own among those written here; the coding is taken only
// to pass it on to the nested readiness.
Json MCPClientAssociation::toJson(MCPDateCoding coding) const {
    Json out{{"id", id},
             {"source", std::string(rawValue(source))},
             {"scope", std::string(rawValue(scope))},
             {"precedence", std::string(rawValue(precedence))},
             {"status", std::string(rawValue(status))},
             {"configPathLabel", configPathLabel}};
    putOptional(out, "canEnrollHTTP", canEnrollHTTP);
    json::putOptional(out, "managementReason", managementReason);
    // Absent readiness leaves no key, so the reader can tell an association without one from an
    // association whose readiness has a particular state.
    if (readiness) {
        out["readiness"] = readiness->toJson(coding);
    }
    return out;
}

MCPClientAssociation MCPClientAssociation::fromJson(const Json& value, MCPDateCoding coding) {
    json::requireObject(value, "association");
    return {json::requireString(value, "id"),
            json::requireRawValue(value, "source", parseMCPClientConfigSource),
            json::requireRawValue(value, "scope", parseMCPClientConfigScope),
            json::requireRawValue(value, "precedence", parseMCPClientConfigPrecedence),
            json::requireRawValue(value, "status", parseMCPClientServerAdmissionStatus),
            json::requireString(value, "configPathLabel"),
            json::optionalBool(value, "canEnrollHTTP"),
            json::optionalString(value, "managementReason"),
            optionalNested(value, "readiness",
                           [&](const Json& v) { return MCPClientReadiness::fromJson(v, coding); })};
}

// The members in the initial list are written for every server, empty lists included, because
// fromJson treats them as mandatory. Those added afterwards are optional. A new member belongs in
// the group that matches how fromJson reads it.
Json MCPServerSnapshot::toJson(MCPDateCoding coding) const {
    Json out{
        {"id", id},
        {"identity", encodeMCPServerIdentity(identity)},
        {"displayName", displayName},
        {"transport", std::string(rawValue(transport))},
        {"policy", encodeMCPToolPolicy(policy)},
        {"catalog", arrayOf(catalog, encodeMCPToolDescriptor)},
        {"credentialLabels", strings(credentialLabels)},
        {"hasCredentialHeaders", hasCredentialHeaders},
        {"clientAssociations",
         arrayOf(clientAssociations,
                 [&](const MCPClientAssociation& association) { return association.toJson(coding); })},
        {"observedCallCount", observedCallCount},
        {"authorizationRevision", authorizationRevision},
        {"credentialBindings",
         arrayOf(credentialBindings, [](const MCPCredentialBindingView& view) { return view.toJson(); })},
    };
    json::putOptional(out, "commandLabel", commandLabel);
    json::putOptional(out, "endpointLabel", endpointLabel);
    json::putOptional(out, "launchCommand", launchCommand);
    json::putOptional(out, "catalogBlockReason", catalogBlockReason);
    putOptional(out, "catalogCapturedAt", catalogCapturedAt, coding);
    // Stored as text, not as MCPCatalogQuality, and read back with optionalString, so a quality
    // with no row in the table above passes through unchanged.
    json::putOptional(out, "catalogQuality", catalogQuality);
    if (readiness) {
        out["readiness"] = readiness->toJson(coding);
    }
    return out;
}

// Assigns members by name instead of by position, so the order of reads need not follow the
// struct. Any mandatory member that is absent or malformed fails the whole server, and with it the
// snapshot being read; no partial result is returned.
MCPServerSnapshot MCPServerSnapshot::fromJson(const Json& value, MCPDateCoding coding) {
    json::requireObject(value, "server");
    MCPServerSnapshot server;
    server.id = json::requireString(value, "id");
    server.identity = nested(value, "identity", decodeMCPServerIdentity);
    server.displayName = json::requireString(value, "displayName");
    server.transport = json::requireRawValue(value, "transport", parseMCPUpstreamTransport);
    server.commandLabel = json::optionalString(value, "commandLabel");
    server.endpointLabel = json::optionalString(value, "endpointLabel");
    server.policy = nested(value, "policy", decodeMCPToolPolicy);
    server.catalog = requiredElements(value, "catalog", decodeMCPToolDescriptor);
    server.credentialLabels = json::requireStringArray(value, "credentialLabels");
    server.hasCredentialHeaders = json::requireBool(value, "hasCredentialHeaders");
    // requiredElements passes the element alone, so the lambda supplies the coding that the
    // association needs for its readiness.
    server.clientAssociations = requiredElements(value, "clientAssociations", [&](const Json& v) {
        return MCPClientAssociation::fromJson(v, coding);
    });
    server.observedCallCount = json::requireInt64(value, "observedCallCount");
    server.authorizationRevision = json::requireString(value, "authorizationRevision");
    server.launchCommand = json::optionalString(value, "launchCommand");
    server.catalogBlockReason = json::optionalString(value, "catalogBlockReason");
    server.catalogCapturedAt = json::optionalDate(value, "catalogCapturedAt", coding);
    server.catalogQuality = json::optionalString(value, "catalogQuality");
    server.credentialBindings =
        requiredElements(value, "credentialBindings", MCPCredentialBindingView::fromJson);
    server.readiness = optionalNested(value, "readiness",
                                      [&](const Json& v) { return MCPServerReadiness::fromJson(v, coding); });
    return server;
}

Json MCPRegistryDiagnostic::toJson() const {
    Json out{{"pathLabel", pathLabel}, {"code", std::string(rawValue(code))}};
    // A diagnostic need not belong to a client configuration; without a source the key is omitted,
    // and optionalRawValue accepts that.
    if (source) {
        out["source"] = std::string(rawValue(*source));
    }
    return out;
}

MCPRegistryDiagnostic MCPRegistryDiagnostic::fromJson(const Json& value) {
    json::requireObject(value, "diagnostic");
    return {json::optionalRawValue(value, "source", parseMCPClientConfigSource),
            json::requireString(value, "pathLabel"),
            json::requireRawValue(value, "code", parseMCPRegistryDiagnosticCode)};
}

Json MCPWorkspaceSummary::toJson() const {
    return Json{{"id", id}, {"label", label}};
}

MCPWorkspaceSummary MCPWorkspaceSummary::fromJson(const Json& value) {
    json::requireObject(value, "workspace");
    return {json::requireString(value, "id"), json::requireString(value, "label")};
}

// Each mandatory key of decodeMCPDiscoveredServer is in the initial list, so a change to one
// function needs the matching change in the other.
Json encodeMCPDiscoveredServer(const MCPDiscoveredServer& server) {
    Json out{{"id", server.id},
             {"findingID", server.findingID},
             {"displayName", server.displayName},
             {"client", std::string(rawValue(server.client))},
             {"scope", std::string(rawValue(server.scope))},
             {"precedence", std::string(rawValue(server.precedence))},
             {"commandLabel", server.commandLabel},
             {"transportLabel", server.transportLabel},
             {"configPathLabel", server.configPathLabel},
             {"canConfigure", server.canConfigure},
             {"configurationHint", server.configurationHint.value_or("")},
             {"isDisabled", server.isDisabled},
             {"canEnrollHTTP", server.canEnrollHTTP}};
    json::putOptional(out, "workspaceID", server.workspaceID);
    json::putOptional(out, "workspacePath", server.workspacePath);
    // An empty list is left out, and the decoder turns an absent key back into an empty list, so
    // the round trip loses nothing.
    if (!server.reusableSourceServerIDs.empty()) {
        out["reusableSourceServerIDs"] = strings(server.reusableSourceServerIDs);
    }
    json::putOptional(out, "unsupportedActionReason", server.unsupportedActionReason);
    return out;
}

MCPDiscoveredServer decodeMCPDiscoveredServer(const Json& value) {
    json::requireObject(value, "discoveredServer");
    MCPDiscoveredServer server;
    server.id = json::requireString(value, "id");
    server.findingID = json::requireString(value, "findingID");
    server.displayName = json::requireString(value, "displayName");
    server.workspaceID = json::optionalString(value, "workspaceID");
    server.workspacePath = json::optionalString(value, "workspacePath");
    server.client = json::requireRawValue(value, "client", parseMCPClientConfigSource);
    server.scope = json::requireRawValue(value, "scope", parseMCPClientConfigScope);
    server.precedence = json::requireRawValue(value, "precedence", parseMCPClientConfigPrecedence);
    server.commandLabel = json::requireString(value, "commandLabel");
    server.transportLabel = json::requireString(value, "transportLabel");
    server.configPathLabel = json::requireString(value, "configPathLabel");
    server.canConfigure = json::requireBool(value, "canConfigure");
    // Read as mandatory because the encoder writes a fallback text when there is no hint. A hint
    // that was absent before encoding is thus present after decoding.
    server.configurationHint = json::requireString(value, "configurationHint");
    server.reusableSourceServerIDs =
        json::optionalStringArray(value, "reusableSourceServerIDs").value_or(std::vector<std::string>{});
    server.isDisabled = json::requireBool(value, "isDisabled");
    server.canEnrollHTTP = json::requireBool(value, "canEnrollHTTP");
    server.unsupportedActionReason = json::optionalString(value, "unsupportedActionReason");
    return server;
}

// Servers, diagnostics and workspaces are always written, even when empty. The two lists below are
// added only when present, which keeps "not supplied" distinct from "none found".
Json MCPRegistrySnapshot::toJson(MCPDateCoding coding) const {
    Json out{
        {"revision", revision},
        {"servers", arrayOf(servers, [&](const MCPServerSnapshot& server) { return server.toJson(coding); })},
        {"diagnostics", arrayOf(diagnostics, [](const MCPRegistryDiagnostic& d) { return d.toJson(); })},
        {"workspaces", arrayOf(workspaces, [](const MCPWorkspaceSummary& w) { return w.toJson(); })}};
    if (discoveredServers) {
        out["discoveredServers"] = arrayOf(*discoveredServers, encodeMCPDiscoveredServer);
    }
    // The enumerators are converted to text one by one; readSource reverses this for each element.
    if (protectableClients) {
        out["protectableClients"] = arrayOf(
            *protectableClients, [](MCPClientConfigSource source) { return std::string(rawValue(source)); });
    }
    return out;
}

MCPRegistrySnapshot MCPRegistrySnapshot::fromJson(const Json& value, MCPDateCoding coding) {
    json::requireObject(value, "snapshot");
    // Positional again: the two optional lists come last. One unreadable element in any list makes
    // the whole snapshot fail instead of being skipped.
    return {json::requireString(value, "revision"),
            requiredElements(value, "servers",
                             [&](const Json& v) { return MCPServerSnapshot::fromJson(v, coding); }),
            requiredElements(value, "diagnostics", MCPRegistryDiagnostic::fromJson),
            requiredElements(value, "workspaces", MCPWorkspaceSummary::fromJson),
            optionalElements(value, "discoveredServers", decodeMCPDiscoveredServer),
            optionalElements(value, "protectableClients", readSource)};
}

// The grant list is written even when empty, since the reader requires it. The transport and the
// reason code appear only when they are set.
Json MCPHTTPActivityEvent::toJson(MCPDateCoding coding) const {
    Json out{{"id", json::uuidValue(id)},
             {"recordedAt", json::dateValue(recordedAt, coding)},
             {"serverID", serverID},
             {"serverName", serverName},
             {"workspacePath", workspacePath},
             {"toolName", toolName},
             {"outcome", std::string(rawValue(outcome))},
             {"attribution", attribution},
             {"grantIDs", arrayOf(grantIDs, json::uuidValue)}};
    if (transport) {
        out["transport"] = std::string(rawValue(*transport));
    }
    json::putOptional(out, "reasonCode", reasonCode);
    return out;
}

MCPHTTPActivityEvent MCPHTTPActivityEvent::fromJson(const Json& value, MCPDateCoding coding) {
    json::requireObject(value, "mcpHTTPEvent");
    // Uses the same wrapping as readSource: requireUuid wants an object and a key, which a bare
    // list element lacks.
    const auto readUuid = [](const Json& element) { return json::requireUuid(Json{{"v", element}}, "v"); };
    return {json::requireUuid(value, "id"),
            json::requireDate(value, "recordedAt", coding),
            json::requireString(value, "serverID"),
            json::requireString(value, "serverName"),
            json::requireString(value, "workspacePath"),
            json::requireString(value, "toolName"),
            json::requireRawValue(value, "outcome", parseMCPHTTPActivityOutcome),
            json::requireString(value, "attribution"),
            requiredElements(value, "grantIDs", readUuid),
            json::optionalRawValue(value, "transport", parseMCPUpstreamTransport),
            json::optionalString(value, "reasonCode")};
}

} // namespace quorvel

// Hashes the workspace path and the upstream name only. Equal identities must hash alike, so a
// member may be added here only if it also takes part in equality.
std::size_t
std::hash<quorvel::MCPServerIdentity>::operator()(const quorvel::MCPServerIdentity& identity) const noexcept {
    const std::size_t first = std::hash<std::string>{}(identity.workspacePath);
    // The shifts and additions make the result depend on which string came first. A plain
    // exclusive-or would give zero whenever both strings are equal, and the same value for ("a",
    // "b") as for ("b", "a"). The arithmetic is unsigned, so overflow wraps and is well defined.
    return first ^ (std::hash<std::string>{}(identity.upstreamName) + 0x9e3779b97f4a7c15ULL + (first << 6) +
                    (first >> 2));
}
