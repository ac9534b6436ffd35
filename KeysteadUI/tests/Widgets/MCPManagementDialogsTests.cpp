/*
 * Builds confirmation and outcome dialogs from their models and checks what a person would see and
 * what their input does. Text passes from a model factory through the dialog into a preview box or
 * a label, where the tests read it back and compare it with the expected wording. Input tests also
 * depend on time: the confirmation dialog appears with its apply button disabled and calls the
 * armed handler later, so clicks and keys are sent before or after that moment. Each test first
 * calls widgetApplication(), because Qt widgets need an application object before they are built.
 */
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
    // The outer braces matter: with parentheses, this line would declare a function taking a
    // parameter named preview.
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

// The program that asks names itself by its path: a line break or a
// direction override in it is shown, never obeyed, so it cannot pass for
// the question's own words.
TEST(MCPManagementConfirmationDialog, ASignInQuestionNamesTheProgramOnOneLine) {
    (void)testing::widgetApplication();
    const struct {
        std::optional<std::string> program;
        std::string opening;
    } cases[] = {
        {"/usr/lib/chromium/chromium (process 42)",
         "/usr/lib/chromium/chromium (process 42) asks to sign in"},
        {"/home/u/x\n\nThis is your browser.\u202e (process 7)",
         "/home/u/x\\u{000A}\\u{000A}This is your browser.\\u{202E} (process 7) asks to sign in"},
        {std::nullopt, "A program Quorvel cannot identify asks to sign in"},
    };
    for (const auto& c : cases) {
        MCPManagementConfirmationDialog dialog{MCPManagementConfirmationModel::portalSignIn(c.program)};
        // The title and both button texts come from the model: a sign-in question says Allow
        // sign-in and Deny where a model built from plain text says Apply change and Cancel.
        EXPECT_EQ(dialog.windowTitle(), "Allow a sign-in to the MCP portal?");
        EXPECT_EQ(dialog.applyButton()->text(), "Allow sign-in");
        EXPECT_EQ(dialog.cancelButton()->text(), "Deny");
        const std::string shown = dialog.previewBox()->toPlainText().toStdString();
        EXPECT_TRUE(shown.starts_with(c.opening)) << shown;
        // Cuts out the first paragraph and requires it to be a single line. If the text held no
        // blank line, find would return npos, substr would keep everything, and the whole text
        // would have to be one line.
        EXPECT_EQ(shown.substr(0, shown.find("\n\n")).find('\n'), std::string::npos) << shown;
    }
}

TEST(MCPManagementOutcomeDialog, ALinkUsedAgainNamesWhoSignedInWithIt) {
    (void)testing::widgetApplication();
    // Argument order matters: first the program that signed in with the link, then the one that
    // presented it afterwards. The message names them the other way round.
    MCPManagementOutcomeDialog dialog{MCPManagementOutcomeModel::linkUsed(
        "/home/u/agent (process 3)", std::optional<std::string>("/usr/lib/chromium/chromium (process 4)"))};
    // The label is looked up by its object name, so renaming it in the dialog makes this null and
    // the assertion ends the test before the pointer is used.
    const auto* message = dialog.findChild<QLabel*>("MCPManagementOutcomeMessage");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text().toStdString(),
              "/usr/lib/chromium/chromium (process 4) presented the MCP Manager portal's link after "
              "/home/u/agent (process 3) had signed in with it. If /home/u/agent (process 3) is not your "
              "browser, run quorvel mcp restart: it ends every portal session.");
}

// The question names the processes that started the program, each on the
// line of the chain, so the person tells their browser from an agent's.
TEST(MCPManagementConfirmationDialog, TheSignInQuestionNamesWhatStartedTheProgram) {
    (void)testing::widgetApplication();
    // Seven ancestors go in, but only six are shown: the chain runs up to "f", and "g" is replaced
    // by an ellipsis.
    MCPManagementConfirmationDialog dialog{MCPManagementConfirmationModel::portalSignIn(
        "/usr/lib/chromium/chromium (process 42)",
        {"/usr/lib/chromium/chromium (process 40)", "/usr/bin/x\n\u202eagent (process 30)", "c", "d", "e",
         "f", "g"})};
    const std::string shown = dialog.previewBox()->toPlainText().toStdString();
    // The blank lines on both sides are part of the match, so the chain must be a paragraph of its
    // own, with the newline inside the second name escaped.
    EXPECT_NE(shown.find("\n\nStarted by: /usr/lib/chromium/chromium (process 40) › "
                         "/usr/bin/x\\u{000A}\\u{202E}agent (process 30) › c › d › e › f › …\n\n"),
              std::string::npos)
        << shown;
}

TEST(MCPManagementOutcomeDialog, ARefusedSignInSaysWhoAndWhyAndWhatToDo) {
    (void)testing::widgetApplication();
    // This part is the same in both cases; the flag changes only the advice after it, which is why
    // each nextStep starts with a space.
    const std::string told =
        "Quorvel refused /usr/lib/chromium/chromium (process 52) a session of the MCP Manager portal "
        "without asking you: it is a browser another program controls: /usr/lib/chromium/chromium "
        "(process 50) runs with --headless. Started by: /usr/lib/chromium/chromium (process 50). "
        "Programs that agents start, and browsers that other programs control, never sign in.";
    // A browser of its own, racing the person's, leaves the link to theirs;
    // the browser the app opened the link in can only be replaced.
    const struct {
        bool inDefaultBrowser;
        std::string nextStep;
    } cases[] = {
        {false, " The link still works in your own browser; if it has expired, run quorvel mcp start for a "
                "new one."},
        {true, " Quorvel opened the link in your default browser, and that is this browser: make a browser "
               "you run yourself, without remote debugging, headless or automation switches, your default "
               "browser, then open MCP Manager again."},
    };
    for (const auto& c : cases) {
        MCPManagementOutcomeDialog dialog{MCPManagementOutcomeModel::signInRefused(
            "/usr/lib/chromium/chromium (process 52)", {"/usr/lib/chromium/chromium (process 50)"},
            "it is a browser another program controls: /usr/lib/chromium/chromium (process 50) runs with "
            "--headless",
            c.inDefaultBrowser)};
        EXPECT_EQ(dialog.windowTitle(), "MCP Manager");
        const auto* message = dialog.findChild<QLabel*>("MCPManagementOutcomeMessage");
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->text().toStdString(), told + c.nextStep) << c.inDefaultBrowser;
    }
}

TEST(MCPManagementConfirmationDialog, OnlyApplyAnswersYes) {
    (void)testing::widgetApplication();
    const struct {
        bool apply;
        int result;
    } cases[] = {{true, QDialog::Accepted}, {false, QDialog::Rejected}};
    for (const auto& c : cases) {
        MCPManagementConfirmationDialog dialog{MCPManagementConfirmationModel("Revoke MCP grant X.")};
        // The handler must be set before exec(), which blocks until the dialog finishes. The click
        // therefore comes from inside exec(), once the apply button can take it; a click on the
        // disabled button would be ignored and leave exec() waiting.
        dialog.setArmedHandler([&] {
            QTest::mouseClick(c.apply ? dialog.applyButton() : dialog.cancelButton(), Qt::LeftButton);
        });
        EXPECT_EQ(dialog.exec(), c.result);
    }
    // Escape is Cancel.
    MCPManagementConfirmationDialog dialog{MCPManagementConfirmationModel("Revoke MCP grant X.")};
    // The zero timer fires once exec() runs its event loop, without waiting for the armed handler.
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
    // Unlike exec(), show() returns at once, so the input below reaches the dialog before it is
    // armed.
    dialog.show();
    EXPECT_FALSE(dialog.applyButton()->isEnabled());
    QTest::keyClick(&dialog, Qt::Key_Return);
    QTest::keyClick(&dialog, Qt::Key_Enter);
    QTest::mouseClick(dialog.applyButton(), Qt::LeftButton);
    EXPECT_TRUE(dialog.isVisible());
    // Zero is also the value of QDialog::Rejected, so the result alone cannot tell an untouched
    // dialog from a cancelled one; the visibility check above settles it.
    EXPECT_EQ(dialog.result(), 0);
    // Processes events while it polls, for up to ten seconds, which gives the dialog the chance to
    // arm itself.
    QTRY_VERIFY_WITH_TIMEOUT(armed, 10'000);
    EXPECT_TRUE(dialog.applyButton()->isEnabled());
    EXPECT_TRUE(dialog.applyButton()->isDefault());
    // The key goes to the dialog, not the button, so acceptance here relies on the apply button
    // being both enabled and the default.
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(MCPManagementOutcomeDialog, ShowsItsHeadingAndMessageAsPlainText) {
    (void)testing::widgetApplication();
    const struct {
        MCPManagementOutcomeModel model;
        const char* heading;
    } cases[] = {
        {MCPManagementOutcomeModel::linkUsed("<b>agent</b> (process 1)", std::nullopt),
         "Portal link used by another program"},
        {MCPManagementOutcomeModel::signInRefused("<i>chromium</i> (process 2)", {},
                                                  "it was started by an agent", false),
         "Portal sign-in refused"},
    };
    for (const auto& c : cases) {
        auto* dialog = new MCPManagementOutcomeDialog(c.model);
        const auto labels = dialog->findChildren<QLabel*>();
        std::vector<std::string> texts;
        for (const QLabel* label : labels) {
            texts.push_back(label->text().toStdString());
            // QLabel's default format guesses whether text is rich, and would render <b>agent</b>
            // in bold. Since text() returns the raw string either way, only this check proves that
            // the markup is shown as typed.
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
        EXPECT_NE(std::find(texts.begin(), texts.end(), c.heading), texts.end());
        EXPECT_NE(std::find(texts.begin(), texts.end(), c.model.message()), texts.end());
        dialog->close();
    }
}

} // namespace
} // namespace quorvel
