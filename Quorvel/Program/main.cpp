// The app (bin/quorvel-app): it hosts its own bridge host runtime, and it
// holds every role besides, for a copy of it started as a service.

#include "Quorvel/App/KeysteadApp.hpp"
#include "Quorvel/ApprovalHost/ApprovalHost.hpp"
#include "Quorvel/Entry/ProgramMain.hpp"
#include "Quorvel/Runtime/ProgramRoles.hpp"

#include "SanitizerOptions.hpp"

#ifndef QUORVEL_VERSION
#error "QUORVEL_VERSION names the version of this build"
#endif

int main(int argc, char** argv) {
    using namespace quorvel;
    using ProgramEntry::Role;
    return ProgramEntry::runProgram(
        argc, argv,
        [](Role role, platform::MainExecutor& executor, const std::vector<std::string>& arguments) {
            switch (role) {
            case Role::unregisterBackgroundActivity:
                return ProgramRoles::unregisterBackgroundActivity(QUORVEL_VERSION);
            case Role::bridge:
                return ProgramRoles::runBridge(executor, QUORVEL_VERSION, makeBridgePanels);
            case Role::sshAgent:
                return ProgramRoles::runSSHAgent(executor, makeSSHAgentPanels);
            case Role::app:
                return KeysteadApp::run(executor, QUORVEL_VERSION, arguments);
            }
            return 1;
        });
}
