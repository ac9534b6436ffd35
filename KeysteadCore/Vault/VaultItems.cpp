#include "KeysteadCore/Vault/VaultItems.hpp"

#include "KeysteadCore/Records/FieldEquality.hpp"

#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

namespace quorvel {

namespace json = platform::json;
using json::Json;
using platform::Date;
using platform::SecretBytes;

namespace {

void putOptionalDate(Json& object, const char* key, const std::optional<Date>& date, DateCoding coding) {
    if (date) {
        object[key] = dateValue(*date, coding);
    }
}

// The decoded bytes move into wiped storage; the intermediate copy is wiped
// too so the secret does not linger in freed memory.
SecretBytes toSecret(std::vector<std::uint8_t>& bytes) {
    SecretBytes secret(bytes);
    platform::secureWipe(bytes);
    return secret;
}

SecretBytes requireSecret(const Json& object, std::string_view key) {
    std::vector<std::uint8_t> bytes = json::requireBase64(object, key);
    return toSecret(bytes);
}

std::optional<SecretBytes> optionalSecret(const Json& object, std::string_view key) {
    std::optional<std::vector<std::uint8_t>> bytes = json::optionalBase64(object, key);
    if (!bytes) {
        return std::nullopt;
    }
    return toSecret(*bytes);
}

bool flag(const Json& object, std::string_view key, bool fallback) {
    return json::optionalBool(object, key).value_or(fallback);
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

CommonFields readCommonFields(const Json& object, DateCoding coding) {
    CommonFields fields;
    fields.createdAt = requireDate(object, "createdAt", coding);
    fields.modifiedAt = requireDate(object, "modifiedAt", coding);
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

template <class Item>
Json startObject(const Item& item, DateCoding coding) {
    Json object = Json::object();
    object["id"] = json::uuidValue(item.id());
    json::putOptional(object, "folderPath", item.folderPath);
    object["createdAt"] = dateValue(item.createdAt, coding);
    object["modifiedAt"] = dateValue(item.modifiedAt, coding);
    object["isFavorite"] = item.isFavorite;
    object["isCliEnabled"] = item.isCliEnabled;
    object["isScraped"] = item.isScraped;
    json::putOptional(object, "scrapeMachineName", item.scrapeMachineName);
    json::putOptional(object, "scrapeMachineId", item.scrapeMachineId);
    object["environments"] = item.environments;
    return object;
}

} // namespace

PasswordItem::PasswordItem(platform::Uuid id, std::string name, std::string username, SecretBytes password,
                           std::optional<std::string> website, std::optional<std::string> notes,
                           std::optional<std::string> folderPath, Date createdAt, Date modifiedAt,
                           bool isFavorite, bool isCliEnabled, bool isScraped,
                           std::optional<std::string> scrapeMachineName,
                           std::optional<std::string> scrapeMachineId, std::optional<Date> expiresAt,
                           bool autoDestroyOnExpiry, const std::vector<std::string>& environments)
    : name(std::move(name)), username(std::move(username)), password(std::move(password)),
      website(std::move(website)), notes(std::move(notes)), folderPath(std::move(folderPath)),
      createdAt(createdAt), modifiedAt(modifiedAt), isFavorite(isFavorite), isCliEnabled(isCliEnabled),
      isScraped(isScraped), scrapeMachineName(std::move(scrapeMachineName)),
      scrapeMachineId(std::move(scrapeMachineId)), expiresAt(expiresAt),
      autoDestroyOnExpiry(autoDestroyOnExpiry), environments(VaultEnvironmentTags::normalized(environments)),
      id_(id) {}

PasswordItem PasswordItem::fromJson(const Json& json, DateCoding dates) {
    const Json& object = json::requireObject(json, "password item");
    auto id = json::requireUuid(object, "id");
    auto name = json::requireString(object, "name");
    auto username = json::requireString(object, "username");
    auto password = requireSecret(object, "password");
    auto website = json::optionalString(object, "website");
    auto notes = json::optionalString(object, "notes");
    auto folderPath = json::optionalString(object, "folderPath");
    auto common = readCommonFields(object, dates);
    auto expiresAt = optionalDate(object, "expiresAt", dates);
    const bool autoDestroyOnExpiry = flag(object, "autoDestroyOnExpiry", expiresAt.has_value());
    return PasswordItem(id, std::move(name), std::move(username), std::move(password), std::move(website),
                        std::move(notes), std::move(folderPath), common.createdAt, common.modifiedAt,
                        common.isFavorite, common.isCliEnabled, common.isScraped,
                        std::move(common.scrapeMachineName), std::move(common.scrapeMachineId), expiresAt,
                        autoDestroyOnExpiry, readEnvironments(object));
}

Json PasswordItem::toJson(DateCoding dates) const {
    Json object = startObject(*this, dates);
    object["name"] = name;
    object["username"] = username;
    object["password"] = json::base64Value(password.span());
    json::putOptional(object, "website", website);
    json::putOptional(object, "notes", notes);
    putOptionalDate(object, "expiresAt", expiresAt, dates);
    object["autoDestroyOnExpiry"] = autoDestroyOnExpiry;
    return object;
}

bool operator==(const PasswordItem& a, const PasswordItem& b) {
    const auto fields = [](const PasswordItem& item) {
        return std::tie(item.id_, item.name, item.username, item.password, item.website, item.notes,
                        item.folderPath, item.createdAt, item.modifiedAt, item.isFavorite, item.isCliEnabled,
                        item.isScraped, item.scrapeMachineName, item.scrapeMachineId, item.expiresAt,
                        item.autoDestroyOnExpiry, item.environments);
    };
    return fieldEquality::sameFields(fields(a), fields(b));
}

APIKeyItem::APIKeyItem(platform::Uuid id, std::string name, SecretBytes key,
                       std::optional<std::string> website, std::optional<std::string> notes,
                       std::optional<std::string> folderPath, Date createdAt, Date modifiedAt,
                       bool isFavorite, bool isCliEnabled, bool isScraped,
                       std::optional<std::string> scrapeMachineName,
                       std::optional<std::string> scrapeMachineId, std::optional<Date> expiresAt,
                       bool autoDestroyOnExpiry, const std::vector<std::string>& environments)
    : name(std::move(name)), key(std::move(key)), website(std::move(website)), notes(std::move(notes)),
      folderPath(std::move(folderPath)), createdAt(createdAt), modifiedAt(modifiedAt), isFavorite(isFavorite),
      isCliEnabled(isCliEnabled), isScraped(isScraped), scrapeMachineName(std::move(scrapeMachineName)),
      scrapeMachineId(std::move(scrapeMachineId)), expiresAt(expiresAt),
      autoDestroyOnExpiry(autoDestroyOnExpiry), environments(VaultEnvironmentTags::normalized(environments)),
      id_(id) {}

APIKeyItem APIKeyItem::fromJson(const Json& json, DateCoding dates) {
    const Json& object = json::requireObject(json, "API key item");
    auto id = json::requireUuid(object, "id");
    auto name = json::requireString(object, "name");
    auto key = requireSecret(object, "key");
    auto website = json::optionalString(object, "website");
    auto notes = json::optionalString(object, "notes");
    auto folderPath = json::optionalString(object, "folderPath");
    auto common = readCommonFields(object, dates);
    auto expiresAt = optionalDate(object, "expiresAt", dates);
    const bool autoDestroyOnExpiry = flag(object, "autoDestroyOnExpiry", expiresAt.has_value());
    return APIKeyItem(id, std::move(name), std::move(key), std::move(website), std::move(notes),
                      std::move(folderPath), common.createdAt, common.modifiedAt, common.isFavorite,
                      common.isCliEnabled, common.isScraped, std::move(common.scrapeMachineName),
                      std::move(common.scrapeMachineId), expiresAt, autoDestroyOnExpiry,
                      readEnvironments(object));
}

Json APIKeyItem::toJson(DateCoding dates) const {
    Json object = startObject(*this, dates);
    object["name"] = name;
    object["key"] = json::base64Value(key.span());
    json::putOptional(object, "website", website);
    json::putOptional(object, "notes", notes);
    putOptionalDate(object, "expiresAt", expiresAt, dates);
    object["autoDestroyOnExpiry"] = autoDestroyOnExpiry;
    return object;
}

bool operator==(const APIKeyItem& a, const APIKeyItem& b) {
    const auto fields = [](const APIKeyItem& item) {
        return std::tie(item.id_, item.name, item.key, item.website, item.notes, item.folderPath,
                        item.createdAt, item.modifiedAt, item.isFavorite, item.isCliEnabled, item.isScraped,
                        item.scrapeMachineName, item.scrapeMachineId, item.expiresAt,
                        item.autoDestroyOnExpiry, item.environments);
    };
    return fieldEquality::sameFields(fields(a), fields(b));
}

CertificateItem::CertificateItem(platform::Uuid id, std::string name, SecretBytes certificateData,
                                 std::optional<SecretBytes> privateKeyData,
                                 std::optional<Date> expirationDate, std::optional<std::string> issuer,
                                 std::optional<std::string> subject, std::optional<std::string> notes,
                                 std::optional<std::string> folderPath, Date createdAt, Date modifiedAt,
                                 bool isFavorite, bool isCliEnabled, bool isScraped,
                                 std::optional<std::string> scrapeMachineName,
                                 std::optional<std::string> scrapeMachineId,
                                 const std::vector<std::string>& environments)
    : name(std::move(name)), certificateData(std::move(certificateData)),
      privateKeyData(std::move(privateKeyData)), expirationDate(expirationDate), issuer(std::move(issuer)),
      subject(std::move(subject)), notes(std::move(notes)), folderPath(std::move(folderPath)),
      createdAt(createdAt), modifiedAt(modifiedAt), isFavorite(isFavorite), isCliEnabled(isCliEnabled),
      isScraped(isScraped), scrapeMachineName(std::move(scrapeMachineName)),
      scrapeMachineId(std::move(scrapeMachineId)),
      environments(VaultEnvironmentTags::normalized(environments)), id_(id) {}

CertificateItem CertificateItem::fromJson(const Json& json, DateCoding dates) {
    const Json& object = json::requireObject(json, "certificate item");
    auto id = json::requireUuid(object, "id");
    auto name = json::requireString(object, "name");
    auto certificateData = requireSecret(object, "certificateData");
    auto privateKeyData = optionalSecret(object, "privateKeyData");
    auto expirationDate = optionalDate(object, "expirationDate", dates);
    auto issuer = json::optionalString(object, "issuer");
    auto subject = json::optionalString(object, "subject");
    auto notes = json::optionalString(object, "notes");
    auto folderPath = json::optionalString(object, "folderPath");
    auto common = readCommonFields(object, dates);
    return CertificateItem(id, std::move(name), std::move(certificateData), std::move(privateKeyData),
                           expirationDate, std::move(issuer), std::move(subject), std::move(notes),
                           std::move(folderPath), common.createdAt, common.modifiedAt, common.isFavorite,
                           common.isCliEnabled, common.isScraped, std::move(common.scrapeMachineName),
                           std::move(common.scrapeMachineId), readEnvironments(object));
}

Json CertificateItem::toJson(DateCoding dates) const {
    Json object = startObject(*this, dates);
    object["name"] = name;
    object["certificateData"] = json::base64Value(certificateData.span());
    if (privateKeyData) {
        object["privateKeyData"] = json::base64Value(privateKeyData->span());
    }
    putOptionalDate(object, "expirationDate", expirationDate, dates);
    json::putOptional(object, "issuer", issuer);
    json::putOptional(object, "subject", subject);
    json::putOptional(object, "notes", notes);
    return object;
}

bool operator==(const CertificateItem& a, const CertificateItem& b) {
    const auto fields = [](const CertificateItem& item) {
        return std::tie(item.id_, item.name, item.certificateData, item.privateKeyData, item.expirationDate,
                        item.issuer, item.subject, item.notes, item.folderPath, item.createdAt,
                        item.modifiedAt, item.isFavorite, item.isCliEnabled, item.isScraped,
                        item.scrapeMachineName, item.scrapeMachineId, item.environments);
    };
    return fieldEquality::sameFields(fields(a), fields(b));
}

SecureNoteItem::SecureNoteItem(platform::Uuid id, std::string title, SecretBytes content,
                               std::optional<std::string> folderPath, Date createdAt, Date modifiedAt,
                               bool isFavorite, bool isCliEnabled, bool isScraped,
                               std::optional<std::string> scrapeMachineName,
                               std::optional<std::string> scrapeMachineId,
                               const std::vector<std::string>& environments)
    : title(std::move(title)), content(std::move(content)), folderPath(std::move(folderPath)),
      createdAt(createdAt), modifiedAt(modifiedAt), isFavorite(isFavorite), isCliEnabled(isCliEnabled),
      isScraped(isScraped), scrapeMachineName(std::move(scrapeMachineName)),
      scrapeMachineId(std::move(scrapeMachineId)),
      environments(VaultEnvironmentTags::normalized(environments)), id_(id) {}

SecureNoteItem SecureNoteItem::fromJson(const Json& json, DateCoding dates) {
    const Json& object = json::requireObject(json, "secure note item");
    auto id = json::requireUuid(object, "id");
    auto title = json::requireString(object, "title");
    auto content = requireSecret(object, "content");
    auto folderPath = json::optionalString(object, "folderPath");
    auto common = readCommonFields(object, dates);
    return SecureNoteItem(id, std::move(title), std::move(content), std::move(folderPath), common.createdAt,
                          common.modifiedAt, common.isFavorite, common.isCliEnabled, common.isScraped,
                          std::move(common.scrapeMachineName), std::move(common.scrapeMachineId),
                          readEnvironments(object));
}

Json SecureNoteItem::toJson(DateCoding dates) const {
    Json object = startObject(*this, dates);
    object["title"] = title;
    object["content"] = json::base64Value(content.span());
    return object;
}

bool operator==(const SecureNoteItem& a, const SecureNoteItem& b) {
    const auto fields = [](const SecureNoteItem& item) {
        return std::tie(item.id_, item.title, item.content, item.folderPath, item.createdAt, item.modifiedAt,
                        item.isFavorite, item.isCliEnabled, item.isScraped, item.scrapeMachineName,
                        item.scrapeMachineId, item.environments);
    };
    return fieldEquality::sameFields(fields(a), fields(b));
}

SSHKeyItem::SSHKeyItem(platform::Uuid id, std::string name, std::vector<std::uint8_t> publicKey,
                       SecretBytes privateKey, std::string comment, std::string fingerprint,
                       SSHKeyType keyType, SSHKeyApprovalPolicy approvalPolicy,
                       std::vector<std::string> boundHosts, std::optional<std::string> folderPath,
                       Date createdAt, Date modifiedAt, bool isFavorite, bool isCliEnabled, bool isScraped,
                       std::optional<std::string> scrapeMachineName,
                       std::optional<std::string> scrapeMachineId,
                       const std::vector<std::string>& environments)
    : name(std::move(name)), publicKey(std::move(publicKey)), privateKey(std::move(privateKey)),
      comment(std::move(comment)), fingerprint(std::move(fingerprint)), keyType(keyType),
      approvalPolicy(approvalPolicy), boundHosts(std::move(boundHosts)), folderPath(std::move(folderPath)),
      createdAt(createdAt), modifiedAt(modifiedAt), isFavorite(isFavorite), isCliEnabled(isCliEnabled),
      isScraped(isScraped), scrapeMachineName(std::move(scrapeMachineName)),
      scrapeMachineId(std::move(scrapeMachineId)),
      environments(VaultEnvironmentTags::normalized(environments)), id_(id) {}

SSHKeyItem SSHKeyItem::fromJson(const Json& json, DateCoding dates) {
    const Json& object = json::requireObject(json, "SSH key item");
    auto id = json::requireUuid(object, "id");
    auto name = json::requireString(object, "name");
    auto publicKey = json::requireBase64(object, "publicKey");
    auto privateKey = requireSecret(object, "privateKey");
    auto comment = json::requireString(object, "comment");
    auto fingerprint = json::requireString(object, "fingerprint");
    const auto keyType =
        json::optionalRawValue(object, "keyType", &sshKeyTypeFromRawValue).value_or(SSHKeyType::ed25519);
    const auto approvalPolicy =
        json::optionalRawValue(object, "approvalPolicy", &sshKeyApprovalPolicyFromRawValue)
            .value_or(SSHKeyApprovalPolicy::sessionBased);
    auto boundHosts = json::optionalStringArray(object, "boundHosts").value_or(std::vector<std::string>{});
    auto folderPath = json::optionalString(object, "folderPath");
    auto common = readCommonFields(object, dates);
    return SSHKeyItem(id, std::move(name), std::move(publicKey), std::move(privateKey), std::move(comment),
                      std::move(fingerprint), keyType, approvalPolicy, std::move(boundHosts),
                      std::move(folderPath), common.createdAt, common.modifiedAt, common.isFavorite,
                      common.isCliEnabled, common.isScraped, std::move(common.scrapeMachineName),
                      std::move(common.scrapeMachineId), readEnvironments(object));
}

Json SSHKeyItem::toJson(DateCoding dates) const {
    Json object = startObject(*this, dates);
    object["name"] = name;
    object["publicKey"] = json::base64Value(publicKey);
    object["privateKey"] = json::base64Value(privateKey.span());
    object["comment"] = comment;
    object["fingerprint"] = fingerprint;
    object["keyType"] = keyType;
    object["approvalPolicy"] = approvalPolicy;
    object["boundHosts"] = boundHosts;
    return object;
}

bool operator==(const SSHKeyItem& a, const SSHKeyItem& b) {
    const auto fields = [](const SSHKeyItem& item) {
        return std::tie(item.id_, item.name, item.publicKey, item.privateKey, item.comment, item.fingerprint,
                        item.keyType, item.approvalPolicy, item.boundHosts, item.folderPath, item.createdAt,
                        item.modifiedAt, item.isFavorite, item.isCliEnabled, item.isScraped,
                        item.scrapeMachineName, item.scrapeMachineId, item.environments);
    };
    return fieldEquality::sameFields(fields(a), fields(b));
}

} // namespace quorvel
