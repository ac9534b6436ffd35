/*
 * Checks the codes section as a main window hosts it: a page factory is registered for the
 * authenticator section, the window opens locked, and the test then unlocks it, triggers the
 * creation commands, types in the search field and locks again. The factory has to be registered
 * before open(), which hands the pages to the window. It counts its calls in made, which shows
 * that no page is built while locked and a new one after each unlock.
 */
#include "KeysteadUI/Accounts/Widgets/AccountListSectionPage.hpp"
#include "KeysteadUI/AppShell/Models/MainWindowModel.hpp"
#include "KeysteadUI/AppShell/Widgets/MainWindow.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"

#include "TestSupport/AppShell/ShellTestSupport.hpp"

#include "TestSupport/ApprovalPanels/OffscreenApplication.hpp"

#include "TestSupport/AccountList/FakeAccountRepository.hpp"
#include "WidgetTestSupport.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace quorvel {
namespace {

// The codes section of a main window over accounts held in memory.
class AccountListSectionPageTest : public ::testing::Test, protected testing::ShellFixture {
protected:
    static void SetUpTestSuite() { testing::startOffscreenApplication(); }

    AccountListSectionPageTest() : ShellFixture(0, false) { firstRunSetupCompleted = true; }

    // A failed assertion in here ends only this function, so the test wraps the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    void open() {
        window.reset(new MainWindow(model(), pages, ShellTheme{}, MainWindow::Commands{}));
        // The unique_ptr owns the window, so a close must not delete it too.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // Null when the current page is of another type or there is none, which is how the test
    // recognises the locked state.
    AccountListSectionPage* codes() const {
        return dynamic_cast<AccountListSectionPage*>(window->currentPage());
    }

    // Members are destroyed in reverse order, so the window goes before the services and pages it
    // was built on, and the driver before its executor. settingsFolder has to precede defaults,
    // whose initialiser reads its path.
    platform::MainExecutor executor;
    QtMainExecutorDriver driver{executor};
    platform::NotificationCenter notifications;
    QTemporaryDir settingsFolder;
    platform::UserDefaults defaults{"section-page-tests", settingsFolder.path().toStdString()};
    platform::FixedClock clock{platform::dateFromSecondsSince1970(1767614410)};
    ClipboardManager clipboard;
    SectionPages pages;
    std::unique_ptr<MainWindow> window;
    int made = 0;
};

TEST_F(AccountListSectionPageTest, TheCodesSectionIsTheAccountScreenWithItsBarAndTheFileMenusCommands) {
    pages.provide(AppSection::authenticator, [this](const SectionPageContext& context, QWidget* parent) {
        // Each call makes its own store, because the page takes ownership of it.
        auto repository = std::make_unique<testing::FakeAccountRepository>();
        repository->stored = {testing::makeAccount("GitHub", "octocat", "Work"), testing::makeAccount("Mail"),
                              testing::makeAccount("Bank")};
        repository->storedFolders = {"Work"};
        ++made;
        auto* page = new AccountListSectionPage(std::move(repository),
                                                {notifications, executor, defaults, clock, clipboard},
                                                context.window, AccountScreenViews::standIns(), parent);
        return SectionPage{page, page};
    });
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_EQ(codes(), nullptr) << "nothing of the vault while locked";
    EXPECT_EQ(made, 0);
    unlock();
    auto* page = codes();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(testing::waitUntil([&] { return page->view()->model().allAccounts().size() == 3; }))
        << "read from the store on show";
    EXPECT_TRUE(page->bar()->isAncestorOf(page->view()->searchField()));
    EXPECT_TRUE(page->bar()->isAncestorOf(page->view()->createControl()));

    window->refreshCreationCommands();
    EXPECT_TRUE(window->newItemAction()->isEnabled());
    EXPECT_EQ(window->newItemAction()->text(), "Add Account");
    window->newFolderAction()->trigger();
    QApplication::processEvents();
    page->view()->flush();
    EXPECT_TRUE(page->view()->presenter().isPresenting("createFolder"));
    // The presenter and the screen's flag are both cleared, so the folder sheet is out of the way
    // before the next command.
    page->view()->presenter().dismiss("createFolder");
    page->view()->screen().setShowingCreateFolderSheet(false);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    window->newItemAction()->trigger();
    QApplication::processEvents();
    page->view()->flush();
    EXPECT_TRUE(page->view()->addAccountPanel().isOpen());
    page->view()->addAccountPanel().close();

    // The search field narrows the list, and follows the sidebar.
    QTest::keyClicks(page->view()->searchField()->lineEdit(), "mail");
    EXPECT_EQ(page->view()->model().searchText(), "mail");
    const double expanded = page->view()->searchField()->targetWidth();
    window->model().setSidebarCollapsed(true);
    EXPECT_NE(page->view()->searchField()->targetWidth(), expanded);

    // Locking takes the screen and its store away; unlocking reads anew.
    QPointer<QWidget> shown = page;
    lock.lock();
    // Runs pending deferred deletions now instead of leaving them to an event loop. The QPointer
    // turns null once the page is destroyed; from here on the raw page pointer must not be used.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(shown.isNull());
    unlock();
    ASSERT_NE(codes(), nullptr);
    EXPECT_EQ(made, 2);
}

} // namespace
} // namespace quorvel
