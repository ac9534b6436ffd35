/*
 * The tests check how the setup sheet's model turns a wizard's plan, env file texts and vault
 * index into titles, rows, menus and button states. The fixture owns that data, and the model
 * reaches it through callbacks, so a test may edit the wizard directly and then ask for content
 * again. Edits made through the model are checked the other way, by reading the plan they wrote. A
 * last test covers the height rule of the wizard sheets.
 */
#include "KeysteadUI/WorkspaceCenter/Models/WorkspaceSetupSheetModel.hpp"

#include <gtest/gtest.h>

namespace quorvel::WorkspaceSetupSheetModelTests_tests {

namespace flow = WorkspaceSetupFlow;
using Model = WorkspaceSetupSheetModel;

// One name serves as id, key and item name, so two files holding the same key produce equal items
// that differ just by their file. Any category but apiKey gets the type "password".
WorkspaceSetupPlanSecret secret(const std::string& key, VaultImportCategory category) {
    WorkspaceSetupPlanSecret item;
    item.id = key;
    item.key = key;
    item.itemName = key;
    item.lineNumber = 1;
    item.type = category == VaultImportCategory::apiKey ? "api_key" : "password";
    item.confidence = "high";
    item.selected = item.selectedByDefault = true;
    item.storePath = "Workspaces/shop/" + key;
    item.replacementLine = key + "=quorvel://reference";
    item.category = category;
    return item;
}

// No environment is suggested or chosen here, so a test that needs one sets it on the plan
// afterwards.
WorkspaceSetupEnvFile envFile(const std::string& path, std::vector<WorkspaceSetupPlanSecret> secrets) {
    WorkspaceSetupEnvFile file;
    file.id = path;
    file.relativePath = path;
    file.selected = file.selectedByDefault = true;
    file.reviewItems = std::move(secrets);
    return file;
}

// A reviewed plan of `.env` with an API key and a password, and a
// `.env.local` that sets the password again to another value.
class WorkspaceSetupSheetModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        WorkspaceSetupPlanPayload plan;
        plan.workspace = {"shop", "/home/dev/shop", "Workspaces/shop"};
        plan.envFiles = {envFile(".env", {secret("STRIPE_KEY", VaultImportCategory::apiKey),
                                          secret("DB_PASSWORD", VaultImportCategory::password)}),
                         envFile(".env.local", {secret("DB_PASSWORD", VaultImportCategory::password)})};
        wizard_ = flow::opened("/home/dev/shop", WorkspaceSetupWizardMode::initWorkspace);
        // The wizard is put by hand into the state after a finished preview: no longer loading,
        // with a plan and the texts it came from. DB_PASSWORD reads "one" in the first file and
        // "two" in the second, which makes the conflict.
        wizard_->isLoading = false;
        wizard_->plan = plan;
        wizard_->envFileContents = {{".env", "STRIPE_KEY=sk_1\nDB_PASSWORD=one\n"},
                                    {".env.local", "DB_PASSWORD=two\n"}};
        model_.onChange = [this] { ++changes_; };
    }

    WorkspaceSetupReview::Wizard wizard_;
    WorkspaceVaultReferenceIndex index_;
    int refreshes_ = 0;
    int applies_ = 0;
    int changes_ = 0;
    // Declared last, since its callbacks capture this and reach the members above. The index is
    // handed over by pointer, so items a test adds later are seen at the next content call.
    Model model_{{[this]() -> WorkspaceSetupReview::Wizard& { return wizard_; }, [this] { return &index_; },
                  [this] { ++refreshes_; }, [this] { ++applies_; }}};
};

TEST_F(WorkspaceSetupSheetModelTest, AConflictBlocksApplyUntilOneFileIsLeftOut) {
    auto content = model_.content();
    ASSERT_TRUE(content);
    EXPECT_EQ(content->frame.title, "Set up a project");
    EXPECT_TRUE(content->conflicts.shown);
    EXPECT_EQ(content->conflicts.text,
              "1 variable is defined in more than one env file: DB_PASSWORD. Give each "
              "file its own environment, or manage only one of these files.");
    // Apply stays off while the conflict lasts, although each secret is selected. The summary
    // counts variables in conflict, not their places: DB_PASSWORD stands in two files yet makes 1
    // conflict, while the secrets add up to 2 + 1 = 3.
    EXPECT_FALSE(content->frame.primary.enabled);
    EXPECT_EQ(content->frame.summary,
              "2 env files, 3 secrets, 0 agent integrations \u00B7 Resolve 1 conflict to apply");
    ASSERT_EQ(content->envFiles.size(), 2u);
    EXPECT_FALSE(content->envFiles[1].conflictNotice.empty());
    // Two files, three secrets: the row's number says what it counts.
    EXPECT_EQ(content->everyFileTitle, "All env files  3 secrets");

    // Show Conflicts narrows the table to what needs attention.
    wizard_->secretSearch = "stripe";
    model_.showConflicts();
    EXPECT_EQ(wizard_->secretFilter, WorkspaceSetupSecretFilter::needsAttention);
    EXPECT_EQ(wizard_->secretSearch, "");
    // Three rows come down to two, the DB_PASSWORD of each file.
    EXPECT_EQ(model_.content()->rows.size(), 2u);

    // Index 1 is .env.local. Once it is no longer managed, DB_PASSWORD has one definition left and
    // apply opens.
    model_.setEnvFileManaged(1, false);
    content = model_.content();
    EXPECT_FALSE(content->conflicts.shown);
    EXPECT_TRUE(content->frame.primary.enabled);
    EXPECT_EQ(content->frame.primary.title, "Apply setup");
    // A lower bound: showing the conflicts and leaving out the file each have to announce
    // themselves, but the exact number of notices is left open.
    EXPECT_GE(changes_, 2);
    model_.apply();
    model_.refreshPreview();
    EXPECT_EQ(applies_, 1);
    EXPECT_EQ(refreshes_, 1);
}

// Each status word in its colour and the bold caption; a skipped key
// greyed; a key of low confidence marked in the warning colour, beside the
// key rather than in it.
TEST_F(WorkspaceSetupSheetModelTest, TheTableDrawsStatusesInTheirColoursAndMarksLowConfidence) {
    // Written in capitals on purpose: the mark must appear whatever the case, while the tooltip
    // repeats the word as the plan holds it.
    wizard_->plan->envFiles[0].reviewItems[0].confidence = "LOW";
    // Reads the content afresh at each call and returns the cells by value, because the content
    // they come from is gone when the call ends.
    const auto cells = [&](std::size_t row) { return model_.content()->rows.at(row).cells; };
    auto stripe = cells(0);
    EXPECT_EQ(stripe[Model::key].text, "STRIPE_KEY");
    EXPECT_EQ(stripe[Model::key].mark, "Low confidence");
    EXPECT_EQ(stripe[Model::key].markColor, ColorToken::warning);
    EXPECT_EQ(stripe[Model::key].font, Model::CellFont::code);
    EXPECT_EQ(stripe[Model::key].color, ColorToken::textPrimary);
    EXPECT_TRUE(stripe[Model::key].elidesInMiddle);
    EXPECT_EQ(stripe[Model::key].toolTip, "Detected as api_key \u00B7 LOW confidence");
    EXPECT_EQ(stripe[Model::file].color, ColorToken::textSecondary);
    EXPECT_EQ(stripe[Model::action].color, ColorToken::textSecondary) << "plain action text";
    EXPECT_EQ(stripe[Model::environment].color, ColorToken::textSecondary) << "the file's environment";
    using Status = std::pair<std::string, std::optional<ColorToken>>;
    // Checks the font on the way, so each status compared below is also known to be in the bold
    // caption.
    const auto status = [](const Model::Cell& cell) {
        EXPECT_EQ(cell.font, Model::CellFont::boldCaption) << cell.text;
        return Status{cell.text, cell.color};
    };
    EXPECT_EQ(status(stripe[Model::status]), (Status{"New", ColorToken::success}));
    EXPECT_EQ(status(cells(1)[Model::status]), (Status{"Conflict", ColorToken::warning}));
    EXPECT_EQ(cells(1)[Model::key].mark, "") << "high confidence: no mark";

    model_.setRowIncluded(0, false);
    stripe = cells(0);
    EXPECT_EQ(status(stripe[Model::status]), (Status{"Skipped", ColorToken::textTertiary}));
    EXPECT_EQ(stripe[Model::key].color, ColorToken::textSecondary) << "a skipped key is greyed";

    // The conflict has to go first. After that the password's row can show what the vault holds,
    // which needs an index item with the same name in the workspace's folder.
    model_.setEnvFileManaged(1, false);
    index_.addItem(WorkspaceQuorvelReference::ItemType::password, platform::Uuid::random(), "DB_PASSWORD",
                   "Workspaces/shop", {}, true);
    EXPECT_EQ(status(cells(1)[Model::status]), (Status{"In vault", ColorToken::info}));
    EXPECT_FALSE(cells(1)[Model::action].color) << "the action menu keeps the table's colour";
}

TEST_F(WorkspaceSetupSheetModelTest, ACellsMenuAndTheSelectionEditThePlan) {
    model_.setEnvFileManaged(1, false);
    index_.addItem(WorkspaceQuorvelReference::ItemType::password, platform::Uuid::random(), "DB_PASSWORD",
                   "Workspaces/shop", {}, true);
    // Kept in a local because the row references below point into it. It is a snapshot, so it does
    // not follow the edits made later in the test.
    const auto content = model_.content();
    ASSERT_EQ(content->rows.size(), 2u);
    const auto& stripe = content->rows[0];
    EXPECT_EQ(stripe.cells[Model::key].text, "STRIPE_KEY");
    EXPECT_EQ(stripe.cells[Model::type].text, "API Key \u25BE");
    EXPECT_EQ(stripe.cells[Model::type].accessibleText, "Vault type for STRIPE_KEY");
    EXPECT_EQ(stripe.cells[Model::action].accessibleText, "") << "the vault lacks it: no action menu";
    const auto& database = content->rows[1];
    EXPECT_EQ(database.cells[Model::status].text, "In vault");
    EXPECT_EQ(database.cells[Model::action].accessibleText, "Action for DB_PASSWORD");

    // The type cell's "Save as" and the held key's Update, Reuse or Skip.
    auto types = model_.cellMenu(0, Model::type);
    ASSERT_TRUE(types);
    EXPECT_EQ(menuTitles(*types), (std::vector<std::string>{"Password", "API Key"}));
    // The checked entry is the category found by the scan. Choosing the other one writes
    // categoryOverride.
    EXPECT_EQ((*types)[1].checked, true);
    (*types)[0].action();
    EXPECT_EQ(wizard_->plan->envFiles[0].reviewItems[0].categoryOverride, VaultImportCategory::password);
    EXPECT_FALSE(model_.cellMenu(0, Model::file)) << "a key the vault lacks offers no action menu";
    auto actions = model_.cellMenu(1, Model::action);
    ASSERT_TRUE(actions);
    EXPECT_EQ(menuTitles(*actions), (std::vector<std::string>{"Update", "Reuse", "Skip"}));
    (*actions)[1].action();
    // Rows and plan items line up here because .env.local is left out: row 1 is the second item of
    // .env.
    EXPECT_EQ(wizard_->plan->envFiles[0].reviewItems[1].action, WorkspaceSetupSecretAction::reuse);
    // A row past the end gives no menu instead of failing.
    EXPECT_FALSE(model_.cellMenu(5, Model::type));

    // Both selected: one environment for both, then both skipped.
    const int before = changes_;
    model_.setSelectedRows({0, 1});
    EXPECT_EQ(changes_, before) << "a selection draws only its editor";
    auto selection = model_.content()->selection;
    EXPECT_TRUE(selection.editing);
    EXPECT_EQ(selection.title, "2 secrets selected");
    EXPECT_EQ(selection.environmentsTitle, "Environment for selected secrets");
    // The typed text is split at commas and trimmed, the empty piece after the last comma is
    // dropped and the rest is sorted: " staging, prod ," becomes prod, staging.
    model_.setSelectedRowsEnvironments(" staging, prod ,");
    EXPECT_EQ(wizard_->plan->envFiles[0].reviewItems[0].environmentOverride,
              (std::vector<std::string>{"prod", "staging"}));
    EXPECT_TRUE(model_.content()->selection.useFileEnvironmentEnabled);
    model_.setSelectedRowsIncluded(false);
    for (const auto& item : wizard_->plan->envFiles[0].reviewItems) {
        EXPECT_EQ(item.action, WorkspaceSetupSecretAction::skip) << item.key;
    }
    EXPECT_EQ(model_.selectedRowIDs().size(), 2u) << "the selection stays";
    model_.useFileEnvironmentForSelectedRows();
    // The override is gone altogether, not an empty list, so the secret follows its file again.
    EXPECT_FALSE(wizard_->plan->envFiles[0].reviewItems[0].environmentOverride);

    // One row alone shows its key and what the vault holds.
    model_.setSelectedRows({1});
    selection = model_.content()->selection;
    EXPECT_EQ(selection.title, "DB_PASSWORD");
    EXPECT_TRUE(selection.titleIsKey);
    EXPECT_NE(selection.details.find("Existing item: DB_PASSWORD (Default environment)."), std::string::npos)
        << selection.details;
}

// Each managed file's environment picker offers the vault's environments
// in the workspace folder, then those the files mention, each once and
// never the catch-all; a choice becomes the file's own, "All" the Default.
TEST_F(WorkspaceSetupSheetModelTest, AFilesEnvironmentPickerOffersTheVaultsAndTheFilesEnvironments) {
    // The item's environments carry "All" beside "Production" to show that the catch-all is not
    // offered. The next item lies in another folder, so its environment must not appear.
    index_.addItem(WorkspaceQuorvelReference::ItemType::apiKey, platform::Uuid::random(), "OTHER",
                   std::string("Workspaces/shop"), {"Production", "All"}, true);
    index_.addItem(WorkspaceQuorvelReference::ItemType::apiKey, platform::Uuid::random(), "ELSEWHERE",
                   std::string("Clients/acme"), {"acme-only"}, true);
    wizard_->plan->envFiles[1].suggestedEnvironment = "local";
    // Differs from the vault's "Production" by case alone. It counts as the same environment, and
    // the vault's spelling is the one offered.
    wizard_->plan->envFiles[0].reviewItems[0].environmentOverride = std::vector<std::string>{"production"};
    auto content = model_.content();
    ASSERT_TRUE(content);
    EXPECT_EQ(content->offeredEnvironments, (std::vector<std::string>{"Production", "local"}));
    EXPECT_EQ(content->envFiles[0].environments, std::vector<std::string>{});

    // The choice is stored sorted, whatever order it came in. "staging" is then offered too,
    // though no vault item has it, ahead of the second file's "local".
    model_.setFileEnvironments(0, {"staging", "Production"});
    EXPECT_EQ(wizard_->plan->envFiles[0].selectedEnvironments,
              (std::optional<std::vector<std::string>>{{"Production", "staging"}}));
    content = model_.content();
    EXPECT_EQ(content->envFiles[0].environments, (std::vector<std::string>{"Production", "staging"}));
    EXPECT_EQ(content->offeredEnvironments, (std::vector<std::string>{"Production", "staging", "local"}));
    // "All" outweighs the other name in the list. What is stored is a present but empty list,
    // which differs from nullopt, the state in which nothing was chosen for the file.
    model_.setFileEnvironments(0, {"staging", "All"});
    EXPECT_EQ(wizard_->plan->envFiles[0].selectedEnvironments,
              (std::optional<std::vector<std::string>>{std::vector<std::string>{}}));
}

// The flags are set on the wizard directly, and each is cleared before the next, so that a frame
// shows one state at a time.
TEST_F(WorkspaceSetupSheetModelTest, TheFrameFollowsEveryStateOfTheWizard) {
    wizard_->isLoading = true;
    auto frame = model_.content()->frame;
    EXPECT_TRUE(frame.busy);
    EXPECT_EQ(frame.message,
              "Building preview\nScanning env files and agent rule options without writing changes.");
    EXPECT_FALSE(frame.secondary->enabled);
    EXPECT_FALSE(model_.content()->reviewing);

    wizard_->isLoading = false;
    wizard_->isApplying = true;
    frame = model_.content()->frame;
    EXPECT_FALSE(frame.cancel.enabled);
    EXPECT_FALSE(model_.canClose());

    wizard_->isApplying = false;
    wizard_->didApply = true;
    wizard_->resultOutput = "Manual steps:\nrun it";
    frame = model_.content()->frame;
    EXPECT_EQ(frame.cancel.title, "Done");
    EXPECT_FALSE(frame.primary.visible);
    EXPECT_EQ(frame.message, "Manual steps:\nrun it");
    EXPECT_TRUE(model_.canClose());

    // Another folder typed after the preview asks for a new one.
    wizard_->didApply = false;
    // The new name makes the plan out of date. The editor's Done is then disabled and the way on
    // is Update preview, which would bring the plan in line with the name.
    model_.toggleFolderEditor();
    model_.setFolderName("shop2");
    const auto content = model_.content();
    EXPECT_TRUE(content->folder.needsRefresh);
    EXPECT_EQ(content->folder.changeTitle, "Done");
    EXPECT_FALSE(content->folder.changeEnabled);
    EXPECT_TRUE(content->folder.updatePreviewEnabled);

    // The mode is kept in the wizard and in its plan, and both are changed so that they agree. The
    // caption gives the plan's folder although "shop2" was typed.
    wizard_->mode = WorkspaceSetupWizardMode::update;
    wizard_->plan->mode = WorkspaceSetupWizardMode::update;
    EXPECT_EQ(model_.content()->frame.title, "Update project setup");
    EXPECT_EQ(model_.content()->folder.caption, "Vault folder: Workspaces/shop");
}

TEST(WorkspaceWizardFrame, ASheetTakesTheScreensHeightLessItsMarginWithinItsBounds) {
    // The margin is 96: 600 - 96 = 504. For 300 the result, 204, is raised to the minimum of 360;
    // for 2000 the result, 1904, is cut to the maximum of 720. An unknown screen gets the maximum.
    for (const auto& [screen, height] : std::vector<std::pair<std::optional<int>, int>>{
             {600, 504}, {300, 360}, {2000, 720}, {std::nullopt, 720}}) {
        EXPECT_EQ(workspaceWizardSheetHeight(screen), height) << screen.value_or(-1);
    }
}

} // namespace quorvel::WorkspaceSetupSheetModelTests_tests
