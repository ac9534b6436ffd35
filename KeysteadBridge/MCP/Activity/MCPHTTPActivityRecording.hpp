#pragma once

#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "KeysteadBridge/MCP/Management/MCPRegistrySnapshot.hpp"
#include "Platform/Files/Uuid.hpp"

#include <optional>
#include <string>
#include <vector>

// What the bridge's audit record and the app's activity views both derive
// from one tool call of the MCP HTTP proxy, so that the two always name the
// call alike. AgentCommandEvent::fromMCPHTTPActivity is defined here too.
namespace quorvel::MCPHTTPActivityRecording {

inline constexpr std::string_view callIdentifierPrefix = "mcp-call:";

// "mcp-call:" and the event's id in upper-case canonical text: the turn and
// tool-use identifier of the call wherever it is recorded.
std::string callIdentifier(const MCPHTTPActivityEvent& event);

// The grant whose canonical text sorts first; none for an empty list. The
// event keeps its grants in the order the proxy met them, which says
// nothing, so every record picks the same one this way.
std::optional<platform::Uuid> leadingGrantID(const std::vector<platform::Uuid>& grantIDs);

} // namespace quorvel::MCPHTTPActivityRecording
