/*
 * Connects the bridge's request families to the handler registry: each add function registers the
 * request types of one family with a small lambda that calls it. The helpers at the top bridge the
 * two sides, turning a family's AccessAnswer into the outcome that respond takes and building the
 * options that set the order of checks and the answer to undecodable data. The lambdas hold the
 * families by reference, so every family passed in must outlive the handlers. A family either
 * returns its answer or gets a callback, which lets it answer later.
 */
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

// Wraps `respond` as the callback the families expect. The closure owns its copy, so a family may
// keep it and call it after the handler has returned.
ItemMethodRequests::Done answering(Respond respond) {
    return [respond = std::move(respond)](AccessAnswer answer) {
        respond(BridgeRequestHandlers::outcomeOf(std::move(answer)));
    };
}

// Binds one ItemMethodRequests entry point as a handler. The member pointer is kept by value and
// `writes` by reference, so the returned Serve can be copied to many types while all copies work
// on the same object.
Serve by(ItemMethodRequests& writes,
         void (ItemMethodRequests::*entry)(const BridgeCall&, ItemMethodRequests::Done)) {
    return [&writes, entry](const BridgeCall& call, const Respond& respond) {
        (writes.*entry)(call, answering(respond));
    };
}

// A request that comes by addItem, handed whole to `family`, which answers
// it once.
template <class Family>
Serve handingTo(Family& family) {
    // Passes on only the request and the caller, not the whole call; whatever else a family needs,
    // such as the connection, has to reach it another way.
    return [&family](const BridgeCall& call, const Respond& respond) {
        family.handle(call.request, call.caller, answering(respond));
    };
}

// The row of a type addItem carries for another family: behind addItem's
// checks, with the call's connection current where `connection` says.
BridgeRequestHandlers::Options
behindAddItem(ItemMethodRequests& writes,
              ItemMethodRequests::Connection connection = ItemMethodRequests::Connection::notCurrent,
              BridgeAnswerHere here = {}) {
    // The options not named here keep their defaults, so unlike ownMethod these rows do not claim
    // the other types that addItem brings.
    return {.checks = writes.checks(connection), .answerHere = std::move(here)};
}

// A handler of a method that carries one type answers every request that
// method brings.
const BridgeRequestHandlers::Options ownMethod{.answersOtherTypes = true};

// The closure keeps the view, not the text, and builds the string only when called. The message
// must therefore live as long as the handlers do, as a constant does; a view of a temporary string
// would dangle.
std::function<BridgeRequestOutcome()> failedDecoding(std::string_view message) {
    return [message] { return BridgeRequestOutcome::decodingFailed(std::string(message)); };
}

// Builds a failed response under the request's own id, for checks made here before a family is
// called.
AccessAnswer failure(const BridgeRequest& request, BridgeErrorCode code, std::string message) {
    return {BridgeResponseBuilder::failure(request.id, code, std::move(message)).toJson(), std::nullopt};
}

// Passes `Read`, the type registered, and not the type the request names: under ownMethod the
// handler also gets requests of other types, and the method they came by decides what is read.
template <Type Read>
void addRead(BridgeRequestHandlers& handlers, SecretReadRequests& reads) {
    // A read its grant or session covers is answered on the connection's
    // thread: only one that asks a person first takes the hop to a task.
    handlers.beginServe<Read>([&reads](const BridgeCall& call) { return reads.begin(Read, call); },
                              ownMethod);
}

// The template argument picks the request type and `serve` the method that answers it. The
// compiler cannot tell a mismatched pair, since all these methods have the same signature, so
// type, method and message must be matched by hand in each call.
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
    // The message goes out as a transport error and not as a failed response, since no request was
    // decoded whose id could be used.
    return {.policyFirst = false, .answersOtherTypes = true, .undecodable = failedDecoding(invalid)};
}

} // namespace

// All three are computed and answered before the lambda returns. Ping gets only the request's id
// and so ignores its context, while the other two get the whole call.
void addStatusHandlers(BridgeRequestHandlers& handlers, const BridgeStatusRequests& status) {
    handlers.serve<Type::ping>(
        [&status](const BridgeCall& call, const Respond& respond) { respond(status.ping(call.request.id)); },
        ownMethod);
    handlers.serve<Type::status>(
        [&status](const BridgeCall& call, const Respond& respond) { respond(status.status(call)); },
        ownMethod);
    handlers.serve<Type::auditVerify>(
        [&status](const BridgeCall& call, const Respond& respond) { respond(status.auditVerify(call)); },
        ownMethod);
}

void addMCPMethodHandlers(BridgeRequestHandlers& handlers, MCPMethodRequests& methods) {
    // Registered by method and not by request type: the family gets the raw data, which may be
    // absent, together with the reply object, and does its own decoding and answering. `method` is
    // captured by value because the loop variable ends with each pass.
    for (const auto method : MCPMethodRequests::methods) {
        handlers.serveMethod(method, [&methods, method](const std::optional<platform::SecretBytes>& data,
                                                        const std::optional<CallerIdentity>& caller,
                                                        const platform::XPCReply& reply) {
            return methods.serve(method, data, caller, reply);
        });
    }
    // Tells the family which connection has ended by its identifier alone, so the family can match
    // it only against identifiers it noted earlier.
    handlers.onConnectionEnded(
        [&methods](std::uint64_t connectionIdentifier) { methods.connectionEnded(connectionIdentifier); });
}

// Both lambdas return their answer instead of calling `respond`, so unlock and lock have it ready
// when they return.
void addSessionHandlers(BridgeRequestHandlers& handlers, SessionRequests& sessions) {
    handlers.serveAnswer<Type::unlock>([&sessions](const BridgeCall& call) { return sessions.unlock(call); },
                                       ownMethod);
    handlers.serveAnswer<Type::lock>([&sessions](const BridgeCall& call) { return sessions.lock(call); },
                                     ownMethod);
}

// A new kind of secret needs its own line here; the shared begin tells the kinds apart by the type
// it is given.
void addSecretReadHandlers(BridgeRequestHandlers& handlers, SecretReadRequests& reads) {
    addRead<Type::getOTP>(handlers, reads);
    addRead<Type::getPassword>(handlers, reads);
    addRead<Type::getAPIKey>(handlers, reads);
    addRead<Type::getCertificate>(handlers, reads);
    addRead<Type::getNote>(handlers, reads);
    addRead<Type::getSSH>(handlers, reads);
}

void addListHandlers(BridgeRequestHandlers& handlers, ListRequests& lists) {
    // Only list uses the begin form, as the secret reads do; the other two lookups return their
    // finished answer.
    handlers.beginAnswer<Type::list>([&lists](const BridgeCall& call) { return lists.beginListItems(call); });
    handlers.serveAnswer<Type::workspaceMetadata>(
        [&lists](const BridgeCall& call) { return lists.workspaceMetadata(call); });
    handlers.serveAnswer<Type::chromeAutofillMatches>(
        [&lists](const BridgeCall& call) { return lists.autofillMatches(call); });
    // Takes what list's method brings under a type without a handler of its own. `otherType`
    // returns an answer, which has to be turned into an outcome before `respond` can take it.
    handlers.answerOtherTypes<Type::list>([&lists](const BridgeCall& call, const Respond& respond) {
        respond(BridgeRequestHandlers::outcomeOf(lists.otherType(call)));
    });
}

void addCreateAccessHandler(BridgeRequestHandlers& handlers, AccessCredentialRequests& access,
                            platform::UserDefaults& sharedDefaults) {
    // addItemMethodHandlers registers this type as well, there through ItemMethodRequests; this
    // handler calls the credential family directly and so makes its own checks first.
    handlers.serveAnswer<Type::createAccess>([&access, &sharedDefaults](const BridgeCall& call) {
        // The switch is read on each call, so a change applies to the next request. It comes
        // before the body check: with access off and no body, the caller gets policyDenied and not
        // invalidRequest.
        if (!BridgeSettings::isCLIAccessEnabled(sharedDefaults)) {
            return failure(call.request, BridgeErrorCode::policyDenied, "CLI access is disabled");
        }
        if (!call.request.body) {
            return failure(call.request, BridgeErrorCode::invalidRequest, "Missing request body");
        }
        return access.createAccess(call);
    });
}

// The three rows differ only in the method called and the message for undecodable data, and each
// message has to stay with its own type.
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
             // This is an ordinary answer passed through outcomeOf, where failedDecoding would
             // give a transport error. It takes no request, as there is none to take an id from.
             return BridgeRequestHandlers::outcomeOf(TerminalPairingRequests::undecodable());
         }});
}

void addItemMethodHandlers(BridgeRequestHandlers& handlers, ItemMethodRequests& writes) {
    // Each of these is built once and copied into every row below, so all types of a group enter
    // ItemMethodRequests by the same method, which has to tell them apart by the request.
    const auto add = by(writes, &ItemMethodRequests::addItem);
    const auto update = by(writes, &ItemMethodRequests::updateItem);
    const auto remove = by(writes, &ItemMethodRequests::deleteItem);

    handlers.serve<Type::addPassword>(add);
    handlers.serve<Type::addAPIKey>(add);
    handlers.serve<Type::addCertificate>(add);
    handlers.serve<Type::addNote>(add);
    handlers.serve<Type::addSSH>(add);
    handlers.serve<Type::ensureVaultFolder>(add);
    // Has an entry point of its own, although it is registered among the types that go to addItem.
    handlers.serve<Type::createAccess>(by(writes, &ItemMethodRequests::createAccess));
    // addPassword stands for the whole group here: the other types that its method brings go to
    // addItem too, instead of being left without a handler. The update and delete groups end in
    // the same way.
    handlers.answerOtherTypes<Type::addPassword>(add);

    handlers.serve<Type::updatePassword>(update);
    handlers.serve<Type::updateAPIKey>(update);
    handlers.serve<Type::updateCertificate>(update);
    handlers.serve<Type::updateNote>(update);
    handlers.serve<Type::updateSSH>(update);
    // A conversion changes an item that exists, so it goes with the updates and not with the
    // additions.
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
    // Takes the same request, caller and callback as the full handler and hands back
    // answerCovered's result, which the caller of this function receives.
    const BridgeAnswerHere covered = [&preflights](const BridgeCall& call, const Respond& respond) {
        return preflights.answerCovered(call.request, call.caller, answering(respond));
    };
    // One set of options serves both preflight types, so they cannot drift apart in their checks
    // or in when they are answered early.
    const auto options = behindAddItem(writes, ItemMethodRequests::Connection::current, covered);
    handlers.serve<Type::directCLIPreflight>(preflight, options);
    handlers.serve<Type::agentJITPreflight>(preflight, options);
}

void addWorkspaceHandlers(BridgeRequestHandlers& handlers, ItemMethodRequests& writes,
                          WorkspaceVaultRequests& workspaces) {
    // One handler serves all three types, so WorkspaceVaultRequests has to tell them apart by the
    // request. The options leave the connection not current, unlike those of the preflights.
    const auto workspace = handingTo(workspaces);
    handlers.serve<Type::vaultImport>(workspace, behindAddItem(writes));
    handlers.serve<Type::workspaceMigrate>(workspace, behindAddItem(writes));
    handlers.serve<Type::workspaceRestore>(workspace, behindAddItem(writes));
}

void addTemporarySecretHandler(BridgeRequestHandlers& handlers, ItemMethodRequests& writes,
                               TemporarySecretRequests& temporarySecrets) {
    // The sheet ends when the asking agent goes away: it watches the call's
    // connection.
    handlers.serve<Type::requestTemporarySecret>(
        [&temporarySecrets](const BridgeCall& call, const Respond& respond) {
            // Read now, while the call's connection is current on this thread; the predicate may
            // run later and elsewhere. It holds a shared pointer, so the connection object stays
            // valid as long as the predicate does. Without a connection it returns false, which
            // counts as a caller that is still there.
            auto connection = platform::XPCConnection::current();
            temporarySecrets.handle(call.request, call.caller, answering(respond),
                                    [connection] { return connection && connection->isInvalidated(); });
        },
        behindAddItem(writes, ItemMethodRequests::Connection::current));
}

void addProxyActivityHandler(BridgeRequestHandlers& handlers, ItemMethodRequests& writes,
                             const MCPProxyActivityRequest& activity) {
    handlers.serve<Type::mcpProxyActivity>(
        [&activity](const BridgeCall& call, const Respond& respond) {
            // `handle` returns its answer instead of taking a callback, so handingTo does not fit
            // and the answer is converted here.
            respond(BridgeRequestHandlers::outcomeOf(activity.handle(call.request, call.caller)));
        },
        behindAddItem(writes));
}

} // namespace quorvel
