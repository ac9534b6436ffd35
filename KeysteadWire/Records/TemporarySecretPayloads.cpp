/*
 * Converts the secret request and its result to and from JSON, and checks the form of variable
 * names. Reading checks that fields are present and have the right type, and throws on the first
 * that does not fit. Whether the values are acceptable is a separate question that fromJson leaves
 * to the request's refusal check.
 */
#include "KeysteadWire/Records/TemporarySecretPayloads.hpp"

#include "KeysteadWire/Coding/BridgeJson.hpp"

#include <algorithm>
#include <set>

namespace quorvel {

namespace fs = std::filesystem;
namespace json = platform::json;
using Request = TemporarySecretRequestPayload;

bool Request::isVariableName(std::string_view name) noexcept {
    // The empty test has to come first, because front() on an empty view is undefined.
    // STRIPE_API_KEY passes, while _KEY fails here on its first character.
    if (name.empty() || name.size() > 64 || name.front() < 'A' || name.front() > 'Z') {
        return false;
    }
    // Plain range comparisons do not depend on the locale, and they reject every byte of a
    // non-ASCII character.
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
}

Json Request::toJson() const {
    Json out = Json::object();
    out["kind"] = kind;
    out["envNames"] = envNames;
    // An absent map leaves the key out, while a present but empty one is written as {}, so the two
    // stay distinct on the wire.
    if (usernameEnvNames) {
        Json map = Json::object();
        for (const auto& [login, username] : *usernameEnvNames) {
            map[std::string_view(login)] = username;
        }
        out["usernameEnvNames"] = std::move(map);
    }
    out["purpose"] = purpose;
    out["workspaceRoot"] = workspaceRoot;
    bridge_json::putOptionalBool(out, "bindsToWorkspace", bindsToWorkspace);
    json::putOptional(out, "workspaceEnvironment", workspaceEnvironment);
    return out;
}

Request Request::fromJson(const Json& value) {
    json::requireObject(value, "body");
    Request request;
    // Any text is taken as the kind; an unknown one surfaces later as a refusal message, not as a
    // decoding error.
    request.kind = json::requireString(value, "kind");
    request.envNames = json::requireStringArray(value, "envNames");
    if (const Json* map = json::optionalObjectMember(value, "usernameEnvNames")) {
        request.usernameEnvNames.emplace();
        for (const auto& [login, username] : map->items()) {
            // The login's name is added to the error path, so a non-string under DB_PASSWORD is
            // reported at usernameEnvNames.DB_PASSWORD.
            request.usernameEnvNames->emplace(login, json::asString(username, "usernameEnvNames." + login));
        }
    }
    request.purpose = json::requireString(value, "purpose");
    request.workspaceRoot = json::requireString(value, "workspaceRoot");
    request.bindsToWorkspace = json::optionalBool(value, "bindsToWorkspace");
    request.workspaceEnvironment = json::optionalString(value, "workspaceEnvironment");
    return request;
}

Json TemporarySecretResultEntry::toJson() const {
    return Json{{"envName", envName}, {"reference", reference}, {"adopted", adopted}};
}

TemporarySecretResultEntry TemporarySecretResultEntry::fromJson(const Json& value) {
    json::requireObject(value, "secrets");
    // Values are matched to fields by position, so this order must follow the struct's
    // declaration. Both leading fields are strings, and swapping them would still compile.
    return {json::requireString(value, "envName"), json::requireString(value, "reference"),
            json::requireBool(value, "adopted")};
}

Json TemporarySecretResultPayload::toJson() const {
    Json entries = Json::array();
    for (const auto& entry : secrets) {
        entries.push_back(entry.toJson());
    }
    Json out = Json::object();
    out["secrets"] = std::move(entries);
    bridge_json::putOptionalUuid(out, "temporaryWorkspaceID", temporaryWorkspaceID);
    out["vaultFolder"] = vaultFolder;
    out["grantID"] = json::uuidValue(grantID);
    out["expiresAt"] = json::iso8601Value(expiresAt);
    return out;
}

TemporarySecretResultPayload TemporarySecretResultPayload::fromJson(const Json& value) {
    json::requireObject(value, "payload");
    TemporarySecretResultPayload payload;
    // Each element goes through the entry's own fromJson, so one malformed entry fails the whole
    // payload.
    payload.secrets = json::readArrayMember(value, "secrets", TemporarySecretResultEntry::fromJson);
    payload.temporaryWorkspaceID = json::optionalUuid(value, "temporaryWorkspaceID");
    payload.vaultFolder = json::requireString(value, "vaultFolder");
    payload.grantID = json::requireUuid(value, "grantID");
    payload.expiresAt = json::requireISO8601Date(value, "expiresAt");
    return payload;
}

} // namespace quorvel
