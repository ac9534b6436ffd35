/*
 * Walks the setup window with real mouse and key events and checks the page title, the status text
 * and the actions each step asks for. A Computer supplies the callbacks the window calls, answers
 * them at once and logs the important ones, so a test can compare the whole run with an expected
 * list. First launch goes page by page, while repair mode lets the step rows jump. One test goes
 * further and runs a copied command with the built tool in a temporary home.
 */
#include "KeysteadUI/FirstRunSetup/Widgets/FirstRunSetupView.hpp"

#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"

#include "TestSupport/ApprovalPanels/OffscreenApplication.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTextDocument>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::first_run_setup_view_tests {

// Every action answers at once, as a computer where everything works.
struct Computer {
    // Starts false and turns true in installCLI; currentCLIStatus reads it, so the status changes
    // once the install has run.
    bool cliReady = false;
    // Stands behind the MCP switch: open() passes the view one function that reads it and one that
    // writes it.
    bool mcp = false;
    // Has three states. Empty means the view gets no hasSystemTray function at all; false and true
    // are the answers of one that is there.
    std::optional<bool> tray;
    // Log in call order, repeats included. Status queries, Chrome autofill and the MCP switch
    // leave no entry.
    std::vector<std::string> calls;

    // The functions capture this Computer by pointer, so it has to outlive the view. The tests
    // declare it before the view's unique_ptr, which makes the view go first.
    FirstRunSetupActions actions() {
        FirstRunSetupActions actions;
        actions.enableCLIAccess = [this](FirstRunSetupActions::Done done) {
            calls.push_back("enableCLIAccess");
            // Answering before the call returns means a test can check the page right after a
            // click, with no waiting.
            done({true, "CLI access is enabled."});
        };
        actions.installCLI = [this](FirstRunSetupActions::Done done) {
            calls.push_back("installCLI");
            // Set before done is called, so a status query made from within the answer already
            // sees the command as ready.
            cliReady = true;
            done({true, "The quorvel command is already installed.\nQuorvel bridge is registered."});
        };
        actions.enableSSHAgent = [this](FirstRunSetupActions::Done done) {
            calls.push_back("enableSSHAgent");
            done({true, "SSH agent is enabled at ~/.quorvel/agent.sock."});
        };
        actions.setChromeAutofillEnabled = [](bool, FirstRunSetupActions::Done done) {
            done({true, "Done."});
        };
        actions.currentCLIStatus = [this](std::function<void(FirstRunSetupStepStatus)> done) {
            done(cliReady ? FirstRunSetupStepStatus{true, "ready"}
                          : FirstRunSetupStepStatus{false, "The quorvel command is not installed yet."});
        };
        actions.currentSSHAgentStatus = [] {
            return FirstRunSetupStepStatus{false, "SSH agent is disabled."};
        };
        actions.currentChromeAutofillStatus = [] { return FirstRunSetupStepStatus{false, "Not installed."}; };
        actions.openWorkspace = [this] { calls.push_back("openWorkspace"); };
        // Whether the function exists is decided here, so tray has to be set before open(). The
        // value itself is read at each call, so later changes reach the view; tray must then keep
        // a value, as it is dereferenced unchecked.
        if (tray) {
            actions.hasSystemTray = [this] { return *tray; };
        }
        return actions;
    }

    // The caller owns the returned view, which has no parent; the tests put it in a unique_ptr.
    FirstRunSetupView* open(FirstRunSetupMode mode) {
        auto* view = new FirstRunSetupView(
            mode, actions(), {[this] { return mcp; }, [this](bool on) { mcp = on; }},
            [this] { calls.push_back("onExit"); }, [this] { calls.push_back("onComplete"); }, nullptr);
        view->show();
        // Clicks and visibility checks need a window that is really on screen, so this waits until
        // it is exposed.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view));
        return view;
    }
};

class FirstRunSetupViewTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, because no widget can be created without an
    // application object.
    static void SetUpTestSuite() { testing::startOffscreenApplication(); }
};

TEST_F(FirstRunSetupViewTest, APersonClicksFromWelcomeToReadyAndFinishes) {
    Computer computer;
    std::unique_ptr<FirstRunSetupView> view(computer.open(FirstRunSetupMode::firstLaunch));
    EXPECT_EQ(view->windowTitle(), "Set Up Quorvel");
    EXPECT_EQ(view->size(), QSize(900, 620));
    EXPECT_TRUE(view->welcomeButton()->isVisible());
    EXPECT_FALSE(view->backButton()->isEnabled());
    EXPECT_TRUE(view->welcomeButton()->isDefault()) << "Return takes the welcome button";

    QTest::mouseClick(view->welcomeButton(), Qt::LeftButton);
    EXPECT_EQ(view->titleLabel()->text(), "Connect Quorvel");
    EXPECT_EQ(view->statusLabel()->text(), "CLI access is enabled. Connect Quorvel when you are ready.");
    EXPECT_TRUE(view->connectButton()->isVisible());
    EXPECT_TRUE(view->connectButton()->isDefault());

    QTest::mouseClick(view->connectButton(), Qt::LeftButton);
    EXPECT_EQ(view->titleLabel()->text(), "SSH agent (optional)");
    EXPECT_EQ(view->statusLabel()->text(), "Quorvel is connected. SSH agent setup is optional.");
    // The SSH agent button does the work and moves on by itself, so no continue button is clicked
    // on this page.
    QTest::mouseClick(view->sshAgentButton(), Qt::LeftButton);
    EXPECT_EQ(view->titleLabel()->text(), "MCP (optional)");

    // Unlike the buttons before it, the switch stays on its page: it writes through to
    // computer.mcp and changes the status text, and the continue button moves on.
    QTest::mouseClick(view->mcpSwitch(), Qt::LeftButton);
    EXPECT_TRUE(computer.mcp);
    // Searches inside mcpStatus first, so that the label found is the one belonging to this status
    // and not another named statusText.
    const auto* mcpStatus = view->findChild<QWidget*>("mcpStatus")->findChild<QLabel*>("statusText");
    EXPECT_EQ(mcpStatus->text(),
              "MCP integrations are allowed. Open MCP Manager or connect a client to Quorvel tools next.");
    QTest::mouseClick(view->continueButton(FirstRunSetupStep::mcp), Qt::LeftButton);
    EXPECT_EQ(view->titleLabel()->text(), "Agent rules");
    QTest::mouseClick(view->continueButton(FirstRunSetupStep::globalAgentRules), Qt::LeftButton);
    EXPECT_EQ(view->titleLabel()->text(), "Try it with your agent");
    QTest::mouseClick(view->continueButton(FirstRunSetupStep::tryAgent), Qt::LeftButton);
    EXPECT_EQ(view->titleLabel()->text(), "Workspace (optional)");
    QTest::mouseClick(view->openWorkspaceButton(), Qt::LeftButton);
    EXPECT_EQ(view->titleLabel()->text(), "Approve & revoke");
    QTest::mouseClick(view->continueButton(FirstRunSetupStep::accessCenter), Qt::LeftButton);
    EXPECT_EQ(view->titleLabel()->text(), "Quorvel is ready");
    EXPECT_EQ(view->statusLabel()->text(), "Quorvel is ready.");
    QTest::mouseClick(view->finishButton(), Qt::LeftButton);
    // The exact order counts, repeats included: CLI access is requested twice before the install,
    // and the workspace is opened twice before onComplete ends the run.
    const std::vector<std::string> expected{"enableCLIAccess", "enableCLIAccess", "installCLI",
                                            "enableSSHAgent",  "openWorkspace",   "openWorkspace",
                                            "onComplete"};
    EXPECT_EQ(computer.calls, expected);
    EXPECT_FALSE(view->isVisible());
}

TEST_F(FirstRunSetupViewTest, RepairRowsJumpAndCloseOrEscapeLeave) {
    Computer computer;
    // Repair mode skips the welcome page and starts at Connect Quorvel.
    std::unique_ptr<FirstRunSetupView> view(computer.open(FirstRunSetupMode::repair));
    EXPECT_EQ(view->titleLabel()->text(), "Connect Quorvel");
    EXPECT_EQ(view->statusLabel()->text(), "Quorvel will set up the local pieces it can control.");
    // In repair mode a row is clickable and leads straight to its page, past the steps in between.
    QTest::mouseClick(view->stepRow(FirstRunSetupStep::workspace), Qt::LeftButton);
    EXPECT_EQ(view->titleLabel()->text(), "Workspace (optional)");
    EXPECT_EQ(view->statusLabel()->text(), FirstRunWorkspaceGuide::subtitle.data());
    EXPECT_EQ(view->stepRow(FirstRunSetupStep::workspace)->accessibleDescription(),
              "Jump to this setup step");

    // The terminal commands open, and are closed again when the page comes back.
    QTest::mouseClick(view->workspaceCommands()->findChild<QAbstractButton*>("disclosure"), Qt::LeftButton);
    // Finds a single button by a name that several share; the accessible name below confirms that
    // it is the one for the workspace command.
    auto* copy = view->workspaceCommands()->findChild<QAbstractButton*>("copyCommand");
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->isVisible());
    EXPECT_EQ(copy->accessibleName(), "Copy Workspace CLI command");
    // Lets the pending layout work from opening the section run before the button is clicked.
    QApplication::processEvents();
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), "quorvel workspace init");
    // Leaving the page and returning folds the commands again, so the same button still exists but
    // is hidden.
    QTest::mouseClick(view->stepRow(FirstRunSetupStep::tryAgent), Qt::LeftButton);
    QTest::mouseClick(view->stepRow(FirstRunSetupStep::workspace), Qt::LeftButton);
    EXPECT_FALSE(copy->isVisible());

    QTest::mouseClick(view->closeButton(), Qt::LeftButton);
    // The log holds onExit alone, which also shows that opening the window, jumping between pages
    // and copying a command ran none of the logged actions.
    EXPECT_EQ(computer.calls, std::vector<std::string>{"onExit"});
    EXPECT_FALSE(view->isVisible());

    // A fresh Computer starts with an empty log, so the onExit from Escape is not mixed up with
    // the one from the close button.
    Computer again;
    std::unique_ptr<FirstRunSetupView> second(again.open(FirstRunSetupMode::firstLaunch));
    // The click on the last row must have no effect: the model stays at the welcome step.
    QTest::mouseClick(second->stepRow(FirstRunSetupStep::ready), Qt::LeftButton);
    EXPECT_EQ(second->model().currentStep(), FirstRunSetupStep::welcome)
        << "first-launch rows are no buttons";
    QTest::keyClick(second.get(), Qt::Key_Escape);
    EXPECT_EQ(again.calls, std::vector<std::string>{"onExit"});
}

// What the workspace page's Agent rules card copies runs in a terminal as
// it stands, with the build's own tool, and writes the rules it says.
TEST_F(FirstRunSetupViewTest, TheCopiedAgentRulesCommandRunsAsCopied) {
    Computer computer;
    std::unique_ptr<FirstRunSetupView> view(computer.open(FirstRunSetupMode::repair));
    QTest::mouseClick(view->stepRow(FirstRunSetupStep::workspace), Qt::LeftButton);
    QTest::mouseClick(view->workspaceCommands()->findChild<QAbstractButton*>("disclosure"), Qt::LeftButton);
    QAbstractButton* copy = nullptr;
    // Each command has its own copy button under the same object name, so the accessible name
    // picks the right one. The pointer stays null if none matches, and the assertion below stops
    // the test before it is used.
    for (auto* button : view->workspaceCommands()->findChildren<QAbstractButton*>("copyCommand")) {
        if (button->accessibleName() == QStringLiteral("Copy Agent rules command")) {
            copy = button;
        }
    }
    ASSERT_NE(copy, nullptr);
    QApplication::processEvents();
    QTest::mouseClick(copy, Qt::LeftButton);
    // Splits at spaces only, with no shell involved, so this works as long as the command needs no
    // quoting.
    QStringList words = QApplication::clipboard()->text().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    ASSERT_FALSE(words.isEmpty());
    // Takes the program name off the list, which leaves just the arguments; the built binary is
    // started in its place.
    ASSERT_EQ(words.takeFirst(), QStringLiteral("quorvel"));

    // The tool writes its rules below HOME. Pointing that at a temporary directory leaves the
    // user's own files alone, and the directory is removed when the test ends.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcess tool;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral(QUORVEL_BINARY_DIR "/Tools/quorvel/quorvel"), words);
    // Gives the tool up to a minute; the result is also false if it could not be started.
    ASSERT_TRUE(tool.waitForFinished(60000));
    // Checked along with the exit code, which means something only after a normal exit.
    EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    QFile rules(home.filePath(QStringLiteral(".claude/CLAUDE.md")));
    ASSERT_TRUE(rules.open(QIODevice::ReadOnly));
    EXPECT_TRUE(rules.readAll().contains("Quorvel global agent rules"));
}

// The access page names the system tray only where the desktop shows the
// tray icon, and is read again each time the page comes up.
TEST_F(FirstRunSetupViewTest, TheTrayCardShowsOnlyWhereATrayIs) {
    // Covers no function at all, one that answers false and one that answers true; only the last
    // shows the card.
    for (const std::optional<bool> tray :
         {std::optional<bool>{}, std::optional<bool>{false}, std::optional<bool>{true}}) {
        Computer computer;
        computer.tray = tray;
        std::unique_ptr<FirstRunSetupView> view(computer.open(FirstRunSetupMode::repair));
        QTest::mouseClick(view->stepRow(FirstRunSetupStep::accessCenter), Qt::LeftButton);
        auto* card = view->findChild<QWidget*>("trayReview");
        // The card exists in all three cases and is merely hidden, so a missing one is an error
        // rather than a sign that there is no tray.
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->isVisible(), tray.value_or(false));
        if (tray) {
            // Flips the answer while the window is open, then leaves the page and returns so that
            // it is asked again. Starting from true, the card is visible first and hidden after
            // the return. With no function there is nothing to flip.
            computer.tray = !*tray;
            QTest::mouseClick(view->stepRow(FirstRunSetupStep::workspace), Qt::LeftButton);
            QTest::mouseClick(view->stepRow(FirstRunSetupStep::accessCenter), Qt::LeftButton);
            EXPECT_EQ(card->isVisible(), !*tray) << "a tray that came or went";
        }
    }
}

// The guide's texts mark names with backticks; what a person reads on every
// page has none, and the names keep their words.
TEST_F(FirstRunSetupViewTest, NoPageShowsMarkdownBackticks) {
    Computer computer;
    computer.tray = true;
    std::unique_ptr<FirstRunSetupView> view(computer.open(FirstRunSetupMode::repair));
    bool sawCode = false;
    // findChildren also returns labels on pages that are not showing, so one pass covers the whole
    // window without visiting each step.
    for (auto* label : view->findChildren<QLabel*>()) {
        QString shown = label->text();
        // A label may hold rich text without saying so in its format, so the text itself is tested
        // too. Converting it to plain text gives what a person reads: "<code>quorvel</code>"
        // becomes "quorvel".
        if (label->textFormat() == Qt::RichText || Qt::mightBeRichText(shown)) {
            QTextDocument document;
            document.setHtml(shown);
            sawCode = sawCode || shown.contains(QStringLiteral("<code>"));
            shown = document.toPlainText();
        }
        EXPECT_FALSE(shown.contains(QLatin1Char('`'))) << shown.toStdString();
    }
    // Guards against passing for the wrong reason: at least one label must really carry code
    // markup, so the names are still set apart and not just stripped of their marks.
    EXPECT_TRUE(sawCode);
    const auto labels = view->findChildren<QLabel*>();
    // One known sentence has to survive whole, with "quorvel" still in its place once the markup
    // is gone.
    EXPECT_TRUE(std::ranges::any_of(labels, [](QLabel* label) {
        QTextDocument document;
        document.setHtml(label->text());
        return document.toPlainText().startsWith(
            QStringLiteral("Coding agents run quorvel commands for you, so most people never type them."));
    }));
}

} // namespace quorvel::first_run_setup_view_tests
