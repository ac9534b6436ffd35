#include "KeysteadData/Vault/VaultMetadata.hpp"

#include "KeysteadCore/Records/FieldEquality.hpp"

#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"

#include "Platform/Text/Text.hpp"

#include <string_view>
#include <tuple>
#include <utility>

namespace quorvel {

namespace json = platform::json;
using fieldEquality::sameFields;
using json::Json;
using platform::Date;
using platform::SecretBytes;

namespace {

bool flag(const Json& object, std::string_view key, bool fallback) {
    return json::optionalBool(object, key).value_or(fallback);
}

void putOptionalDate(Json& object, const char* key, const std::optional<Date>& date) {
    if (date) {
        object[key] = json::iso8601Value(*date);
    }
}

// The fields every kind reads in the same order after its own ones.
struct CommonFields {
    Date createdAt;
    Date modifiedAt;
    bool isFavorite;
    bool isCliEnabled;
    bool isScraped;
    std::optional<std::string> scrapeMachineName;
    std::optional<std::string> scrapeMachineId;
};

CommonFields readCommonFields(const Json& object) {
    CommonFields fields;
    fields.createdAt = json::requireISO8601Date(object, "createdAt");
    fields.modifiedAt = json::requireISO8601Date(object, "modifiedAt");
    fields.isFavorite = flag(object, "isFavorite", false);
    fields.isCliEnabled = flag(object, "isCliEnabled", true);
    fields.isScraped = flag(object, "isScraped", false);
    fields.scrapeMachineName = json::optionalString(object, "scrapeMachineName");
    fields.scrapeMachineId = json::optionalString(object, "scrapeMachineId");
    return fields;
}

std::vector<std::string> readEnvironments(const Json& object) {
    return decodeEnvironmentTags(object, "environments").value();
}

template <class Record>
Json startObject(const Record& record) {
    Json object = Json::object();
    object["id"] = json::uuidValue(record.id());
    json::putOptional(object, "folderPath", record.folderPath);
    object["createdAt"] = json::iso8601Value(record.createdAt);
    object["modifiedAt"] = json::iso8601Value(record.modifiedAt);
    object["isFavorite"] = record.isFavorite;
    object["isCliEnabled"] = record.isCliEnabled;
    object["isScraped"] = record.isScraped;
    json::putOptional(object, "scrapeMachineName", record.scrapeMachineName);
    json::putOptional(object, "scrapeMachineId", record.scrapeMachineId);
    object["environments"] = record.environments;
    return object;
}

std::string publicKeyText(const std::vector<std::uint8_t>& bytes) {
    return platform::text::sanitizeUTF8(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

} // namespace

// MARK: passwords

PasswordMetadata::PasswordMetadata(platform::Uuid id, std::string name, std::string username,
                                   std::optional<std::string> website, std::optional<std::string> notes,
                                   std::optional<std::string> folderPath, Date createdAt, Date modifiedAt,
                                   bool isFavorite, bool isCliEnabled, bool isScraped,
                                   std::optional<std::string> scrapeMachineName,
                                   std::optional<std::string> scrapeMachineId, std::optional<Date> expiresAt,
                                   bool autoDestroyOnExpiry, const std::vector<std::string>& environments)
    : name(std::move(name)), username(std::move(username)), website(std::move(website)),
      notes(std::move(notes)), folderPath(std::move(folderPath)), createdAt(createdAt),
      modifiedAt(modifiedAt), isFavorite(isFavorite), isCliEnabled(isCliEnabled), isScraped(isScraped),
      scrapeMachineName(std::move(scrapeMachineName)), scrapeMachineId(std::move(scrapeMachineId)),
      expiresAt(expiresAt), autoDestroyOnExpiry(autoDestroyOnExpiry),
      environments(VaultEnvironmentTags::normalized(environments)), id_(id) {}

PasswordMetadata PasswordMetadata::make(const PasswordItem& item) {
    PasswordMetadata record(item.id(), item.name, item.username, item.website, item.notes, item.folderPath,
                            item.createdAt, item.modifiedAt, item.isFavorite, item.isCliEnabled,
                            item.isScraped, item.scrapeMachineName, item.scrapeMachineId, item.expiresAt,
                            item.autoDestroyOnExpiry, {});
    record.environments = item.environments;
    return record;
}

PasswordItem PasswordMetadata::makeItem(SecretBytes password) const {
    return PasswordItem(id_, name, username, std::move(password), website, notes, folderPath, createdAt,
                        modifiedAt, isFavorite, isCliEnabled, isScraped, scrapeMachineName, scrapeMachineId,
                        expiresAt, autoDestroyOnExpiry, environments);
}

PasswordMetadata PasswordMetadata::fromJson(const Json& json) {
    const Json& object = json::requireObject(json, "password metadata");
    auto id = json::requireUuid(object, "id");
    auto name = json::requireString(object, "name");
    auto username = json::requireString(object, "username");
    auto website = json::optionalString(object, "website");
    auto notes = json::optionalString(object, "notes");
    auto folderPath = json::optionalString(object, "folderPath");
    auto common = readCommonFields(object);
    auto expiresAt = json::optionalISO8601Date(object, "expiresAt");
    const bool autoDestroyOnExpiry = flag(object, "autoDestroyOnExpiry", expiresAt.has_value());
    return PasswordMetadata(id, std::move(name), std::move(username), std::move(website), std::move(notes),
                            std::move(folderPath), common.createdAt, common.modifiedAt, common.isFavorite,
                            common.isCliEnabled, common.isScraped, std::move(common.scrapeMachineName),
                            std::move(common.scrapeMachineId), expiresAt, autoDestroyOnExpiry,
                            readEnvironments(object));
}

Json PasswordMetadata::toJson() const {
    Json object = startObject(*this);
    object["name"] = name;
    object["username"] = username;
    json::putOptional(object, "website", website);
    json::putOptional(object, "notes", notes);
    putOptionalDate(object, "expiresAt", expiresAt);
    object["autoDestroyOnExpiry"] = autoDestroyOnExpiry;
    return object;
}

bool operator==(const PasswordMetadata& a, const PasswordMetadata& b) {
    const auto fields = [](const PasswordMetadata& r) {
        return std::tie(r.id_, r.name, r.username, r.website, r.notes, r.folderPath, r.createdAt,
                        r.modifiedAt, r.isFavorite, r.isCliEnabled, r.isScraped, r.scrapeMachineName,
                        r.scrapeMachineId, r.expiresAt, r.autoDestroyOnExpiry, r.environments);
    };
    return sameFields(fields(a), fields(b));
}

// MARK: API keys

APIKeyMetadata::APIKeyMetadata(platform::Uuid id, std::string name, std::optional<std::string> website,
                               std::optional<std::string> notes, std::optional<std::string> folderPath,
                               Date createdAt, Date modifiedAt, bool isFavorite, bool isCliEnabled,
                               bool isScraped, std::optional<std::string> scrapeMachineName,
                               std::optional<std::string> scrapeMachineId, std::optional<Date> expiresAt,
                               bool autoDestroyOnExpiry, const std::vector<std::string>& environments)
    : name(std::move(name)), website(std::move(website)), notes(std::move(notes)),
      folderPath(std::move(folderPath)), createdAt(createdAt), modifiedAt(modifiedAt), isFavorite(isFavorite),
      isCliEnabled(isCliEnabled), isScraped(isScraped), scrapeMachineName(std::move(scrapeMachineName)),
      scrapeMachineId(std::move(scrapeMachineId)), expiresAt(expiresAt),
      autoDestroyOnExpiry(autoDestroyOnExpiry), environments(VaultEnvironmentTags::normalized(environments)),
      id_(id) {}

APIKeyMetadata APIKeyMetadata::make(const APIKeyItem& item) {
    APIKeyMetadata record(item.id(), item.name, item.website, item.notes, item.folderPath, item.createdAt,
                          item.modifiedAt, item.isFavorite, item.isCliEnabled, item.isScraped,
                          item.scrapeMachineName, item.scrapeMachineId, item.expiresAt,
                          item.autoDestroyOnExpiry, {});
    record.environments = item.environments;
    return record;
}

APIKeyItem APIKeyMetadata::makeItem(SecretBytes key) const {
    return APIKeyItem(id_, name, std::move(key), website, notes, folderPath, createdAt, modifiedAt,
                      isFavorite, isCliEnabled, isScraped, scrapeMachineName, scrapeMachineId, expiresAt,
                      autoDestroyOnExpiry, environments);
}

APIKeyMetadata APIKeyMetadata::fromJson(const Json& json) {
    const Json& object = json::requireObject(json, "API key metadata");
    auto id = json::requireUuid(object, "id");
    auto name = json::requireString(object, "name");
    auto website = json::optionalString(object, "website");
    auto notes = json::optionalString(object, "notes");
    auto folderPath = json::optionalString(object, "folderPath");
    auto common = readCommonFields(object);
    auto expiresAt = json::optionalISO8601Date(object, "expiresAt");
    const bool autoDestroyOnExpiry = flag(object, "autoDestroyOnExpiry", expiresAt.has_value());
    return APIKeyMetadata(id, std::move(name), std::move(website), std::move(notes), std::move(folderPath),
                          common.createdAt, common.modifiedAt, common.isFavorite, common.isCliEnabled,
                          common.isScraped, std::move(common.scrapeMachineName),
                          std::move(common.scrapeMachineId), expiresAt, autoDestroyOnExpiry,
                          readEnvironments(object));
}

Json APIKeyMetadata::toJson() const {
    Json object = startObject(*this);
    object["name"] = name;
    json::putOptional(object, "website", website);
    json::putOptional(object, "notes", notes);
    putOptionalDate(object, "expiresAt", expiresAt);
    object["autoDestroyOnExpiry"] = autoDestroyOnExpiry;
    return object;
}

bool operator==(const APIKeyMetadata& a, const APIKeyMetadata& b) {
    const auto fields = [](const APIKeyMetadata& r) {
        return std::tie(r.id_, r.name, r.website, r.notes, r.folderPath, r.createdAt, r.modifiedAt,
                        r.isFavorite, r.isCliEnabled, r.isScraped, r.scrapeMachineName, r.scrapeMachineId,
                        r.expiresAt, r.autoDestroyOnExpiry, r.environments);
    };
    return sameFields(fields(a), fields(b));
}

// MARK: certificates

CertificateMetadata::CertificateMetadata(
    platform::Uuid id, std::string name, std::optional<Date> expirationDate,
    std::optional<std::string> issuer, std::optional<std::string> subject, std::optional<std::string> notes,
    std::optional<std::string> folderPath, Date createdAt, Date modifiedAt, bool isFavorite,
    bool isCliEnabled, bool isScraped, std::optional<std::string> scrapeMachineName,
    std::optional<std::string> scrapeMachineId, const std::vector<std::string>& environments)
    : name(std::move(name)), expirationDate(expirationDate), issuer(std::move(issuer)),
      subject(std::move(subject)), notes(std::move(notes)), folderPath(std::move(folderPath)),
      createdAt(createdAt), modifiedAt(modifiedAt), isFavorite(isFavorite), isCliEnabled(isCliEnabled),
      isScraped(isScraped), scrapeMachineName(std::move(scrapeMachineName)),
      scrapeMachineId(std::move(scrapeMachineId)),
      environments(VaultEnvironmentTags::normalized(environments)), id_(id) {}

CertificateMetadata CertificateMetadata::make(const CertificateItem& item) {
    CertificateMetadata record(item.id(), item.name, item.expirationDate, item.issuer, item.subject,
                               item.notes, item.folderPath, item.createdAt, item.modifiedAt, item.isFavorite,
                               item.isCliEnabled, item.isScraped, item.scrapeMachineName,
                               item.scrapeMachineId, {});
    record.environments = item.environments;
    return record;
}

CertificateMetadata CertificateMetadata::fromJson(const Json& json) {
    const Json& object = json::requireObject(json, "certificate metadata");
    auto id = json::requireUuid(object, "id");
    auto name = json::requireString(object, "name");
    auto expirationDate = json::optionalISO8601Date(object, "expirationDate");
    auto issuer = json::optionalString(object, "issuer");
    auto subject = json::optionalString(object, "subject");
    auto notes = json::optionalString(object, "notes");
    auto folderPath = json::optionalString(object, "folderPath");
    auto common = readCommonFields(object);
    return CertificateMetadata(id, std::move(name), expirationDate, std::move(issuer), std::move(subject),
                               std::move(notes), std::move(folderPath), common.createdAt, common.modifiedAt,
                               common.isFavorite, common.isCliEnabled, common.isScraped,
                               std::move(common.scrapeMachineName), std::move(common.scrapeMachineId),
                               readEnvironments(object));
}

Json CertificateMetadata::toJson() const {
    Json object = startObject(*this);
    object["name"] = name;
    putOptionalDate(object, "expirationDate", expirationDate);
    json::putOptional(object, "issuer", issuer);
    json::putOptional(object, "subject", subject);
    json::putOptional(object, "notes", notes);
    return object;
}

bool operator==(const CertificateMetadata& a, const CertificateMetadata& b) {
    const auto fields = [](const CertificateMetadata& r) {
        return std::tie(r.id_, r.name, r.expirationDate, r.issuer, r.subject, r.notes, r.folderPath,
                        r.createdAt, r.modifiedAt, r.isFavorite, r.isCliEnabled, r.isScraped,
                        r.scrapeMachineName, r.scrapeMachineId, r.environments);
    };
    return sameFields(fields(a), fields(b));
}

// MARK: secure notes

SecureNoteMetadata::SecureNoteMetadata(platform::Uuid id, std::string title,
                                       std::optional<std::string> folderPath, Date createdAt, Date modifiedAt,
                                       bool isFavorite, bool isCliEnabled, bool isScraped,
                                       std::optional<std::string> scrapeMachineName,
                                       std::optional<std::string> scrapeMachineId,
                                       const std::vector<std::string>& environments)
    : title(std::move(title)), folderPath(std::move(folderPath)), createdAt(createdAt),
      modifiedAt(modifiedAt), isFavorite(isFavorite), isCliEnabled(isCliEnabled), isScraped(isScraped),
      scrapeMachineName(std::move(scrapeMachineName)), scrapeMachineId(std::move(scrapeMachineId)),
      environments(VaultEnvironmentTags::normalized(environments)), id_(id) {}

SecureNoteMetadata SecureNoteMetadata::make(const SecureNoteItem& item) {
    SecureNoteMetadata record(item.id(), item.title, item.folderPath, item.createdAt, item.modifiedAt,
                              item.isFavorite, item.isCliEnabled, item.isScraped, item.scrapeMachineName,
                              item.scrapeMachineId, {});
    record.environments = item.environments;
    return record;
}

SecureNoteMetadata SecureNoteMetadata::fromJson(const Json& json) {
    const Json& object = json::requireObject(json, "secure note metadata");
    auto id = json::requireUuid(object, "id");
    auto title = json::requireString(object, "title");
    auto folderPath = json::optionalString(object, "folderPath");
    auto common = readCommonFields(object);
    return SecureNoteMetadata(id, std::move(title), std::move(folderPath), common.createdAt,
                              common.modifiedAt, common.isFavorite, common.isCliEnabled, common.isScraped,
                              std::move(common.scrapeMachineName), std::move(common.scrapeMachineId),
                              readEnvironments(object));
}

Json SecureNoteMetadata::toJson() const {
    Json object = startObject(*this);
    object["title"] = title;
    return object;
}

bool operator==(const SecureNoteMetadata& a, const SecureNoteMetadata& b) {
    const auto fields = [](const SecureNoteMetadata& r) {
        return std::tie(r.id_, r.title, r.folderPath, r.createdAt, r.modifiedAt, r.isFavorite, r.isCliEnabled,
                        r.isScraped, r.scrapeMachineName, r.scrapeMachineId, r.environments);
    };
    return sameFields(fields(a), fields(b));
}

// MARK: SSH keys

SSHKeyMetadata::SSHKeyMetadata(platform::Uuid id, std::string name, std::string publicKey,
                               std::string comment, std::string fingerprint,
                               std::optional<std::string> folderPath, Date createdAt, Date modifiedAt,
                               bool isFavorite, bool isCliEnabled, bool isScraped,
                               std::optional<std::string> scrapeMachineName,
                               std::optional<std::string> scrapeMachineId, SSHKeyType keyType,
                               SSHKeyApprovalPolicy approvalPolicy, std::vector<std::string> boundHosts,
                               const std::vector<std::string>& environments)
    : name(std::move(name)), publicKey(std::move(publicKey)), comment(std::move(comment)),
      fingerprint(std::move(fingerprint)), folderPath(std::move(folderPath)), createdAt(createdAt),
      modifiedAt(modifiedAt), isFavorite(isFavorite), isCliEnabled(isCliEnabled), isScraped(isScraped),
      scrapeMachineName(std::move(scrapeMachineName)), scrapeMachineId(std::move(scrapeMachineId)),
      keyType(keyType), approvalPolicy(approvalPolicy), boundHosts(std::move(boundHosts)),
      environments(VaultEnvironmentTags::normalized(environments)), id_(id) {}

SSHKeyMetadata SSHKeyMetadata::make(const SSHKeyItem& item) {
    SSHKeyMetadata record(item.id(), item.name, publicKeyText(item.publicKey), item.comment, item.fingerprint,
                          item.folderPath, item.createdAt, item.modifiedAt, item.isFavorite,
                          item.isCliEnabled, item.isScraped, item.scrapeMachineName, item.scrapeMachineId,
                          item.keyType, item.approvalPolicy, item.boundHosts, {});
    record.environments = item.environments;
    return record;
}

SSHKeyMetadata SSHKeyMetadata::fromJson(const Json& json) {
    const Json& object = json::requireObject(json, "SSH key metadata");
    auto id = json::requireUuid(object, "id");
    auto name = json::requireString(object, "name");
    auto publicKey = json::requireString(object, "publicKey");
    auto comment = json::requireString(object, "comment");
    auto fingerprint = json::requireString(object, "fingerprint");
    auto folderPath = json::optionalString(object, "folderPath");
    auto common = readCommonFields(object);
    const auto keyType =
        json::optionalRawValue(object, "keyType", &sshKeyTypeFromRawValue).value_or(SSHKeyType::ed25519);
    const auto approvalPolicy =
        json::optionalRawValue(object, "approvalPolicy", &sshKeyApprovalPolicyFromRawValue)
            .value_or(SSHKeyApprovalPolicy::sessionBased);
    auto boundHosts = json::optionalStringArray(object, "boundHosts").value_or(std::vector<std::string>{});
    return SSHKeyMetadata(id, std::move(name), std::move(publicKey), std::move(comment),
                          std::move(fingerprint), std::move(folderPath), common.createdAt, common.modifiedAt,
                          common.isFavorite, common.isCliEnabled, common.isScraped,
                          std::move(common.scrapeMachineName), std::move(common.scrapeMachineId), keyType,
                          approvalPolicy, std::move(boundHosts), readEnvironments(object));
}

Json SSHKeyMetadata::toJson() const {
    Json object = startObject(*this);
    object["name"] = name;
    object["publicKey"] = publicKey;
    object["comment"] = comment;
    object["fingerprint"] = fingerprint;
    object["keyType"] = keyType;
    object["approvalPolicy"] = approvalPolicy;
    object["boundHosts"] = boundHosts;
    return object;
}

bool operator==(const SSHKeyMetadata& a, const SSHKeyMetadata& b) {
    const auto fields = [](const SSHKeyMetadata& r) {
        return std::tie(r.id_, r.name, r.publicKey, r.comment, r.fingerprint, r.folderPath, r.createdAt,
                        r.modifiedAt, r.isFavorite, r.isCliEnabled, r.isScraped, r.scrapeMachineName,
                        r.scrapeMachineId, r.keyType, r.approvalPolicy, r.boundHosts, r.environments);
    };
    return sameFields(fields(a), fields(b));
}

// MARK: folder states

bool operator==(const VaultFolderState& a, const VaultFolderState& b) {
    return a.type == b.type && fieldEquality::same(a.path, b.path) && a.modifiedAt == b.modifiedAt &&
           a.isDeleted == b.isDeleted;
}

Json VaultFolderState::toJson() const {
    Json object = Json::object();
    object["type"] = type;
    object["path"] = path;
    object["modifiedAt"] = json::iso8601Value(modifiedAt);
    object["isDeleted"] = isDeleted;
    return object;
}

VaultFolderState VaultFolderState::fromJson(const Json& json) {
    const Json& object = json::requireObject(json, "folder state");
    const auto typeText = json::requireString(object, "type");
    const auto type = vaultItemTypeFromRawValue(typeText);
    if (!type) {
        throw json::JsonError("type", "unknown value \"" + typeText + "\"");
    }
    auto path = json::requireString(object, "path");
    const auto modifiedAt = json::requireISO8601Date(object, "modifiedAt");
    const bool isDeleted = json::requireBool(object, "isDeleted");
    return {*type, std::move(path), modifiedAt, isDeleted};
}

} // namespace quorvel
