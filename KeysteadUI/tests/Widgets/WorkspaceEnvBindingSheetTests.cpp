/*
 * Drives the sheet through its own widgets and checks the wizard state that the clicks and
 * keystrokes leave behind. The fixture owns the index, the state and the sheet, and the sheet
 * reaches the other two through host callbacks, so a test can also edit the state directly and
 * call render() to have it drawn. A redraw may replace widgets, so the tests settle after a change
 * and then ask the sheet for the row again.
 */
#include "KeysteadUI/WorkspaceCenter/Widgets/WorkspaceEnvBindingSheet.hpp"

#include "KeysteadWorkspace/Summaries/WorkspaceCenterSummary.hpp"

#include "WidgetTestSupport.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "TestSupport/Workspace/WizardSheetFixtures.hpp"

#include <gtest/gtest.h>

namespace quorvel::WorkspaceEnvBindingSheetTests_tests {

using ItemType = WorkspaceQuorvelReference::ItemType;

using testing::numberedItemID;

// Gives each test a fresh index, state and sheet. Applying stays inside the fixture: the callback
// notes the confirmed flag, starts the apply on the state and redraws, so that a refused apply can
// show its error.
class WorkspaceEnvBindingSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The application has to exist before the sheet, because Qt cannot construct a widget
        // without one.
        testing::widgetApplication();
        auto summary = testing::bindingSheetWorkspace(index_);
        // Two special items: 20 lies in another folder and already carries "prod"; 21 lies in the
        // workspace's folder, but its false flag leaves its checkbox disabled.
        index_.addItem(ItemType::apiKey, numberedItemID(20), "Stripe", "Personal", {"prod"}, true);
        index_.addItem(ItemType::apiKey, numberedItemID(21), "Legacy token", "Workspaces/shop", {}, false);
        summary.envBindings = {
            {"SERVICE_1", WorkspaceEnvBindingPicker::referenceText(ItemType::password, numberedItemID(1))}};
        state_ = *WorkspaceEnvBindingWizardState::open(summary, &index_);
        sheet_ = std::make_unique<WorkspaceEnvBindingSheet>(
            WorkspaceEnvBindingSheet::Host{[this] { return &state_; }, [this] { return &index_; },
                                           [this](bool confirmed) {
                                               applies_.push_back(confirmed);
                                               state_.beginApply(&index_, confirmed);
                                               sheet_->render();
                                           }},
            nullptr);
        sheet_->resize(760, 720);
    }

    void settle() {
        // processEvents() alone does not deliver deferred deletions, so they are sent explicitly
        // first. Handling one round can post further events, hence several passes.
        for (int pass = 0; pass < 5; ++pass) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }

    // Checks the row and opens its new-environment field from its menu.
    void openNewEnvironment(int row) {
        sheet_->rowCheck(numberedItemID(row))->setChecked(true);
        settle();
        QToolButton* association = sheet_->rowEnvironments(numberedItemID(row));
        // A failed ASSERT returns from this helper alone, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to end the test as well.
        ASSERT_NE(association, nullptr);
        const auto actions = association->menu()->actions();
        const auto fresh =
            std::ranges::find_if(actions, [](QAction* a) { return a->text().startsWith("New environment"); });
        ASSERT_NE(fresh, actions.end());
        (*fresh)->trigger();
        settle();
        ASSERT_NE(sheet_->newEnvironmentField(), nullptr);
    }

    void shoot(const std::string& name) {
        // grab() also paints a sheet that was never shown, so a picture can be taken before
        // show().
        settle();
        ASSERT_TRUE(sheet_->grab().save(QString::fromStdString(testing::picturePath(name).string())));
    }

    WorkspaceVaultReferenceIndex index_;
    WorkspaceEnvBindingWizardState state_;
    std::vector<bool> applies_;
    // Declared last so that it is destroyed first: its callbacks point into the index and the
    // state.
    std::unique_ptr<WorkspaceEnvBindingSheet> sheet_;
};

TEST_F(WorkspaceEnvBindingSheetTest, SelectingNamingAndPagingEditTheState) {
    shoot("workspace-binding-sheet.png");
    sheet_->show();
    // hasFocus() holds only inside the active window, so the focus check further down depends on
    // this.
    sheet_->activateWindow();
    settle();
    EXPECT_FALSE(sheet_->applyButton()->isEnabled());
    EXPECT_EQ(sheet_->applyButton()->text(), "Add bindings");
    // Ordered by name, numbers by value: "Legacy token", then Service 1 to 9.
    ASSERT_NE(sheet_->rowCheck(numberedItemID(9)), nullptr) << "the first ten rows are shown";
    // "Legacy token" and Service 1 to 9 fill the ten rows, which makes Service 10 the eleventh.
    EXPECT_EQ(sheet_->rowCheck(numberedItemID(10)), nullptr);
    ASSERT_NE(sheet_->showMoreButton(), nullptr);
    sheet_->showMoreButton()->click();
    settle();
    ASSERT_NE(sheet_->rowCheck(numberedItemID(12)), nullptr);
    EXPECT_EQ(sheet_->showMoreButton(), nullptr);
    EXPECT_FALSE(sheet_->rowCheck(numberedItemID(21))->isEnabled()) << "no CLI access: cannot be picked";

    sheet_->rowCheck(numberedItemID(2))->setChecked(true);
    settle();
    EXPECT_TRUE(state_.selectedIDs.contains(numberedItemID(2)));
    QLineEdit* name = sheet_->rowName(numberedItemID(2));
    ASSERT_NE(name, nullptr);
    // The suggested name comes from the item's own: in "Service 2" the space becomes an underscore
    // and the case is kept.
    EXPECT_EQ(name->text(), "Service_2");
    EXPECT_TRUE(sheet_->applyButton()->isEnabled());
    name->setFocus();
    name->selectAll();
    // insert() replaces the selected text. A name starting with a digit is stored as typed but
    // turns Apply off until a valid one replaces it.
    name->insert("9BAD");
    settle();
    EXPECT_EQ(state_.envNames.at(numberedItemID(2)), "9BAD");
    EXPECT_FALSE(sheet_->applyButton()->isEnabled());
    ASSERT_NE(sheet_->rowName(numberedItemID(2)), nullptr);
    EXPECT_TRUE(sheet_->rowName(numberedItemID(2))->hasFocus())
        << "drawing again keeps the field being typed in";
    sheet_->rowName(numberedItemID(2))->selectAll();
    sheet_->rowName(numberedItemID(2))->insert("SHOP_TOKEN");
    settle();
    EXPECT_TRUE(sheet_->applyButton()->isEnabled());

    sheet_->searchField()->setFocus();
    sheet_->searchField()->insert("nothing like it");
    settle();
    EXPECT_EQ(sheet_->rowCheck(numberedItemID(2)), nullptr);
    shoot("workspace-binding-sheet-no-match.png");
    sheet_->searchField()->clear();
    settle();
}

// Return in a row's new-environment field gives the row that environment
// and applies nothing; Escape there closes the sheet, still applying nothing.
TEST_F(WorkspaceEnvBindingSheetTest, ReturnInTheNewEnvironmentFieldCommitsItAndEscapeCloses) {
    sheet_->show();
    settle();
    ASSERT_NO_FATAL_FAILURE(openNewEnvironment(3));
    sheet_->newEnvironmentField()->setFocus();
    QTest::keyClicks(sheet_->newEnvironmentField(), "Staging");
    QTest::keyClick(sheet_->newEnvironmentField(), Qt::Key_Return);
    settle();
    EXPECT_EQ(state_.environmentTags.at(numberedItemID(3)), (std::vector<std::string>{"Staging"}));
    EXPECT_EQ(sheet_->newEnvironmentField(), nullptr);
    EXPECT_TRUE(applies_.empty());
    EXPECT_TRUE(sheet_->isVisible());

    // Return has already removed the environment field, so Escape goes to the search field
    // instead.
    QTest::keyClick(sheet_->searchField(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(sheet_->isVisible());
    EXPECT_TRUE(applies_.empty());
}

TEST_F(WorkspaceEnvBindingSheetTest, NewEnvironmentCopyConfirmationAndApplying) {
    ASSERT_NO_FATAL_FAILURE(openNewEnvironment(3));
    // Applying while the new field is still empty must be refused with a message and leave
    // isApplying false.
    sheet_->applyButton()->click();
    settle();
    EXPECT_EQ(sheet_->error()->text(), "Enter an environment name.");
    EXPECT_FALSE(state_.isApplying);
    sheet_->newEnvironmentField()->setFocus();
    // Return is never pressed here, yet "Staging" must be among the row's tags once Apply has been
    // clicked below.
    sheet_->newEnvironmentField()->insert("Staging");
    settle();
    shoot("workspace-binding-sheet-new-environment.png");

    // An item of another folder under new tags asks before copying.
    sheet_->scopePicker()->setCurrentIndex(1);
    settle();
    ASSERT_NE(sheet_->rowCheck(numberedItemID(20)), nullptr);
    sheet_->rowCheck(numberedItemID(20))->setChecked(true);
    settle();
    const auto options = sheet_->rowEnvironments(numberedItemID(20))->menu()->actions();
    // Item 20 is tagged "prod", so choosing "dev" asks for tags it does not have, and the button
    // changes to "Copy and bind".
    const auto dev = std::ranges::find_if(options, [](QAction* a) { return a->text() == "dev"; });
    ASSERT_NE(dev, options.end());
    (*dev)->trigger();
    settle();
    EXPECT_EQ(sheet_->applyButton()->text(), "Copy and bind");
    shoot("workspace-binding-sheet-copy.png");
    sheet_->applyButton()->click();
    settle();
    EXPECT_TRUE(state_.isConfirmingCopy);
    EXPECT_FALSE(state_.isApplying);
    EXPECT_EQ(state_.environmentTags.at(numberedItemID(3)), (std::vector<std::string>{"Staging"}));

    // Plays the user's yes by hand: the question is cleared and the apply started with confirmed
    // set to true. This bypasses the host callback, so render() has to be called here.
    state_.isConfirmingCopy = false;
    ASSERT_TRUE(state_.beginApply(&index_, true));
    EXPECT_TRUE(state_.pendingCopyBatch);
    sheet_->render();
    settle();
    EXPECT_FALSE(sheet_->applyButton()->isEnabled());
    EXPECT_FALSE(sheet_->searchField()->isEnabled()) << "a pending copy batch freezes the selection";
    sheet_->show();
    sheet_->reject();
    EXPECT_TRUE(sheet_->isVisible()) << "no closing while applying";
    // Ends the apply by hand; the same reject() that was ignored a moment ago now closes the
    // sheet.
    state_.isApplying = false;
    sheet_->reject();
    EXPECT_FALSE(sheet_->isVisible());
}

} // namespace quorvel::WorkspaceEnvBindingSheetTests_tests
