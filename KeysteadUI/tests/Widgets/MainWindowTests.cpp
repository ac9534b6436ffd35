/*
 * Drives a real main window on an offscreen Qt application and checks what a person would see:
 * sections, sidebar, lock screen, creation commands, first-run guide and import sheet. Most tests
 * open the window through the fixture, unlock it, act by mouse, keyboard or model, and then read
 * both the widgets and the model. Time, authentication, updates and settings come from the
 * fixture's fakes, so a test sets a state by hand and looks at the result. A window starts locked
 * and shows no section page until the unlock. Pages are registered before the window is opened,
 * and deferred deletions are flushed by hand where a test asks whether a page is gone. Two further
 * tests exercise the activity tracker and the window chrome on plain widgets.
 */
#include "KeysteadUI/AppShell/Models/MainWindowModel.hpp"
#include "KeysteadUI/AppShell/Widgets/ActivityTracker.hpp"
#include "KeysteadUI/AppShell/Widgets/AppLockView.hpp"
#include "KeysteadUI/AppShell/Widgets/AppSidebar.hpp"
#include "KeysteadUI/AppShell/Widgets/MainWindow.hpp"
#include "KeysteadUI/AppShell/Widgets/PlaceholderScreens.hpp"
#include "KeysteadUI/AppShell/Widgets/WindowChrome.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Settings/Widgets/SettingsWindow.hpp"

#include "Platform/Files/Paths.hpp"

#include "TestSupport/AppShell/ShellTestSupport.hpp"

#include "TestSupport/ApprovalPanels/OffscreenApplication.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTest>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// A screen as a later one plugs in: it publishes creation actions.
class PublishingPage final : public QWidget, public CreateActionsProvider {
public:
    explicit PublishingPage(QWidget* parent) : QWidget(parent) {}
    std::optional<QuorvelCreateActions> createActions() override {
        // The title ends up as the text of the window's new-item command. Both callbacks capture
        // this page, so the returned actions must not be run after the page is destroyed.
        return QuorvelCreateActions{"New Account", [this] { ++newItems; }, [this] { ++newFolders; }};
    }
    int newItems = 0;
    int newFolders = 0;
};

// Holds one window at a time over the state kept by the shell fixture. The tests read and change
// that state directly, for example lock, setting, report and authenticator.
class MainWindowTest : public ::testing::Test, protected testing::ShellFixture {
protected:
    static void SetUpTestSuite() { testing::startOffscreenApplication(); }

    MainWindowTest() : ShellFixture(0, false) {}

    // Shows a new window and waits until it is exposed, so that sizes, visibility and focus can be
    // checked right away. The window comes up locked; a test that needs a page calls unlock()
    // afterwards. Passing false leaves the first-run setup open.
    MainWindow* open(bool firstRunCompleted = true) {
        firstRunSetupCompleted = firstRunCompleted;
        MainWindow::Commands commands;
        // Gives the guide a fixed default status to read instead of the state of an SSH agent on
        // the machine running the tests.
        commands.firstRunActions.currentSSHAgentStatus = [] { return FirstRunSetupStepStatus{}; };
        window.reset(new MainWindow(model(), pages, ShellTheme{}, commands));
        // The unique_ptr owns the window. Were Qt to delete it on close as well, the tests that
        // close it and go on using it would touch freed memory.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window.get();
    }

    // The stack that swaps the lock screen with the rest of the content. The cast yields null if
    // the central widget is some other type.
    QStackedWidget* layers() const { return qobject_cast<QStackedWidget*>(window->centralWidget()); }

    // Declared before the window so that it is destroyed after it: members go in reverse order,
    // and the window was built with these pages.
    SectionPages pages;
    std::unique_ptr<MainWindow> window;
};

// The minimum width equals the opening width of 1180, so only the height has room to shrink, from
// 720 to 620. Hiding, showing and growing the window must not configure its chrome a second time.
TEST_F(MainWindowTest, OpensAsQuorvelAtItsSizeAndNeverBelowItsMinimum) {
    open();
    EXPECT_EQ(window->windowTitle(), "Quorvel");
    EXPECT_EQ(window->size(), QSize(1180, 720));
    EXPECT_EQ(window->minimumSize(), QSize(1180, 620));
    window->hide();
    window->show();
    window->resize(1180, 900);
    EXPECT_EQ(window->chrome().configurations(), 1) << "configured once per window and size";
    window->resize(900, 500);
    // Gives resize events still on their way time to arrive, so the size read next is the settled
    // one and not just the one asked for.
    QTest::qWait(50);
    EXPECT_GE(window->width(), 1180);
    EXPECT_GE(window->height(), 620);
    QApplication::processEvents();
}

TEST_F(MainWindowTest, TheSidebarSwitchesSectionsByClickAndByKeyboard) {
    open();
    unlock();
    auto* sidebar = window->sidebar();
    const auto& rows = AppSidebarModel::rows();
    // Finds a row by its visible title, so the test does not depend on row positions. An unknown
    // title gives null, which the callers use without checking, so each title passed must exist.
    // The cast on the last return keeps both return types equal, as the lambda's deduced type
    // requires.
    const auto rowOf = [&](const std::string& title) {
        for (std::size_t index = 0; index < rows.size(); ++index) {
            if (rows[index].title == title) {
                return sidebar->rowButton(index);
            }
        }
        return static_cast<QAbstractButton*>(nullptr);
    };
    QTest::mouseClick(rowOf("Workspace"), Qt::LeftButton);
    EXPECT_EQ(window->model().selectedSection(), AppSection::workspace);
    ASSERT_NE(window->currentPage(), nullptr);
    EXPECT_EQ(window->currentPage()->accessibleName(), "Workspace") << "the placeholder of the section";
    EXPECT_TRUE(rowOf("Workspace")->isChecked());
    EXPECT_EQ(rowOf("Passwords")->accessibleName(), "Passwords category");

    QTest::mouseClick(rowOf("Passwords"), Qt::LeftButton);
    EXPECT_EQ(window->model().selectedVaultCategory(), VaultItemType::password);
    EXPECT_EQ(window->currentPage()->accessibleName(), "Vault");
    // A click leaves no focus ring; the keyboard's moves show one.
    EXPECT_FALSE(rowOf("Passwords")->property("quorvelFocusRing").toBool()) << "a clicked row keeps a ring";

    // Focus goes elsewhere first because Qt sends no new focus event to a widget that already has
    // the focus. The row then receives it with the Tab reason, which is what brings up the ring.
    sidebar->settingsButton()->setFocus(Qt::TabFocusReason);
    rowOf("Passwords")->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(rowOf("Passwords")->property("quorvelFocusRing").toBool());
    // An arrow key does more than move the focus: it also changes the selected category in the
    // model.
    QTest::keyClick(rowOf("Passwords"), Qt::Key_Down);
    EXPECT_EQ(window->model().selectedVaultCategory(), VaultItemType::apiKey);
    EXPECT_TRUE(rowOf("API Keys")->hasFocus()) << "the focus follows the pill";
    EXPECT_TRUE(rowOf("API Keys")->property("quorvelFocusRing").toBool());
    EXPECT_FALSE(rowOf("Passwords")->property("quorvelFocusRing").toBool());
    QTest::mouseClick(rowOf("API Keys"), Qt::LeftButton);
    EXPECT_FALSE(rowOf("API Keys")->property("quorvelFocusRing").toBool()) << "the click ends the ring";
    // The focused widget is looked up again for each key, since every step moves the focus to
    // another row. Three steps up from API Keys pass Passwords and end on Codes, the
    // authenticator's row.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    EXPECT_EQ(window->model().selectedSection(), AppSection::authenticator);
    // The pill is measured in the coordinates of the widget that holds the rows, so the row's own
    // origin is mapped into that parent before the two rectangles are compared.
    EXPECT_EQ(sidebar->pillTarget(),
              QRectF(QRect(rowOf("Codes")->mapTo(sidebar->rowButton(0)->parentWidget(), QPoint(0, 0)),
                           rowOf("Codes")->size())));

    EXPECT_FALSE(sidebar->updateButton()->isVisible());
    updater.setIsUpdateAvailable(true);
    EXPECT_TRUE(sidebar->updateButton()->isVisible());
    EXPECT_EQ(sidebar->updateButton()->accessibleName(), "Update Quorvel");
    QTest::mouseClick(sidebar->settingsButton(), Qt::LeftButton);
    EXPECT_EQ(settingsOpened, 1);
}

// A text size chosen in Settings reaches the sidebar at once: its rows
// and its title draw at the new size without a restart.
TEST_F(MainWindowTest, TheSidebarFollowsATextSizeChangeAtOnce) {
    auto& theme = KitTheme::current();
    auto size = AppInterfaceTextSize::Size::small;
    // Installed before the window opens, so the sidebar is first built at the small size. The
    // lambda reads the local variable by reference, so later assignments show through it.
    theme.setTextSizeSource([&size] { return size; });
    open();
    auto* sidebar = window->sidebar();
    auto* title = sidebar->findChild<QLabel*>(QStringLiteral("sidebarTitle"));
    ASSERT_NE(title, nullptr);
    const int smallTitle = title->font().pixelSize();
    const int smallRow = sidebar->theme().font(Typography::bodySemibold).pixelSize();

    size = AppInterfaceTextSize::Size::large;
    // Assigning the variable tells nobody. This call is what makes the sidebar take up the new
    // size.
    theme.textSizeChanged();
    EXPECT_EQ(sidebar->theme().textSize, AppInterfaceTextSize::Size::large);
    EXPECT_GT(sidebar->theme().font(Typography::bodySemibold).pixelSize(), smallRow);
    EXPECT_GT(title->font().pixelSize(), smallTitle);

    size = AppInterfaceTextSize::Size::small;
    theme.textSizeChanged();
    // Going back must give exactly the first pixel size, which shows that sizes are worked out
    // afresh and do not build up over repeated changes.
    EXPECT_EQ(sidebar->theme().textSize, AppInterfaceTextSize::Size::small);
    EXPECT_EQ(title->font().pixelSize(), smallTitle);
    // The source refers to a local of this test while the theme is not owned by it, so the source
    // is removed before that local goes out of scope.
    theme.setTextSizeSource({});
}

// A kept screen comes back as it was left; one that lives while shown is
// gone once another section shows, and is made afresh on the way back.
// Dragging the sidebar's divider to the window's edge folds the sidebar
// away, which the screens hear of; dragging it back unfolds it.
TEST_F(MainWindowTest, TheSidebarFoldsWhenItsDividerIsDraggedAway) {
    open();
    auto* split = window->findChild<QSplitter*>();
    ASSERT_NE(split, nullptr);
    // A splitter numbers its handles by the widget that follows them. Handle 0 is hidden, and
    // handle 1 is the one between the sidebar and the content.
    auto* divider = split->handle(1);
    ASSERT_NE(divider, nullptr);
    std::vector<bool> heard;
    window->model().observe([&](unsigned fields) {
        // The argument is a bit mask that may name several changed fields in one call, so it is
        // tested with & and not compared for equality.
        if (fields & MainWindowModel::sidebarCollapsedField) {
            heard.push_back(window->model().isSidebarCollapsed());
        }
    });
    // Takes a target x in the splitter's coordinates, whereas mouse events want positions relative
    // to the divider. With the divider at x = 240, drag(10) moves to -230. The offset is worked
    // out again for the release because the divider has moved by then.
    const auto drag = [&](int toX) {
        const QPoint start = divider->rect().center();
        QTest::mousePress(divider, Qt::LeftButton, {}, start);
        QTest::mouseMove(divider, QPoint(toX - divider->x(), start.y()));
        QTest::mouseRelease(divider, Qt::LeftButton, {}, QPoint(toX - divider->x(), start.y()));
    };
    EXPECT_FALSE(window->model().isSidebarCollapsed());
    drag(10);
    EXPECT_EQ(split->sizes().value(0), 0);
    EXPECT_TRUE(window->model().isSidebarCollapsed());
    drag(320);
    EXPECT_GT(split->sizes().value(0), 0);
    EXPECT_FALSE(window->model().isSidebarCollapsed());
    // Exactly one notice per change: fold, then unfold. A repeated notice during a drag would make
    // the list longer and fail here.
    EXPECT_EQ(heard, (std::vector<bool>{true, false}));
}

TEST_F(MainWindowTest, AScreenThatLivesWhileShownIsMadeAfreshEachTimeItsSectionShows) {
    std::map<AppSection, int> made;
    const auto counting = [&](AppSection section) {
        // The section is captured by value because the inner lambda outlives the call that made
        // it. The counter map is captured by reference so that the test sees the counts.
        return [&made, section](const SectionPageContext&, QWidget* parent) {
            ++made[section];
            // The null second member means that the page offers no creation actions.
            return SectionPage{new QWidget(parent), nullptr};
        };
    };
    pages.provide(AppSection::authenticator, counting(AppSection::authenticator));
    // The explicit lifetime is the only difference from the registration above, which relies on
    // the default and gets a kept page.
    pages.provide(AppSection::accessCenter, counting(AppSection::accessCenter), SectionPageLife::whileShown);
    open();
    unlock();
    const struct {
        AppSection section;
        bool fresh;
    } cases[] = {{AppSection::authenticator, false}, {AppSection::accessCenter, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.section)));
        window->model().selectSection(c.section);
        // A QPointer turns null when its widget is destroyed, so it can be asked later whether the
        // page still exists.
        QPointer<QWidget> first = window->currentPage();
        ASSERT_NE(first, nullptr);
        window->model().selectSection(AppSection::workspace);
        // Qt carries out deleteLater() only when such events are delivered. Without this flush a
        // dropped page could still be alive at the next check.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(first.isNull(), c.fresh);
        window->model().selectSection(c.section);
        // The access center page is made once on the first visit and again on the return, giving
        // 2. The authenticator page is reused and stays at 1.
        EXPECT_EQ(made[c.section], c.fresh ? 2 : 1);
        // For a page made afresh the pointer is null by now and the current page is not, so the
        // comparison is false even if the new widget happens to reuse the old address.
        EXPECT_EQ(window->currentPage() == first.data(), !c.fresh);
    }
}

// The File menu's Lock Quorvel (Ctrl+L) locks at once and shows the lock
// screen, which waits for the person to ask for the password.
TEST_F(MainWindowTest, TheMenusLockCommandLocksAtOnce) {
    open();
    unlock();
    ASSERT_NE(window->currentPage(), nullptr);
    ASSERT_NE(window->lockAction(), nullptr);
    EXPECT_EQ(window->lockAction()->text(), "Lock Quorvel");
    EXPECT_EQ(window->lockAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_L));
    // The unlock above may itself have asked for the password, so the count is remembered and
    // compared instead of being expected to be zero.
    const auto asked = authenticator.reasons.size();
    window->lockAction()->trigger();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(lock.isLocked());
    EXPECT_EQ(window->currentPage(), nullptr);
    EXPECT_EQ(layers()->currentWidget(), window->lockView());
    // Lets queued work run first, so that a prompt posted for later would be counted as well.
    QApplication::processEvents();
    EXPECT_EQ(authenticator.reasons.size(), asked) << "the command asked for the password by itself";
}

TEST_F(MainWindowTest, WhileLockedTheScreensAreTakenDownAndTheLockScreenPromptsOnce) {
    open();
    EXPECT_EQ(window->currentPage(), nullptr) << "a fresh start is locked";
    // The window becoming active, or 0.1 s after its content, whichever
    // comes first, brings the screen up; it asks once either way.
    scheduler.advance(0.1);
    EXPECT_EQ(layers()->currentWidget(), window->lockView());
    QApplication::processEvents();
    EXPECT_EQ(authenticator.reasons.size(), 1U) << "the lock screen asked by itself, once";
    auto* unlockButton = window->lockView()->unlockButton();
    EXPECT_EQ(unlockButton->text(), "Unlock");
    EXPECT_EQ(unlockButton->accessibleName(), "Unlock Quorvel");
    EXPECT_EQ(unlockButton->accessibleDescription(), "Authenticate with your login password to unlock");
    EXPECT_FALSE(window->lockView()->unavailableLabel()->isVisible());

    auto* failure = window->lockView()->failureLabel();
    // A plain false and wrongPassword both leave the window locked, but only the second one brings
    // up the failure text.
    authenticator.answer(false);
    EXPECT_EQ(layers()->currentWidget(), window->lockView()) << "a refusal leaves it";
    EXPECT_FALSE(failure->isVisible()) << "a cancelled ask is no wrong password";
    QTest::mouseClick(unlockButton, Qt::LeftButton);
    // The first ask has been answered, so one pending entry means that the click started a new
    // one. It is an assertion because the next line needs something to answer.
    ASSERT_EQ(authenticator.pending.size(), 1U);
    authenticator.answer(AppLockAuthenticationResult::wrongPassword);
    EXPECT_EQ(layers()->currentWidget(), window->lockView());
    EXPECT_TRUE(failure->isVisible());
    EXPECT_EQ(failure->text(), "The login password was wrong. Try again.");
    QTest::mouseClick(unlockButton, Qt::LeftButton);
    EXPECT_FALSE(failure->isVisible()) << "a new ask clears it";
    ASSERT_EQ(authenticator.pending.size(), 1U);
    authenticator.answer(true);
    ASSERT_NE(window->currentPage(), nullptr);
    EXPECT_NE(layers()->currentWidget(), window->lockView());

    // Locking again takes the screen down and leaves only the backdrop.
    QPointer<QWidget> page = window->currentPage();
    lock.lock();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(page.isNull()) << "the screen is gone, not hidden";
    EXPECT_EQ(window->currentPage(), nullptr);
    lock.showLockUI(false);
    EXPECT_EQ(authenticator.pending.size(), 0U) << "no prompt without one pending";

    // With authentication unavailable the lock view is hidden and shown again, so that the label
    // is checked on a view that has just come up in that state.
    authenticator.available = false;
    lock.showLockUI(false);
    window->lockView()->hide();
    window->lockView()->show();
    EXPECT_TRUE(window->lockView()->unavailableLabel()->isVisible());
    EXPECT_EQ(window->lockView()->unavailableLabel()->text(),
              "Login password authentication is not available on this computer.");
}

TEST_F(MainWindowTest, TheCreationCommandsActOnTheFocusedScreenAndNeverWhileLockedOrInSettings) {
    PublishingPage* published = nullptr;
    // The page serves both as the widget and as the provider of the actions, hence the same
    // pointer twice. The outer variable lets the test reach the instance that the window had made.
    pages.provide(AppSection::authenticator, [&](const SectionPageContext&, QWidget* parent) {
        published = new PublishingPage(parent);
        return SectionPage{published, published};
    });
    open();
    window->activateWindow();
    // Which commands are offered depends on the active window, as the settings part below shows,
    // so activation has to be complete before anything is read.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    window->refreshCreationCommands();
    EXPECT_FALSE(window->newItemAction()->isEnabled()) << "locked";
    EXPECT_EQ(window->newItemAction()->text(), "New Item");
    unlock();
    ASSERT_NE(published, nullptr);
    EXPECT_TRUE(window->newItemAction()->isEnabled());
    EXPECT_EQ(window->newItemAction()->text(), "New Account");
    EXPECT_EQ(window->newItemAction()->shortcut(), QKeySequence("Ctrl+N"));
    EXPECT_EQ(window->newFolderAction()->shortcut(), QKeySequence("Ctrl+Shift+N"));
    window->newItemAction()->trigger();
    window->newFolderAction()->trigger();
    EXPECT_EQ(published->newItems, 1);
    EXPECT_EQ(published->newFolders, 1);

    // The settings are stored below the temporary directory, under a name of their own.
    platform::UserDefaults defaults("app.quorvel",
                                    platform::paths::temporaryDirectory() / "settings-defaults");
    SettingsStore store(defaults);
    SettingsWindow settings(SettingsLook{}, store, {}, {});
    settings.show();
    settings.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&settings));
    EXPECT_FALSE(window->newItemAction()->isEnabled()) << "the settings publish nothing";
    EXPECT_EQ(window->newItemAction()->text(), "New Item");
    EXPECT_FALSE(window->newFolderAction()->isEnabled());
    settings.close();

    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // Nothing refreshes the commands by hand here; changing the section has to do it.
    window->model().selectSection(AppSection::workspace);
    EXPECT_FALSE(window->newItemAction()->isEnabled()) << "the placeholder publishes nothing";
}

// The guide needs three things together: setup not yet completed, an unlocked window and a report
// that is not healthy. Each part of the test takes one of them away.
TEST_F(MainWindowTest, TheFirstRunGuideAppearsOnlyUnlockedAndUnhealthy) {
    open(false);
    EXPECT_EQ(window->firstRunSheet(), nullptr) << "locked";
    unlock();
    auto* sheet = window->firstRunSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    // The readiness report decides whether the guide comes, not what it says.
    EXPECT_EQ(sheet->model().currentStep(), FirstRunSetupStep::welcome);
    EXPECT_EQ(sheet->model().statusMessage(), "Quorvel will set up the local pieces it can control.");
    lock.lock();
    QApplication::processEvents();
    EXPECT_EQ(window->firstRunSheet(), nullptr) << "taken down while locked";
    EXPECT_TRUE(window->model().showFirstRunSetup()) << "and shown again after the unlock";
    unlock();
    ASSERT_NE(window->firstRunSheet(), nullptr);
    QTest::mouseClick(window->firstRunSheet()->exitButton(), Qt::LeftButton);
    EXPECT_FALSE(window->model().showFirstRunSetup());
    // Leaving the guide closes it for now but does not record the setup as completed.
    EXPECT_FALSE(firstRunSetupCompleted);
    QApplication::processEvents();

    // Destroys the old window first. Inside open() the new window is built before reset() deletes
    // the previous one, so two windows would otherwise share the fixture's state for a moment.
    window.reset();
    report = {true, "All setup checks passed. Quorvel is ready."};
    open(false);
    unlock();
    EXPECT_EQ(window->firstRunSheet(), nullptr);
    // The window was opened with setup not completed, so this value was written by the healthy
    // report and not by the test.
    EXPECT_TRUE(firstRunSetupCompleted);
}

// A delay of 60 seconds leaves the app unlocked when the window closes, while 0 locks it during
// the close. That lock does not ask for the lock screen to be shown.
TEST_F(MainWindowTest, ClosingTheMainWindowLocksOnlyWithImmediately) {
    open();
    unlock();
    setting.seconds = 60;
    window->close();
    EXPECT_FALSE(lock.isLocked());
    window->show();
    setting.seconds = 0;
    window->close();
    EXPECT_TRUE(lock.isLocked());
    EXPECT_FALSE(lock.shouldShowLockUI());
}

TEST_F(MainWindowTest, OpenedFilesShowTheImportSheetOnceUnlocked) {
    open();
    router.handle({"file:///home/person/project/.env"});
    EXPECT_EQ(window->importSheet(), nullptr);
    unlock();
    ASSERT_NE(window->importSheet(), nullptr);
    auto* path = window->importSheet()->findChild<QLabel*>("importPath");
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->text(), "/home/person/project/.env");
    // A label guesses the format by default. Plain text keeps a file name that contains markup
    // from being rendered as such.
    EXPECT_EQ(path->textFormat(), Qt::PlainText);
    window->importSheet()->reject();
    QApplication::processEvents();
    EXPECT_EQ(window->model().openedImportFile(), std::nullopt);
}

TEST(ActivityTracker, ReportsInputAtMostFourTimesASecondAndLetsItThrough) {
    testing::startOffscreenApplication();
    int reports = 0;
    // The tracker is not told about the field below, yet has to notice input that goes to it.
    ActivityTracker tracker([&] { ++reports; });
    QLineEdit field;
    field.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
    QTest::keyClicks(&field, "typed");
    EXPECT_EQ(field.text(), "typed") << "the keys reached the field";
    EXPECT_EQ(reports, 1) << "five keys at once are one report";
    // Four reports a second means one per 250 ms, so 300 ms is enough for the next input to count
    // again.
    QTest::qWait(300);
    QTest::mouseClick(&field, Qt::LeftButton);
    EXPECT_EQ(reports, 2);
    // Waiting here matters: without it the rate limit alone could explain why the mouse move
    // brings no report.
    QTest::qWait(300);
    QTest::mouseMove(&field, QPoint(5, 5));
    EXPECT_EQ(reports, 2) << "moving the mouse is no activity";
}

TEST(WindowChromeConfigurator, ConfiguresAWindowOnceAndNothingOutsideOne) {
    testing::startOffscreenApplication();
    QWidget lone;
    auto* content = new QWidget(&lone);
    // Declared after the widgets so that it is destroyed before them; it was given a reference to
    // the content, which the outer widget deletes as its child.
    WindowChromeConfigurator chrome(*content, QSize(560, 620), ShellTheme{});
    chrome.applyIfNeeded();
    EXPECT_EQ(chrome.configurations(), 0) << "never shown in a window";
    lone.setMinimumSize(560, 620);
    lone.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&lone));
    // The count rises through showing the window alone, since the explicit call above came too
    // early to have an effect.
    EXPECT_EQ(chrome.configurations(), 1);
    EXPECT_EQ(lone.minimumSize(), QSize(560, 620));
    for (int shown = 0; shown < 5; ++shown) {
        lone.hide();
        lone.show();
        chrome.applyIfNeeded();
    }
    EXPECT_EQ(chrome.configurations(), 1);
    // A new minimum size counts as a new configuration and takes effect at once on the window
    // already shown.
    chrome.setMinimumSize(QSize(600, 640));
    EXPECT_EQ(chrome.configurations(), 2);
    EXPECT_EQ(lone.minimumSize(), QSize(600, 640));
}

} // namespace
} // namespace quorvel
