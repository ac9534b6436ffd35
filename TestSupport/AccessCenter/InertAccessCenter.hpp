#pragma once

#include "KeysteadUI/AccessCenter/Models/AccessCenterViewModel.hpp"

#include <functional>
#include <optional>

namespace quorvel::testing {

// An Access Center model's collaborators that act on nothing: it reads
// `state`, holds a last snapshot, runs posted work at once and lives at
// `now`; a test replaces the ones it watches.
inline AccessCenterViewDependencies
inertAccessCenterDependencies(const AccessCenterGrantState& state, platform::UserDefaults& defaults,
                              platform::NotificationCenter& local,
                              platform::DistributedNotificationCenter& distributed, Scheduler& scheduler,
                              platform::Date now, InsightCalendar calendar) {
    return AccessCenterViewDependencies{
        .grantState = [&state]() -> const AccessCenterGrantState& { return state; },
        .hasLastSnapshot = [] { return true; },
        .refresh = [](bool) {},
        .refreshIfIdle = [] {},
        .agentLeakIncidentRecorded = [] {},
        .revokeAgentGrant = [](const AgentJITGrant&) {},
        .renewAgentGrant = [](const AgentJITGrant&) {},
        .revokeSSHGrant = [](const SSHJITGrant&) {},
        .cancelPendingSSHRequest = [](const SSHJITPendingRequest&) {},
        .revokeAllAccess = [] {},
        .pendingAccessItemID = [] { return std::optional<platform::Uuid>(); },
        .clearPendingAccessItemID = [] {},
        .standardDefaults = defaults,
        .notifications = local,
        .distributedNotifications = distributed,
        .postToMain = [](std::function<void()> work) { work(); },
        .scheduler = scheduler,
        .now = [now] { return now; },
        .calendar = std::move(calendar),
    };
}

} // namespace quorvel::testing
