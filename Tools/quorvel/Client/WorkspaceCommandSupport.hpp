#pragma once

#include "QuorvelCLI/Commands.hpp"
#include "QuorvelCLI/ImportScan.hpp"
#include "QuorvelCLI/WorkspaceCommands.hpp"

#include "KeysteadWorkspace/ProjectFile/WorkspaceConfigFile.hpp"

#include "KeysteadTerms/Vault/VaultItemKind.hpp"
#include "KeysteadWire/Records/BridgeListPayload.hpp"
#include "KeysteadWire/Records/WorkspaceMigrationPayload.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// What the workspace commands' families share: the project's files as a
// scan reads them, the project file's reads and writes, the vault's list
// and the selections the app writes. Each family (setup, reset, env
// bindings, sync) has a file of its own.
namespace quorvel::cli::workspace {

namespace fs = std::filesystem;
namespace json = platform::json;
using platform::SecretBytes;
using Action = WorkspaceSetupSecretAction;

inline constexpr std::string_view workspaceReferenceScheme = "quorvel://";
// A selection the app writes is a few kilobytes per env file.
inline constexpr std::size_t selectionSizeLimit = std::size_t{16} << 20;

struct ScannedFile {
    std::string relativePath;
    platform::SecretBytes content;
    std::vector<ImportCandidate> candidates;
};

struct Scanned {
    WorkspaceSetupPlanPayload plan;
    std::map<std::string, ScannedFile> files;
};

// The vault's kind an import category names: its words are the kind's.
const VaultItemKind& importCategoryKind(VaultImportCategory category);
bool hasControlCharacter(std::string_view text);
// A vault folder path as typed: pieces trimmed, empty ones dropped; none
// when a piece is "." or ".." or anything holds a control character.
std::optional<std::string> cleanFolder(std::string_view path);
// The env files of a project: regular files named ".env" or ".env.*" in
// the root itself, examples and samples left out; links are not followed.
std::vector<std::string> discoverEnvFiles(const std::filesystem::path& root);
std::string folderQuery(std::string_view folder);
std::optional<WorkspaceConfigFile> readConfig(const std::filesystem::path& root);
// The project file when it is there, a workspace or not: a command that
// writes it must not take a file it cannot read for none.
bool projectFileIsPresent(const std::filesystem::path& root);
// Why a command needing the workspace stops: the reason the project file
// cannot be used.
int reportNoWorkspace(const std::filesystem::path& root, std::ostream& err);
WorkspaceSetupReference existingReference(const std::string& file, const std::string& name,
                                          std::string_view value);
// The project's env files and agent rules as a setup's plan, with what
// the scan read of each file.
Scanned scanProject(const std::filesystem::path& root, WorkspaceSetupWizardMode mode,
                    const std::optional<std::string>& folder, bool allValues,
                    const std::vector<std::string>& onlyEnvFiles = {},
                    const std::vector<std::string>& agents = {}, const std::filesystem::path& home = {});

// The project file with the workspace's folder and env files set, every
// other key kept; written in one atomic step, never through a link.
void writeProjectFile(const std::filesystem::path& root,
                      const std::function<void(platform::json::Json&)>& change);
platform::json::Json stringArray(const std::vector<std::string>& values);
BridgeRequest draftRequest(const ClientFacts& facts);

struct PlannedWrite {
    std::string relativePath;
    std::vector<std::pair<std::pair<std::size_t, std::size_t>, platform::Uuid>> ranges;
    std::vector<WorkspaceMigrationPayload::Kind> kinds;
};

// The selection file the app wrote, read into `selection`; false, with
// the message, when it cannot be read or is not a `what`.
template <typename Selection>
bool readSelection(const std::string& path, std::string_view what, Selection& selection, std::ostream& err) {
    std::error_code error;
    const auto bytes = platform::files::readRegularFile(path, selectionSizeLimit, error);
    if (!bytes) {
        err << "quorvel: The selection " << path << " could not be read.\n";
        return false;
    }
    try {
        selection = Selection::decode(*bytes);
    } catch (const std::exception&) {
        err << "quorvel: The selection " << path << " is not a " << what << ".\n";
        return false;
    }
    return true;
}

// A file of the project that a setup may write: every folder on its way an
// ordinary folder of the project, never a link that would lead the write
// elsewhere.
bool staysInProject(const std::filesystem::path& root, const std::filesystem::path& relative);
// The vault's passwords and API keys, or none when the bridge cannot be
// asked: the rows then say they were not verified instead of guessing.
std::optional<BridgeListPayload> listVault(const WorkspaceBridgeConnect& connect, const ClientFacts& facts);
void markSecretsAlreadyStored(WorkspaceSetupPlanPayload& plan, const std::optional<BridgeListPayload>& vault);

// The families, each run in the project's root.
int runSetup(const WorkspaceCommand& command, const std::filesystem::path& root, const WorkspaceHost& host,
             const WorkspaceBridgeConnect& connect, const ClientFacts& facts, std::ostream& out,
             std::ostream& err);
int runReset(const WorkspaceCommand& command, const std::filesystem::path& root, const WorkspaceHost& host,
             const WorkspaceBridgeConnect& connect, const ClientFacts& facts, std::ostream& out,
             std::ostream& err);
int runEnvBinding(const WorkspaceCommand& command, const std::filesystem::path& root, std::ostream& out,
                  std::ostream& err);
int runSync(const WorkspaceCommand& command, const std::filesystem::path& root, const WorkspaceHost& host,
            const WorkspaceBridgeConnect& connect, const ClientFacts& facts, std::ostream& out,
            std::ostream& err);

} // namespace quorvel::cli::workspace
