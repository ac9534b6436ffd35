#pragma once

#include "Platform/MainExecutor/MainExecutor.hpp"

// The SSH-agent role, which its own program holds without the bridge.
namespace quorvel {
class ApprovalHost;
}

namespace quorvel::ProgramRoles {

// Builds the SSH agent runtime, starts its listener on the socket the
// service manager passed (else on ~/.quorvel/agent.sock) and its lifecycle,
// and serves until the process is stopped. A listener that cannot serve
// ends the role with status 1. Panels a test built for a user and PAM
// service of its own stand in for the role's own, which it builds when a
// display answers.
int runSSHAgent(platform::MainExecutor& executor, ApprovalHost* standInApprovalHost = nullptr);

} // namespace quorvel::ProgramRoles
