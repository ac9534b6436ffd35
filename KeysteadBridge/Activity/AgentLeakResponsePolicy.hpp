#pragma once

#include "Platform/Files/JsonFwd.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

enum class AgentLeakResponseMode { observe, confirm, block };
enum class AgentLeakResponseOutcome { allow, warn, deny, revokeAndDeny };
enum class AgentLeakHookPhase { preTool, postTool };
enum class AgentLeakHookPermissionDecision { allow, ask, deny };
enum class AgentLeakEvidence {
    directEnvironmentDump,
    environmentFileRead,
    repeatedDeniedTokenUse,
    callerBindingMismatch,
    outsideApprovedItemScope,
};

std::string_view rawValue(AgentLeakResponseMode value) noexcept;
std::string_view rawValue(AgentLeakResponseOutcome value) noexcept;
std::string_view rawValue(AgentLeakHookPhase value) noexcept;
std::string_view rawValue(AgentLeakHookPermissionDecision value) noexcept;
std::string_view rawValue(AgentLeakEvidence value) noexcept;
std::optional<AgentLeakResponseOutcome> parseAgentLeakResponseOutcome(std::string_view text) noexcept;
std::optional<AgentLeakHookPhase> parseAgentLeakHookPhase(std::string_view text) noexcept;
std::optional<AgentLeakHookPermissionDecision>
parseAgentLeakHookPermissionDecision(std::string_view text) noexcept;
std::optional<AgentLeakEvidence> parseAgentLeakEvidence(std::string_view text) noexcept;

// What an agent hook is to do about one tool action.
struct AgentLeakResponseDecision {
    AgentLeakResponseOutcome outcome = AgentLeakResponseOutcome::allow;
    std::optional<AgentLeakEvidence> evidence;
    AgentLeakHookPhase phase = AgentLeakHookPhase::preTool;
    // None after the tool ran: there is nothing left to permit.
    std::optional<AgentLeakHookPermissionDecision> hookPermissionDecision;
    bool preventedAction = false;
    bool shouldRevokeAuthority = false;
    std::string reason;

    platform::json::Json toJson() const;
    static AgentLeakResponseDecision fromJson(const platform::json::Json& json);
    bool operator==(const AgentLeakResponseDecision&) const = default;
};

// A leak-response incident was recorded in the command journal.
inline constexpr std::string_view agentLeakIncidentDidRecordName = "com.quorvel.agentLeakIncidentDidRecord";

// The stateless decision of how to answer a risky tool action: a
// classifier of shell command lines and a table from mode, phase and
// evidence to the answer.
namespace AgentLeakResponsePolicy {

AgentLeakResponseDecision decision(const std::optional<std::string>& command,
                                   const std::optional<std::string>& hookEventName,
                                   AgentLeakResponseMode mode);
AgentLeakResponseDecision decision(AgentLeakEvidence evidence, AgentLeakHookPhase phase,
                                   AgentLeakResponseMode mode);
// Only the two environment evidences are ever found in a command line.
std::optional<AgentLeakEvidence> evidence(const std::optional<std::string>& command);
AgentLeakHookPhase phase(const std::optional<std::string>& hookEventName);

} // namespace AgentLeakResponsePolicy

} // namespace quorvel
