#include "KeysteadCore/Vault/VaultItems.hpp"

#include "KeysteadCore/Records/FieldEquality.hpp"

#include "Platform/Files/Json.hpp"

#include <tuple>
#include <utility>

namespace quorvel {

namespace json = platform::json;
using json::Json;
using platform::Date;

namespace {

void putOptionalDate(Json& object, const char* key, const std::optional<Date>& date, DateCoding coding) {
    if (date) {
        object[key] = dateValue(*date, coding);
    }
}

template <class Item>
Json startObject(const Item& item, DateCoding coding) {
    Json object = Json::object();
    object["id"] = json::uuidValue(item.id());
    item.common.writeJson(object, coding);
    return object;
}

} // namespace

PasswordItem::PasswordItem(platform::Uuid id, PasswordItemFields fields)
    : PasswordItemFields(std::move(fields)), id_(id) {
    common.normalizeEnvironments();
}

PasswordItem PasswordItem::fromJson(const Json& json, DateCoding dates) {
    const Json& object = json::requireObject(json, "password item");
    const auto id = json::requireUuid(object, "id");
    PasswordItemFields fields;
    fields.name = json::requireString(object, "name");
    fields.username = json::requireString(object, "username");
    fields.password = json::requireSecretBase64(object, "password");
    fields.website = json::optionalString(object, "website");
    fields.notes = json::optionalString(object, "notes");
    fields.common = VaultItemCommon::fromJson(object, dates);
    std::tie(fields.expiresAt, fields.autoDestroyOnExpiry) = readVaultItemExpiry(object, dates);
    return PasswordItem(id, std::move(fields));
}

Json PasswordItem::toJson(DateCoding dates) const {
    Json object = startObject(*this, dates);
    object["name"] = name;
    object["username"] = username;
    object["password"] = json::base64Value(password.span());
    json::putOptional(object, "website", website);
    json::putOptional(object, "notes", notes);
    writeVaultItemExpiry(object, expiresAt, autoDestroyOnExpiry, dates);
    return object;
}

bool operator==(const PasswordItem& a, const PasswordItem& b) {
    const auto fields = [](const PasswordItem& item) {
        return std::tie(item.id_, item.name, item.username, item.password, item.website, item.notes,
                        item.expiresAt, item.autoDestroyOnExpiry, item.common);
    };
    return fieldEquality::sameFields(fields(a), fields(b));
}

APIKeyItem::APIKeyItem(platform::Uuid id, APIKeyItemFields fields)
    : APIKeyItemFields(std::move(fields)), id_(id) {
    common.normalizeEnvironments();
}

APIKeyItem APIKeyItem::fromJson(const Json& json, DateCoding dates) {
    const Json& object = json::requireObject(json, "API key item");
    const auto id = json::requireUuid(object, "id");
    APIKeyItemFields fields;
    fields.name = json::requireString(object, "name");
    fields.key = json::requireSecretBase64(object, "key");
    fields.website = json::optionalString(object, "website");
    fields.notes = json::optionalString(object, "notes");
    fields.common = VaultItemCommon::fromJson(object, dates);
    std::tie(fields.expiresAt, fields.autoDestroyOnExpiry) = readVaultItemExpiry(object, dates);
    return APIKeyItem(id, std::move(fields));
}

Json APIKeyItem::toJson(DateCoding dates) const {
    Json object = startObject(*this, dates);
    object["name"] = name;
    object["key"] = json::base64Value(key.span());
    json::putOptional(object, "website", website);
    json::putOptional(object, "notes", notes);
    writeVaultItemExpiry(object, expiresAt, autoDestroyOnExpiry, dates);
    return object;
}

bool operator==(const APIKeyItem& a, const APIKeyItem& b) {
    const auto fields = [](const APIKeyItem& item) {
        return std::tie(item.id_, item.name, item.key, item.website, item.notes, item.expiresAt,
                        item.autoDestroyOnExpiry, item.common);
    };
    return fieldEquality::sameFields(fields(a), fields(b));
}

CertificateItem::CertificateItem(platform::Uuid id, CertificateItemFields fields)
    : CertificateItemFields(std::move(fields)), id_(id) {
    common.normalizeEnvironments();
}

CertificateItem CertificateItem::fromJson(const Json& json, DateCoding dates) {
    const Json& object = json::requireObject(json, "certificate item");
    const auto id = json::requireUuid(object, "id");
    CertificateItemFields fields;
    fields.name = json::requireString(object, "name");
    fields.certificateData = json::requireSecretBase64(object, "certificateData");
    fields.privateKeyData = json::optionalSecretBase64(object, "privateKeyData");
    fields.expirationDate = optionalDate(object, "expirationDate", dates);
    fields.issuer = json::optionalString(object, "issuer");
    fields.subject = json::optionalString(object, "subject");
    fields.notes = json::optionalString(object, "notes");
    fields.common = VaultItemCommon::fromJson(object, dates);
    return CertificateItem(id, std::move(fields));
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
                        item.issuer, item.subject, item.notes, item.common);
    };
    return fieldEquality::sameFields(fields(a), fields(b));
}

SecureNoteItem::SecureNoteItem(platform::Uuid id, SecureNoteItemFields fields)
    : SecureNoteItemFields(std::move(fields)), id_(id) {
    common.normalizeEnvironments();
}

SecureNoteItem SecureNoteItem::fromJson(const Json& json, DateCoding dates) {
    const Json& object = json::requireObject(json, "secure note item");
    const auto id = json::requireUuid(object, "id");
    SecureNoteItemFields fields;
    fields.title = json::requireString(object, "title");
    fields.content = json::requireSecretBase64(object, "content");
    fields.common = VaultItemCommon::fromJson(object, dates);
    return SecureNoteItem(id, std::move(fields));
}

Json SecureNoteItem::toJson(DateCoding dates) const {
    Json object = startObject(*this, dates);
    object["title"] = title;
    object["content"] = json::base64Value(content.span());
    return object;
}

bool operator==(const SecureNoteItem& a, const SecureNoteItem& b) {
    const auto fields = [](const SecureNoteItem& item) {
        return std::tie(item.id_, item.title, item.content, item.common);
    };
    return fieldEquality::sameFields(fields(a), fields(b));
}

SSHKeyItem::SSHKeyItem(platform::Uuid id, SSHKeyItemFields fields)
    : SSHKeyItemFields(std::move(fields)), id_(id) {
    common.normalizeEnvironments();
}

SSHKeyItem SSHKeyItem::fromJson(const Json& json, DateCoding dates) {
    const Json& object = json::requireObject(json, "SSH key item");
    const auto id = json::requireUuid(object, "id");
    SSHKeyItemFields fields;
    fields.name = json::requireString(object, "name");
    fields.publicKey = json::requireBase64(object, "publicKey");
    fields.privateKey = json::requireSecretBase64(object, "privateKey");
    fields.comment = json::requireString(object, "comment");
    fields.fingerprint = json::requireString(object, "fingerprint");
    fields.keyType =
        json::optionalRawValue(object, "keyType", &sshKeyTypeFromRawValue).value_or(SSHKeyType::ed25519);
    fields.approvalPolicy =
        json::optionalRawValue(object, "approvalPolicy", &sshKeyApprovalPolicyFromRawValue)
            .value_or(SSHKeyApprovalPolicy::sessionBased);
    fields.boundHosts = json::optionalStringArray(object, "boundHosts").value_or(std::vector<std::string>{});
    fields.common = VaultItemCommon::fromJson(object, dates);
    return SSHKeyItem(id, std::move(fields));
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
                        item.keyType, item.approvalPolicy, item.boundHosts, item.common);
    };
    return fieldEquality::sameFields(fields(a), fields(b));
}

} // namespace quorvel
