/*
 * Translates the bodies and replies of the access requests between their structs and JSON. Each
 * toJson has a fromJson that first requires an object and then reads the same member names.
 * Optional members without a value are left out of the object. Credentials inside replies are
 * handed to AutomationCredentialMetadata, so their format is kept in one place. Apart from the
 * 32-bit range of a process identifier, the code here compares no values with each other.
 */
#include "KeysteadWire/Records/AutomationCredentialPayloads.hpp"

#include "KeysteadWire/Coding/BridgeJson.hpp"

#include <limits>

namespace quorvel {

namespace json = platform::json;
using bridge_json::putOptionalUuid;

namespace {

std::optional<EnvironmentAccessScope> optionalEnvironmentScope(const Json& value) {
    return json::readOptionalObjectMember(value, "environmentScope", EnvironmentAccessScope::fromJson);
}

void putEnvironmentScope(Json& out, const std::optional<EnvironmentAccessScope>& scope) {
    if (scope) {
        out["environmentScope"] = scope->toJson();
    }
}

} // namespace

Json AccessCreateApprovalPayload::toJson() const {
    Json out = Json::object();
    out["name"] = name;
    json::putOptional(out, "scope", scope);
    // The lifetime and the expiry date travel side by side; neither is derived from the other or
    // checked against it here.
    out["ttlSeconds"] = ttlSeconds;
    out["expiresAt"] = json::iso8601Value(expiresAt);
    out["machineId"] = machineId;
    out["machineName"] = machineName;
    out["allowedCommands"] = capabilityCommandsToJson(allowedCommands);
    putEnvironmentScope(out, environmentScope);
    // No limit is expressed by leaving the member out, unlike the credential's metadata, which
    // always writes a number.
    if (maximumUses) {
        out["maximumUses"] = *maximumUses;
    }
    return out;
}

AccessCreateApprovalPayload AccessCreateApprovalPayload::fromJson(const Json& value) {
    json::requireObject(value, "body");
    // The values fill the struct by position, so their order must follow the member declarations.
    // Swapping machineId and machineName would still compile, as both are strings.
    return {json::requireString(value, "name"),
            json::optionalString(value, "scope"),
            json::requireInt64(value, "ttlSeconds"),
            json::requireISO8601Date(value, "expiresAt"),
            json::requireString(value, "machineId"),
            json::requireString(value, "machineName"),
            requireCapabilityCommandList(value, "allowedCommands"),
            optionalEnvironmentScope(value),
            json::optionalInt64(value, "maximumUses")};
}

Json AutomationCredentialIssuedPayload::toJson() const {
    return Json{{"credential", credential.toJson()}, {"token", token.view()}};
}

AutomationCredentialIssuedPayload AutomationCredentialIssuedPayload::fromJson(const Json& value) {
    json::requireObject(value, "payload");
    // The token is taken as a text only; its format is checked by
    // AutomationCredentialToken::parse, not here.
    return {json::readObjectMember(value, "credential", AutomationCredentialMetadata::fromJson),
            json::requireSecretString(value, "token")};
}

Json AutomationCredentialListRequestPayload::toJson() const {
    return Json{{"includeAll", includeAll}};
}

AutomationCredentialListRequestPayload AutomationCredentialListRequestPayload::fromJson(const Json& value) {
    json::requireObject(value, "body");
    // The member is required although the struct defaults to false, so a sender must state its
    // choice.
    return {json::requireBool(value, "includeAll")};
}

Json AutomationCredentialListPayload::toJson() const {
    // Starting from an array value makes an empty list come out as [] and not as null.
    Json list = Json::array();
    for (const auto& credential : credentials) {
        list.push_back(credential.toJson());
    }
    return Json{{"credentials", std::move(list)}};
}

AutomationCredentialListPayload AutomationCredentialListPayload::fromJson(const Json& value) {
    json::requireObject(value, "payload");
    AutomationCredentialListPayload payload;
    payload.credentials = json::readArrayMember(value, "credentials", AutomationCredentialMetadata::fromJson);
    return payload;
}

Json AutomationCredentialRevokePayload::toJson() const {
    return Json{{"id", json::uuidValue(id)}};
}

AutomationCredentialRevokePayload AutomationCredentialRevokePayload::fromJson(const Json& value) {
    json::requireObject(value, "body");
    return {json::requireUuid(value, "id")};
}

Json SSHAutomationExecutionLeaseBinding::toJson() const {
    // With neither field set the result is {}, which fromJson accepts as an object; a default Json
    // value would be null and be refused.
    Json out = Json::object();
    json::putOptional(out, "sessionScope", sessionScope);
    if (rootProcessID) {
        out["rootProcessID"] = *rootProcessID;
    }
    return out;
}

SSHAutomationExecutionLeaseBinding SSHAutomationExecutionLeaseBinding::fromJson(const Json& value) {
    json::requireObject(value, "sshExecutionLeaseBinding");
    SSHAutomationExecutionLeaseBinding binding;
    binding.sessionScope = json::optionalString(value, "sessionScope");
    // The condition tests presence, not value, so an identifier of 0 is kept. Reading 64 bits
    // first lets the range check see the real number: 2147483647 passes and 2147483648 throws,
    // where a direct cast of 4294967297 would silently give 1.
    if (const auto root = json::optionalInt64(value, "rootProcessID")) {
        if (*root < std::numeric_limits<std::int32_t>::min() ||
            *root > std::numeric_limits<std::int32_t>::max()) {
            throw JsonError("rootProcessID", "out of range for a 32-bit integer");
        }
        binding.rootProcessID = static_cast<std::int32_t>(*root);
    }
    return binding;
}

Json AutomationCredentialValidatePayload::toJson() const {
    Json out = Json::object();
    out["token"] = token.view();
    out["requestedCommand"] = rawValue(requestedCommand);
    // The binding and the retirement identifier are independent: either, both or neither may be
    // present.
    if (sshExecutionLeaseBinding) {
        out["sshExecutionLeaseBinding"] = sshExecutionLeaseBinding->toJson();
    }
    putOptionalUuid(out, "sshExecutionLeaseRetirementID", sshExecutionLeaseRetirementID);
    return out;
}

AutomationCredentialValidatePayload AutomationCredentialValidatePayload::fromJson(const Json& value) {
    json::requireObject(value, "body");
    AutomationCredentialValidatePayload payload;
    payload.token = json::requireSecretString(value, "token");
    // The struct's default of exec is no fallback for input: the command must be in the body.
    payload.requestedCommand = requireCapabilityCommand(value, "requestedCommand");
    payload.sshExecutionLeaseBinding = json::readOptionalObjectMember(
        value, "sshExecutionLeaseBinding", SSHAutomationExecutionLeaseBinding::fromJson);
    payload.sshExecutionLeaseRetirementID = json::optionalUuid(value, "sshExecutionLeaseRetirementID");
    return payload;
}

Json AutomationCredentialValidationPayload::toJson() const {
    Json out = Json::object();
    out["credential"] = credential.toJson();
    putOptionalUuid(out, "sshExecutionLeaseID", sshExecutionLeaseID);
    return out;
}

AutomationCredentialValidationPayload AutomationCredentialValidationPayload::fromJson(const Json& value) {
    json::requireObject(value, "payload");
    // The order again follows the struct: credential first, then the lease, which stays empty when
    // the reply names none.
    return {json::readObjectMember(value, "credential", AutomationCredentialMetadata::fromJson),
            json::optionalUuid(value, "sshExecutionLeaseID")};
}

} // namespace quorvel
