#pragma once

#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::platform {

// A version the feed offers.
struct SoftwareUpdateItem {
    std::string version;
    std::string build;
};

// Told how a check ended.
class SoftwareUpdaterDelegate {
public:
    virtual ~SoftwareUpdaterDelegate() = default;
    virtual void didFindValidUpdate(const SoftwareUpdateItem& item) = 0;
    virtual void didNotFindUpdate() = 0;
};

// An observation of one of the updater's flags: told its value at once and
// after every change, on the main executor; ends with the object.
class SoftwareUpdateObservation {
public:
    explicit SoftwareUpdateObservation(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    ~SoftwareUpdateObservation() {
        if (cancel_) {
            cancel_();
        }
    }
    SoftwareUpdateObservation(const SoftwareUpdateObservation&) = delete;
    SoftwareUpdateObservation& operator=(const SoftwareUpdateObservation&) = delete;

private:
    std::function<void()> cancel_;
};

// The app's updater: whether a check can start now, whether it checks on
// its own schedule, and a check on request. Main thread only.
class SoftwareUpdating {
public:
    virtual ~SoftwareUpdating() = default;
    virtual bool canCheckForUpdates() const = 0;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool value) = 0;
    virtual void checkForUpdates(bool userInitiated) = 0;
    [[nodiscard]] virtual std::unique_ptr<SoftwareUpdateObservation>
    observeCanCheckForUpdates(std::function<void(bool)> observer) = 0;
    [[nodiscard]] virtual std::unique_ptr<SoftwareUpdateObservation>
    observeAutomaticallyChecksForUpdates(std::function<void(bool)> observer) = 0;
};

// The updater of this build. It keeps the automatic-check choice in the
// standard defaults under its own key. The feed it would check (a signed
// feed whose address and key are fixed when the app is built) is not part
// of this build, so it can never check: a check only says so in the log,
// and reports to no delegate.
class StandardSoftwareUpdater final : public SoftwareUpdating {
public:
    static constexpr std::string_view automaticChecksKey = "SoftwareUpdate.AutomaticallyChecksForUpdates";

    StandardSoftwareUpdater(MainExecutor& executor, UserDefaults& defaults);
    ~StandardSoftwareUpdater() override;

    bool canCheckForUpdates() const override;
    bool automaticallyChecksForUpdates() const override;
    void setAutomaticallyChecksForUpdates(bool value) override;
    void checkForUpdates(bool userInitiated) override;
    std::unique_ptr<SoftwareUpdateObservation>
    observeCanCheckForUpdates(std::function<void(bool)> observer) override;
    std::unique_ptr<SoftwareUpdateObservation>
    observeAutomaticallyChecksForUpdates(std::function<void(bool)> observer) override;

private:
    using Observers = std::map<std::uint64_t, std::function<void(bool)>>;
    std::unique_ptr<SoftwareUpdateObservation>
    observe(Observers& observers, std::function<void(bool)> observer, std::function<bool()> value);
    void tell(Observers& observers, bool value);

    MainExecutor& executor_;
    UserDefaults& defaults_;
    Observers canCheckObservers_;
    Observers automaticObservers_;
    std::uint64_t next_ = 1;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace quorvel::platform
