/*
 * Drives the model behind the sheet for adding secret bindings, without any view. The model holds
 * no state of the test's own: it reaches the wizard state and the reference index through
 * callbacks and reports back through onChange and the apply callback, which the fixture records.
 * Each test calls the model as a user would act, then reads content() again, because content taken
 * earlier does not follow later edits. One test follows a single row from picking to applying, the
 * other covers the filters for folders and search.
 */
#include "KeysteadUI/WorkspaceCenter/Models/WorkspaceEnvBindingSheetModel.hpp"

#include "KeysteadWorkspace/Summaries/WorkspaceCenterSummary.hpp"

#include "TestSupport/Workspace/WizardSheetFixtures.hpp"

#include <gtest/gtest.h>

namespace quorvel::WorkspaceEnvBindingSheetModelTests_tests {

using ItemType = WorkspaceQuorvelReference::ItemType;
using Model = WorkspaceEnvBindingSheetModel;

using testing::numberedItemID;

// Twelve passwords of the workspace's folder, and API keys in folders of
// their own.
class WorkspaceEnvBindingSheetModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto summary = testing::bindingSheetWorkspace(index_);
        index_.addItem(ItemType::apiKey, numberedItemID(20), "Stripe", "Clients/Acme", {"prod"}, true);
        index_.addItem(ItemType::apiKey, numberedItemID(21), "Mailer", "Clients/Beta", {}, true);
        index_.addItem(ItemType::apiKey, numberedItemID(22), "Maps", "Personal", {}, true);
        // Assigned in place, so the address that the model's callback returns stays that of the
        // state the tests inspect and change.
        state_ = *WorkspaceEnvBindingWizardState::open(summary, &index_);
        // The flag tells whether the rows need drawing again; false means that the footer is
        // enough.
        model_.onChange = [this](bool rows) { changes_.push_back(rows); };
    }

    // Reads fresh content and returns null when the id is not among the rows now shown. The
    // pointer leads into content_, which the next call overwrites, so use it before calling again.
    const Model::Row* row(const platform::Uuid& id) {
        content_ = *model_.content();
        for (const auto& candidate : content_.rows) {
            if (candidate.id == id) {
                return &candidate;
            }
        }
        return nullptr;
    }

    WorkspaceVaultReferenceIndex index_;
    WorkspaceEnvBindingWizardState state_;
    std::vector<bool> applies_;
    std::vector<bool> changes_;
    Model::Content content_;
    // Declared last, so it is built after the members its callbacks reach and destroyed before
    // them. The apply callback just records the flag and starts no run.
    Model model_{{[this] { return &state_; }, [this] { return &index_; },
                  [this](bool confirmed) { applies_.push_back(confirmed); }}};
};

TEST_F(WorkspaceEnvBindingSheetModelTest, ARowIsPickedNamedAndGivenANewEnvironment) {
    auto content = *model_.content();
    EXPECT_EQ(content.frame.title, "Add secret bindings");
    EXPECT_EQ(content.workspaceName, "shop");
    EXPECT_EQ(content.activeEnvironment, "dev");
    // The first page stops at 10 of the 12 passwords. The three API keys from other folders are
    // not counted until those folders are asked for.
    EXPECT_EQ(content.rows.size(), 10u);
    EXPECT_EQ(content.paging, "Showing 10 of 12");
    EXPECT_FALSE(content.frame.primary.enabled);
    model_.showMore();
    EXPECT_EQ(model_.content()->rows.size(), 12u);
    EXPECT_EQ(model_.content()->paging, "");

    model_.setSelected(numberedItemID(2), true);
    ASSERT_NE(row(numberedItemID(2)), nullptr);
    EXPECT_TRUE(row(numberedItemID(2))->namesVariable);
    EXPECT_EQ(row(numberedItemID(2))->envName, "Service_2");
    EXPECT_TRUE(row(numberedItemID(2))->editsEnvironments);
    // The name filled in on picking is already valid, so one picked row is enough to enable the
    // button.
    EXPECT_TRUE(model_.content()->frame.primary.enabled);
    // A variable name cannot start with a digit. The bad name turns the button off until a valid
    // one is set.
    model_.setEnvName(numberedItemID(2), "9BAD");
    EXPECT_FALSE(model_.content()->frame.primary.enabled);
    model_.setEnvName(numberedItemID(2), "SHOP_TOKEN");

    auto menu = model_.environmentMenu(numberedItemID(2));
    EXPECT_EQ(menuTitles(menu), (std::vector<std::string>{"Default environment", "\u2014", "dev", "prod",
                                                          "All", "\u2014", "New environment\u2026"}));
    // No environment has been chosen for the row yet, so the default entry carries the check mark.
    EXPECT_EQ(menu.front().checked, true);
    // The entry for a new environment is the last in the menu. Its action just opens the name
    // field; the tag is stored on commit.
    menu.back().action();
    EXPECT_TRUE(row(numberedItemID(2))->newEnvironmentOpen);
    EXPECT_EQ(row(numberedItemID(2))->associationTitle, "New environment\u2026");
    // Typing the name draws only the footer; an empty name is refused.
    changes_.clear();
    model_.setNewEnvironmentName("");
    EXPECT_EQ(changes_, (std::vector<bool>{false}));
    model_.commitNewEnvironment(numberedItemID(2));
    EXPECT_EQ(model_.content()->error, "Enter an environment name.");
    model_.setNewEnvironmentName("Staging");
    model_.commitNewEnvironment(numberedItemID(2));
    // The tag is stored under the item's id, with its capital letter as typed.
    EXPECT_EQ(state_.environmentTags.at(numberedItemID(2)), (std::vector<std::string>{"Staging"}));
    model_.apply();
    EXPECT_EQ(applies_, (std::vector<bool>{false}));

    // Nothing is edited while a run is under way.
    state_.isApplying = true;
    changes_.clear();
    model_.setSearch("Service 3");
    EXPECT_TRUE(changes_.empty());
    EXPECT_FALSE(model_.canClose());
    EXPECT_FALSE(model_.content()->filtersEnabled);
}

TEST_F(WorkspaceEnvBindingSheetModelTest, OtherFoldersAreOfferedAsAFolderTree) {
    model_.setOtherFolders(true);
    const auto content = *model_.content();
    EXPECT_TRUE(content.showsFolderMenu);
    EXPECT_EQ(content.folderMenuTitle, "Folder: All folders");
    // The three API keys added in SetUp; the twelve passwords of the workspace's own folder are
    // left out.
    EXPECT_EQ(content.rows.size(), 3u);
    auto menu = model_.folderMenu();
    // These are the top-level titles. Acme and Beta share one "Clients" entry and sit beneath it,
    // so Acme is found by its path.
    EXPECT_EQ(menuTitles(menu), (std::vector<std::string>{"All folders", "\u2014", "Clients", "Personal"}));
    const auto* acme = findMenuEntry(menu, {"Clients", "Acme"});
    ASSERT_NE(acme, nullptr);
    acme->action();
    EXPECT_EQ(model_.content()->folderMenuTitle, "Folder: Clients/Acme");
    // Stripe is the one key in Clients/Acme.
    EXPECT_EQ(model_.content()->rows.size(), 1u);

    // The search narrows the chosen folder further, and an empty result must come with an
    // explanation and a way to clear the filters.
    model_.setSearch("no such item");
    EXPECT_TRUE(model_.content()->rows.empty());
    EXPECT_FALSE(model_.content()->emptyLines.empty());
    EXPECT_TRUE(model_.content()->showsClearFilters);
    model_.clearFilters();
    EXPECT_FALSE(model_.content()->rows.empty());
}

} // namespace quorvel::WorkspaceEnvBindingSheetModelTests_tests
