/*
 * Turns the vault's metadata into a JSON snapshot and back, for five kinds of record and a map of
 * folder paths per kind. The make functions copy metadata into plain records, toJson writes those
 * as objects, and fromJson rebuilds them through one reader per kind. Fields common to the kinds
 * pass through a single pair of templates, so a change to one has to be matched in the other. Two
 * places accept more than is written: the apiKeys list may be absent, and folders may come in
 * either of two forms.
 */
#include "KeysteadData/CLI/VaultCLIMetadataSnapshot.hpp"

#include <utility>

namespace quorvel {

namespace json = platform::json;
using json::Json;
using platform::Date;
using Snapshot = VaultCLIMetadataSnapshot;

namespace {

// Leaves the key out for an absent date instead of writing null; the readers below treat these
// dates as optional.
void putOptionalDate(Json& object, const char* key, const std::optional<Date>& date) {
    if (date) {
        object[key] = json::iso8601Value(*date);
    }
}

// The keys every kind writes after its own leading ones.
template <class Record>
void putCommon(Json& object, const Record& record) {
    // A template rather than a base class: a record needs just members of these names, so a new
    // kind must spell them the same way.
    json::putOptional(object, "folderPath", record.folderPath);
    object["createdAt"] = json::iso8601Value(record.createdAt);
    object["modifiedAt"] = json::iso8601Value(record.modifiedAt);
    object["isFavorite"] = record.isFavorite;
    object["isCliEnabled"] = record.isCliEnabled;
    object["isScraped"] = record.isScraped;
    json::putOptional(object, "scrapeMachineName", record.scrapeMachineName);
    json::putOptional(object, "scrapeMachineId", record.scrapeMachineId);
}

template <class Record>
void readCommon(const Json& object, Record& record) {
    // The dates and the three flags are required, the folder path and the machine fields are not.
    // Adding another required key here would make snapshots written without it unreadable.
    record.folderPath = json::optionalString(object, "folderPath");
    record.createdAt = json::requireISO8601Date(object, "createdAt");
    record.modifiedAt = json::requireISO8601Date(object, "modifiedAt");
    record.isFavorite = json::requireBool(object, "isFavorite");
    record.isCliEnabled = json::requireBool(object, "isCliEnabled");
    record.isScraped = json::requireBool(object, "isScraped");
    record.scrapeMachineName = json::optionalString(object, "scrapeMachineName");
    record.scrapeMachineId = json::optionalString(object, "scrapeMachineId");
}

// Has no member for the password itself; whatever is added here ends up as readable text in the
// snapshot.
Json toJson(const Snapshot::Password& r) {
    Json object = Json::object();
    object["id"] = json::uuidValue(r.id);
    object["name"] = r.name;
    object["username"] = r.username;
    json::putOptional(object, "website", r.website);
    putCommon(object, r);
    putOptionalDate(object, "expiresAt", r.expiresAt);
    object["environments"] = r.environments.toJson();
    return object;
}

Json toJson(const Snapshot::APIKey& r) {
    Json object = Json::object();
    object["id"] = json::uuidValue(r.id);
    object["name"] = r.name;
    json::putOptional(object, "website", r.website);
    putCommon(object, r);
    putOptionalDate(object, "expiresAt", r.expiresAt);
    object["environments"] = r.environments.toJson();
    return object;
}

Json toJson(const Snapshot::Certificate& r) {
    Json object = Json::object();
    object["id"] = json::uuidValue(r.id);
    object["name"] = r.name;
    json::putOptional(object, "issuer", r.issuer);
    json::putOptional(object, "subject", r.subject);
    // Certificates use their own key, expirationDate, where passwords and API keys use expiresAt;
    // readCertificate expects the same one.
    putOptionalDate(object, "expirationDate", r.expirationDate);
    putCommon(object, r);
    object["environments"] = r.environments.toJson();
    return object;
}

Json toJson(const Snapshot::Note& r) {
    Json object = Json::object();
    object["id"] = json::uuidValue(r.id);
    // A note has a title where the other kinds have a name, on the reading side as well.
    object["title"] = r.title;
    putCommon(object, r);
    object["environments"] = r.environments.toJson();
    return object;
}

Json toJson(const Snapshot::SSHKey& r) {
    Json object = Json::object();
    object["id"] = json::uuidValue(r.id);
    object["name"] = r.name;
    object["publicKey"] = r.publicKey;
    object["comment"] = r.comment;
    object["fingerprint"] = r.fingerprint;
    putCommon(object, r);
    object["keyType"] = r.keyType;
    object["approvalPolicy"] = r.approvalPolicy;
    // Written even when the list is empty, because readSSHKey requires the key.
    object["boundHosts"] = r.boundHosts;
    object["environments"] = r.environments.toJson();
    return object;
}

// Starts from an empty record and fills it member by member; the first required member that fails
// throws, so no half-filled record is returned.
Snapshot::Password readPassword(const Json& json) {
    const Json& object = json::requireObject(json, "password");
    Snapshot::Password r;
    r.id = json::requireUuid(object, "id");
    r.name = json::requireString(object, "name");
    r.username = json::requireString(object, "username");
    r.website = json::optionalString(object, "website");
    readCommon(object, r);
    r.expiresAt = json::optionalISO8601Date(object, "expiresAt");
    r.environments = decodeEnvironmentTags(object, "environments");
    return r;
}

// Differs from a password in having no username, so a password object would pass as an API key;
// the list it stands in is what tells the kind.
Snapshot::APIKey readAPIKey(const Json& json) {
    const Json& object = json::requireObject(json, "API key");
    Snapshot::APIKey r;
    r.id = json::requireUuid(object, "id");
    r.name = json::requireString(object, "name");
    r.website = json::optionalString(object, "website");
    readCommon(object, r);
    r.expiresAt = json::optionalISO8601Date(object, "expiresAt");
    r.environments = decodeEnvironmentTags(object, "environments");
    return r;
}

Snapshot::Certificate readCertificate(const Json& json) {
    const Json& object = json::requireObject(json, "certificate");
    Snapshot::Certificate r;
    r.id = json::requireUuid(object, "id");
    r.name = json::requireString(object, "name");
    r.issuer = json::optionalString(object, "issuer");
    r.subject = json::optionalString(object, "subject");
    // Optional, so a certificate without a known end date is still read.
    r.expirationDate = json::optionalISO8601Date(object, "expirationDate");
    readCommon(object, r);
    r.environments = decodeEnvironmentTags(object, "environments");
    return r;
}

Snapshot::Note readNote(const Json& json) {
    const Json& object = json::requireObject(json, "note");
    Snapshot::Note r;
    r.id = json::requireUuid(object, "id");
    r.title = json::requireString(object, "title");
    readCommon(object, r);
    r.environments = decodeEnvironmentTags(object, "environments");
    return r;
}

Snapshot::SSHKey readSSHKey(const Json& json) {
    const Json& object = json::requireObject(json, "SSH key");
    Snapshot::SSHKey r;
    r.id = json::requireUuid(object, "id");
    r.name = json::requireString(object, "name");
    r.publicKey = json::requireString(object, "publicKey");
    r.comment = json::requireString(object, "comment");
    r.fingerprint = json::requireString(object, "fingerprint");
    readCommon(object, r);
    // Converted through the enumeration's own function, so a text it does not know is refused
    // instead of becoming some default. The policy below is handled alike, which means a newly
    // added value also has to be known there.
    r.keyType = json::requireRawValue(object, "keyType", &sshKeyTypeFromRawValue);
    r.approvalPolicy = json::requireRawValue(object, "approvalPolicy", &sshKeyApprovalPolicyFromRawValue);
    r.boundHosts = json::requireStringArray(object, "boundHosts");
    r.environments = decodeEnvironmentTags(object, "environments");
    return r;
}

// The toJson overloads must be declared above this template: they sit in an unnamed namespace,
// which argument-dependent lookup does not search, so just those visible here are found. A new
// kind's overload belongs up there too.
template <class Record>
Json arrayOf(const std::vector<Record>& records) {
    Json array = Json::array();
    for (const auto& record : records) {
        array.push_back(toJson(record));
    }
    return array;
}

// The path serves the error text alone, telling the reader which list was at fault.
std::vector<std::string> pathsOf(const Json& value, const std::string& path) {
    if (!value.is_array()) {
        throw json::JsonError(path, "expected an array");
    }
    return json::readElements(value, path, [](const Json& element) { return json::asString(element, ""); });
}

// Written as alternating kind texts and path arrays.
Json foldersValue(const VaultFolderMap& folders) {
    // Kinds stand at even positions and their lists at odd ones: two kinds with lists P and Q give
    // four elements, kind, P, kind, Q. An empty map gives an empty array.
    Json array = Json::array();
    for (const auto& [type, paths] : folders) {
        array.push_back(std::string(rawValue(type)));
        array.push_back(paths);
    }
    return array;
}

VaultFolderMap readAlternatingFolders(const Json& value) {
    // The even count is what makes reading element i + 1 in the loop valid. An empty array passes
    // and gives an empty map.
    if (!value.is_array() || value.size() % 2 != 0) {
        throw json::JsonError("folders", "expected kind and path list pairs");
    }
    VaultFolderMap folders;
    for (std::size_t i = 0; i < value.size(); i += 2) {
        // The type is tested before the text is taken out, so a number or a list in a kind's place
        // ends in the error below rather than in a conversion failure.
        const auto type =
            value[i].is_string() ? vaultItemTypeFromRawValue(value[i].get<std::string>()) : std::nullopt;
        if (!type) {
            throw json::JsonError("folders[" + std::to_string(i) + "]", "expected an item kind");
        }
        // Errors name the position in the flat array: for the second pair the kind is folders[2]
        // and its list folders[3]. If a kind occurs twice, the later list replaces the earlier
        // one.
        folders[*type] = pathsOf(value[i + 1], "folders[" + std::to_string(i + 1) + "]");
    }
    return folders;
}

VaultFolderMap readKeyedFolders(const Json& value) {
    if (!value.is_object()) {
        throw json::JsonError("folders", "expected an array or an object");
    }
    VaultFolderMap folders;
    for (const auto& [key, paths] : value.items()) {
        // A key that names no known kind is passed over together with its list, whereas the
        // alternating form refuses an unknown kind.
        if (const auto type = vaultItemTypeFromRawValue(key)) {
            folders[*type] = pathsOf(paths, "folders." + key);
        }
    }
    return folders;
}

VaultFolderMap readFolders(const Json& object) {
    // Tested first because at() would otherwise throw the JSON library's own exception for a
    // missing key, not a JsonError.
    if (json::isAbsent(object, "folders")) {
        throw json::JsonError("folders", "missing");
    }
    const Json& value = object.at("folders");
    try {
        // Any JsonError from this form leads to the second attempt. For an array with a bad kind
        // that attempt fails too, as it wants an object, and its message is the one the caller
        // sees.
        return readAlternatingFolders(value);
    } catch (const json::JsonError&) {
        // Older writers keyed the lists by kind; that form is read too.
        return readKeyedFolders(value);
    }
}

} // namespace

Snapshot::Password Snapshot::Password::make(const PasswordMetadata& m) {
    // The values are matched to members by position, so this list has to follow the order in which
    // the struct declares them. Neighbours of the same type, such as the two dates or the three
    // flags, could be swapped without a compile error.
    return {m.id(),
            m.name,
            m.username,
            m.website,
            m.folderPath,
            m.createdAt,
            m.modifiedAt,
            m.isFavorite,
            m.isCliEnabled,
            m.isScraped,
            m.scrapeMachineName,
            m.scrapeMachineId,
            m.expiresAt,
            VaultEnvironmentTagList(m.environments)};
}

Snapshot::APIKey Snapshot::APIKey::make(const APIKeyMetadata& m) {
    // The same positional rule holds, with the website directly after the name.
    return {m.id(),
            m.name,
            m.website,
            m.folderPath,
            m.createdAt,
            m.modifiedAt,
            m.isFavorite,
            m.isCliEnabled,
            m.isScraped,
            m.scrapeMachineName,
            m.scrapeMachineId,
            m.expiresAt,
            VaultEnvironmentTagList(m.environments)};
}

Snapshot::Certificate Snapshot::Certificate::make(const CertificateMetadata& m) {
    // Here the expiration date comes before the folder path, not after the machine fields as in
    // the two kinds above, so the lists cannot be copied from one another.
    return {m.id(),
            m.name,
            m.issuer,
            m.subject,
            m.expirationDate,
            m.folderPath,
            m.createdAt,
            m.modifiedAt,
            m.isFavorite,
            m.isCliEnabled,
            m.isScraped,
            m.scrapeMachineName,
            m.scrapeMachineId,
            VaultEnvironmentTagList(m.environments)};
}

Snapshot::Note Snapshot::Note::make(const SecureNoteMetadata& m) {
    // The shortest list: between the title and the environments stand just the common fields.
    return {m.id(),
            m.title,
            m.folderPath,
            m.createdAt,
            m.modifiedAt,
            m.isFavorite,
            m.isCliEnabled,
            m.isScraped,
            m.scrapeMachineName,
            m.scrapeMachineId,
            VaultEnvironmentTagList(m.environments)};
}

Snapshot::SSHKey Snapshot::SSHKey::make(const SSHKeyMetadata& m) {
    // Name, public key, comment and fingerprint are all read as strings, so an exchange among
    // these four would go unnoticed until the snapshot is read.
    return {m.id(),
            m.name,
            m.publicKey,
            m.comment,
            m.fingerprint,
            m.folderPath,
            m.createdAt,
            m.modifiedAt,
            m.isFavorite,
            m.isCliEnabled,
            m.isScraped,
            m.scrapeMachineName,
            m.scrapeMachineId,
            m.keyType,
            m.approvalPolicy,
            m.boundHosts,
            VaultEnvironmentTagList(m.environments)};
}

Snapshot Snapshot::make(Date savedAt, const std::vector<PasswordMetadata>& passwords,
                        const std::vector<APIKeyMetadata>& apiKeys,
                        const std::vector<CertificateMetadata>& certificates,
                        const std::vector<SecureNoteMetadata>& notes,
                        const std::vector<SSHKeyMetadata>& sshKeys, const VaultFolderMap& folders) {
    // The time comes from the caller and the folder map is copied as given. The five empty braces
    // stand for the record lists, which the loops fill in the order of their input.
    Snapshot snapshot{savedAt, {}, {}, {}, {}, {}, folders};
    for (const auto& m : passwords) {
        snapshot.passwords.push_back(Password::make(m));
    }
    for (const auto& m : apiKeys) {
        snapshot.apiKeys.push_back(APIKey::make(m));
    }
    for (const auto& m : certificates) {
        snapshot.certificates.push_back(Certificate::make(m));
    }
    for (const auto& m : notes) {
        snapshot.notes.push_back(Note::make(m));
    }
    for (const auto& m : sshKeys) {
        snapshot.sshKeys.push_back(SSHKey::make(m));
    }
    return snapshot;
}

// All keys are written even when there is nothing to list, so a snapshot without records still has
// the arrays that fromJson asks for.
Json Snapshot::toJson() const {
    Json object = Json::object();
    object["savedAt"] = json::iso8601Value(savedAt);
    object["passwords"] = arrayOf(passwords);
    object["apiKeys"] = arrayOf(apiKeys);
    object["certificates"] = arrayOf(certificates);
    object["notes"] = arrayOf(notes);
    object["sshKeys"] = arrayOf(sshKeys);
    object["folders"] = foldersValue(folders);
    return object;
}

// Members are read one after another into a local snapshot, so an exception leaves the caller
// without a partly filled one. Top-level keys not named here are ignored.
Snapshot Snapshot::fromJson(const Json& json) {
    const Json& object = json::requireObject(json, "snapshot");
    Snapshot snapshot;
    snapshot.savedAt = json::requireISO8601Date(object, "savedAt");
    snapshot.passwords = json::readArrayMember(object, "passwords", readPassword);
    // An absent list leaves apiKeys empty instead of failing, unlike the other four lists.
    if (auto apiKeys = json::readOptionalArrayMember(object, "apiKeys", readAPIKey)) {
        snapshot.apiKeys = std::move(*apiKeys);
    }
    snapshot.certificates = json::readArrayMember(object, "certificates", readCertificate);
    snapshot.notes = json::readArrayMember(object, "notes", readNote);
    snapshot.sshKeys = json::readArrayMember(object, "sshKeys", readSSHKey);
    snapshot.folders = readFolders(object);
    return snapshot;
}

} // namespace quorvel
