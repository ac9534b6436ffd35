#pragma once

#include "KeysteadBridge/Audit/BridgeAuditRecord.hpp"
#include "KeysteadBridge/SSHJIT/SSHJITAuditInfo.hpp"
#include "KeysteadBridge/SSHJIT/SSHJITGrantValues.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// How a finished SSH signing request was decided.
enum class SSHJITTerminalDecision {
    approvedOnce,
    approvedSession,
    approvedByKeyPolicy,
    approvedByAutomation,
    denied,
    cancelled,
    timedOut,
    interrupted
};

// What became of the signature of a finished request.
enum class SSHJITTerminalExecution {
    signatureDelivered,
    deliveryFailed,
    signatureFailed,
    signatureGenerated,
    noSignature
};

// One finished SSH signing request, as the audit trail of its request
// identifier tells it.
struct SSHJITTerminalAttempt {
    platform::Uuid id;
    std::string keyName;
    std::optional<ByteString> publicKeyFingerprint;
    SSHJITDestination destination;
    SSHJITCallerBinding caller;
    std::optional<std::string> observedOperation;
    SSHJITTerminalDecision decision = SSHJITTerminalDecision::interrupted;
    SSHJITTerminalExecution execution = SSHJITTerminalExecution::noSignature;
    std::optional<SSHJITApprovalSource> approvalSource;
    std::optional<SSHJITAuditReasonCode> reasonCode;
    platform::Date completedAt{};
    SSHJITAuditEvent latestEvent = SSHJITAuditEvent::requestCreated;

    // The attempt of the request `requestID` from all its records; none
    // while the request has not ended. Without a cutoff an open request
    // never counts as ended; with one, an open request whose last step
    // came before it does.
    static std::optional<SSHJITTerminalAttempt> make(const platform::Uuid& requestID,
                                                     std::vector<BridgeAuditRecord> records,
                                                     std::optional<platform::Date> cutoff);

    friend bool operator==(const SSHJITTerminalAttempt&, const SSHJITTerminalAttempt&) = default;
};

// The request itself expired, as opposed to a grant.
bool isRequestExpiry(const SSHJITAuditInfo& info) noexcept;

// The finished requests among `records`, latest first.
std::vector<SSHJITTerminalAttempt> sshTerminalHistory(const std::vector<BridgeAuditRecord>& records,
                                                      std::optional<platform::Date> cutoff);

} // namespace quorvel
