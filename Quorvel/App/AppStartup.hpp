#pragma once

#include "KeysteadData/Legacy/LegacyMetadataMigration.hpp"

#include "KeysteadCore/Logging/CoreLogger.hpp"

#include "Platform/ProcessInfo/ProcessTable.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <string_view>
#include <vector>

// The app's start-up steps that decide from the environment and the
// settings, before any window exists.
namespace quorvel::AppStartup {

inline constexpr std::string_view skipRuntimeServicesVariable = "QUORVEL_SKIP_RUNTIME_SERVICES";
inline constexpr std::string_view developerControlCenterKey = "showDeveloperControlCenter";

// Run by a test: the test host's marker is set.
bool isUnderTests(const platform::ProcessEnvironment& environment);

// False under the test host and when QUORVEL_SKIP_RUNTIME_SERVICES is
// exactly "1" (any other value skips nothing); true otherwise, for an empty
// environment too.
bool runtimeServicesAllowed(const platform::ProcessEnvironment& environment);

// The tray icon shows unless the person said otherwise: stores true only
// when nothing at all is stored under the key.
void registerDeveloperControlCenterDefault(platform::UserDefaults& defaults);

// One core logger entry per report that has something to say: the error of
// a failed move, or what a move did; nothing for nothing to do.
void logLegacyMetadataMigration(const std::vector<LegacyMetadataMigrationReport>& reports,
                                CoreLogger& logger);

} // namespace quorvel::AppStartup
