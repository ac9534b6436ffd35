#pragma once

#include "QuorvelCLI/ClientContext.hpp"
#include "QuorvelCLI/CommandLine.hpp"

#include "KeysteadWorkspace/ProjectFile/WorkspaceConfigFile.hpp"

#include "KeysteadBridgeIPC/Client/BridgeCaller.hpp"
#include "KeysteadWire/Records/BridgeListPayload.hpp"
#include "KeysteadWire/Records/WorkspaceMetadataRequestPayload.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// `quorvel workspace status|run|env list|use|clear|validate`: what the
// workspace of the working folder binds, resolved for its environment
// against the vault items the bridge lets the workspace see, and a command
// run with those items' secrets in its environment as `quorvel exec` runs
// it. Only names, sources, references and item metadata are printed.
namespace quorvel::cli {

struct WorkspaceRunArguments {
    enum class Action { status, run, envList, envUse, envClear, envValidate };
    Action action = Action::status;
    // run --environment, env use.
    std::optional<std::string> environment;
    // run --default-only, env use Default.
    bool defaultOnly = false;
    bool dryRun = false;
    bool help = false;
    std::vector<std::string> command;

    friend bool operator==(const WorkspaceRunArguments&, const WorkspaceRunArguments&) = default;
};

// The words after "workspace".
std::variant<WorkspaceRunArguments, UsageError>
parseWorkspaceRunArguments(const std::vector<std::string>& words);
std::string workspaceRunHelp(WorkspaceRunArguments::Action action);

// The workspace a command works in.
struct WorkspaceProject {
    std::filesystem::path root;
    WorkspaceConfigFile config;
    // Where the command was run, at or below the root.
    std::filesystem::path workingDirectory;
};

// The workspace of `workingDirectory` (its nearest folder upwards with a
// project file), or the message why there is none.
std::variant<WorkspaceProject, std::string>
findWorkspaceProject(const std::filesystem::path& workingDirectory, const std::filesystem::path& home);

// The items of the workspace the bridge answers a workspaceMetadata request
// with, sent for the workspace command `requestedCommand`; the bridge's
// message when it answers none.
using WorkspaceMetadataLookup = std::function<std::variant<BridgeListPayload, std::string>(
    const WorkspaceMetadataRequestPayload& body, std::string_view requestedCommand)>;

// Asks `bridge` as the tool does, telling it which workspace the request
// comes from.
WorkspaceMetadataLookup bridgeMetadataLookup(BridgeCaller& bridge, const ClientFacts& facts,
                                             const WorkspaceProject& project);

// Runs the command as `quorvel exec` with these arguments would.
using WorkspaceExec = std::function<int(const ExecArguments& arguments)>;

// Runs `arguments` (not env clear's bridge-free path alone: every action)
// in `project`; `home` holds the agents' global rules.
int runWorkspaceEnvironmentCommand(const WorkspaceRunArguments& arguments, const WorkspaceProject& project,
                                   const WorkspaceMetadataLookup& lookup, const WorkspaceExec& exec,
                                   const std::filesystem::path& home, std::ostream& out, std::ostream& err);

} // namespace quorvel::cli
