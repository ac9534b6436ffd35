#pragma once

#include "QuorvelCLI/BridgeClient.hpp"
#include "QuorvelCLI/ClientContext.hpp"
#include "QuorvelCLI/CommandLine.hpp"
#include "QuorvelCLI/SessionCommands.hpp"

#include "KeysteadWire/Records/AgentActivityReport.hpp"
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

// What an agent's `quorvel exec` ran under: the grants and the caller's
// place.
struct ExecRun {
    std::vector<platform::Uuid> grantIDs;
    std::optional<std::string> workingDirectory;
};

// Where an agent's run reports what its command does; see ExecRecording.
using ActivityReporter = std::function<bool(const AgentActivityReport&)>;

// Runs the command with these variables added to its environment; returns
// the exit status to end with. Without `run` (a person's or a program's own
// exec) it returns only when the command cannot be started; with it (an
// agent's, under a grant) once the command ended and was recorded through
// `report`.
using CommandStarter =
    std::function<int(const std::vector<std::string>& command,
                      const std::vector<std::pair<std::string, platform::SecretBytes>>& variables,
                      const std::optional<ExecRun>& run, const ActivityReporter& report)>;

// replaceProcessWithCommand without a run; with one, runAndRecord.
int startCommand(const std::vector<std::string>& command,
                 const std::vector<std::pair<std::string, platform::SecretBytes>>& variables,
                 const std::optional<ExecRun>& run, const ActivityReporter& report);

// Replaces this process with the command, the variables in its environment.
int replaceProcessWithCommand(const std::vector<std::string>& command,
                              const std::vector<std::pair<std::string, platform::SecretBytes>>& variables);

// The agent session an agent's exec belongs to, reported with its
// requests: the agent's process (the first ancestor that is not a shell or
// a launcher between), and the platform QUORVEL_AGENT_PLATFORM names.
std::optional<Json> agentSessionContext(const ClientFacts& facts);

// `quorvel exec`: asks the bridge for the references (an agent gets a
// grant, after approval when none covers them), reads each secret, and
// starts the command with them in its environment; never on its command
// line, never on disk.
int runExec(const ExecArguments& arguments, BridgeClient& bridge, const ClientFacts& facts,
            SessionTools& session, const CommandStarter& start, std::ostream& err);

} // namespace quorvel::cli
