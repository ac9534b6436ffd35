/*
 * Finds the command-line tool, runs it as a child process and sorts the end of the run into an
 * outcome. The asynchronous run starts a thread that calls the shorter runSynchronously, which
 * locates the tool and builds its environment, then hands over to the longer one, which waits for
 * the process. An outcome holds output on success, a runner error when the tool is absent or ended
 * badly, or a launch error when it could not be started. The thread then posts the outcome to the
 * executor for the completion.
 */
#include "KeysteadWorkspace/Launch/WorkspaceCommandRunner.hpp"

#include "KeysteadCore/Workspace/WorkspaceGuardEnvironment.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/Process/Process.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <thread>
#include <unistd.h>

namespace quorvel {

namespace fs = std::filesystem;
using WorkspaceChildEnvironment::Environment;

// The base class is built before the members, so the message is made from output while it still
// holds its text; only afterwards is it moved into output_. With empty output and status 3 the
// message is "Workspace command exited with 3."
WorkspaceCommandRunnerError::WorkspaceCommandRunnerError(Kind kind, std::string output, std::int32_t status)
    : std::runtime_error(
          kind == Kind::cliNotFound
              ? std::string("Could not find the Quorvel CLI. Open Settings > General > Setup & Guide, "
                            "or run quorvel setup --repair, then retry.")
          : output.empty() ? "Workspace command exited with " + std::to_string(status) + "."
                           : output),
      kind_(kind), output_(std::move(output)), status_(status) {}

WorkspaceCommandRunnerError WorkspaceCommandRunnerError::commandFailed(std::string output,
                                                                       std::int32_t status) {
    return {Kind::commandFailed, std::move(output), status};
}

// The empty output and the status 0 carry no meaning here, so callers have to go by the kind and
// not read 0 as success.
WorkspaceCommandRunnerError WorkspaceCommandRunnerError::cliNotFound() {
    return {Kind::cliNotFound, {}, 0};
}

// The runner's error is asked first and the launch error second; a successful outcome gives an
// empty string.
std::string WorkspaceCommandOutcome::errorDescription() const {
    if (error) {
        return error->what();
    }
    if (launchError) {
        return launchError.message();
    }
    return {};
}

// With "done\n" on standard output and "warn\n" on standard error the result is "warn\ndone".
// Trimming comes before the emptiness test, so a stream of blank lines adds no separator.
std::string combinedCommandOutput(std::string_view standardOutput, std::string_view standardError) {
    std::string combined;
    for (const std::string_view stream : {standardError, standardOutput}) {
        const std::string trimmed = platform::text::trimWhitespace(stream);
        if (trimmed.empty()) {
            continue;
        }
        if (!combined.empty()) {
            combined += '\n';
        }
        combined += trimmed;
    }
    return combined;
}

namespace WorkspaceCommandRunner {

// The order is the priority, since locateExecutable takes the first match. An unknown app path is
// left out because its parent would be empty and the candidate would become a bare relative name,
// looked up in the current directory.
std::vector<fs::path> executableCandidates(const fs::path& appExecutable, const fs::path& homeDirectory) {
    std::vector<fs::path> candidates;
    if (!appExecutable.empty()) {
        candidates.push_back(appExecutable.parent_path() / "quorvel");
    }
    candidates.push_back(homeDirectory / ".local/bin/quorvel");
    candidates.push_back("/usr/local/bin/quorvel");
    return candidates;
}

// Both tests are needed: a directory can pass the execute check, and a regular file may lack the
// permission. The file test follows symbolic links, and through the error code a missing path
// counts as no match instead of throwing.
std::optional<fs::path> locateExecutable(const std::vector<fs::path>& candidates) {
    for (const auto& candidate : candidates) {
        std::error_code error;
        if (fs::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::optional<fs::path> locateExecutable() {
    std::error_code error;
    // On Linux this link names the running program's file. If it can't be read, an empty path is
    // passed on and the place beside the app is skipped.
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    fs::path home;
    try {
        home = platform::paths::homeDirectory();
    } catch (const platform::paths::MissingHomeError&) {
    }
    return locateExecutable(executableCandidates(error ? fs::path() : self, home));
}

bool inheritsEnvironmentVariable(std::string_view name) {
    return !WorkspaceChildEnvironment::isSensitiveEnvironmentName(name) &&
           !WorkspaceChildEnvironment::isQuorvelVariable(name);
}

// The guard is taken out first, so the PATH read further down is the restored one. The name filter
// then works on that copy, and the inherited map stays as it was.
Environment processEnvironment(const Environment& inherited, const std::string& homeDirectory) {
    Environment environment = WorkspaceGuardEnvironment::unguardedEnvironment(inherited);
    std::erase_if(environment, [](const auto& entry) { return !inheritsEnvironmentVariable(entry.first); });
    std::vector<std::string> folders{
        homeDirectory + "/.local/bin", "/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"};
    if (const auto path = environment.find("PATH"); path != environment.end()) {
        // Splits PATH at its colons. Empty entries are dropped because they would mean the current
        // directory, which for the child is the project root. For "/opt/x::/usr/bin" the loop adds
        // /opt/x and /usr/bin, the latter already among the fixed folders.
        std::string_view rest = path->second;
        for (;;) {
            const std::size_t colon = rest.find(':');
            const std::string_view folder = rest.substr(0, colon);
            if (!folder.empty()) {
                folders.emplace_back(folder);
            }
            if (colon == std::string_view::npos) {
                break;
            }
            rest = rest.substr(colon + 1);
        }
    }
    std::string joined;
    // The first occurrence of a folder wins, so the fixed folders keep their lead even when the
    // inherited PATH names them in another order.
    std::vector<std::string> seen;
    for (const auto& folder : folders) {
        if (std::ranges::find(seen, folder) != seen.end()) {
            continue;
        }
        seen.push_back(folder);
        joined += (joined.empty() ? "" : ":") + folder;
    }
    environment["PATH"] = joined;
    // Unlike PATH, which is overwritten, TERM is set only when absent; an inherited value stays.
    environment.try_emplace("TERM", "xterm-256color");
    return environment;
}

WorkspaceCommandOutcome runSynchronously(const fs::path& tool, const std::vector<std::string>& arguments,
                                         const fs::path& projectRoot, const Environment& environment) {
    std::error_code error;
    auto result = platform::runProcess({.executable = tool,
                                        .arguments = arguments,
                                        .environment = WorkspaceChildEnvironment::entries(environment),
                                        .workingDirectory = projectRoot},
                                       {}, error);
    WorkspaceCommandOutcome outcome;
    // No result means the process never ran, so there is no status or output to report, only the
    // platform's error.
    if (!result) {
        outcome.launchError = error;
        return outcome;
    }
    // Output is set even when the tool printed nothing, which is what makes succeeded() true.
    // Standard error is dropped on success.
    if (result->termination.succeeded()) {
        outcome.output = platform::text::sanitizeUTF8(result->standardOutput);
        return outcome;
    }
    // A run ended by a signal gets 128 plus the signal number, as shells report it: signal 9
    // becomes 137.
    const auto status =
        static_cast<std::int32_t>(result->termination.reason == platform::ProcessTermination::Reason::exit
                                      ? result->termination.status
                                      : 128 + result->termination.status);
    outcome.error = WorkspaceCommandRunnerError::commandFailed(
        combinedCommandOutput(platform::text::sanitizeUTF8(result->standardOutput),
                              platform::text::sanitizeUTF8(result->standardError)),
        status);
    return outcome;
}

WorkspaceCommandOutcome runSynchronously(const std::vector<std::string>& arguments,
                                         const fs::path& projectRoot) {
    const auto tool = locateExecutable();
    // Without a tool no process is started, and the outcome has the cliNotFound kind instead of a
    // launch error.
    if (!tool) {
        WorkspaceCommandOutcome outcome;
        outcome.error = WorkspaceCommandRunnerError::cliNotFound();
        return outcome;
    }
    std::string home;
    try {
        home = platform::paths::homeDirectory().string();
    } catch (const platform::paths::MissingHomeError&) {
    }
    return runSynchronously(*tool, arguments, projectRoot,
                            processEnvironment(WorkspaceChildEnvironment::currentProcessEnvironment(), home));
}

// Root and arguments are held by value because the caller may have returned long before the tool
// ends. The executor is held by reference and the thread is detached, so the executor has to exist
// until the outcome is posted.
void run(const fs::path& projectRoot, std::vector<std::string> arguments, Completion completion,
         platform::MainExecutor& executor) {
    std::thread([&executor, projectRoot, arguments = std::move(arguments),
                 completion = std::move(completion)] {
        // Shared ownership lets the posted function be copied without copying the tool's output
        // with it.
        auto outcome = std::make_shared<WorkspaceCommandOutcome>(runSynchronously(arguments, projectRoot));
        executor.post([completion, outcome] { completion(*outcome); });
    }).detach();
}

} // namespace WorkspaceCommandRunner

} // namespace quorvel
