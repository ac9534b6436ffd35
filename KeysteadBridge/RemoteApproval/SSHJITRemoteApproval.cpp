/*
 * Builds, encodes, signs over and checks the three records of an SSH approval exchange: a request
 * from the Mac, a decision from the iPhone and an acknowledgement from the Mac. Descriptor and
 * payload come from make, their signing input is signed by the caller, and validate joins record
 * and signature. The coding functions turn a record into a label plus canonical JSON and back, and
 * the verify functions check a record against a pairing, a public key and, for requests and
 * decisions, a time. Digests and signatures rest on the exact bytes of canonicalJSON, so a change
 * to a member name or value encoding breaks agreement between the two sides. Building and decoding
 * throw SSHJITValidationError, while verification answers true or false.
 */
#include "KeysteadBridge/RemoteApproval/SSHJITRemoteApproval.hpp"

#include "KeysteadWire/Coding/BridgeJson.hpp"
#include "KeysteadWire/Coding/RawValueTable.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Crypto/P256.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <limits>

namespace quorvel {

namespace json = platform::json;
namespace crypto = platform::crypto;

namespace {

using RemoteFailure = SSHJITValidationError::Case;
using RemoteValue = SSHJITRemoteDecisionValue;
using RemoteOutcome = SSHJITRemoteAcknowledgementOutcome;

// Both lengths count raw bytes, after base64 is decoded: a 32-byte nonce is 44 characters of text
// in the JSON.
constexpr std::size_t nonceLength = 32;
constexpr std::size_t digestLength = 32;
// In seconds, inclusive: an offer of 86400 (24 hours) passes and 86401 is refused.
constexpr std::int64_t largestOffer = 86400;

// One table serves both directions, text() when writing and value() when reading. The strings end
// up in signed JSON, so a changed spelling invalidates signatures made with the old one.
constexpr auto values =
    rawValueTable<RemoteValue>({{RemoteValue::approve, "approve"}, {RemoteValue::deny, "deny"}});
constexpr auto outcomes = rawValueTable<RemoteOutcome>({{RemoteOutcome::approvedOnce, "approvedOnce"},
                                                        {RemoteOutcome::approvedSession, "approvedSession"},
                                                        {RemoteOutcome::executionFailed, "executionFailed"}});

// A plain function, so that json::requireRawValue can take the table lookup as its converter.
std::optional<RemoteValue> decisionValueFromRawValue(std::string_view text) noexcept {
    return values.value(text);
}
std::optional<RemoteOutcome> outcomeFromRawValue(std::string_view text) noexcept {
    return outcomes.value(text);
}

// The attribute matters to decodeWith, whose catch block ends in this call and returns nothing.
[[noreturn]] void failRemote(RemoteFailure kind) {
    throw SSHJITValidationError(kind);
}

// Each label is its text and one zero byte.
ByteString label(std::string_view text) {
    // The view of a literal leaves out its terminator, so the zero is added by hand. It keeps one
    // label from being the start of a longer one: without it, text ending in "V1" would also be a
    // prefix of text ending in "V10".
    ByteString bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

// Built at the first call and kept for the life of the program, so the returned reference stays
// valid. This label marks transport bytes; the signature labels further down are different texts,
// which keeps an encoded record from being taken for signing input.
const ByteString& requestLabel() {
    static const ByteString bytes = label("Quorvel.SSHJIT.Request.V1");
    return bytes;
}
const ByteString& decisionLabel() {
    static const ByteString bytes = label("Quorvel.SSHJIT.Decision.V1");
    return bytes;
}
const ByteString& acknowledgementLabel() {
    static const ByteString bytes = label("Quorvel.SSHJIT.Acknowledgement.V1");
    return bytes;
}
const ByteString& requestSignatureLabel() {
    static const ByteString bytes = label("Quorvel.SSHJIT.RequestSignature.V1");
    return bytes;
}
const ByteString& decisionSignatureLabel() {
    static const ByteString bytes = label("Quorvel.SSHJIT.DecisionSignature.V1");
    return bytes;
}
const ByteString& acknowledgementSignatureLabel() {
    static const ByteString bytes = label("Quorvel.SSHJIT.AcknowledgementSignature.V1");
    return bytes;
}

// Works on a copy of the prefix, since the labels are shared constants.
ByteString labelled(const ByteString& prefix, std::string_view body) {
    ByteString bytes = prefix;
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

// An absent number leaves its key out instead of writing null. Canonical bytes depend on this: a
// null member would change the digest, the signing input and the result of the re-encoding check.
void putNumber(Json& out, std::string_view key, const std::optional<std::int64_t>& value) {
    if (value) {
        out[key] = *value;
    }
}

// Two absent values are equal and an absent one never equals a present one, not even an empty
// string. The texts are read after both are known to be there.
bool equivalentOptional(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) {
        return a.has_value() == b.has_value();
    }
    return platform::text::canonicallyEqual(*a, *b);
}

// The limit covers label and JSON together and is inclusive. The request label takes 26 bytes (25
// of text and the zero), so a request's JSON may fill the maximum less 26.
ByteString encodeWith(const ByteString& prefix, const Json& record) {
    const std::string body = SSHJITRemoteApprovalCoding::canonicalJSON(record);
    if (prefix.size() + body.size() > SSHJITRemoteApprovalCoding::maximumTransportLength) {
        failRemote(RemoteFailure::oversized);
    }
    return labelled(prefix, body);
}

// Only bytes that re-encode to themselves are accepted.
template <class Record, class Encode>
Record decodeWith(const ByteString& prefix, ByteView bytes, Encode&& encode) {
    // The length test has to come before std::equal, which reads as many bytes as the prefix has
    // and would run past the end of a shorter input. Bytes of another record kind stop here
    // because their label differs.
    if (bytes.size() > SSHJITRemoteApprovalCoding::maximumTransportLength || bytes.size() < prefix.size() ||
        !std::equal(prefix.begin(), prefix.end(), bytes.begin())) {
        failRemote(RemoteFailure::nonCanonical);
    }
    // The try block spans parsing, reading and re-encoding, so whichever of them fails, the caller
    // sees nonCanonical. That includes the oversized error encode may throw and the failure raised
    // inside the block itself.
    try {
        const std::string_view body(reinterpret_cast<const char*>(bytes.data()) + prefix.size(),
                                    bytes.size() - prefix.size());
        Record record = Record::fromJson(json::parse(body));
        const ByteString again = encode(record);
        // fromJson picks out the members it knows, so an unknown member is lost on the way and the
        // second encoding comes out different. The same comparison catches different spacing,
        // member order or number spelling. Both ranges are given with their ends, so a difference
        // in length also counts.
        if (!std::equal(again.begin(), again.end(), bytes.begin(), bytes.end())) {
            failRemote(RemoteFailure::nonCanonical);
        }
        return record;
    } catch (...) {
        failRemote(RemoteFailure::nonCanonical);
    }
}

// The combinations a decision may take.
bool decisionShapeAllowed(const SSHJITRemoteApprovalDescriptor& descriptor, RemoteValue value,
                          const std::optional<SSHJITApprovalMode>& mode,
                          const std::optional<std::int64_t>& durationSeconds) {
    // A denial carries neither mode nor duration; a leftover value from an earlier choice makes it
    // invalid.
    if (value == RemoteValue::deny) {
        return !mode && !durationSeconds;
    }
    if (mode == SSHJITApprovalMode::once) {
        return !durationSeconds;
    }
    // An approval without a mode fails here, as it equals neither mode. A session must repeat the
    // offered duration exactly: with 3600 offered, 3600 passes and 1800 does not. A shorter grant
    // is something the acknowledgement can state, not the decision.
    return mode == SSHJITApprovalMode::session && descriptor.allowsSession &&
           durationSeconds == descriptor.offeredDurationSeconds;
}

// The failure of an acknowledgement's outcome and durations, if any.
std::optional<RemoteFailure>
acknowledgementShapeFailure(const SSHJITRemoteApprovalDescriptor& descriptor, std::int64_t acknowledgedAt,
                            RemoteOutcome outcome, const std::optional<std::int64_t>& accepted,
                            const std::optional<std::int64_t>& effectiveExpiresAt) {
    // Checked before the outcome, so a time of 0 gives invalidTime whatever else is wrong.
    if (acknowledgedAt < 1) {
        return RemoteFailure::invalidTime;
    }
    if (outcome == RemoteOutcome::approvedSession) {
        // The accepted duration may be shorter than the offer but not longer: with 3600 offered, 1
        // to 3600 pass and 0 or 3601 fail. The presence tests stand before the dereferences and
        // must stay there, since && stops at the first false one.
        const bool valid = descriptor.allowsSession && descriptor.offeredDurationSeconds && accepted &&
                           effectiveExpiresAt && *accepted >= 1 &&
                           *accepted <= *descriptor.offeredDurationSeconds &&
                           *effectiveExpiresAt > descriptor.issuedAtMilliseconds;
        return valid ? std::nullopt : std::optional(RemoteFailure::invalidTime);
    }
    // One-time approvals and failed executions have no duration to report, so either field being
    // set is an error of mode, not of time.
    return accepted || effectiveExpiresAt ? std::optional(RemoteFailure::invalidMode) : std::nullopt;
}

// Compares the five fields that make copies from the binding. All must agree: a request from an
// earlier pairing generation fails even when both devices and both keys are the same.
bool matchesPairing(const SSHJITRemoteApprovalDescriptor& descriptor,
                    const RemoteJITApprovalPairingBinding& pairing) {
    return descriptor.pairingGenerationID == pairing.pairingGenerationID &&
           descriptor.macDeviceID == pairing.macDeviceID &&
           descriptor.iphoneDeviceID == pairing.iphoneDeviceID &&
           descriptor.macSigningKeyFingerprint == pairing.macSigningKeyFingerprint &&
           descriptor.iphoneSigningKeyFingerprint == pairing.iphoneSigningKeyFingerprint;
}

// The fingerprint is SHA-256 of the key bytes exactly as passed, so the same key in another
// encoding does not match.
bool fingerprintMatches(ByteView publicKey, const ByteString& fingerprint) {
    return crypto::sha256(publicKey) == fingerprint;
}

// Any error inside a verification answers no.
template <class Body>
bool answering(Body&& body) noexcept {
    // The verify functions run their whole body in here because encoding and hashing may throw,
    // and an exception leaving a noexcept function would end the program. The caller cannot tell
    // an error from a refusal; both are false.
    try {
        return body();
    } catch (...) {
        return false;
    }
}

} // namespace

// Descriptor.

SSHJITRemoteApprovalDescriptor SSHJITRemoteApprovalDescriptor::make(
    const platform::Uuid& approvalID, ByteString approvalNonce,
    const RemoteJITApprovalPairingBinding& pairing, std::int64_t issuedAtMilliseconds,
    const platform::Uuid& keyID, std::string keyName, ByteString publicKeyFingerprint,
    SSHJITDestination destination, SSHJITCallerBinding caller, ByteString authenticationPayloadDigest,
    bool allowsSession, std::optional<std::int64_t> offeredDurationSeconds,
    std::optional<std::string> observedOperation) {
    // An issue time without a representable expiry never comes from a
    // clock; it is refused like a missing one.
    if (approvalNonce.size() != nonceLength || publicKeyFingerprint.size() != sshJITFingerprintLength ||
        authenticationPayloadDigest.size() != digestLength || issuedAtMilliseconds <= 0 ||
        issuedAtMilliseconds > std::numeric_limits<std::int64_t>::max() - lifetimeMilliseconds) {
        // This one failure stands for a wrong nonce, fingerprint or digest size and for an
        // unusable issue time. The upper bound is tested by subtraction because the sum further
        // down would overflow, which is undefined for signed integers.
        failRemote(RemoteFailure::invalidLength);
    }
    // A session needs an offer from 1 to 86400 seconds; a missing offer is reported as
    // invalidTime, just like one out of range.
    if (allowsSession && !(offeredDurationSeconds && *offeredDurationSeconds >= 1 &&
                           *offeredDurationSeconds <= largestOffer)) {
        failRemote(RemoteFailure::invalidTime);
    }
    // The reverse case: an offer without permission for a session contradicts itself, so it is
    // refused and not dropped.
    if (!allowsSession && offeredDurationSeconds) {
        failRemote(RemoteFailure::invalidMode);
    }
    SSHJITRemoteApprovalDescriptor descriptor;
    descriptor.approvalID = approvalID;
    descriptor.approvalNonce = std::move(approvalNonce);
    // Identities and key fingerprints are taken from the binding, not from the caller, which is
    // what lets matchesPairing succeed later with the same binding.
    descriptor.pairingGenerationID = pairing.pairingGenerationID;
    descriptor.macDeviceID = pairing.macDeviceID;
    descriptor.iphoneDeviceID = pairing.iphoneDeviceID;
    descriptor.macSigningKeyFingerprint = pairing.macSigningKeyFingerprint;
    descriptor.iphoneSigningKeyFingerprint = pairing.iphoneSigningKeyFingerprint;
    descriptor.issuedAtMilliseconds = issuedAtMilliseconds;
    // Expiry is derived and cannot be chosen by the caller. The check at the top has made sure
    // that this sum fits.
    descriptor.expiresAtMilliseconds = issuedAtMilliseconds + lifetimeMilliseconds;
    descriptor.keyID = keyID;
    descriptor.keyName = std::move(keyName);
    descriptor.publicKeyFingerprint = std::move(publicKeyFingerprint);
    descriptor.destination = std::move(destination);
    descriptor.caller = std::move(caller);
    descriptor.authenticationPayloadDigest = std::move(authenticationPayloadDigest);
    descriptor.allowsSession = allowsSession;
    descriptor.offeredDurationSeconds = offeredDurationSeconds;
    descriptor.observedOperation = std::move(observedOperation);
    return descriptor;
}

// requestDigest hashes this JSON, so each member here is covered by the Mac's signature. A field
// added to the type but not written here would be unsigned and lost in transport.
Json SSHJITRemoteApprovalDescriptor::toJson() const {
    Json out{{"schemaVersion", schemaVersion},
             {"approvalID", json::uuidValue(approvalID)},
             {"approvalNonce", json::base64Value(approvalNonce)},
             {"pairingGenerationID", json::uuidValue(pairingGenerationID)},
             {"macDeviceID", json::uuidValue(macDeviceID)},
             {"iphoneDeviceID", json::uuidValue(iphoneDeviceID)},
             {"macSigningKeyFingerprint", json::base64Value(macSigningKeyFingerprint)},
             {"iphoneSigningKeyFingerprint", json::base64Value(iphoneSigningKeyFingerprint)},
             {"issuedAtMilliseconds", issuedAtMilliseconds},
             {"expiresAtMilliseconds", expiresAtMilliseconds},
             {"keyID", json::uuidValue(keyID)},
             {"keyName", keyName},
             {"publicKeyFingerprint", json::base64Value(publicKeyFingerprint)},
             {"destination", destination.toJson()},
             {"caller", caller.toJson()},
             {"authenticationPayloadDigest", json::base64Value(authenticationPayloadDigest)},
             {"allowsSession", allowsSession}};
    // The two optional members appear only when set, so a descriptor without an offer has no
    // offeredDurationSeconds key at all.
    putNumber(out, "offeredDurationSeconds", offeredDurationSeconds);
    json::putOptional(out, "observedOperation", observedOperation);
    return out;
}

// Reads the members and leaves judgement to others: the schema version is taken as it stands and
// compared in verifyRequest. A member written by toJson must also be read here, or decodeWith will
// refuse the bytes on re-encoding.
SSHJITRemoteApprovalDescriptor SSHJITRemoteApprovalDescriptor::fromJson(const Json& value) {
    json::requireObject(value, "descriptor");
    SSHJITRemoteApprovalDescriptor d;
    d.schemaVersion = json::requireInt64(value, "schemaVersion");
    d.approvalID = json::requireUuid(value, "approvalID");
    d.approvalNonce = json::requireBase64(value, "approvalNonce");
    d.pairingGenerationID = json::requireUuid(value, "pairingGenerationID");
    d.macDeviceID = json::requireUuid(value, "macDeviceID");
    d.iphoneDeviceID = json::requireUuid(value, "iphoneDeviceID");
    d.macSigningKeyFingerprint = json::requireBase64(value, "macSigningKeyFingerprint");
    d.iphoneSigningKeyFingerprint = json::requireBase64(value, "iphoneSigningKeyFingerprint");
    d.issuedAtMilliseconds = json::requireInt64(value, "issuedAtMilliseconds");
    d.expiresAtMilliseconds = json::requireInt64(value, "expiresAtMilliseconds");
    d.keyID = json::requireUuid(value, "keyID");
    d.keyName = json::requireString(value, "keyName");
    d.publicKeyFingerprint = json::requireBase64(value, "publicKeyFingerprint");
    d.destination = json::readObjectMember(value, "destination", SSHJITDestination::fromJson);
    d.caller = json::readObjectMember(value, "caller", SSHJITCallerBinding::fromJson);
    d.authenticationPayloadDigest = json::requireBase64(value, "authenticationPayloadDigest");
    d.allowsSession = json::requireBool(value, "allowsSession");
    d.offeredDurationSeconds = json::optionalInt64(value, "offeredDurationSeconds");
    d.observedOperation = json::optionalString(value, "observedOperation");
    return d;
}

// The key name and the observed operation go through canonicallyEqual, the other fields through
// ==. The digest is taken over exact bytes, so where byte identity matters, compare digests and
// not descriptors.
bool operator==(const SSHJITRemoteApprovalDescriptor& a, const SSHJITRemoteApprovalDescriptor& b) {
    return a.schemaVersion == b.schemaVersion && a.approvalID == b.approvalID &&
           a.approvalNonce == b.approvalNonce && a.pairingGenerationID == b.pairingGenerationID &&
           a.macDeviceID == b.macDeviceID && a.iphoneDeviceID == b.iphoneDeviceID &&
           a.macSigningKeyFingerprint == b.macSigningKeyFingerprint &&
           a.iphoneSigningKeyFingerprint == b.iphoneSigningKeyFingerprint &&
           a.issuedAtMilliseconds == b.issuedAtMilliseconds &&
           a.expiresAtMilliseconds == b.expiresAtMilliseconds && a.keyID == b.keyID &&
           platform::text::canonicallyEqual(a.keyName, b.keyName) &&
           a.publicKeyFingerprint == b.publicKeyFingerprint && a.destination == b.destination &&
           a.caller == b.caller && a.authenticationPayloadDigest == b.authenticationPayloadDigest &&
           a.allowsSession == b.allowsSession && a.offeredDurationSeconds == b.offeredDurationSeconds &&
           equivalentOptional(a.observedOperation, b.observedOperation);
}

// Request.

SSHJITRemoteApprovalRequest SSHJITRemoteApprovalRequest::validate(SSHJITRemoteApprovalDescriptor descriptor,
                                                                  ByteString requestDigest,
                                                                  ByteString requestSignature) {
    // Checks sizes only. Whether the digest belongs to the descriptor and the signature to the key
    // is settled in verifyRequest.
    if (requestDigest.size() != digestLength || requestSignature.size() != crypto::p256SignatureLength) {
        failRemote(RemoteFailure::invalidLength);
    }
    return {std::move(descriptor), std::move(requestDigest), std::move(requestSignature)};
}

Json SSHJITRemoteApprovalRequest::toJson() const {
    return Json{{"descriptor", descriptor.toJson()},
                {"requestDigest", json::base64Value(requestDigest)},
                {"requestSignature", json::base64Value(requestSignature)}};
}

// Builds the record directly, without validate. A digest of the wrong size can be read, but it
// will not equal the 32 bytes that verifyRequest computes.
SSHJITRemoteApprovalRequest SSHJITRemoteApprovalRequest::fromJson(const Json& value) {
    json::requireObject(value, "request");
    return {json::readObjectMember(value, "descriptor", SSHJITRemoteApprovalDescriptor::fromJson),
            json::requireBase64(value, "requestDigest"), json::requireBase64(value, "requestSignature")};
}

// Decision.

Json SSHJITRemoteDecisionPayload::toJson() const {
    Json out{{"approvalID", json::uuidValue(approvalID)},
             {"approvalNonce", json::base64Value(approvalNonce)},
             {"requestDigest", json::base64Value(requestDigest)},
             {"pairingGenerationID", json::uuidValue(pairingGenerationID)},
             {"macDeviceID", json::uuidValue(macDeviceID)},
             {"iphoneDeviceID", json::uuidValue(iphoneDeviceID)},
             {"value", values.text(value)},
             {"requestExpiresAtMilliseconds", requestExpiresAtMilliseconds}};
    // A denial has no mode and no durationSeconds key, a one-time approval has a mode alone, and a
    // session has both. These exact bytes go into decisionSigningInput.
    if (mode) {
        out["mode"] = rawValue(*mode);
    }
    putNumber(out, "durationSeconds", durationSeconds);
    return out;
}

SSHJITRemoteDecisionPayload SSHJITRemoteDecisionPayload::fromJson(const Json& value) {
    json::requireObject(value, "payload");
    SSHJITRemoteDecisionPayload p;
    p.approvalID = json::requireUuid(value, "approvalID");
    p.approvalNonce = json::requireBase64(value, "approvalNonce");
    p.requestDigest = json::requireBase64(value, "requestDigest");
    p.pairingGenerationID = json::requireUuid(value, "pairingGenerationID");
    p.macDeviceID = json::requireUuid(value, "macDeviceID");
    p.iphoneDeviceID = json::requireUuid(value, "iphoneDeviceID");
    p.value = json::requireRawValue(value, "value", decisionValueFromRawValue);
    p.mode = json::optionalRawValue(value, "mode", sshJITApprovalModeFromRawValue);
    p.durationSeconds = json::optionalInt64(value, "durationSeconds");
    p.requestExpiresAtMilliseconds = json::requireInt64(value, "requestExpiresAtMilliseconds");
    return p;
}

// Returns the unsigned payload. The caller signs decisionSigningInput of it and hands both to
// validate. No clock is read here, so an expired request is still answered and then refused by
// verify.
SSHJITRemoteDecisionPayload SSHJITRemoteDecision::make(const SSHJITRemoteApprovalRequest& request,
                                                       SSHJITRemoteDecisionValue value,
                                                       std::optional<SSHJITApprovalMode> mode,
                                                       std::optional<std::int64_t> durationSeconds) {
    const SSHJITRemoteApprovalDescriptor& descriptor = request.descriptor;
    if (!decisionShapeAllowed(descriptor, value, mode, durationSeconds)) {
        failRemote(RemoteFailure::invalidMode);
    }
    // The values follow the order of the payload's fields. The two device identifiers are both
    // UUIDs, so swapping them could go unnoticed until verify compares each with the descriptor.
    return {descriptor.approvalID,
            descriptor.approvalNonce,
            request.requestDigest,
            descriptor.pairingGenerationID,
            descriptor.macDeviceID,
            descriptor.iphoneDeviceID,
            value,
            mode,
            durationSeconds,
            descriptor.expiresAtMilliseconds};
}

SSHJITRemoteDecision SSHJITRemoteDecision::validate(SSHJITRemoteDecisionPayload payload,
                                                    ByteString signature) {
    // The payload is passed on unchecked; its shape was tested in make and is tested again in
    // verify.
    if (signature.size() != crypto::p256SignatureLength) {
        failRemote(RemoteFailure::invalidLength);
    }
    return {std::move(payload), std::move(signature)};
}

Json SSHJITRemoteDecision::toJson() const {
    return Json{{"payload", payload.toJson()}, {"signature", json::base64Value(signature)}};
}

SSHJITRemoteDecision SSHJITRemoteDecision::fromJson(const Json& value) {
    json::requireObject(value, "decision");
    return {json::readObjectMember(value, "payload", SSHJITRemoteDecisionPayload::fromJson),
            json::requireBase64(value, "signature")};
}

bool SSHJITRemoteDecision::verify(const SSHJITRemoteDecision& decision,
                                  const SSHJITRemoteApprovalRequest& request, ByteView iphonePublicKeyX963,
                                  const RemoteJITApprovalPairingBinding& pairing,
                                  std::int64_t nowMilliseconds) {
    // Each value copied from the request must still match it, and the shape is tested again
    // because a decoded decision never went through make. The request itself is taken as given,
    // its digest and signature being the work of verifyRequest. Expiry is exclusive: with 61000 as
    // the expiry, 60999 passes and 61000 fails. The key is held to the pairing's fingerprint
    // before it is used, and the signature comes last, after the plain comparisons.
    return answering([&] {
        const SSHJITRemoteDecisionPayload& p = decision.payload;
        const SSHJITRemoteApprovalDescriptor& d = request.descriptor;
        return p.approvalID == d.approvalID && p.approvalNonce == d.approvalNonce &&
               p.pairingGenerationID == d.pairingGenerationID && p.macDeviceID == d.macDeviceID &&
               p.iphoneDeviceID == d.iphoneDeviceID && p.requestDigest == request.requestDigest &&
               p.requestExpiresAtMilliseconds == d.expiresAtMilliseconds &&
               decisionShapeAllowed(d, p.value, p.mode, p.durationSeconds) &&
               d.pairingGenerationID == pairing.pairingGenerationID &&
               nowMilliseconds < d.expiresAtMilliseconds &&
               fingerprintMatches(iphonePublicKeyX963, pairing.iphoneSigningKeyFingerprint) &&
               crypto::p256Verify(iphonePublicKeyX963, SSHJITRemoteApprovalCoding::decisionSigningInput(p),
                                  decision.signature);
    });
}

// Acknowledgement.

Json SSHJITRemoteAcknowledgementPayload::toJson() const {
    // Carries no approvalNonce, unlike the decision. The nonce is still tied in through
    // requestDigest, which covers the whole descriptor.
    Json out{{"approvalID", json::uuidValue(approvalID)},
             {"requestDigest", json::base64Value(requestDigest)},
             {"pairingGenerationID", json::uuidValue(pairingGenerationID)},
             {"macDeviceID", json::uuidValue(macDeviceID)},
             {"iphoneDeviceID", json::uuidValue(iphoneDeviceID)},
             {"acknowledgedAtMilliseconds", acknowledgedAtMilliseconds},
             {"outcome", outcomes.text(outcome)}};
    putNumber(out, "acceptedDurationSeconds", acceptedDurationSeconds);
    putNumber(out, "effectiveExpiresAtMilliseconds", effectiveExpiresAtMilliseconds);
    return out;
}

SSHJITRemoteAcknowledgementPayload SSHJITRemoteAcknowledgementPayload::fromJson(const Json& value) {
    json::requireObject(value, "payload");
    SSHJITRemoteAcknowledgementPayload p;
    p.approvalID = json::requireUuid(value, "approvalID");
    p.requestDigest = json::requireBase64(value, "requestDigest");
    p.pairingGenerationID = json::requireUuid(value, "pairingGenerationID");
    p.macDeviceID = json::requireUuid(value, "macDeviceID");
    p.iphoneDeviceID = json::requireUuid(value, "iphoneDeviceID");
    p.acknowledgedAtMilliseconds = json::requireInt64(value, "acknowledgedAtMilliseconds");
    p.outcome = json::requireRawValue(value, "outcome", outcomeFromRawValue);
    p.acceptedDurationSeconds = json::optionalInt64(value, "acceptedDurationSeconds");
    p.effectiveExpiresAtMilliseconds = json::optionalInt64(value, "effectiveExpiresAtMilliseconds");
    return p;
}

SSHJITRemoteAcknowledgementPayload SSHJITRemoteAcknowledgement::make(
    const SSHJITRemoteApprovalRequest& request, std::int64_t acknowledgedAtMilliseconds,
    SSHJITRemoteAcknowledgementOutcome outcome, std::optional<std::int64_t> acceptedDurationSeconds,
    std::optional<std::int64_t> effectiveExpiresAtMilliseconds) {
    // The failure found by the shape check is thrown as it is: executionFailed with an accepted
    // duration gives invalidMode, approvedSession without one gives invalidTime.
    const SSHJITRemoteApprovalDescriptor& d = request.descriptor;
    if (const auto failure =
            acknowledgementShapeFailure(d, acknowledgedAtMilliseconds, outcome, acceptedDurationSeconds,
                                        effectiveExpiresAtMilliseconds)) {
        failRemote(*failure);
    }
    return {d.approvalID,  request.requestDigest,   d.pairingGenerationID,
            d.macDeviceID, d.iphoneDeviceID,        acknowledgedAtMilliseconds,
            outcome,       acceptedDurationSeconds, effectiveExpiresAtMilliseconds};
}

SSHJITRemoteAcknowledgement SSHJITRemoteAcknowledgement::validate(SSHJITRemoteApprovalRequest request,
                                                                  SSHJITRemoteAcknowledgementPayload payload,
                                                                  ByteString signature) {
    if (signature.size() != crypto::p256SignatureLength) {
        failRemote(RemoteFailure::invalidLength);
    }
    // Keeps a payload from being joined to another request. The pairing and device identifiers are
    // not compared until verify.
    if (payload.approvalID != request.descriptor.approvalID ||
        payload.requestDigest != request.requestDigest) {
        failRemote(RemoteFailure::invalidMode);
    }
    return {std::move(request), std::move(payload), std::move(signature)};
}

// The whole request travels inside, so the receiver can verify an acknowledgement without having
// kept the request. Its size counts towards the transport limit.
Json SSHJITRemoteAcknowledgement::toJson() const {
    return Json{{"request", request.toJson()},
                {"payload", payload.toJson()},
                {"signature", json::base64Value(signature)}};
}

SSHJITRemoteAcknowledgement SSHJITRemoteAcknowledgement::fromJson(const Json& value) {
    json::requireObject(value, "acknowledgement");
    return {json::readObjectMember(value, "request", SSHJITRemoteApprovalRequest::fromJson),
            json::readObjectMember(value, "payload", SSHJITRemoteAcknowledgementPayload::fromJson),
            json::requireBase64(value, "signature")};
}

bool SSHJITRemoteAcknowledgement::verify(const SSHJITRemoteAcknowledgement& acknowledgement,
                                         ByteView macPublicKeyX963,
                                         const RemoteJITApprovalPairingBinding& pairing) {
    return answering([&] {
        const SSHJITRemoteAcknowledgementPayload& p = acknowledgement.payload;
        const SSHJITRemoteApprovalRequest& request = acknowledgement.request;
        const SSHJITRemoteApprovalDescriptor& d = request.descriptor;
        // A bad shape has to be answered before make is called, because make throws for it.
        if (p.acknowledgedAtMilliseconds <= 0 ||
            acknowledgementShapeFailure(d, p.acknowledgedAtMilliseconds, p.outcome, p.acceptedDurationSeconds,
                                        p.effectiveExpiresAtMilliseconds)) {
            return false;
        }
        // Building the payload again from the enclosed request and comparing the two checks all
        // the copied identifiers and the digest at once. A field added to the payload is covered
        // as soon as make fills it and the comparison includes it.
        const auto rebuilt = make(request, p.acknowledgedAtMilliseconds, p.outcome, p.acceptedDurationSeconds,
                                  p.effectiveExpiresAtMilliseconds);
        // The request is verified as of its own issue time, because an acknowledgement may well
        // arrive after the request has expired. With that time the window test holds whenever
        // expiry lies after issue. No current time is taken, so an acknowledgement does not lapse
        // here.
        return rebuilt == p &&
               SSHJITRemoteApprovalVerification::verifyRequest(request, macPublicKeyX963, pairing,
                                                               d.issuedAtMilliseconds) &&
               p.pairingGenerationID == pairing.pairingGenerationID && p.macDeviceID == pairing.macDeviceID &&
               p.iphoneDeviceID == pairing.iphoneDeviceID &&
               fingerprintMatches(macPublicKeyX963, pairing.macSigningKeyFingerprint) &&
               crypto::p256Verify(macPublicKeyX963,
                                  SSHJITRemoteApprovalCoding::acknowledgementSigningInput(p),
                                  acknowledgement.signature);
    });
}

// Coding.

std::string SSHJITRemoteApprovalCoding::canonicalJSON(const Json& record) {
    // The single source of text for transport, digest and signing input. Using another writer for
    // one of them would make the sides disagree.
    return json::dump(record);
}

// Takes the record as it is, without checking digest or signature, and throws oversized if it does
// not fit.
ByteString SSHJITRemoteApprovalCoding::encodeRequest(const SSHJITRemoteApprovalRequest& request) {
    return encodeWith(requestLabel(), request.toJson());
}
ByteString SSHJITRemoteApprovalCoding::encodeDecision(const SSHJITRemoteDecision& decision) {
    return encodeWith(decisionLabel(), decision.toJson());
}
ByteString
SSHJITRemoteApprovalCoding::encodeAcknowledgement(const SSHJITRemoteAcknowledgement& acknowledgement) {
    return encodeWith(acknowledgementLabel(), acknowledgement.toJson());
}

// Passing the matching encoder is what makes the round trip meaningful. A decoded record is well
// formed but not yet verified; the verify functions do that.
SSHJITRemoteApprovalRequest SSHJITRemoteApprovalCoding::decodeRequest(ByteView bytes) {
    return decodeWith<SSHJITRemoteApprovalRequest>(requestLabel(), bytes, encodeRequest);
}
SSHJITRemoteDecision SSHJITRemoteApprovalCoding::decodeDecision(ByteView bytes) {
    return decodeWith<SSHJITRemoteDecision>(decisionLabel(), bytes, encodeDecision);
}
SSHJITRemoteAcknowledgement SSHJITRemoteApprovalCoding::decodeAcknowledgement(ByteView bytes) {
    return decodeWith<SSHJITRemoteAcknowledgement>(acknowledgementLabel(), bytes, encodeAcknowledgement);
}

// Covers the descriptor alone, without label, stored digest or signature, so it can be computed
// before the request is signed.
ByteString SSHJITRemoteApprovalCoding::requestDigest(const SSHJITRemoteApprovalDescriptor& descriptor) {
    return crypto::sha256(crypto::bytesOf(canonicalJSON(descriptor.toJson())));
}

// The label is 35 bytes with its zero and the digest 32, so the input is always 67 bytes. The
// digest is computed afresh from the descriptor and not taken from a request's stored field.
ByteString SSHJITRemoteApprovalCoding::requestSigningInput(const SSHJITRemoteApprovalDescriptor& descriptor) {
    ByteString input = requestSignatureLabel();
    const ByteString digest = requestDigest(descriptor);
    input.insert(input.end(), digest.begin(), digest.end());
    return input;
}

// Holds the full payload JSON, not a digest as the request does. The signature is no part of it,
// being stored beside the payload in the decision.
ByteString SSHJITRemoteApprovalCoding::decisionSigningInput(const SSHJITRemoteDecisionPayload& payload) {
    return labelled(decisionSignatureLabel(), canonicalJSON(payload.toJson()));
}

ByteString
SSHJITRemoteApprovalCoding::acknowledgementSigningInput(const SSHJITRemoteAcknowledgementPayload& payload) {
    return labelled(acknowledgementSignatureLabel(), canonicalJSON(payload.toJson()));
}

bool SSHJITRemoteApprovalVerification::verifyRequest(const SSHJITRemoteApprovalRequest& request,
                                                     ByteView macPublicKeyX963,
                                                     const RemoteJITApprovalPairingBinding& pairing,
                                                     std::int64_t nowMilliseconds) {
    return answering([&] {
        // The window includes the issue time and excludes the expiry: issued at 1000 and expiring
        // at 61000, times 1000 to 60999 pass. The stored digest needs its own comparison, since
        // the signature covers a recomputed one and decisions quote the stored one. The key is
        // checked against the descriptor's fingerprint, which means something only because
        // matchesPairing has already found it equal to the pairing's; without that step a request
        // could name its own key.
        const SSHJITRemoteApprovalDescriptor& d = request.descriptor;
        return d.schemaVersion == SSHJITRemoteApprovalDescriptor::currentSchemaVersion &&
               matchesPairing(d, pairing) && d.issuedAtMilliseconds <= nowMilliseconds &&
               nowMilliseconds < d.expiresAtMilliseconds &&
               SSHJITRemoteApprovalCoding::requestDigest(d) == request.requestDigest &&
               fingerprintMatches(macPublicKeyX963, d.macSigningKeyFingerprint) &&
               crypto::p256Verify(macPublicKeyX963, SSHJITRemoteApprovalCoding::requestSigningInput(d),
                                  request.requestSignature);
    });
}

} // namespace quorvel
