#pragma once

#include "KeysteadBridge/Agent/AgentJITGrantControlPayloads.hpp"
#include "KeysteadBridge/SSHJIT/SSHJITGrantControlPayloads.hpp"
#include "KeysteadBridge/Status/CLISessionControlPayloads.hpp"

#include <optional>
#include <string_view>
#include <variant>

namespace quorvel {

// What one agentJITRevoke asks for. The one wire request carries four
// actions, told apart by the body's "grantType": "cli-session" ends a
// command-line session, "ssh" revokes an SSH grant, "ssh-pending" cancels
// a pending SSH request, and a body naming none of them revokes an agent
// grant by its id.
using GrantRevokeAction = std::variant<CLISessionEndPayload, SSHJITGrantRevokePayload,
                                       SSHJITPendingRequestCancelPayload, AgentJITGrantRevokePayload>;

// The body parsed once and read as the first action it makes whole, in the
// order above; none for a body that is no action.
std::optional<GrantRevokeAction> grantRevokeAction(std::string_view body);

} // namespace quorvel
