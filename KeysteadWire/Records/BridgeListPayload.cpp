#include "KeysteadWire/Records/BridgeListPayload.hpp"

#include "KeysteadWire/Coding/BridgeJson.hpp"
#include "KeysteadWire/Envelope/BridgeResponse.hpp"

namespace quorvel {

namespace json = platform::json;
using bridge_json::putOptionalBool;
using bridge_json::putOptionalDate;

namespace {

// Missing or null is the empty list; a present value must be an array of
// strings. The service sends them normalised and they are kept as sent.
std::vector<std::string> environmentTags(const Json& object) {
    return json::optionalStringArray(object, "environments").value_or(std::vector<std::string>{});
}

template <typename Summary>
Json encodeList(const std::vector<Summary>& summaries) {
    Json out = Json::array();
    for (const Summary& summary : summaries) {
        out.push_back(summary.toJson());
    }
    return out;
}

template <typename Summary>
void writeList(BridgeJsonWriter& out, std::string_view name, const std::vector<Summary>& summaries) {
    out.key(name);
    out.beginArray();
    for (const Summary& summary : summaries) {
        summary.write(out);
    }
    out.endArray();
}

// The shared fields of a summary in the places their keys sort to among the
// summary's own: "createdAt" and "environments" lead, and the flags, the
// scraping machine and "updatedAt" fall between the summary's keys.
void writeLeadingCommon(BridgeJsonWriter& out, const BridgeItemCommon& common) {
    out.member("createdAt", common.createdAt);
    out.key("environments");
    out.strings(common.environments);
}

void writeFlags(BridgeJsonWriter& out, const BridgeItemCommon& common) {
    out.member("isCliEnabled", common.isCliEnabled);
    out.member("isFavorite", common.isFavorite);
    out.member("isScraped", common.isScraped);
}

void writeScrapeMachine(BridgeJsonWriter& out, const BridgeItemCommon& common) {
    out.optionalMember("scrapeMachineId", common.scrapeMachineId);
    out.optionalMember("scrapeMachineName", common.scrapeMachineName);
}

void writeID(BridgeJsonWriter& out, const platform::Uuid& id) {
    out.key("id");
    out.uuid(id);
}

// Passwords and API keys share every key but "username".
template <class Summary>
void writeSecretHolder(BridgeJsonWriter& out, const Summary& item, const std::string* username) {
    out.beginObject();
    writeLeadingCommon(out, item.common);
    out.optionalMember("expiresAt", item.expiresAt);
    out.optionalMember("folderPath", item.common.folderPath);
    out.optionalMember("hasSecret", item.hasSecret);
    writeID(out, item.id);
    writeFlags(out, item.common);
    out.member("name", item.name);
    writeScrapeMachine(out, item.common);
    out.member("updatedAt", item.common.updatedAt);
    if (username != nullptr) {
        out.member("username", *username);
    }
    out.optionalMember("website", item.website);
    out.endObject();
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

void BridgeAccount::write(BridgeJsonWriter& out) const {
    out.beginObject();
    out.member("createdAt", createdAt);
    if (hosts) {
        out.key("hosts");
        out.strings(*hosts);
    }
    writeID(out, id);
    out.member("isCliEnabled", isCliEnabled);
    out.member("isFavorite", isFavorite);
    out.member("isScraped", isScraped);
    out.member("issuer", issuer);
    out.member("label", label);
    out.member("updatedAt", updatedAt);
    out.endObject();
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

// The shared fields

BridgeItemCommon BridgeItemCommon::fromJson(const Json& object) {
    return {.folderPath = json::optionalString(object, "folderPath"),
            .isFavorite = json::requireBool(object, "isFavorite"),
            .isCliEnabled = json::requireBool(object, "isCliEnabled"),
            .isScraped = json::requireBool(object, "isScraped"),
            .createdAt = json::requireISO8601Date(object, "createdAt"),
            .updatedAt = json::requireISO8601Date(object, "updatedAt"),
            .scrapeMachineName = json::optionalString(object, "scrapeMachineName"),
            .scrapeMachineId = json::optionalString(object, "scrapeMachineId"),
            .environments = environmentTags(object)};
}

void BridgeItemCommon::writeJson(Json& object) const {
    json::putOptional(object, "folderPath", folderPath);
    object["isFavorite"] = isFavorite;
    object["isCliEnabled"] = isCliEnabled;
    object["isScraped"] = isScraped;
    object["createdAt"] = json::iso8601Value(createdAt);
    object["updatedAt"] = json::iso8601Value(updatedAt);
    json::putOptional(object, "scrapeMachineName", scrapeMachineName);
    json::putOptional(object, "scrapeMachineId", scrapeMachineId);
    object["environments"] = environments;
}

// Passwords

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

void BridgePassword::write(BridgeJsonWriter& out) const {
    writeSecretHolder(out, *this, &username);
}

BridgePassword BridgePassword::fromJson(const Json& value) {
    json::requireObject(value, "password");
    return {.id = json::requireUuid(value, "id"),
            .name = json::requireString(value, "name"),
            .username = json::requireString(value, "username"),
            .website = json::optionalString(value, "website"),
            .expiresAt = json::optionalISO8601Date(value, "expiresAt"),
            .hasSecret = json::optionalBool(value, "hasSecret"),
            .common = BridgeItemCommon::fromJson(value)};
}

// API keys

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

void BridgeAPIKey::write(BridgeJsonWriter& out) const {
    writeSecretHolder(out, *this, nullptr);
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

void BridgeCertificate::write(BridgeJsonWriter& out) const {
    out.beginObject();
    writeLeadingCommon(out, common);
    out.optionalMember("expirationDate", expirationDate);
    out.optionalMember("folderPath", common.folderPath);
    writeID(out, id);
    writeFlags(out, common);
    out.optionalMember("issuer", issuer);
    out.member("name", name);
    writeScrapeMachine(out, common);
    out.optionalMember("subject", subject);
    out.member("updatedAt", common.updatedAt);
    out.endObject();
}

BridgeCertificate BridgeCertificate::fromJson(const Json& value) {
    json::requireObject(value, "certificate");
    return {.id = json::requireUuid(value, "id"),
            .name = json::requireString(value, "name"),
            .issuer = json::optionalString(value, "issuer"),
            .subject = json::optionalString(value, "subject"),
            .expirationDate = json::optionalISO8601Date(value, "expirationDate"),
            .common = BridgeItemCommon::fromJson(value)};
}

// Notes

Json BridgeNote::toJson() const {
    Json out = Json::object();
    out["id"] = json::uuidValue(id);
    out["title"] = title;
    common.writeJson(out);
    return out;
}

void BridgeNote::write(BridgeJsonWriter& out) const {
    out.beginObject();
    writeLeadingCommon(out, common);
    out.optionalMember("folderPath", common.folderPath);
    writeID(out, id);
    writeFlags(out, common);
    writeScrapeMachine(out, common);
    out.member("title", title);
    out.member("updatedAt", common.updatedAt);
    out.endObject();
}

BridgeNote BridgeNote::fromJson(const Json& value) {
    json::requireObject(value, "note");
    return {.id = json::requireUuid(value, "id"),
            .title = json::requireString(value, "title"),
            .common = BridgeItemCommon::fromJson(value)};
}

// SSH keys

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
    common.writeJson(out);
    return out;
}

void BridgeSSHKey::write(BridgeJsonWriter& out) const {
    out.beginObject();
    out.member("approvalPolicy", rawValue(approvalPolicy));
    out.key("boundHosts");
    out.strings(boundHosts);
    out.member("comment", comment);
    writeLeadingCommon(out, common);
    out.member("fingerprint", fingerprint);
    out.optionalMember("folderPath", common.folderPath);
    writeID(out, id);
    writeFlags(out, common);
    out.member("keyType", rawValue(keyType));
    out.member("name", name);
    out.member("publicKey", publicKey);
    writeScrapeMachine(out, common);
    out.member("updatedAt", common.updatedAt);
    out.endObject();
}

BridgeSSHKey BridgeSSHKey::fromJson(const Json& value) {
    json::requireObject(value, "sshKey");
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
    Json out = Json::object();
    out["accounts"] = encodeList(accounts);
    out["passwords"] = encodeList(passwords);
    out["apiKeys"] = encodeList(apiKeys);
    out["certificates"] = encodeList(certificates);
    out["notes"] = encodeList(notes);
    out["sshKeys"] = encodeList(sshKeys);
    return out;
}

void BridgeListPayload::write(BridgeJsonWriter& out) const {
    out.beginObject();
    writeList(out, "accounts", accounts);
    writeList(out, "apiKeys", apiKeys);
    writeList(out, "certificates", certificates);
    writeList(out, "notes", notes);
    writeList(out, "passwords", passwords);
    writeList(out, "sshKeys", sshKeys);
    out.endObject();
}

platform::SecretBytes encodeListReply(const BridgeResponse<BridgeListPayload>& response) {
    if (response.error) {
        std::string document = BridgeCoder::encode(response);
        platform::SecretBytes data(document);
        platform::secureWipe(document);
        return data;
    }
    // A summary takes about 300 bytes; a longer list grows the buffer.
    std::size_t items = 0;
    if (response.payload) {
        const auto& payload = *response.payload;
        items = payload.accounts.size() + payload.passwords.size() + payload.apiKeys.size() +
                payload.certificates.size() + payload.notes.size() + payload.sshKeys.size();
    }
    BridgeJsonWriter out(256 + 384 * items);
    out.beginObject();
    writeID(out, response.id);
    if (response.payload) {
        out.key("payload");
        response.payload->write(out);
    }
    out.optionalMember("sessionExpiresAt", response.sessionExpiresAt);
    if (response.sessionToken) {
        out.member("sessionToken", response.sessionToken->view());
    }
    out.endObject();
    return out.finish();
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
