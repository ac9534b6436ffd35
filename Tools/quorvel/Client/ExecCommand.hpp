#pragma once

#include "QuorvelCLI/BridgeClient.hpp"
#include "QuorvelCLI/ClientContext.hpp"
#include "QuorvelCLI/CommandLine.hpp"
#include "QuorvelCLI/SessionCommands.hpp"

#include "KeysteadWire/Records/AgentJITPreflightPayload.hpp"

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::cli {

// The environment variable a secret of the item named `name` goes into:
// upper-case letters, digits and "_", never starting with a digit.
std::string environmentVariableName(std::string_view name);

// What an agent's `quorvel exec` ran under: the grant and the caller's place.
struct ExecRun {
    platform::Uuid grantID;
    std::optional<std::string> sessionScope;
    std::optional<std::string> workingDirectory;
    // Where the journals go; the application-support folder when empty.
    std::filesystem::path journalFolder;
};

// Runs the command with these variables added to its environment; returns
// the exit status to end with. Without `run` (a person's or a program's own
// exec) it returns only when the command cannot be started; with it (an
// agent's, under a grant) once the command ended and was recorded.
using CommandStarter =
    std::function<int(const std::vector<std::string>& command,
                      const std::vector<std::pair<std::string, platform::SecretBytes>>& variables,
                      const std::optional<ExecRun>& run)>;

// The program that runs an agent's command and records it for its grant:
// the MCP program (also named quorvel) beside this one in a build tree, in
// the install's helper folder otherwise; none when it is not installed.
std::optional<std::filesystem::path> recordingProgram();

// This process becomes `recorder` with the command and its run, the
// variables in its environment; returns only when that fails.
int handToRecorder(const std::filesystem::path& recorder, const std::vector<std::string>& command,
                   const std::vector<std::pair<std::string, platform::SecretBytes>>& variables,
                   const ExecRun& run);

// replaceProcessWithCommand without a run; with one, this process becomes
// the program of the commands that need the Unicode database (the MCP
// program, also named quorvel), which runs the command and records what it
// does for the grant.
int startCommand(const std::vector<std::string>& command,
                 const std::vector<std::pair<std::string, platform::SecretBytes>>& variables,
                 const std::optional<ExecRun>& run);

// Replaces this process with the command, the variables in its environment.
int replaceProcessWithCommand(const std::vector<std::string>& command,
                              const std::vector<std::pair<std::string, platform::SecretBytes>>& variables);

// `quorvel exec`: asks the bridge for the references (an agent gets a
// grant, after approval when none covers them), reads each secret, and
// starts the command with them in its environment; never on its command
// line, never on disk.
int runExec(const ExecArguments& arguments, BridgeClient& bridge, const ClientFacts& facts,
            SessionTools& session, const CommandStarter& start, std::ostream& err);

} // namespace quorvel::cli
