#pragma once

#include "QuorvelBridgeHost/SSHAgent/SSHAgentService.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvel {

// One sign request as its checks and hooks see it.
struct SSHAgentService::SignAttempt {
    const SSHKeyItem& key;
    const RequesterInfo& requester;
    int fd;
    std::span<const std::uint8_t> keyBlob;
    std::span<const std::uint8_t> data;
    std::uint32_t flags;
    const std::vector<std::vector<std::uint8_t>>& sessionBinds;
    const SSHAgentApprovalRequest& request;
    const SSHAgentAutomationAuthorizationDecision& automation;
    bool encrypted;
    const std::optional<SSHJITAuthorizationContext>& context;
    bool pendingCreated;
    std::optional<SSHJITGrant> reusedGrant;
    std::optional<SSHAgentApprovalDecision> preset;

    // What the checks and hooks leave for the flow, its events and the
    // delivery that follows.
    std::optional<SSHAgentApprovalDecision> decision{};
    std::optional<SSHJITGrant> issuedGrant{};
    std::optional<double> acceptedDuration{};
    std::optional<platform::Uuid> grantID{};
    std::optional<platform::Date> effectiveExpiry{};
    bool automationInvalid = false;
    bool grantInvalidated = false;
    bool pendingConsumed = false;
    // 0 a re-check refused, 1 no passphrase, 2 no signature, 3 the decision
    // itself refused.
    int failureCode = 3;
};

// Turns one step of a host-bound sign request into one audit record. One
// per request with a grant context; it lives as long as the request and
// its delivery.
struct SSHAgentService::SSHJITEventRecorder {
    SSHAgentService* listener;
    SSHKeyItem keyItem;
    RequesterInfo requester;
    SSHJITAuthorizationContext context;
    platform::Uuid requestID;
    platform::Uuid signingAttemptID;
    std::optional<double> offeredDuration;

    // A failed append is logged; the request goes on.
    void record(SSHJITAuditEvent event, const std::optional<SSHAgentApprovalDecision>& decision,
                std::uint32_t transitionSequence, std::optional<platform::Uuid> grantID,
                std::optional<double> acceptedDuration, std::optional<platform::Date> effectiveExpiresAt,
                std::optional<SSHJITAuditReasonCode> reason, const std::string& approvedBy) const;
};

// What the delivery of a signed reply needs once the request has returned.
struct SSHAgentService::DeliveryState {
    SSHAgentApprovalDecision decision;
    std::string label;
    SSHJITAuthorizationContext context;
    SSHJITEventRecorder recorder;
    std::optional<SSHJITGrant> issuedGrant;
    std::optional<double> acceptedDuration;
    std::optional<platform::Date> effectiveExpiry;
    std::optional<platform::Uuid> grantID;
};

} // namespace quorvel
