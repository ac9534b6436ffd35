/*
 * Puts an SSH key request before the person and hands the resulting decision to the caller's
 * delivery callback. A request becomes a shared Prompt that passes through posted tasks:
 * showPrompt opens the context panel and registers the dismissal action, then answerPrompt obtains
 * the answer by device authentication or a fallback alert, and finish closes the panel. Tasks and
 * callbacks hold a copy of the alive_ flag and check it before they touch the dialog's members,
 * because they can outlive it.
 */
#include "KeysteadUI/ApprovalPanels/Widgets/SSHKeyAccessDialog.hpp"

#include "KeysteadBridge/SSHAgent/SSHAgentApprovalCopy.hpp"
#include "KeysteadBridge/Settings/BridgeSettings.hpp"

#include "Platform/Files/Uptime.hpp"

#include <QMessageBox>
#include <QPushButton>

#include <cmath>
#include <limits>

namespace quorvel {

namespace {

using Decision = SSHAgentApprovalDecision;

std::string subtitleOf(const SSHAgentRequester& requester) {
    if (requester.agentDisplayName) {
        return *requester.agentDisplayName;
    }
    return SSHAgentApprovalCopy::requestingProcessName(requester).value_or("SSH client");
}

// Whole seconds of the offered duration; a duration that is not a finite
// number of seconds a 64-bit count can hold reads as the setting.
std::int64_t wholeSeconds(double seconds, double fallback) {
    // Sits just below the largest 64-bit count, about 9.22e18, since converting a double outside
    // that range is undefined. So 90.7 gives 90, while 1e19, infinity and NaN give the fallback.
    constexpr double limit = 9.2e18;
    if (!std::isfinite(seconds) || std::fabs(seconds) >= limit) {
        seconds = fallback;
    }
    return static_cast<std::int64_t>(std::trunc(seconds));
}

} // namespace

// State of one request, shared by the queued tasks, the answer callbacks and shown_, so the
// panel's presenter and the authenticator last as long as a step still needs them.
struct SSHKeyAccessDialog::Prompt {
    SSHAgentApprovalRequest request;
    bool offerSession = false;
    bool remoteCapable = false;
    SSHApprovalDelivery deliver;
    std::shared_ptr<SSHApprovalModalBox> modal;
    std::shared_ptr<BiometricAuthenticating> authenticator;
    std::unique_ptr<QtContextPanelPresenter> presenter;

    // A request without an activity check counts as active.
    bool isActive() const { return !request.requestIsActive || request.requestIsActive(); }
};

SSHKeyAccessDialog::SSHKeyAccessDialog(Collaborators collaborators)
    : collaborators_(std::move(collaborators)) {}

SSHKeyAccessDialog::~SSHKeyAccessDialog() {
    *alive_ = false;
}

BridgeApprovalPresentationContext
SSHKeyAccessDialog::makePresentationContext(const SSHAgentApprovalRequest& request, bool offerSession,
                                            double sessionTTL) {
    BridgeApprovalPresentationContext context;
    context.title = std::string(title);
    context.subtitle = subtitleOf(request.requester);
    context.prompt =
        SSHAgentApprovalCopy::approvalMessage(request.keyName, request.requester, request.jitLocalOnlyReason);
    context.systemImageName = "key.horizontal.fill";
    context.visualKind = BridgeApprovalVisualKind::sshKeyAccess;
    context.details.push_back({"SSH key", request.keyName});
    for (auto& [label, value] : SSHAgentApprovalCopy::destinationDetails(request)) {
        context.details.push_back({std::move(label), std::move(value)});
    }
    if (request.requester.sourceOperation) {
        context.details.push_back({"Operation", *request.requester.sourceOperation});
    }
    if (offerSession) {
        // The setting stands in both for a missing offer and for an unusable one: with a setting
        // of 3600, an offer of 900 shows 900 seconds, and an infinite offer shows 3600.
        const auto seconds = wholeSeconds(request.offeredSessionDuration.value_or(sessionTTL), sessionTTL);
        context.details.push_back(
            {"Approval duration", SSHJITDurationFormatter::format(seconds, SSHJITDurationLabelStyle::full)});
    } else {
        context.details.push_back({"Approval duration", "This request"});
    }
    return context;
}

void SSHKeyAccessDialog::openFallbackAlert(const std::string& message, std::function<void(bool)> answered) {
    // Opened, not run: a nested event loop would serve the other requests
    // and this dialog's own teardown from inside the alert.
    auto* alert =
        new QMessageBox(QMessageBox::Warning, QString::fromUtf8(title.data(), static_cast<int>(title.size())),
                        QString::fromUtf8(title.data(), static_cast<int>(title.size())));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setTextFormat(Qt::PlainText);
    alert->setInformativeText(QString::fromStdString(message));
    auto* allow = alert->addButton(QStringLiteral("Allow"), QMessageBox::AcceptRole);
    alert->addButton(QStringLiteral("Deny"), QMessageBox::RejectRole);
    alert->setDefaultButton(allow);
    // Changing window flags hides a widget that is already visible, so this has to come before
    // open.
    alert->setWindowFlag(Qt::WindowStaysOnTopHint);
    // The finished code of a custom button does not tell its role, so the clicked button is
    // compared instead. Escape or closing the alert therefore counts as a refusal.
    QObject::connect(alert, &QDialog::finished, alert, [alert, allow, answered = std::move(answered)](int) {
        answered(alert->clickedButton() == allow);
    });
    alert->open();
}

void SSHKeyAccessDialog::presentPrompt(const SSHAgentApprovalRequest& request, bool offerSession,
                                       bool remoteCapable, SSHApprovalDelivery deliver,
                                       std::shared_ptr<SSHApprovalModalBox> modal) {
    auto prompt = std::make_shared<Prompt>();
    prompt->request = request;
    prompt->offerSession = offerSession;
    prompt->remoteCapable = remoteCapable;
    prompt->deliver = std::move(deliver);
    prompt->modal = std::move(modal);
    collaborators_.executor.post([this, alive = alive_, prompt] {
        if (*alive) {
            showPrompt(prompt);
        }
    });
}

void SSHKeyAccessDialog::showPrompt(const std::shared_ptr<Prompt>& prompt) {
    // The request may have ended while this task was queued. It is then reported as cancelled, not
    // denied, before any panel or authenticator is created.
    if (!prompt->isActive()) {
        prompt->deliver({Decision::Cancelled{}});
        return;
    }
    prompt->presenter = std::make_unique<QtContextPanelPresenter>();
    prompt->authenticator = collaborators_.makeAuthenticator();
    const auto context = makePresentationContext(prompt->request, prompt->offerSession,
                                                 BridgeSettings::sshSessionTTL(collaborators_.defaults));
    const auto requestID = prompt->request.requestID;
    auto& executor = collaborators_.executor;
    // The action is registered before the panel appears, so a refused registration can simply
    // return: nothing is on screen or in activePrompts_ and shown_ yet.
    const bool installed =
        // Weak: a prompt that has finished has nothing left to close.
        prompt->modal->setDismissAction(
            [this, alive = alive_, &executor, weak = std::weak_ptr(prompt), requestID] {
                // The dismissal is posted rather than done in place, so the panel and the sets are
                // touched only from the executor's tasks, whichever thread dismisses.
                executor.post([this, alive, weak, requestID] {
                    const auto shown = weak.lock();
                    if (!*alive || !shown) {
                        return;
                    }
                    shown->authenticator->cancel(requestID);
                    shown->presenter->close(requestID);
                    activePrompts_.erase(requestID);
                });
            });
    if (!installed) {
        return;
    }
    activePrompts_.insert(requestID);
    // Closing the panel by hand declines: the running confirmation ends.
    prompt->presenter->setDismissHandler(
        [authenticator = prompt->authenticator](const platform::Uuid& id) { authenticator->cancel(id); });
    prompt->presenter->show(context, requestID);
    // This strong reference lets the weak one in the dismissal action resolve until finish removes
    // it.
    shown_[requestID] = prompt;
    executor.post([this, alive = alive_, prompt] {
        if (*alive) {
            answerPrompt(prompt);
        }
    });
}

void SSHKeyAccessDialog::answerPrompt(const std::shared_ptr<Prompt>& prompt) {
    // A dismissal or an ended request can arrive between showing the panel and this task, so both
    // are checked before the person is asked to confirm.
    if (prompt->modal->isDismissed() || !prompt->isActive()) {
        prompt->deliver({Decision::Denied{}});
        finish(prompt);
        return;
    }
    const auto& request = prompt->request;
    if (prompt->authenticator->canAuthenticate()) {
        const auto reason = visualStyle(BridgeApprovalVisualKind::sshKeyAccess).confirmationReason;
        prompt->authenticator->authenticate(
            std::string(reason), request.requestID, [this, alive = alive_, prompt](bool confirmed) {
                // Activity is checked again because the request can end while the person is
                // confirming; a late confirmation then counts as a denial. Without remoteCapable
                // the answer is a plain Approved, even if a session was offered.
                if (!confirmed || !prompt->isActive()) {
                    prompt->deliver({Decision::Denied{}});
                } else if (!prompt->remoteCapable) {
                    prompt->deliver({Decision::Approved{}});
                } else {
                    const SSHJITApprovalSource source{SSHJITApprovalSourceKind::macPanel, std::nullopt,
                                                      std::nullopt};
                    // Read after the confirmation, so the approval time does not include the wait
                    // for the person.
                    const auto now = platform::systemClock().now();
                    if (prompt->offerSession) {
                        prompt->deliver(
                            {Decision::ApprovedForSession{prompt->request.requestID, source,
                                                          prompt->request.offeredSessionDuration.value_or(0),
                                                          now, platform::systemUptime()}});
                    } else {
                        prompt->deliver({Decision::ApprovedOnce{prompt->request.requestID, source, now}});
                    }
                }
                // The decision is delivered even when the dialog is already gone; only the cleanup
                // needs its members.
                if (*alive) {
                    finish(prompt);
                }
            });
        return;
    }
    // Without device authentication a remote-capable request is denied outright. Only the others
    // may be answered by the alert's plain Allow button.
    if (prompt->remoteCapable) {
        prompt->deliver({Decision::Denied{}});
        finish(prompt);
        return;
    }
    const auto message =
        SSHAgentApprovalCopy::approvalMessage(request.keyName, request.requester, std::nullopt);
    collaborators_.fallbackAlert(message, [this, alive = alive_, prompt](bool allow) {
        const bool allowed = allow && prompt->isActive();
        prompt->deliver({allowed ? Decision{Decision::Approved{}} : Decision{Decision::Denied{}}});
        if (*alive) {
            finish(prompt);
        }
    });
}

// Runs after a decision has been delivered. The dismissal action may already have removed the
// identifier from activePrompts_, and erasing an absent one does nothing.
void SSHKeyAccessDialog::finish(const std::shared_ptr<Prompt>& prompt) {
    const auto requestID = prompt->request.requestID;
    prompt->presenter->close(requestID);
    activePrompts_.erase(requestID);
    shown_.erase(requestID);
}

// Gives null once finish has removed the request, or if its prompt was never shown.
BridgeApprovalContextPanel* SSHKeyAccessDialog::panel(const platform::Uuid& requestID) const {
    const auto found = shown_.find(requestID);
    return found == shown_.end() ? nullptr : found->second->presenter->panel(requestID);
}

} // namespace quorvel
