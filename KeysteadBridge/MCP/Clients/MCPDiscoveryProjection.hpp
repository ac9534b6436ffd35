#pragma once

#include "KeysteadBridge/MCP/Common/MCPClientConfigTypes.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPUpstreamModel.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {

// One discovered client entry for the app's MCP manager.
struct MCPDiscoveredServer {
    std::string id;
    std::string findingID;
    std::string displayName;
    std::optional<std::string> workspaceID;
    std::optional<std::string> workspacePath;
    MCPClientConfigSource client = MCPClientConfigSource::codex;
    MCPClientConfigScope scope = MCPClientConfigScope::userGlobal;
    MCPClientConfigPrecedence precedence = MCPClientConfigPrecedence::conditional;
    std::string commandLabel;
    std::string transportLabel;
    std::string configPathLabel;
    bool canConfigure = false;
    std::optional<std::string> configurationHint;
    std::vector<std::string> reusableSourceServerIDs;
    bool isDisabled = false;
    bool canEnrollHTTP = false;
    std::optional<std::string> unsupportedActionReason;
    friend bool operator==(const MCPDiscoveredServer&, const MCPDiscoveredServer&) = default;
};

// Whether an HTTP enrolment is offered for a finding, and why not. Only
// entries of a loopback HTTP server are ever offered one.
std::pair<bool, std::optional<std::string>>
mcpHTTPEnrollmentNotes(const MCPClientServerFinding& finding,
                       const std::vector<MCPClientServerFinding>& findings);

class MCPDiscoveryProjection {
public:
    static std::vector<MCPDiscoveredServer>
    discoveredServers(const std::vector<MCPClientServerFinding>& findings,
                      const std::vector<MCPServerIdentity>& declaredIdentities,
                      const std::vector<std::filesystem::path>& managedFolders,
                      const std::filesystem::path& home, const std::vector<MCPServerDefinition>& definitions,
                      const std::vector<MCPServerIdentity>& blockedIdentities);
    static std::optional<MCPDiscoveredServer>
    discoveredServer(const MCPClientServerFinding& finding, const std::filesystem::path& home,
                     const std::vector<MCPServerIdentity>& declaredIdentities,
                     const std::set<std::string>& managedPaths,
                     const std::vector<MCPServerIdentity>& blockedIdentities,
                     const std::vector<MCPServerDefinition>& definitions,
                     const std::vector<MCPClientServerFinding>& findings);
    static std::optional<MCPClientServerFinding>
    matchingLaunchFinding(const MCPClientServerFinding& finding,
                          const std::vector<MCPClientServerFinding>& findings,
                          const std::filesystem::path& home);
    static std::optional<std::filesystem::path> workspaceFolderURL(const std::optional<std::string>& label,
                                                                   const std::filesystem::path& home);

    // The upstream declaration a proxy launch can be set up from without
    // manual input.
    static std::optional<MCPUpstreamConfig>
    context7Preset(const MCPClientServerFinding& finding, const std::vector<MCPClientServerFinding>& findings,
                   const std::filesystem::path& home);
    // Throws MCPManagementError(invalidRequest) or MCPUpstreamValidationError.
    static MCPUpstreamConfig reusedSetup(const MCPServerDefinition& definition,
                                         const MCPClientServerFinding& finding,
                                         const std::filesystem::path& targetFolder,
                                         const std::filesystem::path& home);
    static std::optional<std::string>
    presetDeclarationIssues(const MCPClientServerFinding& finding,
                            const std::vector<MCPClientServerFinding>& findings,
                            const std::filesystem::path& home);
};

} // namespace quorvel
