// The one executable of Quorvel's three roles: installed as the app
// (bin/quorvel-app) and as the background helper that the service manager
// starts in the bridge and SSH-agent roles (libexec/quorvel/quorvel-headless).

#include "Quorvel/Entry/ProgramEntry.hpp"
#include "Quorvel/Runtime/ProgramRoles.hpp"

#include "Platform/Log/Log.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"

#include <exception>
#include <string>
#include <unistd.h>
#include <vector>

#ifndef QUORVEL_VERSION
#error "QUORVEL_VERSION names the version of this build"
#endif
#ifndef QUORVEL_INSTALLED_APP
#error "QUORVEL_INSTALLED_APP names where the install puts the app"
#endif

int main(int argc, char** argv) {
    using namespace quorvel;
    try {
        // First: the constructing thread becomes the main thread.
        platform::MainExecutor executor;
        const std::vector<std::string> arguments(argv, argv + argc);
        const platform::ProcessInfo processes;
        const auto environment = processes.environment(platform::ProcessInfo::currentProcessID());
        switch (ProgramEntry::selectRole(arguments, environment.value_or(platform::ProcessEnvironment{}),
                                         ::getppid(), processes)) {
        case ProgramEntry::Role::unregisterBackgroundActivity:
            return ProgramRoles::unregisterBackgroundActivity(QUORVEL_VERSION);
        case ProgramEntry::Role::bridge:
            return ProgramRoles::runBridge(executor, QUORVEL_VERSION);
        case ProgramEntry::Role::sshAgent:
            return ProgramRoles::runSSHAgent(executor);
        case ProgramEntry::Role::app:
            return ProgramRoles::runApp(QUORVEL_INSTALLED_APP, QUORVEL_VERSION);
        }
    } catch (const std::exception& error) {
        platform::Log("ProgramEntry").fault(std::string("Quorvel stopped: ") + error.what());
    } catch (...) {
        platform::Log("ProgramEntry").fault("Quorvel stopped on an unknown failure");
    }
    return 1;
}
