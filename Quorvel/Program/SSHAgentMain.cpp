// The SSH agent's program (libexec/quorvel/quorvel-ssh-agent): it holds
// the SSH-agent role's runtime and neither the bridge's request families
// nor the MCP manager. Any other role is the background helper's, beside
// it, which it hands over to. Built twice, as the helper is: without the
// panels' toolkit, and with it (quorvel-ssh-agent-panels), which the agent
// hands its role to where a display answers.

#include "Quorvel/Entry/ProgramMain.hpp"
#include "Quorvel/Runtime/SSHAgentRole.hpp"

#include "SanitizerOptions.hpp"

#if defined(QUORVEL_WITH_PANELS)
#include "Quorvel/ApprovalHost/ApprovalHost.hpp"
#endif

int main(int argc, char** argv) {
    using namespace quorvel;
    using ProgramEntry::Role;
    return ProgramEntry::runProgram(
        argc, argv, [argv](Role role, platform::MainExecutor& executor, const std::vector<std::string>&) {
            if (role != Role::sshAgent) {
                return ProgramEntry::handOver(ProgramEntry::programBeside("quorvel-headless"), argv);
            }
#if defined(QUORVEL_WITH_PANELS)
            return ProgramRoles::runSSHAgent(executor, makeSSHAgentPanels);
#else
            if (displayAvailable()) {
                return ProgramEntry::handOver(ProgramEntry::programBeside("quorvel-ssh-agent-panels"), argv);
            }
            return ProgramRoles::runSSHAgent(executor, {});
#endif
        });
}
