/*
 * Drives the real widgets for adding secrets, offscreen when it creates the application itself:
 * the chooser that the vault screen opens and the import wizard for SSH keys. The tests click
 * buttons and then check what was handed on, what the widgets say, and that a closed dialog is
 * really destroyed. Destruction happens later than the click, so settleUntil() keeps processing
 * events until a QPointer to the dialog turns null. Each test first asks application() for a GUI
 * application and skips if there is none.
 */
#include "Quorvel/App/AppVaultBrowser.hpp"
#include "Quorvel/App/AppVaultImport.hpp"

#include "KeysteadUI/Settings/Models/SettingsKeys.hpp"

#include "KeysteadUI/Kit/Widgets/KitServices.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

namespace quorvel {
namespace {

// The widgets need a QApplication; CTest runs each test in a process of its
// own, but a run of the whole program may have made a plain
// QCoreApplication for another test first.
QApplication* application() {
    if (QCoreApplication::instance() == nullptr) {
        // Must be set before the QApplication is constructed, since Qt picks its platform plugin
        // at that point.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // Qt keeps references to argc and argv for as long as the application lives, so they are
        // static and not locals of this call.
        static int argc = 1;
        static char name[] = "QuorvelAppTests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
    // Gives null when the existing instance is a plain QCoreApplication, and the callers turn that
    // into a skip.
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

bool settleUntil(const std::function<bool()>& done,
                 std::chrono::milliseconds patience = std::chrono::seconds(5)) {
    // After five seconds by default the wait gives up.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The condition is asked once more, so the result reflects the state at the end and not the
    // reason the loop stopped.
    return done();
}

// The vault screen's chooser, as the app builds it: a choice closes it and
// is handed on; routes the screen does not offer are not shown; cancel
// chooses nothing.
TEST(AddSecretsChooserRoutes, AChoiceClosesTheChooserAndIsHandedOn) {
    if (application() == nullptr) {
        GTEST_SKIP() << "another test of this process made a non-GUI application";
    }
    QWidget window;
    window.resize(900, 800);
    window.show();
    platform::MainExecutor executor;
    // The two factories abort if called, which proves that using the chooser builds neither the
    // editing nor the detail dependencies.
    const auto views =
        appVaultBrowserViews([]() -> VaultEditingDependencies { std::abort(); },
                             []() -> VaultItemDetailDependencies { std::abort(); }, executor, nullptr);
    using D = VaultAddSecretsSheet::Destination;
    using Chosen = VaultBrowserScreen::AddSecretsDestination;
    for (const auto& [destination, chosen] :
         {std::pair{D::files, Chosen::files}, std::pair{D::ssh, Chosen::ssh},
          std::pair{D::manual, Chosen::manual}}) {
        std::optional<Chosen> handed;
        // A QPointer becomes null when the dialog is deleted, so it can be tested after the click
        // without touching a dead object.
        QPointer<QDialog> dialog = views.addSecrets(
            false, false, [&](Chosen choice) { handed = choice; }, &window);
        auto* chooser = dynamic_cast<VaultAddSecretsSheet*>(dialog.data());
        ASSERT_NE(chooser, nullptr);
        chooser->open();
        // With both flags false, the clipboard and project routes have no card at all; they are
        // not merely disabled.
        EXPECT_EQ(chooser->choice(D::clipboard), nullptr);
        EXPECT_EQ(chooser->choice(D::project), nullptr);
        chooser->choice(destination)->click();
        EXPECT_EQ(handed, chosen);
        EXPECT_TRUE(settleUntil([&] { return dialog == nullptr; }));
    }

    // Any choice at all would set this flag, so Cancel is shown to close the dialog without
    // calling the handler.
    bool anything = false;
    QPointer<QDialog> dialog = views.addSecrets(
        false, false, [&](Chosen) { anything = true; }, &window);
    auto* chooser = dynamic_cast<VaultAddSecretsSheet*>(dialog.data());
    ASSERT_NE(chooser, nullptr);
    chooser->open();
    chooser->cancelButton()->click();
    EXPECT_TRUE(settleUntil([&] { return dialog == nullptr; }));
    EXPECT_FALSE(anything);
}

// The vault screen's chooser, as the app builds it, tells of the clipboard
// key exactly while the tray holds it, also when the tray takes or loses
// it with the chooser open; a closed chooser is no longer told.
TEST(AddSecretsChooserRoutes, TheClipboardCardTellsOfTheKeyWhileTheTrayHoldsIt) {
    if (application() == nullptr) {
        GTEST_SKIP() << "another test of this process made a non-GUI application";
    }
    QWidget window;
    window.resize(900, 800);
    window.show();
    platform::MainExecutor executor;
    ClipboardImportShortcut shortcut;
    const auto views =
        appVaultBrowserViews([]() -> VaultEditingDependencies { std::abort(); },
                             []() -> VaultItemDetailDependencies { std::abort(); }, executor, &shortcut);
    // A missing chooser or card counts as not telling. Since each round expects both answers from
    // the same dialog, a card that is absent cannot pass unnoticed.
    const auto tellsOfTheKey = [](QDialog* dialog) {
        auto* chooser = dynamic_cast<VaultAddSecretsSheet*>(dialog);
        auto* card =
            chooser != nullptr ? chooser->choice(VaultAddSecretsSheet::Destination::clipboard) : nullptr;
        return card != nullptr && card->accessibleDescription().contains(QStringLiteral(
                                      "Works from any app: press Super+Shift+I, or use Store Clipboard in "
                                      "Quorvel from the tray icon."));
    };
    // Two rounds cover both directions: the key is held when the chooser opens and then lost, or
    // free at first and then taken.
    for (const bool registered : {true, false}) {
        SCOPED_TRACE(registered);
        shortcut.setIsRegistered(registered);
        QPointer<QDialog> chooser = views.addSecrets(false, true, {}, &window);
        ASSERT_NE(chooser, nullptr);
        chooser->open();
        EXPECT_EQ(tellsOfTheKey(chooser), registered);
        // Changed while the chooser is open, and the text must follow at once, with no events
        // processed in between.
        shortcut.setIsRegistered(!registered);
        EXPECT_EQ(tellsOfTheKey(chooser), !registered);
        chooser->reject();
        settleUntil([&] { return chooser == nullptr; });
        EXPECT_EQ(chooser, nullptr);
        // Changes the state once more after the dialog is gone. A listener left behind by the
        // chooser would now be called for a deleted widget.
        shortcut.setIsRegistered(registered);
    }
}

TEST(AddSecretsChooserRoutes, TheWizardRunsTheToolBesideTheAppAndReportsAHelperThatCannotStart) {
    if (application() == nullptr) {
        GTEST_SKIP() << "another test of this process made a non-GUI application";
    }
    platform::MainExecutor executor;
    QtMainExecutorDriver driver(executor);
    // The helper is looked for next to the running executable, whatever directory that is;
    // /proc/self/exe gives the actual location.
    EXPECT_EQ(importHelperPath().filename(), "quorvel");
    EXPECT_EQ(importHelperPath().parent_path(),
              std::filesystem::read_symlink("/proc/self/exe").parent_path());
    QWidget window;
    window.show();
    int finished = 0;
    VaultImportWizardRequest request;
    request.mode = VaultImportMode::ssh;
    request.initialFolder = "Keys";
    request.onFinish = [&] { ++finished; };
    // No program exists at this path, so starting it fails and the wizard has to report that.
    request.helper = "/nonexistent/quorvel";
    QPointer<VaultImportSheet> sheet = makeVaultImportWizard(std::move(request), &window, executor);
    sheet->open();
    // The folder comes from the request, while the source was not given and is filled in for the
    // SSH mode.
    EXPECT_EQ(sheet->model().folder(), "Keys");
    EXPECT_EQ(sheet->model().source(), "~/.ssh");
    sheet->primaryButton()->click();
    // Checked straight after the click, so a failed start is known without waiting for events.
    // onFinish is called for this failure too, and just once.
    EXPECT_EQ(sheet->model().session().phase(), VaultImportViewModel::Phase::failed);
    EXPECT_EQ(finished, 1);
    sheet->dismissButton()->click();
    EXPECT_TRUE(settleUntil([&] { return sheet == nullptr; }));
}

} // namespace
} // namespace quorvel
