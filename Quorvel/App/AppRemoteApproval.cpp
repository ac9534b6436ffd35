#include "Quorvel/App/AppRemoteApproval.hpp"

#include "KeysteadBridge/RemoteApproval/RemoteApprovalEnablement.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteApprovalHistory.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteApprovalService.hpp"
#include "KeysteadBridge/Settings/BridgeSettings.hpp"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace quorvel {

void LocalRemotePairingAuthorizer::authorizePairing(std::function<void(RemotePairingAuthorization)> reply) {
    if (!authentication_.canEvaluate()) {
        reply({false, {}});
        return;
    }
    authentication_.evaluate(
        std::string(remote_approval_texts::authenticationReason),
        [reply](bool success, std::optional<platform::DeviceOwnerAuthentication::Error> error) {
            if (error) {
                reply(
                    {false, std::make_exception_ptr(std::runtime_error("authentication did not complete"))});
                return;
            }
            reply({success, {}});
        });
}

std::unique_ptr<AppRemoteApproval>
AppRemoteApproval::open(platform::Keychain& keychain, platform::UserDefaults& sharedDefaults,
                        platform::DistributedNotificationCenter& notifications,
                        platform::DeviceOwnerAuthentication& authentication,
                        platform::MainExecutor& executor) {
    auto services = RemoteApprovalMacServices::open(keychain, sharedDefaults, notifications);
    if (!services.service) {
        return nullptr;
    }
    std::unique_ptr<AppRemoteApproval> app(
        new AppRemoteApproval(std::move(services), authentication, sharedDefaults, notifications));
    auto* defaults = &sharedDefaults;
    auto* center = &notifications;
    const auto identityStore = app->services_.identityStore;
    const auto setConsentFalse = [defaults, center] {
        defaults->synchronize();
        BridgeSettings::setRemoteApprovalLegacyConsent(false, *defaults, *center);
    };
    app->model_ = std::make_unique<RemoteApprovalViewModel>(RemoteApprovalViewModel::Dependencies{
        .service = app->steps_,
        .pairingAuthorizer = &app->authorizer_,
        .isRemoteApprovalEnabled = [defaults] { return isRemoteApprovalEnabled(*defaults); },
        .isPendingLegacyConsent =
            [defaults] {
                defaults->synchronize();
                return defaults->value<bool>(BridgeSettings::remoteApprovalPendingLegacyConsentKey)
                    .value_or(false);
            },
        .reconcileLegacyUpgrade =
            [defaults, center, identityStore] {
                if (std::getenv("XCTestBundlePath") != nullptr) {
                    return;
                }
                (void)reconcileRemoteApprovalLegacyUpgrade(
                    true, *defaults, RemoteApprovalPairingKeychain::of(*identityStore), *center);
            },
        .grantLegacyConsent = setConsentFalse,
        .clearLegacyConsent =
            [setConsentFalse] {
                if (!isRunningUnderTests()) {
                    setConsentFalse();
                }
            },
        .nowMilliseconds = [] { return remoteApprovalWallClockMilliseconds(); },
        .schedule =
            [](std::uint64_t nanoseconds, std::function<void()> work) {
                QTimer::singleShot(std::chrono::milliseconds(nanoseconds / 1'000'000),
                                   QCoreApplication::instance(), std::move(work));
            },
        // No history is kept; the resolver is the one a kept history reads.
        .historyItemResolver = &RemoteApprovalHistoryMetadataResolver::historyItems,
    });
    // A revocation the bridge applied, or a pairing made or forgotten in
    // another process, shows at once: the card loads again.
    app->pairingObserver_ = notifications.addObserver(
        std::string(remoteApprovalPairingChangedNotification), std::nullopt,
        [&executor](std::function<void()> call) { executor.post(std::move(call)); },
        [model = app->model_.get(), alive = std::weak_ptr<bool>(app->alive_)](const platform::Notification&) {
            if (!alive.expired()) {
                model->load();
            }
        });
    return app;
}

AppRemoteApproval::~AppRemoteApproval() {
    if (pairingObserver_) {
        notifications_.removeObserver(*pairingObserver_);
    }
}

void AppRemoteApproval::reconcileAtStartUp() {
    try {
        services_.identityStore->migrateLegacyKeychainItems();
    } catch (...) {
        // The decision below sees the items where they are.
    }
    (void)reconcileRemoteApprovalLegacyUpgrade(
        true, sharedDefaults_, RemoteApprovalPairingKeychain::of(*services_.identityStore), notifications_);
}

} // namespace quorvel
