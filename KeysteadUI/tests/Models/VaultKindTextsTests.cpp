/*
 * A table holds one row of literal texts per vault kind, and a single test loops over it, asking
 * the detail pane, the list, the command generator, the path copy and the settings model for that
 * kind's words. Each answer is compared on its own, so a changed wording fails just the
 * expectation that covers it. A new kind needs a new row, because the table's size is checked
 * before the loop starts.
 */
#include "KeysteadUI/Settings/Models/SettingsWindowModel.hpp"
#include "KeysteadUI/VaultBrowser/Models/VaultListHeader.hpp"
#include "KeysteadUI/VaultBrowser/Models/VaultPathLines.hpp"
#include "KeysteadUI/VaultDetail/Models/VaultItemDetail.hpp"

#include "TestSupport/VaultList/FakeVaultRepository.hpp"

#include <gtest/gtest.h>

// The words each screen shows for one kind, written out per kind, so that a
// text taken from the kinds' description shows here when it changes.
namespace quorvel::vault_kind_texts_tests {
namespace {

using T = VaultItemType;

// The rows below fill these fields by position. Nearly all are strings, so two values in the wrong
// order would still compile and show up only as a failed comparison.
struct KindTexts {
    VaultItemType type;
    // The detail pane.
    std::string navigationTitle;
    std::string systemName;
    ColorToken color;
    std::string deleteTitle;
    std::string notFound;
    std::string revealShow;
    std::string revealHide;
    std::string copySecretLabel;
    // The list's heading and the command generator's word.
    std::string listTitle;
    // Not the same as the titles: the API key row has "apiKey" here, "API Key" in the pane and
    // "api-key" inside its reference.
    std::string generatorWord;
    // The reference a row copies for an item named "db".
    std::string reference;
    // The settings' import summaries and export file name.
    std::string importedOne;
    std::string importedTwo;
    std::string exportPrefix;
};

const std::vector<KindTexts> kindTexts = {
    {T::password, "Password", "key.fill", ColorToken::password, "Delete Password?", "Password item not found",
     "Show password", "Hide password", "Copy Password", "Passwords", "password",
     "quorvel://password/db/password", "Imported 1 password.", "Imported 2 passwords.",
     "quorvel-vault-passwords-backup"},
    {T::apiKey, "API Key", "key.horizontal.fill", ColorToken::apiKey, "Delete API Key?",
     "API key item not found", "Show API key", "Hide API key", "Copy API Key", "API Keys", "apiKey",
     "quorvel://api-key/db/key", "Imported 1 API key.", "Imported 2 API keys.",
     "quorvel-vault-api-keys-backup"},
    {T::certificate, "Certificate", "checkmark.seal.fill", ColorToken::certificate, "Delete Certificate?",
     "Certificate item not found", "", "", "Copy Certificate Data", "Certificates", "certificate",
     "quorvel://cert/db/certificate", "Imported 1 certificate.", "Imported 2 certificates.",
     "quorvel-vault-certificates-backup"},
    {T::secureNote, "Secure Note", "note.text", ColorToken::note, "Delete Secure Note?",
     "Note item not found", "Show content", "Hide content", "Copy Content", "Notes", "note",
     "quorvel://note/db/content", "Imported 1 secure note.", "Imported 2 secure notes.",
     "quorvel-vault-secure-notes-backup"},
    {T::sshKey, "SSH Key", "terminal", ColorToken::sshKey, "Delete SSH Key?", "SSH key item not found",
     "Show private key", "Hide private key", "Copy Private Key", "SSH Keys", "sshKey",
     "quorvel://ssh/db/privateKey", "Imported 1 SSH key.", "Imported 2 SSH keys.",
     "quorvel-vault-ssh-keys-backup"},
};

TEST(VaultKindTexts, EachScreenNamesEachKindInItsOwnWords) {
    // A kind added without a row stops the test here. Only the counts are compared, so each row
    // must name a different kind.
    ASSERT_EQ(kindTexts.size(), allVaultItemTypes.size());
    for (const auto& want : kindTexts) {
        // Puts the kind's title into every failure message of this round, since the expectations
        // below do not say which row they belong to.
        SCOPED_TRACE(want.navigationTitle);
        const auto detail = vaultDetailKindTexts(want.type);
        EXPECT_EQ(detail.navigationTitle, want.navigationTitle);
        EXPECT_EQ(detail.systemName, want.systemName);
        EXPECT_EQ(detail.color, want.color);
        EXPECT_EQ(detail.deleteTitle, want.deleteTitle);
        EXPECT_EQ(detail.notFound, want.notFound);
        EXPECT_EQ(detail.revealShow, want.revealShow);
        EXPECT_EQ(detail.revealHide, want.revealHide);
        EXPECT_EQ(detail.copySecretLabel, want.copySecretLabel);

        EXPECT_EQ(vaultKindTitle(want.type), want.listTitle);
        // The generator must return exactly one word; a list that also held other kinds would
        // fail.
        EXPECT_EQ(commandGeneratorForFolder("Team", want.type).itemTypes, std::vector{want.generatorWord});
        EXPECT_EQ(vaultItemPathLine(testing::makeVaultItem(want.type, "db"), QuorvelPathCopyFormat::uri),
                  want.reference);

        // Counts 1 and 2 sit on either side of the plural: "Imported 1 password." and "Imported 2
        // passwords."
        EXPECT_EQ(SettingsWindowModel::vaultImportSummary(SettingsVaultKind(want.type), 1), want.importedOne);
        EXPECT_EQ(SettingsWindowModel::vaultImportSummary(SettingsVaultKind(want.type), 2), want.importedTwo);
        EXPECT_EQ(SettingsWindowModel::exportFileNamePrefix(want.type, false), want.exportPrefix);
    }
}

} // namespace
} // namespace quorvel::vault_kind_texts_tests
