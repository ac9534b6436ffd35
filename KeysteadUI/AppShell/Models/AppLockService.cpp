/*
 * Keeps the lock state of the app and decides when it changes. The inactivity timer and the return
 * from the background compare the time since the last recorded activity with the stored timeout,
 * and lock when it has run out. Locking and showing the lock screen are separate steps, in that
 * order, because showing does nothing while unlocked. Unlocking asks the authenticator and takes
 * only the answer to the latest ask. Changes to the lock and lock-screen flags go through one
 * function that tells observers which fields moved.
 */
#include "KeysteadUI/AppShell/Models/AppLockService.hpp"

#include <limits>

namespace quorvel {

// The idle count starts at construction, which relies on clock_ being declared before
// lastActivityTimestamp_. The lock screen is not raised here: a timeout of 300 gives locked with
// both screen flags still false, until showLockUI runs.
AppLockService::AppLockService(Collaborators collaborators, bool startTimer)
    : clock_(collaborators.clock), setting_(collaborators.setting),
      authenticator_(collaborators.authenticator), scheduler_(collaborators.scheduler),
      lastActivityTimestamp_(clock_.now()) {
    // Any stored value that is not "Never" starts locked, a fresh install's
    // absent one included.
    isLocked_ = setting_.timeout() >= 0;
    if (startTimer) {
        startInactivityTimer();
    }
}

void AppLockService::startInactivityTimer() {
    if (scheduler_ == nullptr) {
        return;
    }
    // The weak pointer lets a tick that outlives the service return before it touches any member.
    std::weak_ptr<bool> alive = alive_;
    inactivityTimer_ = scheduler_->every(inactivityCheckInterval, [this, alive] {
        if (alive.lock()) {
            checkInactivity();
        }
    });
}

double AppLockService::idle() const {
    return clock_.now() - lastActivityTimestamp_;
}

void AppLockService::checkInactivity() {
    if (!isEnabled_ || isLocked_) {
        return;
    }
    const double timeout = setting_.timeout();
    // "Immediately" and "Never" are never the timer's to act on.
    if (!(timeout > 0)) {
        return;
    }
    // With a timeout of 60 and the last activity at 100, a check at 159 does nothing and one at
    // 160 locks.
    if (idle() >= timeout) {
        lock();
        // Nobody may be at the computer, so the screen goes up without asking for the password. It
        // must follow lock(), which clears both screen flags.
        showLockUI(false);
    }
}

void AppLockService::recordActivity() {
    lastActivityTimestamp_ = clock_.now();
}

void AppLockService::didEnterBackground() {
    isBackgrounded_ = true;
}

void AppLockService::didBecomeActive() {
    if (isBackgrounded_) {
        isBackgrounded_ = false;
        // This comes before the timeout is looked at, so even "Immediately" does not lock on a
        // short switch away: idle for 1.5 seconds returns here, idle for 5 goes on to lock.
        if (idle() <= backgroundGracePeriod) {
            return;
        }
        evaluateTimeout();
        if (isLocked_) {
            showLockUI(true);
        }
        return;
    }
    if (isLocked_) {
        showLockUI(true);
    }
}

void AppLockService::evaluateTimeout() {
    if (!isEnabled_ || isLocked_) {
        return;
    }
    const double timeout = setting_.timeout();
    if (timeout < 0) {
        return;
    }
    // Zero is tested by itself, so "Immediately" locks here whatever the idle time, while
    // checkInactivity leaves it alone.
    if (timeout == 0 || idle() >= timeout) {
        lock();
    }
}

void AppLockService::reevaluateAndPrompt() {
    evaluateTimeout();
    if (isLocked_) {
        showLockUI(true);
    }
}

void AppLockService::lockIfImmediate() {
    if (isEnabled_ && setting_.timeout() == 0) {
        lock();
    }
}

void AppLockService::lock() {
    if (!isEnabled_) {
        return;
    }
    publish(true, false, false);
}

void AppLockService::showLockUI(bool prompt) {
    if (!isLocked_) {
        return;
    }
    publish(true, true, prompt);
}

// True once per request to prompt: the flag is lowered before returning, so a lock screen that
// appears again does not ask again by itself.
bool AppLockService::consumePromptOnAppear() {
    if (!shouldShowLockUI_ || !shouldPromptForUnlockOnAppear_) {
        return false;
    }
    publish(isLocked_, shouldShowLockUI_, false);
    return true;
}

void AppLockService::unlock() {
    if (!isEnabled_) {
        markUnlocked();
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    setUnlockFailure({});
    // One password field at a time: the lock screen asks by itself as it
    // appears, and its Unlock button asks again; the field already open
    // goes, or it would outlive the unlock for the whole session.
    endAsking();
    // If ask 3 is still open, endAsking makes the number 4 and this ask becomes 5, so a late
    // answer carrying 3 is dropped.
    const std::uint64_t ask = ++ask_;
    // Set before the call, so that a completion that runs before authenticate returns is not
    // overwritten by it.
    asking_ = true;
    authenticator_.authenticate(std::string(unlockReason),
                                [this, alive, ask](AppLockAuthenticationResult result) {
                                    if (!alive.lock() || ask != ask_) {
                                        return;
                                    }
                                    // Cleared first, so that markUnlocked does not try to end an
                                    // ask that has already answered.
                                    asking_ = false;
                                    switch (result) {
                                    case AppLockAuthenticationResult::succeeded:
                                        markUnlocked();
                                        return;
                                    case AppLockAuthenticationResult::wrongPassword:
                                        setUnlockFailure(wrongPasswordMessage);
                                        return;
                                    // Stays locked with no message, since no password was judged
                                    // wrong.
                                    case AppLockAuthenticationResult::ended:
                                        return;
                                    }
                                });
}

void AppLockService::endAsking() {
    if (!asking_) {
        return;
    }
    // Both are changed before the authenticator is called, because ending may run the old
    // completion with ended at once, and it must already count as outdated.
    asking_ = false;
    ++ask_;
    authenticator_.endAuthentication();
}

void AppLockService::markUnlocked() {
    endAsking();
    // Without a fresh timestamp the idle time that caused the lock would still stand, and the next
    // timer check would lock again.
    lastActivityTimestamp_ = clock_.now();
    setUnlockFailure({});
    publish(false, false, false);
}

void AppLockService::setUnlockFailure(std::string_view failure) {
    if (unlockFailure_ == failure) {
        return;
    }
    unlockFailure_ = std::string(failure);
    observers_.notify(unlockFailureField);
}

void AppLockService::publish(bool isLocked, bool shouldShowLockUI, bool shouldPromptForUnlockOnAppear) {
    unsigned changed = 0;
    if (isLocked_ != isLocked) {
        changed |= isLockedField;
    }
    if (shouldShowLockUI_ != shouldShowLockUI) {
        changed |= shouldShowLockUIField;
    }
    if (shouldPromptForUnlockOnAppear_ != shouldPromptForUnlockOnAppear) {
        changed |= shouldPromptForUnlockOnAppearField;
    }
    // All three fields are stored before anyone is told, so an observer reading the getters sees
    // one consistent state. Locking from fully open reports 1; showLockUI(true) after it reports 4
    // + 8 = 12.
    isLocked_ = isLocked;
    shouldShowLockUI_ = shouldShowLockUI;
    shouldPromptForUnlockOnAppear_ = shouldPromptForUnlockOnAppear;
    if (changed == 0) {
        return;
    }
    observers_.notify(changed);
}

} // namespace quorvel
