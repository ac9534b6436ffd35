// The detail pane of one vault item in a window of its own, over the real
// vault repository and audit log of the home it runs in, for walks on a real
// X server. It seeds the vault with one item of each kind (the certificate
// from the PEM file it is given), shows the pane of the kind asked for and
// answers on standard input:
//
//   show KIND | skeleton KIND | click NAME | text NAME | clipboard |
//   use KIND COUNT | shot FILE
//
//   quorvel-test-vault-detail --certificate FILE

#include "Quorvel/App/VaultDetailSourceAdapter.hpp"

#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"
#include "KeysteadUI/VaultDetail/Widgets/VaultItemDetailPane.hpp"

#include "KeysteadBridge/AccessCenter/AccessCenterActivityNotifier.hpp"
#include "KeysteadBridge/Audit/BridgeAuditLogger.hpp"
#include "KeysteadData/Services/DataServices.hpp"

#include "KeysteadCore/Logging/CoreLogger.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/ProtectionBoundary/ProtectionBoundary.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>

#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <unistd.h>

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

namespace {

using namespace quorvel;

platform::SecretBytes hostBytes(std::string_view text) {
    return platform::SecretBytes(text);
}

std::map<VaultItemType, platform::Uuid> seed(VaultRepository& repository, const std::string& pem) {
    const auto now = platform::floorToWholeSeconds(platform::systemClock().now());
    const auto common = [&](std::optional<std::string> folder, bool favorite = false) {
        VaultItemCommon shared;
        shared.folderPath = std::move(folder);
        shared.createdAt = now - std::chrono::hours(30);
        shared.modifiedAt = now - std::chrono::hours(2);
        shared.isFavorite = favorite;
        return shared;
    };
    std::map<VaultItemType, platform::Uuid> ids;
    for (const auto type : allVaultItemTypes) {
        ids[type] = platform::Uuid::random();
    }
    auto password = common("Work", true);
    password.environments = {"production"};
    repository.addPassword(
        PasswordItem(ids[VaultItemType::password], {.name = "GitHub",
                                                    .username = "octocat@example.com",
                                                    .password = hostBytes("correct horse battery staple"),
                                                    .website = "https://github.com",
                                                    .notes = "Team account; rotate every quarter.",
                                                    .common = password}));
    repository.addAPIKey(
        APIKeyItem(ids[VaultItemType::apiKey], {.name = "Stripe live key",
                                                .key = hostBytes("sk_live_4eC39HqLyjWDarjtT1zdp7dc"),
                                                .website = "https://dashboard.stripe.com",
                                                .expiresAt = now + std::chrono::hours(24 * 90),
                                                .common = common("Workspaces/billing/keys")}));
    auto certificate = common(std::nullopt);
    certificate.isCliEnabled = false;
    repository.addCertificate(
        CertificateItem(ids[VaultItemType::certificate], {.name = "intranet.example.com",
                                                          .certificateData = hostBytes(pem),
                                                          .expirationDate = now + std::chrono::hours(24 * 10),
                                                          .issuer = "Example Internal CA",
                                                          .subject = "CN=intranet.example.com",
                                                          .notes = "Served by the intranet proxy.",
                                                          .common = certificate}));
    repository.addNote(SecureNoteItem(ids[VaultItemType::secureNote],
                                      {.title = "Recovery codes",
                                       .content = hostBytes("1234-5678\n9012-3456\n7890-1234"),
                                       .common = common("Personal")}));
    auto ssh = common("Work");
    ssh.isScraped = true;
    ssh.scrapeMachineName = "build-01";
    repository.addSSHKey(SSHKeyItem(
        ids[VaultItemType::sshKey],
        {.name = "deploy@build",
         .publicKey =
             [] {
                 const std::string text =
                     "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHVh3v9kq0Y7nP2yR8wQm1cXlT4sB6oJdF0aZrN5uE2g "
                     "ci@build-01";
                 return std::vector<std::uint8_t>(text.begin(), text.end());
             }(),
         .privateKey =
             hostBytes("-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ\n"
                       "-----END OPENSSH PRIVATE KEY-----"),
         .comment = "ci@build-01",
         .fingerprint = "SHA256:3fQ1bY7kz9xJ2mVb8TnqLc0PdRw5sYhA1eKuZ4oG6iM",
         .common = ssh}));
    return ids;
}

std::optional<VaultItemType> kindNamed(const std::string& word) {
    for (const auto& kind : vaultItemKinds) {
        if (kind.rawValue == word) {
            return kind.type;
        }
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    try {
        std::string pem;
        for (int index = 1; index < argc; ++index) {
            if (std::string(argv[index]) == "--certificate" && index + 1 < argc) {
                std::ifstream in(argv[++index]);
                pem.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
        }
        platform::MainExecutor executor;
        const auto folder = platform::protectedDataDirectory();
        std::filesystem::create_directories(folder);
        platform::Keychain keychain(std::make_shared<platform::EmbeddedKeychainBackend>(folder),
                                    platform::systemClock());
        platform::NotificationCenter notifications;
        platform::DistributedNotificationCenter distributed(
            platform::DistributedNotificationCenter::defaultFolder());
        platform::UserDefaults defaults{std::string(platform::UserDefaults::kSharedSuiteName)};
        std::ostringstream log;
        CoreLogger logger(log, platform::systemClock());
        DataServices services(keychain, executor, notifications, distributed, defaults,
                              platform::systemClock(), logger);
        auto& repository = services.vaultRepository();

        QApplication application(argc, argv);
        QtMainExecutorDriver driver(executor);
        KitTheme::current().setAppearance(KitTheme::systemAppearance());
        KitTheme::current().apply(application);
        installAccessibleValues();
        repository.reload();
        const auto ids = seed(repository, pem);
        VaultDetailSourceAdapter source(repository, notifications);
        ClipboardManager clipboard;
        QtScheduler scheduler;
        // The log where the bridge of this home writes it, through its own
        // logger with the key every process shares.
        AccessCenterActivityNotifier activity(distributed);
        auto auditLog =
            BridgeAuditLogger::withSharedKey(BridgeAuditLogger::defaultFileURL(folder), keychain,
                                             platform::crypto::systemRandom(), defaults, activity);
        const auto logs = vaultAuditLogLocations(folder, platform::paths::applicationSupportDirectory(),
                                                 platform::paths::homeDirectory());
        std::vector<std::string> opened;
        const auto dependencies = [&] {
            return VaultItemDetailDependencies{
                .source = source,
                .clipboard = clipboard,
                .scheduler = scheduler,
                .now = [] { return platform::systemClock().now(); },
                .machine = QuorvelCommandMachineIdentity::current(),
                .usage =
                    [logs](const platform::Uuid& id, const std::atomic<bool>& cancelled) {
                        return loadVaultItemUsage(logs, id, platform::systemClock().now(),
                                                  currentUsageCalendar(), &cancelled);
                    },
                .postToMain =
                    [](std::function<void()> work) { QTimer::singleShot(0, qApp, std::move(work)); },
                .editing = std::nullopt,
                .crossScreenActions =
                    VaultCrossScreenActions{
                        .openAccessCenter =
                            [&](const platform::Uuid& id) {
                                opened.push_back("access:" + id.uppercaseString());
                            },
                        .openWorkspace =
                            [&](const std::string& path) { opened.push_back("workspace:" + path); }},
                .openAuditLog = [&](const platform::Uuid& id, const std::string&,
                                    QWidget*) { opened.push_back("audit:" + id.uppercaseString()); },
            };
        };

        QWidget window;
        window.setWindowTitle(QStringLiteral("Quorvel Vault Item"));
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        window.resize(720, 1000);
        window.move(0, 0);
        window.show();
        VaultItemDetailPane* pane = nullptr;
        const auto showPane = [&](VaultItemType type, bool load) {
            if (pane) {
                delete pane;
                pane = nullptr;
            }
            pane = VaultItemDetailPane::forItem(
                dependencies(), ids.at(type), type, true, [&] { std::cout << "deleted" << std::endl; },
                &window);
            pane->setLoadsOnShow(load);
            layout->addWidget(pane);
            pane->show();
        };
        const auto settle = [](int milliseconds) {
            QEventLoop wait;
            QTimer::singleShot(milliseconds, &wait, &QEventLoop::quit);
            wait.exec();
        };

        const auto answer = [&](const std::string& line) {
            const auto space = line.find(' ');
            const auto command = line.substr(0, space);
            const auto argument = space == std::string::npos ? std::string() : line.substr(space + 1);
            if (command == "show" || command == "skeleton") {
                const auto type = kindNamed(argument);
                if (!type) {
                    std::cout << command << ": (no such kind)" << std::endl;
                    return;
                }
                showPane(*type, command == "show");
                settle(command == "show" ? 400 : 300);
                if (command == "skeleton") {
                    if (auto* skeleton = pane->part<VaultDetailSkeletonView>("DetailSkeleton")) {
                        // A still picture with the band over the first cards.
                        skeleton->setPhase(0.3);
                    }
                }
                std::cout << command << ": " << argument << std::endl;
            } else if (command == "click") {
                auto* button = pane ? pane->part<QAbstractButton>(argument.c_str()) : nullptr;
                if (!button) {
                    std::cout << "click: (none)" << std::endl;
                    return;
                }
                button->click();
                settle(150);
                std::cout << "click: " << argument << std::endl;
            } else if (command == "text") {
                std::string shown = "(none)";
                if (auto* label = pane ? pane->part<QLabel>(argument.c_str()) : nullptr) {
                    shown = label->text().toStdString();
                } else if (auto* text = pane ? pane->part<QPlainTextEdit>(argument.c_str()) : nullptr) {
                    shown = text->toPlainText().toStdString();
                }
                std::cout << "text: " << shown << std::endl;
            } else if (command == "use") {
                // "use KIND COUNT": reads of the item as the bridge records
                // them, one a minute back from now.
                const auto blank = argument.find(' ');
                const auto type = kindNamed(argument.substr(0, blank));
                const int count = blank == std::string::npos ? 1 : std::stoi(argument.substr(blank + 1));
                if (!type) {
                    std::cout << "use: (no such kind)" << std::endl;
                    return;
                }
                for (int index = 0; index < count; ++index) {
                    BridgeAuditRecord record;
                    record.command = BridgeRequestType::getPassword;
                    record.itemId = ids.at(*type).uppercaseString();
                    record.itemName = "walk";
                    record.approvedBy = index % 3 == 2 ? "biometric" : "session";
                    record.timestamp = platform::floorToWholeSeconds(platform::systemClock().now()) -
                                       std::chrono::minutes(index) - std::chrono::hours(24 * (index % 4));
                    record.caller = CallerIdentity{};
                    record.caller->processName = "quorvel";
                    record.caller->parentProcess = ParentProcessInfo{};
                    record.caller->parentProcess->processName = index % 2 ? "claude" : "zsh";
                    auditLog.append(record);
                }
                std::cout << "use: " << count << std::endl;
            } else if (command == "opened") {
                std::string all;
                for (const auto& each : opened) {
                    all += (all.empty() ? "" : "|") + each;
                }
                std::cout << "opened: " << all << std::endl;
            } else if (command == "id") {
                const auto type = kindNamed(argument);
                std::cout << "id: " << (type ? ids.at(*type).uppercaseString() : "(none)") << std::endl;
            } else if (command == "shot") {
                settle(300);
                const auto shot = window.screen()->grabWindow(window.winId());
                std::cout << "shot: "
                          << (shot.save(QString::fromStdString(argument), "PNG") ? argument : "(failed)")
                          << std::endl;
            } else {
                std::cout << "unknown: " << line << std::endl;
            }
        };

        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        std::string pending;
        QObject::connect(&input, &QSocketNotifier::activated, [&] {
            char buffer[512];
            const auto read = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (read <= 0) {
                application.quit();
                return;
            }
            pending.append(buffer, static_cast<std::size_t>(read));
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                const auto line = pending.substr(0, end);
                pending.erase(0, end + 1);
                answer(line);
            }
        });
        std::cout << "ready" << std::endl;
        const int status = application.exec();
        delete pane;
        return status;
    } catch (const std::exception& error) {
        std::cerr << "quorvel-test-vault-detail: " << error.what() << "\n";
        return 1;
    }
}
