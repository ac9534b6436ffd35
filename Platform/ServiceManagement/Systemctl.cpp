/*
 * Turns an argument list into one run of systemctl for the user's manager, and the way that run
 * ended into a SystemctlResult.
 */
#include "Platform/ServiceManagement/Systemctl.hpp"

#include "Platform/Process/Process.hpp"

namespace quorvel::platform {

std::optional<SystemctlResult> UserSystemctl::run(const std::vector<std::string>& arguments) {
    const auto executable = findExecutable("systemctl");
    if (!executable) {
        return std::nullopt;
    }
    ProcessLaunch launch;
    launch.executable = *executable;
    // These come before the caller's arguments: {"stop", "a.socket"} runs as "systemctl --user
    // --no-pager stop a.socket".
    launch.arguments = {"--user", "--no-pager"};
    launch.arguments.insert(launch.arguments.end(), arguments.begin(), arguments.end());
    launch.standardInput = StandardStream::null;
    ProcessRunOptions options;
    options.maximumOutputSize = 64 * 1024;
    options.timeout = timeout_;
    std::error_code error;
    const auto result = runProcess(std::move(launch), options, error);
    if (!result) {
        return std::nullopt;
    }
    SystemctlResult answer;
    const auto& termination = result->termination;
    // Any end other than an exit is moved above 128, so a status of 9 becomes 137 and cannot pass
    // for success.
    answer.exitStatus = termination.reason == ProcessTermination::Reason::exit ? termination.status
                                                                               : 128 + termination.status;
    answer.output = result->standardOutput + result->standardError;
    return answer;
}

} // namespace quorvel::platform
