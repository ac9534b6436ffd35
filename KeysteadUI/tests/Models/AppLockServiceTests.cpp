#include "KeysteadUI/AppShell/Models/AppLockService.hpp"

#include "KeysteadUI/tests/Support/ShellTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::FixedAutoLockSetting;
using testing::ManualShellScheduler;
using testing::SchedulerClock;
using testing::ScriptedAuthenticator;

// What happens to the lock, in order: the clock moving, the person's
// input, the window's life cycle, the lock screen and the authentication's
// answer.
enum class Op {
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
    resetActivity,
    suspend,
};

struct Step {
    Op op;
    double value = 0;
};

struct Expected {
    bool locked;
    bool screen;
    bool prompt;
};

struct Case {
    const char* name;
    double setting;
    std::vector<Step> steps;
    Expected expected;
};

class LockFixture {
public:
    explicit LockFixture(double timeout)
        : setting(timeout), clock(scheduler), service({clock, setting, authenticator, &scheduler}, true) {}

    void run(const Step& step) {
        switch (step.op) {
        case Op::advance:
            scheduler.advance(step.value);
            return;
        case Op::activity:
            service.recordActivity();
            return;
        case Op::background:
            service.didEnterBackground();
            return;
        case Op::active:
            service.didBecomeActive();
            return;
        case Op::deminiaturize:
            service.reevaluateAndPrompt();
            return;
        case Op::closeMainWindow:
            service.lockIfImmediate();
            return;
        case Op::showWithPrompt:
            service.showLockUI(true);
            return;
        case Op::unlock:
            service.unlock();
            return;
        case Op::approve:
            authenticator.answer(true);
            return;
        case Op::refuse:
            authenticator.answer(false);
            return;
        case Op::lock:
            service.lock();
            return;
        case Op::setting:
            setting.seconds = step.value;
            return;
        case Op::resetActivity:
            service.resetActivity();
            return;
        case Op::suspend:
            service.setIsSuspended(true);
            return;
        }
    }

    Expected state() const {
        return {service.isLocked(), service.shouldShowLockUI(), service.shouldPromptForUnlockOnAppear()};
    }

    ManualShellScheduler scheduler;
    FixedAutoLockSetting setting;
    SchedulerClock clock;
    ScriptedAuthenticator authenticator;
    AppLockService service;
};

const Step unlocked[] = {{Op::unlock}, {Op::approve}};

std::vector<Step> afterUnlock(std::vector<Step> steps) {
    steps.insert(steps.begin(), std::begin(unlocked), std::end(unlocked));
    return steps;
}

TEST(AppLockService, FollowsTheAutoLockSettingThroughEveryEvent) {
    const Case cases[] = {
        {"a fresh install (no value, read as 0) starts locked, the screen hidden",
         0,
         {},
         {true, false, false}},
        {"any positive value starts locked", 60, {}, {true, false, false}},
        {"Never starts unlocked and never locks",
         -1,
         {{Op::advance, 100000},
          {Op::background},
          {Op::advance, 30},
          {Op::active},
          {Op::deminiaturize},
          {Op::closeMainWindow}},
         {false, false, false}},
        {"a negative value behaves like Never",
         -7,
         {{Op::advance, 5000}, {Op::deminiaturize}},
         {false, false, false}},
        {"Immediately: the timer never locks", 0, afterUnlock({{Op::advance, 10000}}), {false, false, false}},
        {"Immediately: back from the background after more than 2 s locks and prompts",
         0,
         afterUnlock({{Op::background}, {Op::advance, 2.1}, {Op::active}}),
         {true, true, true}},
        {"Immediately: back within exactly 2 s is no absence",
         0,
         afterUnlock({{Op::background}, {Op::advance, 2.0}, {Op::active}}),
         {false, false, false}},
        {"Immediately: a deminiaturised window locks at once",
         0,
         afterUnlock({{Op::deminiaturize}}),
         {true, true, true}},
        {"Immediately: closing the main window locks without showing the screen",
         0,
         afterUnlock({{Op::closeMainWindow}}),
         {true, false, false}},
        {"60 s: idle for 60 s locks and shows the screen without a prompt",
         60,
         afterUnlock({{Op::advance, 60}}),
         {true, true, false}},
        {"60 s: idle for less does not", 60, afterUnlock({{Op::advance, 59.5}}), {false, false, false}},
        {"60 s: back from the background after 2.1 s evaluates but is not idle long enough",
         60,
         afterUnlock({{Op::background}, {Op::advance, 2.1}, {Op::active}}),
         {false, false, false}},
        {"60 s: closing the main window does not lock",
         60,
         afterUnlock({{Op::closeMainWindow}}),
         {false, false, false}},
        {"60 s: activity restarts the idle time",
         60,
         afterUnlock({{Op::advance, 50}, {Op::activity}, {Op::advance, 50}}),
         {false, false, false}},
        {"60 s: the idle time starts again at the unlock",
         60,
         {{Op::advance, 500}, {Op::unlock}, {Op::approve}, {Op::advance, 59}},
         {false, false, false}},
        {"60 s: and runs out 60 s after the unlock",
         60,
         {{Op::advance, 500}, {Op::unlock}, {Op::approve}, {Op::advance, 60}},
         {true, true, false}},
        {"becoming active while locked, with no background before, prompts",
         0,
         {{Op::active}},
         {true, true, true}},
        {"becoming active locked within 2 s of the background changes nothing",
         0,
         {{Op::background}, {Op::advance, 1}, {Op::active}},
         {true, false, false}},
        {"becoming active locked more than 2 s after the background prompts",
         0,
         {{Op::background}, {Op::advance, 3}, {Op::active}},
         {true, true, true}},
        {"a second lock hides the screen until it is shown again",
         0,
         {{Op::showWithPrompt}, {Op::lock}},
         {true, false, false}},
        {"a refused authentication leaves the screen as it was",
         0,
         {{Op::showWithPrompt}, {Op::unlock}, {Op::refuse}},
         {true, true, true}},
        {"a changed setting counts at the next evaluation",
         60,
         afterUnlock({{Op::setting, 5}, {Op::advance, 5}}),
         {true, true, false}},
        {"a launch state keeps the value it started with", -1, {{Op::setting, 0}}, {false, false, false}},
        {"... and the next evaluation uses the new one",
         -1,
         {{Op::setting, 0}, {Op::deminiaturize}},
         {true, true, true}},
        {"an activity reset makes the next tick find the person idle",
         60,
         afterUnlock({{Op::resetActivity}, {Op::advance, 1}}),
         {true, true, false}},
        {"a suspended lock ignores lock requests",
         0,
         afterUnlock({{Op::suspend}, {Op::deminiaturize}}),
         {false, false, false}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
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
        EXPECT_TRUE(!state.prompt || state.screen);
    }
}

TEST(AppLockService, ThePromptOnAppearIsConsumedOncePerShowing) {
    LockFixture fixture(0);
    EXPECT_FALSE(fixture.service.consumePromptOnAppear()) << "nothing is shown yet";
    fixture.service.showLockUI(true);
    EXPECT_TRUE(fixture.service.consumePromptOnAppear());
    EXPECT_FALSE(fixture.service.consumePromptOnAppear());
    EXPECT_TRUE(fixture.service.shouldShowLockUI());
    fixture.service.showLockUI(false);
    EXPECT_FALSE(fixture.service.consumePromptOnAppear());
    fixture.service.showLockUI(true);
    EXPECT_TRUE(fixture.service.consumePromptOnAppear());
}

TEST(AppLockService, UnlockingAsksWithItsReasonAndAnAnswerAfterTheServiceIsGoneIsDropped) {
    ManualShellScheduler scheduler;
    FixedAutoLockSetting setting(0);
    SchedulerClock clock(scheduler);
    ScriptedAuthenticator authenticator;
    {
        AppLockService service({clock, setting, authenticator, &scheduler}, true);
        EXPECT_TRUE(service.hasInactivityTimer());
        service.unlock();
        ASSERT_EQ(authenticator.reasons, std::vector<std::string>{"Unlock Keystead"});
    }
    EXPECT_EQ(scheduler.pending(), 0U) << "the timer outlived the service";
    authenticator.answer(true);

    // Where nothing can be asked, the app stays locked and shows nothing.
    authenticator.available = false;
    AppLockService service({clock, setting, authenticator, &scheduler}, false);
    EXPECT_FALSE(service.hasInactivityTimer());
    service.showLockUI(true);
    service.unlock();
    EXPECT_TRUE(service.isLocked());
    EXPECT_TRUE(service.shouldShowLockUI());
}

TEST(AppLockService, ObserversHearWhichPublishedFieldsChanged) {
    LockFixture fixture(0);
    std::vector<unsigned> heard;
    const auto token = fixture.service.observe([&](unsigned fields) { heard.push_back(fields); });
    fixture.service.showLockUI(true);
    fixture.service.showLockUI(true);
    fixture.service.unlock();
    fixture.authenticator.answer(true);
    fixture.service.removeObserver(token);
    fixture.service.lock();
    using S = AppLockService;
    EXPECT_EQ(heard, (std::vector<unsigned>{S::shouldShowLockUIField | S::shouldPromptForUnlockOnAppearField,
                                            S::isLockedField | S::shouldShowLockUIField |
                                                S::shouldPromptForUnlockOnAppearField}));
}

} // namespace
} // namespace quorvel
