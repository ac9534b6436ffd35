#pragma once

#include "QuorvelCLI/ClientContext.hpp"
#include "QuorvelCLI/CommandLine.hpp"

#include "KeysteadWorkspace/Plans/WorkspaceSetupPlanPayload.hpp"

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

// The setup plan of the project at `root` as the tool proposes it: every
// regular ".env" and ".env.*" file of the root but examples and samples,
// and in each the assignments whose names look like secrets and whose
// values are not references yet.
WorkspaceSetupPlanPayload planWorkspaceSetup(const std::filesystem::path& root, WorkspaceSetupWizardMode mode,
                                             const std::optional<std::string>& folder,
                                             bool allValues = false);

// `connect` gives the bridge, asked for only by the commands that need it:
// a plan and the bindings are the files' business alone.
using WorkspaceBridgeConnect = std::function<BridgeCaller&()>;
int runWorkspaceCommand(const WorkspaceCommand& command, const WorkspaceHost& host,
                        const WorkspaceBridgeConnect& connect, const ClientFacts& facts, std::ostream& out,
                        std::ostream& err);

} // namespace quorvel::cli
