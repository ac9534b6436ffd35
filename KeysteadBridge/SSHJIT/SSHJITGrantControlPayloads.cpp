/*
 * Converts the SSH grant control bodies and replies to and from JSON, and decides which control an
 * incoming body asks for. Each fromJson insists on an object first and then reads the members it
 * needs, leaving the contents of grants and requests to their own types. The two sorting functions
 * at the end turn JSON errors into an empty optional, so a body that is no SSH control is an
 * ordinary answer and not a failure.
 */
#include "KeysteadBridge/SSHJIT/SSHJITGrantControlPayloads.hpp"

#include "KeysteadWire/Coding/BridgeJson.hpp"
#include "KeysteadWire/Coding/RawValueTable.hpp"

#include "Platform/Files/Json.hpp"

namespace quorvel {

namespace json = platform::json;

namespace {

using Kind = SSHJITGrantControlKind;

// Writing and reading share this table, so a new kind needs its entry here to work in both
// directions.
constexpr auto kinds = rawValueTable<Kind>({{Kind::grant, "ssh"}, {Kind::pendingRequest, "ssh-pending"}});

std::vector<platform::Uuid> readUuidList(const Json& list, std::string_view key) {
    return json::readElements(list, key, bridge_json::uuidElement);
}

template <class Record>
std::vector<Record> readRecords(const Json& list, std::string_view key) {
    return json::readElements(list, key, [](const Json& element) { return Record::fromJson(element); });
}

// Only JsonError becomes an empty result; another exception, such as a failed allocation, still
// reaches the caller.
template <class Payload>
std::optional<Payload> decodeDocument(const Json& document) {
    try {
        return Payload::fromJson(document);
    } catch (const json::JsonError&) {
        return std::nullopt;
    }
}

template <class Payload>
std::optional<Payload> decodeBody(std::span<const std::uint8_t> body) {
    // The length is passed explicitly, so the body need not end in a zero byte. Text that does not
    // parse and JSON of the wrong shape give the same empty result.
    const auto parsed = json::tryParse({reinterpret_cast<const char*>(body.data()), body.size()});
    if (!parsed) {
        return std::nullopt;
    }
    return decodeDocument<Payload>(*parsed);
}

} // namespace

std::string_view rawValue(SSHJITGrantControlKind kind) noexcept {
    return kinds.text(kind);
}
std::optional<SSHJITGrantControlKind> sshJITGrantControlKindFromRawValue(std::string_view text) noexcept {
    return kinds.value(text);
}

Json SSHJITGrantSnapshotPayload::toJson() const {
    return Json{{"pending", bridge_json::recordArray(pending)},
                {"active", bridge_json::recordArray(active)},
                {"history", bridge_json::recordArray(history)},
                {"activeExecutionLeaseCount", activeExecutionLeaseCount},
                {"generatedAt", json::iso8601Value(generatedAt)}};
}

SSHJITGrantSnapshotPayload SSHJITGrantSnapshotPayload::fromJson(const Json& value) {
    json::requireObject(value, "snapshot");
    SSHJITGrantSnapshotPayload payload;
    if (const Json* pending = json::optionalArray(value, "pending")) {
        payload.pending = readRecords<SSHJITPendingRequest>(*pending, "pending");
    }
    payload.active = readRecords<SSHJITGrant>(json::requireArray(value, "active"), "active");
    payload.history = readRecords<SSHJITGrant>(json::requireArray(value, "history"), "history");
    // A missing count reads as 0 and cannot be told from a 0 that was sent; toJson writes the
    // member even when it is 0.
    payload.activeExecutionLeaseCount = json::optionalInt64(value, "activeExecutionLeaseCount").value_or(0);
    payload.generatedAt = json::requireISO8601Date(value, "generatedAt");
    return payload;
}

Json SSHJITGrantControlPayload::toJson() const {
    return Json{{"grantType", rawValue(grantType)}};
}

SSHJITGrantControlPayload SSHJITGrantControlPayload::fromJson(const Json& value) {
    json::requireObject(value, "control");
    return {json::requireRawValue(value, "grantType", sshJITGrantControlKindFromRawValue)};
}

Json SSHJITGrantRevokePayload::toJson() const {
    return Json{{"grantType", rawValue(grantType)}, {"id", json::uuidValue(id)}};
}

SSHJITGrantRevokePayload SSHJITGrantRevokePayload::fromJson(const Json& value) {
    json::requireObject(value, "revoke");
    // Either known kind is accepted here, "ssh-pending" included; sshJITRevokeControl checks that
    // the kind fits the payload.
    return {json::requireRawValue(value, "grantType", sshJITGrantControlKindFromRawValue),
            json::requireUuid(value, "id")};
}

Json SSHJITPendingRequestCancelPayload::toJson() const {
    return Json{{"grantType", rawValue(grantType)}, {"id", json::uuidValue(id)}};
}

SSHJITPendingRequestCancelPayload SSHJITPendingRequestCancelPayload::fromJson(const Json& value) {
    json::requireObject(value, "cancel");
    return {json::requireRawValue(value, "grantType", sshJITGrantControlKindFromRawValue),
            json::requireUuid(value, "id")};
}

Json SSHJITGrantMutationPayload::toJson() const {
    return Json{{"revokedGrantIDs", bridge_json::uuidArray(revokedGrantIDs)},
                {"cancelledRequestIDs", bridge_json::uuidArray(cancelledRequestIDs)}};
}

SSHJITGrantMutationPayload SSHJITGrantMutationPayload::fromJson(const Json& value) {
    json::requireObject(value, "mutation");
    SSHJITGrantMutationPayload payload;
    payload.revokedGrantIDs = readUuidList(json::requireArray(value, "revokedGrantIDs"), "revokedGrantIDs");
    if (const Json* cancelled = json::optionalArray(value, "cancelledRequestIDs")) {
        payload.cancelledRequestIDs = readUuidList(*cancelled, "cancelledRequestIDs");
    }
    return payload;
}

std::optional<SSHJITGrantControlPayload> sshJITGrantControl(std::span<const std::uint8_t> body) {
    auto control = decodeBody<SSHJITGrantControlPayload>(body);
    // Only grantType has been read, so a revoke body, which adds an "id", passes as well. The
    // caller has to know from elsewhere that it holds a snapshot or revoke-all request.
    if (control && control->grantType == Kind::grant) {
        return control;
    }
    return std::nullopt;
}

std::optional<std::variant<SSHJITGrantRevokePayload, SSHJITPendingRequestCancelPayload>>
sshJITRevokeControl(const Json& document) {
    // Both payloads have the same JSON shape, so the kind check tells them apart, not the
    // decoding. A body with "ssh-pending" and a good id decodes here, fails the comparison with
    // Kind::grant, and is decoded again below as a cancel.
    if (auto revoke = decodeDocument<SSHJITGrantRevokePayload>(document);
        revoke && revoke->grantType == Kind::grant) {
        return *revoke;
    }
    if (auto cancel = decodeDocument<SSHJITPendingRequestCancelPayload>(document);
        cancel && cancel->grantType == Kind::pendingRequest) {
        return *cancel;
    }
    // Every body that decodes names one of the two kinds and has returned by now, so this means
    // the document did not decode.
    return std::nullopt;
}

} // namespace quorvel
