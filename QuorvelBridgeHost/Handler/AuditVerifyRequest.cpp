#include "QuorvelBridgeHost/Handler/AuditVerifyRequest.hpp"

#include "KeysteadBridge/Audit/BridgeAuditLoggerError.hpp"

#include "KeysteadBridge/Payloads/AccountExportPayloads.hpp"
#include "KeysteadBridge/Protocol/BridgeRequest.hpp"

namespace quorvel {

BridgeRequestOutcome AuditVerifyRequest::handle(std::span<const std::uint8_t> data) const {
    const std::optional<BridgeRequest> request = BridgeCoder::tryDecode<BridgeRequest>(data);
    if (!request) {
        return BridgeRequestOutcome::decodingFailed(std::string(decodingFailureMessage));
    }
    bool valid = false;
    try {
        valid = verify_();
    } catch (...) {
        return BridgeRequestOutcome::failure(
            request->id, BridgeErrorCode::appUnavailable,
            AuditVerifyPayload::failureMessage(describeAuditFailure(std::current_exception())));
    }
    BridgeResponse<AuditVerifyPayload> response;
    response.id = request->id;
    response.payload = AuditVerifyPayload{valid};
    return BridgeRequestOutcome::reply(response);
}

} // namespace quorvel
