/*
 * Assembles the real data services over an embedded keychain, shared settings and both
 * notification centres, for tests that need the whole layer and not single stores. Initialisation
 * follows declaration order, so services_ must stay last, after everything passed to it.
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
#include <string>

namespace quorvel::testing_support {

// The data layer as a program's main builds it, over this test's own home;
// the constructing thread is its main thread.
struct ComposedDataLayer {
    platform::MainExecutor executor_;
    // The backend works in the application support directory, so its location follows whatever
    // home the test has set up.
    platform::Keychain keychain_{
        std::make_shared<platform::EmbeddedKeychainBackend>(platform::paths::applicationSupportDirectory()),
        platform::systemClock()};
    platform::NotificationCenter notifications_;
    platform::DistributedNotificationCenter distributed_{
        platform::DistributedNotificationCenter::defaultFolder()};
    platform::UserDefaults standard_{std::string(platform::UserDefaults::kSharedSuiteName)};
    // Must precede logger_, which writes to it.
    std::ostringstream logOutput_;
    CoreLogger logger_{logOutput_, platform::systemClock()};
    DataServices services_{
        keychain_, executor_, notifications_, distributed_, standard_, platform::systemClock(), logger_};
};

} // namespace quorvel::testing_support
