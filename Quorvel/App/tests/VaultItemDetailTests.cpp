// The detail panes of the five kinds over the real vault repository of the
// test's home: what each pane loads and shows, the reveal and copy rules of
// its secret, the stale and vanished items, deleting and converting, and the
// pane's widgets drawn offscreen with the usage strip read from an audit log
// the bridge's own logger wrote.

#include "Quorvel/App/AppVaultItemSaving.hpp"
#include "Quorvel/App/VaultDetailSourceAdapter.hpp"

#include "KeysteadUI/Kit/Widgets/KitControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"
#include "KeysteadUI/VaultBrowser/Widgets/VaultBrowserControls.hpp"
#include "KeysteadUI/VaultDetail/Widgets/VaultItemDetailPane.hpp"

#include "KeysteadBridge/Audit/BridgeAuditLogger.hpp"

#include "TestSupport/Vault/VaultRepositoryTestSupport.hpp"

#include "Platform/Files/Paths.hpp"
#include "Quorvel/App/tests/SheetTestSupport.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;
namespace fs = std::filesystem;

bool detailServeUntil(const std::function<bool()>& done, std::chrono::milliseconds patience = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

struct DetailRecordingClipboard final : ClipboardWriting {
    std::vector<std::pair<std::string, bool>> copies;
    void copy(const std::string& text, bool sensitive) override { copies.emplace_back(text, sensitive); }
};

// A self-signed certificate as OpenSSL's tool writes it.
std::string detailOpensslCertificate() {
    const auto folder = platform::paths::temporaryDirectory() / "detail-cert";
    fs::create_directories(folder);
    const auto command =
        "cd '" + folder.string() +
        "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 30 "
        "-subj '/CN=intranet.example.com/O=Example' 2>/dev/null";
    if (std::system(command.c_str()) != 0) {
        return {};
    }
    std::ifstream in(folder / "cert.pem");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class VaultItemDetail : public VaultRepositoryFixture {
protected:
    void SetUp() override { repository_->reload(); }

    VaultListItem listed(VaultItemType type, const platform::Uuid& id) {
        for (auto& item : source.items(type)) {
            if (item.id == id) {
                return item;
            }
        }
        ADD_FAILURE() << "not listed";
        return {};
    }

    std::unique_ptr<VaultItemDetailModel> pane(VaultItemType type, const platform::Uuid& id,
                                               bool embedded = true) {
        repository_->reload();
        auto model = std::make_unique<VaultItemDetailModel>(
            VaultItemDetailModel::Collaborators{source, clipboard, [] { return kT0 + 1h; },
                                                QuorvelCommandMachineIdentity{"m-1", "here"}},
            listed(type, id), embedded);
        model->onDeleted = [this] { ++deleted; };
        model->dismiss = [this] { ++dismissed; };
        return model;
    }

    // Loads the pane's item, serving the main thread until the read is in.
    void loaded(VaultItemDetailModel& model) {
        model.load();
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (model.loader().isLoading() && std::chrono::steady_clock::now() < deadline) {
            if (executor_.runPending() == 0) {
                std::this_thread::sleep_for(1ms);
            }
        }
        EXPECT_FALSE(model.loader().isLoading()) << "the read never came in";
    }

    VaultDetailSourceAdapter source{*repository_, local_};
    DetailRecordingClipboard clipboard;
    int deleted = 0;
    int dismissed = 0;
};

TEST_F(VaultItemDetail, EachKindLoadsItsItemMaskedAndRevealsItOnRequest) {
    repository_->addPassword(passwordItem(1, "GitHub"));
    repository_->addAPIKey(apiKeyItem(2, "Stripe"));
    repository_->addNote(noteItem(3, "Recovery"));
    repository_->addSSHKey(sshKeyItem(4, "deploy"));
    repository_->addCertificate(certificateItem(5, "tls"));
    struct Case {
        VaultItemType type;
        int n;
        std::string title;
        std::string mask;
        std::string revealed;
    };
    const std::vector<Case> cases{
        {VaultItemType::password, 1, "GitHub", vaultDetailMask(VaultItemType::password), "pw-secret-1"},
        {VaultItemType::apiKey, 2, "Stripe", vaultDetailMask(VaultItemType::apiKey), "key-secret-2"},
        {VaultItemType::secureNote, 3, "Recovery", vaultDetailMask(VaultItemType::secureNote),
         "note-secret-3"},
        {VaultItemType::sshKey, 4, "deploy", vaultDetailMask(VaultItemType::sshKey), "sshpriv-secret-4"},
        {VaultItemType::certificate, 5, "tls", "", ""},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.title);
        auto model = pane(each.type, uuid(each.n));
        // Before the first load: the listed name, nothing to edit or delete.
        EXPECT_TRUE(model->showsSkeleton());
        EXPECT_EQ(model->header().title, each.title);
        EXPECT_TRUE(model->header().editDisabled);
        EXPECT_TRUE(model->header().deleteDisabled);
        loaded(*model);
        ASSERT_TRUE(model->showsContent());
        EXPECT_FALSE(model->errorBlock());
        EXPECT_FALSE(model->header().editDisabled);
        EXPECT_FALSE(model->header().deleteDisabled);
        EXPECT_EQ(model->header().onConvertToAPIKey != nullptr, each.type == VaultItemType::password);
        EXPECT_EQ(model->shownSecret(), each.mask);
        model->toggleReveal();
        EXPECT_EQ(model->shownSecret(), each.revealed);
        // A reload keeps what is revealed.
        loaded(*model);
        EXPECT_EQ(model->shownSecret(), each.revealed);
        model->toggleReveal();
        EXPECT_EQ(model->shownSecret(), each.mask);
        const auto card = model->accessCard();
        ASSERT_TRUE(card);
        EXPECT_EQ(card->commandRequest.itemTypes, std::vector{commandItemType(each.type)});
        EXPECT_EQ(card->commandRequest.scope.itemName, each.title);
    }
    EXPECT_EQ(vaultDetailMask(VaultItemType::password), "••••••••••••••••");
    EXPECT_EQ(vaultDetailMask(VaultItemType::sshKey), "••••••••");
}

TEST_F(VaultItemDetail, SecretsAreCopiedWhileMaskedAndBytesThatAreNotTextFollowTheKindsRule) {
    const std::string invalid("ab\xff\xfe", 4);
    repository_->addPassword(PasswordItem(uuid(1), {.name = "bin",
                                                    .username = "",
                                                    .password = platform::SecretBytes(invalid),
                                                    .website = "",
                                                    .notes = " ",
                                                    .common = {.createdAt = kT0, .modifiedAt = kT0}}));
    repository_->addAPIKey(APIKeyItem(uuid(2), {.name = "short",
                                                .key = platform::SecretBytes("abc"),
                                                .website = "example.com",
                                                .notes = "",
                                                .expiresAt = kT0 + 48h,
                                                .common = {.createdAt = kT0, .modifiedAt = kT0}}));
    repository_->addNote(SecureNoteItem(uuid(3), {.title = "binary note",
                                                  .content = platform::SecretBytes(invalid),
                                                  .common = {.createdAt = kT0, .modifiedAt = kT0}}));
    repository_->addSSHKey(SSHKeyItem(uuid(4), {.name = "odd",
                                                .publicKey = {},
                                                .privateKey = platform::SecretBytes(invalid),
                                                .comment = "",
                                                .fingerprint = "SHA256:x",
                                                .common = {.createdAt = kT0, .modifiedAt = kT0}}));

    auto password = pane(VaultItemType::password, uuid(1));
    loaded(*password);
    EXPECT_EQ(password->username(), "") << "an empty username has no row";
    EXPECT_FALSE(password->website());
    EXPECT_EQ(password->notes(), " ");
    password->toggleReveal();
    EXPECT_EQ(password->shownSecret(), "***");
    password->copySecret();
    EXPECT_TRUE(clipboard.copies.empty());
    ASSERT_TRUE(password->footer());
    EXPECT_FALSE(password->footer()->expiresAt);

    auto apiKey = pane(VaultItemType::apiKey, uuid(2));
    loaded(*apiKey);
    EXPECT_EQ(apiKey->shownSecret(), vaultDetailMask(VaultItemType::apiKey));
    apiKey->copySecret();
    apiKey->copyWebsite();
    EXPECT_FALSE(apiKey->notes());
    EXPECT_EQ(apiKey->footer()->expiresAt, kT0 + 48h);

    auto note = pane(VaultItemType::secureNote, uuid(3));
    loaded(*note);
    note->toggleReveal();
    EXPECT_EQ(note->shownSecret(), "");
    note->copySecret();
    EXPECT_FALSE(note->footer()->expiresAt);

    auto ssh = pane(VaultItemType::sshKey, uuid(4));
    loaded(*ssh);
    EXPECT_EQ(ssh->shownSecret(), vaultDetailMask(VaultItemType::sshKey));
    ssh->copySecret();
    ssh->copyPublicKey();
    ssh->toggleReveal();
    EXPECT_EQ(ssh->shownSecret(), "ab\uFFFD\uFFFD");
    EXPECT_EQ(ssh->comment(), "");

    const std::vector<std::pair<std::string, bool>> copied{
        {"abc", true}, {"example.com", false}, {"ab\uFFFD\uFFFD", true}, {"", false}};
    EXPECT_EQ(clipboard.copies, copied);
}

TEST_F(VaultItemDetail, AMissingSecretOffersDeletionAndAVanishedItemOffersRetry) {
    repository_->addNote(noteItem(1, "gone secret"));
    repository_->addPassword(passwordItem(2, "gone item"));
    auto stale = pane(VaultItemType::secureNote, uuid(1));
    auto vanished = pane(VaultItemType::password, uuid(2));
    secrets_.deleteSecret(VaultKeychainStore::secretKey("note-", uuid(1)));
    repository_->deletePassword(uuid(2));

    loaded(*stale);
    EXPECT_EQ(stale->errorBlock()->text, "Keychain item not found");
    EXPECT_FALSE(stale->errorBlock()->showsRetry);
    EXPECT_TRUE(stale->header().editDisabled);
    EXPECT_FALSE(stale->header().deleteDisabled);
    EXPECT_EQ(stale->header().title, "gone secret");
    auto alert = stale->deleteAlert();
    EXPECT_EQ(alert.title, "Delete Secure Note?");
    EXPECT_EQ(alert.message, "Permanently delete \"gone secret\"? This cannot be undone.");
    ASSERT_EQ(alert.buttons.size(), 2u);
    EXPECT_EQ(alert.buttons[0].role, AlertButton::Role::cancel);
    alert.buttons[1].action();
    EXPECT_EQ(deleted, 1);
    repository_->reload();
    EXPECT_TRUE(repository_->notes().empty());

    loaded(*vanished);
    EXPECT_EQ(vanished->errorBlock()->text, "Password item not found");
    EXPECT_TRUE(vanished->errorBlock()->showsRetry);
    EXPECT_TRUE(vanished->header().editDisabled);
    EXPECT_TRUE(vanished->header().deleteDisabled);
    const std::vector<std::pair<VaultItemType, std::string>> notFound{
        {VaultItemType::apiKey, "API key item not found"},
        {VaultItemType::certificate, "Certificate item not found"},
        {VaultItemType::sshKey, "SSH key item not found"},
        {VaultItemType::secureNote, "Note item not found"}};
    for (const auto& [type, text] : notFound) {
        EXPECT_EQ(vaultDetailKindTexts(type).notFound, text);
    }
}

TEST_F(VaultItemDetail, ConvertingClosesThePaneAndAPaneOfItsOwnDismissesItself) {
    repository_->addPassword(passwordItem(1, "db", kT0, "Work"));
    repository_->addPassword(passwordItem(2, "elsewhere"));
    auto model = pane(VaultItemType::password, uuid(1));
    loaded(*model);
    auto alert = model->convertAlert();
    EXPECT_EQ(alert.title, "Convert to API Key?");
    EXPECT_EQ(alert.message, "Create an API key item from \"db\" and remove the password item?");
    alert.buttons[1].action();
    EXPECT_EQ(deleted, 1);
    repository_->reload();
    ASSERT_EQ(repository_->apiKeys().size(), 1u);
    EXPECT_EQ(repository_->apiKeys()[0].name, "db");
    EXPECT_EQ(repository_->passwords().size(), 1u);

    // Another process deleted it meanwhile: closed, and no error.
    auto own = pane(VaultItemType::password, uuid(2), false);
    loaded(*own);
    repository_->deletePassword(uuid(2));
    own->performConvert();
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(deleted, 1);
    EXPECT_FALSE(own->errorBlock());
}

TEST_F(VaultItemDetail, TheFavouriteFollowsTheListedRecordAndTheCommandsItsFolder) {
    repository_->addPassword(passwordItem(1, "db", kT0, "Work"));
    auto model = pane(VaultItemType::password, uuid(1));
    loaded(*model);
    EXPECT_FALSE(model->header().isFavorite);
    model->header().onToggleFavorite();
    EXPECT_FALSE(model->header().isFavorite) << "the star waits for the browser's record";
    repository_->reload();
    model->setMetadata(listed(VaultItemType::password, uuid(1)));
    EXPECT_TRUE(model->header().isFavorite);
    const auto choices = copyChipChoices(model->accessCard()->commandRequest);
    EXPECT_EQ(copyChipDefaultCommand(choices), "quorvel get password 'db' --folder 'Work'");
}

TEST_F(VaultItemDetail, TheCertificateCardShowsTheListedRecordUntilTheItemLoads) {
    const auto pem = detailOpensslCertificate();
    ASSERT_FALSE(pem.empty()) << "openssl is needed";
    repository_->addCertificate(CertificateItem(uuid(1), {.name = "intranet",
                                                          .certificateData = platform::SecretBytes(pem),
                                                          .expirationDate = kT0 - 24h,
                                                          .issuer = "",
                                                          .subject = std::nullopt,
                                                          .notes = "Renew in March",
                                                          .common = {.createdAt = kT0, .modifiedAt = kT0}}));
    auto model = pane(VaultItemType::certificate, uuid(1));
    const auto before = model->certificateDetails();
    EXPECT_EQ(before.issuer, "");
    EXPECT_FALSE(before.subject);
    EXPECT_EQ(before.expiration, kT0 - 24h);
    EXPECT_EQ(model->notes(), "Renew in March");
    ASSERT_TRUE(model->footer());
    EXPECT_FALSE(model->footer()->expiresAt);

    loaded(*model);
    EXPECT_FALSE(model->showsRawData() || model->showsDecodedData());
    model->toggleRawData();
    EXPECT_TRUE(model->showsRawData());
    model->toggleDecodedData();
    EXPECT_TRUE(model->showsDecodedData());
    EXPECT_FALSE(model->showsRawData());
    const auto lines = model->certificateLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "-----BEGIN CERTIFICATE-----");
    const auto decoded = model->decodedCertificate();
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->subject, "CN=intranet.example.com, O=Example");
    model->copyCertificateData();
    ASSERT_EQ(clipboard.copies.size(), 1u);
    EXPECT_EQ(clipboard.copies[0].first, pem);
    EXPECT_EQ(model->shownSecret(), "");
}

// The pane's widgets, drawn offscreen.
class VaultItemDetailPaneWidgets : public VaultItemDetail {
protected:
    void SetUp() override {
        testing::sheetApplication();
        VaultItemDetail::SetUp();
    }

    VaultItemDetailDependencies dependencies(std::vector<fs::path> logs = {}) {
        return VaultItemDetailDependencies{
            .source = source,
            .clipboard = realClipboard,
            .scheduler = scheduler,
            .now = [] { return platform::systemClock().now(); },
            .machine = {"m-1", "here"},
            .usage =
                [logs](const platform::Uuid& id, const std::atomic<bool>& cancelled) {
                    return loadVaultItemUsage(logs, id, platform::systemClock().now(), currentUsageCalendar(),
                                              &cancelled);
                },
            .postToMain = [](std::function<void()> work) { QTimer::singleShot(0, qApp, std::move(work)); },
            .editing = std::nullopt,
            .crossScreenActions = std::nullopt,
            .openAuditLog = {},
        };
    }

    QString shown(VaultItemDetailPane& pane, const char* name) {
        if (auto* label = pane.part<QLabel>(name)) {
            return label->text();
        }
        if (auto* text = pane.part<QPlainTextEdit>(name)) {
            return text->toPlainText();
        }
        return QStringLiteral("(none)");
    }

    ClipboardManager realClipboard;
    QtScheduler scheduler;
    // The vault's reads come back through the main executor, as in the app.
    QtMainExecutorDriver executorDriver{executor_};
};

TEST_F(VaultItemDetailPaneWidgets, RevealButtonsShowAndMaskAndCopyButtonsFillTheClipboard) {
    repository_->addPassword(passwordItem(1, "GitHub"));
    repository_->addSSHKey(sshKeyItem(2, "deploy"));
    repository_->addNote(noteItem(3, "Recovery"));
    struct Case {
        VaultItemType type;
        int n;
        QString secret;
        int maskLength;
    };
    for (const auto& each : std::vector<Case>{{VaultItemType::password, 1, "pw-secret-1", 16},
                                              {VaultItemType::sshKey, 2, "sshpriv-secret-2", 8},
                                              {VaultItemType::secureNote, 3, "note-secret-3", 16}}) {
        std::unique_ptr<VaultItemDetailPane> pane(
            VaultItemDetailPane::forItem(dependencies(), uuid(each.n), each.type, true, [] {}));
        ASSERT_TRUE(pane);
        pane->resize(640, 900);
        pane->show();
        ASSERT_TRUE(detailServeUntil([&] { return pane->part("SecretValue") != nullptr; }));
        EXPECT_EQ(shown(*pane, "SecretValue"), QString(each.maskLength, QChar(0x2022)));
        pane->part<QAbstractButton>("CopySecret")->click();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), each.secret);
        EXPECT_EQ(shown(*pane, "SecretValue"), QString(each.maskLength, QChar(0x2022)));
        pane->part<QAbstractButton>("RevealSecret")->click();
        ASSERT_TRUE(detailServeUntil([&] { return shown(*pane, "SecretValue") == each.secret; }));
        pane->part<QAbstractButton>("RevealSecret")->click();
        ASSERT_TRUE(detailServeUntil([&] { return shown(*pane, "SecretValue").startsWith(QChar(0x2022)); }));
    }

    // In a window of its own: at least 500 × 500, closed by "Done".
    auto* own = VaultItemDetailPane::forItem(dependencies(), uuid(1), VaultItemType::password, false, [] {});
    QPointer<VaultItemDetailPane> guarded(own);
    own->setAttribute(Qt::WA_DeleteOnClose);
    own->show();
    EXPECT_EQ(own->minimumSize(), QSize(500, 500));
    EXPECT_EQ(own->windowTitle(), "Password");
    own->part<QAbstractButton>("DoneButton")->click();
    EXPECT_TRUE(detailServeUntil([&] { return guarded.isNull(); }));
}

// A real key's long fingerprint and unbroken public key stay inside a
// narrow detail column with every button on screen, and the revealed key
// shows all its lines.
TEST_F(VaultItemDetailPaneWidgets, ALongSSHKeyFitsItsColumnAndShowsEveryLineRevealed) {
    const std::string publicKey =
        "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGl0c2FuZWQyNTUxOWtleWZvcnRoZXRlc3RzYXR3aWR0aA me@laptop";
    std::string privateKey = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
    for (int line = 0; line < 7; ++line) {
        privateKey += std::string(70, static_cast<char>('a' + line)) + "\n";
    }
    privateKey += "-----END OPENSSH PRIVATE KEY-----";
    repository_->addSSHKey(
        SSHKeyItem(uuid(1), {.name = "Laptop Key",
                             .publicKey = std::vector<std::uint8_t>(publicKey.begin(), publicKey.end()),
                             .privateKey = platform::SecretBytes(privateKey),
                             .comment = "me@laptop",
                             .fingerprint = "SHA256:Vb3c8l4m1QmCk0nE2rj1bq0u7Yb2vJwS8X9hKp4sTz0",
                             .common = {.createdAt = kT0, .modifiedAt = kT0}}));
    QWidget column;
    auto* layout = new QVBoxLayout(&column);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* pane = VaultItemDetailPane::forItem(dependencies(), uuid(1), VaultItemType::sshKey, true, [] {});
    layout->addWidget(pane);
    column.resize(440, 900);
    column.show();
    ASSERT_TRUE(detailServeUntil([&] { return pane->part("CopyPublicKey") != nullptr; }));
    const auto inside = [&](const char* name) {
        auto* part = pane->part<QWidget>(name);
        if (part == nullptr) {
            return false;
        }
        const QRect shown(part->mapTo(&column, QPoint(0, 0)), part->size());
        return shown.left() >= 0 && shown.right() < column.width();
    };
    for (const char* name : {"CopyPublicKey", "CopySecret", "RevealSecret", "FingerprintRow"}) {
        EXPECT_TRUE(inside(name)) << name << " leaves the column";
    }
    EXPECT_LE(pane->width(), column.width());

    pane->part<QAbstractButton>("RevealSecret")->click();
    ASSERT_TRUE(
        detailServeUntil([&] { return shown(*pane, "SecretValue") == QString::fromStdString(privateKey); }));
    QCoreApplication::processEvents();
    auto* revealed = pane->part<QPlainTextEdit>("SecretValue");
    ASSERT_NE(revealed, nullptr);
    EXPECT_EQ(revealed->verticalScrollBar()->maximum(), 0)
        << "the box cuts off the key's last lines: " << revealed->height() << " tall";
    if (const char* pictures = std::getenv("QUORVEL_SCREENSHOTS")) {
        column.grab().save(QString::fromLocal8Bit(pictures) + QStringLiteral("/ssh-key-narrow-column.png"));
    }
    repository_->deleteSSHKey(uuid(1));
}

TEST_F(VaultItemDetailPaneWidgets, EachKindsRowsAndButtonsCarryTheLabelsOfItsFields) {
    repository_->addPassword(PasswordItem(uuid(1), {.name = "GitHub",
                                                    .username = "octo",
                                                    .password = platform::SecretBytes("pw"),
                                                    .website = "github.com",
                                                    .notes = "two lines",
                                                    .common = {.createdAt = kT0, .modifiedAt = kT0}}));
    repository_->addAPIKey(apiKeyItem(2, "Stripe"));
    repository_->addCertificate(certificateItem(3, "tls"));
    repository_->addNote(noteItem(4, "Recovery"));
    repository_->addSSHKey(sshKeyItem(5, "deploy"));
    struct Case {
        VaultItemType type;
        int n;
        QStringList labels;
        // A button's accessible name, by the button's object name.
        std::vector<std::pair<const char*, QString>> buttons;
    };
    const std::vector<Case> cases = {
        {VaultItemType::password,
         1,
         {"Username", "Password", "Website", "Notes"},
         {{"CopySecret", "Copy Password"}, {"RevealSecret", "Show password"}}},
        {VaultItemType::apiKey, 2, {"API Key"}, {{"CopySecret", "Copy API Key"}}},
        {VaultItemType::certificate, 3, {"Issuer", "Subject"}, {}},
        {VaultItemType::secureNote, 4, {"Content"}, {{"RevealSecret", "Show content"}}},
        {VaultItemType::sshKey,
         5,
         {"Comment", "Fingerprint", "Public Key", "Private Key"},
         {{"CopyPublicKey", "Copy Public Key"},
          {"CopySecret", "Copy Private Key"},
          {"RevealSecret", "Show private key"}}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(rawValue(each.type));
        std::unique_ptr<VaultItemDetailPane> pane(
            VaultItemDetailPane::forItem(dependencies(), uuid(each.n), each.type, true, [] {}));
        ASSERT_TRUE(pane);
        pane->resize(640, 900);
        pane->show();
        ASSERT_TRUE(detailServeUntil([&] {
            return pane->part("FieldsCard") != nullptr || pane->part("DetailsCard") != nullptr ||
                   pane->part("ContentSection") != nullptr;
        }));
        QStringList shownLabels;
        for (const auto* label : pane->findChildren<QLabel*>()) {
            shownLabels << label->text();
        }
        for (const auto& label : each.labels) {
            EXPECT_TRUE(shownLabels.contains(label)) << label.toStdString();
        }
        for (const auto& [name, accessible] : each.buttons) {
            auto* button = pane->part<QAbstractButton>(name);
            ASSERT_NE(button, nullptr) << name;
            EXPECT_EQ(button->accessibleName(), accessible) << name;
        }
    }
}

// Every kind's pane ends with the tags card: an item without tags is in the
// default environment, one with tags shows them, and each card explains
// environments behind its information button.
TEST_F(VaultItemDetailPaneWidgets, EachKindsEnvironmentsCardShowsItsTagsOrTheDefault) {
    repository_->addPassword(passwordItem(1, "GitHub"));
    repository_->addAPIKey(APIKeyItem(
        uuid(2),
        {.name = "Stripe",
         .key = platform::SecretBytes("k"),
         .common = {.createdAt = kT0, .modifiedAt = kT0, .environments = {"Production", "Staging"}}}));
    repository_->addCertificate(certificateItem(3, "tls"));
    repository_->addNote(noteItem(4, "Recovery"));
    repository_->addSSHKey(sshKeyItem(5, "deploy"));
    struct Case {
        VaultItemType type;
        int n;
        QStringList chips;
    };
    const std::vector<Case> cases = {
        {VaultItemType::password, 1, {"Default environment"}},
        {VaultItemType::apiKey, 2, {"Production", "Staging"}},
        {VaultItemType::certificate, 3, {"Default environment"}},
        {VaultItemType::secureNote, 4, {"Default environment"}},
        {VaultItemType::sshKey, 5, {"Default environment"}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(rawValue(each.type));
        std::unique_ptr<VaultItemDetailPane> pane(
            VaultItemDetailPane::forItem(dependencies(), uuid(each.n), each.type, true, [] {}));
        ASSERT_TRUE(pane);
        pane->resize(640, 900);
        pane->show();
        ASSERT_TRUE(detailServeUntil([&] { return pane->part("EnvironmentTagsCard") != nullptr; }));
        auto* card = dynamic_cast<VaultEnvironmentTagsCard*>(pane->part("EnvironmentTagsCard"));
        ASSERT_NE(card, nullptr);
        QStringList chips;
        for (auto* chip : card->chips()) {
            chips << chip->accessibleName();
        }
        EXPECT_EQ(chips, each.chips);
        EXPECT_EQ(card->infoButton()->accessibleName(), "How environments work");
        for (const auto* label : pane->findChildren<QLabel*>()) {
            EXPECT_NE(label->text(), "No environments");
        }
    }
}

TEST_F(VaultItemDetailPaneWidgets, ClosingTheEditSheetReadsTheItemAgain) {
    repository_->addPassword(passwordItem(1, "GitHub"));
    VaultItemSavingAdapter saving(*repository_);
    SSHPrivateKeyReader keys;
    auto withEditing = dependencies();
    withEditing.editing.emplace(VaultEditingDependencies{
        .vault = saving,
        .now = [] { return platform::systemClock().now(); },
        .generatorSettings = [] { return AddPasswordFormModel::GeneratorSettings{}; },
        .keyReader = keys,
        .askPassphrase = askSSHKeyPassphrase,
    });
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* pane = VaultItemDetailPane::forItem(withEditing, uuid(1), VaultItemType::password, true, [] {});
    layout->addWidget(pane);
    window.show();
    pane->loadNow();
    ASSERT_TRUE(detailServeUntil([&] { return !pane->model().loader().isLoading(); }));
    const auto title = [&] { return pane->part<DetailHero>("DetailHeader")->titleLabel()->text(); };
    EXPECT_EQ(title(), "GitHub");
    pane->edit();
    QDialog* sheet = nullptr;
    ASSERT_TRUE(detailServeUntil([&] {
        for (auto* dialog : window.findChildren<QDialog*>()) {
            if (dialog->isVisible()) {
                sheet = dialog;
            }
        }
        return sheet != nullptr;
    }));
    // Renamed elsewhere while the sheet is open: the pane shows it once the
    // sheet has closed, without a save.
    auto renamed = repository_->password(repository_->passwords().front());
    renamed.name = "GitHub (work)";
    repository_->updatePassword(renamed);
    sheet->reject();
    ASSERT_TRUE(detailServeUntil([&] { return title() == "GitHub (work)"; }));
}

TEST_F(VaultItemDetailPaneWidgets, TheDeleteConfirmationCancelsOrDeletesTheItem) {
    repository_->addSSHKey(sshKeyItem(1, "deploy"));
    int deletions = 0;
    std::unique_ptr<VaultItemDetailPane> pane(VaultItemDetailPane::forItem(
        dependencies(), uuid(1), VaultItemType::sshKey, true, [&] { ++deletions; }));
    pane->show();
    pane->loadNow();
    ASSERT_TRUE(detailServeUntil([&] { return !pane->model().loader().isLoading(); }));
    const auto answer = [&](const char* button) {
        pane->confirmDelete();
        QMessageBox* box = nullptr;
        ASSERT_TRUE(detailServeUntil([&] { return (box = pane->findChild<QMessageBox*>()) != nullptr; }));
        EXPECT_EQ(box->text(), "Delete SSH Key?");
        EXPECT_EQ(box->informativeText(), "Permanently delete \"deploy\"? This cannot be undone.");
        EXPECT_EQ(box->buttonRole(box->escapeButton()), QMessageBox::RejectRole);
        box->findChild<QAbstractButton*>(QString::fromLatin1(button))->click();
        ASSERT_TRUE(detailServeUntil([&] { return pane->findChild<QMessageBox*>() == nullptr; }));
    };
    answer("Cancel");
    (void)detailServeUntil([] { return false; }, 50ms);
    EXPECT_EQ(deletions, 0);
    answer("Delete");
    ASSERT_TRUE(detailServeUntil([&] { return deletions == 1; }));
    repository_->reload();
    EXPECT_TRUE(repository_->sshKeys().empty());
}

// A key the SSH agent signs with while its pane is open: the agent's
// record shows on the strip without the pane being opened again.
TEST_F(VaultItemDetailPaneWidgets, TheStripCountsASignatureMadeWhileItIsOpen) {
    repository_->addSSHKey(sshKeyItem(3, "deploy"));
    const auto log = platform::paths::temporaryDirectory() / "detail-agent-audit" / "bridge_audit.log";
    fs::create_directories(log.parent_path());
    fs::remove(log);
    std::function<void()> changed;
    int watching = 0;
    auto watched = dependencies({log});
    watched.watchAudit = [&](std::function<void()> onChange) -> std::function<void()> {
        changed = std::move(onChange);
        ++watching;
        return [&] { --watching; };
    };
    {
        std::unique_ptr<VaultItemDetailPane> pane(
            VaultItemDetailPane::forItem(watched, uuid(3), VaultItemType::sshKey, true, [] {}));
        pane->resize(720, 900);
        pane->show();
        // The log is read on a worker: a loaded machine may take its time.
        ASSERT_TRUE(detailServeUntil([&] { return pane->usageStrip()->stats().has_value(); }, 30s));
        EXPECT_FALSE(pane->usageStrip()->stats()->hasUsage);
        EXPECT_EQ(shown(*pane, "UsageNone"), "No external usage recorded");

        BridgeAuditLogger logger(log, [] { return platform::SecretBytes(std::string(32, 'k')); }, {}, {});
        BridgeAuditRecord record;
        record.command = BridgeRequestType::sshAgentSign;
        record.itemId = uuid(3).uppercaseString();
        record.itemName = "deploy";
        record.approvedBy = "macPanel";
        record.timestamp = platform::floorToWholeSeconds(platform::systemClock().now());
        record.sshAgent = SSHAgentAuditInfo{};
        record.sshAgent->peer = SSHAgentProcessRef{.pid = 2, .name = "ssh", .path = "/usr/bin/ssh"};
        logger.append(record);
        ASSERT_TRUE(changed);
        changed();
        ASSERT_TRUE(detailServeUntil([&] { return shown(*pane, "UsageThirtyDayValue") == "1"; }, 30s));
        EXPECT_EQ(pane->usageStrip()->stats()->topCallerName, "ssh");
        // The figures' former content goes on the next turn of the loop.
        EXPECT_TRUE(detailServeUntil([&] { return shown(*pane, "UsageNone") == "(none)"; }, 30s));
        EXPECT_EQ(watching, 1);
    }
    EXPECT_EQ(watching, 0) << "a closed pane stops watching";
}

TEST_F(VaultItemDetailPaneWidgets, TheSkeletonWaitsItsDelayAndTheStripShowsTheLoggedUses) {
    repository_->addAPIKey(apiKeyItem(1, "Stripe"));
    repository_->addCertificate(certificateItem(2, "tls"));
    const auto log = platform::paths::temporaryDirectory() / "detail-audit" / "bridge_audit.log";
    fs::create_directories(log.parent_path());
    {
        BridgeAuditLogger logger(log, [] { return platform::SecretBytes(std::string(32, 'k')); }, {}, {});
        for (int use = 0; use < 5; ++use) {
            BridgeAuditRecord record;
            record.command = BridgeRequestType::getAPIKey;
            record.itemId = uuid(1).uppercaseString();
            record.approvedBy = "session";
            record.timestamp =
                platform::floorToWholeSeconds(platform::systemClock().now()) - std::chrono::minutes(use);
            record.caller = CallerIdentity{};
            record.caller->processName = "quorvel";
            logger.append(record);
        }
    }
    std::unique_ptr<VaultItemDetailPane> pane(
        VaultItemDetailPane::forItem(dependencies({log}), uuid(1), VaultItemType::apiKey, true, [] {}));
    pane->setLoadsOnShow(false);
    pane->resize(720, 900);
    pane->show();
    auto* skeleton = pane->part<DelayedLoadingSkeletonView>("DelayedSkeleton");
    ASSERT_TRUE(skeleton);
    (void)detailServeUntil([] { return false; }, 40ms);
    EXPECT_FALSE(skeleton->isPlaceholderVisible());
    ASSERT_TRUE(detailServeUntil([&] { return skeleton->isPlaceholderVisible(); }));
    auto* outline = pane->part<VaultDetailSkeletonView>("DetailSkeleton");
    ASSERT_TRUE(outline);
    EXPECT_EQ(outline->layout(), VaultDetailSkeletonView::Layout::password);
    EXPECT_TRUE(outline->isAnimating());

    ASSERT_TRUE(detailServeUntil([&] { return pane->usageStrip()->stats().has_value(); }));
    EXPECT_EQ(pane->usageStrip()->stats()->totalLast30Days, 5);
    EXPECT_EQ(pane->usageStrip()->stats()->topCallerName, "quorvel");
    ASSERT_TRUE(detailServeUntil([&] { return shown(*pane, "UsageThirtyDayValue") == "5"; }));

    pane->loadNow();
    ASSERT_TRUE(detailServeUntil([&] { return pane->part("VaultItemAccessCards") != nullptr; }));
    EXPECT_EQ(shown(*pane, "CLIStatusWord"), "Configured");
    auto* chip = pane->part<VaultCommandCopyChip>("VaultCommandCopyChip");
    ASSERT_TRUE(chip);
    chip->button()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "quorvel get api-key 'Stripe'");
    chip->showOptions();
    const auto options = chip->optionButtons();
    ASSERT_EQ(options.size(), 3u);
    options[2]->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "quorvel exec api-key 'Stripe' -- <command>");
    EXPECT_FALSE(pane->part("AgentAccessRow")) << "outside the app window there are no jumps";

    // A certificate's card shows at once; its panels switch.
    std::unique_ptr<VaultItemDetailPane> certificate(
        VaultItemDetailPane::forItem(dependencies(), uuid(2), VaultItemType::certificate, true, [] {}));
    certificate->show();
    EXPECT_EQ(certificate->part<ValueFieldRow>("IssuerRow")->valueLabel()->text(), "CA");
    ASSERT_TRUE(detailServeUntil([&] { return certificate->part("RawToggle") != nullptr; }));
    ASSERT_TRUE(certificate->part("CertificateHint"));
    EXPECT_EQ(certificate->part<QLabel>("CertificateHint")->text(),
              "Click Raw or Decoded to view certificate details");
    certificate->part<QAbstractButton>("DecodedToggle")->click();
    ASSERT_TRUE(detailServeUntil([&] { return certificate->part("UndecodableCertificate") != nullptr; }));
    certificate->part<QAbstractButton>("RawToggle")->click();
    ASSERT_TRUE(detailServeUntil([&] { return certificate->part("CertificateRawDataView") != nullptr; }));
    EXPECT_EQ(certificate->part<CertificateRawDataView>("CertificateRawDataView")->toPlainText(),
              "cert-secret-2");
    EXPECT_EQ(certificate->part<CertificateRawDataView>("CertificateRawDataView")->height(), 288);
}

} // namespace
} // namespace quorvel
