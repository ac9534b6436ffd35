#pragma once

#include "QuorvelCLI/ClientContext.hpp"
#include "QuorvelCLI/CommandLine.hpp"

#include "KeysteadWorkspace/Plans/WorkspaceSetupPlanPayload.hpp"
#include "KeysteadWorkspace/ProjectFile/WorkspaceConfigFile.hpp"

#include "KeysteadBridgeIPC/Client/BridgeCaller.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

// `quorvel workspace init|update|sync|reset|env add|env remove`: the tool moves
// a project's plaintext secrets into the vault and back, and changes the
// project file's bindings. The app's wizards run the same commands and
// read their plans. No value is ever printed: a plan carries names, lines
// and references, and the messages count and name.
namespace quorvel::cli {

struct WorkspaceCommand {
    enum class Action { init, update, reset, envAdd, envRemove, sync };
    Action action = Action::init;
    std::optional<std::string> folder;
    // Print the plan as JSON and change nothing.
    bool planJSON = false;
    // Plan from the files alone (the tool asks the bridge nothing then).
    bool localPreview = false;
    // Every assignment, not only those whose names look like secrets.
    bool allValues = false;
    // reset: print what it would do.
    bool dryRun = false;
    // reset: the files are rewritten only when asked outright.
    bool confirmed = false;
    // The selection the app wrote; none applies the plan as proposed.
    std::optional<std::string> applyJSON;
    // init and update: the env files to take, by name; none: every one.
    std::vector<std::string> envFiles;
    // init and update: the agent tools whose rules the plan proposes, by
    // identifier.
    std::vector<std::string> agents;
    // env add|remove: positional only.
    std::string name;
    std::string reference;

    friend bool operator==(const WorkspaceCommand&, const WorkspaceCommand&) = default;
};

// The words after "workspace" (not "guard").
std::variant<WorkspaceCommand, UsageError> parseWorkspaceCommand(const std::vector<std::string>& words);
std::string workspaceCommandHelp();

struct WorkspaceHost {
    // The folder the command was run in.
    std::filesystem::path workingDirectory;
    std::filesystem::path home;
    // Who keeps the backups: the bridge files them under this computer.
    std::string hostname;
    std::string machineID;
    std::string machineName;

    static WorkspaceHost current();
};

// The project root the commands may work in: the real path of the
// working folder, refused when it is the home folder, "/" or a mount
// point, where a project file would turn far more than a project into a
// workspace. The message when refused.
std::variant<std::filesystem::path, std::string> validatedWorkspaceRoot(const WorkspaceHost& host);

// The project file of the workspace at `root`, or why there is none: "No
// Quorvel workspace found in ROOT." when it is missing, otherwise what keeps
// the file that is there from being used (too large, not a regular file,
// unreadable, no workspace file).
std::variant<WorkspaceConfigFile, std::string> readWorkspaceProject(const std::filesystem::path& root);

// The folder a command run in `directory` works in: the nearest one from
// there upwards that holds a project file and can be a workspace's root
// (isWorkspaceRootCandidate), short of the home folder, "/" and what lies
// above a mount point. None when there is no such folder.
std::optional<std::filesystem::path> nearestWorkspaceRoot(const std::filesystem::path& directory,
                                                          const std::filesystem::path& home);

// The words after "workspace" of the commands that need the workspace or
// the MCP model (status, run, env list|use|clear|validate, which resolve
// the workspace's environments, and reset, which restores AI clients'
// entries the workspace's servers were wrapped in, and init, which links
// the project among the known roots): the models need the
// Unicode database the tool keeps out of its start, so the tool becomes the
// program that carries it, as it does for its mcp commands.
bool isWorkspaceModelCommand(const std::vector<std::string>& words);

// The setup plan of the project at `root` as the tool proposes it: every
// regular ".env" and ".env.*" file of the root but examples and samples,
// and in each the assignments whose names look like secrets and whose
// values are not references yet; and the agent tools whose rules it can
// write into the project, those the project file lists and `agents` chosen.
// `home` holds the agents' global rules.
// Test hook: the benchmarks time the project scan alone.
WorkspaceSetupPlanPayload planWorkspaceSetup(const std::filesystem::path& root, WorkspaceSetupWizardMode mode,
                                             const std::optional<std::string>& folder, bool allValues = false,
                                             const std::vector<std::string>& agents = {},
                                             const std::filesystem::path& home = {});

// `connect` gives the bridge, asked for only by the commands that need it:
// a plan and the bindings are the files' business alone.
using WorkspaceBridgeConnect = std::function<BridgeCaller&()>;
int runWorkspaceCommand(const WorkspaceCommand& command, const WorkspaceHost& host,
                        const WorkspaceBridgeConnect& connect, const ClientFacts& facts, std::ostream& out,
                        std::ostream& err);

} // namespace quorvel::cli
