/*
 * Decides whether a request comes from the paired Mac and whether a decision comes from the paired
 * iPhone and answers that request. Both paths start in checkRequest, which computes the digest
 * afresh and compares it, the pairing and the time; then the public key is matched to its
 * fingerprint, and verifySignature checks the signature over a label plus the signed content. The
 * verifying functions report failure as a value and do not throw, and an empty result means
 * success. The signing-bytes functions and lowSNormalizedSignature produce the forms that these
 * checks expect.
 */
#include "KeysteadBridge/RemoteApproval/RemoteJITApprovalVerification.hpp"

#include "KeysteadBridge/RemoteApproval/RemoteApprovalLabel.hpp"

#include "KeysteadBridge/RemoteApproval/RemoteJITApprovalCanonicalCoding.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Crypto/P256.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace quorvel {

namespace {

using Verification = RemoteJITApprovalVerification;
using Bytes = Verification::Bytes;
using ByteView = Verification::ByteView;
using VerificationFailure = RemoteJITApprovalVerificationFailure;
using Case = RemoteJITApprovalValidationError::Case;
namespace crypto = platform::crypto;

using Scalar = std::array<std::uint8_t, 32>;

// The order n of the P-256 group and n shifted right by one bit.
constexpr Scalar groupOrder{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17,
                            0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};
// If (r, s) is a valid ECDSA signature, so is (r, n - s). As n is odd, just one of the two has an
// s of at most this value, and accepting that one alone leaves a single form for each signature.
constexpr Scalar halfOrder{0x7F, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00, 0x7F, 0xFF, 0xFF,
                           0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xDE, 0x73, 0x7D, 0x56, 0xD3, 0x8B,
                           0xCF, 0x42, 0x79, 0xDC, 0xE5, 0x61, 0x7E, 0x31, 0x92, 0xA8};

bool isZero(ByteView value) {
    return std::all_of(value.begin(), value.end(), [](std::uint8_t b) { return b == 0; });
}

// Comparing byte by byte equals comparing the numbers only because both sides are big-endian and
// 32 bytes long.
bool below(ByteView value, const Scalar& bound) {
    return std::lexicographical_compare(value.begin(), value.end(), bound.begin(), bound.end());
}

// The arguments are swapped to get a strict "greater than": a value equal to the bound is not
// above it, so an s equal to halfOrder still counts as low.
bool above(ByteView value, const Scalar& bound) {
    return std::lexicographical_compare(bound.begin(), bound.end(), value.begin(), value.end());
}

// r and s each nonzero and below n.
bool hasValidComponents(ByteView signature) {
    // Must come first, since taking 32 bytes from a shorter span is undefined behaviour.
    if (signature.size() != 64) {
        return false;
    }
    const ByteView r = signature.first(32);
    const ByteView s = signature.last(32);
    return !isZero(r) && !isZero(s) && below(r, groupOrder) && below(s, groupOrder);
}

// Steps 1 to 4 of both verifications; the request digest on success.
std::variant<Bytes, VerificationFailure> checkRequest(const RemoteJITApprovalRequest& request,
                                                      const RemoteJITApprovalPairingBinding& binding,
                                                      std::int64_t now) {
    const auto& d = request.descriptor;
    Bytes digest;
    try {
        // Computed from the descriptor rather than taken from the request, so later steps work
        // with a digest that surely matches these fields. A descriptor that cannot be encoded has
        // no digest and is reported as a mismatch.
        digest = crypto::sha256(RemoteJITApprovalCanonicalCoding::descriptorBytes(d));
    } catch (const RemoteJITApprovalValidationError&) {
        return VerificationFailure::digestMismatch;
    }
    if (digest != request.requestDigest) {
        return VerificationFailure::digestMismatch;
    }
    if (d.pairingGenerationID != binding.pairingGenerationID || d.macDeviceID != binding.macDeviceID ||
        d.iphoneDeviceID != binding.iphoneDeviceID) {
        return VerificationFailure::requestBindingMismatch;
    }
    if (d.macSigningKeyFingerprint != binding.macSigningKeyFingerprint ||
        d.iphoneSigningKeyFingerprint != binding.iphoneSigningKeyFingerprint) {
        return VerificationFailure::keyFingerprintMismatch;
    }
    // The issue time is included and the expiry is not: with 1,000 and 2,000, the times 1,000 and
    // 1,999 pass and 2,000 fails. A clock that is behind the issue time is reported as expired
    // too.
    if (now < d.requestIssuedAtMilliseconds || now >= d.requestExpiresAtMilliseconds) {
        return VerificationFailure::expired;
    }
    return digest;
}

// The fingerprint is a hash of the key's exact bytes, so one form of the key is required. The
// length is tested before the first byte is read.
bool isUncompressedForm(ByteView key) {
    return key.size() == crypto::p256PublicKeyLength && key[0] == 0x04;
}

} // namespace

const Bytes& Verification::requestSignatureLabel() {
    // Built on first use and then shared; the language makes that initialisation thread-safe.
    // Requests and decisions have different labels, so a signature made for one does not verify as
    // the other.
    static const Bytes bytes = remoteApprovalLabel("Quorvel.RemoteJITApproval.RequestSignature.V1");
    return bytes;
}

const Bytes& Verification::decisionSignatureLabel() {
    static const Bytes bytes = remoteApprovalLabel("Quorvel.RemoteJITApproval.DecisionSignature.V1");
    return bytes;
}

Bytes Verification::requestDigest(const RemoteJITApprovalDescriptor& descriptor) {
    return crypto::sha256(RemoteJITApprovalCanonicalCoding::descriptorBytes(descriptor));
}

// The label followed by the 32-byte digest. verifyRequest puts the same bytes together from the
// digest it already has, so a change here must be made there too.
Bytes Verification::requestSigningBytes(const RemoteJITApprovalDescriptor& descriptor) {
    Bytes out = requestSignatureLabel();
    const Bytes digest = requestDigest(descriptor);
    out.insert(out.end(), digest.begin(), digest.end());
    return out;
}

// Unlike a request, a decision signs its whole encoded payload after the label, not a digest of
// it.
Bytes Verification::decisionSigningBytes(const RemoteJITApprovalDecisionPayload& payload) {
    Bytes out = decisionSignatureLabel();
    const Bytes body = RemoteJITApprovalCanonicalCoding::decisionPayloadBytes(payload);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes Verification::lowSNormalizedSignature(ByteView signature) {
    if (signature.size() != 64) {
        throw RemoteJITApprovalValidationError(Case::invalidLength);
    }
    if (!hasValidComponents(signature)) {
        throw RemoteJITApprovalValidationError(Case::nonCanonical);
    }
    Bytes out(signature.begin(), signature.end());
    const ByteView s = signature.last(32);
    // A low s is returned unchanged. Otherwise s is replaced by n - s and r stays as it is; s = n
    // - 1, for example, becomes 1.
    if (!above(s, halfOrder)) {
        return out;
    }
    // n - s, borrowing from the last byte to the first.
    int borrow = 0;
    // A negative difference borrows 256 from the next byte. If the last byte of s is 0x60, then
    // 0x51 - 0x60 is -15, which is stored as 241 with a borrow of 1. No borrow is left at the end,
    // because s is below n.
    for (int i = 31; i >= 0; --i) {
        int difference = groupOrder[static_cast<std::size_t>(i)] - s[static_cast<std::size_t>(i)] - borrow;
        borrow = difference < 0 ? 1 : 0;
        out[32 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(difference + (borrow << 8));
    }
    return out;
}

RemoteJITApprovalVerificationResult Verification::verifySignature(ByteView signature, ByteView signedBytes,
                                                                  ByteView publicKeyX963) noexcept {
    // The range check comes before the low-s check, so an s of n or more is malformed rather than
    // non-canonical.
    if (!hasValidComponents(signature)) {
        return VerificationFailure::malformedSignature;
    }
    if (above(signature.last(32), halfOrder)) {
        return VerificationFailure::nonCanonicalSignature;
    }
    // The key is parsed again only to tell why a signature failed: a key
    // that is not a point refuses every signature.
    if (!crypto::p256Verify(publicKeyX963, signedBytes, signature)) {
        return crypto::p256IsPublicKey(publicKeyX963) ? VerificationFailure::invalidSignature
                                                      : VerificationFailure::malformedPublicKey;
    }
    return std::nullopt;
}

RemoteJITApprovalVerificationResult
Verification::verifyRequest(const RemoteJITApprovalRequest& request, ByteView macPublicKeyX963,
                            const RemoteJITApprovalPairingBinding& binding, std::int64_t now) noexcept {
    try {
        const auto checked = checkRequest(request, binding, now);
        if (const auto* failure = std::get_if<VerificationFailure>(&checked)) {
            return *failure;
        }
        if (!isUncompressedForm(macPublicKeyX963)) {
            return VerificationFailure::malformedPublicKey;
        }
        // Ties the key passed in to the pairing: a valid signature by some other key fails here,
        // before the signature is looked at.
        const Bytes fingerprint = crypto::sha256(macPublicKeyX963);
        if (fingerprint != request.descriptor.macSigningKeyFingerprint ||
            fingerprint != binding.macSigningKeyFingerprint) {
            return VerificationFailure::keyFingerprintMismatch;
        }
        Bytes signedBytes = requestSignatureLabel();
        const Bytes& digest = std::get<Bytes>(checked);
        signedBytes.insert(signedBytes.end(), digest.begin(), digest.end());
        return verifySignature(request.requestSignature, signedBytes, macPublicKeyX963);
    } catch (...) {
        // The function is noexcept, so an exception that escaped, such as a failed allocation,
        // would end the process. It is turned into a refusal instead.
        return VerificationFailure::digestMismatch;
    }
}

// Checks that the decision belongs to this request and was signed by the phone. The request's own
// signature is not checked here; verifyRequest does that.
RemoteJITApprovalVerificationResult
Verification::verifyDecision(const RemoteJITApprovalDecision& decision,
                             const RemoteJITApprovalRequest& request, ByteView iphonePublicKeyX963,
                             const RemoteJITApprovalPairingBinding& binding, std::int64_t now) noexcept {
    try {
        const auto checked = checkRequest(request, binding, now);
        if (const auto* failure = std::get_if<VerificationFailure>(&checked)) {
            return *failure;
        }
        const auto& d = request.descriptor;
        const auto& p = decision.payload;
        // Compares the payload's fields except the decision value. Success therefore tells that
        // the answer is genuine, not which answer it is, and the caller still has to read the
        // value. The digest compared is the one just computed, which ties the decision to the full
        // content of the descriptor.
        if (p.approvalID != d.approvalID || p.approvalNonce != d.approvalNonce ||
            p.requestDigest != std::get<Bytes>(checked) || p.pairingGenerationID != d.pairingGenerationID ||
            p.macDeviceID != d.macDeviceID || p.iphoneDeviceID != d.iphoneDeviceID ||
            p.requestExpiresAtMilliseconds != d.requestExpiresAtMilliseconds) {
            return VerificationFailure::requestBindingMismatch;
        }
        if (!isUncompressedForm(iphonePublicKeyX963)) {
            return VerificationFailure::malformedPublicKey;
        }
        const Bytes fingerprint = crypto::sha256(iphonePublicKeyX963);
        if (fingerprint != d.iphoneSigningKeyFingerprint ||
            fingerprint != binding.iphoneSigningKeyFingerprint) {
            return VerificationFailure::keyFingerprintMismatch;
        }
        return verifySignature(decision.decisionSignature, decisionSigningBytes(p), iphonePublicKeyX963);
    } catch (...) {
        return VerificationFailure::requestBindingMismatch;
    }
}

} // namespace quorvel
