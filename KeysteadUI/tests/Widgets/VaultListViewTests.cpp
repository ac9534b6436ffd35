/*
 * These tests put a real list view on a fake vault of five items and check what a user would see
 * or cause: line order, search, folding, refreshes, row menus and the clipboard. The fixture fills
 * the repository, then builds, shows and flushes the view, so every test starts from the same nine
 * lines. Its helpers turn those lines into indented text, find a line by name and open a row's
 * menu with a synthetic right click. Results that arrive through the event loop are waited for,
 * while reloads made by hand are followed by a flush before the lines are read.
 */
#include "KeysteadUI/Vault/Widgets/VaultListView.hpp"

#include "KeysteadUI/Kit/Widgets/KitControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"

#include "TestSupport/VaultList/FakeVaultRepository.hpp"
#include "WidgetTestSupport.hpp"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTimer>

namespace quorvel::vault_list_view_tests {
namespace {

using testing::FakeVaultRepository;
using testing::makeVaultItem;
using T = VaultItemType;

// Hands every copy on to a real ClipboardManager and keeps a record of it. A test can thus check
// both the text and sensitive flag the list passed and what reached the application's clipboard.
class RecordingClipboard final : public ClipboardWriting {
public:
    void copy(const std::string& text, bool sensitive) override {
        inner.copy(text, sensitive);
        // Recorded after the inner copy returns, so a test that has waited for an entry in
        // `copies` can go on to read the clipboard itself.
        copies.emplace_back(text, sensitive);
    }
    ClipboardManager inner;
    std::vector<std::pair<std::string, bool>> copies;
};

class VaultListViewTest : public ::testing::Test {
protected:
    // Runs before the first fixture is constructed; Qt needs its application object before any
    // widget is made.
    static void SetUpTestSuite() { testing::widgetApplication(); }

    void SetUp() override {
        auto password = makeVaultItem(T::password, "GitHub", "Work");
        password.setText("username", "octocat");
        // The secret is kept apart from the item under the item's id; the copy test expects this
        // very text on the clipboard.
        repository.secrets[password.id] = "hunter2";
        repository.put(password);
        auto apiKey = makeVaultItem(T::apiKey, "Stripe", "Work/Cloud");
        // Searching for "stag" finds this item through "staging" alone, as no name in the vault
        // contains it.
        apiKey.common.environments = {"production", "staging", "qa"};
        repository.put(apiKey);
        auto certificate = makeVaultItem(T::certificate, "Root CA");
        // One hour before the fixed clock's time, so the certificate has expired in every run.
        certificate.expirationDate = clock.now() - std::chrono::hours(1);
        repository.put(certificate);
        repository.put(makeVaultItem(T::secureNote, "quorvel_backup_api", "Backups", true));
        auto ssh = makeVaultItem(T::sshKey, "deploy", "Work");
        ssh.setText("fingerprint", "SHA256:abc");
        // Starts with access off so that the last test has something to switch on.
        ssh.common.isCliEnabled = false;
        repository.put(ssh);
        view = std::make_unique<VaultListView>(
            VaultListDependencies{repository, notifications, distributed, executor, clock, clipboard});
        view->resize(720, 720);
        view->show();
        // A fatal failure here keeps the test body from running, so no test clicks on a window
        // that never appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->flush();
    }

    // Writes each line as two spaces per depth plus its name, with a slash after folders: Stripe,
    // at depth 2 under Work and Cloud, becomes four spaces and "Stripe".
    std::vector<std::string> lines() {
        std::vector<std::string> shown;
        for (const auto& line : view->lines().lines()) {
            shown.push_back(std::string(static_cast<std::size_t>(line.depth) * 2, ' ') +
                            (line.item ? line.item->name() : line.folder->name + "/"));
        }
        return shown;
    }
    // Matches the bare name, without indent or slash, and answers the first hit among folders and
    // items alike. A missing name throws, which fails the test instead of handing on a bad index.
    int lineOf(const std::string& name) {
        const auto& all = view->lines().lines();
        for (std::size_t index = 0; index < all.size(); ++index) {
            if ((all[index].item ? all[index].item->name() : all[index].folder->name) == name) {
                return static_cast<int>(index);
            }
        }
        throw std::logic_error("no line " + name);
    }
    QPoint centreOf(const std::string& name) {
        return view->list()->visualRect(view->lines().index(lineOf(name))).center();
    }
    // Opens the line's menu with a right click and answers its titles.
    std::vector<std::string> openMenu(const std::string& name, const std::string& trigger = {}) {
        std::vector<std::string> titles;
        // Armed before the event is sent, so the titles are gathered whether the menu runs an
        // event loop of its own or returns at once.
        QTimer::singleShot(50, [&] {
            for (auto* widget : QApplication::topLevelWidgets()) {
                auto* menu = qobject_cast<QMenu*>(widget);
                if (menu && menu->isVisible() && menu->objectName() == "vaultRowMenu") {
                    for (auto* action : menu->actions()) {
                        titles.push_back(action->isSeparator() ? "—" : action->text().toStdString());
                        // The loop carries on after triggering, so the caller still gets the full
                        // list of titles. A trigger that matches no title does nothing.
                        if (!trigger.empty() && action->text().toStdString() == trigger) {
                            action->trigger();
                        }
                    }
                    menu->close();
                }
            }
        });
        const auto point = centreOf(name);
        QContextMenuEvent event(QContextMenuEvent::Mouse, point,
                                view->list()->viewport()->mapToGlobal(point));
        QApplication::sendEvent(view->list()->viewport(), &event);
        // If no menu turned up, this wait runs out and the caller receives an empty list.
        testing::waitUntil([&] { return !titles.empty(); });
        return titles;
    }

    FakeVaultRepository repository{&notifications};
    platform::NotificationCenter notifications;
    platform::DistributedNotificationCenter distributed{
        platform::DistributedNotificationCenter::defaultFolder()};
    platform::MainExecutor executor;
    QtMainExecutorDriver driver{executor};
    // Time stands still, so the expiry set in SetUp keeps its distance from now.
    platform::FixedClock clock{platform::dateFromSecondsSince1970(1'800'000'000)};
    RecordingClipboard clipboard;
    // Declared last and therefore destroyed first, while the repository, notification centres,
    // executor, clock and clipboard it was given still exist.
    std::unique_ptr<VaultListView> view;
};

TEST_F(VaultListViewTest, TheOutlineShowsEveryKindUnderItsFolders) {
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"Backups/", "  quorvel_backup_api", "Work/", "  Cloud/", "    Stripe",
                                        "  GitHub", "  deploy", "Unfiled/", "  Root CA"}));
    const auto label = view->lines()
                           .data(view->lines().index(lineOf("GitHub")), Qt::AccessibleTextRole)
                           .toString()
                           .toStdString();
    // A starts-with check: `rfind` from position 0 can match only there. The text after "updated "
    // is left out of the comparison.
    EXPECT_EQ(label.rfind("Password: GitHub, octocat, Default environment, CLI access on, updated ", 0), 0u)
        << label;
    // Painting a screen of rows reaches every kind's row.
    const auto picture = view->grab();
    EXPECT_FALSE(picture.isNull());

    view->setKindFilter(T::sshKey);
    view->flush();
    EXPECT_EQ(lines(), (std::vector<std::string>{"Work/", "  deploy"}));
}

TEST_F(VaultListViewTest, SearchingShowsTheFlatRowsAndFoldersOpenAndClose) {
    view->searchField()->lineEdit()->setText("stag");
    ASSERT_TRUE(testing::waitUntil([&] { return lines().size() == 3; }));
    EXPECT_EQ(lines(), (std::vector<std::string>{"Work/", "  Cloud/", "    Stripe"}));
    view->searchField()->lineEdit()->clear();
    ASSERT_TRUE(testing::waitUntil([&] { return lines().size() == 9; }));

    // Closing Work hides the four lines beneath it (Cloud, Stripe, GitHub and deploy), taking the
    // list from nine lines to five.
    QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {}, centreOf("Work"));
    EXPECT_EQ(lines(), (std::vector<std::string>{"Backups/", "  quorvel_backup_api", "Work/", "Unfiled/",
                                                 "  Root CA"}));
    // The centre is worked out again here because Root CA moved up when Work closed.
    QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {}, centreOf("Root CA"));
    EXPECT_EQ(view->activeItem(), view->lines().lines()[lineOf("Root CA")].item->id);
}

TEST_F(VaultListViewTest, AChangeElsewhereShowsWithoutARestart) {
    repository.put(makeVaultItem(T::apiKey, "Added elsewhere"));
    // The pid is one above the repository's own, so the message reads as coming from another
    // process. The test calls neither reload nor flush; the view has to refresh by itself.
    distributed.post(std::string(VaultListViewModel::externalDidChange), std::string("app.quorvel.vault"),
                     platform::json::Json{{"pid", repository.ownPID + 1}});
    ASSERT_TRUE(testing::waitUntil([&] {
        const auto shown = lines();
        // The new item has no folder, so it is listed one level down under Unfiled, hence the two
        // leading spaces.
        return std::find(shown.begin(), shown.end(), "  Added elsewhere") != shown.end();
    }));
}

// The list keeps the copies of unchanged items between refreshes: after
// each change it shows what a list opened afresh over the same vault shows.
TEST_F(VaultListViewTest, AfterAChangeTheLinesAreThoseOfAFreshList) {
    auto& stored = repository.stored;
    auto& passwords = stored[vaultKindIndex(T::password)];
    auto& keys = stored[vaultKindIndex(T::apiKey)];
    // Enough items in one folder that closing it leaves the lines' order.
    for (int n = 0; n < 40; ++n) {
        passwords.push_back(makeVaultItem(T::password, "bulk " + std::to_string(n), "Bulk"));
    }
    // The changes pile up: each works on the vault its predecessors left. They edit the stored
    // vectors directly, which is why the loop reloads after each one. The 40 bulk items keep
    // indexes 3, 5 and 7 in range.
    const std::vector<std::pair<std::string, std::function<void()>>> changes = {
        {"an item renamed", [&] { passwords[0].setText("name", "GitLab"); }},
        {"an item's access switched", [&] { passwords[3].common.isCliEnabled = false; }},
        {"an item added", [&] { keys.push_back(makeVaultItem(T::apiKey, "Added", "Work")); }},
        {"an item moved", [&] { passwords[5].common.folderPath = "Work/Cloud"; }},
        {"an item deleted", [&] { passwords.erase(passwords.begin() + 7); }},
        {"the order reversed", [&] { std::reverse(passwords.begin(), passwords.end()); }},
        {"a folder closed and opened",
         [&] {
             view->clickLine(lineOf("Bulk"));
             view->clickLine(lineOf("Bulk"));
         }},
    };
    // Items are compared whole, folders by name, path and item count. Checking that both or
    // neither line has a folder comes first, so `b.folder` is never read when empty.
    const auto same = [](const VaultListLine& a, const VaultListLine& b) {
        return a.id == b.id && a.depth == b.depth && a.isCollapsed == b.isCollapsed && a.item == b.item &&
               a.folder.has_value() == b.folder.has_value() &&
               (!a.folder || (a.folder->name == b.folder->name && a.folder->fullPath == b.folder->fullPath &&
                              a.folder->itemCount == b.folder->itemCount));
    };
    // Brings the 40 bulk items into the view before the first change; otherwise the rename would
    // arrive together with them and not be tested as a small change to a list already shown.
    view->model().reload(true);
    view->flush();
    for (const auto& [name, change] : changes) {
        change();
        view->model().reload(true);
        view->flush();
        // Built anew for each change over the same repository and clock, so a difference can only
        // come from what the long-lived view kept.
        VaultListView fresh(
            VaultListDependencies{repository, notifications, distributed, executor, clock, clipboard});
        fresh.show();
        fresh.flush();
        const auto& shown = view->lines().lines();
        const auto& expected = fresh.lines().lines();
        // Equal sizes must hold before the loop indexes both lists; a mismatch ends the test,
        // while differing lines below are all reported.
        ASSERT_EQ(shown.size(), expected.size()) << name;
        for (std::size_t at = 0; at < shown.size(); ++at) {
            EXPECT_TRUE(same(shown[at], expected[at])) << name << ": line " << at << " " << shown[at].id;
        }
    }
}

TEST_F(VaultListViewTest, TheRowMenuCopiesTheSecretMarkedSensitive) {
    const auto titles = openMenu("GitHub", "Copy Password");
    EXPECT_EQ(titles, (std::vector<std::string>{"Select Items", "—", "Edit", "—", "Copy Username",
                                                "Copy Password", "—", "Favorite", "—", "Move to Top",
                                                "Move Up", "Move Down", "Move to Bottom", "—",
                                                "Move to Folder", "Copy to Folder", "—", "Delete"}));
    ASSERT_TRUE(testing::waitUntil([&] { return !clipboard.copies.empty(); }));
    EXPECT_EQ(clipboard.copies.back(), (std::pair<std::string, bool>{"hunter2", true}));
    const auto* data = QApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->text().toStdString(), "hunter2");
    EXPECT_TRUE(data->hasFormat(ClipboardManager::secretHintType));

    // A certificate's menu has no copy entries for a username or password, and for this unfiled
    // item no "Move to Folder", though "Copy to Folder" remains.
    EXPECT_EQ(
        openMenu("Root CA"),
        (std::vector<std::string>{"Select Items", "—", "Edit", "—", "Favorite", "—", "Move to Top", "Move Up",
                                  "Move Down", "Move to Bottom", "—", "Copy to Folder", "—", "Delete"}));
}

// Given the app's editor, the row menu's Edit opens it on that row's item.
TEST_F(VaultListViewTest, TheRowMenusEditOpensTheEditorOnThatItem) {
    std::vector<std::string> edited;
    // Replaces the view from SetUp, since the edit callback is passed in with the dependencies at
    // construction. The new view needs its own show and flush before its rows can be clicked.
    view = std::make_unique<VaultListView>(
        VaultListDependencies{repository, notifications, distributed, executor, clock, clipboard,
                              [&edited](const VaultListItem& item) { edited.push_back(item.name()); }});
    view->resize(720, 720);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    view->flush();
    openMenu("Stripe", "Edit");
    EXPECT_EQ(edited, std::vector<std::string>{"Stripe"});
}

TEST_F(VaultListViewTest, TheMenuSwitchesCLIAccessForTheSelection) {
    // Selection starts on deploy, whose access is off, and GitHub, whose access is on, joins it.
    // The repository should then record one call for two ids.
    view->row(view->lines().lines()[lineOf("deploy")].item.value()).onStartMultiSelect();
    view->row(view->lines().lines()[lineOf("GitHub")].item.value()).onToggleSelection();
    openMenu("deploy", "Enable CLI Access for Selected");
    ASSERT_TRUE(testing::waitUntil([&] { return repository.count("enableCLIAccess ids 2") == 1; }));
    view->flush();
    EXPECT_TRUE(view->lines().lines()[lineOf("deploy")].item->isCliEnabled());
}

} // namespace
} // namespace quorvel::vault_list_view_tests
