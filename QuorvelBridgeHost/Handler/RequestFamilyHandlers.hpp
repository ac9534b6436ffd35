#pragma once

#include "QuorvelBridgeHost/Access/AccessCredentialRequests.hpp"
#include "QuorvelBridgeHost/Grants/AgentJITGrantControlRequests.hpp"
#include "QuorvelBridgeHost/Handler/BridgeRequestHandlers.hpp"
#include "QuorvelBridgeHost/Handler/BridgeStatusRequests.hpp"
#include "QuorvelBridgeHost/List/ListRequests.hpp"
#include "QuorvelBridgeHost/MCP/MCPMethodRequests.hpp"
#include "QuorvelBridgeHost/MCP/MCPProxyActivityRequest.hpp"
#include "QuorvelBridgeHost/Pairing/TerminalPairingRequests.hpp"
#include "QuorvelBridgeHost/Preflight/AgentJITPreflightRequests.hpp"
#include "QuorvelBridgeHost/Reads/SecretReadRequests.hpp"
#include "QuorvelBridgeHost/Sessions/SessionRequests.hpp"
#include "QuorvelBridgeHost/TemporarySecrets/TemporarySecretRequests.hpp"
#include "QuorvelBridgeHost/Workspace/WorkspaceVaultRequests.hpp"
#include "QuorvelBridgeHost/Writes/ItemMethodRequests.hpp"

#include "Platform/UserDefaults/UserDefaults.hpp"

// The handlers each request family adds for the types it serves, and for
// the requests of other types that its methods bring: a composition root
// registers the families it has, one call each, and hands the filled
// registry to the dispatcher. The families must outlive the handlers.
namespace quorvel {

// ping, status and auditVerify, which every bridge answers.
void addStatusHandlers(BridgeRequestHandlers& handlers, const BridgeStatusRequests& status);
// The MCP methods, which carry no request.
void addMCPMethodHandlers(BridgeRequestHandlers& handlers, MCPMethodRequests& methods);

// unlock and lock.
void addSessionHandlers(BridgeRequestHandlers& handlers, SessionRequests& sessions);
// The six secret reads.
void addSecretReadHandlers(BridgeRequestHandlers& handlers, SecretReadRequests& reads);
// The list selector's list, workspace metadata and autofill matches.
void addListHandlers(BridgeRequestHandlers& handlers, ListRequests& lists);
// The requests addItem, updateItem and deleteItem carry for the item
// writes, and createAccess; addItem's other requests are their families'.
void addItemMethodHandlers(BridgeRequestHandlers& handlers, ItemMethodRequests& writes);
// The families whose requests come by addItem, behind the checks every
// request of addItem passes: the two preflights, the vault import and
// workspace requests, the temporary secrets and the MCP proxy's activity.
void addPreflightHandlers(BridgeRequestHandlers& handlers, ItemMethodRequests& writes,
                          AgentJITPreflightRequests& preflights);
void addWorkspaceHandlers(BridgeRequestHandlers& handlers, ItemMethodRequests& writes,
                          WorkspaceVaultRequests& workspaces);
void addTemporarySecretHandler(BridgeRequestHandlers& handlers, ItemMethodRequests& writes,
                               TemporarySecretRequests& temporarySecrets);
void addProxyActivityHandler(BridgeRequestHandlers& handlers, ItemMethodRequests& writes,
                             const MCPProxyActivityRequest& activity);
// Of the requests addItem carries, only createAccess: a bridge without the
// item writes, whose settings are `sharedDefaults`.
void addCreateAccessHandler(BridgeRequestHandlers& handlers, AccessCredentialRequests& access,
                            platform::UserDefaults& sharedDefaults);
// The listing, revocation and validation of access credentials.
void addAccessCredentialHandlers(BridgeRequestHandlers& handlers, AccessCredentialRequests& access);
// The agent and SSH grant controls.
void addGrantControlHandlers(BridgeRequestHandlers& handlers, AgentJITGrantControlRequests& grants);
// The completion of a terminal pairing.
void addTerminalPairingHandlers(BridgeRequestHandlers& handlers, TerminalPairingRequests& pairings);

} // namespace quorvel
