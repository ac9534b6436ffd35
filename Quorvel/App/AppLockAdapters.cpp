/*
 * Adapts the clock, the stored timeout, the password check and Qt's timers to the interfaces the
 * app lock works with. authenticate keeps the id of the evaluation it starts, and
 * endAuthentication uses that id to invalidate it. Scheduled work lasts no longer than the handle
 * returned for it.
 */
#include "Quorvel/App/AppLockAdapters.hpp"

#include "Platform/Files/Uptime.hpp"
#include "Platform/Log/Log.hpp"

#include <QTimer>

#include <cstdint>
#include <utility>

namespace quorvel {

double BootTimeClock::now() const {
    return platform::bootTime();
}

double DefaultsAutoLockSetting::timeout() const {
    const auto value = defaults_.object(AutoLockSetting::defaultsKey);
    if (!value) {
        return 0;
    }
    if (const auto number = value->as<double>()) {
        return *number;
    }
    if (const auto whole = value->as<std::int64_t>()) {
        return static_cast<double>(*whole);
    }
    return 0;
}

void LocalAppLockAuthenticator::authenticate(const std::string& reason,
                                             std::function<void(AppLockAuthenticationResult)> completion) {
    // The completion is not called on this path, so a caller must not count on an answer;
    // canAuthenticate makes the same check beforehand.
    if (!authentication_.canEvaluate()) {
        return;
    }
    using Error = platform::DeviceOwnerAuthentication::Error;
    evaluation_ = authentication_.evaluate(
        reason, [completion = std::move(completion)](bool success, std::optional<Error> error) {
            if (success) {
                completion(AppLockAuthenticationResult::succeeded);
            } else if (error == Error::authenticationFailed) {
                // Refused unlocks are kept in the log, as a login's are.
                static const platform::Log log("App");
                log.notice("An unlock was refused: the login password was wrong");
                completion(AppLockAuthenticationResult::wrongPassword);
            } else {
                completion(AppLockAuthenticationResult::ended);
            }
        });
}

void LocalAppLockAuthenticator::endAuthentication() {
    // The id is cleared before the call, so a repeated or nested call finds nothing to end.
    if (const auto evaluation = std::exchange(evaluation_, std::nullopt)) {
        authentication_.invalidate(*evaluation);
    }
}

namespace {

class TimerWork final : public shellkit::ScheduledWork {
public:
    TimerWork(double seconds, bool repeating, std::function<void()> work) : timer_(new QTimer) {
        timer_->setSingleShot(!repeating);
        timer_->setTimerType(repeating ? Qt::PreciseTimer : Qt::CoarseTimer);
        // Seconds are rounded to the nearest millisecond: 0.0126 gives 12.6, then 13.1, cut to 13.
        timer_->setInterval(static_cast<int>(seconds * 1000 + 0.5));
        QObject::connect(timer_, &QTimer::timeout, timer_, std::move(work));
        timer_->start();
    }
    ~TimerWork() override {
        timer_->stop();
        // The work may drop its own handle while the timer is still emitting, so deletion waits
        // for the event loop; the stop keeps it from firing meanwhile.
        timer_->deleteLater();
    }

private:
    QTimer* timer_;
};

} // namespace

// The handle must be kept until the work has run, as destroying it earlier cancels the work.
shellkit::ScheduledWorkHandle QtShellScheduler::after(double seconds, std::function<void()> work) {
    return std::make_unique<TimerWork>(seconds, false, std::move(work));
}

shellkit::ScheduledWorkHandle QtShellScheduler::every(double seconds, std::function<void()> work) {
    return std::make_unique<TimerWork>(seconds, true, std::move(work));
}

} // namespace quorvel
