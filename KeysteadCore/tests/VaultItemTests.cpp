#include "KeysteadCore/Vault/VaultItems.hpp"

#include "KeysteadTerms/Vault/VaultItemKind.hpp"

#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace quorvel {
namespace {

namespace json = platform::json;
using json::Json;
using platform::Date;
using platform::SecretBytes;
using platform::Uuid;
using Tags = std::vector<std::string>;

const Uuid kId = Uuid::parse("5e2a7c14-93b1-4f0d-8a66-0c1d2e3f4a5b").value();
const Date kCreated = platform::parseISO8601("2024-01-02T03:04:05Z").value();
const Date kModified = platform::parseISO8601("2024-02-03T04:05:06Z").value();
const Date kExpires = platform::parseISO8601("2030-05-06T07:08:09Z").value();

SecretBytes secret(std::string_view text) {
    return SecretBytes(text);
}

// Every common field set, with `text` in each optional text.
VaultItemCommon common(std::optional<std::string> text, bool isFavorite, bool isCliEnabled, bool isScraped,
                       Tags environments) {
    return {.folderPath = text,
            .createdAt = kCreated,
            .modifiedAt = kModified,
            .isFavorite = isFavorite,
            .isCliEnabled = isCliEnabled,
            .isScraped = isScraped,
            .scrapeMachineName = text,
            .scrapeMachineId = text,
            .environments = std::move(environments)};
}

PasswordItem passwordItem(std::optional<std::string> text = "shared") {
    return PasswordItem(kId, {.name = "GitHub",
                              .username = "octo",
                              .password = secret("hunter2"),
                              .website = text,
                              .notes = text,
                              .expiresAt = text ? std::optional(kExpires) : std::nullopt,
                              .autoDestroyOnExpiry = false,
                              .common = common(text, true, false, true, {"prod", "dev"})});
}

APIKeyItem apiKeyItem(std::optional<std::string> text = "shared") {
    return APIKeyItem(kId, {.name = "Stripe",
                            .key = secret("sk_live_1"),
                            .website = text,
                            .notes = text,
                            .expiresAt = text ? std::optional(kExpires) : std::nullopt,
                            .autoDestroyOnExpiry = true,
                            .common = common(text, false, true, false, {"All"})});
}

CertificateItem certificateItem(std::optional<std::string> text = "shared") {
    return CertificateItem(
        kId,
        {.name = "TLS",
         .certificateData = secret("-----BEGIN CERTIFICATE-----"),
         .privateKeyData = text ? std::optional(secret(std::string_view("key\0bytes", 9))) : std::nullopt,
         .expirationDate = text ? std::optional(kExpires) : std::nullopt,
         .issuer = text,
         .subject = text,
         .notes = text,
         .common = common(text, false, true, false, {})});
}

SecureNoteItem secureNoteItem(std::optional<std::string> text = "shared") {
    return SecureNoteItem(kId, {.title = "Recovery codes",
                                .content = secret("1234 5678"),
                                .common = common(text, true, true, true, {"staging"})});
}

SSHKeyItem sshKeyItem(std::optional<std::string> text = "shared") {
    const std::string publicKey = "ssh-ed25519 AAAAC3Nza me@host";
    return SSHKeyItem(kId, {.name = "Deploy key",
                            .publicKey = {publicKey.begin(), publicKey.end()},
                            .privateKey = secret("-----BEGIN OPENSSH-----"),
                            .comment = "me@host",
                            .fingerprint = "SHA256:abc",
                            .keyType = SSHKeyType::rsa3072,
                            .approvalPolicy = SSHKeyApprovalPolicy::autoApprove,
                            .boundHosts = {"*.example.com", " b", " b"},
                            .common = common(text, false, false, false, {"dev"})});
}

template <class Item>
void expectRoundTrip(const Item& item) {
    for (const auto coding : {DateCoding::iso8601, DateCoding::secondsSinceReferenceDate}) {
        const Json written = item.toJson(coding);
        EXPECT_EQ(written.at("id"), "5E2A7C14-93B1-4F0D-8A66-0C1D2E3F4A5B");
        EXPECT_TRUE(Item::fromJson(json::parse(json::dump(written)), coding) == item) << json::dump(written);
    }
}

TEST(VaultItems, EveryKindRoundTripsThroughJson) {
    for (const std::optional<std::string>& optionals :
         {std::optional<std::string>("shared"), std::optional<std::string>(""),
          std::optional<std::string>()}) {
        SCOPED_TRACE(optionals ? "optionals '" + *optionals + "'" : "optionals absent");
        expectRoundTrip(passwordItem(optionals));
        expectRoundTrip(apiKeyItem(optionals));
        expectRoundTrip(certificateItem(optionals));
        expectRoundTrip(secureNoteItem(optionals));
        expectRoundTrip(sshKeyItem(optionals));
    }
}

TEST(VaultItems, DatesFollowTheCarryingCoding) {
    const PasswordItem item = passwordItem();
    EXPECT_EQ(item.toJson().at("createdAt"), "2024-01-02T03:04:05Z");
    EXPECT_EQ(item.toJson(DateCoding::secondsSinceReferenceDate).at("createdAt"),
              platform::secondsSinceReferenceDate(kCreated));

    // Each coding refuses the other's form.
    EXPECT_THROW(PasswordItem::fromJson(item.toJson(), DateCoding::secondsSinceReferenceDate),
                 json::JsonError);
    EXPECT_THROW(PasswordItem::fromJson(item.toJson(DateCoding::secondsSinceReferenceDate)), json::JsonError);
}

Json minimalPasswordJson() {
    return json::parse(R"({"id": "5e2a7c14-93b1-4f0d-8a66-0c1d2e3f4a5b", "name": "n", "username": "u",
        "password": "aHVudGVyMg==", "createdAt": "2024-01-02T03:04:05Z", "modifiedAt": "2024-01-02T03:04:05Z"})");
}

Json minimalAPIKeyJson() {
    Json object = minimalPasswordJson();
    object.erase("username");
    object.erase("password");
    object["key"] = "c2tfMQ==";
    return object;
}

Json minimalCertificateJson() {
    Json object = minimalAPIKeyJson();
    object.erase("key");
    object["certificateData"] = "Y2VydA==";
    return object;
}

Json minimalNoteJson() {
    Json object = minimalAPIKeyJson();
    object.erase("key");
    object.erase("name");
    object["title"] = "t";
    object["content"] = "bm90ZQ==";
    return object;
}

Json minimalSSHKeyJson() {
    Json object = minimalAPIKeyJson();
    object.erase("key");
    object["publicKey"] = "cHVi";
    object["privateKey"] = "cHJpdg==";
    object["comment"] = "c";
    object["fingerprint"] = "f";
    return object;
}

Json with(Json object, const char* patch) {
    object.update(json::parse(patch));
    return object;
}

Json without(Json object, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        object.erase(key);
    }
    return object;
}

struct FlagCase {
    const char* patch;
    bool isFavorite;
    bool isCliEnabled;
    bool isScraped;
    bool autoDestroyOnExpiry;
};

const FlagCase kFlagCases[] = {
    {"{}", false, true, false, false},
    {R"({"isFavorite": null, "isCliEnabled": null, "isScraped": null, "expiresAt": null})", false, true,
     false, false},
    {R"({"isFavorite": true, "isCliEnabled": false, "isScraped": true})", true, false, true, false},
    {R"({"expiresAt": "2030-05-06T07:08:09Z"})", false, true, false, true},
    {R"({"expiresAt": "2030-05-06T07:08:09Z", "autoDestroyOnExpiry": null})", false, true, false, true},
    {R"({"expiresAt": "2030-05-06T07:08:09Z", "autoDestroyOnExpiry": false})", false, true, false, false},
    {R"({"autoDestroyOnExpiry": true})", false, true, false, true},
};

template <class Item>
void expectFlagDefaults(const Json& minimal) {
    for (const auto& c : kFlagCases) {
        const Item item = Item::fromJson(with(minimal, c.patch));
        EXPECT_EQ(item.common.isFavorite, c.isFavorite) << c.patch;
        EXPECT_EQ(item.common.isCliEnabled, c.isCliEnabled) << c.patch;
        EXPECT_EQ(item.common.isScraped, c.isScraped) << c.patch;
        EXPECT_EQ(item.autoDestroyOnExpiry, c.autoDestroyOnExpiry) << c.patch;
    }
}

TEST(VaultItems, FlagsTakeTheirDefaultsWhenMissingOrNull) {
    expectFlagDefaults<PasswordItem>(minimalPasswordJson());
    expectFlagDefaults<APIKeyItem>(minimalAPIKeyJson());

    const auto note = SecureNoteItem::fromJson(minimalNoteJson());
    EXPECT_TRUE(note.common.isCliEnabled);
    EXPECT_FALSE(note.common.isFavorite);
    EXPECT_FALSE(note.common.isScraped);
}

TEST(VaultItems, SSHKeyFieldsTakeTheirDefaults) {
    for (const char* patch :
         {"{}", R"({"keyType": null, "approvalPolicy": null, "boundHosts": null, "environments": null})"}) {
        const auto key = SSHKeyItem::fromJson(with(minimalSSHKeyJson(), patch));
        EXPECT_EQ(key.keyType, SSHKeyType::ed25519) << patch;
        EXPECT_EQ(key.approvalPolicy, SSHKeyApprovalPolicy::sessionBased) << patch;
        EXPECT_EQ(key.boundHosts, Tags{}) << patch;
        EXPECT_EQ(key.common.environments, Tags{}) << patch;
    }
    const auto bound = SSHKeyItem::fromJson(with(minimalSSHKeyJson(), R"({"boundHosts": ["b", " A", "b"]})"));
    EXPECT_EQ(bound.boundHosts, (Tags{"b", " A", "b"}));
}

TEST(VaultItems, ReadingFailsAtTheFirstBadKey) {
    struct Case {
        const char* label;
        std::function<void(const Json&)> read;
        Json input;
        std::string failingKey;
    };
    const auto password = [](const Json& value) { PasswordItem::fromJson(value); };
    const auto apiKey = [](const Json& value) { APIKeyItem::fromJson(value); };
    const auto certificate = [](const Json& value) { CertificateItem::fromJson(value); };
    const auto note = [](const Json& value) { SecureNoteItem::fromJson(value); };
    const auto sshKey = [](const Json& value) { SSHKeyItem::fromJson(value); };
    const Json pw = minimalPasswordJson();
    const Case cases[] = {
        {"missing id", password, without(pw, {"id"}), "id"},
        {"id not a UUID", password, with(pw, R"({"id": "5e2a7c14"})"), "id"},
        {"id before name", password, with(without(pw, {"name"}), R"({"id": 7})"), "id"},
        {"null name", password, with(pw, R"({"name": null})"), "name"},
        {"username of wrong type", password, with(pw, R"({"username": 5})"), "username"},
        {"password not Base64", password, with(pw, R"({"password": "hunter2"})"), "password"},
        {"website of wrong type", password, with(pw, R"({"website": ["x"]})"), "website"},
        {"missing createdAt", password, without(pw, {"createdAt"}), "createdAt"},
        {"date without time", password, with(pw, R"({"modifiedAt": "2024-01-02"})"), "modifiedAt"},
        {"date with fractions", password, with(pw, R"({"createdAt": "2024-01-02T03:04:05.250Z"})"),
         "createdAt"},
        {"flag as integer", password, with(pw, R"({"isFavorite": 1})"), "isFavorite"},
        {"flag as text", password, with(pw, R"({"isCliEnabled": "true"})"), "isCliEnabled"},
        {"expiry as number", password, with(pw, R"({"expiresAt": 12})"), "expiresAt"},
        {"tags as text", password, with(pw, R"({"environments": "dev"})"), "environments"},
        {"tag not a string", password, with(pw, R"({"environments": ["dev", 1]})"), "environments[1]"},
        {"missing key", apiKey, without(minimalAPIKeyJson(), {"key"}), "key"},
        {"missing certificateData", certificate, without(minimalCertificateJson(), {"certificateData"}),
         "certificateData"},
        {"privateKeyData not Base64", certificate,
         with(minimalCertificateJson(), R"({"privateKeyData": "a"})"), "privateKeyData"},
        {"note with name but no title", note, with(without(minimalNoteJson(), {"title"}), R"({"name": "t"})"),
         "title"},
        {"unknown key type", sshKey, with(minimalSSHKeyJson(), R"({"keyType": "rsa1024"})"), "keyType"},
        {"key type in other case", sshKey, with(minimalSSHKeyJson(), R"({"keyType": "ED25519"})"), "keyType"},
        {"unknown approval policy", sshKey, with(minimalSSHKeyJson(), R"({"approvalPolicy": "never"})"),
         "approvalPolicy"},
        {"bound host not a string", sshKey, with(minimalSSHKeyJson(), R"({"boundHosts": [null]})"),
         "boundHosts[0]"},
        {"public key not Base64", sshKey, with(minimalSSHKeyJson(), R"({"publicKey": "ssh-ed25519 AAAA"})"),
         "publicKey"},
    };
    for (const auto& c : cases) {
        try {
            c.read(c.input);
            ADD_FAILURE() << c.label << ": read without error";
        } catch (const json::JsonError& error) {
            EXPECT_EQ(error.path(), c.failingKey) << c.label;
        }
    }
    for (const char* notAnObject : {"[]", "null", R"("item")"}) {
        EXPECT_THROW(PasswordItem::fromJson(json::parse(notAnObject)), json::JsonError) << notAnObject;
    }
}

TEST(VaultItems, EnvironmentsAreNormalisedOnReadAndOnConstruction) {
    const auto read = APIKeyItem::fromJson(
        with(minimalAPIKeyJson(), R"({"environments": [" prod", "PROD", "all", "dev", ""]})"));
    EXPECT_EQ(read.common.environments, (Tags{"All", "dev", "prod"}));

    const auto untagged = APIKeyItem::fromJson(minimalAPIKeyJson());
    EXPECT_EQ(untagged.common.environments, Tags{});
    EXPECT_EQ(untagged.toJson().at("environments"), Json::array());

    SecureNoteItem note(
        kId, {.title = "t",
              .content = secret("c"),
              .common = {.createdAt = kCreated, .modifiedAt = kModified, .environments = {"Dev", " dev "}}});
    EXPECT_EQ(note.common.environments, Tags{"Dev"});
    note.common.environments = {"Dev", " dev "};
    EXPECT_EQ(note.common.environments, (Tags{"Dev", " dev "}));
}

TEST(VaultItems, AbsentOptionalsAreLeftOutWhenWritten) {
    const auto keys = [](const Json& object) {
        std::set<std::string> names;
        for (const auto& [key, value] : object.items()) {
            names.insert(std::string(key));
        }
        return names;
    };
    EXPECT_EQ(
        keys(passwordItem(std::nullopt).toJson()),
        (std::set<std::string>{"id", "name", "username", "password", "createdAt", "modifiedAt", "isFavorite",
                               "isCliEnabled", "isScraped", "autoDestroyOnExpiry", "environments"}));

    const auto certificate = CertificateItem::fromJson(minimalCertificateJson());
    EXPECT_FALSE(certificate.privateKeyData.has_value());
    EXPECT_FALSE(certificate.toJson().contains("privateKeyData"));
}

TEST(VaultItems, EqualityCoversSecretsOrderAndCanonicalText) {
    const PasswordItem original = passwordItem();

    PasswordItem otherSecret = original;
    otherSecret.password = secret("hunter3");
    EXPECT_FALSE(otherSecret == original);

    PasswordItem reordered = original;
    reordered.common.environments = {"prod", "dev"};
    EXPECT_EQ(original.common.environments, (Tags{"dev", "prod"}));
    EXPECT_FALSE(reordered == original);

    PasswordItem decomposed = original;
    decomposed.name = "Cafe\u0301";
    PasswordItem composed = original;
    composed.name = "Café";
    EXPECT_TRUE(decomposed == composed);

    CertificateItem withoutKey = certificateItem();
    withoutKey.privateKeyData.reset();
    CertificateItem emptyKey = certificateItem();
    emptyKey.privateKeyData = SecretBytes();
    EXPECT_FALSE(withoutKey == emptyKey);

    SSHKeyItem otherPolicy = sshKeyItem();
    otherPolicy.approvalPolicy = SSHKeyApprovalPolicy::alwaysPrompt;
    EXPECT_FALSE(otherPolicy == sshKeyItem());
}

TEST(VaultItemKinds, RawTextsAreExactAndOrdered) {
    struct Kind {
        VaultItemType type;
        const char* raw;
        const char* displayName;
        const char* iconName;
    };
    const Kind kinds[] = {
        {VaultItemType::password, "password", "Passwords", "key.fill"},
        {VaultItemType::apiKey, "apiKey", "API Keys", "key.horizontal.fill"},
        {VaultItemType::certificate, "certificate", "Certificates", "checkmark.seal.fill"},
        {VaultItemType::secureNote, "secureNote", "Notes", "note.text"},
        {VaultItemType::sshKey, "sshKey", "SSH Keys", "terminal"},
    };
    ASSERT_EQ(allVaultItemTypes.size(), std::size(kinds));
    for (std::size_t index = 0; index < std::size(kinds); ++index) {
        const Kind& kind = kinds[index];
        EXPECT_EQ(allVaultItemTypes[index], kind.type) << kind.raw;
        EXPECT_EQ(rawValue(kind.type), kind.raw);
        EXPECT_EQ(displayName(kind.type), kind.displayName);
        EXPECT_EQ(iconName(kind.type), kind.iconName);
        EXPECT_EQ(vaultItemTypeFromRawValue(kind.raw), kind.type);
        EXPECT_EQ(Json(kind.type), kind.raw);
        EXPECT_EQ(Json(kind.raw).get<VaultItemType>(), kind.type);
    }
    for (const char* text : {"Password", " password", "password ", "apikey", "SSHKey", ""}) {
        EXPECT_FALSE(vaultItemTypeFromRawValue(text).has_value()) << "'" << text << "'";
    }
    EXPECT_THROW(Json("notes").get<VaultItemType>(), json::JsonError);
    EXPECT_THROW(Json(1).get<VaultItemType>(), json::JsonError);

    std::vector<std::string_view> keyTypes;
    for (const auto type : allSSHKeyTypes) {
        keyTypes.push_back(rawValue(type));
        EXPECT_EQ(sshKeyTypeFromRawValue(rawValue(type)), type);
    }
    EXPECT_EQ(keyTypes, (std::vector<std::string_view>{"ed25519", "rsa2048", "rsa3072", "rsa4096"}));
    std::vector<std::string_view> policies;
    for (const auto policy : allSSHKeyApprovalPolicies) {
        policies.push_back(rawValue(policy));
        EXPECT_EQ(sshKeyApprovalPolicyFromRawValue(rawValue(policy)), policy);
    }
    EXPECT_EQ(policies, (std::vector<std::string_view>{"alwaysPrompt", "sessionBased", "autoApprove"}));
    EXPECT_FALSE(sshKeyTypeFromRawValue("rsa1024").has_value());
    EXPECT_FALSE(sshKeyApprovalPolicyFromRawValue("AutoApprove").has_value());
}

TEST(VaultItemKinds, EachKindIsDescribedOnceWithItsWords) {
    struct Words {
        VaultItemType type;
        std::string_view typeWord, listKey, readRequest, fieldWord, singularName, singularTitle, labelKey,
            secretKey;
    };
    const Words kinds[] = {
        {VaultItemType::password, "password", "passwords", "getPassword", "password", "password", "Password",
         "name", "password"},
        {VaultItemType::apiKey, "api-key", "apiKeys", "getAPIKey", "key", "API key", "API key", "name",
         "key"},
        {VaultItemType::certificate, "certificate", "certificates", "getCertificate", "certificate",
         "certificate", "Certificate", "name", "certificate"},
        {VaultItemType::secureNote, "note", "notes", "getNote", "content", "note", "Note", "title",
         "content"},
        {VaultItemType::sshKey, "ssh", "sshKeys", "getSSH", "ssh", "SSH key", "SSH key", "name",
         "privateKey"},
    };
    ASSERT_EQ(vaultItemKinds.size(), std::size(kinds));
    for (std::size_t index = 0; index < std::size(kinds); ++index) {
        const Words& words = kinds[index];
        const VaultItemKind& kind = vaultItemKind(words.type);
        EXPECT_EQ(&kind, &vaultItemKinds[index]) << words.typeWord;
        EXPECT_EQ(kind.rawValue, rawValue(words.type));
        EXPECT_EQ(kind.typeWord, words.typeWord);
        EXPECT_EQ(kind.listKey, words.listKey);
        EXPECT_EQ(kind.readRequest, words.readRequest);
        EXPECT_EQ(kind.fieldWord, words.fieldWord);
        EXPECT_EQ(kind.singularName, words.singularName);
        EXPECT_EQ(kind.singularTitle, words.singularTitle);
        EXPECT_EQ(vaultItemKindOfTypeWord(words.typeWord), &kind);

        // The label and the secret are required fields, the secret marked so.
        const auto label = kind.field(words.labelKey);
        const auto secret = kind.field(words.secretKey);
        ASSERT_TRUE(label && secret) << words.typeWord;
        EXPECT_EQ(kind.labelKey, words.labelKey);
        EXPECT_EQ(kind.secretKey, words.secretKey);
        EXPECT_TRUE(label->isRequired && !label->isSecret);
        EXPECT_TRUE(secret->isRequired && secret->isSecret);
        std::set<std::string_view> keys;
        for (const VaultItemField& field : kind.fields) {
            EXPECT_TRUE(keys.insert(field.key).second) << words.typeWord << " repeats " << field.key;
        }
    }
    for (std::string_view word : {"apiKey", "API-KEY", "sshKey", "cert", "secureNote", ""}) {
        EXPECT_EQ(vaultItemKindOfTypeWord(word), nullptr) << "'" << word << "'";
    }
    const auto outside = static_cast<VaultItemType>(99);
    EXPECT_EQ(findVaultItemKind(outside), nullptr);
    EXPECT_EQ(rawValue(outside), "");
    EXPECT_EQ(displayName(outside), "");
}

} // namespace
} // namespace quorvel
