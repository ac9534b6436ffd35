#pragma once

#include "Quorvel/Registration/SSHAgentRegistration.hpp"
#include "Quorvel/Registration/ServiceRegistration.hpp"
#include "Quorvel/Runtime/InstalledLayout.hpp"

#include "Platform/ServiceManagement/Systemctl.hpp"
#include "Platform/ServiceManagement/UserServiceManager.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Platform/XPC/XPCRuntime.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace quorvel {

// The registrations of the two background services for the install that
// runs now, sharing one service manager.
class BackgroundRegistrations {
public:
    // `systemctlTimeout`: how long one call of the service manager may take.
    explicit BackgroundRegistrations(std::string_view appVersion,
                                     std::chrono::milliseconds systemctlTimeout = std::chrono::seconds(30));
    BackgroundRegistrations(const BackgroundRegistrations&) = delete;
    BackgroundRegistrations& operator=(const BackgroundRegistrations&) = delete;

    platform::UserServiceManager& serviceManager() { return serviceManager_; }
    ServiceRegistration& bridge() { return bridge_; }
    const InstalledLayout& layout() const { return layout_; }
    SSHAgentRegistration& sshAgent() { return sshAgent_; }
    // Whether a bridge answers now, however it was started.
    bool bridgeAnswers();

    // The install of the running executable.
    static InstalledLayout runningLayout();

private:
    platform::XPCRuntime xpcRuntime_;
    platform::UserSystemctl systemctl_;
    platform::UserServiceManager serviceManager_;
    platform::UserDefaults standardDefaults_;
    InstalledLayout layout_;
    ServiceRegistration bridge_;
    SSHAgentRegistration sshAgent_;
};

// Logs what registering the bridge's user service ended with.
// `bridgeAnswers` is asked only when no service manager answers: a bridge
// started by hand then serves, and nothing is wrong.
void reportBridgeRegistration(ServiceRegistration::Outcome outcome, const InstalledLayout& layout,
                              const std::function<bool()>& bridgeAnswers = {});

// The text logged when no user service manager answers.
std::string noServiceManagerText(const InstalledLayout& layout, bool bridgeAnswers);

// What the app says where no display answers: where the bridge runs, or,
// when none answers, how to start it.
std::string noDisplayText(const InstalledLayout& layout, bool bridgeAnswers);

// What unregistering the two services did: without a service manager no
// service ran to stop, and what was started by hand keeps running.
std::string unregisteredText(bool serviceManagerAnswers);

// The command that starts the bridge by hand in this install.
std::string bridgeByHand(const InstalledLayout& layout);

} // namespace quorvel
