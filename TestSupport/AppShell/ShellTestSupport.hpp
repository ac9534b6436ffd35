/*
 * Drives the app shell's models without real waiting or a real password prompt.
 * ManualShellScheduler holds the time and the queued work, SchedulerClock shows that same time to
 * the lock, and ScriptedLockAuthenticator holds the lock's requests until the test answers them.
 * ShellFixture wires these to one AppLockService and builds window models on top, so a single
 * advance moves both the timers and the lock's idea of now.
 */
#pragma once

#include "KeysteadUI/AppShell/Models/AppLockService.hpp"
#include "KeysteadUI/AppShell/Models/MainWindowModel.hpp"
#include "KeysteadUI/AppShell/Models/ShellKit.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Time and authentication under the test's hand, for the app shell's
// models.
namespace quorvel::testing {

// Work runs only when the test advances the clock past its time.
class ManualShellScheduler final : public shellkit::Scheduler {
public:
    double now = 0;

    shellkit::ScheduledWorkHandle after(double seconds, std::function<void()> work) override {
        return add(seconds, 0, std::move(work));
    }
    // The first run comes one full interval from now, not at once. An interval of 0 is stored like
    // a one-off and runs a single time.
    shellkit::ScheduledWorkHandle every(double seconds, std::function<void()> work) override {
        return add(seconds, seconds, std::move(work));
    }

    // Moves the clock on, running what falls due in time order.
    void advance(double seconds) {
        // The end is inclusive. With work every 10 seconds from time 0, advance(25) runs it at 10
        // and 20, leaves it due at 30 and sets now to 25.
        const double end = now + seconds;
        while (true) {
            // The search starts afresh each round because work may add or cancel entries. The
            // strict comparison lets the lowest id win a tie, so work due at the same moment runs
            // in the order it was scheduled.
            auto next = entries_.end();
            for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
                if (entry->second.due <= end &&
                    (next == entries_.end() || entry->second.due < next->second.due)) {
                    next = entry;
                }
            }
            if (next == entries_.end()) {
                break;
            }
            // Work sees its own due time as now; the max keeps an entry already overdue from
            // turning the clock back.
            now = std::max(now, next->second.due);
            // Copied, since the entry may be erased before or during the call, here or by work
            // that drops its own handle.
            auto work = next->second.work;
            if (next->second.interval > 0) {
                next->second.due += next->second.interval;
            } else {
                entries_.erase(next);
            }
            work();
        }
        now = end;
    }
    std::size_t pending() const { return entries_.size(); }

private:
    struct Entry {
        double due;
        double interval;
        std::function<void()> work;
    };
    // Destroying the handle cancels the work, so a caller that drops it at once never sees the
    // work run. After a one-off has run, the erase finds nothing. The scheduler must outlive its
    // handles.
    class Handle final : public shellkit::ScheduledWork {
    public:
        Handle(ManualShellScheduler& owner, int id) : owner_(owner), id_(id) {}
        ~Handle() override { owner_.entries_.erase(id_); }

    private:
        ManualShellScheduler& owner_;
        int id_;
    };
    shellkit::ScheduledWorkHandle add(double delay, double interval, std::function<void()> work) {
        const int id = next_++;
        entries_[id] = {now + delay, interval, std::move(work)};
        return std::make_unique<Handle>(*this, id);
    }
    // Ids only go up, so an old handle can't erase a newer entry.
    std::map<int, Entry> entries_;
    int next_ = 1;
};

// The scheduler's time as the lock's clock.
class SchedulerClock final : public AppLockClock {
public:
    explicit SchedulerClock(const ManualShellScheduler& scheduler) : scheduler_(scheduler) {}
    double now() const override { return scheduler_.now; }

private:
    const ManualShellScheduler& scheduler_;
};

class FixedAutoLockSetting final : public AutoLockSetting {
public:
    explicit FixedAutoLockSetting(double seconds) : seconds(seconds) {}
    double timeout() const override { return seconds; }
    // Read afresh on each timeout() call, so a test can change it midway.
    double seconds;
};

// Records each request; the test answers them.
class ScriptedLockAuthenticator final : public AppLockAuthenticating {
public:
    bool available = true;
    std::vector<std::string> reasons;
    std::vector<std::function<void(AppLockAuthenticationResult)>> pending;

    bool canAuthenticate() const override { return available; }
    void authenticate(const std::string& reason,
                      std::function<void(AppLockAuthenticationResult)> completion) override {
        // An unavailable authenticator drops the request: nothing is recorded and the completion
        // is never called.
        if (!available) {
            return;
        }
        reasons.push_back(reason);
        pending.push_back(std::move(completion));
    }
    // Like the app's field: the open asks go and end without a password.
    void endAuthentication() override {
        ++ends;
        // Taken out before the calls, so a request made from inside a completion lands in the
        // emptied list and stays open.
        auto open = std::move(pending);
        pending.clear();
        for (auto& completion : open) {
            completion(AppLockAuthenticationResult::ended);
        }
    }
    int ends = 0;
    // Answers the oldest request: passed, or ended without a password.
    void answer(bool success) {
        answer(success ? AppLockAuthenticationResult::succeeded : AppLockAuthenticationResult::ended);
    }
    void answer(AppLockAuthenticationResult result) {
        if (pending.empty()) {
            return;
        }
        // Removed before it is called, so the completion can ask again or end authentication
        // without being answered twice.
        auto completion = std::move(pending.front());
        pending.erase(pending.begin());
        completion(result);
    }
};

// One main window's surroundings: the lock on the test's clock, the
// navigation, the router, the update state and the first-run facts, with
// counts of what the window asked for.
class ShellFixture {
public:
    explicit ShellFixture(double autoLockTimeout = 0, bool startTimer = true)
        : setting(autoLockTimeout), clock(scheduler),
          lock({clock, setting, authenticator, &scheduler}, startTimer) {}

    // The callbacks capture this fixture, so it must outlive the model. Changes to report or
    // firstRunSetupCompleted show the next time the model asks.
    std::unique_ptr<MainWindowModel> model() {
        return std::make_unique<MainWindowModel>(MainWindowModel::Collaborators{
            .lock = lock,
            .navigation = navigation,
            .router = router,
            .updater = updater,
            .scheduler = scheduler,
            .firstRunSetupCompleted = {[this] { return firstRunSetupCompleted; },
                                       [this](bool value) { firstRunSetupCompleted = value; }},
            .readinessReport =
                [this] {
                    ++readinessChecks;
                    return report;
                },
            .migrateBackupManifests = [this] { ++migrations; },
            .openSettings = [this] { ++settingsOpened; },
            .storeClipboard = [this] { ++clipboardImports; },
        });
    }

    // Answers the oldest open request, so an earlier one still waiting would get the success
    // instead.
    void unlock() {
        lock.unlock();
        authenticator.answer(true);
    }

    // Declaration order matters: the lock is built from the four members above it, and the
    // scheduler, destroyed last, is still there when timer handles go.
    ManualShellScheduler scheduler;
    FixedAutoLockSetting setting;
    SchedulerClock clock;
    ScriptedLockAuthenticator authenticator;
    AppLockService lock;
    int activations = 0;
    DeveloperControlCenterNavigation navigation{[this] { ++activations; }};
    OpenedImportRouter router;
    UpdaterViewModel updater;
    bool firstRunSetupCompleted = false;
    FirstRunDoctorReport report{false, "Needs attention:\n- Enable CLI access."};
    int readinessChecks = 0;
    int migrations = 0;
    int settingsOpened = 0;
    int clipboardImports = 0;
};

} // namespace quorvel::testing
