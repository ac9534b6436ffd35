#include "TestSupport/Wire/BridgeTestSupport.hpp"

#include "KeysteadWire/Records/VaultWritePayloads.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using platform::SecretBytes;
using testing::date;
using testing::decodeAfter;
using testing::roundTrip;

template <BridgeRecord T>
std::optional<T> read(std::string_view text) {
    return BridgeCoder::tryDecode<T>(text);
}

TEST(VaultWritePayloadTest, EveryRecordRoundTripsWithAllFields) {
    const std::vector<std::string> tags{"All"};
    const auto common = [&](bool isScraped, const char* folder, bool clearFolder, const char* machine,
                            const char* machineId) {
        return VaultWriteCommon{.isScraped = isScraped,
                                .folderPath = folder,
                                .clearFolder = clearFolder,
                                .scrapeMachineName = machine,
                                .scrapeMachineId = machineId,
                                .environments = tags};
    };
    const PasswordWritePayload password({.name = "GitHub",
                                         .username = "octo",
                                         .password = SecretBytes("hunter2"),
                                         .website = "https://github.com",
                                         .notes = "notes",
                                         .expiresAt = date("2026-06-01T00:00:00Z"),
                                         .clearExpiresAt = false,
                                         .common = common(true, "Work/Git", false, "laptop", "machine-1")});
    const APIKeyWritePayload apiKey({.name = "Stripe",
                                     .key = SecretBytes("sk_live_1"),
                                     .website = "https://stripe.com",
                                     .notes = "n",
                                     .expiresAt = date("2026-06-01T00:00:00Z"),
                                     .clearExpiresAt = true,
                                     .common = common(false, "Work", true, "m", "id")});
    const CertificateWritePayload certificate({.name = "TLS",
                                               .certificate = SecretBytes("-----BEGIN CERTIFICATE-----"),
                                               .privateKey = SecretBytes("key"),
                                               .clearPrivateKey = true,
                                               .notes = "n",
                                               .common = common(true, "Certs", false, "m", "id")});
    const NoteWritePayload note({.title = "Recovery",
                                 .content = SecretBytes("codes"),
                                 .common = common(false, "Notes", true, "m", "id")});
    const SSHKeyWritePayload ssh({.name = "deploy",
                                  .publicKey = "ssh-ed25519 AAAA deploy",
                                  .privateKey = SecretBytes("-----BEGIN OPENSSH PRIVATE KEY-----"),
                                  .comment = "deploy@ci",
                                  .fingerprint = "SHA256:abc",
                                  .passphrase = SecretBytes("passphrase"),
                                  .keyType = SSHKeyType::rsa4096,
                                  .approvalPolicy = SSHKeyApprovalPolicy::autoApprove,
                                  .boundHosts = std::vector<std::string>{"github.com", "*.internal"},
                                  .common = common(true, "Keys", false, "m", "id")});
    EXPECT_EQ(roundTrip(password), password);
    EXPECT_EQ(roundTrip(apiKey), apiKey);
    EXPECT_EQ(roundTrip(certificate), certificate);
    EXPECT_EQ(roundTrip(note), note);
    EXPECT_EQ(roundTrip(ssh), ssh);
    EXPECT_EQ(roundTrip(PasswordConversionPayload{"api-key"}), PasswordConversionPayload{"api-key"});
    EXPECT_EQ(roundTrip(VaultFolderWritePayload{"Work/API"}), VaultFolderWritePayload{"Work/API"});
    EXPECT_EQ(roundTrip(WriteResultPayload{"ID", "Password updated"}),
              (WriteResultPayload{"ID", "Password updated"}));

    const Json written = ssh.toJson();
    EXPECT_EQ(written["keyType"], "rsa4096");
    EXPECT_EQ(written["approvalPolicy"], "autoApprove");
    EXPECT_EQ(password.toJson()["expiresAt"], "2026-06-01T00:00:00Z");
}

TEST(VaultWritePayloadTest, AbsentFieldsAreLeftOutAndNullReadsAsAbsent) {
    EXPECT_EQ(PasswordWritePayload().toJson(), Json::object());
    EXPECT_EQ(SSHKeyWritePayload().toJson(), Json::object());

    const auto fromNulls = read<PasswordWritePayload>(R"({"name":null,"isScraped":null,"expiresAt":null,
        "environments":null,"clearFolder":null,"someFutureField":{"x":1}})");
    ASSERT_TRUE(fromNulls);
    EXPECT_EQ(*fromNulls, PasswordWritePayload());
}

TEST(VaultWritePayloadTest, RefusesWrongTypesAndUnknownEnumerations) {
    const std::vector<std::pair<const char*, bool>> passwordBodies{
        {R"({"name":"a"})", true},
        {R"({"name":5})", false},
        {R"({"isScraped":"true"})", false},
        {R"({"isScraped":1})", false},
        {R"({"expiresAt":"2026-06-01T00:00:00.250Z"})", false},
        {R"({"expiresAt":"June"})", false},
        {R"({"environments":"prod"})", false},
        {R"({"environments":["prod",3]})", false},
        {R"([])", false},
    };
    for (const auto& [text, accepted] : passwordBodies) {
        EXPECT_EQ(read<PasswordWritePayload>(text).has_value(), accepted) << text;
    }
    const std::vector<std::pair<const char*, bool>> sshBodies{
        {R"({"keyType":"ed25519","approvalPolicy":"sessionBased"})", true},
        {R"({"keyType":"ED25519"})", false},
        {R"({"keyType":"dsa"})", false},
        {R"({"approvalPolicy":"always"})", false},
        {R"({"boundHosts":[1]})", false},
    };
    for (const auto& [text, accepted] : sshBodies) {
        EXPECT_EQ(read<SSHKeyWritePayload>(text).has_value(), accepted) << text;
    }
    EXPECT_FALSE(read<WriteResultPayload>(R"({"id":"x"})"));
    EXPECT_FALSE(read<VaultFolderWritePayload>(R"({"path":null})"));
    EXPECT_FALSE(read<PasswordConversionPayload>(R"({})"));
}

TEST(VaultWritePayloadTest, UpdateMustGiveAField) {
    const std::vector<std::pair<const char*, bool>> bodies{
        {R"({})", false},
        {R"({"isScraped":null})", false},
        {R"({"clearFolder":false})", false},
        {R"({"clearExpiresAt":false,"clearFolder":false})", false},
        {R"({"isScraped":false})", true},
        {R"({"clearFolder":true})", true},
        {R"({"clearExpiresAt":true,"expiresAt":"2026-06-01T00:00:00Z"})", true},
        {R"({"environments":[]})", true},
        {R"({"notes":""})", true},
    };
    for (const auto& [text, gives] : bodies) {
        const auto payload = read<PasswordWritePayload>(text);
        ASSERT_TRUE(payload) << text;
        EXPECT_EQ(payload->hasFieldsToUpdate(), gives) << text;
    }
    EXPECT_TRUE(read<SSHKeyWritePayload>(R"({"passphrase":"new"})")->hasFieldsToUpdate());
    EXPECT_FALSE(read<CertificateWritePayload>(R"({"clearPrivateKey":false})")->hasFieldsToUpdate());
    EXPECT_TRUE(read<CertificateWritePayload>(R"({"clearPrivateKey":true})")->hasFieldsToUpdate());
    EXPECT_FALSE(read<NoteWritePayload>(R"({"clearFolder":false})")->hasFieldsToUpdate());
    EXPECT_TRUE(read<APIKeyWritePayload>(R"({"key":"k"})")->hasFieldsToUpdate());
}

TEST(VaultWritePayloadTest, AddNeedsTheKindsRequiredFields) {
    EXPECT_FALSE(PasswordWritePayload().hasRequiredFieldsForAdd());
    EXPECT_FALSE(PasswordWritePayload({.name = "n", .username = "u"}).hasRequiredFieldsForAdd());
    EXPECT_TRUE(PasswordWritePayload({.name = "n", .username = "u", .password = SecretBytes("")})
                    .hasRequiredFieldsForAdd());
    EXPECT_FALSE(APIKeyWritePayload({.name = "n"}).hasRequiredFieldsForAdd());
    EXPECT_TRUE(APIKeyWritePayload({.name = "n", .key = SecretBytes("k")}).hasRequiredFieldsForAdd());
    EXPECT_TRUE(
        CertificateWritePayload({.name = "n", .certificate = SecretBytes("pem")}).hasRequiredFieldsForAdd());
    EXPECT_FALSE(NoteWritePayload({.title = "t"}).hasRequiredFieldsForAdd());
    EXPECT_FALSE(
        SSHKeyWritePayload(
            {.name = "n", .publicKey = "pub", .privateKey = SecretBytes("priv"), .comment = "comment"})
            .hasRequiredFieldsForAdd());
    EXPECT_TRUE(SSHKeyWritePayload({.name = "n",
                                    .publicKey = "pub",
                                    .privateKey = SecretBytes("priv"),
                                    .comment = "comment",
                                    .fingerprint = "fp"})
                    .hasRequiredFieldsForAdd());
}

// The refusals clients show, spelt out so that a changed constant shows.
TEST(VaultWritePayloadTest, RefusalMessagesNameTheKind) {
    const std::pair<std::string_view, std::string_view> messages[] = {
        {PasswordWritePayload::invalidPayloadMessage, "Invalid password payload"},
        {APIKeyWritePayload::invalidPayloadMessage, "Invalid API key payload"},
        {CertificateWritePayload::invalidPayloadMessage, "Invalid certificate payload"},
        {NoteWritePayload::invalidPayloadMessage, "Invalid note payload"},
        {SSHKeyWritePayload::invalidPayloadMessage, "Invalid SSH key payload"},
        {PasswordConversionPayload::invalidPayloadMessage, "Invalid conversion payload"},
        {VaultFolderWritePayload::invalidPayloadMessage, "Invalid vault folder payload"},
        {PasswordWritePayload::missingRequiredFieldsMessage, "Missing required password fields"},
        {APIKeyWritePayload::missingRequiredFieldsMessage, "Missing required API key fields"},
        {CertificateWritePayload::missingRequiredFieldsMessage, "Missing required certificate fields"},
        {NoteWritePayload::missingRequiredFieldsMessage, "Missing required note fields"},
        {SSHKeyWritePayload::missingRequiredFieldsMessage, "Missing required SSH key fields"},
        {VaultFolderWritePayload::missingPathMessage, "Missing vault folder path"},
        {VaultWriteMessages::missingRequestBody, "Missing request body"},
        {VaultWriteMessages::noFieldsToUpdate, "No fields provided to update"},
    };
    for (const auto& [constant, text] : messages) {
        EXPECT_EQ(constant, text);
    }
}

TEST(VaultWritePayloadTest, ConversionAndFolderChecks) {
    EXPECT_TRUE(PasswordConversionPayload{"api-key"}.isAcceptedTarget());
    for (const char* target : {"API-KEY", "api-key ", "apiKey", ""}) {
        EXPECT_FALSE(PasswordConversionPayload{target}.isAcceptedTarget()) << target;
    }
    EXPECT_EQ(VaultFolderWritePayload{" \n\t "}.trimmedPath(), std::nullopt);
    EXPECT_EQ(VaultFolderWritePayload{"  Work/API \n"}.trimmedPath(), "Work/API");
}

// The item the service builds from a payload normalises its tags, so the
// payload keeps them as given, built or decoded alike.
TEST(VaultWritePayloadTest, TagsAreKeptAsGiven) {
    const std::vector<std::string> sent{" prod ", "", "Prod", "dev"};
    const PasswordWritePayload built({.name = "n", .common = {.environments = sent}});
    EXPECT_EQ(built.common.environments, sent);

    const auto decoded = decodeAfter(PasswordWritePayload(), [&](Json& v) {
        v["name"] = "n";
        v["environments"] = sent;
    });
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->common.environments, sent);
    EXPECT_EQ(*decoded, built);
}

} // namespace
} // namespace quorvel
