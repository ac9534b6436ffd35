#include "KeysteadUI/MCPManager/Widgets/MCPManagementDialogs.hpp"

#include "WidgetTestSupport.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace quorvel {
namespace {

TEST(MCPManagementConfirmationDialog, ApplyIsTheFirstButtonAndTheDefaultAndThePreviewIsPlainText) {
    (void)testing::widgetApplication();
    const std::string preview = "Enroll Codex for <b>everything</b>\nFile: /home/u/.codex/config.toml\u202e";
    MCPManagementConfirmationDialog dialog{MCPManagementConfirmationModel(preview)};
    EXPECT_EQ(dialog.windowTitle(), "Confirm MCP management change");
    EXPECT_EQ(dialog.applyButton()->text(), "Apply change");
    EXPECT_EQ(dialog.cancelButton()->text(), "Cancel");
    EXPECT_TRUE(dialog.applyButton()->isDefault());
    EXPECT_TRUE(dialog.previewBox()->isReadOnly());
    // Markup stays text; the direction override is shown, not obeyed.
    EXPECT_EQ(dialog.previewBox()->toPlainText().toStdString(),
              "Enroll Codex for <b>everything</b>\nFile: /home/u/.codex/config.toml\\u{202E}");
    EXPECT_EQ(dialog.windowModality(), Qt::ApplicationModal);
}

TEST(MCPManagementConfirmationDialog, OnlyApplyAnswersYes) {
    (void)testing::widgetApplication();
    const struct {
        bool apply;
        int result;
    } cases[] = {{true, QDialog::Accepted}, {false, QDialog::Rejected}};
    for (const auto& c : cases) {
        MCPManagementConfirmationDialog dialog{MCPManagementConfirmationModel("Revoke MCP grant X.")};
        dialog.setArmedHandler([&] {
            QTest::mouseClick(c.apply ? dialog.applyButton() : dialog.cancelButton(), Qt::LeftButton);
        });
        EXPECT_EQ(dialog.exec(), c.result);
    }
    // Escape is Cancel.
    MCPManagementConfirmationDialog dialog{MCPManagementConfirmationModel("Revoke MCP grant X.")};
    QTimer::singleShot(0, &dialog, [&] { QTest::keyClick(&dialog, Qt::Key_Escape); });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
}

// Return or a click that reaches the window as it appears (meant for the
// outcome window the person was closing, or the sheet that asked) applies
// nothing; the same Return once the window has been up applies.
TEST(MCPManagementConfirmationDialog, InputAsTheWindowAppearsAppliesNothing) {
    (void)testing::widgetApplication();
    MCPManagementConfirmationDialog dialog{MCPManagementConfirmationModel("Protect Claude / files")};
    bool armed = false;
    dialog.setArmedHandler([&] { armed = true; });
    dialog.show();
    EXPECT_FALSE(dialog.applyButton()->isEnabled());
    QTest::keyClick(&dialog, Qt::Key_Return);
    QTest::keyClick(&dialog, Qt::Key_Enter);
    QTest::mouseClick(dialog.applyButton(), Qt::LeftButton);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(armed, 10'000);
    EXPECT_TRUE(dialog.applyButton()->isEnabled());
    EXPECT_TRUE(dialog.applyButton()->isDefault());
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(MCPManagementOutcomeDialog, ShowsTheMessageOfWhatBecameOfTheChange) {
    (void)testing::widgetApplication();
    const struct {
        MCPManagementOutcomeModel model;
        const char* heading;
    } cases[] = {
        {MCPManagementOutcomeModel::applied("Client enrolled. Reconnect the client to request admission."),
         "Change applied"},
        {MCPManagementOutcomeModel::failed(
             "The configuration or authorization changed. Prepare the operation "
             "again."),
         "Change not applied"},
    };
    for (const auto& c : cases) {
        auto* dialog = new MCPManagementOutcomeDialog(c.model);
        const auto labels = dialog->findChildren<QLabel*>();
        std::vector<std::string> texts;
        for (const QLabel* label : labels) {
            texts.push_back(label->text().toStdString());
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
        EXPECT_NE(std::find(texts.begin(), texts.end(), c.heading), texts.end());
        EXPECT_NE(std::find(texts.begin(), texts.end(), c.model.message()), texts.end());
        dialog->close();
    }
}

} // namespace
} // namespace quorvel
