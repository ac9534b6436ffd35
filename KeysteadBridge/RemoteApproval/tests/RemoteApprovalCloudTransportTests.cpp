/*
 * Tests the mapping between approval, pairing and revocation values and cloud records, and the
 * transport that stores them. The record tests change single fields of valid records and expect
 * the readers to refuse them, then check that the writers refuse the same kinds of values. The
 * transport tests run against a record store kept in a local file, whose hooks shrink the pages
 * and inject errors. Records the writers would not produce are planted straight into that store,
 * so the tests can see how listings and fetches treat them.
 */
#include "RemoteApprovalTestSupport.hpp"

#include "KeysteadBridge/RemoteApproval/RemoteApprovalCloudTransport.hpp"

#include "Platform/Files/Paths.hpp"

#include <functional>

namespace quorvel {
namespace {

using namespace remote_approval_testing;
namespace cloudkit = platform::cloudkit;
using Records = RemoteApprovalCloudRecords;
using TransportError = RemoteApprovalTransportError;
using EnvelopeState = RemoteApprovalTransportEnvelope::State;
using PairingState = RemoteApprovalPairingRecord::State;

const Bytes tag(16, 0x5a);

// The nonce has 12 bytes, and the ciphertext is well above the 15 that the reader refuses.
// Different seeds give unequal payloads, so a mix-up between records shows in a comparison.
RemoteApprovalSealedPayload payload(std::uint8_t seed = 1) {
    return {Bytes(12, seed), Bytes(40, seed)};
}

// The seed fixes the identifier, so two envelopes with the same seed stand for the same record
// whatever their state.
RemoteApprovalTransportEnvelope envelope(std::uint8_t seed, EnvelopeState state = EnvelopeState::pending) {
    return {uuid(seed), tag, issuedAt + 90'000, state, payload(seed)};
}

// A pending pairing has a bootstrap but no payload. The last field, the change tag, is empty
// because the value is compared with records that were never saved.
RemoteApprovalPairingRecord pendingPairing() {
    return {uuid(40), PairingState::pending, issuedAt, std::nullopt, Bytes{1, 2, 3}, ""};
}

RemoteApprovalRevocationEnvelope revocation(std::uint8_t seed, std::int64_t expires) {
    return {uuid(seed), tag, expires, payload(seed)};
}

// Returns nothing when the call does not throw, so comparing the result with an expected error
// fails instead of passing unnoticed. Exceptions of other types are not caught and fail the test.
template <class Call>
std::optional<TransportError> errorOf(Call&& call) {
    try {
        call();
    } catch (const TransportError& error) {
        return error;
    }
    return std::nullopt;
}

const std::optional<TransportError> malformed = TransportError::malformedRecord();
const std::optional<TransportError> conflict = TransportError::conflict();

TEST(RemoteApprovalCloudRecords, ReadersTakeOnlyTheExactFormats) {
    using Change = std::function<void(cloudkit::Record&)>;
    // Both lambdas copy what they capture, as the change runs long after the call that built it
    // has returned.
    const auto set = [](const char* key, cloudkit::Value value) -> Change {
        return [=](cloudkit::Record& r) { r.fields[key] = value; };
    };
    const auto erase = [](const char* key) -> Change {
        return [=](cloudkit::Record& r) { r.fields.erase(key); };
    };
    // Each row makes one change, so a refusal has a single cause. An extra key is as wrong as a
    // missing one. Integers are judged by value and not by width, so an unsigned byte 1 is a valid
    // version, but 1.0 and true are not. The notify rows mark the upper end, 2 accepted and 3
    // refused, and rule out negatives. The identifier has to match the record's own name, and the
    // expiry has to be a date.
    const struct {
        const char* name;
        Change change;
        bool reads;
    } approvals[] = {
        {"as written", [](cloudkit::Record&) {}, true},
        {"an extra signature key", set("signature", cloudkit::Value::bytes(Bytes(64, 1))), false},
        {"no notify key", erase("notify"), false},
        {"notify 2", set("notify", cloudkit::Value::signedInteger(2)), true},
        {"notify 3", set("notify", cloudkit::Value::signedInteger(3)), false},
        {"notify -1", set("notify", cloudkit::Value::signedInteger(-1)), false},
        {"schema version as an unsigned byte", set("schemaVersion", cloudkit::Value::unsignedInteger(1, 8)),
         true},
        {"schema version 1.0", set("schemaVersion", cloudkit::Value::doubleValue(1.0)), false},
        {"schema version true", set("schemaVersion", cloudkit::Value::boolean(true)), false},
        {"an upper-case identifier", set("requestID", cloudkit::Value::string(uuid(0xab).uppercaseString())),
         false},
        {"an identifier of another record",
         set("requestID", cloudkit::Value::string(uuid(4).lowercaseString())), false},
        {"a 15-byte routing tag", set("routingTag", cloudkit::Value::bytes(Bytes(15, 1))), false},
        {"an expiry of 0", set("expiresAt", cloudkit::Value::date(0)), false},
        {"an expiry as an integer", set("expiresAt", cloudkit::Value::signedInteger(issuedAt)), false},
        {"an unknown state", set("transportState", cloudkit::Value::string("expired")), false},
        {"an 11-byte nonce", set("nonce", cloudkit::Value::bytes(Bytes(11, 1))), false},
        {"a 15-byte ciphertext", set("ciphertext", cloudkit::Value::bytes(Bytes(15, 1))), false},
        {"another record type", [](cloudkit::Record& r) { r.recordType = "RemoteJITPairingV1"; }, false},
    };
    for (const auto& c : approvals) {
        // Names the failing row in the output, since the checks below are the same for each one.
        SCOPED_TRACE(c.name);
        // Named with letters, which an upper-case form changes.
        cloudkit::Record record = Records::makeApprovalRecord(envelope(0xab), 1);
        c.change(record);
        if (c.reads) {
            const auto read = Records::transportRecord(record);
            EXPECT_EQ(read.envelope, envelope(0xab));
            EXPECT_EQ(read.changeTag, "") << "a record without a change tag";
        } else {
            EXPECT_EQ(errorOf([&] { Records::transportRecord(record); }), malformed);
        }
    }

    // Starts from a valid pending record and overwrites the raw fields. Going through
    // makePairingRecord would not do, because it refuses a later state without a payload, one of
    // the cases needed here.
    const auto pairingWith = [](PairingState state, std::optional<RemoteApprovalSealedPayload> sealed) {
        auto record = Records::makePairingRecord(pendingPairing());
        record.fields["transportState"] = cloudkit::Value::string(rawValue(state));
        if (sealed) {
            record.fields["nonce"] = cloudkit::Value::bytes(sealed->nonce);
            record.fields["ciphertext"] = cloudkit::Value::bytes(sealed->ciphertextAndTag);
        }
        return record;
    };
    // State and payload have to agree: pending goes without a payload, phoneReady with one, and
    // the two crossed combinations below are malformed.
    EXPECT_EQ(Records::pairingRecord(pairingWith(PairingState::pending, std::nullopt)), pendingPairing());
    EXPECT_EQ(Records::pairingRecord(pairingWith(PairingState::phoneReady, payload())).payload, payload());
    EXPECT_EQ(errorOf([&] { Records::pairingRecord(pairingWith(PairingState::pending, payload())); }),
              malformed);
    EXPECT_EQ(errorOf([&] { Records::pairingRecord(pairingWith(PairingState::phoneReady, std::nullopt)); }),
              malformed);
    // The bootstrap must be present and not empty, and a payload counts only with both its nonce
    // and its ciphertext.
    auto noBootstrap = pairingWith(PairingState::pending, std::nullopt);
    noBootstrap.fields.erase("bootstrap");
    auto emptyBootstrap = pairingWith(PairingState::pending, std::nullopt);
    emptyBootstrap.fields["bootstrap"] = cloudkit::Value::bytes({});
    auto halfPayload = pairingWith(PairingState::phoneReady, payload());
    halfPayload.fields.erase("nonce");
    for (const auto* record : {&noBootstrap, &emptyBootstrap, &halfPayload}) {
        EXPECT_EQ(errorOf([&] { Records::pairingRecord(*record); }), malformed);
    }

    auto revoked = Records::makeRevocationRecord(revocation(6, issuedAt));
    EXPECT_EQ(Records::revocationRecord(revoked).envelope, revocation(6, issuedAt));
    // A revocation record carries a state field too, but the reader does not take this value for
    // it.
    revoked.fields["transportState"] = cloudkit::Value::string("responded");
    EXPECT_EQ(errorOf([&] { Records::revocationRecord(revoked); }), malformed);

    // The date keeps every millisecond.
    auto exact = envelope(3);
    // The last three digits matter: a date cut to whole seconds would come back as
    // 1'700'000'000'000 and fail the comparison.
    exact.expiresAtMilliseconds = 1'700'000'000'123;
    EXPECT_EQ(Records::transportRecord(Records::makeApprovalRecord(exact, 0)).envelope.expiresAtMilliseconds,
              1'700'000'000'123);
}

TEST(RemoteApprovalCloudRecords, WritersRefuseWhatNoReaderTakes) {
    // Each of the three envelopes breaks one rule by the smallest step: a 15-byte tag, an expiry
    // of 0 and an 11-byte nonce.
    auto shortTag = envelope(3);
    shortTag.routingTag.pop_back();
    auto noExpiry = envelope(3);
    noExpiry.expiresAtMilliseconds = 0;
    auto shortNonce = envelope(3);
    shortNonce.payload.nonce.pop_back();
    for (const auto& bad : {shortTag, noExpiry, shortNonce}) {
        EXPECT_EQ(errorOf([&] { Records::makeApprovalRecord(bad, 0); }), malformed);
        // The same bad values go through the revocation writer, which has to hold to the same
        // limits.
        EXPECT_EQ(errorOf([&] {
                      Records::makeRevocationRecord(
                          {bad.approvalID, bad.routingTag, bad.expiresAtMilliseconds, bad.payload});
                  }),
                  malformed);
    }
    auto pairing = pendingPairing();
    pairing.bootstrap = Bytes{};
    EXPECT_EQ(errorOf([&] { Records::makePairingRecord(pairing); }), malformed);
    // Starts afresh, or the empty bootstrap from above could be what causes the next refusal.
    pairing = pendingPairing();
    pairing.state = PairingState::macConfirmed;
    EXPECT_EQ(errorOf([&] { Records::makePairingRecord(pairing); }), malformed)
        << "a later state needs a payload";
}

// Gives each test a store file named after it, with the zone already made. Tests go through
// transport_ for the behaviour under test and through the helpers to look at the store or plant
// records behind its back.
class RemoteApprovalCloudTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Small enough that a handful of records needs several pages.
        store_->testHooks().pageSize = 2;
        // Has to come before any save or fetch: a store without the zone answers notFound, as the
        // last test shows.
        transport_.ensureZone();
    }

    // Saves a record as it is, past the writers' checks.
    void plant(const cloudkit::Record& record) {
        const auto result = store_->modifyRecords({record}, {}, true);
        // A failed ASSERT leaves only this helper; the calling test records the failure and runs
        // on.
        ASSERT_TRUE(std::holds_alternative<cloudkit::Record>(result.saved.at(0).second));
    }
    // For records known to exist. When the entry is an error, std::get throws; exists below
    // answers false instead.
    cloudkit::Record stored(const platform::Uuid& id) {
        return std::get<cloudkit::Record>(store_->fetchRecords({Records::recordID(id)}).at(0).second);
    }
    bool exists(const platform::Uuid& id) {
        return std::holds_alternative<cloudkit::Record>(
            store_->fetchRecords({Records::recordID(id)}).at(0).second);
    }

    std::shared_ptr<cloudkit::RecordStore> store_ = std::make_shared<cloudkit::RecordStore>(
        platform::paths::temporaryDirectory() /
        (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".sqlite"));
    // Must stay declared after store_, from which it is initialised, as members are set up in
    // order of declaration.
    RemoteApprovalCloudTransport transport_{store_};
};

TEST_F(RemoteApprovalCloudTransportTest, PendingListingsSkipAndDeleteMalformedRecordsPageByPage) {
    // Three pages of two: the middle one malformed.
    transport_.saveApprovals({envelope(1), envelope(2)}, 1);
    // The extra key makes these two unreadable. They are planted because saveApprovals takes
    // envelopes, which have no place for such a field.
    for (const std::uint8_t seed : {3, 4}) {
        auto record = Records::makeApprovalRecord(envelope(seed), 0);
        record.fields["signature"] = cloudkit::Value::bytes(Bytes(64, 1));
        plant(record);
    }
    transport_.saveApprovals({envelope(5), envelope(6)}, 0);
    // Well formed but under another routing tag, so it must stay out of the listings below.
    auto otherTag = envelope(7);
    otherTag.routingTag = Bytes(16, 1);
    transport_.saveApproval(otherTag, 0);

    // The deletion failing changes nothing of the listing.
    store_->testHooks().failNextForRecord(cloudkit::Operation::modifyRecords, uuid(3).lowercaseString(),
                                          {cloudkit::ErrorCode::serviceUnavailable, std::nullopt});
    std::vector<platform::Uuid> listed;
    // The call both lists and cleans up. The pages hold 1 and 2, then 3 and 4, then 5 and 6; the
    // middle one yields nothing to list, so code that stopped at a page without results would
    // return only the first two.
    for (const auto& record : transport_.fetchPendingApprovals(tag)) {
        listed.push_back(record.envelope.approvalID);
    }
    EXPECT_EQ(listed, (std::vector{uuid(1), uuid(2), uuid(5), uuid(6)}));
    EXPECT_TRUE(exists(uuid(3)) && exists(uuid(4))) << "the failed deletion was one atomic call";

    // The injected failure was used up by the first listing, so this one gets to delete the two
    // malformed records and still returns the same four.
    EXPECT_EQ(transport_.fetchPendingApprovals(tag).size(), 4U);
    EXPECT_FALSE(exists(uuid(3)) || exists(uuid(4)));

    // An error entry fails the whole listing.
    store_->testHooks().failNextForRecord(cloudkit::Operation::query, uuid(6).lowercaseString(),
                                          {cloudkit::ErrorCode::requestRateLimited, 30.0});
    // Record 6 comes last, after the others were read without error, yet no partial list is
    // returned. The store's delay of 30 seconds reaches the caller.
    EXPECT_EQ(errorOf([&] { transport_.fetchPendingApprovals(tag); }), TransportError::retryable(30.0));

    // A bad tag is refused before the store is asked.
    store_->testHooks().noAccount = true;
    EXPECT_EQ(errorOf([&] { transport_.fetchPendingApprovals(Bytes(15, 0)); }), malformed);
    // The same call with a good tag does reach the store, which shows that the missing account was
    // in effect for the line above.
    EXPECT_EQ(errorOf([&] { transport_.fetchPendingApprovals(tag); }), TransportError::unavailable());
}

TEST_F(RemoteApprovalCloudTransportTest, BatchesAreOneAtomicSaveWithNotifyOnTheFirstOnly) {
    // The results come back in the order of the batch, so index 1 below is the record of seed 2.
    const auto saved = transport_.saveApprovals({envelope(1), envelope(2), envelope(3)}, 2);
    ASSERT_EQ(saved.size(), 3U);
    EXPECT_EQ(saved[1].envelope, envelope(2));
    EXPECT_FALSE(saved[1].changeTag.empty());
    EXPECT_EQ(stored(uuid(1)).find("notify")->integer, 2U);
    EXPECT_EQ(stored(uuid(2)).find("notify")->integer, 0U);
    EXPECT_EQ(stored(uuid(3)).find("notify")->integer, 0U);

    // An empty batch, one identifier twice, and a batch with an envelope that is not pending. All
    // three are reported as conflict, not as malformed.
    const std::vector<std::vector<RemoteApprovalTransportEnvelope>> refused = {
        {}, {envelope(4), envelope(4)}, {envelope(5), envelope(6, EnvelopeState::responded)}};
    for (const auto& batch : refused) {
        EXPECT_EQ(errorOf([&] { transport_.saveApprovals(batch, 1); }), conflict);
    }
    // Seed 5 was valid and stood before the offending envelope, so its absence shows that nothing
    // is written ahead of the refusal.
    for (const std::uint8_t seed : {4, 5, 6}) {
        EXPECT_FALSE(exists(uuid(seed)));
    }
    // An existing record in the batch makes nothing of it stored.
    EXPECT_EQ(errorOf([&] { transport_.saveApprovals({envelope(7), envelope(1)}, 1); }), conflict);
    // Seed 7 was new and came first in the batch; only the clash on seed 1 kept it out.
    EXPECT_FALSE(exists(uuid(7)));
}

// Follows one pairing and one approval through their states, trying a forbidden move beside the
// allowed ones. Each accepted update yields a new change tag, which the next update has to
// present.
TEST_F(RemoteApprovalCloudTransportTest, UpdatesGoOneStepAlongTheChainsOverTheTagTheyRead) {
    // The payload is there, so the record itself is well formed; it is refused because a pairing
    // can only be created as pending.
    EXPECT_EQ(errorOf([&] {
                  auto ready = pendingPairing();
                  ready.state = PairingState::phoneReady;
                  ready.payload = payload();
                  transport_.createPairing(ready);
              }),
              conflict);
    const auto created = transport_.createPairing(pendingPairing());
    auto next = created;
    next.state = PairingState::phoneReady;
    next.payload = payload(2);
    const auto ready = transport_.updatePairing(next, created.changeTag);
    EXPECT_EQ(ready.payload, payload(2));
    EXPECT_EQ(transport_.fetchPairing(created.id), ready);
    EXPECT_EQ(errorOf([&] { transport_.updatePairing(next, created.changeTag); }), conflict) << "a stale tag";
    // Uses the current tag, so the refusal comes from the skipped state and not from a stale read.
    auto skipping = ready;
    skipping.state = PairingState::phoneCommitted;
    EXPECT_EQ(errorOf([&] { transport_.updatePairing(skipping, ready.changeTag); }), conflict);

    const auto record = transport_.saveApproval(envelope(1), 1);
    // Rebuilds the envelope with the same routing tag and payload, so only the state and the
    // expiry vary between calls.
    const auto moved = [&](EnvelopeState state, std::int64_t expiry, const std::string& changeTag) {
        auto e = envelope(1, state);
        e.expiresAtMilliseconds = expiry;
        return transport_.updateApproval(e, changeTag);
    };
    const std::int64_t expiry = record.envelope.expiresAtMilliseconds;
    // Closing a pending approval is an allowed step, as the later close shows. Here the expiry
    // moved by one millisecond, and that is enough for a conflict.
    EXPECT_EQ(errorOf([&] { moved(EnvelopeState::closed, expiry + 1, record.changeTag); }), conflict);
    const auto responded = moved(EnvelopeState::responded, expiry, record.changeTag);
    // The record was saved with notify 1; the update to responded sets it to 0.
    EXPECT_EQ(stored(uuid(1)).find("notify")->integer, 0U);
    // The acknowledgement's move back to the phone, only to a later expiry.
    EXPECT_EQ(errorOf([&] { moved(EnvelopeState::pending, expiry, responded.changeTag); }), conflict);
    // The expiry started 90'000 ms after issuedAt and now lies 150'000 ms after it. The steps that
    // follow have to keep this new value.
    const auto acknowledged = moved(EnvelopeState::pending, expiry + 60'000, responded.changeTag);
    EXPECT_EQ(acknowledged.envelope.state, EnvelopeState::pending);
    // State and expiry are right for this step and only the routing tag differs. The same move
    // with the original tag succeeds just below.
    auto otherTag = envelope(1, EnvelopeState::closed);
    otherTag.expiresAtMilliseconds = expiry + 60'000;
    otherTag.routingTag = Bytes(16, 1);
    EXPECT_EQ(errorOf([&] { transport_.updateApproval(otherTag, acknowledged.changeTag); }), conflict);
    const auto closed = moved(EnvelopeState::closed, expiry + 60'000, acknowledged.changeTag);
    // Closed is the end of the chain: even with the right tag and expiry the approval does not go
    // back to responded.
    EXPECT_EQ(errorOf([&] { moved(EnvelopeState::responded, expiry + 60'000, closed.changeTag); }), conflict);

    transport_.deleteApproval(uuid(1));
    // Deleting a record that is already gone must not throw, so a repeated deletion is harmless.
    transport_.deleteApproval(uuid(1));
    EXPECT_EQ(errorOf([&] { transport_.fetchApproval(uuid(1)); }), TransportError::notFound());
}

TEST_F(RemoteApprovalCloudTransportTest, RevocationsAreFoundOrNotAndExpireByDate) {
    // An absent revocation is an empty result, whereas fetching an absent approval or pairing
    // throws notFound.
    EXPECT_FALSE(transport_.fetchRevocation(uuid(1)));
    const auto saved = transport_.saveRevocation(revocation(1, issuedAt));
    EXPECT_EQ(transport_.fetchRevocation(uuid(1)), saved);
    auto broken = Records::makeRevocationRecord(revocation(2, issuedAt));
    // A revocation that exists but cannot be read is an error and not an empty result, so a caller
    // cannot mistake it for an absent one.
    broken.fields["transportState"] = cloudkit::Value::string("closed");
    plant(broken);
    EXPECT_EQ(errorOf([&] { transport_.fetchRevocation(uuid(2)); }), malformed);

    // Seeds 3 to 7 expire 3 to 7 seconds after issuedAt, seeds 1 and 2 at issuedAt itself.
    for (std::uint8_t seed = 3; seed < 8; ++seed) {
        transport_.saveRevocation(revocation(seed, issuedAt + seed * 1000));
    }
    EXPECT_EQ(errorOf([&] { transport_.deleteExpiredRevocations(-1); }), malformed);
    // The cutoff is inclusive: seed 5 expires exactly then and goes, while 6 and 7 stay. Seed 2
    // goes too although its state is unreadable, so expiry is judged by the date alone. The five
    // deletions are more than one page holds.
    transport_.deleteExpiredRevocations(issuedAt + 5000);
    for (std::uint8_t seed = 1; seed < 8; ++seed) {
        EXPECT_EQ(exists(uuid(seed)), seed > 5) << int(seed);
    }
    transport_.deleteRevocation(uuid(6));
    EXPECT_FALSE(transport_.fetchRevocation(uuid(6)));
}

TEST_F(RemoteApprovalCloudTransportTest, StoreErrorsArriveAsTransportErrors) {
    // Rate limits, a busy zone and network failures are retryable, with the store's delay passed
    // on when it gives one. The other codes become notFound, conflict or unavailable and carry no
    // delay.
    const struct {
        cloudkit::Error error;
        TransportError expected;
    } cases[] = {
        {{cloudkit::ErrorCode::requestRateLimited, 30.0}, TransportError::retryable(30.0)},
        {{cloudkit::ErrorCode::zoneBusy, std::nullopt}, TransportError::retryable(std::nullopt)},
        {{cloudkit::ErrorCode::networkFailure, std::nullopt}, TransportError::retryable(std::nullopt)},
        {{cloudkit::ErrorCode::zoneNotFound, std::nullopt}, TransportError::notFound()},
        {{cloudkit::ErrorCode::serverRecordChanged, std::nullopt}, TransportError::conflict()},
        {{cloudkit::ErrorCode::permissionFailure, std::nullopt}, TransportError::unavailable()},
        {{cloudkit::ErrorCode::notAuthenticated, std::nullopt}, TransportError::unavailable()},
    };
    // The record exists, so the fetches below would succeed without the injected error.
    transport_.saveApproval(envelope(1), 0);
    for (const auto& c : cases) {
        // Fails the call as a whole. The hook after the loop fails a single record inside a save
        // instead, and that error has to be translated in the same way.
        store_->testHooks().failNextCall(cloudkit::Operation::fetchRecords, c.error);
        EXPECT_EQ(errorOf([&] { transport_.fetchApproval(uuid(1)); }), c.expected)
            << static_cast<int>(c.error.code);
    }
    store_->testHooks().failNextForRecord(cloudkit::Operation::modifyRecords, uuid(2).lowercaseString(),
                                          {cloudkit::ErrorCode::requestRateLimited, 5.0});
    EXPECT_EQ(errorOf([&] { transport_.saveApproval(envelope(2), 0); }), TransportError::retryable(5.0));
    EXPECT_EQ(errorOf([&] { transport_.fetchPairing(uuid(9)); }), TransportError::notFound());

    // A second store on which ensureZone is never called.
    cloudkit::RecordStore empty(platform::paths::temporaryDirectory() / "no-zone.sqlite");
    // The store is a local variable, so the shared pointer gets a deleter that does nothing.
    // Declared after the store, the transport is destroyed before it.
    RemoteApprovalCloudTransport withoutZone{std::shared_ptr<cloudkit::RecordStore>(&empty, [](auto*) {})};
    EXPECT_EQ(errorOf([&] { withoutZone.fetchPendingApprovals(tag); }), TransportError::notFound());
}

} // namespace
} // namespace quorvel
