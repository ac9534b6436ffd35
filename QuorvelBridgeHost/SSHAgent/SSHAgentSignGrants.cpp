#include "QuorvelBridgeHost/SSHAgent/SSHAgentService.hpp"
#include "QuorvelBridgeHost/SSHAgent/SSHAgentSignAttempt.hpp"

#include "KeysteadBridge/Settings/BridgeSettings.hpp"
#include "KeysteadBridgeIPC/Caller/TerminalSessionScope.hpp"

#include "Platform/Crypto/Crypto.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <exception>

namespace quorvel {

namespace {

platform::Date grantsNow() {
    return std::chrono::system_clock::now();
}

std::optional<std::int64_t> wholeSeconds(std::optional<double> seconds) {
    if (!seconds) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(*seconds);
}

} // namespace

double SSHAgentService::sessionTTL() const {
    return settings_ ? BridgeSettings::sshSessionTTL(*settings_) : SSHJITPolicyLimits::defaultDuration;
}

bool SSHAgentService::isRemoteApprovalEnabled() const {
    return settings_ && BridgeSettings::isRemoteApprovalEnabled(*settings_);
}

std::optional<platform::Uuid> SSHAgentService::remotePairingGeneration() const {
    return pairingGeneration_ ? pairingGeneration_() : std::nullopt;
}

std::optional<SSHAgentService::ProcessRef>
SSHAgentService::callerProcess(const RequesterInfo& requester) const {
    if (const auto& scope = requester.sessionScope) {
        constexpr std::string_view marker = ":pid:";
        const auto at = scope->rfind(marker);
        if (at != std::string::npos) {
            const std::string_view digits = std::string_view(*scope).substr(at + marker.size());
            std::int32_t pid = 0;
            const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
            if (!digits.empty() && error == std::errc{} && end == digits.data() + digits.size()) {
                const auto found =
                    std::find_if(requester.ancestry.begin(), requester.ancestry.end(),
                                 [pid](const ProcessRef& process) { return process.pid == pid; });
                if (found != requester.ancestry.end()) {
                    return *found;
                }
            }
        }
        for (auto process = requester.ancestry.rbegin(); process != requester.ancestry.rend(); ++process) {
            if (TerminalSessionScope::scopeForProcess(process->pid, processTable_) == *scope) {
                return *process;
            }
        }
    }
    return requester.instigator ? requester.instigator : requester.peer;
}

std::optional<SSHJITAuthorizationContext>
SSHAgentService::makeSSHJITContext(const SSHAuthenticationContextResolution& resolution,
                                   const SSHKeyItem& key, std::span<const std::uint8_t> keyBlob,
                                   const RequesterInfo& requester) const {
    if (!jitAuthority_ || !resolution.context) {
        return std::nullopt;
    }
    const auto process = callerProcess(requester);
    if (!process) {
        return std::nullopt;
    }
    const auto started = processStartTime(process->pid, processTable_);
    if (!started) {
        return std::nullopt;
    }
    SSHJITCallerScopeKind kind = SSHJITCallerScopeKind::process;
    std::string scopeID;
    if (requester.sessionScope) {
        scopeID = *requester.sessionScope;
        if (scopeID.starts_with("agent:")) {
            kind = requester.agentPlatform ? SSHJITCallerScopeKind::agentProcess
                                           : SSHJITCallerScopeKind::sharedIDEProcess;
        } else {
            kind = SSHJITCallerScopeKind::terminal;
        }
    } else {
        scopeID = "process:" + std::to_string(process->pid) + ":" + std::to_string(*started);
    }
    try {
        auto caller = SSHJITCallerBinding::validated(scopeID, kind, process->pid, *started,
                                                     requester.agentDisplayName.value_or(process->name),
                                                     requester.agentPlatform, requester.agentDisplayName);
        return SSHJITAuthorizationContext{.keyID = key.id(),
                                          .keyName = key.name,
                                          .publicKeyFingerprint = platform::crypto::sha256(keyBlob),
                                          .destination = resolution.context->destination,
                                          .caller = std::move(caller),
                                          .authenticationPayloadDigest =
                                              resolution.context->authenticationPayloadDigest,
                                          .observedOperation = requester.sourceOperation};
    } catch (const SSHJITValidationError&) {
        return std::nullopt;
    }
}

bool SSHAgentService::isApprovalRequestActive(int fd,
                                              const std::optional<SSHJITAuthorizationContext>& context,
                                              bool pendingCreated, const platform::Uuid& requestID) const {
    if (!requesters_.isRequestActive(fd, context)) {
        return false;
    }
    if (!context || !pendingCreated) {
        return true;
    }
    try {
        return jitAuthority_->validatePendingRequest(requestID, *context, grantsNow());
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<SSHJITGrant> SSHAgentService::revalidateGrant(const platform::Uuid& grantID,
                                                            const SSHJITAuthorizationContext& context,
                                                            bool recordUse, bool awaitingActivation) const {
    try {
        return jitAuthority_->revalidateGrant(grantID, context, isRemoteApprovalEnabled(),
                                              remotePairingGeneration(), recordUse, awaitingActivation,
                                              sessionTTL(), grantsNow());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void SSHAgentService::revokeQuietly(const std::optional<SSHJITGrant>& grant) const {
    if (!grant || !jitAuthority_) {
        return;
    }
    try {
        jitAuthority_->revokeGrant(grant->id, grantsNow());
    } catch (const std::exception&) {
        // The grant still waits for an activation that never comes.
    }
}

bool SSHAgentService::isSignRequestStillValid(const SignAttempt& attempt) {
    return requesters_.isRequestActive(attempt.fd, attempt.context) &&
           isKeyUnchanged(attempt.key, attempt.keyBlob);
}

bool SSHAgentService::isAuthorizationStillValid(const SignAttempt& attempt) const {
    if (attempt.context) {
        if (attempt.pendingCreated) {
            try {
                if (!jitAuthority_->validatePendingRequest(attempt.request.requestID, *attempt.context,
                                                           grantsNow())) {
                    return false;
                }
            } catch (const std::exception&) {
                return false;
            }
        }
        if (attempt.issuedGrant) {
            return revalidateGrant(attempt.issuedGrant->id, *attempt.context, false, true).has_value();
        }
        if (attempt.reusedGrant) {
            return revalidateGrant(attempt.reusedGrant->id, *attempt.context, false, false).has_value();
        }
    }
    // The credential or lease may have been revoked, used up or left to
    // expire while the worker waited.
    return !attempt.automation.isAllowed() ||
           automationDecision(attempt.key, attempt.requester, attempt.fd, grantsNow()) == attempt.automation;
}

bool SSHAgentService::commitSSHJITDecision(SignAttempt& attempt, const SSHAgentApprovalDecision& decision) {
    if (attempt.automation.isAllowed() && !consumeAutomationUse(attempt)) {
        attempt.automationInvalid = true;
        return false;
    }
    if (!attempt.context) {
        return true;
    }
    const auto& context = *attempt.context;
    const auto fail = [&](bool grantInvalidated) {
        attempt.grantInvalidated = attempt.grantInvalidated || grantInvalidated;
        revokeQuietly(attempt.issuedGrant);
        return false;
    };
    if (!approvalProvider_.validateDecisionRelease(decision)) {
        return fail(false);
    }
    if (attempt.reusedGrant && !revalidateGrant(attempt.reusedGrant->id, context, true, false)) {
        return fail(true);
    }
    const auto* session = std::get_if<SSHAgentApprovalDecision::ApprovedForSession>(&decision.value);
    if (session && attempt.key.approvalPolicy == SSHKeyApprovalPolicy::sessionBased &&
        attempt.request.offeredSessionDuration) {
        const double accepted = std::min(sessionTTL(), session->duration);
        const auto current = grantsNow();
        if (session->approvedAt + std::chrono::duration_cast<platform::Date::duration>(
                                      std::chrono::duration<double>(accepted)) <=
            current) {
            return fail(true);
        }
        try {
            attempt.issuedGrant =
                jitAuthority_->issueGrant(context, session->approvalID, session->source, session->approvedAt,
                                          session->approvedAtUptime, accepted, true, current);
        } catch (const std::exception&) {
            return fail(true);
        }
        attempt.acceptedDuration = accepted;
        attempt.grantID = attempt.issuedGrant->id;
        attempt.effectiveExpiry = attempt.issuedGrant->effectiveExpiresAt;
    }
    if (attempt.pendingCreated) {
        bool accepted = false;
        try {
            accepted = jitAuthority_->acceptPendingRequest(attempt.request.requestID, context, grantsNow());
        } catch (const std::exception&) {
        }
        if (!accepted) {
            return fail(false);
        }
    }
    if (attempt.issuedGrant && !revalidateGrant(attempt.issuedGrant->id, context, false, true)) {
        return fail(true);
    }
    return true;
}

bool SSHAgentService::consumePendingRequest(SignAttempt& attempt) {
    if (!attempt.pendingCreated || !attempt.context) {
        return true;
    }
    try {
        attempt.pendingConsumed =
            jitAuthority_->consumePendingRequest(attempt.request.requestID, *attempt.context, grantsNow());
    } catch (const std::exception&) {
        attempt.pendingConsumed = false;
    }
    return attempt.pendingConsumed;
}

void SSHAgentService::SSHJITEventRecorder::record(
    SSHJITAuditEvent event, const std::optional<SSHAgentApprovalDecision>& decision,
    std::uint32_t transitionSequence, std::optional<platform::Uuid> grantID,
    std::optional<double> acceptedDuration, std::optional<platform::Date> effectiveExpiresAt,
    std::optional<SSHJITAuditReasonCode> reason, const std::string& approvedBy) const {
    SSHJITAuditInfo info;
    info.eventID = platform::Uuid::random();
    info.event = event;
    info.requestID = requestID;
    info.signingAttemptID = signingAttemptID;
    info.runtimeGenerationID = listener->jitAuthority_->runtimeGeneration();
    info.transitionSequence = transitionSequence;
    info.reasonCode = reason;
    info.keyID = context.keyID;
    info.publicKeyFingerprint = context.publicKeyFingerprint;
    info.destination = context.destination;
    info.caller = context.caller;
    info.observedOperation = context.observedOperation;
    info.offeredDurationSeconds = wholeSeconds(offeredDuration);
    info.grantID = grantID;
    info.acceptedDurationSeconds = wholeSeconds(acceptedDuration);
    info.effectiveExpiresAt = effectiveExpiresAt;
    if (decision) {
        info.approvalID = decision->approvalID();
        if (!info.grantID) {
            info.grantID = decision->grantID();
        }
        info.approvalSource = decision->approvalSource();
        info.authorizationBasis = decision->authorizationBasis();
        info.selectedMode = decision->approvalMode();
        if (!info.acceptedDurationSeconds) {
            info.acceptedDurationSeconds = wholeSeconds(decision->sessionDuration());
        }
        if (!info.effectiveExpiresAt) {
            info.effectiveExpiresAt = decision->sessionExpiresAt();
        }
    }
    listener->appendSignRecord(keyItem, requester, approvedBy, std::move(info));
}

void SSHAgentService::finalizeSSHJITDelivery(bool delivered, const DeliveryState& state) {
    const auto current = grantsNow();
    std::optional<SSHJITGrant> activated;
    std::optional<platform::Uuid> revokedGrantID;
    SSHAgentApprovalExecutionOutcome outcome{SSHAgentApprovalExecutionOutcome::ApprovedOnce{}};
    std::optional<SSHJITAuditReasonCode> reason;
    const auto revoke = [&](SSHJITAuditReasonCode why) {
        if (!state.issuedGrant) {
            return;
        }
        try {
            jitAuthority_->revokeGrant(state.issuedGrant->id, current);
            revokedGrantID = state.issuedGrant->id;
        } catch (const std::exception&) {
            // The grant stays waiting for an activation that never comes.
        }
        if (revokedGrantID) {
            state.recorder.record(SSHJITAuditEvent::revoked, state.decision, 5, revokedGrantID,
                                  state.acceptedDuration, state.effectiveExpiry, why, state.label);
        }
    };
    const auto* session = std::get_if<SSHAgentApprovalDecision::ApprovedForSession>(&state.decision.value);
    if (delivered && session) {
        if (state.issuedGrant && state.issuedGrant->approvalID == session->approvalID &&
            state.issuedGrant->source == session->source &&
            approvalProvider_.validateDecisionRelease(state.decision)) {
            try {
                activated = jitAuthority_->activateGrant(state.issuedGrant->id, state.context,
                                                         isRemoteApprovalEnabled(), remotePairingGeneration(),
                                                         current, sessionTTL());
            } catch (const std::exception&) {
                activated.reset();
            }
        }
        if (activated) {
            outcome = {SSHAgentApprovalExecutionOutcome::ApprovedSession{
                std::chrono::duration<double>(activated->effectiveExpiresAt - activated->createdAt).count(),
                activated->effectiveExpiresAt}};
        } else {
            reason = SSHJITAuditReasonCode::grantInvalidated;
            revoke(*reason);
        }
    } else if (!delivered) {
        outcome = {SSHAgentApprovalExecutionOutcome::Failed{}};
        reason = SSHJITAuditReasonCode::socketWriteFailed;
        revoke(*reason);
    }
    if (activated) {
        state.recorder.record(SSHJITAuditEvent::grantIssued, state.decision, 5, activated->id,
                              state.acceptedDuration, activated->effectiveExpiresAt, std::nullopt,
                              state.label);
    }
    state.recorder.record(delivered ? SSHJITAuditEvent::responseDelivered
                                    : SSHJITAuditEvent::responseDeliveryFailed,
                          state.decision, activated || revokedGrantID ? 6 : 5,
                          activated ? std::optional(activated->id) : state.grantID, state.acceptedDuration,
                          activated ? std::optional(activated->effectiveExpiresAt) : state.effectiveExpiry,
                          reason, state.label);
    reportApprovalOutcome(state.decision, outcome);
}

void SSHAgentService::reportApprovalOutcome(const SSHAgentApprovalDecision& decision,
                                            const SSHAgentApprovalExecutionOutcome& outcome) {
    if (const auto approvalID = decision.approvalID()) {
        approvalProvider_.reportCompletion({*approvalID, outcome});
    }
}

} // namespace quorvel
