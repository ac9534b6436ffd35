/*
 * Checks who may sign what, and until when: signature normalisation, request verification, raw
 * signature verification, decision verification and the equality of outcomes. The fixture holds
 * one signed request and both public keys, and each test alters one input of an otherwise valid
 * call to see which failure comes back. Where several things are wrong at once, the result also
 * fixes the order of the checks. Most cases sign again after a change, or leave the signed bytes
 * alone, so that the failure comes from the intended rule and not from a broken signature.
 */
#include "RemoteApprovalTestSupport.hpp"

namespace quorvel {
namespace {

using namespace remote_approval_testing;
using Verification = RemoteJITApprovalVerification;
using Failure = RemoteJITApprovalVerificationFailure;
using Case = RemoteJITApprovalValidationError::Case;

const Bytes groupOrder = unhex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
// The order n of P-256 is odd, so this is (n - 1) / 2, the largest s that still counts as low.
const Bytes halfOrder = unhex("7fffffff800000007fffffffffffffffde737d56d38bcf4279dce5617e3192a8");

// n - s of a raw signature, the other form ECDSA accepts.
Bytes highS(Bytes signature) {
    int borrow = 0;
    // Works from the last byte up, as in subtraction by hand. With a last byte of 0x60, 0x51 -
    // 0x60 is -15, so 241 is stored and 1 is borrowed from the next byte.
    for (int i = 31; i >= 0; --i) {
        const int d =
            groupOrder[static_cast<std::size_t>(i)] - signature[32 + static_cast<std::size_t>(i)] - borrow;
        borrow = d < 0;
        signature[32 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(d + 256 * borrow);
    }
    return signature;
}

Bytes concat(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Forms of a public key that are not an uncompressed point on the curve.
std::vector<std::pair<const char*, Bytes>> badKeyForms(const Bytes& good) {
    Bytes compressed(good.begin(), good.begin() + 33);
    // The prefix tells the parity of Y, 2 for even and 3 for odd. This is a correct encoding of
    // the same point, so it must be refused for its form alone.
    compressed[0] = static_cast<std::uint8_t>(2 + (good[64] & 1));
    Bytes hybrid = good;
    // Hybrid keys keep both coordinates but start with 6 or 7, again by the parity of Y.
    hybrid[0] = static_cast<std::uint8_t>(6 + (good[64] & 1));
    Bytes offCurve = good;
    // An X on the curve has only Y and p - Y as partners, so changing the lowest bit of Y in
    // practice leaves the curve.
    offCurve[64] ^= 1;
    return {{"compressed", compressed},
            {"hybrid", hybrid},
            {"off the curve", offCurve},
            {"point at infinity", Bytes{0}},
            {"64 bytes", Bytes(good.begin() + 1, good.end())}};
}

class RemoteJITApprovalVerify : public ::testing::Test {
protected:
    // Must be declared before the members below, whose initialisers read it.
    Devices devices;
    RemoteJITApprovalRequest request = signedRequest(smallestDescriptor(devices.binding), devices.macKey);
    Bytes macKey = devices.macKey.publicKeyX963();
    Bytes phoneKey = devices.phoneKey.publicKeyX963();

    // The change is applied before signing, so the signature fits the altered payload. A refusal
    // then comes from comparing the payload with the request, not from the signature.
    RemoteJITApprovalDecision decision(std::function<void(RemoteJITApprovalDecisionPayload&)> change = {}) {
        const auto& d = request.descriptor;
        auto payload = RemoteJITApprovalDecisionPayload::make(
            d.approvalID, d.approvalNonce, request.requestDigest, d.pairingGenerationID, d.macDeviceID,
            d.iphoneDeviceID, RemoteJITApprovalDecisionValue::approve, d.requestExpiresAtMilliseconds);
        if (change) {
            change(payload);
        }
        auto signature = Verification::lowSNormalizedSignature(
            devices.phoneKey.sign(Verification::decisionSigningBytes(payload)));
        return RemoteJITApprovalDecision::make(std::move(payload), std::move(signature));
    }
};

TEST_F(RemoteJITApprovalVerify, LowSNormalisation) {
    const Bytes r(32, 0x11);
    const Bytes low = concat(r, halfOrder);
    EXPECT_EQ(Verification::lowSNormalizedSignature(low), low);
    Bytes justAbove = halfOrder;
    // The last byte goes from 0xa8 to 0xa9 without a carry. As n is twice halfOrder plus 1, n -
    // (halfOrder + 1) is halfOrder, and the result equals low.
    justAbove[31] += 1;
    EXPECT_EQ(Verification::lowSNormalizedSignature(concat(r, justAbove)), low);
    const auto refusal = [](const Bytes& signature) -> std::optional<Case> {
        try {
            Verification::lowSNormalizedSignature(signature);
        } catch (const RemoteJITApprovalValidationError& error) {
            return error.kind();
        }
        return std::nullopt;
    };
    EXPECT_EQ(refusal(Bytes(63, 1)), Case::invalidLength);
    EXPECT_EQ(refusal(Bytes(65, 1)), Case::invalidLength);
    // Both r and s must lie from 1 to n - 1. These three calls try r = 0, s = 0 and r = n.
    EXPECT_EQ(refusal(concat(Bytes(32, 0), halfOrder)), Case::nonCanonical);
    EXPECT_EQ(refusal(concat(r, Bytes(32, 0))), Case::nonCanonical);
    EXPECT_EQ(refusal(concat(groupOrder, halfOrder)), Case::nonCanonical);
    // Signing always ends in the low form.
    for (int i = 0; i < 16; ++i) {
        const Bytes s = signedRequest(request.descriptor, devices.macKey).requestSignature;
        // Vectors compare byte by byte from the front, which for equal lengths and high byte first
        // is the order of the numbers.
        EXPECT_LE(Bytes(s.begin() + 32, s.end()), halfOrder);
    }
}

TEST_F(RemoteJITApprovalVerify, ARequestVerifiesOnlyInsideItsLifetimeAndBinding) {
    EXPECT_EQ(Verification::verifyRequest(request, macKey, devices.binding, issuedAt), std::nullopt);
    // The lifetime includes its start and excludes its end: 89'999 ms after issue still passes,
    // 90'000 does not. A clock before the issue time also gives expired.
    EXPECT_EQ(Verification::verifyRequest(request, macKey, devices.binding, issuedAt + 89'999), std::nullopt);
    EXPECT_EQ(Verification::verifyRequest(request, macKey, devices.binding, issuedAt + 90'000),
              Failure::expired);
    EXPECT_EQ(Verification::verifyRequest(request, macKey, devices.binding, issuedAt - 1), Failure::expired);

    auto high = request;
    // By the mathematics of ECDSA this form is as valid as the original. Refusing it leaves one
    // accepted s for each pair.
    high.requestSignature = highS(request.requestSignature);
    EXPECT_EQ(Verification::verifyRequest(high, macKey, devices.binding, issuedAt),
              Failure::nonCanonicalSignature);

    auto otherDigest = request;
    otherDigest.requestDigest[3] ^= 1;
    auto otherGeneration = devices.binding;
    otherGeneration.pairingGenerationID = uuid(44);
    // The digest is judged first, whatever else is wrong.
    EXPECT_EQ(Verification::verifyRequest(otherDigest, Bytes{0}, otherGeneration, 0),
              Failure::digestMismatch);
    // A different ID in the binding and a different fingerprint give different failures, even
    // though both mean another pairing.
    EXPECT_EQ(Verification::verifyRequest(request, macKey, otherGeneration, issuedAt),
              Failure::requestBindingMismatch);
    auto otherPhone = devices.binding;
    otherPhone.iphoneSigningKeyFingerprint[0] ^= 1;
    EXPECT_EQ(Verification::verifyRequest(request, macKey, otherPhone, issuedAt),
              Failure::keyFingerprintMismatch);
    // The phone's key is a well-formed point, so it gets past the form check and fails on its
    // hash.
    EXPECT_EQ(Verification::verifyRequest(request, phoneKey, devices.binding, issuedAt),
              Failure::keyFingerprintMismatch);
    for (const auto& [form, key] : badKeyForms(macKey)) {
        const auto result = Verification::verifyRequest(request, key, devices.binding, issuedAt);
        // Either failure is accepted, which leaves open whether form or fingerprint is checked
        // first. The next test calls verifySignature, which takes no binding, and there expects
        // malformedPublicKey alone.
        EXPECT_TRUE(result == Failure::malformedPublicKey || result == Failure::keyFingerprintMismatch)
            << form;
    }
}

TEST_F(RemoteJITApprovalVerify, EveryBadKeyOrSignatureFormIsRefused) {
    const Bytes message = Verification::requestSigningBytes(request.descriptor);
    EXPECT_EQ(Verification::verifySignature(request.requestSignature, message, macKey), std::nullopt);
    for (const auto& [form, key] : badKeyForms(macKey)) {
        EXPECT_EQ(Verification::verifySignature(request.requestSignature, message, key),
                  Failure::malformedPublicKey)
            << form;
    }
    const Bytes& s = request.requestSignature;
    EXPECT_EQ(Verification::verifySignature(highS(s), message, macKey), Failure::nonCanonicalSignature);
    EXPECT_EQ(Verification::verifySignature(Bytes(s.begin(), s.end() - 1), message, macKey),
              Failure::malformedSignature);
    // Here r = n, and below s = 0. Verification calls both malformed, while
    // lowSNormalizedSignature throws nonCanonical for such values.
    EXPECT_EQ(
        Verification::verifySignature(concat(groupOrder, Bytes(s.begin() + 32, s.end())), message, macKey),
        Failure::malformedSignature);
    EXPECT_EQ(Verification::verifySignature(concat(Bytes(s.begin(), s.begin() + 32), Bytes(32, 0)), message,
                                            macKey),
              Failure::malformedSignature);
    Bytes otherMessage = message;
    // Signature and key keep their valid form, so this reaches the actual ECDSA check and fails
    // there.
    otherMessage.back() ^= 1;
    EXPECT_EQ(Verification::verifySignature(s, otherMessage, macKey), Failure::invalidSignature);
}

TEST_F(RemoteJITApprovalVerify, ADecisionMustAnswerExactlyThisRequest) {
    EXPECT_EQ(Verification::verifyDecision(decision(), request, phoneKey, devices.binding, issuedAt),
              std::nullopt);
    // The payload is signed after the flip, so the signature is good and only the nonce differs
    // from the request.
    EXPECT_EQ(Verification::verifyDecision(decision([](auto& p) { p.approvalNonce[0] ^= 1; }), request,
                                           phoneKey, devices.binding, issuedAt),
              Failure::requestBindingMismatch);
    // A single millisecond is enough: the expiry must equal the request's, not merely be near it.
    EXPECT_EQ(Verification::verifyDecision(decision([](auto& p) { p.requestExpiresAtMilliseconds += 1; }),
                                           request, phoneKey, devices.binding, issuedAt),
              Failure::requestBindingMismatch);
    EXPECT_EQ(Verification::verifyDecision(decision(), request, macKey, devices.binding, issuedAt),
              Failure::keyFingerprintMismatch);
    EXPECT_EQ(Verification::verifyDecision(decision(), request, phoneKey, devices.binding, issuedAt + 90'000),
              Failure::expired);
    // Signed over the request's bytes instead of the decision's.
    auto misSigned = decision();
    // Right key and low form, but over the wrong bytes. A signature made for a request must not
    // serve as a decision.
    misSigned.decisionSignature = Verification::lowSNormalizedSignature(
        devices.phoneKey.sign(Verification::requestSigningBytes(request.descriptor)));
    EXPECT_EQ(Verification::verifyDecision(misSigned, request, phoneKey, devices.binding, issuedAt),
              Failure::invalidSignature);
    auto high = decision();
    high.decisionSignature = highS(high.decisionSignature);
    EXPECT_EQ(Verification::verifyDecision(high, request, phoneKey, devices.binding, issuedAt),
              Failure::nonCanonicalSignature);
}

TEST(RemoteJITApprovalOutcomes, CompareBySourceAndFingerprint) {
    // Both outcomes have the same approval kind and the same ID, so only the fingerprint can tell
    // them apart. Were it left out of the comparison, approvals by two different phone keys would
    // look equal.
    const auto a = RemoteJITApprovalOutcome::approved(
        RemoteJITApprovalSource::phone(RemoteJITApprovalPairedIPhoneSource::make(uuid(1), Bytes(32, 1))));
    const auto b = RemoteJITApprovalOutcome::approved(
        RemoteJITApprovalSource::phone(RemoteJITApprovalPairedIPhoneSource::make(uuid(1), Bytes(32, 2))));
    EXPECT_NE(a, b);
    EXPECT_EQ(RemoteJITApprovalOutcome::superseded(), RemoteJITApprovalOutcome::superseded());
}

} // namespace
} // namespace quorvel
