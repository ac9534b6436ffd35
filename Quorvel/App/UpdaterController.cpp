#include "Quorvel/App/UpdaterController.hpp"

namespace quorvel {

UpdaterController::UpdaterController(UpdaterFactory makeUpdater) : makeUpdater_(std::move(makeUpdater)) {
    auto& framework = updater();
    viewModel_.setAutomaticallyChecksForUpdates(framework.automaticallyChecksForUpdates());
    viewModel_.setCanCheckForUpdates(framework.canCheckForUpdates());
    std::weak_ptr<bool> alive = alive_;
    viewModel_.checkForUpdatesAction = [this, alive] {
        if (alive.lock()) {
            updater().checkForUpdates(true);
        }
    };
    canCheck_ = framework.observeCanCheckForUpdates([this, alive](bool value) {
        if (alive.lock()) {
            viewModel_.setCanCheckForUpdates(value);
        }
    });
    automatic_ = framework.observeAutomaticallyChecksForUpdates([this, alive](bool value) {
        if (alive.lock() && viewModel_.automaticallyChecksForUpdates() != value) {
            viewModel_.setAutomaticallyChecksForUpdates(value);
        }
    });
    // The view model reports only real changes, so its current value is
    // never sent.
    viewModelToken_ = viewModel_.observe([this, alive](unsigned fields) {
        if (!alive.lock() || !(fields & UpdaterViewModel::automaticallyChecksForUpdatesField) || !updater_) {
            return;
        }
        const bool value = viewModel_.automaticallyChecksForUpdates();
        if (updater_->automaticallyChecksForUpdates() != value) {
            updater_->setAutomaticallyChecksForUpdates(value);
        }
    });
}

UpdaterController::~UpdaterController() {
    viewModel_.removeObserver(viewModelToken_);
    canCheck_.reset();
    automatic_.reset();
}

platform::SoftwareUpdating& UpdaterController::updater() {
    if (!updater_) {
        updater_ = makeUpdater_(*this);
    }
    return *updater_;
}

void UpdaterController::checkForUpdatesCommand() {
    updater().checkForUpdates(true);
}

void UpdaterController::didFindValidUpdate(const platform::SoftwareUpdateItem&) {
    viewModel_.setIsUpdateAvailable(true);
}

void UpdaterController::didNotFindUpdate() {
    viewModel_.setIsUpdateAvailable(false);
}

} // namespace quorvel
