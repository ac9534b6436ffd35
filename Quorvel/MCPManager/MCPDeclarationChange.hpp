#pragma once

#include "QuorvelBridgeHost/MCPManagement/MCPManagementOperationStore.hpp"

#include "KeysteadBridge/MCP/Management/MCPManagementOperation.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPUpstreamModel.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The four changes of a workspace's own declaration of an upstream: a new
// server typed in (declare), its launch or endpoint (configure), its tool
// lists (policy) and a vault credential bound or unbound (credential). Each
// rewrites the project file as one planned change against its bytes as
// read, and says in one template what changes; no value of an environment,
// header or vault item is shown.
class MCPDeclarationChange {
public:
    static constexpr std::string_view updatedMessage = "Workspace MCP declaration updated.";

    struct Workspace {
        std::filesystem::path root;
        std::filesystem::path file;
        std::string bytes;
        std::vector<MCPServerDefinition> definitions;
    };

    // The AI clients' entries a declare may start from, and the other
    // workspaces' declarations it may copy.
    struct ClientEntries {
        std::vector<MCPClientServerFinding> findings;
        // Every known workspace's declarations.
        std::vector<MCPServerDefinition> definitions;
        std::filesystem::path home;
        // The clients' files scanned again for these declarations.
        std::function<std::vector<MCPClientServerFinding>(const std::vector<MCPServerDefinition>&)> scan;
    };

    static constexpr std::string_view repairedMessagePrefix = "Workspace setup repaired. Existing ";

    // `definition`: the declared server the request names, or none for a
    // declare. `entries`: needed by a declare that names a client entry.
    // Throws MCPManagementError or the JSON reader's and the workspace
    // store's errors.
    static MCPPreparedManagementChange prepare(const MCPManagementOperationRequest& request,
                                               const MCPServerDefinition* definition,
                                               const Workspace& workspace,
                                               const std::vector<MCPCredentialOption>& credentialOptions,
                                               const ClientEntries* entries = nullptr);
    // A workspace that does not load only because a server is declared more
    // than once, names differing in case or capture time alone: the first
    // declaration stays, the others go. Throws
    // MCPManagementError(duplicateServerNames) when no such repair fits the
    // client entry the request names.
    static MCPPreparedManagementChange prepareDuplicateRepair(const MCPManagementOperationRequest& request,
                                                              const Workspace& workspace,
                                                              const ClientEntries& entries);
    // What a declaration adopted from a client entry's own launch says.
    static std::string discoveryNote(const MCPClientServerFinding& entry);

    // The project file with `upstream` in place of the declaration of its
    // name (or added), written as the workspace's files are: pretty, sorted
    // keys, "/" as is; `raiseSchema` marks a file with an HTTP upstream as
    // schema 3. Throws MCPManagementError(invalidRequest) for a file that
    // is no JSON object, or the JSON reader's error.
    static std::string rewrittenWorkspace(std::string_view bytes, const MCPUpstreamConfig& upstream,
                                          bool raiseSchema);
    // One line per tool whose decision changes, in tool order:
    // "tool: Allow → Deny".
    static std::vector<std::string> policyChangeSummary(const MCPUpstreamToolPolicy& before,
                                                        const MCPUpstreamToolPolicy& after);
    // The reference a credential option is bound by; none when its id does
    // not end in a UUID.
    static std::optional<std::string> vaultReference(const MCPCredentialOption& option);
    // The names as environment tags, joined by ", "; "Default environment"
    // when none remain.
    static std::string environmentSelectionLabel(const std::vector<std::string>& environments);
};

} // namespace quorvel
