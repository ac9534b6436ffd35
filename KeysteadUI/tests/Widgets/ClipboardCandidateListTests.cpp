// The clipboard panel's candidate rows as a person uses them: a click on a
// row's content or Space toggles it, the duplicate's menu updates the
// existing item, and ten thousand lines make ten thousand rows in one list
// that shows a few at a time.

#include "KeysteadUI/DeveloperControlCenter/Widgets/ClipboardCandidateList.hpp"
#include "KeysteadUI/DeveloperControlCenter/Widgets/ClipboardSecretImportPanel.hpp"

#include "TestSupport/AccountList/RecordingVaultItems.hpp"

#include "WidgetTestSupport.hpp"

#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitMetrics.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"

#include <gtest/gtest.h>

#include "Platform/Text/Text.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace quorvel::clipboardcandidatelist_tests {
namespace {

using Kind = SecretTextImportKind;

// Every reading gives the same instant, so nothing the panel derives from the clock can differ
// from one run to the next.
class FixedClock final : public platform::Clock {
public:
    platform::Date now() const override { return platform::dateFromSecondsSince1970(1'800'000'000.0); }
};

// An in-memory vault that plays both sides: a test fills existing to decide which names count as
// taken, and reads saved to see what the panel stored.
class ImportVault final : public ClipboardSecretImportVault {
public:
    std::vector<ClipboardSecretImportExistingItemIndex::Entry> existing;
    testing::RecordingVaultItems saved;

    std::vector<ClipboardSecretImportExistingItemIndex::Entry> reloadExistingItems() override {
        // Returned by value, so a later change to existing reaches the panel only when it asks
        // again.
        return existing;
    }
    std::vector<std::string> knownFolderPaths() override { return {}; }
    // Handed out by reference, so whatever is saved through it lands in the same saved object the
    // tests inspect.
    VaultItemSaving& items() override { return saved; }
};

// A project "app" in its vault folder, whose vault knows one environment.
ClipboardSecretImportWorkspaceContext adaApp() {
    // One environment is available but none is active, and there are no env files, so nothing here
    // names an environment the panel should start with.
    return {.root = "/home/ada/app",
            .name = "app",
            .folderPath = "Workspaces/app",
            .envFiles = {},
            .envFileEnvironments = {},
            .activeEnvironment = std::nullopt,
            .availableEnvironments = {"prod"}};
}

// Each test gets its own vault and clock. The panels are locals of the test bodies, so they are
// destroyed before the fixture members they were given.
class ClipboardCandidateListTest : public ::testing::Test {
protected:
    // Qt needs an application object before the first widget is constructed; this runs once, ahead
    // of all tests in the suite.
    static void SetUpTestSuite() { testing::widgetApplication(); }

    // Builds the model over the text, wraps it in a panel and shows that panel. The caller owns
    // the result and must keep it alive: raw pointers found inside it with findChild die with it.
    // A test that wants duplicates fills vault_.existing before calling this.
    std::unique_ptr<ClipboardSecretImportPanel>
    panel(const std::string& text, std::vector<ClipboardSecretImportWorkspaceContext> contexts = {}) {
        auto model = std::make_unique<ClipboardSecretImportPanelModel>(
            ClipboardSecretImportPanelModel::Inputs{.sourceText = platform::SecretBytes(text),
                                                    .preferredFolderPath = std::nullopt,
                                                    .workspaceContexts = std::move(contexts),
                                                    .onCancel = {},
                                                    .onSaved = {},
                                                    .copyText = {}},
            vault_, clock_);
        auto shown = std::make_unique<ClipboardSecretImportPanel>(std::move(model));
        shown->show();
        // Clicks, focus and geometry only mean something once the window is on screen. The check
        // is an EXPECT because the ASSERT macros return without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(shown.get()));
        return shown;
    }

    // Runs pending events before looking, so a rebuild that is still queued has happened by then.
    // Call it again after each change to the model instead of keeping the old pointer; it yields
    // null when the panel has no list.
    static ClipboardCandidateList* list(ClipboardSecretImportPanel& panel) {
        QApplication::processEvents();
        return panel.findChild<ClipboardCandidateList*>();
    }

    ImportVault vault_;
    FixedClock clock_;
};

// A project's name is shown as plain text with its control and direction
// characters made visible, and no workspace is chosen for the person.
TEST_F(ClipboardCandidateListTest, AHostileWorkspaceNameIsShownEscapedAndNotChosen) {
    const auto context = [](std::string root, std::string name) {
        return ClipboardSecretImportWorkspaceContext{.root = std::move(root),
                                                     .name = std::move(name),
                                                     .folderPath = "Workspaces/x",
                                                     .envFiles = {},
                                                     .envFileEnvironments = {},
                                                     .activeEnvironment = std::nullopt,
                                                     .availableEnvironments = {}};
    };
    // A right-to-left override, its closing mark, a bell and a terminal colour sequence around
    // readable letters. The hex escape ends at the bracket, which is not a hex digit.
    const std::string hostile = "\u202e"
                                "evil\u202c\a\x1b[31mred";
    auto shown = panel("A=1\n", {context("/home/ada/evil", hostile), context("/home/ada/app", "app")});
    auto* toggle = shown->findChild<QAbstractButton*>(QStringLiteral("Save to workspace"));
    ASSERT_NE(toggle, nullptr);
    EXPECT_FALSE(toggle->isChecked()) << "storing for this task only until the person says otherwise";
    toggle->click();
    QApplication::processEvents();
    auto* picker = shown->findChild<QComboBox*>(QStringLiteral("Workspace"));
    ASSERT_NE(picker, nullptr);
    // Three entries are the prompt plus the two contexts, so the prompt is item 0 and the hostile
    // name is item 1.
    ASSERT_EQ(picker->count(), 3);
    EXPECT_EQ(picker->currentText(), QStringLiteral("Choose a workspace"));
    const auto name = picker->itemText(1);
    EXPECT_FALSE(name.contains(QChar(0x202E)) || name.contains(QChar(0x07)) || name.contains(QChar(0x1B)))
        << name.toStdString();
    EXPECT_TRUE(name.contains(QStringLiteral("evil")));
    // The exact comparison also covers the closing direction mark, which the check for raw
    // characters above does not look for.
    EXPECT_EQ(name, QString::fromStdString(platform::text::makeControlCharactersVisible(hostile)));
    // Turning the switch on is not a choice of workspace: with the prompt still current, the model
    // must report none.
    EXPECT_EQ(shown->model().selectedWorkspaceContext(), nullptr);
}

TEST_F(ClipboardCandidateListTest, ARowsContentAndSpaceToggleItAndTheDuplicatesMenuUpdatesTheItem) {
    // The name equals the one on the second pasted line, which is what makes row 1 a duplicate.
    // The identifier can be random because no check reads it.
    vault_.existing = {{Kind::apiKey, "STRIPE_TOKEN", std::nullopt, platform::Uuid::random(), {}}};
    auto shown = panel("OPENAI_API_KEY=sk-proj-aaaaaaaaaaaa\nSTRIPE_TOKEN=tok_1234567890abcd\n");
    auto& model = shown->model();
    auto* rows = list(*shown);
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rows->model()->rowCount(), 2);
    EXPECT_EQ(model.selectedCandidateIndexes, (std::set<std::size_t>{0})) << "the duplicate starts left out";

    // A click on the name leaves the row out.
    const QRect first = rows->visualRect(rows->model()->index(0, 0));
    // visualRect answers in viewport coordinates, so the click goes to the viewport and not to the
    // list itself. The point is 60 pixels in from the row's left and halfway down: a row 40 high
    // at the top left corner is hit at (60, 20).
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, first.topLeft() + QPoint(60, first.height() / 2));
    EXPECT_TRUE(model.selectedCandidateIndexes.empty());
    // The list was built again: Space on the same row takes it back in.
    rows = list(*shown);
    rows->setFocus();
    // Space acts on the current row, so the rebuilt list has to carry the current index over from
    // the one it replaced.
    EXPECT_EQ(rows->currentIndex().row(), 0);
    QTest::keyClick(rows, Qt::Key_Space);
    EXPECT_EQ(model.selectedCandidateIndexes, (std::set<std::size_t>{0}));

    // The duplicate's context menu offers its type and its action.
    rows = list(*shown);
    std::vector<std::string> offered;
    // Queued before the event is sent, because the results are checked right after sendEvent
    // returns: the callback has to run while the menu is open inside that call.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // A failed ASSERT leaves only this callback, not the test. The list of offered texts then
        // stays empty and the comparison below fails as well.
        ASSERT_NE(menu, nullptr);
        for (auto* action : menu->actions()) {
            offered.push_back(action->text().toStdString());
        }
        // A separate pass, so all the texts are recorded before an action changes the model.
        for (auto* action : menu->actions()) {
            if (action->text() == "Update existing") {
                action->trigger();
            }
        }
        menu->close();
    });
    const QRect second = rows->visualRect(rows->model()->index(1, 0));
    QContextMenuEvent event(QContextMenuEvent::Mouse, second.center(),
                            rows->viewport()->mapToGlobal(second.center()));
    // sendEvent delivers at once and leaves ownership with the caller, which is why the event can
    // live on the stack.
    QApplication::sendEvent(rows->viewport(), &event);
    EXPECT_EQ(offered, (std::vector<std::string>{"Secret type", "Password", "API Key", "Duplicate action",
                                                 "Skip", "Update existing"}));
    EXPECT_EQ(model.effectiveSaveAction(1), ClipboardSecretImportSaveAction::updateExisting);
    // Choosing to update also selects the row: the set goes from {0} to {0, 1} without a separate
    // click.
    EXPECT_EQ(model.selectedCandidateIndexes, (std::set<std::size_t>{0, 1}));
}

// Return in the panel's inline fields commits what was typed there and
// closes the field; "Store", the default button, stays for Return pressed
// elsewhere. Escape in the field closes the panel, storing nothing.
TEST_F(ClipboardCandidateListTest, ReturnInAnInlineFieldCommitsItAndStoresNothing) {
    // One inline field: its object name, whether saving to a workspace must be on first, how it is
    // opened, what is typed, and where the committed text can be read back.
    struct Case {
        const char* field;
        bool workspace;
        std::function<void(ClipboardSecretImportPanelModel&)> open;
        const char* typed;
        std::function<std::string(ClipboardSecretImportPanelModel&)> title;
        const char* committed;
    };
    // What is typed differs from what is committed on purpose. " staging " loses its outer spaces;
    // "/Clients/ Acme " loses its leading slash and the spaces around its parts, and the menu
    // title reads "Clients / Acme".
    const std::vector<Case> cases = {
        {"newEnvironmentField", true, [](auto& model) { model.beginNewEnvironment(); }, " staging ",
         [](auto& model) { return model.environmentMenuTitle(); }, "staging"},
        {"newFolderField", false, [](auto& model) { model.beginNewFolder(); }, "/Clients/ Acme ",
         [](auto& model) { return model.folderMenuTitle(); }, "Clients / Acme"},
    };
    const auto context = adaApp();
    for (const auto& each : cases) {
        SCOPED_TRACE(each.field);
        // Qt reports the main Return key and the keypad's Enter as different keys, so each gets a
        // fresh panel. The vault is shared by all passes, so its emptiness check also covers the
        // earlier ones.
        for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
            auto shown = panel("OPENAI_API_KEY=sk-proj-aaaaaaaaaaaa\n", {context});
            auto& model = shown->model();
            if (each.workspace) {
                model.setSaveToWorkspace(true);
            }
            each.open(model);
            // Opening goes through the model; the panel gets a turn of the event loop to build the
            // field before it is looked up.
            QApplication::processEvents();
            auto* field = shown->findChild<QLineEdit*>(QString::fromLatin1(each.field));
            ASSERT_NE(field, nullptr);
            auto* store = shown->findChild<QPushButton*>(QStringLiteral("Store"));
            ASSERT_NE(store, nullptr);
            // Without an enabled default button, Return could not have stored anything anyway and
            // the checks below would prove nothing.
            ASSERT_TRUE(store->isEnabled() && store->isDefault());
            field->setFocus();
            QTest::keyClicks(field, QString::fromLatin1(each.typed));
            QTest::keyClick(field, key);
            QApplication::processEvents();
            EXPECT_EQ(each.title(model), each.committed);
            EXPECT_EQ(shown->findChild<QLineEdit*>(QString::fromLatin1(each.field)), nullptr);
            EXPECT_FALSE(model.hasResult());
            EXPECT_TRUE(vault_.saved.apiKeys.empty());
            EXPECT_TRUE(shown->isVisible());
        }

        // An empty name keeps the field open; Escape closes the panel.
        auto shown = panel("OPENAI_API_KEY=sk-proj-aaaaaaaaaaaa\n", {context});
        if (each.workspace) {
            shown->model().setSaveToWorkspace(true);
        }
        each.open(shown->model());
        QApplication::processEvents();
        auto* field = shown->findChild<QLineEdit*>(QString::fromLatin1(each.field));
        ASSERT_NE(field, nullptr);
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Return);
        QApplication::processEvents();
        ASSERT_NE(shown->findChild<QLineEdit*>(QString::fromLatin1(each.field)), nullptr);
        // Looked up again instead of using the earlier pointer, since the panel may have replaced
        // the field while handling Return.
        QTest::keyClick(shown->findChild<QLineEdit*>(QString::fromLatin1(each.field)), Qt::Key_Escape);
        EXPECT_FALSE(shown->isVisible());
        EXPECT_FALSE(shown->model().hasResult());
        EXPECT_TRUE(vault_.saved.apiKeys.empty());
    }
}

// "New environment…" and "New folder…" open their name field with the
// keyboard in it, each time they are chosen.
TEST_F(ClipboardCandidateListTest, ANameFieldThatOpensTakesTheKeyboard) {
    const auto context = adaApp();
    struct Case {
        const char* field;
        bool workspace;
        std::function<void(ClipboardSecretImportPanelModel&)> open;
    };
    const std::vector<Case> cases = {
        {"newEnvironmentField", true, [](auto& model) { model.beginNewEnvironment(); }},
        {"newFolderField", false, [](auto& model) { model.beginNewFolder(); }},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.field);
        auto shown = panel("OPENAI_API_KEY=sk-proj-aaaaaaaaaaaa\n", {context});
        auto& model = shown->model();
        if (each.workspace) {
            model.setSaveToWorkspace(true);
            QApplication::processEvents();
        }
        // The second pass shows that focus is given on reopening too, not just when the field
        // first appears.
        for (int opening = 0; opening < 2; ++opening) {
            each.open(model);
            QApplication::processEvents();
            auto* field = shown->findChild<QLineEdit*>(QString::fromLatin1(each.field));
            ASSERT_NE(field, nullptr);
            // Asks the panel which child holds its focus, which does not depend on the desktop
            // making this window the active one.
            EXPECT_EQ(shown->focusWidget(), field) << "opening " << opening;
            // Committing a name closes the field, so the next pass really opens it anew; the
            // ASSERT after it confirms that.
            QTest::keyClicks(field, QStringLiteral("QA"));
            QTest::keyClick(field, Qt::Key_Return);
            QApplication::processEvents();
            ASSERT_EQ(shown->findChild<QLineEdit*>(QString::fromLatin1(each.field)), nullptr);
        }
    }
}

// Choosing to save to a workspace adds its rows, long paths and texts
// among them, without the panel growing wider than its window.
TEST_F(ClipboardCandidateListTest, TheWorkspaceRowsLeaveNoHorizontalScrollBar) {
    const auto context = ClipboardSecretImportWorkspaceContext{
        .root = "/home/ada/projects/customer-portal-with-a-rather-long-folder-name",
        .name = "customer-portal-with-a-rather-long-folder-name",
        .folderPath = "Workspaces/customer-portal-with-a-rather-long-folder-name",
        .envFiles = {".env", ".env.production.local"},
        .envFileEnvironments = {},
        .activeEnvironment = std::nullopt,
        .availableEnvironments = {"production", "staging"}};
    auto shown = panel("OPENAI_API_KEY=sk-proj-aaaaaaaaaaaa\nSTRIPE_SECRET_KEY=sk_live_bbbbbbbbbbbb\n",
                       {context, context});
    auto* scroll = shown->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // The steps add up on one panel: untouched, saving to a workspace on, a workspace chosen, then
    // the new environment field open. Their order matters, as each starts from the state the last
    // one left.
    for (const auto& choose : std::vector<std::function<void(ClipboardSecretImportPanelModel&)>>{
             [](auto&) {}, [](auto& model) { model.setSaveToWorkspace(true); },
             [&](auto& model) { model.selectWorkspace(model.workspaceContexts().front().root); },
             [](auto& model) { model.beginNewEnvironment(); }}) {
        choose(shown->model());
        QApplication::processEvents();
        // A second round handles what the first one posted, so the widths are measured after the
        // layout has settled.
        QApplication::processEvents();
        EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
        // A hidden scroll bar alone could mean it is merely switched off, so the content's minimum
        // width is also held against the visible width.
        EXPECT_LE(scroll->widget()->minimumSizeHint().width(), scroll->viewport()->width());
    }
}

// At Large text a row's type menu is as wide as its longest choice needs,
// so "Password" is not cut short: its whole width opens the menu.
TEST_F(ClipboardCandidateListTest, TheTypeMenuFitsItsChoicesAtLargeText) {
    auto& theme = KitTheme::current();
    // Set before the panel and the measuring picker are built, so both take their sizes from Large
    // text.
    theme.setTextSizeSource([] { return AppInterfaceTextSize::Size::large; });
    auto shown = panel("OPENAI_API_KEY=sk-proj-aaaaaaaaaaaa\n");
    auto* rows = list(*shown);
    ASSERT_NE(rows, nullptr);
    // Never shown: it holds the same two choices as the row's menu, and its size hint says how
    // wide that menu must be.
    KitPicker measure;
    measure.setSizeAdjustPolicy(QComboBox::AdjustToContents);
    measure.addItem(QStringLiteral("Password"));
    measure.addItem(QStringLiteral("API Key"));
    const int needed = measure.sizeHint().width();
    const QRect row = rows->visualRect(rows->model()->index(0, 0));
    // The menu ends one medium space before the row's right edge, so its left edge lies a full
    // needed width further left; 3 pixels more puts the click just inside. With a right edge of
    // 400, a space of 12 and 110 needed, x is 281. A narrower menu would be missed.
    const QPoint leftEdge(row.right() - space::md - needed + 3, row.top() + space::sm + space::md);
    QString opened;
    QTimer::singleShot(0, [&] {
        // When no menu opened, the title stays empty and the last check fails with the measured
        // width.
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            opened = menu->title();
            menu->close();
        }
    });
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, leftEdge);
    // If the click opened nothing, the callback may still be waiting; it runs here, while the
    // local it writes to is alive.
    QApplication::processEvents();
    EXPECT_TRUE(shown->grab().save(
        QString::fromStdString(testing::picturePath("clipboard-import-large-text.png").string())));
    theme.setTextSizeSource({});
    EXPECT_EQ(opened, QStringLiteral("Secret type")) << "needed " << needed;
}

// The bindings a store would add to the workspace's file are listed one a
// line: the names are shown escaped, the breaks between them stay breaks.
TEST_F(ClipboardCandidateListTest, TheBindingsPreviewKeepsOneBindingALine) {
    // The process id in the name keeps test processes running at the same time out of each other's
    // folder.
    const auto root =
        std::filesystem::temp_directory_path() / ("clipboard-bindings-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / ".quorvel");
    {
        // The inner block closes the stream, so the text is on disk before the panel is built over
        // this folder.
        std::ofstream config(root / ".quorvel" / "workspace.json");
        config << "{\"schemaVersion\": 2}\n";
    }
    const auto context = ClipboardSecretImportWorkspaceContext{.root = root.string(),
                                                               .name = "app",
                                                               .folderPath = "Workspaces/app",
                                                               .envFiles = {},
                                                               .envFileEnvironments = {},
                                                               .activeEnvironment = std::nullopt,
                                                               .availableEnvironments = {}};
    auto shown = panel("A_KEY=one\nB_KEY=two\n", {context});
    // The order counts: saving to a workspace is turned on, the workspace is picked by its root,
    // and only then does store() have a file whose new bindings it can preview.
    shown->model().setSaveToWorkspace(true);
    shown->model().selectWorkspace(context.root);
    shown->model().store();
    QApplication::processEvents();
    QApplication::processEvents();
    auto* preview = shown->findChild<QPlainTextEdit*>(QStringLiteral("envBindingPreview"));
    ASSERT_NE(preview, nullptr);
    const QStringList lines = preview->toPlainText().split(QLatin1Char('\n'));
    // Exactly two also rules out a trailing break, which would split off a third, empty line.
    // Escaped breaks would leave just one.
    ASSERT_EQ(lines.size(), 2) << preview->toPlainText().toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("A_KEY=quorvel://"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral("B_KEY=quorvel://"))) << lines[1].toStdString();
    std::filesystem::remove_all(root);
}

TEST_F(ClipboardCandidateListTest, TenThousandLinesAreRowsOfOneListThatShowsAFew) {
    std::string lines;
    // The names run from K0 to K9999, so a row's number can be read from its name.
    for (int i = 0; i < 10000; ++i) {
        lines += "K" + std::to_string(i) + "=v\n";
    }
    auto shown = panel(lines);
    auto* rows = list(*shown);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->model()->rowCount(), 10000);
    // The last row carrying the last name shows that no line was dropped or moved on the way.
    EXPECT_EQ(rows->model()->index(9999, 0).data().toString(), QStringLiteral("K9999"));
    // The list must ask for less than ten rows of height: with rows 40 high that is under 400
    // pixels, where showing all of them would take 400,000.
    EXPECT_LT(rows->sizeHint().height(), 10 * rows->sizeHintForRow(0)) << "the rest scroll inside the list";
}

} // namespace
} // namespace quorvel::clipboardcandidatelist_tests
