#include "KeysteadBridge/Payloads/BridgeListPayload.hpp"

#include "KeysteadBridge/Protocol/BridgeJson.hpp"

#include "KeysteadData/Accounts/AccountMetadata.hpp"
#include "KeysteadData/Vault/VaultMetadata.hpp"

namespace quorvel {

namespace json = platform::json;
using bridge_json::putOptionalBool;
using bridge_json::putOptionalDate;

namespace {

template <typename Summary>
Json encodeList(const std::vector<Summary>& summaries) {
    Json out = Json::array();
    for (const Summary& summary : summaries) {
        out.push_back(summary.toJson());
    }
    return out;
}

// The fields every vault summary shares, written and read in one place.
void putCommon(Json& out, const std::optional<std::string>& folderPath, bool isFavorite, bool isCliEnabled,
               bool isScraped, platform::Date createdAt, platform::Date updatedAt,
               const std::optional<std::string>& scrapeMachineName,
               const std::optional<std::string>& scrapeMachineId,
               const VaultEnvironmentTagList& environments) {
    json::putOptional(out, "folderPath", folderPath);
    out["isFavorite"] = isFavorite;
    out["isCliEnabled"] = isCliEnabled;
    out["isScraped"] = isScraped;
    out["createdAt"] = json::iso8601Value(createdAt);
    out["updatedAt"] = json::iso8601Value(updatedAt);
    json::putOptional(out, "scrapeMachineName", scrapeMachineName);
    json::putOptional(out, "scrapeMachineId", scrapeMachineId);
    out["environments"] = environments.toJson();
}

SSHKeyType requireKeyType(const Json& value) {
    const auto type = sshKeyTypeFromRawValue(json::requireString(value, "keyType"));
    if (!type) {
        throw JsonError("keyType", "unknown SSH key type");
    }
    return *type;
}

SSHKeyApprovalPolicy requireApprovalPolicy(const Json& value) {
    const auto policy = sshKeyApprovalPolicyFromRawValue(json::requireString(value, "approvalPolicy"));
    if (!policy) {
        throw JsonError("approvalPolicy", "unknown SSH key approval policy");
    }
    return *policy;
}

} // namespace

// Accounts

BridgeAccount BridgeAccount::fromMetadata(const AccountMetadata& account) {
    return {account.id(),         account.issuer,    account.label,     account.hosts,   account.isFavorite,
            account.isCliEnabled, account.isScraped, account.createdAt, account.lastUsed};
}

Json BridgeAccount::toJson() const {
    Json out = Json::object();
    out["id"] = json::uuidValue(id);
    out["issuer"] = issuer;
    out["label"] = label;
    json::putOptional(out, "hosts", hosts);
    out["isFavorite"] = isFavorite;
    out["isCliEnabled"] = isCliEnabled;
    out["isScraped"] = isScraped;
    out["createdAt"] = json::iso8601Value(createdAt);
    out["updatedAt"] = json::iso8601Value(updatedAt);
    return out;
}

BridgeAccount BridgeAccount::fromJson(const Json& value) {
    json::requireObject(value, "account");
    return {json::requireUuid(value, "id"),
            json::requireString(value, "issuer"),
            json::requireString(value, "label"),
            json::optionalStringArray(value, "hosts"),
            json::requireBool(value, "isFavorite"),
            json::requireBool(value, "isCliEnabled"),
            json::requireBool(value, "isScraped"),
            json::requireISO8601Date(value, "createdAt"),
            json::requireISO8601Date(value, "updatedAt")};
}

// Passwords

BridgePassword::BridgePassword(platform::Uuid id, std::string name, std::string username,
                               std::optional<std::string> website, std::optional<std::string> folderPath,
                               bool isFavorite, bool isCliEnabled, bool isScraped, platform::Date createdAt,
                               platform::Date updatedAt, std::optional<platform::Date> expiresAt,
                               std::optional<std::string> scrapeMachineName,
                               std::optional<std::string> scrapeMachineId, std::optional<bool> hasSecret,
                               const std::vector<std::string>& environments)
    : id(id), name(std::move(name)), username(std::move(username)), website(std::move(website)),
      folderPath(std::move(folderPath)), isFavorite(isFavorite), isCliEnabled(isCliEnabled),
      isScraped(isScraped), createdAt(createdAt), updatedAt(updatedAt), expiresAt(expiresAt),
      scrapeMachineName(std::move(scrapeMachineName)), scrapeMachineId(std::move(scrapeMachineId)),
      hasSecret(hasSecret), environments(environments) {}

BridgePassword BridgePassword::fromMetadata(const PasswordMetadata& item, std::optional<bool> hasSecret) {
    return {item.id(),
            item.name,
            item.username,
            item.website,
            item.folderPath,
            item.isFavorite,
            item.isCliEnabled,
            item.isScraped,
            item.createdAt,
            item.modifiedAt,
            item.expiresAt,
            item.scrapeMachineName,
            item.scrapeMachineId,
            hasSecret,
            item.environments};
}

Json BridgePassword::toJson() const {
    Json out = Json::object();
    out["id"] = json::uuidValue(id);
    out["name"] = name;
    out["username"] = username;
    json::putOptional(out, "website", website);
    putOptionalDate(out, "expiresAt", expiresAt);
    putOptionalBool(out, "hasSecret", hasSecret);
    putCommon(out, folderPath, isFavorite, isCliEnabled, isScraped, createdAt, updatedAt, scrapeMachineName,
              scrapeMachineId, environments);
    return out;
}

BridgePassword BridgePassword::fromJson(const Json& value) {
    json::requireObject(value, "password");
    return {json::requireUuid(value, "id"),
            json::requireString(value, "name"),
            json::requireString(value, "username"),
            json::optionalString(value, "website"),
            json::optionalString(value, "folderPath"),
            json::requireBool(value, "isFavorite"),
            json::requireBool(value, "isCliEnabled"),
            json::requireBool(value, "isScraped"),
            json::requireISO8601Date(value, "createdAt"),
            json::requireISO8601Date(value, "updatedAt"),
            json::optionalISO8601Date(value, "expiresAt"),
            json::optionalString(value, "scrapeMachineName"),
            json::optionalString(value, "scrapeMachineId"),
            json::optionalBool(value, "hasSecret"),
            decodeEnvironmentTags(value, "environments").value()};
}

// API keys

BridgeAPIKey::BridgeAPIKey(platform::Uuid id, std::string name, std::optional<std::string> website,
                           std::optional<std::string> folderPath, bool isFavorite, bool isCliEnabled,
                           bool isScraped, platform::Date createdAt, platform::Date updatedAt,
                           std::optional<platform::Date> expiresAt,
                           std::optional<std::string> scrapeMachineName,
                           std::optional<std::string> scrapeMachineId, std::optional<bool> hasSecret,
                           const std::vector<std::string>& environments)
    : id(id), name(std::move(name)), website(std::move(website)), folderPath(std::move(folderPath)),
      isFavorite(isFavorite), isCliEnabled(isCliEnabled), isScraped(isScraped), createdAt(createdAt),
      updatedAt(updatedAt), expiresAt(expiresAt), scrapeMachineName(std::move(scrapeMachineName)),
      scrapeMachineId(std::move(scrapeMachineId)), hasSecret(hasSecret), environments(environments) {}

BridgeAPIKey BridgeAPIKey::fromMetadata(const APIKeyMetadata& item, std::optional<bool> hasSecret) {
    return {item.id(),       item.name,         item.website,           item.folderPath,
            item.isFavorite, item.isCliEnabled, item.isScraped,         item.createdAt,
            item.modifiedAt, item.expiresAt,    item.scrapeMachineName, item.scrapeMachineId,
            hasSecret,       item.environments};
}

Json BridgeAPIKey::toJson() const {
    Json out = Json::object();
    out["id"] = json::uuidValue(id);
    out["name"] = name;
    json::putOptional(out, "website", website);
    putOptionalDate(out, "expiresAt", expiresAt);
    putOptionalBool(out, "hasSecret", hasSecret);
    putCommon(out, folderPath, isFavorite, isCliEnabled, isScraped, createdAt, updatedAt, scrapeMachineName,
              scrapeMachineId, environments);
    return out;
}

BridgeAPIKey BridgeAPIKey::fromJson(const Json& value) {
    json::requireObject(value, "apiKey");
    return {json::requireUuid(value, "id"),
            json::requireString(value, "name"),
            json::optionalString(value, "website"),
            json::optionalString(value, "folderPath"),
            json::requireBool(value, "isFavorite"),
            json::requireBool(value, "isCliEnabled"),
            json::requireBool(value, "isScraped"),
            json::requireISO8601Date(value, "createdAt"),
            json::requireISO8601Date(value, "updatedAt"),
            json::optionalISO8601Date(value, "expiresAt"),
            json::optionalString(value, "scrapeMachineName"),
            json::optionalString(value, "scrapeMachineId"),
            json::optionalBool(value, "hasSecret"),
            decodeEnvironmentTags(value, "environments").value()};
}

// Certificates

BridgeCertificate::BridgeCertificate(platform::Uuid id, std::string name, std::optional<std::string> issuer,
                                     std::optional<std::string> subject,
                                     std::optional<platform::Date> expirationDate,
                                     std::optional<std::string> folderPath, bool isFavorite,
                                     bool isCliEnabled, bool isScraped, platform::Date createdAt,
                                     platform::Date updatedAt, std::optional<std::string> scrapeMachineName,
                                     std::optional<std::string> scrapeMachineId,
                                     const std::vector<std::string>& environments)
    : id(id), name(std::move(name)), issuer(std::move(issuer)), subject(std::move(subject)),
      expirationDate(expirationDate), folderPath(std::move(folderPath)), isFavorite(isFavorite),
      isCliEnabled(isCliEnabled), isScraped(isScraped), createdAt(createdAt), updatedAt(updatedAt),
      scrapeMachineName(std::move(scrapeMachineName)), scrapeMachineId(std::move(scrapeMachineId)),
      environments(environments) {}

BridgeCertificate BridgeCertificate::fromMetadata(const CertificateMetadata& item) {
    return {item.id(),
            item.name,
            item.issuer,
            item.subject,
            item.expirationDate,
            item.folderPath,
            item.isFavorite,
            item.isCliEnabled,
            item.isScraped,
            item.createdAt,
            item.modifiedAt,
            item.scrapeMachineName,
            item.scrapeMachineId,
            item.environments};
}

Json BridgeCertificate::toJson() const {
    Json out = Json::object();
    out["id"] = json::uuidValue(id);
    out["name"] = name;
    json::putOptional(out, "issuer", issuer);
    json::putOptional(out, "subject", subject);
    putOptionalDate(out, "expirationDate", expirationDate);
    putCommon(out, folderPath, isFavorite, isCliEnabled, isScraped, createdAt, updatedAt, scrapeMachineName,
              scrapeMachineId, environments);
    return out;
}

BridgeCertificate BridgeCertificate::fromJson(const Json& value) {
    json::requireObject(value, "certificate");
    return {json::requireUuid(value, "id"),
            json::requireString(value, "name"),
            json::optionalString(value, "issuer"),
            json::optionalString(value, "subject"),
            json::optionalISO8601Date(value, "expirationDate"),
            json::optionalString(value, "folderPath"),
            json::requireBool(value, "isFavorite"),
            json::requireBool(value, "isCliEnabled"),
            json::requireBool(value, "isScraped"),
            json::requireISO8601Date(value, "createdAt"),
            json::requireISO8601Date(value, "updatedAt"),
            json::optionalString(value, "scrapeMachineName"),
            json::optionalString(value, "scrapeMachineId"),
            decodeEnvironmentTags(value, "environments").value()};
}

// Notes

BridgeNote::BridgeNote(platform::Uuid id, std::string title, std::optional<std::string> folderPath,
                       bool isFavorite, bool isCliEnabled, bool isScraped, platform::Date createdAt,
                       platform::Date updatedAt, std::optional<std::string> scrapeMachineName,
                       std::optional<std::string> scrapeMachineId,
                       const std::vector<std::string>& environments)
    : id(id), title(std::move(title)), folderPath(std::move(folderPath)), isFavorite(isFavorite),
      isCliEnabled(isCliEnabled), isScraped(isScraped), createdAt(createdAt), updatedAt(updatedAt),
      scrapeMachineName(std::move(scrapeMachineName)), scrapeMachineId(std::move(scrapeMachineId)),
      environments(environments) {}

BridgeNote BridgeNote::fromMetadata(const SecureNoteMetadata& item) {
    return {item.id(),        item.title,     item.folderPath, item.isFavorite,        item.isCliEnabled,
            item.isScraped,   item.createdAt, item.modifiedAt, item.scrapeMachineName, item.scrapeMachineId,
            item.environments};
}

Json BridgeNote::toJson() const {
    Json out = Json::object();
    out["id"] = json::uuidValue(id);
    out["title"] = title;
    putCommon(out, folderPath, isFavorite, isCliEnabled, isScraped, createdAt, updatedAt, scrapeMachineName,
              scrapeMachineId, environments);
    return out;
}

BridgeNote BridgeNote::fromJson(const Json& value) {
    json::requireObject(value, "note");
    return {json::requireUuid(value, "id"),
            json::requireString(value, "title"),
            json::optionalString(value, "folderPath"),
            json::requireBool(value, "isFavorite"),
            json::requireBool(value, "isCliEnabled"),
            json::requireBool(value, "isScraped"),
            json::requireISO8601Date(value, "createdAt"),
            json::requireISO8601Date(value, "updatedAt"),
            json::optionalString(value, "scrapeMachineName"),
            json::optionalString(value, "scrapeMachineId"),
            decodeEnvironmentTags(value, "environments").value()};
}

// SSH keys

BridgeSSHKey::BridgeSSHKey(platform::Uuid id, std::string name, std::string comment, std::string fingerprint,
                           std::string publicKey, std::optional<std::string> folderPath, bool isFavorite,
                           bool isCliEnabled, bool isScraped, platform::Date createdAt,
                           platform::Date updatedAt, std::optional<std::string> scrapeMachineName,
                           std::optional<std::string> scrapeMachineId, SSHKeyType keyType,
                           SSHKeyApprovalPolicy approvalPolicy, std::vector<std::string> boundHosts,
                           const std::vector<std::string>& environments)
    : id(id), name(std::move(name)), comment(std::move(comment)), fingerprint(std::move(fingerprint)),
      publicKey(std::move(publicKey)), folderPath(std::move(folderPath)), isFavorite(isFavorite),
      isCliEnabled(isCliEnabled), isScraped(isScraped), createdAt(createdAt), updatedAt(updatedAt),
      scrapeMachineName(std::move(scrapeMachineName)), scrapeMachineId(std::move(scrapeMachineId)),
      keyType(keyType), approvalPolicy(approvalPolicy), boundHosts(std::move(boundHosts)),
      environments(environments) {}

BridgeSSHKey BridgeSSHKey::fromMetadata(const SSHKeyMetadata& item) {
    return {item.id(),
            item.name,
            item.comment,
            item.fingerprint,
            item.publicKey,
            item.folderPath,
            item.isFavorite,
            item.isCliEnabled,
            item.isScraped,
            item.createdAt,
            item.modifiedAt,
            item.scrapeMachineName,
            item.scrapeMachineId,
            item.keyType,
            item.approvalPolicy,
            item.boundHosts,
            item.environments};
}

Json BridgeSSHKey::toJson() const {
    Json out = Json::object();
    out["id"] = json::uuidValue(id);
    out["name"] = name;
    out["comment"] = comment;
    out["fingerprint"] = fingerprint;
    out["publicKey"] = publicKey;
    out["keyType"] = rawValue(keyType);
    out["approvalPolicy"] = rawValue(approvalPolicy);
    out["boundHosts"] = boundHosts;
    putCommon(out, folderPath, isFavorite, isCliEnabled, isScraped, createdAt, updatedAt, scrapeMachineName,
              scrapeMachineId, environments);
    return out;
}

BridgeSSHKey BridgeSSHKey::fromJson(const Json& value) {
    json::requireObject(value, "sshKey");
    return {json::requireUuid(value, "id"),
            json::requireString(value, "name"),
            json::requireString(value, "comment"),
            json::requireString(value, "fingerprint"),
            json::requireString(value, "publicKey"),
            json::optionalString(value, "folderPath"),
            json::requireBool(value, "isFavorite"),
            json::requireBool(value, "isCliEnabled"),
            json::requireBool(value, "isScraped"),
            json::requireISO8601Date(value, "createdAt"),
            json::requireISO8601Date(value, "updatedAt"),
            json::optionalString(value, "scrapeMachineName"),
            json::optionalString(value, "scrapeMachineId"),
            requireKeyType(value),
            requireApprovalPolicy(value),
            json::requireStringArray(value, "boundHosts"),
            decodeEnvironmentTags(value, "environments").value()};
}

// The list

Json BridgeListPayload::toJson() const {
    Json out = Json::object();
    out["accounts"] = encodeList(accounts);
    out["passwords"] = encodeList(passwords);
    out["apiKeys"] = encodeList(apiKeys);
    out["certificates"] = encodeList(certificates);
    out["notes"] = encodeList(notes);
    out["sshKeys"] = encodeList(sshKeys);
    return out;
}

BridgeListPayload BridgeListPayload::fromJson(const Json& value) {
    json::requireObject(value, "payload");
    return {json::readArrayMember(value, "accounts", BridgeAccount::fromJson),
            json::readArrayMember(value, "passwords", BridgePassword::fromJson),
            json::readOptionalArrayMember(value, "apiKeys", BridgeAPIKey::fromJson)
                .value_or(std::vector<BridgeAPIKey>{}),
            json::readArrayMember(value, "certificates", BridgeCertificate::fromJson),
            json::readArrayMember(value, "notes", BridgeNote::fromJson),
            json::readArrayMember(value, "sshKeys", BridgeSSHKey::fromJson)};
}

} // namespace quorvel
