#pragma once

#include "QuorvelBridgeHost/Access/AccessCredentialRequests.hpp"
#include "QuorvelBridgeHost/Grants/AgentJITGrantControlRequests.hpp"
#include "QuorvelBridgeHost/Handler/BridgeRequestHandlers.hpp"
#include "QuorvelBridgeHost/List/ListRequests.hpp"
#include "QuorvelBridgeHost/Pairing/TerminalPairingRequests.hpp"
#include "QuorvelBridgeHost/Reads/SecretReadRequests.hpp"
#include "QuorvelBridgeHost/Sessions/SessionRequests.hpp"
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
// Every request addItem, updateItem and deleteItem carry.
void addItemMethodHandlers(BridgeRequestHandlers& handlers, ItemMethodRequests& writes);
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
