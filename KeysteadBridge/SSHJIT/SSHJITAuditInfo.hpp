#pragma once

#include "KeysteadBridge/SSHJIT/SSHJITGrantValues.hpp"
#include "KeysteadWire/Coding/BridgeCoder.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// The wire text of each case below is its name.
// clang-format off
#define QUORVEL_SSH_JIT_AUDIT_EVENTS(X)                                                                       \
    X(requestCreated) X(requestRejected) X(decisionAccepted) X(requestEnded) X(approvedOnce) X(grantIssued)   \
    X(grantReused) X(signatureGenerated) X(signatureFailed) X(responseDelivered) X(responseDeliveryFailed)    \
    X(grantShortened) X(grantEnded) X(denied) X(revoked) X(expired)

#define QUORVEL_SSH_JIT_AUTHORIZATION_BASES(X)                                                                \
    X(promptedApproval) X(sshJITReuse) X(legacySSHSession) X(keyPolicy) X(automation)

#define QUORVEL_SSH_JIT_AUDIT_REASON_CODES(X)                                                                 \
    X(userDenied) X(requestInactive) X(authorizationInvalidated) X(approvalQueueFull) X(passphraseCancelled)  \
    X(signingFailed) X(socketWriteFailed) X(automationPolicyDenied) X(automationCredentialInvalid)            \
    X(grantInvalidated) X(settingShortened) X(explicitRevoke) X(appLock) X(pairingChanged)                   \
    X(remoteApprovalDisabled) X(callerExited) X(keyPolicyChanged) X(runtimeInvalidated) X(expired)           \
    X(agentConnectivityProbe) X(backgroundIDEGitProbe)
// clang-format on

#define QUORVEL_SSH_JIT_ENUM_CASE(name) name,

// The step in the life of an SSH signing request or grant that an audit
// record describes.
enum class SSHJITAuditEvent { QUORVEL_SSH_JIT_AUDIT_EVENTS(QUORVEL_SSH_JIT_ENUM_CASE) };
// On what ground a signature was allowed.
enum class SSHJITAuthorizationBasis { QUORVEL_SSH_JIT_AUTHORIZATION_BASES(QUORVEL_SSH_JIT_ENUM_CASE) };
// Why a request was refused or a grant ended or changed.
enum class SSHJITAuditReasonCode { QUORVEL_SSH_JIT_AUDIT_REASON_CODES(QUORVEL_SSH_JIT_ENUM_CASE) };

#undef QUORVEL_SSH_JIT_ENUM_CASE

std::string_view rawValue(SSHJITAuditEvent event) noexcept;
std::optional<SSHJITAuditEvent> sshJITAuditEventFromRawValue(std::string_view text) noexcept;
std::string_view rawValue(SSHJITAuthorizationBasis basis) noexcept;
std::optional<SSHJITAuthorizationBasis> sshJITAuthorizationBasisFromRawValue(std::string_view text) noexcept;
std::string_view rawValue(SSHJITAuditReasonCode code) noexcept;
std::optional<SSHJITAuditReasonCode> sshJITAuditReasonCodeFromRawValue(std::string_view text) noexcept;

// The SSH just-in-time part of an audit record: one step of a signing
// request or of a grant's life, with the identifiers that tie it to its
// request, attempt, approval, grant and key.
struct SSHJITAuditInfo {
    std::optional<platform::Uuid> eventID;
    SSHJITAuditEvent event = SSHJITAuditEvent::requestCreated;
    std::optional<platform::Uuid> requestID;
    std::optional<platform::Uuid> signingAttemptID;
    std::optional<platform::Uuid> runtimeGenerationID;
    std::optional<std::uint32_t> transitionSequence;
    std::optional<platform::Uuid> approvalID;
    std::optional<platform::Uuid> grantID;
    std::optional<SSHJITApprovalSource> approvalSource;
    std::optional<SSHJITAuthorizationBasis> authorizationBasis;
    std::optional<SSHJITAuditReasonCode> reasonCode;
    std::optional<platform::Uuid> keyID;
    std::optional<ByteString> publicKeyFingerprint;
    SSHJITDestination destination;
    SSHJITCallerBinding caller;
    std::optional<SSHJITApprovalMode> selectedMode;
    std::optional<std::int64_t> offeredDurationSeconds;
    std::optional<std::int64_t> acceptedDurationSeconds;
    std::optional<platform::Date> effectiveExpiresAt;
    std::optional<std::string> observedOperation;

    // The step `event` in the life of an existing grant: identifiers, key,
    // destination, caller and lifetimes from the grant, a fresh random event
    // identifier, the "session" mode, and lifetimes in whole seconds
    // truncated toward zero.
    static SSHJITAuditInfo forGrant(SSHJITAuditEvent event, const SSHJITGrant& grant,
                                    std::optional<platform::Uuid> runtimeGenerationID,
                                    std::optional<SSHJITAuditReasonCode> reasonCode,
                                    platform::crypto::RandomSource& random);

    Json toJson() const;
    static SSHJITAuditInfo fromJson(const Json& value);

    friend bool operator==(const SSHJITAuditInfo&, const SSHJITAuditInfo&) = default;
};

} // namespace quorvel
