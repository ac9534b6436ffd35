#pragma once

#include <optional>
#include <string>

namespace quorvel {

struct AgentJITGrant;

// Whether something observed without the grant's identifier still belongs
// to it: the grant's agent platform, its caller's terminal scope, and a
// folder within the caller's, when both name one.
bool observedContextMatchesGrant(const std::optional<std::string>& platform,
                                 const std::optional<std::string>& terminalSessionScope,
                                 const std::optional<std::string>& workingDirectory,
                                 const AgentJITGrant& grant);

} // namespace quorvel
