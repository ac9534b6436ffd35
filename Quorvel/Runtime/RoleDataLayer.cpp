/*
 * Builds the stores a role works on, then publishes them process-wide. The initialiser list makes
 * the objects, later ones holding on to earlier ones, and the body installs them. The
 * installations are the last member declared, so they are destroyed first, while the objects they
 * refer to still exist.
 */
#include "Quorvel/Runtime/RoleDataLayer.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/ProtectionBoundary/ProtectionBoundary.hpp"

#include <iostream>
#include <memory>
#include <optional>

namespace quorvel {

// Initialisation follows the declaration order in the class: dataFolder_ must precede keychain_,
// and services_ must follow the stores and logger it is given.
RoleDataLayer::RoleDataLayer(platform::MainExecutor& executor)
    : dataFolder_(platform::protectedDataDirectory()),
      keychain_(std::make_shared<platform::EmbeddedKeychainBackend>(dataFolder_), platform::systemClock()),
      distributedNotifications_(platform::DistributedNotificationCenter::defaultFolder()),
      sharedDefaults_{std::string(platform::UserDefaults::kSharedSuiteName),
                      platform::protectedDefaultsFolder()},
      logger_(std::cout, platform::systemClock()),
      services_(keychain_, executor, notifications_, distributedNotifications_, sharedDefaults_,
                platform::systemClock(), logger_,
                platform::ProtectionBoundary::current() ? std::optional(dataFolder_) : std::nullopt) {
    // Installing waits until each member is built, so a constructor that throws leaves nothing
    // installed from here.
    installations_.push_back(platform::MainExecutor::install(executor));
    installations_.push_back(platform::Keychain::install(keychain_));
    installations_.push_back(platform::NotificationCenter::install(notifications_));
    installations_.push_back(platform::DistributedNotificationCenter::install(distributedNotifications_));
    installations_.push_back(platform::UserDefaults::installStandard(sharedDefaults_));
    installations_.push_back(CoreLogger::install(logger_));
    installations_.push_back(DataServices::install(services_));
}

} // namespace quorvel
