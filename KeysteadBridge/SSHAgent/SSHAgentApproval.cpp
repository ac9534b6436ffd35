#include "KeysteadBridge/SSHAgent/SSHAgentApproval.hpp"

#include <chrono>
#include <type_traits>

namespace quorvel {

namespace {

using Decision = SSHAgentApprovalDecision;

template <typename Case>
const Case* as(const Decision& decision) noexcept {
    return std::get_if<Case>(&decision.value);
}

} // namespace

std::string_view promptSentence(SSHJITLocalOnlyReason reason) noexcept {
    switch (reason) {
    case SSHJITLocalOnlyReason::forwardedConnection:
        return "Local approval only: forwarded SSH-agent connections cannot use remote or reusable approval.";
    case SSHJITLocalOnlyReason::unrecognizedSigningData:
        return "Local approval only: Quorvel could not recognize this SSH signing request as verified "
               "host-bound "
               "authentication.";
    case SSHJITLocalOnlyReason::unverifiedHost:
        return "Local approval only: Quorvel could not verify the signed host binding against known_hosts.";
    }
    return {};
}

bool SSHAgentApprovalRequest::accepts(const SSHAgentApprovalDecision& decision) const {
    const auto* session = as<Decision::ApprovedForSession>(decision);
    if (session == nullptr) {
        return true;
    }
    return approvalPolicy == SSHKeyApprovalPolicy::sessionBased && offeredSessionDuration &&
           session->duration > 0 && session->duration <= *offeredSessionDuration;
}

bool operator==(const SSHAgentApprovalRequest& a, const SSHAgentApprovalRequest& b) {
    return a.requestID == b.requestID && a.keyID == b.keyID && a.keyName == b.keyName &&
           a.approvalPolicy == b.approvalPolicy && a.requester == b.requester &&
           a.jitContext == b.jitContext && a.jitLocalOnlyReason == b.jitLocalOnlyReason &&
           a.offeredSessionDuration == b.offeredSessionDuration;
}

std::optional<platform::Uuid> Decision::approvalID() const {
    if (const auto* once = as<ApprovedOnce>(*this)) {
        return once->approvalID;
    }
    if (const auto* session = as<ApprovedForSession>(*this)) {
        return session->approvalID;
    }
    return std::nullopt;
}

std::optional<SSHJITApprovalSource> Decision::approvalSource() const {
    if (const auto* once = as<ApprovedOnce>(*this)) {
        return once->source;
    }
    if (const auto* session = as<ApprovedForSession>(*this)) {
        return session->source;
    }
    if (const auto* grant = as<ApprovedFromSSHJITGrant>(*this)) {
        return grant->source;
    }
    return std::nullopt;
}

std::optional<platform::Date> Decision::approvedAt() const {
    if (const auto* once = as<ApprovedOnce>(*this)) {
        return once->approvedAt;
    }
    if (const auto* session = as<ApprovedForSession>(*this)) {
        return session->approvedAt;
    }
    return std::nullopt;
}

std::optional<double> Decision::sessionDuration() const {
    if (const auto* session = as<ApprovedForSession>(*this)) {
        return session->duration;
    }
    return std::nullopt;
}

std::optional<double> Decision::approvedAtUptime() const {
    if (const auto* session = as<ApprovedForSession>(*this)) {
        return session->approvedAtUptime;
    }
    return std::nullopt;
}

std::optional<platform::Uuid> Decision::grantID() const {
    if (const auto* grant = as<ApprovedFromSSHJITGrant>(*this)) {
        return grant->grantID;
    }
    return std::nullopt;
}

std::optional<platform::Date> Decision::sessionExpiresAt() const {
    const auto* session = as<ApprovedForSession>(*this);
    if (session == nullptr) {
        return std::nullopt;
    }
    return session->approvedAt + std::chrono::duration_cast<platform::Date::duration>(
                                     std::chrono::duration<double>(session->duration));
}

std::optional<SSHJITApprovalMode> Decision::approvalMode() const {
    if (as<ApprovedOnce>(*this) != nullptr) {
        return SSHJITApprovalMode::once;
    }
    if (as<ApprovedForSession>(*this) != nullptr || as<ApprovedFromSSHJITGrant>(*this) != nullptr ||
        as<ApprovedFromSession>(*this) != nullptr) {
        return SSHJITApprovalMode::session;
    }
    return std::nullopt;
}

std::optional<SSHJITAuthorizationBasis> Decision::authorizationBasis() const {
    switch (value.index()) {
    case 0:
    case 1:
        return SSHJITAuthorizationBasis::promptedApproval;
    case 2:
        return SSHJITAuthorizationBasis::sshJITReuse;
    case 4:
        return SSHJITAuthorizationBasis::legacySSHSession;
    case 5:
        return SSHJITAuthorizationBasis::keyPolicy;
    case 6:
        return SSHJITAuthorizationBasis::automation;
    default:
        return std::nullopt;
    }
}

bool Decision::isApproved() const noexcept {
    return value.index() <= 6;
}

std::string_view Decision::approvedByLabel() const noexcept {
    switch (value.index()) {
    case 0:
    case 1: {
        const auto source = approvalSource();
        return source && source->kind == SSHJITApprovalSourceKind::pairedIPhone ? "ssh-remote" : "ssh-local";
    }
    case 2:
        return "ssh-jit";
    case 3:
        return "biometric";
    case 4:
        return "ssh-session";
    case 5:
        return "key-policy";
    case 6:
        return "automation";
    case 7:
        return "denied";
    case 8:
        return "cancelled";
    case 9:
        return "queue-full";
    default:
        return "timed-out";
    }
}

std::pair<SSHJITAuditEvent, SSHJITAuditReasonCode>
Decision::auditEventAndReason(bool automationDenied) const noexcept {
    if (as<Denied>(*this) != nullptr) {
        return automationDenied ? std::pair{SSHJITAuditEvent::requestRejected,
                                            SSHJITAuditReasonCode::automationPolicyDenied}
                                : std::pair{SSHJITAuditEvent::denied, SSHJITAuditReasonCode::userDenied};
    }
    if (as<Cancelled>(*this) != nullptr) {
        return {SSHJITAuditEvent::requestEnded, SSHJITAuditReasonCode::requestInactive};
    }
    if (as<QueueFull>(*this) != nullptr) {
        return {SSHJITAuditEvent::requestRejected, SSHJITAuditReasonCode::approvalQueueFull};
    }
    if (as<TimedOut>(*this) != nullptr) {
        return {SSHJITAuditEvent::expired, SSHJITAuditReasonCode::expired};
    }
    return {SSHJITAuditEvent::requestRejected, SSHJITAuditReasonCode::authorizationInvalidated};
}

bool matchesRunningProcess(const SSHJITCallerBinding& binding,
                           const std::function<std::optional<std::uint64_t>(std::int32_t)>& startTimeOf) {
    const auto started = startTimeOf(binding.processID);
    return started && *started == binding.processStartTimeSeconds;
}

} // namespace quorvel
