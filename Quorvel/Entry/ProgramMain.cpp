/*
 * Runs a role inside a common frame and can pass the process on to a neighboring program.
 * runProgram builds the executor, gathers what selectRole needs and calls the runner; an exception
 * that escapes is logged and becomes status 1. For a role held elsewhere, programBeside gives a
 * path that handOver can execute.
 */
#include "Quorvel/Entry/ProgramMain.hpp"

#include "Platform/Log/Log.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "Platform/ProtectionBoundary/ProtectionBoundary.hpp"
#include "Platform/ServiceManagement/ConnectionBounds.hpp"

#include <cerrno>
#include <cstring>
#include <exception>
#include <unistd.h>

namespace quorvel::ProgramEntry {

const platform::Log& log() {
    static const platform::Log entryLog("ProgramEntry");
    return entryLog;
}

void guardServiceProcess() {
    // The two measures are independent: a failure of the first does not keep the second from being
    // tried.
    if (const auto error = platform::protectProcessSecrets()) {
        log().error("Cannot turn core files off: " + error.message());
    }
    if (const auto error = platform::ConnectionBounds::raiseDescriptorLimit()) {
        log().error("Cannot raise the limit on open files: " + error.message());
    }
}

int runProgram(int argc, char** argv, const RoleRunner& runRole) {
    try {
        // First: the constructing thread becomes the main thread.
        platform::MainExecutor executor;
        const std::vector<std::string> arguments(argv, argv + argc);
        const platform::ProcessInfo processes;
        // From memory: a set-group-ID process's own /proc environ is root's.
        const auto environment = platform::ProcessInfo::currentEnvironment();
        return runRole(selectRole(arguments, environment, ::getppid(), processes), executor, arguments);
    } catch (const std::exception& error) {
        // The executor lives inside the try block and is already destroyed here, so the handlers
        // only log.
        log().fault(std::string("Quorvel stopped: ") + error.what());
    } catch (...) {
        log().fault("Quorvel stopped on an unknown failure");
    }
    return 1;
}

std::filesystem::path programBeside(std::string_view name) {
    const auto own = platform::ProcessInfo().executablePath(platform::ProcessInfo::currentProcessID());
    // An empty path means that the running file's own path could not be read; handOver does not
    // try to execute it. The name must be relative, since an absolute one would replace the
    // folder.
    return own ? std::filesystem::path(*own).parent_path() / name : std::filesystem::path();
}

int handOver(const std::filesystem::path& program, char** argv) {
    if (!program.empty()) {
        ::execv(program.c_str(), argv);
    }
    // execv returns only on failure. Its errno is saved at once because building and logging the
    // message may change it.
    const int error = errno;
    log().fault("Cannot run " + (program.empty() ? std::string("the role's program") : program.string()) +
                ": " + std::strerror(error));
    return 1;
}

} // namespace quorvel::ProgramEntry
