/*
 * Answers the bridge requests that list, revoke, validate and create automation access
 * credentials. The two functions at the end register a handler for each request type, and each
 * handler calls the matching method with the BridgeCall. A method decodes the body, applies its
 * checks, asks for approval where one is needed, and only then has the credential authority carry
 * out the work. Listing and revoking share managementRefusal, while listing, revoking and creating
 * share askApproval. Revoking, validating and creating write an audit record once the work has
 * succeeded, just before the answer is built.
 */
#include "QuorvelBridgeHost/Access/AccessCredentialRequests.hpp"

#include "KeysteadBridge/Approval/ApprovalPromptText.hpp"
#include "KeysteadBridge/Automation/SSHAutomationExecutionLeaseAuthority.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteJITApprovalAuthorizationPolicy.hpp"
#include "KeysteadBridge/RequestPolicy/BridgeRequestPolicy.hpp"
#include "KeysteadBridge/Settings/BridgeSettings.hpp"
#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Envelope/BridgeResponseBuilder.hpp"
#include "KeysteadWire/Records/AutomationCredentialPayloads.hpp"
#include "KeysteadWire/Records/AutomationCredentialScope.hpp"

#include "Platform/ProcessInfo/ProcessInfo.hpp"

namespace quorvel {

namespace {

using Case = AutomationCredentialAuthorityError::Case;

AccessAnswer failure(const platform::Uuid& id, BridgeErrorCode code, std::string message) {
    return {BridgeResponseBuilder::failure(id, code, std::move(message)).toJson(), std::nullopt};
}

AccessAnswer failure(const platform::Uuid& id, BridgeErrorPayload error) {
    return failure(id, error.code, std::move(error.message));
}

template <class Payload>
AccessAnswer success(const platform::Uuid& id, Payload payload) {
    return {BridgeResponseBuilder::success(id, std::move(payload)).toJson(), std::nullopt};
}

// Leaves the response slot empty and fills the error slot instead, unlike failure and success,
// which build a finished JSON response carrying the request's id.
AccessAnswer undecodable(std::string message) {
    return {std::nullopt,
            BridgeErrorPayload{BridgeErrorCode::invalidRequest, std::move(message), std::nullopt}};
}

// The body of `request` when the request is one of `type` and carries a
// body of `Body`.
template <class Body>
std::optional<Body> decode(const BridgeRequest& request, BridgeRequestType type) {
    // The size is checked before any parsing, and the decoder below gets the same limit. A wrong
    // type, a missing body and an oversized body all give nullopt, so callers cannot tell them
    // apart from a body that fails to parse.
    if (request.type != type || !request.body || request.body->size() > maximumBodySize(type)) {
        return std::nullopt;
    }
    return BridgeCoder::tryDecode<Body>(request.body->span(), nullptr,
                                        BridgeCoder::boundedBy(maximumBodySize(type)));
}

// An absent scope means no restriction and reads "All environments", which differs from a scope
// limited to the default environment. A named environment goes through promptSafeText because its
// text ends up in an approval prompt.
std::string environmentText(const std::optional<EnvironmentAccessScope>& scope) {
    if (!scope) {
        return "All environments";
    }
    return scope->isDefaultOnly() ? "Default environment" : promptSafeText(*scope->requestedEnvironment());
}

// An access request's audit record; the fields not given are absent.
BridgeAuditRecord auditRecord(BridgeRequestType command, const platform::Uuid& credentialID,
                              std::optional<std::string> credentialName, std::string approvedBy,
                              platform::Date timestamp, std::optional<CallerIdentity> caller,
                              std::optional<std::string> requestedCommand) {
    BridgeAuditRecord record;
    record.command = command;
    // The id is stored in upper case, so a search of the audit records by id has to use the same
    // form.
    record.itemId = credentialID.uppercaseString();
    record.itemName = std::move(credentialName);
    record.approvedBy = std::move(approvedBy);
    record.timestamp = timestamp;
    record.caller = std::move(caller);
    record.requestedCommand = std::move(requestedCommand);
    return record;
}

} // namespace

AccessCredentialRequests::AccessCredentialRequests(const BridgeHandlerContext& context,
                                                   Dependencies dependencies)
    : context_(context), dependencies_(std::move(dependencies)) {}

void AccessCredentialRequests::record(const BridgeAuditRecord& record) {
    appendAuditRecord(context_.audit, record, false, context_.auditFailureOutput);
}

// Returns nullopt when the request may go on. The checks run in a fixed order and the first to
// fail decides the error: request policy, then use of an automation credential, then the CLI
// setting, then the rules for agent callers. A request that carries a credential while CLI access
// is off is therefore told about the credential.
std::optional<BridgeErrorPayload>
AccessCredentialRequests::managementRefusal(const BridgeRequest& request,
                                            const std::optional<CallerIdentity>& caller) {
    if (auto refusal = BridgeRequestPolicy::validate(request)) {
        return refusal;
    }
    if (request.context.hasAutomationCredential()) {
        return BridgeErrorPayload{BridgeErrorCode::policyDenied,
                                  "Automation credentials cannot manage access credentials", std::nullopt};
    }
    if (!BridgeSettings::isCLIAccessEnabled(context_.sharedDefaults)) {
        return BridgeErrorPayload{BridgeErrorCode::policyDenied, "CLI access is disabled", std::nullopt};
    }
    return context_.callers.agentCommandDenial(request, caller);
}

// Yields the decision's text when approval is granted, or the error to answer with. createAccess
// puts that text in its audit record; listAccess and revokeAccess look only for the error.
std::variant<std::string, BridgeErrorPayload>
AccessCredentialRequests::askApproval(const std::string& prompt, BridgeRequestType command,
                                      const std::optional<std::string>& itemLabel) {
    // With no approver there is nobody to ask, so the request is refused rather than let through.
    if (!context_.approver) {
        return BridgeErrorPayload{BridgeErrorCode::notAuthorized, std::string(approvalUnavailableMessage),
                                  std::nullopt};
    }
    const auto outcome = context_.approver->approve(prompt, command, itemLabel);
    // The approver's outcome is not final by itself: the authorization policy judges it together
    // with the command, and a refusal takes its message from that decision.
    const auto decision = RemoteJITApprovalAuthorizationPolicy::evaluate(outcome, command);
    if (!decision.isAllowed()) {
        return BridgeErrorPayload{BridgeErrorCode::notAuthorized,
                                  RemoteJITApprovalAuthorizationPolicy::refusalMessage(decision),
                                  std::nullopt};
    }
    return decision.text;
}

AccessAnswer AccessCredentialRequests::listAccess(const BridgeCall& call) {
    const auto decoded =
        decode<AutomationCredentialListRequestPayload>(call.request, BridgeRequestType::listAccess);
    if (!decoded) {
        return undecodable(std::string(invalidListMessage));
    }
    const auto& request = call.request;
    const auto& body = *decoded;
    const auto& identity = call.caller;
    if (auto refusal = managementRefusal(request, identity)) {
        return failure(request.id, std::move(*refusal));
    }
    // A listing shows every credential's scope and machine: a script of the
    // user may not read them unasked.
    const bool interactive = dependencies_.isInteractiveCaller && dependencies_.isInteractiveCaller(identity);
    // When no isInteractiveCaller function is set, the caller counts as not interactive, so
    // approval is asked.
    if (!interactive) {
        auto approval = askApproval("Allow CLI to list access credentials", request.type, std::nullopt);
        if (auto* refusal = std::get_if<BridgeErrorPayload>(&approval)) {
            return failure(request.id, std::move(*refusal));
        }
    }
    // The authority is obtained only after the checks and the approval. A failure to obtain it and
    // a failure to list give the same answer, without the exception's text.
    try {
        auto credentials = dependencies_.authorityProvider()->list(body.includeAll, context_.clock.now());
        return success(request.id, AutomationCredentialListPayload{std::move(credentials)});
    } catch (const std::exception&) {
        return failure(request.id, BridgeErrorCode::appUnavailable, "Access credentials are unavailable");
    }
}

AccessAnswer AccessCredentialRequests::revokeAccess(const BridgeCall& call) {
    const auto decoded =
        decode<AutomationCredentialRevokePayload>(call.request, BridgeRequestType::revokeAccess);
    if (!decoded) {
        return undecodable(std::string(invalidRevokeMessage));
    }
    const auto& request = call.request;
    const auto& body = *decoded;
    const auto& identity = call.caller;
    if (auto refusal = managementRefusal(request, identity)) {
        return failure(request.id, std::move(*refusal));
    }
    const auto notFound = [id = request.id] {
        return failure(id, BridgeErrorCode::notFound, "Access credential was not found");
    };
    const auto unavailable = [id = request.id] {
        return failure(id, BridgeErrorCode::appUnavailable, "Access credential could not be revoked");
    };
    // Declared outside the try block because the same authority that finds the credential here
    // also revokes it after the approval.
    std::unique_ptr<AutomationCredentialAuthority> authority;
    std::optional<AutomationCredentialMetadata> target;
    try {
        authority = dependencies_.authorityProvider();
        // The lookup comes before the approval so that the prompt can show the stored name, and so
        // that an unknown id is answered "not found" without asking anyone. Passing true here
        // corresponds to includeAll in listAccess.
        for (auto& credential : authority->list(true, context_.clock.now())) {
            if (credential.id == body.id) {
                target = std::move(credential);
            }
        }
    } catch (const std::exception&) {
        return unavailable();
    }
    if (!target) {
        return notFound();
    }
    // Revoking goes through write approval, so no script of the user can
    // revoke credentials unasked.
    const bool hasSession =
        dependencies_.hasValidCLISession && dependencies_.hasValidCLISession(request, identity);
    // A valid CLI session replaces the prompt. When no hasValidCLISession function is set, there
    // is no session and approval is asked.
    if (!hasSession) {
        const std::string name = promptSafeText(target->name);
        auto approval =
            askApproval("Allow CLI to revoke access credential '" + name + "'", request.type, name);
        if (auto* refusal = std::get_if<BridgeErrorPayload>(&approval)) {
            return failure(request.id, std::move(*refusal));
        }
    }
    // Read again after the approval, which may have taken a while, so the revocation and its audit
    // record carry the time of the act rather than of the request.
    const platform::Date now = context_.clock.now();
    AutomationCredentialMetadata revoked;
    try {
        revoked = authority->revoke(body.id, now);
    } catch (const AutomationCredentialAuthorityError& error) {
        // The credential was found above but may be gone by now, so the authority's own notFound
        // still gets the "not found" answer; its other errors become "could not be revoked".
        return error.kind() == Case::notFound ? notFound() : unavailable();
    } catch (const std::exception&) {
        return unavailable();
    }
    // Written before the answer because the next statement moves the metadata away. The approvedBy
    // text is the same whether a session or a prompt allowed the revocation.
    record(auditRecord(BridgeRequestType::revokeAccess, revoked.id, revoked.name, "automation-management",
                       now, call.caller, request.context.requestedCommand));
    return success(request.id, std::move(revoked));
}

// Asks no person: the token, the requested command and this machine's identity decide. The request
// may also issue or retire an SSH execution lease, and then the lease step must succeed too.
AccessAnswer AccessCredentialRequests::validateAccess(const BridgeCall& call) {
    const auto decoded =
        decode<AutomationCredentialValidatePayload>(call.request, BridgeRequestType::validateAccess);
    if (!decoded) {
        return undecodable(std::string(invalidValidationMessage));
    }
    const auto& request = call.request;
    const auto& body = *decoded;
    if (auto refusal = BridgeRequestPolicy::validate(request)) {
        return failure(request.id, std::move(*refusal));
    }
    // A missing machineID function and a function that returns nothing both end in the refusal
    // below, before the token reaches the authority.
    const std::optional<std::string> machine = context_.machineID ? context_.machineID() : std::nullopt;
    if (!machine) {
        return failure(request.id, BridgeErrorCode::policyDenied, "This machine has no Quorvel identity");
    }
    const platform::Date now = context_.clock.now();
    // The two flags give three accepted cases: neither set is a plain validation, only the first
    // issues a lease, only the second retires one. Both set is an invalid request.
    const bool issuesLease = body.sshExecutionLeaseBinding.has_value();
    const bool retiresLease = body.sshExecutionLeaseRetirementID.has_value();
    if (issuesLease && retiresLease) {
        return failure(request.id, BridgeErrorCode::invalidRequest,
                       "SSH execution lease requests must issue or retire, not both");
    }
    if ((issuesLease || retiresLease) && body.requestedCommand != CapabilityCommand::ssh) {
        return failure(request.id, BridgeErrorCode::invalidRequest,
                       "SSH execution leases require the ssh capability");
    }
    // One answer for a rejected token, a missing lease store and a failed lease operation, so the
    // caller does not learn which of them it was.
    const auto refused = [id = request.id] {
        return failure(id, BridgeErrorCode::policyDenied, "Automation credential is invalid or unavailable");
    };
    AutomationCredentialMetadata credential;
    try {
        // The last argument is true only for a plain validation. With issuesLease false and
        // retiresLease false it is true; with either one set it is false.
        credential = dependencies_.authorityProvider()->validate(
            body.token.view(), body.requestedCommand, *machine, now, !issuesLease && !retiresLease);
    } catch (const AutomationCredentialAuthorityError& error) {
        // This case is audited as an incident although the caller gets the ordinary refusal. It
        // needs the credential's id from the error, since validate returned no metadata; the name
        // is left absent for the same reason.
        if (error.kind() == Case::repeatedDeniedTokenUse && error.credentialID()) {
            auto incident = auditRecord(BridgeRequestType::validateAccess, *error.credentialID(),
                                        std::nullopt, "incident:repeatedDeniedTokenUse:revokeAndDeny", now,
                                        call.caller, request.context.requestedCommand);
            // Set separately because auditRecord has no parameter for the workspace context.
            incident.workspaceContext = request.context.workspaceContext;
            record(incident);
        }
        return refused();
    } catch (const std::exception&) {
        return refused();
    }
    std::optional<platform::Uuid> leaseID;
    if (issuesLease || retiresLease) {
        // The credential has already been validated here, yet without a store the whole request is
        // refused, and the "automation" record below is not written.
        if (!dependencies_.leaseStore) {
            return refused();
        }
        // A lease bound to a root process is pinned to the process running
        // now, so an identifier the system hands out again inherits nothing.
        SSHAutomationExecutionLeaseAuthority leases(*dependencies_.leaseStore, [](std::int32_t pid) {
            return platform::ProcessInfo().startTime(pid);
        });
        try {
            // Exactly one flag is set at this point, so the else branch always has a retirement id
            // to dereference. Retiring leaves leaseID empty.
            if (issuesLease) {
                leaseID = leases.issue(credential, body.sshExecutionLeaseBinding->sessionScope,
                                       body.sshExecutionLeaseBinding->rootProcessID, now);
            } else {
                leases.retire(*body.sshExecutionLeaseRetirementID, credential);
            }
        } catch (const std::exception&) {
            return refused();
        }
    }
    // Reached only after any lease work has succeeded, so a failed lease leaves no record of a
    // successful validation. It must precede the answer, which moves the credential away.
    record(auditRecord(BridgeRequestType::validateAccess, credential.id, credential.name, "automation", now,
                       call.caller, request.context.requestedCommand));
    return success(request.id, AutomationCredentialValidationPayload{std::move(credential), leaseID});
}

// Puts everything being granted on one line. With no environment scope, commands a and b and a
// lifetime of 3600 seconds, it ends in environment='All environments' allow=a,b ttl=3600s. The
// names and the scope text pass through promptSafeText because they come from the request.
std::string AccessCredentialRequests::createPrompt(const AccessCreateApprovalPayload& payload) {
    std::string commands;
    for (const CapabilityCommand command : payload.allowedCommands) {
        // The comma goes before each command except the first, so a single command stands alone
        // and an empty list leaves nothing after "allow=".
        commands += (commands.empty() ? "" : ",") + std::string(rawValue(command));
    }
    return "Approve automation access '" + promptSafeText(payload.name) + "' on '" +
           promptSafeText(payload.machineName) + "' for scope '" +
           promptSafeText(AutomationCredentialScope::displayText(payload.scope)) + "' environment='" +
           environmentText(payload.environmentScope) + "' allow=" + commands +
           " ttl=" + std::to_string(payload.ttlSeconds) + "s";
}

AccessAnswer AccessCredentialRequests::createAccess(const BridgeCall& call) {
    const auto& request = call.request;
    std::optional<AccessCreateApprovalPayload> payload;
    if (request.body) {
        payload = BridgeCoder::tryDecode<AccessCreateApprovalPayload>(request.body->span());
    }
    // Unlike the other methods, this one answers an unreadable body with a full failure response
    // carrying the request's id. A missing body would end here too, but the registered handler
    // answers that first with its own message.
    if (!payload) {
        return failure(request.id, BridgeErrorCode::invalidRequest, "Invalid access approval payload");
    }
    // Every creation asks: a CLI session of the request does not count.
    auto approval = askApproval(createPrompt(*payload), BridgeRequestType::createAccess,
                                promptSafeText(AutomationCredentialScope::displayText(payload->scope)));
    // Past this check the variant holds the approval text, which is why std::get can read it for
    // the audit record below.
    if (auto* refusal = std::get_if<BridgeErrorPayload>(&approval)) {
        return failure(request.id, std::move(*refusal));
    }
    // Taken after the approval, so time spent waiting for an answer is not counted in the issue
    // time handed to the authority.
    const platform::Date now = context_.clock.now();
    std::optional<AutomationCredentialIssuedPayload> issued;
    try {
        issued = dependencies_.authorityProvider()->issue(*payload, now);
    } catch (const std::exception&) {
        return failure(request.id, BridgeErrorCode::appUnavailable, "Access credential could not be created");
    }
    // The record names whoever actually approved.
    record(auditRecord(BridgeRequestType::createAccess, issued->credential.id, issued->credential.name,
                       std::get<std::string>(approval), now, call.caller, request.context.requestedCommand));
    return success(request.id, std::move(*issued));
}

namespace {

AccessAnswer accessRefusal(const BridgeRequest& request, BridgeErrorCode code, std::string message) {
    return {BridgeResponseBuilder::failure(request.id, code, std::move(message)).toJson(), std::nullopt};
}

// These decode their body with the request, and judge the policy after:
// data that is no such request gets their own message.
BridgeRequestHandlers::Options accessOptions(std::string_view invalid) {
    // The policy can wait because the methods judge it themselves, in managementRefusal or
    // validateAccess, once their body has decoded. The message passed in is the same constant that
    // the method gives to undecodable.
    return {.policyFirst = false,
            .answersOtherTypes = true,
            .undecodable = BridgeRequestHandlers::failedDecoding(invalid)};
}

} // namespace

void addCreateAccessHandler(BridgeRequestHandlers& handlers, AccessCredentialRequests& access,
                            platform::UserDefaults& sharedDefaults) {
    // The handler keeps references to access and sharedDefaults, so both must outlive handlers.
    // The CLI setting is asked for on each request and comes before the body check: with CLI
    // access off, a request without a body is told that access is disabled.
    handlers.serveAnswer<BridgeRequestType::createAccess>([&access, &sharedDefaults](const BridgeCall& call) {
        if (!BridgeSettings::isCLIAccessEnabled(sharedDefaults)) {
            return accessRefusal(call.request, BridgeErrorCode::policyDenied, "CLI access is disabled");
        }
        if (!call.request.body) {
            return accessRefusal(call.request, BridgeErrorCode::invalidRequest, "Missing request body");
        }
        return access.createAccess(call);
    });
}

// The lambdas hold access by reference, so it must outlive handlers. createAccess is registered
// separately above, without these options, because its handler needs the shared defaults.
void addAccessCredentialHandlers(BridgeRequestHandlers& handlers, AccessCredentialRequests& access) {
    using Type = BridgeRequestType;
    handlers.serveAnswer<Type::listAccess>(
        [&access](const BridgeCall& call) { return access.listAccess(call); },
        accessOptions(AccessCredentialRequests::invalidListMessage));
    handlers.serveAnswer<Type::revokeAccess>(
        [&access](const BridgeCall& call) { return access.revokeAccess(call); },
        accessOptions(AccessCredentialRequests::invalidRevokeMessage));
    handlers.serveAnswer<Type::validateAccess>(
        [&access](const BridgeCall& call) { return access.validateAccess(call); },
        accessOptions(AccessCredentialRequests::invalidValidationMessage));
}

} // namespace quorvel
