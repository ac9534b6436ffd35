#pragma once

#include "KeysteadBridge/RemoteApproval/RemoteJITApproval.hpp"

#include "Platform/Files/Uuid.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace quorvel {

// What the coordinator asks of this computer's remote approval service:
// publish a batch of signed requests for the phone, look once for the
// phone's answer to one, and withdraw one.
class RemoteApprovalMacServicing {
public:
    virtual ~RemoteApprovalMacServicing() = default;

    // Throws RemoteApprovalServiceError (notPaired above all) and the
    // keychain's, transport's and crypto's errors.
    virtual void publishRequest(const std::vector<RemoteJITApprovalRequest>& requests) = 0;
    // None while the phone has not answered. Throws as publishRequest does,
    // `stale` for an answer already taken, `expired` and `invalidRequest`
    // for an answer that may not be taken.
    virtual std::optional<RemoteJITApprovalOutcome> pollDecision(const RemoteJITApprovalRequest& request) = 0;
    // Best effort; never throws.
    virtual void closeRequest(const platform::Uuid& approvalID,
                              std::int64_t expiresAtMilliseconds) noexcept = 0;
};

} // namespace quorvel
