#include "QuorvelNativeHostCore/CLIRecords.hpp"

namespace quorvel {

Json CLIAutofillMatch::toJson() const {
    // The keys the extension is shown, and what only the host reads.
    Json object = NativeHostMatch{kind, id, name, username, website}.toJson();
    HostJson::putOptional(object, "storedHost", storedHost);
    object["isExact"] = isExact;
    return object;
}

CLIAutofillMatch CLIAutofillMatch::fromJson(const Json& value) {
    HostJson::requireObject(value, "A match");
    CLIAutofillMatch match;
    const auto kind = HostJson::requiredString(value, "kind");
    const auto parsedKind = nativeHostCredentialKind(kind);
    if (!parsedKind) {
        throw HostJsonError("\"" + kind +
                            "\" is no kind of match: the tool answers \"password\" or \"otp\".");
    }
    match.kind = *parsedKind;
    const auto id = Uuid::parse(HostJson::requiredString(value, "id"));
    if (!id) {
        throw HostJsonError("The \"id\" of a match is not a UUID.");
    }
    match.id = *id;
    match.name = HostJson::requiredString(value, "name");
    match.username = HostJson::optionalString(value, "username");
    match.website = HostJson::optionalString(value, "website");
    match.storedHost = HostJson::optionalString(value, "storedHost");
    match.isExact = HostJson::requiredBool(value, "isExact");
    return match;
}

std::vector<CLIAutofillMatch> CLIAutofillMatch::listFromJson(const Json& value) {
    if (!value.is_array()) {
        throw HostJsonError(std::string("The matches are ") + value.type_name() + ", not an array.");
    }
    std::vector<CLIAutofillMatch> matches;
    matches.reserve(value.size());
    for (const auto& element : value) {
        matches.push_back(fromJson(element));
    }
    return matches;
}

Json CLIGetPasswordResult::toJson() const {
    Json object = Json::object();
    object["id"] = id;
    object["name"] = name;
    object["username"] = username;
    object["password"] = password.text();
    HostJson::putOptional(object, "website", website);
    return object;
}

CLIGetPasswordResult CLIGetPasswordResult::fromJson(const Json& value) {
    HostJson::requireObject(value, "The password");
    CLIGetPasswordResult result;
    result.id = HostJson::requiredString(value, "id");
    result.name = HostJson::requiredString(value, "name");
    result.username = HostJson::requiredString(value, "username");
    result.password = SecretText(HostJson::requiredString(value, "password"));
    result.website = HostJson::optionalString(value, "website");
    return result;
}

Json CLIGetOTPResult::toJson() const {
    Json object = Json::object();
    object["id"] = id;
    object["issuer"] = issuer;
    object["label"] = label;
    object["code"] = code.text();
    object["remaining"] = remaining;
    object["expiresAt"] = expiresAt;
    object["isFavorite"] = isFavorite;
    return object;
}

CLIGetOTPResult CLIGetOTPResult::fromJson(const Json& value) {
    HostJson::requireObject(value, "The one-time password");
    CLIGetOTPResult result;
    result.id = HostJson::requiredString(value, "id");
    result.issuer = HostJson::requiredString(value, "issuer");
    result.label = HostJson::requiredString(value, "label");
    result.code = SecretText(HostJson::requiredString(value, "code"));
    result.remaining = HostJson::requiredInteger(value, "remaining");
    result.expiresAt = HostJson::requiredString(value, "expiresAt");
    if (!HostJson::isInternetDateTime(result.expiresAt)) {
        throw HostJsonError("The \"expiresAt\" of the one-time password is not a date in whole seconds.");
    }
    result.isFavorite = HostJson::requiredBool(value, "isFavorite");
    return result;
}

} // namespace quorvel
