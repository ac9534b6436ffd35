#pragma once

#include "KeysteadUI/Settings/Models/UpdaterViewModel.hpp"

#include "Platform/SoftwareUpdate/SoftwareUpdater.hpp"

#include <functional>
#include <memory>

namespace quorvel {

// Starts the updater with the app and keeps the update state the windows
// show in step with it: the can-check and automatic-check flags mirrored
// (the automatic one both ways, never echoed back), and found or not found
// from the checks. Main thread only.
class UpdaterController final : public platform::SoftwareUpdaterDelegate {
public:
    // `makeUpdater` creates the updater once, with this controller as its
    // delegate.
    using UpdaterFactory =
        std::function<std::unique_ptr<platform::SoftwareUpdating>(platform::SoftwareUpdaterDelegate&)>;

    explicit UpdaterController(UpdaterFactory makeUpdater);
    ~UpdaterController() override;
    UpdaterController(const UpdaterController&) = delete;
    UpdaterController& operator=(const UpdaterController&) = delete;

    UpdaterViewModel& viewModel() noexcept { return viewModel_; }
    platform::SoftwareUpdating& updater();

    // The menu command: always asks the updater, which decides.
    void checkForUpdatesCommand();

    void didFindValidUpdate(const platform::SoftwareUpdateItem& item) override;
    void didNotFindUpdate() override;

private:
    UpdaterFactory makeUpdater_;
    std::unique_ptr<platform::SoftwareUpdating> updater_;
    UpdaterViewModel viewModel_;
    std::unique_ptr<platform::SoftwareUpdateObservation> canCheck_;
    std::unique_ptr<platform::SoftwareUpdateObservation> automatic_;
    std::uint64_t viewModelToken_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace quorvel
