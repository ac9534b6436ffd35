/*
 * Drives the Workspace Center page as a person would, in a real but offscreen window, and checks
 * what it shows and which services it calls. The fixture builds a page over a model whose services
 * are stubs that record their calls or hold their callbacks, so a test decides when a refresh or a
 * reset ends. A typical test fills a snapshot, hands it over with answer(), waits for the cards,
 * acts through the model or a widget, then reads labels, dialogs, geometry or pixels. Because the
 * page updates through the event loop, checks after an action mostly sit behind waitUntil. Two
 * tests replace the page with one that has its own services, and the last works on the details
 * view alone.
 */
#include "KeysteadUI/Kit/Widgets/CardListView.hpp"
#include "KeysteadUI/Kit/Widgets/KitControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitTable.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"
#include "KeysteadUI/WorkspaceCenter/Widgets/WorkspaceCardDetailsView.hpp"
#include "KeysteadUI/WorkspaceCenter/Widgets/WorkspaceCenterPage.hpp"

#include "WidgetTestSupport.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolTip>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// Builds a ready workspace whose paths follow from its name: "app" gets the root "/code/app" and
// the folder "Workspaces/app". Tests write these strings out when they look a card up by its root
// or compare accessible names, so changing a prefix here breaks them.
WorkspaceCardContent workspace(const std::string& name) {
    WorkspaceCardContent content;
    content.name = name;
    content.rootPath = "/code/" + name;
    content.folder = "Workspaces/" + name;
    content.statusTitle = "Ready";
    content.statusLine = "2 references";
    return content;
}

// Holds one shown page per test together with the records its stub services write. The stubs
// capture this, so the records and the page must live in the same fixture object.
class WorkspaceCenterPageTest : public ::testing::Test {
protected:
    // Widgets can't be made before a QApplication exists, so the shared one is made once, ahead of
    // the first test's SetUp.
    static void SetUpTestSuite() { testing::widgetApplication(); }

    // Runs before each test, also before those that then drop this page and build their own.
    void SetUp() override {
        // Several tests compare grabbed pixels, such as an outline being darker than the fill
        // beside it, so the colours are set to one known appearance first.
        KitTheme::current().setAppearance(Appearance::light);
        // As the app does before it makes any screen.
        installAccessibleValues();
        WorkspaceCenterServices services;
        // The completion is kept, not called: the page stays without a snapshot until the test
        // calls answer(). That makes the moment and the content of each refresh the test's choice.
        services.refresh = [this](const auto&, auto completion) {
            completions.push_back(std::move(completion));
        };
        // With no stored default for any key, the page falls back to its own choices; the launch
        // tests rely on this when they expect the terminal "auto".
        services.readDefault = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
        services.decodePathList = [](const std::string&) { return std::vector<std::string>{}; };
        // Writes one line per launch, root, terminal and mode parted by spaces, for example
        // "/code/app auto guarded". It then reports at once, within the call, and that message is
        // what the status line is later expected to show.
        services.openTerminal = [this](const std::string& root, const std::string& terminal, bool guarded,
                                       const std::optional<std::string>&,
                                       std::function<void(std::string)> done) {
            launches.push_back(root + " " + terminal + (guarded ? " guarded" : " plain"));
            done("Opened guarded xterm.");
        };
        // The dialog must show this service's text unchanged, so a made-up sentence with the
        // binding's name in it is enough to prove where the text came from.
        services.envBindingRemovalMessage = [](const WorkspaceEnvBindingContent& binding) {
            return "Remove " + binding.name + ". The vault item for this binding is missing.";
        };
        // Records the removal and answers straight away as a success. The removal test then
        // expects the status line to take the text and a new refresh to be asked for.
        services.removeEnvBinding = [this](const std::string& root, const WorkspaceEnvBindingContent& binding,
                                           std::function<void(WorkspaceCardStatusContent, bool)> done) {
            removals.push_back(root + " " + binding.name);
            done({"Removed " + binding.name + ".", false, std::nullopt}, true);
        };
        // Stands in for the folder dialog, which would otherwise block the test waiting for a
        // person.
        services.chooseFolder = [](const std::string&, const std::string&) {
            return std::optional<std::string>("/code/fresh");
        };
        // Returning true tells the page that the wizard opened. The two callbacks are dropped, so
        // from the page's side the wizard doesn't report back.
        services.openWizard = [this](const std::string& root, const std::string& step, auto, auto) {
            wizards.push_back(root + " " + step);
            return true;
        };
        // Keeps both callbacks so that a test can end the reset itself, after it has looked at the
        // state before.
        services.openResetWizard = [this](const std::string&, const std::optional<std::string>&, auto report,
                                          auto finished) {
            resetReport = std::move(report);
            resetFinished = std::move(finished);
            return true;
        };
        // The titles matter as well as the ids: the Open button's accessible description is
        // expected to read "Auto, Claude Code", which is built from these lists.
        services.terminals = {{"auto", "Auto", "sparkles"}, {"xterm", "xterm", "terminal"}};
        services.agentTools = {{"claudeCode", "Claude Code", "sparkles"}};
        // Passes the id through unchanged, so the terminal seen in launches is the one the model
        // chose.
        services.launchTerminal = [](const std::string& raw) { return raw; };
        // The services are moved into the model and the model into the page, so each stub has to
        // be set before this line; services is not to be used after it.
        page = std::make_unique<WorkspaceCenterPage>(
            std::make_unique<WorkspaceCenterModel>(std::move(services)), nullptr);
        // A fixed size makes the layout repeatable, and the window must be shown because
        // isVisible() is false for children of a hidden window.
        page->resize(900, 700);
        page->show();
        // Geometry and grabbed pixels mean little until the window is exposed, so a test doesn't
        // start before that.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    }

    // Destroys the page while the records its stubs write to through this are still alive.
    void TearDown() override { page.reset(); }

    // Plays the end of the oldest refresh still waiting. It fails if none is waiting, so a second
    // snapshot needs a new refresh first.
    void answer(const WorkspaceCenterSnapshot& snapshot) {
        ASSERT_FALSE(completions.empty());
        // The completion is taken out of the vector before it is called. If the call asked for
        // another refresh, the stub would push to the same vector, which could move its elements
        // while one of them was running.
        auto completion = std::move(completions.front());
        completions.erase(completions.begin());
        completion(snapshot);
        // Lets updates that the snapshot queued run before the test goes on; slower ones are left
        // to the waitUntil that usually follows.
        QCoreApplication::processEvents();
    }

    // "Open Terminal" of an Open popover, chosen as the menu closes.
    static void chooseOpenTerminal(QMenu* menu) {
        QAction* open = nullptr;
        for (auto* action : menu->actions()) {
            if (action->text() == QStringLiteral("Open Terminal")) {
                open = action;
            }
        }
        // A failed ASSERT returns from this helper alone, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test too.
        ASSERT_NE(open, nullptr);
        // Hiding comes before triggering, so the page sees the menu close first and the choice
        // arrive afterwards. The launch must still happen in that order.
        menu->hide();
        open->trigger();
    }

    // Refreshes asked for but not yet answered, oldest first.
    std::vector<std::function<void(WorkspaceCenterSnapshot)>> completions;
    std::vector<std::string> launches;
    std::vector<std::string> removals;
    std::vector<std::string> wizards;
    // Empty until the model has opened the reset wizard, so tests check it before calling it.
    std::function<void(std::optional<std::string>, bool)> resetReport;
    std::function<void(const std::string&)> resetFinished;
    // Declared last so that it is destroyed first, before the members its stubs refer to, even if
    // TearDown didn't run.
    std::unique_ptr<WorkspaceCenterPage> page;
};

// "Set up a project" takes the folder picked straight to its setup; a
// folder selected without a project file offers Setup on its panel.
TEST_F(WorkspaceCenterPageTest, SetUpAProjectAndTheSelectedFoldersSetupOpenTheWizard) {
    // The stub folder choice and the stub wizard both answer within the click, so the record can
    // be read on the next line without waiting.
    page->findChild<QPushButton*>(QStringLiteral("setUpProject"))->click();
    EXPECT_EQ(wizards, (std::vector<std::string>{"/code/fresh setup"}));
    // The panel exists from the start and is shown or hidden, so finding it proves nothing about a
    // selection; its visibility does.
    auto* panel = page->findChild<QWidget*>(QStringLiteral("selectedFolder"));
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->isVisible()) << "a folder without a project file is not selected";

    // Selects the folder through the model, as a step apart from the wizard above: picking a
    // folder for setup alone must not have selected it.
    page->model().selectWorkspaceRoot("/code/fresh");
    QCoreApplication::processEvents();
    ASSERT_TRUE(panel->isVisible());
    auto* setup = panel->findChild<QPushButton*>(QStringLiteral("selectedFolderSetup"));
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(setup->accessibleName(), "Set up workspace");
    setup->click();
    // The record isn't cleared between the clicks, so two equal entries mean that each button
    // opened the wizard exactly once.
    EXPECT_EQ(wizards, (std::vector<std::string>{"/code/fresh setup", "/code/fresh setup"}));
}

// A plain reset leaves the project in the selected-folder panel, whose
// Open shows the card's popover below it and opens a plain terminal.
// The conversion sheet opens with the keyboard in its name field.
// Converting onto a project that already has a workspace keeps the sheet
// open with the error; the sheet grows with the path and the error, so no
// line is cut or drawn over another.
TEST_F(WorkspaceCenterPageTest, TheConversionSheetGrowsWithItsPathAndError) {
    // This test needs other answers from chooseFolder and loadSummary, and services can't be
    // changed once the model owns them, so the fixture's page is dropped and a new one built.
    page.reset();
    WorkspaceCenterServices services;
    // The refresh is recorded but never answered here; the conversion sheet has to work without a
    // loaded list.
    services.refresh = [this](const auto&, auto completion) { completions.push_back(std::move(completion)); };
    services.readDefault = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    services.decodePathList = [](const std::string&) { return std::vector<std::string>{}; };
    // Long enough to need more room in the sheet than an empty choice does, which is what makes
    // the height grow in the second measurement.
    const std::string root =
        "/home/sam/work/a-project-with-a-rather-long-name/that/lies/deep/in/folders/billing";
    // The path is captured by copy because the page, and with it this stub, lives until TearDown,
    // after the test's locals are gone.
    services.chooseFolder = [root](const std::string&, const std::string&) { return std::optional(root); };
    // Finding a summary for whichever root is asked means the chosen project already has a
    // workspace; this is what turns the confirmation into an error.
    services.loadSummary = [](const std::string&) { return std::optional(workspace("billing")); };
    page = std::make_unique<WorkspaceCenterPage>(std::make_unique<WorkspaceCenterModel>(std::move(services)),
                                                 nullptr);
    page->resize(900, 700);
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));

    page->requestFolderConversion("Clients/Acme");
    ASSERT_TRUE(
        testing::waitUntil([&] { return page->conversionSheet() && page->conversionSheet()->isVisible(); }));
    // A QPointer turns null by itself if the sheet is deleted, where a plain pointer would dangle.
    QPointer<KitSheet> sheet = page->conversionSheet();
    // It opens with the keyboard in its name field, ready for typing.
    ASSERT_NE(sheet->focusWidget(), nullptr);
    EXPECT_EQ(sheet->focusWidget()->objectName(), QStringLiteral("workspaceName"));
    // Checks the sheet's layout in one state and returns its height, so that the states can be
    // compared. The state's name goes into the failure text, since the same checks run three
    // times.
    const auto laidOut = [&](const char* state) {
        QCoreApplication::processEvents();
        // The width is the same in all three states, so the sheet makes room for longer text by
        // growing in height alone.
        EXPECT_EQ(sheet->width(), 560) << state;
        std::vector<QRect> shown;
        for (auto* label : sheet->findChildren<QLabel*>()) {
            // Hidden and empty labels take no visible room, so they are left out; the error label
            // is one of those until the error is shown.
            if (label->isVisible() && !label->text().isEmpty()) {
                // Label positions are relative to their own parents. Mapping them to the sheet
                // puts them in one coordinate system, without which the containment and overlap
                // checks would compare unrelated numbers.
                const QRect at(label->mapTo(sheet.data(), QPoint(0, 0)), label->size());
                EXPECT_TRUE(sheet->rect().contains(at)) << state << ": " << label->text().toStdString();
                // A label whose wrapped text needs more height than it was given would lose its
                // last line.
                EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                    << state << ": " << label->text().toStdString() << " is cut";
                // Comparing each label with those already passed covers each pair once. Rectangles
                // that merely touch share no pixel and don't count as crossing.
                for (const auto& other : shown) {
                    EXPECT_FALSE(other.intersects(at)) << state << ": " << label->text().toStdString();
                }
                shown.push_back(at);
            }
        }
        return sheet->height();
    };
    const int fresh = laidOut("opened");
    // Asks the chooseFolder stub for the project, so the sheet now has the long path to show.
    page->model().chooseConversionProject();
    const int chosen = laidOut("with the project");
    EXPECT_GT(chosen, fresh);
    sheet->confirmButton()->click();
    auto* error = sheet->findChild<QLabel*>(QStringLiteral("conversionError"));
    ASSERT_NE(error, nullptr);
    // The check for an existing workspace may answer later than the click, so the error is waited
    // for, not read at once.
    ASSERT_TRUE(testing::waitUntil([&] { return error->isVisible(); }));
    EXPECT_EQ(error->text(), "This project already has workspace configuration. Choose another project or "
                             "manage its existing workspace in Workspace Center.");
    // Completes the chain opened < with the project < with the error; each added text must make
    // the sheet taller, not squeeze the lines already there.
    EXPECT_GT(laidOut("with the error"), chosen);
    // Closes the sheet that the error kept open before the page is torn down.
    sheet->reject();
}

// Follows one project from its card, through a reset, into the selected-folder panel and out to a
// terminal.
TEST_F(WorkspaceCenterPageTest, AResetProjectShowsInThePanelWhoseOpenLaunchesUnguarded) {
    WorkspaceCenterSnapshot snapshot;
    // Two workspaces, so the test can tell that the reset one left the list and the other stayed.
    snapshot.workspaces = {workspace("web"), workspace("app")};
    answer(snapshot);
    ASSERT_TRUE(testing::waitUntil([&] { return page->cardList()->cards().cards().size() == 2; }));
    page->model().resetWorkspaceSetup("/code/web");
    // Both callbacks were stored by the openResetWizard stub; without this check, calling an empty
    // std::function would throw.
    ASSERT_TRUE(resetFinished && resetReport);
    // Plays the wizard's end by hand: the first call names the project that was reset, the second
    // carries the text for the status line.
    resetFinished("/code/web");
    resetReport("Workspace reset finished. Choose Setup from the … menu to manage this project again.", true);

    auto* panel = page->findChild<QWidget*>(QStringLiteral("selectedFolder"));
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(testing::waitUntil([&] { return panel->isVisible(); }));
    // No second snapshot is given, so the card for "web" must go because of the reset itself and
    // not because of a refresh.
    ASSERT_TRUE(testing::waitUntil([&] { return page->cardList()->cards().cards().size() == 1; }));
    EXPECT_EQ(page->cardList()->cards().cards()[0].title, "app");
    EXPECT_TRUE(page->statusLabel()->text().startsWith(QStringLiteral("Workspace reset finished.")));
    // The status line and the folder's path show two lines at most.
    for (const QLabel* label :
         {page->statusLabel(), panel->findChild<QLabel*>(QStringLiteral("selectedPath"))}) {
        // The second label comes from findChild, which gives null when the name isn't found, so it
        // is checked before it is used.
        ASSERT_NE(label, nullptr);
        // The limit follows the label's own font: with a line spacing of 17 it would be 34 pixels.
        // The maximum must match it exactly, while the real height may be less for short text.
        const int twoLines = QFontMetrics(label->font()).lineSpacing() * 2;
        EXPECT_EQ(label->maximumHeight(), twoLines);
        EXPECT_LE(label->height(), twoLines);
    }
    auto* actions = panel->findChild<QWidget*>(QStringLiteral("newWorkspaceActions"));
    ASSERT_NE(actions, nullptr);
    EXPECT_EQ(actions->accessibleName(), QStringLiteral("New workspace actions"));
    auto* open = actions->findChild<QPushButton*>(QStringLiteral("selectedFolderOpen"));
    auto* setup = actions->findChild<QPushButton*>(QStringLiteral("selectedFolderSetup"));
    ASSERT_NE(open, nullptr);
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(open->accessibleName(), QStringLiteral("Open workspace"));
    EXPECT_EQ(open->accessibleDescription(), QStringLiteral("Auto, Claude Code"));
    // Both buttons have the same fixed width, so they form an even column whatever their titles
    // need.
    EXPECT_EQ(open->width(), 184);
    EXPECT_EQ(setup->width(), 184);
    EXPECT_LT(open->geometry().bottom(), setup->geometry().top()) << "Open stands above Setup";

    // A mouse click sent to the button covers the path from the widget to the popover; other tests
    // start the popover from the model.
    QTest::mouseClick(open, Qt::LeftButton);
    ASSERT_TRUE(testing::waitUntil([&] { return page->openPopover() != nullptr; }));
    QMenu* menu = page->openPopover();
    EXPECT_EQ(menu->objectName(), QStringLiteral("openPopover"));
    // The popover belongs to the folder in the panel, which no longer has a card, so the model
    // must still carry its root.
    EXPECT_EQ(page->model().openActionsRootPath(), std::optional<std::string>("/code/web"));
    ASSERT_TRUE(testing::waitUntil([&] { return menu->isVisible(); }));
    // Just below the button; the screen's edge may push it to the left.
    EXPECT_EQ(menu->pos().y(), open->mapToGlobal(QPoint(0, open->height())).y());
    ASSERT_NO_FATAL_FAILURE(chooseOpenTerminal(menu));
    ASSERT_TRUE(testing::waitUntil([&] { return !launches.empty(); }));
    // A project without a setup is opened "plain"; a listed workspace goes out as "guarded"
    // through the same menu entry, as another test shows.
    EXPECT_EQ(launches, std::vector<std::string>{"/code/web auto plain"});
}

TEST_F(WorkspaceCenterPageTest, ARefreshThatChangesOneWorkspaceRepaintsOneCard) {
    WorkspaceCenterSnapshot snapshot;
    // Gives the roots "/code/project-0" to "/code/project-4", so index 2 below is a card with
    // neighbours on both sides.
    for (int index = 0; index < 5; ++index) {
        snapshot.workspaces.push_back(workspace("project-" + std::to_string(index)));
    }
    answer(snapshot);
    ASSERT_TRUE(testing::waitUntil([&] { return page->cardList()->cards().cards().size() == 5; }));
    // Read after the first five cards are in the list, so the difference at the end counts the
    // second snapshot's work alone.
    const auto before = page->repaintedCardCount();
    // Asks for a refresh so that answer() has a completion to call; the first one was used up
    // above.
    page->model().refreshWorkspaces(false);
    // Works on a copy and stores it back, leaving the other four entries as they were. Only the
    // status line differs, so just one card has a reason to be repainted.
    auto changed = *snapshot.workspaces[2];
    changed.statusLine = "3 references";
    snapshot.workspaces[2] = changed;
    answer(snapshot);
    ASSERT_TRUE(
        testing::waitUntil([&] { return page->cardList()->cards().cards()[2].subtitle == "3 references"; }));
    // A count of 5 would mean the whole list was redrawn; 0 would mean the change was not drawn
    // through the counted path.
    EXPECT_EQ(page->repaintedCardCount() - before, 1);
}

TEST_F(WorkspaceCenterPageTest, TheOpenPopoverLaunchesTheGuardedTerminal) {
    WorkspaceCenterSnapshot snapshot;
    snapshot.workspaces = {workspace("app")};
    answer(snapshot);
    ASSERT_TRUE(testing::waitUntil([&] { return page->cardList()->cards().cards().size() == 1; }));
    // Starts at the model with the action id that the card's Open button carries, so no button
    // position is needed.
    page->model().performCardAction("/code/app", "open");
    ASSERT_TRUE(testing::waitUntil([&] { return page->openPopover() != nullptr; }));
    ASSERT_NO_FATAL_FAILURE(chooseOpenTerminal(page->openPopover()));
    ASSERT_TRUE(testing::waitUntil([&] { return !launches.empty(); }));
    EXPECT_EQ(launches, std::vector<std::string>{"/code/app auto guarded"});
    // This text is what the openTerminal stub passes to its callback, so it shows that the result
    // came back to the page and not just that the launch went out.
    ASSERT_TRUE(testing::waitUntil(
        [&] { return page->statusLabel()->text() == QStringLiteral("Opened guarded xterm."); }));
    // Once the launch is done, no workspace may still count as having its popover open.
    EXPECT_EQ(page->model().openActionsRootPath(), std::nullopt);
}

TEST_F(WorkspaceCenterPageTest, ABridgeThatDoesNotAnswerStillListsTheWorkspaces) {
    WorkspaceCenterSnapshot snapshot;
    snapshot.workspaces = {workspace("app")};
    // The snapshot carries an error beside a filled list; the error must be shown without hiding
    // the list.
    snapshot.grantError = "The bridge is not reachable.";
    answer(snapshot);
    ASSERT_TRUE(testing::waitUntil([&] { return page->loadErrorLabel()->isVisible(); }));
    // Looks for the message inside the label's text, so words around it are allowed.
    EXPECT_TRUE(page->loadErrorLabel()->text().contains(QStringLiteral("The bridge is not reachable.")));
    EXPECT_EQ(page->cardList()->cards().cards().size(), 1u);
}

// A temporary workspace's row offers Keep only for values the agent stored;
// Delete now asks first, and the row shows its work until the outcome.
TEST_F(WorkspaceCenterPageTest, TemporaryRowsAskBeforeTheyDeleteOrKeep) {
    TemporaryWorkspaceContent agents;
    agents.id = "A";
    agents.repoRoot = "/code/spike";
    agents.displayName = "spike";
    agents.bindingsText = "API_KEY";
    agents.phaseText = "Deletes when the agent stops, and in 24h at the latest.";
    agents.deleteMessage = "Deletes API_KEY from the vault.";
    agents.canKeep = true;
    // A full copy with three fields changed: apart from its id and name, "B" differs from "A" only
    // in canKeep, so a missing Keep button can be put down to that.
    TemporaryWorkspaceContent adopted = agents;
    adopted.id = "B";
    adopted.displayName = "old";
    adopted.canKeep = false;
    WorkspaceCenterSnapshot snapshot;
    snapshot.temporaryWorkspaces = {agents, adopted};
    answer(snapshot);
    // The agent's first temporary workspace turns the section on.
    auto* temporarySwitch = page->findChild<QCheckBox*>(QStringLiteral("temporarySwitch"));
    ASSERT_TRUE(testing::waitUntil([&] { return temporarySwitch->isChecked(); }));
    QWidget* row = nullptr;
    // The row is looked up again in each round, since it may not exist until the section has been
    // turned on and filled.
    ASSERT_TRUE(testing::waitUntil([&] {
        row = page->findChild<QWidget*>(QStringLiteral("temporary-A"));
        return row != nullptr && row->isVisible();
    }));
    auto* other = page->findChild<QWidget*>(QStringLiteral("temporary-B"));
    ASSERT_NE(other, nullptr);
    // The button is left out of the row altogether, not merely disabled.
    EXPECT_EQ(other->findChild<QPushButton*>(QStringLiteral("keepTemporary")), nullptr);
    auto* keep = row->findChild<QPushButton*>(QStringLiteral("keepTemporary"));
    ASSERT_NE(keep, nullptr);
    keep->click();
    ASSERT_TRUE(
        testing::waitUntil([&] { return page->keepSheet() != nullptr && page->keepSheet()->isVisible(); }));
    auto* field = page->keepSheet()->findChild<QLineEdit*>(QStringLiteral("keepFolderName"));
    ASSERT_NE(field, nullptr);
    // The proposed folder name comes from the workspace's display name, not from its id "A".
    EXPECT_EQ(field->text(), QStringLiteral("spike"));
    page->keepSheet()->cancelButton()->click();
    // Cancelling must also clear the pending action in the model, or the page would still have a
    // Keep waiting when Delete is pressed next.
    ASSERT_TRUE(testing::waitUntil([&] { return !page->model().pendingTemporaryAction; }));

    // Found anew because the earlier pointer could be out of date if the rows were rebuilt while
    // the sheet was open.
    row = page->findChild<QWidget*>(QStringLiteral("temporary-A"));
    row->findChild<QPushButton*>(QStringLiteral("deleteTemporary"))->click();
    ASSERT_TRUE(testing::waitUntil([&] { return page->presenter().isPresenting("deleteTemporary"); }));
    // The cast gives null both when nothing is presented and when the dialog is of another kind,
    // so one check covers both.
    auto* box = qobject_cast<QMessageBox*>(page->presenter().current());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Delete these secrets now?"));
}

// Resting the pointer on a card's button shows its help.
TEST_F(WorkspaceCenterPageTest, ACardButtonShowsItsHelp) {
    WorkspaceCenterSnapshot snapshot;
    snapshot.workspaces = {workspace("app")};
    answer(snapshot);
    ASSERT_TRUE(testing::waitUntil([&] { return page->cardList()->cards().cards().size() == 1; }));
    const auto geometry = page->cardList()->geometryOf("/code/app");
    ASSERT_TRUE(geometry);
    const auto& actions = page->cardList()->cards().cards()[0].actions;
    // The card's actions and the rectangles in its geometry are matched by index, so the place of
    // "more" in the first list gives its rectangle in the second.
    const auto more =
        std::find_if(actions.begin(), actions.end(), [](const auto& a) { return a.id == "more"; });
    ASSERT_NE(more, actions.end());
    const auto at = geometry->actions.at(static_cast<std::size_t>(more - actions.begin())).center().toPoint();
    // Buttons on a card are looked up by position inside the viewport, so the event needs the
    // local point and its screen position. Sending it directly avoids waiting for the hover delay.
    QHelpEvent help(QEvent::ToolTip, at, page->cardList()->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(page->cardList()->viewport(), &help);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("More actions for app"));
    // The tooltip is shared by the whole application, so it is taken down before the page is
    // pictured and before other tests run.
    QToolTip::hideText();
    // Shown by its symbol alone: narrower than its title would be.
    EXPECT_LT(geometry->actions.at(static_cast<std::size_t>(more - actions.begin())).width(),
              QFontMetricsF(page->font()).horizontalAdvance(QStringLiteral("More actions")));
    // The picture is for people to look at; no check compares it with anything.
    page->grab().save(
        QString::fromStdString(testing::picturePath("workspace-center-card-collapsed.png").string()));
    EXPECT_TRUE(page->findChild<QPushButton*>(QStringLiteral("workspaceDefaults"))
                    ->accessibleDescription()
                    .startsWith(QStringLiteral("Default terminal ")));
}

// A binding's remove entry asks first: Cancel leaves the binding, the
// destructive button has it removed and the status line says so.
TEST_F(WorkspaceCenterPageTest, RemovingABindingIsConfirmedOrCancelledInItsDialog) {
    WorkspaceCenterSnapshot snapshot;
    auto app = workspace("app");
    // The binding is given both by name and in full, so the card's short form and its remove menu
    // agree.
    app.envBindingNames = {"TOKEN"};
    app.envBindings = {{"TOKEN", "quorvel://password/1/password", 1}};
    snapshot.workspaces = {app};
    answer(snapshot);
    ASSERT_TRUE(testing::waitUntil([&] { return page->cardList()->cards().cards().size() == 1; }));
    // Through the card's More actions menu, as a person picks it.
    const auto pressRemove = [&] {
        page->model().performCardAction("/code/app", "more");
        ASSERT_TRUE(testing::waitUntil([&] { return page->openPopover() != nullptr; }));
        QMenu* menu = page->openPopover();
        QAction* entry = nullptr;
        for (auto* action : menu->actions()) {
            // The entry is a submenu with one item per binding, so the title is looked for first
            // and the binding's name inside it.
            if (action->text() == QStringLiteral("Remove secret binding") && action->menu() != nullptr) {
                for (auto* binding : action->menu()->actions()) {
                    if (binding->text() == QStringLiteral("TOKEN")) {
                        entry = binding;
                    }
                }
            }
        }
        ASSERT_NE(entry, nullptr);
        menu->hide();
        entry->trigger();
        ASSERT_TRUE(testing::waitUntil([&] { return page->presenter().isPresenting("removeBinding"); }));
    };
    // Asks the presenter again at each use, because the second press brings up its own dialog and
    // a stored pointer would still mean the first.
    const auto box = [&] { return qobject_cast<QMessageBox*>(page->presenter().current()); };

    pressRemove();
    ASSERT_NE(box(), nullptr);
    EXPECT_EQ(box()->text(), QStringLiteral("Remove secret binding?"));
    EXPECT_EQ(box()->informativeText(),
              QStringLiteral("Remove TOKEN. The vault item for this binding is missing."));
    // The dialog's buttons are found by object name, which here equals their title.
    box()->findChild<QAbstractButton*>(QStringLiteral("Cancel"))->click();
    ASSERT_TRUE(testing::waitUntil([&] { return !page->presenter().isPresenting("removeBinding"); }));
    // Cancel must leave nothing behind: no pending removal in the model and no call to the
    // service.
    EXPECT_FALSE(page->model().pendingEnvBindingRemoval);
    EXPECT_TRUE(removals.empty());

    pressRemove();
    ASSERT_NE(box(), nullptr);
    box()->findChild<QAbstractButton*>(QStringLiteral("Remove TOKEN"))->click();
    ASSERT_TRUE(testing::waitUntil([&] { return !removals.empty(); }));
    EXPECT_EQ(removals, std::vector<std::string>{"/code/app TOKEN"});
    ASSERT_TRUE(
        testing::waitUntil([&] { return page->statusLabel()->text() == QStringLiteral("Removed TOKEN."); }));
    // The first completion was taken out by answer(), so an entry here can only come from a later
    // refresh.
    EXPECT_FALSE(completions.empty()) << "the list is refreshed";
}

// An expanded card holds its panels: typing a key filters the table, and a
// chip's × asks before it removes its binding.
TEST_F(WorkspaceCenterPageTest, TheExpandedCardHoldsItsTableAndChips) {
    auto app = workspace("app");
    WorkspaceEnvironmentContent environment;
    environment.summaryText = "2 effective";
    // One key contains "db" in some case and the other doesn't, so typing those letters takes the
    // table from two rows to one.
    environment.entries = {{"1", "API_TOKEN", std::nullopt, std::nullopt, "Effective", 0},
                           {"2", "DB_URL", std::nullopt, std::nullopt, "Effective", 0}};
    app.environment = environment;
    app.envBindings = {{"TOKEN", "quorvel://password/1/password", 1}};
    WorkspaceCenterSnapshot snapshot;
    snapshot.workspaces = {app};
    answer(snapshot);
    ASSERT_TRUE(testing::waitUntil([&] { return page->cardList()->cards().cards().size() == 1; }));
    // The details view doesn't exist while the card is closed; it is made on expansion and gone
    // again after the collapse at the end.
    EXPECT_EQ(page->cardDetailsView(), nullptr);
    page->model().toggleWorkspaceExpansion("/code/app");
    ASSERT_TRUE(testing::waitUntil([&] { return page->cardDetailsView() != nullptr; }));
    auto* details = page->cardDetailsView();
    ASSERT_TRUE(testing::waitUntil([&] { return details->isVisible(); }));
    const auto card = page->cardList()->geometryOf("/code/app");
    ASSERT_TRUE(card);
    // The list works with fractional rectangles and widgets with whole pixels. toAlignedRect
    // rounds outward to the smallest whole rectangle that holds the fractional one, for example
    // from 10.4 down to 10 on the left.
    EXPECT_EQ(details->geometry(), card->embedded.toAlignedRect());
    EXPECT_TRUE(card->card.contains(card->embedded)) << "inside its card";
    // The room kept in the card must be at least what the view needs at its present width, or its
    // lower part would be cut.
    EXPECT_GE(card->embedded.height(), details->heightForWidth(details->width()));
    EXPECT_EQ(details->entryTable()->rowCount(), 2);

    QTest::keyClicks(details->searchField()->lineEdit(), "db");
    ASSERT_TRUE(testing::waitUntil([&] { return details->entryTable()->rowCount() == 1; }));
    EXPECT_EQ(details->entryTable()->item(0, 0)->text(), QStringLiteral("DB_URL"));
    // Filtering must not rebuild the view: a new one would take the focus and the typed text with
    // it.
    EXPECT_EQ(page->cardDetailsView(), details) << "the field being typed in stays";

    // A section drawn into the card while it is shown is measured with it.
    const auto before = page->cardList()->geometryOf("/code/app")->embedded.height();
    page->model().toggleProjectDetails("/code/app");
    ASSERT_TRUE(testing::waitUntil([&] {
        const auto* project = details->findChild<QWidget*>(QStringLiteral("projectDetails"));
        return project != nullptr && project->isVisible();
    }));
    // Read again because the first geometry describes the card before the section was added.
    const auto grown = page->cardList()->geometryOf("/code/app");
    ASSERT_TRUE(grown);
    EXPECT_GT(grown->embedded.height(), before);
    EXPECT_GE(grown->embedded.height(), details->heightForWidth(details->width()));

    ASSERT_EQ(details->chipRemoveButtons().size(), 1u);
    EXPECT_EQ(details->chipRemoveButtons()[0]->accessibleName(), QStringLiteral("Remove binding TOKEN"));
    // The × goes through the same "removeBinding" dialog as the menu entry, so it doesn't remove
    // anything by itself.
    details->chipRemoveButtons()[0]->click();
    ASSERT_TRUE(testing::waitUntil([&] { return page->presenter().isPresenting("removeBinding"); }));

    // Collapses the card while that dialog is still open; the view must go all the same.
    page->model().toggleWorkspaceExpansion("/code/app");
    ASSERT_TRUE(testing::waitUntil([&] { return page->cardDetailsView() == nullptr; }));
}

// The card has one disclosure, its details button; its status stands on the
// name's line right after the name; Project details is the full line after
// the checks, closed with its hint for a ready workspace, and pressing
// anywhere on the line opens it.
TEST_F(WorkspaceCenterPageTest, ProjectDetailsIsTheLineAfterTheChecks) {
    WorkspaceCenterSnapshot snapshot;
    snapshot.workspaces = {workspace("app")};
    answer(snapshot);
    ASSERT_TRUE(testing::waitUntil([&] { return page->cardList()->cards().cards().size() == 1; }));
    const auto header = page->cardList()->geometryOf("/code/app");
    ASSERT_TRUE(header);
    ASSERT_EQ(header->badges.size(), 1u);
    // The badge starts one small spacing after the title's right edge. Half a pixel of tolerance
    // allows for rounding in the text measurement.
    EXPECT_NEAR(header->badges[0].left(), header->title.right() + DesignSystem::Spacing::sm, 0.5);
    // Its middle must lie between the title's top and bottom, which holds for badges taller or
    // shorter than the text.
    EXPECT_GE(header->badges[0].center().y(), header->title.top());
    EXPECT_LE(header->badges[0].center().y(), header->title.bottom());
    for (const auto& action : header->actions) {
        EXPECT_LT(header->badges[0].right(), action.left()) << "the buttons stand after the badges";
    }

    page->model().toggleWorkspaceExpansion("/code/app");
    ASSERT_TRUE(testing::waitUntil([&] { return page->cardDetailsView() != nullptr; }));
    auto* details = page->cardDetailsView();
    ASSERT_TRUE(testing::waitUntil([&] { return details->isVisible(); }));
    const auto open = page->cardList()->geometryOf("/code/app");
    ASSERT_TRUE(open);
    EXPECT_TRUE(open->disclosure.isEmpty()) << "no chevron beside the details button";
    const auto& card = page->cardList()->cards().cards().at(0);
    for (const auto& action : card.actions) {
        EXPECT_NE(action.id, "projectDetails") << "no second Project details button";
    }

    auto* toggle = details->projectDetailsToggle();
    ASSERT_NE(toggle, nullptr);
    const auto* checks = details->findChild<QWidget*>(QStringLiteral("workspaceChecks"));
    ASSERT_NE(checks, nullptr);
    EXPECT_GT(toggle->geometry().top(), checks->geometry().bottom()) << "after the checks";
    EXPECT_EQ(toggle->width(), details->width()) << "over the whole line";
    EXPECT_EQ(toggle->accessibleName(), QStringLiteral("Project details"));
    EXPECT_EQ(toggle->accessibleDescription(), QStringLiteral("Collapsed. Shows project details"));
    // The rows are not there at all while the section is closed, so their absence is a sound
    // starting point for the click below.
    EXPECT_EQ(details->findChild<QWidget*>(QStringLiteral("projectDetails")), nullptr);

    // Far right on the line, past the title and its hint.
    QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(toggle->width() - 4, toggle->height() / 2));
    ASSERT_TRUE(testing::waitUntil([&] {
        const auto* project = details->findChild<QWidget*>(QStringLiteral("projectDetails"));
        return project != nullptr && project->isVisible();
    }));
    const auto* project = details->findChild<QWidget*>(QStringLiteral("projectDetails"));
    EXPECT_EQ(toggle->accessibleDescription(), QStringLiteral("Expanded. Hides project details"));
    EXPECT_GT(project->geometry().top(), toggle->geometry().bottom()) << "the rows follow the toggle";
}

// An open card: a line in the level's colour under the header, then the
// auto-guard switch on a panel across the card (12 and 8 points inside, the
// control fill at 18 %), no guidance step among its buttons (the checks
// carry those); the project rows are panels of that look too, each read out
// as one element.
TEST_F(WorkspaceCenterPageTest, AnOpenCardIsPartedByATintedLineAndDrawsItsSwitchAndRowsAsPanels) {
    auto app = workspace("app");
    // Gives the card a step that could turn up as a button, otherwise the loop below would pass
    // for lack of steps.
    app.guidanceSteps = {{"sync", "Update env files & agent rules"}};
    WorkspaceCenterSnapshot snapshot;
    snapshot.workspaces = {app};
    answer(snapshot);
    ASSERT_TRUE(testing::waitUntil([&] { return page->cardList()->cards().cards().size() == 1; }));
    page->model().toggleWorkspaceExpansion("/code/app");
    ASSERT_TRUE(testing::waitUntil(
        [&] { return page->cardDetailsView() != nullptr && page->cardDetailsView()->isVisible(); }));
    const auto geometry = page->cardList()->geometryOf("/code/app");
    ASSERT_TRUE(geometry);
    const auto& card = page->cardList()->cards().cards().at(0);
    QRectF guard;
    // Goes by index because a title or id comes from the card and the matching rectangle from the
    // geometry.
    for (std::size_t index = 0; index < card.actions.size(); ++index) {
        EXPECT_FALSE(card.actions[index].id.starts_with("step:")) << card.actions[index].title;
        if (card.actions[index].id == "autoGuard") {
            guard = geometry->actions.at(index);
        }
    }
    // An empty rectangle means no "autoGuard" action was found, and the pixel checks below would
    // then read the wrong place.
    ASSERT_FALSE(guard.isEmpty());
    ASSERT_FALSE(geometry->openDivider.isEmpty()) << "a line parts the header from the open section";
    EXPECT_GT(geometry->openDivider.top(), geometry->title.bottom());
    EXPECT_LT(geometry->openDivider.bottom(), guard.top());
    EXPECT_DOUBLE_EQ(guard.width(), geometry->openDivider.width()) << "the switch's panel spans the card";

    const QImage image = page->cardList()->viewport()->grab().toImage();
    // Reads one pixel at a fractional position; floor picks the pixel that holds the point, so
    // 20.5 reads column 20.
    const auto at = [&](double x, double y) {
        return QColor(image.pixel(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y))));
    };
    const QColor line = at(geometry->openDivider.center().x(), geometry->openDivider.top());
    // Three pixels above the line is the plain card, a reference that doesn't depend on a fixed
    // colour value.
    const QColor background = at(geometry->openDivider.center().x(), geometry->openDivider.top() - 3);
    EXPECT_NE(line, background) << "the line is drawn";
    EXPECT_GT(line.green(), line.red()) << "in the ready level's green";
    const QColor panel = at(guard.center().x(), guard.top() + 3);
    const QColor around = at(guard.center().x(), guard.top() - 3);
    EXPECT_NE(panel, around) << "the switch stands on a panel";
    // Lightness runs from 0 to 255, so the panel may differ from the card by less than about a
    // sixth of the range.
    EXPECT_LT(std::abs(panel.lightness() - around.lightness()), 40) << "a faint one";

    auto* details = page->cardDetailsView();
    QTest::mouseClick(details->projectDetailsToggle(), Qt::LeftButton);
    // Two rows are expected: the linked project and the vault folder. Waiting for the exact count
    // also covers the time the section needs to appear.
    ASSERT_TRUE(testing::waitUntil(
        [&] { return details->findChildren<QWidget*>(QStringLiteral("projectRow")).size() == 2; }));
    // The secret bindings stand on such a panel too.
    auto* bindings = details->findChild<QWidget*>(QStringLiteral("secretBindings"));
    ASSERT_NE(bindings, nullptr);
    ASSERT_NE(bindings->layout(), nullptr);
    EXPECT_EQ(bindings->layout()->contentsMargins(), QMargins(12, 8, 12, 8));
    for (auto* row : details->findChildren<QWidget*>(QStringLiteral("projectRow"))) {
        ASSERT_NE(row->layout(), nullptr);
        EXPECT_EQ(row->layout()->contentsMargins(), QMargins(12, 8, 12, 8));
        EXPECT_EQ(row->width(), details->width()) << "full width";
        auto* accessible = QAccessible::queryAccessibleInterface(row);
        ASSERT_NE(accessible, nullptr);
        // With no children of its own, a row is read out in one go and not label by label.
        EXPECT_EQ(accessible->childCount(), 0) << "one element";
        EXPECT_TRUE(accessible->text(QAccessible::Name) == QStringLiteral("Linked project /code/app") ||
                    accessible->text(QAccessible::Name) == QStringLiteral("Vault folder Workspaces/app"))
            << accessible->text(QAccessible::Name).toStdString();
    }
    // Assistive technology reaches them under the open card's item.
    auto* list = QAccessible::queryAccessibleInterface(page->cardList());
    ASSERT_NE(list, nullptr);
    ASSERT_GE(list->childCount(), 1);
    auto* item = list->child(0);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->role(), QAccessible::ListItem);
    EXPECT_EQ(item->text(QAccessible::Name), QStringLiteral("Workspace app"));
    // The order counts here: child 0 is taken as the switch and child 1 as the details view in the
    // steps below.
    ASSERT_EQ(item->childCount(), 2) << "the open card holds its switch and its details";
    // The switch, a check box of its own with its state's words and hint.
    auto* toggle = item->child(0);
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->role(), QAccessible::CheckBox);
    EXPECT_EQ(toggle->text(QAccessible::Name), QStringLiteral("Auto-guard new tabs"));
    // Either word will do, since the switch's starting state isn't set by this test.
    EXPECT_TRUE(toggle->text(QAccessible::Value) == QStringLiteral("Enabled") ||
                toggle->text(QAccessible::Value) == QStringLiteral("Disabled"));
    EXPECT_TRUE(toggle->text(QAccessible::Description).startsWith(QStringLiteral("New terminal tabs")));
    ASSERT_NE(toggle->actionInterface(), nullptr);
    EXPECT_TRUE(
        toggle->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    EXPECT_TRUE(toggle->rect().intersects(
        QRect(page->cardList()->viewport()->mapToGlobal(guard.topLeft().toPoint()), guard.size().toSize())));
    // Searches the details view's accessible tree with a stack of its own, so rows are found
    // however deeply they are nested.
    std::vector<QAccessibleInterface*> walk{item->child(1)};
    QStringList rowsRead;
    while (!walk.empty()) {
        auto* at = walk.back();
        walk.pop_back();
        // A child may have no interface; it is skipped so that the calls below don't use a null
        // pointer.
        if (at == nullptr) {
            continue;
        }
        if (at->text(QAccessible::Name).startsWith(QStringLiteral("Linked project")) ||
            at->text(QAccessible::Name).startsWith(QStringLiteral("Vault folder"))) {
            rowsRead << at->text(QAccessible::Name);
            EXPECT_EQ(at->childCount(), 0);
        }
        for (int index = 0; index < at->childCount(); ++index) {
            walk.push_back(at->child(index));
        }
    }
    // The stack hands out the last child first, so the order found isn't the order shown. Sorting
    // makes the comparison depend on the content alone, and it also fails if a row is reached
    // twice.
    rowsRead.sort();
    EXPECT_EQ(rowsRead, (QStringList{QStringLiteral("Linked project /code/app"),
                                     QStringLiteral("Vault folder Workspaces/app")}));
    QCoreApplication::processEvents();
    auto* viewport = page->cardList()->viewport();
    const QImage open = viewport->grab().toImage();
    for (auto* row : details->findChildren<QWidget*>(QStringLiteral("projectRow"))) {
        const QPoint inside = row->mapTo(viewport, QPoint(row->width() - 4, row->height() / 2));
        // A negative y in the row's own coordinates is a point above it, on the card between the
        // panels.
        const QPoint outside = row->mapTo(viewport, QPoint(row->width() - 4, -3));
        EXPECT_NE(open.pixel(inside), open.pixel(outside)) << "on a panel";
    }
}

// The card's buttons are the section's surface controls: a text button's
// title in the medium body font inside 12-point margins beside and 8 above
// and below, the icon buttons 34 by 30, each with its outline at its edge;
// the card itself is outlined too.
TEST_F(WorkspaceCenterPageTest, CardButtonsAreTheSectionsSurfaceControls) {
    WorkspaceCenterSnapshot snapshot;
    snapshot.workspaces = {workspace("app")};
    answer(snapshot);
    ASSERT_TRUE(testing::waitUntil([&] { return page->cardList()->cards().cards().size() == 1; }));
    const auto geometry = page->cardList()->geometryOf("/code/app");
    ASSERT_TRUE(geometry);
    const auto& card = page->cardList()->cards().cards().at(0);
    // Keyed by action id, so the checks below don't depend on the order of the buttons.
    std::map<std::string, QRectF> buttons;
    for (std::size_t index = 0; index < card.actions.size(); ++index) {
        buttons[card.actions[index].id] = geometry->actions.at(index);
    }
    // Also guards the lookups that follow: operator[] on a missing id would add an empty rectangle
    // instead of failing.
    ASSERT_EQ(buttons.size(), 3u);
    const QFontMetricsF body(KitTheme::current().font(Typography::bodyMedium));
    // The 16 is 8 points above and 8 below the text. A font height of 16.4 would give 17 + 16 =
    // 33.
    EXPECT_DOUBLE_EQ(buttons["open"].height(), std::ceil(body.height()) + 16);
    // The 24 is 12 on each side. This is a lower bound, so the button may be wider than its title
    // needs.
    EXPECT_GE(buttons["open"].width(), body.horizontalAdvance(QStringLiteral("Open")) + 24);
    EXPECT_EQ(buttons["more"].size(), QSizeF(34, 30));
    EXPECT_EQ(buttons["details"].size(), QSizeF(34, 30)) << "the details button is an icon button";

    const QImage image = page->cardList()->viewport()->grab().toImage();
    // Brightness alone is compared, which keeps the check free of the exact colours.
    const auto gray = [&](double x, double y) {
        return qGray(image.pixel(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y))));
    };
    for (const auto& [id, rect] : buttons) {
        const double middle = rect.center().y();
        // Half a pixel in from the left falls in the outermost column, where the outline is; four
        // pixels in is past it, on the fill.
        EXPECT_LT(gray(rect.left() + 0.5, middle), gray(rect.left() + 4, middle))
            << id << ": the outline stands at the edge, darker than the fill";
    }
    const double middle = geometry->card.center().y();
    EXPECT_LT(gray(geometry->card.left() + 0.5, middle), gray(geometry->card.left() + 4, middle))
        << "the card's outline";
}

// The Workspace Center's three confirmations, each from the entry a person
// uses: More actions › Delete workspace on a workspace whose setup never
// finished asks "Delete workspace?"; More actions › Share Workspace Bundle
// on one that cannot be shared says "Workspace Bundle Unavailable"; a vault
// folder converted for a project whose setup then closed without being
// applied offers "Move the folder back?".
TEST_F(WorkspaceCenterPageTest, TheConfirmationsOpenFromTheEntriesAPersonUses) {
    // The page goes first, then its waiting completion; otherwise answer() would take the old
    // page's completion, being the oldest, and the new page would get no snapshot.
    page.reset();
    // The first page's refresh is never answered: it has gone.
    completions.clear();
    WorkspaceCenterServices services;
    services.refresh = [this](const auto&, auto completion) { completions.push_back(std::move(completion)); };
    services.readDefault = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    services.decodePathList = [](const std::string&) { return std::vector<std::string>{}; };
    std::vector<std::string> forgotten;
    // Records the roots that are dropped from the list, so the delete can be checked without
    // touching stored settings.
    services.forgetRoot = [&](const std::string& root) { forgotten.push_back(root); };
    services.chooseFolder = [](const std::string&, const std::string&) {
        return std::optional<std::string>("/code/acme");
    };
    // The first value is the folder's new place, so "Acme" becomes "Workspaces/Acme"; the second
    // is left empty.
    services.convertFolder = [](const std::string&, const std::string& name) {
        return std::pair<std::optional<std::string>, std::optional<std::string>>("Workspaces/" + name,
                                                                                 std::nullopt);
    };
    // Empty until the converted project's setup is opened, which lets the test wait on it as a
    // sign that the setup has started.
    std::function<void(const WorkspaceConversionRevert&)> offerRevert;
    // Reports the setup as opened and keeps the callback by which it can later offer to move the
    // folder back.
    services.openConvertedSetup = [&](const std::string&, const WorkspaceConversionRevert&, auto,
                                      std::function<void(const WorkspaceConversionRevert&)> offer, auto) {
        offerRevert = std::move(offer);
        return true;
    };
    page = std::make_unique<WorkspaceCenterPage>(std::make_unique<WorkspaceCenterModel>(std::move(services)),
                                                 nullptr);
    page->resize(900, 700);
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    auto spike = workspace("spike");
    // The missing setup selects the wording of the delete dialog, and the share issue below is the
    // text the share dialog must repeat.
    spike.isSetupMissing = true;
    spike.attentionLevel = 1;
    spike.statusTitle = "Setup needed";
    spike.shareIssue = "Set up this workspace before sharing.";
    WorkspaceCenterSnapshot snapshot;
    snapshot.workspaces = {spike};
    answer(snapshot);
    ASSERT_TRUE(testing::waitUntil([&] { return page->cardList()->cards().cards().size() == 1; }));
    const auto box = [&] { return qobject_cast<QMessageBox*>(page->presenter().current()); };
    // Picks an entry of the card's More actions menu by its title. The menu is opened afresh each
    // time, so it reflects the card's state at that moment.
    const auto chooseInMore = [&](const QString& title) {
        page->model().performCardAction("/code/spike", "more");
        ASSERT_TRUE(testing::waitUntil([&] { return page->openPopover() != nullptr; }));
        QMenu* menu = page->openPopover();
        QAction* entry = nullptr;
        for (auto* action : menu->actions()) {
            if (action->text() == title) {
                entry = action;
            }
        }
        ASSERT_NE(entry, nullptr) << title.toStdString();
        menu->hide();
        entry->trigger();
    };

    ASSERT_NO_FATAL_FAILURE(chooseInMore(QStringLiteral("Share Workspace Bundle")));
    ASSERT_TRUE(testing::waitUntil([&] { return page->presenter().isPresenting("shareError"); }));
    ASSERT_NE(box(), nullptr);
    EXPECT_EQ(box()->text(), QStringLiteral("Workspace Bundle Unavailable"));
    EXPECT_EQ(box()->informativeText(), QStringLiteral("Set up this workspace before sharing."));
    box()->findChild<QAbstractButton*>(QStringLiteral("OK"))->click();
    ASSERT_TRUE(testing::waitUntil([&] { return !page->presenter().isPresenting("shareError"); }));
    // Closing the dialog has to clear the error in the model as well, or it would still be waiting
    // to be shown.
    EXPECT_FALSE(page->model().workspaceShareError);

    ASSERT_NO_FATAL_FAILURE(chooseInMore(QStringLiteral("Delete workspace")));
    ASSERT_TRUE(testing::waitUntil([&] { return page->presenter().isPresenting("deleteWorkspace"); }));
    ASSERT_NE(box(), nullptr);
    EXPECT_EQ(box()->text(), QStringLiteral("Delete workspace?"));
    EXPECT_EQ(box()->informativeText(),
              QStringLiteral("Remove spike from Workspace Center. Its setup never "
                             "finished, so no project files or vault items change."));
    box()->findChild<QAbstractButton*>(QStringLiteral("Delete workspace"))->click();
    // No new snapshot is given after the delete, so the card has to go on the model's own account.
    ASSERT_TRUE(testing::waitUntil([&] { return page->cardList()->cards().cards().empty(); }));
    EXPECT_EQ(forgotten, std::vector<std::string>{"/code/spike"});

    // The vault folder menu's Convert to workspace, then the setup closed
    // unapplied.
    page->requestFolderConversion("Clients/Acme");
    ASSERT_TRUE(
        testing::waitUntil([&] { return page->conversionSheet() && page->conversionSheet()->isVisible(); }));
    // The chooseFolder stub answers with "/code/acme", which gives the sheet the project it needs
    // before it can be confirmed.
    page->conversionSheet()->findChild<QPushButton*>(QStringLiteral("chooseProjectFolder"))->click();
    QPointer<KitSheet> sheet = page->conversionSheet();
    ASSERT_TRUE(testing::waitUntil([&] { return sheet->confirmButton()->isEnabled(); }));
    sheet->confirmButton()->click();
    ASSERT_TRUE(testing::waitUntil([&] { return static_cast<bool>(offerRevert); }))
        << "the setup opens once the sheet has gone";
    // Opening the setup isn't a reason to ask; the question may come up only after the setup has
    // made its offer.
    EXPECT_FALSE(page->presenter().isPresenting("moveFolderBack"));
    // Plays a setup closed without being applied. The first path is where the folder came from and
    // the second where it is now, and the two buttons name them in that way.
    offerRevert(WorkspaceConversionRevert{"Clients/Acme", "Workspaces/Acme"});
    ASSERT_TRUE(testing::waitUntil([&] { return page->presenter().isPresenting("moveFolderBack"); }));
    ASSERT_NE(box(), nullptr);
    EXPECT_EQ(box()->text(), QStringLiteral("Move the folder back?"));
    EXPECT_TRUE(box()->informativeText().startsWith(
        QStringLiteral("Setup was not applied, so Workspaces/Acme has no project configuration.")));
    ASSERT_NE(box()->findChild<QAbstractButton*>(QStringLiteral("Move back to Clients/Acme")), nullptr);
    // Keeping the folder is an answer too, so the pending offer must be gone from the model
    // afterwards.
    box()->findChild<QAbstractButton*>(QStringLiteral("Keep in Workspaces/Acme"))->click();
    ASSERT_TRUE(testing::waitUntil([&] { return !page->presenter().isPresenting("moveFolderBack"); }));
    EXPECT_FALSE(page->model().conversionRevert);
}

// A step's link in the checks performs that step: the scheme and the step's
// name exact, anything after the name left out; other links do nothing.
TEST(WorkspaceCardDetailsViewLinks, OnlyAWorkspaceActionLinkPerformsItsStep) {
    // This test doesn't use the fixture, so it has to make sure of the application itself.
    testing::widgetApplication();
    WorkspaceCardDetailsView view;
    std::vector<WorkspaceDetailAction> acted;
    view.onAction = [&](const WorkspaceDetailAction& action) { acted.push_back(action); };
    WorkspaceCardDetails details;
    details.checks.level = 1;
    details.checks.primary = "Run Sync secrets with vault to update this folder.";
    // Pairs a title with a step's name. The title also occurs in the sentence above, and the label
    // is expected to hold a link to "sync".
    details.checks.steps = {{"Sync secrets with vault", "sync"}};
    view.setDetails(details);
    QLabel* line = nullptr;
    for (auto* label : view.findChildren<QLabel*>()) {
        if (label->text().contains(QStringLiteral("quorvel-workspace-action://sync"))) {
            line = label;
        }
    }
    ASSERT_NE(line, nullptr);
    // Each link is paired with the step it must perform, or with nothing if it must be ignored. A
    // query after the name is dropped, a capital letter makes the name a different one, and an
    // unknown name or another scheme has no effect.
    const std::vector<std::pair<QString, std::optional<std::string>>> links{
        {QStringLiteral("quorvel-workspace-action://sync"), "sync"},
        {QStringLiteral("quorvel-workspace-action://add-bindings?from=checks"), "add-bindings"},
        {QStringLiteral("quorvel-workspace-action://Sync"), std::nullopt},
        {QStringLiteral("quorvel-workspace-action://remove-everything"), std::nullopt},
        {QStringLiteral("https://example.com/sync"), std::nullopt},
    };
    for (const auto& [link, step] : links) {
        // Cleared in each round so that a step performed for one link can't be counted for the
        // next.
        acted.clear();
        // Emits the label's signal directly, so links that the label's own text doesn't contain
        // can be tried as well.
        emit line->linkActivated(link);
        if (step) {
            // Must be fatal, because the next lines read the first element.
            ASSERT_EQ(acted.size(), 1u) << link.toStdString();
            EXPECT_EQ(acted[0].kind, WorkspaceDetailAction::Kind::guidanceStep);
            EXPECT_EQ(acted[0].value, *step) << link.toStdString();
        } else {
            EXPECT_TRUE(acted.empty()) << link.toStdString();
        }
    }
}

} // namespace
} // namespace quorvel
