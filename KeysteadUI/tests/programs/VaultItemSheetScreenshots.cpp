// The pictures of the add sheet's five forms and of the five edit sheets for
// docs/screenshots, filled as a person would fill them, on an X server.
//
//   quorvel-vault-item-screenshots <folder> [<private key file>]

#include "KeysteadUI/VaultEditing/Widgets/AddVaultItemSheet.hpp"
#include "KeysteadUI/VaultEditing/Widgets/EditVaultItemSheet.hpp"

#include "TestSupport/AccountList/RecordingVaultItems.hpp"

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

using namespace quorvel;

void settle(int rounds = 8) {
    for (int round = 0; round < rounds; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

bool save(QWidget& widget, const std::filesystem::path& folder, const std::string& name) {
    settle();
    const auto path = folder / (name + ".png");
    if (!widget.grab().save(QString::fromStdString(path.string()))) {
        std::cerr << "could not write " << path << "\n";
        return false;
    }
    return true;
}

template <class Widget>
Widget* named(QWidget* form, const char* accessibleName) {
    for (auto* widget : form->findChildren<Widget*>()) {
        if (widget->accessibleName() == QString::fromUtf8(accessibleName)) {
            return widget;
        }
    }
    return nullptr;
}

void type(QWidget* form, const char* field, const char* text) {
    if (auto* line = named<QLineEdit>(form, field)) {
        line->setText(QString::fromUtf8(text));
    } else if (auto* editor = named<QPlainTextEdit>(form, field)) {
        editor->setPlainText(QString::fromUtf8(text));
    }
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::cerr << "usage: quorvel-vault-item-screenshots <folder> [<private key file>]\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::string privateKey = "-----BEGIN OPENSSH PRIVATE KEY-----\n…\n-----END OPENSSH PRIVATE KEY-----\n";
    if (argc > 2) {
        std::stringstream text;
        text << std::ifstream(argv[2]).rdbuf();
        privateKey = text.str();
    }
    testing::RecordingVaultItems vault;
    SSHPrivateKeyReader reader;
    const auto now = platform::dateFromSecondsSince1970(1'767'614'410);
    VaultEditingDependencies dependencies{
        .vault = vault,
        .now = [now] { return now; },
        .generatorSettings = [] { return AddPasswordFormModel::GeneratorSettings{}; },
        .keyReader = reader,
        .askPassphrase = [](QWidget*,
                            const std::optional<std::string>&) { return std::optional<std::string>(); },
    };
    bool ok = true;

    AddVaultItemSheet sheet(dependencies, VaultItemType::password, std::string("Team/Web"));
    sheet.show();
    auto* password = sheet.form(VaultItemType::password);
    type(password, "Name", "GitHub");
    type(password, "Username or Email", "octocat@example.com");
    type(password, "Password", "correct-horse-battery");
    ok &= save(sheet, folder, "vault-add-password-light");
    sheet.selectType(VaultItemType::apiKey);
    auto* apiKey = sheet.form(VaultItemType::apiKey);
    type(apiKey, "Name", "Stripe");
    type(apiKey, "API Key", "sk_live_51Hx");
    ok &= save(sheet, folder, "vault-add-api-key-light");
    sheet.selectType(VaultItemType::certificate);
    auto* certificate = sheet.form(VaultItemType::certificate);
    type(certificate, "Name", "api.example.com");
    type(certificate, "Certificate Data (PEM format)",
         "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU…\n-----END CERTIFICATE-----");
    ok &= save(sheet, folder, "vault-add-certificate-light");
    sheet.selectType(VaultItemType::secureNote);
    auto* note = sheet.form(VaultItemType::secureNote);
    type(note, "Title", "Recovery codes");
    type(note, "Content", "1. 4821-1120\n2. 9932-0071");
    ok &= save(sheet, folder, "vault-add-note-light");
    sheet.selectType(VaultItemType::sshKey);
    auto* sshKey = sheet.form(VaultItemType::sshKey);
    type(sshKey, "Name", "CI deploy key");
    type(sshKey, "Private Key", privateKey.c_str());
    // The key is read once typing stops.
    QEventLoop wait;
    QTimer::singleShot(900, &wait, &QEventLoop::quit);
    wait.exec();
    ok &= save(sheet, folder, "vault-add-ssh-key-light");
    sheet.hide();

    const auto common = VaultItemCommon{.folderPath = "Team", .createdAt = now, .modifiedAt = now};
    vault.passwords.push_back(PasswordItem(platform::Uuid::random(),
                                           {.name = "GitHub",
                                            .username = "octocat@example.com",
                                            .password = platform::SecretBytes(std::string("hunter2-hunter2")),
                                            .website = "github.com",
                                            .common = common}));
    vault.apiKeys.push_back(
        APIKeyItem(platform::Uuid::random(), {.name = "Stripe",
                                              .key = platform::SecretBytes(std::string("sk_live")),
                                              .expiresAt = now + std::chrono::hours(24 * 30),
                                              .common = common}));
    vault.certificates.push_back(CertificateItem(
        platform::Uuid::random(),
        {.name = "api.example.com",
         .certificateData = platform::SecretBytes(std::string("-----BEGIN CERTIFICATE-----\nMIIB…\n")),
         .issuer = "Example CA",
         .common = common}));
    vault.notes.push_back(SecureNoteItem(platform::Uuid::random(),
                                         {.title = "Recovery codes",
                                          .content = platform::SecretBytes(std::string("1. 4821-1120")),
                                          .common = common}));
    const std::string publicKey =
        "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl";
    vault.sshKeys.push_back(SSHKeyItem(
        platform::Uuid::random(), {.name = "CI deploy key",
                                   .publicKey = std::vector<std::uint8_t>(publicKey.begin(), publicKey.end()),
                                   .privateKey = platform::SecretBytes(privateKey),
                                   .comment = "deploy@ci",
                                   .fingerprint = "SHA256:…",
                                   .common = common}));
    QWidget window;
    window.resize(900, 800);
    window.show();
    const std::pair<VaultItemEditTarget, const char*> edits[] = {
        {vault.passwords[0], "vault-edit-password-light"},
        {vault.apiKeys[0], "vault-edit-api-key-light"},
        {vault.certificates[0], "vault-edit-certificate-light"},
        {vault.notes[0], "vault-edit-note-light"},
        {vault.sshKeys[0], "vault-edit-ssh-key-light"},
    };
    for (const auto& [item, name] : edits) {
        auto* edit = presentEditVaultItemSheet(dependencies, item, {}, &window);
        ok &= save(*edit, folder, name);
        edit->close();
    }
    return ok ? 0 : 1;
}
