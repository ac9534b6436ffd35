/*
 * Builds the listing of a vault's items from stored metadata and converts it to JSON and back.
 * Each fromMetadata copies an item's descriptive fields, toJson writes them, and fromJson reads
 * them under the same keys. Item kinds other than accounts share one block of fields, which
 * BridgeItemCommon writes straight into the item's own object rather than a nested one. The list
 * payload at the end joins the six kinds. A field added to a kind has to be added to its three
 * conversions together, or it is lost on the way.
 */
#include "KeysteadBridge/Payloads/BridgeListPayload.hpp"

#include "KeysteadBridge/Protocol/BridgeJson.hpp"

#include "KeysteadData/Accounts/AccountMetadata.hpp"
#include "KeysteadData/Vault/VaultMetadata.hpp"

namespace quorvel {

namespace json = platform::json;
using bridge_json::putOptionalBool;
using bridge_json::putOptionalDate;

namespace {

// Starting from Json::array() makes an empty vector come out as [] and not as null, so the list's
// keys hold arrays even when a kind has no items.
template <typename Summary>
Json encodeList(const std::vector<Summary>& summaries) {
    Json out = Json::array();
    for (const Summary& summary : summaries) {
        out.push_back(summary.toJson());
    }
    return out;
}

// Maps the "keyType" text back to its enum value. Text that names no known type throws instead of
// falling back to a default, and nothing in the decoders here catches that, so one SSH key with an
// unfamiliar type stops the decoding of the payload that holds it.
SSHKeyType requireKeyType(const Json& value) {
    const auto type = sshKeyTypeFromRawValue(json::requireString(value, "keyType"));
    if (!type) {
        throw JsonError("keyType", "unknown SSH key type");
    }
    return *type;
}

// Follows the same rule as the key type: an unknown policy is an error, so a key is never listed
// under a policy its sender did not name.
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
    // The values are matched to members by position, so their order has to follow the declaration;
    // swapping two of the adjacent flags would still compile. The last place is updatedAt, which
    // for an account carries the metadata's lastUsed.
    return {account.id(),         account.issuer,    account.label,     account.hosts,   account.isFavorite,
            account.isCliEnabled, account.isScraped, account.createdAt, account.lastUsed};
}

// Accounts write their flags and dates themselves instead of through BridgeItemCommon, so an
// account has no folder, scrape machine or environment keys.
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

// Positional as well, in the same order as fromMetadata. Only "hosts" is read as optional; the
// other eight keys are required.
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

// The shared fields

BridgeItemCommon BridgeItemCommon::make(const VaultItemCommon& common) {
    // The stored modifiedAt is renamed updatedAt here, and the environments are wrapped in the tag
    // list type that knows how to write itself as JSON.
    return {.folderPath = common.folderPath,
            .isFavorite = common.isFavorite,
            .isCliEnabled = common.isCliEnabled,
            .isScraped = common.isScraped,
            .createdAt = common.createdAt,
            .updatedAt = common.modifiedAt,
            .scrapeMachineName = common.scrapeMachineName,
            .scrapeMachineId = common.scrapeMachineId,
            .environments = VaultEnvironmentTagList(common.environments)};
}

// Takes the whole item object, not a sub-object, and does not check that it is one: each item's
// fromJson calls requireObject first. It ignores the item's own keys, such as "name".
BridgeItemCommon BridgeItemCommon::fromJson(const Json& object) {
    return {.folderPath = json::optionalString(object, "folderPath"),
            .isFavorite = json::requireBool(object, "isFavorite"),
            .isCliEnabled = json::requireBool(object, "isCliEnabled"),
            .isScraped = json::requireBool(object, "isScraped"),
            .createdAt = json::requireISO8601Date(object, "createdAt"),
            .updatedAt = json::requireISO8601Date(object, "updatedAt"),
            .scrapeMachineName = json::optionalString(object, "scrapeMachineName"),
            .scrapeMachineId = json::optionalString(object, "scrapeMachineId"),
            .environments = decodeEnvironmentTags(object, "environments")};
}

// Adds to the caller's object and leaves its other keys in place. An item must not use one of
// these key names for a field of its own, because this runs after the item's fields are set and
// would overwrite it.
void BridgeItemCommon::writeJson(Json& object) const {
    json::putOptional(object, "folderPath", folderPath);
    object["isFavorite"] = isFavorite;
    object["isCliEnabled"] = isCliEnabled;
    object["isScraped"] = isScraped;
    object["createdAt"] = json::iso8601Value(createdAt);
    object["updatedAt"] = json::iso8601Value(updatedAt);
    json::putOptional(object, "scrapeMachineName", scrapeMachineName);
    json::putOptional(object, "scrapeMachineId", scrapeMachineId);
    object["environments"] = environments.toJson();
}

// Passwords

BridgePassword BridgePassword::fromMetadata(const PasswordMetadata& item, std::optional<bool> hasSecret) {
    // hasSecret comes from the caller, not from the metadata. Being optional it has three states:
    // present, absent, and not stated when the caller passes no value.
    return {.id = item.id(),
            .name = item.name,
            .username = item.username,
            .website = item.website,
            .expiresAt = item.expiresAt,
            .hasSecret = hasSecret,
            .common = BridgeItemCommon::make(item.common)};
}

Json BridgePassword::toJson() const {
    Json out = Json::object();
    out["id"] = json::uuidValue(id);
    out["name"] = name;
    out["username"] = username;
    json::putOptional(out, "website", website);
    putOptionalDate(out, "expiresAt", expiresAt);
    putOptionalBool(out, "hasSecret", hasSecret);
    common.writeJson(out);
    return out;
}

BridgePassword BridgePassword::fromJson(const Json& value) {
    json::requireObject(value, "password");
    // Braced initialisers run from top to bottom, so with several bad fields the first one listed
    // is reported: a password lacking both "name" and "isFavorite" fails on "name", since the
    // shared fields are read last.
    return {.id = json::requireUuid(value, "id"),
            .name = json::requireString(value, "name"),
            .username = json::requireString(value, "username"),
            .website = json::optionalString(value, "website"),
            .expiresAt = json::optionalISO8601Date(value, "expiresAt"),
            .hasSecret = json::optionalBool(value, "hasSecret"),
            .common = BridgeItemCommon::fromJson(value)};
}

// API keys

BridgeAPIKey BridgeAPIKey::fromMetadata(const APIKeyMetadata& item, std::optional<bool> hasSecret) {
    // Same shape as a password but without a username; hasSecret is again the caller's to supply.
    return {.id = item.id(),
            .name = item.name,
            .website = item.website,
            .expiresAt = item.expiresAt,
            .hasSecret = hasSecret,
            .common = BridgeItemCommon::make(item.common)};
}

Json BridgeAPIKey::toJson() const {
    Json out = Json::object();
    out["id"] = json::uuidValue(id);
    out["name"] = name;
    json::putOptional(out, "website", website);
    putOptionalDate(out, "expiresAt", expiresAt);
    putOptionalBool(out, "hasSecret", hasSecret);
    common.writeJson(out);
    return out;
}

BridgeAPIKey BridgeAPIKey::fromJson(const Json& value) {
    json::requireObject(value, "apiKey");
    return {.id = json::requireUuid(value, "id"),
            .name = json::requireString(value, "name"),
            .website = json::optionalString(value, "website"),
            .expiresAt = json::optionalISO8601Date(value, "expiresAt"),
            .hasSecret = json::optionalBool(value, "hasSecret"),
            .common = BridgeItemCommon::fromJson(value)};
}

// Certificates

BridgeCertificate BridgeCertificate::fromMetadata(const CertificateMetadata& item) {
    // Takes no hasSecret, unlike passwords and API keys, so a listed certificate says nothing
    // about whether a secret is stored with it.
    return {.id = item.id(),
            .name = item.name,
            .issuer = item.issuer,
            .subject = item.subject,
            .expirationDate = item.expirationDate,
            .common = BridgeItemCommon::make(item.common)};
}

Json BridgeCertificate::toJson() const {
    Json out = Json::object();
    out["id"] = json::uuidValue(id);
    out["name"] = name;
    json::putOptional(out, "issuer", issuer);
    json::putOptional(out, "subject", subject);
    putOptionalDate(out, "expirationDate", expirationDate);
    common.writeJson(out);
    return out;
}

BridgeCertificate BridgeCertificate::fromJson(const Json& value) {
    json::requireObject(value, "certificate");
    // Issuer, subject and expiry are optional, so a certificate with only an id, a name and the
    // required shared fields still decodes.
    return {.id = json::requireUuid(value, "id"),
            .name = json::requireString(value, "name"),
            .issuer = json::optionalString(value, "issuer"),
            .subject = json::optionalString(value, "subject"),
            .expirationDate = json::optionalISO8601Date(value, "expirationDate"),
            .common = BridgeItemCommon::fromJson(value)};
}

// Notes

BridgeNote BridgeNote::fromMetadata(const SecureNoteMetadata& item) {
    // Only the title and the shared fields are copied; the note's text is not part of the listing.
    return {.id = item.id(), .title = item.title, .common = BridgeItemCommon::make(item.common)};
}

Json BridgeNote::toJson() const {
    Json out = Json::object();
    out["id"] = json::uuidValue(id);
    out["title"] = title;
    common.writeJson(out);
    return out;
}

BridgeNote BridgeNote::fromJson(const Json& value) {
    json::requireObject(value, "note");
    return {.id = json::requireUuid(value, "id"),
            .title = json::requireString(value, "title"),
            .common = BridgeItemCommon::fromJson(value)};
}

// SSH keys

BridgeSSHKey BridgeSSHKey::fromMetadata(const SSHKeyMetadata& item) {
    // Of the key material, only the public key and its fingerprint are copied.
    return {.id = item.id(),
            .name = item.name,
            .comment = item.comment,
            .fingerprint = item.fingerprint,
            .publicKey = item.publicKey,
            .keyType = item.keyType,
            .approvalPolicy = item.approvalPolicy,
            .boundHosts = item.boundHosts,
            .common = BridgeItemCommon::make(item.common)};
}

Json BridgeSSHKey::toJson() const {
    Json out = Json::object();
    out["id"] = json::uuidValue(id);
    out["name"] = name;
    out["comment"] = comment;
    out["fingerprint"] = fingerprint;
    out["publicKey"] = publicKey;
    // The enums travel as their raw text, which requireKeyType and requireApprovalPolicy turn back
    // into values. Changing a raw value therefore breaks reading of payloads written before the
    // change.
    out["keyType"] = rawValue(keyType);
    out["approvalPolicy"] = rawValue(approvalPolicy);
    out["boundHosts"] = boundHosts;
    common.writeJson(out);
    return out;
}

BridgeSSHKey BridgeSSHKey::fromJson(const Json& value) {
    json::requireObject(value, "sshKey");
    // The comment and the bound hosts are required even when they hold nothing: toJson writes an
    // empty string or an empty array for them, and leaving the key out is an error.
    return {.id = json::requireUuid(value, "id"),
            .name = json::requireString(value, "name"),
            .comment = json::requireString(value, "comment"),
            .fingerprint = json::requireString(value, "fingerprint"),
            .publicKey = json::requireString(value, "publicKey"),
            .keyType = requireKeyType(value),
            .approvalPolicy = requireApprovalPolicy(value),
            .boundHosts = json::requireStringArray(value, "boundHosts"),
            .common = BridgeItemCommon::fromJson(value)};
}

// The list

Json BridgeListPayload::toJson() const {
    // All six keys are written whatever the vault holds, "apiKeys" included, although the reader
    // can do without that one.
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
    // Positional, so the order must match the member declarations. A payload without "apiKeys" is
    // accepted and gives an empty vector, while the other five arrays go through the reader for
    // required members.
    return {json::readArrayMember(value, "accounts", BridgeAccount::fromJson),
            json::readArrayMember(value, "passwords", BridgePassword::fromJson),
            json::readOptionalArrayMember(value, "apiKeys", BridgeAPIKey::fromJson)
                .value_or(std::vector<BridgeAPIKey>{}),
            json::readArrayMember(value, "certificates", BridgeCertificate::fromJson),
            json::readArrayMember(value, "notes", BridgeNote::fromJson),
            json::readArrayMember(value, "sshKeys", BridgeSSHKey::fromJson)};
}

} // namespace quorvel
