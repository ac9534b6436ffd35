#include "QuorvelCLI/WorkspaceCommands.hpp"
#include "QuorvelCLI/AgentRules.hpp"
#include "QuorvelCLI/Commands.hpp"
#include "QuorvelCLI/ImportScan.hpp"
#include "QuorvelCLI/VaultImportSession.hpp"
#include "QuorvelCLI/WorkspaceCommandSupport.hpp"

#include "KeysteadWorkspace/Plans/WorkspaceSyncPlanPayload.hpp"
#include "KeysteadWorkspace/ProjectFile/WorkspaceAgentTools.hpp"
#include "KeysteadWorkspace/ProjectFile/WorkspaceConfigFile.hpp"

#include "KeysteadBridgeIPC/Client/BridgeClientCall.hpp"
#include "KeysteadCore/EnvFile/EnvFileParser.hpp"
#include "KeysteadTerms/Vault/VaultItemKind.hpp"
#include "KeysteadWire/Records/BridgeListPayload.hpp"
#include "KeysteadWire/Records/WorkspaceMigrationPayload.hpp"
#include "KeysteadWire/Records/WorkspaceRestorePayload.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/URL/URL.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <set>
#include <span>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::cli {

namespace fs = std::filesystem;
namespace json = platform::json;
using platform::SecretBytes;
using Action = WorkspaceSetupSecretAction;

namespace {

constexpr std::string_view missingWorkspace = "No Quorvel workspace found";

UsageError workspaceUsage(std::string message) {
    return UsageError{std::move(message) + " See quorvel workspace --help."};
}

} // namespace

std::variant<WorkspaceCommand, UsageError> parseWorkspaceCommand(const std::vector<std::string>& words) {
    WorkspaceCommand command;
    if (words.empty()) {
        return workspaceUsage(
            "\"workspace\" needs a command: init, update, status, run, sync, reset, env or guard.");
    }
    const std::string& verb = words.front();
    std::size_t index = 1;
    if (verb == "init" || verb == "update") {
        command.action = verb == "init" ? WorkspaceCommand::Action::init : WorkspaceCommand::Action::update;
        for (; index < words.size(); ++index) {
            const std::string& word = words[index];
            const bool hasValue = index + 1 < words.size();
            if (word == "--plan-json") {
                command.planJSON = true;
            } else if (word == "--all-values") {
                command.allValues = true;
            } else if (word == "--local-preview") {
                command.localPreview = true;
            } else if (word == "--yes") {
                // A direct run applies the plan as proposed; --yes says so
                // outright, as scripts and pasted commands do.
            } else if ((word == "--folder" || word == "--apply-json" || word == "--agent" ||
                        word == "--env-file") &&
                       hasValue) {
                const std::string& value = words[++index];
                if (word == "--folder") {
                    command.folder = value;
                } else if (word == "--apply-json") {
                    command.applyJSON = value;
                } else if (word == "--env-file") {
                    command.envFiles.push_back(fs::path(value).lexically_normal().string());
                } else {
                    const auto* tool = workspaceAgentTool(value);
                    if (tool == nullptr) {
                        std::string known;
                        for (const auto& offered : workspaceAgentTools) {
                            if (offered.isOffered) {
                                known += (known.empty() ? "" : ", ") + std::string(offered.identifier);
                            }
                        }
                        return workspaceUsage("Unknown agent tool \"" + value + "\": use " + known + ".");
                    }
                    command.agents.push_back(std::string(tool->identifier));
                }
            } else {
                return workspaceUsage("Unknown option \"" + word + "\" for workspace " + verb + ".");
            }
        }
        return command;
    }
    if (verb == "sync") {
        command.action = WorkspaceCommand::Action::sync;
        for (; index < words.size(); ++index) {
            const std::string& word = words[index];
            const bool hasValue = index + 1 < words.size();
            if (word == "--plan-json") {
                command.planJSON = true;
            } else if ((word == "--folder" || word == "--apply-json") && hasValue) {
                (word == "--folder" ? command.folder : command.applyJSON) = words[++index];
            } else {
                return workspaceUsage("Unknown option \"" + word + "\" for workspace sync.");
            }
        }
        return command;
    }
    if (verb == "reset") {
        command.action = WorkspaceCommand::Action::reset;
        for (; index < words.size(); ++index) {
            if (words[index] == "--dry-run") {
                command.dryRun = true;
            } else if (words[index] == "--yes") {
                command.confirmed = true;
            } else {
                return workspaceUsage("Unknown option \"" + words[index] + "\" for workspace reset.");
            }
        }
        if (!command.dryRun && !command.confirmed) {
            return workspaceUsage(
                "workspace reset rewrites the env files: add --yes, or --dry-run to see what it "
                "would do.");
        }
        return command;
    }
    if (isWorkspaceModelCommand(words) && verb != "reset" && verb != "init") {
        // The tool hands these on when they come first on its command line.
        return workspaceUsage("Give the options of workspace " + verb + " after it.");
    }
    if (verb == "env") {
        // Positional only: a name or reference from a cloned project file
        // that begins with "-" is still a name or a reference.
        if (words.size() != 4 || (words[1] != "add" && words[1] != "remove")) {
            return workspaceUsage("Use quorvel workspace env add|remove NAME REFERENCE, or env "
                                  "list|use NAME|clear|validate.");
        }
        command.action =
            words[1] == "add" ? WorkspaceCommand::Action::envAdd : WorkspaceCommand::Action::envRemove;
        command.name = words[2];
        command.reference = words[3];
        if (!isVariableName(command.name)) {
            return workspaceUsage("\"" + command.name + "\" is no variable name.");
        }
        if (!command.reference.starts_with(workspace::workspaceReferenceScheme) ||
            workspace::hasControlCharacter(command.reference)) {
            return workspaceUsage("A binding's reference begins with quorvel://.");
        }
        return command;
    }
    return workspaceUsage("Unknown workspace command \"" + verb +
                          "\": use init, update, status, run, sync, reset, env or guard.");
}

std::string workspaceCommandHelp() {
    return "Usage: quorvel workspace init|update [--folder <vault folder>] [--env-file <file>]... [--agent "
           "<tool>]...\n"
           "                                     [--all-values] [--yes] [--plan-json] [--apply-json <file>]\n"
           "       quorvel workspace status\n"
           "       quorvel workspace run [--environment <name> | --default-only] [--dry-run] -- "
           "<command>...\n"
           "       quorvel workspace env list | use <name> | use Default | clear | validate\n"
           "       quorvel workspace sync [--folder <vault folder>] [--plan-json] [--apply-json <file>]\n"
           "       quorvel workspace reset --dry-run|--yes\n"
           "       quorvel workspace env add|remove NAME REFERENCE\n"
           "       quorvel workspace guard --print-env\n"
           "\n"
           "init and update move the secrets of the project's .env files into the vault folder, replace\n"
           "each value with its quorvel:// reference and write .quorvel/workspace.json; the files as they\n"
           "were are kept as backups in the vault. --env-file takes only the files named, --agent writes\n"
           "Quorvel's rules into the project's rule file of that coding agent (claude-code, codex, cursor,\n"
           "copilot, devin, antigravity), --plan-json prints what they would do and changes nothing; in\n"
           "it a first setup's secret that the vault folder holds already has \"hasConflict\": true, the\n"
           "action \"reuse\" and a \"conflict\" that says so. status shows the workspace, its files and\n"
           "whether it is ready; run runs a command with the workspace's references resolved into its\n"
           "environment (see quorvel workspace run --help); env lists, keeps and checks the environment\n"
           "those references resolve for. sync compares the references with the vault folder and moves\n"
           "secrets added since into it. reset puts the backed-up files back and removes the workspace\n"
           "config. No value is ever printed.\n";
}

std::variant<WorkspaceConfigFile, std::string> readWorkspaceProject(const fs::path& root) {
    const fs::path file = workspaceConfigPath(root);
    std::error_code error;
    const auto bytes = readWorkspaceConfigBytes(root, error);
    if (!bytes) {
        if (error == std::errc::no_such_file_or_directory) {
            return std::string(missingWorkspace) + " in " + root.string() + ".";
        }
        if (error == std::errc::file_too_large) {
            return "The project file " + file.string() + " is larger than " +
                   std::to_string(WorkspaceConfigFile::sizeLimit / (1024 * 1024)) +
                   " MiB, more than a workspace file holds; it was not read.";
        }
        if (error == std::errc::invalid_argument) {
            return "The project file " + file.string() + " is not a regular file; it was not read.";
        }
        if (error == std::errc::permission_denied) {
            return "The project file " + file.string() +
                   " cannot be read: it is not readable, or it leads out of the project.";
        }
        return "The project file " + file.string() + " cannot be read: " + error.message() + ".";
    }
    auto config = WorkspaceConfigFile::decode(*bytes);
    if (!config || !config->isValid()) {
        return "The project file " + file.string() + " is not a workspace file this tool reads.";
    }
    return std::move(*config);
}

std::optional<fs::path> nearestWorkspaceRoot(const fs::path& directory, const fs::path& home) {
    std::error_code error;
    fs::path current = fs::canonical(directory, error);
    if (error) {
        return std::nullopt;
    }
    const fs::path ownHome = fs::weakly_canonical(home, error);
    while (current != current.root_path() && current != ownHome) {
        struct stat facts {};
        if (::lstat(workspaceConfigPath(current).c_str(), &facts) == 0 &&
            isWorkspaceRootCandidate(current, home)) {
            return current;
        }
        struct stat here {};
        struct stat parent {};
        if (::stat(current.c_str(), &here) != 0 || ::stat(current.parent_path().c_str(), &parent) != 0 ||
            here.st_dev != parent.st_dev) {
            // What lies above a mount point is another file system's.
            return std::nullopt;
        }
        current = current.parent_path();
    }
    return std::nullopt;
}

bool isWorkspaceModelCommand(const std::vector<std::string>& words) {
    if (words.empty()) {
        return false;
    }
    // init also records the project among the known roots, kept in a store
    // this tool does not link.
    if (words[0] == "status" || words[0] == "run" || words[0] == "reset" || words[0] == "init") {
        return true;
    }
    return words[0] == "env" && words.size() > 1 &&
           (words[1] == "list" || words[1] == "use" || words[1] == "clear" || words[1] == "validate");
}

WorkspaceHost WorkspaceHost::current() {
    WorkspaceHost host;
    host.workingDirectory = fs::current_path();
    host.home = platform::paths::homeDirectory();
    // The moved secrets are recorded under the tool's own identifier for
    // this computer, the one `quorvel list` keeps items of, so that the
    // list shows them without --all-machines.
    auto machine = currentImportMachine(host.home);
    host.hostname = std::move(machine.hostname);
    host.machineName = host.hostname;
    host.machineID = std::move(machine.identifier);
    if (host.machineID.empty()) {
        host.machineID = host.hostname;
    }
    return host;
}

std::variant<fs::path, std::string> validatedWorkspaceRoot(const WorkspaceHost& host) {
    std::error_code error;
    const fs::path root = fs::canonical(host.workingDirectory, error);
    if (error) {
        return "The folder " + host.workingDirectory.string() + " cannot be read.";
    }
    const fs::path home = fs::weakly_canonical(host.home, error);
    struct stat here {};
    struct stat parent {};
    const bool mountPoint = ::stat(root.c_str(), &here) == 0 &&
                            ::stat(root.parent_path().c_str(), &parent) == 0 && here.st_dev != parent.st_dev;
    if (root == root.root_path() || root == home || mountPoint) {
        return "A workspace is a project folder, not " + root.string() + ".";
    }
    return root;
}

WorkspaceSetupPlanPayload planWorkspaceSetup(const fs::path& root, WorkspaceSetupWizardMode mode,
                                             const std::optional<std::string>& folder, bool allValues,
                                             const std::vector<std::string>& agents, const fs::path& home) {
    return workspace::scanProject(root, mode, folder, allValues, {}, agents, home).plan;
}

int runWorkspaceCommand(const WorkspaceCommand& command, const WorkspaceHost& host,
                        const WorkspaceBridgeConnect& connect, const ClientFacts& facts, std::ostream& out,
                        std::ostream& err) {
    const auto root = validatedWorkspaceRoot(host);
    if (const auto* refused = std::get_if<std::string>(&root)) {
        err << "quorvel: " << *refused << "\n";
        return ExitStatus::failure;
    }
    const fs::path& project = std::get<fs::path>(root);
    switch (command.action) {
    case WorkspaceCommand::Action::init:
    case WorkspaceCommand::Action::update:
        return workspace::runSetup(command, project, host, connect, facts, out, err);
    case WorkspaceCommand::Action::reset:
        return workspace::runReset(command, project, host, connect, facts, out, err);
    case WorkspaceCommand::Action::envAdd:
    case WorkspaceCommand::Action::envRemove:
        return workspace::runEnvBinding(command, project, out, err);
    case WorkspaceCommand::Action::sync:
        return workspace::runSync(command, project, host, connect, facts, out, err);
    }
    return ExitStatus::failure;
}

} // namespace quorvel::cli
