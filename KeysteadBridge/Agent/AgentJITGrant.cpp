/*
 * Decides whether a grant covers a use, and turns grants into JSON and back. A use goes through
 * authorizes, which asks the status, capability, resource scope, environment scope and caller in
 * turn; the runtime context and the upstream command have separate checks that authorizes does not
 * call. Folder comparisons run on normalised paths, so different spellings of one folder can
 * agree. Reading ends in make, which fills in a missing resource scope, while renewing and
 * revoking return a copy and leave the grant as it was.
 */
#include "KeysteadBridge/Agent/AgentJITGrant.hpp"

#include "KeysteadBridge/Environment/ItemEnvironments.hpp"

#include "KeysteadTerms/Vault/VaultFolderPath.hpp"
#include "Platform/Files/JsonInstants.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <chrono>

namespace quorvel {

namespace json = platform::json;
namespace text = platform::text;

namespace {

constexpr std::string_view emptyFolderMessage = "Folder path is empty.";

// Gives none both for an absent path and for one that normalises to nothing. Callers that must
// tell the two apart test the raw path first.
std::optional<std::string> normalizedFolder(const std::optional<std::string>& path) {
    return VaultFolderPath::normalized(path ? std::optional<std::string_view>(*path) : std::nullopt);
}

// Counts graphemes, not bytes, so the cut never falls inside a character.
std::string firstCharacters(const std::string& value, std::size_t count) {
    return value.substr(0, text::graphemePrefixLength(value, count));
}

// The session identifier an MCP proxy grant is bound to, cleaned as agent
// identifiers are.
std::optional<std::string> boundSessionID(const std::optional<AgentRuntimeContext>& context) {
    if (!context) {
        return std::nullopt;
    }
    return AgentRuntimeContext::sanitizedField(context->sessionID());
}

bool isMCPProxyContext(const std::optional<AgentRuntimeContext>& context) {
    return context && context->agentType() == AgentJITGrant::mcpProxyAgentType;
}

Json dateJson(platform::Date date) {
    return json::iso8601Value(date);
}

platform::Date requireDate(const Json& value, std::string_view key) {
    return json::requireISO8601Date(value, key);
}

std::optional<platform::Date> optionalDate(const Json& value, std::string_view key) {
    return json::optionalISO8601Date(value, key);
}

// The date texts hold whole seconds, as every reader of a grant expects.
// When the grant's access ends, though, is kept to the instant beside them:
// a command of a run that ends within a second must not read as after the
// end, nor one after a revocation in that second as before it.
void putEnd(Json& out, const char* key, platform::Date date) {
    json::putInstant(out, key, date);
}

// Counterpart of putEnd: `whole` is the date already read from the text under the same key, to be
// refined by the instant kept beside it.
platform::Date withSubsecond(const Json& value, std::string_view key, platform::Date whole) {
    return json::withSubsecond(value, key, whole);
}

AgentJITResourceScope derivedScope(const std::vector<AgentJITGrantItemReference>& requestedItems,
                                   const AgentJITFolderScope& folderScope) {
    if (requestedItems.empty()) {
        return {folderScope};
    }
    AgentJITResourceScope::Items items;
    for (const auto& reference : requestedItems) {
        // References without an identity are dropped. If none has one, the result is an empty set,
        // which contains and covers both refuse; a request for named items thus never widens to
        // its whole folder.
        if (auto identity = reference.identity()) {
            items.insert(std::move(*identity));
        }
    }
    return {std::move(items)};
}

} // namespace

bool isFolderPathWithin(const std::optional<std::string>& path, const std::optional<std::string>& scopePath) {
    const auto item = normalizedFolder(path);
    if (!scopePath) {
        return !item;
    }
    // The scope was tested raw above and is normalised only here, so a scope path that is present
    // but normalises to nothing admits no item instead of acting as the top level.
    const auto folder = normalizedFolder(scopePath);
    return folder && item && VaultFolderPath::isAtOrUnder(*item, *folder);
}

bool isSameFolderPath(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    // Presence is settled before normalising, which yields none for an absent path as well.
    // Without this test the top level would equal a folder scope whose path normalises to nothing,
    // although the first admits items and the second admits none.
    if (!a || !b) {
        return !a && !b;
    }
    return normalizedFolder(a) == normalizedFolder(b);
}

std::string_view rawValue(AgentJITGrantStatus status) noexcept {
    switch (status) {
    case AgentJITGrantStatus::active:
        return "active";
    case AgentJITGrantStatus::expired:
        return "expired";
    case AgentJITGrantStatus::revoked:
        return "revoked";
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new status is not handled.
    return "";
}

// More lenient than fromJson, which throws for a folder path that normalises to nothing; here such
// a path becomes the top level.
AgentJITFolderScope AgentJITFolderScope::fromPath(const std::optional<std::string>& path) {
    if (auto normal = normalizedFolder(path)) {
        return folder(std::move(*normal));
    }
    return root();
}

std::optional<std::string> AgentJITFolderScope::normalizedPath() const {
    return normalizedFolder(path);
}

std::string AgentJITFolderScope::displayPath() const {
    if (!path) {
        return "Root";
    }
    return normalizedPath().value_or("");
}

Json AgentJITFolderScope::toJson() const {
    if (!path) {
        return {{"kind", "root"}};
    }
    const auto normal = normalizedPath();
    // Throws instead of falling back to "root", which would turn a scope that admits nothing into
    // one that admits the top-level items.
    if (!normal) {
        throw JsonError("folderScope", std::string(emptyFolderMessage));
    }
    return {{"kind", "folder"}, {"path", *normal}};
}

AgentJITFolderScope AgentJITFolderScope::fromJson(const Json& value) {
    json::requireObject(value, "folder scope");
    const std::string kind = json::requireString(value, "kind");
    if (kind == "root") {
        return root();
    }
    if (kind != "folder") {
        throw JsonError("kind", "unknown folder scope kind");
    }
    auto normal = normalizedFolder(json::requireString(value, "path"));
    if (!normal) {
        throw JsonError("path", std::string(emptyFolderMessage));
    }
    return folder(std::move(*normal));
}

bool AgentJITResourceScope::contains(const std::optional<AgentJITItemIdentity>& item,
                                     const std::optional<std::string>& folderPath) const {
    // With named items the folder path is ignored, so an item stays covered after moving to
    // another folder, and an item without an identity is refused.
    if (const auto* named = items()) {
        return item && named->contains(*item);
    }
    // The variant has two alternatives and items() returned null, so folder() can be dereferenced.
    return isFolderPathWithin(folderPath, folder()->path);
}

bool AgentJITResourceScope::covers(const Items& requested,
                                   const std::optional<std::string>& folderPath) const {
    if (const auto* named = items()) {
        // all_of is true for an empty range, so an empty request has to be refused separately or
        // an item grant would cover it. A grant for A and B covers a request for A, but not one
        // for A and C.
        return !requested.empty() && std::all_of(requested.begin(), requested.end(),
                                                 [&](const auto& item) { return named->contains(item); });
    }
    return isFolderPathWithin(folderPath, folder()->path);
}

Json AgentJITResourceScope::toJson() const {
    if (const auto* named = items()) {
        Json array = Json::array();
        for (const auto& item : *named) {
            array.push_back(item.toJson());
        }
        return {{"items", {{"_0", std::move(array)}}}};
    }
    return {{"folder", {{"_0", folder()->toJson()}}}};
}

AgentJITResourceScope AgentJITResourceScope::fromJson(const Json& value) {
    json::requireObject(value, "resource scope");
    // One key exactly leaves no doubt about the case: an object with both "items" and "folder" is
    // refused. It also rules out an empty object, for which begin() below could not be
    // dereferenced.
    if (value.size() != 1) {
        throw JsonError("resourceScope", "Invalid number of keys found, expected one.");
    }
    const auto entry = value.begin();
    const std::string key(entry.key().begin(), entry.key().end());
    const Json& body = entry.value();
    json::requireObject(body, key);
    if (key == "items") {
        Items items;
        for (const auto& element : json::requireArray(body, "_0")) {
            // Repeated identities collapse in the set, so the array may be longer than the scope.
            items.insert(AgentJITItemIdentity::fromJson(element));
        }
        return {std::move(items)};
    }
    if (key == "folder") {
        return {AgentJITFolderScope::fromJson(json::requireObjectMember(body, "_0"))};
    }
    throw JsonError("resourceScope", "unknown resource scope case");
}

AgentJITGrant AgentJITGrant::make(Fields fields) {
    AgentJITGrant grant;
    // Has to come before the moves below: derivedScope reads requestedItems and folderScope, which
    // are moved out of `fields` further down.
    grant.resourceScope = fields.resourceScope ? std::move(*fields.resourceScope)
                                               : derivedScope(fields.requestedItems, fields.folderScope);
    grant.id = fields.id;
    grant.agentName = std::move(fields.agentName);
    grant.callerFingerprint = std::move(fields.callerFingerprint);
    grant.folderScope = std::move(fields.folderScope);
    grant.capabilities = std::move(fields.capabilities);
    grant.createdAt = fields.createdAt;
    grant.expiresAt = fields.expiresAt;
    grant.revokedAt = fields.revokedAt;
    grant.lastUsedAt = fields.lastUsedAt;
    grant.requestedItems = std::move(fields.requestedItems);
    grant.agentRuntimeContext = std::move(fields.agentRuntimeContext);
    grant.approvedBy = std::move(fields.approvedBy);
    grant.environmentScope = std::move(fields.environmentScope);
    // matchesMCPUpstreamCommand trims and cuts only the command of the request, and relies on the
    // stored one having been cleaned here.
    grant.mcpUpstreamCommand = sanitizedAgentJITText(fields.mcpUpstreamCommand);
    return grant;
}

AgentJITGrantStatus AgentJITGrant::status(platform::Date now) const {
    // Revocation is tested first, so a grant that is both revoked and past its end reads as
    // revoked.
    if (revokedAt) {
        return AgentJITGrantStatus::revoked;
    }
    // The end itself is excluded: with expiresAt equal to `now` the grant is already expired.
    return expiresAt > now ? AgentJITGrantStatus::active : AgentJITGrantStatus::expired;
}

bool AgentJITGrant::admitsEnvironments(const std::vector<std::string>& itemEnvironments) const {
    // A grant without an environment scope admits items whatever their tags.
    return !environmentScope || itemEnvironmentsMatch(itemEnvironments, *environmentScope);
}

bool AgentJITGrant::authorizes(AgentJITCapability capability, const std::optional<AgentJITItemIdentity>& item,
                               const std::optional<std::string>& folderPath,
                               const std::vector<std::string>& itemEnvironments,
                               const AgentJITCallerFingerprint& caller, platform::Date now) const {
    // The caller comes last because its comparison may read the file system; a grant that fails
    // one of the earlier tests never gets that far.
    return status(now) == AgentJITGrantStatus::active && hasCapability(capability) &&
           resourceScope.contains(item, folderPath) && admitsEnvironments(itemEnvironments) &&
           callerFingerprint.matches(caller);
}

bool AgentJITGrant::matchesRuntimeContext(const std::optional<AgentRuntimeContext>& context) const {
    const bool proxyGrant = isMCPProxyContext(agentRuntimeContext);
    const bool proxyRequest = isMCPProxyContext(context);
    // A proxy grant never serves an ordinary request, nor an ordinary grant a proxy request. Past
    // this test both sides are of the same kind, so looking at the grant alone is enough.
    if (proxyGrant != proxyRequest) {
        return false;
    }
    if (!proxyGrant) {
        return true;
    }
    const auto granted = boundSessionID(agentRuntimeContext);
    // The grant's session must be present, since two absent identifiers would compare equal and a
    // proxy grant without a session would then serve proxy requests that have none either.
    return granted && granted == boundSessionID(context);
}

bool AgentJITGrant::matchesMCPUpstreamCommand(const std::optional<std::string>& command) const {
    if (!command || !mcpUpstreamCommand) {
        return false;
    }
    const std::string trimmed = text::trimWhitespace(*command);
    // Trimming precedes the cut so that leading blanks do not use up the character limit. A
    // command of nothing but whitespace never matches.
    return !trimmed.empty() && firstCharacters(trimmed, agentJITTextLimit) == *mcpUpstreamCommand;
}

AgentJITGrant AgentJITGrant::renewed(platform::Date until) const {
    AgentJITGrant copy = *this;
    // An expired grant becomes active again if `until` lies after the time of the check, but a
    // revoked one cannot be revived. `until` is not compared with the old end, so it may also
    // shorten the grant.
    if (!revokedAt) {
        copy.expiresAt = until;
    }
    return copy;
}

AgentJITGrant AgentJITGrant::revoked(platform::Date at) const {
    AgentJITGrant copy = *this;
    if (!revokedAt) {
        copy.revokedAt = at;
    }
    return copy;
}

Json AgentJITGrant::toJson() const {
    Json out = Json::object();
    out["id"] = json::uuidValue(id);
    out["agentName"] = agentName;
    out["callerFingerprint"] = callerFingerprint.toJson();
    // Throws when the folder path normalises to nothing, and the whole grant then goes unwritten.
    out["folderScope"] = folderScope.toJson();
    out["resourceScope"] = resourceScope.toJson();
    out["capabilities"] = capabilitiesToJson(capabilities);
    out["createdAt"] = dateJson(createdAt);
    // Only the two ends keep their fraction of a second. createdAt and lastUsedAt are written as
    // whole seconds, so a grant read back can compare unequal to the one that was written.
    putEnd(out, "expiresAt", expiresAt);
    if (revokedAt) {
        putEnd(out, "revokedAt", *revokedAt);
    }
    if (lastUsedAt) {
        out["lastUsedAt"] = dateJson(*lastUsedAt);
    }
    Json items = Json::array();
    for (const auto& item : requestedItems) {
        items.push_back(item.toJson());
    }
    out["requestedItems"] = std::move(items);
    if (agentRuntimeContext) {
        out["agentRuntimeContext"] = agentRuntimeContext->toJson();
    }
    out["approvedBy"] = approvedBy;
    if (environmentScope) {
        out["environmentScope"] = environmentScope->toJson();
    }
    json::putOptional(out, "mcpUpstreamCommand", mcpUpstreamCommand);
    return out;
}

AgentJITGrant AgentJITGrant::fromJson(const Json& value) {
    json::requireObject(value, "grant");
    Fields fields;
    fields.id = json::requireUuid(value, "id");
    fields.agentName = json::requireString(value, "agentName");
    fields.callerFingerprint = json::within("callerFingerprint", [&] {
        return AgentJITCallerFingerprint::fromJson(json::requireObjectMember(value, "callerFingerprint"));
    });
    fields.folderScope = json::within("folderScope", [&] {
        return AgentJITFolderScope::fromJson(json::requireObjectMember(value, "folderScope"));
    });
    // The key may be absent: the field then stays empty and make derives the scope from the
    // requested items or, without any, from the folder.
    if (const Json* scope = json::optionalObjectMember(value, "resourceScope")) {
        fields.resourceScope =
            json::within("resourceScope", [&] { return AgentJITResourceScope::fromJson(*scope); });
    }
    for (const auto capability :
         capabilitiesFromJson(json::requireArray(value, "capabilities"), "capabilities")) {
        fields.capabilities.insert(capability);
    }
    fields.createdAt = requireDate(value, "createdAt");
    // The text is required and the instant then refines it. If an end at 12:00:05.7 were left at
    // its text 12:00:05, a use at 12:00:05.3 would already find the grant expired.
    fields.expiresAt = withSubsecond(value, "expiresAt", requireDate(value, "expiresAt"));
    if (const std::optional<platform::Date> revoked = optionalDate(value, "revokedAt")) {
        fields.revokedAt = withSubsecond(value, "revokedAt", *revoked);
    }
    fields.lastUsedAt = optionalDate(value, "lastUsedAt");
    if (const Json* items = json::optionalArray(value, "requestedItems")) {
        fields.requestedItems = json::readElements(*items, "requestedItems", [](const Json& element) {
            return AgentJITGrantItemReference::fromJson(element);
        });
    }
    if (const Json* context = json::optionalObjectMember(value, "agentRuntimeContext")) {
        fields.agentRuntimeContext = AgentRuntimeContext::fromJson(*context);
    }
    fields.approvedBy = json::requireString(value, "approvedBy");
    if (const Json* scope = json::optionalObjectMember(value, "environmentScope")) {
        fields.environmentScope = EnvironmentAccessScope::fromJson(*scope);
    }
    fields.mcpUpstreamCommand = json::optionalString(value, "mcpUpstreamCommand");
    return make(std::move(fields));
}

} // namespace quorvel
