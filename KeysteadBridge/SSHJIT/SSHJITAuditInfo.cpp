#include "KeysteadBridge/SSHJIT/SSHJITAuditInfo.hpp"

#include "KeysteadWire/Coding/BridgeJson.hpp"
#include "KeysteadWire/Coding/RawValueTable.hpp"

#include <chrono>
#include <limits>

namespace quorvel {

namespace json = platform::json;

namespace {

#define QUORVEL_SSH_JIT_TABLE_ENTRY(name) {Enum::name, #name},

template <class Enum>
constexpr auto tableOf();

template <>
constexpr auto tableOf<SSHJITAuditEvent>() {
    using Enum = SSHJITAuditEvent;
    return rawValueTable<Enum>({QUORVEL_SSH_JIT_AUDIT_EVENTS(QUORVEL_SSH_JIT_TABLE_ENTRY)});
}

template <>
constexpr auto tableOf<SSHJITAuthorizationBasis>() {
    using Enum = SSHJITAuthorizationBasis;
    return rawValueTable<Enum>({QUORVEL_SSH_JIT_AUTHORIZATION_BASES(QUORVEL_SSH_JIT_TABLE_ENTRY)});
}

template <>
constexpr auto tableOf<SSHJITAuditReasonCode>() {
    using Enum = SSHJITAuditReasonCode;
    return rawValueTable<Enum>({QUORVEL_SSH_JIT_AUDIT_REASON_CODES(QUORVEL_SSH_JIT_TABLE_ENTRY)});
}

#undef QUORVEL_SSH_JIT_TABLE_ENTRY

constexpr auto events = tableOf<SSHJITAuditEvent>();
constexpr auto bases = tableOf<SSHJITAuthorizationBasis>();
constexpr auto reasons = tableOf<SSHJITAuditReasonCode>();

std::optional<std::uint32_t> optionalUInt32(const Json& object, std::string_view key) {
    const auto value = json::optionalUInt64(object, key);
    if (value && *value > std::numeric_limits<std::uint32_t>::max()) {
        throw JsonError(std::string(key), "integer out of range");
    }
    return value ? std::optional(static_cast<std::uint32_t>(*value)) : std::nullopt;
}

void putOptionalBytes(Json& out, std::string_view key, const std::optional<ByteString>& bytes) {
    if (bytes) {
        out[key] = json::base64Value(*bytes);
    }
}

template <class Value>
void putOptionalNumber(Json& out, std::string_view key, const std::optional<Value>& value) {
    if (value) {
        out[key] = *value;
    }
}

template <class Enum>
void putOptionalRawValue(Json& out, std::string_view key, const std::optional<Enum>& value) {
    if (value) {
        out[key] = rawValue(*value);
    }
}

std::int64_t wholeSecondsBetween(platform::Date from, platform::Date to) {
    return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

} // namespace

std::string_view rawValue(SSHJITAuditEvent event) noexcept {
    return events.text(event);
}
std::optional<SSHJITAuditEvent> sshJITAuditEventFromRawValue(std::string_view text) noexcept {
    return events.value(text);
}
std::string_view rawValue(SSHJITAuthorizationBasis basis) noexcept {
    return bases.text(basis);
}
std::optional<SSHJITAuthorizationBasis> sshJITAuthorizationBasisFromRawValue(std::string_view text) noexcept {
    return bases.value(text);
}
std::string_view rawValue(SSHJITAuditReasonCode code) noexcept {
    return reasons.text(code);
}
std::optional<SSHJITAuditReasonCode> sshJITAuditReasonCodeFromRawValue(std::string_view text) noexcept {
    return reasons.value(text);
}

SSHJITAuditInfo SSHJITAuditInfo::forGrant(SSHJITAuditEvent event, const SSHJITGrant& grant,
                                          std::optional<platform::Uuid> runtimeGenerationID,
                                          std::optional<SSHJITAuditReasonCode> reasonCode,
                                          platform::crypto::RandomSource& random) {
    SSHJITAuditInfo info;
    info.eventID = platform::Uuid::random(random);
    info.event = event;
    info.requestID = grant.approvalID;
    info.runtimeGenerationID = runtimeGenerationID;
    info.approvalID = grant.approvalID;
    info.grantID = grant.id;
    info.approvalSource = grant.source;
    info.reasonCode = reasonCode;
    info.keyID = grant.keyID;
    info.publicKeyFingerprint = grant.publicKeyFingerprint;
    info.destination = grant.destination;
    info.caller = grant.caller;
    info.selectedMode = SSHJITApprovalMode::session;
    info.offeredDurationSeconds = wholeSecondsBetween(grant.createdAt, grant.approvedExpiresAt);
    info.acceptedDurationSeconds = wholeSecondsBetween(grant.createdAt, grant.effectiveExpiresAt);
    info.effectiveExpiresAt = grant.effectiveExpiresAt;
    info.observedOperation = grant.observedOperation;
    return info;
}

Json SSHJITAuditInfo::toJson() const {
    Json out = Json::object();
    bridge_json::putOptionalUuid(out, "eventID", eventID);
    out["event"] = rawValue(event);
    bridge_json::putOptionalUuid(out, "requestID", requestID);
    bridge_json::putOptionalUuid(out, "signingAttemptID", signingAttemptID);
    bridge_json::putOptionalUuid(out, "runtimeGenerationID", runtimeGenerationID);
    putOptionalNumber(out, "transitionSequence", transitionSequence);
    bridge_json::putOptionalUuid(out, "approvalID", approvalID);
    bridge_json::putOptionalUuid(out, "grantID", grantID);
    if (approvalSource) {
        out["approvalSource"] = approvalSource->toJson();
    }
    putOptionalRawValue(out, "authorizationBasis", authorizationBasis);
    putOptionalRawValue(out, "reasonCode", reasonCode);
    bridge_json::putOptionalUuid(out, "keyID", keyID);
    putOptionalBytes(out, "publicKeyFingerprint", publicKeyFingerprint);
    out["destination"] = destination.toJson();
    out["caller"] = caller.toJson();
    putOptionalRawValue(out, "selectedMode", selectedMode);
    putOptionalNumber(out, "offeredDurationSeconds", offeredDurationSeconds);
    putOptionalNumber(out, "acceptedDurationSeconds", acceptedDurationSeconds);
    bridge_json::putOptionalDate(out, "effectiveExpiresAt", effectiveExpiresAt);
    json::putOptional(out, "observedOperation", observedOperation);
    return out;
}

SSHJITAuditInfo SSHJITAuditInfo::fromJson(const Json& value) {
    json::requireObject(value, "sshJIT");
    SSHJITAuditInfo info;
    info.eventID = json::optionalUuid(value, "eventID");
    info.event = json::requireRawValue(value, "event", sshJITAuditEventFromRawValue);
    info.requestID = json::optionalUuid(value, "requestID");
    info.signingAttemptID = json::optionalUuid(value, "signingAttemptID");
    info.runtimeGenerationID = json::optionalUuid(value, "runtimeGenerationID");
    info.transitionSequence = optionalUInt32(value, "transitionSequence");
    info.approvalID = json::optionalUuid(value, "approvalID");
    info.grantID = json::optionalUuid(value, "grantID");
    if (const Json* source = json::optionalObjectMember(value, "approvalSource")) {
        info.approvalSource = SSHJITApprovalSource::fromJson(*source);
    }
    info.authorizationBasis =
        json::optionalRawValue(value, "authorizationBasis", sshJITAuthorizationBasisFromRawValue);
    info.reasonCode = json::optionalRawValue(value, "reasonCode", sshJITAuditReasonCodeFromRawValue);
    info.keyID = json::optionalUuid(value, "keyID");
    info.publicKeyFingerprint = json::optionalBase64(value, "publicKeyFingerprint");
    info.destination = SSHJITDestination::fromJson(json::requireObjectMember(value, "destination"));
    info.caller = SSHJITCallerBinding::fromJson(json::requireObjectMember(value, "caller"));
    info.selectedMode = json::optionalRawValue(value, "selectedMode", sshJITApprovalModeFromRawValue);
    info.offeredDurationSeconds = json::optionalInt64(value, "offeredDurationSeconds");
    info.acceptedDurationSeconds = json::optionalInt64(value, "acceptedDurationSeconds");
    info.effectiveExpiresAt = json::optionalISO8601Date(value, "effectiveExpiresAt");
    info.observedOperation = json::optionalString(value, "observedOperation");
    return info;
}

} // namespace quorvel
