#include "QuorvelBridgeHost/Handler/RequestFamilyHandlers.hpp"

#include "KeysteadBridge/Settings/BridgeSettings.hpp"
#include "KeysteadWire/Envelope/BridgeResponseBuilder.hpp"

#include "Platform/XPC/XPCConnection.hpp"

#include <string>
#include <string_view>
#include <utility>

namespace quorvel {

namespace {

using Type = BridgeRequestType;
using Respond = BridgeRequestHandlers::Respond;
using Serve = BridgeRequestHandlers::Serve;

ItemMethodRequests::Done answering(Respond respond) {
    return [respond = std::move(respond)](AccessAnswer answer) {
        respond(BridgeRequestHandlers::outcomeOf(std::move(answer)));
    };
}

Serve by(ItemMethodRequests& writes,
         void (ItemMethodRequests::*entry)(const BridgeCall&, ItemMethodRequests::Done)) {
    return [&writes, entry](const BridgeCall& call, const Respond& respond) {
        (writes.*entry)(call, answering(respond));
    };
}

// A request of addItem handed on whole to `family`, which answers it once.
template <class Family>
ItemMethodRequests::ForwardedHandler handingTo(Family& family) {
    return [&family](const BridgeRequest& request, const std::optional<CallerIdentity>& caller,
                     ItemMethodRequests::Done done) { family.handle(request, caller, std::move(done)); };
}

// A handler of a method that carries one type answers every request that
// method brings.
const BridgeRequestHandlers::Options ownMethod{.answersOtherTypes = true};

std::function<BridgeRequestOutcome()> failedDecoding(std::string_view message) {
    return [message] { return BridgeRequestOutcome::decodingFailed(std::string(message)); };
}

AccessAnswer failure(const BridgeRequest& request, BridgeErrorCode code, std::string message) {
    return {BridgeResponseBuilder::failure(request.id, code, std::move(message)).toJson(), std::nullopt};
}

template <Type Read>
void addRead(BridgeRequestHandlers& handlers, SecretReadRequests& reads) {
    // A read its grant or session covers is answered on the connection's
    // thread: only one that asks a person first takes the hop to a task.
    handlers.beginServe<Read>([&reads](const BridgeCall& call) { return reads.begin(Read, call); },
                              ownMethod);
}

template <Type Control>
void addControl(BridgeRequestHandlers& handlers, AgentJITGrantControlRequests& grants,
                BridgeRequestOutcome (AgentJITGrantControlRequests::*serve)(const BridgeCall&),
                std::string_view invalid) {
    // Answered on the connection's thread: nothing here waits.
    handlers.serve<Control>(
        [&grants, serve](const BridgeCall& call, const Respond& respond) { respond((grants.*serve)(call)); },
        {.answersOtherTypes = true, .undecodable = failedDecoding(invalid)});
}

// These decode their body with the request, and judge the policy after:
// data that is no such request gets their own message.
BridgeRequestHandlers::Options accessOptions(std::string_view invalid) {
    return {.policyFirst = false, .answersOtherTypes = true, .undecodable = failedDecoding(invalid)};
}

} // namespace

void addSessionHandlers(BridgeRequestHandlers& handlers, SessionRequests& sessions) {
    handlers.serveAnswer<Type::unlock>([&sessions](const BridgeCall& call) { return sessions.unlock(call); },
                                       ownMethod);
    handlers.serveAnswer<Type::lock>([&sessions](const BridgeCall& call) { return sessions.lock(call); },
                                     ownMethod);
}

void addSecretReadHandlers(BridgeRequestHandlers& handlers, SecretReadRequests& reads) {
    addRead<Type::getOTP>(handlers, reads);
    addRead<Type::getPassword>(handlers, reads);
    addRead<Type::getAPIKey>(handlers, reads);
    addRead<Type::getCertificate>(handlers, reads);
    addRead<Type::getNote>(handlers, reads);
    addRead<Type::getSSH>(handlers, reads);
}

void addListHandlers(BridgeRequestHandlers& handlers, ListRequests& lists) {
    handlers.beginAnswer<Type::list>([&lists](const BridgeCall& call) { return lists.beginListItems(call); });
    handlers.serveAnswer<Type::workspaceMetadata>(
        [&lists](const BridgeCall& call) { return lists.workspaceMetadata(call); });
    handlers.serveAnswer<Type::chromeAutofillMatches>(
        [&lists](const BridgeCall& call) { return lists.autofillMatches(call); });
    handlers.answerOtherTypes<Type::list>([&lists](const BridgeCall& call, const Respond& respond) {
        respond(BridgeRequestHandlers::outcomeOf(lists.otherType(call)));
    });
}

void addCreateAccessHandler(BridgeRequestHandlers& handlers, AccessCredentialRequests& access,
                            platform::UserDefaults& sharedDefaults) {
    handlers.serveAnswer<Type::createAccess>([&access, &sharedDefaults](const BridgeCall& call) {
        if (!BridgeSettings::isCLIAccessEnabled(sharedDefaults)) {
            return failure(call.request, BridgeErrorCode::policyDenied, "CLI access is disabled");
        }
        if (!call.request.body) {
            return failure(call.request, BridgeErrorCode::invalidRequest, "Missing request body");
        }
        return access.createAccess(call);
    });
}

void addAccessCredentialHandlers(BridgeRequestHandlers& handlers, AccessCredentialRequests& access) {
    handlers.serveAnswer<Type::listAccess>(
        [&access](const BridgeCall& call) { return access.listAccess(call); },
        accessOptions(AccessCredentialRequests::invalidListMessage));
    handlers.serveAnswer<Type::revokeAccess>(
        [&access](const BridgeCall& call) { return access.revokeAccess(call); },
        accessOptions(AccessCredentialRequests::invalidRevokeMessage));
    handlers.serveAnswer<Type::validateAccess>(
        [&access](const BridgeCall& call) { return access.validateAccess(call); },
        accessOptions(AccessCredentialRequests::invalidValidationMessage));
}

void addGrantControlHandlers(BridgeRequestHandlers& handlers, AgentJITGrantControlRequests& grants) {
    using Requests = AgentJITGrantControlRequests;
    addControl<Type::agentJITSnapshot>(handlers, grants, &Requests::snapshot,
                                       Requests::invalidSnapshotMessage);
    addControl<Type::agentJITRevoke>(handlers, grants, &Requests::revoke, Requests::invalidRevocationMessage);
    addControl<Type::agentJITRenew>(handlers, grants, &Requests::renew, Requests::invalidRenewalMessage);
    addControl<Type::agentJITRevokeAll>(handlers, grants, &Requests::revokeAll,
                                        Requests::invalidRevokeAllMessage);
}

void addTerminalPairingHandlers(BridgeRequestHandlers& handlers, TerminalPairingRequests& pairings) {
    // Answered in a response of its own even when it cannot be read, and
    // judged after its body.
    handlers.serveAnswer<Type::terminalPairingComplete>(
        [&pairings](const BridgeCall& call) { return pairings.complete(call); },
        {.policyFirst = false, .answersOtherTypes = true, .undecodable = [] {
             return BridgeRequestHandlers::outcomeOf(TerminalPairingRequests::undecodable());
         }});
}

void addItemMethodHandlers(BridgeRequestHandlers& handlers, ItemMethodRequests& writes) {
    const auto add = by(writes, &ItemMethodRequests::addItem);
    const auto update = by(writes, &ItemMethodRequests::updateItem);
    const auto remove = by(writes, &ItemMethodRequests::deleteItem);

    handlers.serve<Type::addPassword>(add);
    handlers.serve<Type::addAPIKey>(add);
    handlers.serve<Type::addCertificate>(add);
    handlers.serve<Type::addNote>(add);
    handlers.serve<Type::addSSH>(add);
    handlers.serve<Type::ensureVaultFolder>(add);
    handlers.serve<Type::createAccess>(by(writes, &ItemMethodRequests::createAccess));
    serveHandedOn<Type::directCLIPreflight>(handlers, writes, {}, false);
    serveHandedOn<Type::agentJITPreflight>(handlers, writes, {}, false);
    serveHandedOn<Type::vaultImport>(handlers, writes, {}, false);
    serveHandedOn<Type::workspaceMigrate>(handlers, writes, {}, false);
    serveHandedOn<Type::workspaceRestore>(handlers, writes, {}, false);
    serveHandedOn<Type::requestTemporarySecret>(handlers, writes, {}, false);
    serveHandedOn<Type::mcpProxyActivity>(handlers, writes, {}, false);
    handlers.answerOtherTypes<Type::addPassword>(add);

    handlers.serve<Type::updatePassword>(update);
    handlers.serve<Type::updateAPIKey>(update);
    handlers.serve<Type::updateCertificate>(update);
    handlers.serve<Type::updateNote>(update);
    handlers.serve<Type::updateSSH>(update);
    handlers.serve<Type::convertPasswordToAPIKey>(update);
    handlers.answerOtherTypes<Type::updatePassword>(update);

    handlers.serve<Type::deletePassword>(remove);
    handlers.serve<Type::deleteAPIKey>(remove);
    handlers.serve<Type::deleteCertificate>(remove);
    handlers.serve<Type::deleteNote>(remove);
    handlers.serve<Type::deleteSSH>(remove);
    handlers.serve<Type::deleteVaultFolder>(remove);
    handlers.answerOtherTypes<Type::deletePassword>(remove);
}

void addPreflightHandlers(BridgeRequestHandlers& handlers, ItemMethodRequests& writes,
                          AgentJITPreflightRequests& preflights) {
    // The preflight may ask the person, who sees the call's connection; one
    // that live grants cover is answered on the connection's thread, as the
    // reads they cover are, without the wait for the main thread.
    const auto preflight = handingTo(preflights);
    const ItemMethodRequests::AnsweredHere covered =
        [&preflights](const BridgeRequest& request, const std::optional<CallerIdentity>& caller,
                      const ItemMethodRequests::Done& done) {
            return preflights.answerCovered(request, caller, done);
        };
    serveHandedOn<Type::directCLIPreflight>(handlers, writes, preflight, true, covered);
    serveHandedOn<Type::agentJITPreflight>(handlers, writes, preflight, true, covered);
}

void addWorkspaceHandlers(BridgeRequestHandlers& handlers, ItemMethodRequests& writes,
                          WorkspaceVaultRequests& workspaces) {
    const auto workspace = handingTo(workspaces);
    serveHandedOn<Type::vaultImport>(handlers, writes, workspace, false);
    serveHandedOn<Type::workspaceMigrate>(handlers, writes, workspace, false);
    serveHandedOn<Type::workspaceRestore>(handlers, writes, workspace, false);
}

void addTemporarySecretHandler(BridgeRequestHandlers& handlers, ItemMethodRequests& writes,
                               TemporarySecretRequests& temporarySecrets) {
    // The sheet ends when the asking agent goes away: it watches the call's
    // connection.
    serveHandedOn<Type::requestTemporarySecret>(
        handlers, writes,
        [&temporarySecrets](const BridgeRequest& request, const std::optional<CallerIdentity>& caller,
                            ItemMethodRequests::Done done) {
            auto connection = platform::XPCConnection::current();
            temporarySecrets.handle(request, caller, std::move(done),
                                    [connection] { return connection && connection->isInvalidated(); });
        },
        true);
}

void addProxyActivityHandler(BridgeRequestHandlers& handlers, ItemMethodRequests& writes,
                             const MCPProxyActivityRequest& activity) {
    serveHandedOn<Type::mcpProxyActivity>(
        handlers, writes,
        [&activity](const BridgeRequest& request, const std::optional<CallerIdentity>& caller,
                    ItemMethodRequests::Done done) { done(activity.handle(request, caller)); },
        false);
}

} // namespace quorvel
