#include "QuorvelNativeHostCore/NativeHostMessages.hpp"

#include <array>
#include <utility>

namespace quorvel {

namespace {

constexpr std::array<std::pair<NativeHostError, std::string_view>, 7> errorNames = {{
    {NativeHostError::invalidRequest, "invalidRequest"},
    {NativeHostError::invalidHost, "invalidHost"},
    {NativeHostError::noMatch, "noMatch"},
    {NativeHostError::multipleMatches, "multipleMatches"},
    {NativeHostError::cliFailure, "cliFailure"},
    {NativeHostError::decodeFailure, "decodeFailure"},
    {NativeHostError::accessDenied, "accessDenied"},
}};

std::optional<NativeHostCredentialKind> kindOf(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    const auto kind = nativeHostCredentialKind(*text);
    if (!kind) {
        throw HostJsonError("\"" + *text + "\" is no credential kind: use \"password\" or \"otp\".");
    }
    return kind;
}

std::optional<NativeHostCredentialKind> optionalKind(const Json& object, std::string_view key) {
    return kindOf(HostJson::optionalString(object, key));
}

NativeHostCredentialKind requiredKind(const Json& object, std::string_view key) {
    const auto kind = optionalKind(object, key);
    if (!kind) {
        throw HostJsonError("The key \"" + std::string(key) + "\" is missing.");
    }
    return *kind;
}

std::optional<Uuid> uuidOf(const std::optional<std::string>& text, std::string_view key) {
    if (!text) {
        return std::nullopt;
    }
    const auto uuid = Uuid::parse(*text);
    if (!uuid) {
        throw HostJsonError("The value of \"" + std::string(key) + "\" is not a UUID.");
    }
    return uuid;
}

std::optional<Uuid> optionalUuid(const Json& object, std::string_view key) {
    return uuidOf(HostJson::optionalString(object, key), key);
}

} // namespace

std::string_view rawValue(NativeHostCredentialKind kind) noexcept {
    return kind == NativeHostCredentialKind::otp ? "otp" : "password";
}

std::optional<NativeHostCredentialKind> nativeHostCredentialKind(std::string_view text) noexcept {
    if (text == "password") {
        return NativeHostCredentialKind::password;
    }
    if (text == "otp") {
        return NativeHostCredentialKind::otp;
    }
    return std::nullopt;
}

std::string_view rawValue(NativeHostError error) noexcept {
    for (const auto& [value, name] : errorNames) {
        if (value == error) {
            return name;
        }
    }
    return "decodeFailure";
}

std::optional<NativeHostError> nativeHostError(std::string_view text) noexcept {
    for (const auto& [value, name] : errorNames) {
        if (name == text) {
            return value;
        }
    }
    return std::nullopt;
}

Json NativeHostRequest::toJson() const {
    Json object = Json::object();
    object["type"] = type;
    HostJson::putOptional(object, "host", host);
    HostJson::putOptional(object, "currentURL", currentURL);
    if (credentialId) {
        object["credentialId"] = credentialId->uppercaseString();
    }
    if (kind) {
        object["kind"] = std::string(rawValue(*kind));
    }
    return object;
}

NativeHostRequest NativeHostRequest::fromJson(const Json& value) {
    HostJson::requireObject(value, "The request");
    NativeHostRequest request;
    request.type = HostJson::requiredString(value, "type");
    request.host = HostJson::optionalString(value, "host");
    request.currentURL = HostJson::optionalString(value, "currentURL");
    request.credentialId = optionalUuid(value, "credentialId");
    request.kind = optionalKind(value, "kind");
    return request;
}

NativeHostRequest NativeHostRequest::fromText(std::string_view text) {
    HostJson::Scanner in(text);
    HostJson::Scanner::Value type;
    HostJson::Scanner::Value host;
    HostJson::Scanner::Value currentURL;
    HostJson::Scanner::Value credentialId;
    HostJson::Scanner::Value kind;
    in.object("The request", [&](const std::string& key) {
        if (key == "type") {
            type = in.value();
        } else if (key == "host") {
            host = in.value();
        } else if (key == "currentURL") {
            currentURL = in.value();
        } else if (key == "credentialId") {
            credentialId = in.value();
        } else if (key == "kind") {
            kind = in.value();
        } else {
            in.skip();
        }
    });
    in.finish();
    NativeHostRequest request;
    request.type = HostJson::requiredString(std::move(type), "type");
    request.host = HostJson::optionalString(std::move(host), "host");
    request.currentURL = HostJson::optionalString(std::move(currentURL), "currentURL");
    request.credentialId =
        uuidOf(HostJson::optionalString(std::move(credentialId), "credentialId"), "credentialId");
    request.kind = kindOf(HostJson::optionalString(std::move(kind), "kind"));
    return request;
}

NativeHostCredential NativeHostCredential::passwordForm(std::string username, SecretText password) {
    NativeHostCredential credential;
    credential.username = std::move(username);
    credential.password = std::move(password);
    return credential;
}

NativeHostCredential NativeHostCredential::oneTimePasswordForm(SecretText code, std::int64_t remaining) {
    NativeHostCredential credential;
    credential.otpCode = std::move(code);
    credential.remaining = remaining;
    return credential;
}

Json NativeHostCredential::toJson() const {
    Json object = Json::object();
    HostJson::putOptional(object, "username", username);
    if (password) {
        object["password"] = password->text();
    }
    if (otpCode) {
        object["otpCode"] = otpCode->text();
    }
    if (remaining) {
        object["remaining"] = *remaining;
    }
    return object;
}

NativeHostCredential NativeHostCredential::fromJson(const Json& value) {
    HostJson::requireObject(value, "The credential");
    NativeHostCredential credential;
    credential.username = HostJson::optionalString(value, "username");
    if (auto password = HostJson::optionalString(value, "password")) {
        credential.password = SecretText(std::move(*password));
    }
    if (auto code = HostJson::optionalString(value, "otpCode")) {
        credential.otpCode = SecretText(std::move(*code));
    }
    credential.remaining = HostJson::optionalInteger(value, "remaining");
    return credential;
}

Json NativeHostMatch::toJson() const {
    Json object = Json::object();
    object["kind"] = std::string(rawValue(kind));
    object["id"] = id.uppercaseString();
    object["name"] = name;
    HostJson::putOptional(object, "username", username);
    HostJson::putOptional(object, "website", website);
    return object;
}

NativeHostMatch NativeHostMatch::fromJson(const Json& value) {
    HostJson::requireObject(value, "A match");
    NativeHostMatch match;
    match.kind = requiredKind(value, "kind");
    const auto id = optionalUuid(value, "id");
    if (!id) {
        throw HostJsonError("The key \"id\" is missing.");
    }
    match.id = *id;
    match.name = HostJson::requiredString(value, "name");
    match.username = HostJson::optionalString(value, "username");
    match.website = HostJson::optionalString(value, "website");
    return match;
}

NativeHostResponse NativeHostResponse::success(NativeHostCredential credential, NativeHostMatch match) {
    NativeHostResponse response;
    response.ok = true;
    response.credential = std::move(credential);
    response.match = std::move(match);
    return response;
}

NativeHostResponse NativeHostResponse::success(std::vector<NativeHostMatch> credentials) {
    NativeHostResponse response;
    response.ok = true;
    response.credentials = std::move(credentials);
    return response;
}

NativeHostResponse NativeHostResponse::failure(NativeHostError error, std::optional<std::string> detail) {
    NativeHostResponse response;
    response.error = error;
    response.detail = std::move(detail);
    return response;
}

NativeHostResponse NativeHostResponse::opened() {
    NativeHostResponse response;
    response.ok = true;
    return response;
}

Json NativeHostResponse::toJson() const {
    Json object = Json::object();
    object["ok"] = ok;
    if (credential) {
        object["credential"] = credential->toJson();
    }
    if (match) {
        object["match"] = match->toJson();
    }
    if (credentials) {
        Json list = Json::array();
        for (const auto& each : *credentials) {
            list.push_back(each.toJson());
        }
        object["credentials"] = std::move(list);
    }
    if (error) {
        object["error"] = std::string(rawValue(*error));
    }
    HostJson::putOptional(object, "detail", detail);
    return object;
}

std::string NativeHostResponse::toText() const {
    // Keys in the order the document's own writer sorts them.
    HostJson::Writer out;
    out.beginObject();
    if (credential) {
        out.key("credential");
        out.beginObject();
        if (credential->otpCode) {
            out.key("otpCode");
            out.string(credential->otpCode->text());
        }
        if (credential->password) {
            out.key("password");
            out.string(credential->password->text());
        }
        if (credential->remaining) {
            out.key("remaining");
            out.integer(*credential->remaining);
        }
        out.optionalString("username", credential->username);
        out.endObject();
    }
    const auto writeMatch = [&out](const NativeHostMatch& each) {
        out.beginObject();
        out.key("id");
        out.string(each.id.uppercaseString());
        out.key("kind");
        out.string(rawValue(each.kind));
        out.key("name");
        out.string(each.name);
        out.optionalString("username", each.username);
        out.optionalString("website", each.website);
        out.endObject();
    };
    if (credentials) {
        out.key("credentials");
        out.beginArray();
        for (const auto& each : *credentials) {
            writeMatch(each);
        }
        out.endArray();
    }
    out.optionalString("detail", detail);
    if (error) {
        out.key("error");
        out.string(rawValue(*error));
    }
    if (match) {
        out.key("match");
        writeMatch(*match);
    }
    out.key("ok");
    out.boolean(ok);
    out.endObject();
    return out.take();
}

NativeHostResponse NativeHostResponse::fromJson(const Json& value) {
    HostJson::requireObject(value, "The reply");
    NativeHostResponse response;
    response.ok = HostJson::requiredBool(value, "ok");
    if (const Json* credential = HostJson::member(value, "credential")) {
        response.credential = NativeHostCredential::fromJson(*credential);
    }
    if (const Json* match = HostJson::member(value, "match")) {
        response.match = NativeHostMatch::fromJson(*match);
    }
    if (const Json* list = HostJson::member(value, "credentials")) {
        if (!list->is_array()) {
            throw HostJsonError("The value of \"credentials\" is not an array.");
        }
        response.credentials.emplace();
        for (const auto& each : *list) {
            response.credentials->push_back(NativeHostMatch::fromJson(each));
        }
    }
    if (const auto error = HostJson::optionalString(value, "error")) {
        response.error = nativeHostError(*error);
        if (!response.error) {
            throw HostJsonError("\"" + *error + "\" is no error of the host.");
        }
    }
    response.detail = HostJson::optionalString(value, "detail");
    return response;
}

} // namespace quorvel
