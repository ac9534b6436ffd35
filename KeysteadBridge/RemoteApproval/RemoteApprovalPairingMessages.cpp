/*
 * Builds, reads and checks the messages two devices exchange to pair. The computer's signed offer
 * is encoded as canonical JSON and wrapped in QR text; bootstrapBytes unwraps it and
 * validateBootstrap judges it. The phone's signed answer carries the digest of those exact bytes,
 * which validatePhoneResponse compares. Exchanges, confirmations and revocation notices come in
 * through one decoder that re-encodes what it read and demands identical bytes. That decoder and
 * the two validators turn parse and crypto errors into RemoteApprovalServiceError, while the
 * fromJson readers let JsonError out.
 */
#include "KeysteadBridge/RemoteApproval/RemoteApprovalPairingMessages.hpp"

#include "KeysteadBridge/RemoteApproval/RemoteApprovalLabel.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteJITApprovalVerification.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/Base64.hpp"
#include "Platform/Files/Json.hpp"

#include <algorithm>
#include <limits>

namespace quorvel {

namespace json = platform::json;
namespace crypto = platform::crypto;
using Json = json::Json;
using PairingFailure = RemoteApprovalServiceError::Case;
using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

std::string_view rawValue(RemoteApprovalServiceError::Case kind) noexcept {
    switch (kind) {
    case PairingFailure::invalidPairingPayload:
        return "invalidPairingPayload";
    case PairingFailure::expired:
        return "expired";
    case PairingFailure::invalidState:
        return "invalidState";
    case PairingFailure::notPaired:
        return "notPaired";
    case PairingFailure::invalidRequest:
        return "invalidRequest";
    case PairingFailure::stale:
        return "stale";
    case PairingFailure::unsupportedRole:
        return "unsupportedRole";
    }
    // Only a value outside the enumeration gets here; it reads as an existing case, so the text is
    // never empty.
    return "invalidState";
}

// These names travel inside the confirmations and are what pairingMessageKind matches, so both
// devices must agree on them.
std::string_view rawValue(PairingMessageKind kind) noexcept {
    switch (kind) {
    case PairingMessageKind::phoneReady:
        return "phoneReady";
    case PairingMessageKind::macConfirmed:
        return "macConfirmed";
    case PairingMessageKind::phoneCommitted:
        return "phoneCommitted";
    }
    return "phoneReady";
}

// Serves as the parser for "kind" in PairingAuthenticatedMessage::fromJson. A new kind has to join
// this list too, or messages carrying it are refused.
std::optional<PairingMessageKind> pairingMessageKind(std::string_view raw) noexcept {
    for (const auto kind : {PairingMessageKind::phoneReady, PairingMessageKind::macConfirmed,
                            PairingMessageKind::phoneCommitted}) {
        if (raw == rawValue(kind)) {
            return kind;
        }
    }
    return std::nullopt;
}

// This object is both sent and signed, since pairingSigningBytes encodes it again. Adding,
// renaming or reformatting a field therefore changes the signed bytes and must happen on both
// devices together.
Json PairingMacBootstrapUnsigned::toJson() const {
    return Json{{"schemaVersion", schemaVersion},
                {"recordID", json::uuidValue(recordID)},
                {"generationID", json::uuidValue(generationID)},
                {"challengeID", json::uuidValue(challengeID)},
                {"macDeviceID", json::uuidValue(macDeviceID)},
                {"macLabel", macLabel},
                {"macSigningPublicKeyX963", json::base64Value(macSigningPublicKeyX963)},
                {"macEphemeralPublicKeyX963", json::base64Value(macEphemeralPublicKeyX963)},
                {"nonce", json::base64Value(nonce)},
                {"expiresAtMilliseconds", expiresAtMilliseconds}};
}

PairingMacBootstrapUnsigned PairingMacBootstrapUnsigned::fromJson(const Json& value) {
    json::requireObject(value, "unsigned");
    PairingMacBootstrapUnsigned out;
    const std::uint64_t version = json::requireUInt64(value, "schemaVersion");
    // Checked before narrowing: 65,537 would otherwise become 1 in 16 bits and pass for the
    // supported version.
    if (version > std::numeric_limits<std::uint16_t>::max()) {
        throw json::JsonError("schemaVersion", "out of range");
    }
    out.schemaVersion = static_cast<std::uint16_t>(version);
    out.recordID = json::requireUuid(value, "recordID");
    out.generationID = json::requireUuid(value, "generationID");
    out.challengeID = json::requireUuid(value, "challengeID");
    out.macDeviceID = json::requireUuid(value, "macDeviceID");
    out.macLabel = json::requireString(value, "macLabel");
    out.macSigningPublicKeyX963 = json::requireBase64(value, "macSigningPublicKeyX963");
    out.macEphemeralPublicKeyX963 = json::requireBase64(value, "macEphemeralPublicKeyX963");
    out.nonce = json::requireBase64(value, "nonce");
    out.expiresAtMilliseconds = json::requireInt64(value, "expiresAtMilliseconds");
    return out;
}

Json PairingMacBootstrap::toJson() const {
    // The signature stands beside the signed part, not inside it, so the signed bytes can be
    // rebuilt from the "unsigned" object alone.
    return Json{{"unsigned", unsignedPart.toJson()}, {"signature", json::base64Value(signature)}};
}

PairingMacBootstrap PairingMacBootstrap::fromJson(const Json& value) {
    json::requireObject(value, "bootstrap");
    return {json::readObjectMember(value, "unsigned", PairingMacBootstrapUnsigned::fromJson),
            json::requireBase64(value, "signature")};
}

Json PairingPhoneResponseUnsigned::toJson() const {
    return Json{{"bootstrapDigest", json::base64Value(bootstrapDigest)},
                {"iphoneDeviceID", json::uuidValue(iphoneDeviceID)},
                {"iphoneLabel", iphoneLabel},
                {"iphoneSigningPublicKeyX963", json::base64Value(iphoneSigningPublicKeyX963)},
                {"iphoneEphemeralPublicKeyX963", json::base64Value(iphoneEphemeralPublicKeyX963)}};
}

PairingPhoneResponseUnsigned PairingPhoneResponseUnsigned::fromJson(const Json& value) {
    json::requireObject(value, "unsigned");
    // The values fill the members in declaration order. Both public keys have the same type, so
    // swapping them here would still compile and would exchange the signing key for the ephemeral
    // one.
    return {json::requireBase64(value, "bootstrapDigest"), json::requireUuid(value, "iphoneDeviceID"),
            json::requireString(value, "iphoneLabel"),
            json::requireBase64(value, "iphoneSigningPublicKeyX963"),
            json::requireBase64(value, "iphoneEphemeralPublicKeyX963")};
}

Json PairingPhoneResponse::toJson() const {
    return Json{{"unsigned", unsignedPart.toJson()}, {"signature", json::base64Value(signature)}};
}

PairingPhoneResponse PairingPhoneResponse::fromJson(const Json& value) {
    json::requireObject(value, "phoneResponse");
    return {json::readObjectMember(value, "unsigned", PairingPhoneResponseUnsigned::fromJson),
            json::requireBase64(value, "signature")};
}

// Carries the complete offer along with the answer, so a reader can encode the offer again and
// check the answer's digest against it.
Json PairingExchange::toJson() const {
    return Json{{"bootstrap", bootstrap.toJson()}, {"phoneResponse", phoneResponse.toJson()}};
}

PairingExchange PairingExchange::fromJson(const Json& value) {
    json::requireObject(value, "exchange");
    return {json::readObjectMember(value, "bootstrap", PairingMacBootstrap::fromJson),
            json::readObjectMember(value, "phoneResponse", PairingPhoneResponse::fromJson)};
}

Json PairingAuthenticatedMessage::toJson() const {
    return Json{{"kind", rawValue(kind)}, {"transcriptDigest", json::base64Value(transcriptDigest)}};
}

// Reading does not compare the digest with any transcript; that is left to the caller.
PairingAuthenticatedMessage PairingAuthenticatedMessage::fromJson(const Json& value) {
    json::requireObject(value, "message");
    return {json::requireRawValue(value, "kind", pairingMessageKind),
            json::requireBase64(value, "transcriptDigest")};
}

Json RemoteApprovalRevocationNotice::toJson() const {
    return Json{{"generationID", json::uuidValue(generationID)},
                {"macDeviceID", json::uuidValue(macDeviceID)},
                {"iphoneDeviceID", json::uuidValue(iphoneDeviceID)}};
}

RemoteApprovalRevocationNotice RemoteApprovalRevocationNotice::fromJson(const Json& value) {
    json::requireObject(value, "notice");
    // Three values of one type, filled by position: their order has to stay that of the struct's
    // members.
    return {json::requireUuid(value, "generationID"), json::requireUuid(value, "macDeviceID"),
            json::requireUuid(value, "iphoneDeviceID")};
}

namespace RemoteApprovalPairingMessages {
namespace {

// Being noreturn, it lets decodeCanonical end in its catch block without a return value.
[[noreturn]] void refusePairingPayload(PairingFailure failure = PairingFailure::invalidPairingPayload) {
    throw RemoteApprovalServiceError(failure);
}

template <class Message>
Message decodeCanonical(ByteView bytes, PairingFailure failure) {
    // Limits the work before any parsing. Exactly 65,536 bytes still pass.
    if (bytes.empty() || bytes.size() > maximumMessageLength) {
        refusePairingPayload(failure);
    }
    try {
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        Message message = Message::fromJson(json::parse(text));
        // This finds the encode overloads the header has already declared in this namespace. The
        // message types live in the enclosing namespace, so argument-dependent lookup would not
        // find an overload declared further down.
        const Bytes again = encode(message);
        // Both length and content must match. Added whitespace, unsorted keys or lower-case UUIDs
        // may parse, but they do not encode back to the same bytes.
        if (!std::equal(again.begin(), again.end(), bytes.begin(), bytes.end())) {
            refusePairingPayload(failure);
        }
        return message;
    } catch (...) {
        // The mismatch refusal thrown inside the try block lands here too and is raised again with
        // the same failure, as parse errors are.
        refusePairingPayload(failure);
    }
}

// size counts bytes, so in UTF-8 a label of accented letters or emoji reaches 255 with fewer
// characters.
bool isLabelOfUsableLength(const std::string& label) {
    return !label.empty() && label.size() <= 255;
}

// The label goes first and ends in a zero byte, which keeps the two kinds of signature apart: one
// made for an offer does not verify as an answer, even over equal JSON. For an offer the result is
// 40 label bytes followed by the JSON.
Bytes pairingSigningBytes(const Bytes& label, const Json& unsignedPart) {
    Bytes out = label;
    const Bytes body = encodeCanonicalJSON(unsignedPart);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Refuses a high-S signature, then one that does not verify over the bytes.
void requireLowSSignature(ByteView signature, ByteView signed_, ByteView publicKey) {
    // In ECDSA, when (r, s) verifies, (r, n - s) does too. Taking only the form that normalizing
    // leaves unchanged stops a second valid signature from being derived that would alter the
    // message's bytes and digest.
    const Bytes normalized = RemoteJITApprovalVerification::lowSNormalizedSignature(signature);
    if (!std::equal(normalized.begin(), normalized.end(), signature.begin(), signature.end())) {
        refusePairingPayload();
    }
    // The key is tested first, so p256Verify runs only with a valid public key.
    if (!crypto::p256IsPublicKey(publicKey) || !crypto::p256Verify(publicKey, signed_, signature)) {
        refusePairingPayload();
    }
}

// Anything but the service's own error is a refusal of the payload.
template <class Check>
void mappingFailures(Check&& check) {
    try {
        check();
    } catch (const RemoteApprovalServiceError&) {
        // Keeps the case of a refusal that a check has already raised.
        throw;
    } catch (...) {
        refusePairingPayload();
    }
}

} // namespace

// Built on the first call, which is thread-safe for a local static, and kept so that the returned
// reference stays valid. The text is part of the signed bytes: changing it makes signatures made
// under the old label fail.
const Bytes& pairingMacLabel() {
    static const Bytes label = remoteApprovalLabel("Quorvel.RemoteJITApproval.PairingMac.V1");
    return label;
}

// Has to differ from the offer's label, since that difference is what separates the two
// signatures.
const Bytes& pairingPhoneLabel() {
    static const Bytes label = remoteApprovalLabel("Quorvel.RemoteJITApproval.PairingPhone.V1");
    return label;
}

// The encode overloads and the signing bytes all pass through here, so a change in formatting
// alters signatures, digests and the canonical comparison at once.
Bytes encodeCanonicalJSON(const Json& message) {
    const std::string text = json::dump(message);
    return Bytes(text.begin(), text.end());
}

Bytes encode(const PairingMacBootstrapUnsigned& message) {
    return encodeCanonicalJSON(message.toJson());
}
Bytes encode(const PairingMacBootstrap& message) {
    return encodeCanonicalJSON(message.toJson());
}
Bytes encode(const PairingPhoneResponseUnsigned& message) {
    return encodeCanonicalJSON(message.toJson());
}
Bytes encode(const PairingPhoneResponse& message) {
    return encodeCanonicalJSON(message.toJson());
}
Bytes encode(const PairingExchange& message) {
    return encodeCanonicalJSON(message.toJson());
}
Bytes encode(const PairingAuthenticatedMessage& message) {
    return encodeCanonicalJSON(message.toJson());
}
Bytes encode(const RemoteApprovalRevocationNotice& message) {
    return encodeCanonicalJSON(message.toJson());
}

// The digest is copied into the message, so the view need only last for the call.
Bytes encodeAuthenticatedMessage(PairingMessageKind kind, ByteView transcriptDigest) {
    return encode(PairingAuthenticatedMessage{kind, Bytes(transcriptDigest.begin(), transcriptDigest.end())});
}

// Success settles shape and encoding only. The signatures and the digest still need
// validateBootstrap and validatePhoneResponse.
PairingExchange decodeCanonicalExchange(ByteView bytes, PairingFailure failure) {
    return decodeCanonical<PairingExchange>(bytes, failure);
}
PairingAuthenticatedMessage decodeCanonicalAuthenticatedMessage(ByteView bytes, PairingFailure failure) {
    return decodeCanonical<PairingAuthenticatedMessage>(bytes, failure);
}
RemoteApprovalRevocationNotice decodeCanonicalRevocationNotice(ByteView bytes, PairingFailure failure) {
    return decodeCanonical<RemoteApprovalRevocationNotice>(bytes, failure);
}

// `bytes` has to be the offer as received; passing a fresh encoding of `bootstrap` would make the
// canonical comparison meaningless.
void validateBootstrap(const PairingMacBootstrap& bootstrap, ByteView bytes) {
    mappingFailures([&] {
        const auto& u = bootstrap.unsignedPart;
        // These cheap tests come first, so a malformed offer is refused before any encoding or
        // signature work. The expiry need only be positive here; comparing it with the current
        // time is up to the caller.
        if (u.schemaVersion != 1 || u.expiresAtMilliseconds <= 0 || !isLabelOfUsableLength(u.macLabel) ||
            u.nonce.size() != 32 || u.macSigningPublicKeyX963.size() != crypto::p256PublicKeyLength ||
            u.macEphemeralPublicKeyX963.size() != crypto::p256PublicKeyLength) {
            refusePairingPayload();
        }
        const Bytes canonical = encode(bootstrap);
        if (!std::equal(canonical.begin(), canonical.end(), bytes.begin(), bytes.end())) {
            refusePairingPayload();
        }
        // The verifying key comes from the offer itself, so a pass shows that the signer holds the
        // private half of the key being offered.
        requireLowSSignature(bootstrap.signature, pairingSigningBytes(pairingMacLabel(), u.toJson()),
                             u.macSigningPublicKeyX963);
        // The right length does not make a valid key, as the bytes must also name a point on the
        // curve. The signing key has already had this test in requireLowSSignature.
        if (!crypto::p256IsPublicKey(u.macEphemeralPublicKeyX963)) {
            refusePairingPayload();
        }
    });
}

// Takes the offer's bytes, not its decoded form, because the digest covers the bytes. The answer's
// own encoding is not compared here; decodeCanonicalExchange does that for an answer read as part
// of an exchange.
void validatePhoneResponse(const PairingPhoneResponse& response, ByteView bootstrapBytes) {
    mappingFailures([&] {
        const auto& u = response.unsignedPart;
        // An answer to another offer, or to one that differs in a single byte, fails on the
        // digest.
        if (u.bootstrapDigest != crypto::sha256(bootstrapBytes) || !isLabelOfUsableLength(u.iphoneLabel) ||
            u.iphoneSigningPublicKeyX963.size() != crypto::p256PublicKeyLength ||
            u.iphoneEphemeralPublicKeyX963.size() != crypto::p256PublicKeyLength) {
            refusePairingPayload();
        }
        requireLowSSignature(response.signature, pairingSigningBytes(pairingPhoneLabel(), u.toJson()),
                             u.iphoneSigningPublicKeyX963);
        if (!crypto::p256IsPublicKey(u.iphoneEphemeralPublicKeyX963)) {
            refusePairingPayload();
        }
    });
}

// Wraps whatever bytes it is given without checking them. Padding has to be omitted, since
// bootstrapBytes refuses text containing "=".
std::string pairingPayloadText(ByteView bootstrapBytes) {
    return std::string(payloadTextPrefix) +
           platform::base64::encodeURLSafe(bootstrapBytes, platform::base64::Padding::omitted);
}

std::optional<Bytes> bootstrapBytes(std::string_view payloadText) {
    if (!payloadText.starts_with(payloadTextPrefix)) {
        return std::nullopt;
    }
    const std::string_view body = payloadText.substr(payloadTextPrefix.size());
    // A padded spelling of the same bytes is refused, not accepted as a second form.
    if (body.find('=') != std::string_view::npos) {
        return std::nullopt;
    }
    // The result is only decoded; it still has to be parsed and passed to validateBootstrap.
    return platform::base64::decodeURLSafe(body);
}

std::optional<std::vector<RemoteApprovalPeerCapability>>
agreedCapabilities(const std::optional<std::vector<RemoteApprovalPeerCapability>>& local,
                   const platform::Uuid& iphoneDeviceID) {
    // The phone's side is read from its device identifier, so nothing is agreed unless that
    // identifier starts with the capability marker.
    const auto peer = remoteApprovalCapabilities(iphoneDeviceID);
    if (!local || !peer) {
        return std::nullopt;
    }
    std::vector<RemoteApprovalPeerCapability> both;
    for (const auto capability : *local) {
        // Keeps what both sides have, once each. With vault JIT and SSH JIT here and phone flags
        // 0x06 (SSH JIT and split notification channels), only SSH JIT remains.
        if (std::find(peer->begin(), peer->end(), capability) != peer->end() &&
            std::find(both.begin(), both.end(), capability) == both.end()) {
            both.push_back(capability);
        }
    }
    // The list is empty when both devices announced capabilities but share none, which differs
    // from the absent result above.
    return sortedCapabilities(std::move(both));
}

} // namespace RemoteApprovalPairingMessages

} // namespace quorvel
