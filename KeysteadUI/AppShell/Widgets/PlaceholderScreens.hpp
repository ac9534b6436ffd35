#pragma once

#include "KeysteadUI/AppShell/Widgets/ShellStyle.hpp"
#include "KeysteadUI/FirstRunSetup/Models/FirstRunSetupReadiness.hpp"

#include <QDialog>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QCheckBox;
class QLabel;
class QPushButton;

// The stand-ins the shell shows for windows whose screens come later: the
// import sheet of an opened file, and the first-run and repair guide with
// its actions.
namespace quorvel {

// The settings opened on a file the app was asked to open: the file it
// would import and Done.
class ImportFileSheet final : public QDialog {
public:
    ImportFileSheet(ShellTheme theme, const std::string& path, QWidget* parent);
};

// The guided setup: the connection (command-line access, the tool, the
// bridge, browser autofill) and the SSH agent, each through the app's
// actions, with the readiness report above them.
class FirstRunSetupSheet final : public QDialog {
public:
    FirstRunSetupSheet(ShellTheme theme, FirstRunSetupMode mode, FirstRunSetupActions actions,
                       std::optional<FirstRunDoctorReport> report, std::function<void()> onExit,
                       std::function<void()> onComplete, QWidget* parent);

    QPushButton* connectButton() const noexcept { return connect_; }
    QPushButton* sshAgentButton() const noexcept { return sshAgent_; }
    QCheckBox* autofillSwitch() const noexcept { return autofill_; }
    QPushButton* exitButton() const noexcept { return exit_; }
    QPushButton* finishButton() const noexcept { return finish_; }
    QLabel* statusLabel() const noexcept { return status_; }
    bool isRunning() const noexcept { return running_; }

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    void runConnectionSetup();
    void runSSHAgentSetup();
    void applyChromeAutofill(bool enabled);
    void setRunning(bool running);
    void setStatus(const std::string& message);
    void showStep(QLabel* label, const FirstRunSetupStepStatus& status);
    void refreshLabels();

    ShellTheme theme_;
    FirstRunSetupMode mode_;
    FirstRunSetupActions actions_;
    std::function<void()> onExit_;
    std::function<void()> onComplete_;
    QLabel* status_ = nullptr;
    QLabel* cliStatus_ = nullptr;
    QLabel* sshStatus_ = nullptr;
    QLabel* autofillStatus_ = nullptr;
    QPushButton* connect_ = nullptr;
    QPushButton* sshAgent_ = nullptr;
    QCheckBox* autofill_ = nullptr;
    QPushButton* exit_ = nullptr;
    QPushButton* finish_ = nullptr;
    std::optional<FirstRunSetupStepStatus> cliInstallStatus_;
    std::optional<FirstRunSetupStepStatus> sshAgentStatus_;
    bool running_ = false;
    bool ended_ = false;
    // Answers arriving after the sheet is gone find this expired.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace quorvel
