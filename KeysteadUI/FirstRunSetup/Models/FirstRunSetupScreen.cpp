/*
 * Drives a step-by-step setup guide: it holds the current step, the completed and failed steps,
 * the last known statuses and the message on show, and reports updates through onChange_. The
 * slower work is handed to the functions in actions_, whose answers decide whether a step is
 * completed or failed. isRunning_ is set before such work and cleared when it ends, and the
 * methods that start work return early while it is set. Asynchronous answers hold a weak pointer
 * to alive_ and do nothing once it no longer locks, so they never touch a destroyed screen.
 */
#include "KeysteadUI/FirstRunSetup/Models/FirstRunSetupScreen.hpp"

#include <algorithm>
#include <iterator>

namespace quorvel {

// Repair skips the welcome step and starts at the connection itself.
FirstRunSetupScreen::FirstRunSetupScreen(FirstRunSetupMode mode, FirstRunSetupActions actions,
                                         FirstRunMCPAccessSwitch mcpAccess, std::function<void()> onExit,
                                         std::function<void()> onComplete)
    : mode_(mode), actions_(std::move(actions)), mcpAccess_(std::move(mcpAccess)), onExit_(std::move(onExit)),
      onComplete_(std::move(onComplete)),
      currentStep_(mode == FirstRunSetupMode::repair ? FirstRunSetupStep::cliInstall
                                                     : FirstRunSetupStep::welcome),
      statusMessage_(firstRunSetupStepIntroMessage(FirstRunSetupStep::welcome)) {}

FirstRunSetupScreen::~FirstRunSetupScreen() {
    *alive_ = false;
}

// The switch is asked again on each call and not cached here; without an isEnabled function access
// counts as off.
bool FirstRunSetupScreen::mcpAccessEnabled() const {
    return mcpAccess_.isEnabled && mcpAccess_.isEnabled();
}

// The order of the tests decides when several hold: completed wins over failed, and failed over
// current. A step completed earlier therefore keeps its checkmark while failedStep_ names it.
FirstRunStepIcon FirstRunSetupScreen::stepIcon(FirstRunSetupStep step) const {
    if (completedSteps_.contains(step)) {
        return {"checkmark.circle.fill", DesignSystem::Colors::success};
    }
    if (failedStep_ == step) {
        return {"exclamationmark.circle.fill", DesignSystem::Colors::danger};
    }
    if (currentStep_ == step) {
        return {"circle.inset.filled", DesignSystem::Colors::accent};
    }
    return {"circle", DesignSystem::Colors::textSecondary};
}

ColorToken FirstRunSetupScreen::statusMessageColor() const {
    // An empty failedStep_ equals no step, so danger shows only while the failed step is the one
    // on screen.
    return failedStep_ == currentStep_ ? DesignSystem::Colors::danger : DesignSystem::Colors::textSecondary;
}

std::string_view FirstRunSetupScreen::connectButtonTitle() const {
    // A status that has not been read yet counts as not ready, so the title begins as "Connect
    // Quorvel".
    return cliInstallStatus_ && cliInstallStatus_->isReady ? "Repair Connection" : "Connect Quorvel";
}

std::string_view FirstRunSetupScreen::sshAgentButtonTitle() const {
    return sshAgentStatus_ && sshAgentStatus_->isReady ? "Repair SSH Agent" : "Enable SSH Agent";
}

FirstRunSetupStepStatus FirstRunSetupScreen::mcpAccessStatus() const {
    if (mcpAccessEnabled()) {
        return {true,
                "MCP integrations are allowed. Open MCP Manager or connect a client to Quorvel tools next."};
    }
    return {false, "MCP is off. Enable it here or later in Settings > Developer Access."};
}

void FirstRunSetupScreen::changed() {
    // The listener runs inside this call and may read the screen at once, so callers set their
    // fields first.
    if (onChange_) {
        onChange_();
    }
}

// Only a real change of step refreshes the status. Callers still have to call changed()
// themselves, since many steps have nothing to refresh.
void FirstRunSetupScreen::moveTo(FirstRunSetupStep step) {
    const bool moved = step != currentStep_;
    currentStep_ = step;
    if (moved) {
        refreshStatus(step);
    }
}

// On first launch a tick is only ever added here, so a skipped SSH agent stays completed when a
// later refresh finds it not ready. In repair the tick follows the status both ways.
void FirstRunSetupScreen::noteStepStatus(FirstRunSetupStep step, bool isReady) {
    if (isReady) {
        completedSteps_.insert(step);
    } else if (mode_ == FirstRunSetupMode::repair) {
        completedSteps_.erase(step);
    }
}

// Clearing isRunning_ lets the person try again. The listener is not told here, so each caller
// follows up with changed().
void FirstRunSetupScreen::fail(FirstRunSetupStep step, const std::string& description) {
    failedStep_ = step;
    statusMessage_ = description;
    isRunning_ = false;
}

void FirstRunSetupScreen::appeared() {
    refreshStatuses();
}

// Without a status function then still runs, because callers chain further work on it: startSetup
// clears isRunning_ there.
void FirstRunSetupScreen::refreshCLIStatus(std::function<void()> then) {
    if (!actions_.currentCLIStatus) {
        if (then) {
            then();
        }
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    actions_.currentCLIStatus([this, alive, then = std::move(then)](FirstRunSetupStepStatus status) {
        if (!alive.lock()) {
            return;
        }
        // The tick and the status change together before the listener hears of it, and then runs
        // last so that it sees both.
        noteStepStatus(FirstRunSetupStep::cliInstall, status.isReady);
        cliInstallStatus_ = std::move(status);
        changed();
        if (then) {
            then();
        }
    });
}

void FirstRunSetupScreen::refreshSSHAgentStatus() {
    if (!actions_.currentSSHAgentStatus) {
        return;
    }
    auto status = actions_.currentSSHAgentStatus();
    noteStepStatus(FirstRunSetupStep::sshAgent, status.isReady);
    sshAgentStatus_ = std::move(status);
    changed();
}

void FirstRunSetupScreen::refreshChromeAutofillStatus() {
    if (!actions_.currentChromeAutofillStatus) {
        return;
    }
    auto status = actions_.currentChromeAutofillStatus();
    // Autofill has no step of its own, so its status sets the switch and leaves completedSteps_
    // alone.
    isChromeAutofillEnabled_ = status.isReady;
    chromeAutofillStatus_ = std::move(status);
    changed();
}

// The CLI status answers asynchronously, and the other two are read only after it has.
void FirstRunSetupScreen::refreshStatuses() {
    std::weak_ptr<bool> alive = alive_;
    refreshCLIStatus([this, alive] {
        if (!alive.lock()) {
            return;
        }
        refreshSSHAgentStatus();
        refreshChromeAutofillStatus();
    });
}

// Autofill is refreshed along with cliInstall. Steps other than cliInstall and sshAgent have no
// status to read, so nothing happens for them.
void FirstRunSetupScreen::refreshStatus(FirstRunSetupStep step) {
    if (step == FirstRunSetupStep::cliInstall) {
        std::weak_ptr<bool> alive = alive_;
        refreshCLIStatus([this, alive] {
            if (alive.lock()) {
                refreshChromeAutofillStatus();
            }
        });
    } else if (step == FirstRunSetupStep::sshAgent) {
        refreshSSHAgentStatus();
    }
}

void FirstRunSetupScreen::startSetup() {
    if (isRunning_) {
        return;
    }
    isRunning_ = true;
    failedStep_.reset();
    // Arriving from another step already starts one status refresh, before CLI access is enabled;
    // the one after the answer reads the new state.
    moveTo(FirstRunSetupStep::cliInstall);
    changed();
    // With no way to enable access the guide still lands on the connect step, ready for input.
    if (!actions_.enableCLIAccess) {
        isRunning_ = false;
        changed();
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    actions_.enableCLIAccess([this, alive](FirstRunActionOutcome outcome) {
        if (!alive.lock()) {
            return;
        }
        if (!outcome.succeeded) {
            fail(FirstRunSetupStep::cliInstall, outcome.message);
            changed();
            return;
        }
        statusMessage_ = outcome.message + " Connect Quorvel when you are ready.";
        changed();
        // Enabling access alone does not complete the step; the fresh status decides that.
        // isRunning_ stays set until it arrives, so no other action starts in between.
        refreshCLIStatus([this, alive] {
            if (!alive.lock()) {
                return;
            }
            isRunning_ = false;
            changed();
        });
    });
}

void FirstRunSetupScreen::goBack() {
    if (!canGoBack()) {
        return;
    }
    const auto at = std::find(allFirstRunSetupSteps.begin(), allFirstRunSetupSteps.end(), currentStep_);
    // std::prev needs an element before this one, so canGoBack() must be false on the first entry
    // of allFirstRunSetupSteps.
    const auto previous = *std::prev(at);
    failedStep_.reset();
    statusMessage_ = firstRunSetupStepIntroMessage(previous);
    moveTo(previous);
    changed();
}

void FirstRunSetupScreen::jump(FirstRunSetupStep step) {
    if (!stepRowsJump() || isRunning_) {
        return;
    }
    failedStep_.reset();
    statusMessage_ = firstRunSetupStepIntroMessage(step);
    // The jump's own refresh, then the one every change of step brings.
    const bool moved = step != currentStep_;
    currentStep_ = step;
    // Jumping to the step already on show still refreshes it, which moveTo would not do.
    refreshStatus(step);
    if (moved) {
        refreshStatus(step);
    }
    changed();
}

void FirstRunSetupScreen::exit() {
    if (onExit_) {
        onExit_();
    }
}

// Enables CLI access first and installs the command only after that succeeded; a failure in either
// ends the run on cliInstall.
void FirstRunSetupScreen::runConnectionSetup() {
    if (isRunning_) {
        return;
    }
    isRunning_ = true;
    failedStep_.reset();
    statusMessage_ = "Connecting Quorvel: CLI access, the quorvel command, shell integration, and bridge.";
    changed();
    std::weak_ptr<bool> alive = alive_;
    // This captures this without a check of its own, so the callbacks may call it only after
    // testing alive. Storing the failure as the CLI status also turns the button back to "Connect
    // Quorvel".
    const auto failed = [this](const std::string& description) {
        cliInstallStatus_ = FirstRunSetupStepStatus{false, description};
        fail(FirstRunSetupStep::cliInstall, description);
        changed();
    };
    // Both actions are checked before either runs, so access is not switched on when the install
    // could not follow.
    if (!actions_.enableCLIAccess || !actions_.installCLI) {
        failed("The app cannot connect Quorvel here.");
        return;
    }
    actions_.enableCLIAccess([this, alive, failed](FirstRunActionOutcome access) {
        if (!alive.lock()) {
            return;
        }
        if (!access.succeeded) {
            failed(access.message);
            return;
        }
        // The first message is copied into the callback because access is gone by the time the
        // install answers.
        actions_.installCLI([this, alive, failed, first = access.message](FirstRunActionOutcome install) {
            if (!alive.lock()) {
                return;
            }
            if (!install.succeeded) {
                failed(install.message);
                return;
            }
            const std::string both = first + "\n" + install.message;
            statusMessage_ = both;
            // The success of both actions completes the step directly; no status is read again for
            // it.
            completedSteps_.insert(FirstRunSetupStep::cliInstall);
            cliInstallStatus_ = FirstRunSetupStepStatus{true, both};
            isRunning_ = false;
            // moveTo can reach the listener through the SSH agent refresh, so the tick, the status
            // and isRunning_ are settled before it.
            moveTo(FirstRunSetupStep::sshAgent);
            statusMessage_ = "Quorvel is connected. SSH agent setup is optional.";
            changed();
        });
    });
}

void FirstRunSetupScreen::applyChromeAutofill(bool enabled) {
    if (isRunning_) {
        return;
    }
    isRunning_ = true;
    failedStep_.reset();
    statusMessage_ = enabled ? "Enabling Chrome autofill." : "Disabling Chrome autofill.";
    changed();
    std::weak_ptr<bool> alive = alive_;
    const auto failed = [this, enabled](const std::string& description) {
        chromeAutofillStatus_ = FirstRunSetupStepStatus{false, description};
        // The switch goes back to the opposite of what was asked: a failed call with enabled true
        // leaves it false.
        isChromeAutofillEnabled_ = !enabled;
        // The failure is booked on cliInstall, the step whose refresh also covers autofill.
        fail(FirstRunSetupStep::cliInstall, description);
        changed();
    };
    if (!actions_.setChromeAutofillEnabled) {
        failed("The app cannot change Chrome autofill here.");
        return;
    }
    actions_.setChromeAutofillEnabled(enabled, [this, alive, failed](FirstRunActionOutcome outcome) {
        if (!alive.lock()) {
            return;
        }
        if (!outcome.succeeded) {
            failed(outcome.message);
            return;
        }
        statusMessage_ = outcome.message;
        isRunning_ = false;
        // The switch takes its value from a fresh status and not from the requested one. That
        // refresh does nothing when no status function was supplied, hence the separate changed()
        // below.
        refreshChromeAutofillStatus();
        changed();
    });
}

void FirstRunSetupScreen::runSSHAgentSetup() {
    if (isRunning_) {
        return;
    }
    isRunning_ = true;
    failedStep_.reset();
    statusMessage_ = "Enabling the SSH agent.";
    changed();
    std::weak_ptr<bool> alive = alive_;
    // As in runConnectionSetup, call this only while the screen is known to be alive. It keeps the
    // reason both as the agent's status and as the message on show.
    const auto failed = [this](const std::string& description) {
        sshAgentStatus_ = FirstRunSetupStepStatus{false, description};
        fail(FirstRunSetupStep::sshAgent, description);
        changed();
    };
    if (!actions_.enableSSHAgent) {
        failed("The app cannot enable the SSH agent here.");
        return;
    }
    actions_.enableSSHAgent([this, alive, failed](FirstRunActionOutcome outcome) {
        if (!alive.lock()) {
            return;
        }
        if (!outcome.succeeded) {
            failed(outcome.message);
            return;
        }
        completedSteps_.insert(FirstRunSetupStep::sshAgent);
        sshAgentStatus_ = FirstRunSetupStepStatus{true, outcome.message};
        isRunning_ = false;
        // The step is set directly because mcp has no status for moveTo to refresh.
        currentStep_ = FirstRunSetupStep::mcp;
        statusMessage_ = FirstRunMCPGuide::subtitle;
        changed();
    });
}

void FirstRunSetupScreen::skipSSHAgent() {
    if (isRunning_) {
        return;
    }
    failedStep_.reset();
    // Moving past an agent that already serves skips nothing: the step is
    // done with the agent's own status.
    if (actions_.currentSSHAgentStatus) {
        sshAgentStatus_ = actions_.currentSSHAgentStatus();
    }
    // If no status function was supplied, the status kept from earlier decides here.
    if (sshAgentStatus_ && sshAgentStatus_->isReady) {
        completedSteps_.insert(FirstRunSetupStep::sshAgent);
        currentStep_ = FirstRunSetupStep::mcp;
        statusMessage_ = FirstRunMCPGuide::subtitle;
        changed();
        return;
    }
    sshAgentStatus_ = FirstRunSetupStepStatus{false, "SSH agent is disabled."};
    // On first launch skipping counts as finishing the step; in repair the step is left open, even
    // if it was ticked before.
    if (mode_ == FirstRunSetupMode::firstLaunch) {
        completedSteps_.insert(FirstRunSetupStep::sshAgent);
    } else {
        completedSteps_.erase(FirstRunSetupStep::sshAgent);
    }
    currentStep_ = FirstRunSetupStep::mcp;
    statusMessage_ = FirstRunSSHAgentChoice::skippedMessage;
    changed();
}

void FirstRunSetupScreen::setMCPAccessEnabled(bool enabled) {
    if (isRunning_ || !mcpAccess_.setEnabled) {
        return;
    }
    // The new value is not stored here: changed() makes the listener look again, and
    // mcpAccessEnabled() asks the switch.
    mcpAccess_.setEnabled(enabled);
    changed();
}

void FirstRunSetupScreen::skipMCP() {
    if (isRunning_) {
        return;
    }
    failedStep_.reset();
    if (mode_ == FirstRunSetupMode::firstLaunch) {
        completedSteps_.insert(FirstRunSetupStep::mcp);
    } else if (!mcpAccessEnabled()) {
        completedSteps_.erase(FirstRunSetupStep::mcp);
    }
    currentStep_ = FirstRunSetupStep::globalAgentRules;
    statusMessage_ = FirstRunMCPGuide::skippedMessage;
    changed();
}

void FirstRunSetupScreen::finishMCPStep() {
    if (isRunning_) {
        return;
    }
    // Going on completes the step whether or not access was allowed, unlike skipMCP, which looks
    // at the mode and the switch.
    completedSteps_.insert(FirstRunSetupStep::mcp);
    currentStep_ = FirstRunSetupStep::globalAgentRules;
    statusMessage_ = FirstRunGlobalAgentRulesGuide::subtitle;
    changed();
}

// Nothing is run or checked here: going on from the page is what completes it. finishTryAgentStep
// works the same way.
void FirstRunSetupScreen::finishGlobalAgentRulesStep() {
    completedSteps_.insert(FirstRunSetupStep::globalAgentRules);
    currentStep_ = FirstRunSetupStep::tryAgent;
    statusMessage_ = FirstRunTryAgentGuide::subtitle;
    changed();
}

void FirstRunSetupScreen::finishTryAgentStep() {
    completedSteps_.insert(FirstRunSetupStep::tryAgent);
    currentStep_ = FirstRunSetupStep::workspace;
    statusMessage_ = FirstRunWorkspaceGuide::subtitle;
    changed();
}

// Does what finishWorkspaceStep does and opens the workspace as well. The guide moves on even when
// no openWorkspace function was supplied.
void FirstRunSetupScreen::openWorkspaceCenter() {
    if (isRunning_) {
        return;
    }
    completedSteps_.insert(FirstRunSetupStep::workspace);
    if (actions_.openWorkspace) {
        // Members are used after this call, so openWorkspace must not destroy the screen.
        actions_.openWorkspace();
    }
    currentStep_ = FirstRunSetupStep::accessCenter;
    statusMessage_ = FirstRunAccessGuide::subtitle;
    changed();
}

void FirstRunSetupScreen::finishWorkspaceStep() {
    if (isRunning_) {
        return;
    }
    completedSteps_.insert(FirstRunSetupStep::workspace);
    currentStep_ = FirstRunSetupStep::accessCenter;
    statusMessage_ = FirstRunAccessGuide::subtitle;
    changed();
}

void FirstRunSetupScreen::finishAccessCenterStep() {
    completedSteps_.insert(FirstRunSetupStep::accessCenter);
    // The last page is ticked on arrival, since finishGuide completes no step.
    completedSteps_.insert(FirstRunSetupStep::ready);
    currentStep_ = FirstRunSetupStep::ready;
    statusMessage_ = firstRunSetupStepIntroMessage(FirstRunSetupStep::ready);
    changed();
}

void FirstRunSetupScreen::finishGuide() {
    // Repair ends without opening the workspace. On first launch it opens before onComplete, which
    // may destroy this object.
    if (mode_ == FirstRunSetupMode::firstLaunch && actions_.openWorkspace) {
        actions_.openWorkspace();
    }
    // The app may take the guide down inside the callback.
    const auto onComplete = onComplete_;
    if (onComplete) {
        // This runs from the local copy, so the function outlives the screen if the screen goes
        // away. No member may be used after it returns.
        onComplete();
    }
}

} // namespace quorvel
