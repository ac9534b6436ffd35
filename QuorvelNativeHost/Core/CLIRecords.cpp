/*
 * Converts between the tool's JSON and the host's records. A list of matches is read either from a
 * parsed document or straight from its text; both ways collect raw values in MatchFields and end
 * in matchOf, which checks the kind and the id. The password and one-time password records are
 * read from a parsed document. Readers throw HostJsonError on a bad value, so a list comes back
 * whole or not at all.
 */
#include "QuorvelNativeHostCore/CLIRecords.hpp"

namespace quorvel {

Json CLIAutofillMatch::toJson() const {
    // The keys the extension is shown, and what only the host reads.
    Json object = NativeHostMatch{kind, id, name, username, website}.toJson();
    HostJson::putOptional(object, "storedHost", storedHost);
    object["isExact"] = isExact;
    return object;
}

namespace {

// A match's fields, each as read; what they must be is checked once, for
// both readings.
struct MatchFields {
    // Kind and id are still plain text here; matchOf turns them into the enumeration and the Uuid.
    std::string kind;
    std::string id;
    std::string name;
    std::optional<std::string> username;
    std::optional<std::string> website;
    std::optional<std::string> storedHost;
    bool isExact = false;
};

// Declared ahead for fromJson; the body stands in the later unnamed namespace, which is the same
// one within a translation unit.
CLIAutofillMatch matchOf(MatchFields&& fields);

} // namespace

CLIAutofillMatch CLIAutofillMatch::fromJson(const Json& value) {
    HostJson::requireObject(value, "A match");
    // Fields are taken in the same order as in listFromText, so that for an element with several
    // bad fields both readings complain of the same one.
    MatchFields fields;
    fields.kind = HostJson::requiredString(value, "kind");
    fields.id = HostJson::requiredString(value, "id");
    fields.name = HostJson::requiredString(value, "name");
    fields.username = HostJson::optionalString(value, "username");
    fields.website = HostJson::optionalString(value, "website");
    fields.storedHost = HostJson::optionalString(value, "storedHost");
    fields.isExact = HostJson::requiredBool(value, "isExact");
    return matchOf(std::move(fields));
}

namespace {

// Empties `fields`: its strings are moved into the match. The kind is checked before the id, so a
// match with both wrong is reported for its kind.
CLIAutofillMatch matchOf(MatchFields&& fields) {
    CLIAutofillMatch match;
    const auto& kind = fields.kind;
    const auto parsedKind = nativeHostCredentialKind(kind);
    if (!parsedKind) {
        throw HostJsonError("\"" + kind +
                            "\" is no kind of match: the tool answers \"password\" or \"otp\".");
    }
    match.kind = *parsedKind;
    const auto id = Uuid::parse(fields.id);
    if (!id) {
        throw HostJsonError("The \"id\" of a match is not a UUID.");
    }
    match.id = *id;
    match.name = std::move(fields.name);
    match.username = std::move(fields.username);
    match.website = std::move(fields.website);
    match.storedHost = std::move(fields.storedHost);
    match.isExact = fields.isExact;
    return match;
}

} // namespace

std::vector<CLIAutofillMatch> CLIAutofillMatch::listFromJson(const Json& value) {
    if (!value.is_array()) {
        throw HostJsonError(std::string("The matches are ") + value.type_name() + ", not an array.");
    }
    std::vector<CLIAutofillMatch> matches;
    // The element count is known, so the vector does not reallocate while it fills.
    matches.reserve(value.size());
    for (const auto& element : value) {
        matches.push_back(fromJson(element));
    }
    return matches;
}

std::vector<CLIAutofillMatch> CLIAutofillMatch::listFromText(std::string_view text) {
    HostJson::Scanner in(text);
    // Anything but an array at the top, an object or null for instance, is refused before an
    // element is read.
    if (!in.nextIsArray()) {
        throw HostJsonError("The matches are not an array.");
    }
    std::vector<CLIAutofillMatch> matches;
    in.array("The matches", [&] {
        using Value = HostJson::Scanner::Value;
        // Declared inside the element's callback so that each match starts with fresh values. Kept
        // outside, a username from one match would fill in for a missing one in the next.
        Value kind;
        Value id;
        Value name;
        Value username;
        Value website;
        Value storedHost;
        Value isExact;
        // Keys may come in any order, so values are only collected here and checked once the
        // object is complete. A repeated key overwrites: with "name" given as "a" and then "b",
        // the match is named "b".
        in.object("A match", [&](const std::string& key) {
            if (key == "kind") {
                kind = in.value();
            } else if (key == "id") {
                id = in.value();
            } else if (key == "name") {
                name = in.value();
            } else if (key == "username") {
                username = in.value();
            } else if (key == "website") {
                website = in.value();
            } else if (key == "storedHost") {
                storedHost = in.value();
            } else if (key == "isExact") {
                isExact = in.value();
            } else {
                // The value of an unlisted key has to be consumed too, or the scanner would not
                // stand at the next key.
                in.skip();
            }
        });
        MatchFields fields;
        fields.kind = HostJson::requiredString(std::move(kind), "kind");
        fields.id = HostJson::requiredString(std::move(id), "id");
        fields.name = HostJson::requiredString(std::move(name), "name");
        fields.username = HostJson::optionalString(std::move(username), "username");
        fields.website = HostJson::optionalString(std::move(website), "website");
        fields.storedHost = HostJson::optionalString(std::move(storedHost), "storedHost");
        fields.isExact = HostJson::requiredBool(isExact, "isExact");
        // Runs within the scan, so a bad kind or id in the third match stops the reading there and
        // the first two are discarded.
        matches.push_back(matchOf(std::move(fields)));
    });
    in.finish();
    return matches;
}

Json CLIGetPasswordResult::toJson() const {
    Json object = Json::object();
    object["id"] = id;
    object["name"] = name;
    object["username"] = username;
    // Puts the password in the document as an ordinary string, outside SecretText; whoever holds
    // the document has to treat it as secret.
    object["password"] = password.text();
    HostJson::putOptional(object, "website", website);
    return object;
}

// The id stays text, unlike a match's, which must parse as a UUID. The username is required here
// though a match may lack one.
CLIGetPasswordResult CLIGetPasswordResult::fromJson(const Json& value) {
    HostJson::requireObject(value, "The password");
    CLIGetPasswordResult result;
    result.id = HostJson::requiredString(value, "id");
    result.name = HostJson::requiredString(value, "name");
    result.username = HostJson::requiredString(value, "username");
    // Only the record's copy becomes a SecretText. The document passed in keeps its own, which
    // CLIClient::getPassword wipes afterwards.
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
    // As with the password, the document still holds the code until CLIClient::getOTP wipes it.
    result.code = SecretText(HostJson::requiredString(value, "code"));
    result.remaining = HostJson::requiredInteger(value, "remaining");
    result.expiresAt = HostJson::requiredString(value, "expiresAt");
    // The date is checked but kept as received, so toJson writes back the same characters.
    if (!HostJson::isInternetDateTime(result.expiresAt)) {
        throw HostJsonError("The \"expiresAt\" of the one-time password is not a date in whole seconds.");
    }
    result.isFavorite = HostJson::requiredBool(value, "isFavorite");
    return result;
}

} // namespace quorvel
