/*
 * Encodes and decodes the session bodies as JSON and tells whether a revoke or revoke-all body is
 * meant for command-line sessions. Both request decoders share one grant type check that throws on
 * a mismatch. The two free functions at the end run those decoders and turn a JsonError into an
 * empty or false answer, so a body of another kind is an ordinary result for their callers.
 */
#include "KeysteadBridge/Status/CLISessionControlPayloads.hpp"

#include "Platform/Files/Json.hpp"

namespace quorvel {

namespace json = platform::json;

namespace {

void requireSessionGrantType(const Json& value, std::string_view what) {
    json::requireObject(value, what);
    if (json::requireString(value, "grantType") != cliSessionGrantType) {
        throw json::JsonError("grantType", "is not " + std::string(cliSessionGrantType));
    }
}

std::optional<Json> parsed(std::span<const std::uint8_t> body) {
    return json::tryParse({reinterpret_cast<const char*>(body.data()), body.size()});
}

} // namespace

Json CLISessionEndPayload::toJson() const {
    return Json{{"grantType", cliSessionGrantType}, {"sessionID", sessionID}};
}

CLISessionEndPayload CLISessionEndPayload::fromJson(const Json& value) {
    requireSessionGrantType(value, "session end");
    return {json::requireString(value, "sessionID")};
}

Json CLISessionEndAllPayload::toJson() const {
    return Json{{"grantType", cliSessionGrantType}};
}

CLISessionEndAllPayload CLISessionEndAllPayload::fromJson(const Json& value) {
    requireSessionGrantType(value, "session end-all");
    return {};
}

Json CLISessionMutationPayload::toJson() const {
    return Json{{"endedSessionIDs", endedSessionIDs}};
}

CLISessionMutationPayload CLISessionMutationPayload::fromJson(const Json& value) {
    json::requireObject(value, "session mutation");
    return {json::requireStringArray(value, "endedSessionIDs")};
}

// A failed sessionID check gives none just as a foreign grant type does.
std::optional<CLISessionEndPayload> cliSessionEndControl(const Json& document) {
    try {
        return CLISessionEndPayload::fromJson(document);
    } catch (const json::JsonError&) {
        return std::nullopt;
    }
}

bool namesCLISessions(std::span<const std::uint8_t> body) {
    const auto document = parsed(body);
    if (!document) {
        return false;
    }
    // The decoded value has no fields, so only whether decoding throws counts. A sessionID beside
    // the grant type is not looked at.
    try {
        (void)CLISessionEndAllPayload::fromJson(*document);
        return true;
    } catch (const json::JsonError&) {
        return false;
    }
}

} // namespace quorvel
