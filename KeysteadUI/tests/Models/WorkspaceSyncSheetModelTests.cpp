/*
 * The tests follow the sync sheet's model from a plan of four rows to its groups, editors, menus
 * and validation text. Wizard, inputs, chosen bundle and clipboard place belong to the fixture and
 * are read through callbacks, so changing a member is enough to change the next content. Plan
 * edits are checked in the wizard, while typed secrets and bundles are checked through the model.
 */
#include "KeysteadUI/WorkspaceCenter/Models/WorkspaceSyncSheetModel.hpp"

#include "TestSupport/Workspace/WizardSheetFixtures.hpp"

#include <gtest/gtest.h>

namespace quorvel::WorkspaceSyncSheetModelTests_tests {

namespace flow = WorkspaceSyncFlow;
using A = WorkspaceSyncAction;
using S = WorkspaceSyncStatus;
using Model = WorkspaceSyncSheetModel;

using testing::syncRow;

class WorkspaceSyncSheetModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        WorkspaceSyncPlanPayload plan;
        plan.workspace = {"shop", "/home/dev/shop", "Workspaces/shop"};
        // Starts without an action; the plan's defaults supply one below. The two rows missing
        // locally need different editors, one for a typed value and one for an encrypted bundle.
        auto expired = syncRow("expired", "expired_KEY", S::missingLocally, "api-key", true, A::none);
        expired.expectedReference = "quorvel://api-key/8F1C/key";
        expired.sourceEnvironments = std::vector<std::string>{"development", "ci"};
        auto bundled = syncRow("bundled", "bundled_KEY", S::missingLocally, "note", true, A::importEncrypted);
        auto spare = syncRow("spare", "spare_KEY", S::localExtra, "password", false, A::addToConfig);
        auto fine = syncRow("fine", "fine_KEY", S::satisfied, "password", false, A::none);
        plan.rows = {expired, bundled, spare, fine};
        wizard_ = flow::opened("/home/dev/shop", std::nullopt);
        wizard_->isLoading = false;
        // Without the defaults the "expired" row would keep the action none. With them it stands
        // at create, shown as "Create replacement".
        wizard_->plan = plan.applyingDefaultActions();
        model_.onChange = [this] { ++changes_; };
    }

    // The reference points into content_, which the next call replaces, so a row must be used up
    // before another is asked for.
    const Model::Row& shown(const std::string& id) {
        content_ = *model_.content();
        for (const auto& group : content_.groups) {
            for (const auto& candidate : group.rows) {
                if (candidate.id == id) {
                    return candidate;
                }
            }
        }
        ADD_FAILURE() << id << " is not shown";
        // A failure noted by ADD_FAILURE does not end the function, so there has to be a row to
        // refer to. Being static, it outlives the call.
        static const Model::Row none;
        return none;
    }

    flow::Wizard wizard_;
    flow::Inputs inputs_;
    // What the bundle chooser answers; empty until a test sets a path.
    std::optional<std::filesystem::path> chosen_;
    int changes_ = 0;
    Model::Content content_;
    StoreClipboardPlace place_ = StoreClipboardPlace::trayIcon;
    // Last of the members, as its callbacks capture this and reach those above.
    Model model_{{[this]() -> flow::Wizard& { return wizard_; },
                  [this]() -> flow::Inputs& { return inputs_; }, [] {}, [] {}, [this] { return chosen_; },
                  [this] { return place_; }}};
};

TEST_F(WorkspaceSyncSheetModelTest, RowsAreGroupedByStatusWithTheirActionsAndEditors) {
    const auto content = *model_.content();
    // Four rows give three groups, because "expired" and "bundled" share the status
    // missingLocally. The satisfied row's group comes last.
    ASSERT_EQ(content.groups.size(), 3u);
    EXPECT_EQ(content.groups[0].status, S::missingLocally);
    EXPECT_EQ(content.groups[0].systemImage, "tray.and.arrow.down");
    EXPECT_EQ(content.groups[0].tint, ColorToken::warning);
    EXPECT_EQ(content.groups[2].tint, ColorToken::success);
    EXPECT_EQ(content.frame.title, "Sync workspace vault folder");
    EXPECT_TRUE(content.frame.primary.enabled);

    const auto& expired = shown("expired");
    EXPECT_EQ(expired.text,
              "expired_KEY   api-key \u00B7 expired_KEY\nWorkspaces/shop \u00B7 development, ci\n"
              "Expected: quorvel://api-key/8F1C/key");
    EXPECT_EQ(expired.editor, Model::Row::Editor::secretValue);
    // The chosen action is an index into the row's own list, so its range is checked before it is
    // used.
    ASSERT_LT(expired.chosenAction, expired.actions.size());
    EXPECT_EQ(expired.actions[expired.chosenAction].title, "Create replacement");
    EXPECT_EQ(shown("bundled").editor, Model::Row::Editor::bundle);
    EXPECT_FALSE(shown("fine").editable) << "a settled row is read-only";

    // A typed value stays in the inputs, and nothing is drawn again for it.
    model_.setSecretValue("expired", platform::SecretBytes(std::string("sk-new")));
    EXPECT_EQ(model_.typedSecret("expired")->view(), "sk-new");
    EXPECT_EQ(changes_, 0);
    chosen_ = "/home/dev/shop.quorvel";
    model_.chooseBundle();
    EXPECT_EQ(shown("bundled").bundleName, "shop.quorvel");
    // The one notice comes from choosing the bundle; typing the secret raised none, so a redraw
    // cannot disturb the field.
    EXPECT_EQ(changes_, 1);
}

TEST_F(WorkspaceSyncSheetModelTest, TheSelectionAndItsMenusEditThePlan) {
    // Taking a row out of the selection is stored as the action skip, not as a flag of its own.
    model_.setRowSelected("expired", false);
    model_.setRowSelected("bundled", false);
    EXPECT_EQ(wizard_->plan->rows[0].action, A::skip);
    auto content = *model_.content();
    EXPECT_FALSE(content.frame.primary.enabled);
    EXPECT_EQ(content.bulkTitle, "Select rows first");
    EXPECT_EQ(content.validation, "Select at least one workspace row before applying sync. Choose a non-skip "
                                  "action for selected rows.");

    auto select = model_.selectMenu();
    ASSERT_FALSE(select.empty());
    EXPECT_EQ(select.front().title, "Missing locally");
    EXPECT_EQ(select.back().title, "Clear selection");
    select.front().action();
    // Selecting the group again brings back the row's default action, create, instead of leaving
    // it at skip.
    EXPECT_EQ(wizard_->plan->rows[0].action, A::create);
    content = *model_.content();
    EXPECT_TRUE(content.frame.primary.enabled);
    EXPECT_EQ(content.bulkTitle, "Set selected action");
    EXPECT_FALSE(model_.bulkMenu().empty());
    model_.setRowAction("expired", A::skip);
    EXPECT_EQ(wizard_->plan->rows[0].action, A::skip);
    // Two rows deselected, one menu choice and one row action make four. Reading the content and
    // building the menus add nothing.
    EXPECT_EQ(changes_, 4);

    wizard_->isApplying = true;
    // While the sync is applied the sheet can neither close nor use its second button.
    EXPECT_FALSE(model_.canClose());
    EXPECT_FALSE(model_.content()->frame.secondary->enabled);
}

TEST_F(WorkspaceSyncSheetModelTest, WithoutRowsOrWhileLoadingItSaysSo) {
    // The plan itself stays: an empty review differs from one still loading, which the second half
    // covers.
    wizard_->plan->rows.clear();
    EXPECT_TRUE(model_.content()->noRows.starts_with(
        "No workspace bindings or vault items were found for this workspace folder."));
    wizard_->isLoading = true;
    const auto content = *model_.content();
    EXPECT_TRUE(content.loading);
    EXPECT_FALSE(content.reviewing);
    EXPECT_FALSE(content.frame.primary.enabled);
}

// The empty review names the way to the clipboard panel this run has:
// the tray only where it shows.
TEST_F(WorkspaceSyncSheetModelTest, WithoutRowsItNamesWhereStoreClipboardIs) {
    wizard_->plan->rows.clear();
    const struct {
        StoreClipboardPlace place;
        std::string saving;
    } cases[] = {
        {StoreClipboardPlace::trayIcon,
         "copy a secret and save it from the system tray with Save to workspace on"},
        {StoreClipboardPlace::mainWindowMenu,
         "copy a secret, choose Store Clipboard in Quorvel from the main window's Developer Control Center "
         "menu and save it with Save to workspace on"},
        {StoreClipboardPlace::none, "copy a secret, choose Add secrets \u203A Paste from clipboard in the "
                                    "Vault and save it with Save to "
                                    "workspace on"},
    };
    for (const auto& shown : cases) {
        // The place is read at each content call, so one model serves the three cases.
        place_ = shown.place;
        const auto text = model_.content()->noRows;
        EXPECT_NE(
            text.find("To create the first binding, " + shown.saving + ", or run quorvel workspace env add"),
            std::string::npos)
            << text;
        // Comparing two truths checks both directions: the tray must be named where it shows and
        // must be absent elsewhere.
        EXPECT_EQ(shown.place == StoreClipboardPlace::trayIcon, text.find("tray") != std::string::npos)
            << text;
    }
}

} // namespace quorvel::WorkspaceSyncSheetModelTests_tests
