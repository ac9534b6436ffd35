#pragma once

#include "KeysteadBridge/MCP/Clients/MCPClientConfigScanner.hpp"
#include "KeysteadBridge/MCP/Common/MCPClientConfigTypes.hpp"
#include "KeysteadBridge/MCP/Management/MCPManagementOperation.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPUpstreamModel.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {

class VaultMetadataStoring;

namespace platform {
class UserDefaults;
}

// One variable or header of an upstream that may name a vault item.
struct MCPCredentialBindingRow {
    std::string name;
    std::string value;
    std::string kind; // "env" or "header"
};

// What the app's MCP manager reads of the app: the workspace roots it looks
// at, their declared servers, the AI clients' files scanned for them and
// the vault items offered as credentials. Nothing is cached: each call reads
// the defaults, the project files, the client files and the vault again.
class MCPManagerSources {
public:
    static constexpr std::string_view pinnedRootsKey = "workspacePinnedRoots";

    struct Options {
        // The app's standard defaults, where the pinned and known roots live.
        platform::UserDefaults* defaults = nullptr;
        // None: no vault items are offered.
        VaultMetadataStoring* vault = nullptr;
        std::filesystem::path home{};
        // Whether a command names this install's command-line tool.
        MCPClientConfigScanner::ProxyCommandCheck isCommandLineTool{};
    };

    explicit MCPManagerSources(Options options);

    const std::filesystem::path& home() const noexcept { return options_.home; }

    // The roots governing the pinned, then the known folders: each folder's
    // nearest ancestor (or itself) holding .quorvel/workspace.json, links
    // resolved, standardised, each once.
    std::vector<std::filesystem::path> workspaceRoots() const;
    // Every root's declarations in root order; a root whose file does not
    // load gives none.
    std::vector<MCPServerDefinition> declaredDefinitions() const;
    std::vector<MCPServerDefinition>
    declaredDefinitions(const std::vector<std::filesystem::path>& roots) const;
    std::vector<MCPClientServerFinding>
    scanClientConfigs(const std::vector<MCPServerDefinition>& definitions,
                      const std::vector<std::filesystem::path>& roots) const;

    // CLI-enabled API keys, passwords and notes keyed by their lower-case
    // UUID, without workspaces; a kind that does not load adds nothing.
    std::map<std::string, MCPCredentialOption> credentialOptionIndex() const;
    // The same items with the workspaces they belong to; throws the first
    // load failure.
    std::vector<MCPCredentialOption> credentialOptions() const;

    static MCPDeclaredLocalServer declaredLocalServer(const MCPServerDefinition& definition);
    // The lower-case SHA-256 of the path's UTF-8 bytes.
    static std::string workspaceID(std::string_view path);
    // (workspace id, vault folder) of a root whose project file loads and
    // names a folder.
    static std::optional<std::pair<std::string, std::string>>
    workspaceFolderIdentity(const std::filesystem::path& root);
    static std::vector<MCPCredentialBindingRow>
    environmentBindingRows(const std::map<std::string, std::string>& environment);
    // A client entry's workspace label as the path it names: "~" alone
    // names no workspace (the empty text), "~/x" the home folder's x.
    static std::optional<std::string> expandedWorkspaceLabel(const std::optional<std::string>& label,
                                                             const std::filesystem::path& home);
    // Whether a client entry stands for the declared server.
    static bool findingMatches(const MCPClientServerFinding& finding, const MCPServerDefinition& definition,
                               const std::filesystem::path& home);

private:
    Options options_;
};

} // namespace quorvel
