#pragma once

#include "QuorvelBridgeHost/Handler/BridgeRequestOutcome.hpp"

#include "KeysteadWire/Envelope/BridgeRequest.hpp"
#include "KeysteadWire/Records/AccountExportPayloads.hpp"

#include <cstdint>
#include <functional>
#include <string_view>

namespace quorvel {

// auditVerify: whether the audit log's hash chain holds. Answered on the
// calling thread, with no checks beyond the listener's; any caller may ask.
class AuditVerifyRequest {
public:
    // The chain check of the process's audit log (BridgeAuditLogger::
    // verify): valid when it holds, not when an entry breaks it, with the
    // file of cut-off entries set aside if any; throwing when the check
    // cannot be made.
    using Verifier = std::function<AuditVerifyPayload()>;

    explicit AuditVerifyRequest(Verifier verify) : verify_(std::move(verify)) {}

    BridgeRequestOutcome handle(const BridgeRequest& request) const;

private:
    Verifier verify_;
};

} // namespace quorvel
