// Pairing as this computer does it, with the independent test phone on the
// other side of a real record store file.

#include "RemoteApprovalPhoneFolder.hpp"
#include "RemoteApprovalTestSupport.hpp"

#include "KeysteadBridge/RemoteApproval/RemoteApprovalCloudTransport.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteApprovalIdentityStore.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteApprovalPairingMessages.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteApprovalService.hpp"

#include "Platform/CloudKit/RecordStore.hpp"
#include "Platform/Files/Base64.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

namespace quorvel {
namespace {

using namespace remote_approval_testing;
using ServiceFailure = RemoteApprovalServiceError::Case;
using ServicePairingStatus = RemoteApprovalPairingStatus;
namespace cloudkit = platform::cloudkit;
namespace pairingMessages = RemoteApprovalPairingMessages;
namespace fs = std::filesystem;

// Turns the outcome of a call into a value to compare: the kind of the RemoteApprovalServiceError
// it threw, or nullopt when it returned normally. An exception of another type passes through, so
// it can't be mistaken for a service failure.
template <class Call>
std::optional<ServiceFailure> failureOf(Call&& call) {
    try {
        call();
    } catch (const RemoteApprovalServiceError& error) {
        return error.kind();
    }
    return std::nullopt;
}

// The framework builds a new fixture for each test, so each starts with an emptied store, an empty
// keychain and counters at zero. The test plays the person and drives the service, while answer()
// and commit() make the phone write to the same store file. The service sees what the phone wrote
// when pollPairing is called.
class RemoteApprovalServiceTest : public ::testing::Test {
protected:
    // The phone's first step. The default flag 0x01 offers vault JIT alone, which the first test
    // finds again in the stored pairing; pairWithTestPhone sends 0x03 to include SSH approvals.
    Json answer(const std::string& payloadText, int flags = 0x01) {
        return phone(Json{{"command", "answerPairing"},
                          {"file", place_.storeFile.string()},
                          {"payloadText", payloadText},
                          {"capabilityFlags", flags}});
    }

    // The phone's second step, which needs the complete reply of answer(): record, exchange,
    // expiry and keys are handed back to it. The tests call this after confirmPairing, and the
    // service needs one more poll to notice it.
    Json commit(const Json& answered) {
        return phone(Json{{"command", "commitPairing"},
                          {"file", place_.storeFile.string()},
                          {"recordID", answered["recordID"]},
                          {"exchange", answered["exchange"]},
                          {"expiresAtMilliseconds", answered["expiresAtMilliseconds"]},
                          {"keys", answered["keys"]}});
    }

    // Gives the empty string when the service shows something other than a challenge, so a test
    // can use the result both as the payload and as a check of the state.
    std::string challenge(const RemoteApprovalService& service) {
        // A named copy, because the pointer from get_if below points into it and would dangle if
        // it were taken from a temporary.
        const auto status = service.snapshot().pairing;
        const auto* shown = std::get_if<ServicePairingStatus::MacChallenge>(&status.state);
        return shown != nullptr ? shown->qrPayload : std::string();
    }

    // PhoneFolder puts the running test's name after this prefix, so tests of this fixture have
    // folders of their own. It asks the framework for that name in its constructor, which works
    // because fixture members are built while a test is current.
    PhoneFolder place_{"service-"};
};

// Takes one pairing through its full order: begin, answer, poll, confirm, commit, poll. Polls in
// between, before the phone has done its part, must leave the status as it was.
TEST_F(RemoteApprovalServiceTest, PairsWithTheTestPhoneAndBothShowOneCode) {
    const auto service = place_.makeService();
    service->beginPairing();
    const std::string payload = challenge(*service);
    ASSERT_TRUE(payload.starts_with("quorvel-remote-jit-v1:")) << payload;
    // The text is the unpadded URL form of Base64: a plus, slash, equals sign or line break would
    // mean the standard form had slipped in.
    EXPECT_EQ(payload.find_first_of("+/=\n"), std::string::npos);

    // Nothing to see before the phone answers.
    service->pollPairing();
    EXPECT_FALSE(challenge(*service).empty());
    // There is no code to confirm until a poll has found the phone's answer.
    EXPECT_EQ(failureOf([&] { service->confirmPairing(); }), ServiceFailure::invalidState);

    // The phone gets the payload text and the store file, and works out the code on its side.
    // Comparing it with the service's code below therefore compares two separate calculations.
    const Json answered = answer(payload);
    ASSERT_TRUE(answered.contains("code")) << platform::json::dump(answered);
    service->pollPairing();
    const auto shown = service->snapshot().pairing;
    const auto* verification = std::get_if<ServicePairingStatus::Verification>(&shown.state);
    ASSERT_NE(verification, nullptr);
    EXPECT_EQ(verification->code, answered["code"].get<std::string>());
    // The offer lasts 300'000 ms, five minutes, counted from the test clock, which stands at
    // issuedAt throughout this test.
    EXPECT_EQ(verification->expiresAtMilliseconds, issuedAt + 300'000);
    // Looking again recomputes the same code.
    service->pollPairing();
    // Compares the whole status with the copy taken before, so a moved expiry would fail here as
    // well as a changed code.
    EXPECT_EQ(service->snapshot().pairing, shown);

    service->confirmPairing();
    // The phone has not committed: still the code.
    service->pollPairing();
    // The person's confirmation alone doesn't complete the pairing, and the status doesn't show it
    // either.
    EXPECT_EQ(service->snapshot().pairing, shown);
    const Json committed = commit(answered);
    ASSERT_TRUE(committed.contains("changeTag")) << platform::json::dump(committed);
    service->pollPairing();

    const auto paired = service->snapshot().pairing;
    const auto* peer = std::get_if<ServicePairingStatus::Paired>(&paired.state);
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(peer->peer.label, "Test Phone");
    EXPECT_EQ(peer->peer.deviceID.uppercaseString(), answered["iphoneDeviceID"].get<std::string>());
    // The fingerprint is SHA-256 over the raw key bytes, so the phone's hex text has to be decoded
    // before hashing.
    EXPECT_EQ(peer->peer.signingKeyFingerprint,
              platform::crypto::sha256(unhex(answered["phonePublicKey"].get<std::string>())));
    // One notice for the whole pairing: beginning, confirming and the polls that changed nothing
    // must not post.
    EXPECT_EQ(place_.posted, 1);

    const auto stored = place_.identity->loadActivePairing();
    ASSERT_TRUE(stored);
    // The keychain must hold the same routing tag and the same root for each direction as the
    // phone has. Roots stored the wrong way round would fail the next two checks.
    EXPECT_EQ(hex(stored->routingTag), answered["keys"]["routingTag"].get<std::string>());
    EXPECT_EQ(hex(stored->macToIPhoneRoot.span()), answered["keys"]["macToIPhoneRoot"].get<std::string>());
    EXPECT_EQ(hex(stored->iphoneToMacRoot.span()), answered["keys"]["iphoneToMacRoot"].get<std::string>());
    EXPECT_EQ(stored->localLabel, "workstation");
    // The phone offered vault JIT only; this computer offers all three.
    EXPECT_EQ(stored->capabilities,
              std::vector<RemoteApprovalPeerCapability>{RemoteApprovalPeerCapability::vaultJIT});

    // Another process of the user starts paired from the keychain.
    EXPECT_EQ(place_.makeService()->snapshot().pairing, paired);
    // A paired service refuses a new attempt until the old pairing is forgotten, also when another
    // service object dropped nothing.
    EXPECT_EQ(failureOf([&] { service->beginPairing(); }), ServiceFailure::invalidState);

    service->forgetLocalPairing();
    EXPECT_EQ(service->snapshot().pairing, ServicePairingStatus{});
    EXPECT_FALSE(place_.identity->loadActivePairing());
    // The count goes from 1 to 2 because pairing and forgetting each post once. The invalidation
    // count stands at 1, so making the pairing did not call that handler.
    EXPECT_EQ(place_.posted, 2);
    EXPECT_EQ(place_.invalidated, 1);
}

// The app's settings have a service of their own beside the bridge's: a
// pairing the other made or dropped (a revocation the bridge applied) is
// what the app's shows once it looks again, but never in the middle of a
// pairing of its own.
TEST_F(RemoteApprovalServiceTest, AServiceFollowsThePairingAnotherOneStoredOrDropped) {
    const auto bridge = place_.makeService();
    // Built before anything is stored, so it starts unpaired. Both services share one identity
    // store, and that is how one can learn what the other did.
    const auto settings = place_.makeService();
    place_.pairWithTestPhone(*bridge);
    const auto paired = bridge->snapshot().pairing;
    ASSERT_TRUE(std::holds_alternative<ServicePairingStatus::Paired>(paired.state));

    // The new pairing is already in the keychain, yet the settings service keeps its own status
    // until followStoredPairing is called.
    EXPECT_EQ(settings->snapshot().pairing, ServicePairingStatus{});
    settings->followStoredPairing();
    EXPECT_EQ(settings->snapshot().pairing, paired);

    bridge->forgetLocalPairing();
    EXPECT_EQ(settings->snapshot().pairing, paired) << "nothing changes until it looks";
    settings->followStoredPairing();
    EXPECT_EQ(settings->snapshot().pairing, ServicePairingStatus{});

    // An open attempt of its own is the case in which following must do nothing. The bridge can
    // pair again below because it has forgotten its first pairing.
    settings->beginPairing();
    const auto offered = settings->snapshot().pairing;
    place_.pairWithTestPhone(*bridge);
    settings->followStoredPairing();
    EXPECT_EQ(settings->snapshot().pairing, offered) << "its own attempt goes on";
}

// A pairing may sit under the current query or the legacy one. If forgetting left either behind,
// the old keys would still be in the keychain afterwards.
TEST_F(RemoteApprovalServiceTest, ForgettingRemovesThePairingFromBothKeychainLocations) {
    const auto service = place_.makeService();
    // Nothing stored: forgetting still tells the others and resets.
    service->forgetLocalPairing();
    EXPECT_EQ(place_.posted.load(), 1);
    EXPECT_EQ(place_.invalidated.load(), 1);

    service->beginPairing();
    const Json answered = answer(challenge(*service));
    service->pollPairing();
    service->confirmPairing();
    commit(answered);
    service->pollPairing();
    const auto stored = place_.identity->loadActivePairing();
    ASSERT_TRUE(stored);
    const auto item = stored->encoded();
    // Plants a second copy of the same bytes under the legacy query. Without it, the check of that
    // location below would pass even if forgetting did not look there.
    const auto legacy =
        RemoteApprovalIdentityStore::legacyQuery(RemoteApprovalIdentityStore::activePairingAccount);
    ASSERT_EQ(place_.keychain.add(legacy, item.span()), platform::errSecSuccess);

    service->forgetLocalPairing();
    // A missing item also gives errSecSuccess and leaves this empty, so the status alone doesn't
    // show that the item is gone. Both have to be checked for each location.
    std::optional<platform::SecretBytes> left;
    EXPECT_EQ(platform::copyDataIfPresent(
                  place_.keychain,
                  RemoteApprovalIdentityStore::baseQuery(RemoteApprovalIdentityStore::activePairingAccount),
                  left),
              platform::errSecSuccess);
    EXPECT_FALSE(left);
    EXPECT_EQ(platform::copyDataIfPresent(place_.keychain, legacy, left), platform::errSecSuccess);
    EXPECT_FALSE(left);
    EXPECT_EQ(service->snapshot().pairing, ServicePairingStatus{});
    // Paired again from scratch.
    service->beginPairing();
    EXPECT_FALSE(challenge(*service).empty());
}

// Leaving the flags out is different from offering none: the stored capabilities must be an absent
// optional, not an empty list.
TEST_F(RemoteApprovalServiceTest, APhoneWithoutTheMarkerGivesAPairingWithoutCapabilities) {
    const auto service = place_.makeService();
    service->beginPairing();
    // Calls the phone directly, since answer() would put a capabilityFlags entry into the command
    // whatever value it was given.
    Json answered = phone(Json{{"command", "answerPairing"},
                               {"file", place_.storeFile.string()},
                               {"payloadText", challenge(*service)}});
    service->pollPairing();
    service->confirmPairing();
    commit(answered);
    service->pollPairing();
    const auto stored = place_.identity->loadActivePairing();
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->capabilities);
}

// Covers calls made before an attempt, during one and after its expiry, and a service in the
// phone's role, each with the failure kind it must give.
TEST_F(RemoteApprovalServiceTest, StepsOutOfTurnOrOutOfTimeFail) {
    const auto service = place_.makeService();
    EXPECT_EQ(failureOf([&] { service->pollPairing(); }), ServiceFailure::invalidState);
    EXPECT_EQ(failureOf([&] { service->confirmPairing(); }), ServiceFailure::invalidState);
    service->beginPairing();
    EXPECT_EQ(failureOf([&] { service->beginPairing(); }), ServiceFailure::invalidState);
    const Json answered = answer(challenge(*service));
    service->pollPairing();
    service->confirmPairing();
    commit(answered);
    // At the expiry itself, even with the commit in the record.
    place_.wallClock = issuedAt + 300'000;
    // The limit is exclusive: with the clock at exactly issuedAt + 300'000 the attempt has
    // expired, although both the confirmation and the phone's commit came in time.
    EXPECT_EQ(failureOf([&] { service->pollPairing(); }), ServiceFailure::expired);
    EXPECT_EQ(failureOf([&] { service->confirmPairing(); }), ServiceFailure::expired);
    // The failed calls neither reset the status nor store a pairing, so the code stays visible
    // until something else changes it.
    EXPECT_TRUE(
        std::holds_alternative<ServicePairingStatus::Verification>(service->snapshot().pairing.state));
    EXPECT_FALSE(place_.identity->loadActivePairing());

    RemoteApprovalService::Collaborators phoneRole;
    // The role is fixed at construction. The shared transport and identity store are working ones,
    // so the refusal comes from the role.
    phoneRole.role = RemoteApprovalRole::iPhone;
    phoneRole.transport = place_.transport;
    phoneRole.identityStore = place_.identity;
    RemoteApprovalService onPhone(std::move(phoneRole));
    EXPECT_EQ(failureOf([&] { onPhone.beginPairing(); }), ServiceFailure::unsupportedRole);
}

// Here the same offer is answered twice. The person has compared the first code, so neither
// polling nor confirming may move on to the keys of the second answer.
TEST_F(RemoteApprovalServiceTest, AChangedRecordUnderTheCodeIsRefused) {
    const auto service = place_.makeService();
    service->beginPairing();
    const std::string payload = challenge(*service);
    const Json first = answer(payload);
    service->pollPairing();
    const auto shown = service->snapshot().pairing;

    // Someone else rewrites the answer while the person compares codes.
    const auto recordName = first["recordID"].get<std::string>();
    // The fetch supplies the change tag the update below must present, and the fields it starts
    // from. The record name is the lower-case form of the id.
    Json record = phone(Json{{"command", "storeFetch"},
                             {"file", place_.storeFile.string()},
                             {"zone", "RemoteJITApprovalsV1"},
                             {"name", platform::Uuid::parse(recordName)->lowercaseString()}});
    Json fields = record["fields"];
    // Puts the record back to how an unanswered offer looks, with the state pending, no sealed
    // message and the offer's own bytes, so that the phone will answer it a second time.
    fields["transportState"]["value"] = "pending";
    fields.erase("ciphertext");
    fields.erase("nonce");
    fields["bootstrap"]["value"] = hex(*pairingMessages::bootstrapBytes(payload));
    phone(Json{{"command", "storeUpdate"},
               {"file", place_.storeFile.string()},
               {"zone", "RemoteJITApprovalsV1"},
               {"name", platform::Uuid::parse(recordName)->lowercaseString()},
               {"changeTag", record["changeTag"]},
               {"fields", fields}});
    const Json second = answer(payload);
    // The second answer must lead to another code; with equal codes the checks below would not
    // show that a swap is noticed.
    ASSERT_NE(second["code"], first["code"]);
    EXPECT_EQ(failureOf([&] { service->pollPairing(); }), ServiceFailure::stale);
    EXPECT_EQ(failureOf([&] { service->confirmPairing(); }), ServiceFailure::stale);
    // The first code stays on display: the service reports the change as stale and doesn't replace
    // what the person is comparing.
    EXPECT_EQ(service->snapshot().pairing, shown);
}

// Holds the first attempt inside its save to the store, forgets the pairing meanwhile, then lets
// the save finish. The attempt must notice on its return that it has been overtaken.
TEST_F(RemoteApprovalServiceTest, ForgettingThePairingWhileTheRecordIsSavedMakesTheAttemptStale) {
    const auto service = place_.makeService();
    const auto gate = place_.store->testHooks().gate(cloudkit::Operation::modifyRecords);
    // Closed before the attempt starts, or the save could slip through before the test gets to
    // forget.
    gate->close();
    // Needs a thread of its own because beginPairing blocks at the gate. The launch policy is
    // explicit since the default one may put the call off until get(), and then nothing would
    // reach the gate.
    auto begun = std::async(std::launch::async, [&] { return failureOf([&] { service->beginPairing(); }); });
    // Waits up to 30 seconds for one save to be held, so that what follows really happens in the
    // middle of it.
    ASSERT_TRUE(gate->waitUntilHeld(1, std::chrono::steady_clock::now() + std::chrono::seconds(30)));
    // A second attempt while the first runs.
    EXPECT_EQ(failureOf([&] { service->beginPairing(); }), ServiceFailure::invalidState);
    service->forgetLocalPairing();
    gate->release();
    // The save itself succeeded, as the one record found below shows, but its result is not taken
    // up: the status stays at its empty start.
    EXPECT_EQ(begun.get(), ServiceFailure::stale);
    EXPECT_EQ(service->snapshot().pairing, ServicePairingStatus{});
    // The record it made stays in the zone; a new attempt may start.
    EXPECT_EQ(
        place_.store->query(cloudkit::Query{"RemoteJITPairingV1", {}}, RemoteApprovalCloudRecords::zoneID())
            .results.size(),
        1u);
    service->beginPairing();
    EXPECT_FALSE(challenge(*service).empty());
}

// Every cut of the phone's real answer is refused, and so is every answer
// with one bit changed, at the latest when it is checked against the offer.
TEST_F(RemoteApprovalServiceTest, NoCutOrChangedBitOfThePhonesAnswerIsAccepted) {
    const auto service = place_.makeService();
    service->beginPairing();
    const std::string payload = challenge(*service);
    const Bytes offer = *pairingMessages::bootstrapBytes(payload);
    const Bytes exchange = unhex(answer(payload)["exchange"].get<std::string>());
    // Follows the order of the checks: canonical decoding, then equality with the offer, then the
    // rules for both halves. A differing offer gives false directly; a thrown failure must carry
    // the kind that was passed in.
    const auto accepted = [&](const Bytes& bytes) {
        try {
            const auto read =
                pairingMessages::decodeCanonicalExchange(bytes, ServiceFailure::invalidPairingPayload);
            if (pairingMessages::encode(read.bootstrap) != offer) {
                return false;
            }
            pairingMessages::validateBootstrap(read.bootstrap, offer);
            pairingMessages::validatePhoneResponse(read.phoneResponse, offer);
            return true;
        } catch (const RemoteApprovalServiceError& error) {
            EXPECT_EQ(error.kind(), ServiceFailure::invalidPairingPayload);
            return false;
        }
    };
    // The unchanged answer has to pass first, or the refusals below would prove nothing.
    ASSERT_TRUE(accepted(exchange));
    // Runs from the empty input up to one byte short of the whole answer.
    for (std::size_t size = 0; size < exchange.size(); ++size) {
        EXPECT_FALSE(accepted(Bytes(exchange.begin(), exchange.begin() + static_cast<std::ptrdiff_t>(size))))
            << size;
    }
    for (std::size_t at = 0; at < exchange.size(); ++at) {
        Bytes changed = exchange;
        // Changes one bit in each byte and moves through the bit positions: byte 0 is changed by
        // 0x01, byte 7 by 0x80, byte 9 by 0x02.
        changed[at] ^= static_cast<std::uint8_t>(1u << (at % 8));
        EXPECT_FALSE(accepted(changed)) << at;
    }
}

TEST(RemoteApprovalPairingMessages, DecodingTakesOnlyCanonicalBytes) {
    // Bytes of 0xff encode to slashes in Base64: 30 of them give 40 slashes and the last two give
    // "//8=". The escaping case below needs at least one slash to work on.
    const Bytes digest(32, 0xff);
    const Bytes message =
        pairingMessages::encodeAuthenticatedMessage(PairingMessageKind::macConfirmed, digest);
    // Fixes the exact bytes: keys in alphabetical order, no blanks, slashes left unescaped.
    EXPECT_EQ(std::string(message.begin(), message.end()),
              "{\"kind\":\"macConfirmed\",\"transcriptDigest\":\"" + platform::base64::encode(digest) +
                  "\"}");
    EXPECT_EQ(
        pairingMessages::decodeCanonicalAuthenticatedMessage(message, ServiceFailure::invalidPairingPayload)
            .kind,
        PairingMessageKind::macConfirmed);

    const std::string canonical(message.begin(), message.end());
    std::string escaped = canonical;
    // To a JSON reader "\/" and "/" are the same character, so this text has the same meaning and
    // differs in its bytes alone.
    escaped.replace(escaped.find('/'), 1, "\\/");
    // In turn: empty input, swapped keys, an extra blank, an escaped slash, an unknown kind, and
    // 65'537 blanks, one byte more than 64 KiB.
    for (const std::string& other : std::vector<std::string>{
             std::string(),
             "{\"transcriptDigest\":\"" + platform::base64::encode(digest) + "\",\"kind\":\"macConfirmed\"}",
             "{ " + canonical.substr(1),
             escaped,
             std::string("{\"kind\":\"other\",\"transcriptDigest\":\"\"}"),
             std::string(65'537, ' '),
         }) {
        const Bytes bytes(other.begin(), other.end());
        // The caller chooses the failure kind. It is invalidRequest here and invalidPairingPayload
        // above, so a kind fixed inside the decoder would show.
        EXPECT_EQ(failureOf([&] {
                      pairingMessages::decodeCanonicalAuthenticatedMessage(bytes,
                                                                           ServiceFailure::invalidRequest);
                  }),
                  ServiceFailure::invalidRequest)
            << other.substr(0, 80);
    }
    // The largest input is read, and refused only for what it holds.
    RemoteApprovalRevocationNotice notice{uuid(1), uuid(2), uuid(3)};
    // The three ids differ, so fields swapped in encoding or decoding would break the round trip.
    const Bytes encoded = pairingMessages::encode(notice);
    EXPECT_EQ(pairingMessages::decodeCanonicalRevocationNotice(encoded, ServiceFailure::invalidRequest),
              notice);
}

// An offer signed by a key of the test's own, for the acceptance rules.
struct SignedOffer {
    // Made before the constructor's body runs, which needs it for the public key and for the
    // signature.
    crypto::P256SigningKey key = crypto::P256SigningKey::generate();
    PairingMacBootstrap bootstrap;

    // Fills each field with an acceptable value and signs the result, so a test can spoil one
    // thing and know why the offer is refused. The label can be chosen here because it must be
    // covered by the signature.
    explicit SignedOffer(std::string label = "workstation") {
        auto& u = bootstrap.unsignedPart;
        u.recordID = uuid(1);
        u.generationID = uuid(2);
        u.challengeID = uuid(3);
        u.macDeviceID = uuid(4);
        u.macLabel = std::move(label);
        u.macSigningPublicKeyX963 = key.publicKeyX963();
        u.macEphemeralPublicKeyX963 = crypto::P256KeyAgreementKey::generate().publicKeyX963();
        u.nonce = makeRemoteApprovalNonce(std::nullopt);
        u.expiresAtMilliseconds = issuedAt;
        resign();
    }
    // Signs the label bytes followed by the canonical unsigned part. A change to unsignedPart
    // after this makes the signature wrong until it is called again.
    void resign() {
        Bytes signed_ = pairingMessages::pairingMacLabel();
        const Bytes body = pairingMessages::encode(bootstrap.unsignedPart);
        signed_.insert(signed_.end(), body.begin(), body.end());
        // For an ECDSA signature, s and n - s both verify. Taking the low one keeps a valid offer
        // from being refused by chance.
        bootstrap.signature = RemoteJITApprovalVerification::lowSNormalizedSignature(key.sign(signed_));
    }
    // Passes the offer's own encoding as the expected bytes, so a failure comes from the offer's
    // content or signature and not from a mismatch between the two.
    std::optional<ServiceFailure> check() const {
        return failureOf(
            [&] { pairingMessages::validateBootstrap(bootstrap, pairingMessages::encode(bootstrap)); });
    }
};

TEST(RemoteApprovalPairingMessages, AnOfferIsAcceptedOnlyAsSignedAndWithinItsLimits) {
    EXPECT_EQ(SignedOffer().check(), std::nullopt);
    // 255 bytes is the longest label accepted; 256 and the empty label are refused below.
    EXPECT_EQ(SignedOffer(std::string(255, 'a')).check(), std::nullopt);
    std::string accented;
    for (int i = 0; i < 200; ++i) {
        // Two bytes each in UTF-8, so 200 characters make 400 bytes. The refusal shows that the
        // limit counts bytes, not characters.
        accented += "\u00e9";
    }
    for (const std::string& label : {std::string(), std::string(256, 'a'), accented}) {
        EXPECT_EQ(SignedOffer(label).check(), ServiceFailure::invalidPairingPayload) << label.size();
    }
    // High S verifies mathematically, yet is refused.
    SignedOffer high;
    // The signature is r in bytes 0 to 31 and s in bytes 32 to 63, highest byte first.
    auto& s = high.bootstrap.signature;
    const Bytes n = unhex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
    int borrow = 0;
    for (int i = 31; i >= 0; --i) {
        // Replaces s by n - s, from the last byte up. If the last byte of s is 0x60, then 0x51 -
        // 0x60 is -15, so 241 is stored and 1 is borrowed from the next byte.
        const int d = n[static_cast<std::size_t>(i)] - s[32 + static_cast<std::size_t>(i)] - borrow;
        borrow = d < 0 ? 1 : 0;
        s[32 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(d + (borrow << 8));
    }
    EXPECT_EQ(high.check(), ServiceFailure::invalidPairingPayload);
    SignedOffer changed;
    // Deliberately not signed again: one millisecond more is enough to break the signature.
    changed.bootstrap.unsignedPart.expiresAtMilliseconds += 1;
    EXPECT_EQ(changed.check(), ServiceFailure::invalidPairingPayload);
    SignedOffer other;
    const Bytes bytes = pairingMessages::encode(other.bootstrap);
    std::string spaced(bytes.begin(), bytes.end());
    // Puts a blank after the opening brace. The offer itself is still valid, so the refusal is due
    // to the received bytes not being its canonical encoding.
    spaced.insert(1, " ");
    EXPECT_EQ(failureOf([&] {
                  pairingMessages::validateBootstrap(other.bootstrap, Bytes(spaced.begin(), spaced.end()));
              }),
              ServiceFailure::invalidPairingPayload);
}

TEST(RemoteApprovalPairingMessages, ThePayloadTextDropsOnlyThePadding) {
    // One size for each remainder by 3. Without padding the lengths are 40, 42 and 43 characters,
    // where padded Base64 has 40, 44 and 44.
    for (const std::size_t size : {30u, 31u, 32u}) {
        // In standard Base64 this byte value yields both plus and slash, so the check for them
        // below has something to catch.
        const Bytes bytes(size, 0xfb);
        const std::string text = pairingMessages::pairingPayloadText(bytes);
        const std::string body = text.substr(pairingMessages::payloadTextPrefix.size());
        EXPECT_EQ(body.size(), (size * 4 + 2) / 3) << size;
        EXPECT_EQ(body.find_first_of("+/="), std::string::npos);
        EXPECT_EQ(pairingMessages::bootstrapBytes(text), bytes);
    }
}

} // namespace
} // namespace quorvel
