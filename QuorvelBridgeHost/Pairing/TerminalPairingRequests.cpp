/*
 * Carries a terminal pairing from the typed code to a live session. A request is decoded, judged
 * by policy and handed to the decisions; on a match the pairing is saved, a session is created, an
 * audit record is appended and the token goes back in the answer. That order matters, because the
 * session step takes back the saved pairing when it yields no session. Refusals come back as
 * failure documents under the request's own identifier, or under a random one when the request is
 * of another kind or cannot be decoded.
 */
#include "QuorvelBridgeHost/Pairing/TerminalPairingRequests.hpp"

#include "KeysteadBridge/RequestPolicy/BridgeRequestPolicy.hpp"
#include "KeysteadBridge/Settings/BridgeSettings.hpp"
#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Envelope/BridgeResponseBuilder.hpp"

#include <chrono>
#include <cmath>
#include <exception>

namespace quorvel {

namespace {

AccessAnswer failure(const platform::Uuid& id, BridgeErrorCode code, std::string_view message,
                     std::optional<platform::Uuid> pairingRequestID = std::nullopt) {
    return {BridgeResponseBuilder::failure(id, code, std::string(message), pairingRequestID).toJson(),
            std::nullopt};
}

} // namespace

AccessAnswer TerminalPairingRequests::undecodable() {
    // A request that cannot be read has no identifier of its own to answer
    // under.
    return failure(platform::Uuid::random(), BridgeErrorCode::invalidRequest, invalidRequestMessage);
}

// The context is copied, but the dependencies are references, so the decisions and the store must
// outlive this object.
TerminalPairingRequests::TerminalPairingRequests(const BridgeHandlerContext& context,
                                                 Dependencies dependencies)
    : context_(context), dependencies_(std::move(dependencies)) {}

AccessAnswer TerminalPairingRequests::complete(const BridgeCall& call) {
    const BridgeRequest* const request = &call.request;
    std::optional<TerminalPairingCompletionRequest> completion;
    // A request of another type, or one without a body, leaves `completion` empty and is answered
    // like a body that fails to decode.
    if (request->type == BridgeRequestType::terminalPairingComplete && request->body) {
        completion = BridgeCoder::tryDecode<TerminalPairingCompletionRequest>(request->body->span());
    }
    if (!completion) {
        return undecodable();
    }
    // Policy comes after decoding, in step with `policyFirst = false` at registration. A refusal
    // here returns before the code is looked at, so it costs no attempt.
    if (auto refusal = BridgeRequestPolicy::validate(*request)) {
        return failure(request->id, refusal->code, refusal->message);
    }
    const auto& caller = call.caller;
    auto& decisions = dependencies_.decisions;
    const auto& pairingRequestID = completion->pairingRequestID;

    const double ttl = BridgeSettings::cliSessionTTL(context_.sharedDefaults);
    // Rounded down, so a setting of 90.7 seconds gives the pairing 90. The same whole number is
    // reported in the payload.
    const auto wholeSeconds = static_cast<std::int64_t>(std::floor(ttl));
    // One reading of the clock serves both the pairing decision and the audit timestamp.
    const platform::Date now = context_.clock.now();
    const auto result = decisions.completePairing(*completion, caller, now, wholeSeconds);
    // Leaves before any cancelPairingDisplay, since the pending pairing can still be completed
    // with a second code.
    if (result.kind == TerminalPairingCompletionResult::Case::retryRemaining) {
        return failure(request->id, BridgeErrorCode::requiresPairing, retryMessage, pairingRequestID);
    }
    // The test for an empty pairing guards the dereference below, as `kind` and `pairing` are
    // separate fields.
    if (result.kind == TerminalPairingCompletionResult::Case::invalid || !result.pairing) {
        decisions.cancelPairingDisplay(pairingRequestID);
        return failure(request->id, BridgeErrorCode::policyDenied, invalidPairingMessage);
    }

    const auto& pairing = *result.pairing;
    try {
        dependencies_.pairingStore.save(pairing);
    } catch (const std::exception&) {
        decisions.cancelPairingDisplay(pairingRequestID);
        return failure(request->id, BridgeErrorCode::appUnavailable, "Failed to save terminal pairing.");
    }
    BridgeSessionManager::SessionDetails details;
    details.workingDirectory = pairing.workspaceRoot;
    details.origin = context_.callers.sessionOrigin(*request, caller);
    details.approvedBy = "paired-human";
    const auto session = context_.sessions.createSessionIfPossible(
        request->context.sessionScope, BridgeSettings::cliSessionTTL(context_.sharedDefaults), details);
    if (!session) {
        // A pairing without its session would vouch for a terminal that
        // was told the pairing failed.
        try {
            dependencies_.pairingStore.remove(pairing.id);
        } catch (const std::exception&) {
        }
        decisions.cancelPairingDisplay(pairingRequestID);
        return failure(request->id, BridgeErrorCode::appUnavailable, "Session creation failed.");
    }
    decisions.cancelPairingDisplay(pairingRequestID);

    // Only a completed pairing reaches this record; the refusals above return without one.
    BridgeAuditRecord record;
    record.command = BridgeRequestType::terminalPairingComplete;
    record.itemId = pairing.id.uppercaseString();
    record.approvedBy = "paired-human";
    record.timestamp = now;
    record.caller = caller;
    record.requestedCommand = request->context.requestedCommand;
    record.terminalPairingID = pairing.id;
    record.workspaceContext = request->context.workspaceContext;
    appendAuditRecord(context_.audit, record, false, context_.auditFailureOutput);

    TerminalPairingSessionPayload payload{pairing.id, session->expiresAt(), wholeSeconds,
                                          session->sessionToken()};
    return {BridgeResponseBuilder::success(request->id, std::move(payload), session->sessionToken(),
                                           session->expiresAt())
                .toJson(),
            std::nullopt};
}

// The handler captures `pairings` by reference, so that object must outlive the calls made through
// `handlers`.
void addTerminalPairingHandlers(BridgeRequestHandlers& handlers, TerminalPairingRequests& pairings) {
    // Answered in a response of its own even when it cannot be read, and
    // judged after its body.
    handlers.serveAnswer<BridgeRequestType::terminalPairingComplete>(
        [&pairings](const BridgeCall& call) { return pairings.complete(call); },
        {.policyFirst = false, .answersOtherTypes = true, .undecodable = [] {
             return BridgeRequestHandlers::outcomeOf(TerminalPairingRequests::undecodable());
         }});
}

} // namespace quorvel
