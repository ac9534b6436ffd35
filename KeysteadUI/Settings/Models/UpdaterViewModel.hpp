#pragma once

#include <cstdint>
#include <functional>
#include <map>

namespace quorvel {

class UpdaterControlling {
public:
    virtual ~UpdaterControlling() = default;
    virtual bool canCheckForUpdates() const = 0;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool value) = 0;
    virtual void checkForUpdates() = 0;
};

// The update state the settings and the main window's sidebar bind to
// instead of the updater itself; its owner keeps it in step with the
// updater. Main thread only.
class UpdaterViewModel final : public UpdaterControlling {
public:
    enum Field : unsigned {
        canCheckForUpdatesField = 1U << 0,
        isUpdateAvailableField = 1U << 1,
        automaticallyChecksForUpdatesField = 1U << 2,
    };
    using Observer = std::function<void(unsigned changedFields)>;

    bool canCheckForUpdates() const override { return canCheckForUpdates_; }
    bool isUpdateAvailable() const noexcept { return isUpdateAvailable_; }
    bool automaticallyChecksForUpdates() const override { return automaticallyChecksForUpdates_; }
    void setCanCheckForUpdates(bool value) { set(canCheckForUpdates_, value, canCheckForUpdatesField); }
    void setIsUpdateAvailable(bool value) { set(isUpdateAvailable_, value, isUpdateAvailableField); }
    void setAutomaticallyChecksForUpdates(bool value) override {
        set(automaticallyChecksForUpdates_, value, automaticallyChecksForUpdatesField);
    }

    // Starts a check the person asked for: runs the action when one is set.
    std::function<void()> checkForUpdatesAction;
    void checkForUpdates() override {
        if (checkForUpdatesAction) {
            checkForUpdatesAction();
        }
    }

    // Told of every change of a flag (a write of the same value is none).
    std::uint64_t observe(Observer observer) {
        observers_.emplace(next_, std::move(observer));
        return next_++;
    }
    void removeObserver(std::uint64_t token) { observers_.erase(token); }

private:
    void set(bool& field, bool value, unsigned which) {
        if (field == value) {
            return;
        }
        field = value;
        const auto observers = observers_;
        for (const auto& [token, observer] : observers) {
            if (observers_.count(token) != 0) {
                observer(which);
            }
        }
    }

    bool canCheckForUpdates_ = false;
    bool isUpdateAvailable_ = false;
    bool automaticallyChecksForUpdates_ = false;
    std::map<std::uint64_t, Observer> observers_;
    std::uint64_t next_ = 1;
};

} // namespace quorvel
