// The account list's pictures for docs/screenshots: the list, a folder tree,
// the multi-select header, every sheet, the add panel and every alert, light
// and dark, small and large text, from a fixed vault at a fixed time.
//
//   quorvel-account-list-screenshots <folder>

#include "KeysteadUI/AccountDetail/Widgets/AccountDetailViews.hpp"
#include "KeysteadUI/Accounts/Widgets/AccountListView.hpp"
#include "KeysteadUI/AddAccount/Widgets/AccountFormViews.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"
#include "KeysteadUI/VaultDetail/Widgets/CommandGeneratorSheet.hpp"

#include "TestSupport/AccountList/FakeAccountRepository.hpp"
#include "TestSupport/AccountList/FakeAddAccountRepository.hpp"

#include <QApplication>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>

#include <cstdlib>
#include <filesystem>
#include <iostream>

namespace {

using namespace quorvel;
using testing::makeAccount;

// Photographs the account list and its dialogs, writing each set once for every mix of appearance
// and text size. main sets the theme and calls takeAll(), which builds a Stage, a real list window
// over fake repositories and a fixed clock, and hands its widgets to Shots. Nothing waits for a
// person: settle() runs the event loop after each change so layout and queued work finish before a
// capture. A failed picture sets Shots::failed and the run goes on; main turns that flag into the
// exit code.
std::vector<Account> fixtureAccounts() {
    auto github = makeAccount("GitHub", "octocat@example.com", "Work", true, "12345678901234567890");
    // The one account that spells out its algorithm and the two numbers after it; the others take
    // the defaults.
    auto console = makeAccount("Cloud Console", "admin", "Work/Cloud", false,
                               "12345678901234567890123456789012", OTPAlgorithm::sha256, 8, 60);
    auto stripe = makeAccount("Stripe", "payments", "Work", false, "stripe secret bytes!");
    auto proton = makeAccount("Proton Mail", "me@proton.me", "Personal", false, "proton secret bytes!");
    auto google = makeAccount("Google", "me@gmail.com", std::nullopt, true, "google secret bytes!");
    auto figma = makeAccount("Figma", "design@team.example", std::nullopt, false, "figma secret bytes!!");
    auto token = makeAccount("Bank Token", "savings", std::nullopt, false, "bank secret bytes!!!");
    // Counter-based, so its code depends on the counter and not on the clock, unlike the
    // time-based codes.
    token.type = OTPType::hotp;
    token.counter = 7;
    figma.isCliEnabled = true;
    // Three accounts sit in Work and its subfolder, one in Personal and three in no folder.
    // takeAll() looks them up by issuer, so the issuers must stay unique.
    return {github, console, stripe, proton, google, figma, token};
}

// Each round handles the pending events, then waits 15 ms in a nested loop, since processEvents
// returns as soon as nothing is pending and would miss work that a timer starts a little later.
// Six rounds therefore wait at least 90 ms.
void settle(int rounds = 6) {
    for (int round = 0; round < rounds; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTimer timer;
        timer.setSingleShot(true);
        QEventLoop loop;
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(15);
        loop.exec();
    }
}

class Shots {
public:
    explicit Shots(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // Settles first, then has the widget draw itself into an image, so no window needs to be in
    // front. The folder isn't created here: if it is missing, writing fails and the flag is set.
    void save(QWidget& widget, const std::string& name) {
        settle();
        const auto path = folder_ / (name + ".png");
        if (!widget.grab().save(QString::fromStdString(path.string()))) {
            std::cerr << "could not write " << path << "\n";
            failed = true;
        }
    }
    bool failed = false;

private:
    std::filesystem::path folder_;
};

// One window with all it depends on. Members are destroyed in reverse order, so the window, which
// owns the view, goes before the repositories, settings and clock the view was given. Keep it
// declared after them.
struct Stage {
    testing::FakeAccountRepository repository;
    testing::FakeAddAccountRepository adds;
    platform::NotificationCenter notifications;
    platform::MainExecutor& executor;
    // Settings of its own, away from the person's.
    QTemporaryDir settingsFolder;
    // Takes its path from the temporary folder, which must therefore be declared first.
    platform::UserDefaults defaults{"screenshots", settingsFolder.path().toStdString()};
    // Ten seconds into a period: twenty left on the 30-second codes.
    platform::FixedClock clock{platform::dateFromSecondsSince1970(1767614410)};
    ClipboardManager clipboard;
    QMainWindow window;
    AccountListView* view = nullptr;

    explicit Stage(platform::MainExecutor& mainExecutor) : executor(mainExecutor) {
        // Filled before the view is built, so its first load already finds the accounts. Archive
        // has no account, which gives the list an empty folder.
        repository.stored = fixtureAccounts();
        repository.storedFolders = {"Work", "Work/Cloud", "Personal", "Archive"};
        // The app's own detail pane, add panel and edit sheet, as the
        // codes section shows them.
        auto views = accountFormViews(adds, executor);
        // Adds the detail pane to the same set of views, which is moved into the list view below
        // and not used again here.
        provideAccountDetailViews(views);
        views.commandGenerator = commandGeneratorSheet;
        view = new AccountListView({repository, notifications, executor, defaults, clock, clipboard}, false,
                                   std::move(views));
        auto* toolbar = window.addToolBar(QStringLiteral("Codes"));
        toolbar->setMovable(false);
        toolbar->addWidget(view->searchField());
        auto* spacer = new QWidget();
        // Takes up the free width, which pushes the create control to the far end of the toolbar.
        spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        toolbar->addWidget(spacer);
        toolbar->addWidget(view->createControl());
        window.setCentralWidget(view);
        window.setWindowTitle(QStringLiteral("Quorvel"));
        window.resize(1180, 720);
        window.show();
        // Ten rounds, longer than usual, because takeAll() asks for loaded accounts as soon as the
        // constructor returns.
        settle(10);
    }
    // Matches the issuer exactly. An unknown name throws, and as nothing here catches it, the run
    // ends.
    const Account& named(const std::string& issuer) {
        for (const auto& account : view->model().allAccounts()) {
            if (account.issuer == issuer) {
                return account;
            }
        }
        throw std::logic_error(issuer);
    }
};

// Every picture at one text size: `look` is "light" or "dark", with
// "large-" before it for the large text.
void takeAll(Shots& shots, platform::MainExecutor& executor, const std::string& look) {
    {
        Stage stage(executor);
        stage.view->screen().onSelect(stage.named("GitHub").id());
        shots.save(stage.window, "account-list-" + look);
        // A folder's id is "folder:" and its full path, so the nested one is folder:Work/Cloud and
        // not folder:Cloud.
        stage.view->screen().toggleFolder("folder:Work");
        stage.view->screen().toggleFolder("folder:Work/Cloud");
        stage.view->screen().toggleFolder("folder:Personal");
        shots.save(stage.window, "account-list-folders-" + look);
        stage.view->screen().onStartMultiSelect(stage.named("Google").id());
        stage.view->screen().onToggleSelection(stage.named("Figma").id());
        shots.save(stage.window, "account-list-multiselect-" + look);

        auto& screen = stage.view->screen();
        // Opens, captures and closes one dialog, settling after both changes so that no dialog
        // runs into the next. If none opened, it logs the name and marks the run failed, but still
        // calls close. With the look "large-dark", the edit sheet is saved as
        // account-sheet-edit-large-dark.png.
        const auto sheet = [&](const std::string& name, const std::function<void()>& open,
                               const std::function<void()>& close) {
            open();
            settle();
            if (auto* dialog = stage.view->presenter().current()) {
                shots.save(*dialog, name + "-" + look);
            } else {
                std::cerr << "no sheet for " << name << "\n";
                shots.failed = true;
            }
            close();
            settle();
        };
        // Closed as Cancel closes it, which clears its request.
        const auto closeCurrent = [&] {
            if (auto* dialog = stage.view->presenter().current()) {
                dialog->reject();
            }
        };
        // The multi-select from the last picture is still under way and must end before the
        // single-account dialogs.
        screen.handleEscape();
        sheet(
            "account-sheet-new-folder", [&] { screen.setShowingCreateFolderSheet(true); },
            [&] { screen.setShowingCreateFolderSheet(false); });
        sheet(
            "account-sheet-new-subfolder",
            [&] { screen.setPendingSubfolderParent(FolderSubfolderRequest{"Work/Cloud"}); },
            [&] { screen.setPendingSubfolderParent(std::nullopt); });
        sheet(
            "account-sheet-edit", [&] { screen.setAccountToEdit(stage.named("Stripe")); },
            [&] { screen.setAccountToEdit(std::nullopt); });
        sheet(
            "account-sheet-command",
            [&] { screen.setCommandGeneratorRequest(commandGeneratorForAccount(stage.named("GitHub"))); },
            [&] { screen.setCommandGeneratorRequest(std::nullopt); });
        // Relies on delete being the last entry of the folder's menu. The 3 matches the accounts
        // in Work and Work/Cloud together.
        sheet(
            "account-alert-delete-folder",
            [&] { screen.folderContextMenu(std::string("Work"), 3).back().action(); }, closeCurrent);
        // Cancelled afterwards, so Stripe is still there to be selected for the next alert.
        sheet(
            "account-alert-delete-account", [&] { screen.onDelete(stage.named("Stripe")); }, closeCurrent);
        sheet(
            "account-alert-delete-selected",
            [&] {
                // Selects three accounts and then deletes one of the selected, which asks about
                // the whole selection rather than that account alone.
                screen.onStartMultiSelect(stage.named("Google").id());
                screen.onToggleSelection(stage.named("Figma").id());
                screen.onToggleSelection(stage.named("Stripe").id());
                screen.onDelete(stage.named("Figma"));
            },
            closeCurrent);
        sheet(
            "account-alert-metadata",
            [&] { stage.view->model().setLoadError(std::string("Keychain error -25308")); }, closeCurrent);
        screen.handleEscape();
        // Relies on the first entry being the one that opens the add panel. The panel is reached
        // through addAccountPanel() and not the presenter, so the sheet helper can't be used.
        screen.folderAddMenu("Personal")[0].action();
        settle();
        if (auto* panel = stage.view->addAccountPanel().panel()) {
            shots.save(*panel, "account-panel-add-" + look);
        }
        stage.view->addAccountPanel().close();
        settle();
    }
    {
        Stage stage(executor);
        // The constructor has already loaded the fixtures, so the emptied store shows only after
        // another load. The stored folders are left in place.
        stage.repository.stored.clear();
        stage.view->model().loadData();
        settle();
        shots.save(stage.window, "account-list-empty-" + look);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: quorvel-account-list-screenshots <folder>\n";
        return 2;
    }
    // Dates and order as an American desktop writes them, whatever this one uses.
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
    // Declared before the application and the driver, so it outlives both.
    platform::MainExecutor executor;
    QApplication application(argc, argv);
    QtMainExecutorDriver driver(executor);
    auto& theme = KitTheme::current();
    theme.apply(application);
    Shots shots(argv[1]);
    // Two appearances by two text sizes give four passes: light, large-light, dark and large-dark.
    // The theme is shared, so each pass sets its text size before takeAll() builds any window.
    for (const auto appearance : {Appearance::light, Appearance::dark}) {
        theme.setAppearance(appearance);
        const std::string look = appearance == Appearance::light ? "light" : "dark";
        theme.setTextSizeSource({});
        takeAll(shots, executor, look);
        theme.setTextSizeSource([] { return AppInterfaceTextSize::Size::large; });
        takeAll(shots, executor, "large-" + look);
        // Drops the large size so it doesn't carry over into the next appearance.
        theme.setTextSizeSource({});
    }
    return shots.failed ? 1 : 0;
}
