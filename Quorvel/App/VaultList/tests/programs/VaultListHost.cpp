// The vault list in a window of its own over the real vault repository of
// the home it runs in, for walks on a real X server: it seeds the vault with
// items of the five kinds, shows the list and answers questions on standard
// input (the shown lines, a line's menu, a picture of the window). Started
// with --add NAME it instead adds an API key through its own repository, as
// another process of the user would, and ends.
//
//   quorvel-test-vault-list [--seed] [--add NAME]

#include "Quorvel/App/VaultListRepositoryAdapter.hpp"

#include "KeysteadUI/Kit/Models/AppInterfaceTextSize.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"
#include "KeysteadUI/VaultBrowser/Widgets/VaultBrowserView.hpp"

#include "KeysteadData/Services/DataServices.hpp"

#include "KeysteadCore/Logging/CoreLogger.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"

#include <QApplication>
#include <QEventLoop>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>

#include <iostream>
#include <sstream>
#include <unistd.h>

// Fontconfig and libdbus keep caches of theirs for the life of the process;
// the list's own allocations are still checked.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

namespace {

using namespace quorvel;

platform::SecretBytes bytes(std::string_view text) {
    return platform::SecretBytes(text);
}

void seedVault(VaultRepository& repository) {
    const auto now = platform::floorToWholeSeconds(platform::systemClock().now());
    const auto common = [&](std::optional<std::string> folder, bool favorite = false) {
        VaultItemCommon shared;
        shared.folderPath = std::move(folder);
        shared.createdAt = now - std::chrono::hours(30);
        shared.modifiedAt = now - std::chrono::hours(2);
        shared.isFavorite = favorite;
        return shared;
    };
    repository.addPassword(
        PasswordItem(platform::Uuid::random(), {.name = "GitHub",
                                                .username = "octocat@example.com",
                                                .password = bytes("correct horse battery staple"),
                                                .website = "https://github.com",
                                                .common = common("Work", true)}));
    repository.addAPIKey(
        APIKeyItem(platform::Uuid::random(), {.name = "Stripe live key",
                                              .key = bytes("sk_live_4eC39HqLyjWDarjtT1zdp7dc"),
                                              .website = "https://dashboard.stripe.com",
                                              .common = common("Work/Cloud")}));
    auto certificate = common(std::nullopt);
    certificate.isCliEnabled = false;
    repository.addCertificate(
        CertificateItem(platform::Uuid::random(), {.name = "intranet.example.com",
                                                   .certificateData = bytes("-----BEGIN CERTIFICATE-----"),
                                                   .expirationDate = now + std::chrono::hours(24 * 10),
                                                   .issuer = "Example Internal CA",
                                                   .common = certificate}));
    repository.addNote(SecureNoteItem(
        platform::Uuid::random(),
        {.title = "Recovery codes", .content = bytes("1234-5678"), .common = common("Personal")}));
    repository.addSSHKey(
        SSHKeyItem(platform::Uuid::random(), {.name = "deploy@build",
                                              .publicKey = {},
                                              .privateKey = bytes("-----BEGIN OPENSSH PRIVATE KEY-----"),
                                              .comment = "ci@build-01",
                                              .fingerprint = "SHA256:3fQ1bY7kz9xJ2m",
                                              .common = common("Work")}));
}

// The list with every folder open, as "Folder/" and "-Item" lines indented
// by depth; the items without a folder under "Unfiled/".
std::string outline(VaultBrowserView& view) {
    auto& screen = view.screen();
    for (bool opened = true; opened && !screen.isSearching();) {
        opened = false;
        for (const auto& row : screen.listRows()) {
            if (row.kind == FolderListRow::Kind::folder && row.canToggle && !row.isExpanded) {
                screen.toggleFolderExpansion(row.id);
                opened = true;
            }
        }
    }
    view.flush();
    std::string shown;
    bool unfiled = false;
    for (const auto& row : view.list()->itemModel().rows()) {
        std::string line;
        int depth = row.depth;
        if (row.isUnfiledItem) {
            if (!unfiled) {
                shown += (shown.empty() ? "" : "|") + std::string("Unfiled/");
                unfiled = true;
            }
            depth = 1;
        }
        if (row.kind == FolderListRow::Kind::folder) {
            line = row.folderName + "/";
        } else if (const auto* item = screen.item(*row.itemID)) {
            line = item->name();
        }
        shown += (shown.empty() ? "" : "|") + std::string(static_cast<std::size_t>(depth), '-') + line;
    }
    return shown;
}

void answer(VaultBrowserView& view, const std::string& line) {
    const auto space = line.find(' ');
    const auto command = line.substr(0, space);
    const auto argument = space == std::string::npos ? std::string() : line.substr(space + 1);
    view.flush();
    if (command == "lines") {
        std::cout << "lines: " << outline(view) << std::endl;
    } else if (command == "search") {
        view.model().setSearchText(argument);
        view.flush();
        std::cout << "searched: " << argument << std::endl;
    } else if (command == "copy") {
        // "copy NAME|ENTRY": the entry of the item's context menu, chosen.
        const auto bar = argument.find('|');
        const auto name = argument.substr(0, bar);
        const auto entry = bar == std::string::npos ? std::string() : argument.substr(bar + 1);
        for (const auto& row : view.list()->itemModel().rows()) {
            const auto* item = row.itemID ? view.screen().item(*row.itemID) : nullptr;
            if (item != nullptr && item->name() == name) {
                const auto menu = view.list()->itemMenu(*item);
                if (const auto* found = findMenuEntry(menu, {entry}); found && found->action) {
                    found->action();
                    std::cout << "copy: chosen" << std::endl;
                    return;
                }
            }
        }
        std::cout << "copy: (no such entry)" << std::endl;
    } else if (command == "shot") {
        // Let the last paint reach the server before reading it back.
        QEventLoop wait;
        QTimer::singleShot(300, &wait, &QEventLoop::quit);
        wait.exec();
        const auto shot = view.QWidget::screen()->grabWindow(view.winId());
        std::cout << "shot: " << (shot.save(QString::fromStdString(argument), "PNG") ? argument : "(failed)")
                  << std::endl;
    } else {
        std::cout << "unknown: " << line << std::endl;
    }
}

} // namespace

int main(int argc, char** argv) {
    try {
        bool seed = false;
        std::optional<std::string> added;
        for (int index = 1; index < argc; ++index) {
            const std::string argument = argv[index];
            if (argument == "--seed") {
                seed = true;
            } else if (argument == "--add" && index + 1 < argc) {
                added = argv[++index];
            }
        }
        platform::MainExecutor executor;
        const auto folder = platform::paths::applicationSupportDirectory();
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
        if (added) {
            repository.reload();
            repository.addAPIKey(APIKeyItem(
                platform::Uuid::random(),
                {.name = *added,
                 .key = bytes("added elsewhere"),
                 .common = {.createdAt = platform::floorToWholeSeconds(platform::systemClock().now()),
                            .modifiedAt = platform::floorToWholeSeconds(platform::systemClock().now())}}));
            repository.flushCLIMetadataSnapshot();
            std::cout << "added: " << *added << std::endl;
            return 0;
        }

        QApplication application(argc, argv);
        QtMainExecutorDriver driver(executor);
        KitTheme::current().setAppearance(KitTheme::systemAppearance());
        KitTheme::current().apply(application);
        installAccessibleValues();
        repository.reload();
        if (seed && repository.totalItemCount() == 0) {
            seedVault(repository);
        }
        VaultListRepositoryAdapter adapter(repository);
        ClipboardManager clipboard;
        VaultBrowserView view(
            {adapter, notifications, distributed, executor, defaults, platform::systemClock(), clipboard},
            false);
        view.setWindowTitle(QStringLiteral("Quorvel Vault"));
        view.resize(640, 760);
        view.move(0, 0);
        view.show();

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
                answer(view, line);
            }
        });
        std::cout << "ready" << std::endl;
        return application.exec();
    } catch (const std::exception& error) {
        std::cerr << "quorvel-test-vault-list: " << error.what() << "\n";
        return 1;
    }
}
