/*
 * Checks how the reset sheet presents each stage of a reset: building the preview, showing it,
 * asking for confirmation and reporting the result. Each widget test owns a wizard and a view,
 * moves them along with the WorkspaceResetFlow functions in place of a real command run, and lends
 * them to the sheet by reference. The sheet's own buttons redraw it, but after a test changes the
 * wizard itself it must call render(). Looks are checked through palettes, fonts and grabbed
 * pixels, and several tests also save a picture.
 */
#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"
#include "KeysteadUI/WorkspaceCenter/Widgets/WorkspaceResetSheet.hpp"

#include "WidgetTestSupport.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace quorvel::WorkspaceResetSheetTests_tests {

// Everything a section's card says, its lines in order.
QString cardText(const QWidget* card) {
    // The search covers labels at any depth, hidden ones included. A check that a folded row is
    // absent therefore holds only if no label carries its text, not merely if that label is out of
    // sight.
    QStringList lines;
    for (const auto* label : card->findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) {
            lines.push_back(label->text());
        }
    }
    return lines.join(QLatin1Char('\n'));
}

TEST(WorkspaceResetSheet, ShowsTheSectionsAndWantsTheUsersWordForUnusableFiles) {
    testing::widgetApplication();
    namespace reset = WorkspaceResetFlow;
    // The second argument chooses the mode: nullopt is a plain reset, while a path, as in the
    // delete test below, makes the sheet speak of deleting the workspace.
    reset::Wizard wizard = reset::opened("/home/u/shop", std::nullopt);
    reset::View view;
    // A copy, not a reference: it keeps what the wizard held before the preview arrived, and
    // previewCompleted takes it beside the wizard it updates.
    const auto request = *wizard;
    reset::previewCompleted(
        wizard, request,
        {std::string(
             "Remove workspace config: /home/u/shop/.quorvel/workspace.json\nManaged env files:\n- .env\n"
             "- .env.local\nEnv file restore:\n- .env: restore from Quorvel scrape backup\n"
             "- .env.local: restore unavailable\nOrphaned env files:\n.env.local would keep unusable "
             "quorvel:// references: no backup holds their values.\n"),
         std::nullopt,
         {}});
    // Counts calls of the confirm callback. The callback does nothing else, so the click below
    // leaves the wizard where it is and the test moves it on itself.
    int confirms = 0;
    // The callbacks capture the wizard and the view by reference, so both are declared before the
    // sheet and outlive it.
    WorkspaceResetSheet sheet({[&]() -> reset::Wizard& { return wizard; },
                               [&]() -> reset::View& { return view; }, [] {}, [&] { ++confirms; }},
                              nullptr);
    sheet.show();
    // The preview text opens four topics, but three cards are expected: the orphan notice gets
    // none of its own, and the last card carries the warning about values that cannot be restored.
    ASSERT_EQ(sheet.sectionCards().size(), 3u);
    EXPECT_EQ(sheet.windowTitle().toStdString(), reset::title(*wizard));
    EXPECT_TRUE(cardText(sheet.sectionCards()[2]).contains("Reset will cannot restore every env value"));
    // Orphaned references keep Confirm disabled until the user ticks the acknowledgement, which is
    // recorded in the view.
    EXPECT_FALSE(sheet.confirmButton()->isEnabled());
    QApplication::processEvents();
    ASSERT_TRUE(sheet.grab().save(
        QString::fromStdString(testing::picturePath("workspace-reset-preview.png").string())));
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
    // The wizard changed behind the sheet's back, so nothing new appears before this call. The run
    // itself reported no error; the warning comes from the references that the output says are
    // left.
    sheet.render();
    QApplication::processEvents();
    EXPECT_FALSE(sheet.confirmButton()->isVisible());
    EXPECT_TRUE(sheet.errorLabel()->text().startsWith("Reset finished, but some .env files"));
    // The failure beside its symbol in the warning colour, what the tool
    // printed in its own box.
    EXPECT_EQ(sheet.errorLabel()->palette().color(QPalette::WindowText),
              KitTheme::current().color(ColorToken::warning));
    EXPECT_TRUE(sheet.errorLabel()->isVisible());
    EXPECT_TRUE(sheet.outputLabel()->isVisible());
    EXPECT_TRUE(sheet.outputLabel()->text().startsWith(".env.local has no backup"));
    EXPECT_EQ(sheet.outputLabel()->font(), KitTheme::current().font(Typography::monoCaption));
    // The error line must not repeat the tool's output, which already stands in its own box.
    EXPECT_FALSE(sheet.errorLabel()->text().contains(QStringLiteral(".env.local has no backup")));
    ASSERT_TRUE(sheet.grab().save(
        QString::fromStdString(testing::picturePath("workspace-reset-result.png").string())));
}

// Delete mode says what follows the reset; a long section shows its first
// five rows until asked, and the raw text only when asked.
TEST(WorkspaceResetSheet, DeleteModeLongSectionsAndTheRawPreviewOpenOnRequest) {
    testing::widgetApplication();
    namespace reset = WorkspaceResetFlow;
    reset::Wizard wizard = reset::opened("/home/u/shop", std::string("/home/u/shop"));
    reset::View view;
    const auto request = *wizard;
    std::string preview = "Managed env files:\n";
    // Six files, one more than a folded section shows. The sixth, ".env.prod", is the row to look
    // for: absent at first, with the toggle reading "Show 1 more", and present after the click.
    for (const char* file : {".env", ".env.local", ".env.test", ".env.ci", ".env.staging", ".env.prod"}) {
        preview += std::string("- ") + file + "\n";
    }
    reset::previewCompleted(wizard, request, {preview, std::nullopt, {}});
    WorkspaceResetSheet sheet(
        {[&]() -> reset::Wizard& { return wizard; }, [&]() -> reset::View& { return view; }, [] {}, [] {}},
        nullptr);
    // isVisible() is false for every child of a window that is not shown, so the visibility checks
    // below need this first.
    sheet.show();
    QApplication::processEvents();
    EXPECT_TRUE(sheet.hint()->isVisible());
    EXPECT_EQ(sheet.hint()->text(),
              "Deleting resets the setup below, then removes the workspace from Workspace Center.");
    EXPECT_EQ(sheet.confirmButton()->text(), "Confirm delete");
    EXPECT_FALSE(sheet.busy()->isVisible()) << "nothing runs once the preview is in";
    ASSERT_EQ(sheet.sectionToggles().size(), 1u);
    EXPECT_EQ(sheet.sectionToggles()[0]->text(), "Show 1 more");
    EXPECT_FALSE(cardText(sheet.sectionCards()[0]).contains(".env.prod"));
    EXPECT_FALSE(sheet.rawPreview()->isVisible());
    ASSERT_TRUE(sheet.grab().save(
        QString::fromStdString(testing::picturePath("workspace-delete-preview.png").string())));

    sheet.sectionToggles()[0]->click();
    QApplication::processEvents();
    EXPECT_TRUE(cardText(sheet.sectionCards()[0]).contains(".env.prod"));
    // The toggle is fetched again rather than kept from before the click, as the redraw may have
    // replaced it.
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

// A section's card is tinted with its section's tint and says what the
// reset will do in that tint; Confirm carries its mark in the danger tint;
// the raw text scrolls in its own box, between 180 and 320 points high.
TEST(WorkspaceResetSheet, SectionsConfirmAndTheRawPreviewWearTheirLook) {
    testing::widgetApplication();
    // The theme object is shared, so the appearance is fixed before the sheet is built; the
    // colours compared below depend on it.
    KitTheme::current().setAppearance(Appearance::light);
    namespace reset = WorkspaceResetFlow;
    reset::Wizard wizard = reset::opened("/home/u/shop", std::nullopt);
    reset::View view;
    const auto request = *wizard;
    std::string preview =
        "Remove workspace config: /home/u/shop/.quorvel/workspace.json\nManaged env files:\n";
    // Forty files make a raw text of 42 lines, enough to overflow the box at its greatest height
    // and so give it something to scroll.
    for (int file = 0; file < 40; ++file) {
        preview += "- .env." + std::to_string(file) + "\n";
    }
    reset::previewCompleted(wizard, request, {preview, std::nullopt, {}});
    WorkspaceResetSheet sheet(
        {[&]() -> reset::Wizard& { return wizard; }, [&]() -> reset::View& { return view; }, [] {}, [] {}},
        nullptr);
    sheet.show();
    QApplication::processEvents();
    ASSERT_EQ(sheet.sectionCards().size(), 2u);
    const auto& theme = KitTheme::current();
    // Pairs a card's position with its tint: the config removal comes first in the warning colour,
    // the managed files second in the brand colour.
    const std::pair<std::size_t, ColorToken> tints[] = {{0, ColorToken::warning}, {1, ColorToken::brand}};
    for (const auto& [position, tint] : tints) {
        auto* card = sheet.sectionCards()[position];
        const auto* impact = card->findChild<QLabel*>(QStringLiteral("resetImpact"));
        ASSERT_NE(impact, nullptr);
        EXPECT_TRUE(impact->text().startsWith(QStringLiteral("Reset will ")));
        EXPECT_EQ(impact->palette().color(QPalette::WindowText), theme.color(tint)) << position;
        // A spot of the card's own surface, right of its texts.
        const QColor surface = card->grab().toImage().pixelColor(card->width() - 6, card->height() / 2);
        // A neutral surface has equal red and blue, so white gives 0 and fails. A warm tint such
        // as 250, 246, 240 gives 10 and passes.
        EXPECT_GE(surface.red() - surface.blue(), 6) << position << ": tinted, not a neutral white";
    }
    // The accessor's type does not offer systemName(), hence the cast. It is unchecked and relies
    // on the sheet building this button as a KitButton.
    auto* confirm = static_cast<KitButton*>(sheet.confirmButton());
    EXPECT_EQ(confirm->systemName(), "checkmark.circle");
    // Three pixels below the top edge, at mid-width, the sample should meet the button's fill
    // rather than its text or symbol. A difference of up to 12 per channel is accepted.
    const QColor fill = confirm->grab().toImage().pixelColor(confirm->width() / 2, 3);
    const QColor danger = theme.color(ColorToken::destructive);
    EXPECT_NEAR(fill.red(), danger.red(), 12);
    EXPECT_NEAR(fill.green(), danger.green(), 12);
    EXPECT_NEAR(fill.blue(), danger.blue(), 12);

    // The disclosure is drawn in the secondary text colour, not the brand's.
    const QImage toggle = sheet.rawPreviewToggle()->grab().toImage();
    const QColor brand = theme.color(ColorToken::brand);
    bool brandDrawn = false;
    for (int y = 0; y < toggle.height(); ++y) {
        for (int x = 0; x < toggle.width(); ++x) {
            const QColor pixel = toggle.pixelColor(x, y);
            // A pixel counts as brand only when all three channels are less than 24 away, so 23
            // matches and 24 does not. One such pixel anywhere in the toggle is enough to fail the
            // test.
            brandDrawn = brandDrawn || (std::abs(pixel.red() - brand.red()) < 24 &&
                                        std::abs(pixel.green() - brand.green()) < 24 &&
                                        std::abs(pixel.blue() - brand.blue()) < 24);
        }
    }
    EXPECT_FALSE(brandDrawn) << "the raw preview's disclosure is drawn in the brand colour";
    EXPECT_FALSE(sheet.rawPreviewBox()->isVisible());
    sheet.rawPreviewToggle()->click();
    QApplication::processEvents();
    auto* box = sheet.rawPreviewBox();
    ASSERT_TRUE(box->isVisible());
    EXPECT_GE(box->height(), 180);
    EXPECT_LE(box->height(), 320);
    // A scroll bar's maximum is above 0 only when the content is taller than the view, so this
    // shows that the height limit really cuts the text.
    EXPECT_GT(box->verticalScrollBar()->maximum(), 0) << "a long preview scrolls inside its box";
    ASSERT_TRUE(sheet.grab().save(
        QString::fromStdString(testing::picturePath("workspace-reset-raw-preview.png").string())));
}

// While the preview is built, and when it has nothing to show, the block's
// heading stands in the medium body font over a secondary caption.
TEST(WorkspaceResetSheet, TheHeadingStandsOverACaptionWhileThereAreNoCards) {
    testing::widgetApplication();
    KitTheme::current().setAppearance(Appearance::light);
    namespace reset = WorkspaceResetFlow;
    const auto& theme = KitTheme::current();
    // Finds the first visible label with exactly this text. Hidden labels are passed over, so a
    // heading belonging to another stage cannot satisfy the check; nullptr means that none is on
    // screen.
    const auto labelWith = [](const QWidget& sheet, const QString& text) -> QLabel* {
        for (auto* label : sheet.findChildren<QLabel*>()) {
            if (label->text() == text && label->isVisible()) {
                return label;
            }
        }
        return nullptr;
    };
    enum class State { loading, empty, failed };
    struct Case {
        State state;
        QString heading;
        QString note;
    };
    const Case cases[] = {
        {State::loading, QStringLiteral("Building reset preview"),
         QStringLiteral("Checking workspace metadata, managed env files, and agent rule artifacts.")},
        {State::empty, QStringLiteral("Preview"), QStringLiteral("No reset changes detected.")},
        // A failed preview has no text to show either; its failure stands
        // beside the warning symbol in the warning colour.
        {State::failed, QStringLiteral("Preview"), QStringLiteral("No reset changes detected.")},
    };
    // Each case builds its own wizard, view and sheet, so nothing carries over. Loading has no
    // branch below: a wizard that was opened but never given a preview is already in that state.
    for (const auto& c : cases) {
        reset::Wizard wizard = reset::opened("/home/u/shop", std::nullopt);
        reset::View view;
        const auto request = *wizard;
        if (c.state == State::empty) {
            // Text made of nothing but whitespace has to count as no changes, the same as having
            // no text.
            reset::previewCompleted(wizard, request, {"  \n", std::nullopt, {}});
        } else if (c.state == State::failed) {
            reset::previewCompleted(
                wizard, request,
                {std::nullopt, WorkspaceCommandRunnerError::commandFailed("could not read .env", 1), {}});
        }
        WorkspaceResetSheet sheet({[&]() -> reset::Wizard& { return wizard; },
                                   [&]() -> reset::View& { return view; }, [] {}, [] {}},
                                  nullptr);
        sheet.show();
        QApplication::processEvents();
        auto* heading = labelWith(sheet, c.heading);
        auto* note = labelWith(sheet, c.note);
        // Both labels are dereferenced below, so the test stops here if either is missing.
        ASSERT_TRUE(heading && note) << c.heading.toStdString();
        EXPECT_EQ(heading->font(), theme.font(Typography::bodyMedium));
        EXPECT_EQ(heading->palette().color(QPalette::WindowText), theme.color(ColorToken::textPrimary));
        EXPECT_EQ(note->font(), theme.font(Typography::caption));
        EXPECT_EQ(note->palette().color(QPalette::WindowText), theme.color(ColorToken::textSecondary));
        // The two tops can be compared because geometry() is relative to the parent, which both
        // labels are expected to share. The 1 taken off in the spacing check further down is there
        // because Qt's bottom() is top + height - 1: a heading at 10 with height 20 has bottom 29,
        // and a note at 38 gives 38 - 29 - 1 = 8.
        EXPECT_GT(note->geometry().top(), heading->geometry().top());
        if (c.state == State::failed) {
            EXPECT_TRUE(sheet.errorLabel()->isVisible());
            EXPECT_FALSE(sheet.errorLabel()->text().isEmpty());
            EXPECT_EQ(sheet.errorLabel()->palette().color(QPalette::WindowText),
                      theme.color(ColorToken::warning));
        }
        // The preview block's lines stand 8 apart.
        EXPECT_EQ(note->geometry().top() - heading->geometry().bottom() - 1, 8);
        // The header scrolls with the rest, above the footer's divider.
        ASSERT_NE(sheet.scrollArea(), nullptr);
        EXPECT_TRUE(sheet.scrollArea()->widget()->isAncestorOf(sheet.titleLabel()));
        EXPECT_TRUE(sheet.scrollArea()->widget()->isAncestorOf(sheet.busyIndicator()));
    }
}

// Every section's card draws its symbol, whatever the dry run says.
TEST(WorkspaceResetSheet, EverySectionsSymbolIsDrawn) {
    // No widget is built here, so no application is set up. The test asks whether the symbol table
    // knows each name that systemImage() returns.
    for (const char* title : {"Workspace config", "Managed env files", "Agent rules", "Env restore"}) {
        // The rows are passed along with the title, so each title is tried without rows and with a
        // failed restore: four titles by two row lists make eight lookups.
        for (const auto& rows :
             {std::vector<std::string>{}, std::vector<std::string>{".env: restore unavailable"}}) {
            const auto symbol = WorkspaceResetPreviewSummary::systemImage(title, rows);
            EXPECT_TRUE(symbols::hasSymbol(symbol)) << title << ": " << symbol;
        }
    }
}

} // namespace quorvel::WorkspaceResetSheetTests_tests
