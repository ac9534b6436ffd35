#pragma once

#include "QuorvelBridgeHost/MCPManagement/MCPManagementOperationStore.hpp"

#include "KeysteadBridge/MCP/Management/MCPManagementOperation.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPUpstreamModel.hpp"

#include <filesystem>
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

    // `definition`: the declared server the request names, or none for a
    // declare. Throws MCPManagementError or the JSON reader's and the
    // workspace store's errors.
    static MCPPreparedManagementChange prepare(const MCPManagementOperationRequest& request,
                                               const MCPServerDefinition* definition,
                                               const Workspace& workspace,
                                               const std::vector<MCPCredentialOption>& credentialOptions);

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
