#include "TestSupport/Wire/BridgeTestSupport.hpp"

#include "KeysteadWire/Contract/BridgeRequestContract.hpp"
#include "KeysteadWire/Envelope/BridgeResponseBuilder.hpp"
#include "KeysteadWire/Records/BridgeSecretPayloads.hpp"

#include "KeysteadTerms/Vault/VaultItemKind.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/Base64.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using platform::SecretBytes;
using testing::date;
using testing::decodeAfter;
using testing::roundTrip;
using testing::uuid;

const platform::Uuid itemID = uuid("3F2504E0-4F89-11D3-9A0C-0305E82C3301");

std::vector<std::uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

PasswordPayload password() {
    return {itemID,
            "GitHub",
            "octo",
            SecretBytes(std::string_view("hunter2")),
            std::nullopt,
            std::nullopt,
            {date("2026-01-02T03:04:05Z"), date("2026-02-03T04:05:06Z"), true}};
}

SSHPayload sshKey() {
    return {itemID,
            "deploy",
            SecretBytes(std::string_view("ssh-ed25519 AAAA deploy")),
            SecretBytes(std::string_view("-----BEGIN OPENSSH PRIVATE KEY-----")),
            "deploy@ci",
            "SHA256:abc",
            SSHKeyType::ed25519,
            SSHKeyApprovalPolicy::sessionBased,
            {},
            {date("2026-01-02T03:04:05Z"), date("2026-01-02T03:04:05Z"), false},
            std::nullopt};
}

TEST(BridgeSecretPayloadTests, EveryPayloadRoundTripsWithItsOptionalFieldsSetOrNot) {
    EXPECT_EQ(roundTrip(password()), password());
    auto full = password();
    full.website = "https://github.com";
    full.notes = "work account";
    EXPECT_EQ(roundTrip(full), full);

    const OTPPayload otp{
        itemID, "GitHub", "octo", SecretBytes(std::string_view("123456")), 17, date("2026-01-02T03:04:30Z"),
        false};
    EXPECT_EQ(roundTrip(otp), otp);
    const APIKeyPayload key{
        itemID,       "Stripe",     SecretBytes(std::string_view("sk_live_1")),
        "stripe.com", std::nullopt, {date("2026-01-02T03:04:05Z"), date("2026-01-02T03:04:05Z"), false}};
    EXPECT_EQ(roundTrip(key), key);
    const CertificatePayload certificate{itemID,
                                         "api.example.com",
                                         SecretBytes(std::string_view("-----BEGIN CERTIFICATE-----")),
                                         SecretBytes(std::string_view("-----BEGIN PRIVATE KEY-----")),
                                         "Example CA",
                                         "CN=api.example.com",
                                         date("2027-01-01T00:00:00Z"),
                                         std::nullopt,
                                         {date("2026-01-02T03:04:05Z"), date("2026-01-02T03:04:05Z"), false}};
    EXPECT_EQ(roundTrip(certificate), certificate);
    const NotePayload note{itemID,
                           "Recovery codes",
                           SecretBytes(std::string_view("a b c")),
                           {date("2026-01-02T03:04:05Z"), date("2026-01-02T03:04:05Z"), true}};
    EXPECT_EQ(roundTrip(note), note);
    auto ssh = sshKey();
    EXPECT_EQ(roundTrip(ssh), ssh);
    ssh.boundHosts = {"github.com", "*.example.com"};
    ssh.passphrase = SecretBytes(std::string_view("correct horse"));
    EXPECT_EQ(roundTrip(ssh), ssh);
    const UnlockPayload unlock{date("2026-01-02T03:04:20Z"), 15,
                               SecretBytes(std::string_view("q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJq80="))};
    EXPECT_EQ(roundTrip(unlock), unlock);
}

TEST(BridgeSecretPayloadTests, WritesExactlyItsKeysAndNoNulls) {
    const Json written = Json::parse(BridgeCoder::encode(password()));
    EXPECT_FALSE(written.contains("website"));
    EXPECT_FALSE(written.contains("notes"));
    EXPECT_EQ(written.at("id"), "3F2504E0-4F89-11D3-9A0C-0305E82C3301");
    EXPECT_EQ(written.at("createdAt"), "2026-01-02T03:04:05Z");
    EXPECT_EQ(written.at("password"), "hunter2");

    const Json ssh = Json::parse(BridgeCoder::encode(sshKey()));
    EXPECT_FALSE(ssh.contains("passphrase"));
    ASSERT_TRUE(ssh.contains("boundHosts"));
    EXPECT_TRUE(ssh.at("boundHosts").is_array() && ssh.at("boundHosts").empty());
    EXPECT_EQ(ssh.at("keyType"), "ed25519");
    EXPECT_EQ(ssh.at("approvalPolicy"), "sessionBased");

    const Json unlock = Json::parse(BridgeCoder::encode(UnlockPayload{date("2026-01-02T03:04:20Z"), 15, {}}));
    EXPECT_EQ(unlock.size(), 3U);
    EXPECT_EQ(unlock.at("ttlSeconds"), 15);
}

TEST(BridgeSecretPayloadTests, NullOptionalsReadAsAbsentAndMissingRequiredKeysFail) {
    auto withNulls = decodeAfter(password(), [](Json& value) {
        value["website"] = nullptr;
        value["notes"] = nullptr;
        value["unknown"] = "ignored";
    });
    ASSERT_TRUE(withNulls);
    EXPECT_EQ(*withNulls, password());

    const OTPPayload otp{
        itemID, "GitHub", "octo", SecretBytes(std::string_view("123456")), 17, date("2026-01-02T03:04:30Z"),
        false};
    for (const char* key : {"accountId", "issuer", "label", "code", "remaining", "expiresAt", "isFavorite"}) {
        EXPECT_FALSE(decodeAfter(otp, [&](Json& value) { value.erase(key); })) << key;
    }
    EXPECT_FALSE(decodeAfter(otp, [](Json& value) { value["remaining"] = 1.5; }));
    EXPECT_FALSE(decodeAfter(sshKey(), [](Json& value) { value["keyType"] = "dsa"; }));
    EXPECT_FALSE(decodeAfter(sshKey(), [](Json& value) { value.erase("boundHosts"); }));
}

// The reply of a read of `type`, with every optional field set, holds the
// kind's described fields and the shared ones, no more; only the described
// optional fields may be left out.
template <class Payload>
void expectDescribedFields(const Payload& full, VaultItemType type) {
    const VaultItemKind& kind = vaultItemKind(type);
    std::set<std::string> expected{"id", "createdAt", "modifiedAt", "isFavorite"};
    for (const VaultItemField& field : kind.fields) {
        expected.emplace(field.key);
    }
    std::set<std::string> written;
    const Json reply = Json::parse(BridgeCoder::encode(full));
    for (const auto& [key, value] : reply.items()) {
        written.emplace(key.begin(), key.end());
    }
    EXPECT_EQ(written, expected) << kind.typeWord;
    for (const VaultItemField& field : kind.fields) {
        const auto decoded =
            decodeAfter(full, [&](Json& value) { value.erase(platform::json::JsonString(field.key)); });
        EXPECT_EQ(decoded.has_value(), !field.isRequired) << kind.typeWord << " without " << field.key;
    }
}

TEST(BridgeSecretPayloadTests, EachReadRepliesWithTheFieldsItsKindDescribes) {
    auto fullPassword = password();
    fullPassword.website = "https://github.com";
    fullPassword.notes = "work account";
    expectDescribedFields(fullPassword, VaultItemType::password);
    expectDescribedFields(APIKeyPayload{itemID,
                                        "Stripe",
                                        SecretBytes(std::string_view("sk_live_1")),
                                        "stripe.com",
                                        "billing",
                                        {date("2026-01-02T03:04:05Z"), date("2026-01-02T03:04:05Z"), false}},
                          VaultItemType::apiKey);
    expectDescribedFields(
        CertificatePayload{itemID,
                           "api.example.com",
                           SecretBytes(std::string_view("-----BEGIN CERTIFICATE-----")),
                           SecretBytes(std::string_view("-----BEGIN PRIVATE KEY-----")),
                           "Example CA",
                           "CN=api.example.com",
                           date("2027-01-01T00:00:00Z"),
                           "renew in December",
                           {date("2026-01-02T03:04:05Z"), date("2026-01-02T03:04:05Z"), false}},
        VaultItemType::certificate);
    expectDescribedFields(NotePayload{itemID,
                                      "Recovery codes",
                                      SecretBytes(std::string_view("a b c")),
                                      {date("2026-01-02T03:04:05Z"), date("2026-01-02T03:04:05Z"), true}},
                          VaultItemType::secureNote);
    auto fullSSH = sshKey();
    fullSSH.passphrase = SecretBytes(std::string_view("correct horse"));
    expectDescribedFields(fullSSH, VaultItemType::sshKey);
}

TEST(BridgeSecretPayloadTests, StoredBytesBecomeTextByEachFieldsRule) {
    const auto pem = bytesOf("-----BEGIN CERTIFICATE-----\nMIIB\n");
    const std::vector<std::uint8_t> der = {0x30, 0x82, 0x01, 0x0a, 0xff};
    const std::vector<std::uint8_t> notUTF8 = {'p', 'a', 0xc3, 0x28};

    EXPECT_EQ(BridgeSecretText::utf8OrEmpty(bytesOf("hunter2")).view(), "hunter2");
    EXPECT_TRUE(BridgeSecretText::utf8OrEmpty(notUTF8).empty());

    EXPECT_EQ(BridgeSecretText::utf8OrBase64(pem).view(), std::string(pem.begin(), pem.end()));
    EXPECT_EQ(BridgeSecretText::utf8OrBase64(der).view(), platform::base64::encode(der));

    EXPECT_EQ(BridgeSecretText::utf8OrNone(bytesOf("phrase"))->view(), "phrase");
    EXPECT_FALSE(BridgeSecretText::utf8OrNone(notUTF8));
    // Empty bytes are valid (empty) text.
    EXPECT_EQ(BridgeSecretText::utf8OrNone({}), SecretBytes());
}

TEST(BridgeSecretPayloadTests, TheReadAndUnlockRepliesCarryTheirPayloads) {
    using Contract = BridgeRequestContract<BridgeRequestType::getPassword>;
    const auto reply = BridgeResponseBuilder::success(itemID, password());
    const auto decoded = Contract::decodeReply(Contract::encodeReply(reply));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded.value(), reply);

    using Unlock = BridgeRequestContract<BridgeRequestType::unlock>;
    const auto failure = BridgeResponseBuilder::failure<UnlockPayload>(itemID, BridgeErrorCode::notAuthorized,
                                                                       "Unlock denied");
    EXPECT_EQ(Unlock::decodeReply(Unlock::encodeReply(failure)).value(), failure);
}

} // namespace
} // namespace quorvel
