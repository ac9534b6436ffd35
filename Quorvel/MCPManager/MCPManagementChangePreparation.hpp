#pragma once

#include "Quorvel/MCPManager/MCPHTTPEnrollmentChange.hpp"
#include "Quorvel/MCPManager/MCPManagerSources.hpp"
#include "Quorvel/MCPManager/MCPManagerStdioGrants.hpp"

#include "QuorvelBridgeHost/MCPManagement/MCPManagementOperationStore.hpp"

#include "KeysteadBridge/MCP/Management/MCPManagementOperation.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quorvel {

// Turns a management request of the portal or the command-line tool into
// the change the user confirms: its text, a check that nothing changed
// since, and the step that makes it. Nothing is written while preparing;
// every write goes through a planned file change that holds the bytes it
// was planned against.
class MCPManagementChangePreparation {
public:
    struct Options {
        const MCPManagerSources* sources = nullptr;
        std::function<bool()> accessEnabled{};
        std::function<bool()> unlocked{};
        MCPHTTPAuthoritySender authority{};
        // Through the running proxy where it runs.
        std::function<void(const platform::Uuid&)> revokeGrant{};
        std::function<void(const MCPHTTPAssociationBinding&)> revokeBinding{};
        // The stdio proxy's grants; none: such a grant is never found.
        MCPManagerAgentGrants agentGrants{};
        // The install's command-line tool, which records stdio catalogs.
        std::filesystem::path commandLineTool{};
        std::function<platform::Date()> now{};
        std::string searchPath{};
        // Whether an AI client is installed on this computer; none: none is.
        std::function<bool(MCPClientConfigSource)> clientInstalled{};
    };

    static constexpr std::string_view grantRevokedMessage = "Grant revoked.";
    static constexpr std::string_view stdioGrantRevokedMessage = "STDIO grant revoked.";
    static constexpr std::string_view catalogRecordedMessage = "Catalog recorded.";
    static constexpr std::string_view managedEntryRemovedMessage =
        "Managed client entry and its authority removed.";

    explicit MCPManagementChangePreparation(Options options);

    // Throws MCPManagementError or the error of a file or planning step.
    MCPPreparedManagementChange prepare(const MCPManagementOperationRequest& request) const;

    // A protection change followed by recording the server's catalog when
    // it has none yet, or told why that cannot happen.
    MCPPreparedManagementChange addingAutomaticCatalog(MCPPreparedManagementChange change,
                                                       const MCPServerDefinition& definition,
                                                       bool declarationChanged) const;

private:
    MCPPreparedManagementChange revoke(const MCPManagementOperationRequest& request) const;
    MCPPreparedManagementChange catalog(const MCPServerDefinition& definition,
                                        const std::filesystem::path& root, std::string workspaceBytes) const;
    MCPPreparedManagementChange enrollHTTP(const MCPManagementOperationRequest& request,
                                           const MCPServerDefinition& definition) const;
    MCPPreparedManagementChange unwrap(const MCPManagementOperationRequest& request,
                                       const MCPServerDefinition& definition,
                                       std::string workspaceBytes) const;
    MCPPreparedManagementChange wrap(const MCPManagementOperationRequest& request,
                                     const MCPServerDefinition& definition, std::string workspaceBytes) const;
    // The scanned client entries that stand for the declared server.
    std::vector<MCPClientServerFinding> entriesOf(const MCPServerDefinition& definition) const;

    Options options_;
};

} // namespace quorvel
