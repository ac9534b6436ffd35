#include "KeysteadUI/VaultEditing/Models/AddVaultItemForms.hpp"

#include "TestSupport/AccountList/RecordingVaultItems.hpp"

#include "KeysteadCore/Passwords/PasswordGenerator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace quorvel {
namespace {

using testing::RecordingVaultItems;

const platform::Date formsNow = platform::dateFromSecondsSince1970(1'800'000'000);
const platform::Uuid formsID = platform::Uuid::random();

std::string bytesText(const platform::SecretBytes& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST(NormalizedVaultFolderPath, TrimsComponentsAndDropsEmptyOnes) {
    const struct {
        const char* typed;
        std::optional<std::string> stored;
    } cases[] = {
        {"", std::nullopt},
        {" / // ", std::nullopt},
        {"Team / Keys /", "Team/Keys"},
        {"Team/API", "Team/API"},
        {"\tOps\n/ prod db ", "Ops/prod db"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalizedVaultFolderPath(c.typed), c.stored) << c.typed;
    }
}

// Each form's save button: required fields are tested raw, so a single
// blank counts as filled.
TEST(AddVaultItemForms, SaveIsEnabledExactlyWhenEveryRequiredFieldHoldsACharacter) {
    AddPasswordFormModel password;
    EXPECT_FALSE(password.canSave());
    password.name = " ";
    EXPECT_FALSE(password.canSave());
    password.password = " ";
    EXPECT_TRUE(password.canSave()) << "the user name is never required";

    AddAPIKeyFormModel apiKey;
    apiKey.name = "Stripe";
    EXPECT_FALSE(apiKey.canSave());
    apiKey.key = "k";
    EXPECT_TRUE(apiKey.canSave());

    AddCertificateFormModel certificate;
    certificate.name = "c";
    EXPECT_FALSE(certificate.canSave());
    certificate.certificateText = "x";
    EXPECT_TRUE(certificate.canSave()) << "issuer and subject stay optional";

    AddSecureNoteFormModel note;
    note.content = "body";
    EXPECT_FALSE(note.canSave());
    note.title = "t";
    EXPECT_TRUE(note.canSave());

    // The SSH key needs all five; each missing one alone disables it.
    std::string AddSSHKeyFormModel::*fields[] = {
        &AddSSHKeyFormModel::name, &AddSSHKeyFormModel::comment, &AddSSHKeyFormModel::fingerprint,
        &AddSSHKeyFormModel::publicKey, &AddSSHKeyFormModel::privateKey};
    for (auto missing : fields) {
        AddSSHKeyFormModel key;
        for (auto field : fields) {
            key.*field = field == missing ? "" : "x";
        }
        EXPECT_FALSE(key.canSave());
    }
    AddSSHKeyFormModel complete;
    for (auto field : fields) {
        complete.*field = "x";
    }
    EXPECT_TRUE(complete.canSave());
}

TEST(AddVaultItemForms, PasswordIsStoredAsTypedWithOptionalFieldsAbsentWhenEmpty) {
    RecordingVaultItems vault;
    AddPasswordFormModel form;
    form.name = "GitHub";
    form.password = "  pässwörd ";
    form.shared = {.folderPath = "Team / Web /", .isCliEnabled = true, .environments = {"Prod", "dev"}};
    form.expiry = {.hasExpiry = false, .expiryDate = formsNow, .autoDestroyOnExpiry = true};
    const auto result = form.save(vault, formsID, formsNow);
    ASSERT_TRUE(result.saved);
    ASSERT_EQ(vault.passwords.size(), 1U);
    const auto& item = vault.passwords[0];
    EXPECT_EQ(item.id(), formsID);
    EXPECT_EQ(bytesText(item.password), "  pässwörd ");
    EXPECT_EQ(item.username, "");
    EXPECT_EQ(item.website, std::nullopt);
    EXPECT_EQ(item.notes, std::nullopt);
    EXPECT_EQ(item.expiresAt, std::nullopt) << "expiry off stores no date";
    EXPECT_FALSE(item.autoDestroyOnExpiry) << "auto-destroy needs the expiry on";
    EXPECT_EQ(item.common.folderPath, "Team/Web");
    EXPECT_TRUE(item.common.isCliEnabled);
    EXPECT_FALSE(item.common.isFavorite);
    EXPECT_FALSE(item.common.isScraped);
    EXPECT_EQ(item.common.createdAt, formsNow);
}

TEST(AddVaultItemForms, ExpiryAndAutoDestroyAreStoredOnlyWithTheExpiryOn) {
    const auto day = formsNow + std::chrono::hours(24 * 9);
    const struct {
        bool hasExpiry, autoDestroy;
        std::optional<platform::Date> expiresAt;
        bool storedAutoDestroy;
    } cases[] = {
        {true, true, day, true},
        {true, false, day, false},
        {false, true, std::nullopt, false},
    };
    for (const auto& c : cases) {
        RecordingVaultItems vault;
        AddAPIKeyFormModel form;
        form.name = "Stripe";
        form.key = " sk_live ";
        form.website = "api.example.com";
        form.expiry = {.hasExpiry = c.hasExpiry, .expiryDate = day, .autoDestroyOnExpiry = c.autoDestroy};
        ASSERT_TRUE(form.save(vault, formsID, formsNow).saved);
        const auto& item = vault.apiKeys.at(0);
        EXPECT_EQ(bytesText(item.key), " sk_live ") << "blanks around a key stay";
        EXPECT_EQ(item.website, "api.example.com");
        EXPECT_EQ(item.expiresAt, c.expiresAt);
        EXPECT_EQ(item.autoDestroyOnExpiry, c.storedAutoDestroy);
    }
}

TEST(AddVaultItemForms, APastedCertificateWithItsKeyKeepsTheKeyAsItsPrivateKey) {
    const std::string certificate = "-----BEGIN CERTIFICATE-----\nMIIBszCC\n-----END CERTIFICATE-----";
    const std::string key = "-----BEGIN EC PRIVATE KEY-----\nMHcCAQEE\n-----END EC PRIVATE KEY-----";
    const struct {
        const char* name;
        std::string typed;
        std::string certificateData;
        std::optional<std::string> privateKey;
        std::optional<std::string> error;
    } cases[] = {
        {"both", certificate + "\n" + key + "\n", certificate + "\n", key + "\n", std::nullopt},
        {"key first", key + "\n\n" + certificate, certificate + "\n", key + "\n", std::nullopt},
        {"a certificate alone", certificate + "\n", certificate + "\n", std::nullopt, std::nullopt},
        {"a key alone", key, "", std::nullopt,
         "The certificate text holds a private key but no certificate."},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        RecordingVaultItems vault;
        AddCertificateFormModel form;
        form.name = "web";
        form.certificateText = each.typed;
        const auto result = form.save(vault, formsID, formsNow);
        EXPECT_EQ(result.errorMessage, each.error);
        if (each.error) {
            EXPECT_TRUE(vault.certificates.empty());
            continue;
        }
        ASSERT_EQ(vault.certificates.size(), 1U);
        const auto& stored = vault.certificates.at(0);
        EXPECT_EQ(bytesText(stored.certificateData), each.certificateData);
        EXPECT_EQ(stored.privateKeyData ? std::optional(bytesText(*stored.privateKeyData)) : std::nullopt,
                  each.privateKey);
    }
}

TEST(AddVaultItemForms, CertificateAndNoteKeepTheirTextByteForByte) {
    RecordingVaultItems vault;
    AddCertificateFormModel certificate;
    certificate.name = "Not PEM";
    certificate.certificateText = "any words at all";
    certificate.expirationDate = formsNow + std::chrono::hours(1);
    ASSERT_TRUE(certificate.save(vault, formsID, formsNow).saved);
    const auto& stored = vault.certificates.at(0);
    EXPECT_EQ(bytesText(stored.certificateData), "any words at all");
    EXPECT_EQ(stored.privateKeyData, std::nullopt);
    EXPECT_EQ(stored.expirationDate, std::nullopt);
    EXPECT_EQ(stored.issuer, std::nullopt);
    EXPECT_EQ(stored.subject, std::nullopt);
    EXPECT_EQ(stored.common.folderPath, std::nullopt);

    certificate.hasExpiration = true;
    ASSERT_TRUE(certificate.save(vault, platform::Uuid::random(), formsNow).saved);
    EXPECT_EQ(vault.certificates.at(1).expirationDate, formsNow + std::chrono::hours(1));

    AddSecureNoteFormModel note;
    note.title = "Recovery";
    note.content = "line one\nline two ";
    note.shared.folderPath = "///";
    ASSERT_TRUE(note.save(vault, formsID, formsNow).saved);
    EXPECT_EQ(bytesText(vault.notes.at(0).content), "line one\nline two ");
    EXPECT_EQ(vault.notes.at(0).common.folderPath, std::nullopt);
}

TEST(AddVaultItemForms, FailuresGiveTheAlertTextAndStoreNothing) {
    const std::string invalid = "\xff\xfe";
    RecordingVaultItems vault;
    {
        AddPasswordFormModel form;
        form.name = "n";
        form.password = invalid;
        EXPECT_EQ(form.save(vault, formsID, formsNow).errorMessage, "Invalid password");
    }
    {
        AddAPIKeyFormModel form;
        form.name = "n";
        form.key = invalid;
        EXPECT_EQ(form.save(vault, formsID, formsNow).errorMessage, "Invalid API key");
    }
    {
        AddCertificateFormModel form;
        form.name = "n";
        form.certificateText = invalid;
        EXPECT_EQ(form.save(vault, formsID, formsNow).errorMessage, "Invalid certificate data");
    }
    {
        AddSecureNoteFormModel form;
        form.title = "n";
        form.content = invalid;
        EXPECT_EQ(form.save(vault, formsID, formsNow).errorMessage, "Invalid content");
    }
    {
        AddSSHKeyFormModel form;
        form.name = "n";
        form.publicKey = "p";
        form.privateKey = "k";
        EXPECT_EQ(form.save(vault, formsID, formsNow).errorMessage, "Comment and fingerprint are required");
        form.comment = "c";
        form.fingerprint = "f";
        form.privateKey = invalid;
        EXPECT_EQ(form.save(vault, formsID, formsNow).errorMessage, "Invalid SSH key data");
    }
    vault.failure = "The keychain refused the item.";
    AddSecureNoteFormModel note;
    note.title = "t";
    note.content = "c";
    const auto result = note.save(vault, formsID, formsNow);
    EXPECT_FALSE(result.saved);
    EXPECT_EQ(result.errorMessage, "The keychain refused the item.");
    EXPECT_EQ(note.title, "t") << "input stays after a failure";
    EXPECT_TRUE(vault.passwords.empty() && vault.apiKeys.empty() && vault.certificates.empty() &&
                vault.notes.empty() && vault.sshKeys.empty());
}

TEST(AddVaultItemForms, GeneratorUsesTheStoredSettingsWithTheLengthClamped) {
    const struct {
        AddPasswordFormModel::GeneratorSettings settings;
        std::size_t length;
        std::string_view pool;
    } cases[] = {
        {{}, 20, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^&*_+-=?"},
        {{.length = 8, .uppercase = false, .lowercase = false, .digits = true, .symbols = false},
         8,
         "0123456789"},
        {{.length = -5, .uppercase = false, .lowercase = true, .digits = false, .symbols = false},
         8,
         "abcdefghijklmnopqrstuvwxyz"},
        {{.length = 1000}, 64, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^&*_+-=?"},
        {{.length = 20, .uppercase = false, .lowercase = false, .digits = false, .symbols = false}, 0, ""},
    };
    for (const auto& c : cases) {
        AddPasswordFormModel form;
        form.name = "n";
        form.password = "typed before";
        form.generatePassword(c.settings);
        EXPECT_EQ(form.password.size(), c.length);
        EXPECT_TRUE(std::all_of(form.password.begin(), form.password.end(), [&](char ch) {
            return c.pool.find(ch) != std::string_view::npos;
        })) << form.password;
        EXPECT_TRUE(form.showPassword);
        EXPECT_EQ(form.canSave(), c.length > 0);
    }
}

TEST(AddVaultItemForms, SSHKeyTypeComesFromThePublicKeyAndAMismatchedFingerprintIsNamed) {
    // Public halves of keys made with ssh-keygen.
    const std::string ed25519 =
        "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl someone@host";
    const auto fingerprint = sshPublicKeyFingerprint(ed25519);
    ASSERT_TRUE(fingerprint);
    EXPECT_EQ(fingerprint->rfind("SHA256:", 0), 0U);
    EXPECT_EQ(fingerprint->find('='), std::string::npos);

    RecordingVaultItems vault;
    AddSSHKeyFormModel form;
    form.name = "deploy";
    form.comment = "someone@host";
    form.publicKey = ed25519;
    form.privateKey = "not even a key";
    form.fingerprint = "SHA256:typed";
    EXPECT_EQ(form.fingerprintProblem(), "This fingerprint does not match the public key.");
    form.fingerprint = *fingerprint;
    EXPECT_EQ(form.fingerprintProblem(), std::nullopt);
    form.publicKey = "no key at all";
    form.fingerprint = "anything";
    EXPECT_EQ(form.fingerprintProblem(), std::nullopt) << "only a readable key is checked";
    EXPECT_EQ(form.detectedKeyType(), SSHKeyType::ed25519);
    ASSERT_TRUE(form.save(vault, formsID, formsNow).saved);
    const auto& item = vault.sshKeys.at(0);
    EXPECT_EQ(std::string(item.publicKey.begin(), item.publicKey.end()), "no key at all");
    // Without a key reader nothing asks OpenSSH; the text still gets the
    // final line end OpenSSH's files have.
    EXPECT_EQ(bytesText(item.privateKey), "not even a key\n");
    EXPECT_EQ(item.approvalPolicy, SSHKeyApprovalPolicy::sessionBased);
    EXPECT_TRUE(item.boundHosts.empty());
}

} // namespace
} // namespace quorvel
