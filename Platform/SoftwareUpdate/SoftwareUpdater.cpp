/*
 * Keeps one stored yes/no choice and reports it, along with a second flag that is constantly
 * false, to registered observers. Registration and changes both post to the executor instead of
 * calling observers directly. Posted tasks and cancel callbacks hold only a weak reference to a
 * shared marker, so those that run after the updater is gone do nothing.
 */
#include "Platform/SoftwareUpdate/SoftwareUpdater.hpp"

#include "Platform/Log/Log.hpp"

namespace quorvel::platform {

namespace {

const Log& updateLog() {
    static const Log log("SoftwareUpdate");
    return log;
}

} // namespace

StandardSoftwareUpdater::StandardSoftwareUpdater(MainExecutor& executor, UserDefaults& defaults)
    : executor_(executor), defaults_(defaults) {}

StandardSoftwareUpdater::~StandardSoftwareUpdater() = default;

bool StandardSoftwareUpdater::canCheckForUpdates() const {
    return false;
}

bool StandardSoftwareUpdater::automaticallyChecksForUpdates() const {
    return defaults_.value<bool>(automaticChecksKey).value_or(false);
}

void StandardSoftwareUpdater::setAutomaticallyChecksForUpdates(bool value) {
    // With nothing stored the choice reads as false, so setting false then neither writes nor
    // tells.
    if (automaticallyChecksForUpdates() == value) {
        return;
    }
    if (const auto error = defaults_.set(automaticChecksKey, value)) {
        updateLog().error("Cannot store the automatic update checks: " + error.message());
        return;
    }
    tell(automaticObservers_, value);
}

void StandardSoftwareUpdater::checkForUpdates(bool userInitiated) {
    updateLog().notice(
        std::string(userInitiated ? "Asked to check for updates" : "An automatic update check") +
        ", but this build has no update feed to check");
}

std::unique_ptr<SoftwareUpdateObservation>
StandardSoftwareUpdater::observeCanCheckForUpdates(std::function<void(bool)> observer) {
    return observe(canCheckObservers_, std::move(observer), [this] { return canCheckForUpdates(); });
}

std::unique_ptr<SoftwareUpdateObservation>
StandardSoftwareUpdater::observeAutomaticallyChecksForUpdates(std::function<void(bool)> observer) {
    return observe(automaticObservers_, std::move(observer),
                   [this] { return automaticallyChecksForUpdates(); });
}

std::unique_ptr<SoftwareUpdateObservation>
StandardSoftwareUpdater::observe(Observers& observers, std::function<void(bool)> observer,
                                 std::function<bool()> value) {
    // Tokens only count up, so a late cancel cannot remove another observer.
    const auto token = next_++;
    observers.emplace(token, std::move(observer));
    std::weak_ptr<bool> alive = alive_;
    // The initial value comes the way every later one does: on the main
    // executor, after the caller has finished setting up.
    executor_.post([alive, &observers, token, value = std::move(value)] {
        if (!alive.lock()) {
            return;
        }
        // The observation may have ended before this task runs; its token is then gone. The value
        // is read here, not at registration.
        if (const auto found = observers.find(token); found != observers.end()) {
            found->second(value());
        }
    });
    return std::make_unique<SoftwareUpdateObservation>([alive, &observers, token] {
        if (alive.lock()) {
            observers.erase(token);
        }
    });
}

void StandardSoftwareUpdater::tell(Observers& observers, bool value) {
    std::weak_ptr<bool> alive = alive_;
    executor_.post([alive, &observers, value] {
        if (!alive.lock()) {
            return;
        }
        // Observers may register or cancel while being told, which would disturb iteration over
        // the live map. If observer 1 ends observation 2, the lookup below skips 2 and still tells
        // 3.
        const auto copy = observers;
        for (const auto& [token, observer] : copy) {
            if (observers.count(token) != 0) {
                observer(value);
            }
        }
    });
}

} // namespace quorvel::platform
