/*
 * Checks the three signed messages of a remote approval: the Mac key signs a request, the phone
 * key signs a decision on it, and the Mac key signs an acknowledgement that carries the request.
 * Exchange holds the Mac key, the phone's public key and the pairing that binds the hashes of
 * both. Messages run through the same steps: make builds a payload, the signing input of that
 * payload is signed, validate joins the two, and Coding turns the result into bytes and back.
 * Builders and decoders report a bad value by throwing SSHJITValidationError, while verify
 * functions answer false, so the tests check the two in different ways.
 */
#include "KeysteadBridge/RemoteApproval/SSHJITRemoteApproval.hpp"

#include "TestSupport/Authority/SSHJITTestSupport.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Crypto/P256.hpp"
#include "Platform/Files/Base64.hpp"
#include "Platform/Files/Json.hpp"
#include "TestSupport/FailureKind.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace quorvel {
namespace {

using namespace testing;
using Failure = SSHJITValidationError::Case;
using AcknowledgementOutcome = SSHJITRemoteAcknowledgementOutcome;
using Value = SSHJITRemoteDecisionValue;
using Mode = SSHJITApprovalMode;
namespace Coding = SSHJITRemoteApprovalCoding;
namespace crypto = platform::crypto;

// Gives the kind of the validation error that the body throws. A body that runs through must yield
// no value, since the tables below use std::nullopt for accepted input.
std::optional<Failure> validationFailureOf(const std::function<void()>& body) {
    return testing::kindThrownBy<SSHJITValidationError>(body);
}

// Milliseconds since 1970, with a part below one second (123) so that rounding to seconds anywhere
// would show. It has 13 digits, on which the byte counts measured below depend.
constexpr std::int64_t issuedAt = 1772355600123;

// One pairing with a fresh Mac key. Only the public half of the phone key is kept, because the
// private half may live in another process, as it does with the Python phone.
struct Exchange {
    crypto::P256SigningKey macKey = crypto::P256SigningKey::generate();
    ByteString phoneKey; // X9.63
    RemoteJITApprovalPairingBinding pairing;

    // The hash is taken from the member phoneKey, as the parameter has already been moved from by
    // the time the body runs. Both hashes cover the X9.63 form of the keys, the same form that the
    // verify functions are given.
    explicit Exchange(ByteString phonePublicKey) : phoneKey(std::move(phonePublicKey)) {
        pairing = RemoteJITApprovalPairingBinding::validated(
            uuid("AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA"), uuid("BBBBBBBB-BBBB-4BBB-8BBB-BBBBBBBBBBBB"),
            uuid("CCCCCCCC-CCCC-4CCC-8CCC-CCCCCCCCCCCC"), crypto::sha256(macKey.publicKeyX963()),
            crypto::sha256(phoneKey));
    }

    // With the default arguments the request allows a session of exactly 1800 seconds. The ID,
    // nonce and issue time are fixed, so two calls on one Exchange describe the same request. The
    // quotes in the key name and the slash in the command are there for the escaping checks on the
    // encoded text.
    SSHJITRemoteApprovalDescriptor descriptor(bool allowsSession = true,
                                              std::optional<std::int64_t> offer = 1800) const {
        SSHJITAuthorizationContext context = sshContext();
        return SSHJITRemoteApprovalDescriptor::make(
            uuid("11111111-1111-4111-8111-111111111111"), ByteString(32, 0x42), pairing, issuedAt,
            context.keyID, "deploy \"prod\"", context.publicKeyFingerprint, context.destination,
            context.caller, context.authenticationPayloadDigest, allowsSession, offer,
            std::string("git push origin main/x"));
    }

    // Digest and signature are both derived from the descriptor passed in, so the result verifies.
    // Tests that need a mismatch alter the request afterwards.
    SSHJITRemoteApprovalRequest request(const SSHJITRemoteApprovalDescriptor& d) const {
        return SSHJITRemoteApprovalRequest::validate(d, Coding::requestDigest(d),
                                                     macKey.sign(Coding::requestSigningInput(d)));
    }
};

// The static key lasts for the whole process, so the public key stored by localExchange and the
// signatures that tests make here belong to one pair. A new key on each call would make every
// decision fail to verify.
crypto::P256SigningKey& phoneSigner() {
    static crypto::P256SigningKey key = crypto::P256SigningKey::generate();
    return key;
}

Exchange localExchange() {
    return Exchange(phoneSigner().publicKeyX963());
}

TEST(SSHJITRemoteApproval, BuildersCheckLengthsTimesAndModes) {
    const Exchange x = localExchange();
    // Varies only the four inputs under test and keeps the rest valid, so a failure can be traced
    // to one of them.
    const auto build = [&](ByteString nonce, std::int64_t issued, bool session,
                           std::optional<std::int64_t> offer) {
        const auto c = sshContext();
        SSHJITRemoteApprovalDescriptor::make(uuid("11111111-1111-4111-8111-111111111111"), std::move(nonce),
                                             x.pairing, issued, c.keyID, "k", c.publicKeyFingerprint,
                                             c.destination, c.caller, c.authenticationPayloadDigest, session,
                                             offer, std::nullopt);
    };
    // A case without a failure must be accepted. Such cases sit next to refused ones to mark the
    // exact limit, as with offers of 86400 and 86401 seconds.
    struct Case {
        std::string name;
        std::function<void()> body;
        std::optional<Failure> failure;
    };
    // The cases capture these two requests by reference. One offers a session of 1800 seconds, the
    // other allows a single use only.
    const auto request = x.request(x.descriptor());
    const auto onceOnly = x.request(x.descriptor(false, std::nullopt));
    // The kind of error matters as much as the refusal. An offer where no session is allowed is a
    // contradiction of modes, while a session without an offer, or with one outside 1 to 86400
    // seconds, is an error of time.
    const Case cases[] = {
        {"no session with an offer", [&] { build(ByteString(32), 1, false, 60); }, Failure::invalidMode},
        {"session without offer", [&] { build(ByteString(32), 1, true, std::nullopt); },
         Failure::invalidTime},
        {"session offer 0", [&] { build(ByteString(32), 1, true, 0); }, Failure::invalidTime},
        {"session offer 86401", [&] { build(ByteString(32), 1, true, 86401); }, Failure::invalidTime},
        {"session offer 86400", [&] { build(ByteString(32), 1, true, 86400); }, std::nullopt},
        {"issued at 0", [&] { build(ByteString(32), 0, false, std::nullopt); }, Failure::invalidLength},
        {"31-byte nonce", [&] { build(ByteString(31), 1, false, std::nullopt); }, Failure::invalidLength},
        {"63-byte signature",
         [&] {
             // The descriptor and digest come from a valid request, so the signature length is the
             // only thing left to refuse. Together with the 65-byte case this pins the length to
             // exactly 64.
             SSHJITRemoteApprovalRequest::validate(request.descriptor, request.requestDigest, ByteString(63));
         },
         Failure::invalidLength},
        {"65-byte signature",
         [&] {
             SSHJITRemoteApprovalRequest::validate(request.descriptor, request.requestDigest, ByteString(65));
         },
         Failure::invalidLength},
        {"31-byte digest",
         [&] { SSHJITRemoteApprovalRequest::validate(request.descriptor, ByteString(31), ByteString(64)); },
         Failure::invalidLength},
        {"session one second short",
         [&] { SSHJITRemoteDecision::make(request, Value::approve, Mode::session, 1799); },
         Failure::invalidMode},
        {"session as offered",
         [&] { SSHJITRemoteDecision::make(request, Value::approve, Mode::session, 1800); }, std::nullopt},
        {"session not allowed",
         [&] { SSHJITRemoteDecision::make(onceOnly, Value::approve, Mode::session, std::nullopt); },
         Failure::invalidMode},
        {"deny once", [&] { SSHJITRemoteDecision::make(request, Value::deny, Mode::once, std::nullopt); },
         Failure::invalidMode},
        {"approve without mode",
         [&] { SSHJITRemoteDecision::make(request, Value::approve, std::nullopt, std::nullopt); },
         Failure::invalidMode},
        {"decision with 63-byte signature",
         [&] {
             // The payload is a proper denial, which has neither mode nor duration, so only the
             // signature length can cause the error.
             SSHJITRemoteDecision::validate(
                 SSHJITRemoteDecision::make(request, Value::deny, std::nullopt, std::nullopt),
                 ByteString(63));
         },
         Failure::invalidLength},
        {"session acknowledged as offered",
         [&] {
             // The acknowledgement time of 5 lies long before the issue time and is still
             // accepted: make wants it to be above 0 but does not compare it with the request. Nor
             // must the end equal start plus duration, as the end here is one millisecond after
             // issue.
             SSHJITRemoteAcknowledgement::make(request, 5, AcknowledgementOutcome::approvedSession, 1800,
                                               issuedAt + 1);
         },
         std::nullopt},
        {"session acknowledged longer",
         [&] {
             // One second more than the 1800 offered is too long. A shorter session is allowed in
             // an acknowledgement, as the 600 seconds used further down show, whereas a decision
             // must repeat the offer exactly.
             SSHJITRemoteAcknowledgement::make(request, 5, AcknowledgementOutcome::approvedSession, 1801,
                                               issuedAt + 1);
         },
         Failure::invalidTime},
        {"session ending at issue",
         [&] {
             // The session must end strictly after the request was issued: issuedAt is refused
             // here, issuedAt + 1 was accepted above.
             SSHJITRemoteAcknowledgement::make(request, 5, AcknowledgementOutcome::approvedSession, 1800,
                                               issuedAt);
         },
         Failure::invalidTime},
        {"failure with a duration",
         [&] {
             SSHJITRemoteAcknowledgement::make(request, 5, AcknowledgementOutcome::executionFailed, 60,
                                               std::nullopt);
         },
         Failure::invalidMode},
        {"acknowledged at 0",
         [&] {
             SSHJITRemoteAcknowledgement::make(request, 0, AcknowledgementOutcome::approvedOnce, std::nullopt,
                                               std::nullopt);
         },
         Failure::invalidTime},
        {"acknowledgement of another approval",
         [&] {
             auto payload = SSHJITRemoteAcknowledgement::make(
                 request, 5, AcknowledgementOutcome::approvedOnce, std::nullopt, std::nullopt);
             // The ID is changed after make, which would have copied the right one from the
             // request. The 64-byte signature has the accepted length, so the refusal comes from
             // comparing the payload with the request.
             payload.approvalID = platform::Uuid::random();
             SSHJITRemoteAcknowledgement::validate(request, payload, ByteString(64));
         },
         Failure::invalidMode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(validationFailureOf(c.body), c.failure);
    }
}

// Pins the size of each layer: 409 bytes of payload, 524 once the signature is joined to it, and
// 551 for transport, where a 27-byte label precedes the JSON.
TEST(SSHJITRemoteApproval, TheWorkedDenialMeasures409And524And551Bytes) {
    const Exchange x = localExchange();
    const auto request = x.request(x.descriptor());
    const auto payload = SSHJITRemoteDecision::make(request, Value::deny, std::nullopt, std::nullopt);
    // Checked first because the number is written out in decimal. A 14th digit would shift all
    // three sizes by one and make them look wrong for no visible reason.
    EXPECT_EQ(std::to_string(payload.requestExpiresAtMilliseconds).size(), 13U);
    EXPECT_EQ(Coding::canonicalJSON(payload.toJson()).size(), 409U);
    // Filler bytes will do as a signature, since validate looks at the length and leaves the
    // cryptographic check to verify.
    const auto decision = SSHJITRemoteDecision::validate(payload, ByteString(64, 1));
    EXPECT_EQ(Coding::canonicalJSON(decision.toJson()).size(), 524U);
    EXPECT_EQ(Coding::encodeDecision(decision).size(), 551U);
}

TEST(SSHJITRemoteApproval, DecodingAcceptsOnlyCanonicalBytes) {
    const Exchange x = localExchange();
    const auto request = x.request(x.descriptor());
    const ByteString bytes = Coding::encodeRequest(request);
    EXPECT_EQ(Coding::decodeRequest(bytes), request);
    // Built from iterators, so the NUL that ends the label stays in the text and can be found and
    // erased below.
    const std::string text(bytes.begin(), bytes.end());
    // Writers of JSON differ in how they treat quotes and slashes. The canonical form escapes the
    // quotes and leaves the slash as it is, and digests and signatures agree between programs only
    // if both do the same.
    EXPECT_NE(text.find(R"("keyName":"deploy \"prod\"")"), std::string::npos);
    EXPECT_NE(text.find("origin main/x"), std::string::npos);

    const auto mutated = [&](const std::function<void(std::string&)>& change) {
        std::string copy = text;
        change(copy);
        return ByteString(copy.begin(), copy.end());
    };
    const std::string upperID = "11111111-1111-4111-8111-111111111111";
    // Small departures from the canonical text: a space after a colon, a UUID in lower case, an
    // added null member, a label without its NUL and 1.0 in place of 1. A lenient JSON reader
    // could take several of these for the same request, which is why the decoder must compare
    // bytes.
    const ByteString refused[] = {
        mutated([](std::string& t) { t.insert(t.find(':') + 1, " "); }),
        mutated([](std::string& t) { t.replace(t.find("AAAAAAAA-AAAA"), 13, "aaaaaaaa-aaaa"); }),
        mutated([](std::string& t) {
            // If the member name were no longer in the text, find would return npos and insert
            // would throw, so a renamed member breaks the test instead of leaving the copy
            // unchanged.
            t.insert(t.find("\"pairingGenerationID\""), "\"offeredDurationSeconds\":null,");
        }),
        mutated([](std::string& t) { t.erase(t.find('\0'), 1); }),
        mutated(
            [](std::string& t) { t.replace(t.find("\"schemaVersion\":1"), 17, "\"schemaVersion\":1.0"); }),
    };
    for (const auto& candidate : refused) {
        EXPECT_EQ(validationFailureOf([&] { Coding::decodeRequest(candidate); }), Failure::nonCanonical);
    }
    const auto decision = SSHJITRemoteDecision::validate(
        SSHJITRemoteDecision::make(request, Value::deny, std::nullopt, std::nullopt), ByteString(64, 1));
    ByteString decisionAsRequest = Coding::encodeDecision(decision);
    // The NUL is appended by hand because std::string stops at the end of the literal and would
    // not count it. The request label is thus 25 characters plus one, 26 bytes.
    const std::string requestLabel = std::string("Quorvel.SSHJIT.Request.V1") + '\0';
    // Removes the 27 bytes of the decision's own label, the difference between 551 and 524
    // measured above. What follows is a decision body under a request label, and the right label
    // alone must not get it through.
    decisionAsRequest.erase(decisionAsRequest.begin(), decisionAsRequest.begin() + 27);
    decisionAsRequest.insert(decisionAsRequest.begin(), requestLabel.begin(), requestLabel.end());
    EXPECT_EQ(validationFailureOf([&] { Coding::decodeRequest(decisionAsRequest); }), Failure::nonCanonical);

    // Grow the key name until the transport bytes are exactly at the limit.
    auto sized = [&](std::size_t nameLength) {
        auto d = x.descriptor();
        d.keyName = std::string(nameLength, 'k');
        // Filled in directly instead of through validate, with a digest that was not computed from
        // the descriptor. Encoding and decoding accept it, because they check form and size and
        // leave digest and signature to verification.
        return SSHJITRemoteApprovalRequest{d, ByteString(32), ByteString(64)};
    };
    // Size with an empty name. A 'k' needs no escaping and adds exactly one byte, so a name of
    // maximumTransportLength - base characters lands on the limit.
    const std::size_t base = Coding::encodeRequest(sized(0)).size();
    const auto atLimit = sized(Coding::maximumTransportLength - base);
    const ByteString limit = Coding::encodeRequest(atLimit);
    EXPECT_EQ(limit.size(), Coding::maximumTransportLength);
    EXPECT_EQ(Coding::decodeRequest(limit), atLimit);
    EXPECT_EQ(
        validationFailureOf([&] { Coding::encodeRequest(sized(Coding::maximumTransportLength - base + 1)); }),
        Failure::oversized);
    // The extra byte makes the input one longer than the limit, yet the decoder reports it as not
    // canonical. The oversized kind is seen only when encoding.
    ByteString over = limit;
    over.push_back(' ');
    EXPECT_EQ(validationFailureOf([&] { Coding::decodeRequest(over); }), Failure::nonCanonical);
}

TEST(SSHJITRemoteApproval, ADecisionSurvivesOnlyByteIdenticalReencoding) {
    const Exchange x = localExchange();
    const auto request = x.request(x.descriptor());
    const auto payload = SSHJITRemoteDecision::make(request, Value::approve, Mode::session, 1800);
    const auto decision =
        SSHJITRemoteDecision::validate(payload, phoneSigner().sign(Coding::decisionSigningInput(payload)));
    const ByteString good = Coding::encodeDecision(decision);
    // An assertion, because the loop below expects verification to fail for changed bytes. That
    // would prove nothing if the unchanged decision did not verify with the same arguments.
    ASSERT_TRUE(SSHJITRemoteDecision::verify(decision, request, x.phoneKey, x.pairing, issuedAt));

    std::size_t accepted = 0;
    // A changed message may end in two ways only: refused as not canonical, or decoded to a value
    // that encodes to the very same bytes and then fails to verify. An exception of another type
    // escapes and fails the test.
    const auto check = [&](const ByteString& candidate) {
        try {
            const auto decoded = Coding::decodeDecision(candidate);
            ++accepted;
            EXPECT_EQ(Coding::encodeDecision(decoded), candidate);
            EXPECT_FALSE(SSHJITRemoteDecision::verify(decoded, request, x.phoneKey, x.pairing, issuedAt));
        } catch (const SSHJITValidationError& error) {
            EXPECT_EQ(error.kind(), Failure::nonCanonical);
        }
    };
    for (std::size_t i = 0; i < good.size(); ++i) {
        // The flips have different effects on text: 0x01 turns '8' into '9', 0x20 turns 'A' into
        // 'a', and 0x80 takes the byte out of ASCII.
        for (const std::uint8_t flip : {0x01, 0x20, 0x80}) {
            ByteString candidate = good;
            candidate[i] ^= flip;
            check(candidate);
        }
        // Tries the first i bytes alone, which covers each truncation from the empty input up to
        // one byte short.
        check(ByteString(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(i)));
    }
    // Some flips land on letters of Base64 or digits and still read back
    // to the same bytes; none of them verifies.
    EXPECT_GT(accepted, 0U);
}

TEST(SSHJITRemoteApproval, VerificationsAnswerNoToEveryMismatch) {
    const Exchange x = localExchange();
    const auto request = x.request(x.descriptor());
    const std::int64_t expires = request.descriptor.expiresAtMilliseconds;
    const auto& macKey = x.macKey.publicKeyX963();
    namespace V = SSHJITRemoteApprovalVerification;
    // The period of validity includes the issue time and excludes the expiry: issuedAt passes,
    // while issuedAt - 1 and expires do not.
    EXPECT_TRUE(V::verifyRequest(request, macKey, x.pairing, issuedAt));
    EXPECT_FALSE(V::verifyRequest(request, macKey, x.pairing, issuedAt - 1));
    EXPECT_FALSE(V::verifyRequest(request, macKey, x.pairing, expires));
    EXPECT_FALSE(V::verifyRequest(request, x.phoneKey, x.pairing, issuedAt));
    // First the old digest no longer fits the changed name. Once the digest is recomputed, the
    // signature still covers the old descriptor, so the second refusal depends on the signature
    // and not on the digest.
    auto altered = request;
    altered.descriptor.keyName = "other";
    EXPECT_FALSE(V::verifyRequest(altered, macKey, x.pairing, issuedAt));
    altered.requestDigest = Coding::requestDigest(altered.descriptor);
    EXPECT_FALSE(V::verifyRequest(altered, macKey, x.pairing, issuedAt));

    const auto payload = SSHJITRemoteDecision::make(request, Value::approve, Mode::once, std::nullopt);
    const auto decision =
        SSHJITRemoteDecision::validate(payload, phoneSigner().sign(Coding::decisionSigningInput(payload)));
    EXPECT_TRUE(SSHJITRemoteDecision::verify(decision, request, x.phoneKey, x.pairing, expires - 1));
    EXPECT_FALSE(SSHJITRemoteDecision::verify(decision, request, x.phoneKey, x.pairing, expires));
    // The Mac key belongs to the same pairing and its signature is genuine, but only the phone may
    // sign a decision.
    auto byMac = decision;
    byMac.signature = x.macKey.sign(Coding::decisionSigningInput(payload));
    EXPECT_FALSE(SSHJITRemoteDecision::verify(byMac, request, x.phoneKey, x.pairing, issuedAt));
    // Appending to the member goes around the length check in validate. Verification has to answer
    // false for 65 bytes by itself, without throwing.
    auto longSignature = decision;
    longSignature.signature.push_back(0);
    EXPECT_FALSE(SSHJITRemoteDecision::verify(longSignature, request, x.phoneKey, x.pairing, issuedAt));
    // make would refuse 1799 seconds, so the value is changed afterwards and then properly signed
    // by the phone. validate sees no request and lets it pass; verify has the request at hand and
    // notices that the offer was 1800.
    auto offBySecond = SSHJITRemoteDecision::make(request, Value::approve, Mode::session, 1800);
    offBySecond.durationSeconds = 1799;
    const auto signedOff = SSHJITRemoteDecision::validate(
        offBySecond, phoneSigner().sign(Coding::decisionSigningInput(offBySecond)));
    EXPECT_FALSE(SSHJITRemoteDecision::verify(signedOff, request, x.phoneKey, x.pairing, issuedAt));

    // Grants 600 of the 1800 seconds offered, with an end 600,000 milliseconds after issue.
    const auto ackPayload = SSHJITRemoteAcknowledgement::make(
        request, issuedAt + 5, AcknowledgementOutcome::approvedSession, 600, issuedAt + 600'000);
    const auto ack = SSHJITRemoteAcknowledgement::validate(
        request, ackPayload, x.macKey.sign(Coding::acknowledgementSigningInput(ackPayload)));
    EXPECT_TRUE(SSHJITRemoteAcknowledgement::verify(ack, macKey, x.pairing));
    // Both keys stay the same and only the pairing generation changes, so an acknowledgement does
    // not carry over to a later pairing of the same devices.
    auto repaired = x.pairing;
    repaired.pairingGenerationID = platform::Uuid::random();
    EXPECT_FALSE(SSHJITRemoteAcknowledgement::verify(ack, macKey, repaired));
    auto alteredAck = ack;
    alteredAck.request.descriptor.keyName = "other";
    EXPECT_FALSE(SSHJITRemoteAcknowledgement::verify(alteredAck, macKey, x.pairing));
}

// The phone is a Python program of its own: it checks our request and signs
// a decision we verify, then checks our acknowledgement.
TEST(SSHJITRemoteApproval, APythonPhoneApprovesASession) {
    const std::string phone = std::string(QUORVEL_TEST_DATA_DIR) + "/sshjit/phone.py";
    // Runs one command of the script with a JSON input and parses what it prints. No value means
    // the script gave no result.
    const auto run = [&](std::string command, const Json& input) -> std::optional<Json> {
        const auto output = runPythonFile(phone, {std::move(command)}, platform::json::dump(input));
        if (!output) {
            return std::nullopt;
        }
        return platform::json::parse(*output);
    };
    // Doubles as a probe for Python and its library: no answer here skips the test, whereas no
    // answer to a later command is a failure.
    const auto key = run("key", Json::object());
    if (!key) {
        GTEST_SKIP() << "python3 with python3-cryptography is not installed";
    }
    // The pairing contains the hash of the phone key, so the exchange can be built only after the
    // script has supplied that key.
    const Exchange x(*platform::base64::decode(platform::json::requireString(*key, "publicKey")));
    const auto request = x.request(x.descriptor());
    const std::string macKey = platform::base64::encode(x.macKey.publicKeyX963());

    // The private key made by the first command is handed back here, so that the decision is
    // signed with the key to which the pairing is bound.
    const auto answer =
        run("decide", Json{{"request", platform::base64::encode(Coding::encodeRequest(request))},
                           {"macPublicKey", macKey},
                           {"privateKey", platform::json::requireString(*key, "privateKey")}});
    ASSERT_TRUE(answer);
    const auto decisionBytes = platform::base64::decode(platform::json::requireString(*answer, "decision"));
    ASSERT_TRUE(decisionBytes);
    // Decoding accepts canonical bytes only, so this also shows that the Python encoder agrees
    // with ours byte for byte.
    const SSHJITRemoteDecision decision = Coding::decodeDecision(*decisionBytes);
    EXPECT_EQ(decision.payload.mode, Mode::session);
    EXPECT_TRUE(SSHJITRemoteDecision::verify(decision, request, x.phoneKey, x.pairing, issuedAt + 1000));

    // The duration is in seconds and the times are in milliseconds: 1800 seconds end at issuedAt +
    // 1'800'000.
    const auto payload = SSHJITRemoteAcknowledgement::make(
        request, issuedAt + 2000, AcknowledgementOutcome::approvedSession, 1800, issuedAt + 1'800'000);
    const auto ack = SSHJITRemoteAcknowledgement::validate(
        request, payload, x.macKey.sign(Coding::acknowledgementSigningInput(payload)));
    const auto checked = run(
        "check-ack", Json{{"acknowledgement", platform::base64::encode(Coding::encodeAcknowledgement(ack))},
                          {"macPublicKey", macKey}});
    ASSERT_TRUE(checked);
    EXPECT_EQ((*checked)["valid"], true);
}

} // namespace
} // namespace quorvel
