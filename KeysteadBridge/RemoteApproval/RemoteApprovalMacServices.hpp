#pragma once

#include "KeysteadBridge/RemoteApproval/RemoteApprovalCloudTransport.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteApprovalIdentityStore.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteApprovalService.hpp"

#include "Platform/CloudKit/RecordStore.hpp"

#include <memory>

namespace quorvel {

namespace platform {
class DistributedNotificationCenter;
class Keychain;
class UserDefaults;
} // namespace platform

// What each process of this computer that talks to the paired phone builds
// for itself (the bridge, the SSH agent, the app's settings): the record
// store of the container in the user's protected folder, its transport,
// the identity store over the process's keychain and a service in this
// computer's role. No record store call is made here.
struct RemoteApprovalMacServices {
    std::shared_ptr<platform::cloudkit::RecordStore> store;
    std::shared_ptr<RemoteApprovalCloudTransport> transport;
    std::shared_ptr<RemoteApprovalIdentityStore> identityStore;
    // None when the store's folder may not be used (logged): remote
    // approval is then off in this process, and nothing else is.
    std::unique_ptr<RemoteApprovalService> service;

    // The keychain, the settings and the notification centre must outlive
    // the result.
    static RemoteApprovalMacServices open(platform::Keychain& keychain,
                                          platform::UserDefaults& sharedDefaults,
                                          platform::DistributedNotificationCenter& notifications);
};

} // namespace quorvel
