/*
 * Packs SSH grants and pending requests into authority records and unpacks them again. The payload
 * goes into the record as JSON text, while its id, dates and display labels are also copied into
 * the record's own fields. The binding digest is made separately by the digest functions and
 * handed in by the caller. Payloads and bindings both go through sshJITStoredJson, so a change to
 * that text form would stop newly made digests from matching stored ones. Decoding reads the
 * payload alone and does not compare it with the record's other fields.
 */
#include "KeysteadBridge/SSHJIT/SSHJITGrantRecords.hpp"

#include "KeysteadWire/Coding/BridgeJson.hpp"
#include "KeysteadWire/Coding/RawValueTable.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/Json.hpp"

#include <limits>

namespace quorvel {

namespace json = platform::json;

namespace {

using Failure = SSHJITGrantAuthorityError::Case;

// what() returns the data pointer of the text found here, so the entries must be zero-terminated,
// as string literals are.
constexpr auto failures = rawValueTable<Failure>({{Failure::invalidDuration, "invalidDuration"},
                                                  {Failure::invalidContext, "invalidContext"},
                                                  {Failure::clockRollback, "clockRollback"},
                                                  {Failure::notFound, "notFound"},
                                                  {Failure::corruptedStore, "corruptedStore"}});

// An empty value leaves the key out instead of writing null.
void putOptionalNumber(Json& out, std::string_view key, const std::optional<double>& value) {
    if (value) {
        out[key] = *value;
    }
}

// The hash covers the exact bytes of the text. Two spellings that operator== treats as equal, such
// as a composed and a decomposed "é", would give different digests, so the strings should have
// been through validatedSSHJITString, which brings them to one form.
ByteString digestOf(const Json& binding) {
    return platform::crypto::sha256(platform::crypto::bytesOf(sshJITStoredJson(binding)));
}

// Grant and pending records share these four keys, so either can be shown without decoding its
// payload.
std::map<std::string, std::string> displayMetadata(std::string_view keyName,
                                                   const SSHJITDestination& destination,
                                                   const SSHJITCallerBinding& caller) {
    return {{"keyName", std::string(keyName)},
            {"host", destination.hostLabel},
            {"username", destination.username},
            {"caller", caller.displayName}};
}

// Only an absent payload counts as corruptedStore; a present but empty one goes on to the JSON
// parser. The returned reference is valid only as long as the record is.
const std::vector<std::uint8_t>& requirePayload(const AuthorityRecord& record) {
    if (!record.payload) {
        throw SSHJITGrantAuthorityError(Failure::corruptedStore);
    }
    return *record.payload;
}

std::string_view textOf(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

} // namespace

std::string_view SSHJITGrantAuthorityError::description() const noexcept {
    return failures.text(kind_);
}

Json SSHJITGrantPayload::toJson() const {
    Json out{{"grant", grant.toJson()}, {"runtimeGeneration", json::uuidValue(runtimeGeneration)}};
    bridge_json::putOptionalDate(out, "lastValidatedAt", lastValidatedAt);
    putOptionalNumber(out, "issuedAtUptime", issuedAtUptime);
    putOptionalNumber(out, "lastValidatedUptime", lastValidatedUptime);
    // Written only when true, since fromJson reads a missing flag as false.
    if (requiresDeliveryActivation) {
        out["requiresDeliveryActivation"] = true;
    }
    bridge_json::putOptionalDate(out, "activatedAt", activatedAt);
    return out;
}

SSHJITGrantPayload SSHJITGrantPayload::fromJson(const Json& value) {
    json::requireObject(value, "payload");
    SSHJITGrantPayload payload;
    payload.grant = json::readObjectMember(value, "grant", SSHJITGrant::fromJson);
    payload.runtimeGeneration = json::requireUuid(value, "runtimeGeneration");
    payload.lastValidatedAt = json::optionalISO8601Date(value, "lastValidatedAt");
    payload.issuedAtUptime = json::optionalDouble(value, "issuedAtUptime");
    payload.lastValidatedUptime = json::optionalDouble(value, "lastValidatedUptime");
    // A payload without the flag counts as activated at once; one with it counts only when
    // activatedAt is there too.
    payload.requiresDeliveryActivation =
        json::optionalBool(value, "requiresDeliveryActivation").value_or(false);
    payload.activatedAt = json::optionalISO8601Date(value, "activatedAt");
    return payload;
}

Json SSHJITPendingPayload::toJson() const {
    Json out{{"request", request.toJson()}, {"runtimeGeneration", json::uuidValue(runtimeGeneration)}};
    bridge_json::putOptionalDate(out, "acceptedAt", acceptedAt);
    return out;
}

SSHJITPendingPayload SSHJITPendingPayload::fromJson(const Json& value) {
    json::requireObject(value, "payload");
    return {json::readObjectMember(value, "request", SSHJITPendingRequest::fromJson),
            json::requireUuid(value, "runtimeGeneration"), json::optionalISO8601Date(value, "acceptedAt")};
}

std::string sshJITStoredJson(const Json& value) {
    return json::dump(value);
}

// The key's name and the observed operation are left out, so a renamed key or another command
// keeps the same digest. The labels inside destination and caller do take part, and a new
// runtimeGeneration changes the digest even when all else is equal.
Json grantBindingJson(const SSHJITAuthorizationContext& context, const platform::Uuid& runtimeGeneration) {
    return Json{{"keyID", json::uuidValue(context.keyID)},
                {"publicKeyFingerprint", json::base64Value(context.publicKeyFingerprint)},
                {"destination", context.destination.toJson()},
                {"caller", context.caller.toJson()},
                {"runtimeGeneration", json::uuidValue(runtimeGeneration)}};
}

ByteString grantBindingDigest(const SSHJITAuthorizationContext& context,
                              const platform::Uuid& runtimeGeneration) {
    return digestOf(grantBindingJson(context, runtimeGeneration));
}

// requestID makes the digests of two requests differ even when their contexts are identical.
Json pendingBindingJson(const platform::Uuid& requestID, const SSHJITAuthorizationContext& context,
                        const platform::Uuid& runtimeGeneration) {
    return Json{{"requestID", json::uuidValue(requestID)},
                {"keyID", json::uuidValue(context.keyID)},
                {"publicKeyFingerprint", json::base64Value(context.publicKeyFingerprint)},
                {"destination", context.destination.toJson()},
                {"caller", context.caller.toJson()},
                {"authenticationPayloadDigest", json::base64Value(context.authenticationPayloadDigest)},
                {"runtimeGeneration", json::uuidValue(runtimeGeneration)}};
}

ByteString pendingBindingDigest(const platform::Uuid& requestID, const SSHJITAuthorizationContext& context,
                                const platform::Uuid& runtimeGeneration) {
    return digestOf(pendingBindingJson(requestID, context, runtimeGeneration));
}

// The digest is stored as given and not checked against the payload, so the caller must make it
// from the same key, destination, caller and runtimeGeneration.
AuthorityRecord sshJITGrantRecord(const SSHJITGrantPayload& payload, ByteString bindingDigest) {
    const SSHJITGrant& grant = payload.grant;
    AuthorityRecord record;
    record.type = AuthorityRecordType::sshJITGrant;
    record.id = grant.id;
    record.createdAt = grant.createdAt;
    // This is the effective end, not the approved one, so the record of a shortened grant runs out
    // early too.
    record.expiresAt = grant.effectiveExpiresAt;
    record.revokedAt = grant.revokedAt;
    record.maximumUses = std::numeric_limits<std::int64_t>::max();
    // The count now stands both here and in the payload; building the record anew after each
    // recordingUse keeps the two equal.
    record.consumedUses = grant.useCount;
    record.bindingDigest = std::move(bindingDigest);
    record.displayMetadata = displayMetadata(grant.keyName, grant.destination, grant.caller);
    record.payload = bytesOf(sshJITStoredJson(payload.toJson()));
    return record;
}

platform::Date sshJITAcceptedRequestExpiry() {
    // The parse result is dereferenced unchecked, so the literal must stay a valid ISO 8601 date.
    static const platform::Date expiry = *platform::parseISO8601("2200-01-01T00:00:00Z");
    return expiry;
}

AuthorityRecord sshJITPendingRecord(const SSHJITPendingPayload& payload, ByteString bindingDigest) {
    const SSHJITPendingRequest& request = payload.request;
    AuthorityRecord record;
    record.type = AuthorityRecordType::sshJITPendingRequest;
    record.id = request.id;
    record.createdAt = request.createdAt;
    // Once acceptedAt is set, the request's own deadline no longer ends the record, but the
    // payload keeps it. A request due at 12:05 and accepted at 12:03 has a record that expires in
    // 2200 and a payload that still says 12:05.
    record.expiresAt = payload.acceptedAt ? sshJITAcceptedRequestExpiry() : request.expiresAt;
    record.maximumUses = 1;
    // The payload holds no use count, so a record built here starts unused, even if an earlier
    // record for the same request had been used.
    record.consumedUses = 0;
    record.bindingDigest = std::move(bindingDigest);
    record.displayMetadata = displayMetadata(request.keyName, request.destination, request.caller);
    record.payload = bytesOf(sshJITStoredJson(payload.toJson()));
    return record;
}

SSHJITGrantPayload decodeSSHJITGrantPayload(const AuthorityRecord& record) {
    return SSHJITGrantPayload::fromJson(json::parse(textOf(requirePayload(record))));
}

SSHJITPendingPayload decodeSSHJITPendingPayload(const AuthorityRecord& record) {
    return SSHJITPendingPayload::fromJson(json::parse(textOf(requirePayload(record))));
}

} // namespace quorvel
