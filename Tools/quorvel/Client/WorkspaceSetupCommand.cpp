/*
 * Sets up a workspace or updates one: it scans the project into a plan, takes the plan as proposed
 * or a selection given as JSON, and carries that out. Each chosen value becomes a vault item under
 * a random ID, which ties the value's byte range in the env file to the item ID the vault answers
 * with. That pair lets the file get a reference where the value stood. The order is fixed: plan
 * and check every file, store values and backups in the vault, rewrite the env files, change the
 * agent rules, write the project file. A step that fails early therefore leaves the values where
 * they were.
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

// What became of the agent rules a selection chose: the identifiers the
// project file lists from now on, and whether a rule file could not be
// written.
struct AgentRuleOutcome {
    // Holds the chosen identifiers in the order of the selection, followed by listed ones that no
    // setup offers.
    std::vector<std::string> rules;
    // Does not stop the setup: the project file is still written, and the exit status becomes a
    // failure at the end.
    bool failed = false;
};

// Writes Quorvel's block into the rule file of each chosen agent tool and
// takes it out of the files of the tools no longer chosen, unless a chosen
// one reads the same file.
AgentRuleOutcome applyAgentRules(const WorkspaceSetupPlanPayload& plan,
                                 const WorkspaceSetupSelectionPayload& selection,
                                 const std::optional<WorkspaceConfigFile>& config, const fs::path& root,
                                 std::ostream& out, std::ostream& err) {
    AgentRuleOutcome outcome;
    // Sets, because several tools can share one target file: it is then changed once, however many
    // tools name it. If one tool is chosen and another is dropped for the same file, the path
    // lands in both sets and the wanted one wins below.
    std::set<std::string> wanted;
    std::set<std::string> dropped;
    for (const WorkspaceSetupAgentRuleSelection& chosen : selection.agentRules) {
        const auto rule = std::ranges::find(plan.agentRules, chosen.id, &WorkspaceSetupAgentRule::id);
        // An unknown identifier costs just its own rules; the other choices are still applied.
        if (rule == plan.agentRules.end()) {
            err << "quorvel: The agent tool \"" << chosen.id
                << "\" is not one a setup configures; its rules were left out.\n";
            outcome.failed = true;
            continue;
        }
        if (chosen.selected) {
            outcome.rules.push_back(rule->id);
            wanted.insert(rule->targetPath);
        } else {
            dropped.insert(rule->targetPath);
        }
    }
    // Prints its own failure and returns true only when the file was dealt with, so the callers
    // can print their success line on that result.
    const auto change = [&](const std::string& file, bool install) {
        const fs::path relative(file);
        std::optional<std::string> failure;
        // Checked before the file is touched, so that a linked folder cannot lead the write out of
        // the project.
        if (!staysInProject(root, relative)) {
            failure = "Not changing " + (root / relative).string() +
                      ": a folder on its way is a link or no folder.";
        } else {
            failure = changeAgentRuleFile(root / relative, install, projectAgentRules(), 0755);
        }
        if (failure) {
            err << "quorvel: " << *failure << "\n";
            outcome.failed = true;
            return false;
        }
        return true;
    };
    for (const auto& file : wanted) {
        if (change(file, true)) {
            out << file << ": Quorvel agent rules are in place.\n";
        }
    }
    // A file is changed back only when the project listed a tool for it.
    for (const auto& file : dropped) {
        // Without an earlier project file nothing counts as listed, so a first setup takes no
        // block out of a file it did not put there. An identifier that matches no known tool lists
        // no file either.
        const bool listed = config && config->agents &&
                            std::ranges::any_of(config->agents->rules, [&](const std::string& identifier) {
                                const auto* tool = workspaceAgentTool(identifier);
                                return tool != nullptr && std::ranges::find(tool->projectFiles, file) !=
                                                              tool->projectFiles.end();
                            });
        // The change stands last in the condition because it writes: it must run only when the
        // first two parts hold.
        if (!wanted.contains(file) && listed && change(file, false)) {
            out << file << ": Quorvel agent rules were taken out.\n";
        }
    }
    // Rules the project lists for tools no setup offers stay listed.
    if (config && config->agents) {
        for (const auto& identifier : config->agents->rules) {
            const auto* tool = workspaceAgentTool(identifier);
            // The second test keeps an identifier the selection has already added from being
            // listed twice.
            if ((tool == nullptr || !tool->isOffered) &&
                std::ranges::find(outcome.rules, identifier) == outcome.rules.end()) {
                outcome.rules.push_back(identifier);
            }
        }
    }
    return outcome;
}

// What a setup selection asks of the vault and of the env files.
struct SetupChanges {
    // Items and backups travel to the vault in one request.
    WorkspaceMigrationPayload migration;
    // One entry for each file that has at least one value to move.
    std::vector<PlannedWrite> writes;
    // Every selected file, also one whose secrets are all skipped.
    std::vector<std::string> managed;
    // Holds just the files for which the selection names environments; for the others the project
    // file keeps what it has.
    std::map<std::string, std::vector<std::string>> environmentsByFile;
};

// The vault item for one chosen secret of a file.
WorkspaceMigrationPayload::Item setupMigrationItem(const Scanned& scanned,
                                                   const WorkspaceSetupEnvFileSelection& chosen,
                                                   const WorkspaceSetupPlanSecret& row,
                                                   const WorkspaceSetupSecretSelection& secret,
                                                   const ImportCandidate& candidate, bool direct) {
    // The category of the selection wins over the plan's. When the selection gives none, the plan
    // row must carry one.
    const VaultImportCategory category = secret.category ? *secret.category : *row.category;
    WorkspaceMigrationPayload::Item item;
    // This ID exists to link the two sides: the vault's answer repeats it as the source ID, and
    // the planned write keeps it next to the byte range.
    item.id = platform::Uuid::random();
    item.kind = category == VaultImportCategory::password ? WorkspaceMigrationPayload::Kind::password
                                                          : WorkspaceMigrationPayload::Kind::apiKey;
    item.name = row.itemName;
    item.value = SecretBytes(candidate.value.view());
    // An explicit update comes first, so it holds in a direct run too. After that a direct run
    // turns everything into reuse: a secret planned as create is sent as reuse, and one the vault
    // folder already has keeps its stored value. Create is sent only for a selection that was read
    // from JSON.
    item.action = secret.action == Action::update            ? WorkspaceMigrationPayload::Action::update
                  : secret.action == Action::reuse || direct ? WorkspaceMigrationPayload::Action::reuse
                                                             : WorkspaceMigrationPayload::Action::create;
    item.environments = secret.selectedEnvironments;
    item.notes = "From " + chosen.relativePath + " of " + scanned.plan.workspace.name;
    return item;
}

// Adds the chosen secrets of one managed file to `changes`, with the file's
// backup and its planned rewrite.
int addSetupFileChanges(const Scanned& scanned, const WorkspaceSetupEnvFileSelection& chosen,
                        const WorkspaceSetupEnvFile& planned, bool direct, const fs::path& root,
                        SetupChanges& changes, std::ostream& err) {
    // The caller has found this path in the plan; the scan must hold an entry for each file of its
    // plan, or at() throws.
    const ScannedFile& file = scanned.files.at(chosen.relativePath);
    // Ranges and kinds grow together, one of each per moved value, because the rewrite reads both
    // with the same index.
    PlannedWrite write{chosen.relativePath, {}, {}};
    for (const WorkspaceSetupSecretSelection& secret : chosen.secrets) {
        const auto row = std::ranges::find(planned.reviewItems, secret.id, &WorkspaceSetupPlanSecret::id);
        if (row == planned.reviewItems.end()) {
            err << "quorvel: " << chosen.relativePath
                << " changed after the preview. Run the preview again; nothing was changed.\n";
            return ExitStatus::failure;
        }
        // A skipped secret stays in the file as it is, and the file stays managed.
        if (secret.action == Action::skip) {
            continue;
        }
        // The row's position in the plan is also its candidate's position in the scan: the third
        // row, index 2, belongs to candidates[2]. Sorting or filtering one of the two lists alone
        // would move the wrong value into the vault.
        const auto index = static_cast<std::size_t>(row - planned.reviewItems.begin());
        const ImportCandidate& candidate = file.candidates[index];
        WorkspaceMigrationPayload::Item item =
            setupMigrationItem(scanned, chosen, *row, secret, candidate, direct);
        // The ID and the kind are read here, before the item is moved into the migration.
        write.ranges.push_back({*candidate.valueRange, item.id});
        write.kinds.push_back(item.kind);
        changes.migration.items.push_back(std::move(item));
    }
    // With nothing to move, the file needs no backup and no rewrite, so the checks below do not
    // apply: a read-only file whose secrets are all skipped is accepted.
    if (write.ranges.empty()) {
        return ExitStatus::success;
    }
    // A value moves into the vault byte for byte or not at all: read as
    // text, a file that is not UTF-8 would reach it with bytes replaced.
    if (!platform::text::isValidUTF8(file.content.view())) {
        err << "quorvel: " << chosen.relativePath
            << " is not UTF-8 text, so its values cannot be moved as they are. Save it as UTF-8 and run "
               "the command again; nothing was changed.\n";
        return ExitStatus::failure;
    }
    const fs::path path = root / chosen.relativePath;
    // Write bits all off say the file is not to be written, also to
    // an owner the system would let replace it.
    struct stat facts {};
    // The mask covers the write bits of owner, group and others. Mode 0444 leaves 0 and is refused
    // even for a superuser, whom access() would let through; mode 0644 leaves 0200 and goes on to
    // access(), which answers for the user who runs the command. The project root must be writable
    // too.
    if (::stat(path.c_str(), &facts) != 0 || (facts.st_mode & 0222) == 0 ||
        ::access(path.c_str(), W_OK) != 0 || ::access(root.c_str(), W_OK) != 0) {
        err << "quorvel: " << chosen.relativePath
            << " is read-only, so it cannot hold references. Nothing was changed.\n";
        return ExitStatus::failure;
    }
    // The backup is the whole file as it was scanned, the same bytes the rewrite starts from. It
    // is added after the last check, so a refused file leaves neither a backup nor a write behind.
    changes.migration.backups.push_back({path.string(), SecretBytes(file.content.view())});
    changes.writes.push_back(std::move(write));
    return ExitStatus::success;
}

// Turns the selection into one set of changes and writes nothing, neither to the vault nor to
// disk. The first file that fails ends the whole setup; `changes` may then be half filled and must
// not be used, which is why the caller returns at once.
int planSetupChanges(const Scanned& scanned, const WorkspaceSetupSelectionPayload& selection, bool direct,
                     const fs::path& root, SetupChanges& changes, std::ostream& err) {
    for (const WorkspaceSetupEnvFileSelection& chosen : selection.envFiles) {
        const auto planned = std::ranges::find(scanned.plan.envFiles, chosen.relativePath,
                                               &WorkspaceSetupEnvFile::relativePath);
        // The selection may come from an earlier preview, so a path it names can be missing from
        // the plan just made. This is tested before `selected`, so an unselected file that is gone
        // stops the setup as well.
        if (planned == scanned.plan.envFiles.end()) {
            err << "quorvel: " << chosen.relativePath
                << " is not an env file of this project any more. Run the preview again; nothing was "
                   "changed.\n";
            return ExitStatus::failure;
        }
        if (!chosen.selected) {
            continue;
        }
        changes.managed.push_back(chosen.relativePath);
        if (!chosen.environments.empty()) {
            changes.environmentsByFile[chosen.relativePath] = chosen.environments;
        }
        if (const int status = addSetupFileChanges(scanned, chosen, *planned, direct, root, changes, err);
            status != ExitStatus::success) {
            return status;
        }
    }
    return ExitStatus::success;
}

// What the vault said of the secrets it took.
struct StoredSetupSecrets {
    // From the ID made for the migration item to the ID of the item in the vault.
    std::map<platform::Uuid, platform::Uuid> stored;
    std::size_t reused = 0;
    // Can be shorter than the count above, since a name is added only when the answer's source ID
    // matches an item that was sent.
    std::vector<std::string> reusedNames;
};

// A folder as a person types it into a shell: plain when it can be.
std::string typedInShell(const std::string& text) {
    // An empty text is not plain, so it comes out as a pair of quotes instead of vanishing from
    // the command line. The cast matters because isalnum is undefined for negative char values,
    // which bytes beyond ASCII can be.
    const bool plain = !text.empty() && std::ranges::all_of(text, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '_' || c == '-';
    });
    if (plain) {
        return text;
    }
    std::string quoted = "'";
    for (const char c : text) {
        // Nothing can be escaped inside single quotes, so a quote closes the string, adds an
        // escaped quote and opens it again: it's becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// What a setup that stopped while storing leaves in the vault, and the ways
// on: the env files still hold every value, so nothing is lost either way.
void reportSecretsLeftStored(const std::string& folder, std::ostream& err) {
    err << "quorvel: Any secrets the setup stored before it stopped stay in the vault folder " << folder
        << ", and the env files still hold their values. Run the setup again to finish it (it keeps what "
           "it stored), or remove them: quorvel list --folder "
        << typedInShell(folder)
        << " shows them with their IDs, and quorvel delete password <ID> or quorvel delete api-key <ID> "
           "removes each.\n";
}

// Sends all items and backups in one request and returns success only when the answer covers every
// item sent. The rewrite relies on that: it looks each ID up with at(), which throws for one that
// is missing.
int storeSetupSecrets(const WorkspaceMigrationPayload& migration, const WorkspaceBridgeConnect& connect,
                      const ClientFacts& facts, StoredSetupSecrets& secrets, std::ostream& err) {
    // A backup is planned only for a file with at least one item, so without items there is
    // nothing to send and the bridge is not asked.
    if (migration.items.empty()) {
        return ExitStatus::success;
    }
    using Call = BridgeClientCall<BridgeRequestType::workspaceMigrate>;
    BridgeRequest draft = draftRequest(facts);
    // Copied before the draft is moved away, since the answer is matched against it.
    const platform::Uuid requestID = draft.id;
    int status = ExitStatus::success;
    auto called = Call::call(connect(), std::move(draft), migration, approvalTimeout);
    // Refused before it started (declined, not allowed), the bridge stored
    // nothing; stopped on its way, or with its answer lost, it keeps what it
    // stored before (it takes nothing back), which the person is told.
    const bool refusedBeforeStoring =
        called && called.value().response.error &&
        (called.value().response.error->code == BridgeErrorCode::notAuthorized ||
         called.value().response.error->code == BridgeErrorCode::policyDenied ||
         called.value().response.error->code == BridgeErrorCode::requiresApproval);
    const auto reply =
        answerOf<BridgeRequestType::workspaceMigrate>(std::move(called), requestID, err, status);
    if (!reply) {
        err << "quorvel: No env file was rewritten.\n";
        if (!refusedBeforeStoring) {
            reportSecretsLeftStored(migration.folder, err);
        }
        return status;
    }
    for (const auto& item : reply->response.payload->items) {
        secrets.stored[item.sourceID] = item.itemID;
        if (item.outcome == WorkspaceMigrationResult::Outcome::reused) {
            ++secrets.reused;
            // The answer carries IDs, so the name for the report comes from the item that was
            // sent.
            const auto source =
                std::ranges::find(migration.items, item.sourceID, &WorkspaceMigrationPayload::Item::id);
            if (source != migration.items.end()) {
                secrets.reusedNames.push_back(source->name);
            }
        }
    }
    // Checks what was sent against what came back, not the counts, so an answer that repeats one
    // item and omits another is caught.
    for (const auto& item : migration.items) {
        if (!secrets.stored.contains(item.id)) {
            err << "quorvel: The vault did not confirm every secret. No env file was rewritten.\n";
            return ExitStatus::failure;
        }
    }
    return ExitStatus::success;
}

// Puts each stored secret's reference in its file in place of the value.
int rewriteSetupFiles(const Scanned& scanned, const std::vector<PlannedWrite>& writes,
                      const std::map<platform::Uuid, platform::Uuid>& stored, const std::string& folder,
                      const fs::path& root, std::size_t& replaced, std::ostream& out, std::ostream& err) {
    // Files are rewritten one after the other, and the first failure ends the loop. Files done
    // before it keep their references, which the vault can already fill, and `replaced` counts
    // just the values of those files.
    for (const PlannedWrite& write : writes) {
        const ScannedFile& file = scanned.files.at(write.relativePath);
        std::vector<std::pair<std::pair<std::size_t, std::size_t>, std::string>> replacements;
        for (std::size_t index = 0; index < write.ranges.size(); ++index) {
            const auto& [range, source] = write.ranges[index];
            // Migration and import each have their own kind type, and the reference is built from
            // the import one.
            const auto kind = write.kinds[index] == WorkspaceMigrationPayload::Kind::password
                                  ? VaultImportPayload::Kind::password
                                  : VaultImportPayload::Kind::apiKey;
            replacements.push_back({range, vaultReference(kind, stored.at(source)) + folderQuery(folder)});
        }
        // The ranges were measured on the scanned text, so all replacements go in together. Done
        // one at a time, putting a 40-byte reference in place of a 10-byte value would shift every
        // later range by 30 bytes.
        const SecretBytes rewritten = withReplacements(file.content.view(), std::move(replacements));
        if (const auto why =
                rewriteImportedFile(root / write.relativePath, file.content.view(), rewritten.view())) {
            err << "quorvel: " << write.relativePath << " was not rewritten: " << *why
                << ". Its secrets are in the vault; its backup is kept there too.\n";
            return ExitStatus::failure;
        }
        replaced += write.ranges.size();
        out << write.relativePath << ": " << write.ranges.size()
            << (write.ranges.size() == 1 ? " value now uses a quorvel:// reference.\n"
                                         : " values now use quorvel:// references.\n");
    }
    return ExitStatus::success;
}

// The managed files from now on: the chosen ones, with the earlier ones
// still present.
std::vector<std::string> setupManagedFiles(const SetupChanges& changes,
                                           const std::optional<WorkspaceConfigFile>& config,
                                           const fs::path& root) {
    std::vector<std::string> files = changes.managed;
    const std::vector<std::string> present = discoverEnvFiles(root);
    if (config) {
        for (const auto& earlier : config->managedEnvFiles) {
            // A file left unselected this time stays managed if the project file listed it and it
            // still exists; an earlier one that has vanished drops out. The first test avoids
            // listing a chosen file twice.
            if (!(std::ranges::find(files, earlier) != files.end()) &&
                (std::ranges::find(present, earlier) != present.end())) {
                files.push_back(earlier);
            }
        }
    }
    // Sorted so that the list does not depend on the order of the selection.
    std::ranges::sort(files);
    return files;
}

// Edits the document it is handed in place, so top-level keys that are not touched here stay as
// they came in. It has no status to return: a failure to write reaches the caller as an exception.
void writeSetupProjectFile(const Scanned& scanned, const SetupChanges& changes,
                           const std::vector<std::string>& agentRules,
                           const std::optional<WorkspaceConfigFile>& config, const std::string& folder,
                           const fs::path& root) {
    writeProjectFile(root, [&](json::Json& document) {
        // A version that is already there is kept, whatever it is.
        if (!document.contains("schemaVersion")) {
            document["schemaVersion"] = 2;
        }
        // The whole entry is replaced, and removed when no rule is left. Rules that must survive
        // have to be in `agentRules` already, which is why applyAgentRules carries over those no
        // setup offers.
        if (!agentRules.empty()) {
            json::Json rules = json::Json::object();
            rules["rules"] = stringArray(agentRules);
            document["agents"] = std::move(rules);
        } else {
            document.erase("agents");
        }
        // Built anew with these two keys, so anything else under "workspace" is dropped.
        json::Json workspace = json::Json::object();
        workspace["name"] = scanned.plan.workspace.name;
        workspace["quorvelFolder"] = folder;
        document["workspace"] = std::move(workspace);
        document["managedEnvFiles"] = stringArray(setupManagedFiles(changes, config, root));
        // Starts from the entries already there, so files this run names no environments for keep
        // theirs and the named ones are overwritten. A value that is not an object is replaced by
        // an empty one.
        json::Json environments =
            document.contains("envFileEnvironments") && document["envFileEnvironments"].is_object()
                ? document["envFileEnvironments"]
                : json::Json::object();
        for (const auto& [file, names] : changes.environmentsByFile) {
            environments[json::JsonString(file.data(), file.size())] = stringArray(names);
        }
        // With no entries to write, the key is left as it is.
        if (!environments.empty()) {
            document["envFileEnvironments"] = std::move(environments);
        }
    });
}

// Runs after the project file is written, so its text describes finished work. The first number
// counts values replaced in the files, reused ones included: with three values of which one was
// stored before, it says 3 moved and then 1 already there.
void reportSetup(const StoredSetupSecrets& secrets, std::size_t replaced, bool rewroteFiles,
                 const std::optional<WorkspaceConfigFile>& config, const std::string& folder,
                 const fs::path& root, std::ostream& out) {
    out << "Moved " << replaced << (replaced == 1 ? " secret" : " secrets") << " into the vault folder "
        << folder << ".\n";
    if (secrets.reused > 0) {
        out << secrets.reused << (secrets.reused == 1 ? " was" : " were")
            << " already in the vault folder and kept the stored value.\n";
        // A first setup that finds its secrets there already follows one
        // that stopped midway (or a person who stored them by hand): the
        // stored values may not be the env files' current ones.
        if (!config && !secrets.reusedNames.empty()) {
            std::string names;
            for (const auto& name : secrets.reusedNames) {
                names += (names.empty() ? "" : ", ") + name;
            }
            out << "Found in " << folder
                << " before this setup, left by an earlier setup of this project that did not finish or "
                   "stored there before: "
                << names << ". Check that their stored values are the ones you want.\n";
        }
    }
    if (rewroteFiles) {
        out << "The env files as they were are kept as backups in the vault; quorvel workspace reset "
               "restores "
               "them.\n";
    }
    out << "Wrote " << workspaceConfigPath(root).string() << ".\n";
}

// Carries out a setup selection against the files as `scanned` read
// them: the vault takes the values and backups first, and only then are
// the files rewritten and the project file written.
int applySetupSelection(const Scanned& scanned, const WorkspaceSetupSelectionPayload& selection,
                        const std::optional<WorkspaceConfigFile>& config, bool direct, const fs::path& root,
                        const WorkspaceHost& host, const WorkspaceBridgeConnect& connect,
                        const ClientFacts& facts, std::ostream& out, std::ostream& err) {
    // Checked here as well as in runSetup, because a selection read from JSON can name a folder of
    // its own that the command line check has not seen.
    const auto folder = cleanFolder(selection.quorvelFolder);
    if (!folder) {
        err << "quorvel: The vault folder must be a path without \".\" or \"..\" pieces or control "
               "characters.\n";
        return ExitStatus::usage;
    }
    SetupChanges changes;
    changes.migration.folder = *folder;
    changes.migration.hostname = host.hostname;
    changes.migration.machineID = host.machineID;
    changes.migration.machineName = host.machineName;
    // All files are planned before the bridge is asked, so one unusable file stops the setup while
    // vault and disk are still unchanged.
    if (const int status = planSetupChanges(scanned, selection, direct, root, changes, err);
        status != ExitStatus::success) {
        return status;
    }
    StoredSetupSecrets secrets;
    if (const int status = storeSetupSecrets(changes.migration, connect, facts, secrets, err);
        status != ExitStatus::success) {
        return status;
    }
    std::size_t replaced = 0;
    // From here on the vault holds the values. A return at this point leaves the agent rules and
    // the project file unwritten.
    if (const int status =
            rewriteSetupFiles(scanned, changes.writes, secrets.stored, *folder, root, replaced, out, err);
        status != ExitStatus::success) {
        return status;
    }
    // A rule file that fails does not end the setup: the env files already hold references by now,
    // so the project file that lists them is still written.
    const AgentRuleOutcome agents = applyAgentRules(scanned.plan, selection, config, root, out, err);
    try {
        writeSetupProjectFile(scanned, changes, agents.rules, config, *folder, root);
    } catch (const std::exception& error) {
        err << "quorvel: The project file could not be written: " << error.what() << "\n";
        return ExitStatus::failure;
    }
    reportSetup(secrets, replaced, !changes.writes.empty(), config, *folder, root, out);
    return agents.failed ? ExitStatus::failure : ExitStatus::success;
}

} // namespace

// Settles what may be done before the scan: whether the project file allows this mode, whether the
// folder can be used and whether the named env files exist. After that it either prints the plan
// or applies a selection. Each early return comes before the first change to vault or disk.
int runSetup(const WorkspaceCommand& command, const fs::path& root, const WorkspaceHost& host,
             const WorkspaceBridgeConnect& connect, const ClientFacts& facts, std::ostream& out,
             std::ostream& err) {
    // Every action other than init is treated as an update.
    const auto mode = command.action == WorkspaceCommand::Action::init
                          ? WorkspaceSetupWizardMode::initWorkspace
                          : WorkspaceSetupWizardMode::update;
    const auto config = readConfig(root);
    // A project file that is there but cannot be used is never written over.
    if (!config && (mode == WorkspaceSetupWizardMode::update || projectFileIsPresent(root))) {
        return reportNoWorkspace(root, err);
    }
    if (command.folder && !cleanFolder(*command.folder)) {
        err << "quorvel: The vault folder must be a path without \".\" or \"..\" pieces or control "
               "characters.\n";
        return ExitStatus::usage;
    }
    if (!command.envFiles.empty()) {
        const std::vector<std::string> present = discoverEnvFiles(root);
        for (const std::string& named : command.envFiles) {
            // Names are compared as discoverEnvFiles spells them. One unknown name ends the
            // command, and the message lists the names that would have matched.
            if (std::ranges::find(present, named) == present.end()) {
                std::string known;
                for (const std::string& file : present) {
                    known += (known.empty() ? "" : ", ") + file;
                }
                err << "quorvel: --env-file " << named << " names no env file of this project; "
                    << (known.empty() ? std::string("it has none.") : "its env files are " + known + ".")
                    << "\n";
                return ExitStatus::failure;
            }
        }
    }
    // The folder was checked above, so cleanFolder gives a value here; without the option the scan
    // is handed none.
    Scanned scanned = scanProject(root, mode, command.folder ? cleanFolder(*command.folder) : std::nullopt,
                                  command.allValues, command.envFiles, command.agents, host.home);
    // Printing the plan ends the command, so nothing is stored or rewritten in this branch.
    if (command.planJSON) {
        // A first setup's secrets that the vault folder holds already (as an
        // init stopped midway leaves them) are told as conflicts: a direct
        // run keeps their stored values. A local preview asks no bridge.
        if (!config && !command.localPreview) {
            markSecretsAlreadyStored(scanned.plan, listVault(connect, facts));
        }
        out << json::dump(scanned.plan.toJson(), json::Style::pretty) << "\n";
        return ExitStatus::success;
    }
    // A direct run applies the plan as proposed: an item already in the
    // vault folder keeps its stored value instead of being refused.
    const bool direct = !command.applyJSON;
    // Begins as the plan's own proposal. A direct run applies it unchanged, while a run with JSON
    // lets readSelection fill it and stops if that fails.
    WorkspaceSetupSelectionPayload selection(scanned.plan, mode);
    if (command.applyJSON && !readSelection(*command.applyJSON, "workspace selection", selection, err)) {
        return ExitStatus::failure;
    }
    return applySetupSelection(scanned, selection, config, direct, root, host, connect, facts, out, err);
}

} // namespace quorvel::cli::workspace
