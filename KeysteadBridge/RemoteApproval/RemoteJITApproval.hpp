#pragma once

#include "KeysteadBridge/Agent/AgentRuntimeContext.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteJITApprovalDescriptorInput.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteJITApprovalPairingBinding.hpp"

#include "Platform/Files/Uuid.hpp"

#include <cstdint>
#include <optional>
#include <vector>

// What an approval prompt answers, and who answered it.
namespace quorvel {

// The paired phone that decided: its pairing generation and the
// fingerprint of its signing key.
struct RemoteJITApprovalPairedIPhoneSource {
    platform::Uuid pairingGenerationID;
    std::vector<std::uint8_t> signingKeyFingerprint;

    // invalidLength for a fingerprint that is not 32 bytes.
    static RemoteJITApprovalPairedIPhoneSource make(platform::Uuid pairingGenerationID,
                                                    std::vector<std::uint8_t> signingKeyFingerprint);

    friend bool operator==(const RemoteJITApprovalPairedIPhoneSource&,
                           const RemoteJITApprovalPairedIPhoneSource&) = default;
};

// Who decided: the paired phone, the user's authentication on this
// computer, or the approval panel on this computer.
struct RemoteJITApprovalSource {
    enum class Kind { pairedIPhone, macBiometric, macPanel };

    Kind kind = Kind::macPanel;
    // Only for pairedIPhone.
    std::optional<RemoteJITApprovalPairedIPhoneSource> pairedIPhone;

    static RemoteJITApprovalSource macBiometric() { return {Kind::macBiometric, std::nullopt}; }
    static RemoteJITApprovalSource macPanel() { return {Kind::macPanel, std::nullopt}; }
    static RemoteJITApprovalSource phone(RemoteJITApprovalPairedIPhoneSource source) {
        return {Kind::pairedIPhone, std::move(source)};
    }

    friend bool operator==(const RemoteJITApprovalSource&, const RemoteJITApprovalSource&) = default;
};

struct RemoteJITApprovalOutcome {
    enum class Kind { approved, denied, superseded, timedOut };

    Kind kind = Kind::denied;
    // The deciding source of approved and denied.
    std::optional<RemoteJITApprovalSource> source;

    static RemoteJITApprovalOutcome approved(RemoteJITApprovalSource by) {
        return {Kind::approved, std::move(by)};
    }
    static RemoteJITApprovalOutcome denied(RemoteJITApprovalSource by) {
        return {Kind::denied, std::move(by)};
    }
    static RemoteJITApprovalOutcome superseded() { return {Kind::superseded, std::nullopt}; }
    static RemoteJITApprovalOutcome timedOut() { return {Kind::timedOut, std::nullopt}; }

    friend bool operator==(const RemoteJITApprovalOutcome&, const RemoteJITApprovalOutcome&) = default;
};

// What a descriptor sends, field by field in the order of its coding.
struct RemoteJITApprovalDescriptorFields {
    platform::Uuid approvalID;
    std::vector<std::uint8_t> approvalNonce;
    platform::Uuid bridgeRequestID;
    platform::Uuid pairingGenerationID;
    platform::Uuid macDeviceID;
    platform::Uuid iphoneDeviceID;
    std::vector<std::uint8_t> macSigningKeyFingerprint;
    std::vector<std::uint8_t> iphoneSigningKeyFingerprint;
    std::int64_t requestIssuedAtMilliseconds = 0;
    // Always the issue time plus the request lifetime.
    std::int64_t requestExpiresAtMilliseconds = 0;
    AgentJITCallerFingerprint callerFingerprint;
    std::vector<AgentJITCapability> capabilities;
    AgentJITFolderScope folderScope;
    std::optional<EnvironmentAccessScope> environmentScope;
    std::vector<RemoteJITApprovalItemReference> requestedItems;
    // Always the request's issue time.
    std::int64_t grantIssuedAtMilliseconds = 0;
    std::int64_t grantExpiresAtMilliseconds = 0;
    // Present only with something the phone can read back: a text or an
    // ambiguous confidence (the caller identity is not sent).
    std::optional<AgentRuntimeContext> agentRuntimeContext;

    friend bool operator==(const RemoteJITApprovalDescriptorFields&,
                           const RemoteJITApprovalDescriptorFields&) = default;
};

// The signed content of a request published to the paired phone, bound to
// one pairing. Values exist only in normal form: make and fromFields
// normalise every field or throw.
struct RemoteJITApprovalDescriptor : RemoteJITApprovalDescriptorFields {
    using Fields = RemoteJITApprovalDescriptorFields;

    static constexpr std::int64_t requestLifetimeMilliseconds = 90'000;

    // What the bridge asked for, in normal form; the approval is checked
    // against it again before grants are made. Not sent: rebuilt from the
    // fields.
    RemoteJITApprovalDescriptorInput normalizedInput{};

    // A descriptor for a fresh approval identifier and 32-byte nonce. The
    // context's texts are cut to what the phone accepts (128 bytes each, on
    // a character boundary), and a context left with nothing to send is
    // dropped.
    static RemoteJITApprovalDescriptor make(platform::Uuid approvalID,
                                            std::vector<std::uint8_t> approvalNonce,
                                            const RemoteJITApprovalDescriptorInput& input,
                                            const RemoteJITApprovalPairingBinding& binding,
                                            const std::optional<AgentRuntimeContext>& context);

    // Field by field, validated in the order the decoder re-validates.
    static RemoteJITApprovalDescriptor fromFields(Fields fields);

    // Whether a context carries anything the canonical form holds.
    static bool hasEncodableValue(const AgentRuntimeContext& context) noexcept;

    friend bool operator==(const RemoteJITApprovalDescriptor&, const RemoteJITApprovalDescriptor&) = default;
};

struct RemoteJITApprovalRequest {
    RemoteJITApprovalDescriptor descriptor;
    // SHA-256 of the descriptor's canonical bytes.
    std::vector<std::uint8_t> requestDigest;
    // This computer's P-256 signature, raw r || s in low-S form.
    std::vector<std::uint8_t> requestSignature;

    // invalidLength unless the digest is 32 and the signature 64 bytes. The
    // digest is tested against the descriptor when the request is coded.
    static RemoteJITApprovalRequest make(RemoteJITApprovalDescriptor descriptor,
                                         std::vector<std::uint8_t> requestDigest,
                                         std::vector<std::uint8_t> requestSignature);

    friend bool operator==(const RemoteJITApprovalRequest&, const RemoteJITApprovalRequest&) = default;
};

// Whether requests can go out as one batch for one bridge request: every
// approval identifier its own, and each descriptor the first one's in what
// the phone shows once for them all (bridge request, times, caller,
// capabilities, environment, grant times and pairing); nonce, folder scope,
// items and context may differ. True for none.
bool isConsistentApprovalBatch(const std::vector<RemoteJITApprovalRequest>& requests);

enum class RemoteJITApprovalDecisionValue : std::uint8_t { approve = 1, deny = 2 };

std::optional<RemoteJITApprovalDecisionValue> remoteJITApprovalDecisionValue(std::uint8_t raw) noexcept;

// What the phone signs: the request it answers and the answer.
struct RemoteJITApprovalDecisionPayload {
    platform::Uuid approvalID;
    std::vector<std::uint8_t> approvalNonce;
    std::vector<std::uint8_t> requestDigest;
    platform::Uuid pairingGenerationID;
    platform::Uuid macDeviceID;
    platform::Uuid iphoneDeviceID;
    RemoteJITApprovalDecisionValue value = RemoteJITApprovalDecisionValue::deny;
    std::int64_t requestExpiresAtMilliseconds = 0;

    // invalidLength for a nonce or digest that is not 32 bytes, invalidTime
    // for an expiry outside 0 to the last millisecond of year 9999.
    static RemoteJITApprovalDecisionPayload
    make(platform::Uuid approvalID, std::vector<std::uint8_t> approvalNonce,
         std::vector<std::uint8_t> requestDigest, platform::Uuid pairingGenerationID,
         platform::Uuid macDeviceID, platform::Uuid iphoneDeviceID, RemoteJITApprovalDecisionValue value,
         std::int64_t requestExpiresAtMilliseconds);

    friend bool operator==(const RemoteJITApprovalDecisionPayload&,
                           const RemoteJITApprovalDecisionPayload&) = default;
};

struct RemoteJITApprovalDecision {
    RemoteJITApprovalDecisionPayload payload;
    // The phone's P-256 signature, raw r || s in low-S form.
    std::vector<std::uint8_t> decisionSignature;

    // invalidLength for a signature that is not 64 bytes.
    static RemoteJITApprovalDecision make(RemoteJITApprovalDecisionPayload payload,
                                          std::vector<std::uint8_t> decisionSignature);

    friend bool operator==(const RemoteJITApprovalDecision&, const RemoteJITApprovalDecision&) = default;
};

} // namespace quorvel
