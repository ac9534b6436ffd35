/*
 * Declares the records of one remote approval and the functions that encode, sign over and check
 * them. A descriptor is built from a pairing, digested and signed into a request; a decision
 * payload is built from that request; an acknowledgement carries the request back with the
 * outcome. The payload structs hold what gets signed, and the structs around them add the
 * signature. The encode and decode functions work on the signed records, the signing inputs on the
 * unsigned parts.
 */
#pragma once

#include "KeysteadBridge/RemoteApproval/RemoteJITApprovalPairingBinding.hpp"
#include "KeysteadBridge/SSHJIT/SSHJITGrantValues.hpp"

#include "Platform/Files/Uuid.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The signed messages with which the paired phone approves an SSH signature:
// the request (signed here), the decision (signed by the phone) and the
// acknowledgement (signed here). Each travels as a domain label and one
// canonical JSON form; a decoder accepts only bytes it would write itself,
// since both devices sign and compare those bytes. Builders fail with
// SSHJITValidationError; verifications answer yes or no.
namespace quorvel {

using ByteView = std::span<const std::uint8_t>;

// Times in milliseconds since 1970, durations in whole seconds.
struct SSHJITRemoteApprovalDescriptor {
    static constexpr std::int64_t currentSchemaVersion = 1;
    // Two minutes. The unit differs from that of offeredDurationSeconds, where the same span would
    // be 120, so the two must not be added without a factor of 1000.
    static constexpr std::int64_t lifetimeMilliseconds = 120'000;

    std::int64_t schemaVersion = currentSchemaVersion;
    platform::Uuid approvalID;
    // Repeated in the decision payload but not in the acknowledgement payload, which refers to the
    // request by its digest.
    ByteString approvalNonce;
    platform::Uuid pairingGenerationID;
    platform::Uuid macDeviceID;
    platform::Uuid iphoneDeviceID;
    ByteString macSigningKeyFingerprint;
    ByteString iphoneSigningKeyFingerprint;
    std::int64_t issuedAtMilliseconds = 0;
    std::int64_t expiresAtMilliseconds = 0;
    platform::Uuid keyID;
    std::string keyName;
    ByteString publicKeyFingerprint;
    SSHJITDestination destination;
    SSHJITCallerBinding caller;
    ByteString authenticationPayloadDigest;
    bool allowsSession = false;
    // A phone approving a session must choose exactly this length: with 900 offered, 900 is
    // accepted and 600 is invalidMode. Empty is not the same as 0.
    std::optional<std::int64_t> offeredDurationSeconds;
    std::optional<std::string> observedOperation;

    // Takes the pairing whole. The generation, both device identifiers and both signing key
    // fingerprints have no parameter of their own, so a caller cannot pass ones that disagree with
    // each other.
    static SSHJITRemoteApprovalDescriptor make(const platform::Uuid& approvalID, ByteString approvalNonce,
                                               const RemoteJITApprovalPairingBinding& pairing,
                                               std::int64_t issuedAtMilliseconds, const platform::Uuid& keyID,
                                               std::string keyName, ByteString publicKeyFingerprint,
                                               SSHJITDestination destination, SSHJITCallerBinding caller,
                                               ByteString authenticationPayloadDigest, bool allowsSession,
                                               std::optional<std::int64_t> offeredDurationSeconds,
                                               std::optional<std::string> observedOperation);

    // The request digest is taken over this form in canonical JSON. Renaming, adding or dropping a
    // key changes the digest and the bytes being signed, so both devices have to change together.
    Json toJson() const;
    static SSHJITRemoteApprovalDescriptor fromJson(const Json& value);

    // Not defaulted here, unlike the comparisons of the other records. Check its definition when
    // adding a field, since comparing two requests goes through it as well.
    friend bool operator==(const SSHJITRemoteApprovalDescriptor&, const SSHJITRemoteApprovalDescriptor&);
};

// The digest can be recomputed from the descriptor, and the signature covers the descriptor too.
// Changing a descriptor field afterwards leaves both stale.
struct SSHJITRemoteApprovalRequest {
    SSHJITRemoteApprovalDescriptor descriptor;
    ByteString requestDigest;
    ByteString requestSignature;

    // invalidLength unless the digest has 32 bytes and the signature 64.
    static SSHJITRemoteApprovalRequest validate(SSHJITRemoteApprovalDescriptor descriptor,
                                                ByteString requestDigest, ByteString requestSignature);

    Json toJson() const;
    static SSHJITRemoteApprovalRequest fromJson(const Json& value);

    friend bool operator==(const SSHJITRemoteApprovalRequest&, const SSHJITRemoteApprovalRequest&) = default;
};

enum class SSHJITRemoteDecisionValue { approve, deny };

// A default payload denies, with no mode and no duration, so one that was never filled in does not
// read as an approval.
struct SSHJITRemoteDecisionPayload {
    platform::Uuid approvalID;
    ByteString approvalNonce;
    ByteString requestDigest;
    platform::Uuid pairingGenerationID;
    platform::Uuid macDeviceID;
    platform::Uuid iphoneDeviceID;
    SSHJITRemoteDecisionValue value = SSHJITRemoteDecisionValue::deny;
    std::optional<SSHJITApprovalMode> mode;
    std::optional<std::int64_t> durationSeconds;
    std::int64_t requestExpiresAtMilliseconds = 0;

    Json toJson() const;
    static SSHJITRemoteDecisionPayload fromJson(const Json& value);

    friend bool operator==(const SSHJITRemoteDecisionPayload&, const SSHJITRemoteDecisionPayload&) = default;
};

struct SSHJITRemoteDecision {
    SSHJITRemoteDecisionPayload payload;
    ByteString signature;

    // Deny alone, approve once, or approve a session of exactly the offered
    // length; invalidMode otherwise. The phone's side.
    static SSHJITRemoteDecisionPayload make(const SSHJITRemoteApprovalRequest& request,
                                            SSHJITRemoteDecisionValue value,
                                            std::optional<SSHJITApprovalMode> mode,
                                            std::optional<std::int64_t> durationSeconds);
    // Takes no key, request or clock, so it can judge only the form of the values. Whether the
    // paired phone signed them for this request is for verify to answer.
    static SSHJITRemoteDecision validate(SSHJITRemoteDecisionPayload payload, ByteString signature);
    // Needs the request passed in, because a decision holds only its digest and identifiers. The
    // caller supplies the clock, in milliseconds.
    static bool verify(const SSHJITRemoteDecision& decision, const SSHJITRemoteApprovalRequest& request,
                       ByteView iphonePublicKeyX963, const RemoteJITApprovalPairingBinding& pairing,
                       std::int64_t nowMilliseconds);

    Json toJson() const;
    static SSHJITRemoteDecision fromJson(const Json& value);

    friend bool operator==(const SSHJITRemoteDecision&, const SSHJITRemoteDecision&) = default;
};

// There is no value for a denial: an acknowledgement reports what became of an approval.
enum class SSHJITRemoteAcknowledgementOutcome { approvedOnce, approvedSession, executionFailed };

struct SSHJITRemoteAcknowledgementPayload {
    platform::Uuid approvalID;
    ByteString requestDigest;
    platform::Uuid pairingGenerationID;
    platform::Uuid macDeviceID;
    platform::Uuid iphoneDeviceID;
    std::int64_t acknowledgedAtMilliseconds = 0;
    // Starts as the failure, so a payload left unfilled does not claim that a signature was
    // approved.
    SSHJITRemoteAcknowledgementOutcome outcome = SSHJITRemoteAcknowledgementOutcome::executionFailed;
    // Whole seconds, while the expiry below is a point in time in milliseconds: 900 here spans
    // 900'000 there.
    std::optional<std::int64_t> acceptedDurationSeconds;
    std::optional<std::int64_t> effectiveExpiresAtMilliseconds;

    Json toJson() const;
    static SSHJITRemoteAcknowledgementPayload fromJson(const Json& value);

    friend bool operator==(const SSHJITRemoteAcknowledgementPayload&,
                           const SSHJITRemoteAcknowledgementPayload&) = default;
};

// Holds the full request and not just its digest, so verify can do without a separate request
// argument, unlike the decision's verify.
struct SSHJITRemoteAcknowledgement {
    SSHJITRemoteApprovalRequest request;
    SSHJITRemoteAcknowledgementPayload payload;
    ByteString signature;

    // Returns the unsigned payload, not the enclosing type. The signature is made over
    // acknowledgementSigningInput of it, and validate then joins request, payload and signature.
    static SSHJITRemoteAcknowledgementPayload
    make(const SSHJITRemoteApprovalRequest& request, std::int64_t acknowledgedAtMilliseconds,
         SSHJITRemoteAcknowledgementOutcome outcome, std::optional<std::int64_t> acceptedDurationSeconds,
         std::optional<std::int64_t> effectiveExpiresAtMilliseconds);
    static SSHJITRemoteAcknowledgement validate(SSHJITRemoteApprovalRequest request,
                                                SSHJITRemoteAcknowledgementPayload payload,
                                                ByteString signature);
    // No clock: an acknowledgement stays verifiable after its request ran
    // out.
    static bool verify(const SSHJITRemoteAcknowledgement& acknowledgement, ByteView macPublicKeyX963,
                       const RemoteJITApprovalPairingBinding& pairing);

    Json toJson() const;
    static SSHJITRemoteAcknowledgement fromJson(const Json& value);

    friend bool operator==(const SSHJITRemoteAcknowledgement&, const SSHJITRemoteAcknowledgement&) = default;
};

namespace SSHJITRemoteApprovalCoding {

inline constexpr std::size_t maximumTransportLength = 32768;

// Compact, keys sorted, "/" not escaped, non-ASCII as it is.
std::string canonicalJSON(const Json& record);

ByteString encodeRequest(const SSHJITRemoteApprovalRequest& request);
ByteString encodeDecision(const SSHJITRemoteDecision& decision);
ByteString encodeAcknowledgement(const SSHJITRemoteAcknowledgement& acknowledgement);
// Decoding checks no signature, as it is given no key; verify the result before acting on it.
// Well-formed JSON can still be refused: with keys in the order b, a it differs from the sorted
// form the encoder writes.
SSHJITRemoteApprovalRequest decodeRequest(ByteView bytes);
SSHJITRemoteDecision decodeDecision(ByteView bytes);
SSHJITRemoteAcknowledgement decodeAcknowledgement(ByteView bytes);

// SHA-256 of the descriptor's canonical JSON.
ByteString requestDigest(const SSHJITRemoteApprovalDescriptor& descriptor);

// Each signing input takes the unsigned part of its record, since a signature cannot cover itself.
ByteString requestSigningInput(const SSHJITRemoteApprovalDescriptor& descriptor);
ByteString decisionSigningInput(const SSHJITRemoteDecisionPayload& payload);
ByteString acknowledgementSigningInput(const SSHJITRemoteAcknowledgementPayload& payload);

} // namespace SSHJITRemoteApprovalCoding

namespace SSHJITRemoteApprovalVerification {
// Takes the time, unlike the acknowledgement's check, because a request is only good for a limited
// period.
bool verifyRequest(const SSHJITRemoteApprovalRequest& request, ByteView macPublicKeyX963,
                   const RemoteJITApprovalPairingBinding& pairing, std::int64_t nowMilliseconds);
} // namespace SSHJITRemoteApprovalVerification

// Posted by the settings when remote SSH approval or its settings change.
inline constexpr std::string_view sshJITSettingsChangedNotification = "app.quorvel.ssh-jit-settings.changed";

} // namespace quorvel
