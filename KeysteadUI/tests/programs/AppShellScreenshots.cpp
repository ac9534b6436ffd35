// The README's pictures of the main window (each section, light and dark),
// its lock screen and the first-run guide with each of its steps, as an X server shows them
// (`make screenshots`), from fixtures with nothing of a real vault: the
// codes section shows the account screen over accounts held in memory, at a
// fixed time.

#include "KeysteadUI/Accounts/Widgets/AccountListSectionPage.hpp"
#include "KeysteadUI/AppShell/Models/MainWindowModel.hpp"
#include "KeysteadUI/AppShell/Widgets/AppLockView.hpp"
#include "KeysteadUI/AppShell/Widgets/MainWindow.hpp"
#include "KeysteadUI/FirstRunSetup/Widgets/FirstRunSetupView.hpp"

#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"

#include "TestSupport/AppShell/ShellTestSupport.hpp"

#include "TestSupport/AccountList/FakeAccountRepository.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

// Fontconfig and D-Bus keep their state until the process ends; that is
// not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer calls this hook by name and reads one suppression per line; each matches leaks
    // whose stack passes through the named library.
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

namespace quorvel {
namespace {

// Saves one top-level widget as the screen shows it and prints the path. On failure it reports why
// and returns false, leaving it to the caller to go on with the remaining pictures.
bool save(QWidget* widget, const std::filesystem::path& file) {
    if (!QTest::qWaitForWindowExposed(widget)) {
        std::cerr << "quorvel-appshell-screenshots: " << file.filename() << " was never shown\n";
        return false;
    }
    // Being exposed only means that the window has reached the screen. This runs the event loop a
    // little longer, so that layout, painting and short animations can finish before the grab.
    QTest::qWait(700);
    // Takes the pixels from the screen and not from the widget, so another window lying on top
    // would end up in the picture. That is why main deletes each window before showing the next.
    const QPixmap shot = widget->screen()->grabWindow(widget->winId());
    if (shot.isNull() || !shot.save(QString::fromStdString(file.string()), "PNG")) {
        std::cerr << "quorvel-appshell-screenshots: cannot save " << file << "\n";
        return false;
    }
    std::cout << file.string() << "\n";
    return true;
}

// Canned answers for the guide, so that pressing its buttons sets nothing up on this machine. The
// setup actions report success at once, from inside the call, while the three status queries
// report "not done", so the steps appear as they do before any setup. The last two do nothing, and
// the agent rules action never calls back.
FirstRunSetupActions guideActions() {
    FirstRunSetupActions actions;
    actions.enableCLIAccess = [](FirstRunSetupActions::Done done) { done({true, "CLI access is enabled."}); };
    actions.installCLI = [](FirstRunSetupActions::Done done) {
        done({true, "Quorvel bridge is registered."});
    };
    actions.enableSSHAgent = [](FirstRunSetupActions::Done done) {
        done({true, "SSH agent is enabled at ~/.quorvel/agent.sock."});
    };
    actions.setChromeAutofillEnabled = [](bool, FirstRunSetupActions::Done done) {
        done({true, "Chrome autofill is enabled."});
    };
    actions.currentCLIStatus = [](std::function<void(FirstRunSetupStepStatus)> done) {
        done({false, "CLI access is disabled. Run Set Up CLI to enable access and repair the command."});
    };
    actions.currentSSHAgentStatus = [] {
        return FirstRunSetupStepStatus{
            false, "SSH agent is disabled. Enable it here if you want git and ssh to use Quorvel keys."};
    };
    actions.currentChromeAutofillStatus = [] {
        return FirstRunSetupStepStatus{false,
                                       "Google Chrome is not installed. Autofill can be enabled in advance."};
    };
    actions.openWorkspace = [] {};
    actions.runGlobalAgentRules = [](std::vector<std::string>,
                                     std::function<void(std::optional<std::string>)>) {};
    return actions;
}

// What the codes section reads: the accounts the installed app's walk
// plants, ten seconds into a period.
struct CodesServices {
    // The order of the members matters: the driver is built on the executor, and defaults on
    // settingsFolder, so each must come after what it uses. Destruction runs the other way round,
    // and defaults is gone before its folder is deleted.
    platform::MainExecutor executor;
    QtMainExecutorDriver driver{executor};
    platform::NotificationCenter notifications;
    QTemporaryDir settingsFolder;
    platform::UserDefaults defaults{"screenshots", settingsFolder.path().toStdString()};
    // 1767614400 divides evenly by both 30 and 60, so this instant is ten seconds into a period of
    // either length, with 20 or 50 seconds left. A fixed time also keeps the codes the same from
    // one run to the next.
    platform::FixedClock clock{platform::dateFromSecondsSince1970(1767614410)};
    ClipboardManager clipboard;

    AccountListSectionServices services() { return {notifications, executor, defaults, clock, clipboard}; }
    // Builds a new repository for each call and hands it over, so every page has its own and
    // nothing changed in one picture reaches the next.
    static std::unique_ptr<AccountListRepository> accounts() {
        auto repository = std::make_unique<testing::FakeAccountRepository>();
        repository->stored = {
            testing::makeAccount("GitHub", "octocat", "Work", false, "Hello!\xDE\xAD\xBE\xEF"),
            testing::makeAccount("Cloud Console", "admin", "Work/Cloud", false, "12345678901234567890",
                                 OTPAlgorithm::sha256, 8, 60),
            testing::makeAccount("Mail", "me@example.com", std::nullopt, false, "mail secret bytes!!!"),
            testing::makeAccount("Bank", "savings", std::nullopt, false, "bank secret bytes!!!"),
        };
        // Lists the folders the accounts above name, the parent as well as the nested one. Mail
        // and Bank are in no folder.
        repository->storedFolders = {"Work", "Work/Cloud"};
        return repository;
    }
};

// The shell's surroundings on the test's clock, which never moves: the
// pictures show the screens, and no prompt comes.
struct Fixture : testing::ShellFixture {
    Fixture(bool locked, bool firstRunCompleted, CodesServices& codes) : ShellFixture(300, false) {
        // The page is made later, when the window asks for it, and the lambda holds codes by
        // reference, so codes must outlive the fixture and its window.
        pages.provide(AppSection::authenticator, [&codes](const SectionPageContext& context,
                                                          QWidget* parent) {
            auto* page = new AccountListSectionPage(CodesServices::accounts(), codes.services(),
                                                    context.window, AccountScreenViews::standIns(), parent);
            return SectionPage{page, page};
        });
        // False is what the first-run picture needs: main expects the guide to come up over an
        // unlocked window in that case.
        firstRunSetupCompleted = firstRunCompleted;
        report = {false,
                  "Needs attention:\n- Enable CLI access.\n- Install the quorvel command.\n- Register the "
                  "Quorvel bridge."};
        if (!locked) {
            lock.markUnlocked();
        }
    }
    SectionPages pages;
};

} // namespace
} // namespace quorvel

int main(int argc, char** argv) {
    using namespace quorvel;
    if (argc != 2) {
        std::cerr << "usage: quorvel-appshell-screenshots <folder>\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    QApplication application(argc, argv);
    KitTheme::current().apply(application);
    // Created after the application, whose event loop the driver serves, and outside the loop, so
    // that it outlives each fixture that refers to it.
    CodesServices codes;
    bool saved = true;
    for (const auto appearance : {shellkit::Appearance::light, shellkit::Appearance::dark}) {
        const ShellTheme theme{appearance, shellkit::TextSize::small};
        // The kit's appearance and the application palette are both switched before any window of
        // this pass is built, so no widget starts out in the previous pass's colours.
        KitTheme::current().setAppearance(appearance);
        QApplication::setPalette(theme.palette());
        const std::string suffix = appearance == shellkit::Appearance::dark ? "dark" : "light";
        struct Shot {
            AppSection section;
            std::optional<VaultItemType> category;
            const char* name;
        };
        const Shot shots[] = {
            {AppSection::authenticator, std::nullopt, "main-window-codes"},
            {AppSection::vault, std::nullopt, "main-window-vault"},
            {AppSection::vault, VaultItemType::apiKey, "main-window-vault-api-keys"},
            {AppSection::workspace, std::nullopt, "main-window-workspace"},
            {AppSection::accessCenter, std::nullopt, "main-window-access-center"},
        };
        for (const auto& shot : shots) {
            // A new fixture for each picture, so that a section or category selected for one does
            // not carry over to the next.
            Fixture fixture(false, true, codes);
            auto* window = new MainWindow(fixture.model(), fixture.pages, theme, MainWindow::Commands{});
            window->model().selectSection(shot.section);
            window->model().selectVaultCategory(shot.category);
            window->move(0, 0);
            window->show();
            // save() stands on the left of && so that it runs even after an earlier failure; the
            // other way round, the first failure would skip all later pictures.
            saved = save(window, folder / (std::string(shot.name) + "-" + suffix + ".png")) && saved;
            // Deleted by hand because the window has no parent, and before the block ends because
            // it uses the fixture's model and pages.
            delete window;
        }
        {
            Fixture fixture(true, true, codes);
            auto* window = new MainWindow(fixture.model(), fixture.pages, theme, MainWindow::Commands{});
            window->move(0, 0);
            window->show();
            // The lock screen is asked for once the window is up, on a fixture that was never
            // marked unlocked.
            fixture.lock.showLockUI(false);
            saved = save(window, folder / ("lock-screen-" + suffix + ".png")) && saved;
            delete window;
        }
        {
            Fixture fixture(false, false, codes);
            MainWindow::Commands commands;
            commands.firstRunActions = guideActions();
            auto* window = new MainWindow(fixture.model(), fixture.pages, theme, commands);
            window->move(0, 0);
            window->show();
            // The guide is not expected the moment the window is shown, so the event loop runs
            // briefly before the sheet is looked up.
            QTest::qWait(300);
            if (auto* sheet = window->firstRunSheet()) {
                saved = save(sheet, folder / ("first-run-setup-" + suffix + ".png")) && saved;
            } else {
                std::cerr << "quorvel-appshell-screenshots: the first-run guide did not come up\n";
                // A missing guide counts as a failed picture, so the program cannot end with 0
                // when this one was not written.
                saved = false;
            }
            delete window;
        }
        // Each of the guide's steps: the welcome page as a first launch
        // shows it, every other step as the repair guide jumps to it.
        // The agent rules page reads the rule files of a home folder where
        // Codex already has Quorvel's block.
        QTemporaryDir rulesHome;
        const std::filesystem::path codexRules = rulesHome.path().toStdString() + "/.codex/AGENTS.md";
        std::filesystem::create_directories(codexRules.parent_path());
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before any guide can read the file. The block holds only its two markers, with nothing
        // between them.
        std::ofstream(codexRules) << GlobalAgentRules::beginMarker << "\n"
                                  << GlobalAgentRules::endMarker << "\n";
        const QByteArray ownHome = qgetenv("HOME");
        // Changes HOME for the whole process, so it is put back after the steps. Otherwise the
        // dark pass would begin with HOME naming a folder that rulesHome has already deleted.
        qputenv("HOME", rulesHome.path().toUtf8());
        for (const auto step : allFirstRunSetupSteps) {
            const bool welcome = step == FirstRunSetupStep::welcome;
            auto* guide =
                new FirstRunSetupView(welcome ? FirstRunSetupMode::firstLaunch : FirstRunSetupMode::repair,
                                      guideActions(), {}, {}, {}, nullptr);
            guide->move(0, 0);
            guide->show();
            if (!welcome) {
                guide->model().jump(step);
            }
            // The pages with a group show it open.
            for (auto* group : {guide->workspaceCommands(), guide->mcpDetails()}) {
                // Both groups are looked at on every step, but only one that belongs to the page
                // now shown is visible within the guide; the others are left closed.
                if (group->isVisibleTo(guide)) {
                    if (auto* toggle = group->findChild<QAbstractButton*>(QStringLiteral("disclosure"))) {
                        toggle->click();
                    }
                }
            }
            const std::string name =
                "first-run-" + std::string(firstRunSetupStepID(step)) + "-" + suffix + ".png";
            saved = save(guide, folder / name) && saved;
            // The guides are all placed at the same corner, so this one has to go before the next
            // is shown and grabbed.
            delete guide;
        }
        qputenv("HOME", ownHome);
    }
    return saved ? 0 : 1;
}
