#pragma once

#include "KeysteadUI/AppShell/Models/ShellKit.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace quorvel {

// How one ask of the login password ended: passed, a password that was
// wrong, or ended without one (cancelled, or nothing could ask).
enum class AppLockAuthenticationResult { succeeded, wrongPassword, ended };

// The check that the person at the computer owns the account.
class AppLockAuthenticating {
public:
    virtual ~AppLockAuthenticating() = default;
    // Whether it can be asked on this computer at all (a display, a PAM
    // stack that starts for the user).
    virtual bool canAuthenticate() const = 0;
    // Asks with `reason`; `completion` gets how it ended, on the main
    // thread. When it cannot be asked, nothing is shown and `completion`
    // never runs.
    virtual void authenticate(const std::string& reason,
                              std::function<void(AppLockAuthenticationResult)> completion) = 0;
    // Takes away the field an ask still shows; its `completion` then runs
    // with `ended` or not at all. Nothing asking: nothing.
    virtual void endAuthentication() = 0;
};

// Seconds on a clock that keeps counting while the computer sleeps and that
// no change of the wall clock moves, so idle time cannot be set back.
class AppLockClock {
public:
    virtual ~AppLockClock() = default;
    virtual double now() const = 0;
};

// The auto-lock setting, in seconds: 0 immediately, negative never.
class AutoLockSetting {
public:
    static constexpr std::string_view defaultsKey = "appAutoLockTimeout";

    virtual ~AutoLockSetting() = default;
    // Read afresh each time; 0 when nothing is stored.
    virtual double timeout() const = 0;
};

struct AutoLockChoice {
    double seconds;
    std::string_view label;
};

// The choices the settings offer, in order.
inline constexpr std::array<AutoLockChoice, 7> autoLockChoices{{{0, "Immediately"},
                                                                {60, "1 minute"},
                                                                {300, "5 minutes"},
                                                                {900, "15 minutes"},
                                                                {1800, "30 minutes"},
                                                                {3600, "1 hour"},
                                                                {-1, "Never"}}};

// Keeps the app's window covered until the person passes device-owner
// authentication: decides when to lock from the auto-lock setting, the
// recorded activity and the window's life cycle, and unlocks through the
// authenticator. Main thread only. The lock state is never stored: every
// start begins locked unless the setting is "Never".
class AppLockService {
public:
    static constexpr std::string_view unlockReason = "Unlock Quorvel";
    static constexpr std::string_view wrongPasswordMessage = "The login password was wrong. Try again.";
    static constexpr double inactivityCheckInterval = 1.0;
    // A return from the background sooner than this after the last activity
    // is no absence.
    static constexpr double backgroundGracePeriod = 2.0;

    // The published fields, as bits of a change.
    enum Field : unsigned {
        isLockedField = 1U << 0,
        isEnabledField = 1U << 1,
        shouldShowLockUIField = 1U << 2,
        shouldPromptForUnlockOnAppearField = 1U << 3,
        unlockFailureField = 1U << 4,
    };
    using Observer = std::function<void(unsigned changedFields)>;

    struct Collaborators {
        const AppLockClock& clock;
        const AutoLockSetting& setting;
        AppLockAuthenticating& authenticator;
        // For the inactivity timer; none leaves the timer off.
        shellkit::Scheduler* scheduler = nullptr;
    };

    AppLockService(Collaborators collaborators, bool startTimer);
    AppLockService(const AppLockService&) = delete;
    AppLockService& operator=(const AppLockService&) = delete;

    bool isLocked() const noexcept { return isLocked_; }
    bool isEnabled() const noexcept { return isEnabled_; }
    bool shouldShowLockUI() const noexcept { return shouldShowLockUI_; }
    bool shouldPromptForUnlockOnAppear() const noexcept { return shouldPromptForUnlockOnAppear_; }
    // What the last unlock that did not pass says: a wrong password; empty
    // once another is asked or the app unlocks.
    const std::string& unlockFailure() const noexcept { return unlockFailure_; }
    bool isBackgrounded() const noexcept { return isBackgrounded_; }
    // Test hook: tests see whether the inactivity timer runs.
    bool hasInactivityTimer() const noexcept { return inactivityTimer_ != nullptr; }
    AppLockAuthenticating& authenticator() noexcept { return authenticator_; }

    void startInactivityTimer();
    void checkInactivity();
    void recordActivity();
    void didEnterBackground();
    void reevaluateAndPrompt();
    void lockIfImmediate();
    void didBecomeActive();
    void evaluateTimeout();
    void unlock();
    void lock();
    void showLockUI(bool prompt);
    bool consumePromptOnAppear();
    void markUnlocked();

    // Observers hear of every change of the published fields, after it.
    std::uint64_t observe(Observer observer) { return observers_.add(std::move(observer)); }
    void removeObserver(std::uint64_t token) { observers_.remove(token); }

private:
    double idle() const;
    // Sets the published fields and tells observers what changed.
    void publish(bool isLocked, bool shouldShowLockUI, bool shouldPromptForUnlockOnAppear);
    void setUnlockFailure(std::string_view failure);
    // Takes away the password field still open, whose answer is then
    // dropped.
    void endAsking();

    const AppLockClock& clock_;
    const AutoLockSetting& setting_;
    AppLockAuthenticating& authenticator_;
    shellkit::Scheduler* scheduler_;

    bool isLocked_ = false;
    bool isEnabled_ = true;
    bool shouldShowLockUI_ = false;
    bool shouldPromptForUnlockOnAppear_ = false;
    std::string unlockFailure_;
    double lastActivityTimestamp_ = 0;
    bool isBackgrounded_ = false;
    shellkit::ScheduledWorkHandle inactivityTimer_;
    // The ask of the password still open, and the number of the latest:
    // an answer to an older one is dropped.
    bool asking_ = false;
    std::uint64_t ask_ = 0;

    shellkit::ObserverList<unsigned> observers_;
    // Answers that arrive after the service is gone find this expired.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace quorvel
