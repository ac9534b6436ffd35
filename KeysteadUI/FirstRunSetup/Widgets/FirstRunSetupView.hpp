/*
 * Declares a dialog that leads through setup steps, holding its model, the widgets built for it
 * and a record of what was last shown, announced or focused. The private build functions each hand
 * back one widget, and render takes no arguments, so what it shows has to come from the members.
 * Pages, step rows and Continue buttons are found through maps keyed by step. The class declares
 * no signals of its own: it takes two callbacks at construction and keeps them for its lifetime.
 */
#pragma once

#include "KeysteadUI/FirstRunSetup/Models/FirstRunSetupScreen.hpp"

#include <QDialog>
#include <QPointer>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QAbstractButton;
class QLabel;
class QPushButton;
class QStackedWidget;
class QWidget;

// The first-run and repair guide: the welcome page, then the step list
// beside the step on screen. Everything it shows comes from the guide's
// model; its buttons only forward to it.
namespace quorvel {

class KitSwitch;
class FirstRunStatusRow;
class FirstRunDisclosure;
class GlobalAgentRulesSettingsRows;

class FirstRunSetupView final : public QDialog {
public:
    FirstRunSetupView(FirstRunSetupMode mode, FirstRunSetupActions actions, FirstRunMCPAccessSwitch mcpAccess,
                      std::function<void()> onExit, std::function<void()> onComplete, QWidget* parent);
    ~FirstRunSetupView() override;

    // The dialog owns the model, so the reference must not be kept beyond the dialog's life.
    FirstRunSetupScreen& model() noexcept { return *model_; }
    // The controls the tests and the walks reach for.
    QPushButton* welcomeButton() const noexcept { return welcome_; }
    QPushButton* connectButton() const noexcept { return connect_; }
    QPushButton* sshAgentButton() const noexcept { return sshAgent_; }
    KitSwitch* mcpSwitch() const noexcept { return mcp_; }
    QPushButton* continueButton(FirstRunSetupStep step) const;
    QPushButton* openWorkspaceButton() const noexcept { return openWorkspace_; }
    QPushButton* finishButton() const noexcept { return finish_; }
    QPushButton* backButton() const noexcept { return back_; }
    QPushButton* exitButton() const noexcept { return exit_; }
    QAbstractButton* closeButton() const noexcept { return close_; }
    QAbstractButton* stepRow(FirstRunSetupStep step) const;
    QLabel* titleLabel() const noexcept { return title_; }
    QLabel* statusLabel() const noexcept { return status_; }
    // The disclosure groups of the workspace and MCP pages.
    QWidget* workspaceCommands() const;
    // Has its body outside the header: FirstRunDisclosure is only forward declared here, so a
    // pointer to it cannot yet convert to QWidget*.
    QWidget* mcpDetails() const;
    GlobalAgentRulesSettingsRows* agentRules() const noexcept { return agentRules_; }

protected:
    // QDialog calls reject for the Escape key and also when a visible dialog's window is closed,
    // so this override takes in both ways out.
    void reject() override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildWelcomePage();
    QWidget* buildStepLayout();
    QWidget* buildNavigationFooter(QWidget* parent);
    QWidget* buildConnectPage();
    QWidget* buildSSHAgentPage();
    QWidget* buildMCPPage();
    QWidget* buildAgentRulesPage();
    QWidget* buildTryAgentPage();
    QWidget* buildWorkspacePage();
    QWidget* buildAccessCenterPage();
    QWidget* buildReadyPage();
    void render();
    void finished();

    // Members are destroyed before the QDialog base, and it is the base that deletes child
    // widgets. The model is therefore already gone while the buttons are being torn down, and
    // nothing run at that point may reach for it.
    std::unique_ptr<FirstRunSetupScreen> model_;
    std::function<void()> onExit_;
    std::function<void()> onComplete_;
    GlobalAgentRulesRunner runAgentRules_;
    std::function<bool()> hasSystemTray_;
    QWidget* trayReview_ = nullptr;
    // Has no default value, unlike its neighbours, so the constructor must set it before anything
    // reads it.
    FirstRunSetupStep shownStep_;
    bool appeared_ = false;
    // Empty stands for no step announced yet, which keeps that state apart from every real step,
    // including the first.
    std::optional<FirstRunSetupStep> announcedStep_;
    bool announcedRunning_ = false;
    // The status rows' texts last said in the log.
    std::string announcedCLIStatus_;
    std::string announcedSSHStatus_;
    // The step whose own action was last given the keyboard.
    std::optional<FirstRunSetupStep> focusedStep_;
    bool ended_ = false;

    QStackedWidget* frame_ = nullptr;
    QWidget* welcomePage_ = nullptr;
    QWidget* stepLayout_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    // The three maps share the step as key. Const functions cannot look a step up with operator[],
    // which would insert a null pointer for a step that has no entry.
    std::map<FirstRunSetupStep, QWidget*> pageOf_;
    std::map<FirstRunSetupStep, QAbstractButton*> rows_;
    std::map<FirstRunSetupStep, QPushButton*> continues_;
    QAbstractButton* close_ = nullptr;
    QPushButton* welcome_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* exit_ = nullptr;
    // A second pair beside back_ and exit_; backButton() and exitButton() return the other pair,
    // not this one.
    QPushButton* welcomeBack_ = nullptr;
    QPushButton* welcomeExit_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* connect_ = nullptr;
    KitSwitch* autofill_ = nullptr;
    FirstRunStatusRow* cliStatus_ = nullptr;
    FirstRunStatusRow* autofillStatus_ = nullptr;
    QPushButton* sshAgent_ = nullptr;
    QPushButton* skipSSH_ = nullptr;
    FirstRunStatusRow* sshStatus_ = nullptr;
    KitSwitch* mcp_ = nullptr;
    FirstRunStatusRow* mcpStatus_ = nullptr;
    QPushButton* skipMCP_ = nullptr;
    QPushButton* openWorkspace_ = nullptr;
    QPushButton* finish_ = nullptr;
    FirstRunDisclosure* workspaceCommands_ = nullptr;
    FirstRunDisclosure* mcpDetails_ = nullptr;
    GlobalAgentRulesSettingsRows* agentRules_ = nullptr;
};

} // namespace quorvel
