/*
 * Drives the project setup sheet through its widgets and checks both what it shows and what it
 * writes back to the wizard. The fixture runs the command line tool on a fresh project for each
 * test, feeds the resulting plan into the wizard, and gives the sheet callbacks that reach the
 * fixture's fields. A click in the sheet then edits the wizard or raises a counter, while a direct
 * change to the wizard needs render() to show. Refresh and apply are counted and not carried out.
 * Rows, files and filter buttons are addressed by position, which ties the checks to the project's
 * contents.
 */
#include "KeysteadUI/VaultImport/Widgets/VaultImportSheets.hpp"
#include "KeysteadUI/WorkspaceCenter/Widgets/WorkspaceSetupSheet.hpp"

#include "KeysteadWorkspace/Flows/WorkspaceSetupFlow.hpp"

#include "TestSupport/Workspace/WizardSheetFixtures.hpp"

#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"

#include "WidgetTestSupport.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>

namespace quorvel::WorkspaceSetupSheetTests_tests {

namespace fs = std::filesystem;
namespace flow = WorkspaceSetupFlow;

using testing::freshSetupSheetProject;

// Holds the state the sheet works on, so a test can read an edit straight from wizard_ or change
// the wizard behind the sheet's back and render again. Starting point for each test: two env files
// with 6 secrets, 2 of them from .env.local, and one key defined in both files.
class WorkspaceSetupSheetTest : public ::testing::Test {
protected:
    // Goes through the same stages as a preview in use: open the wizard, build arguments from it,
    // run the tool, hand the result back, and only then create the sheet. A failed ASSERT in here
    // keeps the test body from running, so the tests may dereference the wizard, its plan and the
    // sheet without checking again.
    void SetUp() override {
        testing::widgetApplication();
        root_ = freshSetupSheetProject();
        wizard_ = flow::opened(root_, WorkspaceSetupWizardMode::initWorkspace);
        // A copy, not a reference: it keeps the request as it stood when the arguments were built,
        // and previewCompleted below takes it beside the live wizard that it updates.
        const auto request = *wizard_;
        std::vector<std::string> arguments{"workspace"};
        // The same "vsCode" value goes into the arguments here and into previewCompleted below;
        // change both together.
        const auto words = flow::setupPlanArguments(request, std::string("vsCode"));
        arguments.insert(arguments.end(), words.begin(), words.end());
        // Blocks until the tool has exited, so the plan is there before any widget exists and no
        // test has to wait for it. The tool runs with the fresh project as its root.
        const auto preview = WorkspaceCommandRunner::runSynchronously(
            QUORVEL_TOOL, arguments, root_,
            WorkspaceCommandRunner::processEnvironment(WorkspaceChildEnvironment::currentProcessEnvironment(),
                                                       std::getenv("HOME")));
        ASSERT_TRUE(preview.succeeded()) << preview.errorDescription();
        flow::previewCompleted(wizard_, request, preview, &index_, std::string("vsCode"));
        // A successful exit alone doesn't prove that the output became a plan, so both levels are
        // checked before the tests rely on them.
        ASSERT_TRUE(wizard_ && wizard_->plan);
        // The callbacks capture the fixture and return references or current values, so the sheet
        // sees later changes to wizard_, index_ and place_. The refresh and apply callbacks do
        // nothing but count: no new preview arrives and no setup runs, whatever a test clicks.
        sheet_ = std::make_unique<WorkspaceSetupSheet>(
            WorkspaceSetupSheet::Host{[this]() -> WorkspaceSetupReview::Wizard& { return wizard_; },
                                      [this] { return &index_; }, [this] { ++refreshes_; },
                                      [this] { ++applies_; }, [this] { return place_; }},
            nullptr);
        sheet_->resize(1100, 640);
        // Shown for real, because one test checks with isVisible() that the sheet stays open, and
        // focus and painting are exercised too.
        sheet_->show();
    }

    // Saves a picture of the sheet once its layout has settled. The ASSERT inside leaves just this
    // helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void shoot(const std::string& name) {
        // A render replaces whole sections: the old ones go and the scroll
        // areas lay the new ones out through posted events, a round each.
        for (int round = 0; round < 3; ++round) {
            // Deferred deletions are sent by name because processEvents() can't be relied on to
            // carry them out; without this, replaced sections could still be in the picture.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QApplication::processEvents();
        }
        ASSERT_TRUE(sheet_->grab().save(QString::fromStdString(testing::picturePath(name).string())));
    }

    // The project folder made for the current test, which also serves as the tool's working root.
    fs::path root_;
    // Stays empty unless a test adds an item, so by default no key of the plan counts as held by
    // the vault.
    WorkspaceVaultReferenceIndex index_;
    WorkspaceSetupReview::Wizard wizard_;
    // Declared after wizard_ and index_, so it is destroyed before the objects its callbacks refer
    // to. Keep that order when adding fields.
    std::unique_ptr<WorkspaceSetupSheet> sheet_;
    int refreshes_ = 0;
    int applies_ = 0;
    // Read through a callback when the sheet asks for it, so a test can change it between two
    // renders of the same sheet.
    StoreClipboardPlace place_ = StoreClipboardPlace::trayIcon;
};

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
    // Reads the palette anew on each call, since the colour follows the state: warning while the
    // conflict blocks setup, secondary once it is gone.
    const auto summaryColour = [&] { return sheet_->summary()->palette().color(QPalette::WindowText); };
    EXPECT_EQ(summaryColour(), KitTheme::current().color(ColorToken::warning));
    EXPECT_EQ(sheet_->table()->item(0, WorkspaceSetupSheetModel::status)->text(), "Conflict");
    QStringList titles;
    for (int column = 0; column < sheet_->table()->columnCount(); ++column) {
        titles << sheet_->table()->horizontalHeaderItem(column)->text();
    }
    EXPECT_EQ(titles, (QStringList{"Include", "Key", "File", "Type", "Environment", "Action", "Status"}));
    ASSERT_TRUE(sheet_->showConflicts()->isVisibleTo(sheet_.get()));
    EXPECT_FALSE(sheet_->outsideNotice()->isVisibleTo(sheet_.get())) << "the conflict has rows in the table";
    sheet_->whyAndHow()->click();
    EXPECT_TRUE(sheet_->conflictAdvice()->text().contains(QString::fromUtf8(
        "DATABASE_PASSWORD \u00B7 .env, .env.local\nBoth rows would store the same vault item, so setup "
        "would fail after approval.")))
        << sheet_->conflictAdvice()->text().toStdString();
    ASSERT_NO_FATAL_FAILURE(shoot("workspace-setup-review-conflict.png"));
    // A search that DATABASE_PASSWORD doesn't match. If the button changed just the filter, this
    // leftover text would hide the very rows it is meant to reveal, so the click has to clear it
    // too.
    wizard_->secretSearch = "token";
    sheet_->showConflicts()->click();
    EXPECT_EQ(wizard_->secretFilter, WorkspaceSetupSecretFilter::needsAttention);
    EXPECT_EQ(wizard_->secretSearch, "");
    // One conflicting key makes two rows, one for .env and one for .env.local.
    EXPECT_EQ(sheet_->table()->rowCount(), 2);
    // Leaves the needsAttention filter, so that the row numbers used further down line up again
    // with the plan's own list of secrets.
    sheet_->filterButtons()[0]->click();

    // Managing only .env resolves it.
    ASSERT_EQ(sheet_->envFileBoxes().size(), 2u);
    // Box 1 belongs to .env.local. With that file unmanaged, DATABASE_PASSWORD has a single
    // definition left, so the conflict vanishes and Apply opens without any edit to the rows.
    sheet_->envFileBoxes()[1]->click();
    EXPECT_FALSE(wizard_->plan->envFiles[1].selected);
    EXPECT_FALSE(sheet_->conflicts()->isVisibleTo(sheet_.get()));
    EXPECT_TRUE(sheet_->applyButton()->isEnabled());
    EXPECT_EQ(sheet_->applyButton()->text(), "Apply setup");
    EXPECT_EQ(summaryColour(), KitTheme::current().color(ColorToken::textSecondary));

    // Unchecking a row skips it in the plan.
    sheet_->table()->item(1, 0)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(wizard_->plan->envFiles[0].reviewItems[1].action, WorkspaceSetupSecretAction::skip);
    // The count follows from both edits: 6 secrets, less the 2 of the unmanaged .env.local, less
    // the one just skipped, leaves 3.
    EXPECT_EQ(sheet_->summary()->text(), "1 env file, 3 secrets, 0 agent integrations");
    sheet_->filterButtons()[4]->click();
    EXPECT_EQ(wizard_->secretFilter, WorkspaceSetupSecretFilter::skipped);
    EXPECT_EQ(sheet_->table()->rowCount(), 1);
    EXPECT_EQ(sheet_->filterButtons()[4]->text(), "Skipped 1");
    sheet_->filterButtons()[0]->click();
    ASSERT_NO_FATAL_FAILURE(shoot("workspace-setup-review.png"));
    // The statuses are drawn in their colours, the skipped key greyed.
    const auto& theme = KitTheme::current();
    auto* table = sheet_->table();
    // Looks for a colour in the pixels of one cell, because a delegate may paint something other
    // than what the item's own data says. A single matching pixel is enough, as text covers little
    // of its cell.
    const auto painted = [&](int row, int column, ColorToken token) {
        const QImage shot = table->viewport()->grab().toImage();
        const QRect cell = table->visualRect(table->model()->index(row, column));
        const QColor wanted = theme.color(token);
        for (int y = cell.top(); y <= cell.bottom(); ++y) {
            for (int x = cell.left(); x <= cell.right(); ++x) {
                // The cell is measured in logical pixels and the image in device pixels, so
                // positions are scaled: on a screen with a ratio of 2, x = 10 reads pixel 20.
                const QColor seen = shot.pixelColor(x * shot.width() / table->viewport()->width(),
                                                    y * shot.height() / table->viewport()->height());
                // The three channel differences are added up, which leaves room for smoothed glyph
                // edges: 7 + 8 + 8 = 23 still matches, 8 + 8 + 8 = 24 doesn't.
                if (std::abs(seen.red() - wanted.red()) + std::abs(seen.green() - wanted.green()) +
                        std::abs(seen.blue() - wanted.blue()) <
                    24) {
                    return true;
                }
            }
        }
        return false;
    };
    EXPECT_EQ(table->item(1, WorkspaceSetupSheetModel::status)->text(), "Skipped");
    EXPECT_EQ(table->item(1, WorkspaceSetupSheetModel::key)->foreground().color(),
              theme.color(ColorToken::textSecondary));
    EXPECT_TRUE(painted(1, WorkspaceSetupSheetModel::status, ColorToken::textTertiary));
    EXPECT_EQ(table->item(0, WorkspaceSetupSheetModel::status)->text(), "New");
    EXPECT_TRUE(painted(0, WorkspaceSetupSheetModel::status, ColorToken::success));
    // Row 0 read "Conflict" at the start of the test, so this proves that the old warning colour
    // went along with the old status.
    EXPECT_FALSE(painted(0, WorkspaceSetupSheetModel::status, ColorToken::warning));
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
    // Takes .env.local out first, which removes the conflict. Apply would otherwise stay disabled
    // and the check on the Return key below would prove nothing.
    sheet_->envFileBoxes()[1]->click();
    EXPECT_FALSE(sheet_->selectionEditor()->isVisibleTo(sheet_.get()));
    auto* table = sheet_->table();
    table->selectionModel()->select(table->model()->index(1, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    table->selectionModel()->select(table->model()->index(2, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_TRUE(sheet_->selectionEditor()->isVisibleTo(sheet_.get()));
    EXPECT_EQ(sheet_->selectionTitle()->text(), "2 secrets selected");
    // Both buttons are offered only when they would change something: the two rows are already
    // included, and neither has an environment of its own yet.
    EXPECT_FALSE(sheet_->includeSelected()->isEnabled());
    EXPECT_FALSE(sheet_->useFileEnvironment()->isEnabled());

    // Tags for both at once, typed and finished with Return, which applies
    // nothing; then both skipped; the selection stays.
    ASSERT_TRUE(sheet_->applyButton()->isEnabled());
    sheet_->selectedEnvironments()->setFocus();
    sheet_->selectedEnvironments()->setText("staging, prod");
    // In a dialog, Return can also reach the default button. Apply is known to be enabled here, so
    // a count of zero means that the field kept the key to itself.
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
    // Each edit refreshes the table, yet the selection has to survive it, or a second action on
    // the same rows would find nothing selected.
    EXPECT_EQ(table->selectionModel()->selectedRows().size(), 2);
    EXPECT_TRUE(sheet_->includeSelected()->isEnabled());
    sheet_->useFileEnvironment()->click();
    EXPECT_FALSE(sheet_->useFileEnvironment()->isEnabled());

    // One row alone shows its key and what was detected.
    table->clearSelection();
    table->selectionModel()->select(table->model()->index(0, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(sheet_->selectionTitle()->text(), QString::fromStdString(items()[0].key));
    // Row 0 was not part of the earlier selection, so the tags typed for rows 1 and 2 must not
    // show up here.
    EXPECT_EQ(sheet_->selectedEnvironments()->text(), "");
}

TEST_F(WorkspaceSetupSheetTest, TheFolderEditorFileFiltersAndAllValuesAskForANewPreview) {
    ASSERT_TRUE(sheet_->changeFolder()->isVisibleTo(sheet_.get()));
    EXPECT_EQ(sheet_->changeFolder()->text(), QString::fromUtf8("Change…"));
    EXPECT_FALSE(sheet_->folderName()->isVisibleTo(sheet_.get()));
    sheet_->changeFolder()->click();
    ASSERT_TRUE(sheet_->folderName()->isVisibleTo(sheet_.get()));
    EXPECT_EQ(sheet_->folderName()->text(), "shop");
    EXPECT_FALSE(sheet_->updatePreview()->isEnabled());
    sheet_->folderName()->setFocus();
    // Puts the cursor behind the last letter without selecting, so the insertion gives "shop2" and
    // doesn't replace the name. The field holds just the last part of the path; "Workspaces/"
    // stays in front of it in the wizard.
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
    // Back to "shop", the folder the plan was made for. The notice goes although no new preview
    // has arrived, so it depends on comparing the folder with the plan, not on whether something
    // was typed.
    sheet_->folderName()->backspace();
    EXPECT_FALSE(sheet_->previewNeedsRefresh()->isVisibleTo(sheet_.get()));
    EXPECT_TRUE(sheet_->changeFolder()->isEnabled());

    // Only .env.local's secrets, then every file's again.
    ASSERT_EQ(sheet_->envFileFilters().size(), 2u);
    sheet_->envFileFilters()[1]->click();
    EXPECT_EQ(wizard_->secretFileFilter, ".env.local");
    EXPECT_EQ(sheet_->table()->rowCount(), 2);
    EXPECT_EQ(sheet_->envFileFilters()[1]->toolTip(), "Show secrets from every env file");
    // The same button works as a toggle: a second click empties the file filter, and the count
    // returns from 2 to 6.
    sheet_->envFileFilters()[1]->click();
    EXPECT_FALSE(wizard_->secretFileFilter);
    EXPECT_EQ(sheet_->table()->rowCount(), 6);

    // Each managed file has its environment picker; a new name typed into
    // it becomes that file's environment.
    ASSERT_EQ(sheet_->envFilePickers().size(), 2u);
    auto* picker = sheet_->envFilePickers()[0];
    EXPECT_EQ(picker->button()->accessibleName(), "File environment");
    EXPECT_EQ(picker->button()->text(), "Default environment");
    // The entry opens from the picker's menu.
    QAction* entry = nullptr;
    // The menu isn't opened, so the signal is sent by hand; entries that are filled in when it is
    // about to show are then present before the search below.
    emit picker->button()->menu()->aboutToShow();
    for (QAction* action : picker->button()->menu()->actions()) {
        if (action->text() == QStringLiteral("New environment…")) {
            entry = action;
        }
    }
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    picker->newEnvironment()->setText("staging");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(picker->newEnvironment(), &enter);
    EXPECT_EQ(wizard_->plan->envFiles[0].selectedEnvironments,
              (std::optional<std::vector<std::string>>{{"staging"}}));
    // The pickers are asked for again after the edit, so the checks don't depend on the earlier
    // pointer still being the one in use.
    ASSERT_EQ(sheet_->envFilePickers().size(), 2u);
    EXPECT_EQ(sheet_->envFilePickers()[0]->button()->text(), "staging");
    EXPECT_EQ(sheet_->envFilePickers()[1]->button()->text(), "Default environment");

    sheet_->includeAllValues()->click();
    EXPECT_TRUE(wizard_->includesAllValues);
    // The first refresh came from the update button above; this second one comes from the checkbox
    // itself, with no further click.
    EXPECT_EQ(refreshes_, 2);
}

// A detected secret's type cell is the "Save as" picker: it names itself
// for assistive technology, offers Password and API Key with the current
// one checked, and a choice back to the detected type keeps no override.
TEST_F(WorkspaceSetupSheetTest, ADetectedSecretsTypeCellPicksItsVaultType) {
    auto* table = sheet_->table();
    int found = -1;
    for (int row = 0; row < table->rowCount(); ++row) {
        // Matched by its beginning, since the cell may show more than the bare key.
        if (table->item(row, 1)->text().startsWith("STRIPE_SECRET_KEY")) {
            found = row;
        }
    }
    ASSERT_GE(found, 0);
    // Finds the secret in the current plan on every call. An edit replaces the plan, so a pointer
    // kept from before it could dangle.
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
    const auto detected = *secret()->category;
    // Picks whichever of the two types was not detected, so the test holds for either result of
    // the detection.
    const auto other =
        detected == VaultImportCategory::apiKey ? VaultImportCategory::password : VaultImportCategory::apiKey;
    const auto title = [](VaultImportCategory category) {
        return QString(category == VaultImportCategory::apiKey ? "API Key" : "Password");
    };
    EXPECT_EQ(table->item(found, 3)->data(Qt::AccessibleTextRole).toString(),
              "Vault type for STRIPE_SECRET_KEY");
    EXPECT_EQ(table->item(found, 3)->text(), title(detected) + QString::fromUtf8(" \u25BE"));

    // Chooses by title and checks the order of the entries on the way. The ASSERTs leave only the
    // lambda, so the checks after each call are what show that the choice took effect.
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
    // Entry 1 is API Key and entry 0 is Password, in the order that choose() has checked.
    EXPECT_TRUE(
        sheet_->cellMenu(found, 3)->actions()[other == VaultImportCategory::apiKey ? 1 : 0]->isChecked());
    choose(detected);
    EXPECT_FALSE(secret()->categoryOverride) << "the detected type needs no override";

    // A cell without a picker offers no menu.
    EXPECT_EQ(sheet_->cellMenu(found, 2), nullptr);
    // Row -1 is what a failed lookup would pass; it has to give no menu instead of reaching
    // outside the table.
    EXPECT_EQ(sheet_->cellMenu(-1, 3), nullptr);
}

// A key the vault already holds offers its action menu, and names it for
// assistive technology.
TEST_F(WorkspaceSetupSheetTest, AKeyTheVaultHoldsNamesItsActionMenu) {
    // Added after the sheet was built, under a key and folder that the plan uses. The id is random
    // because nothing here depends on it; the render below is what makes the sheet consult the
    // index again.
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
    // The opposite case: the other rows must carry no accessible name at all, and a null value is
    // stricter than an empty text.
    for (int row = 0; row < table->rowCount(); ++row) {
        if (row != found) {
            EXPECT_TRUE(table->item(row, 5)->data(Qt::AccessibleTextRole).isNull())
                << "a key the vault lacks has no menu to name";
        }
    }
}

TEST_F(WorkspaceSetupSheetTest, AnEmptyTableSaysWhy) {
    EXPECT_FALSE(sheet_->secretsEmpty()->isVisibleTo(sheet_.get()));
    wizard_->secretSearch = "NO_SUCH_KEY";
    sheet_->render();
    EXPECT_EQ(sheet_->secretsEmpty()->text(), "No secrets match this filter.");
    // With secrets that are merely filtered out the table stays in place; further down, with no
    // env files at all, it is hidden.
    EXPECT_TRUE(sheet_->table()->isVisibleTo(sheet_.get()));
    // The search has to go first, so that the next message can only be due to the missing files
    // and not to the filter.
    wizard_->secretSearch.clear();
    wizard_->plan->envFiles.clear();
    sheet_->render();
    EXPECT_FALSE(sheet_->table()->isVisibleTo(sheet_.get()));
    EXPECT_TRUE(sheet_->secretsEmpty()->text().startsWith(
        "No env files were found, so there are no secrets to migrate right now."));
    EXPECT_TRUE(sheet_->secretsEmpty()->text().endsWith("Workspace folder: Workspaces/shop"));
    ASSERT_NO_FATAL_FAILURE(shoot("workspace-setup-no-env-files.png"));
}

// The guide names the way to the clipboard panel this run has: the tray
// only where it shows.
TEST_F(WorkspaceSetupSheetTest, TheGuideForSecretsAfterSetupNamesWhereStoreClipboardIs) {
    // With no env files left, the sheet shows the guide whose wording depends on place_.
    wizard_->plan->envFiles.clear();
    const struct {
        StoreClipboardPlace place;
        const char* route;
    } cases[] = {
        {StoreClipboardPlace::trayIcon, "Copy a secret, open Quorvel from the system tray, and save it"},
        {StoreClipboardPlace::mainWindowMenu,
         "Copy a secret, choose Store Clipboard in Quorvel from the main window's Developer Control Center "
         "menu, and save it"},
        {StoreClipboardPlace::none,
         "Copy a secret, choose Add secrets \u203A Paste from clipboard in the Vault, and save it"},
    };
    for (const auto& shown : cases) {
        place_ = shown.place;
        sheet_->render();
        const QString text = sheet_->secretsEmpty()->text();
        EXPECT_TRUE(text.contains(QString::fromUtf8(shown.route))) << text.toStdString();
        EXPECT_TRUE(text.contains("with Save to workspace on.")) << text.toStdString();
        // Compares two truths, so it fails both when the tray is missing from its own case and
        // when it is mentioned in one of the others.
        EXPECT_EQ(shown.place == StoreClipboardPlace::trayIcon, text.contains("system tray"))
            << text.toStdString();
    }
}

TEST_F(WorkspaceSetupSheetTest, ShowsLoadingAndFailuresAsPlainText) {
    // The plan from SetUp is still there, so the notice has to win over it by the flag alone.
    wizard_->isLoading = true;
    sheet_->render();
    EXPECT_TRUE(sheet_->message()->text().startsWith("Building preview"));
    EXPECT_FALSE(sheet_->refreshButton()->isEnabled());
    ASSERT_NO_FATAL_FAILURE(shoot("workspace-setup-loading.png"));

    wizard_->isLoading = false;
    wizard_->plan.reset();
    // Carries markup on purpose: a label left to detect the format by itself could render the
    // tags, while plain text shows them as they were reported.
    wizard_->errorMessage = "Workspace preview failed\n<b>quorvel</b>: could not read .env\nTry again.";
    sheet_->render();
    EXPECT_EQ(sheet_->message()->textFormat(), Qt::PlainText);
    EXPECT_EQ(sheet_->table()->rowCount(), 0);
    ASSERT_NO_FATAL_FAILURE(shoot("workspace-setup-preview-failed.png"));
}

} // namespace quorvel::WorkspaceSetupSheetTests_tests
