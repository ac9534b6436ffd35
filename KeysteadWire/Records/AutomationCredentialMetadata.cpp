/*
 * Converts the record of one automation credential to and from JSON and works out its state at a
 * given moment. The state is derived on demand from the revocation date, the expiry date and the
 * use counters, and is not written to the JSON. Writer and reader share the same member names, so
 * a change to one needs the same change in the other.
 */
#include "KeysteadWire/Records/AutomationCredentialMetadata.hpp"

#include "KeysteadWire/Coding/BridgeJson.hpp"

#include <array>

namespace quorvel {

namespace json = platform::json;
using Status = AutomationCredentialMetadata::Status;

Status AutomationCredentialMetadata::status(platform::Date at) const noexcept {
    // Only the presence of the date counts. It is not compared with `at`, so even a moment before
    // the revocation gives revoked.
    if (revokedAt) {
        return Status::revoked;
    }
    if (expiresAt <= at) {
        return Status::expired;
    }
    // With maximumUses 3, the state turns to consumed once consumedUses reaches 3.
    if (consumedUses >= maximumUses) {
        return Status::consumed;
    }
    return Status::active;
}

Json AutomationCredentialMetadata::toJson() const {
    Json out = Json::object();
    out["id"] = json::uuidValue(id);
    out["name"] = name;
    json::putOptional(out, "scope", scope);
    out["createdAt"] = json::iso8601Value(createdAt);
    out["expiresAt"] = json::iso8601Value(expiresAt);
    bridge_json::putOptionalDate(out, "revokedAt", revokedAt);
    out["machineId"] = machineId;
    out["machineName"] = machineName;
    out["allowedCommands"] = capabilityCommandsToJson(allowedCommands);
    if (environmentScope) {
        out["environmentScope"] = environmentScope->toJson();
    }
    out["maximumUses"] = maximumUses;
    out["consumedUses"] = consumedUses;
    return out;
}

AutomationCredentialMetadata AutomationCredentialMetadata::fromJson(const Json& value) {
    json::requireObject(value, "credential");
    AutomationCredentialMetadata metadata;
    metadata.id = json::requireUuid(value, "id");
    metadata.name = json::requireString(value, "name");
    metadata.scope = json::optionalString(value, "scope");
    metadata.createdAt = json::requireISO8601Date(value, "createdAt");
    metadata.expiresAt = json::requireISO8601Date(value, "expiresAt");
    metadata.revokedAt = json::optionalISO8601Date(value, "revokedAt");
    metadata.machineId = json::requireString(value, "machineId");
    metadata.machineName = json::requireString(value, "machineName");
    metadata.allowedCommands = requireCapabilityCommands(value, "allowedCommands");
    metadata.environmentScope =
        json::readOptionalObjectMember(value, "environmentScope", EnvironmentAccessScope::fromJson);
    // The counters are not checked against each other here; the >= in status() also covers a count
    // above the limit.
    metadata.maximumUses = json::requireInt64(value, "maximumUses");
    metadata.consumedUses = json::requireInt64(value, "consumedUses");
    return metadata;
}

namespace {

constexpr std::array<std::pair<Status, std::string_view>, 5> statusNames{{
    {Status::active, "active"},
    {Status::expired, "expired"},
    {Status::revoked, "revoked"},
    {Status::consumed, "consumed"},
    {Status::legacyDisabled, "legacyDisabled"},
}};

} // namespace

std::string_view rawValue(Status status) noexcept {
    // A status without a row in statusNames gives an empty text, so a new enum case needs a row
    // too.
    for (const auto& [candidate, text] : statusNames) {
        if (candidate == status) {
            return text;
        }
    }
    return "";
}

} // namespace quorvel
