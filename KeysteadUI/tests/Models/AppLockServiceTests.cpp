/*
 * Drives AppLockService through locking, showing the lock screen, asking for authentication and
 * unlocking, without real time or a real password field. A manual scheduler supplies both the
 * clock and the timer, and a scripted authenticator holds each ask until the test answers it. Most
 * of the rules sit in one table, whose steps LockFixture turns into calls before the three
 * resulting flags are compared. The later tests call the service directly, for what a final state
 * cannot show: the prompt being used up, late answers, failure texts, replaced asks and the
 * notices observers get.
 */
#include "KeysteadUI/AppShell/Models/AppLockService.hpp"

#include "TestSupport/AppShell/ShellTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::FixedAutoLockSetting;
using testing::ManualShellScheduler;
using testing::SchedulerClock;
using testing::ScriptedLockAuthenticator;

// What happens to the lock, in order: the clock moving, the person's
// input, the window's life cycle, the lock screen and the authentication's
// answer.
enum class LockEvent {
    advance,
    activity,
    background,
    active,
    deminiaturize,
    closeMainWindow,
    showWithPrompt,
    unlock,
    approve,
    refuse,
    lock,
    setting,
};

// The value is a number of seconds for advance and setting; the other events ignore it.
struct LockStep {
    LockEvent op;
    double value = 0;
};

// The flags build on one another: a prompt needs the screen, and the screen needs the lock. Of the
// eight combinations only four can therefore occur.
struct LockState {
    bool locked;
    bool screen;
    bool prompt;
};

struct LockCase {
    const char* name;
    // Seconds of idle time before locking. Zero locks on leaving the app instead of by timer, and
    // a negative value never locks.
    double setting;
    std::vector<LockStep> steps;
    LockState expected;
};

class LockFixture {
public:
    // The final true asks for the inactivity timer, without which advancing the clock alone could
    // not lock anything.
    explicit LockFixture(double timeout)
        : setting(timeout), clock(scheduler), service({clock, setting, authenticator, &scheduler}, true) {}

    void run(const LockStep& step) {
        switch (step.op) {
        case LockEvent::advance:
            // Moving the clock must also run the timer that falls due: the case of 60 idle seconds
            // has no later step that would make the service look at the time.
            scheduler.advance(step.value);
            return;
        case LockEvent::activity:
            service.recordActivity();
            return;
        case LockEvent::background:
            service.didEnterBackground();
            return;
        case LockEvent::active:
            service.didBecomeActive();
            return;
        case LockEvent::deminiaturize:
            // Unlike didBecomeActive, this path has no 2 s allowance for a short absence: with a
            // setting of 0 it locks and prompts without any time passing.
            service.reevaluateAndPrompt();
            return;
        case LockEvent::closeMainWindow:
            // Does something only when the setting is 0; with 60 the app stays unlocked.
            service.lockIfImmediate();
            return;
        case LockEvent::showWithPrompt:
            service.showLockUI(true);
            return;
        case LockEvent::unlock:
            // This only puts the question. The lock opens when a later approve step answers it, so
            // the two events are separate and a case can stop between them or refuse.
            service.unlock();
            return;
        case LockEvent::approve:
            authenticator.answer(true);
            return;
        case LockEvent::refuse:
            authenticator.answer(false);
            return;
        case LockEvent::lock:
            service.lock();
            return;
        case LockEvent::setting:
            // The service is not told of the change. It reads the new value at its next
            // evaluation, so this step alone leaves the state as it was.
            setting.seconds = step.value;
            return;
        }
    }

    LockState state() const {
        return {service.isLocked(), service.shouldShowLockUI(), service.shouldPromptForUnlockOnAppear()};
    }

    // The order of these members matters: the clock is built from the scheduler, and the service
    // from everything above it. Being last, the service is also destroyed first, while the
    // scheduler and authenticator it works with still exist.
    ManualShellScheduler scheduler;
    FixedAutoLockSetting setting;
    SchedulerClock clock;
    ScriptedLockAuthenticator authenticator;
    AppLockService service;
};

const LockStep unlockSteps[] = {{LockEvent::unlock}, {LockEvent::approve}};

// A service whose setting is zero or positive starts locked, so a case about locking has to unlock
// first or it would pass without testing anything. The two steps go in front and take no time, so
// the case's own seconds count from the unlock.
std::vector<LockStep> afterUnlocking(std::vector<LockStep> steps) {
    steps.insert(steps.begin(), std::begin(unlockSteps), std::end(unlockSteps));
    return steps;
}

TEST(AppLockService, FollowsTheAutoLockSettingThroughEveryEvent) {
    // Cases come in pairs around a limit. An absence has to exceed 2 s, so 2.0 does nothing and
    // 2.1 locks, while idle time only has to reach its limit, so 59.5 does nothing and 60 locks.
    // With activity after 50 s, another 50 s leaves the app open: 100 s have passed, but only 50
    // of them idle. A lock by timer shows the screen without a prompt; coming back to the app
    // shows it with one.
    const LockCase cases[] = {
        {"a fresh install (no value, read as 0) starts locked, the screen hidden",
         0,
         {},
         {true, false, false}},
        {"any positive value starts locked", 60, {}, {true, false, false}},
        {"Never starts unlocked and never locks",
         -1,
         {{LockEvent::advance, 100000},
          {LockEvent::background},
          {LockEvent::advance, 30},
          {LockEvent::active},
          {LockEvent::deminiaturize},
          {LockEvent::closeMainWindow}},
         {false, false, false}},
        {"a negative value behaves like Never",
         -7,
         {{LockEvent::advance, 5000}, {LockEvent::deminiaturize}},
         {false, false, false}},
        {"Immediately: the timer never locks",
         0,
         afterUnlocking({{LockEvent::advance, 10000}}),
         {false, false, false}},
        {"Immediately: back from the background after more than 2 s locks and prompts",
         0,
         afterUnlocking({{LockEvent::background}, {LockEvent::advance, 2.1}, {LockEvent::active}}),
         {true, true, true}},
        {"Immediately: back within exactly 2 s is no absence",
         0,
         afterUnlocking({{LockEvent::background}, {LockEvent::advance, 2.0}, {LockEvent::active}}),
         {false, false, false}},
        {"Immediately: a deminiaturised window locks at once",
         0,
         afterUnlocking({{LockEvent::deminiaturize}}),
         {true, true, true}},
        {"Immediately: closing the main window locks without showing the screen",
         0,
         afterUnlocking({{LockEvent::closeMainWindow}}),
         {true, false, false}},
        {"60 s: idle for 60 s locks and shows the screen without a prompt",
         60,
         afterUnlocking({{LockEvent::advance, 60}}),
         {true, true, false}},
        {"60 s: idle for less does not",
         60,
         afterUnlocking({{LockEvent::advance, 59.5}}),
         {false, false, false}},
        {"60 s: back from the background after 2.1 s evaluates but is not idle long enough",
         60,
         afterUnlocking({{LockEvent::background}, {LockEvent::advance, 2.1}, {LockEvent::active}}),
         {false, false, false}},
        {"60 s: closing the main window does not lock",
         60,
         afterUnlocking({{LockEvent::closeMainWindow}}),
         {false, false, false}},
        {"60 s: activity restarts the idle time",
         60,
         afterUnlocking({{LockEvent::advance, 50}, {LockEvent::activity}, {LockEvent::advance, 50}}),
         {false, false, false}},
        {"60 s: the idle time starts again at the unlock",
         60,
         {{LockEvent::advance, 500}, {LockEvent::unlock}, {LockEvent::approve}, {LockEvent::advance, 59}},
         {false, false, false}},
        {"60 s: and runs out 60 s after the unlock",
         60,
         {{LockEvent::advance, 500}, {LockEvent::unlock}, {LockEvent::approve}, {LockEvent::advance, 60}},
         {true, true, false}},
        {"becoming active while locked, with no background before, prompts",
         0,
         {{LockEvent::active}},
         {true, true, true}},
        {"becoming active locked within 2 s of the background changes nothing",
         0,
         {{LockEvent::background}, {LockEvent::advance, 1}, {LockEvent::active}},
         {true, false, false}},
        {"becoming active locked more than 2 s after the background prompts",
         0,
         {{LockEvent::background}, {LockEvent::advance, 3}, {LockEvent::active}},
         {true, true, true}},
        {"a second lock hides the screen until it is shown again",
         0,
         {{LockEvent::showWithPrompt}, {LockEvent::lock}},
         {true, false, false}},
        {"a refused authentication leaves the screen as it was",
         0,
         {{LockEvent::showWithPrompt}, {LockEvent::unlock}, {LockEvent::refuse}},
         {true, true, true}},
        {"a changed setting counts at the next evaluation",
         60,
         afterUnlocking({{LockEvent::setting, 5}, {LockEvent::advance, 5}}),
         {true, true, false}},
        {"a launch state keeps the value it started with",
         -1,
         {{LockEvent::setting, 0}},
         {false, false, false}},
        {"... and the next evaluation uses the new one",
         -1,
         {{LockEvent::setting, 0}, {LockEvent::deminiaturize}},
         {true, true, true}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // A new fixture for each case keeps the clock, the lock and any open ask from carrying
        // over into the next.
        LockFixture fixture(each.setting);
        for (const auto& step : each.steps) {
            fixture.run(step);
        }
        const auto state = fixture.state();
        EXPECT_EQ(state.locked, each.expected.locked);
        EXPECT_EQ(state.screen, each.expected.screen);
        EXPECT_EQ(state.prompt, each.expected.prompt);
        // The invariants hold whatever happened.
        EXPECT_TRUE(!state.screen || state.locked);
        // Reads as "a prompt implies the screen", as the line above reads "the screen implies the
        // lock". Both are checked here for each case, whatever its expected flags say.
        EXPECT_TRUE(!state.prompt || state.screen);
    }
}

TEST(AppLockService, ThePromptOnAppearIsConsumedOncePerShowing) {
    LockFixture fixture(0);
    EXPECT_FALSE(fixture.service.consumePromptOnAppear()) << "nothing is shown yet";
    fixture.service.showLockUI(true);
    EXPECT_TRUE(fixture.service.consumePromptOnAppear());
    // The first call used the prompt up, so a lock screen that appears a second time does not ask
    // by itself again. The screen itself stays up, as the next check shows.
    EXPECT_FALSE(fixture.service.consumePromptOnAppear());
    EXPECT_TRUE(fixture.service.shouldShowLockUI());
    fixture.service.showLockUI(false);
    EXPECT_FALSE(fixture.service.consumePromptOnAppear());
    // The screen is already showing, but asking for a prompt arms it anew, so it can be consumed
    // once more.
    fixture.service.showLockUI(true);
    EXPECT_TRUE(fixture.service.consumePromptOnAppear());
}

TEST(AppLockService, UnlockingAsksWithItsReasonAndAnAnswerAfterTheServiceIsGoneIsDropped) {
    ManualShellScheduler scheduler;
    FixedAutoLockSetting setting(0);
    SchedulerClock clock(scheduler);
    ScriptedLockAuthenticator authenticator;
    {
        // The inner scope destroys the service while its ask is still unanswered. The scheduler,
        // setting, clock and authenticator are declared outside because they must outlive it.
        AppLockService service({clock, setting, authenticator, &scheduler}, true);
        EXPECT_TRUE(service.hasInactivityTimer());
        service.unlock();
        ASSERT_EQ(authenticator.reasons, std::vector<std::string>{"Unlock Quorvel"});
    }
    EXPECT_EQ(scheduler.pending(), 0U) << "the timer outlived the service";
    // The answer arrives for a service that no longer exists, so its callback must find that out
    // and do nothing rather than touch the destroyed object.
    authenticator.answer(true);

    // Where nothing can be asked, the app stays locked and shows nothing.
    authenticator.available = false;
    // The final false leaves the timer out even though a scheduler is passed in.
    AppLockService service({clock, setting, authenticator, &scheduler}, false);
    EXPECT_FALSE(service.hasInactivityTimer());
    service.showLockUI(true);
    service.unlock();
    EXPECT_TRUE(service.isLocked());
    EXPECT_TRUE(service.shouldShowLockUI());
}

TEST(AppLockService, AWrongPasswordSaysSoUntilTheNextAskOrTheUnlock) {
    LockFixture fixture(0);
    using Result = AppLockAuthenticationResult;
    const struct {
        const char* name;
        Result answer;
        bool locked;
        std::string failure;
    } cases[] = {
        {"cancelled", Result::ended, true, ""},
        {"wrong password", Result::wrongPassword, true, "The login password was wrong. Try again."},
        {"passed", Result::succeeded, false, ""},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // The cases share one fixture, so each locks again first; the last one ends unlocked.
        // Their order matters too: the failure left by the wrong password is still there when the
        // next case asks, which is what gives the check for an empty text something to prove.
        fixture.service.lock();
        fixture.service.unlock();
        EXPECT_EQ(fixture.service.unlockFailure(), "") << "a new ask starts clean";
        fixture.authenticator.answer(each.answer);
        EXPECT_EQ(fixture.service.isLocked(), each.locked);
        EXPECT_EQ(fixture.service.unlockFailure(), each.failure);
    }
    std::vector<unsigned> heard;
    fixture.service.lock();
    // Observing starts after the lock, so that change is not heard. The passed case left the
    // failure text empty, so the new ask has nothing to clear and stays silent. Only the wrong
    // password is reported, and without the lock field, because the app was locked before and
    // still is.
    const auto token = fixture.service.observe([&](unsigned fields) { heard.push_back(fields); });
    fixture.service.unlock();
    fixture.authenticator.answer(Result::wrongPassword);
    fixture.service.removeObserver(token);
    EXPECT_EQ(heard, std::vector<unsigned>{AppLockService::unlockFailureField});
}

// The lock screen asks by itself as it appears and its Unlock button asks
// again: only one field is ever open, and none is left once the app
// unlocks.
TEST(AppLockService, OnlyOnePasswordFieldIsOpenAndNoneOutlivesTheUnlock) {
    LockFixture fixture(0);
    fixture.service.lock();
    fixture.service.unlock();
    EXPECT_EQ(fixture.authenticator.ends, 0) << "nothing was open to take away";
    // A second ask while the first is open ends the first and puts its own in its place: one end
    // is counted and one ask is left pending. Ending it must not count as a refusal or a wrong
    // password, hence the empty failure text below.
    fixture.service.unlock();
    EXPECT_EQ(fixture.authenticator.ends, 1) << "the field asked first stays beside the new one";
    ASSERT_EQ(fixture.authenticator.pending.size(), 1U);
    EXPECT_TRUE(fixture.service.isLocked()) << "the field taken away is no answer";
    EXPECT_EQ(fixture.service.unlockFailure(), "");
    fixture.authenticator.answer(true);
    EXPECT_FALSE(fixture.service.isLocked());
    EXPECT_EQ(fixture.authenticator.ends, 1) << "the answered field has already gone";

    // A wrong password leaves nothing open to end; the next ask starts alone.
    fixture.service.lock();
    fixture.service.unlock();
    fixture.authenticator.answer(AppLockAuthenticationResult::wrongPassword);
    fixture.service.unlock();
    // Still 1, because the wrong answer had already closed its ask and there was nothing for this
    // one to replace.
    EXPECT_EQ(fixture.authenticator.ends, 1);
    EXPECT_EQ(fixture.service.unlockFailure(), "") << "a new ask clears it";

    // Unlocking by any other way takes the open field away as well.
    fixture.service.markUnlocked();
    EXPECT_FALSE(fixture.service.isLocked());
    EXPECT_EQ(fixture.authenticator.ends, 2);
    EXPECT_TRUE(fixture.authenticator.pending.empty());
}

TEST(AppLockService, ObserversHearWhichPublishedFieldsChanged) {
    LockFixture fixture(0);
    std::vector<unsigned> heard;
    const auto token = fixture.service.observe([&](unsigned fields) { heard.push_back(fields); });
    fixture.service.showLockUI(true);
    // Repeating the same call changes no field, so observers hear nothing; the same goes for the
    // unlock below until its answer comes.
    fixture.service.showLockUI(true);
    fixture.service.unlock();
    fixture.authenticator.answer(true);
    fixture.service.removeObserver(token);
    // Comes after the observer is removed, so this change must not appear in the list.
    fixture.service.lock();
    using S = AppLockService;
    // Two notices in all. Fields that change together arrive as one combined mask: showing sets
    // the screen and the prompt, and the approved unlock clears both along with the lock.
    EXPECT_EQ(heard, (std::vector<unsigned>{S::shouldShowLockUIField | S::shouldPromptForUnlockOnAppearField,
                                            S::isLockedField | S::shouldShowLockUIField |
                                                S::shouldPromptForUnlockOnAppearField}));
}

} // namespace
} // namespace quorvel
