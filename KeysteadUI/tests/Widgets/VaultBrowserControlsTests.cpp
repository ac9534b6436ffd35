/*
 * Drives the vault browser's header controls, environment pickers, tag chips and create sheet as
 * real Qt widgets, by clicks, key presses and menu actions. State stays outside the widgets, in
 * the test's own variables or the view model, and the tests check what a widget writes there and
 * then what it shows in turn. Names of environments get the closest look: blanks are trimmed, a
 * blank name is refused and "all" in small letters becomes "All", while a card that merely
 * displays tags leaves them as given. Header widgets are built from a snapshot of controls plus a
 * function that makes fresh ones, so they have to follow state changed after they were built.
 */
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"
#include "KeysteadUI/VaultBrowser/Models/VaultListHeader.hpp"
#include "KeysteadUI/VaultBrowser/Widgets/VaultBrowserControls.hpp"

#include "TestSupport/VaultList/FakeVaultRepository.hpp"

#include "Platform/Notifications/DistributedNotificationCenter.hpp"

#include "WidgetTestSupport.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

namespace quorvel::vault_browser_controls_tests {
namespace {

using Tags = std::vector<std::string>;

class VaultBrowserControlsTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test, because Qt allows no QWidget to be constructed
    // before a QApplication exists.
    static void SetUpTestSuite() { testing::widgetApplication(); }
};

// The actions of a tool button's menu once it is about to show.
QList<QAction*> openedMenu(QToolButton& button) {
    // Emitting the signal by hand runs the connected slots before the emit returns, so entries
    // filled in at opening time are there to read, and no popup appears that would wait for input.
    emit button.menu()->aboutToShow();
    return button.menu()->actions();
}

// Matches the whole text exactly, including a trailing "…", and takes the first hit. The answer is
// nullptr when no action bears the text, and the action stays the property of its menu.
QAction* action(const QList<QAction*>& actions, const QString& text) {
    for (auto* each : actions) {
        if (each->text() == text) {
            return each;
        }
    }
    return nullptr;
}

class RecordingClipboard final : public ClipboardWriting {
public:
    // Drops the sensitive flag and leaves the system clipboard untouched; the list tests use a
    // recorder that keeps both.
    void copy(const std::string& text, bool) override { copies.push_back(text); }
    std::vector<std::string> copies;
};

TEST_F(VaultBrowserControlsTest, EverySymbolOfTheMenusIsDrawn) {
    for (const char* name : {"arrow.up.arrow.down",
                             "line.3.horizontal.decrease.circle",
                             "checkmark.circle",
                             "rectangle.expand.vertical",
                             "rectangle.compress.vertical",
                             "shippingbox",
                             "minus.circle",
                             "link",
                             "terminal",
                             "folder",
                             "folder.badge.minus",
                             "folder.badge.plus",
                             "folder.badge.gearshape",
                             "trash",
                             "arrow.up.to.line",
                             "arrow.up",
                             "arrow.down",
                             "arrow.down.to.line",
                             "square.and.arrow.up",
                             "pencil",
                             "plus",
                             "info.circle",
                             "lock.shield",
                             "checkmark"}) {
        // EXPECT rather than ASSERT lets the loop run on, so one run names every missing symbol.
        EXPECT_TRUE(symbols::hasSymbol(name)) << name;
    }
}

TEST_F(VaultBrowserControlsTest, HeaderWidgetsActOnTheStateOfTheirMoment) {
    // The centres, executor and clock are declared before the repository and model built from
    // them, so they are destroyed after them.
    platform::NotificationCenter notifications;
    platform::DistributedNotificationCenter distributed{
        platform::DistributedNotificationCenter::defaultFolder()};
    platform::MainExecutor executor;
    platform::FixedClock clock{platform::dateFromSecondsSince1970(1'800'000'000)};
    testing::FakeVaultRepository repository{&notifications};
    VaultListViewModel model{repository, notifications, distributed, executor, clock};
    model.setItems(VaultItemType::password,
                   {testing::makeVaultItem(VaultItemType::password, "GitHub", "Work")});
    RecordingClipboard clipboard;
    VaultListHeaderState state;
    // Captures by reference and builds the controls anew from the model and state as they are at
    // the call. makeHeaderControlWidgets receives both the result of one call and the function
    // itself, which lets an opened menu ask for the present state.
    const auto controls = [&] {
        const auto count = state.selectionState.selectedIDs.size();
        VaultBulkActions bulk{model, state.selectedIDs(), clipboard, {}, {}};
        return vaultHeaderActionsForFolders(state, vaultFolderRowIDs(model, state), count, bulk.controls(),
                                            {});
    };
    auto widgets = makeHeaderControlWidgets(controls(), controls);
    // The indexing below relies on this count, so a wrong one has to stop the test. Outside
    // selection mode the order is sort, filter, select.
    ASSERT_EQ(widgets.size(), 3u);
    auto* sort = qobject_cast<QToolButton*>(widgets[0]);
    ASSERT_NE(sort, nullptr);
    EXPECT_EQ(sort->text(), "Name");
    EXPECT_EQ(sort->toolTip(), "Sort: Name");
    EXPECT_EQ(sort->accessibleName(), "Sort vault items");
    auto* recent = action(openedMenu(*sort), "Recent");
    ASSERT_NE(recent, nullptr);
    // The action changes the header state directly, so the new order can be read without running
    // the event loop.
    recent->trigger();
    EXPECT_EQ(state.sortOrder, BrowseSortOrder::recent);

    auto* filter = qobject_cast<QToolButton*>(widgets[1]);
    ASSERT_NE(filter, nullptr);
    auto* expand = action(openedMenu(*filter), "Expand All");
    ASSERT_NE(expand, nullptr);
    EXPECT_TRUE(expand->isEnabled());
    expand->trigger();
    // The one item lies in "Work", so its folder row has the id "folder:Work", and expanding
    // everything adds just that id.
    EXPECT_EQ(state.expandedFolders, std::set<std::string>{"folder:Work"});

    auto* select = qobject_cast<QAbstractButton*>(widgets[2]);
    ASSERT_NE(select, nullptr);
    EXPECT_EQ(select->toolTip(), "Select vault items");
    select->click();
    EXPECT_TRUE(state.selectionState.isActive);
    // The widgets returned belong to the caller, so this set is deleted before the variable takes
    // the next one.
    for (auto* widget : widgets) {
        delete widget;
    }

    // The click above made the selection active, so the same call now yields the bulk controls in
    // place of sort, filter and select.
    widgets = makeHeaderControlWidgets(controls(), controls);
    std::vector<std::string> names;
    for (auto* widget : widgets) {
        // Folds enabled state and object name into one string, so a single comparison covers
        // order, names and state. With nothing selected the four bulk actions carry "!", and
        // "Done" does not, since leaving the mode needs no selection.
        names.push_back((widget->isEnabled() ? "" : "!") + widget->objectName().toStdString());
    }
    EXPECT_EQ(names, (Tags{"!Copy", "!Environment", "!Move", "!Delete…", "Done"}));
    EXPECT_EQ(widgets[1]->property("quorvelAccessibleValue").toString(), "No items selected");
    for (auto* widget : widgets) {
        delete widget;
    }

    // The bulk menus are made when they open, from the selection of then.
    model.setFolders({{VaultItemType::password, {"Work", "Archive"}}});
    widgets = makeHeaderControlWidgets(controls(), controls);
    // Selecting after the widgets exist is the point of this step: they were built for a count of
    // 0, yet the move below has to reach this item. Swapping this line with the one before would
    // no longer test that.
    state.selectionState.selectedIDs = {model.passwords().front().id};
    auto* move = qobject_cast<QToolButton*>(widgets[2]);
    ASSERT_NE(move, nullptr);
    auto* archive = action(openedMenu(*move), "Archive");
    ASSERT_NE(archive, nullptr);
    archive->trigger();
    // Read straight after the trigger: the model shows the new folder without the executor being
    // run first.
    EXPECT_EQ(model.passwords().front().folderPath(), std::optional<std::string>("Archive"));
    auto* environments = qobject_cast<QToolButton*>(widgets[1]);
    ASSERT_NE(environments, nullptr);
    const auto entries = openedMenu(*environments);
    ASSERT_FALSE(entries.isEmpty());
    // QMenu::addSection makes a separator that has text, which is why the heading counts as a
    // separator and can still be compared by its words.
    EXPECT_TRUE(entries.front()->isSeparator()) << "the summary is the menu's section heading";
    EXPECT_EQ(entries.front()->text(), "Default environment");
    for (auto* widget : widgets) {
        delete widget;
    }
}

TEST_F(VaultBrowserControlsTest, EmptyStateButtonsStartFillingTheVault) {
    int adds = 0;
    int folders = 0;
    VaultEmptyStateView view([&] { ++adds; }, [&] { ++folders; });
    view.resize(400, 400);
    view.show();
    EXPECT_NE(view.findChild<QLabel*>(), nullptr);
    view.addSecretsButton()->click();
    view.newFolderButton()->click();
    // One click on each button and a count of 1 in both shows that neither button calls the
    // other's callback as well.
    EXPECT_EQ(adds, 1);
    EXPECT_EQ(folders, 1);
    EXPECT_EQ(view.addSecretsButton()->text(), "Add secrets");
    EXPECT_EQ(view.newFolderButton()->text(), "New Folder");
}

TEST_F(VaultBrowserControlsTest, PickerTogglesTagsAndAddsOneInline) {
    // Holds the picker's value: the picker reads it through the first function and writes it
    // through the second, so a button text that follows a pick shows the value was read again.
    Tags bound;
    EnvironmentTagPicker picker(
        "File environment", std::nullopt, false, [&] { return bound; },
        [&](Tags tags) { bound = std::move(tags); }, {"Prod", "Dev"});
    picker.resize(400, 80);
    picker.show();
    EXPECT_EQ(picker.menuButton()->text(), "Default environment");
    EXPECT_EQ(picker.menuButton()->accessibleName(), "File environment");
    // The tag list goes from empty to {"Prod"}, and the button changes from "Default environment"
    // to the tag itself.
    action(openedMenu(*picker.menuButton()), "Prod")->trigger();
    EXPECT_EQ(bound, Tags{"Prod"});
    EXPECT_EQ(picker.menuButton()->text(), "Prod");
    EXPECT_EQ(picker.menuButton()->property("quorvelAccessibleValue").toString(), "Prod");

    action(openedMenu(*picker.menuButton()), "New environment…")->trigger();
    ASSERT_TRUE(picker.entry()->isVisible());
    EXPECT_FALSE(picker.addButton()->isEnabled());
    QTest::keyClicks(picker.newEnvironmentField(), "   ");
    // Return on three blanks must neither add a tag nor close the entry, so the user can go on
    // typing.
    QTest::keyClick(picker.newEnvironmentField(), Qt::Key_Return);
    EXPECT_TRUE(picker.entry()->isVisible()) << "blank names are not added";
    // Key clicks add to the text already there, so the blanks are removed before the real name is
    // typed.
    picker.newEnvironmentField()->clear();
    QTest::keyClicks(picker.newEnvironmentField(), " Staging ");
    EXPECT_TRUE(picker.addButton()->isEnabled());
    QTest::keyClick(picker.newEnvironmentField(), Qt::Key_Return);
    // " Staging " loses its outer blanks and goes behind the tag already picked; a successful add
    // also closes the entry.
    EXPECT_EQ(bound, (Tags{"Prod", "Staging"}));
    EXPECT_FALSE(picker.entry()->isVisible());
    EXPECT_EQ(picker.menuButton()->text(), "Prod, Staging");
}

TEST_F(VaultBrowserControlsTest, CompactPickerUsesAPopoverThatKeepsItsText) {
    Tags bound;
    EnvironmentTagPicker picker(
        "Environment", std::string("Secret environment"), true, [&] { return bound; },
        [&](Tags tags) { bound = std::move(tags); }, {});
    picker.show();
    EXPECT_EQ(picker.menuButton()->toolTip(), "Default environment");
    // The second constructor argument takes precedence as the accessible name; in the test above
    // it is absent and the title "File environment" serves instead.
    EXPECT_EQ(picker.menuButton()->accessibleName(), "Secret environment");
    action(openedMenu(*picker.menuButton()), "New environment…")->trigger();
    ASSERT_NE(picker.popover(), nullptr);
    EXPECT_TRUE(picker.popover()->isVisible());
    QTest::keyClicks(picker.newEnvironmentField(), "QA");
    // Hiding the popover ends the adding but keeps "QA" for the next opening, whereas Cancel
    // empties the text. Neither way writes to the bound tags.
    picker.popover()->hide();
    EXPECT_FALSE(picker.model().isAddingEnvironment());
    action(openedMenu(*picker.menuButton()), "New environment…")->trigger();
    EXPECT_EQ(picker.newEnvironmentField()->text(), "QA");
    picker.cancelButton()->click();
    EXPECT_EQ(picker.model().newEnvironment(), "");
    EXPECT_TRUE(bound.empty());
}

TEST_F(VaultBrowserControlsTest, EditorKeepsTheTypedTextAndShowsOutsideChanges) {
    VaultEnvironmentEditor editor({"Dev", "Prod"});
    std::vector<Tags> changes;
    editor.onChange = [&](const Tags& tags) { changes.push_back(tags); };
    editor.show();
    EXPECT_EQ(editor.field()->text(), "Dev, Prod");
    EXPECT_EQ(editor.field()->placeholderText(), "e.g. Development, Production, All");
    editor.field()->clear();
    // "all" among the names, whatever its case, swallows the others, so the value is {"All"}. The
    // field still shows the raw text, because replacing it during typing would pull the words from
    // under the user.
    QTest::keyClicks(editor.field(), "Prod, all,Dev");
    EXPECT_EQ(editor.environments(), Tags{"All"});
    EXPECT_EQ(editor.field()->text(), "Prod, all,Dev");
    // Typing may report several changes on the way, so only the last is compared; calling back()
    // on an empty vector would be undefined, hence the ASSERT.
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back(), Tags{"All"});
    // Tags that differ from the current value do replace the typed text; setting the same ones
    // again leaves it as it is.
    editor.setEnvironments({"Staging"});
    EXPECT_EQ(editor.field()->text(), "Staging");
    editor.setEnvironments({"Staging"});
    EXPECT_EQ(editor.field()->text(), "Staging");
}

TEST_F(VaultBrowserControlsTest, TagsCardShowsTheTagsAsGivenAndExplainsThem) {
    VaultEnvironmentTagsCard empty({});
    ASSERT_EQ(empty.chips().size(), 1u);
    EXPECT_EQ(empty.chips()[0]->accessibleName(), "Default environment");

    // Two spellings of one name and a leading blank: the card must show three chips, neither
    // merging nor trimming, unlike the fields where names are typed.
    VaultEnvironmentTagsCard card({"prod", "Prod", " Staging"});
    card.resize(300, 80);
    card.show();
    std::vector<std::string> chips;
    for (auto* chip : card.chips()) {
        chips.push_back(chip->accessibleName().toStdString());
    }
    EXPECT_EQ(chips, (Tags{"prod", "Prod", " Staging"}));
    EXPECT_EQ(card.infoButton()->accessibleName(), "How environments work");
    card.infoButton()->click();
    EXPECT_TRUE(card.policyPopover()->isVisible());
    EXPECT_EQ(card.policyPopover()->findChild<QLabel*>()->text().toStdString(),
              std::string(VaultEnvironmentEditorState::policyText));
    // The same button closes the popover it opened.
    card.infoButton()->click();
    EXPECT_FALSE(card.policyPopover()->isVisible());
}

TEST_F(VaultBrowserControlsTest, RowChipsCountTheRest) {
    VaultEnvironmentRowChips five({"e", "d", "c", "b", "a"});
    ASSERT_NE(five.counter(), nullptr);
    // Five tags with a counter of "+3" leave two for chips of their own.
    EXPECT_EQ(five.counter()->text(), "+3");
    VaultEnvironmentRowChips none({});
    EXPECT_EQ(none.counter(), nullptr);
    EXPECT_TRUE(none.toolTip().startsWith("Default"));
    // Laid out at their own size, no chip is cut short.
    for (auto* chips : {&five, &none}) {
        chips->resize(chips->sizeHint());
        chips->show();
        // findChildren also descends into nested widgets, so labels inside a chip are measured as
        // well as the chip.
        for (auto* chip : chips->findChildren<QWidget*>()) {
            EXPECT_GE(chip->width(), chip->sizeHint().width()) << chip->metaObject()->className();
        }
    }
}

TEST_F(VaultBrowserControlsTest, CreateTagSheetHandsOnTheNormalisedName) {
    struct Case {
        VaultEnvironmentBulkCreateIntent intent;
        const char* typed;
        // No value means the name is refused: the confirm button stays disabled and nothing is
        // created.
        std::optional<std::string> created;
        QString title;
        QString confirm;
    };
    const std::vector<Case> cases = {
        {VaultEnvironmentBulkCreateIntent::replace, "   ", std::nullopt, "New Environment",
         "Set Environment"},
        {VaultEnvironmentBulkCreateIntent::add, "  Staging  ", "Staging", "Add Environment",
         "Add Environment"},
        {VaultEnvironmentBulkCreateIntent::replace, "all", "All", "New Environment", "Set Environment"},
    };
    for (const auto& each : cases) {
        std::vector<std::string> created;
        CreateEnvironmentTagSheet sheet(
            each.intent, [&](const std::string& name) { created.push_back(name); }, nullptr);
        EXPECT_EQ(sheet.confirmButton()->text(), each.confirm);
        // The title may be the window's own or the first label's text, so whichever is in use is
        // compared.
        EXPECT_EQ(sheet.windowTitle().isEmpty() ? sheet.findChild<QLabel*>()->text() : sheet.windowTitle(),
                  each.title);
        EXPECT_EQ(sheet.nameField()->accessibleName(), "New environment name");
        EXPECT_FALSE(sheet.confirmButton()->isEnabled());
        QTest::keyClicks(sheet.nameField(), each.typed);
        EXPECT_EQ(sheet.confirmButton()->isEnabled(), each.created.has_value()) << each.typed;
        // Sent for the blank name too, since Return must not get past a disabled confirm button.
        QTest::keyClick(sheet.nameField(), Qt::Key_Return);
        // Comparing the whole vector also catches a name handed on twice.
        EXPECT_EQ(created, each.created ? Tags{*each.created} : Tags{}) << each.typed;
    }
    std::vector<std::string> created;
    CreateEnvironmentTagSheet cancelled(
        VaultEnvironmentBulkCreateIntent::add, [&](const std::string& name) { created.push_back(name); },
        nullptr);
    // "QA" is a name the sheet would accept, so an empty result comes from cancelling and not from
    // a refused name.
    QTest::keyClicks(cancelled.nameField(), "QA");
    cancelled.cancelButton()->click();
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
    EXPECT_TRUE(created.empty());
}

} // namespace
} // namespace quorvel::vault_browser_controls_tests
