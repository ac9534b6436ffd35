/*
 * The tests drive the reset sheet's model without a window. The fixture opens a wizard, completes
 * its preview with a given text and lets the model reach the wizard and view through callbacks.
 * Content is a snapshot, so a test reads it again after each change.
 */
#include "KeysteadUI/WorkspaceCenter/Models/WorkspaceResetSheetModel.hpp"

#include <gtest/gtest.h>

namespace quorvel::WorkspaceResetSheetModelTests_tests {

namespace reset = WorkspaceResetFlow;
using Model = WorkspaceResetSheetModel;

// The model comes last because its callbacks capture this and hand out the members above it. A
// copied sheet's callbacks would still point at the original.
struct ResetSheet {
    reset::Wizard wizard;
    reset::View view;
    int confirms = 0;
    int changes = 0;
    Model model{{[this]() -> reset::Wizard& { return wizard; }, [this]() -> reset::View& { return view; },
                 [] {}, [this] { ++confirms; }}};

    explicit ResetSheet(std::optional<std::string> deleting, const std::string& preview)
        : wizard(reset::opened("/home/u/shop", std::move(deleting))) {
        const auto request = *wizard;
        reset::previewCompleted(wizard, request, {preview, std::nullopt, {}});
        // Set after the preview completes, so the count starts from what the test itself does.
        model.onChange = [this] { ++changes; };
    }
};

TEST(WorkspaceResetSheetModel, UnusableFilesWaitForThePersonsWordBeforeTheReset) {
    ResetSheet sheet(std::nullopt,
                     "Remove workspace config: /home/u/shop/.quorvel/workspace.json\n"
                     "Env file restore:\n- .env.local: restore unavailable\nOrphaned env files:\n"
                     ".env.local would keep unusable quorvel:// references: no backup holds them.\n");
    auto content = *sheet.model.content();
    EXPECT_EQ(content.frame.title, "Reset workspace setup");
    EXPECT_FALSE(content.frame.subtitle);
    EXPECT_EQ(content.status, "Preview");
    ASSERT_EQ(content.sections.size(), 2u);
    EXPECT_EQ(content.sections[0].text,
              "Workspace config\nReset will remove workspace config\n/home/u/shop/.quorvel/workspace.json");
    EXPECT_EQ(content.sections[0].systemImage, "doc.badge.gearshape");
    EXPECT_EQ(content.sections[1].tint, WorkspaceResetPreviewSummary::Tint::warning);
    EXPECT_TRUE(content.showsUnusableWarning);
    EXPECT_FALSE(content.frame.primary.enabled);
    sheet.model.setAcknowledged(true);
    content = *sheet.model.content();
    EXPECT_TRUE(content.acknowledged);
    EXPECT_TRUE(content.frame.primary.enabled);
    EXPECT_EQ(content.frame.primary.title, "Confirm reset");
    sheet.model.confirm();
    EXPECT_EQ(sheet.confirms, 1);
    // Acknowledging and confirming raise one change notice between them; the confirm itself goes
    // to the owner's callback.
    EXPECT_EQ(sheet.changes, 1);
}

TEST(WorkspaceResetSheetModel, DeleteModeFoldsLongSectionsAndShowsTheRawPreviewOnRequest) {
    std::string preview = "Managed env files:\n";
    // Six files are one more than a folded section shows: five stand, the toggle reads "Show 1
    // more" and the last file, .env.prod, is the hidden one.
    for (const char* file : {".env", ".env.local", ".env.test", ".env.ci", ".env.staging", ".env.prod"}) {
        preview += std::string("- ") + file + "\n";
    }
    ResetSheet sheet(std::string("/home/u/shop"), preview);
    auto content = *sheet.model.content();
    EXPECT_EQ(content.frame.subtitle,
              "Deleting resets the setup below, then removes the workspace from Workspace Center.");
    EXPECT_EQ(content.frame.primary.title, "Confirm delete");
    EXPECT_FALSE(content.frame.busy);
    ASSERT_EQ(content.sections.size(), 1u);
    EXPECT_EQ(content.sections[0].toggleTitle, "Show 1 more");
    EXPECT_EQ(content.sections[0].text.find(".env.prod"), std::string::npos);
    sheet.model.toggleSection(0);
    content = *sheet.model.content();
    EXPECT_TRUE(content.sections[0].expanded);
    EXPECT_NE(content.sections[0].text.find(".env.prod"), std::string::npos);
    EXPECT_EQ(content.sections[0].toggleTitle, "Show less");
    EXPECT_FALSE(content.showsRawPreview);
    sheet.model.setShowsRawPreview(true);
    content = *sheet.model.content();
    EXPECT_TRUE(content.showsRawPreview);
    EXPECT_TRUE(content.rawPreview.starts_with("Managed env files:"));

    // While the reset runs nothing closes the sheet.
    ASSERT_TRUE(reset::confirm(sheet.wizard, sheet.view));
    // The reset was started on the flow itself, as the fixture's confirm callback only counts. The
    // model learns of it because it reads the same wizard.
    EXPECT_FALSE(sheet.model.canClose());
    EXPECT_TRUE(sheet.model.content()->frame.busy);
    EXPECT_FALSE(sheet.model.content()->frame.cancel.enabled);
}

} // namespace quorvel::WorkspaceResetSheetModelTests_tests
