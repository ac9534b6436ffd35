#pragma once

#include "Quorvel/MCPManager/MCPManagerSources.hpp"

#include "KeysteadBridge/MCP/Activity/MCPActivityRecords.hpp"
#include "KeysteadBridge/MCP/Clients/MCPClientInstallation.hpp"
#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "KeysteadBridge/MCP/Management/MCPRegistrySnapshot.hpp"

#include "Platform/Files/Date.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// Why the catalog of a declared server cannot be recorded now, from the
// client entries that launch it directly (their environment values count)
// and the file system; none when it can.
std::optional<MCPManagementError>
mcpCatalogReadinessError(const MCPServerDefinition& definition,
                         const std::vector<MCPClientServerFinding>& findings,
                         const std::filesystem::path& home, std::string_view searchPath);

// The portal's main document, built afresh from the workspaces, the AI
// clients' files, the vault's item list and the activity on every call.
class MCPRegistrySnapshotBuilder {
public:
    struct Options {
        const MCPManagerSources* sources = nullptr;
        std::function<MCPActivityPage(const MCPActivityQuery&)> activity{};
        std::function<platform::Date()> now{};
        MCPClientInstallation::Probe installation{};
        // The app's PATH; empty when it has none.
        std::string searchPath{};
    };

    explicit MCPRegistrySnapshotBuilder(Options options);

    // Throws only when the revision cannot be encoded.
    MCPRegistrySnapshot build() const;

    static std::optional<MCPCredentialBindingView>
    credentialBindingView(const MCPCredentialBindingRow& row,
                          const std::map<std::string, MCPCredentialOption>& options);

private:
    // The problem a skipped client file is listed with.
    static MCPRegistryDiagnosticCode diagnosticCode(const MCPClientServerFinding& finding);
    // One declared server as the portal shows it.
    MCPServerSnapshot serverSnapshot(const MCPServerDefinition& definition,
                                     const std::vector<MCPClientServerFinding>& findings,
                                     const std::vector<MCPActivityRecord>& records,
                                     const std::map<std::string, MCPCredentialOption>& options,
                                     platform::Date now) const;
    // The server's bound credentials, each named by its vault item.
    static void addCredentialBindings(MCPServerSnapshot& server, const MCPUpstreamConfig& upstream,
                                      const std::map<std::string, MCPCredentialOption>& options);

    Options options_;
};

} // namespace quorvel
