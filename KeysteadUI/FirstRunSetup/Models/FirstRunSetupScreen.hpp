#pragma once

#include "KeysteadUI/FirstRunSetup/Models/FirstRunSetupGuide.hpp"
#include "KeysteadUI/FirstRunSetup/Models/FirstRunSetupReadiness.hpp"
#include "KeysteadUI/Kit/Models/DesignSystem.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

// The first-run and repair guide's whole state and every action of its
// pages, free of Qt: the widgets draw what this holds and forward their
// buttons here. The state lives as long as one presentation of the guide.
namespace quorvel {

// The switch that lets AI clients use MCP at all, read and written at once
// in the settings every program shares.
struct FirstRunMCPAccessSwitch {
    std::function<bool()> isEnabled;
    std::function<void(bool)> setEnabled;
};

// A step row's icon: the symbol and its colour.
struct FirstRunStepIcon {
    std::string_view systemName;
    ColorToken color;
    friend bool operator==(const FirstRunStepIcon&, const FirstRunStepIcon&) = default;
};

class FirstRunSetupScreen {
public:
    FirstRunSetupScreen(FirstRunSetupMode mode, FirstRunSetupActions actions,
                        FirstRunMCPAccessSwitch mcpAccess, std::function<void()> onExit,
                        std::function<void()> onComplete);
    ~FirstRunSetupScreen();
    FirstRunSetupScreen(const FirstRunSetupScreen&) = delete;
    FirstRunSetupScreen& operator=(const FirstRunSetupScreen&) = delete;

    // Called after every change of the state below.
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

    FirstRunSetupMode mode() const noexcept { return mode_; }
    FirstRunSetupStep currentStep() const noexcept { return currentStep_; }
    const std::set<FirstRunSetupStep>& completedSteps() const noexcept { return completedSteps_; }
    // Test hook: tests ask whether a step is done.
    bool isCompleted(FirstRunSetupStep step) const { return completedSteps_.contains(step); }
    std::optional<FirstRunSetupStep> failedStep() const noexcept { return failedStep_; }
    const std::string& statusMessage() const noexcept { return statusMessage_; }
    bool isRunning() const noexcept { return isRunning_; }
    const std::optional<FirstRunSetupStepStatus>& cliInstallStatus() const noexcept {
        return cliInstallStatus_;
    }
    const std::optional<FirstRunSetupStepStatus>& sshAgentStatus() const noexcept { return sshAgentStatus_; }
    const std::optional<FirstRunSetupStepStatus>& chromeAutofillStatus() const noexcept {
        return chromeAutofillStatus_;
    }
    bool isChromeAutofillEnabled() const noexcept { return isChromeAutofillEnabled_; }
    bool mcpAccessEnabled() const;

    // What the frame draws.
    FirstRunStepIcon stepIcon(FirstRunSetupStep step) const;
    ColorToken statusMessageColor() const;
    // Only in repair mode are the step rows buttons.
    bool stepRowsJump() const noexcept { return mode_ == FirstRunSetupMode::repair; }
    bool canGoBack() const noexcept { return !isRunning_ && currentStep_ != FirstRunSetupStep::welcome; }
    std::string_view connectButtonTitle() const;
    std::string_view sshAgentButtonTitle() const;
    FirstRunSetupStepStatus mcpAccessStatus() const;

    // The operations every page shares.
    void appeared();
    void refreshStatuses();
    void refreshCLIStatus(std::function<void()> then = {});
    void refreshSSHAgentStatus();
    void refreshChromeAutofillStatus();
    void refreshStatus(FirstRunSetupStep step);
    void startSetup();
    void goBack();
    void jump(FirstRunSetupStep step);
    void exit();

    // The connect and SSH agent pages.
    void runConnectionSetup();
    void applyChromeAutofill(bool enabled);
    void runSSHAgentSetup();
    void skipSSHAgent();
    // The MCP page.
    void setMCPAccessEnabled(bool enabled);
    void skipMCP();
    void finishMCPStep();
    // The explanatory pages.
    void finishGlobalAgentRulesStep();
    void finishTryAgentStep();
    void openWorkspaceCenter();
    void finishWorkspaceStep();
    void finishAccessCenterStep();
    void finishGuide();

private:
    void moveTo(FirstRunSetupStep step);
    void changed();
    void noteStepStatus(FirstRunSetupStep step, bool isReady);
    void fail(FirstRunSetupStep step, const std::string& description);

    FirstRunSetupMode mode_;
    FirstRunSetupActions actions_;
    FirstRunMCPAccessSwitch mcpAccess_;
    std::function<void()> onExit_;
    std::function<void()> onComplete_;
    std::function<void()> onChange_;

    FirstRunSetupStep currentStep_;
    std::set<FirstRunSetupStep> completedSteps_;
    std::optional<FirstRunSetupStep> failedStep_;
    std::string statusMessage_;
    bool isRunning_ = false;
    std::optional<FirstRunSetupStepStatus> cliInstallStatus_;
    std::optional<FirstRunSetupStepStatus> sshAgentStatus_;
    std::optional<FirstRunSetupStepStatus> chromeAutofillStatus_;
    bool isChromeAutofillEnabled_ = false;
    // Answers arriving after the guide is gone find this expired.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace quorvel
