/*
 * Shows a VaultBrowserView in a real window over a fake repository and checks its rows, detail
 * pane, sheets, menus and drops. SetUp stores three items and some folders and then calls open(),
 * which builds the view; a test that needs other view factories or other stored data calls open()
 * again over the same repository and defaults. Input goes in as mouse, key and drag events, as
 * menu choices or through the screen object, and results are read from the view's state, the item
 * model or the repository. Work that is queued rather than done at once has to be let through
 * first, which is what flush() and settle() are for.
 */
#include "KeysteadUI/VaultBrowser/Widgets/VaultBrowserView.hpp"

#include "KeysteadUI/Vault/Widgets/VaultItemRowPainter.hpp"

#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"

#include "TestSupport/VaultList/FakeVaultRepository.hpp"
#include "WidgetTestSupport.hpp"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

namespace quorvel::vault_browser_view_tests {
namespace {

using testing::FakeVaultRepository;
using testing::makeVaultItem;
using T = VaultItemType;

// What the view copies through this interface lands in the list, in order and with its sensitive
// flag, instead of on the desktop's clipboard.
class RecordingClipboard final : public ClipboardWriting {
public:
    void copy(const std::string& text, bool sensitive) override { copies.emplace_back(text, sensitive); }
    std::vector<std::pair<std::string, bool>> copies;
};

// Owns what the view depends on as well as the view itself, so a test can change the repository or
// the defaults behind the view's back and watch it react.
class VaultBrowserViewTest : public ::testing::Test {
protected:
    // Widgets cannot be constructed before a QApplication exists, so it is asked for once for the
    // suite, ahead of the first SetUp.
    static void SetUpTestSuite() { testing::widgetApplication(); }

    // The defaults are opened under a fixed name, so a column width left there by an earlier test
    // could change the layout that clicks and drops aim at; it is removed before the view is
    // built.
    void SetUp() override {
        (void)defaults.removeObject("quorvel.listColumnWidth");
        // GitHub lies in Work, deploy one level deeper in Work/Servers and Stripe in no folder.
        // With the folders closed the list therefore reads Empty, Work, Stripe.
        put(T::password, "GitHub", "Work");
        put(T::sshKey, "deploy", "Work/Servers");
        put(T::apiKey, "Stripe");
        // Folders are stored by kind. Work is listed under both passwords and SSH keys and still
        // has to show as a single row, while Empty exists only as a stored folder without items.
        repository.storedFolders[T::password] = {"Work", "Empty"};
        repository.storedFolders[T::sshKey] = {"Work", "Work/Servers"};
        VaultBrowserViews views = VaultBrowserViews::standIns();
        views.editItem = [this](const VaultListItem& item, std::function<void()>,
                                QWidget* window) -> QDialog* {
            edited.push_back(item.name());
            auto* sheet = new KitSheet("Edit", "Save", window);
            sheet->setObjectName(QStringLiteral("EditStandIn"));
            return sheet;
        };
        // A failed ASSERT inside open() returns from open() alone; this wrapper makes SetUp stop
        // too, instead of going on with a view that has no rows.
        ASSERT_NO_FATAL_FAILURE(open(std::move(views)));
    }
    // Destroys the old view before building the new one, so two views never work on the same
    // repository and defaults at once. References and ids' row rectangles taken from the old view
    // are void afterwards.
    void open(VaultBrowserViews views) {
        view.reset();
        view = std::make_unique<VaultBrowserView>(VaultBrowserDependencies{repository, notifications,
                                                                           distributed, executor, defaults,
                                                                           clock, clipboard},
                                                  false, std::move(views));
        // A fixed size and an exposed window give the rows real geometry; the tests click and drop
        // at row centres, which have to lie inside the viewport.
        view->resize(1180, 720);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        // Rows may arrive after the window does, so this polls for them. The repository must
        // therefore hold something that makes a row, or open() fails here.
        ASSERT_TRUE(testing::waitUntil([&] { return list().itemModel().rowCount() > 0; }));
        view->flush();
    }
    // The view goes first, and events still queued then run while the executor, the repository and
    // the other members are alive.
    void TearDown() override {
        view.reset();
        QCoreApplication::processEvents();
    }

    void put(T type, std::string name, std::optional<std::string> folder = {}) {
        repository.put(makeVaultItem(type, std::move(name), std::move(folder)));
    }
    // Belongs to the current view; do not keep the reference across a call of open().
    VaultBrowserList& list() { return *view->list(); }
    // Searches what the view's model has loaded, not the visible rows, so an item in a closed
    // folder is found too. The first item of that name wins, which is why the tests use distinct
    // names; an unknown name throws and ends the test.
    platform::Uuid id(const std::string& name) {
        for (const auto type : allVaultItemTypes) {
            for (const auto& item : view->model().items(type)) {
                if (item.name() == name) {
                    return item.id;
                }
            }
        }
        throw std::logic_error(name);
    }
    // Reads the list from top to bottom, folders and items mixed. A nested folder appears under
    // its last part only, Work/Servers as "Servers".
    std::vector<QString> shownRows() {
        std::vector<QString> rows;
        for (int row = 0; row < list().itemModel().rowCount(); ++row) {
            rows.push_back(
                list().itemModel().data(list().itemModel().index(row), Qt::DisplayRole).toString());
        }
        return rows;
    }
    // Row rectangles are in viewport coordinates, so the event goes to the viewport and not to the
    // list. The flush lets the next expectation see the result.
    void click(const QPoint& point, Qt::KeyboardModifiers modifiers = {}) {
        QTest::mouseClick(list().viewport(), Qt::LeftButton, modifiers, point);
        view->flush();
    }
    // Runs the entry of the menu a right click opens, by its titles.
    QStringList menuAt(const QPoint& point, const QStringList& choose = {}) {
        // The returned titles are those of the top level only, with "—" for a separator; entries
        // of submenus are not listed.
        QStringList titles;
        // The hook gets the menu just before it shows. The choice is made in here because the call
        // that opens the menu may not return until the menu has closed.
        list().onMenuAboutToShow = [&](QMenu& menu) {
            QMenu* level = &menu;
            for (auto* action : menu.actions()) {
                titles << (action->isSeparator() ? QStringLiteral("—") : action->text());
            }
            // Walks one level for each title. With {"Move to Folder", "Billing"}, index 0 finds
            // the first entry and steps into its submenu, and index 1 is the last title, so that
            // entry is triggered.
            for (int index = 0; index < choose.size(); ++index) {
                for (auto* action : level->actions()) {
                    if (action->text() == choose[index]) {
                        if (index + 1 == choose.size()) {
                            action->trigger();
                        } else {
                            level = action->menu();
                        }
                        break;
                    }
                }
            }
            // Closing is queued since the menu is not on screen yet; a close at this point would
            // come before the show and leave the menu open.
            QTimer::singleShot(0, &menu, &QMenu::close);
        };
        list().openContextMenu(point);
        // The hook refers to locals of this call, so it must be gone before the method returns.
        list().onMenuAboutToShow = nullptr;
        QCoreApplication::processEvents();
        view->flush();
        return titles;
    }
    // Sends enter, move and drop in the order of a real drag, since a drop target may decide on
    // the earlier events whether it takes the last. The data object outlives the three events,
    // which only point to it.
    void drop(const std::string& payload, const QPoint& over) {
        std::unique_ptr<QMimeData> data(makeItemDragData(ItemDragKind::vault, payload));
        QDragEnterEvent enter(over, Qt::MoveAction, data.get(), Qt::LeftButton, {});
        QCoreApplication::sendEvent(list().viewport(), &enter);
        QDragMoveEvent move(over, Qt::MoveAction, data.get(), Qt::LeftButton, {});
        QCoreApplication::sendEvent(list().viewport(), &move);
        QDropEvent dropped(QPointF(over), Qt::MoveAction, data.get(), Qt::LeftButton, {});
        QCoreApplication::sendEvent(list().viewport(), &dropped);
        EXPECT_TRUE(dropped.isAccepted());
    }
    // An event can queue work on the executor and that work can post new events, so one pass is
    // not enough. Each of the five turns handles the events and then drains the executor until it
    // reports nothing run.
    void settle() {
        for (int turn = 0; turn < 5; ++turn) {
            QCoreApplication::processEvents();
            while (executor.runPending() > 0) {
            }
        }
        view->flush();
    }
    // Null when nothing is presented and also when the presented dialog is not a message box.
    QMessageBox* alert() { return qobject_cast<QMessageBox*>(view->presenter().current()); }

    // The order of these members matters: the driver is built from the executor and the repository
    // from the address of the notification center, so both sources stand before their users.
    platform::NotificationCenter notifications;
    platform::DistributedNotificationCenter distributed{
        platform::DistributedNotificationCenter::defaultFolder()};
    platform::MainExecutor executor;
    QtMainExecutorDriver driver{executor};
    platform::UserDefaults defaults{"quorvel.vault-browser-view-tests"};
    // A clock that stands still keeps dates in the tests independent of when they run.
    platform::FixedClock clock{platform::dateFromSecondsSince1970(1'800'000'000)};
    FakeVaultRepository repository{&notifications};
    RecordingClipboard clipboard;
    std::vector<std::string> edited;
    // Declared last, so it would be destroyed before the objects handed to it even without the
    // reset in TearDown.
    std::unique_ptr<VaultBrowserView> view;
};

TEST_F(VaultBrowserViewTest, ShowsClosedFoldersThenLooseItemsAndOpensItemsInTheDetail) {
    EXPECT_EQ(shownRows(), (std::vector<QString>{"Empty", "Work", "Stripe"}));
    EXPECT_EQ(view->header()->titleLabel()->text(), QStringLiteral("All Items"));
    EXPECT_NE(dynamic_cast<DetailPanePlaceholder*>(view->detailView()), nullptr);
    click(list().folderRowRect("Work")->center());
    // An open folder lists its subfolders before its items. The row "deploy" is still absent
    // because Servers, which holds it, is closed.
    EXPECT_EQ(shownRows(), (std::vector<QString>{"Empty", "Work", "Servers", "GitHub", "Stripe"}));
    // Opening a folder also makes it the place where a newly created item would go.
    EXPECT_EQ(view->screen().state().createItemPlacementState.selectedFolderPath, "Work");
    // Index 1 is the Work row, right after Empty. Selection and expansion are spoken through this
    // role, so both have to appear in its text.
    EXPECT_EQ(list().itemModel().data(list().itemModel().index(1), Qt::AccessibleDescriptionRole).toString(),
              QStringLiteral("Selected, Expanded. Activate to expand or collapse"));
    click(list().itemRowRect(id("Stripe"))->center());
    EXPECT_EQ(view->screen().state().selectedItem->name(), "Stripe");
    EXPECT_EQ(dynamic_cast<DetailPanePlaceholder*>(view->detailView()), nullptr);
    // Escape on the list gives up the opened item.
    QTest::keyClick(&list(), Qt::Key_Escape);
    view->flush();
    EXPECT_FALSE(view->screen().state().selectedItem);
}

// In selection mode a row's circle takes the item into the selection or out
// of it; the rest of the row still opens the item and keeps the selection.
TEST_F(VaultBrowserViewTest, InSelectionModeTheRowsCircleSelectsAndTheRowOpens) {
    const auto stripe = id("Stripe");
    // GitHub has no row, and so no rectangle to click, until its folder is open.
    click(list().folderRowRect("Work")->center());
    const auto github = id("GitHub");
    // Selection mode starts with GitHub already selected, so the later click on its circle takes
    // it out, whereas the click on Stripe's circle puts that one in.
    view->screen().startMultiSelect(github);
    view->flush();
    // Asks the row painter where it draws the circle, so the click follows the drawing if the
    // row's layout changes.
    const auto mark = [&](const platform::Uuid& item) {
        return vaultItemRowSelectionMark(QRectF(*list().itemRowRect(item))).center().toPoint();
    };
    click(mark(stripe));
    EXPECT_TRUE(view->screen().state().selectionState.selectedIDs.contains(stripe)) << "the circle opened";
    EXPECT_FALSE(view->screen().state().selectedItem) << "the circle opened the item";
    click(mark(github));
    EXPECT_FALSE(view->screen().state().selectionState.selectedIDs.contains(github));

    click(list().itemRowRect(github)->center());
    EXPECT_EQ(view->screen().state().selectedItem->name(), "GitHub");
    EXPECT_EQ(view->screen().state().selectionState.selectedIDs,
              (std::unordered_set<platform::Uuid>{stripe}));
}

TEST_F(VaultBrowserViewTest, TheDetailLivesWhileItsItemStaysSelectedAndHearsOfItsNewerRecords) {
    // "made" grows when a detail is built and "heard" when an existing one is given a newer
    // record; the test rests on telling the two apart.
    std::vector<std::string> made;
    std::vector<std::string> heard;
    std::function<void()> deleteShown;
    std::vector<bool> offeredOtherSections;
    VaultBrowserViews views = VaultBrowserViews::standIns();
    views.detail = [&](const VaultListItem& item, std::function<void()> onDeleted,
                       const std::optional<VaultCrossScreenActions>& crossScreenActions) -> QWidget* {
        made.push_back(item.name());
        offeredOtherSections.push_back(crossScreenActions && crossScreenActions->openAccessCenter &&
                                       crossScreenActions->openWorkspace);
        // Each new detail overwrites this, so the callback belongs to the detail made last:
        // GitHub's by the time it is called.
        deleteShown = std::move(onDeleted);
        // The pane's own lookup can come back empty (gone meanwhile).
        return item.type == T::sshKey ? nullptr : new QLabel(QString::fromStdString(item.name()));
    };
    views.updateDetail = [&](QWidget* shown, const VaultListItem& item) {
        heard.push_back(qobject_cast<QLabel*>(shown)->text().toStdString() + " in " +
                        item.folderPath().value_or("(top)"));
    };
    ASSERT_NO_FATAL_FAILURE(open(std::move(views)));
    // The window's ways to the Access Center and the Workspace Center reach
    // the pane, which offers its Agent access and Workspace rows by them.
    view->screen().crossScreenActions =
        VaultCrossScreenActions{[](const platform::Uuid&) {}, [](const std::string&) {}};
    // Opens through the screen instead of a click, so the item's folder need not be expanded.
    const auto show = [&](const std::string& name) {
        view->screen().openItem(*view->screen().item(id(name)));
        view->flush();
    };

    show("Stripe");
    EXPECT_EQ(offeredOtherSections, std::vector<bool>{true});
    // A QPointer turns null when its widget is destroyed, so the later comparison cannot succeed
    // for a new detail that replaced this one.
    const QPointer<QWidget> stripe = view->detailView();
    ASSERT_NE(qobject_cast<QLabel*>(stripe), nullptr);
    // Moved by another hand while shown: the same detail hears of it.
    repository.moveItem(*view->screen().item(id("Stripe")), "Work", clock.now());
    // The move went straight to the repository, so the view has to learn of it by itself, and
    // needs these turns to do so.
    settle();
    EXPECT_EQ(view->detailView(), stripe.data());
    EXPECT_EQ(heard, std::vector<std::string>{"Stripe in Work"});
    view->flush();
    EXPECT_EQ(heard.size(), 1U) << "an unchanged record is not handed on again";

    show("GitHub");
    EXPECT_NE(view->detailView(), stripe.data());
    EXPECT_EQ(made, (std::vector<std::string>{"Stripe", "GitHub"}));
    // Deleted from its own pane: the placeholder without another turn.
    deleteShown();
    EXPECT_NE(dynamic_cast<DetailPanePlaceholder*>(view->detailView()), nullptr);
    EXPECT_FALSE(view->screen().state().selectedItem);

    show("deploy");
    EXPECT_NE(dynamic_cast<DetailPanePlaceholder*>(view->detailView()), nullptr);
    EXPECT_EQ(view->screen().state().selectedItem->name(), "deploy");
    EXPECT_EQ(made.size(), 3U) << "a detail that could not be made is not asked for again each turn";
    view->flush();
    EXPECT_EQ(made.size(), 3U);
}

// The sheet's frame is fixed: at the largest text its cards still fit it.
TEST_F(VaultBrowserViewTest, TheNewFolderSheetFitsItsFrameAtLargeText) {
    auto& theme = KitTheme::current();
    theme.setTextSizeSource([] { return AppInterfaceTextSize::Size::large; });
    view->createActions().newFolder();
    view->flush();
    auto* sheet = dynamic_cast<CreateVaultFolderSheet*>(view->presenter().current());
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    // Lets pending layout work finish, or the widths below could be those from before it.
    QCoreApplication::processEvents();
    auto* form = sheet->findChild<QScrollArea*>();
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(form->horizontalScrollBar()->isVisible()) << "the form is wider than the sheet";
    EXPECT_LE(form->widget()->width(), form->viewport()->width());
    // The picture is for a person to look at; nothing is compared with it.
    sheet->grab().save(QString::fromStdString(testing::picturePath("new-vault-folder-large.png").string()));
    sheet->cancelButton()->click();
    settle();
    // The theme is shared, so the large size is taken out again; the heights checked in other
    // tests would otherwise be measured under it.
    theme.setTextSizeSource({});
}

TEST_F(VaultBrowserViewTest, TheNewFolderSheetCreatesTheFolderInThePickedKind) {
    view->createActions().newFolder();
    view->flush();
    auto* sheet = dynamic_cast<CreateVaultFolderSheet*>(view->presenter().current());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowTitle(), QStringLiteral("New Vault Folder"));
    EXPECT_EQ(sheet->height(), 300);
    ASSERT_NE(sheet->kindPicker(), nullptr);
    EXPECT_EQ(sheet->kindPicker()->currentText(), QStringLiteral("Passwords"));
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());
    // Blanks around each part of the path are dropped: " Team / API " becomes "Team/API". The
    // confirm button is disabled until there is a path.
    sheet->pathField()->setText(QStringLiteral(" Team / API "));
    sheet->kindPicker()->setCurrentIndex(3);
    ASSERT_TRUE(sheet->confirmButton()->isEnabled());
    sheet->confirmButton()->click();
    settle();
    // The folder is created under the picked kind, here the one at index 3 of the picker.
    EXPECT_EQ(view->model().folders().at(T::secureNote), std::vector<std::string>{"Team/API"});
    EXPECT_FALSE(view->screen().state().createFolderRequest);

    view->setKindFilter(T::sshKey);
    view->createActions().newFolder();
    view->flush();
    // The first sheet is finished with; the new request brings a new one, so the pointer is
    // fetched again.
    sheet = dynamic_cast<CreateVaultFolderSheet*>(view->presenter().current());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->kindPicker(), nullptr) << "the filter fixes the kind";
    EXPECT_EQ(sheet->height(), 220);
    sheet->cancelButton()->click();
    settle();
    EXPECT_FALSE(view->screen().state().createFolderRequest);
}

TEST_F(VaultBrowserViewTest, RowMenusMoveItemsAndOpenTheEditSheet) {
    const auto stripe = id("Stripe");
    view->setKindFilter(T::apiKey);
    repository.storedFolders[T::apiKey] = {"Billing"};
    // The folder was put into the repository directly, so the model is told to read again before
    // the menu can offer it.
    view->model().reload(true);
    settle();
    const auto titles = menuAt(list().itemRowRect(stripe)->center(), {"Move to Folder", "Billing"});
    EXPECT_TRUE(titles.contains(QStringLiteral("Edit")));
    EXPECT_TRUE(titles.contains(QStringLiteral("Move to Folder")));
    settle();
    // Stripe is the only API key stored, so the front entry is the moved item.
    EXPECT_EQ(repository.stored[vaultKindIndex(T::apiKey)].front().folderPath(), "Billing");

    // After the move Stripe lies inside Billing, which must be open for the row to have a
    // rectangle.
    click(list().folderRowRect("Billing")->center());
    menuAt(list().itemRowRect(stripe)->center(), {"Edit"});
    settle();
    EXPECT_EQ(edited, std::vector<std::string>{"Stripe"});
    ASSERT_NE(view->presenter().current(), nullptr);
    EXPECT_EQ(view->presenter().current()->objectName(), QStringLiteral("EditStandIn"));
    view->presenter().current()->reject();
    settle();
    EXPECT_FALSE(view->screen().state().editingItem);
}

TEST_F(VaultBrowserViewTest, OwnDropsMoveItemsIntoTheFolderUnderThePointerOrToTheTopLevel) {
    const auto stripe = id("Stripe");
    drop(view->screen().dragPayload(stripe), list().folderRowRect("Work")->center());
    settle();
    EXPECT_EQ(repository.stored[vaultKindIndex(T::apiKey)].front().folderPath(), "Work");

    click(list().folderRowRect("Work")->center());
    const auto github = id("GitHub");
    // A point near the bottom of the viewport, below the last row: a drop on no folder takes the
    // item out of its folder.
    drop(view->screen().dragPayload(github), QPoint(40, list().viewport()->height() - 10));
    settle();
    EXPECT_FALSE(repository.stored[vaultKindIndex(T::password)].front().folderPath());
    // The highlight shown during the drag must be back at its initial value once the drop is done.
    EXPECT_EQ(view->screen().state().dropFeedbackState, DropTargetFeedbackState{});

    // Another program's text with our prefix is refused.
    QMimeData foreign;
    // The same payload string that drop() delivers, but as plain text and without the wrapping of
    // makeItemDragData.
    foreign.setText(QString::fromStdString(view->screen().dragPayload(stripe)));
    const QPointF over = list().folderRowRect("Empty")->center();
    QDropEvent refused(over, Qt::MoveAction, &foreign, Qt::LeftButton, {});
    QCoreApplication::sendEvent(list().viewport(), &refused);
    EXPECT_FALSE(refused.isAccepted());
}

TEST_F(VaultBrowserViewTest, TheCLIHintShowsWhileAnItemIsCLIEnabledUntilGotItIsPressed) {
    // Looks the hint up on each call, since a pointer would not survive the next open().
    const auto hint = [&] { return view->findChild<QWidget*>(QStringLiteral("VaultCLIChipHint")); };
    (void)defaults.removeObject("vaultCLIChipHintDismissed");
    // Clears the flag on everything stored, whatever makeVaultItem set, so the first view has no
    // reason to show the hint.
    for (auto& kind : repository.stored) {
        for (auto& item : kind) {
            item.common.isCliEnabled = false;
        }
    }
    ASSERT_NO_FATAL_FAILURE(open(VaultBrowserViews::standIns()));
    // The widget exists even while there is nothing to explain; only its visibility changes.
    ASSERT_NE(hint(), nullptr);
    EXPECT_FALSE(hint()->isVisible()) << "no item is open to the command line";

    auto cli = makeVaultItem(T::apiKey, "Deploy key");
    cli.common.isCliEnabled = true;
    repository.put(cli);
    ASSERT_NO_FATAL_FAILURE(open(VaultBrowserViews::standIns()));
    ASSERT_TRUE(hint()->isVisible());
    bool explained = false;
    for (auto* label : hint()->findChildren<QLabel*>()) {
        explained |= label->text().startsWith(QStringLiteral("Items marked CLI can be requested"));
    }
    EXPECT_TRUE(explained);
    auto* gotIt = hint()->findChild<QPushButton*>(QStringLiteral("dismissCLIChipHint"));
    ASSERT_NE(gotIt, nullptr);
    EXPECT_EQ(gotIt->text(), "Got it");
    EXPECT_EQ(gotIt->accessibleName(), "Dismiss CLI chip explanation");
    gotIt->click();
    view->flush();
    EXPECT_FALSE(hint()->isVisible());
    EXPECT_EQ(defaults.value<bool>("vaultCLIChipHintDismissed"), std::optional(true));

    // Kept over a new view, as over a restart of the app.
    ASSERT_NO_FATAL_FAILURE(open(VaultBrowserViews::standIns()));
    EXPECT_FALSE(hint()->isVisible());
}

TEST_F(VaultBrowserViewTest, DeletingAFolderAsksWithItsNameAndDeletesWhatItHolds) {
    menuAt(list().folderRowRect("Work")->center(), {"Delete Folder"});
    settle();
    auto* box = alert();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Delete Folder?"));
    EXPECT_EQ(box->informativeText(),
              QStringLiteral("Delete 'Work' and all items inside it across all vault categories?"));
    // Escape has to map to the rejecting button, so that dismissing the question deletes nothing.
    EXPECT_EQ(box->buttonRole(box->escapeButton()), QMessageBox::RejectRole);
    QAbstractButton* destructive = nullptr;
    for (auto* button : box->buttons()) {
        if (box->buttonRole(button) == QMessageBox::DestructiveRole) {
            destructive = button;
        }
    }
    ASSERT_NE(destructive, nullptr);
    destructive->click();
    settle();
    // The deletion crosses kinds and levels: GitHub, a password in Work, and deploy, an SSH key in
    // Work/Servers, are both gone, while Stripe and Empty stay.
    EXPECT_EQ(shownRows(), (std::vector<QString>{"Empty", "Stripe"}));
    EXPECT_TRUE(repository.stored[vaultKindIndex(T::password)].empty());
    EXPECT_TRUE(repository.stored[vaultKindIndex(T::sshKey)].empty());
}

} // namespace
} // namespace quorvel::vault_browser_view_tests
