#pragma once

#include "KeysteadUI/ApprovalPanels/Models/ApprovalPresenting.hpp"
#include "KeysteadUI/ApprovalPanels/Models/BridgeApprovalModels.hpp"
#include "KeysteadUI/ApprovalPanels/Models/SSHAgentApprovalPanel.hpp"
#include "KeysteadUI/ApprovalPanels/Widgets/ApprovalPanels.hpp"

#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace quorvel {

// Shows one SSH key use request in a context panel and turns the login
// password confirmation into the request's decision: confirming approves,
// failing or cancelling it denies. Only where no confirmation can be asked
// at all does an Allow/Deny alert stand in, and only for requests without
// a grant context.
class SSHKeyAccessDialog final : public SSHApprovalPrompting {
public:
    static constexpr std::string_view title = "SSH Key Access Request";

    struct Collaborators {
        platform::MainExecutor& executor;
        // Where sshSessionTTL is read for the duration row.
        platform::UserDefaults& defaults;
        // A fresh confirmation per request.
        std::function<std::shared_ptr<BiometricAuthenticating>()> makeAuthenticator;
        // Opens the Allow/Deny alert on the main thread and returns; the
        // person's answer reaches `answered`, true for "Allow".
        std::function<void(const std::string& message, std::function<void(bool)> answered)> fallbackAlert =
            openFallbackAlert;
    };

    explicit SSHKeyAccessDialog(Collaborators collaborators);
    ~SSHKeyAccessDialog() override;
    SSHKeyAccessDialog(const SSHKeyAccessDialog&) = delete;
    SSHKeyAccessDialog& operator=(const SSHKeyAccessDialog&) = delete;

    // Schedules the dialog on the main thread and returns at once.
    void presentPrompt(const SSHAgentApprovalRequest& request, bool offerSession, bool remoteCapable,
                       SSHApprovalDelivery deliver, std::shared_ptr<SSHApprovalModalBox> modal) override;

    static BridgeApprovalPresentationContext makePresentationContext(const SSHAgentApprovalRequest& request,
                                                                     bool offerSession, double sessionTTL);
    static void openFallbackAlert(const std::string& message, std::function<void(bool)> answered);

    // Main thread only.
    const std::set<platform::Uuid>& activeApprovalPromptIDs() const noexcept { return activePrompts_; }
    BridgeApprovalContextPanel* panel(const platform::Uuid& requestID) const;

private:
    struct Prompt;

    void showPrompt(const std::shared_ptr<Prompt>& prompt);
    void answerPrompt(const std::shared_ptr<Prompt>& prompt);
    void finish(const std::shared_ptr<Prompt>& prompt);

    Collaborators collaborators_;
    std::set<platform::Uuid> activePrompts_;
    std::map<platform::Uuid, std::shared_ptr<Prompt>> shown_;
    // Lets close actions that run late see that this dialog is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace quorvel
