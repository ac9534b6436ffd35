#include "KeysteadUI/FirstRunSetup/Widgets/FirstRunSetupView.hpp"

#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"

#include "TestSupport/ApprovalPanels/OffscreenApplication.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <string>
#include <vector>

namespace quorvel::first_run_setup_view_tests {

// Every action answers at once, as a computer where everything works.
struct Computer {
    bool cliReady = false;
    bool mcp = false;
    std::vector<std::string> calls;

    FirstRunSetupActions actions() {
        FirstRunSetupActions actions;
        actions.enableCLIAccess = [this](FirstRunSetupActions::Done done) {
            calls.push_back("enableCLIAccess");
            done({true, "CLI access is enabled."});
        };
        actions.installCLI = [this](FirstRunSetupActions::Done done) {
            calls.push_back("installCLI");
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
        return actions;
    }

    FirstRunSetupView* open(FirstRunSetupMode mode) {
        auto* view = new FirstRunSetupView(
            mode, actions(), {[this] { return mcp; }, [this](bool on) { mcp = on; }},
            [this] { calls.push_back("onExit"); }, [this] { calls.push_back("onComplete"); }, nullptr);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view));
        return view;
    }
};

class FirstRunSetupViewTest : public ::testing::Test {
protected:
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
    QTest::mouseClick(view->sshAgentButton(), Qt::LeftButton);
    EXPECT_EQ(view->titleLabel()->text(), "MCP (optional)");

    QTest::mouseClick(view->mcpSwitch(), Qt::LeftButton);
    EXPECT_TRUE(computer.mcp);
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
    const std::vector<std::string> expected{"enableCLIAccess", "enableCLIAccess", "installCLI",
                                            "enableSSHAgent",  "openWorkspace",   "openWorkspace",
                                            "onComplete"};
    EXPECT_EQ(computer.calls, expected);
    EXPECT_FALSE(view->isVisible());
}

TEST_F(FirstRunSetupViewTest, RepairRowsJumpAndCloseOrEscapeLeave) {
    Computer computer;
    std::unique_ptr<FirstRunSetupView> view(computer.open(FirstRunSetupMode::repair));
    EXPECT_EQ(view->titleLabel()->text(), "Connect Quorvel");
    EXPECT_EQ(view->statusLabel()->text(), "Quorvel will set up the local pieces it can control.");
    QTest::mouseClick(view->stepRow(FirstRunSetupStep::workspace), Qt::LeftButton);
    EXPECT_EQ(view->titleLabel()->text(), "Workspace (optional)");
    EXPECT_EQ(view->statusLabel()->text(), FirstRunWorkspaceGuide::subtitle.data());
    EXPECT_EQ(view->stepRow(FirstRunSetupStep::workspace)->accessibleDescription(),
              "Jump to this setup step");

    // The terminal commands open, and are closed again when the page comes back.
    QTest::mouseClick(view->workspaceCommands()->findChild<QAbstractButton*>("disclosure"), Qt::LeftButton);
    auto* copy = view->workspaceCommands()->findChild<QAbstractButton*>("copyCommand");
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->isVisible());
    EXPECT_EQ(copy->accessibleName(), "Copy Workspace CLI command");
    QApplication::processEvents();
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), "quorvel workspace init");
    QTest::mouseClick(view->stepRow(FirstRunSetupStep::tryAgent), Qt::LeftButton);
    QTest::mouseClick(view->stepRow(FirstRunSetupStep::workspace), Qt::LeftButton);
    EXPECT_FALSE(copy->isVisible());

    QTest::mouseClick(view->closeButton(), Qt::LeftButton);
    EXPECT_EQ(computer.calls, std::vector<std::string>{"onExit"});
    EXPECT_FALSE(view->isVisible());

    Computer again;
    std::unique_ptr<FirstRunSetupView> second(again.open(FirstRunSetupMode::firstLaunch));
    QTest::mouseClick(second->stepRow(FirstRunSetupStep::ready), Qt::LeftButton);
    EXPECT_EQ(second->model().currentStep(), FirstRunSetupStep::welcome)
        << "first-launch rows are no buttons";
    QTest::keyClick(second.get(), Qt::Key_Escape);
    EXPECT_EQ(again.calls, std::vector<std::string>{"onExit"});
}

} // namespace quorvel::first_run_setup_view_tests
