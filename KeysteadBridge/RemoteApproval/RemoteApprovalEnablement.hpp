#pragma once

#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <functional>
#include <string>

// Whether remote approval may be used, and the one-time decision after an
// upgrade from the legacy switch whether an existing pairing keeps working
// or waits for the user's consent. Everything lives in the shared defaults
// suite, so the app and both background roles give the same answer.
namespace quorvel {

class RemoteApprovalIdentityStore;

// The facts of a process that tell a test run apart.
struct RemoteApprovalProcessFacts {
    bool hasTestHostVariable = false;
    std::string processName;
    std::string mainExecutablePath;

    // This process's own.
    static RemoteApprovalProcessFacts current();
};

bool isRunningUnderTests(const RemoteApprovalProcessFacts& facts);
bool isRunningUnderTests();

// Reads the shared suite after synchronising it.
bool isRemoteApprovalEnabled(platform::UserDefaults& defaults);

// What the decision needs of the identity store.
struct RemoteApprovalPairingKeychain {
    // Throws on a keychain failure.
    std::function<void()> migrateLegacyItems;
    // Throws on a keychain failure.
    std::function<bool()> hasActivePairing;

    static RemoteApprovalPairingKeychain of(const RemoteApprovalIdentityStore& store);
};

// False when a keychain failure left the defaults untouched, so the next
// start tries again. Only the app may migrate items and record that no
// pairing exists.
bool reconcileRemoteApprovalLegacyUpgrade(bool migrationAllowed, platform::UserDefaults& defaults,
                                          const RemoteApprovalPairingKeychain& keychain,
                                          platform::DistributedNotificationCenter& notifications);

} // namespace quorvel
