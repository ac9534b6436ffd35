/*
 * Pins the byte format of descriptors, requests and decisions: exact sizes, round trips, and the
 * error case that each malformed input must give. Most checks encode a good value, change bytes at
 * known offsets and pass the decode through refusal, which turns a validation error into its case.
 * The offsets hold only for the smallest descriptor from the support header, so a change to that
 * helper or to the field order must be carried into them. The last tests cover construction limits
 * and the rule for which requests may form one batch.
 */
#include "RemoteApprovalTestSupport.hpp"

namespace quorvel {
namespace {

using namespace remote_approval_testing;
using Coding = RemoteJITApprovalCanonicalCoding;
using Case = RemoteJITApprovalValidationError::Case;

// Gives nullopt when decode succeeds. Only the validation error is caught, so an exception of
// another type escapes and fails the test instead of passing as a refusal.
template <typename Decode>
std::optional<Case> refusal(Decode decode) {
    try {
        decode();
    } catch (const RemoteJITApprovalValidationError& error) {
        return error.kind();
    }
    return std::nullopt;
}

// Copies the IDs, nonce, digest and expiry from the request, so the decision answers exactly that
// request, and signs the payload with the given phone key.
RemoteJITApprovalDecision
decisionFor(const RemoteJITApprovalRequest& request, const crypto::P256SigningKey& phone,
            RemoteJITApprovalDecisionValue value = RemoteJITApprovalDecisionValue::approve) {
    const auto& d = request.descriptor;
    auto payload = RemoteJITApprovalDecisionPayload::make(
        d.approvalID, d.approvalNonce, request.requestDigest, d.pairingGenerationID, d.macDeviceID,
        d.iphoneDeviceID, value, d.requestExpiresAtMilliseconds);
    auto signature = RemoteJITApprovalVerification::lowSNormalizedSignature(
        phone.sign(RemoteJITApprovalVerification::decisionSigningBytes(payload)));
    return RemoteJITApprovalDecision::make(std::move(payload), std::move(signature));
}

class RemoteJITApprovalCoding : public ::testing::Test {
protected:
    Devices devices;
};

TEST_F(RemoteJITApprovalCoding, TheSmallestFormsHaveTheirSizes) {
    const auto descriptor = smallestDescriptor(devices.binding);
    const Bytes bytes = Coding::descriptorBytes(descriptor);
    // The label takes bytes 0 to 39, its closing zero included, and the two versions take 40 to
    // 43.
    EXPECT_EQ(bytes.size(), 308U);
    EXPECT_TRUE(
        std::equal(Coding::descriptorLabel().begin(), Coding::descriptorLabel().end(), bytes.begin()));
    // Versions are two bytes, high byte first. A descriptor without a runtime context is written
    // as version 2, one with a context as version 3.
    EXPECT_EQ(bytes[40], 0);
    EXPECT_EQ(bytes[41], 2);
    const auto request = signedRequest(descriptor, devices.macKey);
    // 453 is 49 bytes in front, the 308 of the descriptor, 32 of digest and 64 of signature.
    EXPECT_EQ(Coding::requestEnvelope(request).size(), 453U);
    const auto decision = decisionFor(request, devices.phoneKey);
    const Bytes payload = Coding::decisionPayloadBytes(decision.payload);
    // 141 is 4 bytes of versions, 16 of approval ID, 32 of nonce, 32 of digest, three more IDs of
    // 16, one value byte and 8 of expiry. The value therefore sits at 132 and the expiry starts at
    // 133.
    EXPECT_EQ(payload.size(), 141U);
    EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 4), (Bytes{0, 2, 0, 2}));
    // 251 is 46 bytes in front, the 141 of the payload and 64 of signature.
    EXPECT_EQ(Coding::decisionEnvelope(decision).size(), 251U);
    EXPECT_EQ(RemoteJITApprovalVerification::requestSigningBytes(descriptor).size(), 78U);
    EXPECT_EQ(RemoteJITApprovalVerification::decisionSigningBytes(decision.payload).size(), 188U);
}

TEST_F(RemoteJITApprovalCoding, EncodeDecodeEncodeGivesTheSameBytes) {
    // The smallest descriptor has no context and the full one has, so both version 2 and version 3
    // make the trip.
    for (const auto& descriptor : {smallestDescriptor(devices.binding), fullDescriptor(devices.binding)}) {
        const Bytes bytes = Coding::descriptorBytes(descriptor);
        const auto decoded = Coding::decodeDescriptor(bytes);
        EXPECT_EQ(Coding::descriptorBytes(decoded), bytes);
        EXPECT_EQ(decoded.normalizedInput, descriptor.normalizedInput);
        const auto request = signedRequest(descriptor, devices.macKey);
        const Bytes envelope = Coding::requestEnvelope(request);
        EXPECT_EQ(Coding::requestEnvelope(Coding::decodeRequest(envelope)), envelope);
        const Bytes decision = Coding::decisionEnvelope(decisionFor(request, devices.phoneKey));
        EXPECT_EQ(Coding::decisionEnvelope(Coding::decodeDecision(decision)), decision);
    }
}

// Every cut and every flipped bit is refused with a case of the coding, or
// decodes to a value whose encoding is exactly the changed bytes.
TEST_F(RemoteJITApprovalCoding, EveryDecoderRefusesCutsAndTakesOnlyCanonicalFlips) {
    const auto request = signedRequest(fullDescriptor(devices.binding), devices.macKey);
    // Each pair holds good bytes and a function that decodes and encodes again, so that one loop
    // can treat the three formats alike.
    const std::vector<std::pair<Bytes, std::function<Bytes(const Bytes&)>>> decoders{
        {Coding::descriptorBytes(request.descriptor),
         [](const Bytes& b) { return Coding::descriptorBytes(Coding::decodeDescriptor(b)); }},
        {Coding::requestEnvelope(request),
         [](const Bytes& b) { return Coding::requestEnvelope(Coding::decodeRequest(b)); }},
        {Coding::decisionEnvelope(decisionFor(request, devices.phoneKey)),
         [](const Bytes& b) { return Coding::decisionEnvelope(Coding::decodeDecision(b)); }},
    };
    for (const auto& [bytes, decoder] : decoders) {
        // The lambdas below capture this plain reference, since not every compiler lets a lambda
        // capture a structured binding.
        const auto& roundTrip = decoder;
        // The length stops one short of the full size, because the whole input is valid and would
        // decode.
        for (std::size_t length = 0; length < bytes.size(); ++length) {
            const Bytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
            ASSERT_TRUE(refusal([&] { roundTrip(cut); })) << "a cut at " << length << " decoded";
        }
        for (std::size_t bit = 0; bit < bytes.size() * 8; ++bit) {
            Bytes flipped = bytes;
            // Bits count from the lowest of each byte: bit 10 is byte 1, mask 0x04.
            flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            // Some flips give another valid value, for instance a different letter in a name.
            // Those must encode back to the flipped bytes; otherwise two byte strings would stand
            // for one value. An exception other than the validation error still fails the test.
            try {
                EXPECT_EQ(roundTrip(flipped), flipped) << "bit " << bit;
            } catch (const RemoteJITApprovalValidationError&) {
            }
        }
        // A decoder must use up its input: one extra zero byte is an error even though all the
        // fields before it are good.
        Bytes longer = bytes;
        longer.push_back(0);
        EXPECT_EQ(refusal([&] { roundTrip(longer); }), Case::nonCanonical);
    }
}

TEST_F(RemoteJITApprovalCoding, RefusesWhatIsNotTheOneForm) {
    const Bytes good = Coding::descriptorBytes(smallestDescriptor(devices.binding));
    // Offsets into the smallest descriptor: versions at 40 and 42, the
    // caller from 236, the capabilities after its 26 bytes.
    const std::size_t capabilities = 236 + 5 + 7 + 5 + 5;
    // Each change starts from a fresh copy of the good bytes and breaks one rule, so the expected
    // case names the check that must catch it. Version 3 promises a context: with no bytes left
    // the length is wrong, while on version 2 the same bytes are surplus. A length field has four
    // bytes, so 0x7F at 237 turns the process name's length of 1 into 0x7F0001, far beyond the
    // input.
    const struct {
        const char* what;
        std::function<void(Bytes&)> change;
        Case expected;
    } cases[] = {
        {"label's zero byte", [](Bytes& b) { b[39] = 1; }, Case::nonCanonical},
        {"label letter", [](Bytes& b) { b[0] = 'X'; }, Case::nonCanonical},
        {"first version 4", [](Bytes& b) { b[41] = 4; }, Case::unsupportedVersion},
        {"first version 1", [](Bytes& b) { b[41] = 1; }, Case::unsupportedVersion},
        {"second version 3", [](Bytes& b) { b[43] = 3; }, Case::unsupportedVersion},
        {"version 3 without context", [](Bytes& b) { b[41] = 3; }, Case::invalidLength},
        {"capability count 3", [&](Bytes& b) { b[capabilities + 3] = 3; }, Case::oversized},
        {"capability count 0", [&](Bytes& b) { b[capabilities + 3] = 0; }, Case::nonCanonical},
        {"capability byte exec alone", [&](Bytes& b) { b[capabilities + 4] = 1; }, Case::nonCanonical},
        {"process name of length 0", [](Bytes& b) { b[239] = 0; }, Case::invalidString},
        {"process name longer than the input", [](Bytes& b) { b[237] = 0x7F; }, Case::oversized},
        {"request expiry one early", [](Bytes& b) { b[235] -= 1; }, Case::invalidTime},
        {"trailing context bytes on version 2",
         [](Bytes& b) {
             b.insert(b.end(), {0, 0, 0, 0, 0, 0, 1});
         },
         Case::nonCanonical},
        {"version 3 with an empty context",
         [](Bytes& b) {
             b[41] = 3;
             b.insert(b.end(), {0, 0, 0, 0, 0, 0, 0});
         },
         Case::nonCanonical},
    };
    for (const auto& c : cases) {
        Bytes changed = good;
        c.change(changed);
        EXPECT_EQ(refusal([&] { Coding::decodeDescriptor(changed); }), c.expected) << c.what;
    }
    // With flag 1 the empty context is kept, as an ambiguous attribution.
    Bytes ambiguous = good;
    ambiguous[41] = 3;
    // The same seven bytes as in the refused empty context, except that the last is 1. That flag
    // alone carries information, so the context counts as present.
    ambiguous.insert(ambiguous.end(), {0, 0, 0, 0, 0, 0, 1});
    const auto kept = Coding::decodeDescriptor(ambiguous);
    ASSERT_TRUE(kept.agentRuntimeContext);
    EXPECT_EQ(kept.agentRuntimeContext->attributionConfidence(), AgentAttributionConfidence::ambiguous);

    // A digest of other bytes, and a decision value outside the two.
    auto request = signedRequest(smallestDescriptor(devices.binding), devices.macKey);
    Bytes envelope = Coding::requestEnvelope(request);
    // The digest follows the 49 leading bytes and the 308 of the descriptor. The decoder must
    // compare it with the descriptor it has read, not just check its length.
    envelope[49 + 308] ^= 1;
    EXPECT_EQ(refusal([&] { Coding::decodeRequest(envelope); }), Case::inconsistentBinding);
    // The encoder makes the same comparison, so a request altered in memory cannot be written out.
    request.requestDigest[0] ^= 1;
    EXPECT_EQ(refusal([&] { Coding::requestEnvelope(request); }), Case::inconsistentBinding);
    // A second XOR with the same bit restores the digest, which decisionFor copies below.
    request.requestDigest[0] ^= 1;
    Bytes decision = Coding::decisionEnvelope(decisionFor(request, devices.phoneKey));
    for (const std::uint8_t value : {0, 3}) {
        Bytes changed = decision;
        // The 46 bytes before the payload plus the value's offset of 132. The neighbours 0 and 3
        // test both ends of the permitted range.
        changed[46 + 132] = value;
        EXPECT_EQ(refusal([&] { Coding::decodeDecision(changed); }), Case::nonCanonical);
    }
    // Here begins the expiry, high byte first, so 0x80 sets the sign bit and makes the time
    // negative.
    decision[46 + 133] = 0x80;
    EXPECT_EQ(refusal([&] { Coding::decodeDecision(decision); }), Case::invalidTime);
    // These bytes have no valid label either, so the answer oversized shows that the size is
    // judged before the content.
    Bytes tooLong(Coding::envelopeSizeLimit + 1, 0);
    EXPECT_EQ(refusal([&] { Coding::decodeRequest(tooLong); }), Case::oversized);
    EXPECT_EQ(refusal([&] { Coding::decodeDecision(tooLong); }), Case::oversized);
}

// The phone must be able to read back every context this computer sends.
TEST_F(RemoteJITApprovalCoding, AContextIsSentOnlyInAFormThePhoneReadsBack) {
    AgentCallerIdentity caller;
    // Only the caller identity is set, and the format does not carry it. Written out, this context
    // would be the empty one that decoding refuses, so make drops it and the descriptor stays at
    // version 2.
    caller.agentID = "sub-agent";
    const AgentRuntimeContext onlyCaller(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                         std::nullopt, AgentAttributionConfidence::high, caller);
    const auto withoutContext = smallestDescriptor(devices.binding, onlyCaller);
    EXPECT_FALSE(withoutContext.agentRuntimeContext);
    EXPECT_EQ(Coding::descriptorBytes(withoutContext)[41], 2);

    // 100 characters of two bytes each: within the character limit, over
    // the phone's byte limit.
    std::string accents;
    for (int i = 0; i < 100; ++i) {
        accents += "\xC3\xA9";
    }
    const AgentRuntimeContext wide(accents, "s", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    const auto descriptor = smallestDescriptor(devices.binding, wide);
    ASSERT_TRUE(descriptor.agentRuntimeContext);
    // The 200 bytes are cut to 128, which is 64 whole characters of two bytes, so no character is
    // split.
    EXPECT_EQ(descriptor.agentRuntimeContext->platform()->size(), 128U);
    const Bytes bytes = Coding::descriptorBytes(descriptor);
    EXPECT_EQ(Coding::descriptorBytes(Coding::decodeDescriptor(bytes)), bytes);
}

TEST_F(RemoteJITApprovalCoding, ConstructionChecksLengthsAndTimes) {
    const auto input = smallestDescriptor(devices.binding).normalizedInput;
    // The nonce must have 32 bytes. Bytes(16), with round brackets, is sixteen bytes and not one
    // byte of value 16.
    EXPECT_EQ(
        refusal([&] { RemoteJITApprovalDescriptor::make(uuid(5), Bytes(16), input, devices.binding, {}); }),
        Case::invalidLength);
    auto binding = devices.binding;
    // The fields of a validated binding can still be changed, so make has to check the fingerprint
    // length again.
    binding.iphoneSigningKeyFingerprint.pop_back();
    EXPECT_EQ(refusal([&] { RemoteJITApprovalDescriptor::make(uuid(5), Bytes(32), input, binding, {}); }),
              Case::invalidLength);
    const auto made = RemoteJITApprovalDescriptor::make(uuid(5), Bytes(32), input, devices.binding, {});
    // The request lives 90 seconds from its issue, and the grant counts as issued at that same
    // moment.
    EXPECT_EQ(made.requestExpiresAtMilliseconds, issuedAt + 90'000);
    EXPECT_EQ(made.grantIssuedAtMilliseconds, issuedAt);
    EXPECT_EQ(refusal([&] { RemoteJITApprovalRequest::make(made, Bytes(33), Bytes(64)); }),
              Case::invalidLength);
    EXPECT_EQ(refusal([&] { RemoteJITApprovalRequest::make(made, Bytes(32), Bytes(63)); }),
              Case::invalidLength);
    EXPECT_EQ(refusal([&] {
                  RemoteJITApprovalDecisionPayload::make(uuid(1), Bytes(32), Bytes(32), uuid(1), uuid(2),
                                                         uuid(3), RemoteJITApprovalDecisionValue::deny, -1);
              }),
              Case::invalidTime);
    EXPECT_EQ(refusal([&] { RemoteJITApprovalPairedIPhoneSource::make(uuid(1), Bytes(31)); }),
              Case::invalidLength);
}

TEST_F(RemoteJITApprovalCoding, ABatchSharesWhatThePhoneShowsOnceAndNoApprovalID) {
    const auto base = smallestDescriptor(devices.binding);
    // Each variant gets a new approval ID first and its change after that, so a case can put the
    // old ID back to form a duplicate.
    const auto requestOf = [&](const std::function<void(RemoteJITApprovalDescriptor&)>& change) {
        RemoteJITApprovalDescriptor d = base;
        d.approvalID = uuid(60);
        change(d);
        return RemoteJITApprovalRequest{d, Bytes(32), Bytes(64)};
    };
    // Built directly rather than through make, with a digest that was not computed from the
    // descriptor. The batch rule compares descriptors and leaves digest and signature to
    // verification.
    const RemoteJITApprovalRequest first{base, Bytes(32), Bytes(64)};
    EXPECT_TRUE(isConsistentApprovalBatch({}));
    EXPECT_TRUE(isConsistentApprovalBatch({first}));
    // Nonce, folder and items may differ from request to request. Approval IDs must differ, and
    // the remaining fields tried here must match. The base has no environment scope, and setting
    // defaultOnly already breaks the batch, so an absent scope is not treated as equal to the
    // default one.
    const struct {
        const char* name;
        std::function<void(RemoteJITApprovalDescriptor&)> change;
        bool consistent;
    } cases[] = {
        {"another approval", [](auto&) {}, true},
        {"another nonce, folder and items",
         [](auto& d) {
             d.approvalNonce = Bytes(32, 9);
             d.folderScope = AgentJITFolderScope::folder("Other");
             d.requestedItems.clear();
         },
         true},
        {"the same approval", [&](auto& d) { d.approvalID = base.approvalID; }, false},
        {"another bridge request", [](auto& d) { d.bridgeRequestID = uuid(61); }, false},
        {"another expiry", [](auto& d) { d.requestExpiresAtMilliseconds += 1; }, false},
        {"other capabilities", [](auto& d) { d.capabilities.push_back(AgentJITCapability::exec); }, false},
        {"another environment", [](auto& d) { d.environmentScope = EnvironmentAccessScope::defaultOnly(); },
         false},
        {"another grant expiry", [](auto& d) { d.grantExpiresAtMilliseconds += 1; }, false},
        {"another caller", [](auto& d) { d.callerFingerprint.processName = "other"; }, false},
        {"another phone", [](auto& d) { d.iphoneSigningKeyFingerprint = Bytes(32, 1); }, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isConsistentApprovalBatch({first, requestOf(c.change)}), c.consistent) << c.name;
    }
}

} // namespace
} // namespace quorvel
