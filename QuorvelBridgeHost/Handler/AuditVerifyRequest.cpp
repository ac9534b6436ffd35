/*
 * Runs the injected chain check on the calling thread and answers under the request's own id: what
 * the check returns becomes the reply payload, and whatever it throws becomes an appUnavailable
 * failure with a described message.
 */
#include "QuorvelBridgeHost/Handler/AuditVerifyRequest.hpp"

#include "KeysteadBridge/Audit/BridgeAuditLoggerError.hpp"

#include "KeysteadWire/Envelope/BridgeRequest.hpp"
#include "KeysteadWire/Records/AccountExportPayloads.hpp"

namespace quorvel {

BridgeRequestOutcome AuditVerifyRequest::handle(const BridgeRequest& request) const {
    AuditVerifyPayload verification;
    try {
        // A log whose chain is broken does not throw, so it leaves as an ordinary reply.
        verification = verify_();
    } catch (...) {
        return BridgeRequestOutcome::failure(
            request.id, BridgeErrorCode::appUnavailable,
            AuditVerifyPayload::failureMessage(describeAuditFailure(std::current_exception())));
    }
    BridgeResponse<AuditVerifyPayload> response;
    response.id = request.id;
    response.payload = std::move(verification);
    return BridgeRequestOutcome::reply(response);
}

} // namespace quorvel
