/*
 * Drives the setup guide through its steps against a fake computer and checks the current step,
 * status line, completion marks and failure shown after each action. A test builds a Computer,
 * gets a guide from it, starts an action, checks the running state, then calls answerAll to
 * deliver the queued answers and checks the result. The Computer's fields are the input the guide
 * reads, and its call list and counters record what the guide did. The guide's callbacks point
 * back into the Computer, so the Computer must outlive the guide and is declared first. Behaviour
 * that depends on the mode is checked in both modes.
 */
#include "KeysteadUI/FirstRunSetup/Models/FirstRunSetupScreen.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::first_run_setup_screen_tests {

// The app's side as a person's computer would answer it: the answers of
// the asynchronous actions wait until the test releases them.
struct Computer {
    // The three statuses start as not ready, so a guide that reports a ready step must have
    // learned it from an action or from a test that changed these fields.
    FirstRunSetupStepStatus cli{false, "The quorvel command is not installed yet."};
    FirstRunSetupStepStatus ssh{false, "SSH agent is disabled."};
    FirstRunSetupStepStatus chrome{false, "Chrome autofill is not installed."};
    // An empty optional lets the action succeed; a text makes it fail with that sentence. The
    // value is copied when the action is called, so a test has to set it before it triggers the
    // guide.
    std::optional<std::string> accessFailure;
    std::optional<std::string> installFailure;
    std::optional<std::string> chromeFailure;
    bool mcp = false;
    // Names of the actions in the order they were called. The SSH agent and Chrome status reads
    // leave no entry here, so exact comparisons of this list need not allow for them.
    std::vector<std::string> calls;
    // Answers not yet delivered, oldest first. While one waits here, the guide is in the middle of
    // its action.
    std::vector<std::function<void()>> pending;
    int exits = 0;
    int completions = 0;

    // Runs until the queue is empty instead of over a fixed count, because an answer can make the
    // guide start its next action, which queues another answer. Connecting needs this: the answer
    // to enableCLIAccess leads to installCLI.
    void answerAll() {
        while (!pending.empty()) {
            // The answer is moved out and erased before it runs. It may push to pending, and a
            // reallocation would otherwise move the function object while it is being called.
            auto next = std::move(pending.front());
            pending.erase(pending.begin());
            next();
        }
    }

    FirstRunSetupActions actions() {
        FirstRunSetupActions actions;
        // Shared tail of the asynchronous actions: it queues an answer with the failure text if
        // there is one, else the success sentence. The actions capture this lambda by value
        // because it is a local that is gone once actions() returns.
        const auto later = [this](FirstRunSetupActions::Done done, std::optional<std::string> failure,
                                  std::string sentence) {
            pending.push_back([done = std::move(done), failure, sentence] {
                done(failure ? FirstRunActionOutcome{false, *failure}
                             : FirstRunActionOutcome{true, sentence});
            });
        };
        actions.enableCLIAccess = [this, later](FirstRunSetupActions::Done done) {
            calls.push_back("enableCLIAccess");
            later(std::move(done), accessFailure, "CLI access is enabled.");
        };
        actions.installCLI = [this, later](FirstRunSetupActions::Done done) {
            calls.push_back("installCLI");
            // The command counts as installed from the moment of the call, not from the delivery
            // of the answer, so a status read that follows sees it as ready. With a failure set,
            // the status stays as it was.
            if (!installFailure) {
                cli = {true, "ready"};
            }
            later(std::move(done), installFailure,
                  "The quorvel command is already installed.\nQuorvel bridge is registered.");
        };
        actions.enableSSHAgent = [this, later](FirstRunSetupActions::Done done) {
            calls.push_back("enableSSHAgent");
            // This action has no failure setting and leaves the ssh field alone, so after it
            // succeeds the fake still reports whatever status the test gave it.
            later(std::move(done), std::nullopt, "SSH agent is enabled at ~/.quorvel/agent.sock.");
        };
        actions.setChromeAutofillEnabled = [this, later](bool enabled, FirstRunSetupActions::Done done) {
            calls.push_back(enabled ? "chromeOn" : "chromeOff");
            // The chrome field is not changed even on success. That lets a test tell a switch that
            // follows the status read afterwards from one that just trusts the requested value.
            later(std::move(done), chromeFailure, "Chrome autofill changed.");
        };
        actions.currentCLIStatus = [this](std::function<void(FirstRunSetupStepStatus)> done) {
            calls.push_back("currentCLIStatus");
            // The status is read when the answer is released, so a change made to cli between the
            // request and answerAll is what the guide gets.
            pending.push_back([this, done = std::move(done)] { done(cli); });
        };
        // These two answer at once and never enter the queue, so their effect on the guide can be
        // checked without answerAll.
        actions.currentSSHAgentStatus = [this] { return ssh; };
        actions.currentChromeAutofillStatus = [this] { return chrome; };
        actions.openWorkspace = [this] { calls.push_back("openWorkspace"); };
        return actions;
    }

    // Returns a unique_ptr so that a test can destroy the guide while answers are still queued.
    // The MCP switch reads and writes the mcp field directly, with no queue. Exits are just
    // counted, while completion is also added to calls so its order against openWorkspace can be
    // checked.
    std::unique_ptr<FirstRunSetupScreen> guide(FirstRunSetupMode mode) {
        return std::make_unique<FirstRunSetupScreen>(
            mode, actions(), FirstRunMCPAccessSwitch{[this] { return mcp; }, [this](bool on) { mcp = on; }},
            [this] { ++exits; },
            [this] {
                calls.push_back("onComplete");
                ++completions;
            });
    }
};

using Step = FirstRunSetupStep;

TEST(FirstRunSetupScreen, OpensOnItsModesFirstStepWithTheWelcomeSentence) {
    for (const auto mode : {FirstRunSetupMode::firstLaunch, FirstRunSetupMode::repair}) {
        Computer computer;
        auto guide = computer.guide(mode);
        // Repair starts on the connect step, with Back and the jumping step rows available; a
        // first launch starts on the welcome step with neither.
        EXPECT_EQ(guide->currentStep(), mode == FirstRunSetupMode::repair ? Step::cliInstall : Step::welcome);
        EXPECT_EQ(guide->statusMessage(), "Quorvel will set up the local pieces it can control.");
        EXPECT_TRUE(guide->completedSteps().empty());
        EXPECT_EQ(guide->canGoBack(), mode == FirstRunSetupMode::repair);
        EXPECT_EQ(guide->stepRowsJump(), mode == FirstRunSetupMode::repair);
    }
}

TEST(FirstRunSetupScreen, StartingEnablesAccessThenRefreshesAndAFailureStaysOnTheConnectStep) {
    Computer computer;
    auto guide = computer.guide(FirstRunSetupMode::firstLaunch);
    guide->startSetup();
    EXPECT_EQ(guide->currentStep(), Step::cliInstall) << "the step layout comes at once";
    EXPECT_TRUE(guide->isRunning());
    EXPECT_FALSE(guide->canGoBack());
    // Releases the access answer and then the status read that the guide starts after it.
    computer.answerAll();
    EXPECT_FALSE(guide->isRunning());
    EXPECT_EQ(guide->statusMessage(), "CLI access is enabled. Connect Quorvel when you are ready.");
    EXPECT_EQ(guide->cliInstallStatus(), computer.cli);
    // Access alone does not complete the connect step: the fake's command status is still not
    // ready, so the row shows the icon of a current, unfinished step.
    EXPECT_FALSE(guide->isCompleted(Step::cliInstall));
    EXPECT_EQ(guide->stepIcon(Step::cliInstall),
              (FirstRunStepIcon{"circle.inset.filled", ColorToken::brand}));

    Computer broken;
    broken.accessFailure = "CLI access could not be enabled.";
    auto failing = broken.guide(FirstRunSetupMode::firstLaunch);
    failing->startSetup();
    broken.answerAll();
    EXPECT_EQ(failing->currentStep(), Step::cliInstall);
    // The step layout had already moved on when the failure came in, so the failure is shown on
    // the connect step and does not send the guide back to the welcome step.
    EXPECT_EQ(failing->failedStep(), Step::cliInstall);
    EXPECT_EQ(failing->statusMessage(), "CLI access could not be enabled.");
    EXPECT_EQ(failing->statusMessageColor(), ColorToken::destructive);
    // The step is both current and failed here, and the failure icon wins over the one for the
    // current step.
    EXPECT_EQ(failing->stepIcon(Step::cliInstall),
              (FirstRunStepIcon{"exclamationmark.circle.fill", ColorToken::destructive}));
    // Back clears the failure.
    failing->goBack();
    EXPECT_EQ(failing->currentStep(), Step::welcome);
    EXPECT_EQ(failing->failedStep(), std::nullopt);
    EXPECT_EQ(failing->statusMessageColor(), ColorToken::textSecondary);
    // With the failure cleared and the guide on another step, the row falls back to the plain
    // circle.
    EXPECT_EQ(failing->stepIcon(Step::cliInstall), (FirstRunStepIcon{"circle", ColorToken::textSecondary}));
}

TEST(FirstRunSetupScreen, ConnectRunsBothActionsOrStopsAtTheFirstFailure) {
    Computer computer;
    auto guide = computer.guide(FirstRunSetupMode::repair);
    EXPECT_EQ(guide->connectButtonTitle(), "Connect Quorvel");
    guide->runConnectionSetup();
    EXPECT_TRUE(guide->isRunning());
    EXPECT_EQ(guide->statusMessage(),
              "Connecting Quorvel: CLI access, the quorvel command, shell integration, and bridge.");
    // Both calls would be accepted in repair mode if the guide were idle. They are dropped, not
    // queued: once the answers are in, the guide stands on the SSH agent step, not on the ready
    // step.
    guide->runSSHAgentSetup();
    guide->jump(Step::ready);
    EXPECT_EQ(guide->currentStep(), Step::cliInstall) << "nothing else starts while one runs";
    computer.answerAll();
    EXPECT_EQ(guide->currentStep(), Step::sshAgent);
    EXPECT_EQ(guide->statusMessage(), "Quorvel is connected. SSH agent setup is optional.");
    EXPECT_TRUE(guide->isCompleted(Step::cliInstall));
    // The ready status joins the access sentence and the two-line install sentence with a line
    // break, three lines in all. The fake's own status text is "ready", so this text must come
    // from the actions' answers.
    const std::string both =
        "CLI access is enabled.\nThe quorvel command is already installed.\nQuorvel bridge is registered.";
    EXPECT_EQ(guide->cliInstallStatus(), (FirstRunSetupStepStatus{true, both}));
    EXPECT_EQ(guide->connectButtonTitle(), "Repair Connection");
    EXPECT_EQ(guide->sshAgentStatus(), computer.ssh) << "the new step's status was read";

    Computer broken;
    broken.accessFailure = "No access.";
    auto failing = broken.guide(FirstRunSetupMode::repair);
    failing->runConnectionSetup();
    broken.answerAll();
    // The failed access answer ends the chain before the installation starts. Its sentence becomes
    // the status of the connect step, which stays not ready, so the button keeps its first title.
    EXPECT_EQ(std::count(broken.calls.begin(), broken.calls.end(), "installCLI"), 0);
    EXPECT_EQ(failing->currentStep(), Step::cliInstall);
    EXPECT_EQ(failing->cliInstallStatus(), (FirstRunSetupStepStatus{false, "No access."}));
    EXPECT_EQ(failing->connectButtonTitle(), "Connect Quorvel");
    EXPECT_FALSE(failing->isRunning());
}

TEST(FirstRunSetupScreen, RefreshesMarkReadyStepsAndOnlyRepairTakesTheMarkAway) {
    for (const auto mode : {FirstRunSetupMode::firstLaunch, FirstRunSetupMode::repair}) {
        Computer computer;
        computer.cli = {true, "ready"};
        computer.ssh = {true, "SSH agent is enabled at ~/.quorvel/agent.sock."};
        computer.chrome = {true, "Chrome autofill is installed."};
        auto guide = computer.guide(mode);
        // Appearing reads all the statuses and marks the ready steps without moving the guide or
        // running an action. Only the command status needs answerAll to arrive.
        guide->appeared();
        computer.answerAll();
        EXPECT_TRUE(guide->isCompleted(Step::cliInstall));
        EXPECT_TRUE(guide->isCompleted(Step::sshAgent));
        EXPECT_TRUE(guide->isChromeAutofillEnabled());
        computer.cli = {false, "The quorvel command is not installed yet."};
        computer.ssh = {false, "SSH agent is disabled."};
        guide->refreshStatuses();
        computer.answerAll();
        // At first launch a mark once earned survives a status that is no longer ready. In repair
        // the marks follow the latest status, so both go away here.
        const bool kept = mode == FirstRunSetupMode::firstLaunch;
        EXPECT_EQ(guide->isCompleted(Step::cliInstall), kept);
        EXPECT_EQ(guide->isCompleted(Step::sshAgent), kept);
    }
}

TEST(FirstRunSetupScreen, TheAutofillSwitchFollowsTheFreshStatusAndAFailureFlipsItBack) {
    Computer computer;
    auto guide = computer.guide(FirstRunSetupMode::repair);
    guide->applyChromeAutofill(true);
    EXPECT_EQ(guide->statusMessage(), "Enabling Chrome autofill.");
    EXPECT_FALSE(guide->isChromeAutofillEnabled()) << "the switch keeps the stored state meanwhile";
    computer.answerAll();
    EXPECT_EQ(guide->statusMessage(), "Chrome autofill changed.");
    // The action succeeded, but the fake's Chrome status is still not ready. The switch takes its
    // position from that status and so stays off.
    EXPECT_FALSE(guide->isChromeAutofillEnabled()) << "the fresh status is still not ready";

    // Set before the second call because the fake copies the failure when the action starts.
    computer.chromeFailure = "The manifest could not be written.";
    guide->applyChromeAutofill(true);
    computer.answerAll();
    EXPECT_FALSE(guide->isChromeAutofillEnabled());
    // A Chrome failure is charged to the connect step, and its sentence replaces the Chrome status
    // text.
    EXPECT_EQ(guide->failedStep(), Step::cliInstall);
    EXPECT_EQ(guide->chromeAutofillStatus(),
              (FirstRunSetupStepStatus{false, "The manifest could not be written."}));
    EXPECT_EQ(guide->currentStep(), Step::cliInstall);
}

TEST(FirstRunSetupScreen, SkippingOptionalStepsMarksThemAtFirstLaunchAndUnmarksThemInRepair) {
    // Expected marks after both steps were skipped: sshMarked for the SSH agent step, mcpMarked
    // for the MCP step.
    struct Case {
        FirstRunSetupMode mode;
        bool mcpOn;
        bool sshMarked;
        bool mcpMarked;
    };
    // At first launch a skipped step counts as done, so both are marked. In repair, skipping
    // removes the SSH agent mark while the agent is off, and the MCP mark stays only when the MCP
    // switch is on, as the third row shows.
    for (const auto& c : {Case{FirstRunSetupMode::firstLaunch, false, true, true},
                          Case{FirstRunSetupMode::repair, false, false, false},
                          Case{FirstRunSetupMode::repair, true, false, true}}) {
        Computer computer;
        // Longer than the sentence expected after the skip, so the check below proves that
        // skipping writes its own short status instead of keeping the one read earlier.
        computer.ssh = {false,
                        "SSH agent is disabled. Enable it here if you want git and ssh to use Quorvel keys."};
        computer.mcp = c.mcpOn;
        auto guide = computer.guide(c.mode);
        guide->appeared();
        computer.answerAll();
        // Called out of order, just to put a mark on the MCP step. Without it the second row would
        // pass even if skipMCP never removed a mark.
        guide->finishMCPStep();
        ASSERT_TRUE(guide->isCompleted(Step::mcp));
        guide->skipSSHAgent();
        EXPECT_EQ(guide->currentStep(), Step::mcp);
        EXPECT_EQ(guide->statusMessage(), FirstRunSSHAgentChoice::skippedMessage);
        EXPECT_EQ(guide->sshAgentStatus(), (FirstRunSetupStepStatus{false, "SSH agent is disabled."}));
        EXPECT_EQ(guide->isCompleted(Step::sshAgent), c.sshMarked);
        guide->skipMCP();
        EXPECT_EQ(guide->currentStep(), Step::globalAgentRules);
        EXPECT_EQ(guide->statusMessage(), FirstRunMCPGuide::skippedMessage);
        EXPECT_EQ(guide->isCompleted(Step::mcp), c.mcpMarked);
        EXPECT_EQ(std::count(computer.calls.begin(), computer.calls.end(), "enableSSHAgent"), 0)
            << "skip changes nothing on the computer";
    }
}

TEST(FirstRunSetupScreen, MovingPastAServingSSHAgentSaysNothingWasSkipped) {
    for (const auto mode : {FirstRunSetupMode::firstLaunch, FirstRunSetupMode::repair}) {
        Computer computer;
        computer.ssh = {true, "SSH agent is enabled at ~/.quorvel/agent.sock."};
        auto guide = computer.guide(mode);
        guide->appeared();
        computer.answerAll();
        // With a ready agent there is nothing to skip: the guide moves on with the next step's
        // subtitle instead of the skipped message, and the status and the mark survive in both
        // modes.
        guide->skipSSHAgent();
        EXPECT_EQ(guide->currentStep(), Step::mcp);
        EXPECT_EQ(guide->statusMessage(), FirstRunMCPGuide::subtitle);
        EXPECT_EQ(guide->sshAgentStatus(), computer.ssh);
        EXPECT_TRUE(guide->isCompleted(Step::sshAgent));
        EXPECT_EQ(std::count(computer.calls.begin(), computer.calls.end(), "enableSSHAgent"), 0);
    }
}

TEST(FirstRunSetupScreen, TheGuideWalksFromTheSSHAgentToReadyAndFinishOpensTheWorkspaceOnlyAtFirstLaunch) {
    for (const auto mode : {FirstRunSetupMode::firstLaunch, FirstRunSetupMode::repair}) {
        Computer computer;
        auto guide = computer.guide(mode);
        guide->startSetup();
        computer.answerAll();
        guide->runConnectionSetup();
        computer.answerAll();
        guide->runSSHAgentSetup();
        // The title changes only after the answer arrives. The fake's ssh field still says
        // disabled then, so the "Repair" title comes from the action's success and not from a new
        // status read.
        EXPECT_EQ(guide->sshAgentButtonTitle(), "Enable SSH Agent");
        computer.answerAll();
        EXPECT_EQ(guide->sshAgentButtonTitle(), "Repair SSH Agent");
        EXPECT_EQ(guide->currentStep(), Step::mcp);
        EXPECT_EQ(guide->statusMessage(), FirstRunMCPGuide::subtitle);

        EXPECT_EQ(
            guide->mcpAccessStatus(),
            (FirstRunSetupStepStatus{false, "MCP is off. Enable it here or later in Settings > Developer "
                                            "Access."}));
        // Writes through to the computer's mcp field at once, with no answer to wait for; only
        // finishMCPStep moves the guide on.
        guide->setMCPAccessEnabled(true);
        EXPECT_TRUE(computer.mcp);
        EXPECT_TRUE(guide->mcpAccessStatus().isReady);
        EXPECT_EQ(guide->currentStep(), Step::mcp) << "the switch alone moves nothing";
        guide->finishMCPStep();
        EXPECT_EQ(guide->statusMessage(), FirstRunGlobalAgentRulesGuide::subtitle);
        guide->finishGlobalAgentRulesStep();
        EXPECT_EQ(guide->statusMessage(), FirstRunTryAgentGuide::subtitle);
        guide->finishTryAgentStep();
        EXPECT_EQ(guide->statusMessage(), FirstRunWorkspaceGuide::subtitle);
        guide->openWorkspaceCenter();
        EXPECT_EQ(guide->currentStep(), Step::accessCenter);
        EXPECT_EQ(guide->statusMessage(), FirstRunAccessGuide::subtitle);
        guide->finishAccessCenterStep();
        EXPECT_EQ(guide->currentStep(), Step::ready);
        EXPECT_EQ(guide->statusMessage(), "Quorvel is ready.");
        // The welcome step is left out because it is not expected to carry a mark. The ready step
        // is included: reaching it is enough to complete it.
        for (const auto step : allFirstRunSetupSteps) {
            if (step != Step::welcome) {
                EXPECT_TRUE(guide->isCompleted(step)) << firstRunSetupStepID(step);
            }
        }
        // Drops the calls made on the way here so that the comparison below sees just what
        // finishGuide does.
        computer.calls.clear();
        guide->finishGuide();
        // The workspace has to open before the completion callback runs, and in repair it is not
        // opened at all. Finishing is also distinct from leaving: the exit callback stays unused.
        const std::vector<std::string> expected =
            mode == FirstRunSetupMode::firstLaunch ? std::vector<std::string>{"openWorkspace", "onComplete"}
                                                   : std::vector<std::string>{"onComplete"};
        EXPECT_EQ(computer.calls, expected);
        EXPECT_EQ(computer.exits, 0);
    }
}

TEST(FirstRunSetupScreen, JumpsOnlyInRepairClearingAFailureAndRefreshingTheStep) {
    Computer firstLaunch;
    auto plain = firstLaunch.guide(FirstRunSetupMode::firstLaunch);
    plain->jump(Step::sshAgent);
    EXPECT_EQ(plain->currentStep(), Step::welcome);

    Computer computer;
    // Access succeeds and the installation fails, so the failure comes from the second action of
    // the connection setup.
    computer.installFailure = "The quorvel command could not be installed.";
    auto guide = computer.guide(FirstRunSetupMode::repair);
    guide->runConnectionSetup();
    computer.answerAll();
    ASSERT_EQ(guide->failedStep(), Step::cliInstall);
    // Changed just before the jump, so the guide can only know the ready status by reading it as
    // part of the jump.
    computer.ssh = {true, "SSH agent is enabled at ~/.quorvel/agent.sock."};
    guide->jump(Step::sshAgent);
    EXPECT_EQ(guide->currentStep(), Step::sshAgent);
    EXPECT_EQ(guide->failedStep(), std::nullopt);
    EXPECT_EQ(guide->statusMessage(), "SSH agent setup is optional.");
    EXPECT_EQ(guide->sshAgentStatus(), computer.ssh);
    EXPECT_TRUE(guide->isCompleted(Step::sshAgent));
    guide->jump(Step::cliInstall);
    // Unlike the SSH agent status, the command status is asynchronous. Its answer replaces the
    // sentence of the failed installation.
    computer.answerAll();
    EXPECT_EQ(guide->cliInstallStatus(), computer.cli) << "the connect step's status was read again";
    guide->goBack();
    EXPECT_EQ(guide->currentStep(), Step::welcome) << "back from the connect step, also in repair";
    guide->exit();
    EXPECT_EQ(computer.exits, 1);
}

TEST(FirstRunSetupScreen, AnAnswerArrivingAfterTheGuideIsGoneChangesNothing) {
    Computer computer;
    auto guide = computer.guide(FirstRunSetupMode::firstLaunch);
    int changes = 0;
    guide->setOnChange([&] { ++changes; });
    guide->startSetup();
    // Starting the setup may already have reported changes. They are counted first so that only
    // notifications after the guide's end would make the test fail.
    const int before = changes;
    // The queued answer still holds the guide's callback after the guide is destroyed. Running it
    // must neither reach the destroyed object nor report a change.
    guide.reset();
    computer.answerAll();
    EXPECT_EQ(changes, before);
}

} // namespace quorvel::first_run_setup_screen_tests
