/*
 * Builds one process's remote approval objects from the bottom up: the record store, the transport
 * over it, the identity store, and last the service that uses them. The service reaches settings
 * and notifications only through callbacks, which hold both by reference.
 */
#include "KeysteadBridge/RemoteApproval/RemoteApprovalMacServices.hpp"

#include "KeysteadBridge/RemoteApproval/RemoteApprovalCloudRecords.hpp"
#include "KeysteadBridge/Settings/BridgeSettings.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <string>

namespace quorvel {

namespace {

const platform::Log& remoteApprovalLog() {
    static const platform::Log instance("RemoteApproval");
    return instance;
}

} // namespace

RemoteApprovalMacServices
RemoteApprovalMacServices::open(platform::Keychain& keychain, platform::UserDefaults& sharedDefaults,
                                platform::DistributedNotificationCenter& notifications) {
    RemoteApprovalMacServices out;
    try {
        out.store = platform::cloudkit::RecordStore::openDefault(
            std::string(RemoteApprovalCloudRecords::containerIdentifier));
    } catch (const platform::cloudkit::StoreOpenError& error) {
        remoteApprovalLog().error(std::string("remote approval is off: ") + error.what());
        // Nothing has been assigned yet, so all four pointers are null and callers must test the
        // service before using it.
        return out;
    }
    out.transport = std::make_shared<RemoteApprovalCloudTransport>(out.store);
    // The same keychain goes in twice, wrapped for writes and direct for reads, so the store reads
    // back what it wrote.
    out.identityStore = std::make_shared<RemoteApprovalIdentityStore>(
        std::make_shared<SystemRemoteApprovalKeychain>(keychain), keychain);
    RemoteApprovalService::Collaborators c;
    c.transport = out.transport;
    c.identityStore = out.identityStore;
    // Ties remote SSH approval to the pairing: when the service reports the pairing invalid, that
    // setting is switched off too.
    c.pairingInvalidationHandler = [&sharedDefaults, &notifications] {
        BridgeSettings::disableRemoteSSHApproval(sharedDefaults, notifications);
    };
    c.postPairingChanged = [&notifications] {
        notifications.post(std::string(remoteApprovalPairingChangedNotification),
                           std::string(remoteApprovalPairingChangedObject));
    };
    // Tests keep the person's consent out of what forgetting touches.
    if (!platform::paths::isTestHost()) {
        c.clearLegacyConsent = [&sharedDefaults, &notifications] {
            BridgeSettings::synchronizeSharedDefaults(sharedDefaults);
            BridgeSettings::setRemoteApprovalLegacyConsent(false, sharedDefaults, notifications);
        };
    }
    // The transport and identity store stay shared between the result and the service, so both
    // work on the same objects.
    out.service = std::make_unique<RemoteApprovalService>(std::move(c));
    return out;
}

} // namespace quorvel
