/*
 * Adds or removes one name-and-reference pair in a project file's envBindings and answers with one
 * line of text and an exit status. The decoded config supplies only the schema version; the edit
 * runs on the JSON document inside the writeProjectFile callback, which rebuilds the array from
 * the entries it keeps. The callback notes in `changed` whether a removal found its pair, and the
 * message after the write depends on it.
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

int runEnvBinding(const WorkspaceCommand& command, const fs::path& root, std::ostream& out,
                  std::ostream& err) {
    const auto config = readConfig(root);
    if (!config) {
        return reportNoWorkspace(root, err);
    }
    bool changed = false;
    try {
        writeProjectFile(root, [&](json::Json& document) {
            json::Json bindings = json::Json::array();
            // A missing envBindings, or one that is not an array, counts as empty. The array is
            // set again in either case, even when a removal matches nothing.
            if (document.contains("envBindings") && document["envBindings"].is_array()) {
                bindings = document["envBindings"];
            }
            json::Json kept = json::Json::array();
            const auto same = [&](const json::Json& binding, bool byNameOnly) {
                // The shape checks come before the lookups, so an entry that is no object or lacks
                // a name matches nothing and is kept as it stands.
                return binding.is_object() && binding.contains("name") && binding["name"] == command.name &&
                       (byNameOnly ||
                        (binding.contains("reference") && binding["reference"] == command.reference));
            };
            const bool add = command.action == WorkspaceCommand::Action::envAdd;
            // Schema 1 holds one binding per name; schema 2 may bind a name
            // once per environment, so a new pair is appended.
            const bool onePerName = config->schemaVersion == 1;
            for (const auto& binding : bindings) {
                // A removal drops exact pairs only. Adding A=r3 to A=r1, B=r2 gives B=r2, A=r3
                // under schema 1, but A=r1, B=r2, A=r3 under schema 2. Adding a pair already there
                // drops the old entry first, so it moves to the end instead of appearing twice;
                // the order counts, because the guard command exports the first binding of a name.
                if (same(binding, add && onePerName) || (add && same(binding, false))) {
                    changed = changed || !add;
                    continue;
                }
                kept.push_back(binding);
            }
            if (add) {
                json::Json binding = json::Json::object();
                binding["name"] = command.name;
                binding["reference"] = command.reference;
                kept.push_back(std::move(binding));
                changed = true;
            }
            document["envBindings"] = std::move(kept);
        });
    } catch (const std::exception& error) {
        err << "quorvel: The project file could not be written: " << error.what() << "\n";
        return ExitStatus::failure;
    }
    if (command.action == WorkspaceCommand::Action::envAdd) {
        out << "Added workspace env binding " << command.name << ".\n";
        return ExitStatus::success;
    }
    // Nothing to remove is what the caller asked for: the app's binding sheet
    // retries a removal whose answer it lost and reads this line as done.
    if (!changed) {
        out << "No workspace env binding " << command.name << " matches that reference.\n";
        return ExitStatus::success;
    }
    out << "Removed workspace env binding " << command.name << ".\n";
    return ExitStatus::success;
}

} // namespace quorvel::cli::workspace
