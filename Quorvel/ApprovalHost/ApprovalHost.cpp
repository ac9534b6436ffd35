/*
 * Joins the main executor to Qt's event loop and builds the approval panels on top of both. Work
 * handed to the executor wakes it through a handler that queues runPending on the Qt application,
 * and run serves that work and the windows together. Dismissing a panel cancels the confirmation
 * with the same request identifier. The SSH agent's host contains a whole ApprovalHost and lays
 * its own two dialogs over it, borrowing its login password confirmation. The make functions at
 * the end return both hosts behind their panel interfaces.
 */
#include "Quorvel/ApprovalHost/ApprovalHost.hpp"

#include "KeysteadUI/ApprovalPanels/Widgets/SSHAgentPassphrasePanel.hpp"
#include "KeysteadUI/ApprovalPanels/Widgets/SSHKeyAccessDialog.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"

#include "Platform/Files/Date.hpp"

#include "Platform/Log/Log.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QMetaObject>

namespace quorvel {

namespace {

// QApplication keeps references to argc and argv for its whole life, so they live at namespace
// scope. The count of 1 covers the name but not the closing null.
int applicationArgc = 1;
char applicationName[] = "quorvel-headless";
char* applicationArgv[] = {applicationName, nullptr};

// The app brings its own application; a background role makes one here.
QApplication* makeApplication() {
    // A null result leaves application_ empty, so an application made elsewhere is used but never
    // deleted by the host.
    if (QCoreApplication::instance() != nullptr) {
        return nullptr;
    }
    auto* application = new QApplication(applicationArgc, applicationArgv);
    // Panels come and go; the role stays.
    QApplication::setQuitOnLastWindowClosed(false);
    closeWindowsDestroyedFromOutside(*application);
    return application;
}

} // namespace

// Members are built in the header's order, not this list's: the application comes before the
// widgets that need it, and the approver after everything it refers to. Destruction runs the other
// way, so the application outlives the panels. The null coordinator stays until raceWithPhone
// supplies one.
ApprovalHost::ApprovalHost(platform::MainExecutor& executor, Confirmation confirmation,
                           platform::UserDefaults* settings)
    : executor_(executor), application_(makeApplication()),
      authentication_(executor, passwordField_,
                      platform::PamPasswordCheck(std::move(confirmation.pamService)),
                      std::move(confirmation.user)),
      biometric_(authentication_), timers_(executor), approver_({executor,
                                                                 biometric_,
                                                                 presenter_,
                                                                 pendingApprovals_,
                                                                 timers_,
                                                                 platform::systemClock(),
                                                                 nullptr,
                                                                 {}}),
      blocking_(executor, approver_, BlockingBridgeApprover::currentConnectionWatch()),
      temporarySecretPrompter_(executor_, biometric_, settings) {
    // Closing a panel declines: the running confirmation ends, and with it
    // the approval.
    presenter_.setDismissHandler([this](const platform::Uuid& requestID) { biometric_.cancel(requestID); });
    platform::Log("Approvals")
        .notice("Approvals are asked on the " + QGuiApplication::platformName().toStdString() + " display");
    // The queued connection makes runPending run later on the application's thread, whichever
    // thread woke the executor. The executor belongs to the caller and may outlive this host.
    executor_.setWakeUpHandler([application = QCoreApplication::instance(), &executor] {
        QMetaObject::invokeMethod(
            application, [&executor] { executor.runPending(); }, Qt::QueuedConnection);
    });
}

ApprovalHost::~ApprovalHost() {
    // The handler holds a plain pointer to the application, so it is removed before the members,
    // and with them an owned application, are destroyed.
    executor_.setWakeUpHandler({});
}

int ApprovalHost::run() {
    // Work queued before the constructor set the wake-up handler posted no Qt event, so it is
    // served once before the loop starts.
    executor_.runPending();
    return QApplication::exec();
}

// Defined here so that the header needs no dialog types. The unique_ptr can delete it only where
// it is complete, which is why the destructor is in this file too.
struct SSHAgentApprovalHost::Dialogs {
    SSHKeyAccessDialog keyAccess;
    SSHAgentPassphrasePanel passphrases;
};

namespace {

// The authenticator maker keeps a reference to host, so the host has to outlive the dialogs. Each
// call makes a new authenticator over the host's one authentication.
SSHAgentApprovalHost::Dialogs* makeDialogs(platform::MainExecutor& executor,
                                           platform::UserDefaults& sharedDefaults, ApprovalHost& host) {
    return new SSHAgentApprovalHost::Dialogs{
        SSHKeyAccessDialog(SSHKeyAccessDialog::Collaborators{
            .executor = executor,
            .defaults = sharedDefaults,
            .makeAuthenticator =
                [&host] { return std::make_shared<LABiometricAuthenticator>(host.authentication()); },
        }),
        SSHAgentPassphrasePanel(executor)};
}

} // namespace

// host_ is declared before dialogs_, so the application exists when the dialogs are made.
// sharedDefaults reaches the key access dialog only; the host gets no settings and its panels keep
// the defaults.
SSHAgentApprovalHost::SSHAgentApprovalHost(platform::MainExecutor& executor,
                                           platform::UserDefaults& sharedDefaults,
                                           ApprovalConfirmation confirmation)
    : host_(executor, std::move(confirmation)), dialogs_(makeDialogs(executor, sharedDefaults, host_)) {}

SSHAgentApprovalHost::~SSHAgentApprovalHost() {
    // The dialogs go before the host whose application they live in.
    dialogs_.reset();
}

SSHApprovalPrompting& SSHAgentApprovalHost::keyAccess() noexcept {
    return dialogs_->keyAccess;
}

SSHKeyPassphraseProviding& SSHAgentApprovalHost::passphrases() noexcept {
    return dialogs_->passphrases;
}

std::unique_ptr<BridgePanels> makeBridgePanels(platform::MainExecutor& executor,
                                               platform::UserDefaults* settings) {
    return std::make_unique<ApprovalHost>(executor, ApprovalConfirmation(), settings);
}

std::unique_ptr<SSHAgentPanels> makeSSHAgentPanels(platform::MainExecutor& executor,
                                                   platform::UserDefaults& sharedDefaults) {
    return std::make_unique<SSHAgentApprovalHost>(executor, sharedDefaults);
}

} // namespace quorvel
