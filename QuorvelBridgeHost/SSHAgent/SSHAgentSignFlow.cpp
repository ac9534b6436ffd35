#include "QuorvelBridgeHost/SSHAgent/SSHAgentListener.hpp"

#include "QuorvelBridgeHost/SSHAgent/SSHAuthenticationContext.hpp"
#include "QuorvelBridgeHost/SSHAgent/SSHKnownHostTrust.hpp"

#include "KeysteadBridge/Audit/BridgeAuditLoggerError.hpp"
#include "KeysteadCore/SSHAgent/SSHHostMatcher.hpp"

#include "Platform/Log/Log.hpp"

#include <chrono>
#include <exception>

namespace quorvel {

namespace {

using Automation = SSHAgentAutomationAuthorizationDecision;

const platform::Log& signLog() {
    static const platform::Log log("SSHAgent");
    return log;
}

void logSignFailure(std::string_view reason) {
    signLog().error("sign request failed: " + std::string(reason));
}

std::vector<std::uint8_t> failureReply() {
    return SSHAgentResponse{SSHAgentResponse::Failure{}}.serialized();
}

platform::Date now() {
    return std::chrono::system_clock::now();
}

} // namespace

struct SSHAgentListener::SignAttempt {
    const SSHKeyItem& key;
    const RequesterInfo& requester;
    int fd;
    std::span<const std::uint8_t> keyBlob;
    std::span<const std::uint8_t> data;
    std::uint32_t flags;
    const std::vector<std::vector<std::uint8_t>>& sessionBinds;
    const SSHAgentApprovalRequest& request;
    const Automation& automation;
    bool encrypted;
};

std::vector<std::uint8_t> SSHAgentListener::handleSignRequest(
    const SSHKeyItem& key, const RequesterInfo& requester, int fd, std::span<const std::uint8_t> keyBlob,
    std::span<const std::uint8_t> data, std::uint32_t flags,
    const std::vector<std::vector<std::uint8_t>>& sessionBinds, DeliveryCallback&) {
    // A key bound to other hosts is simply not for this destination: no
    // prompt, no record. A destination that cannot be read goes on.
    if (!key.boundHosts.empty()) {
        const auto target = requesters_.targetHost(fd);
        if (target && !SSHHostMatcher::matches(*target, key.boundHosts)) {
            return failureReply();
        }
    }
    const auto automation = automationDecision(key, requester, fd, now());
    const bool encrypted = isEncryptedPrivateKey(key.privateKey.span());

    SSHKnownHostTrustResolver trust(SSHKnownHostTrustResolver::defaultFiles(homeDirectory_));
    trust.configurationFile = sshConfiguration_;
    trust.ssh = ssh_;
    const auto resolution = SSHAuthenticationContextParser::resolve(
        data, keyBlob, sessionBinds, requester.targetHost,
        [&trust](std::string_view host, std::span<const std::uint8_t> hostKey) {
            return trust.isTrusted(host, hostKey);
        });
    // Without grants to reuse or issue, a request is approved for itself
    // alone: it offers no session and carries no grant context.
    const SSHAgentApprovalRequest request{
        .requestID = platform::Uuid::random(),
        .keyID = key.id(),
        .keyName = key.name,
        .approvalPolicy = key.approvalPolicy,
        .requester = requester.requester(),
        .jitContext = std::nullopt,
        .jitLocalOnlyReason = resolution.localOnlyReason,
        .offeredSessionDuration = std::nullopt,
        .requestIsActive = [this, fd] { return requesters_.isRequestActive(fd, std::nullopt); },
    };
    SignAttempt attempt{key,   requester,    fd,      keyBlob,    data,
                        flags, sessionBinds, request, automation, encrypted};
    auto result = authorizeAndSign(attempt);
    if (!result) {
        return failureReply();
    }
    auto& [signature, label, decision] = *result;
    // The client may have gone, or the key changed, while the signature was
    // made: then nobody may have it.
    if (!requesters_.isRequestActive(fd, std::nullopt) || !isKeyUnchanged(key, keyBlob)) {
        return failureReply();
    }
    if (auditLogger_) {
        BridgeAuditRecord record;
        record.command = BridgeRequestType::sshAgentSign;
        record.itemId = key.id().uppercaseString();
        record.itemName = key.name;
        record.approvedBy = label;
        record.timestamp = now();
        record.sshAgent = requester.auditInfo();
        try {
            auditLogger_(record);
        } catch (...) {
            signLog().error("audit record failed: " + describeAuditFailure(std::current_exception()));
        }
    }
    return SSHAgentResponse{SSHAgentResponse::SignResponse{std::move(signature)}}.serialized();
}

std::optional<std::tuple<std::vector<std::uint8_t>, std::string, SSHAgentApprovalDecision>>
SSHAgentListener::authorizeAndSign(SignAttempt& attempt) {
    const bool automated = attempt.automation.isAllowed();
    SSHAgentApprovalDecision decision{SSHAgentApprovalDecision::ApprovedByAutomation{}};
    std::string label = "automation";
    if (attempt.automation.kind == Automation::Kind::deny) {
        logSignFailure(attempt.automation.message);
        return std::nullopt;
    }
    if (!automated) {
        decision = approvalProvider_.requestApproval(attempt.request);
        if (!decision.isApproved()) {
            logSignFailure("approval denied");
            return std::nullopt;
        }
        if (!attempt.request.accepts(decision)) {
            logSignFailure("approval decision exceeded request policy");
            return std::nullopt;
        }
        label = std::string(decision.approvedByLabel());
    }

    const auto requestStillValid = [&] {
        return requesters_.isRequestActive(attempt.fd, std::nullopt) &&
               isKeyUnchanged(attempt.key, attempt.keyBlob);
    };
    // The credential or lease may have been revoked, used up or left to
    // expire while the worker waited.
    const auto authorizationStillValid = [&] {
        return !automated ||
               automationDecision(attempt.key, attempt.requester, attempt.fd, now()) == attempt.automation;
    };
    const auto mayRelease = [&] {
        return requestStillValid() && authorizationStillValid() &&
               approvalProvider_.validateDecisionRelease(decision);
    };
    if (!requestStillValid() || !authorizationStillValid()) {
        return std::nullopt;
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
                return std::nullopt;
            }
            typed = true;
        }
    }
    if (!mayRelease()) {
        return std::nullopt;
    }
    // Counted last, just before the signature: a request refused by any
    // check above uses nothing up.
    if (automated && !consumeAutomationUse(attempt)) {
        return std::nullopt;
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
        if (!passphrase || !mayRelease()) {
            return std::nullopt;
        }
        typed = true;
        signature = sign();
    }
    if (!signature) {
        return std::nullopt;
    }
    if (!requestStillValid() || (!automated && !authorizationStillValid()) ||
        !approvalProvider_.validateDecisionRelease(decision)) {
        return std::nullopt;
    }
    if (typed) {
        storePassphrase(passphrase->view(), attempt.key.id());
    }
    return std::tuple{std::move(*signature), std::move(label), std::move(decision)};
}

SSHAgentAutomationAuthorizationDecision SSHAgentListener::automationDecision(const SSHKeyItem& key,
                                                                             const RequesterInfo& requester,
                                                                             int fd,
                                                                             platform::Date at) const {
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

bool SSHAgentListener::consumeAutomationUse(const SignAttempt& attempt) const {
    if (attempt.automation.leaseID) {
        return leaseConsumption_ && leaseConsumption_(*attempt.automation.leaseID, now());
    }
    const auto token =
        SSHAgentAutomationAuthorization::credentialMarker(requesters_.peerEnvironment(attempt.fd));
    return token && credentialValidation_ &&
           credentialValidation_(*token, CapabilityCommand::ssh, true).kind ==
               AutomationCredentialLookup::Result::Kind::found;
}

bool SSHAgentListener::isKeyUnchanged(const SSHKeyItem& key, std::span<const std::uint8_t> keyBlob) {
    const auto current = identities_.findKey(keyBlob);
    return current && current->id() == key.id();
}

} // namespace quorvel
