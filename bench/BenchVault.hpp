/*
 * Bundles a DataServices with the objects it is constructed from, so one declaration sets up the
 * whole data layer and the end of its scope takes it down.
 */
#pragma once

#include "KeysteadData/Services/DataServices.hpp"

#include "KeysteadCore/Logging/CoreLogger.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Keychain/Keychain.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <memory>
#include <sstream>

namespace quorvel::bench {

// The data layer of the process's home, as the agent reads it: create it
// once the home points at a scratch folder.
struct BenchVault {
    platform::MainExecutor executor;
    // The folder is looked up during construction, so changing the home afterwards does not alter
    // the path given here.
    platform::Keychain keychain{
        std::make_shared<platform::EmbeddedKeychainBackend>(platform::paths::applicationSupportDirectory()),
        platform::systemClock()};
    platform::NotificationCenter notifications;
    platform::DistributedNotificationCenter distributed{
        platform::DistributedNotificationCenter::defaultFolder()};
    platform::UserDefaults defaults{"app.quorvel"};
    // Log text collects in memory, apart from the benchmark's printed figures.
    std::ostringstream log;
    CoreLogger logger{log, platform::systemClock()};
    // Stays last: members are constructed in declaration order and destroyed in reverse, so
    // everything passed here already exists and outlives the services.
    DataServices services{keychain, executor, notifications, distributed, defaults, platform::systemClock(),
                          logger};
};

} // namespace quorvel::bench
