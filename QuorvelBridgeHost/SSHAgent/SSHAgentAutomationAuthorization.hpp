#pragma once

#include "KeysteadBridge/Automation/AutomationAuthorizationPolicy.hpp"
#include "KeysteadBridgeIPC/Caller/AutomationCredentialLookup.hpp"
#include "KeysteadWire/Records/AutomationCredentialScope.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/ProcessInfo/ProcessTable.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// Whether a sign request comes from a machine holding an automation
// credential, and whether that credential lets it sign without a person.
struct SSHAgentAutomationAuthorizationDecision {
    enum class Kind { allowWithoutApproval, allowWithoutApprovalUsingLease, deny, notAutomation };

    Kind kind = Kind::notAutomation;
    // For both allows.
    std::optional<AutomationCredentialScope::Normalized> scope;
    // Only for allowWithoutApprovalUsingLease.
    std::optional<platform::Uuid> leaseID;
    // The refusal, for deny.
    std::string message;

    static SSHAgentAutomationAuthorizationDecision
    allowWithoutApproval(AutomationCredentialScope::Normalized scope) {
        return {Kind::allowWithoutApproval, std::move(scope), std::nullopt, {}};
    }
    static SSHAgentAutomationAuthorizationDecision
    allowWithoutApprovalUsingLease(AutomationCredentialScope::Normalized scope, platform::Uuid leaseID) {
        return {Kind::allowWithoutApprovalUsingLease, std::move(scope), leaseID, {}};
    }
    static SSHAgentAutomationAuthorizationDecision deny(std::string message) {
        return {Kind::deny, std::nullopt, std::nullopt, std::move(message)};
    }
    static SSHAgentAutomationAuthorizationDecision notAutomation() { return {}; }

    bool isAllowed() const noexcept {
        return kind == Kind::allowWithoutApproval || kind == Kind::allowWithoutApprovalUsingLease;
    }

    friend bool operator==(const SSHAgentAutomationAuthorizationDecision&,
                           const SSHAgentAutomationAuthorizationDecision&) = default;
};

namespace SSHAgentAutomationAuthorization {

inline constexpr std::string_view sshCredentialVariable = "QUORVEL_SSH_ACCESS_CREDENTIAL";
inline constexpr std::string_view credentialVariable = "QUORVEL_ACCESS_CREDENTIAL";

// Validates a presented token for a command; with the flag, one use is
// counted. Never throws.
using CredentialValidation = AutomationAuthorizationPolicy::TokenLookup;
// The execution leases granted to a requester's session scope or to one of
// its ancestors (process identifiers, client first); empty on any failure.
using LeaseCandidates =
    std::function<std::vector<platform::Uuid>(const std::optional<std::string>& sessionScope,
                                              const std::vector<std::int32_t>& ancestry, platform::Date now)>;
// The credential behind a lease, when the lease binds this requester.
using LeaseLookup = std::function<AutomationCredentialLookup::Result(
    const platform::Uuid& leaseID, const std::optional<std::string>& sessionScope,
    const std::vector<std::int32_t>& ancestry, platform::Date now)>;

struct Inputs {
    const platform::ProcessEnvironment& environment;
    const std::optional<std::string>& keyFolder;
    const std::optional<std::string>& sessionScope;
    const std::vector<std::int32_t>& ancestry;
    platform::Date now;
    const std::optional<std::string>& machineID;
    const CredentialValidation& validation;
    const LeaseCandidates& leaseCandidates;
    const LeaseLookup& leaseLookup;
};

// The token the client's environment carries: the SSH-only variable first,
// then the general one, each trimmed; a blank one counts as absent.
std::optional<std::string> credentialMarker(const platform::ProcessEnvironment& environment);

// Never throws. A missing provider finds nothing: a token is then refused
// as unknown, and without one the request is no automation request.
SSHAgentAutomationAuthorizationDecision authorize(const Inputs& inputs);

} // namespace SSHAgentAutomationAuthorization

} // namespace quorvel
