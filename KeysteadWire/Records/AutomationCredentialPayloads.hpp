#pragma once

#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Records/AutomationCredentialMetadata.hpp"
#include "KeysteadWire/Records/CapabilityCommand.hpp"
#include "KeysteadWire/Records/EnvironmentAccessScope.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The bodies and replies of the four access requests: createAccess,
// listAccess, revokeAccess and validateAccess.
namespace quorvel {

// Body of createAccess.
struct AccessCreateApprovalPayload {
    std::string name;
    // The stored folder scope.
    std::optional<std::string> scope;
    // Lifetime in seconds.
    std::int64_t ttlSeconds = 0;
    platform::Date expiresAt{};
    std::string machineId;
    std::string machineName;
    // As the creator wrote them: the prompt shows them in this order, and
    // a repeated command refuses the request.
    std::vector<CapabilityCommand> allowedCommands;
    std::optional<EnvironmentAccessScope> environmentScope;
    // None: no use limit.
    std::optional<std::int64_t> maximumUses;

    Json toJson() const;
    static AccessCreateApprovalPayload fromJson(const Json& value);

    friend bool operator==(const AccessCreateApprovalPayload&, const AccessCreateApprovalPayload&) = default;
};

// Reply of createAccess: the only place the token ever travels to its user.
struct AutomationCredentialIssuedPayload {
    AutomationCredentialMetadata credential;
    platform::SecretBytes token;

    Json toJson() const;
    static AutomationCredentialIssuedPayload fromJson(const Json& value);

    friend bool operator==(const AutomationCredentialIssuedPayload&,
                           const AutomationCredentialIssuedPayload&) = default;
};

// Body of listAccess: every credential, or only those active now.
struct AutomationCredentialListRequestPayload {
    bool includeAll = false;

    Json toJson() const;
    static AutomationCredentialListRequestPayload fromJson(const Json& value);

    friend bool operator==(const AutomationCredentialListRequestPayload&,
                           const AutomationCredentialListRequestPayload&) = default;
};

// Reply of listAccess.
struct AutomationCredentialListPayload {
    std::vector<AutomationCredentialMetadata> credentials;

    Json toJson() const;
    static AutomationCredentialListPayload fromJson(const Json& value);

    friend bool operator==(const AutomationCredentialListPayload&,
                           const AutomationCredentialListPayload&) = default;
};

// Body of revokeAccess; the reply is the revoked credential's metadata.
struct AutomationCredentialRevokePayload {
    platform::Uuid id;

    Json toJson() const;
    static AutomationCredentialRevokePayload fromJson(const Json& value);

    friend bool operator==(const AutomationCredentialRevokePayload&,
                           const AutomationCredentialRevokePayload&) = default;
};

// Ties an SSH execution lease to one process tree of one terminal session.
struct SSHAutomationExecutionLeaseBinding {
    std::optional<std::string> sessionScope;
    // The process identifier of the tree's root.
    std::optional<std::int32_t> rootProcessID;

    Json toJson() const;
    static SSHAutomationExecutionLeaseBinding fromJson(const Json& value);

    friend bool operator==(const SSHAutomationExecutionLeaseBinding&,
                           const SSHAutomationExecutionLeaseBinding&) = default;
};

// Body of validateAccess.
struct AutomationCredentialValidatePayload {
    platform::SecretBytes token;
    CapabilityCommand requestedCommand = CapabilityCommand::exec;
    std::optional<SSHAutomationExecutionLeaseBinding> sshExecutionLeaseBinding;
    // The lease to retire.
    std::optional<platform::Uuid> sshExecutionLeaseRetirementID;

    Json toJson() const;
    static AutomationCredentialValidatePayload fromJson(const Json& value);

    friend bool operator==(const AutomationCredentialValidatePayload&,
                           const AutomationCredentialValidatePayload&) = default;
};

// Reply of validateAccess.
struct AutomationCredentialValidationPayload {
    AutomationCredentialMetadata credential;
    // The lease granted for the binding.
    std::optional<platform::Uuid> sshExecutionLeaseID;

    Json toJson() const;
    static AutomationCredentialValidationPayload fromJson(const Json& value);

    friend bool operator==(const AutomationCredentialValidationPayload&,
                           const AutomationCredentialValidationPayload&) = default;
};

} // namespace quorvel
