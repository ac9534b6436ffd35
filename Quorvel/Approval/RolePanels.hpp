#pragma once

#include "Quorvel/Approval/BlockingBridgeApprover.hpp"

#include "KeysteadUI/ApprovalPanels/Models/SSHAgentApprovalPanel.hpp"

#include "KeysteadBridge/SSHAgent/SSHKeyPassphrase.hpp"
#include "KeysteadBridge/TemporarySecrets/TemporarySecretPrompt.hpp"

#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <functional>
#include <memory>

// The panels of a background role on this computer's display as the role
// sees them, without the toolkit: a role's program that shows none links
// no toolkit at all, and the program that shows them gives the role its
// own panels through a maker.
namespace quorvel {

// Whether a display answers (an X server at DISPLAY, or a Wayland socket);
// without one no panel can be shown. The X library is loaded only when
// DISPLAY names a server.
bool displayAvailable();

// The bridge role's: the approver over the panels, the temporary-secret
// sheet and the loop that serves them.
class BridgePanels {
public:
    virtual ~BridgePanels() = default;
    // What the bridge's request handlers ask, from their own threads.
    virtual BlockingBridgeApprover& approver() noexcept = 0;
    // The sheet through which agents ask for secrets, from their threads.
    virtual TemporarySecretPrompting& temporarySecretPrompter() noexcept = 0;
    // Lets the paired phone race the panels from now on (main thread); none
    // ends that.
    virtual void raceWithPhone(RemoteApprovalCoordinating* coordinator) { (void)coordinator; }
    // Serves the main executor's work and the windows until the process
    // ends.
    virtual int run() = 0;
};

// The SSH agent role's: the key access dialog, the passphrase panel and
// the loop that serves them.
class SSHAgentPanels {
public:
    virtual ~SSHAgentPanels() = default;
    virtual SSHApprovalPrompting& keyAccess() noexcept = 0;
    virtual SSHKeyPassphraseProviding& passphrases() noexcept = 0;
    virtual int run() = 0;
};

// Built on the main thread once a display answers. `settings`: the
// person's settings the bridge's panels follow; the SSH agent's dialog
// reads its session length from `sharedDefaults`.
using BridgePanelsMaker = std::function<std::unique_ptr<BridgePanels>(platform::MainExecutor& executor,
                                                                      platform::UserDefaults* settings)>;
using SSHAgentPanelsMaker = std::function<std::unique_ptr<SSHAgentPanels>(
    platform::MainExecutor& executor, platform::UserDefaults& sharedDefaults)>;

} // namespace quorvel
