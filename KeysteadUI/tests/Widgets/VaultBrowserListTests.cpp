// The vault screen's list over the vault's items: the outline of every kind
// under its folders, searching, changes made elsewhere, the rows after each
// change, and the row menus' copy, edit and CLI access.
#include "KeysteadUI/VaultBrowser/Widgets/VaultBrowserView.hpp"

#include "KeysteadUI/Kit/Widgets/KitControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitSheets.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"

#include "TestSupport/VaultList/FakeVaultRepository.hpp"
#include "WidgetTestSupport.hpp"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTimer>

namespace quorvel::vault_browser_list_tests {
namespace {

using testing::FakeVaultRepository;
using testing::makeVaultItem;
using T = VaultItemType;

// Passes the text on to a real ClipboardManager, so a test can inspect the system clipboard's
// formats, and also keeps the text with its sensitive flag.
class RecordingClipboard final : public ClipboardWriting {
public:
    void copy(const std::string& text, bool sensitive) override {
        // Forwarding comes before recording, so once a copy is seen in the list, the manager has
        // already been called for it.
        inner.copy(text, sensitive);
        copies.emplace_back(text, sensitive);
    }
    ClipboardManager inner;
    std::vector<std::pair<std::string, bool>> copies;
};

class VaultBrowserListTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::widgetApplication(); }

    // Fills the repository with one item of each of five kinds, then opens the view on it. The
    // column width is removed first, because a value left in the defaults by an earlier run would
    // change the layout.
    void SetUp() override {
        (void)defaults.removeObject("quorvel.listColumnWidth");
        auto password = makeVaultItem(T::password, "GitHub", "Work");
        password.setText("username", "octocat");
        // The secret is held apart from the item, under its id; this is the text "Copy Password"
        // has to deliver.
        repository.secrets[password.id] = "hunter2";
        repository.put(password);
        // The path creates the folder "Cloud" inside "Work", which gives the outline its third
        // level. The tag "staging" is what the search test finds.
        auto apiKey = makeVaultItem(T::apiKey, "Stripe", "Work/Cloud");
        apiKey.common.environments = {"production", "staging", "qa"};
        repository.put(apiKey);
        auto certificate = makeVaultItem(T::certificate, "Root CA");
        // One hour before the fixed clock, so the certificate has expired however late the test is
        // run.
        certificate.expirationDate = clock.now() - std::chrono::hours(1);
        repository.put(certificate);
        repository.put(makeVaultItem(T::secureNote, "quorvel_backup_api", "Backups", true));
        auto ssh = makeVaultItem(T::sshKey, "deploy", "Work");
        ssh.setText("fingerprint", "SHA256:abc");
        // The one item here with access switched off: it has no CLI chip, and the bulk menu has
        // something to enable.
        ssh.common.isCliEnabled = false;
        repository.put(ssh);
        // An ASSERT inside a helper leaves just that helper, so the wrapper is what stops SetUp
        // when the window does not appear.
        ASSERT_NO_FATAL_FAILURE(open());
    }
    // Can be called again after the repository or the views change. The old view goes before the
    // new one is built, the window must be exposed before rows have a geometry to click on, and
    // expanding comes last because it works on the rows the flush has brought in.
    void open(VaultBrowserViews views = VaultBrowserViews::standIns()) {
        view.reset();
        view = makeView(std::move(views));
        view->resize(1180, 720);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->flush();
        expandAll(*view);
    }
    // Each view made here shares the fixture's repository, centres, defaults and clock, so a
    // second one shows the same vault with a state of its own.
    std::unique_ptr<VaultBrowserView> makeView(VaultBrowserViews views = VaultBrowserViews::standIns()) {
        return std::make_unique<VaultBrowserView>(VaultBrowserDependencies{repository, notifications,
                                                                           distributed, executor, defaults,
                                                                           clock, clipboard},
                                                  false, std::move(views));
    }
    void TearDown() override {
        // The view is destroyed first and the event loop run after it, so queued work finishes
        // while the repository, executor and clipboard still exist.
        view.reset();
        QCoreApplication::processEvents();
    }
    // The filter menu's "Expand All".
    static void expandAll(VaultBrowserView& shown) {
        for (const auto& control : shown.screen().headerActions(0)) {
            // Held in a variable so that the entry found in it remains valid while its action
            // runs. Controls without an "Expand All" entry yield null and are passed over.
            const auto menu = control.menuContent();
            if (const auto* expand = findMenuEntry(menu, {"Expand All"});
                expand != nullptr && expand->action) {
                expand->action();
            }
        }
        // The action changes the expanded folders; the flush brings the list's rows in line with
        // them before a caller counts lines.
        shown.flush();
    }

    FolderListItemModel& rows() { return view->list()->itemModel(); }
    std::string nameOf(const FolderListRow& row) {
        // A row without an itemID is a folder. The slash keeps it apart from an item of the same
        // name.
        return row.itemID ? view->screen().item(*row.itemID)->name() : row.folderName + "/";
    }
    std::vector<std::string> lines() {
        std::vector<std::string> shown;
        for (const auto& row : rows().rows()) {
            // Two blanks stand for one level of depth, so "Stripe" at depth 2 becomes "    Stripe"
            // and one string tells both name and nesting.
            shown.push_back(std::string(static_cast<std::size_t>(row.depth) * 2, ' ') + nameOf(row));
        }
        return shown;
    }
    // Finds the first visible line, with or without the folder's slash, so "Work" finds "Work/".
    // Rows inside a closed folder have no line. Throwing makes the test fail with the name, where
    // a -1 would become a wild index.
    int lineOf(const std::string& name) {
        for (std::size_t index = 0; index < rows().rows().size(); ++index) {
            if (nameOf(rows().rows()[index]) == name || nameOf(rows().rows()[index]) == name + "/") {
                return static_cast<int>(index);
            }
        }
        throw std::logic_error("no line " + name);
    }
    // For items alone: a folder's row has no itemID to dereference.
    const VaultListItem& itemNamed(const std::string& name) {
        return *view->screen().item(*rows().rows()[static_cast<std::size_t>(lineOf(name))].itemID);
    }
    // The point is in the viewport's coordinates, so mouse events made from it have to go to the
    // viewport and not to the list.
    QPoint centreOf(const std::string& name) {
        return view->list()->visualRect(rows().index(lineOf(name))).center();
    }
    // Opens the line's menu with a right click and answers its titles.
    std::vector<std::string> openMenu(const std::string& name, const std::string& trigger = {}) {
        std::vector<std::string> titles;
        view->list()->onMenuAboutToShow = [&](QMenu& menu) {
            for (auto* action : menu.actions()) {
                titles.push_back(action->isSeparator() ? "—" : action->text().toStdString());
                // Matches the exact title, and the titles after it are still collected. A trigger
                // the menu does not contain is passed over silently, so the caller has to check
                // the effect.
                if (!trigger.empty() && action->text().toStdString() == trigger) {
                    action->trigger();
                }
            }
            // The close waits for the next turn of the event loop, so the menu is already showing
            // by then; closing it inside this callback would come too early. With the menu as
            // context, the timer lapses if the menu is destroyed first.
            QTimer::singleShot(0, &menu, &QMenu::close);
        };
        const auto point = centreOf(name);
        QContextMenuEvent event(QContextMenuEvent::Mouse, point,
                                view->list()->viewport()->mapToGlobal(point));
        QApplication::sendEvent(view->list()->viewport(), &event);
        // The callback refers to local variables of this call, so it must not remain set once the
        // call returns.
        view->list()->onMenuAboutToShow = nullptr;
        QCoreApplication::processEvents();
        return titles;
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // view goes before everything it was given.
    platform::NotificationCenter notifications;
    platform::DistributedNotificationCenter distributed{
        platform::DistributedNotificationCenter::defaultFolder()};
    platform::MainExecutor executor;
    QtMainExecutorDriver driver{executor};
    // A domain of its own keeps the tests' settings apart from those of the app.
    platform::UserDefaults defaults{"quorvel.vault-browser-list-tests"};
    platform::FixedClock clock{platform::dateFromSecondsSince1970(1'800'000'000)};
    FakeVaultRepository repository{&notifications};
    RecordingClipboard clipboard;
    std::unique_ptr<VaultBrowserView> view;
};

TEST_F(VaultBrowserListTest, TheOutlineShowsEveryKindUnderItsFolders) {
    // Folders come before loose items at each level, so "Cloud/" precedes "deploy" and "Root CA"
    // ends the list. Case is ignored in the sorting: by character codes "GitHub" would stand
    // before "deploy".
    EXPECT_EQ(lines(), (std::vector<std::string>{"Backups/", "  quorvel_backup_api", "Work/", "  Cloud/",
                                                 "    Stripe", "  deploy", "  GitHub", "Root CA"}));
    const auto label =
        rows().data(rows().index(lineOf("GitHub")), Qt::AccessibleTextRole).toString().toStdString();
    // rfind with position 0 tests for a prefix. The label goes on after "updated" with a text the
    // test leaves open.
    EXPECT_EQ(label.rfind("Password: GitHub, octocat, Default environment, CLI access on, updated ", 0), 0u)
        << label;
    // Painting a screen of rows reaches every kind's row.
    const auto picture = view->grab();
    EXPECT_FALSE(picture.isNull());

    view->setKindFilter(T::sshKey);
    view->flush();
    // Folders with no matching item vanish as well: "Backups" and "Cloud" go, and "Work" stays for
    // "deploy".
    EXPECT_EQ(lines(), (std::vector<std::string>{"Work/", "  deploy"}));
}

TEST_F(VaultBrowserListTest, WorkspaceFoldersShowTheGreyFolderWithTheBrandBadge) {
    // One path adds three nested folders, "Workspaces", "proj" and "dev"; the view is opened again
    // so that they are shown and expanded.
    repository.put(makeVaultItem(T::apiKey, "Token", "Workspaces/proj/dev"));
    ASSERT_NO_FATAL_FAILURE(open());
    const QImage picture = view->grab().toImage();
    // The image is measured in device pixels and the row rectangles in logical ones, so the bounds
    // are multiplied by this ratio. At a ratio of 2, a row top of 30 becomes pixel row 60.
    const qreal scale = picture.devicePixelRatio();
    // Counts the strongly coloured pixels of a colour's hue in the leading
    // part of a row, where the chevron and the folder glyph lie: the brand
    // orange and the folder gold are hues apart, the grey folder has none.
    const auto pixelsOfHue = [&](const std::string& name, ColorToken token) {
        const int hue = KitTheme::current().color(token).hsvHue();
        // visualRect answers in viewport coordinates, but the picture is of the whole view, so the
        // rectangle is shifted by the viewport's place in it.
        const QRect row = view->list()
                              ->visualRect(rows().index(lineOf(name)))
                              .translated(view->list()->viewport()->mapTo(view.get(), QPoint(0, 0)));
        int count = 0;
        for (int y = static_cast<int>(row.top() * scale); y < static_cast<int>(row.bottom() * scale); ++y) {
            for (int x = static_cast<int>(row.left() * scale);
                 x < static_cast<int>((row.left() + 120) * scale); ++x) {
                const QColor pixel = picture.pixelColor(x, y);
                // Grey has little or no saturation, and QColor gives it a hue of -1, so the
                // saturation test drops it. What remains must lie fewer than 8 degrees from the
                // token's hue, which allows for blended edges.
                count += pixel.hsvSaturation() > 100 && std::abs(pixel.hsvHue() - hue) < 8 ? 1 : 0;
            }
        }
        return count;
    };
    for (const std::string name : {"Workspaces", "proj"}) {
        EXPECT_GT(pixelsOfHue(name, ColorToken::brand), 4) << name << ": the badge";
        EXPECT_EQ(pixelsOfHue(name, ColorToken::folder), 0) << name << ": no gold folder";
    }
    // The badge ends with the second level: "dev" has the gold folder of an ordinary one such as
    // "Work", although it lies under "Workspaces".
    for (const std::string name : {"dev", "Work"}) {
        EXPECT_GT(pixelsOfHue(name, ColorToken::folder), 4) << name;
        EXPECT_EQ(pixelsOfHue(name, ColorToken::brand), 0) << name;
    }
}

TEST_F(VaultBrowserListTest, SearchingShowsTheFlatRowsAndFoldersOpenAndClose) {
    // No item's name contains "stag"; the hit is the tag "staging" on "Stripe", shown together
    // with the two folders above it.
    view->searchField()->lineEdit()->setText("stag");
    // The search need not take effect at once, so the rows are flushed and counted until they
    // settle, and compared in full afterwards.
    ASSERT_TRUE(testing::waitUntil([&] {
        view->flush();
        return lines().size() == 3;
    }));
    EXPECT_EQ(lines(), (std::vector<std::string>{"Work/", "  Cloud/", "    Stripe"}));
    view->searchField()->lineEdit()->clear();
    ASSERT_TRUE(testing::waitUntil([&] {
        view->flush();
        // Eight is the full outline, four folders' and items' worth more than what is left once
        // "Work" is closed; the folders are open again after the search.
        return lines().size() == 8;
    }));

    QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {}, centreOf("Work"));
    view->flush();
    // A click on a folder toggles it. Closing "Work" hides its four descendants, "Cloud" and
    // "Stripe" among them, and leaves four of the eight lines.
    EXPECT_EQ(lines(), (std::vector<std::string>{"Backups/", "  quorvel_backup_api", "Work/", "Root CA"}));
    QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {}, centreOf("Root CA"));
    view->flush();
    ASSERT_TRUE(view->screen().state().selectedItem.has_value());
    EXPECT_EQ(view->screen().state().selectedItem->id, itemNamed("Root CA").id);
}

TEST_F(VaultBrowserListTest, AChangeElsewhereShowsWithoutARestart) {
    repository.put(makeVaultItem(T::apiKey, "Added elsewhere"));
    // A process id one above the repository's own makes the message come from another process, the
    // case in which the view has to reload by itself.
    distributed.post(std::string(VaultListViewModel::externalDidChange), std::string("app.quorvel.vault"),
                     platform::json::Json{{"pid", repository.ownPID + 1}});
    ASSERT_TRUE(testing::waitUntil([&] {
        view->flush();
        const auto shown = lines();
        return std::find(shown.begin(), shown.end(), "Added elsewhere") != shown.end();
    }));
}

// The list keeps the copies of unchanged items between refreshes: after
// each change it shows what a list opened afresh over the same vault shows.
TEST_F(VaultBrowserListTest, AfterAChangeTheLinesAreThoseOfAFreshList) {
    // These refer to the repository's own vectors, so the changes below alter the stored data
    // directly and the view learns of them through the reload that follows.
    auto& stored = repository.stored;
    auto& passwords = stored[vaultKindIndex(T::password)];
    auto& keys = stored[vaultKindIndex(T::apiKey)];
    // Enough items in one folder that closing it leaves the lines' order.
    for (int n = 0; n < 40; ++n) {
        passwords.push_back(makeVaultItem(T::password, "bulk " + std::to_string(n), "Bulk"));
    }
    // The changes run in this order and add up: an index counts in the vector as the earlier steps
    // left it, and a failure's label names the latest step of several.
    const std::vector<std::pair<std::string, std::function<void()>>> changes = {
        {"an item renamed", [&] { passwords[0].setText("name", "GitLab"); }},
        {"an item's access switched", [&] { passwords[3].common.isCliEnabled = false; }},
        {"an item added", [&] { keys.push_back(makeVaultItem(T::apiKey, "Added", "Work")); }},
        {"an item moved", [&] { passwords[5].common.folderPath = "Work/Cloud"; }},
        {"an item deleted", [&] { passwords.erase(passwords.begin() + 7); }},
        {"the order reversed", [&] { std::reverse(passwords.begin(), passwords.end()); }},
        {"a folder closed and opened",
         [&] {
             // Closing and opening again ends in the starting state, so a difference afterwards
             // comes from how the rows were rebuilt.
             view->screen().toggleFolderExpansion("folder:Bulk");
             view->screen().toggleFolderExpansion("folder:Bulk");
         }},
    };
    // Loads the bulk items before the first change, so the view holds copies that could go stale.
    // The new "Bulk" folder also needs expanding, or its items would have no lines to compare.
    view->model().reload(true);
    view->flush();
    expandAll(*view);
    for (const auto& [name, change] : changes) {
        change();
        view->model().reload(true);
        view->flush();
        const auto fresh = makeView();
        fresh->show();
        fresh->flush();
        // A new view has its own set of open folders; without copying the set, the two lists would
        // differ in rows for that reason alone.
        fresh->screen().mutableState().expandedFolders = view->screen().state().expandedFolders;
        const auto shown = view->screen().listRows();
        const auto expected = fresh->screen().listRows();
        // The loop indexes both lists by the size of the first, so unequal lengths have to stop
        // here.
        ASSERT_EQ(shown.size(), expected.size()) << name;
        for (std::size_t at = 0; at < shown.size(); ++at) {
            EXPECT_EQ(shown[at], expected[at]) << name << ": line " << at << " " << shown[at].id;
            if (shown[at].itemID && expected[at].itemID) {
                // Rows refer to items by id, so two equal rows could still hide an outdated copy;
                // comparing the items themselves catches a rename or access switch that was
                // missed.
                EXPECT_TRUE(*view->screen().item(*shown[at].itemID) ==
                            *fresh->screen().item(*expected[at].itemID))
                    << name << ": line " << at;
            }
        }
    }
}

TEST_F(VaultBrowserListTest, TheRowMenuCopiesTheSecretMarkedSensitive) {
    const auto titles = openMenu("GitHub", "Copy Password");
    // The "—" entries are separators, so the grouping of the menu is checked along with its
    // titles.
    EXPECT_EQ(titles, (std::vector<std::string>{"Select Items",
                                                "—",
                                                "Edit",
                                                "—",
                                                "Copy Username",
                                                "Copy Password",
                                                "Copy Path",
                                                "—",
                                                "Favorite",
                                                "—",
                                                "Move to Top",
                                                "Move Up",
                                                "Move Down",
                                                "Move to Bottom",
                                                "—",
                                                "Move to Folder",
                                                "Copy to Folder",
                                                "—",
                                                "Generate Command...",
                                                "—",
                                                "Delete"}));
    // The copy may arrive after the menu has closed, so the test waits for it before reading the
    // clipboard.
    ASSERT_TRUE(testing::waitUntil([&] { return !clipboard.copies.empty(); }));
    EXPECT_EQ(clipboard.copies.back(), (std::pair<std::string, bool>{"hunter2", true}));
    const auto* data = QApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->text().toStdString(), "hunter2");
    // The mark travels as an extra format beside the plain text, so pasting still gives "hunter2"
    // unchanged.
    EXPECT_TRUE(data->hasFormat(ClipboardManager::secretHintType));

    // Compared with the password's menu, the certificate's has no username or password to copy and
    // no "Move to Folder".
    EXPECT_EQ(openMenu("Root CA"),
              (std::vector<std::string>{"Select Items", "—", "Edit", "Copy Path", "—", "Favorite", "—",
                                        "Move to Top", "Move Up", "Move Down", "Move to Bottom", "—",
                                        "Copy to Folder", "—", "Generate Command...", "—", "Delete"}));
}

// Given the app's editor, the row menu's Edit opens it on that row's item.
TEST_F(VaultBrowserListTest, TheRowMenusEditOpensTheEditorOnThatItem) {
    std::vector<std::string> edited;
    auto views = VaultBrowserViews::standIns();
    // Records the item's name when the view asks for an editor, then hands back a simple sheet for
    // the view to use as its dialog.
    views.editItem = [&edited](const VaultListItem& item, std::function<void()>,
                               QWidget* window) -> QDialog* {
        edited.push_back(item.name());
        return new KitSheet("Edit", "Save", window);
    };
    // The view from SetUp was built without this editor, so a new one has to be opened with it.
    ASSERT_NO_FATAL_FAILURE(open(std::move(views)));
    openMenu("Stripe", "Edit");
    view->flush();
    EXPECT_EQ(edited, std::vector<std::string>{"Stripe"});
}

// The "CLI" chip says what it means while the pointer rests on it, beside a
// favourite's star too; an item without command-line access has none.
TEST_F(VaultBrowserListTest, TheCLIChipExplainsItselfUnderThePointer) {
    auto* list = view->list();
    // An item without the chip yields an empty optional, not an empty rectangle.
    EXPECT_FALSE(list->cliChipRect(itemNamed("deploy").id));
    for (const std::string name : {"GitHub", "quorvel_backup_api"}) {
        const auto chip = list->cliChipRect(itemNamed(name).id);
        ASSERT_TRUE(chip) << name;
        // The pointer first rests on a line without a chip until the tip is gone. Both items show
        // the same words, so without this the second round could pass on the tip left from the
        // first.
        QTest::mouseMove(list->viewport(), centreOf("deploy"));
        ASSERT_TRUE(testing::waitUntil([&] { return list->viewport()->toolTip().isEmpty(); })) << name;
        QTest::mouseMove(list->viewport(), chip->center());
        ASSERT_TRUE(testing::waitUntil([&] { return !list->viewport()->toolTip().isEmpty(); })) << name;
        EXPECT_EQ(list->viewport()->toolTip(), QStringLiteral("CLI and agent access is on for this item."));
    }
}

TEST_F(VaultBrowserListTest, TheMenuSwitchesCLIAccessForTheSelection) {
    // Selects two items, "deploy" with access off and "GitHub" with it on; this is the 2 in the
    // call counted below.
    view->screen().startMultiSelect(itemNamed("deploy").id);
    view->screen().toggleItemSelection(itemNamed("GitHub").id);
    view->flush();
    openMenu("deploy", "Enable CLI Access for Selected");
    // The right click falls on one selected row but acts on the whole selection, as a single
    // repository call with two ids and not one call for each.
    ASSERT_TRUE(testing::waitUntil([&] { return repository.count("enableCLIAccess ids 2") == 1; }));
    view->flush();
    // Looked up again after the flush, so the value comes from the refreshed items.
    EXPECT_TRUE(itemNamed("deploy").isCliEnabled());
}

} // namespace
} // namespace quorvel::vault_browser_list_tests
