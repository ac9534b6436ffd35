/*
 * Collects what the MCP manager shows from four places: folder lists in the user defaults, project
 * files, AI client configuration files and the vault. Folders become governing roots first; the
 * roots lead to server declarations, and declarations and roots together drive the client scan.
 * Credential options take a second path, from the vault, and are matched to workspaces by the
 * vault folder a project file names. The one piece of state is the options given at construction,
 * where a null defaults or vault pointer gives empty results instead of an error. The static
 * helpers produce the ids, paths and labels by which these sources are matched.
 */
#include "Quorvel/MCPManager/MCPManagerSources.hpp"

#include "KeysteadWorkspace/KnownRoots/WorkspaceKnownRoots.hpp"

#include "KeysteadBridge/Backups/VaultBackupService.hpp"
#include "KeysteadBridge/MCP/Clients/MCPHTTPClientConfiguration.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPWorkspaceStore.hpp"
#include "KeysteadData/Vault/VaultMetadataStore.hpp"
#include "KeysteadData/Vault/VaultRepository.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <algorithm>
#include <set>
#include <system_error>

namespace quorvel {

namespace fs = std::filesystem;
namespace json = platform::json;

namespace {

// Climbs from the folder towards the filesystem root and stops at the first directory holding the
// configuration file, so the nearest one wins: with files in both /a and /a/b, the folder /a/b/c
// gives /a/b. Links are not resolved here; workspaceRoots does that with the result.
std::optional<fs::path> governingRoot(const fs::path& folder) {
    std::error_code error;
    // Normalised first because parent_path only cuts the last component: /a/b/../c would otherwise
    // climb through /a/b/.. as if it were a folder of its own. An empty path ends the loop, which
    // covers an empty input and a relative path that has run out of parents.
    for (fs::path candidate = fs::path(folder).lexically_normal(); !candidate.empty();
         candidate = candidate.parent_path()) {
        // With the error_code overload a directory that cannot be examined counts as having no
        // file, and the climb goes on instead of throwing.
        if (fs::is_regular_file(candidate / std::string(MCPWorkspaceStore::configFolder) /
                                    std::string(MCPWorkspaceStore::configFileName),
                                error)) {
            return candidate;
        }
        // The filesystem root is its own parent, so without this test an absolute path with no
        // configuration file would loop for ever.
        if (candidate == candidate.parent_path()) {
            break;
        }
    }
    return std::nullopt;
}

// An item belongs to a workspace whose vault folder is the item's folder or
// one of its ancestors.
bool folderBelongs(const std::optional<std::string>& itemFolder, const std::string& workspaceFolder) {
    // Both sides go through the same normalisation, so two spellings of one folder compare equal.
    const auto item = VaultRepository::normalizedFolderPath(itemFolder);
    const auto workspace = VaultRepository::normalizedFolderPath(workspaceFolder);
    // An empty path must not match: two empty ones would be equal, and an item without a folder
    // would then belong to a workspace.
    if (!item || !workspace || item->empty() || workspace->empty()) {
        return false;
    }
    // The added slash keeps the match on whole components: "work" covers "work/api" but not
    // "workshop".
    return *item == *workspace || item->starts_with(*workspace + "/");
}

// Copies the fields the three record types share; the label comes from the caller because notes
// call it title and the others name. The workspace ids stay unset here, and credentialOptions
// fills them in later.
template <class Record>
MCPCredentialOption optionOf(const Record& record, std::string_view type, std::string label) {
    MCPCredentialOption option;
    // The type is part of the id, so items of different kinds stay distinct even with equal UUIDs.
    option.id = std::string(type) + ":" + record.id().uppercaseString();
    option.label = std::move(label);
    option.type = std::string(type);
    option.folderPath = record.common.folderPath;
    option.environments = record.common.environments;
    return option;
}

struct VaultKinds {
    std::vector<APIKeyMetadata> keys;
    std::vector<PasswordMetadata> passwords;
    std::vector<SecureNoteMetadata> notes;
};

// The notes a workspace setup keeps of the env files it rewrote, and their
// manifest: a backup holds the file's original plaintext whole, which is no
// credential to bind to a server.
bool isBackupNote(std::string_view type, std::string_view title) {
    // The type is tested first: an API key or password whose name happens to start with one of
    // these prefixes is still offered.
    return type == "note" && (title.starts_with(VaultBackupService::backupNotePrefix) ||
                              title.starts_with(VaultBackupService::baseManifestNoteName));
}

// Each kind's CLI-enabled items as options, API keys first, then passwords,
// then notes; `load` decides what a failing kind does.
template <class Load>
std::vector<std::pair<std::string, MCPCredentialOption>> vaultOptions(VaultMetadataStoring& vault,
                                                                      Load&& load) {
    // The lower-case UUID travels beside the option because the option's own id has a type prefix
    // and upper-case letters, and could not serve as the key of credentialOptionIndex.
    std::vector<std::pair<std::string, MCPCredentialOption>> options;
    const auto add = [&](const auto& records, std::string_view type, auto label) {
        for (const auto& record : records) {
            if (record.common.isCliEnabled && !isBackupNote(type, label(record))) {
                options.emplace_back(record.id().lowercaseString(), optionOf(record, type, label(record)));
            }
        }
    };
    // Each kind is loaded through its own call of `load`, so a loader that swallows a failure
    // loses that kind alone, while one that lets it through ends the whole collection.
    add(load([&] { return vault.loadAPIKeys(); }), "api-key", [](const auto& item) { return item.name; });
    add(load([&] { return vault.loadPasswords(); }), "password", [](const auto& item) { return item.name; });
    add(load([&] { return vault.loadNotes(); }), "note", [](const auto& item) { return item.title; });
    return options;
}

} // namespace

MCPManagerSources::MCPManagerSources(Options options) : options_(std::move(options)) {}

std::vector<fs::path> MCPManagerSources::workspaceRoots() const {
    std::vector<std::string> folders;
    if (options_.defaults != nullptr) {
        // Pinned folders go in first and known ones after them; this order carries through to the
        // roots and so to the order of the declarations.
        folders =
            decodeWorkspacePathList(options_.defaults->value<std::string>(pinnedRootsKey).value_or("[]"));
        for (std::string& known : loadKnownWorkspaceRoots(*options_.defaults)) {
            folders.push_back(std::move(known));
        }
    }
    std::vector<fs::path> roots;
    std::set<std::string> seen;
    for (const std::string& folder : folders) {
        const auto root = governingRoot(folder);
        if (!root) {
            continue;
        }
        // Duplicates are judged after resolving, so /p/a and /p/b under one project /p, or a link
        // to it, give a single root. The set only answers whether a root was seen; the vector
        // keeps the order of first appearance.
        const fs::path resolved = MCPWorkspaceStore::resolvedRoot(*root);
        if (seen.insert(resolved.string()).second) {
            roots.push_back(resolved);
        }
    }
    return roots;
}

std::vector<MCPServerDefinition> MCPManagerSources::declaredDefinitions() const {
    return declaredDefinitions(workspaceRoots());
}

std::vector<MCPServerDefinition>
MCPManagerSources::declaredDefinitions(const std::vector<fs::path>& roots) const {
    std::vector<MCPServerDefinition> definitions;
    for (const fs::path& root : roots) {
        // The try sits inside the loop so that one bad project file does not cost the other roots
        // their declarations.
        try {
            for (MCPServerDefinition& definition : MCPWorkspaceStore::loadDefinitions(root)) {
                definitions.push_back(std::move(definition));
            }
        } catch (const std::exception&) {
            // A project file that does not load declares nothing here; the
            // workspace's own screens say why.
        }
    }
    return definitions;
}

// Reduces a declaration to what the client scanner compares entries with. A missing command
// becomes the empty text, while the endpoint stays optional.
MCPDeclaredLocalServer MCPManagerSources::declaredLocalServer(const MCPServerDefinition& definition) {
    const MCPUpstreamConfig& upstream = definition.upstream;
    MCPDeclaredLocalServer server;
    server.name = definition.identity.upstreamName;
    server.command = upstream.command.value_or("");
    server.arguments = upstream.args;
    server.workspaceRoot = standardizedPath(definition.identity.workspacePath);
    const auto& policy = upstream.tools;
    // A denied tool does not count even when another list names it. With allow {read}, approve
    // {write} and deny {read}, write still gives an advertised catalog; denying both, or leaving
    // both lists empty, gives none.
    const auto permitted = [&](const std::string& tool) {
        return std::find(policy.deny.begin(), policy.deny.end(), tool) == policy.deny.end();
    };
    server.hasAdvertisedCatalog = std::any_of(policy.allow.begin(), policy.allow.end(), permitted) ||
                                  std::any_of(policy.approve.begin(), policy.approve.end(), permitted);
    // Both conditions are needed: a local process that declares even one environment value does
    // not qualify.
    server.canRecordCatalog = upstream.isLocalProcess() && upstream.env.empty();
    server.endpoint = upstream.url;
    // Built from the server id, so it depends on the declaration's identity and not on its command
    // or URL.
    server.protectedEndpoint = std::string(MCPHTTPClientConfiguration::proxyEndpointPrefix) +
                               MCPWorkspaceStore::serverID(definition.identity);
    return server;
}

// Definitions and roots are separate arguments, so a caller can read the roots once and use the
// same set for both. User-global locations come before project ones in the single list that is
// scanned.
std::vector<MCPClientServerFinding>
MCPManagerSources::scanClientConfigs(const std::vector<MCPServerDefinition>& definitions,
                                     const std::vector<fs::path>& roots) const {
    std::vector<MCPDeclaredLocalServer> declared;
    declared.reserve(definitions.size());
    for (const MCPServerDefinition& definition : definitions) {
        declared.push_back(declaredLocalServer(definition));
    }
    std::vector<MCPClientConfigLocation> locations =
        MCPClientConfigScanner::userGlobalLocations(options_.home);
    for (MCPClientConfigLocation& location : MCPClientConfigScanner::projectLocations(roots, options_.home)) {
        locations.push_back(std::move(location));
    }
    const MCPClientConfigScanner scanner(options_.isCommandLineTool);
    return scanner.scan(declared, locations, true);
}

std::map<std::string, MCPCredentialOption> MCPManagerSources::credentialOptionIndex() const {
    std::map<std::string, MCPCredentialOption> index;
    if (options_.vault == nullptr) {
        return index;
    }
    // The explicit return type is what lets the empty braces below mean an empty list of whichever
    // record type the failed load would have given.
    const auto forgiving = [](auto load) -> decltype(load()) {
        try {
            return load();
        } catch (const std::exception&) {
            return {};
        }
    };
    for (auto& [key, option] : vaultOptions(*options_.vault, forgiving)) {
        // emplace keeps the entry already there, so if an API key and a note shared a UUID, the
        // API key would stay, being listed first.
        index.emplace(key, std::move(option));
    }
    return index;
}

std::vector<MCPCredentialOption> MCPManagerSources::credentialOptions() const {
    std::vector<std::pair<std::string, std::string>> workspaces;
    // Identities are gathered once before the vault loop, so the project files are not read again
    // for each item. Roots that name no vault folder drop out here.
    for (const fs::path& root : workspaceRoots()) {
        if (auto identity = workspaceFolderIdentity(root)) {
            workspaces.push_back(std::move(*identity));
        }
    }
    std::vector<MCPCredentialOption> options;
    if (options_.vault == nullptr) {
        return options;
    }
    // This loader adds no handling, so a failing kind throws out of the function and no partial
    // list is returned.
    for (auto& entry : vaultOptions(*options_.vault, [](auto load) { return load(); })) {
        MCPCredentialOption& option = entry.second;
        std::vector<std::string> ids;
        // An item can belong to several workspaces: one in "work/api" matches workspaces on "work"
        // and on "work/api".
        for (const auto& [id, folder] : workspaces) {
            if (folderBelongs(option.folderPath, folder)) {
                ids.push_back(id);
            }
        }
        // Sorting makes the ids independent of the order in which folders were pinned.
        std::sort(ids.begin(), ids.end());
        option.workspaceIDs = std::move(ids);
        options.push_back(std::move(option));
    }
    return options;
}

// Hashes the text exactly as given, so "/p" and "/p/" have different ids; callers that want equal
// ids must pass equal spellings.
std::string MCPManagerSources::workspaceID(std::string_view path) {
    return sha256Hex(path);
}

std::optional<std::pair<std::string, std::string>>
MCPManagerSources::workspaceFolderIdentity(const fs::path& root) {
    try {
        // The file is read once, so the check and the parse below see the same content. The
        // definitions call is made only for its exceptions: a file whose declarations do not load
        // gives no identity even if its workspace part is readable.
        const std::string bytes = MCPWorkspaceStore::readFile(MCPWorkspaceStore::workspaceFileURL(root));
        (void)MCPWorkspaceStore::definitions(bytes, root);
        const json::Json document = json::parse(bytes);
        if (!document.is_object() || !document.contains("workspace") || !document["workspace"].is_object()) {
            return std::nullopt;
        }
        const json::Json& workspace = document["workspace"];
        if (!workspace.contains("quorvelFolder") || !workspace["quorvelFolder"].is_string()) {
            return std::nullopt;
        }
        return std::pair{workspaceID(root.string()), workspace["quorvelFolder"].get<std::string>()};
    } catch (const std::exception&) {
        // An unreadable file, invalid JSON and invalid declarations all end like a project that
        // names no folder; the caller skips the root.
        return std::nullopt;
    }
}

std::vector<MCPCredentialBindingRow>
MCPManagerSources::environmentBindingRows(const std::map<std::string, std::string>& environment) {
    std::vector<MCPCredentialBindingRow> rows;
    // The map's order gives rows sorted by variable name.
    for (const auto& [name, value] : environment) {
        rows.push_back({name, value, "env"});
    }
    return rows;
}

std::optional<std::string> MCPManagerSources::expandedWorkspaceLabel(const std::optional<std::string>& label,
                                                                     const fs::path& home) {
    // No label and the label "~" stay distinct: the first gives no value, the second an empty
    // text.
    if (!label) {
        return std::nullopt;
    }
    if (*label == "~") {
        return std::string();
    }
    // The tail keeps its own slash, so with the home folder /home/u the label "~/work" becomes
    // /home/u/work.
    if (label->starts_with("~")) {
        return standardizedPath(home.string()) + label->substr(1);
    }
    return standardizedPath(*label);
}

bool MCPManagerSources::findingMatches(const MCPClientServerFinding& finding,
                                       const MCPServerDefinition& definition, const fs::path& home) {
    // An entry that names its declared upstream is matched by that name, because the client file
    // may list it under another one.
    const std::string& name =
        finding.declaredUpstreamName ? *finding.declaredUpstreamName : finding.serverName;
    if (name != definition.upstream.name) {
        return false;
    }
    // The path tells apart servers of the same name in different workspaces. A finding without a
    // label never matches.
    const auto path = expandedWorkspaceLabel(finding.workspacePathLabel, home);
    return path && *path == definition.identity.workspacePath;
}

} // namespace quorvel
