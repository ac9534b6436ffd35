#pragma once

#include "QuorvelBridgeHost/Access/AccessCredentialRequests.hpp"
#include "QuorvelBridgeHost/Grants/AgentJITGrantControlRequests.hpp"
#include "QuorvelBridgeHost/Handler/BridgeRequestHandlers.hpp"
#include "QuorvelBridgeHost/List/ListRequests.hpp"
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
// the requests of other types that its methods bring. The families must
// outlive the handlers.
namespace quorvel {

// unlock and lock.
void addSessionHandlers(BridgeRequestHandlers& handlers, SessionRequests& sessions);
// The six secret reads.
void addSecretReadHandlers(BridgeRequestHandlers& handlers, SecretReadRequests& reads);
// The list selector's list, workspace metadata and autofill matches.
void addListHandlers(BridgeRequestHandlers& handlers, ListRequests& lists);
// Every request addItem, updateItem and deleteItem carry; those addItem
// hands on to another family answer that they are not served until that
// family's handlers take their place.
void addItemMethodHandlers(BridgeRequestHandlers& handlers, ItemMethodRequests& writes);
// The requests of `Type`, which addItem carries, handed on whole to
// `handler` after the checks every request of addItem passes, with the
// call's connection current where `withConnection` says; `here` tried
// first where the call arrived.
template <BridgeRequestType Type>
void serveHandedOn(BridgeRequestHandlers& handlers, ItemMethodRequests& writes,
                   ItemMethodRequests::ForwardedHandler handler, bool withConnection,
                   ItemMethodRequests::AnsweredHere here = {}) {
    handlers.handOn<Type>([&writes, handler = std::move(handler), withConnection, here = std::move(here)](
                              const BridgeCall& call, const BridgeRequestHandlers::Respond& respond) {
        writes.handOn(
            call,
            [respond](AccessAnswer answer) { respond(BridgeRequestHandlers::outcomeOf(std::move(answer))); },
            handler, withConnection, here);
    });
}
// Of the requests addItem hands on: the two preflights, the vault import
// and workspace requests, the temporary secrets and the MCP proxy's
// activity.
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
