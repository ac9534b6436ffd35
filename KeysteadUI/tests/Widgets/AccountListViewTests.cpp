/*
 * Drives an AccountListView over a fake repository and a fixed clock, sending it mouse, key and
 * drag events and then reading the result from the item model, the screen state, the presenter,
 * the recorded copies or the repository's call counts. The fixture builds a loaded view before
 * each of its tests, and some tests replace it with one that has the app's own panes or another
 * text size. Input is followed by flush() where the test needs the view brought up to date, while
 * loads and writes are awaited with waitUntil. The last test needs no list and exercises a single
 * row widget.
 */
#include "KeysteadUI/Accounts/Widgets/AccountListView.hpp"

#include "KeysteadUI/AccountDetail/Widgets/AccountDetailView.hpp"
#include "KeysteadUI/AccountDetail/Widgets/AccountDetailViews.hpp"
#include "KeysteadUI/AccountDetail/Widgets/EditAccountView.hpp"
#include "KeysteadUI/AccountDetail/Widgets/HeroCodeCard.hpp"
#include "KeysteadUI/AddAccount/Widgets/AccountFormViews.hpp"

#include "KeysteadUI/Kit/Widgets/KitControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"

#include "TestSupport/AccountList/FakeAccountRepository.hpp"
#include "TestSupport/AccountList/FakeAddAccountRepository.hpp"
#include "WidgetTestSupport.hpp"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDropEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <algorithm>

namespace quorvel {
namespace {

using testing::FakeAccountRepository;
using testing::makeAccount;

// Passes each copy on to a real ClipboardManager and also records it, so a test can check both the
// system clipboard's contents and the text and sensitive flag the view handed over.
class RecordingClipboard final : public ClipboardWriting {
public:
    void copy(const std::string& text, bool sensitive) override {
        inner.copy(text, sensitive);
        copies.push_back({text, sensitive});
    }
    ClipboardManager inner;
    std::vector<std::pair<std::string, bool>> copies;
};

class AccountListViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::widgetApplication(); }

    void SetUp() override {
        // The order matters to later tests: Bank is at index 3, which the drop test reads
        // directly. Mail is the only favourite, and Mail and Bank are the only accounts outside a
        // folder.
        repository.stored = {makeAccount("GitHub", "octocat", "Work"),
                             makeAccount("GitLab", "dev", "Work/Cloud"),
                             makeAccount("Mail", "me", std::nullopt, true), makeAccount("Bank", "savings")};
        repository.storedFolders = {"Work", "Work/Cloud", "Home"};
        view = std::make_unique<AccountListView>(
            AccountListDependencies{repository, notifications, executor, defaults, clock, clipboard}, false);
        view->resize(1180, 720);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        // The rows arrive after the view is shown, so nothing can be clicked or looked up until
        // the model has some. A failure here also keeps the test body from running.
        ASSERT_TRUE(testing::waitUntil([&] { return list().itemModel().rowCount() > 0; }));
        view->flush();
    }

    AccountListWidget& list() { return *view->list(); }
    // Searches the loaded accounts, not the rows, so it also finds accounts inside collapsed
    // folders. An unknown issuer throws, because a gtest assertion cannot be used in a function
    // that returns a value.
    platform::Uuid id(const std::string& issuer) {
        for (const auto& account : view->model().allAccounts()) {
            if (account.issuer == issuer) {
                return account.id();
            }
        }
        throw std::logic_error(issuer);
    }
    // The account needs a row on show: one inside a collapsed folder has no rectangle to take the
    // centre of.
    QPoint centreOf(const platform::Uuid& account) { return list().accountRowRect(account)->center(); }
    void click(const QPoint& point, Qt::KeyboardModifiers modifiers = {}) {
        // Mouse events go to the viewport, the child widget that receives them in a Qt scroll
        // area, while key() addresses the list itself.
        QTest::mouseClick(list().viewport(), Qt::LeftButton, modifiers, point);
        view->flush();
    }
    void key(Qt::Key pressed, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(&list(), pressed, modifiers);
        view->flush();
    }
    std::vector<QString> shownRows() {
        std::vector<QString> rows;
        for (int row = 0; row < list().itemModel().rowCount(); ++row) {
            rows.push_back(
                list().itemModel().data(list().itemModel().index(row), Qt::DisplayRole).toString());
        }
        return rows;
    }
    // The menu a right click opens, as its titles.
    QStringList menuAt(const QPoint& point) {
        QStringList titles;
        // The hook sees the menu just before it shows, when its entries are already filled in.
        list().onMenuAboutToShow = [&](QMenu& menu) {
            for (auto* action : menu.actions()) {
                titles << (action->isSeparator() ? QStringLiteral("—") : action->text());
            }
            // A zero timer fires once the menu is up and events are running, so the menu closes by
            // itself and the test does not hang on it.
            QTimer::singleShot(0, &menu, &QMenu::close);
        };
        list().openContextMenu(point);
        // The hook refers to the local titles, so it must not outlive this call.
        list().onMenuAboutToShow = nullptr;
        return titles;
    }

    // The list with the app's own detail pane and sheets in place of the stand-ins.
    void showWithTheAppsPanes() {
        // The form views come first and the detail views are then added to the same set, which
        // moves into the new view.
        auto views = accountFormViews(adds, executor);
        provideAccountDetailViews(views);
        // The new view is fully built before the assignment destroys the one from SetUp, so
        // pointers into the earlier view are stale after this call. Account ids stay valid, since
        // the repository keeps the same accounts.
        view = std::make_unique<AccountListView>(
            AccountListDependencies{repository, notifications, executor, defaults, clock, clipboard}, false,
            std::move(views));
        view->resize(1180, 720);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        ASSERT_TRUE(testing::waitUntil([&] { return list().itemModel().rowCount() > 0; }));
        view->flush();
    }

    FakeAccountRepository repository;
    // The view is declared last and therefore destroyed first, while everything its dependencies
    // refer to still exists.
    platform::NotificationCenter notifications;
    platform::MainExecutor executor;
    QtMainExecutorDriver driver{executor};
    platform::UserDefaults defaults{"quorvel.account-view-tests"};
    // With a 30-second period, 59 lies in step 1 (59 / 30 rounded down), one second before step 2
    // starts at 60. Tests can therefore cross into a new code by moving the clock just past 60.
    platform::FixedClock clock{platform::dateFromSecondsSince1970(59)};
    RecordingClipboard clipboard;
    testing::FakeAddAccountRepository adds;
    std::unique_ptr<AccountListView> view;
};

TEST_F(AccountListViewTest, ShowsFoldersThenUnfiledAccountsAndExpandsOnClick) {
    // By name, the screen's first order, which mixes favourites in.
    EXPECT_EQ(shownRows(), (std::vector<QString>{"Home", "Work", "Bank", "Mail"}));
    EXPECT_EQ(view->header()->titleLabel()->text(), QStringLiteral("All Items"));
    click(list().folderRowRect("Work")->center());
    // Expanding Work reveals its subfolder Cloud ahead of its account GitHub. Cloud itself stays
    // collapsed, so GitLab is still without a row.
    EXPECT_EQ(shownRows(), (std::vector<QString>{"Home", "Work", "Cloud", "GitHub", "Bank", "Mail"}));
    const auto description =
        list().itemModel().data(list().itemModel().index(1), Qt::AccessibleDescriptionRole).toString();
    EXPECT_EQ(description, QStringLiteral("Expanded. Activate to expand or collapse"));
    EXPECT_EQ(list().itemModel().data(list().itemModel().index(1), Qt::AccessibleTextRole).toString(),
              QStringLiteral("Folder: Work, 2 items"));
}

TEST_F(AccountListViewTest, TheCodeButtonCopiesTheCodeMarkedSecretAndHighlightsIt) {
    const auto mail = id("Mail");
    const auto code = list().codeButtonRect(mail);
    ASSERT_TRUE(code);
    click(code->center());
    ASSERT_EQ(clipboard.copies.size(), 1u);
    // This is the published HOTP test value for counter 1, the step that contains 59 seconds.
    EXPECT_EQ(clipboard.copies[0].first, "287082");
    EXPECT_TRUE(clipboard.copies[0].second);
    // Clipboard managers that honour this hint keep the text out of their history. It is read from
    // the system clipboard, so it shows that the copy really went through the inner manager.
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("x-kde-passwordManagerHint")),
              QByteArrayLiteral("secret"));
    EXPECT_TRUE(list().hover().justCopied.contains(mail));
    // The button handles the click alone: copying does not also open the account in the detail
    // pane, as a click elsewhere on the row does below.
    EXPECT_FALSE(view->screen().state().selectedDetailAccountID);
    // The highlight ends on real time, not on the fixed clock, so the test has to wait for it.
    ASSERT_TRUE(testing::waitUntil([&] { return !list().hover().justCopied.contains(mail); },
                                   std::chrono::seconds(3)));

    click(centreOf(mail));
    EXPECT_EQ(view->screen().state().selectedDetailAccountID, mail);
    EXPECT_NE(dynamic_cast<AccountDetailPane*>(view->detailView()), nullptr);
}

TEST_F(AccountListViewTest, KeyboardMovesSelectAndExtendAndEscapeClears) {
    // With nothing selected, Down passes over the folder rows Home and Work and lands on Bank, the
    // first account.
    key(Qt::Key_Down);
    EXPECT_EQ(view->screen().state().selectedDetailAccountID, id("Bank"));
    // Extending from Bank takes in Mail as well, which starts selection mode with two accounts.
    key(Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_TRUE(view->screen().state().multiSelectState.isActive);
    EXPECT_EQ(view->header()->titleLabel()->text(), QStringLiteral("2 selected"));
    // Without Shift the extended selection collapses to a single account and selection mode ends.
    key(Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(view->screen().state().selectedDetailAccountID, id("Bank"));
    EXPECT_FALSE(view->screen().state().multiSelectState.isActive);
    key(Qt::Key_Down, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(view->screen().state().multiSelectState.selectedIDs.size(), 2u);
    // Alt with an arrow must leave the selection as it is; both accounts stay selected.
    key(Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(view->screen().state().multiSelectState.selectedIDs.size(), 2u);
    key(Qt::Key_Escape);
    EXPECT_FALSE(view->screen().state().multiSelectState.isActive);
    EXPECT_FALSE(view->screen().state().selectedDetailAccountID);
}

TEST_F(AccountListViewTest, ContextMenusHoldTheirEntries) {
    // Mail is a favourite, hence Unfavorite in its menu.
    EXPECT_EQ(menuAt(centreOf(id("Mail"))),
              (QStringList{"Select Items", "—", "Copy Code", "Unfavorite", "—", "Move to Top", "Move Up",
                           "Move Down", "Move to Bottom", "—", "Copy Path", "Move to Folder", "—",
                           "Generate Command...", "—", "Edit", "Delete"}));
    EXPECT_EQ(menuAt(list().folderRowRect("Work")->center()),
              (QStringList{"Add Item", "New Subfolder", "Copy All Paths", "—", "Delete Folder"}));
    // A point five pixels above the bottom edge lies below the four rows, so the menu is the one
    // for the list as a whole.
    EXPECT_EQ(menuAt(QPoint(50, list().viewport()->height() - 5)), (QStringList{"Add Item", "New Folder"}));
}

TEST_F(AccountListViewTest, OwnDropsFileAccountsIntoTheFolderUnderThePointer) {
    const auto bank = id("Bank");
    std::unique_ptr<QMimeData> data(
        makeItemDragData(ItemDragKind::account, view->screen().dragPayload(bank)));
    const QPointF over = list().folderRowRect("Home")->center();
    // The events are sent by hand in the order Qt delivers them in a real drag: enter, move, drop.
    // The move is what marks Home as the active target, which is checked before the drop.
    QDragEnterEvent enter(over.toPoint(), Qt::MoveAction, data.get(), Qt::LeftButton, {});
    QCoreApplication::sendEvent(list().viewport(), &enter);
    QDragMoveEvent move(over.toPoint(), Qt::MoveAction, data.get(), Qt::LeftButton, {});
    QCoreApplication::sendEvent(list().viewport(), &move);
    EXPECT_EQ(view->screen().state().accountDropFeedbackState.activeFolderPath, "Home");
    QDropEvent drop(over, Qt::MoveAction, data.get(), Qt::LeftButton, {});
    QCoreApplication::sendEvent(list().viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    // The drop is accepted at once but the write to the store comes later, so the new folder is
    // read only after the call has been counted.
    ASSERT_TRUE(testing::waitUntil([&] { return repository.count("updateMetadata Bank") == 1; }));
    EXPECT_EQ(repository.stored[3].folderPath, "Home");

    QMimeData foreign;
    // Carries the same kind of payload, but only as plain text. A drop is taken for the list's own
    // by its data format, not by what the text says.
    foreign.setText(QString::fromStdString(view->screen().dragPayload(id("Mail"))));
    QDropEvent refused(over, Qt::MoveAction, &foreign, Qt::LeftButton, {});
    QCoreApplication::sendEvent(list().viewport(), &refused);
    EXPECT_FALSE(refused.isAccepted());
}

// An account dropped on another of its folder takes that one's place; on a
// favourite, which it may not pass, it is a drop on the list.
TEST_F(AccountListViewTest, AnAccountDroppedOnAnotherOfItsFolderTakesItsPlace) {
    repository.stored.push_back(makeAccount("Shop"));
    view->model().loadData();
    ASSERT_TRUE(testing::waitUntil([&] {
        const auto& all = view->model().allAccounts();
        return std::any_of(all.begin(), all.end(), [](const Account& each) { return each.issuer == "Shop"; });
    }));
    view->flush();
    // The issuers in the model's current order, so positions can be compared by name.
    const auto order = [&] {
        std::vector<std::string> issuers;
        for (const auto& account : view->model().accounts()) {
            issuers.push_back(account.issuer);
        }
        return issuers;
    };
    const auto dropOn = [&](const platform::Uuid& dragged, const platform::Uuid& target) {
        std::unique_ptr<QMimeData> data(
            makeItemDragData(ItemDragKind::account, view->screen().dragPayload(dragged)));
        const QPointF over = list().accountRowRect(target)->center();
        // No real drag starts here, so the list is told by hand which account is being dragged
        // before the events arrive.
        view->screen().folderList().beginDrag(dragged);
        QDragEnterEvent enter(over.toPoint(), Qt::MoveAction, data.get(), Qt::LeftButton, {});
        QCoreApplication::sendEvent(list().viewport(), &enter);
        QDragMoveEvent move(over.toPoint(), Qt::MoveAction, data.get(), Qt::LeftButton, {});
        QCoreApplication::sendEvent(list().viewport(), &move);
        QDropEvent drop(over, Qt::MoveAction, data.get(), Qt::LeftButton, {});
        QCoreApplication::sendEvent(list().viewport(), &drop);
        view->flush();
        return drop.isAccepted();
    };
    const auto before = order();
    // Makes the next check meaningful: Shop must start behind Bank for the drop to change
    // anything.
    ASSERT_LT(std::find(before.begin(), before.end(), "Bank"),
              std::find(before.begin(), before.end(), "Shop"));

    EXPECT_TRUE(dropOn(id("Shop"), id("Bank")));
    const auto after = order();
    EXPECT_LT(std::find(after.begin(), after.end(), "Shop"), std::find(after.begin(), after.end(), "Bank"))
        << "dragged upwards it lands before the account it was dropped on";
    EXPECT_EQ(view->model().shownAccount(id("Shop"))->folderPath, std::nullopt);

    // The drop is accepted although it moves nothing: the order stays exactly as it was and Shop
    // remains unfiled.
    EXPECT_TRUE(dropOn(id("Shop"), id("Mail")));
    EXPECT_EQ(order(), after) << "the favourites stay ahead";
    EXPECT_EQ(view->model().shownAccount(id("Shop"))->folderPath, std::nullopt);
}

TEST_F(AccountListViewTest, ATickRepaintsOnlyTheRowsWhoseCodeOrTimeChanged) {
    QSignalSpy changed(&list().itemModel(), &QAbstractItemModel::dataChanged);
    auto counter = makeAccount("Counter");
    // An HOTP code depends on a counter and not on the time, so the passing of a period leaves
    // this row alone.
    counter.type = OTPType::hotp;
    repository.stored.push_back(counter);
    view->model().loadData();
    // Five rows: the folders Home and Work, then Bank, Counter and Mail. The reload's own signals
    // are then cleared, so only those of the tick are counted.
    ASSERT_TRUE(testing::waitUntil([&] { return shownRows().size() == 5u; }));
    changed.clear();
    clock.set(platform::dateFromSecondsSince1970(60.5));
    view->model().refreshCodes(clock.now());
    // Three unfiled accounts and the two in a collapsed folder changed; the
    // counter's row did not.
    EXPECT_EQ(changed.count(), 2);
}

// The app's detail pane follows the list's own tick: across a period's end
// it shows, and copies, the code the rows show, not the one that expired.
TEST_F(AccountListViewTest, TheDetailPaneTakesTheNewCodeOnTheListsOwnTick) {
    ASSERT_NO_FATAL_FAILURE(showWithTheAppsPanes());
    const auto mail = id("Mail");
    click(centreOf(mail));
    auto* pane = dynamic_cast<AccountDetailView*>(view->detailView());
    ASSERT_NE(pane, nullptr);
    // The card's accessible value may be grouped with spaces, so they are removed before comparing
    // it with the model's code.
    const auto shownCode = [&] {
        return pane->codeCard()->property("quorvelAccessibleValue").toString().remove(' ').toStdString();
    };
    const auto before = view->model().code(*view->screen().shownAccount(mail));
    EXPECT_EQ(shownCode(), before);

    clock.set(platform::dateFromSecondsSince1970(60.05));
    // No flush() follows: the pane must have taken the new code by the time the refresh returns.
    view->model().refreshCodes(clock.now());
    const auto after = view->model().code(*view->screen().shownAccount(mail));
    // If the code had not changed, the checks below would pass even with a pane that never
    // updates.
    ASSERT_NE(after, before);
    EXPECT_EQ(shownCode(), after) << "the pane lags the list";
    clipboard.copies.clear();
    QTest::mouseClick(pane->codeCard(), Qt::LeftButton);
    ASSERT_FALSE(clipboard.copies.empty());
    EXPECT_EQ(clipboard.copies.back().first, after);
}

// The pane stays up across an edit that changes nothing it titles, so its
// pencil must open the account as it is now: a second edit saved untouched
// changes nothing.
TEST_F(AccountListViewTest, ThePanesEditSheetOpensOnTheAccountAsLastSaved) {
    ASSERT_NO_FATAL_FAILURE(showWithTheAppsPanes());
    const auto mail = id("Mail");
    click(centreOf(mail));
    // Returns a copy of what the repository holds at that moment, so each call sees the latest
    // save.
    const auto storedMail = [&] {
        for (const auto& account : repository.stored) {
            if (account.id() == mail) {
                return account;
            }
        }
        throw std::logic_error("Mail");
    };
    // Looks up the pane and its pencil afresh each time and returns the sheet that opens, or null
    // if something else is presented. It uses EXPECT because ASSERT cannot be used in a lambda
    // that returns a value.
    const auto editFromThePane = [&] {
        auto* pane = dynamic_cast<AccountDetailView*>(view->detailView());
        EXPECT_NE(pane, nullptr);
        QAbstractButton* pencil = nullptr;
        for (auto* button : pane->findChildren<QAbstractButton*>()) {
            if (button->accessibleName() == QStringLiteral("Edit account")) {
                pencil = button;
            }
        }
        EXPECT_NE(pencil, nullptr);
        QTest::mouseClick(pencil, Qt::LeftButton);
        view->flush();
        return dynamic_cast<EditAccountView*>(view->presenter().current());
    };
    // The count is a running total over both kinds of write, so the first save waits for 1 and the
    // second for 2. The wait also lasts until the sheet is gone, with a flush on each try, so that
    // the next edit starts from the pane.
    const auto saveAndWait = [&](EditAccountView* sheet, std::size_t updates) {
        QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
        ASSERT_TRUE(testing::waitUntil([&] {
            view->flush();
            return repository.count("updateAccount Mail") + repository.count("updateMetadata Mail") ==
                       updates &&
                   view->presenter().current() == nullptr;
        }));
    };

    auto* sheet = editFromThePane();
    ASSERT_NE(sheet, nullptr);
    ASSERT_FALSE(sheet->cliToggle()->isChecked());
    sheet->cliToggle()->setChecked(true);
    sheet->field("Period (seconds)")->setText(QStringLiteral("60"));
    ASSERT_NO_FATAL_FAILURE(saveAndWait(sheet, 1));
    ASSERT_TRUE(storedMail().isCliEnabled);

    // Nothing is changed in this second sheet. If it had opened on the account as it was before
    // the first save, saving would put the old CLI setting and period back.
    sheet = editFromThePane();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->cliToggle()->isChecked());
    EXPECT_EQ(sheet->field("Period (seconds)")->text(), QStringLiteral("60"));
    ASSERT_NO_FATAL_FAILURE(saveAndWait(sheet, 2));
    EXPECT_TRUE(storedMail().isCliEnabled) << "an untouched save turned CLI access off";
    EXPECT_EQ(storedMail().period, 60);
}

TEST_F(AccountListViewTest, DeletingFromTheMenuAsksFirstAndDefaultsToCancel) {
    const auto bank = id("Bank");
    view->screen().onDelete(*view->screen().shownAccount(bank));
    view->flush();
    auto* box = qobject_cast<QMessageBox*>(view->presenter().current());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Delete Account?"));
    EXPECT_EQ(box->informativeText(),
              QStringLiteral("Permanently delete the account \"Bank\"? This cannot be undone."));
    EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Cancel"));
    // The delete button is found by its role, since it is the one that carries out the deletion.
    QAbstractButton* remove = nullptr;
    for (auto* button : box->buttons()) {
        if (box->buttonRole(button) == QMessageBox::DestructiveRole) {
            remove = button;
        }
    }
    ASSERT_NE(remove, nullptr);
    QTest::mouseClick(remove, Qt::LeftButton);
    // The repository records the id in upper case, so the lookup has to use the same form.
    ASSERT_TRUE(
        testing::waitUntil([&] { return repository.count("deleteAccount " + bank.uppercaseString()) == 1; }));
    EXPECT_FALSE(view->screen().state().showDeleteConfirmation);
}

TEST_F(AccountListViewTest, TheColumnWidthIsRestoredAndTheDragCommitsIt) {
    EXPECT_EQ(view->list()->parentWidget()->width(), 480);
    auto* grab = view->handle()->grabArea();
    // The pointer travels from x = 5 to x = 105, so the column grows by 100, from 480 to 580, and
    // the same width is stored in the defaults.
    QTest::mousePress(grab, Qt::LeftButton, {}, QPoint(5, 100));
    QTest::mouseMove(grab, QPoint(105, 100));
    QTest::mouseRelease(grab, Qt::LeftButton, {}, QPoint(105, 100));
    EXPECT_EQ(view->list()->parentWidget()->width(), 580);
    EXPECT_EQ(defaults.value<double>(AccountListScreen::listColumnWidthKey), 580);
}

// At the widest list column the detail keeps only what is left, with or
// without an account shown: it never draws over the list.
TEST_F(AccountListViewTest, TheWidestListColumnStaysClearOfTheDetail) {
    ASSERT_NO_FATAL_FAILURE(showWithTheAppsPanes());
    view->resize(860, 720);
    auto* grab = view->handle()->grabArea();
    // The pointer travels 395 pixels, which from 480 would give 875; the column stops at 720. In a
    // view 860 wide that leaves at most 140 for the detail.
    QTest::mousePress(grab, Qt::LeftButton, {}, QPoint(5, 100));
    QTest::mouseMove(grab, QPoint(400, 100));
    QTest::mouseRelease(grab, Qt::LeftButton, {}, QPoint(400, 100));
    ASSERT_EQ(view->list()->parentWidget()->width(), 720);
    auto* host = view->findChild<QWidget*>(QStringLiteral("AccountDetailHost"));
    ASSERT_NE(host, nullptr);
    for (const bool selected : {false, true}) {
        if (selected) {
            click(centreOf(id("Mail")));
        }
        view->flush();
        QCoreApplication::processEvents();
        const QRect list = view->list()->parentWidget()->geometry();
        // QRect::right() is the last column inside the rectangle, so the first free one is right()
        // + 1. The same rule makes width() - 1 the view's last column.
        EXPECT_GE(host->geometry().left(), list.right() + 1) << "account shown: " << selected;
        EXPECT_LE(host->geometry().right(), view->width() - 1) << "account shown: " << selected;
    }
    // The picture is for looking at; no check depends on it.
    view->grab().save(QString::fromStdString(testing::picturePath("codes-widest-list-column.png").string()));
}

// Selection mode's controls stand in one row beside the title at each text
// size, so the rows under the header stay where they were.
TEST_F(AccountListViewTest, TheSelectionHeaderFitsOneLineAtEachTextSize) {
    auto& theme = KitTheme::current();
    for (const auto size : {AppInterfaceTextSize::Size::medium, AppInterfaceTextSize::Size::large}) {
        // The theme is shared by the whole process, so the size is set before the view is built
        // and the source is reset after the loop. The lambda copies size, because the theme keeps
        // it beyond this statement.
        theme.setTextSizeSource([size] { return size; });
        view = std::make_unique<AccountListView>(
            AccountListDependencies{repository, notifications, executor, defaults, clock, clipboard}, false);
        view->resize(1180, 720);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        ASSERT_TRUE(testing::waitUntil([&] { return list().itemModel().rowCount() > 0; }));
        // GitHub sits in the collapsed Work folder and has no row to click, so selection mode is
        // started through the screen.
        view->screen().onStartMultiSelect(id("GitHub"));
        view->screen().onToggleSelection(id("Mail"));
        view->flush();
        QCoreApplication::processEvents();
        auto* header = view->header();
        QList<QAbstractButton*> controls;
        for (auto* control : header->findChildren<QAbstractButton*>()) {
            // Buttons the header keeps but hides outside their mode are left out of the count.
            if (control->isVisibleTo(header)) {
                controls.push_back(control);
            }
        }
        ASSERT_EQ(controls.size(), 5) << "Deselect All, Copy, Move, Delete… and Done";
        const int line = header->titleLabel()->geometry().center().y();
        for (auto* control : controls) {
            // The x is the control's own centre, so only the height is tested: the title's middle
            // line must run through each control.
            EXPECT_TRUE(control->geometry().contains(control->geometry().center().x(), line))
                << control->objectName().toStdString() << " left the title's line at size "
                << static_cast<int>(size);
        }
        view->grab().save(QString::fromStdString(
            testing::picturePath("codes-selection-header-" + std::to_string(static_cast<int>(size)) + ".png")
                .string()));
    }
    theme.setTextSizeSource({});
}

TEST_F(AccountListViewTest, TheEmptyStateOffersTheFirstAccountAndTheFolderSheet) {
    // Only the accounts are removed. The three folders stay in the store, and the empty state must
    // appear all the same.
    repository.stored.clear();
    view->model().loadData();
    ASSERT_TRUE(testing::waitUntil([&] { return view->emptyState() != nullptr; }));
    EXPECT_EQ(view->emptyState()->titleLabel()->text(), QStringLiteral("No Accounts"));
    QTest::mouseClick(view->emptyState()->secondaryButton(), Qt::LeftButton);
    view->flush();
    auto* sheet = dynamic_cast<CreateFolderSheet*>(view->presenter().current());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowTitle(), QStringLiteral("New OTP Folder"));
    QTest::keyClicks(sheet->nameField(), "Team/Infra");
    QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
    // One more entry than the three folders the fixture started with.
    ASSERT_TRUE(testing::waitUntil([&] { return repository.storedFolders.size() == 4u; }));
    EXPECT_FALSE(view->screen().state().showingCreateFolderSheet);
}

TEST_F(AccountListViewTest, TheAddPanelOpensWithTheFolderAndReloadsWhenItCloses) {
    view->screen().folderAddMenu("Work")[0].action();
    view->flush();
    ASSERT_TRUE(view->addAccountPanel().isOpen());
    EXPECT_EQ(view->addAccountPanel().panel()->windowTitle(), QStringLiteral("Add Account"));
    // Taken after the panel opens, so that only a load caused by closing it can raise the count.
    const auto loads = repository.count("load");
    view->addAccountPanel().panel()->close();
    ASSERT_TRUE(testing::waitUntil([&] { return repository.count("load") > loads; }));
    // Closing resets both the open flag and the folder the panel was started with.
    EXPECT_FALSE(view->screen().state().showingAddSheet);
    EXPECT_FALSE(view->screen().state().addItemDefaultFolderPath);
}

TEST_F(AccountListViewTest, TheWrapperShowsLoadingForOneTurnThenTheScreen) {
    // The wrapper builds its screen only after control returns to the event loop, so straight
    // after show() it is not ready and shows the loading indicator.
    AccountListViewWrapper wrapper({repository, notifications, executor, defaults, clock, clipboard});
    wrapper.show();
    EXPECT_FALSE(wrapper.isReady());
    EXPECT_TRUE(wrapper.loadingIndicator()->isVisible());
    ASSERT_TRUE(testing::waitUntil([&] { return wrapper.isReady(); }));
    EXPECT_FALSE(wrapper.loadingIndicator()->isVisible());
    EXPECT_TRUE(wrapper.view()->isVisible());
}

TEST(AccountRowWidget, ATapCopiesOutsideSelectionModeAndTogglesInIt) {
    // This test has no fixture, so it has to start the application itself before creating a
    // widget.
    testing::widgetApplication();
    std::vector<std::string> calls;
    AccountRow row(makeAccount("GitHub"), "123456", 12);
    row.copyCode = [&] { calls.push_back("copy"); };
    row.onToggleSelection = [&] { calls.push_back("toggle"); };
    AccountRowWidget widget(row);
    widget.resize(420, 68);
    QTest::mouseClick(&widget, Qt::LeftButton, {}, QPoint(100, 30));
    EXPECT_TRUE(widget.justCopied());
    row.isSelectionMode = true;
    // Handing the changed row over again is what puts the widget into selection mode; the same tap
    // at the same point then toggles and does not copy.
    widget.setRow(row);
    QTest::mouseClick(&widget, Qt::LeftButton, {}, QPoint(100, 30));
    EXPECT_EQ(calls, (std::vector<std::string>{"copy", "toggle"}));
}

} // namespace
} // namespace quorvel
