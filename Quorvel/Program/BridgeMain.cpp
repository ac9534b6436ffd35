// The background helper (libexec/quorvel/quorvel-headless), which the
// service manager starts in the bridge and SSH-agent roles: it holds the
// bridge and none of the app's screens, and hands the SSH-agent role to the
// agent's own program beside it. Built twice: without the panels' toolkit,
// which the helper's idle bridge would otherwise map and relocate for
// nothing where no display answers, and with it (quorvel-bridge-panels),
// which the helper hands the bridge role to where a display answers.

#include "Quorvel/Entry/ProgramMain.hpp"
#include "Quorvel/Runtime/BridgeRole.hpp"

#include "Platform/ProcessInfo/ProcessInfo.hpp"

#include "SanitizerOptions.hpp"

#if defined(QUORVEL_WITH_PANELS)
#include "Quorvel/ApprovalHost/ApprovalHost.hpp"
#endif

#ifndef QUORVEL_VERSION
#error "QUORVEL_VERSION names the version of this build"
#endif

int main(int argc, char** argv) {
    using namespace quorvel;
    using ProgramEntry::Role;
    return ProgramEntry::runProgram(
        argc, argv, [argv](Role role, platform::MainExecutor& executor, const std::vector<std::string>&) {
#if defined(QUORVEL_WITH_PANELS)
            if (role == Role::bridge) {
                return ProgramRoles::runBridge(executor, QUORVEL_VERSION, makeBridgePanels);
            }
            return ProgramEntry::handOver(ProgramEntry::programBeside("quorvel-headless"), argv);
#else
            switch (role) {
            case Role::unregisterBackgroundActivity:
                return ProgramRoles::unregisterBackgroundActivity(QUORVEL_VERSION);
            case Role::bridge:
                if (displayAvailable()) {
                    return ProgramEntry::handOver(ProgramEntry::programBeside("quorvel-bridge-panels"), argv);
                }
                return ProgramRoles::runBridge(executor, QUORVEL_VERSION, {});
            case Role::sshAgent:
                return ProgramEntry::handOver(ProgramEntry::programBeside("quorvel-ssh-agent"), argv);
            case Role::app:
                break;
            }
            const auto executable =
                platform::ProcessInfo().executablePath(platform::ProcessInfo::currentProcessID());
            return ProgramRoles::helperPreflight(executable.value_or("quorvel-headless")).value_or(1);
#endif
        });
}
