#pragma once

#include "KeysteadWorkspace/Launch/WorkspaceChildEnvironment.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quorvel::platform {
class MainExecutor;
}

// Runs the command-line tool's workspace commands for the app: the tool as
// found in fixed places (never on PATH), the caller's argument vector as it
// stands (never a shell), the project root as working directory, standard
// input empty, both output streams through pipes, and an environment
// without the app's guard, QUORVEL_* or secret-looking variables.
namespace quorvel {

class WorkspaceCommandRunnerError final : public std::runtime_error {
public:
    enum class Kind { commandFailed, cliNotFound };

    static WorkspaceCommandRunnerError commandFailed(std::string output, std::int32_t status);
    static WorkspaceCommandRunnerError cliNotFound();

    Kind kind() const { return kind_; }
    const std::string& output() const { return output_; }
    std::int32_t status() const { return status_; }

private:
    WorkspaceCommandRunnerError(Kind kind, std::string output, std::int32_t status);

    Kind kind_;
    std::string output_;
    std::int32_t status_;
};

// Standard output on success; otherwise the runner's error, or the
// platform's when the tool could not be started.
struct WorkspaceCommandOutcome {
    std::optional<std::string> output;
    std::optional<WorkspaceCommandRunnerError> error;
    std::error_code launchError;

    bool succeeded() const { return output.has_value(); }
    // The text to show for a failure.
    std::string errorDescription() const;
};

// Standard error and standard output, each trimmed, empty ones dropped,
// standard error first, joined with one newline.
std::string combinedCommandOutput(std::string_view standardOutput, std::string_view standardError);

namespace WorkspaceCommandRunner {

using Completion = std::function<void(const WorkspaceCommandOutcome&)>;

// Beside the app's own program (an install's bin/quorvel), then
// ~/.local/bin/quorvel, then /usr/local/bin/quorvel.
std::vector<std::filesystem::path> executableCandidates(const std::filesystem::path& appExecutable,
                                                        const std::filesystem::path& homeDirectory);
// The first candidate that is an executable regular file.
std::optional<std::filesystem::path> locateExecutable(const std::vector<std::filesystem::path>& candidates);
// The same for this process and user.
std::optional<std::filesystem::path> locateExecutable();

bool inheritsEnvironmentVariable(std::string_view name);
// Inherited variables that pass the filter, PATH led by the fixed folders
// and TERM defaulting to xterm-256color.
WorkspaceChildEnvironment::Environment
processEnvironment(const WorkspaceChildEnvironment::Environment& inherited, const std::string& homeDirectory);

// Runs the tool to its end on the calling thread.
WorkspaceCommandOutcome runSynchronously(const std::filesystem::path& tool,
                                         const std::vector<std::string>& arguments,
                                         const std::filesystem::path& projectRoot,
                                         const WorkspaceChildEnvironment::Environment& environment);
// Locates the tool and runs it for this process and user.
WorkspaceCommandOutcome runSynchronously(const std::vector<std::string>& arguments,
                                         const std::filesystem::path& projectRoot);

// Returns at once; the run has a thread of its own (runs are unbounded and
// must not hold up the pools) and the completion runs on `executor`'s main
// thread, exactly once.
void run(const std::filesystem::path& projectRoot, std::vector<std::string> arguments, Completion completion,
         platform::MainExecutor& executor);

} // namespace WorkspaceCommandRunner

} // namespace quorvel
