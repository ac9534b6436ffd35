#pragma once

#include "KeysteadData/Keychain/LegacyICloudSyncReconciler.hpp"

#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Keychain/Keychain.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace quorvel::bench {

inline const std::string kAccessGroup = "Q7RV4TEAM2.app.quorvel";

// What a process's stores stand on, over `folder`: the real keychain and a
// reconciliation state of its own, as a process builds them.
struct KeychainFoundation {
    explicit KeychainFoundation(const std::filesystem::path& folder)
        : keychain(std::make_shared<platform::EmbeddedKeychainBackend>(folder / "keychain"),
                   platform::systemClock(), {kAccessGroup}),
          defaults("reconciliation", folder / "defaults"),
          reconciler(defaults, LegacyICloudSyncReconciler::StoreRole::other, folder / "reconcile.lock",
                     false) {}

    platform::Keychain keychain;
    platform::UserDefaults defaults;
    LegacyICloudSyncReconciler reconciler;
};

} // namespace quorvel::bench
