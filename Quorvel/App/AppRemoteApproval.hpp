#pragma once

#include "KeysteadBridge/RemoteApproval/RemoteApprovalMacServices.hpp"
#include "KeysteadUI/Settings/Models/RemoteApprovalViewModel.hpp"

#include "Platform/Keychain/Keychain.hpp"
#include "Platform/LocalAuthentication/DeviceOwnerAuthentication.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <memory>

// The app's remote approval settings over its own service in this
// computer's role: the model the settings window's card shows, the login
// password asked before pairing and re-enabling, and the consent switches
// in the shared defaults.
namespace quorvel {

// The login password, asked anew each time.
class LocalRemotePairingAuthorizer final : public RemotePairingAuthorizing {
public:
    explicit LocalRemotePairingAuthorizer(platform::DeviceOwnerAuthentication& authentication)
        : authentication_(authentication) {}
    void authorizePairing(std::function<void(RemotePairingAuthorization)> reply) override;

private:
    platform::DeviceOwnerAuthentication& authentication_;
};

class RemoteApprovalServiceSteps final : public RemoteApprovalServicing {
public:
    explicit RemoteApprovalServiceSteps(RemoteApprovalService& service) : service_(service) {}
    // The bridge and the phone change the pairing too: what the card shows
    // is the pairing as stored now.
    RemoteApprovalSnapshot snapshot() override {
        service_.followStoredPairing();
        return service_.snapshot();
    }
    void beginPairing() override { service_.beginPairing(); }
    void pollPairing() override { service_.pollPairing(); }
    void confirmPairing() override { service_.confirmPairing(); }
    void forgetLocal() override { service_.forgetLocalPairing(); }
    // Only the phone has a revocation to deliver.
    void unpair() override {}

private:
    RemoteApprovalService& service_;
};

class AppRemoteApproval {
public:
    // None when the record store may not be used here; the card is then not
    // offered. The arguments must outlive the result, which reloads the card
    // on `executor` whenever a process of this user changes the pairing.
    static std::unique_ptr<AppRemoteApproval> open(platform::Keychain& keychain,
                                                   platform::UserDefaults& sharedDefaults,
                                                   platform::DistributedNotificationCenter& notifications,
                                                   platform::DeviceOwnerAuthentication& authentication,
                                                   platform::MainExecutor& executor);
    ~AppRemoteApproval();
    AppRemoteApproval(const AppRemoteApproval&) = delete;
    AppRemoteApproval& operator=(const AppRemoteApproval&) = delete;

    RemoteApprovalViewModel& model() noexcept { return *model_; }

    // Once when the app starts: the legacy keychain items move (a failure
    // leaves them for the next start), then the one-time decision after an
    // upgrade is taken, with migration allowed.
    void reconcileAtStartUp();

private:
    AppRemoteApproval(RemoteApprovalMacServices services, platform::DeviceOwnerAuthentication& authentication,
                      platform::UserDefaults& sharedDefaults,
                      platform::DistributedNotificationCenter& notifications)
        : services_(std::move(services)), steps_(*services_.service), authorizer_(authentication),
          sharedDefaults_(sharedDefaults), notifications_(notifications) {}

    RemoteApprovalMacServices services_;
    RemoteApprovalServiceSteps steps_;
    LocalRemotePairingAuthorizer authorizer_;
    platform::UserDefaults& sharedDefaults_;
    platform::DistributedNotificationCenter& notifications_;
    std::unique_ptr<RemoteApprovalViewModel> model_;
    std::optional<platform::ObserverToken> pairingObserver_;
    // Reloads already handed to the executor see it gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace quorvel
