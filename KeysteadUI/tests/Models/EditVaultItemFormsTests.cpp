#include "KeysteadUI/VaultEditing/Models/EditVaultItemForms.hpp"

#include "TestSupport/AccountList/RecordingVaultItems.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace quorvel {
namespace {

using testing::RecordingVaultItems;

const platform::Date editCreated = platform::dateFromSecondsSince1970(1'700'000'000);
const platform::Date editOpened = platform::dateFromSecondsSince1970(1'800'000'000);
const platform::Date editSaved = editOpened + std::chrono::minutes(3);

std::string editBytes(const platform::SecretBytes& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

VaultItemCommon editCommon() {
    return {.folderPath = "Team",
            .createdAt = editCreated,
            .modifiedAt = editCreated,
            .isFavorite = true,
            .isCliEnabled = true,
            .isScraped = true,
            .scrapeMachineName = "build-box",
            .scrapeMachineId = "m-1",
            .environments = {"prod"}};
}

TEST(EditVaultItemForms, PasswordOpensWithoutItsSecretLoadsItAndWritesEveryFieldBack) {
    RecordingVaultItems vault;
    const PasswordItem stored(platform::Uuid::random(),
                              {.name = "GitHub",
                               .username = "octo",
                               .password = platform::SecretBytes(std::string("s3cret")),
                               .website = "github.com",
                               .common = editCommon()});
    vault.passwords.push_back(stored);
    PasswordItem listed = stored;
    listed.password = platform::SecretBytes();
    EditPasswordModel model(listed, editOpened);
    EXPECT_TRUE(model.isLoading);
    EXPECT_FALSE(model.canSave());
    EXPECT_EQ(model.form.secret, "");
    EXPECT_FALSE(model.form.hasExpiry);
    EXPECT_EQ(model.form.expiryDate, editOpened + std::chrono::hours(24 * 7))
        << "the default expiry is a week after the sheet opened";
    EXPECT_EQ(model.load(vault), std::nullopt);
    EXPECT_EQ(model.form.secret, "s3cret");
    EXPECT_TRUE(model.canSave());

    model.form.website = "";
    model.form.folderPath = " Team / Web /";
    model.form.hasExpiry = false;
    model.form.autoDestroyOnExpiry = true;
    ASSERT_TRUE(model.save(vault, editSaved).saved);
    const auto& saved = vault.passwords.at(0);
    EXPECT_EQ(saved.id(), stored.id());
    EXPECT_EQ(editBytes(saved.password), "s3cret") << "an untouched secret goes back as loaded";
    EXPECT_EQ(saved.website, std::nullopt);
    EXPECT_EQ(saved.common.folderPath, "Team/Web");
    EXPECT_FALSE(saved.autoDestroyOnExpiry);
    EXPECT_EQ(saved.common.createdAt, editCreated);
    EXPECT_EQ(saved.common.modifiedAt, editSaved);
    EXPECT_TRUE(saved.common.isFavorite);
    EXPECT_EQ(saved.common.scrapeMachineId, "m-1");
}

TEST(EditVaultItemForms, LoadFailuresNameTheKindAndLeaveTheSecretsEmpty) {
    RecordingVaultItems empty;
    const auto id = platform::Uuid::random();
    EditAPIKeyModel apiKey(APIKeyItem(id, {.name = "Stripe", .common = editCommon()}), editOpened);
    EXPECT_EQ(apiKey.load(empty), "Failed to load API key: The item is no longer in the vault.");
    EXPECT_FALSE(apiKey.isLoading);
    EXPECT_FALSE(apiKey.canSave()) << "saving waits for a key to be typed";
    EditCertificateModel certificate(CertificateItem(id, {.name = "c", .common = editCommon()}), editOpened);
    EXPECT_EQ(certificate.load(empty), "Failed to load certificate: The item is no longer in the vault.");
    EditSecureNoteModel note(SecureNoteItem(id, {.title = "n", .common = editCommon()}));
    EXPECT_EQ(note.load(empty), "Failed to load note: The item is no longer in the vault.");
    EditSSHKeyModel key(SSHKeyItem(id, {.name = "k", .common = editCommon()}));
    EXPECT_EQ(key.load(empty), "Failed to load SSH key: The item is no longer in the vault.");
    EditPasswordModel password(PasswordItem(id, {.name = "p", .common = editCommon()}), editOpened);
    EXPECT_EQ(password.load(empty), "Failed to load password: The item is no longer in the vault.");
}

TEST(EditVaultItemForms, BinaryContentIsKeptUnlessReplaced) {
    const std::string binary("\x00\xff\xfe text", 8);
    RecordingVaultItems vault;
    const SecureNoteItem stored(
        platform::Uuid::random(),
        {.title = "blob", .content = platform::SecretBytes(binary), .common = editCommon()});
    vault.notes.push_back(stored);
    EditSecureNoteModel note(stored);
    ASSERT_EQ(note.load(vault), std::nullopt);
    EXPECT_TRUE(note.content.isKeptBinary());
    EXPECT_EQ(note.content.text, "");
    EXPECT_TRUE(note.canSave()) << "the kept bytes count as content";
    ASSERT_TRUE(note.save(vault, editSaved).saved);
    EXPECT_EQ(editBytes(vault.notes.at(0).content), binary);
    EXPECT_TRUE(vault.notes.at(0).common.isScraped) << "a note edit keeps its scraped origin";

    note.content.text = "replaced";
    ASSERT_TRUE(note.save(vault, editSaved).saved);
    EXPECT_EQ(editBytes(vault.notes.at(0).content), "replaced");
}

TEST(EditVaultItemForms, CertificateEditsNeverTouchThePrivateKeyAndClearEmptyTexts) {
    RecordingVaultItems vault;
    const CertificateItem stored(platform::Uuid::random(),
                                 {.name = "web",
                                  .certificateData = platform::SecretBytes(std::string("PEM")),
                                  .privateKeyData = platform::SecretBytes(std::string("KEY")),
                                  .issuer = "CA",
                                  .subject = "CN=web",
                                  .common = editCommon()});
    vault.certificates.push_back(stored);
    EditCertificateModel model(stored, editOpened);
    EXPECT_FALSE(model.hasExpiration);
    EXPECT_EQ(model.expirationDate, editOpened + std::chrono::hours(24 * 365));
    ASSERT_EQ(model.load(vault), std::nullopt);
    EXPECT_EQ(model.certificate.text, "PEM");
    model.issuer.clear();
    ASSERT_TRUE(model.save(vault, editSaved).saved);
    const auto& saved = vault.certificates.at(0);
    EXPECT_EQ(saved.privateKeyData, std::nullopt) << "the repository keeps a stored key it is not given";
    EXPECT_EQ(saved.issuer, std::nullopt);
    EXPECT_EQ(saved.subject, "CN=web");
    EXPECT_EQ(saved.expirationDate, std::nullopt);
}

TEST(EditVaultItemForms, ACertificateTextHoldingAKeyIsSavedWithTheKeyApart) {
    // As the command line once stored a file of both.
    const std::string certificate = "-----BEGIN CERTIFICATE-----\nMIIBszCC\n-----END CERTIFICATE-----\n";
    const std::string key = "-----BEGIN PRIVATE KEY-----\nMC4CAQAw\n-----END PRIVATE KEY-----\n";
    RecordingVaultItems vault;
    const CertificateItem stored(
        platform::Uuid::random(),
        {.name = "web", .certificateData = platform::SecretBytes(certificate + key), .common = editCommon()});
    vault.certificates.push_back(stored);
    EditCertificateModel model(stored, editOpened);
    ASSERT_EQ(model.load(vault), std::nullopt);
    ASSERT_TRUE(model.save(vault, editSaved).saved);
    const auto& saved = vault.certificates.at(0);
    EXPECT_EQ(editBytes(saved.certificateData), certificate);
    ASSERT_TRUE(saved.privateKeyData);
    EXPECT_EQ(editBytes(*saved.privateKeyData), key);

    model.certificate.text = key;
    EXPECT_EQ(model.save(vault, editSaved).errorMessage,
              "The certificate text holds a private key but no certificate.");
}

TEST(EditVaultItemForms, SSHKeyEditKeepsPolicyTypeAndHostsAndOpensMasked) {
    RecordingVaultItems vault;
    const std::string publicKey = "ssh-ed25519 AAAA k@h";
    const SSHKeyItem stored(platform::Uuid::random(),
                            {.name = "deploy",
                             .publicKey = std::vector<std::uint8_t>(publicKey.begin(), publicKey.end()),
                             .privateKey = platform::SecretBytes(std::string("-----BEGIN-----\nabc\n")),
                             .comment = "k@h",
                             .fingerprint = "SHA256:x",
                             .keyType = SSHKeyType::rsa4096,
                             .approvalPolicy = SSHKeyApprovalPolicy::alwaysPrompt,
                             .boundHosts = {"*.example.com"},
                             .common = editCommon()});
    vault.sshKeys.push_back(stored);
    EditSSHKeyModel model(stored);
    EXPECT_FALSE(model.showPrivateKey);
    ASSERT_EQ(model.load(vault), std::nullopt);
    model.name = "renamed";
    ASSERT_TRUE(model.save(vault, editSaved).saved);
    const auto& saved = vault.sshKeys.at(0);
    EXPECT_EQ(saved.name, "renamed");
    EXPECT_EQ(editBytes(saved.privateKey), "-----BEGIN-----\nabc\n") << "written back byte for byte";
    EXPECT_EQ(saved.keyType, SSHKeyType::rsa4096);
    EXPECT_EQ(saved.approvalPolicy, SSHKeyApprovalPolicy::alwaysPrompt);
    EXPECT_EQ(saved.boundHosts, std::vector<std::string>{"*.example.com"});
    EXPECT_TRUE(saved.common.isScraped);
    EXPECT_EQ(saved.common.scrapeMachineName, std::nullopt);
    EXPECT_EQ(saved.common.scrapeMachineId, std::nullopt);
    EXPECT_EQ(saved.common.createdAt, editCreated);
}

} // namespace
} // namespace quorvel
