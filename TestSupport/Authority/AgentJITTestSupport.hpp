#pragma once

#include "KeysteadBridge/Agent/AgentJITGrant.hpp"

#include <chrono>
#include <optional>
#include <set>
#include <string>

namespace quorvel::testing {

// A caller as the grant code sees it: the command-line tool unless named.
inline AgentJITCallerFingerprint agentCaller(std::string processName = "quorvel",
                                             std::optional<std::string> sessionScope = std::nullopt) {
    AgentJITCallerFingerprint fingerprint;
    fingerprint.processName = std::move(processName);
    fingerprint.sessionScope = std::move(sessionScope);
    return fingerprint;
}

// A grant for Claude approved on the panel an hour before `now`, running
// until an hour after it.
inline AgentJITGrant agentGrant(const platform::Uuid& id, AgentJITResourceScope scope, platform::Date now,
                                std::set<AgentJITCapability> capabilities = {AgentJITCapability::exec},
                                AgentJITCallerFingerprint fingerprint = agentCaller()) {
    using namespace std::chrono_literals;
    return AgentJITGrant::make({.id = id,
                                .agentName = "Claude",
                                .callerFingerprint = std::move(fingerprint),
                                .resourceScope = std::move(scope),
                                .capabilities = std::move(capabilities),
                                .createdAt = now - 1h,
                                .expiresAt = now + 1h,
                                .approvedBy = "mac-panel"});
}

} // namespace quorvel::testing
