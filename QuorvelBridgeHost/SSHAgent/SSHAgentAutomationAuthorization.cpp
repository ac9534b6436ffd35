/*
 * Decides whether an SSH key use counts as automation and, if so, whether it may go ahead without
 * approval. A credential token in the environment is validated directly; without one, lease
 * candidates for the session and process ancestry are looked up in order. Either way the resulting
 * record passes through the same checks, and the first that fails gives the denial its text. With
 * neither a token nor a usable lease the answer is "not automation" rather than a denial.
 */
#include "QuorvelBridgeHost/SSHAgent/SSHAgentAutomationAuthorization.hpp"

#include "Platform/UTF8/UTF8.hpp"

namespace quorvel::SSHAgentAutomationAuthorization {

namespace {

using Decision = SSHAgentAutomationAuthorizationDecision;
using Lookup = AutomationCredentialLookup::Result;
using Record = AutomationCredentialLookup::CredentialRecord;

std::optional<std::string> trimmedValue(const platform::ProcessEnvironment& environment,
                                        std::string_view name) {
    const auto found = environment.find(name);
    if (found == environment.end()) {
        return std::nullopt;
    }
    auto value = platform::text::trimWhitespace(found->second);
    // A variable holding nothing but whitespace counts as unset, so it can't select the token
    // path.
    return value.empty() ? std::nullopt : std::optional(std::move(value));
}

std::string joinedFolders(const AutomationCredentialScope::Normalized& scope) {
    std::string text;
    for (const auto& path : scope.paths()) {
        text += (text.empty() ? "" : ", ") + path;
    }
    return text;
}

// The order of the checks decides which reason is reported: a credential both expired and issued
// for another machine is refused as expired.
Decision judged(const Record& record, const Inputs& inputs, const std::optional<platform::Uuid>& lease) {
    switch (record.status(inputs.now)) {
    case Record::Status::expired:
        return Decision::deny("Automation credential is expired.");
    case Record::Status::revoked:
        return Decision::deny("Automation credential is revoked.");
    case Record::Status::active:
        break;
    }
    // An unknown machine identity is refused like a mismatch.
    if (!inputs.machineID || *inputs.machineID != record.machineId) {
        return Decision::deny("Automation credential is not valid for this machine.");
    }
    // The set must equal exactly {ssh}. A credential that allows ssh along with another command is
    // refused, as is one with an empty set.
    if (record.allowedCommands != std::set<CapabilityCommand>{CapabilityCommand::ssh}) {
        return Decision::deny("SSH automation requires a separate SSH-only credential.");
    }
    auto scope = AutomationCredentialScope::normalized(record.scope);
    if (!scope) {
        return Decision::deny("Automation credential scope is invalid.");
    }
    if (!scope->allows(inputs.keyFolder)) {
        return Decision::deny("Automation credential scope '" + joinedFolders(*scope) +
                              "' does not allow access to this SSH key.");
    }
    // The lease is passed along in the decision when the record was found through one.
    return lease ? Decision::allowWithoutApprovalUsingLease(std::move(*scope), *lease)
                 : Decision::allowWithoutApproval(std::move(*scope));
}

} // namespace

std::optional<std::string> credentialMarker(const platform::ProcessEnvironment& environment) {
    if (auto token = trimmedValue(environment, sshCredentialVariable)) {
        return token;
    }
    return trimmedValue(environment, credentialVariable);
}

Decision authorize(const Inputs& inputs) {
    // Starting from "not found" makes a token with no validation function to check it end in a
    // denial.
    Lookup result = Lookup::credentialNotFound();
    std::optional<platform::Uuid> lease;
    if (const auto token = credentialMarker(inputs.environment)) {
        if (inputs.validation) {
            result = inputs.validation(*token, CapabilityCommand::ssh, false);
        }
    } else {
        const auto candidates = inputs.leaseCandidates
                                    ? inputs.leaseCandidates(inputs.sessionScope, inputs.ancestry, inputs.now)
                                    : std::vector<platform::Uuid>{};
        // The first candidate that yields a record wins and is the one judged; if it then proves
        // expired, later candidates are not tried.
        for (const auto& candidate : candidates) {
            if (!inputs.leaseLookup) {
                break;
            }
            auto found = inputs.leaseLookup(candidate, inputs.sessionScope, inputs.ancestry, inputs.now);
            if (found.kind == Lookup::Kind::found && found.record) {
                result = std::move(found);
                lease = candidate;
                break;
            }
        }
        // Returning here keeps the initial "not found" result from being reported as a denial when
        // no token was given.
        if (!lease) {
            return Decision::notAutomation();
        }
    }
    switch (result.kind) {
    case Lookup::Kind::fileMissing:
        return Decision::deny(
            "Automation credential store is missing or unreadable. Recreate the credential.");
    case Lookup::Kind::credentialNotFound:
        return Decision::deny("Automation credential not found in local store.");
    case Lookup::Kind::corruptedStore:
        return Decision::deny("Automation credential store is corrupted. Recreate the credential.");
    case Lookup::Kind::found:
        break;
    }
    // A lookup may report found yet carry no record, so this guards the dereference below.
    if (!result.record) {
        return Decision::deny("Automation credential not found in local store.");
    }
    return judged(*result.record, inputs, lease);
}

} // namespace quorvel::SSHAgentAutomationAuthorization
