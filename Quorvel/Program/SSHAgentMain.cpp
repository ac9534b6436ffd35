// The SSH agent's program (libexec/quorvel/quorvel-ssh-agent): it holds
// the SSH-agent role's runtime and neither the bridge's request families
// nor the MCP manager. Any other role is the background helper's, beside
// it, which it hands over to.

#include "Quorvel/Entry/ProgramMain.hpp"
#include "Quorvel/Runtime/SSHAgentRole.hpp"

#include "SanitizerOptions.hpp"

int main(int argc, char** argv) {
    using namespace quorvel;
    using ProgramEntry::Role;
    return ProgramEntry::runProgram(
        argc, argv, [argv](Role role, platform::MainExecutor& executor, const std::vector<std::string>&) {
            if (role == Role::sshAgent) {
                return ProgramRoles::runSSHAgent(executor);
            }
            return ProgramEntry::handOver(ProgramEntry::programBeside("quorvel-headless"), argv);
        });
}
