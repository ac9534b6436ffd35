#pragma once

#include "QuorvelBridgeHost/CLISessions/BridgeSessionManager.hpp"

#include "KeysteadBridge/Settings/BridgeSettings.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"

#include <filesystem>
#include <string>
#include <unistd.h>

namespace quorvel::testing {

// What a CLI session manager stands on, in folders of the test's own, at a
// clock the test sets. Terminals count as open unless a test says
// otherwise.
struct SessionManagerParts {
    explicit SessionManagerParts(platform::Date start) : clock(start) {}

    BridgeSessionManager makeManager(
        std::int32_t processIdentifier = ::getpid(),
        TerminalScopePredicate usable = [](std::string_view) { return true; }) {
        return BridgeSessionManager({statusStore, defaults, clock, random}, statusFile, processIdentifier,
                                    std::move(usable));
    }

    std::filesystem::path folder =
        platform::paths::temporaryDirectory() / ("sessions-" + platform::Uuid::random().uppercaseString());
    std::filesystem::path statusFile = folder / "cli-session-status.json";
    platform::UserDefaults defaults{std::string(BridgeSettings::suiteName), folder / "defaults"};
    platform::DistributedNotificationCenter center{folder / "notifications"};
    AccessCenterActivityNotifier notifier{center};
    platform::FixedClock clock;
    platform::crypto::SystemRandom random;
    BridgeSessionStatusStore statusStore{notifier, clock};
};

} // namespace quorvel::testing
