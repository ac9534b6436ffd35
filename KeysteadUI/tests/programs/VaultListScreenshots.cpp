// The vault screen's list in pictures for docs/screenshots, as an X server
// shows them: every folder open with a row of each kind, light and dark, a
// search's flat rows, and two kinds on their own (the certificates with
// their expiry badges), from a fixed vault at a fixed time.
//
//   quorvel-vault-list-screenshots <folder>

#include "KeysteadUI/Kit/Widgets/KitControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/VaultBrowser/Widgets/VaultBrowserView.hpp"

#include "ScreenshotFromServer.hpp"
#include "TestSupport/VaultList/FakeVaultRepository.hpp"

#include <QApplication>
#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <iostream>

// Fontconfig and libdbus keep caches of theirs for the life of the process;
// the list's own allocations are still checked.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

namespace {

using namespace quorvel;
using testing::makeVaultItem;
using T = VaultItemType;

const platform::Date shownAt = platform::dateFromSecondsSince1970(1'767'261'600); // 2026-01-01 10:00 UTC

void seed(testing::FakeVaultRepository& repository) {
    const auto at = [](double days) {
        return shownAt - std::chrono::seconds(static_cast<std::int64_t>(days * 86400));
    };
    auto github = makeVaultItem(T::password, "GitHub", "Work", true);
    github.setText("username", "octocat@example.com");
    github.common.environments = {"production"};
    github.common.modifiedAt = at(2);
    auto database = makeVaultItem(T::password, "Staging database", "Work/Cloud");
    database.setText("username", "app_rw");
    database.common.environments = {"staging", "development", "preview"};
    database.common.isCliEnabled = false;
    auto stripe = makeVaultItem(T::apiKey, "Stripe live key", "Work/Cloud");
    stripe.setText("website", "https://dashboard.stripe.com");
    stripe.common.environments = {"production"};
    auto openai = makeVaultItem(T::apiKey, "OpenAI", "Workspaces/agents");
    openai.setText("website", "https://platform.openai.com");
    auto intranet = makeVaultItem(T::certificate, "intranet.example.com");
    intranet.setText("issuer", "Example Internal CA");
    intranet.expirationDate = shownAt + std::chrono::hours(24 * 12);
    auto legacy = makeVaultItem(T::certificate, "legacy-vpn");
    legacy.setText("issuer", "Old Root CA");
    legacy.expirationDate = shownAt - std::chrono::hours(24 * 3);
    legacy.common.isCliEnabled = false;
    auto recovery = makeVaultItem(T::secureNote, "Recovery codes", "Personal");
    recovery.common.isCliEnabled = false;
    auto backup = makeVaultItem(T::secureNote, "quorvel_backup_agents_env", "Workspaces/agents");
    auto deploy = makeVaultItem(T::sshKey, "deploy@build", "Work");
    deploy.setText("comment", "ci@build-01");
    deploy.setText("fingerprint", "SHA256:3fQ1bY7kz9xJ2m");
    auto laptop = makeVaultItem(T::sshKey, "laptop", "Personal");
    laptop.setText("fingerprint", "SHA256:Vw8pLq0aZr5tN1");
    for (auto* item :
         {&github, &database, &stripe, &openai, &intranet, &legacy, &recovery, &backup, &deploy, &laptop}) {
        if (item->common.modifiedAt == platform::dateFromSecondsSince1970(1'700'000'000)) {
            item->common.modifiedAt = at(1);
        }
        repository.put(*item);
    }
    repository.storedFolders[T::password] = {"Work", "Work/Cloud", "Archive"};
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: quorvel-vault-list-screenshots <folder>\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    QTemporaryDir runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime.path().toUtf8().constData(), 1);
    ::setenv("TZ", "UTC", 1);
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
    QApplication application(argc, argv);
    KitTheme::current().apply(application);

    platform::NotificationCenter notifications;
    platform::DistributedNotificationCenter distributed{
        platform::DistributedNotificationCenter::defaultFolder()};
    platform::MainExecutor executor;
    QtMainExecutorDriver driver{executor};
    platform::FixedClock clock{shownAt};
    ClipboardManager clipboard;
    platform::UserDefaults defaults{"quorvel.vault-list-screenshots", runtime.path().toStdString()};
    testing::FakeVaultRepository repository{&notifications};
    seed(repository);

    bool saved = true;
    const auto shoot = [&](const char* name, Appearance appearance, const char* search,
                           std::optional<VaultItemType> kind) {
        KitTheme::current().setAppearance(appearance);
        application.setPalette(KitTheme::current().palette());
        VaultBrowserView view({repository, notifications, distributed, executor, defaults, clock, clipboard},
                              false);
        view.setWindowTitle(QStringLiteral("Vault"));
        view.resize(1040, 860);
        view.setAutoFillBackground(true);
        view.show();
        view.flush();
        view.setKindFilter(kind);
        view.model().setSearchText(search);
        view.flush();
        // The filter menu's "Expand All", as a person would open them.
        for (const auto& control : view.screen().headerActions(0)) {
            const auto menu = control.menuContent();
            if (const auto* expand = findMenuEntry(menu, {"Expand All"});
                expand != nullptr && expand->action) {
                expand->action();
            }
        }
        QTest::qWait(100);
        view.flush();
        saved = screenshots::saveFromServer("quorvel-vault-list-screenshots", &view, folder / name) && saved;
    };
    shoot("vault-list-light.png", Appearance::light, "", std::nullopt);
    shoot("vault-list-dark.png", Appearance::dark, "", std::nullopt);
    shoot("vault-list-search-light.png", Appearance::light, "prod", std::nullopt);
    shoot("vault-list-ssh-keys-light.png", Appearance::light, "", VaultItemType::sshKey);
    shoot("vault-list-certificates-light.png", Appearance::light, "", VaultItemType::certificate);
    return saved ? 0 : 1;
}
