#pragma once

#include "KeysteadBridge/RemoteApproval/RemoteJITApproval.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteJITApprovalPairingBinding.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Digests, signing bytes and the checks of signed requests and decisions.
// Every signature is ECDSA P-256 over SHA-256 of bytes that start with a
// label naming what is signed, carried as raw r || s in low-S form; a
// high-S signature is refused even though ECDSA would accept it, so each
// answer has one signature form.
namespace quorvel {

enum class RemoteJITApprovalVerificationFailure {
    malformedPublicKey,
    malformedSignature,
    nonCanonicalSignature,
    digestMismatch,
    keyFingerprintMismatch,
    requestBindingMismatch,
    expired,
    invalidSignature,
};

// No failure: valid.
using RemoteJITApprovalVerificationResult = std::optional<RemoteJITApprovalVerificationFailure>;

struct RemoteJITApprovalVerification {
    using Bytes = std::vector<std::uint8_t>;
    using ByteView = std::span<const std::uint8_t>;

    // "Quorvel.RemoteJITApproval.RequestSignature.V1" and its zero byte (46).
    static const Bytes& requestSignatureLabel();
    // "Quorvel.RemoteJITApproval.DecisionSignature.V1" and its zero byte (47).
    static const Bytes& decisionSignatureLabel();

    // SHA-256 of the descriptor's canonical bytes.
    static Bytes requestDigest(const RemoteJITApprovalDescriptor& descriptor);
    // The request signature label and the digest: 78 bytes.
    static Bytes requestSigningBytes(const RemoteJITApprovalDescriptor& descriptor);
    // The decision signature label and the payload bytes: 188 bytes.
    static Bytes decisionSigningBytes(const RemoteJITApprovalDecisionPayload& payload);

    // r || (n - s) when s is above n/2, else the input. invalidLength for
    // other than 64 bytes, nonCanonical for r or s zero or not below n.
    static Bytes lowSNormalizedSignature(ByteView signature);

    // The checks both verifications end with: components, low S, the key's
    // form, then ECDSA.
    static RemoteJITApprovalVerificationResult verifySignature(ByteView signature, ByteView signedBytes,
                                                               ByteView publicKeyX963) noexcept;

    static RemoteJITApprovalVerificationResult verifyRequest(const RemoteJITApprovalRequest& request,
                                                             ByteView macPublicKeyX963,
                                                             const RemoteJITApprovalPairingBinding& binding,
                                                             std::int64_t nowMilliseconds) noexcept;
    static RemoteJITApprovalVerificationResult verifyDecision(const RemoteJITApprovalDecision& decision,
                                                              const RemoteJITApprovalRequest& request,
                                                              ByteView iphonePublicKeyX963,
                                                              const RemoteJITApprovalPairingBinding& binding,
                                                              std::int64_t nowMilliseconds) noexcept;
};

} // namespace quorvel
