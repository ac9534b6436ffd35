#pragma once

#include "Quorvel/Approval/BlockingBridgeApprover.hpp"
#include "Quorvel/Approval/BridgeApprover.hpp"
#include "Quorvel/Approval/DeviceOwnerConfirmation.hpp"
#include "Quorvel/Approval/RolePanels.hpp"

#include "KeysteadUI/ApprovalPanels/Widgets/ApprovalPanels.hpp"
#include "KeysteadUI/ApprovalPanels/Widgets/TemporarySecretSheet.hpp"

#include "Platform/LocalAuthentication/DeviceOwnerAuthentication.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"

#include <memory>
#include <string>

class QApplication;

namespace quorvel {

// Whose login password confirms, and with which PAM service: this process's
// user and "quorvel" in every program but the tests' own.
struct ApprovalConfirmation {
    std::string pamService = std::string(platform::PamPasswordCheck::defaultService);
    std::string user = platform::PamPasswordCheck::currentUserName();
};

// A background role's approvals on this computer's display: a Qt
// application that stays up with no window open, the panels, the password
// field and the one approver, built once on the main thread.
class ApprovalHost final : public BridgePanels {
public:
    // Whether a display answers (an X server at DISPLAY, or a Wayland
    // socket); without one no panel can be shown.
    static bool displayAvailable() { return quorvel::displayAvailable(); }

    using Confirmation = ApprovalConfirmation;

    // `settings`: the person's settings the panels follow (their text
    // size); none keeps the defaults. Built in a process that already runs
    // a Qt application (the app), the host uses that one.
    explicit ApprovalHost(platform::MainExecutor& executor, Confirmation confirmation = Confirmation(),
                          platform::UserDefaults* settings = nullptr);
    ~ApprovalHost() override;
    ApprovalHost(const ApprovalHost&) = delete;
    ApprovalHost& operator=(const ApprovalHost&) = delete;

    // What the bridge's request handlers ask, from their own threads.
    BlockingBridgeApprover& approver() noexcept override { return blocking_; }
    // The login password confirmation, for the SSH agent's own dialogs.
    platform::DeviceOwnerAuthentication& authentication() noexcept { return authentication_; }

    // Serves the main executor's work and the windows until the process
    // ends.
    int run() override;

    // Whether an approval's panel is on screen now.
    bool isPresentingApproval() const noexcept { return presenter_.count() != 0; }

    // The sheet through which agents ask for secrets, from their threads.
    TemporarySecretPrompting& temporarySecretPrompter() noexcept override { return temporarySecretPrompter_; }
    void raceWithPhone(RemoteApprovalCoordinating* coordinator) override {
        approver_.setRemoteCoordinator(coordinator);
    }

private:
    platform::MainExecutor& executor_;
    std::unique_ptr<QApplication> application_;
    QtPasswordField passwordField_;
    platform::DeviceOwnerAuthentication authentication_;
    LABiometricAuthenticator biometric_;
    QtContextPanelPresenter presenter_;
    BridgePendingApprovalCenter pendingApprovals_;
    ExecutorTimers timers_;
    DefaultBridgeApprover approver_;
    BlockingBridgeApprover blocking_;
    QtTemporarySecretPrompter temporarySecretPrompter_;
};

// The SSH agent's dialogs over a host's application and login password
// confirmation of their own: the key access dialog and the passphrase
// panel.
class SSHAgentApprovalHost final : public SSHAgentPanels {
public:
    // Over a host of its own, confirming as `confirmation` says.
    SSHAgentApprovalHost(platform::MainExecutor& executor, platform::UserDefaults& sharedDefaults,
                         ApprovalConfirmation confirmation = ApprovalConfirmation());
    ~SSHAgentApprovalHost() override;
    SSHAgentApprovalHost(const SSHAgentApprovalHost&) = delete;
    SSHAgentApprovalHost& operator=(const SSHAgentApprovalHost&) = delete;

    SSHApprovalPrompting& keyAccess() noexcept override;
    SSHKeyPassphraseProviding& passphrases() noexcept override;
    int run() override { return host_.run(); }

    struct Dialogs;

private:
    ApprovalHost host_;
    std::unique_ptr<Dialogs> dialogs_;
};

// The makers a program that shows the panels hands its roles.
std::unique_ptr<BridgePanels> makeBridgePanels(platform::MainExecutor& executor,
                                               platform::UserDefaults* settings);
std::unique_ptr<SSHAgentPanels> makeSSHAgentPanels(platform::MainExecutor& executor,
                                                   platform::UserDefaults& sharedDefaults);

} // namespace quorvel
