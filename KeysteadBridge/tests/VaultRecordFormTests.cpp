// Every vault kind's records in every form they take, pinned as documents:
// what the stores keep, what the command line's snapshot holds and what the
// bridge sends and takes. A change of any coder that changes a key, a value's
// form or what an absent key reads as fails here.

#include "KeysteadWire/Coding/BridgeJsonWriter.hpp"
#include "KeysteadWire/Records/BridgeListPayload.hpp"
#include "KeysteadWire/Records/BridgeSecretPayloads.hpp"
#include "KeysteadWire/Records/VaultWritePayloads.hpp"

#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"
#include "KeysteadCore/Vault/VaultItems.hpp"
#include "KeysteadData/Vault/VaultCLIMetadataSnapshot.hpp"
#include "KeysteadData/Vault/VaultMetadata.hpp"

#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {
namespace record_form_pins {

namespace json = platform::json;
using json::DateCoding;
using json::Json;
using platform::Date;
using platform::SecretBytes;
using platform::Uuid;

Date at(std::string_view text) {
    return platform::parseISO8601(text).value();
}
Uuid id(int n) {
    return Uuid::parse("A1000000-0000-4000-8000-00000000000" + std::to_string(n)).value();
}

const Date created = at("2024-01-02T03:04:05Z");
const Date modified = at("2024-02-03T04:05:06Z");
const Date expires = at("2030-05-06T07:08:09Z");
const std::string publicKeyText = "ssh-ed25519 AAAAC3Nza me@host";

// Every shared field away from its default, or every one at it.
VaultItemCommon common(bool full) {
    if (!full) {
        return {.createdAt = created, .modifiedAt = modified};
    }
    return {.folderPath = "Work/Ops",
            .createdAt = created,
            .modifiedAt = modified,
            .isFavorite = true,
            .isCliEnabled = false,
            .isScraped = true,
            .scrapeMachineName = "mac",
            .scrapeMachineId = "m-1",
            .environments = {"prod", "dev"}};
}

PasswordItem password(bool full) {
    return PasswordItem(id(1),
                        {.name = "GitHub",
                         .username = "octo",
                         .password = SecretBytes(std::string_view("hunter2")),
                         .website = full ? std::optional<std::string>("github.com") : std::nullopt,
                         .notes = full ? std::optional<std::string>("two lines\nof notes") : std::nullopt,
                         .expiresAt = full ? std::optional(expires) : std::nullopt,
                         .autoDestroyOnExpiry = full,
                         .common = common(full)});
}

APIKeyItem apiKey(bool full) {
    return APIKeyItem(id(2), {.name = "Stripe",
                              .key = SecretBytes(std::string_view("sk_live_1")),
                              .website = full ? std::optional<std::string>("stripe.com") : std::nullopt,
                              .notes = full ? std::optional<std::string>("billing") : std::nullopt,
                              .expiresAt = full ? std::optional(expires) : std::nullopt,
                              .autoDestroyOnExpiry = false,
                              .common = common(full)});
}

CertificateItem certificate(bool full) {
    return CertificateItem(
        id(3), {.name = "TLS",
                .certificateData = SecretBytes(std::string_view("-----BEGIN CERTIFICATE-----")),
                .privateKeyData =
                    full ? std::optional(SecretBytes(std::string_view("key\0bytes\xff", 10))) : std::nullopt,
                .expirationDate = full ? std::optional(expires) : std::nullopt,
                .issuer = full ? std::optional<std::string>("CA") : std::nullopt,
                .subject = full ? std::optional<std::string>("CN=example.com") : std::nullopt,
                .notes = full ? std::optional<std::string>("renew") : std::nullopt,
                .common = common(full)});
}

SecureNoteItem note(bool full) {
    return SecureNoteItem(id(4), {.title = "Recovery codes",
                                  .content = SecretBytes(std::string_view("1234 5678")),
                                  .common = common(full)});
}

SSHKeyItem sshKey(bool full) {
    return SSHKeyItem(
        id(5),
        {.name = "Deploy key",
         .publicKey = {publicKeyText.begin(), publicKeyText.end()},
         .privateKey = SecretBytes(std::string_view("-----BEGIN OPENSSH-----")),
         .comment = full ? "me@host" : "",
         .fingerprint = "SHA256:abc",
         .keyType = full ? SSHKeyType::rsa3072 : SSHKeyType::ed25519,
         .approvalPolicy = full ? SSHKeyApprovalPolicy::autoApprove : SSHKeyApprovalPolicy::sessionBased,
         .boundHosts = full ? std::vector<std::string>{"*.example.com", "b"} : std::vector<std::string>{},
         .common = common(full)});
}

// One record in one form: what the code writes, the document it must be, and
// whether that document reads back as the record.
struct Pin {
    std::string name;
    Json written;
    std::string_view document;
    std::function<bool(const Json&)> readsBack;
};

template <class Record, class Read>
Pin pin(std::string name, const Record& record, Json written, std::string_view document, Read read) {
    return {std::move(name), std::move(written), document,
            [record, read](const Json& value) { return read(value) == record; }};
}

void expectPinned(const std::vector<Pin>& pins) {
    for (const auto& each : pins) {
        SCOPED_TRACE(each.name);
        const Json document = json::parse(each.document);
        EXPECT_EQ(each.written, document) << "written: " << json::dump(each.written);
        EXPECT_TRUE(each.readsBack(document));
    }
}

// The stored items, in both date codings.

constexpr std::string_view passwordItemFull =
    R"({"autoDestroyOnExpiry":true,"createdAt":"2024-01-02T03:04:05Z","environments":["dev","prod"],"expiresAt":"2030-05-06T07:08:09Z","folderPath":"Work/Ops","id":"A1000000-0000-4000-8000-000000000001","isCliEnabled":false,"isFavorite":true,"isScraped":true,"modifiedAt":"2024-02-03T04:05:06Z","name":"GitHub","notes":"two lines\nof notes","password":"aHVudGVyMg==","scrapeMachineId":"m-1","scrapeMachineName":"mac","username":"octo","website":"github.com"})";
constexpr std::string_view passwordItemMinimal =
    R"({"autoDestroyOnExpiry":false,"createdAt":"2024-01-02T03:04:05Z","environments":[],"id":"A1000000-0000-4000-8000-000000000001","isCliEnabled":true,"isFavorite":false,"isScraped":false,"modifiedAt":"2024-02-03T04:05:06Z","name":"GitHub","password":"aHVudGVyMg==","username":"octo"})";
constexpr std::string_view passwordItemFullInSeconds =
    R"({"autoDestroyOnExpiry":true,"createdAt":725857445.0,"environments":["dev","prod"],"expiresAt":925974489.0,"folderPath":"Work/Ops","id":"A1000000-0000-4000-8000-000000000001","isCliEnabled":false,"isFavorite":true,"isScraped":true,"modifiedAt":728625906.0,"name":"GitHub","notes":"two lines\nof notes","password":"aHVudGVyMg==","scrapeMachineId":"m-1","scrapeMachineName":"mac","username":"octo","website":"github.com"})";
constexpr std::string_view apiKeyItemFull =
    R"({"autoDestroyOnExpiry":false,"createdAt":"2024-01-02T03:04:05Z","environments":["dev","prod"],"expiresAt":"2030-05-06T07:08:09Z","folderPath":"Work/Ops","id":"A1000000-0000-4000-8000-000000000002","isCliEnabled":false,"isFavorite":true,"isScraped":true,"key":"c2tfbGl2ZV8x","modifiedAt":"2024-02-03T04:05:06Z","name":"Stripe","notes":"billing","scrapeMachineId":"m-1","scrapeMachineName":"mac","website":"stripe.com"})";
constexpr std::string_view apiKeyItemMinimal =
    R"({"autoDestroyOnExpiry":false,"createdAt":"2024-01-02T03:04:05Z","environments":[],"id":"A1000000-0000-4000-8000-000000000002","isCliEnabled":true,"isFavorite":false,"isScraped":false,"key":"c2tfbGl2ZV8x","modifiedAt":"2024-02-03T04:05:06Z","name":"Stripe"})";
constexpr std::string_view certificateItemFull =
    R"({"certificateData":"LS0tLS1CRUdJTiBDRVJUSUZJQ0FURS0tLS0t","createdAt":"2024-01-02T03:04:05Z","environments":["dev","prod"],"expirationDate":"2030-05-06T07:08:09Z","folderPath":"Work/Ops","id":"A1000000-0000-4000-8000-000000000003","isCliEnabled":false,"isFavorite":true,"isScraped":true,"issuer":"CA","modifiedAt":"2024-02-03T04:05:06Z","name":"TLS","notes":"renew","privateKeyData":"a2V5AGJ5dGVz/w==","scrapeMachineId":"m-1","scrapeMachineName":"mac","subject":"CN=example.com"})";
constexpr std::string_view certificateItemFullInSeconds =
    R"({"certificateData":"LS0tLS1CRUdJTiBDRVJUSUZJQ0FURS0tLS0t","createdAt":725857445.0,"environments":["dev","prod"],"expirationDate":925974489.0,"folderPath":"Work/Ops","id":"A1000000-0000-4000-8000-000000000003","isCliEnabled":false,"isFavorite":true,"isScraped":true,"issuer":"CA","modifiedAt":728625906.0,"name":"TLS","notes":"renew","privateKeyData":"a2V5AGJ5dGVz/w==","scrapeMachineId":"m-1","scrapeMachineName":"mac","subject":"CN=example.com"})";
constexpr std::string_view certificateItemMinimal =
    R"({"certificateData":"LS0tLS1CRUdJTiBDRVJUSUZJQ0FURS0tLS0t","createdAt":"2024-01-02T03:04:05Z","environments":[],"id":"A1000000-0000-4000-8000-000000000003","isCliEnabled":true,"isFavorite":false,"isScraped":false,"modifiedAt":"2024-02-03T04:05:06Z","name":"TLS"})";
constexpr std::string_view noteItemFull =
    R"({"content":"MTIzNCA1Njc4","createdAt":"2024-01-02T03:04:05Z","environments":["dev","prod"],"folderPath":"Work/Ops","id":"A1000000-0000-4000-8000-000000000004","isCliEnabled":false,"isFavorite":true,"isScraped":true,"modifiedAt":"2024-02-03T04:05:06Z","scrapeMachineId":"m-1","scrapeMachineName":"mac","title":"Recovery codes"})";
constexpr std::string_view noteItemMinimal =
    R"({"content":"MTIzNCA1Njc4","createdAt":"2024-01-02T03:04:05Z","environments":[],"id":"A1000000-0000-4000-8000-000000000004","isCliEnabled":true,"isFavorite":false,"isScraped":false,"modifiedAt":"2024-02-03T04:05:06Z","title":"Recovery codes"})";
constexpr std::string_view sshKeyItemFull =
    R"({"approvalPolicy":"autoApprove","boundHosts":["*.example.com","b"],"comment":"me@host","createdAt":"2024-01-02T03:04:05Z","environments":["dev","prod"],"fingerprint":"SHA256:abc","folderPath":"Work/Ops","id":"A1000000-0000-4000-8000-000000000005","isCliEnabled":false,"isFavorite":true,"isScraped":true,"keyType":"rsa3072","modifiedAt":"2024-02-03T04:05:06Z","name":"Deploy key","privateKey":"LS0tLS1CRUdJTiBPUEVOU1NILS0tLS0=","publicKey":"c3NoLWVkMjU1MTkgQUFBQUMzTnphIG1lQGhvc3Q=","scrapeMachineId":"m-1","scrapeMachineName":"mac"})";
constexpr std::string_view sshKeyItemMinimalInSeconds =
    R"({"approvalPolicy":"sessionBased","boundHosts":[],"comment":"","createdAt":725857445.0,"environments":[],"fingerprint":"SHA256:abc","id":"A1000000-0000-4000-8000-000000000005","isCliEnabled":true,"isFavorite":false,"isScraped":false,"keyType":"ed25519","modifiedAt":728625906.0,"name":"Deploy key","privateKey":"LS0tLS1CRUdJTiBPUEVOU1NILS0tLS0=","publicKey":"c3NoLWVkMjU1MTkgQUFBQUMzTnphIG1lQGhvc3Q="})";

template <class Item>
Pin itemPin(std::string name, const Item& item, DateCoding dates, std::string_view document) {
    return pin(std::move(name), item, item.toJson(dates), document,
               [dates](const Json& value) { return Item::fromJson(value, dates); });
}

TEST(VaultRecordForms, StoredItems) {
    constexpr auto iso = DateCoding::iso8601;
    constexpr auto seconds = DateCoding::secondsSinceReferenceDate;
    expectPinned({
        itemPin("password", password(true), iso, passwordItemFull),
        itemPin("password, minimal", password(false), iso, passwordItemMinimal),
        itemPin("password, in seconds", password(true), seconds, passwordItemFullInSeconds),
        itemPin("API key", apiKey(true), iso, apiKeyItemFull),
        itemPin("API key, minimal", apiKey(false), iso, apiKeyItemMinimal),
        itemPin("certificate", certificate(true), iso, certificateItemFull),
        itemPin("certificate, minimal", certificate(false), iso, certificateItemMinimal),
        itemPin("certificate, in seconds", certificate(true), seconds, certificateItemFullInSeconds),
        itemPin("note", note(true), iso, noteItemFull),
        itemPin("note, minimal", note(false), iso, noteItemMinimal),
        itemPin("SSH key", sshKey(true), iso, sshKeyItemFull),
        itemPin("SSH key, minimal, in seconds", sshKey(false), seconds, sshKeyItemMinimalInSeconds),
    });
}

// The stored metadata records.

constexpr std::string_view passwordMetadataFull =
    R"({"autoDestroyOnExpiry":true,"createdAt":"2024-01-02T03:04:05Z","environments":["dev","prod"],"expiresAt":"2030-05-06T07:08:09Z","folderPath":"Work/Ops","id":"A1000000-0000-4000-8000-000000000001","isCliEnabled":false,"isFavorite":true,"isScraped":true,"modifiedAt":"2024-02-03T04:05:06Z","name":"GitHub","notes":"two lines\nof notes","scrapeMachineId":"m-1","scrapeMachineName":"mac","username":"octo","website":"github.com"})";
constexpr std::string_view passwordMetadataMinimal =
    R"({"autoDestroyOnExpiry":false,"createdAt":"2024-01-02T03:04:05Z","environments":[],"id":"A1000000-0000-4000-8000-000000000001","isCliEnabled":true,"isFavorite":false,"isScraped":false,"modifiedAt":"2024-02-03T04:05:06Z","name":"GitHub","username":"octo"})";
constexpr std::string_view apiKeyMetadataFull =
    R"({"autoDestroyOnExpiry":false,"createdAt":"2024-01-02T03:04:05Z","environments":["dev","prod"],"expiresAt":"2030-05-06T07:08:09Z","folderPath":"Work/Ops","id":"A1000000-0000-4000-8000-000000000002","isCliEnabled":false,"isFavorite":true,"isScraped":true,"modifiedAt":"2024-02-03T04:05:06Z","name":"Stripe","notes":"billing","scrapeMachineId":"m-1","scrapeMachineName":"mac","website":"stripe.com"})";
constexpr std::string_view apiKeyMetadataMinimal =
    R"({"autoDestroyOnExpiry":false,"createdAt":"2024-01-02T03:04:05Z","environments":[],"id":"A1000000-0000-4000-8000-000000000002","isCliEnabled":true,"isFavorite":false,"isScraped":false,"modifiedAt":"2024-02-03T04:05:06Z","name":"Stripe"})";
constexpr std::string_view certificateMetadataFull =
    R"({"createdAt":"2024-01-02T03:04:05Z","environments":["dev","prod"],"expirationDate":"2030-05-06T07:08:09Z","folderPath":"Work/Ops","id":"A1000000-0000-4000-8000-000000000003","isCliEnabled":false,"isFavorite":true,"isScraped":true,"issuer":"CA","modifiedAt":"2024-02-03T04:05:06Z","name":"TLS","notes":"renew","scrapeMachineId":"m-1","scrapeMachineName":"mac","subject":"CN=example.com"})";
constexpr std::string_view certificateMetadataMinimal =
    R"({"createdAt":"2024-01-02T03:04:05Z","environments":[],"id":"A1000000-0000-4000-8000-000000000003","isCliEnabled":true,"isFavorite":false,"isScraped":false,"modifiedAt":"2024-02-03T04:05:06Z","name":"TLS"})";
constexpr std::string_view noteMetadataFull =
    R"({"createdAt":"2024-01-02T03:04:05Z","environments":["dev","prod"],"folderPath":"Work/Ops","id":"A1000000-0000-4000-8000-000000000004","isCliEnabled":false,"isFavorite":true,"isScraped":true,"modifiedAt":"2024-02-03T04:05:06Z","scrapeMachineId":"m-1","scrapeMachineName":"mac","title":"Recovery codes"})";
constexpr std::string_view noteMetadataMinimal =
    R"({"createdAt":"2024-01-02T03:04:05Z","environments":[],"id":"A1000000-0000-4000-8000-000000000004","isCliEnabled":true,"isFavorite":false,"isScraped":false,"modifiedAt":"2024-02-03T04:05:06Z","title":"Recovery codes"})";
constexpr std::string_view sshKeyMetadataFull =
    R"({"approvalPolicy":"autoApprove","boundHosts":["*.example.com","b"],"comment":"me@host","createdAt":"2024-01-02T03:04:05Z","environments":["dev","prod"],"fingerprint":"SHA256:abc","folderPath":"Work/Ops","id":"A1000000-0000-4000-8000-000000000005","isCliEnabled":false,"isFavorite":true,"isScraped":true,"keyType":"rsa3072","modifiedAt":"2024-02-03T04:05:06Z","name":"Deploy key","publicKey":"ssh-ed25519 AAAAC3Nza me@host","scrapeMachineId":"m-1","scrapeMachineName":"mac"})";
constexpr std::string_view sshKeyMetadataMinimal =
    R"({"approvalPolicy":"sessionBased","boundHosts":[],"comment":"","createdAt":"2024-01-02T03:04:05Z","environments":[],"fingerprint":"SHA256:abc","id":"A1000000-0000-4000-8000-000000000005","isCliEnabled":true,"isFavorite":false,"isScraped":false,"keyType":"ed25519","modifiedAt":"2024-02-03T04:05:06Z","name":"Deploy key","publicKey":"ssh-ed25519 AAAAC3Nza me@host"})";

template <class Metadata, class Item>
Pin metadataPin(std::string name, const Item& item, std::string_view document) {
    const auto record = Metadata::make(item);
    return pin(std::move(name), record, record.toJson(), document,
               [](const Json& value) { return Metadata::fromJson(value); });
}

TEST(VaultRecordForms, StoredMetadata) {
    expectPinned({
        metadataPin<PasswordMetadata>("password", password(true), passwordMetadataFull),
        metadataPin<PasswordMetadata>("password, minimal", password(false), passwordMetadataMinimal),
        metadataPin<APIKeyMetadata>("API key", apiKey(true), apiKeyMetadataFull),
        metadataPin<APIKeyMetadata>("API key, minimal", apiKey(false), apiKeyMetadataMinimal),
        metadataPin<CertificateMetadata>("certificate", certificate(true), certificateMetadataFull),
        metadataPin<CertificateMetadata>("certificate, minimal", certificate(false),
                                         certificateMetadataMinimal),
        metadataPin<SecureNoteMetadata>("note", note(true), noteMetadataFull),
        metadataPin<SecureNoteMetadata>("note, minimal", note(false), noteMetadataMinimal),
        metadataPin<SSHKeyMetadata>("SSH key", sshKey(true), sshKeyMetadataFull),
        metadataPin<SSHKeyMetadata>("SSH key, minimal", sshKey(false), sshKeyMetadataMinimal),
    });
}

// What the stores' older or sparser writers left reads with the defaults.
TEST(VaultRecordForms, AbsentKeysReadAsTheirDefaults) {
    const std::string head = R"("createdAt":"2024-01-02T03:04:05Z","modifiedAt":"2024-02-03T04:05:06Z")";
    const auto document = [&](int n, std::string_view own) {
        return json::parse("{\"id\":\"" + id(n).uppercaseString() + "\"," + head + "," + std::string(own) +
                           "}");
    };
    const auto sparse = [&](auto record) {
        record.common = common(false);
        return record;
    };
    const auto expiring = [&](auto record) {
        record.expiresAt = expires;
        record.autoDestroyOnExpiry = true;
        return record;
    };
    const std::string password64 = R"("name":"GitHub","username":"octo","password":"aHVudGVyMg==")";
    EXPECT_EQ(PasswordItem::fromJson(document(1, password64)), sparse(password(false)));
    // An expiry read without its switch destroys the item when it comes.
    EXPECT_EQ(PasswordItem::fromJson(document(1, password64 + R"(,"expiresAt":"2030-05-06T07:08:09Z")")),
              expiring(sparse(password(false))));
    EXPECT_EQ(APIKeyMetadata::fromJson(document(2, R"("name":"Stripe","expiresAt":"2030-05-06T07:08:09Z")")),
              expiring(sparse(APIKeyMetadata::make(apiKey(false)))));
    EXPECT_EQ(SSHKeyItem::fromJson(document(5, R"("name":"Deploy key","comment":"","fingerprint":"SHA256:abc",
        "publicKey":"c3NoLWVkMjU1MTkgQUFBQUMzTnphIG1lQGhvc3Q=","privateKey":"LS0tLS1CRUdJTiBPUEVOU1NILS0tLS0=")")),
              sparse(sshKey(false)));
    EXPECT_EQ(
        SSHKeyMetadata::fromJson(document(5, R"("name":"Deploy key","comment":"","fingerprint":"SHA256:abc",
        "publicKey":"ssh-ed25519 AAAAC3Nza me@host","environments":null,"folderPath":null)")),
        sparse(SSHKeyMetadata::make(sshKey(false))));
    EXPECT_EQ(SecureNoteMetadata::fromJson(
                  document(4, R"("title":"Recovery codes","environments":["prod","Prod"])")),
              [&] {
                  auto record = sparse(SecureNoteMetadata::make(note(false)));
                  record.common.environments = VaultEnvironmentTags::normalized({"prod", "Prod"});
                  return record;
              }());
}

// The command line's snapshot, as one document.

constexpr std::string_view snapshotDocument =
    R"({"apiKeys":[{"createdAt":"2024-01-02T03:04:05Z","environments":["dev","prod"],"expiresAt":"2030-05-06T07:08:09Z","folderPath":"Work/Ops","id":"A1000000-0000-4000-8000-000000000002","isCliEnabled":false,"isFavorite":true,"isScraped":true,"modifiedAt":"2024-02-03T04:05:06Z","name":"Stripe","scrapeMachineId":"m-1","scrapeMachineName":"mac","website":"stripe.com"},{"createdAt":"2024-01-02T03:04:05Z","environments":[],"id":"A1000000-0000-4000-8000-000000000002","isCliEnabled":true,"isFavorite":false,"isScraped":false,"modifiedAt":"2024-02-03T04:05:06Z","name":"Stripe"}],"certificates":[{"createdAt":"2024-01-02T03:04:05Z","environments":["dev","prod"],"expirationDate":"2030-05-06T07:08:09Z","folderPath":"Work/Ops","id":"A1000000-0000-4000-8000-000000000003","isCliEnabled":false,"isFavorite":true,"isScraped":true,"issuer":"CA","modifiedAt":"2024-02-03T04:05:06Z","name":"TLS","scrapeMachineId":"m-1","scrapeMachineName":"mac","subject":"CN=example.com"},{"createdAt":"2024-01-02T03:04:05Z","environments":[],"id":"A1000000-0000-4000-8000-000000000003","isCliEnabled":true,"isFavorite":false,"isScraped":false,"modifiedAt":"2024-02-03T04:05:06Z","name":"TLS"}],"folders":["password",["Work","Work/Ops"],"sshKey",["Keys"]],"notes":[{"createdAt":"2024-01-02T03:04:05Z","environments":["dev","prod"],"folderPath":"Work/Ops","id":"A1000000-0000-4000-8000-000000000004","isCliEnabled":false,"isFavorite":true,"isScraped":true,"modifiedAt":"2024-02-03T04:05:06Z","scrapeMachineId":"m-1","scrapeMachineName":"mac","title":"Recovery codes"},{"createdAt":"2024-01-02T03:04:05Z","environments":[],"id":"A1000000-0000-4000-8000-000000000004","isCliEnabled":true,"isFavorite":false,"isScraped":false,"modifiedAt":"2024-02-03T04:05:06Z","title":"Recovery codes"}],"passwords":[{"createdAt":"2024-01-02T03:04:05Z","environments":["dev","prod"],"expiresAt":"2030-05-06T07:08:09Z","folderPath":"Work/Ops","id":"A1000000-0000-4000-8000-000000000001","isCliEnabled":false,"isFavorite":true,"isScraped":true,"modifiedAt":"2024-02-03T04:05:06Z","name":"GitHub","scrapeMachineId":"m-1","scrapeMachineName":"mac","username":"octo","website":"github.com"},{"createdAt":"2024-01-02T03:04:05Z","environments":[],"id":"A1000000-0000-4000-8000-000000000001","isCliEnabled":true,"isFavorite":false,"isScraped":false,"modifiedAt":"2024-02-03T04:05:06Z","name":"GitHub","username":"octo"}],"savedAt":"2024-03-01T00:00:00Z","sshKeys":[{"approvalPolicy":"autoApprove","boundHosts":["*.example.com","b"],"comment":"me@host","createdAt":"2024-01-02T03:04:05Z","environments":["dev","prod"],"fingerprint":"SHA256:abc","folderPath":"Work/Ops","id":"A1000000-0000-4000-8000-000000000005","isCliEnabled":false,"isFavorite":true,"isScraped":true,"keyType":"rsa3072","modifiedAt":"2024-02-03T04:05:06Z","name":"Deploy key","publicKey":"ssh-ed25519 AAAAC3Nza me@host","scrapeMachineId":"m-1","scrapeMachineName":"mac"},{"approvalPolicy":"sessionBased","boundHosts":[],"comment":"","createdAt":"2024-01-02T03:04:05Z","environments":[],"fingerprint":"SHA256:abc","id":"A1000000-0000-4000-8000-000000000005","isCliEnabled":true,"isFavorite":false,"isScraped":false,"keyType":"ed25519","modifiedAt":"2024-02-03T04:05:06Z","name":"Deploy key","publicKey":"ssh-ed25519 AAAAC3Nza me@host"}]})";

VaultCLIMetadataSnapshot snapshot() {
    const std::vector<PasswordMetadata> passwords{PasswordMetadata::make(password(true)),
                                                  PasswordMetadata::make(password(false))};
    const std::vector<APIKeyMetadata> apiKeys{APIKeyMetadata::make(apiKey(true)),
                                              APIKeyMetadata::make(apiKey(false))};
    const std::vector<CertificateMetadata> certificates{CertificateMetadata::make(certificate(true)),
                                                        CertificateMetadata::make(certificate(false))};
    const std::vector<SecureNoteMetadata> notes{SecureNoteMetadata::make(note(true)),
                                                SecureNoteMetadata::make(note(false))};
    const std::vector<SSHKeyMetadata> sshKeys{SSHKeyMetadata::make(sshKey(true)),
                                              SSHKeyMetadata::make(sshKey(false))};
    const VaultFolderMap folders{{VaultItemType::password, {"Work", "Work/Ops"}},
                                 {VaultItemType::sshKey, {"Keys"}}};
    return VaultCLIMetadataSnapshot::make(at("2024-03-01T00:00:00Z"), passwords, apiKeys, certificates, notes,
                                          sshKeys, folders);
}

TEST(VaultRecordForms, CommandLineSnapshot) {
    const auto made = snapshot();
    VaultCLIMetadataSnapshot::RecordTexts texts;
    expectPinned({
        pin("snapshot", made, made.toJson(), snapshotDocument,
            [](const Json& value) { return VaultCLIMetadataSnapshot::fromJson(value); }),
        pin("snapshot text", made, json::parse(made.toJsonText(texts)), snapshotDocument,
            [](const Json& value) { return VaultCLIMetadataSnapshot::fromJson(value); }),
    });
}

// The bridge's list summaries, as one list reply's payload.

constexpr std::string_view listDocument =
    R"({"accounts":[],"apiKeys":[{"createdAt":"2024-01-02T03:04:05Z","environments":["dev","prod"],"expiresAt":"2030-05-06T07:08:09Z","folderPath":"Work/Ops","hasSecret":false,"id":"A1000000-0000-4000-8000-000000000002","isCliEnabled":false,"isFavorite":true,"isScraped":true,"name":"Stripe","scrapeMachineId":"m-1","scrapeMachineName":"mac","updatedAt":"2024-02-03T04:05:06Z","website":"stripe.com"},{"createdAt":"2024-01-02T03:04:05Z","environments":[],"id":"A1000000-0000-4000-8000-000000000002","isCliEnabled":true,"isFavorite":false,"isScraped":false,"name":"Stripe","updatedAt":"2024-02-03T04:05:06Z"}],"certificates":[{"createdAt":"2024-01-02T03:04:05Z","environments":["dev","prod"],"expirationDate":"2030-05-06T07:08:09Z","folderPath":"Work/Ops","id":"A1000000-0000-4000-8000-000000000003","isCliEnabled":false,"isFavorite":true,"isScraped":true,"issuer":"CA","name":"TLS","scrapeMachineId":"m-1","scrapeMachineName":"mac","subject":"CN=example.com","updatedAt":"2024-02-03T04:05:06Z"},{"createdAt":"2024-01-02T03:04:05Z","environments":[],"id":"A1000000-0000-4000-8000-000000000003","isCliEnabled":true,"isFavorite":false,"isScraped":false,"name":"TLS","updatedAt":"2024-02-03T04:05:06Z"}],"notes":[{"createdAt":"2024-01-02T03:04:05Z","environments":["dev","prod"],"folderPath":"Work/Ops","id":"A1000000-0000-4000-8000-000000000004","isCliEnabled":false,"isFavorite":true,"isScraped":true,"scrapeMachineId":"m-1","scrapeMachineName":"mac","title":"Recovery codes","updatedAt":"2024-02-03T04:05:06Z"},{"createdAt":"2024-01-02T03:04:05Z","environments":[],"id":"A1000000-0000-4000-8000-000000000004","isCliEnabled":true,"isFavorite":false,"isScraped":false,"title":"Recovery codes","updatedAt":"2024-02-03T04:05:06Z"}],"passwords":[{"createdAt":"2024-01-02T03:04:05Z","environments":["dev","prod"],"expiresAt":"2030-05-06T07:08:09Z","folderPath":"Work/Ops","hasSecret":true,"id":"A1000000-0000-4000-8000-000000000001","isCliEnabled":false,"isFavorite":true,"isScraped":true,"name":"GitHub","scrapeMachineId":"m-1","scrapeMachineName":"mac","updatedAt":"2024-02-03T04:05:06Z","username":"octo","website":"github.com"},{"createdAt":"2024-01-02T03:04:05Z","environments":[],"id":"A1000000-0000-4000-8000-000000000001","isCliEnabled":true,"isFavorite":false,"isScraped":false,"name":"GitHub","updatedAt":"2024-02-03T04:05:06Z","username":"octo"}],"sshKeys":[{"approvalPolicy":"autoApprove","boundHosts":["*.example.com","b"],"comment":"me@host","createdAt":"2024-01-02T03:04:05Z","environments":["dev","prod"],"fingerprint":"SHA256:abc","folderPath":"Work/Ops","id":"A1000000-0000-4000-8000-000000000005","isCliEnabled":false,"isFavorite":true,"isScraped":true,"keyType":"rsa3072","name":"Deploy key","publicKey":"ssh-ed25519 AAAAC3Nza me@host","scrapeMachineId":"m-1","scrapeMachineName":"mac","updatedAt":"2024-02-03T04:05:06Z"},{"approvalPolicy":"sessionBased","boundHosts":[],"comment":"","createdAt":"2024-01-02T03:04:05Z","environments":[],"fingerprint":"SHA256:abc","id":"A1000000-0000-4000-8000-000000000005","isCliEnabled":true,"isFavorite":false,"isScraped":false,"keyType":"ed25519","name":"Deploy key","publicKey":"ssh-ed25519 AAAAC3Nza me@host","updatedAt":"2024-02-03T04:05:06Z"}]})";

BridgeListPayload list() {
    const auto metadata = [](auto make, const auto& item) { return make(item); };
    BridgeListPayload payload;
    for (const bool full : {true, false}) {
        payload.passwords.push_back(BridgePassword::fromMetadata(
            metadata(PasswordMetadata::make, password(full)), full ? std::optional(true) : std::nullopt));
        payload.apiKeys.push_back(BridgeAPIKey::fromMetadata(metadata(APIKeyMetadata::make, apiKey(full)),
                                                             full ? std::optional(false) : std::nullopt));
        payload.certificates.push_back(
            BridgeCertificate::fromMetadata(metadata(CertificateMetadata::make, certificate(full))));
        payload.notes.push_back(BridgeNote::fromMetadata(metadata(SecureNoteMetadata::make, note(full))));
        payload.sshKeys.push_back(BridgeSSHKey::fromMetadata(metadata(SSHKeyMetadata::make, sshKey(full))));
    }
    return payload;
}

TEST(VaultRecordForms, ListSummaries) {
    const auto made = list();
    BridgeJsonWriter writer(64);
    made.write(writer);
    const auto written = writer.finish();
    expectPinned({
        pin("list", made, made.toJson(), listDocument,
            [](const Json& value) { return BridgeListPayload::fromJson(value); }),
        pin("list, written", made, json::parse(written.view()), listDocument,
            [](const Json& value) { return BridgeListPayload::fromJson(value); }),
    });
}

// The replies of the secret reads.

constexpr std::string_view passwordReply =
    R"({"createdAt":"2024-01-02T03:04:05Z","id":"A1000000-0000-4000-8000-000000000001","isFavorite":true,"modifiedAt":"2024-02-03T04:05:06Z","name":"GitHub","notes":"two lines\nof notes","password":"hunter2","username":"octo","website":"github.com"})";
constexpr std::string_view apiKeyReply =
    R"({"createdAt":"2024-01-02T03:04:05Z","id":"A1000000-0000-4000-8000-000000000002","isFavorite":false,"key":"sk_live_1","modifiedAt":"2024-02-03T04:05:06Z","name":"Stripe"})";
constexpr std::string_view certificateReply =
    R"({"certificate":"-----BEGIN CERTIFICATE-----","createdAt":"2024-01-02T03:04:05Z","expirationDate":"2030-05-06T07:08:09Z","id":"A1000000-0000-4000-8000-000000000003","isFavorite":true,"issuer":"CA","modifiedAt":"2024-02-03T04:05:06Z","name":"TLS","notes":"renew","privateKey":"a2V5","subject":"CN=example.com"})";
constexpr std::string_view noteReply =
    R"({"content":"1234 5678","createdAt":"2024-01-02T03:04:05Z","id":"A1000000-0000-4000-8000-000000000004","isFavorite":false,"modifiedAt":"2024-02-03T04:05:06Z","title":"Recovery codes"})";
constexpr std::string_view sshKeyReply =
    R"({"approvalPolicy":"autoApprove","boundHosts":["*.example.com","b"],"comment":"me@host","createdAt":"2024-01-02T03:04:05Z","fingerprint":"SHA256:abc","id":"A1000000-0000-4000-8000-000000000005","isFavorite":true,"keyType":"rsa3072","modifiedAt":"2024-02-03T04:05:06Z","name":"Deploy key","passphrase":"open sesame","privateKey":"-----BEGIN OPENSSH-----","publicKey":"ssh-ed25519 AAAAC3Nza me@host"})";
constexpr std::string_view sshKeyReplyMinimal =
    R"({"approvalPolicy":"alwaysPrompt","boundHosts":[],"comment":"","createdAt":"2024-01-02T03:04:05Z","fingerprint":"SHA256:abc","id":"A1000000-0000-4000-8000-000000000005","isFavorite":false,"keyType":"ed25519","modifiedAt":"2024-02-03T04:05:06Z","name":"Deploy key","privateKey":"","publicKey":""})";

template <class Payload>
Pin replyPin(std::string name, const Payload& payload, std::string_view document) {
    return pin(std::move(name), payload, payload.toJson(), document,
               [](const Json& value) { return Payload::fromJson(value); });
}

SecretBytes text(std::string_view value) {
    return SecretBytes(value);
}

TEST(VaultRecordForms, SecretReplies) {
    expectPinned({
        replyPin("password",
                 PasswordPayload{id(1),
                                 "GitHub",
                                 "octo",
                                 text("hunter2"),
                                 "github.com",
                                 "two lines\nof notes",
                                 {created, modified, true}},
                 passwordReply),
        replyPin(
            "API key",
            APIKeyPayload{
                id(2), "Stripe", text("sk_live_1"), std::nullopt, std::nullopt, {created, modified, false}},
            apiKeyReply),
        replyPin("certificate",
                 CertificatePayload{id(3),
                                    "TLS",
                                    text("-----BEGIN CERTIFICATE-----"),
                                    text("a2V5"),
                                    "CA",
                                    "CN=example.com",
                                    expires,
                                    "renew",
                                    {created, modified, true}},
                 certificateReply),
        replyPin("note", NotePayload{id(4), "Recovery codes", text("1234 5678"), {created, modified, false}},
                 noteReply),
        replyPin("SSH key",
                 SSHPayload{id(5),
                            "Deploy key",
                            text(publicKeyText),
                            text("-----BEGIN OPENSSH-----"),
                            "me@host",
                            "SHA256:abc",
                            SSHKeyType::rsa3072,
                            SSHKeyApprovalPolicy::autoApprove,
                            std::vector<std::string>{"*.example.com", "b"},
                            {created, modified, true},
                            text("open sesame")},
                 sshKeyReply),
        replyPin("SSH key, minimal",
                 SSHPayload{id(5),
                            "Deploy key",
                            SecretBytes(),
                            SecretBytes(),
                            "",
                            "SHA256:abc",
                            SSHKeyType::ed25519,
                            SSHKeyApprovalPolicy::alwaysPrompt,
                            {},
                            {created, modified, false},
                            std::nullopt},
                 sshKeyReplyMinimal),
    });
}

// The bodies of adds and updates.

constexpr std::string_view passwordBody =
    R"({"clearExpiresAt":true,"clearFolder":false,"environments":["prod"],"expiresAt":"2030-05-06T07:08:09Z","folderPath":"Work","isScraped":true,"name":"GitHub","notes":"n","password":"hunter2","scrapeMachineId":"m-1","scrapeMachineName":"mac","username":"octo","website":"github.com"})";
constexpr std::string_view apiKeyBody =
    R"({"clearExpiresAt":false,"expiresAt":"2030-05-06T07:08:09Z","key":"sk_live_1","name":"Stripe","notes":"n","website":"stripe.com"})";
constexpr std::string_view certificateBody =
    R"({"certificate":"-----BEGIN CERTIFICATE-----","clearPrivateKey":true,"name":"TLS","notes":"n","privateKey":"-----BEGIN PRIVATE KEY-----"})";
constexpr std::string_view noteBody =
    R"({"clearFolder":true,"content":"1234 5678","title":"Recovery codes"})";
constexpr std::string_view sshKeyBody =
    R"({"approvalPolicy":"alwaysPrompt","boundHosts":["*.example.com"],"comment":"me@host","fingerprint":"SHA256:abc","keyType":"rsa4096","name":"Deploy key","passphrase":"open sesame","privateKey":"-----BEGIN OPENSSH-----","publicKey":"ssh-ed25519 AAAAC3Nza me@host"})";

template <class Payload>
Pin bodyPin(std::string name, const Payload& payload, std::string_view document) {
    return pin(std::move(name), payload, payload.toJson(), document,
               [](const Json& value) { return Payload::fromJson(value); });
}

TEST(VaultRecordForms, WriteBodies) {
    expectPinned({
        bodyPin("password",
                PasswordWritePayload({.name = "GitHub",
                                      .username = "octo",
                                      .password = text("hunter2"),
                                      .website = "github.com",
                                      .notes = "n",
                                      .expiresAt = expires,
                                      .clearExpiresAt = true,
                                      .common = {.isScraped = true,
                                                 .folderPath = "Work",
                                                 .clearFolder = false,
                                                 .scrapeMachineName = "mac",
                                                 .scrapeMachineId = "m-1",
                                                 .environments = std::vector<std::string>{"prod"}}}),
                passwordBody),
        bodyPin("password, empty", PasswordWritePayload(), "{}"),
        bodyPin("API key",
                APIKeyWritePayload({.name = "Stripe",
                                    .key = text("sk_live_1"),
                                    .website = "stripe.com",
                                    .notes = "n",
                                    .expiresAt = expires,
                                    .clearExpiresAt = false}),
                apiKeyBody),
        bodyPin("certificate",
                CertificateWritePayload({.name = "TLS",
                                         .certificate = text("-----BEGIN CERTIFICATE-----"),
                                         .privateKey = text("-----BEGIN PRIVATE KEY-----"),
                                         .clearPrivateKey = true,
                                         .notes = "n"}),
                certificateBody),
        bodyPin(
            "note",
            NoteWritePayload(
                {.title = "Recovery codes", .content = text("1234 5678"), .common = {.clearFolder = true}}),
            noteBody),
        bodyPin("SSH key",
                SSHKeyWritePayload({.name = "Deploy key",
                                    .publicKey = publicKeyText,
                                    .privateKey = text("-----BEGIN OPENSSH-----"),
                                    .comment = "me@host",
                                    .fingerprint = "SHA256:abc",
                                    .passphrase = text("open sesame"),
                                    .keyType = SSHKeyType::rsa4096,
                                    .approvalPolicy = SSHKeyApprovalPolicy::alwaysPrompt,
                                    .boundHosts = std::vector<std::string>{"*.example.com"}}),
                sshKeyBody),
        bodyPin("SSH key, empty", SSHKeyWritePayload(), "{}"),
    });
}

} // namespace record_form_pins
} // namespace quorvel
