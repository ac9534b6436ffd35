#include "Quorvel/App/UpdaterController.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

namespace quorvel {
namespace {

// The updater's side, as the test drives it.
class ScriptedUpdater final : public platform::SoftwareUpdating {
public:
    bool canCheck = true;
    bool automatic = false;
    int automaticWrites = 0;
    std::vector<bool> checks;
    std::map<int, std::function<void(bool)>> canCheckObservers;
    std::map<int, std::function<void(bool)>> automaticObservers;
    int next = 0;

    bool canCheckForUpdates() const override { return canCheck; }
    bool automaticallyChecksForUpdates() const override { return automatic; }
    void setAutomaticallyChecksForUpdates(bool value) override {
        ++automaticWrites;
        automatic = value;
        for (auto& [token, observer] : automaticObservers) {
            observer(value);
        }
    }
    void checkForUpdates(bool userInitiated) override { checks.push_back(userInitiated); }
    std::unique_ptr<platform::SoftwareUpdateObservation>
    observeCanCheckForUpdates(std::function<void(bool)> observer) override {
        return add(canCheckObservers, std::move(observer), canCheck);
    }
    std::unique_ptr<platform::SoftwareUpdateObservation>
    observeAutomaticallyChecksForUpdates(std::function<void(bool)> observer) override {
        return add(automaticObservers, std::move(observer), automatic);
    }

private:
    std::unique_ptr<platform::SoftwareUpdateObservation>
    add(std::map<int, std::function<void(bool)>>& observers, std::function<void(bool)> observer, bool now) {
        const int token = next++;
        observer(now);
        observers.emplace(token, std::move(observer));
        return std::make_unique<platform::SoftwareUpdateObservation>(
            [&observers, token] { observers.erase(token); });
    }
};

TEST(UpdaterController, MirrorsTheUpdaterWithoutEchoingTheAutomaticSwitch) {
    ScriptedUpdater* framework = nullptr;
    int made = 0;
    platform::SoftwareUpdaterDelegate* delegate = nullptr;
    UpdaterController controller([&](platform::SoftwareUpdaterDelegate& given) {
        ++made;
        delegate = &given;
        auto updater = std::make_unique<ScriptedUpdater>();
        framework = updater.get();
        return updater;
    });
    ASSERT_NE(framework, nullptr);
    auto& model = controller.viewModel();
    EXPECT_TRUE(model.canCheckForUpdates());
    EXPECT_FALSE(model.automaticallyChecksForUpdates());

    // The settings' switch reaches the updater once; its answer comes back
    // without a second write.
    model.setAutomaticallyChecksForUpdates(true);
    EXPECT_TRUE(framework->automatic);
    EXPECT_EQ(framework->automaticWrites, 1);
    // The updater's own change reaches the switch.
    framework->automatic = false;
    for (auto& [token, observer] : framework->automaticObservers) {
        observer(false);
    }
    EXPECT_FALSE(model.automaticallyChecksForUpdates());
    EXPECT_EQ(framework->automaticWrites, 1);
    framework->canCheck = false;
    for (auto& [token, observer] : framework->canCheckObservers) {
        observer(false);
    }
    EXPECT_FALSE(model.canCheckForUpdates());

    // A check the person asks for always reaches the updater, which decides.
    model.checkForUpdates();
    controller.checkForUpdatesCommand();
    EXPECT_EQ(framework->checks, (std::vector<bool>{true, true}));
    delegate->didFindValidUpdate({"1.2", "12"});
    EXPECT_TRUE(model.isUpdateAvailable());
    delegate->didNotFindUpdate();
    EXPECT_FALSE(model.isUpdateAvailable());
    EXPECT_EQ(made, 1) << "the updater starts once";
}

} // namespace
} // namespace quorvel
