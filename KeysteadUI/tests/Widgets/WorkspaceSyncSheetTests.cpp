/*
 * Checks the sheet that reviews differences between a workspace and its vault folder, from its
 * behaviour down to its fonts and colours. The fixture writes a plan of four rows by hand, so no
 * tool runs, and passes the sheet callbacks to its own wizard, inputs and counters. Edits made in
 * the widgets land in that wizard's plan, while typed secret values go to the separate inputs. The
 * sheet refreshes partly through queued events, so a test calls settle() after an edit before it
 * looks up widgets again.
 */
#include "KeysteadUI/WorkspaceCenter/Widgets/WorkspaceSyncSheet.hpp"

#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"

#include "WidgetTestSupport.hpp"

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include "TestSupport/Workspace/WizardSheetFixtures.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quorvel::WorkspaceSyncSheetTests_tests {

namespace fs = std::filesystem;
namespace flow = WorkspaceSyncFlow;
using A = WorkspaceSyncAction;
using S = WorkspaceSyncStatus;

using testing::syncRow;

// The sheet is never shown here; pictures come from grab(), and visibility is asked with
// isVisibleTo(), which works for a hidden window where isVisible() would be false throughout.
class WorkspaceSyncSheetTest : public ::testing::Test {
protected:
    // The four rows cover three statuses: two secrets missing locally, one extra in the vault and
    // one settled. Their references differ too: "expired" has an expected one, "spare" a local
    // one, "fine" both and "added" none, which a later test counts.
    void SetUp() override {
        testing::widgetApplication();
        WorkspaceSyncPlanPayload plan;
        plan.workspace = {"shop", "/home/dev/shop", "Workspaces/shop"};
        auto expired = syncRow("expired", "STRIPE_SECRET_KEY", S::missingLocally, "api-key", true, A::none);
        expired.expectedReference = "quorvel://api-key/8F1C/key?folder=Workspaces%2Fshop";
        expired.sourceEnvironments = std::vector<std::string>{"development"};
        auto added = syncRow("added", "NEW_API_KEY", S::missingLocally, "api-key", true, A::moveExisting);
        auto spare = syncRow("spare", "SPARE_TOKEN", S::localExtra, "password", false, A::addToConfig);
        spare.localReference = "quorvel://password/77AB/password?folder=Workspaces%2Fshop";
        auto fine = syncRow("fine", "DATABASE_PASSWORD", S::satisfied, "password", false, A::none);
        fine.expectedReference = fine.localReference =
            "quorvel://password/12CD/password?folder=Workspaces%2Fshop";
        plan.rows = {expired, added, spare, fine};
        wizard_ = flow::opened("/home/dev/shop", std::nullopt);
        // The plan is supplied directly, so loading is ended by hand; with the flag set the sheet
        // would show its loading notice in place of the rows.
        wizard_->isLoading = false;
        // Turns the raw rows into the state a user first sees. "expired" goes in with no action
        // and comes out with one, which the sheet words as "Create replacement".
        wizard_->plan = plan.applyingDefaultActions();
        sheet_ = std::make_unique<WorkspaceSyncSheet>(
            WorkspaceSyncSheet::Host{[this]() -> flow::Wizard& { return wizard_; },
                                     [this]() -> flow::Inputs& { return inputs_; }, [this] { ++refreshes_; },
                                     [this] { ++applies_; }, nullptr},
            nullptr);
        sheet_->render();
    }

    // Queued renders, deferred deletes and the layout requests they post.
    void settle() {
        // One pass can leave work for the next: a queued render discards widgets, and their
        // removal posts new layout requests. Stopping after the first could measure a sheet that
        // is half laid out.
        for (int pass = 0; pass < 5; ++pass) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }

    flow::Wizard wizard_;
    flow::Inputs inputs_;
    int refreshes_ = 0;
    int applies_ = 0;
    // Declared last and so destroyed first, while the wizard, inputs and counters that its
    // callbacks refer to still exist. Add new fields above it.
    std::unique_ptr<WorkspaceSyncSheet> sheet_;
};

TEST_F(WorkspaceSyncSheetTest, RowsEditThePlanAndApplyFollowsTheSelection) {
    sheet_->resize(760, 720);
    ASSERT_TRUE(sheet_->grab().save(
        QString::fromStdString(testing::picturePath("workspace-sync-review.png").string())));
    EXPECT_EQ(sheet_->windowTitle(), "Sync workspace vault folder");
    EXPECT_TRUE(sheet_->applyButton()->isEnabled());
    EXPECT_FALSE(sheet_->rowCheck("fine")->isEnabled()) << "a settled row is read-only";
    EXPECT_EQ(sheet_->rowAction("expired")->currentText(), "Create replacement");

    // The typed replacement is kept as typed, outside the plan.
    auto* field = sheet_->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    field->setFocus();
    field->insert("sk-new");
    EXPECT_EQ(inputs_.secretValues.at("expired").view(), "sk-new");
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);

    sheet_->rowCheck("expired")->setChecked(false);
    // Needed between the two edits, so that the next lookup of a row's checkbox happens in the
    // refreshed sheet.
    settle();
    EXPECT_EQ(wizard_->plan->rows[0].action, A::skip);
    sheet_->rowCheck("added")->setChecked(false);
    settle();
    // Just two boxes had to be cleared to disable Apply. That also shows that "spare", whose
    // secret exists only in the vault, doesn't start out selected.
    EXPECT_FALSE(sheet_->applyButton()->isEnabled());
    EXPECT_EQ(sheet_->bulkMenu()->text(), "Select rows first");

    // Select › Missing locally takes each row's default back.
    QMenu* select = sheet_->selectMenu()->menu();
    ASSERT_EQ(select->actions().front()->text(), "Missing locally");
    select->actions().front()->trigger();
    settle();
    // The row was set to skip above. Selecting it again brings back create, its default, and not
    // merely a checked box with no action behind it.
    EXPECT_EQ(wizard_->plan->rows[0].action, A::create);
    EXPECT_TRUE(sheet_->applyButton()->isEnabled());
    sheet_->applyButton()->click();
    EXPECT_EQ(applies_, 1);

    // While the apply runs nothing closes the sheet.
    wizard_->isApplying = true;
    sheet_->render();
    sheet_->reject();
    EXPECT_FALSE(sheet_->applyButton()->isEnabled());
    EXPECT_EQ(sheet_->result(), QDialog::Rejected);
    // The apply is over before the error is set, so the sheet is rendered as it looks after a
    // failed attempt.
    wizard_->isApplying = false;
    wizard_->errorMessage =
        "Workspace vault sync could not start\nEnter NEW_API_KEY in the Secret value field.";
    sheet_->render();
    settle();
    EXPECT_TRUE(sheet_->errorLabel()->isVisibleTo(sheet_.get()));
    EXPECT_EQ(sheet_->errorLabel()->palette().color(QPalette::WindowText),
              KitTheme::current().color(ColorToken::warning));
    auto* scroll = sheet_->findChild<QScrollArea*>();
    settle();
    // The scroll range is known only after layout, hence the settling before it; scrolling to the
    // end puts the lower part of the sheet into the picture.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    ASSERT_TRUE(sheet_->grab().save(
        QString::fromStdString(testing::picturePath("workspace-sync-edited.png").string())));
}

// A row's references read in the small monospaced font; a group's title is
// a caption in its tint and its explanation a plain secondary caption under
// it, never the bold body of a heading.
TEST_F(WorkspaceSyncSheetTest, ReferencesAreMonospacedAndExplanationsPlainCaptions) {
    sheet_->resize(760, 720);
    settle();
    const auto& theme = KitTheme::current();
    std::vector<QString> references;
    // Goes through every label instead of looking up named ones, so a reference that turns up in
    // an unexpected place is checked as well.
    for (const auto* label : sheet_->findChildren<QLabel*>()) {
        const QString text = label->text();
        if (text.startsWith(QStringLiteral("Expected: ")) || text.startsWith(QStringLiteral("Vault: "))) {
            references.push_back(text);
            EXPECT_EQ(label->font(), theme.font(Typography::monoCaption)) << text.toStdString();
            EXPECT_TRUE(QFontInfo(label->font()).fixedPitch()) << text.toStdString();
        }
        // A label has a single font. A reference joined to other text by a line break would either
        // lose the monospaced font or force it on its neighbour.
        EXPECT_FALSE(text.contains(QStringLiteral("\nExpected: ")) ||
                     text.contains(QStringLiteral("\nVault: ")))
            << "a reference stands on a line of its own: " << text.toStdString();
    }
    // One from "expired", one from "spare" and two from "fine" make 4; "added" has no reference
    // and must not produce an empty line.
    EXPECT_EQ(references.size(), 4u) << "expected, vault, and the settled row's two";
    std::size_t explanations = 0;
    for (const auto* label : sheet_->findChildren<QLabel*>(QStringLiteral("syncGroupExplanation"))) {
        ++explanations;
        EXPECT_EQ(label->font(), theme.font(Typography::caption));
        // Stated apart from the font comparison, so the limit on weight still holds if the theme's
        // caption font itself is changed.
        EXPECT_LT(label->font().weight(), QFont::DemiBold);
        EXPECT_EQ(label->palette().color(QPalette::WindowText), theme.color(ColorToken::textSecondary));
    }
    EXPECT_GE(explanations, 1u);
    const auto titles = sheet_->findChildren<QLabel*>(QStringLiteral("syncGroupTitle"));
    ASSERT_FALSE(titles.isEmpty());
    EXPECT_EQ(titles.front()->text(), QStringLiteral("Missing locally"));
    EXPECT_EQ(titles.front()->palette().color(QPalette::WindowText), theme.color(ColorToken::warning));

    // A row's variable reads as code in the primary colour, its item and
    // folder as secondary captions; "Source of truth" heads the block in the
    // medium body font, and its last line carries the info symbol; the
    // wizard's title is the medium body font too.
    const auto names = sheet_->findChildren<QLabel*>(QStringLiteral("syncRowName"));
    ASSERT_FALSE(names.isEmpty());
    EXPECT_EQ(names.front()->font(), theme.font(Typography::monoCaption));
    EXPECT_EQ(names.front()->palette().color(QPalette::WindowText), theme.color(ColorToken::textPrimary));
    for (const char* name : {"syncRowItem", "syncRowPlace"}) {
        const auto found = sheet_->findChildren<QLabel*>(QString::fromUtf8(name));
        ASSERT_FALSE(found.isEmpty()) << name;
        EXPECT_EQ(found.front()->font(), theme.font(Typography::caption)) << name;
        EXPECT_EQ(found.front()->palette().color(QPalette::WindowText),
                  theme.color(ColorToken::textSecondary))
            << name;
    }
    auto* source = sheet_->findChild<QLabel*>(QStringLiteral("syncSourceTitle"));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->text(), QStringLiteral("Source of truth"));
    EXPECT_EQ(source->font(), theme.font(Typography::bodyMedium));
    EXPECT_TRUE(sheet_->findChild<QLabel*>(QStringLiteral("syncInfoSymbol")));
    EXPECT_EQ(sheet_->titleLabel()->font(), theme.font(Typography::bodyMedium));
    EXPECT_TRUE(sheet_->scrollArea()->widget()->isAncestorOf(sheet_->titleLabel()))
        << "the header scrolls with the review";

    // The review's toolbar: its title in the medium body font, its menus in
    // the caption font; the rows are lines on the sheet, not cards.
    const auto labelWith = [&](const QString& text) -> QLabel* {
        for (auto* label : sheet_->findChildren<QLabel*>()) {
            if (label->text() == text) {
                return label;
            }
        }
        return nullptr;
    };
    auto* review = labelWith(QStringLiteral("Vault sync review"));
    ASSERT_TRUE(review);
    EXPECT_EQ(review->font(), theme.font(Typography::bodyMedium));
    EXPECT_EQ(sheet_->selectMenu()->font(), theme.font(Typography::caption));
    EXPECT_EQ(sheet_->bulkMenu()->font(), theme.font(Typography::caption));
    // Climbs from the checkbox through its parents up to the sheet, so a card at any level around
    // the row is found.
    for (QWidget* widget = sheet_->rowCheck("expired"); widget != nullptr; widget = widget->parentWidget()) {
        EXPECT_EQ(dynamic_cast<FormCard*>(widget), nullptr) << "a row on a card";
    }
    // The explanation's lines each a caption of its own, 8 apart.
    QLabel* previous = nullptr;
    for (const auto& line :
         {QStringLiteral(
              "Your Keychain vault holds the real secrets. workspace.json stores only references, never "
              "secret values. Rows are missing when those secrets aren't in this computer's vault yet."),
          QStringLiteral("Vault folder: Workspaces/shop"), QStringLiteral("Workspace review rows: 4")}) {
        auto* label = labelWith(line);
        ASSERT_TRUE(label) << line.toStdString();
        if (previous != nullptr) {
            // The layout rounds each line's height: a pixel either way.
            EXPECT_NEAR(label->geometry().top() - previous->geometry().bottom() - 1, 8, 1)
                << line.toStdString();
        }
        previous = label;
    }

    // With no row selected, what Apply sync waits for is a pointer in the
    // secondary colour beside the info symbol.
    for (const char* row : {"expired", "added", "spare"}) {
        if (auto* check = sheet_->rowCheck(row); check != nullptr && check->isChecked()) {
            check->setChecked(false);
        }
    }
    settle();
    auto* waiting = labelWith(QStringLiteral("Select at least one workspace row before applying sync. Choose "
                                             "a non-skip action for selected rows."));
    ASSERT_TRUE(waiting);
    EXPECT_TRUE(waiting->isVisibleTo(sheet_.get()));
    EXPECT_EQ(waiting->palette().color(QPalette::WindowText), theme.color(ColorToken::textSecondary));
    auto* symbol = sheet_->findChild<QLabel*>(QStringLiteral("syncValidationSymbol"));
    ASSERT_TRUE(symbol);
    EXPECT_FALSE(symbol->pixmap().isNull());
}

// Every group's symbol and the bundle button's are drawn, not left blank.
TEST(WorkspaceSyncGroups, EverySymbolTheSheetNamesIsDrawn) {
    for (const WorkspaceSyncStatus status : allWorkspaceSyncStatuses) {
        EXPECT_TRUE(symbols::hasSymbol(groupSymbol(status))) << groupSymbol(status);
    }
    // The loop would still pass if two groups swapped their symbols, so two of them are pinned by
    // name.
    EXPECT_EQ(groupSymbol(WorkspaceSyncStatus::missingLocally), "tray.and.arrow.down");
    EXPECT_EQ(groupSymbol(WorkspaceSyncStatus::external), "arrow.up.right.square");
    for (const char* name : {"lock.doc", "chevron.up", "chevron.down", "icloud.and.arrow.down"}) {
        EXPECT_TRUE(symbols::hasSymbol(name)) << name;
    }
}

TEST_F(WorkspaceSyncSheetTest, LoadingShowsOnlyItsNotice) {
    sheet_->resize(760, 360);
    settle();
    auto* body = sheet_->scrollArea()->widget();
    // Measured while the rows are present, as the reference for the comparison below. The check
    // that follows rules out zero, which no later height could fall below.
    const int withRows = body->minimumHeight();
    ASSERT_GT(withRows, 0);
    // The plan stays in place, so the rows have to give way because of the flag and not for want
    // of data.
    wizard_->isLoading = true;
    sheet_->render();
    settle();
    EXPECT_LT(body->minimumHeight(), withRows) << "the rows' height stays after they went";
    // A content height left over from the rows could keep the view scrolled away from the notice,
    // so the position is checked too.
    EXPECT_EQ(sheet_->scrollArea()->verticalScrollBar()->value(), 0);
    EXPECT_FALSE(sheet_->applyButton()->isEnabled());
    EXPECT_FALSE(sheet_->refreshButton()->isEnabled());
    // Its title in the medium body font over a secondary caption.
    const auto& theme = KitTheme::current();
    const std::pair<QString, std::pair<FontToken, ColorToken>> lines[] = {
        {QStringLiteral("Building sync review"), {Typography::bodyMedium, ColorToken::textPrimary}},
        {QStringLiteral("Comparing .quorvel/workspace.json with the vault workspace folder."),
         {Typography::caption, ColorToken::textSecondary}},
    };
    for (const auto& [text, look] : lines) {
        QLabel* found = nullptr;
        for (auto* label : sheet_->findChildren<QLabel*>()) {
            // Keeps the last label with this text and passes over the rest without stopping; null
            // after the loop means that the line is not shown at all.
            found = label->text() == text ? label : found;
        }
        ASSERT_TRUE(found) << text.toStdString();
        EXPECT_EQ(found->font(), theme.font(look.first)) << text.toStdString();
        EXPECT_EQ(found->palette().color(QPalette::WindowText), theme.color(look.second))
            << text.toStdString();
    }
    sheet_->resize(760, 360);
    ASSERT_TRUE(sheet_->grab().save(
        QString::fromStdString(testing::picturePath("workspace-sync-loading.png").string())));
}

} // namespace quorvel::WorkspaceSyncSheetTests_tests
