/*
 * Decides whether a request carrying an automation credential may go ahead without approval.
 * evaluate hands the request to judge, which runs its checks in a fixed order and throws at the
 * first that fails; evaluate turns that into a denial, so callers see a decision and not an
 * exception. The credential is looked up twice through the caller's TokenLookup: once without
 * consuming, to read the record that the checks need, and once consuming, after they have passed.
 * credentialEnvironmentScope is a separate, non-consuming query over the same token and command.
 * Nothing is kept here between calls.
 */
#include "KeysteadBridge/Automation/AutomationAuthorizationPolicy.hpp"

#include "KeysteadBridge/Environment/ItemEnvironments.hpp"

namespace quorvel::AutomationAuthorizationPolicy {

namespace {

using Decision = AutomationAuthorizationDecision;
using LookupKind = AutomationCredentialLookup::Result::Kind;
using Status = AutomationCredentialLookup::CredentialRecord::Status;

// A refusal raised by an inner step.
struct AuthorizationError {
    // Reaches the caller word for word as the decision's message.
    std::string message;
};

// The view borrows the token held by the request, so it must not outlive the request.
std::optional<std::string_view> tokenOf(const BridgeRequest& request) {
    if (!request.context.automationCredentialToken) {
        return std::nullopt;
    }
    return request.context.automationCredentialToken->view();
}

std::optional<CapabilityCommand> requestedCapability(const BridgeRequest& request) {
    if (!request.context.requestedCommand) {
        return std::nullopt;
    }
    return capabilityCommand(request, *request.context.requestedCommand);
}

// Returns only notAutomation or allowWithoutApproval; every refusal leaves as an exception, so it
// must be called through evaluate.
Decision judge(const BridgeRequest& request, const Item& item, const TokenLookup& tokenLookup,
               platform::Date now, const std::optional<std::string>& machineID) {
    if (!isAutomationRequest(request)) {
        return Decision::notAutomation();
    }
    // Refused before the token is looked at, so no credential, whatever its allowed commands, can
    // open this path.
    if (request.type == BridgeRequestType::getOTP) {
        throw AuthorizationError{"Automation credentials do not permit OTP access."};
    }
    const auto& requested = request.context.requestedCommand;
    if (!requested) {
        throw AuthorizationError{"Automation request is missing 'requestedCommand'. Upgrade the CLI."};
    }
    const std::optional<CapabilityCommand> command = capabilityCommand(request, *requested);
    if (!command) {
        throw AuthorizationError{"Automation request has unknown 'requestedCommand' '" + *requested + "'."};
    }
    // A request can count as automation and still carry no token, so this is checked apart from
    // isAutomationRequest.
    const std::optional<std::string_view> token = tokenOf(request);
    if (!token) {
        throw AuthorizationError{"Legacy UUID automation credentials are disabled. Create a new credential."};
    }
    const AutomationCredentialLookup::Result found = tokenLookup(*token, *command, false);
    if (found.kind == LookupKind::fileMissing) {
        throw AuthorizationError{
            "Automation credential store is missing or unreadable. Recreate the credential."};
    }
    if (found.kind == LookupKind::corruptedStore) {
        throw AuthorizationError{"Automation credential store is corrupted. Recreate the credential."};
    }
    // Catches the remaining lookup results, and a found result without a record, so the
    // dereference below is sound.
    if (found.kind != LookupKind::found || !found.record) {
        throw AuthorizationError{"Automation credential not found in local store."};
    }
    const auto& record = *found.record;
    switch (record.status(now)) {
    case Status::expired:
        throw AuthorizationError{"Automation credential is expired."};
    case Status::revoked:
        throw AuthorizationError{"Automation credential is revoked."};
    case Status::active:
        break;
    }
    // A machine without an identifier is refused too, since the record's binding cannot be
    // confirmed.
    if (!machineID || *machineID != record.machineId) {
        throw AuthorizationError{"Automation credential is not valid for this machine."};
    }
    // Tests the mapped command, not the raw text: a list request sent as "completion" needs list
    // among the allowed commands.
    if (!record.allowedCommands.contains(*command)) {
        throw AuthorizationError{"Automation credential does not permit '" + std::string(rawValue(*command)) +
                                 "'."};
    }
    // A scope that cannot be normalised refuses lists as well as reads; it is not taken as
    // unrestricted.
    const auto scope = AutomationCredentialScope::normalized(record.scope);
    if (!scope) {
        throw AuthorizationError{"Automation credential scope is invalid."};
    }
    // A list has no single item to test, so folder and environments are skipped; the folder scope
    // goes back to the caller in the decision.
    if (request.type != BridgeRequestType::list) {
        if (!scope->allows(item.folderPath)) {
            throw AuthorizationError{"Automation credential scope '" + scope->displayText() +
                                     "' does not allow access to this " + item.noun + "."};
        }
        // A record without an environment scope is not limited by environment.
        if (record.environmentScope && !itemEnvironmentsMatch(item.environments, *record.environmentScope)) {
            throw AuthorizationError{
                "Automation credential environment scope does not allow access to this " + item.noun + "."};
        }
    }
    // The use is counted last, so a refused request never uses one up.
    const std::optional<std::string_view> tokenAgain = tokenOf(request);
    const std::optional<CapabilityCommand> commandAgain = requestedCapability(request);
    // The first lookup does not guarantee this one: anything but found, such as a credential gone
    // in between, still refuses.
    if (!tokenAgain || !commandAgain ||
        tokenLookup(*tokenAgain, *commandAgain, true).kind != LookupKind::found) {
        throw AuthorizationError{"Automation credential could not be consumed."};
    }
    return Decision::allowWithoutApproval(*scope);
}

} // namespace

bool isAutomationRequest(const BridgeRequest& request) {
    return request.context.hasAutomationCredential();
}

// The alias holds for lists only; with another request type, "completion" must be a capability
// name in its own right.
std::optional<CapabilityCommand> capabilityCommand(const BridgeRequest& request,
                                                   std::string_view requestedCommand) {
    if (request.type == BridgeRequestType::list && requestedCommand == "completion") {
        return CapabilityCommand::list;
    }
    return capabilityCommandFromRawValue(requestedCommand);
}

AutomationAuthorizationDecision evaluate(const BridgeRequest& request, const Item& item,
                                         const TokenLookup& tokenLookup, platform::Date now,
                                         const std::optional<std::string>& machineID) {
    try {
        return judge(request, item, tokenLookup, now, machineID);
    } catch (const AuthorizationError& refusal) {
        return Decision::deny(refusal.message);
    } catch (...) {
        // Failures in the lookup itself, including an empty TokenLookup, end as a denial with a
        // fixed text that carries no detail of the error.
        return Decision::deny("Automation credential could not be validated.");
    }
}

// Status, machine and allowed commands are not checked, so a scope returned here does not mean
// that evaluate would allow the request. A lookup that throws also gives none.
std::optional<EnvironmentAccessScope> credentialEnvironmentScope(const BridgeRequest& request,
                                                                 const TokenLookup& tokenLookup) {
    try {
        const std::optional<std::string_view> token = tokenOf(request);
        const std::optional<CapabilityCommand> command = requestedCapability(request);
        if (!token || !command) {
            return std::nullopt;
        }
        const auto found = tokenLookup(*token, *command, false);
        if (found.kind != LookupKind::found || !found.record) {
            return std::nullopt;
        }
        return found.record->environmentScope;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace quorvel::AutomationAuthorizationPolicy
