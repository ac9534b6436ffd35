// The one executable of Quorvel's three roles: installed as the app
// (bin/quorvel-app) and as the background helper that the service manager
// starts in the bridge and SSH-agent roles (libexec/quorvel/quorvel-headless).

#include "Quorvel/App/KeysteadApp.hpp"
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

#if defined(__SANITIZE_ADDRESS__)
#include <sys/auxv.h>

// LeakSanitizer's exit check traces the process's own threads, which a
// set-group-ID process forbids: a sanitizer build of the installed app and
// helper goes without it.
extern "C" const char* __asan_default_options() {
    return ::getauxval(AT_SECURE) != 0 ? "detect_leaks=0" : "";
}
#endif

int main(int argc, char** argv) {
    using namespace quorvel;
    try {
        // First: the constructing thread becomes the main thread.
        platform::MainExecutor executor;
        const std::vector<std::string> arguments(argv, argv + argc);
        const platform::ProcessInfo processes;
        // From memory: a set-group-ID process's own /proc environ is root's.
        const auto environment = platform::ProcessInfo::currentEnvironment();
        switch (ProgramEntry::selectRole(arguments, environment, ::getppid(), processes)) {
        case ProgramEntry::Role::unregisterBackgroundActivity:
            return ProgramRoles::unregisterBackgroundActivity(QUORVEL_VERSION);
        case ProgramEntry::Role::bridge:
            return ProgramRoles::runBridge(executor, QUORVEL_VERSION);
        case ProgramEntry::Role::sshAgent:
            return ProgramRoles::runSSHAgent(executor);
        case ProgramEntry::Role::app:
            return KeysteadApp::run(executor, QUORVEL_VERSION, arguments);
        }
    } catch (const std::exception& error) {
        platform::Log("ProgramEntry").fault(std::string("Quorvel stopped: ") + error.what());
    } catch (...) {
        platform::Log("ProgramEntry").fault("Quorvel stopped on an unknown failure");
    }
    return 1;
}
