/*
 * Compares the references and plaintext secrets of a workspace with the items of one vault folder,
 * then either prints the comparison as JSON or carries out the chosen rows. runSync settles the
 * project configuration and the folder, planSync turns both sides into rows, and a selection names
 * rows by id. The selection is checked against a freshly built plan before the first write. Writes
 * then go in a fixed order: the project file of a new link, the secrets moved into the vault, the
 * added bindings.
 */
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
#include "Platform/UTF8/UTF8.hpp"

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

namespace quorvel::cli::workspace {

namespace {

// Whether `folder` is `parent` or lies below it.
bool folderIsWithin(std::string_view folder, std::string_view parent) {
    // The character after the shared prefix must be a slash, so that a sibling with a longer name
    // does not count: "work/app" is within "work", but "workshop" is not.
    return folder == parent ||
           (folder.size() > parent.size() && folder.starts_with(parent) && folder[parent.size()] == '/');
}

// The scan is kept beside the rows because moving secrets needs it again: runSync copies its setup
// plan, marks the secrets that stay, and hands both to applySetupSelection.
struct SyncPlan {
    Scanned scanned;
    WorkspaceSyncPlanPayload plan;
    std::string folder;
};

std::string syncItemType(VaultImportCategory category) {
    return std::string(importCategoryKind(category).typeWord);
}

// A variable name for a vault item the workspace does not bind yet.
std::string variableNameFor(std::string_view itemName) {
    // Works byte by byte, turning lowercase ASCII into uppercase and anything other than an ASCII
    // letter or digit into an underscore. "2nd key-a" becomes "2ND_KEY_A" and then, because it
    // starts with a digit, "_2ND_KEY_A".
    std::string name;
    for (const char c : itemName) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        name += plain ? static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c) : '_';
    }
    // An empty item name ends up here too and gives "_", so the result has at least one character.
    if (name.empty() || (name.front() >= '0' && name.front() <= '9')) {
        name.insert(name.begin(), '_');
    }
    return name;
}

// The rows of a workspace against its vault folder: every reference of the
// managed env files and of the bindings, every item of the folder that
// nothing references, and every plaintext secret added to a managed file
// since its setup. A folder being linked has only the vault folder's items,
// and binding them is what the link is for: they come chosen.
SyncPlan planSync(const fs::path& root, const WorkspaceConfigFile& config, const std::string& folder,
                  const std::optional<BridgeListPayload>& vault, bool linking) {
    SyncPlan sync{scanProject(root, WorkspaceSetupWizardMode::update, folder, false), {}, folder};
    WorkspaceSetupPlanPayload& setup = sync.scanned.plan;
    // `setup` refers to the plan inside `sync`, so files dropped here are also gone from the plan
    // that runSync later applies. Env files the project does not manage therefore get neither rows
    // nor changes.
    std::erase_if(setup.envFiles, [&](const WorkspaceSetupEnvFile& file) {
        return std::ranges::find(config.managedEnvFiles, file.relativePath) == config.managedEnvFiles.end();
    });
    WorkspaceSyncPlanPayload& plan = sync.plan;
    plan.workspace = setup.workspace;
    // Holds ids in uppercase text, the form findItem returns and the extras below look up. It has
    // to be filled by the references of files and bindings before the extras are listed.
    std::set<std::string> referencedItems;

    // Finds an item by id or by its exact name, and the first match in list order wins. A kind
    // other than "password" is looked up among the API keys. The result pairs the uppercase id
    // with the name the vault holds.
    const auto findItem = [&](const std::string& kind,
                              const std::string& item) -> std::optional<std::pair<std::string, std::string>> {
        if (!vault) {
            return std::nullopt;
        }
        const auto match = [&](const auto& list) -> std::optional<std::pair<std::string, std::string>> {
            for (const auto& entry : list) {
                if (platform::Uuid::parse(item) == entry.id || entry.name == item) {
                    return std::pair{entry.id.uppercaseString(), entry.name};
                }
            }
            return std::nullopt;
        };
        return kind == "password" ? match(vault->passwords) : match(vault->apiKeys);
    };
    // Builds one row for a reference found in a file or a binding; a binding passes no file and no
    // environments. The status is decided in order: outside the folder, vault not listed, found,
    // and otherwise missing.
    const auto referenceRow = [&](std::string id, const std::string& name, const std::string& value,
                                  const std::optional<std::string>& file,
                                  std::optional<std::vector<std::string>> environments) {
        const WorkspaceSetupReference reference = existingReference(file.value_or(""), name, value);
        WorkspaceSyncRowPayload row;
        row.id = std::move(id);
        row.envName = name;
        row.itemName = reference.item;
        row.itemType = reference.itemType;
        row.expectedReference = value;
        row.folderPath = reference.folderPath.value_or("");
        row.sourceEnvFile = file;
        row.sourceEnvironments = std::move(environments);
        // This test comes before the vault is consulted, so a reference without a folder, or into
        // another one, is external even when no vault list could be had.
        if (!reference.folderPath || !folderIsWithin(*reference.folderPath, folder)) {
            row.status = WorkspaceSyncStatus::external;
        } else if (!vault) {
            row.status = WorkspaceSyncStatus::unverified;
            row.action = WorkspaceSyncAction::skip;
        } else if (const auto found = findItem(reference.itemType, reference.item)) {
            row.status = WorkspaceSyncStatus::satisfied;
            // The reference may name the item by its id, so the row shows the name from the vault
            // instead. Remembering the id keeps the same item from being offered again as an
            // extra.
            row.itemName = found->second;
            row.localReference = value;
            referencedItems.insert(found->first);
        } else {
            row.status = WorkspaceSyncStatus::missingLocally;
            row.selected = true;
        }
        plan.rows.push_back(std::move(row));
    };

    for (const WorkspaceSetupEnvFile& file : setup.envFiles) {
        const ScannedFile& scanned = sync.scanned.files.at(file.relativePath);
        std::optional<std::vector<std::string>> environments = file.selectedEnvironments;
        for (const auto& entry : EnvFileParser::parse(scanned.content.view())) {
            // Values that do not start with the reference scheme are passed over here; a plaintext
            // secret gets its row from the review items below.
            if (std::string_view(entry.value).starts_with(workspaceReferenceScheme)) {
                referenceRow("reference:" + file.relativePath + ":" + entry.name, entry.name,
                             std::string(std::string_view(entry.value)), file.relativePath, environments);
            }
        }
        for (const WorkspaceSetupPlanSecret& secret : file.reviewItems) {
            WorkspaceSyncRowPayload row;
            // The id of the scanned secret is reused unchanged, because runSync compares the
            // chosen row ids with the ids in the setup plan to tell which secrets to move.
            row.id = secret.id;
            row.envName = secret.key;
            row.itemName = secret.itemName;
            row.itemType = syncItemType(secret.category.value_or(VaultImportCategory::apiKey));
            row.folderPath = folder;
            row.status = WorkspaceSyncStatus::missingLocally;
            row.sourceEnvFile = file.relativePath;
            row.sourceEnvironments = environments;
            row.selected = true;
            // The value is in the file: it moves into the vault and the file
            // keeps a reference, as a setup would do.
            row.action = WorkspaceSyncAction::moveExisting;
            plan.rows.push_back(std::move(row));
        }
    }
    for (const WorkspaceConfigFile::EnvBinding& binding :
         config.envBindings.value_or(std::vector<WorkspaceConfigFile::EnvBinding>{})) {
        // The reference is part of the row id, so a binding pointed elsewhere after a review gets
        // another id, and a selection made from the older plan no longer matches it.
        referenceRow("binding:" + binding.name + ":" + binding.reference, binding.name, binding.reference,
                     std::nullopt, std::nullopt);
    }
    // Without a vault list there is nothing to compare, so no extras are offered. The block stays
    // after both reference loops, or items already in use would show up as extras.
    if (vault) {
        const auto extras = [&](const auto& list, std::string_view kind,
                                VaultImportPayload::Kind referenceKind) {
            for (const auto& entry : list) {
                const auto& itemFolder = entry.common.folderPath;
                if (!itemFolder || !folderIsWithin(*itemFolder, folder) ||
                    referencedItems.contains(entry.id.uppercaseString())) {
                    continue;
                }
                WorkspaceSyncRowPayload row;
                row.id = "item:" + entry.id.uppercaseString();
                row.envName = variableNameFor(entry.name);
                row.itemName = entry.name;
                row.itemType = std::string(kind);
                // The reference is built from the item's id and its own folder, which can lie
                // below the folder being synced: with "work" synced, an item in "work/app" keeps
                // "work/app".
                row.localReference = vaultReference(referenceKind, entry.id) + folderQuery(*itemFolder);
                row.folderPath = *itemFolder;
                row.status = WorkspaceSyncStatus::localExtra;
                row.action = WorkspaceSyncAction::addToConfig;
                row.selected = linking;
                plan.rows.push_back(std::move(row));
            }
        };
        extras(vault->passwords, vaultItemKind(VaultItemType::password).typeWord,
               VaultImportPayload::Kind::password);
        extras(vault->apiKeys, vaultItemKind(VaultItemType::apiKey).typeWord,
               VaultImportPayload::Kind::apiKey);
    }
    return sync;
}

} // namespace

// Returns after printing when a plan is asked for, so that path changes nothing. Otherwise the
// proposed or supplied selection is checked row by row and then applied, and the first step that
// fails ends the run with its status.
int runSync(const WorkspaceCommand& command, const fs::path& root, const WorkspaceHost& host,
            const WorkspaceBridgeConnect& connect, const ClientFacts& facts, std::ostream& out,
            std::ostream& err) {
    auto config = readConfig(root);
    // A project folder without a project file, given the vault folder of a
    // workspace that came through the vault, is being linked to it: it is
    // reviewed against that folder, and an apply writes the project file
    // that names it. A project file that is there but unreadable is never
    // taken for none.
    const bool linking =
        !config && command.folder && !platform::text::isBlank(*command.folder) && !projectFileIsPresent(root);
    if (!config && !linking) {
        return reportNoWorkspace(root, err);
    }
    // Here either `config` holds a value or a link is being made, which requires a folder on the
    // command line, so an empty `config` is not read. A folder on the command line takes
    // precedence over the one in the project file.
    const auto folder = cleanFolder(command.folder ? *command.folder : config->workspace.quorvelFolder);
    if (!folder || (linking && folder->empty())) {
        err << "quorvel: The vault folder must be a path without \".\" or \"..\" pieces or control "
               "characters.\n";
        return ExitStatus::usage;
    }
    if (linking) {
        // Until the selection has been checked, the new project exists in memory alone. Its name
        // is the last piece of the root path: "/home/me/shop" gives "shop".
        config.emplace();
        config->workspace = {root.filename().string(), *folder};
    }
    SyncPlan sync = planSync(root, *config, *folder, listVault(connect, facts), linking);
    if (command.planJSON) {
        out << json::dump(sync.plan.toJson(), json::Style::pretty) << "\n";
        return ExitStatus::success;
    }
    // A direct run carries out the rows as the plan proposes them.
    WorkspaceSyncSelectionPayload selection(sync.plan);
    if (command.applyJSON && !readSelection(*command.applyJSON, "workspace sync selection", selection, err)) {
        return ExitStatus::failure;
    }
    // Every chosen row is checked before anything changes.
    std::set<std::string> moved;
    // These pointers lead into `sync.plan.rows`, so that list must not grow, shrink or be
    // reordered before the bindings are added at the end.
    std::vector<const WorkspaceSyncRowPayload*> bound;
    for (const WorkspaceSyncRowSelection& chosen : selection.rows) {
        // The plan was rebuilt in this run, so an id that is not found means the files, bindings
        // or vault items differ from what the selection was made from.
        const auto row = std::ranges::find(sync.plan.rows, chosen.id, &WorkspaceSyncRowPayload::id);
        if (row == sync.plan.rows.end()) {
            err << "quorvel: The workspace changed after the review. Refresh the review; nothing was "
                   "changed.\n";
            return ExitStatus::failure;
        }
        // A chosen action has to suit the row: a move needs a row that proposes one, and an
        // addition needs an item nothing references. None and skip pass through without effect,
        // and any other pairing stops the run.
        if (chosen.action == WorkspaceSyncAction::moveExisting &&
            row->action == WorkspaceSyncAction::moveExisting) {
            moved.insert(row->id);
        } else if (chosen.action == WorkspaceSyncAction::addToConfig &&
                   row->status == WorkspaceSyncStatus::localExtra) {
            bound.push_back(&*row);
        } else if (chosen.action != WorkspaceSyncAction::none && chosen.action != WorkspaceSyncAction::skip) {
            err << "quorvel: " << row->envName << " cannot be synced with " << rawValue(chosen.action)
                << " here. Choose another action; nothing was changed.\n";
            return ExitStatus::failure;
        }
    }
    if (linking) {
        try {
            // Written before the bindings are added, because runEnvBinding is given the project
            // root and not the configuration held in memory.
            writeProjectFile(root, [&](json::Json& document) {
                document["schemaVersion"] = config->schemaVersion;
                document["workspace"] = {{"name", config->workspace.name},
                                         {"quorvelFolder", config->workspace.quorvelFolder}};
                document["managedEnvFiles"] = json::Json::array();
            });
        } catch (const std::exception& error) {
            err << "quorvel: The project file could not be written: " << error.what() << "\n";
            return ExitStatus::failure;
        }
        out << "Linked the project to the vault folder " << *folder << ".\n";
    }
    if (!moved.empty()) {
        // Works on a copy so that the skip marks do not reach the scan, which is passed along with
        // it. If a file has two reviewed secrets and one was chosen, the other is set to skip and
        // its value stays in the file.
        WorkspaceSetupPlanPayload chosen = sync.scanned.plan;
        chosen.workspace.quorvelFolder = *folder;
        for (WorkspaceSetupEnvFile& file : chosen.envFiles) {
            for (WorkspaceSetupPlanSecret& secret : file.reviewItems) {
                if (!moved.contains(secret.id)) {
                    secret.action = Action::skip;
                }
            }
        }
        const int status = applySetupSelection(
            sync.scanned, WorkspaceSetupSelectionPayload(chosen, WorkspaceSetupWizardMode::update), config,
            false, root, host, connect, facts, out, err);
        if (status != ExitStatus::success) {
            return status;
        }
    }
    // Rows get into `bound` with the status localExtra alone, and planSync gives each of those a
    // local reference, so the optional read here has a value. Bindings are added one at a time,
    // and those made before a failure remain.
    for (const WorkspaceSyncRowPayload* row : bound) {
        WorkspaceCommand add;
        add.action = WorkspaceCommand::Action::envAdd;
        add.name = row->envName;
        add.reference = *row->localReference;
        if (const int status = runEnvBinding(add, root, out, err); status != ExitStatus::success) {
            return status;
        }
    }
    // Counts moved secrets and added bindings, not skipped rows: one move and two bindings print
    // "3 rows". The parentheses around the choice of word are needed because << binds tighter than
    // the conditional operator.
    out << "Synced " << moved.size() + bound.size() << (moved.size() + bound.size() == 1 ? " row" : " rows")
        << " of the workspace with the vault folder " << *folder << ".\n";
    return ExitStatus::success;
}

} // namespace quorvel::cli::workspace
