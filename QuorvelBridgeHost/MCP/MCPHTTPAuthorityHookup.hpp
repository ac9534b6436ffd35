#pragma once

#include "QuorvelBridgeHost/Audit/BridgeAuditRecording.hpp"
#include "QuorvelBridgeHost/MCP/MCPHTTPAuthority.hpp"

#include "KeysteadBridge/Approval/BridgeApproving.hpp"
#include "KeysteadBridge/Audit/BridgeAuditRecord.hpp"

#include "KeysteadData/Vault/VaultRepositoryProviding.hpp"

#include "Platform/Keychain/Keychain.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::platform {
class UserDefaults;
}

namespace quorvel {

// What the bridge's request handler builds its MCP HTTP authority from.
struct MCPHTTPAuthoritySources {
    // Holds the authority's record.
    platform::Keychain* keychain = nullptr;
    // Where the record's lock file lives: a folder only this user can
    // change, shared by every bridge of the user.
    std::filesystem::path lockFolder{};
    // Asks the user to admit a client; none: every admission is refused.
    BridgeApproving* approver = nullptr;
    // The MCP switch's settings; none: the shared settings.
    platform::UserDefaults* mcpDefaults = nullptr;
    // None: the server definitions of the workspace files.
    MCPHTTPAuthority::DefinitionLookup definition{};
    // The vault the credential headers resolve in, read on the main
    // thread of `mainExecutor`, which it belongs to.
    VaultRepositoryProviding* repository = nullptr;
    platform::MainExecutor* mainExecutor = nullptr;
    // None: the vault resolver over `repository`; without a repository
    // credential headers cannot be resolved and only upstreams without them
    // are admitted.
    MCPHTTPAuthority::ItemResolver items{};
    MCPHTTPAuthority::SecretReader secret{};
    // None: the system clock.
    std::function<platform::Date()> clock{};
};

namespace MCPHTTPAuthorityHookup {

// Puts one admission to the user through `approver`, naming the client, the
// server, its workspace, the tool, the endpoint and the credentials, and
// the client's program where the proxy found it; true only for an approval
// the agent preflight policy accepts, given while the client still waits.
bool approveAdmission(BridgeApproving* approver, const MCPServerDefinition& definition,
                      const MCPHTTPPrincipal& principal, const std::string& tool,
                      const std::vector<MCPHTTPResolvedItem>& items, const MCPHTTPAdmissionAsker& asker = {});

// The rows an admission question names the client's program by.
std::vector<std::pair<std::string, std::string>> clientRows(const MCPHTTPAuthorityCommand::Client& client);

// The audit record of one admitted grant.
BridgeAuditRecord admissionRecord(const MCPHTTPGrantSummary& grant, platform::Date now);

// Item resolution and secret reads while no vault resolver is connected:
// an upstream without credential headers needs none, anything else is
// `unavailable`.
std::vector<MCPHTTPResolvedItem> unresolvedItems(const std::vector<MCPUpstreamCredentialHeader>& headers);
std::string unavailableSecret(const MCPHTTPResolvedItem& item);

// The authority with its hooks: admissions are approved through the
// sources' approver and recorded in `auditLog` (lifecycle events forced to
// disk).
std::unique_ptr<MCPHTTPAuthority> make(const MCPHTTPAuthoritySources& sources,
                                       platform::UserDefaults& sharedDefaults,
                                       BridgeAuditRecording& auditLog);

} // namespace MCPHTTPAuthorityHookup

} // namespace quorvel
