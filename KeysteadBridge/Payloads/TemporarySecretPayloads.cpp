/*
 * Judges whether a request for temporary secrets is acceptable, and carries that request and its
 * result to and from JSON. fromJson settles only the shape, meaning which keys must be there and
 * what type they have. refusal then applies the rules on content and returns the message of the
 * first rule broken, or no value when the request may go ahead. Checks on the request's own text
 * come first, and those that touch the file system or ask the surroundings come last.
 */
#include "KeysteadBridge/Payloads/TemporarySecretPayloads.hpp"

#include "KeysteadBridge/Protocol/BridgeJson.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <set>

namespace quorvel {

namespace fs = std::filesystem;
namespace json = platform::json;
using Request = TemporarySecretRequestPayload;

namespace {

// Control and format characters (general categories Cc and Cf) could hide or
// reorder what the user reads, and a line or paragraph separator breaks the
// line as a newline does.
bool breaksOneVisibleLine(std::string_view text) {
    // The two separators belong to neither Cc nor Cf (they are Zl and Zp), so the first test
    // misses them and each needs its own search.
    return platform::text::containsControlOrFormatCharacter(text) ||
           text.find("\u2028") != std::string_view::npos || text.find("\u2029") != std::string_view::npos;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// `inner` is `outer` or lies below it; both canonical.
bool isAtOrBelow(const fs::path& inner, const fs::path& outer) {
    // Compares whole path components, not text: /work/app2 is not below /work/app although the
    // strings start alike. With /work/app/src the components of outer run out first, which gives
    // true, and equal paths give true as well.
    const auto [end, unused] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return end == outer.end();
}

// The root must be an existing directory that holds the agent's working directory, but not the
// file system's root, the home directory or a parent of home. With home at /home/u, the root
// /home/u/app can pass, while /home/u and /home are refused. An unknown working directory or a
// file system error also refuses.
bool isAcceptableRoot(const std::string& workspaceRoot, const Request::Surroundings& surroundings) {
    const fs::path root(workspaceRoot);
    if (!root.is_absolute() || !surroundings.agentWorkingDirectory) {
        return false;
    }
    std::error_code error;
    // Links and ".." are resolved before any comparison, so a link that leads to / is judged as /.
    // canonical reports an error for a path that does not exist.
    const fs::path canonicalRoot = fs::canonical(root, error);
    if (error || !fs::is_directory(canonicalRoot, error) || canonicalRoot == canonicalRoot.root_path()) {
        return false;
    }
    const fs::path workingDirectory = fs::canonical(*surroundings.agentWorkingDirectory, error);
    if (error || !isAtOrBelow(workingDirectory, canonicalRoot)) {
        return false;
    }
    // weakly_canonical also takes a home directory that does not exist, where canonical would fail
    // and so refuse the root. Here home is the inner path: the root must not contain it.
    const fs::path home = fs::weakly_canonical(surroundings.homeDirectory, error);
    return !error && !isAtOrBelow(home, canonicalRoot);
}

// An absent map and an empty one both mean that no username variables are wanted, whatever the
// kind.
std::optional<std::string_view> usernameRefusal(const Request& request) {
    if (!request.usernameEnvNames || request.usernameEnvNames->empty()) {
        return std::nullopt;
    }
    if (request.kind != "password") {
        return Request::usernameKindMessage;
    }
    std::set<std::string> used;
    for (const auto& [login, username] : *request.usernameEnvNames) {
        // The key must be one of the requested variables, and the value a valid name that is
        // neither requested itself nor used for another login. With envNames holding DB_PASSWORD,
        // the pair DB_PASSWORD to DB_USER passes and DB_PASSWORD to DB_PASSWORD does not. insert
        // reports false in second for a name already seen.
        if (!contains(request.envNames, login) || !Request::isVariableName(username) ||
            contains(request.envNames, username) || !used.insert(username).second) {
            return Request::usernameVariableMessage;
        }
    }
    return std::nullopt;
}

// A request that binds needs the state own, and a missing workspace gets a different message from
// an unusable one. A request that does not bind is refused for own and also for unreadable, so an
// unreadable workspace is refused either way.
std::optional<std::string_view> workspaceRefusal(bool bindsToWorkspace,
                                                 TemporarySecretProjectWorkspace state) {
    using enum TemporarySecretProjectWorkspace;
    if (bindsToWorkspace) {
        if (state == none) {
            return Request::missingWorkspaceMessage;
        }
        if (state != own) {
            return Request::unusableWorkspaceMessage;
        }
        return std::nullopt;
    }
    if (state == own || state == unreadable) {
        return Request::existingWorkspaceMessage;
    }
    return std::nullopt;
}

} // namespace

bool Request::isVariableName(std::string_view name) noexcept {
    // The empty test must stay ahead of front(), which is undefined on an empty view. DB_PASSWORD2
    // passes, while 2DB, _DB and db fail on their first character.
    if (name.empty() || name.size() > 64 || name.front() < 'A' || name.front() > 'Z') {
        return false;
    }
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
}

std::optional<std::string_view> Request::refusal(const Surroundings& surroundings) const {
    if (kind != "password" && kind != "api-key") {
        return invalidPayloadMessage;
    }
    if (envNames.empty() || envNames.size() > maximumVariableCount) {
        return variableCountMessage;
    }
    if (!std::all_of(envNames.begin(), envNames.end(), isVariableName)) {
        return variableNameMessage;
    }
    // The set drops repeats: the names A, B, A leave 2 in the set against 3 in the list.
    if (std::set<std::string>(envNames.begin(), envNames.end()).size() != envNames.size()) {
        return repeatedVariableMessage;
    }
    if (const auto refused = usernameRefusal(*this)) {
        return refused;
    }
    // Trimming first makes a blank purpose count as 0 and be refused. Only the check uses the
    // trimmed text; the field itself keeps its spaces, and toJson writes them.
    const std::string trimmedPurpose = platform::text::trimWhitespace(purpose);
    const std::size_t purposeLength = platform::text::graphemeCount(trimmedPurpose);
    if (purposeLength == 0 || purposeLength > maximumPurposeLength || breaksOneVisibleLine(trimmedPurpose)) {
        return purposeMessage;
    }
    if (!isAcceptableRoot(workspaceRoot, surroundings)) {
        return workspaceRootMessage;
    }
    // Without a callback the state counts as none, which refuses a binding request and lets the
    // others through. The callback runs only for a root that has already been accepted.
    const auto state = surroundings.projectWorkspace ? surroundings.projectWorkspace(fs::path(workspaceRoot))
                                                     : TemporarySecretProjectWorkspace::none;
    return workspaceRefusal(bindsToWorkspace.value_or(false), state);
}

Json Request::toJson() const {
    Json out = Json::object();
    out["kind"] = kind;
    out["envNames"] = envNames;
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
    request.kind = json::requireString(value, "kind");
    request.envNames = json::requireStringArray(value, "envNames");
    if (const Json* map = json::optionalObjectMember(value, "usernameEnvNames")) {
        // Set before the loop, so that an empty object stays an empty map instead of turning into
        // an absent one.
        request.usernameEnvNames.emplace();
        for (const auto& [login, username] : map->items()) {
            // The login is part of the path given for errors, for example
            // usernameEnvNames.DB_PASSWORD, so a bad entry can be told from its neighbours.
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
    // The values are matched to the fields by position. Two neighbouring strings swapped here
    // would still compile.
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
    payload.secrets = json::readArrayMember(value, "secrets", TemporarySecretResultEntry::fromJson);
    // The one optional key of the result; the others must be present.
    payload.temporaryWorkspaceID = json::optionalUuid(value, "temporaryWorkspaceID");
    payload.vaultFolder = json::requireString(value, "vaultFolder");
    payload.grantID = json::requireUuid(value, "grantID");
    payload.expiresAt = json::requireISO8601Date(value, "expiresAt");
    return payload;
}

} // namespace quorvel
