#pragma once

#include "KeysteadData/Services/DataServices.hpp"

#include "KeysteadCore/Logging/CoreLogger.hpp"

#include "Platform/Keychain/Keychain.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/ProcessWide/ProcessWide.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <filesystem>
#include <vector>

namespace quorvel {

// What every background role reads the vault through, built over the data
// folder (behind the boundary when this process stands behind one) and
// installed process-wide for as long as it lives: the keychain, the
// notification centres, the shared settings (the bridge's policy among
// them, beside the vault behind the boundary), the logger and the data
// services with the command-line metadata snapshot.
class RoleDataLayer {
public:
    explicit RoleDataLayer(platform::MainExecutor& executor);
    RoleDataLayer(const RoleDataLayer&) = delete;
    RoleDataLayer& operator=(const RoleDataLayer&) = delete;

    const std::filesystem::path& dataFolder() const noexcept { return dataFolder_; }
    platform::Keychain& keychain() noexcept { return keychain_; }
    platform::DistributedNotificationCenter& distributedNotifications() noexcept {
        return distributedNotifications_;
    }
    platform::UserDefaults& sharedDefaults() noexcept { return sharedDefaults_; }
    DataServices& services() noexcept { return services_; }

private:
    std::filesystem::path dataFolder_;
    platform::Keychain keychain_;
    platform::NotificationCenter notifications_;
    platform::DistributedNotificationCenter distributedNotifications_;
    platform::UserDefaults sharedDefaults_;
    CoreLogger logger_;
    DataServices services_;
    std::vector<platform::ProcessWideInstallation> installations_;
};

} // namespace quorvel
