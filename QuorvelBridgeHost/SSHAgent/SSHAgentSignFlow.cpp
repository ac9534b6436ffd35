#include "QuorvelBridgeHost/SSHAgent/SSHAgentService.hpp"

#include "QuorvelBridgeHost/SSHAgent/SSHAgentSignAttempt.hpp"
#include "QuorvelBridgeHost/SSHAgent/SSHAuthenticationContext.hpp"
#include "QuorvelBridgeHost/SSHAgent/SSHKnownHostTrust.hpp"

#include "KeysteadBridge/Audit/BridgeAuditLoggerError.hpp"
#include "KeysteadCore/SSHAgent/SSHHostMatcher.hpp"

#include "Platform/Log/Log.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>

namespace quorvel {

namespace {

using Automation = SSHAgentAutomationAuthorizationDecision;

const platform::Log& signLog() {
    static const platform::Log log("SSHAgent");
    return log;
}

void logSignFlowFailure(std::string_view reason) {
    signLog().error("sign request failed: " + std::string(reason));
}

std::vector<std::uint8_t> failureReply() {
    return SSHAgentResponse{SSHAgentResponse::Failure{}}.serialized();
}

platform::Date now() {
    return std::chrono::system_clock::now();
}

} // namespace

std::vector<std::uint8_t> SSHAgentService::handleSignRequest(
    const SSHKeyItem& key, const RequesterInfo& requester, int fd, std::span<const std::uint8_t> keyBlob,
    std::span<const std::uint8_t> data, std::uint32_t flags,
    const std::vector<std::vector<std::uint8_t>>& sessionBinds, DeliveryCallback& delivery) {
    // A key bound to other hosts is simply not for this destination: no
    // prompt, no record.
    const auto destination = requesters_.targetHost(fd);
    bool destinationUnknown = false;
    if (!key.boundHosts.empty()) {
        if (destination && !SSHHostMatcher::matches(*destination, key.boundHosts)) {
            return failureReply();
        }
        destinationUnknown = !destination;
    }
    auto automation = automationDecision(key, requester, fd, now());
    const bool encrypted = isEncryptedPrivateKey(key.privateKey.span());

    auto resolution =
        resolveSignContext(key, requester, fd, keyBlob, data, sessionBinds, destination, destinationUnknown);
    if (destinationUnknown && automation.isAllowed()) {
        automation = Automation::notAutomation();
    }
    const auto policy = destinationUnknown ? SSHKeyApprovalPolicy::alwaysPrompt : key.approvalPolicy;
    const auto context = makeSSHJITContext(resolution, key, keyBlob, requester);
    const double ttl = sessionTTL();
    const bool notAutomation = automation.kind == Automation::Kind::notAutomation;
    const bool sessionBased = policy == SSHKeyApprovalPolicy::sessionBased;
    const bool sessionOffered = context && requester.sessionScope && sessionBased && notAutomation;

    const std::optional<SSHJITGrant> reusable =
        sessionOffered ? reusableSessionGrant(*context, ttl) : std::nullopt;
    const auto requestID = platform::Uuid::random();
    const bool pendingCreated =
        !reusable && policy != SSHKeyApprovalPolicy::autoApprove && context && notAutomation;
    const SSHAgentApprovalRequest request{
        .requestID = requestID,
        .keyID = key.id(),
        .keyName = key.name,
        .approvalPolicy = policy,
        .requester = requester.requester(),
        .jitContext = context,
        .jitLocalOnlyReason = resolution.localOnlyReason,
        .offeredSessionDuration = sessionOffered ? std::optional(ttl) : std::nullopt,
        .requestIsActive =
            [this, fd, context, pendingCreated, requestID] {
                return isApprovalRequestActive(fd, context, pendingCreated, requestID);
            },
    };
    std::optional<SSHJITEventRecorder> recorder;
    if (context) {
        recorder.emplace(SSHJITEventRecorder{this, key, requester, *context, requestID,
                                             platform::Uuid::random(), request.offeredSessionDuration});
    }

    if (recorder && !reusable && notAutomation && policy != SSHKeyApprovalPolicy::autoApprove) {
        if (const auto probe = requesters_.probeReasonCode(requester, context, sessionBased)) {
            recorder->record(SSHJITAuditEvent::requestRejected, std::nullopt, 1, {}, {}, {}, probe,
                             "rejected");
            return failureReply();
        }
    }
    if (pendingCreated && !openPendingRequest(request, *context, *recorder)) {
        return failureReply();
    }

    SignAttempt attempt{key,     requester,  fd,        keyBlob, data,           flags,    sessionBinds,
                        request, automation, encrypted, context, pendingCreated, reusable, std::nullopt};
    if (reusable) {
        attempt.grantID = reusable->id;
        attempt.effectiveExpiry = reusable->effectiveExpiresAt;
        attempt.preset = SSHAgentApprovalDecision{
            SSHAgentApprovalDecision::ApprovedFromSSHJITGrant{reusable->id, reusable->source}};
    }
    // Every exit from here on ends a pending request nobody used.
    struct PendingCleanup {
        SSHAgentService& listener;
        const SignAttempt& attempt;
        const platform::Uuid& requestID;
        ~PendingCleanup() {
            if (attempt.pendingCreated && !attempt.pendingConsumed) {
                // The authority takes its process lock itself.
                try {
                    listener.jitAuthority_->cancelPendingRequest(requestID, now());
                } catch (const std::exception&) {
                    // It lapses on its own.
                }
            }
        }
    } cleanup{*this, attempt, requestID};

    auto result = authorizeAndSign(attempt);
    if (!result) {
        return refusedSignReply(attempt, recorder);
    }
    return signedReply(attempt, recorder, *result, delivery);
}

// The reply to a request that reached its signature: checked once more,
// its events recorded and its delivery left to report the outcome.
std::vector<std::uint8_t> SSHAgentService::signedReply(SignAttempt& attempt,
                                                       const std::optional<SSHJITEventRecorder>& recorder,
                                                       SignResult& result, DeliveryCallback& delivery) {
    auto& [signature, label, decision] = result;
    bool completionReported = false;
    // Only an approval with an identifier waits for its outcome; with a
    // grant context the delivery reports it instead.
    // Bound by name: clang before 16 cannot capture a structured binding.
    const auto reportFailedCompletion = [&, &decision = decision] {
        if (!completionReported && decision.approvalID()) {
            reportApprovalOutcome(decision, {SSHAgentApprovalExecutionOutcome::Failed{}});
        }
    };
    if (recorder && decision.authorizationBasis() == SSHJITAuthorizationBasis::promptedApproval) {
        std::optional<double> accepted;
        if (decision.approvalMode() == SSHJITApprovalMode::session) {
            accepted = std::min(sessionTTL(), attempt.request.offeredSessionDuration.value_or(sessionTTL()));
        }
        recorder->record(SSHJITAuditEvent::decisionAccepted, decision, 2, {}, accepted, {}, {}, label);
    }
    // The client may have gone, or the key changed, while the signature was
    // made: then nobody may have it.
    if (!requesters_.isRequestActive(attempt.fd, attempt.context) ||
        !isKeyUnchanged(attempt.key, attempt.keyBlob)) {
        revokeQuietly(attempt.issuedGrant);
        if (recorder) {
            recorder->record(SSHJITAuditEvent::requestEnded, decision, 3, {}, {}, {},
                             SSHJITAuditReasonCode::requestInactive, label);
        }
        reportFailedCompletion();
        return failureReply();
    }
    if (!attempt.context) {
        appendSignRecord(attempt.key, attempt.requester, label, std::nullopt);
        reportFailedCompletion();
        return SSHAgentResponse{SSHAgentResponse::SignResponse{std::move(signature)}}.serialized();
    }
    if (attempt.reusedGrant) {
        recorder->record(SSHJITAuditEvent::grantReused, decision, 3, attempt.grantID, {},
                         attempt.reusedGrant->effectiveExpiresAt, {}, label);
    }
    recorder->record(SSHJITAuditEvent::signatureGenerated, decision, 4, attempt.grantID,
                     attempt.acceptedDuration, attempt.effectiveExpiry, {}, label);
    auto state = std::make_shared<DeliveryState>(DeliveryState{decision, label, *attempt.context, *recorder,
                                                               attempt.issuedGrant, attempt.acceptedDuration,
                                                               attempt.effectiveExpiry, attempt.grantID});
    delivery = [this, state](bool delivered) { finalizeSSHJITDelivery(delivered, *state); };
    completionReported = true;
    reportFailedCompletion();
    return SSHAgentResponse{SSHAgentResponse::SignResponse{std::move(signature)}}.serialized();
}

SSHAuthenticationContextResolution
SSHAgentService::resolveSignContext(const SSHKeyItem& key, const RequesterInfo& requester, int fd,
                                    std::span<const std::uint8_t> keyBlob, std::span<const std::uint8_t> data,
                                    const std::vector<std::vector<std::uint8_t>>& sessionBinds,
                                    const std::optional<std::string>& destination, bool& destinationUnknown) {
    SSHKnownHostTrustResolver trust(SSHKnownHostTrustResolver::defaultFiles(homeDirectory_));
    trust.configurationFile = sshConfiguration_;
    trust.ssh = ssh_;
    // The client's own port, host key alias and known_hosts files decide
    // where its server's key is looked for, as they decided for the client.
    if (destination) {
        trust.client = requesters_.sshClient(fd);
    }
    const auto resolve = [&](const std::optional<std::string>& hostLabel) {
        return SSHAuthenticationContextParser::resolve(
            data, keyBlob, sessionBinds, hostLabel,
            [&trust](std::string_view host, std::span<const std::uint8_t> hostKey) {
                return trust.isTrusted(host, hostKey);
            });
    };
    auto resolution = resolve(requester.targetHost);
    if (destinationUnknown) {
        // The command line names no host: the server the client proved it
        // talks to stands in for it when known_hosts lists its key under
        // one of the key's hosts. Otherwise nothing shows where the
        // signature goes, and a person decides, whatever the key's policy.
        for (const auto& host : key.boundHosts) {
            if (host.starts_with("*.")) {
                continue;
            }
            if (auto bound = resolve(host); bound.context) {
                resolution = std::move(bound);
                destinationUnknown = false;
                break;
            }
        }
    }
    return resolution;
}

std::optional<SSHJITGrant> SSHAgentService::reusableSessionGrant(const SSHJITAuthorizationContext& context,
                                                                 double ttl) {
    try {
        return jitAuthority_->reusableGrant(context, isRemoteApprovalEnabled(), remotePairingGeneration(),
                                            now(), ttl);
    } catch (const std::exception&) {
        // An unreadable store has no grant to reuse.
        return std::nullopt;
    }
}

bool SSHAgentService::openPendingRequest(const SSHAgentApprovalRequest& request,
                                         const SSHJITAuthorizationContext& context,
                                         const SSHJITEventRecorder& recorder) {
    bool created = false;
    try {
        jitAuthority_->createPendingRequest(request.requestID, context,
                                            request.offeredSessionDuration.has_value(),
                                            request.offeredSessionDuration, now());
        created = true;
    } catch (const std::exception&) {
        // Without its pending request the approval could not be tied
        // to this request.
    }
    if (!created) {
        recorder.record(SSHJITAuditEvent::requestRejected, std::nullopt, 1, {}, {}, {},
                        SSHJITAuditReasonCode::authorizationInvalidated, "rejected");
        return false;
    }
    recorder.record(SSHJITAuditEvent::requestCreated, std::nullopt, 1, {}, {}, {}, {}, "pending");
    return true;
}

std::vector<std::uint8_t>
SSHAgentService::refusedSignReply(SignAttempt& attempt, const std::optional<SSHJITEventRecorder>& recorder) {
    revokeQuietly(attempt.issuedGrant);
    if (!attempt.context) {
        return failureReply();
    }
    if (attempt.decision) {
        const auto [event, reason] =
            attempt.decision->auditEventAndReason(attempt.automation.kind == Automation::Kind::deny);
        recorder->record(event, attempt.decision, 2, {}, {}, {}, reason,
                         std::string(attempt.decision->approvedByLabel()));
    }
    if (attempt.failureCode != 3) {
        SSHJITAuditReasonCode reason = SSHJITAuditReasonCode::authorizationInvalidated;
        if (attempt.automationInvalid) {
            reason = SSHJITAuditReasonCode::automationCredentialInvalid;
        } else if (attempt.grantInvalidated) {
            reason = SSHJITAuditReasonCode::grantInvalidated;
        } else if (attempt.failureCode == 1) {
            reason = SSHJITAuditReasonCode::passphraseCancelled;
        } else if (attempt.failureCode == 2) {
            reason = SSHJITAuditReasonCode::signingFailed;
        }
        recorder->record(SSHJITAuditEvent::signatureFailed, attempt.decision, 3, {}, {}, {}, reason,
                         attempt.decision ? std::string(attempt.decision->approvedByLabel()) : "failed");
    }
    if (attempt.decision) {
        reportApprovalOutcome(*attempt.decision, {SSHAgentApprovalExecutionOutcome::Failed{}});
    }
    return failureReply();
}

std::optional<SSHAgentService::SignResult> SSHAgentService::authorizeAndSign(SignAttempt& attempt) {
    const bool automated = attempt.automation.isAllowed();
    SSHAgentApprovalDecision decision{SSHAgentApprovalDecision::ApprovedByAutomation{}};
    std::string label = "automation";
    if (attempt.automation.kind == Automation::Kind::deny) {
        logSignFlowFailure(attempt.automation.message);
        attempt.decision = SSHAgentApprovalDecision{SSHAgentApprovalDecision::Denied{}};
        return std::nullopt;
    }
    if (!automated) {
        decision = attempt.preset ? *attempt.preset : approvalProvider_.requestApproval(attempt.request);
        attempt.decision = decision;
        if (!decision.isApproved()) {
            logSignFlowFailure("approval denied");
            return std::nullopt;
        }
        if (!attempt.request.accepts(decision)) {
            logSignFlowFailure("approval decision exceeded request policy");
            attempt.failureCode = 0;
            return std::nullopt;
        }
        label = std::string(decision.approvedByLabel());
    } else {
        attempt.decision = decision;
    }

    const auto refused = [&attempt](int code) {
        attempt.failureCode = code;
        return std::nullopt;
    };
    const auto mayRelease = [&] {
        return isSignRequestStillValid(attempt) && isAuthorizationStillValid(attempt) &&
               approvalProvider_.validateDecisionRelease(decision);
    };
    if (!isSignRequestStillValid(attempt) || !isAuthorizationStillValid(attempt)) {
        return refused(0);
    }
    if (!automated && !commitSSHJITDecision(attempt, decision)) {
        return refused(0);
    }

    std::optional<platform::SecretBytes> passphrase;
    bool typed = false;
    // The panel hands the typed text over as a plain string: it is wiped
    // as soon as it is held in a SecretBytes.
    const auto askPassphrase = [&]() -> std::optional<platform::SecretBytes> {
        auto answer = passphraseProvider_.requestPassphrase({attempt.key.id(), attempt.key.name});
        if (!answer) {
            return std::nullopt;
        }
        platform::SecretBytes held(*answer);
        platform::secureWipe(*answer);
        if (held.empty()) {
            return std::nullopt;
        }
        return held;
    };
    if (attempt.encrypted) {
        try {
            passphrase = secrets_.readSSHPassphrase(attempt.key.id());
        } catch (const std::exception&) {
            // Nothing remembered (or unreadable): the person is asked.
        }
        if (!passphrase || passphrase->empty()) {
            passphrase = askPassphrase();
            if (!passphrase) {
                return refused(1);
            }
            typed = true;
        }
    }
    if (!mayRelease()) {
        return refused(0);
    }
    // Counted last, just before the signature: a request refused by any
    // check above uses nothing up.
    if (automated && !commitSSHJITDecision(attempt, decision)) {
        return refused(0);
    }
    const auto sign = [&] {
        return signWithNestedAgent(
            attempt.key, passphrase ? std::optional<std::string_view>(passphrase->view()) : std::nullopt,
            attempt.keyBlob, attempt.data, attempt.flags, attempt.sessionBinds);
    };
    auto signature = sign();
    if (!signature && attempt.encrypted) {
        // The passphrase did not work: the person is asked once more.
        passphrase = askPassphrase();
        if (!passphrase) {
            return refused(1);
        }
        if (!mayRelease()) {
            return refused(0);
        }
        typed = true;
        signature = sign();
    }
    if (!signature) {
        return refused(2);
    }
    if (!isSignRequestStillValid(attempt) || (!automated && !isAuthorizationStillValid(attempt)) ||
        !approvalProvider_.validateDecisionRelease(decision) || !consumePendingRequest(attempt)) {
        return refused(0);
    }
    if (typed) {
        storePassphrase(passphrase->view(), attempt.key.id());
    }
    return SignResult{std::move(*signature), std::move(label), std::move(decision)};
}

SSHAgentAutomationAuthorizationDecision SSHAgentService::automationDecision(const SSHKeyItem& key,
                                                                            const RequesterInfo& requester,
                                                                            int fd, platform::Date at) const {
    const auto environment = requesters_.peerEnvironment(fd);
    std::vector<std::int32_t> ancestry;
    for (const auto& process : requester.ancestry) {
        ancestry.push_back(process.pid);
    }
    const auto machineID = AutomationCredentialLookup::readMachineID(
        AutomationCredentialLookup::machineIdentityFile(homeDirectory_));
    const SSHAgentAutomationAuthorization::LeaseCandidates candidates =
        [this](const std::optional<std::string>& scope, const std::vector<std::int32_t>& processes,
               platform::Date time) {
            return SSHAutomationGrantStore::activeLeaseIDs(scope, processes, time, automationGrantFile_);
        };
    return SSHAgentAutomationAuthorization::authorize({.environment = environment,
                                                       .keyFolder = key.common.folderPath,
                                                       .sessionScope = requester.sessionScope,
                                                       .ancestry = ancestry,
                                                       .now = at,
                                                       .machineID = machineID,
                                                       .validation = credentialValidation_,
                                                       .leaseCandidates = candidates,
                                                       .leaseLookup = leaseLookup_});
}

bool SSHAgentService::consumeAutomationUse(const SignAttempt& attempt) const {
    if (attempt.automation.leaseID) {
        return leaseConsumption_ && leaseConsumption_(*attempt.automation.leaseID, now());
    }
    const auto token =
        SSHAgentAutomationAuthorization::credentialMarker(requesters_.peerEnvironment(attempt.fd));
    return token && credentialValidation_ &&
           credentialValidation_(*token, CapabilityCommand::ssh, true).kind ==
               AutomationCredentialLookup::Result::Kind::found;
}

void SSHAgentService::appendSignRecord(const SSHKeyItem& key, const RequesterInfo& requester,
                                       const std::string& approvedBy,
                                       std::optional<SSHJITAuditInfo> step) const {
    if (!auditLogger_) {
        return;
    }
    BridgeAuditRecord record;
    record.command = BridgeRequestType::sshAgentSign;
    record.itemId = key.id().uppercaseString();
    record.itemName = key.name;
    record.approvedBy = approvedBy;
    record.timestamp = now();
    record.sshAgent = requester.auditInfo();
    record.sshJIT = std::move(step);
    try {
        auditLogger_(record);
    } catch (...) {
        signLog().error("audit record failed: " + describeAuditFailure(std::current_exception()));
    }
}

bool SSHAgentService::isKeyUnchanged(const SSHKeyItem& key, std::span<const std::uint8_t> keyBlob) {
    // The lookup finds only keys whose CLI access is on; what the request
    // was decided under must not have changed either.
    const auto current = identities_.findKey(keyBlob);
    if (!current || current->id() != key.id() || current->approvalPolicy != key.approvalPolicy ||
        current->boundHosts != key.boundHosts) {
        return false;
    }
    // A key pair replaced under the same item is another key.
    try {
        const auto pair = secrets_.readSSHKeyPair(key.id());
        return std::ranges::equal(pair.publicKey.span(), key.publicKey) && pair.privateKey == key.privateKey;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace quorvel
