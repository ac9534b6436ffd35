#pragma once

#include "Quorvel/Approval/RolePanels.hpp"

#include "Platform/MainExecutor/MainExecutor.hpp"

// The SSH-agent role, which its own program holds without the bridge.
namespace quorvel::ProgramRoles {

// Builds the SSH agent runtime, starts its listener on the socket the
// service manager passed (else on ~/.quorvel/agent.sock) and its lifecycle,
// and serves until the process is stopped. A listener that cannot serve
// ends the role with status 1. Where a display answers, `makePanels` (when
// given: the role's own panels, or a test's confirming for a user and PAM
// service of its own) builds the panels; without them a request that needs
// a person is refused at once and no passphrase is asked.
int runSSHAgent(platform::MainExecutor& executor, const SSHAgentPanelsMaker& makePanels);

} // namespace quorvel::ProgramRoles
