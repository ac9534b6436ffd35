// The README's pictures of the settings window (each tab, light and dark),
// each state of its remote approval card, its global agent rules and its
// export sheet, as an X server shows them (`make screenshots`), from
// settings of a folder of their own and no vault.

#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Settings/Widgets/ExportSheet.hpp"
#include "KeysteadUI/Settings/Widgets/SettingsWindow.hpp"

#include "Platform/Files/Paths.hpp"

#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyleFactory>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

namespace quorvel {
namespace {

// Takes the settings window through its tabs, a scrolled view, the pairing states and the export
// sheet, once in light and once in dark, and writes a PNG of each. The defaults folder, store,
// updater and data store last for the whole run, while services, remote model and window are built
// anew for each appearance. The pairing pictures are driven from main, which writes the state of
// PicturedRemoteService and then calls load() on the view model. Each save feeds one flag, so a
// failed picture does not stop the later ones but does make the exit status 1.
bool save(QWidget* widget, const std::filesystem::path& file) {
    if (!QTest::qWaitForWindowExposed(widget)) {
        std::cerr << "quorvel-settings-screenshots: " << file.filename() << " was never shown\n";
        return false;
    }
    // An exposed window passes the check above at once, so after a tab switch or a scroll this
    // pause is what gives the new content time to be painted and reach the server.
    QTest::qWait(700);
    const QPixmap shot = widget->screen()->grabWindow(widget->winId());
    // A null grab is reported without trying to write it. The folder has to exist already:
    // QPixmap::save makes no directories, and neither does main.
    if (shot.isNull() || !shot.save(QString::fromStdString(file.string()), "PNG")) {
        std::cerr << "quorvel-settings-screenshots: cannot save " << file << "\n";
        return false;
    }
    // Paths of written pictures go to standard output and failures to standard error, so a caller
    // can collect the list by itself.
    std::cout << file.string() << "\n";
    return true;
}

// A vault of nothing: the data tab's flows are not walked here.
class EmptyData final : public SettingsDataStore {
public:
    SettingsImportPreview previewAccountImport(std::span<const std::uint8_t>) override { return {}; }
    std::int64_t importAccounts(std::span<const std::uint8_t>, bool) override { return 0; }
    SettingsVaultKind detectVaultPayloadKind(std::span<const std::uint8_t>) override { return {}; }
    SettingsImportPreview previewVaultImport(std::span<const std::uint8_t>) override { return {}; }
    std::int64_t importVault(std::span<const std::uint8_t>, bool) override { return 0; }
    // Answers through the callback before returning, with an empty JSON object as data and an
    // empty failure.
    void exportAccounts(SettingsExportDone done) override {
        done({.data = platform::SecretBytes(std::string_view("{}")), .failure = {}});
    }
    void exportVaultItems(std::optional<VaultItemType>, SettingsExportDone done) override {
        done({.data = platform::SecretBytes(std::string_view("{}")), .failure = {}});
    }
    void deleteAllAccounts() override {}
    void deleteAllVaultItems() override {}
    std::size_t sshKeyCount() override { return 1; }
    // Says no to any payload, so a caller that asks first has no reason to reach decryptExport,
    // which always throws.
    bool isEncryptedExport(std::span<const std::uint8_t>) override { return false; }
    platform::SecretBytes decryptExport(std::span<const std::uint8_t>, std::string_view) override {
        throw SettingsDecryptionError("Wrong password or corrupted file.");
    }
    // Ignores the password and wraps the payload's bytes as they came.
    platform::SecretBytes encryptExport(std::span<const std::uint8_t> payload, std::string_view) override {
        return platform::SecretBytes(payload);
    }
};

// This computer's side of a pairing as the card shows it, moved from
// state to state by the pictures.
class PicturedRemoteService final : public RemoteApprovalServicing {
public:
    // Reports what main last put into `state`. The commands below do nothing, so no click or poll
    // can move the pairing on between two pictures.
    RemoteApprovalSnapshot snapshot() override { return state; }
    void beginPairing() override {}
    void pollPairing() override {}
    void confirmPairing() override {}
    void forgetLocal() override {}
    void unpair() override {}
    RemoteApprovalSnapshot state{};
};

// Shows the remote approval card at the top of the Security tab.
void scrollTo(SettingsWindow& window, const QString& name) {
    // Only the tab in front is scrolled, so its tab must be selected first. If the page is no
    // scroll area, or no widget has the name, the scroll position stays as it was.
    auto* page = qobject_cast<QScrollArea*>(window.pages()->currentWidget());
    auto* card = window.findChild<QWidget*>(name);
    if (page != nullptr && card != nullptr) {
        // Handles pending layout work first; otherwise the card's position and the scroll bar's
        // range could still be those of the previous state.
        QApplication::processEvents();
        // The card's top in the page's own coordinates, less a margin of 32 pixels: a card at y
        // 500 scrolls to 468. One at y 20 gives -12, which the scroll bar clamps to its minimum.
        page->verticalScrollBar()->setValue(card->mapTo(page->widget(), QPoint(0, 0)).y() - 32);
    }
}

} // namespace
} // namespace quorvel

int main(int argc, char** argv) {
    using namespace quorvel;
    QApplication application(argc, argv);
    // A fixed style keeps the pictures independent of the desktop's own; create() gives null for a
    // style it does not know. The application takes ownership of the style.
    if (auto* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        QApplication::setStyle(fusion);
    }
    const std::filesystem::path folder = argc > 1 ? argv[1] : "docs/screenshots";
    const auto settingsFolder = std::filesystem::temp_directory_path() / "quorvel-settings-screenshots";
    // Has to come before the defaults are opened, so that settings left by an earlier run cannot
    // show up in the pictures. A missing folder is no error here.
    std::filesystem::remove_all(settingsFolder);
    platform::UserDefaults defaults("app.quorvel", settingsFolder);
    SettingsStore store(defaults);
    (void)store.set(SettingsKeys::mcpAccessEnabled, true);
    EmptyData data;
    UpdaterViewModel updater;
    updater.setCanCheckForUpdates(true);
    updater.setAutomaticallyChecksForUpdates(true);
    bool saved = true;
    for (const auto appearance : {Appearance::light, Appearance::dark}) {
        const SettingsLook theme{appearance, AppInterfaceTextSize::Size::small};
        // The kit's controls draw in the app's appearance, as the app sets it.
        KitTheme::current().setAppearance(appearance);
        // The kit's appearance and this palette are both process-wide, so each pass sets both
        // before it builds its window; the dark pass would otherwise start with the light one's.
        QApplication::setPalette(theme.palette());
        const std::string suffix = appearance == Appearance::light ? "light" : "dark";
        SettingsServices services;
        // Fixed answers, here and in the services below, keep the pictures the same whatever is
        // installed on the computer that takes them.
        services.computeCLIStatus = [] {
            return CLIToolStatus{.isInstalled = true,
                                 .installedPath = "~/.local/bin/quorvel",
                                 .installedTarget = "/usr/local/bin/quorvel",
                                 .bundledHelperPath = "/usr/local/bin/quorvel",
                                 .isBundled = true};
        };
        services.browserAutofillStatus = [] {
            return BrowserAutofillStatus{
                .message = "Google Chrome is not installed. Autofill can be enabled in advance."};
        };
        services.sshAgent =
            SSHAgentSocketHandler{.socketExists = [] { return true; },
                                  .repair = [](std::function<void(bool)> done) { done(true); },
                                  .isEnabled = [] { return true; },
                                  .setEnabled = [](bool, std::function<void(bool)> done) { done(true); },
                                  .socketPath = "~/.quorvel/agent.sock"};
        // A plain pointer to an object declared before the loop, which therefore outlives the
        // window of each pass.
        services.data = &data;
        services.shortVersion = "1.0.0";
        // The agents' rule files of a home of nothing: every switch off.
        services.runGlobalAgentRules = [](std::vector<std::string>,
                                          std::function<void(std::optional<std::string>)> done) {
            done(std::nullopt);
        };
        // Lies under the temporary settings folder, so the home directory of whoever runs this is
        // not the one given to the window.
        services.home = settingsFolder / "home";
        // Declared before the view model and the window, as is the flag below. Locals go in
        // reverse order, so the window is destroyed first, then the model, and last what the
        // model's callbacks read.
        PicturedRemoteService remoteService;
        bool pendingConsent = false;
        constexpr std::int64_t now = 1'700'000'000'000;
        // The clock stands still at `now` and `schedule` drops its callback, so nothing timed
        // through the model runs between two pictures.
        RemoteApprovalViewModel remote({
            .service = remoteService,
            .isRemoteApprovalEnabled = [] { return true; },
            .isPendingLegacyConsent = [&pendingConsent] { return pendingConsent; },
            .reconcileLegacyUpgrade = [] {},
            .grantLegacyConsent = [] {},
            .clearLegacyConsent = [] {},
            .nowMilliseconds = [] { return now; },
            .schedule = [](std::uint64_t, std::function<void()>) {},
        });
        // The services are moved in, so all of them must be filled in before this line.
        auto window = std::make_unique<SettingsWindow>(
            theme, store, std::move(services),
            SettingsWindow::Options{.remoteApproval = &remote, .updater = &updater, .reduceMotion = true});
        window->show();
        for (const auto tab : allSettingsTabs) {
            window->model().selectTab(tab);
            std::string name(settingsTabTitle(tab));
            for (auto& character : name) {
                // Goes through unsigned char because std::tolower is undefined for negative
                // values. Only case changes: a title "Foo Bar" would give "settings-foo
                // bar-light.png".
                character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
            }
            // save() stands left of &&, so it runs even when an earlier picture has failed.
            saved = save(window.get(), folder / ("settings-" + name + "-" + suffix + ".png")) && saved;
            if (tab == SettingsTab::security) {
                // Its command-line tool and SSH agent sections lie below.
                auto* page = qobject_cast<QScrollArea*>(window->pages()->currentWidget());
                page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum());
                saved = save(window.get(), folder / ("settings-security-tools-" + suffix + ".png")) && saved;
                page->verticalScrollBar()->setValue(0);
            }
        }
        // The loop above ends on the last tab, and scrollTo works only on the page in front.
        window->model().selectTab(SettingsTab::security);
        // Developer Access with its global agent rules, collapsed.
        scrollTo(*window, QStringLiteral("globalAgentRules"));
        saved = save(window.get(), folder / ("settings-agent-rules-" + suffix + ".png")) && saved;
        std::vector<std::uint8_t> fingerprint(32);
        for (std::size_t i = 0; i < fingerprint.size(); ++i) {
            // Distinct bytes that are the same on every run: 11, 48, 85 and so on, wrapping at
            // 256, so index 7 gives 270 - 256 = 14. As 37 is odd, no two of the 32 are equal.
            fingerprint[i] = static_cast<std::uint8_t>(i * 37 + 11);
        }
        // Deadlines are absolute milliseconds counted from the fixed `now`: 287'400 leaves 4
        // minutes 47.4 seconds, 241'000 leaves 4 minutes 1 second. The last two entries are equal
        // and differ only in the consent flag set in the loop.
        const RemoteApprovalPairingStatus states[] = {
            {RemoteApprovalPairingStatus::Unpaired{}},
            {RemoteApprovalPairingStatus::MacChallenge{
                R"({"challenge":"q83vEjRWeJBkXzE2TnVtYmVyT25jZQ==","expiresAt":1700000300000,"version":1})",
                now + 287'400}},
            {RemoteApprovalPairingStatus::Verification{"482913", now + 241'000}},
            {RemoteApprovalPairingStatus::Paired{{{}, "Anna's iPhone", fingerprint}}},
            {RemoteApprovalPairingStatus::Paired{{{}, "Anna's iPhone", fingerprint}}},
        };
        // Runs parallel to `states`, whose size bounds the loop: a state added there needs its
        // name here, at the same index.
        const char* stateNames[] = {"unpaired", "qr-code", "code", "paired", "paired-consent"};
        for (std::size_t i = 0; i < std::size(states); ++i) {
            remoteService.state.pairing = states[i];
            pendingConsent = i == 4;
            // Comes after both the pairing and the consent flag are set, so the model does not
            // load a mix of two states.
            remote.load();
            scrollTo(*window, QStringLiteral("remoteApprovalCard"));
            saved = save(window.get(), folder / ("settings-remote-approval-" + std::string(stateNames[i]) +
                                                 "-" + suffix + ".png")) &&
                    saved;
        }
        remoteService.state.pairing = {};
        remote.load();

        // Has the window as its parent but lives on the stack. That works because it is declared
        // after the window and so is destroyed, and detached from it, first.
        ExportSheet sheet(theme, platform::SecretBytes(std::string_view("{}")),
                          {.fileNamePrefix = "keystead-backup"}, {}, {}, window.get());
        sheet.show();
        saved = save(&sheet, folder / ("settings-export-sheet-" + suffix + ".png")) && saved;
        sheet.close();
    }
    return saved ? 0 : 1;
}
