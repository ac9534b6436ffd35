#include "Platform/SoftwareUpdate/SoftwareUpdater.hpp"

#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quorvel::platform {
namespace {

TEST(StandardSoftwareUpdater, KeepsTheAutomaticChoiceAndTellsObserversOnTheMainExecutor) {
    MainExecutor executor;
    UserDefaults defaults("software-update-tests");
    std::vector<bool> canCheck;
    std::vector<bool> automatic;
    {
        StandardSoftwareUpdater updater(executor, defaults);
        EXPECT_FALSE(updater.canCheckForUpdates()) << "this build has no feed";
        EXPECT_FALSE(updater.automaticallyChecksForUpdates());
        const auto canCheckSeen =
            updater.observeCanCheckForUpdates([&](bool value) { canCheck.push_back(value); });
        const auto automaticSeen =
            updater.observeAutomaticallyChecksForUpdates([&](bool value) { automatic.push_back(value); });
        EXPECT_TRUE(canCheck.empty()) << "the initial value comes through the executor";
        updater.setAutomaticallyChecksForUpdates(true);
        updater.setAutomaticallyChecksForUpdates(true);
        updater.checkForUpdates(true);
        executor.runPending();
        EXPECT_EQ(canCheck, std::vector<bool>{false});
        EXPECT_EQ(automatic, (std::vector<bool>{true, true})) << "the initial value, then the one change";
    }
    EXPECT_EQ(defaults.value<bool>(StandardSoftwareUpdater::automaticChecksKey), true);
    StandardSoftwareUpdater again(executor, defaults);
    EXPECT_TRUE(again.automaticallyChecksForUpdates()) << "the choice outlives the updater";
    {
        const auto ended =
            again.observeAutomaticallyChecksForUpdates([&](bool value) { automatic.push_back(value); });
    }
    again.setAutomaticallyChecksForUpdates(false);
    executor.runPending();
    EXPECT_EQ(automatic.size(), 2U) << "an ended observation hears nothing";
}

} // namespace
} // namespace quorvel::platform
