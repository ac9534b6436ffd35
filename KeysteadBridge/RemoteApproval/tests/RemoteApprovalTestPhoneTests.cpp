/*
 * Checks that this computer's approval code and the test phone agree on keys, sealed messages,
 * signatures and the record store file. The fixture builds one pairing transcript from keys of
 * both sides; the phone derives its secrets from it through JSON commands, and the computer's
 * context derives them from the same transcript. Keys and messages pass between the two as hex
 * text. The first tests compare derivation, sealing and signatures directly, the next has both
 * sides write one store file, and the last carries a request and its decision through that file.
 */
#include "RemoteApprovalTestSupport.hpp"

#include "KeysteadBridge/RemoteApproval/RemoteApprovalCloudTransport.hpp"

#include "Platform/CloudKit/RecordStore.hpp"
#include "Platform/Files/Paths.hpp"

namespace quorvel {
namespace {

using namespace remote_approval_testing;
using Context = RemoteApprovalCryptoContext;
using Role = RemoteApprovalRole;
using Verification = RemoteJITApprovalVerification;
using Failure = RemoteJITApprovalVerificationFailure;

// A missing key or a value that is not a string throws, so a phone reply of an unexpected shape
// stops the test instead of giving an empty text.
std::string text(const Json& object, const char* key) {
    return object.at(key).get<std::string>();
}

// Ids go over in upper case, keys and the nonce as hex. The names have to match what the phone
// reads, as it builds its own canonical encoding from them.
Json transcriptJson(const RemoteApprovalPairingTranscript& t) {
    Json out = Json::object();
    out["generationID"] = t.generationID.uppercaseString();
    out["challengeID"] = t.challengeID.uppercaseString();
    out["macDeviceID"] = t.macDeviceID.uppercaseString();
    out["iphoneDeviceID"] = t.iphoneDeviceID.uppercaseString();
    out["macSigningPublicKeyX963"] = hex(t.macSigningPublicKeyX963);
    out["iphoneSigningPublicKeyX963"] = hex(t.iphoneSigningPublicKeyX963);
    out["macEphemeralPublicKeyX963"] = hex(t.macEphemeralPublicKeyX963);
    out["iphoneEphemeralPublicKeyX963"] = hex(t.iphoneEphemeralPublicKeyX963);
    out["nonce"] = hex(t.nonce);
    return out;
}

Json metadataJson(const RemoteApprovalTransportMetadata& m) {
    // Indexed by the number of the enum value, so the order must follow the enum; index 0 is a
    // blank filler. A new state needs its name at the matching place here.
    static const char* const states[] = {"",          "pairing", "pending",
                                         "responded", "closed",  "revocationPending"};
    Json out = Json::object();
    out["state"] = states[static_cast<int>(m.state)];
    // Both ends are written out because the direction is part of what sealing protects: a message
    // sealed for the phone must not open as one for this computer.
    out["sender"] = m.sender == Role::mac ? "mac" : "iPhone";
    out["recipient"] = m.recipient == Role::mac ? "mac" : "iPhone";
    out["recordID"] = m.recordID.uppercaseString();
    out["routingTag"] = hex(m.routingTag);
    out["expiresAtMilliseconds"] = m.expiresAtMilliseconds;
    return out;
}

// A pairing between this computer and the test phone, whose one-time and
// signing keys the phone made itself.
class RemoteApprovalTestPhone : public ::testing::Test {
protected:
    // The phone creates its two key pairs first, since their public halves go into the transcript.
    // The context and the binding are then built from the finished transcript.
    void SetUp() override {
        phoneEphemeral = phone({{"command", "keypair"}});
        phoneSigning = phone({{"command", "keypair"}});
        // Filled by position: four ids, the two signing keys, the two one-time keys, the nonce,
        // with this computer's key before the phone's in each pair. Swapped keys would still
        // compile.
        transcript = {uuid(10),
                      uuid(11),
                      uuid(12),
                      uuid(13),
                      macKey.publicKeyX963(),
                      unhex(text(phoneSigning, "public")),
                      macEphemeral.publicKeyX963(),
                      unhex(text(phoneEphemeral, "public")),
                      Bytes(32, 0x33)};
        mac = std::make_unique<Context>(Role::mac, transcript, macEphemeral);
        // The binding takes SHA-256 fingerprints of the signing keys, not the keys themselves.
        binding = RemoteJITApprovalPairingBinding::validated(
            transcript.generationID, transcript.macDeviceID, transcript.iphoneDeviceID,
            crypto::sha256(transcript.macSigningPublicKeyX963),
            crypto::sha256(transcript.iphoneSigningPublicKeyX963));
    }

    // The phone gets the public transcript and its own one-time private key, but no private key of
    // this computer, so equal results mean that the key agreement worked from both ends.
    Json phoneDerivation() {
        return phone({{"command", "derive"},
                      {"role", "iPhone"},
                      {"transcript", transcriptJson(transcript)},
                      {"privateKey", text(phoneEphemeral, "private")}});
    }

    // Picks the values the open and seal commands start from. The routing tag is left out here
    // because it travels in the metadata.
    Json keysFor(const Json& derived) {
        return {{"macToIPhoneRoot", text(derived, "macToIPhoneRoot")},
                {"iphoneToMacRoot", text(derived, "iphoneToMacRoot")},
                {"transcriptDigest", text(derived, "transcriptDigest")}};
    }

    crypto::P256SigningKey macKey = crypto::P256SigningKey::generate();
    crypto::P256KeyAgreementKey macEphemeral = crypto::P256KeyAgreementKey::generate();
    Json phoneEphemeral;
    Json phoneSigning;
    RemoteApprovalPairingTranscript transcript;
    // Held by pointer because it can't be built until SetUp has the phone's public keys.
    std::unique_ptr<Context> mac;
    RemoteJITApprovalPairingBinding binding;
};

TEST_F(RemoteApprovalTestPhone, DerivesTheSameKeysRoutingTagAndCode) {
    const Json derived = phoneDerivation();
    // Compared first because it helps to find the cause: if the encodings differ, the digests
    // can't be expected to agree.
    EXPECT_EQ(text(derived, "transcript"), hex(Context::canonicalEncoding(transcript)));
    EXPECT_EQ(text(derived, "transcriptDigest"), hex(mac->transcriptDigest()));
    EXPECT_EQ(text(derived, "macToIPhoneRoot"), hex(mac->macToIPhoneRoot().span()));
    EXPECT_EQ(text(derived, "iphoneToMacRoot"), hex(mac->iphoneToMacRoot().span()));
    EXPECT_EQ(text(derived, "routingTag"), hex(mac->routingTag()));
    EXPECT_EQ(text(derived, "code"), mac->confirmationCode());
}

// Seals in each direction with one side and opens with the other, then shows that the metadata has
// to be the same at both ends.
TEST_F(RemoteApprovalTestPhone, EachSideOpensWhatTheOtherSeals) {
    const Json keys = keysFor(phoneDerivation());
    const Bytes message{'r', 'e', 'q', 'u', 'e', 's', 't'};
    const RemoteApprovalTransportMetadata toPhone{RemoteApprovalTransportMetadata::State::pending,
                                                  Role::mac,
                                                  Role::iPhone,
                                                  uuid(30),
                                                  mac->routingTag(),
                                                  issuedAt};
    const auto sealed = mac->seal(message, toPhone);
    Json open = keys;
    open["command"] = "open";
    open["metadata"] = metadataJson(toPhone);
    open["nonce"] = hex(sealed.nonce);
    open["ciphertextAndTag"] = hex(sealed.ciphertextAndTag);
    EXPECT_EQ(text(phone(open), "plaintext"), hex(message));
    // The expiry is not secret, but it is authenticated with the ciphertext: moving it by one
    // millisecond makes opening fail although keys, nonce and ciphertext are unchanged.
    auto changed = toPhone;
    changed.expiresAtMilliseconds += 1;
    open["metadata"] = metadataJson(changed);
    EXPECT_EQ(text(phone(open), "error"), "authenticationFailed");

    // Same record, routing tag and expiry as before; the state and the direction are what differ.
    const RemoteApprovalTransportMetadata toMac{RemoteApprovalTransportMetadata::State::responded,
                                                Role::iPhone,
                                                Role::mac,
                                                uuid(30),
                                                mac->routingTag(),
                                                issuedAt};
    Json seal = keys;
    seal["command"] = "seal";
    seal["metadata"] = metadataJson(toMac);
    seal["plaintext"] = hex(message);
    const Json fromPhone = phone(seal);
    const RemoteApprovalSealedPayload payload{unhex(text(fromPhone, "nonce")),
                                              unhex(text(fromPhone, "ciphertextAndTag"))};
    const auto opened = mac->open(payload, toMac);
    EXPECT_EQ(Bytes(opened.span().begin(), opened.span().end()), message);
    // The phone's message can't be opened as if it were this computer's own request.
    EXPECT_THROW(mac->open(payload, toPhone), RemoteApprovalCryptoError);
}

// One request is signed here and answered by the phone, and then each side is given forms the
// other must not send: high-S signatures, a changed envelope and unusual public keys.
TEST_F(RemoteApprovalTestPhone, EachSideVerifiesTheOthersSignaturesAndRefusesBadForms) {
    const auto request = signedRequest(fullDescriptor(binding), macKey);
    const Bytes envelope = RemoteJITApprovalCanonicalCoding::requestEnvelope(request);
    // This command object is reused below, so settings stay in it: highS is still set when the
    // changed envelope is sent.
    Json answer = {{"command", "answerRequest"},
                   {"envelope", hex(envelope)},
                   {"macPublicKey", hex(macKey.publicKeyX963())},
                   {"nowMilliseconds", issuedAt + 1},
                   {"value", 1},
                   {"phonePrivateKey", text(phoneSigning, "private")}};
    const Json answered = phone(answer);
    ASSERT_EQ(text(answered, "verification"), "valid") << platform::json::dump(answered);
    const auto decision =
        RemoteJITApprovalCanonicalCoding::decodeDecision(unhex(text(answered, "decisionEnvelope")));
    EXPECT_EQ(decision.payload.value, RemoteJITApprovalDecisionValue::approve);
    const Bytes phoneKey = transcript.iphoneSigningPublicKeyX963;
    // The times run in order: the phone answers at issuedAt + 1 and the decision is checked at
    // issuedAt + 2.
    EXPECT_EQ(Verification::verifyDecision(decision, request, phoneKey, binding, issuedAt + 2), std::nullopt);

    answer["highS"] = true;
    const auto high =
        RemoteJITApprovalCanonicalCoding::decodeDecision(unhex(text(phone(answer), "decisionEnvelope")));
    // The same decision with the other valid s has to fail for its form, which is why the failure
    // kind is compared and not just the fact of failing.
    EXPECT_EQ(Verification::verifyDecision(high, request, phoneKey, binding, issuedAt + 2),
              Failure::nonCanonicalSignature);

    // The phone reads the request with its own decoder and refuses a
    // changed one.
    Bytes changed = envelope;
    // Flips the lowest bit of the byte at index 349. The envelope has to be longer than that for
    // the index to be valid.
    changed[49 + 300] ^= 0x01;
    answer["envelope"] = hex(changed);
    // A refusal comes back under its own key, apart from the "verification" result a readable
    // request gets.
    EXPECT_TRUE(phone(answer).contains("refused"));

    // The phone refuses this computer's signature in the high-S form and
    // the key forms the library alone would take.
    const Bytes message = Verification::requestSigningBytes(request.descriptor);
    // A copy of the complete signature, r included; the second half is changed further down.
    Bytes s = request.requestSignature;
    // Sends the same message each time, so differing results come from the key or the signature
    // under test.
    const auto verifyOnPhone = [&](const Bytes& key, const Bytes& signature) {
        return text(phone({{"command", "verify"},
                           {"publicKey", hex(key)},
                           {"message", hex(message)},
                           {"signature", hex(signature)}}),
                    "result");
    };
    const Bytes key = macKey.publicKeyX963();
    EXPECT_EQ(verifyOnPhone(key, s), "valid");
    // The full key is a 0x04 byte, then 32 bytes of X and 32 of Y. The first 33 bytes therefore
    // hold X, and the first is replaced by 2 for an even Y or 3 for an odd one: a Y ending in 0x2b
    // gives 3.
    Bytes compressed(key.begin(), key.begin() + 33);
    compressed[0] = static_cast<std::uint8_t>(2 + (key[64] & 1));
    Bytes offCurve = key;
    // Changes the lowest bit of Y, so X and Y no longer satisfy the curve's equation.
    offCurve[64] ^= 1;
    // The single zero byte is the standard encoding of the point at infinity, which is no usable
    // public key.
    for (const Bytes& bad : {compressed, Bytes{0}, offCurve}) {
        EXPECT_EQ(verifyOnPhone(bad, s), "malformedPublicKey");
    }
    const Bytes n = unhex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
    int borrow = 0;
    for (int i = 31; i >= 0; --i) {
        // Computes n - s from the last byte up. Where n has 0x25 and s has 0x30 with nothing
        // borrowed, the difference is -11, so 245 is stored and 1 is borrowed.
        const int d = n[static_cast<std::size_t>(i)] - s[32 + static_cast<std::size_t>(i)] - borrow;
        borrow = d < 0;
        s[32 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(d + 256 * borrow);
    }
    // Mathematically the signature still fits the message and the key; the phone refuses it for
    // its form.
    EXPECT_EQ(verifyOnPhone(key, s), "nonCanonicalSignature");
}

// Record and change tag go from this computer to the phone and back, which shows that both read
// and write the file in the same way.
TEST_F(RemoteApprovalTestPhone, WritesTheStoreFileThisComputerReads) {
    // The process id keeps test runs going on at the same time out of each other's folder.
    const auto folder =
        platform::paths::temporaryDirectory() / ("quorvel-phone-store-" + std::to_string(::getpid()));
    // Process ids are used again, so an earlier run may have left a folder of this name.
    std::filesystem::remove_all(folder);
    const auto file = folder / "iCloud.app.quorvel.sqlite";
    namespace ck = platform::cloudkit;
    ck::RecordStore store(file);
    const ck::ZoneID zone{"RemoteJITApprovalsV1"};
    // A CloudKit record in a zone of its own needs that zone to exist before it is saved.
    store.modifyZones({zone}, {});
    ck::Record record;
    record.recordType = "RemoteJITApprovalV1";
    record.id = {"abc", zone};
    record.fields["notify"] = ck::Value::signedInteger(1);
    record.fields["expiresAt"] = ck::Value::date(1'700'000'000.123);
    // A failed save would hold an error here, and std::get would throw. The saved copy carries the
    // change tag the phone has to present.
    const auto saved = std::get<ck::Record>(store.modifyRecords({record}, {}, true).saved.at(0).second);

    const Json read =
        phone({{"command", "storeFetch"}, {"file", file.string()}, {"zone", zone.zoneName}, {"name", "abc"}});
    EXPECT_EQ(text(read, "changeTag"), *saved.changeTag);
    // Dates are seconds as a floating-point number; the .123 shows that the milliseconds survive
    // the file.
    EXPECT_DOUBLE_EQ(read.at("fields").at("expiresAt").at("value").get<double>(), 1'700'000'000.123);

    Json fields = Json::object();
    // The number gives the value's kind: 5 is read back below as a string and 7 as a date.
    fields["transportState"] = {{"type", 5}, {"value", "responded"}};
    fields["expiresAt"] = {{"type", 7}, {"value", 1'700'000'000.123}};
    const Json updated = phone({{"command", "storeUpdate"},
                                {"file", file.string()},
                                {"zone", zone.zoneName},
                                {"name", "abc"},
                                {"changeTag", *saved.changeTag},
                                {"fields", fields}});
    // The store was opened before the phone wrote, so this also shows that it picks up a change
    // made to the file from outside.
    const auto back = std::get<ck::Record>(store.fetchRecords({record.id}).at(0).second);
    EXPECT_EQ(back.changeTag, text(updated, "changeTag"));
    EXPECT_EQ(*back.find("transportState"), ck::Value::string("responded"));
    EXPECT_EQ(*back.find("expiresAt"), ck::Value::date(1'700'000'000.123));
    // The update replaces the whole set of fields: notify was not among those sent, so it is gone.
    EXPECT_FALSE(back.find("notify"));
    // This computer's save over the tag it read before is refused.
    const auto stale = store.modifyRecords({saved}, {}, true);
    EXPECT_EQ(std::get<ck::Error>(stale.saved.at(0).second).code, ck::ErrorCode::serverRecordChanged);
    std::filesystem::remove_all(folder);
}

// The whole way of one approval: sign, seal and save here; fetch, open, answer, seal and update on
// the phone; then fetch, open and verify here.
TEST_F(RemoteApprovalTestPhone, AnswersARequestThroughTheStoreFileTheTransportReads) {
    const Json keys = keysFor(phoneDerivation());
    const auto file = platform::paths::temporaryDirectory() / "answered" / "iCloud.app.quorvel.sqlite";
    RemoteApprovalCloudTransport transport(std::make_shared<platform::cloudkit::RecordStore>(file));
    // Comes before the first save, which needs the zone.
    transport.ensureZone();

    const auto request = signedRequest(fullDescriptor(binding), macKey);
    const auto& d = request.descriptor;
    // Id, routing tag and expiry repeat what is saved with the record below. The phone has to open
    // with the same metadata as was used for sealing.
    const RemoteApprovalTransportMetadata toPhone{RemoteApprovalTransportMetadata::State::pending,
                                                  Role::mac,
                                                  Role::iPhone,
                                                  d.approvalID,
                                                  mac->routingTag(),
                                                  d.requestExpiresAtMilliseconds};
    const Bytes envelope = RemoteJITApprovalCanonicalCoding::requestEnvelope(request);
    transport.saveApproval({d.approvalID, mac->routingTag(), d.requestExpiresAtMilliseconds,
                            RemoteApprovalTransportEnvelope::State::pending, mac->seal(envelope, toPhone)},
                           1);

    // The phone reads the record from the file, opens and answers the
    // request, and writes its sealed decision over the tag it read.
    const Json stored = phone({{"command", "storeFetch"},
                               {"file", file.string()},
                               {"zone", "RemoteJITApprovalsV1"},
                               {"name", d.approvalID.lowercaseString()}});
    const Json& fields = stored.at("fields");
    Json open = keys;
    open["command"] = "open";
    open["metadata"] = metadataJson(toPhone);
    // The phone's fetch already gives byte fields as hex, so they go into the open command
    // unchanged.
    open["nonce"] = fields.at("nonce").at("value");
    open["ciphertextAndTag"] = fields.at("ciphertext").at("value");
    const Json opened = phone(open);
    // Stops here if the phone did not get the exact signed bytes, since its answer would then say
    // nothing about this request.
    ASSERT_EQ(text(opened, "plaintext"), hex(envelope));
    const Json answered = phone({{"command", "answerRequest"},
                                 {"envelope", text(opened, "plaintext")},
                                 {"macPublicKey", hex(macKey.publicKeyX963())},
                                 {"nowMilliseconds", issuedAt + 1},
                                 {"value", 2},
                                 {"phonePrivateKey", text(phoneSigning, "private")}});
    ASSERT_EQ(text(answered, "verification"), "valid");
    // Starts from the request's metadata so that id, routing tag and expiry stay equal, then
    // changes the state and swaps the two ends.
    auto toMac = toPhone;
    toMac.state = RemoteApprovalTransportMetadata::State::responded;
    toMac.sender = Role::iPhone;
    toMac.recipient = Role::mac;
    Json seal = keys;
    seal["command"] = "seal";
    seal["metadata"] = metadataJson(toMac);
    seal["plaintext"] = text(answered, "decisionEnvelope");
    const Json sealed = phone(seal);
    // Starts from all fetched fields because an update drops those it isn't given; the four
    // entries below are the ones that change.
    Json answer = fields;
    answer["transportState"] = {{"type", 5}, {"value", "responded"}};
    answer["nonce"] = {{"type", 6}, {"value", text(sealed, "nonce")}};
    answer["ciphertext"] = {{"type", 6}, {"value", text(sealed, "ciphertextAndTag")}};
    answer["notify"] = {{"type", 1}, {"width", 64}, {"value", 0}};
    // Presents the tag from the phone's fetch, so the update rests on the record still being as it
    // was read.
    ASSERT_FALSE(phone({{"command", "storeUpdate"},
                        {"file", file.string()},
                        {"zone", "RemoteJITApprovalsV1"},
                        {"name", d.approvalID.lowercaseString()},
                        {"changeTag", text(stored, "changeTag")},
                        {"fields", answer}})
                     .contains("error"));

    // Once answered, the record must no longer be offered as pending, although it is still found
    // by its id.
    EXPECT_TRUE(transport.fetchPendingApprovals(mac->routingTag()).empty());
    const auto record = transport.fetchApproval(d.approvalID);
    ASSERT_EQ(record.envelope.state, RemoteApprovalTransportEnvelope::State::responded);
    // The opened bytes are a temporary that lives to the end of this statement, long enough for
    // the decoder to read them through the span.
    const auto decision =
        RemoteJITApprovalCanonicalCoding::decodeDecision(mac->open(record.envelope.payload, toMac).span());
    // The value 2 sent to the phone means deny, where the 1 in the signature test means approve. A
    // denial is signed and verified in the same way.
    EXPECT_EQ(decision.payload.value, RemoteJITApprovalDecisionValue::deny);
    EXPECT_EQ(Verification::verifyDecision(decision, request, transcript.iphoneSigningPublicKeyX963, binding,
                                           issuedAt + 2),
              std::nullopt);
}

} // namespace
} // namespace quorvel
