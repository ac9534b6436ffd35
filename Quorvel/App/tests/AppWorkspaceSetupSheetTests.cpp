/*
 * Drives the workspace setup and reset sheets through their own widgets and checks both what they
 * show and what they write back to the state behind them. The setup fixture runs the command-line
 * tool on a throwaway project, feeds its output to the flow functions and hands the resulting
 * wizard state to a sheet by reference. A click therefore shows up in that state, while a test
 * that changes the state itself has to call render() before looking at the sheet. Two tests open
 * the whole wizard instead and pump the Qt event loop until its callbacks arrive. The reset tests
 * supply the tool's text by hand, so they run no command. Several tests also save a picture of the
 * sheet along the way.
 */
#include "Quorvel/App/AppWorkspaceResetWizard.hpp"
#include "Quorvel/App/AppWorkspaceSetupSheet.hpp"
#include "Quorvel/App/AppWorkspaceSetupWizard.hpp"

#include "KeysteadUI/Kit/Widgets/KitServices.hpp"

#include "Platform/Files/Paths.hpp"

#include "Quorvel/App/tests/SheetTestSupport.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace quorvel::AppWorkspaceSetupSheetTests_tests {

namespace fs = std::filesystem;
namespace flow = WorkspaceSetupFlow;

// Builds a new project folder for each call. The process id keeps parallel test processes apart
// and the counter keeps calls within one process apart. The last path component is the same each
// time because tests expect the suggested folder "Workspaces/shop" and the editable name "shop".
fs::path freshProject() {
    static std::atomic<int> counter{0};
    // The temporary directory is resolved to its canonical form first, so symbolic links in it do
    // not end up in the root path the tests pass on.
    const fs::path root =
        fs::canonical(platform::paths::temporaryDirectory()) /
        ("quorvel-setup-sheet-" + std::to_string(::getpid()) + "-" + std::to_string(counter++)) / "shop";
    // A process id can be reused, so a folder left by an earlier run is removed before the files
    // are written.
    fs::remove_all(root);
    fs::create_directories(root);
    // Row counts in the tests rest on these files. PORT is not counted as a secret, which leaves
    // four from .env; .env.local adds two, giving the six rows and "6 secrets" expected below.
    std::ofstream(root / ".env") << "PORT=3000\nDATABASE_PASSWORD=s3cret\nSTRIPE_SECRET_KEY=sk_live_1\n"
                                    "GITHUB_TOKEN=ghp_1\nSESSION_SECRET=abc\n";
    // DATABASE_PASSWORD appears here as well as in .env, and that repeat is the one conflict the
    // review must report. OPENAI_API_KEY is found only here.
    std::ofstream(root / ".env.local") << "DATABASE_PASSWORD=local-db\nOPENAI_API_KEY=sk-local\n";
    // The example file must stay out of the plan: the tests expect two env files, not three.
    std::ofstream(root / ".env.example") << "DATABASE_PASSWORD=\n";
    return root;
}

// Gives each test a shown sheet over a plan already loaded from the tool, with an empty vault
// index. The host callbacks for refresh and apply only count, so clicking those buttons neither
// rebuilds the preview nor writes a setup, and the state stays as the test left it.
class WorkspaceSetupSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::sheetApplication();
        root_ = freshProject();
        wizard_ = flow::opened(root_, WorkspaceSetupWizardMode::initWorkspace);
        // previewCompleted changes the wizard and also needs the request that its result answers,
        // so the request is copied before the wizard moves on.
        const auto request = *wizard_;
        std::vector<std::string> arguments{"workspace"};
        const auto words = flow::setupPlanArguments(request, std::string("vsCode"));
        arguments.insert(arguments.end(), words.begin(), words.end());
        // The tool runs synchronously here, so the plan is in place before the sheet is built and
        // the tests need no waiting for it. A failed run stops at the assertion below, with the
        // tool's error in the message.
        const auto preview = WorkspaceCommandRunner::runSynchronously(
            QUORVEL_TOOL, arguments, root_,
            WorkspaceCommandRunner::processEnvironment(WorkspaceChildEnvironment::currentProcessEnvironment(),
                                                       std::getenv("HOME")));
        ASSERT_TRUE(preview.succeeded()) << preview.errorDescription();
        flow::previewCompleted(wizard_, request, preview, &index_, std::string("vsCode"));
        ASSERT_TRUE(wizard_ && wizard_->plan);
        sheet_ = std::make_unique<WorkspaceSetupSheet>(
            WorkspaceSetupSheet::Host{[this]() -> WorkspaceSetupReview::Wizard& { return wizard_; },
                                      [this] { return &index_; }, [this] { ++refreshes_; },
                                      [this] { ++applies_; }},
            nullptr);
        sheet_->resize(1100, 640);
        sheet_->show();
    }

    // Saves a picture of the sheet after letting pending layout and paint events run. A fatal
    // assertion in a helper returns only from the helper, so callers wrap this in
    // ASSERT_NO_FATAL_FAILURE to stop the test too.
    void shoot(const std::string& name) {
        QApplication::processEvents();
        ASSERT_TRUE(sheet_->grab().save(QString::fromStdString(testing::sheetPicturePath(name).string())));
    }

    fs::path root_;
    WorkspaceVaultReferenceIndex index_;
    WorkspaceSetupReview::Wizard wizard_;
    // Declared after index_ and wizard_ so that it is destroyed before them; the sheet's callbacks
    // refer to both.
    std::unique_ptr<WorkspaceSetupSheet> sheet_;
    int refreshes_ = 0;
    int applies_ = 0;
};

// Follows one review from blocked to applied: the conflict disables Apply, leaving .env.local out
// clears it, and skipping a row changes the plan and the summary. The steps build on each other,
// so the counts depend on their order.
TEST_F(WorkspaceSetupSheetTest, ReviewsThePlanBlocksConflictsAndEditsThroughThePlan) {
    EXPECT_EQ(sheet_->table()->rowCount(), 6);
    EXPECT_EQ(sheet_->windowTitle(), "Set up a project");
    EXPECT_TRUE(sheet_->conflicts()->isVisibleTo(sheet_.get()));
    EXPECT_TRUE(sheet_->conflicts()->text().startsWith("1 variable is defined in more than one env file: "
                                                       "DATABASE_PASSWORD."));
    EXPECT_FALSE(sheet_->applyButton()->isEnabled());
    EXPECT_EQ(
        sheet_->summary()->text(),
        QString::fromUtf8("2 env files, 6 secrets, 0 agent integrations \u00B7 Resolve 1 conflict to apply"));
    EXPECT_EQ(sheet_->table()->item(0, 4)->text(), "Conflict");
    ASSERT_TRUE(sheet_->showConflicts()->isVisibleTo(sheet_.get()));
    EXPECT_FALSE(sheet_->outsideNotice()->isVisibleTo(sheet_.get())) << "the conflict has rows in the table";
    sheet_->whyAndHow()->click();
    EXPECT_TRUE(sheet_->conflictAdvice()->text().contains(QString::fromUtf8(
        "DATABASE_PASSWORD \u00B7 .env, .env.local\nBoth rows would store the same vault item, so setup "
        "would fail after approval.")))
        << sheet_->conflictAdvice()->text().toStdString();
    ASSERT_NO_FATAL_FAILURE(shoot("workspace-setup-review-conflict.png"));
    // Neither DATABASE_PASSWORD row matches this search. Showing the conflicts must therefore
    // clear it as well as set the filter, or the two conflicting rows would stay hidden.
    wizard_->secretSearch = "token";
    sheet_->showConflicts()->click();
    EXPECT_EQ(wizard_->secretFilter, WorkspaceSetupSecretFilter::needsAttention);
    EXPECT_EQ(wizard_->secretSearch, "");
    EXPECT_EQ(sheet_->table()->rowCount(), 2);
    // Row numbers refer to the filtered table. Going back to the first filter makes row 1 line up
    // with reviewItems[1] again for the edit below.
    sheet_->filterButtons()[0]->click();

    // Managing only .env resolves it.
    ASSERT_EQ(sheet_->envFileBoxes().size(), 2u);
    // With .env.local left out, DATABASE_PASSWORD is defined once among the managed files, so the
    // conflict is gone and four secrets remain.
    sheet_->envFileBoxes()[1]->click();
    EXPECT_FALSE(wizard_->plan->envFiles[1].selected);
    EXPECT_FALSE(sheet_->conflicts()->isVisibleTo(sheet_.get()));
    EXPECT_TRUE(sheet_->applyButton()->isEnabled());
    EXPECT_EQ(sheet_->applyButton()->text(), "Apply setup");

    // Unchecking a row skips it in the plan.
    sheet_->table()->item(1, 0)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(wizard_->plan->envFiles[0].reviewItems[1].action, WorkspaceSetupSecretAction::skip);
    EXPECT_EQ(sheet_->summary()->text(), "1 env file, 3 secrets, 0 agent integrations");
    sheet_->filterButtons()[4]->click();
    EXPECT_EQ(wizard_->secretFilter, WorkspaceSetupSecretFilter::skipped);
    EXPECT_EQ(sheet_->table()->rowCount(), 1);
    EXPECT_EQ(sheet_->filterButtons()[4]->text(), "Skipped 1");
    sheet_->filterButtons()[0]->click();
    ASSERT_NO_FATAL_FAILURE(shoot("workspace-setup-review.png"));
    sheet_->applyButton()->click();
    sheet_->refreshButton()->click();
    EXPECT_EQ(applies_, 1);
    EXPECT_EQ(refreshes_, 1);

    // An apply in flight keeps the sheet open.
    wizard_->isApplying = true;
    sheet_->render();
    sheet_->reject();
    EXPECT_TRUE(sheet_->isVisible());
    EXPECT_FALSE(sheet_->applyButton()->isEnabled());
    ASSERT_NO_FATAL_FAILURE(shoot("workspace-setup-applying.png"));
}

TEST_F(WorkspaceSetupSheetTest, SelectedRowsAreSkippedAndGivenEnvironmentsTogether) {
    // Leaving out .env.local removes the conflict and so enables Apply. The Return key check
    // further down needs that: with Apply disabled, applies_ would stay at 0 whatever the key did.
    sheet_->envFileBoxes()[1]->click();
    EXPECT_FALSE(sheet_->selectionEditor()->isVisibleTo(sheet_.get()));
    auto* table = sheet_->table();
    table->selectionModel()->select(table->model()->index(1, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    table->selectionModel()->select(table->model()->index(2, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_TRUE(sheet_->selectionEditor()->isVisibleTo(sheet_.get()));
    EXPECT_EQ(sheet_->selectionTitle()->text(), "2 secrets selected");
    // Both rows are already included and neither has environments of its own, so there is nothing
    // for these two buttons to change. Each becomes enabled once an edit gives it something to
    // undo.
    EXPECT_FALSE(sheet_->includeSelected()->isEnabled());
    EXPECT_FALSE(sheet_->useFileEnvironment()->isEnabled());

    // Tags for both at once, typed and finished with Return, which applies
    // nothing; then both skipped; the selection stays.
    ASSERT_TRUE(sheet_->applyButton()->isEnabled());
    sheet_->selectedEnvironments()->setFocus();
    sheet_->selectedEnvironments()->setText("staging, prod");
    // Return in a dialog can press its default button, which is the risk tested here. sendEvent
    // delivers the event before returning and does not take ownership, so an event on the stack is
    // fine.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(sheet_->selectedEnvironments(), &press);
    EXPECT_EQ(applies_, 0);
    // The plan is replaced by each edit: read it afresh.
    const auto items = [this] { return wizard_->plan->envFiles[0].reviewItems; };
    EXPECT_TRUE(sheet_->useFileEnvironment()->isEnabled());
    ASSERT_NO_FATAL_FAILURE(shoot("workspace-setup-selection.png"));
    sheet_->skipSelected()->click();
    EXPECT_EQ(items()[1].action, WorkspaceSetupSecretAction::skip);
    EXPECT_EQ(items()[2].action, WorkspaceSetupSecretAction::skip);
    EXPECT_NE(items()[0].action, WorkspaceSetupSecretAction::skip);
    // The edit must not drop the selection, since the buttons pressed next act on the same two
    // rows.
    EXPECT_EQ(table->selectionModel()->selectedRows().size(), 2);
    EXPECT_TRUE(sheet_->includeSelected()->isEnabled());
    sheet_->useFileEnvironment()->click();
    // Going back to the file's environment removes what was typed for both rows, so the button has
    // nothing left to do.
    EXPECT_FALSE(sheet_->useFileEnvironment()->isEnabled());

    // One row alone shows its key and what was detected.
    table->clearSelection();
    table->selectionModel()->select(table->model()->index(0, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(sheet_->selectionTitle()->text(), QString::fromStdString(items()[0].key));
    EXPECT_EQ(sheet_->selectedEnvironments()->text(), "");
}

// Separates changes that make the preview stale from those that only narrow the table. A new
// folder name or the choice of all values needs another preview, while the file filter works on
// the plan already held.
TEST_F(WorkspaceSetupSheetTest, TheFolderEditorFileFiltersAndAllValuesAskForANewPreview) {
    ASSERT_TRUE(sheet_->changeFolder()->isVisibleTo(sheet_.get()));
    EXPECT_EQ(sheet_->changeFolder()->text(), QString::fromUtf8("Change…"));
    EXPECT_FALSE(sheet_->folderName()->isVisibleTo(sheet_.get()));
    sheet_->changeFolder()->click();
    ASSERT_TRUE(sheet_->folderName()->isVisibleTo(sheet_.get()));
    EXPECT_EQ(sheet_->folderName()->text(), "shop");
    // The name still matches the preview, so there is nothing to update yet.
    EXPECT_FALSE(sheet_->updatePreview()->isEnabled());
    sheet_->folderName()->setFocus();
    // Moves the cursor to the end without selecting, so the insert turns "shop" into "shop2"
    // instead of replacing it. The editor holds only the last component; "Workspaces/" is kept in
    // front of it in the state.
    sheet_->folderName()->end(false);
    sheet_->folderName()->insert("2");
    EXPECT_EQ(wizard_->quorvelFolder, "Workspaces/shop2");
    EXPECT_TRUE(sheet_->previewNeedsRefresh()->isVisibleTo(sheet_.get()));
    EXPECT_TRUE(sheet_->updatePreview()->isEnabled());
    EXPECT_EQ(sheet_->changeFolder()->text(), "Done");
    EXPECT_FALSE(sheet_->changeFolder()->isEnabled()) << "no closing the editor over a stale preview";
    ASSERT_NO_FATAL_FAILURE(shoot("workspace-setup-folder-editor.png"));
    sheet_->updatePreview()->click();
    EXPECT_EQ(refreshes_, 1);
    // The refresh callback only counted, so the plan still belongs to "shop". Deleting the "2"
    // makes the name match that plan again, and the stale notice goes without a new preview.
    sheet_->folderName()->backspace();
    EXPECT_FALSE(sheet_->previewNeedsRefresh()->isVisibleTo(sheet_.get()));
    EXPECT_TRUE(sheet_->changeFolder()->isEnabled());

    // Only .env.local's secrets, then every file's again.
    ASSERT_EQ(sheet_->envFileFilters().size(), 2u);
    // The same button switches the filter on and off: the first click leaves the two rows of
    // .env.local, the second clears the optional and brings back all six.
    sheet_->envFileFilters()[1]->click();
    EXPECT_EQ(wizard_->secretFileFilter, ".env.local");
    EXPECT_EQ(sheet_->table()->rowCount(), 2);
    EXPECT_EQ(sheet_->envFileFilters()[1]->toolTip(), "Show secrets from every env file");
    sheet_->envFileFilters()[1]->click();
    EXPECT_FALSE(wizard_->secretFileFilter);
    EXPECT_EQ(sheet_->table()->rowCount(), 6);

    sheet_->includeAllValues()->click();
    EXPECT_TRUE(wizard_->includesAllValues);
    // One refresh came from the update button above and the second from this choice, which asks
    // for a preview by itself.
    EXPECT_EQ(refreshes_, 2);
}

// A detected secret's type cell is the "Save as" picker: it names itself
// for assistive technology, offers Password and API Key with the current
// one checked, and a choice back to the detected type keeps no override.
TEST_F(WorkspaceSetupSheetTest, ADetectedSecretsTypeCellPicksItsVaultType) {
    auto* table = sheet_->table();
    int found = -1;
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->item(row, 1)->text().startsWith("STRIPE_SECRET_KEY")) {
            found = row;
        }
    }
    ASSERT_GE(found, 0);
    // Looks the secret up again on each call. An edit can replace the plan, so a pointer kept from
    // before a menu choice could dangle.
    const auto secret = [&]() -> const WorkspaceSetupPlanSecret* {
        for (const auto& file : wizard_->plan->envFiles) {
            for (const auto& item : file.reviewItems) {
                if (item.key == "STRIPE_SECRET_KEY") {
                    return &item;
                }
            }
        }
        return nullptr;
    };
    ASSERT_NE(secret(), nullptr);
    ASSERT_TRUE(secret()->category);
    // Copied by value because it is compared again after the plan has been edited.
    const auto detected = *secret()->category;
    // Takes whichever type was not detected, so the test holds for either result. If API Key was
    // detected, the first choice is Password, and the second choice goes back to API Key.
    const auto other =
        detected == VaultImportCategory::apiKey ? VaultImportCategory::password : VaultImportCategory::apiKey;
    const auto title = [](VaultImportCategory category) {
        return QString(category == VaultImportCategory::apiKey ? "API Key" : "Password");
    };
    EXPECT_EQ(table->item(found, 3)->data(Qt::AccessibleTextRole).toString(),
              "Vault type for STRIPE_SECRET_KEY");
    EXPECT_EQ(table->item(found, 3)->text(), title(detected) + QString::fromUtf8(" \u25BE"));

    // Opens a fresh menu for the cell, checks its two entries in order and triggers the one with
    // the wanted title. The assertions return only from this lambda, so the checks after each call
    // are what show that the choice took effect.
    const auto choose = [&](VaultImportCategory category) {
        const auto menu = sheet_->cellMenu(found, 3);
        ASSERT_NE(menu, nullptr);
        const auto entries = menu->actions();
        ASSERT_EQ(entries.size(), 2);
        EXPECT_EQ(entries[0]->text(), "Password");
        EXPECT_EQ(entries[1]->text(), "API Key");
        for (auto* entry : entries) {
            if (entry->text() == title(category)) {
                entry->trigger();
            }
        }
    };
    choose(other);
    ASSERT_NE(secret(), nullptr);
    EXPECT_EQ(secret()->categoryOverride, other);
    EXPECT_EQ(table->item(found, 3)->text(), title(other) + QString::fromUtf8(" \u25BE"));
    // The entries are in the order Password, API Key, so API Key is at index 1 and Password at
    // index 0.
    EXPECT_TRUE(
        sheet_->cellMenu(found, 3)->actions()[other == VaultImportCategory::apiKey ? 1 : 0]->isChecked());
    choose(detected);
    EXPECT_FALSE(secret()->categoryOverride) << "the detected type needs no override";

    // A cell without a picker offers no menu.
    EXPECT_EQ(sheet_->cellMenu(found, 2), nullptr);
    // A row outside the table gives no menu either, instead of reaching for a missing item.
    EXPECT_EQ(sheet_->cellMenu(-1, 3), nullptr);
}

// A key the vault already holds offers its action menu, and names it for
// assistive technology.
TEST_F(WorkspaceSetupSheetTest, AKeyTheVaultHoldsNamesItsActionMenu) {
    // The entry has the secret's name and sits in the plan's own folder, so it counts as the item
    // this plan would create. The index was empty when the plan was loaded; the sheet asks for it
    // through its callback, hence the render that follows.
    index_.addItem(WorkspaceQuorvelReference::ItemType::apiKey, platform::Uuid::random(), "GITHUB_TOKEN",
                   wizard_->plan->workspace.quorvelFolder, {}, true);
    sheet_->render();
    QApplication::processEvents();
    auto* table = sheet_->table();
    int found = -1;
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->item(row, 1)->text().startsWith("GITHUB_TOKEN")) {
            found = row;
        }
    }
    ASSERT_GE(found, 0);
    EXPECT_EQ(table->item(found, 5)->data(Qt::AccessibleTextRole).toString(), "Action for GITHUB_TOKEN");
    for (int row = 0; row < table->rowCount(); ++row) {
        if (row != found) {
            EXPECT_TRUE(table->item(row, 5)->data(Qt::AccessibleTextRole).isNull())
                << "a key the vault lacks has no menu to name";
        }
    }
}

// Tells two kinds of empty apart. A search without matches keeps the table up beside the message,
// while a plan without env files hides the table and explains that there is nothing to migrate.
TEST_F(WorkspaceSetupSheetTest, AnEmptyTableSaysWhy) {
    EXPECT_FALSE(sheet_->secretsEmpty()->isVisibleTo(sheet_.get()));
    wizard_->secretSearch = "NO_SUCH_KEY";
    sheet_->render();
    EXPECT_EQ(sheet_->secretsEmpty()->text(), "No secrets match this filter.");
    EXPECT_TRUE(sheet_->table()->isVisibleTo(sheet_.get()));
    // The search is cleared first, so that the message checked next comes from the missing env
    // files and not from the filter.
    wizard_->secretSearch.clear();
    wizard_->plan->envFiles.clear();
    sheet_->render();
    EXPECT_FALSE(sheet_->table()->isVisibleTo(sheet_.get()));
    EXPECT_TRUE(sheet_->secretsEmpty()->text().startsWith(
        "No env files were found, so there are no secrets to migrate right now."));
    EXPECT_TRUE(sheet_->secretsEmpty()->text().endsWith("Workspace folder: Workspaces/shop"));
    ASSERT_NO_FATAL_FAILURE(shoot("workspace-setup-no-env-files.png"));
}

TEST_F(WorkspaceSetupSheetTest, ShowsLoadingAndFailuresAsPlainText) {
    // The plan is still present here, so this also checks that loading takes over the message
    // while an earlier plan exists.
    wizard_->isLoading = true;
    sheet_->render();
    EXPECT_TRUE(sheet_->message()->text().startsWith("Building preview"));
    EXPECT_FALSE(sheet_->refreshButton()->isEnabled());
    ASSERT_NO_FATAL_FAILURE(shoot("workspace-setup-loading.png"));

    wizard_->isLoading = false;
    wizard_->plan.reset();
    // The markup in the text is deliberate. A QLabel left to detect the format could render it as
    // rich text; with PlainText the tool's output is shown letter for letter.
    wizard_->errorMessage = "Workspace preview failed\n<b>quorvel</b>: could not read .env\nTry again.";
    sheet_->render();
    EXPECT_EQ(sheet_->message()->textFormat(), Qt::PlainText);
    EXPECT_EQ(sheet_->table()->rowCount(), 0);
    ASSERT_NO_FATAL_FAILURE(shoot("workspace-setup-preview-failed.png"));
}

// The wizard runs the tool off the main thread and takes its result on it.
// Here it finds no tool, whatever the machine has installed, so the preview
// fails, and says so in the sheet and in the Workspace Center's status line.
TEST(AppWorkspaceSetupWizard, APreviewThatCannotRunIsReportedInTheSheetAndTheCenter) {
    testing::sheetApplication();
    // Work posted to this executor runs when the Qt event loop does, through the driver. Nothing
    // comes back to the main thread until the test processes events, which is why the sheet can
    // still be seen building its preview after open().
    platform::MainExecutor executor;
    QtMainExecutorDriver driver(executor);
    QWidget window;
    window.show();
    const fs::path root = freshProject();
    std::vector<std::optional<std::string>> reported;
    AppWorkspaceSetupWizard::Dependencies dependencies{
        executor, [] { return std::shared_ptr<const WorkspaceVaultReferenceIndex>(); },
        [] { return std::nullopt; },
        [&](std::optional<std::string> status, bool) { reported.push_back(std::move(status)); }, &window};
    dependencies.locateTool = [] { return std::optional<fs::path>(); };
    auto wizard = AppWorkspaceSetupWizard::open(root, WorkspaceSetupWizardMode::initWorkspace, dependencies);
    ASSERT_TRUE(wizard->sheet());
    EXPECT_TRUE(wizard->sheet()->message()->text().startsWith("Building preview"));
    // The wait ends at the first report or after 20 seconds. If no report comes, the size check
    // after the loop fails instead of the test hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (reported.empty() && std::chrono::steady_clock::now() < deadline) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], "Workspace preview failed.");
    EXPECT_TRUE(wizard->sheet()->message()->text().startsWith("Workspace preview failed\n"))
        << wizard->sheet()->message()->text().toStdString();
    // A failed preview does not close the wizard: the user can read the message, and it takes
    // reject() to end it.
    EXPECT_TRUE(wizard->isOpen());
    wizard->sheet()->reject();
    QApplication::processEvents();
    EXPECT_FALSE(wizard->isOpen());
}

// Opened on a freshly converted folder and closed without applying: the
// folder is offered back once the sheet has gone, and not while it is up.
TEST(AppWorkspaceSetupWizard, AConvertedSetupClosedUnappliedOffersTheFolderBack) {
    testing::sheetApplication();
    platform::MainExecutor executor;
    QtMainExecutorDriver driver(executor);
    const fs::path root = freshProject();
    // This pair must come back unchanged in the offer, so the test keeps it for the comparison at
    // the end.
    const WorkspaceConversionRevert converted{"Clients/Acme", "Workspaces/Acme"};
    std::vector<WorkspaceConversionRevert> offered;
    auto wizard = AppWorkspaceSetupWizard::openAfterConversion(
        root, converted,
        {executor, [] { return std::shared_ptr<const WorkspaceVaultReferenceIndex>(); },
         [] { return std::nullopt; }, [](std::optional<std::string>, bool) {}, nullptr,
         [&](const WorkspaceConversionRevert& revert) { offered.push_back(revert); }});
    ASSERT_TRUE(wizard->sheet());
    wizard->sheet()->reject();
    EXPECT_FALSE(wizard->isOpen());
    // No events have been processed since reject(), so an offer here would have been made from
    // inside the close itself. The loop below lets the deferred offer run.
    EXPECT_TRUE(offered.empty()) << "asked only once the closing sheet is off the screen";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (offered.empty() && std::chrono::steady_clock::now() < deadline) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(offered, (std::vector<WorkspaceConversionRevert>{converted}));
}

// Takes one reset from preview to result. The orphaned files in the preview hold Confirm back
// until the box is ticked, and a result that still mentions references left behind must not look
// like a clean finish.
TEST(WorkspaceResetSheet, ShowsTheSectionsAndWantsTheUsersWordForUnusableFiles) {
    testing::sheetApplication();
    namespace reset = WorkspaceResetFlow;
    // Without a second argument this is a plain reset; a path there selects delete mode, as in the
    // next test.
    reset::Wizard wizard = reset::opened("/home/u/shop", std::nullopt);
    reset::View view;
    const auto request = *wizard;
    // The sections are parsed out of the tool's plain text, so the headings and the "- " rows in
    // this string matter. It yields three cards, and the orphan section is what calls for the
    // acknowledgement.
    reset::previewCompleted(
        wizard, request,
        {std::string(
             "Remove workspace config: /home/u/shop/.quorvel/workspace.json\nManaged env files:\n- .env\n"
             "- .env.local\nEnv file restore:\n- .env: restore from Quorvel scrape backup\n"
             "- .env.local: restore unavailable\nOrphaned env files:\n.env.local would keep unusable "
             "quorvel:// references: no backup holds their values.\n"),
         std::nullopt,
         {}});
    int confirms = 0;
    // The wizard holds the flow's state and the view holds what the user did in the sheet, such as
    // the tick and the opened sections. Both are passed by reference so the test can read them
    // after a click.
    WorkspaceResetSheet sheet({[&]() -> reset::Wizard& { return wizard; },
                               [&]() -> reset::View& { return view; }, [] {}, [&] { ++confirms; }},
                              nullptr);
    sheet.show();
    ASSERT_EQ(sheet.sectionCards().size(), 3u);
    EXPECT_EQ(sheet.windowTitle().toStdString(), reset::title(*wizard));
    EXPECT_TRUE(sheet.sectionCards()[2]->text().contains("Reset will cannot restore every env value"));
    EXPECT_FALSE(sheet.confirmButton()->isEnabled());
    QApplication::processEvents();
    ASSERT_TRUE(sheet.grab().save(
        QString::fromStdString(testing::sheetPicturePath("workspace-reset-preview.png").string())));
    sheet.acknowledgement()->click();
    EXPECT_TRUE(view.orphanAcknowledged);
    EXPECT_TRUE(sheet.confirmButton()->isEnabled());
    EXPECT_EQ(sheet.confirmButton()->text(), "Confirm reset");
    sheet.confirmButton()->click();
    EXPECT_EQ(confirms, 1);

    // A reset that left references behind keeps the sheet open with Done.
    const auto running = reset::confirm(wizard, view);
    reset::resetCompleted(
        wizard, *running,
        {std::string(".env.local has no backup and still hold quorvel:// references after reset.\n"),
         std::nullopt,
         {}});
    sheet.render();
    QApplication::processEvents();
    EXPECT_FALSE(sheet.confirmButton()->isVisible());
    EXPECT_TRUE(sheet.message()->text().startsWith("Reset finished, but some .env files"));
    ASSERT_TRUE(sheet.grab().save(
        QString::fromStdString(testing::sheetPicturePath("workspace-reset-result.png").string())));
}

// Delete mode says what follows the reset; a long section shows its first
// five rows until asked, and the raw text only when asked.
TEST(WorkspaceResetSheet, DeleteModeLongSectionsAndTheRawPreviewOpenOnRequest) {
    testing::sheetApplication();
    namespace reset = WorkspaceResetFlow;
    reset::Wizard wizard = reset::opened("/home/u/shop", std::string("/home/u/shop"));
    reset::View view;
    const auto request = *wizard;
    std::string preview = "Managed env files:\n";
    // Six files is one more than a folded section shows. The first five are visible, so the toggle
    // says "Show 1 more", and .env.prod, being last, is the hidden one.
    for (const char* file : {".env", ".env.local", ".env.test", ".env.ci", ".env.staging", ".env.prod"}) {
        preview += std::string("- ") + file + "\n";
    }
    reset::previewCompleted(wizard, request, {preview, std::nullopt, {}});
    WorkspaceResetSheet sheet(
        {[&]() -> reset::Wizard& { return wizard; }, [&]() -> reset::View& { return view; }, [] {}, [] {}},
        nullptr);
    sheet.show();
    QApplication::processEvents();
    EXPECT_TRUE(sheet.hint()->isVisible());
    EXPECT_EQ(sheet.hint()->text(),
              "Deleting resets the setup below, then removes the workspace from Workspace Center.");
    EXPECT_EQ(sheet.confirmButton()->text(), "Confirm delete");
    EXPECT_FALSE(sheet.busy()->isVisible()) << "nothing runs once the preview is in";
    ASSERT_EQ(sheet.sectionToggles().size(), 1u);
    EXPECT_EQ(sheet.sectionToggles()[0]->text(), "Show 1 more");
    EXPECT_FALSE(sheet.sectionCards()[0]->text().contains(".env.prod"));
    EXPECT_FALSE(sheet.rawPreview()->isVisible());
    ASSERT_TRUE(sheet.grab().save(
        QString::fromStdString(testing::sheetPicturePath("workspace-delete-preview.png").string())));

    sheet.sectionToggles()[0]->click();
    QApplication::processEvents();
    EXPECT_TRUE(sheet.sectionCards()[0]->text().contains(".env.prod"));
    EXPECT_EQ(sheet.sectionToggles()[0]->text(), "Show less");
    sheet.rawPreviewToggle()->click();
    QApplication::processEvents();
    EXPECT_TRUE(view.showsRawPreview);
    EXPECT_TRUE(sheet.rawPreview()->isVisible());
    EXPECT_TRUE(sheet.rawPreview()->text().contains("Managed env files:"));

    // A refresh folds everything again.
    ASSERT_TRUE(reset::prepareRefresh(wizard, view));
    sheet.render();
    EXPECT_TRUE(view.expandedSections.empty());
    EXPECT_FALSE(sheet.rawPreview()->isVisible());
    EXPECT_TRUE(sheet.busy()->isVisible());
}

} // namespace quorvel::AppWorkspaceSetupSheetTests_tests
