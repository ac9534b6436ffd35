/*
 * Drives the add and edit sheets for vault items through their real widgets and checks what ends
 * up in an in-memory vault. Each test calls widgetApplication first, builds a fixture, opens a
 * sheet on its dependencies, finds inputs by accessible name or caption, types and clicks, then
 * reads the item vectors in fixture.vault. Reading a key or a stored secret is awaited with
 * waitUntil before the test relies on the filled field. The fixture must outlive the sheets,
 * because the passphrase callback it hands out points back into it.
 */
#include "KeysteadUI/Kit/Widgets/KitControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"
#include "KeysteadUI/VaultEditing/Widgets/AddVaultItemSheet.hpp"
#include "KeysteadUI/VaultEditing/Widgets/EditVaultItemSheet.hpp"

#include "TestSupport/AccountList/RecordingVaultItems.hpp"
#include "WidgetTestSupport.hpp"

#include "Platform/Process/Process.hpp"

#include <QAbstractButton>
#include <QDateEdit>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::RecordingVaultItems;
using testing::waitUntil;
using testing::widgetApplication;

// Holds what a sheet works with and what a test inspects afterwards. The callback in dependencies
// captures this, so a fixture must stay at its address while a sheet that uses it exists.
struct AddSheetFixture {
    RecordingVaultItems vault;
    SSHPrivateKeyReader reader;
    // Scripted answers to passphrase prompts, used front first, one per prompt. Once the list is
    // empty a prompt gets nullopt, so an empty list also proves that every scripted answer was
    // asked for.
    std::vector<std::optional<std::string>> passphrases;
    VaultEditingDependencies dependencies() {
        // The clock is pinned to one instant, so the sheets see the same time on every run.
        return {
            .vault = vault,
            .now = [] { return platform::dateFromSecondsSince1970(1'800'000'000); },
            .generatorSettings = [] { return AddPasswordFormModel::GeneratorSettings{}; },
            .keyReader = reader,
            .askPassphrase =
                [this](QWidget*, const std::optional<std::string>&) {
                    // Copies the front entry out before the erase below, which would otherwise
                    // destroy the string being returned.
                    auto next = passphrases.empty() ? std::nullopt : passphrases.front();
                    if (!passphrases.empty()) {
                        passphrases.erase(passphrases.begin());
                    }
                    return next;
                },
        };
    }
};

// Searches all descendants and returns the first of type Widget whose accessible name matches
// exactly, or null. The type is part of the match: a name carried by a QPlainTextEdit gives null
// when looked up as a QLineEdit. A button that renames itself when clicked has to be looked up
// again under its new name.
template <class Widget>
Widget* named(QWidget* form, const char* accessibleName) {
    for (auto* widget : form->findChildren<Widget*>()) {
        if (widget->accessibleName() == QString::fromUtf8(accessibleName)) {
            return widget;
        }
    }
    return nullptr;
}

// Finds the button by object name, so it works for each kind of form whatever the caption says.
// Returns null if the form has no such button.
QPushButton* saveButtonOf(QWidget* form) {
    return form->findChild<QPushButton*>(QStringLiteral("primaryFormButton"));
}

// Opens the sheet on one kind, fills in the password form, switches away and back, and saves. The
// folder passed to the constructor is expected in the form's Folder Path and in the saved item.
TEST(AddVaultItemSheet, KindsSwitchWithoutLosingInputAndAPasswordSaves) {
    widgetApplication();
    AddSheetFixture fixture;
    AddVaultItemSheet sheet(fixture.dependencies(), VaultItemType::apiKey, std::string("Team"));
    EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Add to Vault"));
    EXPECT_EQ(sheet.size(), QSize(720, 720));
    EXPECT_EQ(sheet.selectedType(), VaultItemType::apiKey);
    QStringList labels;
    // Being checkable separates the kind switches from action buttons such as Save. The labels are
    // compared in child order, so the order of the kinds is tested too.
    for (auto* button : sheet.findChildren<QPushButton*>()) {
        if (button->isCheckable()) {
            labels << button->text();
        }
    }
    EXPECT_EQ(labels, (QStringList{"Passwords", "API Keys", "Certificates", "Notes", "SSH Keys"}));
    // A widget reports itself visible only when its window is shown, so this must come before the
    // isVisible checks.
    sheet.show();

    // The form already exists while another kind is selected, and the same pointer stays in use
    // across every switch below. That is what lets typed input survive.
    auto* form = sheet.form(VaultItemType::password);
    EXPECT_FALSE(form->isVisible());
    sheet.selectType(VaultItemType::password);
    EXPECT_TRUE(form->isVisible());
    auto* save = saveButtonOf(form);
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->text(), QStringLiteral("Save Password"));
    EXPECT_FALSE(save->isEnabled());
    QTest::keyClicks(named<QLineEdit>(form, "Name"), "GitHub");
    named<QLineEdit>(form, "Password")->setText(QStringLiteral("hunter2 "));
    EXPECT_TRUE(save->isEnabled());
    EXPECT_EQ(named<QLineEdit>(form, "Password")->echoMode(), QLineEdit::Password);
    // The eye shows what pressing it does: "eye" while the secret is hidden,
    // "eye.slash" while it shows.
    const auto eyeSymbol = [form](const char* name) {
        // A failed lookup or cast yields a message instead of a null dereference, so the
        // comparison fails with the missing button's name in its output.
        auto* eye = dynamic_cast<HoverGlassButton*>(named<QAbstractButton>(form, name));
        return eye != nullptr ? eye->systemName() : std::string("no button named ") + name;
    };
    EXPECT_EQ(eyeSymbol("Show password"), "eye");
    // The click changes the button's accessible name from "Show password" to "Hide password",
    // which is why the next lookups use the other name.
    named<QAbstractButton>(form, "Show password")->click();
    EXPECT_EQ(named<QLineEdit>(form, "Password")->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(eyeSymbol("Hide password"), "eye.slash");
    named<QAbstractButton>(form, "Hide password")->click();
    // Found by caption and then cast to KitButton, because the symbol name checked below is not
    // part of QPushButton.
    KitButton* generate = nullptr;
    for (auto* button : form->findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("Generate Strong Password")) {
            generate = dynamic_cast<KitButton*>(button);
        }
    }
    ASSERT_NE(generate, nullptr);
    EXPECT_EQ(generate->systemName(), "wand.and.stars");
    generate->click();
    EXPECT_EQ(named<QLineEdit>(form, "Password")->text().size(), 20) << "the generator's default length";
    EXPECT_EQ(eyeSymbol("Hide password"), "eye.slash") << "a generated password is shown";
    named<QLineEdit>(form, "Password")->setText(QStringLiteral("hunter2 "));

    // A round trip through another kind; the name typed earlier and the preset folder must still
    // be there afterwards.
    sheet.selectType(VaultItemType::secureNote);
    sheet.selectType(VaultItemType::password);
    EXPECT_EQ(named<QLineEdit>(form, "Name")->text(), QStringLiteral("GitHub"));
    EXPECT_EQ(named<QLineEdit>(form, "Folder Path")->text(), QStringLiteral("Team"));
    auto* tags = named<QLineEdit>(form, "Tags");
    ASSERT_NE(tags, nullptr);
    QTest::keyClicks(tags, "prod, Dev,,PROD ");
    EXPECT_EQ(tags->text(), QStringLiteral("prod, Dev,,PROD ")) << "the text stays as typed";
    save->click();
    ASSERT_EQ(fixture.vault.passwords.size(), 1U);
    EXPECT_EQ(fixture.vault.passwords[0].name, "GitHub");
    EXPECT_EQ(fixture.vault.passwords[0].common.folderPath, "Team");
    // The typed text is turned into a list only in the saved item. "prod, Dev,,PROD " splits into
    // prod, Dev, an empty piece and PROD; the empty piece is dropped, PROD counts as a repeat of
    // prod, and the sorted result is Dev, prod.
    EXPECT_EQ(fixture.vault.passwords[0].common.environments, (std::vector<std::string>{"Dev", "prod"}));
    EXPECT_EQ(sheet.result(), QDialog::Accepted) << "a save closes the sheet";
}

// Makes a real passphrase-protected key with ssh-keygen, pastes it into the form and checks which
// fields are filled from it. The test then covers when Save becomes available and how a foreign
// fingerprint is treated.
TEST(AddVaultItemSheet, APastedEncryptedKeyIsReadAfterItsPassphraseAndSaved) {
    widgetApplication();
    // The process id in the name keeps test processes that run at the same time out of each
    // other's folder.
    const fs::path folder = fs::temp_directory_path() / ("add-sheet-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path key = folder / "id_rsa";
    std::error_code error;
    // With -m PEM the private key is written in a format without a comment, so the "ci" given to
    // -C reaches only the .pub file. The -N argument is the passphrase that the second scripted
    // answer must match.
    const auto made = platform::runProcess({.executable = "/usr/bin/ssh-keygen",
                                            .arguments = {"-t", "rsa", "-b", "2048", "-m", "PEM", "-q", "-N",
                                                          "pw-for-ci", "-C", "ci", "-f", key.string()}},
                                           {}, error);
    ASSERT_TRUE(made && made->termination.succeeded()) << (made ? made->standardError : error.message());
    std::stringstream privateKey, publicKey;
    privateKey << std::ifstream(key).rdbuf();
    publicKey << std::ifstream(fs::path(key.string() + ".pub")).rdbuf();

    AddSheetFixture fixture;
    // The wrong answer comes first, so the key can be read only if the form prompts a second time.
    fixture.passphrases = {std::string("wrong"), std::string("pw-for-ci")};
    AddVaultItemSheet sheet(fixture.dependencies(), VaultItemType::sshKey, std::nullopt);
    sheet.show();
    auto* form = sheet.form(VaultItemType::sshKey);
    QTest::keyClicks(named<QLineEdit>(form, "Name"), "deploy");
    named<QPlainTextEdit>(form, "Private Key")->setPlainText(QString::fromStdString(privateKey.str()));
    auto* fingerprint = named<QLineEdit>(form, "Fingerprint");
    // The key is read after the paste returns, so the test waits for the fingerprint to appear
    // before checking the other derived fields.
    ASSERT_TRUE(waitUntil([&] { return !fingerprint->text().isEmpty(); }));
    EXPECT_TRUE(fixture.passphrases.empty()) << "asked again after the wrong passphrase";
    // The .pub line has the form "ssh-rsa <base64> ci" plus a newline. Cutting at the last space
    // leaves "ssh-rsa <base64>", and the newline goes away with the comment.
    const std::string blob = publicKey.str().substr(0, publicKey.str().rfind(' '));
    EXPECT_EQ(named<QPlainTextEdit>(form, "Public Key")->toPlainText().toStdString(), blob);
    EXPECT_EQ(named<QLineEdit>(form, "Comment")->text(), QString()) << "a PEM key carries no comment";
    auto* save = saveButtonOf(form);
    // The name and both keys are filled in at this point but Comment is empty. Typing "ci" next is
    // what allows Save to be enabled further down.
    EXPECT_FALSE(save->isEnabled());
    QTest::keyClicks(named<QLineEdit>(form, "Comment"), "ci");
    auto* problem = form->findChild<QWidget*>(QStringLiteral("fingerprintProblem"));
    EXPECT_FALSE(problem->isVisible());
    fingerprint->setText(QStringLiteral("SHA256:other"));
    EXPECT_TRUE(problem->isVisible()) << "a fingerprint not of the key is named";
    EXPECT_TRUE(save->isEnabled()) << "but saving stays allowed";
    // Puts back the fingerprint computed from the public key, so the item is saved with a matching
    // one.
    fingerprint->setText(QString::fromStdString(*sshPublicKeyFingerprint(blob)));
    save->click();
    ASSERT_EQ(fixture.vault.sshKeys.size(), 1U);
    // No type was entered by hand; rsa2048 follows from the -b 2048 key that was pasted.
    EXPECT_EQ(fixture.vault.sshKeys[0].keyType, SSHKeyType::rsa2048);
    fs::remove_all(folder);
}

// The named inputs under `root`, in the order Tab visits them.
QStringList namedInputsInTabOrder(QWidget* root) {
    // The focus chain is a ring through the whole window, so the walk starts at root and ends on
    // returning to it. The body must run before the test, since at begins as root. Inputs outside
    // root are skipped, as are unnamed ones such as the line edit inside a QDateEdit. Hidden
    // inputs count, so a masked field or a form that was never shown is still listed.
    QStringList names;
    QWidget* at = root;
    do {
        at = at->nextInFocusChain();
        const bool isInput = qobject_cast<QLineEdit*>(at) != nullptr ||
                             qobject_cast<QPlainTextEdit*>(at) != nullptr ||
                             qobject_cast<QDateEdit*>(at) != nullptr;
        if (isInput && root->isAncestorOf(at) && !at->accessibleName().isEmpty()) {
            names << at->accessibleName();
        }
    } while (at != root);
    return names;
}

// Matches the caption exactly and returns the first hit, or null when no button has that text.
QPushButton* buttonTitled(QWidget* root, const QString& title) {
    for (auto* button : root->findChildren<QPushButton*>()) {
        if (button->text() == title) {
            return button;
        }
    }
    return nullptr;
}

// Edits a stored SSH key from a list entry that lacks the private key, then checks field order,
// masking, tag handling and the entry written back to the vault.
TEST(EditVaultItemSheet, TheSSHKeySheetReadsItsKeyMaskedAndSavesItBack) {
    widgetApplication();
    AddSheetFixture fixture;
    const std::string publicKey = "ssh-ed25519 AAAA me@host";
    // The stored type is rsa3072 although the public key text begins with ssh-ed25519. The check
    // after saving therefore shows that the type is carried over and not derived again from that
    // text.
    const SSHKeyItem stored(
        platform::Uuid::random(),
        {.name = "deploy",
         .publicKey = std::vector<std::uint8_t>(publicKey.begin(), publicKey.end()),
         .privateKey = platform::SecretBytes(std::string("PRIVATE\n")),
         .comment = "me@host",
         .fingerprint = "SHA256:x",
         .keyType = SSHKeyType::rsa3072,
         .common = {.createdAt = {}, .modifiedAt = {}, .environments = {"Staging", "dev"}}});
    fixture.vault.sshKeys.push_back(stored);
    SSHKeyItem listed = stored;
    // The sheet is given a copy with an empty private key, so "PRIVATE" can reach the editor only
    // by being read from the vault.
    listed.privateKey = platform::SecretBytes();
    int saves = 0;
    // Declared after the fixture and the counter, so it is destroyed before both of them.
    QWidget window;
    auto* sheet = presentEditVaultItemSheet(
        fixture.dependencies(), listed, [&] { ++saves; }, &window);
    EXPECT_EQ(sheet->size(), QSize(720, 720));
    const QStringList fields{"Name",       "Comment",     "Fingerprint", "Folder Path",
                             "Public Key", "Private Key", "Tags"};
    EXPECT_EQ(namedInputsInTabOrder(sheet), fields);
    AddVaultItemSheet add(fixture.dependencies(), VaultItemType::sshKey, std::nullopt);
    // The add form must list its inputs in the same order as the edit sheet.
    EXPECT_EQ(namedInputsInTabOrder(add.form(VaultItemType::sshKey)), fields);
    auto* privateKey = named<QPlainTextEdit>(sheet, "Private Key");
    ASSERT_TRUE(waitUntil([&] { return privateKey->toPlainText() == QStringLiteral("PRIVATE\n"); }));
    EXPECT_FALSE(privateKey->isVisible()) << "the stored key opens masked";
    named<QAbstractButton>(sheet, "Show private key")->click();
    EXPECT_TRUE(privateKey->isVisible());
    named<QLineEdit>(sheet, "Name")->setText(QStringLiteral("renamed"));
    auto* tags = named<QLineEdit>(sheet, "Tags");
    ASSERT_NE(tags, nullptr);
    // The item was stored as Staging, dev but is displayed as dev, Staging. The order ignores
    // case; plain byte order would put the capital S first.
    EXPECT_EQ(tags->text(), QStringLiteral("dev, Staging"));
    tags->clear();
    QTest::keyClicks(tags, "Prod, all");
    QPushButton* confirm = nullptr;
    for (auto* button : sheet->findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("Save")) {
            confirm = button;
        }
    }
    ASSERT_NE(confirm, nullptr);
    EXPECT_TRUE(confirm->isEnabled());
    confirm->click();
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(fixture.vault.sshKeys.at(0).name, "renamed");
    EXPECT_EQ(fixture.vault.sshKeys.at(0).keyType, SSHKeyType::rsa3072);
    // The field held "Prod, all". The entry all covers every environment, so Prod is dropped and
    // the one remaining value is spelled "All".
    EXPECT_EQ(fixture.vault.sshKeys.at(0).common.environments, std::vector<std::string>{"All"});
}

// Return in the environments' Tags field finishes the list and saves
// nothing, in the add sheet and in the edit sheet whose Save is the default
// button; Escape closes either sheet without saving.
TEST(EditVaultItemSheet, ReturnInTheTagsFieldSavesNothingAndEscapeCloses) {
    widgetApplication();
    // Pairs a label with a function that opens one of the two sheets, so the same key presses run
    // against both. The counter is passed by reference because only the edit sheet reports saves
    // through a callback.
    struct Case {
        const char* name;
        std::function<QDialog*(AddSheetFixture&, QWidget&, int&)> open;
    };
    const std::vector<Case> cases = {
        {"add",
         [](AddSheetFixture& fixture, QWidget& window, int&) -> QDialog* {
             auto* sheet = new AddVaultItemSheet(fixture.dependencies(), VaultItemType::password,
                                                 std::nullopt, &window);
             sheet->setAttribute(Qt::WA_DeleteOnClose);
             return sheet;
         }},
        {"edit",
         [](AddSheetFixture& fixture, QWidget& window, int& saves) -> QDialog* {
             // The entry already has a name, so the loop types "db" only into the empty add form.
             const PasswordItem stored(platform::Uuid::random(),
                                       {.name = "db", .password = platform::SecretBytes(std::string("pw"))});
             fixture.vault.passwords.push_back(stored);
             return presentEditVaultItemSheet(
                 fixture.dependencies(), stored, [&saves] { ++saves; }, &window);
         }},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        AddSheetFixture fixture;
        QWidget window;
        window.show();
        int saves = 0;
        // A sheet that deletes itself on closing turns this pointer null, which keeps the checks
        // after Escape and the final delete valid.
        QPointer<QDialog> sheet = each.open(fixture, window, saves);
        sheet->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        if (auto* name = named<QLineEdit>(sheet, "Name"); name != nullptr && name->text().isEmpty()) {
            QTest::keyClicks(name, "db");
        }
        auto* tags = named<QLineEdit>(sheet, "Tags");
        ASSERT_NE(tags, nullptr);
        tags->setFocus();
        QTest::keyClicks(tags, "prod, staging");
        QTest::keyClick(tags, Qt::Key_Return);
        EXPECT_EQ(saves, 0);
        // The edit case starts with the one entry its open function stored, and the add case
        // starts with none. Either count stays the same unless something was saved.
        EXPECT_EQ(fixture.vault.passwords.size(), each.name == std::string("edit") ? 1u : 0u);
        // Return must not have closed the sheet. Stopping here on failure also keeps tags, a child
        // of the sheet, from being used after it is gone.
        ASSERT_TRUE(sheet);
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(tags->text(), QStringLiteral("prod, staging"));
        QTest::keyClick(tags, Qt::Key_Escape);
        EXPECT_TRUE(!sheet || !sheet->isVisible());
        EXPECT_EQ(saves, 0);
        EXPECT_EQ(fixture.vault.passwords.size(), each.name == std::string("edit") ? 1u : 0u);
        if (each.name == std::string("edit")) {
            // The typed "prod, staging" was discarded on Escape, so the stored entry still has no
            // environments.
            EXPECT_EQ(fixture.vault.passwords.at(0).common.environments, std::vector<std::string>{});
        }
        // Does nothing if closing already deleted the sheet, because the pointer is then null.
        delete sheet;
    }
}

// The kinds whose sheets their description lays out: each sheet shows the
// fields in the same order, the edit sheet reads the stored secret into its
// field and writes an edited one back.
TEST(EditVaultItemSheet, TheDescribedKindsShowTheirFieldsInOrderAndSaveAnEditedSecret) {
    widgetApplication();
    const platform::Uuid id = platform::Uuid::random();
    const auto old = platform::SecretBytes(std::string_view("old"));
    struct Case {
        VaultItemType type;
        // As the list holds it: without its secret.
        VaultItemEditTarget listed;
        // Leaves out Tags, which the comparisons below append because it comes last for each kind
        // here.
        QStringList fields;
        const char* secretField;
    };
    const std::vector<Case> cases{
        {VaultItemType::password,
         PasswordItem(id, {.name = "GitHub", .username = "me"}),
         {"Name", "Username or Email", "Password", "Website URL", "Notes", "Folder Path", "Expiry Date"},
         "Password"},
        {VaultItemType::apiKey,
         APIKeyItem(id, {.name = "Stripe"}),
         {"Name", "API Key", "Website URL", "Notes", "Folder Path", "Expiry Date"},
         "API Key"},
        {VaultItemType::certificate,
         CertificateItem(id, {.name = "TLS"}),
         {"Name", "Issuer (optional)", "Subject (optional)", "Expires", "Certificate Data (PEM format)",
          "Notes", "Folder Path"},
         "Certificate Data (PEM format)"},
        {VaultItemType::secureNote,
         SecureNoteItem(id, {.title = "Plan"}),
         {"Title", "Content", "Folder Path"},
         "Content"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(std::string(vaultItemKind(each.type).kindLabel));
        AddSheetFixture fixture;
        AddVaultItemSheet add(fixture.dependencies(), each.type, std::nullopt);
        EXPECT_EQ(namedInputsInTabOrder(add.form(each.type)), each.fields + QStringList{"Tags"});

        // The visitor takes its argument by value, so the secret goes into the copy stored in the
        // vault while each.listed stays without one. The branches are chosen at compile time
        // because each item type names its secret member differently.
        std::visit(
            [&](auto stored) {
                using Item = decltype(stored);
                if constexpr (std::is_same_v<Item, PasswordItem>) {
                    stored.password = old;
                    fixture.vault.passwords.push_back(stored);
                } else if constexpr (std::is_same_v<Item, APIKeyItem>) {
                    stored.key = old;
                    fixture.vault.apiKeys.push_back(stored);
                } else if constexpr (std::is_same_v<Item, CertificateItem>) {
                    stored.certificateData = old;
                    fixture.vault.certificates.push_back(stored);
                } else if constexpr (std::is_same_v<Item, SecureNoteItem>) {
                    stored.content = old;
                    fixture.vault.notes.push_back(stored);
                }
            },
            each.listed);
        QWidget window;
        auto* sheet = presentEditVaultItemSheet(
            fixture.dependencies(), each.listed, [] {}, &window);
        EXPECT_EQ(namedInputsInTabOrder(sheet), each.fields + QStringList{"Tags"});
        // A secret sits in a line edit or in a plain text editor, depending on the kind. The
        // lookup of the wrong type returns null, and the steps below use whichever one was found.
        auto* line = named<QLineEdit>(sheet, each.secretField);
        auto* text = named<QPlainTextEdit>(sheet, each.secretField);
        const auto shown = [&] { return line != nullptr ? line->text() : text->toPlainText(); };
        // Waiting here also means that the edit below replaces a value that has already been
        // loaded.
        ASSERT_TRUE(waitUntil([&] { return shown() == QStringLiteral("old"); }))
            << "the sheet reads the secret";
        if (text != nullptr) {
            // PEM is code and monospaced; a note is prose in the editor's own font.
            EXPECT_EQ(text->font() == QPlainTextEdit().font(), each.type == VaultItemType::secureNote);
        }
        if (line != nullptr) {
            line->setText(QStringLiteral("new"));
        } else {
            text->setPlainText(QStringLiteral("new"));
        }
        buttonTitled(sheet, QStringLiteral("Save"))->click();
        // Reads the vault at the time of the call, so it has to run after Save. The default branch
        // stands for the secure note, the one kind in the table without its own case.
        const auto secret = [&]() -> std::string {
            switch (each.type) {
            case VaultItemType::password:
                return std::string(fixture.vault.passwords.at(0).password.view());
            case VaultItemType::apiKey:
                return std::string(fixture.vault.apiKeys.at(0).key.view());
            case VaultItemType::certificate:
                return std::string(fixture.vault.certificates.at(0).certificateData.view());
            default:
                return std::string(fixture.vault.notes.at(0).content.view());
            }
        };
        EXPECT_EQ(secret(), "new");
    }
}

} // namespace
} // namespace quorvel
