/*
 * Exercises the grant store from its record format up to the authorizer that sits on it. A saved
 * grant becomes an authority record with a JSON payload and a digest of it; later calls load the
 * records, check them, and answer or stamp them. The first fixture gives its tests an emptied
 * authority store, a legacy file path and a map of session states that the store asks through a
 * callback. A second fixture runs the same operations on a store with a history and on one without
 * and compares the answers. The last test forks processes that write to the same stored records at
 * once.
 */
#include "QuorvelBridgeHost/Grants/AgentJITGrantAuthorizer.hpp"
#include "QuorvelBridgeHost/Grants/AgentJITGrantStore.hpp"

#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "KeysteadBridge/Activity/AgentFileActivityStore.hpp"
#include "KeysteadBridge/Activity/AgentNetworkActivity.hpp"
#include "KeysteadBridge/Audit/BridgeAuditRecord.hpp"
#include "KeysteadBridge/Findings/AgentCommandFindingDetector.hpp"

#include "TestSupport/Authority/AgentJITTestSupport.hpp"
#include "TestSupport/Authority/AuthorityTestSupport.hpp"

#include "Platform/Crypto/Crypto.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::nullopt;
using testing::date;
using Capability = AgentJITCapability;
using Liveness = TerminalSessionLiveness;
using Violation = AgentJITAuthorityViolation;

// A whole second on purpose: records cut dates to seconds, so tests add milliseconds to this value
// where the cut matters.
const platform::Date storeTime = date("2026-03-01T09:30:00Z");

using testing::agentCaller;

// Item ids start at 100, so item(1) is record 101 and does not meet the small numbers used for
// grant ids.
AgentJITItemIdentity item(int n) {
    return {"password", testing::recordID(100 + n)};
}

// The grant holds exec and list but not MCP admission, and ends one hour after storeTime. Many
// expectations below rest on that hour.
AgentJITGrant grantOf(int n, AgentJITResourceScope scope,
                      AgentJITCallerFingerprint fingerprint = agentCaller()) {
    return testing::agentGrant(testing::recordID(n), std::move(scope), storeTime,
                               {Capability::exec, Capability::list}, std::move(fingerprint));
}

// Sets what the grant covers. The grant's separate folderScope field is not touched by this.
AgentJITResourceScope folder(std::string path) {
    return {AgentJITFolderScope::folder(std::move(path))};
}

AgentJITResourceScope items(std::initializer_list<int> numbers) {
    AgentJITResourceScope::Items set;
    for (const int n : numbers) {
        set.insert(item(n));
    }
    return {std::move(set)};
}

// Describes one request. An empty number list with a folder path asks for the folder alone; an
// empty list without a path asks for nothing a grant could cover.
AgentJITGrantUse use(std::initializer_list<int> numbers, std::optional<std::string> folderPath = nullopt,
                     AgentJITCallerFingerprint fingerprint = agentCaller(), platform::Date at = storeTime) {
    AgentJITGrantUse use;
    use.capability = Capability::exec;
    for (const int n : numbers) {
        use.items.insert(item(n));
    }
    use.folderPath = std::move(folderPath);
    use.callerFingerprint = std::move(fingerprint);
    use.at = at;
    return use;
}

// Gives back a marker when nothing was thrown, so a comparison with a message fails readably.
// Other exception types pass through and fail the test on their own.
std::string storeErrorText(const std::function<void()>& call) {
    try {
        call();
    } catch (const AgentJITGrantStoreError& error) {
        return error.description();
    }
    return "<no error>";
}

class AgentJITGrantStoreTest : public ::testing::Test {
protected:
    // Also called by hand in the middle of a test to start a second round with empty records. The
    // members, store_ among them, already exist when it runs and are not rebuilt.
    void SetUp() override {
        // Tests run by hand share one home.
        fs::remove_all(legacy_.parent_path());
        // Tests write the legacy file through a plain ofstream, which does not create missing
        // folders.
        fs::create_directories(legacy_.parent_path());
        // Records of all types go, not just grants, since some tests compare the whole authority
        // store.
        for (const auto& record : authority_->allRecords()) {
            authority_->remove(record.id, record.type);
        }
    }

    // The callback looks into liveness_ at the time of the question, so a test may fill the map
    // after the store is made. A missing scope and a scope not in the map both read as unknown.
    AgentJITGrantStore makeStore() {
        return AgentJITGrantStore(*authority_, legacy_, [this](const std::optional<std::string>& scope) {
            const auto found = scope ? liveness_.find(*scope) : liveness_.end();
            return found == liveness_.end() ? Liveness::unknown : found->second;
        });
    }

    // The authority store is shared with other record types, so grants have to be picked out by
    // type.
    std::vector<AuthorityRecord> grantRecords() {
        std::vector<AuthorityRecord> records;
        for (auto& record : authority_->allRecords()) {
            if (record.type == AuthorityRecordType::agentJITGrant) {
                records.push_back(std::move(record));
            }
        }
        return records;
    }

    // Declaration order matters from here on: the authority store is built over this keychain, and
    // store_ needs the authority, the legacy path and the map.
    testing::ProcessKeychain keychain_;
    std::unique_ptr<KeychainAuthorityStore> authority_ =
        KeychainAuthorityStore::makeDefault(keychain_.keychain, testing::lockFolder());
    fs::path legacy_ = platform::paths::applicationSupportDirectory() / "legacy" / "agent-jit-grants.json";
    std::map<std::string, Liveness> liveness_;
    // Last, because makeStore() uses the members above, which must be initialised by then.
    AgentJITGrantStore store_ = makeStore();
};

// Questions and sweeps on an empty store must not leave a record behind, which the check of
// allRecords() shows after all of them have run.
TEST_F(AgentJITGrantStoreTest, AnEmptyStoreAnswersNothingAndWritesNothing) {
    EXPECT_TRUE(store_.grants().empty());
    EXPECT_FALSE(store_.authorizedGrant(use({1})));
    EXPECT_FALSE(store_.violation(use({1})));
    EXPECT_TRUE(store_.revokeAll(storeTime).empty());
    EXPECT_TRUE(store_.revokeClosedSessionGrants(storeTime).empty());
    EXPECT_TRUE(authority_->allRecords().empty());
    // Revoking by id differs from the sweeps: an unknown id is an error, not an empty answer.
    EXPECT_EQ(storeErrorText([&] { store_.revoke(testing::recordID(0xAB), storeTime); }),
              "JIT grant '00000000-0000-0000-0000-0000000000AB' was not found.");

    // An empty save does not even look at the legacy file.
    std::ofstream(legacy_) << "[]";
    store_.saveAll({});
    EXPECT_TRUE(fs::exists(legacy_));
}

TEST_F(AgentJITGrantStoreTest, ARecordCarriesTheGrantBoundByItsDigest) {
    auto grant = grantOf(1, folder("team"));
    // Spaces around the parts and the trailing slash are dropped: " team / x/" shows as "team/x"
    // in the metadata below.
    grant.folderScope = AgentJITFolderScope::folder(" team / x/");
    // Fractions below and above half a second show that record dates are cut, not rounded: 999 ms
    // would otherwise move the expiry to the next second.
    grant.createdAt = storeTime - 1h + 400ms;
    grant.expiresAt = storeTime + 1h + 999ms;
    store_.save(grant);
    const auto records = grantRecords();
    ASSERT_EQ(records.size(), 1u);
    const auto& record = records[0];
    EXPECT_EQ(record.id, grant.id);
    // Uses are not what ends a grant: the limit is the largest 64-bit value, and time or
    // revocation does the rest.
    EXPECT_EQ(record.maximumUses, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(record.consumedUses, 0);
    EXPECT_EQ(record.displayMetadata,
              (std::map<std::string, std::string>{{"agent", "Claude"}, {"scope", "team/x"}}));
    // The digest covers the payload bytes exactly as stored, which is what ties the record to its
    // grant.
    EXPECT_EQ(record.bindingDigest, platform::crypto::sha256(*record.payload));
    EXPECT_EQ(record.createdAt, storeTime - 1h);
    EXPECT_EQ(record.expiresAt, storeTime + 1h);
    const auto read = store_.grants();
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].createdAt, storeTime - 1h);
    // The payload keeps when access ends to the instant.
    EXPECT_EQ(read[0].expiresAt, storeTime + 1h + 999ms);
    // The displayed scope comes from folderScope, not from the resource scope: this grant covers
    // folder "x" but its folderScope is still the root.
    EXPECT_EQ(AgentJITGrantStore::record(grantOf(2, folder("x"))).displayMetadata.at("scope"), "Root");

    // Saving the same id again keeps its place.
    store_.save(grantOf(2, folder("b")));
    // Grant 1 is replaced where it stood instead of moving behind grant 2. Place matters, because
    // the first covering grant is the one that authorises.
    store_.save(grantOf(1, folder("again")));
    const auto order = store_.grants();
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0].resourceScope, folder("again"));
}

// Each case alters the record of grant 1 and puts the pristine copy back afterwards, so the cases
// do not build on one another.
TEST_F(AgentJITGrantStoreTest, ATamperedRecordCorruptsEveryLoad) {
    store_.saveAll({grantOf(1, folder("a")), grantOf(2, folder("b"))});
    // A record of another owner is not the grant store's business.
    authority_->upsert(testing::authorityRecord(9, AuthorityRecordType::terminalPairing));
    EXPECT_EQ(store_.grants().size(), 2u);
    const auto pristine = grantRecords()[0];

    const struct {
        const char* name;
        std::function<void(AuthorityRecord&)> change;
    } cases[] = {
        {"one payload byte", [](AuthorityRecord& r) { (*r.payload)[r.payload->size() / 2] ^= 0x01; }},
        {"no payload", [](AuthorityRecord& r) { r.payload.reset(); }},
        {"digest of a changed payload",
         [](AuthorityRecord& r) {
             // Changes the agent's name inside the JSON text and then recomputes the digest, so
             // payload and digest agree again. "Codexx" has six letters like "Claude".
             std::string text(r.payload->begin(), r.payload->end());
             text.replace(text.find("Claude"), 6, "Codexx");
             r.payload = std::vector<std::uint8_t>(text.begin(), text.end());
             r.bindingDigest = platform::crypto::sha256(*r.payload);
         }},
        {"record created later", [](AuthorityRecord& r) { r.createdAt += 1s; }},
        {"record expiring later", [](AuthorityRecord& r) { r.expiresAt += 1s; }},
        {"record revoked alone", [](AuthorityRecord& r) { r.revokedAt = storeTime; }},
        {"payload not JSON",
         [](AuthorityRecord& r) {
             // The digest is recomputed here too, so this payload passes the digest comparison and
             // has to be refused by the parser.
             r.payload = std::vector<std::uint8_t>{'{'};
             r.bindingDigest = platform::crypto::sha256(*r.payload);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto tampered = pristine;
        c.change(tampered);
        authority_->upsert(tampered);
        const std::string corrupted = "The JIT grant store is corrupted.";
        if (std::string(c.name) != "digest of a changed payload") {
            // The calls below ask for grant 2 as well, whose record is intact. One bad record
            // still fails them: the store refuses the whole load and does not skip what it cannot
            // verify.
            EXPECT_EQ(storeErrorText([&] { store_.grants(); }), corrupted);
            EXPECT_EQ(storeErrorText([&] { store_.revoke(testing::recordID(2), storeTime); }), corrupted);
            EXPECT_EQ(storeErrorText([&] { store_.authorizedGrant(use({}, "b")); }), corrupted);
            EXPECT_EQ(storeErrorText([&] { store_.violation(use({1})); }), corrupted);
        } else {
            // A payload rewritten with a fresh digest still has to agree
            // with its record, and does here: only the names differ.
            EXPECT_EQ(store_.grants()[0].agentName, "Codexx");
        }
        authority_->upsert(pristine);
    }
    // Confirms that the last pristine copy went back and that no case left damage behind.
    EXPECT_EQ(store_.grants().size(), 2u);
}

TEST_F(AgentJITGrantStoreTest, StampsRevocationsAndRenewals) {
    store_.save(grantOf(1, folder("a")));
    EXPECT_EQ(store_.markUsed(testing::recordID(1), storeTime).lastUsedAt, storeTime);
    EXPECT_EQ(store_.revoke(testing::recordID(1), storeTime).revokedAt, storeTime);
    // A second revocation replaces the date; the grant model's own copy
    // would keep it, the store's does not.
    EXPECT_EQ(store_.revoke(testing::recordID(1), storeTime + 1min).revokedAt, storeTime + 1min);
    // The grant is revoked by now, so asking for five hours changes nothing and its end stays at
    // one hour.
    EXPECT_EQ(store_.renew(testing::recordID(1), storeTime + 5h).expiresAt, storeTime + 1h);
    // A stamp of use is a plain note of time: it is accepted for a grant that is revoked and, at
    // two hours, also past its expiry.
    EXPECT_EQ(store_.markUsed(testing::recordID(1), storeTime + 2h).lastUsedAt, storeTime + 2h);

    auto expired = grantOf(2, folder("b"));
    // Ended a second before storeTime but not revoked, which is the state a renewal can bring back
    // to active.
    expired.expiresAt = storeTime - 1s;
    store_.save(expired);
    const auto renewed = store_.renew(testing::recordID(2), storeTime + 2h);
    EXPECT_EQ(renewed.status(storeTime), AgentJITGrantStatus::active);
    EXPECT_EQ(store_.grants()[1], renewed);
    EXPECT_EQ(storeErrorText([&] { store_.markUsed(testing::recordID(7), storeTime); }),
              "JIT grant '00000000-0000-0000-0000-000000000007' was not found.");

    store_.save(grantOf(3, folder("c")));
    // Returns just the grants it changed. Grant 1 was revoked before, so it is missing here and
    // keeps its earlier revocation date, as the last check shows.
    const auto revoked = store_.revokeAll(storeTime);
    ASSERT_EQ(revoked.size(), 2u); // the expired-then-renewed grant and the new one
    EXPECT_EQ(revoked[0].id, testing::recordID(2));
    EXPECT_EQ(store_.grants()[0].revokedAt, storeTime + 1min);
}

// A run that ends within its second has its commands and connections
// recorded before its grant, ended as the run ends, and they never read as
// after it; what comes after the end, in the same second as read back
// from the journals, does.
TEST_F(AgentJITGrantStoreTest, AGrantEndedWithinASecondEndsAfterWhatRanInIt) {
    // The end falls at 700 ms, inside the second that starts at storeTime. Record and payload then
    // disagree by design: the record says storeTime, the payload keeps the 700 ms.
    store_.save(grantOf(1, folder("a")));
    store_.revoke(testing::recordID(1), storeTime + 700ms);
    const auto record = grantRecords().at(0);
    EXPECT_EQ(record.revokedAt, storeTime) << "the record keeps whole seconds";
    const auto grants = store_.grants();
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0].revokedAt, storeTime + 700ms);

    // Ties a command to the grant through its id; without that link the detector could not hold
    // the command against the grant's end.
    const auto command = [&](platform::Date at) {
        AgentCommandEvent event;
        event.id = platform::Uuid::random();
        event.recordedAt = at;
        event.command = "true";
        event.captureSource = AgentCommandCaptureSource::injectedTree;
        event.agentJITGrantID = grants[0].id;
        return event;
    };
    // At storeTime the command is before the end at 700 ms, though it equals the revocation date
    // held in the record. Judging by the record's date would lose that difference.
    const AgentCommandEvent during = command(storeTime);
    const AgentCommandEvent after = command(storeTime + 1s);
    // As the journal gives them back.
    const AgentCommandEvent stillDuring = AgentCommandEvent::fromJson(command(storeTime + 300ms).toJson());
    // The round trip through JSON has to keep the fraction: 300 ms lies before the end and 900 ms
    // after it, and in whole seconds the two would be the same.
    const AgentCommandEvent justAfter = AgentCommandEvent::fromJson(command(storeTime + 900ms).toJson());
    const auto connection = [&](platform::Date at) {
        return AgentNetworkActivityRecord::made(
            platform::Uuid::random(), platform::Uuid::random(), {grants[0].id},
            AgentNetworkSocketObservation::make(
                {"c", at, 5, 1, "curl", 1, "127.0.0.1", 8080, AgentNetworkProtocol::tcp}));
    };
    const auto early = connection(storeTime);
    const auto late = connection(storeTime + 1s);
    const auto justLate = AgentNetworkActivityRecord::fromJson(connection(storeTime + 900ms).toJson());
    // The run names the same grant and carries all three connections: one before the end, one 200
    // ms after it and one in the next second.
    const auto run = AgentNetworkActivityRunSnapshot::make({platform::Uuid::random(),
                                                            {grants[0].id},
                                                            AgentNetworkCaptureCoverage::observed,
                                                            storeTime,
                                                            storeTime,
                                                            {},
                                                            {early, justLate, late},
                                                            {}});
    std::vector<std::pair<AgentCommandFindingType, std::string>> ended;
    // The detector may report other kinds of finding for these events; the loop keeps the two
    // kinds that concern a grant's end.
    for (const auto& finding : AgentCommandFindingDetector::findings(
             grants, {during, stillDuring, justAfter, after}, {}, {run}, {}, storeTime + 2s)) {
        if (finding.type == AgentCommandFindingType::commandAfterGrantEnded) {
            ended.emplace_back(finding.type, finding.evidenceEventIDs.at(0).uppercaseString());
        } else if (finding.type == AgentCommandFindingType::networkAfterGrantEnded) {
            ended.emplace_back(finding.type, finding.networkEvidenceRecordIDs.at(0).uppercaseString());
        }
    }
    // Ids are random, so the order of findings says nothing. Both lists are sorted by type and
    // then id before they are compared.
    std::sort(ended.begin(), ended.end());
    std::vector<std::pair<AgentCommandFindingType, std::string>> expected{
        {AgentCommandFindingType::commandAfterGrantEnded, justAfter.id.uppercaseString()},
        {AgentCommandFindingType::commandAfterGrantEnded, after.id.uppercaseString()},
        {AgentCommandFindingType::networkAfterGrantEnded, justLate.id.uppercaseString()},
        {AgentCommandFindingType::networkAfterGrantEnded, late.id.uppercaseString()}};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ended, expected);
}

TEST_F(AgentJITGrantStoreTest, SavingPrunesGrantsThatEndedLongAgo) {
    // Ended 31 days before storeTime, the other one 29 days before: the limit for keeping ended
    // grants lies between them.
    auto old = grantOf(1, folder("a"));
    old.createdAt = storeTime - 40 * 24h;
    old.expiresAt = storeTime - 31 * 24h;
    auto recent = grantOf(2, folder("a"));
    recent.createdAt = storeTime - 40 * 24h;
    recent.expiresAt = storeTime - 29 * 24h;
    // Both survive this save although both ended. It is the later save of grant 3 that drops the
    // older one.
    store_.saveAll({old, recent});
    EXPECT_EQ(store_.grants().size(), 2u);
    store_.save(grantOf(3, folder("b")));
    const auto kept = store_.grants();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].id, testing::recordID(2));
    EXPECT_EQ(kept[1].id, testing::recordID(3));
}

TEST_F(AgentJITGrantStoreTest, TheFirstCoveringGrantAuthorisesAndIsStamped) {
    // For a use of items 1 and 2, grant 1 covers just one of them and is passed over. Grant 2
    // covers both and answers, and the other grants stay unstamped.
    store_.saveAll({grantOf(1, items({1})), grantOf(2, items({1, 2})), grantOf(3, folder("team"))});
    const auto authorised = store_.authorizedGrant(use({1, 2}));
    ASSERT_TRUE(authorised);
    EXPECT_EQ(authorised->id, testing::recordID(2));
    EXPECT_EQ(authorised->lastUsedAt, storeTime);
    const auto stored = store_.grants();
    EXPECT_FALSE(stored[0].lastUsedAt);
    EXPECT_EQ(stored[1].lastUsedAt, storeTime);

    // No item: only a folder grant can answer, by the folder alone.
    EXPECT_EQ(store_.authorizedGrant(use({}, "team/sub"))->id, testing::recordID(3));
    EXPECT_FALSE(store_.authorizedGrant(use({}, nullopt)));
    // Another caller, a later time, a capability not held.
    EXPECT_FALSE(store_.authorizedGrant(use({1}, nullopt, agentCaller("node"))));
    // The end is exclusive: at exactly one hour the grant no longer authorises.
    EXPECT_FALSE(store_.authorizedGrant(use({1}, nullopt, agentCaller(), storeTime + 1h)));
    auto admission = use({1});
    admission.capability = Capability::mcpAdmission;
    EXPECT_FALSE(store_.authorizedGrant(admission));

    // An upstream command must be the grant's own.
    AgentJITGrantAuthorizer authorizer(store_);
    // Grant 1 covers the item but names no upstream command, so a request that brings one is
    // refused. The same request without a command passes.
    EXPECT_FALSE(authorizer.authorizedGrant(use({1}), "npx server"));
    EXPECT_TRUE(authorizer.authorizedGrant(use({1})));
    auto proxy = grantOf(4, items({5}));
    proxy.mcpUpstreamCommand = "npx server";
    store_.save(proxy);
    // Blanks around the command are ignored in the comparison; the words themselves must match
    // those of grant 4.
    EXPECT_EQ(authorizer.authorizedGrant(use({5}), "  npx server ")->id, testing::recordID(4));
}

// The record keeps the last use in whole seconds: the uses of one second
// leave the record as the first wrote it, a use in a later second stamps it.
TEST_F(AgentJITGrantStoreTest, UsesWithinOneSecondWriteTheLastUseOnce) {
    store_.save(grantOf(1, items({1})));
    // One use: when it happens, the last use read back afterwards, and whether the keychain may
    // change.
    struct Use {
        platform::Date at;
        platform::Date stored;
        bool writes;
    };
    // The uses at 200, 700 and 999 ms all cut to storeTime, so just the first writes. At 1 s the
    // cut value moves on, and at 2 s and 1 ms it moves again.
    const std::vector<Use> uses = {
        {storeTime + 200ms, storeTime, true},         {storeTime + 700ms, storeTime, false},
        {storeTime + 999ms, storeTime, false},        {storeTime + 1s, storeTime + 1s, true},
        {storeTime + 2s + 1ms, storeTime + 2s, true},
    };
    for (const Use& step : uses) {
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(step.at - storeTime).count());
        // The stamp is taken right before the use and compared after it, so a write shows even if
        // it stored the same value.
        const auto before = keychain_.keychain.changeStamp();
        const auto authorised = store_.authorizedGrant(use({1}, nullopt, agentCaller(), step.at));
        ASSERT_TRUE(authorised);
        // The caller gets the exact instant of its use, also when nothing was written; reading the
        // store gives the whole second.
        EXPECT_EQ(authorised->lastUsedAt, step.at);
        EXPECT_EQ(store_.grants()[0].lastUsedAt, step.stored);
        EXPECT_EQ(keychain_.keychain.changeStamp() != before, step.writes);
    }
}

TEST_F(AgentJITGrantStoreTest, TheSessionSweepRevokesClosedSessionsOnly) {
    // Two known sessions. The scope of grant 5 is not in this map and reads as unknown, which must
    // not count as closed.
    liveness_ = {{"tty:/dev/pts/1:sid:11", Liveness::closed}, {"tty:/dev/pts/2:sid:12", Liveness::active}};
    // Grants 3 and 4 belong to the closed session too, but one has expired and the other is
    // revoked already, so the sweep has nothing to do on them.
    auto expiredClosed = grantOf(3, folder("team"), agentCaller("quorvel", "tty:/dev/pts/1:sid:11"));
    expiredClosed.expiresAt = storeTime - 1s;
    auto revokedClosed = grantOf(4, folder("team"), agentCaller("quorvel", "tty:/dev/pts/1:sid:11"));
    revokedClosed.revokedAt = storeTime - 1min;
    store_.saveAll({grantOf(1, folder("team"), agentCaller("quorvel", "tty:/dev/pts/1:sid:11")),
                    grantOf(2, folder("team"), agentCaller("quorvel", "tty:/dev/pts/2:sid:12")),
                    expiredClosed, revokedClosed,
                    grantOf(5, folder("team"), agentCaller("quorvel", "tty:/dev/pts/9"))});
    const auto before = store_.grants();

    // The closed session's grant never authorises; with nothing else to
    // answer, its revocation is written.
    EXPECT_FALSE(store_.authorizedGrant(use({}, "team", agentCaller("quorvel", "tty:/dev/pts/1:sid:11"))));
    // Only the first grant changed: it is revoked at the time of the use, and it was not stamped
    // as used on the way.
    auto after = store_.grants();
    EXPECT_EQ(after[0].revokedAt, storeTime);
    EXPECT_EQ(after[0].lastUsedAt, before[0].lastUsedAt);
    for (std::size_t i = 1; i < after.size(); ++i) {
        EXPECT_EQ(after[i], before[i]) << i;
    }

    // A sweep over what remains revokes nothing more.
    EXPECT_TRUE(store_.revokeClosedSessionGrants(storeTime + 1s).empty());
    // A new grant for a session that is still closed: saving it does not revoke it, the next sweep
    // does.
    auto reopened = grantOf(6, folder("team"), agentCaller("quorvel", "tty:/dev/pts/1:sid:11"));
    store_.save(reopened);
    const auto swept = store_.revokeClosedSessionGrants(storeTime);
    ASSERT_EQ(swept.size(), 1u);
    EXPECT_EQ(swept[0].id, reopened.id);
    // This call returns the full list after sweeping, ended grants included, and not just the ones
    // it revoked.
    EXPECT_EQ(store_.grantsAfterSessionSweep(storeTime).size(), 6u);
}

TEST_F(AgentJITGrantStoreTest, FolderScopesOfTheCallersGrants) {
    store_.saveAll({grantOf(1, items({1})), grantOf(2, items({2}), agentCaller("node"))});
    // An item grant gives no folder scope, yet it was consulted: the caller's grant is stamped as
    // used, while the grant of the other caller is left alone.
    EXPECT_TRUE(store_.authorizedFolderScopes(Capability::list, agentCaller(), nullopt, storeTime).empty());
    const auto stored = store_.grants();
    EXPECT_EQ(stored[0].lastUsedAt, storeTime);
    EXPECT_FALSE(stored[1].lastUsedAt);
    store_.save(grantOf(3, {AgentJITFolderScope::root()}));
    store_.save(grantOf(4, folder("team")));
    // The scopes come in the order the grants were saved. The item grant, still first in the
    // store, adds nothing to the list.
    EXPECT_EQ(store_.authorizedFolderScopes(Capability::list, agentCaller(), nullopt, storeTime + 1s),
              (std::vector{AgentJITFolderScope::root(), AgentJITFolderScope::folder("team")}));
}

// The store looks for a grant to blame in two ways: one that covers the request but belongs to
// another caller, or one of the caller's own that does not cover it.
TEST_F(AgentJITGrantStoreTest, AViolationRevokesTheGrantItNames) {
    store_.saveAll(
        {grantOf(1, items({1}), agentCaller("node")), grantOf(2, folder("team")), grantOf(3, items({3}))});
    // Another caller's covering grant: the binding was broken.
    const auto mismatch = store_.violation(use({1}));
    ASSERT_TRUE(mismatch);
    EXPECT_EQ(mismatch->kind, Violation::Case::callerBindingMismatch);
    EXPECT_EQ(mismatch->grant.id, testing::recordID(1));
    EXPECT_EQ(mismatch->grant.revokedAt, storeTime);
    // The caller's own grants, used outside their scope: the first one.
    const auto outside = store_.violation(use({9}, "elsewhere"));
    ASSERT_TRUE(outside);
    EXPECT_EQ(outside->kind, Violation::Case::outsideApprovedItemScope);
    EXPECT_EQ(outside->grant.id, testing::recordID(2));
    const auto stored = store_.grants();
    EXPECT_EQ(stored[0].revokedAt, storeTime);
    EXPECT_EQ(stored[1].revokedAt, storeTime);
    EXPECT_FALSE(stored[2].revokedAt);
    // Inside its scope there is nothing to report.
    EXPECT_FALSE(store_.violation(use({3})));
}

TEST_F(AgentJITGrantStoreTest, TheAuthorizerListsWithoutWriting) {
    // The session of grant 1 is closed, so a call that sweeps would revoke it. Listing must show
    // it as active and leave it be.
    liveness_ = {{"agent:codex:pid:77", Liveness::closed}};
    auto expired = grantOf(2, items({1}));
    expired.expiresAt = storeTime - 1s;
    store_.saveAll({grantOf(1, items({1}), agentCaller("quorvel", "agent:codex:pid:77")), expired});
    const auto before = authority_->allRecords();
    AgentJITGrantAuthorizer authorizer(store_);
    const auto active = authorizer.activeGrants(
        Capability::exec, agentCaller("quorvel", "agent:codex:pid:77"), nullopt, storeTime);
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0].id, testing::recordID(1));
    // Compares complete records, so a revocation or a stamp of use written by the listing would
    // show up here.
    EXPECT_EQ(authority_->allRecords(), before);
    // A grant that ended a second ago is neither used nor blamed.
    EXPECT_TRUE(authorizer.activeGrants(Capability::exec, agentCaller(), nullopt, storeTime).empty());
    EXPECT_FALSE(authorizer.authorizedGrant(use({1})));
    EXPECT_FALSE(authorizer.violation(use({1}, nullopt, agentCaller("node"))));
}

// Each grant is decoded once and kept while its record stays the same; a
// grant revoked or expired since is refused among 10,000 stored grants as
// among 10.
TEST_F(AgentJITGrantStoreTest, ARevokedOrExpiredGrantIsRefusedAmongManyAsAmongFew) {
    // Ten thousand records make sure that the refusals do not depend on the size of the list.
    for (const int stored : {10, 10'000}) {
        SCOPED_TRACE(stored);
        // Empties the authority store between the rounds, while store_ lives on with whatever it
        // kept from the first one. Records gone from the authority must not answer in the second
        // round.
        SetUp();
        std::vector<AgentJITItemIdentity> identities;
        std::vector<AuthorityRecord> records;
        for (int n = 0; n < stored; ++n) {
            identities.emplace_back("password", platform::Uuid::random());
            const auto grant = testing::agentGrant(
                platform::Uuid::random(), {AgentJITResourceScope::Items{identities.back()}}, storeTime);
            // Records are made directly and written in one batch, past store_, which therefore
            // meets them first when it answers a use.
            records.push_back(AgentJITGrantStore::record(grant));
        }
        authority_->upsertAll(records);
        // Asks for exactly the item of grant n; the item ids are random, so no other grant covers
        // it.
        const auto useOf = [&](int n, platform::Date at) {
            auto reading = use({}, nullopt, agentCaller(), at);
            reading.items.insert(identities[static_cast<std::size_t>(n)]);
            return reading;
        };
        // The last grant is the far end of the list: all the others have to be passed over before
        // it is found.
        const int last = stored - 1;
        const auto first = store_.authorizedGrant(useOf(last, storeTime));
        ASSERT_TRUE(first);
        EXPECT_TRUE(store_.authorizedGrant(useOf(last, storeTime + 1s)));
        // The grant authorised twice just before, so an answer kept from those uses would wrongly
        // let the next one through.
        store_.revoke(first->id, storeTime + 2s);
        EXPECT_FALSE(store_.authorizedGrant(useOf(last, storeTime + 3s)));

        // Grant 0 expires without a write to its record: it answers at three seconds and is
        // refused at two hours, purely by the time of the use.
        EXPECT_TRUE(store_.authorizedGrant(useOf(0, storeTime + 3s)));
        EXPECT_FALSE(store_.authorizedGrant(useOf(0, storeTime + 2h)));
    }
}

TEST_F(AgentJITGrantStoreTest, TheLegacyFileIsMovedAsideAndNeverRead) {
    fs::path archive = legacy_;
    // Appends to the file name and adds no folder, giving "agent-jit-grants.json.legacy" beside
    // the original.
    archive += ".legacy";
    std::ofstream(legacy_) << "not even JSON";
    (void)makeStore();
    EXPECT_FALSE(fs::exists(legacy_));
    EXPECT_TRUE(fs::exists(archive));

    // The file appears after the store was built, so it is the load below that has to clear it
    // away. The archive exists by now and keeps its first content.
    std::ofstream(legacy_) << "again";
    EXPECT_TRUE(store_.grants().empty());
    EXPECT_FALSE(fs::exists(legacy_));
    std::ifstream kept(archive);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "not even JSON");

    // A legacy path that can be neither moved nor removed: construction
    // still succeeds, every load and save fails before the records.
    fs::create_directories(legacy_ / "inside");
    auto stuck = makeStore();
    EXPECT_THROW(stuck.grants(), fs::filesystem_error);
    EXPECT_THROW(stuck.save(grantOf(1, folder("a"))), fs::filesystem_error);
    // The failed save wrote nothing: the legacy path is dealt with before the grant reaches the
    // authority store.
    EXPECT_TRUE(authority_->allRecords().empty());
}

// Grants that ended leave the authority store for the history, while every
// answer and every list stays what the layout of older versions gives: the
// same operations run on a store without a history, over an authority
// store of its own, and on one with it, whose authority store has kept
// nothing but grants active at each step's time once it settles.
class AgentJITGrantHistoryTest : public AgentJITGrantStoreTest {
protected:
    // The base empties the shared authority store; the second authority store and the history are
    // emptied here, or ended grants of an earlier run would show up in the comparisons.
    void SetUp() override {
        AgentJITGrantStoreTest::SetUp();
        for (const auto& record : olderAuthority_->allRecords()) {
            olderAuthority_->remove(record.id, record.type);
        }
        // Ids are collected first and removed in one call.
        std::vector<platform::Uuid> kept;
        for (const auto& record : history_.records()) {
            kept.push_back(record.id);
        }
        history_.remove(kept);
    }

    // Works on the same authority store as the inherited store_, which has no history. The history
    // is handed over by address and has to outlive the store returned.
    AgentJITGrantStore storeWithHistory() {
        return AgentJITGrantStore(*authority_, legacy_, liveness(), &history_);
    }

    AgentJITGrantStore::SessionLiveness liveness() {
        return [this](const std::optional<std::string>& scope) {
            const auto found = scope ? liveness_.find(*scope) : liveness_.end();
            return found == liveness_.end() ? Liveness::unknown : found->second;
        };
    }

    AgentJITGrantHistory history_{keychain_.keychain};
    // Same keychain, but a blob name and a lock file of its own, so the two layouts cannot see
    // each other's records.
    std::unique_ptr<KeychainAuthorityStore> olderAuthority_ = std::make_unique<KeychainAuthorityStore>(
        std::make_unique<SecurityAuthorityBlobStore>(keychain_.keychain, "older-layout"),
        testing::lockFolder() / "older-layout.lock");
};

TEST_F(AgentJITGrantHistoryTest, EndedGrantsLeaveTheAuthorityStoreAndReadAsBefore) {
    liveness_ = {{"tty:/dev/pts/1:sid:11", Liveness::closed}};
    // Each made in a second of its own and saved as it is made: the
    // history does not know which of one second's grants was saved first.
    const auto made = [](int n, int second, AgentJITResourceScope scope,
                         AgentJITCallerFingerprint fingerprint = agentCaller()) {
        auto grant = grantOf(n, std::move(scope), std::move(fingerprint));
        // The offsets give the order 5, 1, 2, 3, 4 by creation date, which is also the order in
        // which the steps save them.
        grant.createdAt = storeTime - 1h + second * 1s;
        return grant;
    };
    auto expiring = made(4, 4, folder("b"));
    expiring.expiresAt = storeTime - 1s;
    // Revoked before the steps begin. It is the ended grant that the first step finds in an
    // authority store without a history.
    auto revoked = made(5, 0, items({5}));
    revoked.revokedAt = storeTime - 1min;
    // Made 40 days on, so that saving it puts all the earlier grants beyond the time ended grants
    // are kept.
    auto later = grantOf(6, folder("c"));
    later.createdAt = storeTime + 40 * 24h;
    later.expiresAt = storeTime + 41 * 24h;
    // Both stores live through all the steps, so whatever they keep between calls is tested along
    // with the records.
    auto older = AgentJITGrantStore(*olderAuthority_, legacy_, liveness());
    auto settled = storeWithHistory();
    const auto ids = [](std::initializer_list<int> numbers) {
        std::vector<platform::Uuid> named;
        for (const int n : numbers) {
            named.push_back(testing::recordID(n));
        }
        return named;
    };
    // One operation and the time it stands for; that time also decides which records still count
    // as active in the check after the step.
    struct Step {
        std::string what;
        platform::Date at;
        std::function<std::vector<AgentJITGrant>(AgentJITGrantStore&)> run;
    };
    // Turns an optional answer into a list, so that a refusal compares as an empty list.
    const auto one = [](std::optional<AgentJITGrant> grant) {
        return grant ? std::vector{*grant} : std::vector<AgentJITGrant>{};
    };
    const std::vector<Step> steps = {
        {"an older version's store, an ended grant in it", storeTime,
         [&](AgentJITGrantStore& store) {
             store.save(revoked);
             return store.grants();
         }},
        {"a save", storeTime - 1h,
         [&](AgentJITGrantStore& store) {
             store.saveAll({made(1, 1, folder("a")), made(2, 2, items({1})),
                            made(3, 3, folder("a"), agentCaller("quorvel", "tty:/dev/pts/1:sid:11")),
                            expiring});
             return store.grants();
         }},
        {"a use, which sweeps a closed session", storeTime,
         [&](AgentJITGrantStore& store) { return one(store.authorizedGrant(use({1}))); }},
        {"a revocation", storeTime + 1s,
         [&](AgentJITGrantStore& store) {
             return std::vector{store.revoke(testing::recordID(1), storeTime + 1s)};
         }},
        {"a use stamped on an ended grant", storeTime + 2s,
         [&](AgentJITGrantStore& store) {
             // Grant 4 had expired before it was saved, so the store with a history has to find
             // and stamp it outside the active ones.
             return std::vector{store.markUsed(testing::recordID(4), storeTime + 2s)};
         }},
        {"an ended grant revoked again", storeTime + 3s,
         [&](AgentJITGrantStore& store) {
             return std::vector{store.revoke(testing::recordID(5), storeTime + 3s)};
         }},
        {"a renewal of an expired grant", storeTime + 4s,
         [&](AgentJITGrantStore& store) {
             // Moves the end of grant 4 from before storeTime to three hours after it, so an ended
             // grant counts as active again and falls under the check on the authority store.
             return std::vector{store.renew(testing::recordID(4), storeTime + 3h)};
         }},
        {"a violation", storeTime + 5s,
         [&](AgentJITGrantStore& store) {
             const auto found = store.violation(use({9}, "elsewhere", agentCaller(), storeTime + 5s));
             return found ? std::vector{found->grant} : std::vector<AgentJITGrant>{};
         }},
        {"a sweep after the grants expired", storeTime + 4h,
         [&](AgentJITGrantStore& store) { return store.revokeClosedSessionGrants(storeTime + 4h); }},
        {"a grant run by name after it ended", storeTime + 4h,
         [&](AgentJITGrantStore& store) {
             // Grant 7 was never saved: both stores must treat an unknown id alike, next to two
             // that ended.
             return store.grantsNamed(ids({2, 4, 7}));
         }},
        {"a save 40 days on, which prunes", later.createdAt,
         [&](AgentJITGrantStore& store) {
             store.save(later);
             return store.grants();
         }},
        {"everything revoked", later.createdAt + 1s,
         [&](AgentJITGrantStore& store) { return store.revokeAll(later.createdAt + 1s); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // Compares addresses, which works because the loop variable is a reference into the
        // vector. A copy would never match the first element.
        if (&step == &steps.front()) {
            // Written as older versions wrote it: into the authority store.
            store_.save(revoked);
            EXPECT_EQ(step.run(older), store_.grants());
        } else {
            // Each operation changes its store, so it runs exactly once on each side; the lists
            // compared below then reflect the same number of changes.
            EXPECT_EQ(step.run(older), step.run(settled));
        }
        EXPECT_EQ(older.grants(), settled.grants());
        EXPECT_EQ(older.grantsNamed(ids({1, 4, 5})), settled.grantsNamed(ids({1, 4, 5})));
        // The ended grant was put into the authority store on purpose in this step, so the check
        // for active records starts with the next one.
        if (&step == &steps.front()) {
            continue;
        }
        // Looks at the stored records themselves and not through the store, which would mix in the
        // history.
        for (const auto& record : grantRecords()) {
            EXPECT_EQ(rawValue(AgentJITGrantStore::grant(record).status(step.at)), "active")
                << record.id.uppercaseString();
        }
    }
    // Pruning left just the grant made 40 days on. It is revoked by now, so the one grant listed
    // is the one the history holds.
    EXPECT_EQ(settled.grants().size(), 1u);
    EXPECT_EQ(history_.records().size(), 1u);
}

// Each process builds its own keychain and stores over the shared files.
class AgentJITGrantStoreProcesses : public ::testing::Test {};

// Two processes save grants and stamp uses over the same stored records. A write based on an
// outdated copy would drop the other's grants or stamps.
TEST_F(AgentJITGrantStoreProcesses, GrantsPersistAndConcurrentStampsLoseNothing) {
    constexpr int perProcess = 15;
    // Each worker saves fifteen grants of its own and stamps after each save, so the two have many
    // chances to interleave.
    const auto worker = [](int first) {
        return testing::forkRunning([first] {
            testing::ProcessKeychain keychain;
            auto authority = KeychainAuthorityStore::makeDefault(keychain.keychain, testing::lockFolder());
            AgentJITGrantStore store(*authority);
            for (int n = first; n < first + perProcess; ++n) {
                store.save(grantOf(n, folder("team")));
                // The worker that starts at 1 stamps grant 200, the other one grant 201. The
                // stamped time grows with n, so the last stamp shows whether any came to be lost
                // at the end.
                store.markUsed(testing::recordID(first == 1 ? 200 : 201),
                               storeTime + std::chrono::seconds(n));
            }
            return 0;
        });
    };
    {
        // In a block of its own, so the parent's keychain and stores are gone before it forks.
        testing::ProcessKeychain keychain;
        auto authority = KeychainAuthorityStore::makeDefault(keychain.keychain, testing::lockFolder());
        AgentJITGrantStore(*authority).saveAll({grantOf(200, items({1})), grantOf(201, items({2}))});
    }
    const pid_t first = worker(1);
    // Starts at 16 and runs to 30, so no grant number is used by both workers.
    const pid_t second = worker(1 + perProcess);
    // Waits for both children before the parent reads; a worker that failed shows as a status
    // other than 0.
    EXPECT_EQ(testing::exitStatusOf(first), 0);
    EXPECT_EQ(testing::exitStatusOf(second), 0);

    // Built anew after the children ended, so the parent reads what was stored and not something
    // it kept from before.
    testing::ProcessKeychain keychain;
    auto authority = KeychainAuthorityStore::makeDefault(keychain.keychain, testing::lockFolder());
    AgentJITGrantStore store(*authority);
    const auto grants = store.grants();
    // Two grants from the parent and fifteen from each worker make 32; a lost save would make it
    // fewer.
    EXPECT_EQ(grants.size(), 2u + 2 * perProcess);
    // Grants 200 and 201 were saved first and keep the first two places. Their last stamps are
    // those of n = 15 and n = 30.
    EXPECT_EQ(grants[0].lastUsedAt, storeTime + std::chrono::seconds(perProcess));
    EXPECT_EQ(grants[1].lastUsedAt, storeTime + std::chrono::seconds(2 * perProcess));
}

} // namespace
} // namespace quorvel
