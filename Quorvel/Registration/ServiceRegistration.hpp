#pragma once

#include "Platform/ServiceManagement/UserServiceManager.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quorvel {

// Keeps the bridge registered as a socket-activated user service of the
// install that runs now. A registration counts as current only when its
// socket unit is enabled, the recorded identity is this copy's and the
// bridge answers a ping in time; otherwise the units are stopped, removed
// and installed again, in up to two passes, and at last the install's own
// unit templates are linked for this boot.
//
// Registration reports only what it ended with; every failure of the
// service manager or the files just steers the next step, and without a
// stored identity the next start tries again.
class ServiceRegistration {
public:
    static constexpr std::string_view registeredPathKey = "ServiceRegistration.RegisteredAppPath";
    static constexpr std::string_view resetTriggerName = "quorvel_reset_trigger";
    static constexpr std::chrono::milliseconds pingTimeout{2000};
    static constexpr int unregisterPolls = 50;
    static constexpr std::chrono::milliseconds unregisterPollInterval{100};

    enum class Outcome {
        // Registered, current and answering: left as it was.
        confirmed,
        registered,
        repaired,
        // Only the install's unit templates could be started.
        bootstrapped,
        // Masked by the user: left alone.
        requiresApproval,
        // No user service manager answers: the bridge can only be started by
        // hand.
        noServiceManager,
        failed,
    };

    struct Collaborators {
        platform::UserServiceManager& serviceManager;
        // The app's standard defaults.
        platform::UserDefaults& standardDefaults;
        // The install that runs now, and its background helper.
        std::filesystem::path bundlePath;
        std::filesystem::path helperPath;
        // "<version>(<build>)".
        std::string versionString;
        // Where the bridge's socket lies.
        std::filesystem::path socketPath;
        std::filesystem::path documentsFolder;
        std::function<bool(std::chrono::milliseconds timeout)> pingBridge;
        std::function<void(std::chrono::milliseconds)> sleep;
    };

    explicit ServiceRegistration(Collaborators collaborators);

    Outcome ensureRegistered();
    // Stops and removes the units; the stored identity goes only when that
    // worked.
    void unregister();
    // An unregister when the reset trigger lies in the Documents folder; the
    // trigger is then deleted.
    void consumeResetTrigger();

    std::string currentIdentity() const;
    platform::ServiceStatus status();

private:
    bool registerService();
    bool unregisterService();
    bool waitForUnregistered();
    void bootout();
    bool bootstrapInstalledUnits();
    bool ping();
    void storeIdentity();
    Outcome repairPasses(bool startWithFirstPass);

    Collaborators collaborators_;
};

} // namespace quorvel
