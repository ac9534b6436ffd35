#pragma once

#include "KeysteadUI/AppShell/Models/AppLockService.hpp"
#include "KeysteadUI/AppShell/Models/ShellKit.hpp"

#include "Platform/LocalAuthentication/DeviceOwnerAuthentication.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <QObject>

#include <cstdint>
#include <optional>
#include <string>

// The app lock's collaborators over the system: the boot clock, the
// setting in the standard defaults, the login password through PAM, and
// Qt's timers.
namespace quorvel {

class BootTimeClock final : public AppLockClock {
public:
    double now() const override;
};

// "appAutoLockTimeout" as a number of seconds; anything else, or nothing,
// reads 0.
class DefaultsAutoLockSetting final : public AutoLockSetting {
public:
    explicit DefaultsAutoLockSetting(platform::UserDefaults& defaults) : defaults_(defaults) {}
    double timeout() const override;

private:
    platform::UserDefaults& defaults_;
};

// The login password in the app's own dialog, checked with PAM. Where it
// cannot be asked (no display, no PAM stack for the user) nothing is shown
// and the app stays locked.
class LocalAppLockAuthenticator final : public AppLockAuthenticating {
public:
    explicit LocalAppLockAuthenticator(platform::DeviceOwnerAuthentication& authentication)
        : authentication_(authentication) {}
    bool canAuthenticate() const override { return authentication_.canEvaluate(); }
    void authenticate(const std::string& reason,
                      std::function<void(AppLockAuthenticationResult)> completion) override;
    void endAuthentication() override;

private:
    platform::DeviceOwnerAuthentication& authentication_;
    // The latest evaluation; one that has finished is no longer known to
    // the authentication, which then ends nothing.
    std::optional<std::uint64_t> evaluation_;
};

// Work on Qt's timers, on the main thread; repeating work on a precise
// timer, which does not drift.
class QtShellScheduler final : public shellkit::Scheduler {
public:
    shellkit::ScheduledWorkHandle after(double seconds, std::function<void()> work) override;
    shellkit::ScheduledWorkHandle every(double seconds, std::function<void()> work) override;
};

} // namespace quorvel
