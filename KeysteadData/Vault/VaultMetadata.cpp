#include "KeysteadData/Vault/VaultMetadata.hpp"

#include "KeysteadCore/Records/FieldEquality.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Text/Text.hpp"

#include <string_view>
#include <tuple>
#include <utility>

namespace quorvel {

namespace json = platform::json;
using fieldEquality::sameFields;
using json::DateCoding;
using json::Json;
using platform::Date;
using platform::SecretBytes;

namespace {

void putOptionalDate(Json& object, const char* key, const std::optional<Date>& date) {
    if (date) {
        object[key] = json::iso8601Value(*date);
    }
}

template <class Record>
Json startObject(const Record& record) {
    Json object = Json::object();
    object["id"] = json::uuidValue(record.id());
    record.common.writeJson(object, DateCoding::iso8601);
    return object;
}

VaultItemCommon readCommon(const Json& object) {
    return VaultItemCommon::fromJson(object, DateCoding::iso8601);
}

// A record made from an item keeps the item's tags exactly as they are.
template <class Record, class Item, class Fields>
Record recordOf(const Item& item, Fields fields) {
    Record record(item.id(), std::move(fields));
    record.common.environments = item.common.environments;
    return record;
}

std::string publicKeyText(const std::vector<std::uint8_t>& bytes) {
    return platform::text::sanitizeUTF8(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

} // namespace

// MARK: passwords

PasswordMetadata::PasswordMetadata(platform::Uuid id, PasswordMetadataFields fields)
    : PasswordMetadataFields(std::move(fields)), id_(id) {
    common.normalizeEnvironments();
}

PasswordMetadata PasswordMetadata::make(const PasswordItem& item) {
    return recordOf<PasswordMetadata>(item,
                                      PasswordMetadataFields{.name = item.name,
                                                             .username = item.username,
                                                             .website = item.website,
                                                             .notes = item.notes,
                                                             .expiresAt = item.expiresAt,
                                                             .autoDestroyOnExpiry = item.autoDestroyOnExpiry,
                                                             .common = item.common});
}

PasswordItem PasswordMetadata::makeItem(SecretBytes password) const {
    return PasswordItem(id_, {.name = name,
                              .username = username,
                              .password = std::move(password),
                              .website = website,
                              .notes = notes,
                              .expiresAt = expiresAt,
                              .autoDestroyOnExpiry = autoDestroyOnExpiry,
                              .common = common});
}

PasswordMetadata PasswordMetadata::fromJson(const Json& json) {
    const Json& object = json::requireObject(json, "password metadata");
    const auto id = json::requireUuid(object, "id");
    PasswordMetadataFields fields;
    fields.name = json::requireString(object, "name");
    fields.username = json::requireString(object, "username");
    fields.website = json::optionalString(object, "website");
    fields.notes = json::optionalString(object, "notes");
    fields.common = readCommon(object);
    std::tie(fields.expiresAt, fields.autoDestroyOnExpiry) = readVaultItemExpiry(object, DateCoding::iso8601);
    return PasswordMetadata(id, std::move(fields));
}

Json PasswordMetadata::toJson() const {
    Json object = startObject(*this);
    object["name"] = name;
    object["username"] = username;
    json::putOptional(object, "website", website);
    json::putOptional(object, "notes", notes);
    writeVaultItemExpiry(object, expiresAt, autoDestroyOnExpiry, DateCoding::iso8601);
    return object;
}

bool operator==(const PasswordMetadata& a, const PasswordMetadata& b) {
    const auto fields = [](const PasswordMetadata& r) {
        return std::tie(r.id_, r.name, r.username, r.website, r.notes, r.expiresAt, r.autoDestroyOnExpiry,
                        r.common);
    };
    return sameFields(fields(a), fields(b));
}

// MARK: API keys

APIKeyMetadata::APIKeyMetadata(platform::Uuid id, APIKeyMetadataFields fields)
    : APIKeyMetadataFields(std::move(fields)), id_(id) {
    common.normalizeEnvironments();
}

APIKeyMetadata APIKeyMetadata::make(const APIKeyItem& item) {
    return recordOf<APIKeyMetadata>(item,
                                    APIKeyMetadataFields{.name = item.name,
                                                         .website = item.website,
                                                         .notes = item.notes,
                                                         .expiresAt = item.expiresAt,
                                                         .autoDestroyOnExpiry = item.autoDestroyOnExpiry,
                                                         .common = item.common});
}

APIKeyItem APIKeyMetadata::makeItem(SecretBytes key) const {
    return APIKeyItem(id_, {.name = name,
                            .key = std::move(key),
                            .website = website,
                            .notes = notes,
                            .expiresAt = expiresAt,
                            .autoDestroyOnExpiry = autoDestroyOnExpiry,
                            .common = common});
}

APIKeyMetadata APIKeyMetadata::fromJson(const Json& json) {
    const Json& object = json::requireObject(json, "API key metadata");
    const auto id = json::requireUuid(object, "id");
    APIKeyMetadataFields fields;
    fields.name = json::requireString(object, "name");
    fields.website = json::optionalString(object, "website");
    fields.notes = json::optionalString(object, "notes");
    fields.common = readCommon(object);
    std::tie(fields.expiresAt, fields.autoDestroyOnExpiry) = readVaultItemExpiry(object, DateCoding::iso8601);
    return APIKeyMetadata(id, std::move(fields));
}

Json APIKeyMetadata::toJson() const {
    Json object = startObject(*this);
    object["name"] = name;
    json::putOptional(object, "website", website);
    json::putOptional(object, "notes", notes);
    writeVaultItemExpiry(object, expiresAt, autoDestroyOnExpiry, DateCoding::iso8601);
    return object;
}

bool operator==(const APIKeyMetadata& a, const APIKeyMetadata& b) {
    const auto fields = [](const APIKeyMetadata& r) {
        return std::tie(r.id_, r.name, r.website, r.notes, r.expiresAt, r.autoDestroyOnExpiry, r.common);
    };
    return sameFields(fields(a), fields(b));
}

// MARK: certificates

CertificateMetadata::CertificateMetadata(platform::Uuid id, CertificateMetadataFields fields)
    : CertificateMetadataFields(std::move(fields)), id_(id) {
    common.normalizeEnvironments();
}

CertificateMetadata CertificateMetadata::make(const CertificateItem& item) {
    return recordOf<CertificateMetadata>(item,
                                         CertificateMetadataFields{.name = item.name,
                                                                   .expirationDate = item.expirationDate,
                                                                   .issuer = item.issuer,
                                                                   .subject = item.subject,
                                                                   .notes = item.notes,
                                                                   .common = item.common});
}

CertificateMetadata CertificateMetadata::fromJson(const Json& json) {
    const Json& object = json::requireObject(json, "certificate metadata");
    const auto id = json::requireUuid(object, "id");
    CertificateMetadataFields fields;
    fields.name = json::requireString(object, "name");
    fields.expirationDate = json::optionalISO8601Date(object, "expirationDate");
    fields.issuer = json::optionalString(object, "issuer");
    fields.subject = json::optionalString(object, "subject");
    fields.notes = json::optionalString(object, "notes");
    fields.common = readCommon(object);
    return CertificateMetadata(id, std::move(fields));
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
        return std::tie(r.id_, r.name, r.expirationDate, r.issuer, r.subject, r.notes, r.common);
    };
    return sameFields(fields(a), fields(b));
}

// MARK: secure notes

SecureNoteMetadata::SecureNoteMetadata(platform::Uuid id, SecureNoteMetadataFields fields)
    : SecureNoteMetadataFields(std::move(fields)), id_(id) {
    common.normalizeEnvironments();
}

SecureNoteMetadata SecureNoteMetadata::make(const SecureNoteItem& item) {
    return recordOf<SecureNoteMetadata>(item,
                                        SecureNoteMetadataFields{.title = item.title, .common = item.common});
}

SecureNoteMetadata SecureNoteMetadata::fromJson(const Json& json) {
    const Json& object = json::requireObject(json, "secure note metadata");
    const auto id = json::requireUuid(object, "id");
    SecureNoteMetadataFields fields;
    fields.title = json::requireString(object, "title");
    fields.common = readCommon(object);
    return SecureNoteMetadata(id, std::move(fields));
}

Json SecureNoteMetadata::toJson() const {
    Json object = startObject(*this);
    object["title"] = title;
    return object;
}

bool operator==(const SecureNoteMetadata& a, const SecureNoteMetadata& b) {
    const auto fields = [](const SecureNoteMetadata& r) { return std::tie(r.id_, r.title, r.common); };
    return sameFields(fields(a), fields(b));
}

// MARK: SSH keys

SSHKeyMetadata::SSHKeyMetadata(platform::Uuid id, SSHKeyMetadataFields fields)
    : SSHKeyMetadataFields(std::move(fields)), id_(id) {
    common.normalizeEnvironments();
}

SSHKeyMetadata SSHKeyMetadata::make(const SSHKeyItem& item) {
    return recordOf<SSHKeyMetadata>(item, SSHKeyMetadataFields{.name = item.name,
                                                               .publicKey = publicKeyText(item.publicKey),
                                                               .comment = item.comment,
                                                               .fingerprint = item.fingerprint,
                                                               .keyType = item.keyType,
                                                               .approvalPolicy = item.approvalPolicy,
                                                               .boundHosts = item.boundHosts,
                                                               .common = item.common});
}

SSHKeyMetadata SSHKeyMetadata::fromJson(const Json& json) {
    const Json& object = json::requireObject(json, "SSH key metadata");
    const auto id = json::requireUuid(object, "id");
    SSHKeyMetadataFields fields;
    fields.name = json::requireString(object, "name");
    fields.publicKey = json::requireString(object, "publicKey");
    fields.comment = json::requireString(object, "comment");
    fields.fingerprint = json::requireString(object, "fingerprint");
    fields.common = readCommon(object);
    fields.keyType =
        json::optionalRawValue(object, "keyType", &sshKeyTypeFromRawValue).value_or(SSHKeyType::ed25519);
    fields.approvalPolicy =
        json::optionalRawValue(object, "approvalPolicy", &sshKeyApprovalPolicyFromRawValue)
            .value_or(SSHKeyApprovalPolicy::sessionBased);
    fields.boundHosts = json::optionalStringArray(object, "boundHosts").value_or(std::vector<std::string>{});
    return SSHKeyMetadata(id, std::move(fields));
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
        return std::tie(r.id_, r.name, r.publicKey, r.comment, r.fingerprint, r.keyType, r.approvalPolicy,
                        r.boundHosts, r.common);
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

template <VaultItemType Kind>
json::Json VaultDeletionTombstone<Kind>::toJson() const {
    json::Json object = json::Json::object();
    object["id"] = json::uuidValue(id);
    object["deletedAt"] = json::iso8601Value(deletedAt);
    return object;
}

template <VaultItemType Kind>
VaultDeletionTombstone<Kind> VaultDeletionTombstone<Kind>::fromJson(const json::Json& json) {
    const auto& object = json::requireObject(json, "deletion tombstone");
    const auto id = json::requireUuid(object, "id");
    return {id, json::requireISO8601Date(object, "deletedAt")};
}

template struct VaultDeletionTombstone<VaultItemType::password>;
template struct VaultDeletionTombstone<VaultItemType::apiKey>;
template struct VaultDeletionTombstone<VaultItemType::certificate>;
template struct VaultDeletionTombstone<VaultItemType::secureNote>;
template struct VaultDeletionTombstone<VaultItemType::sshKey>;

} // namespace quorvel
