/*
 * Tests the authority store at two levels. The first fixture keeps the envelope in memory without
 * a lock file, which lets a test set the stored bytes itself and count the writes. The second uses
 * a keychain item and a lock file, which brings in other processes, remembered reads and lock
 * timeouts. At both levels the records live in one envelope that is checked as a whole and written
 * as a whole, and an operation that fails or finds nothing to change must leave it as it was.
 */
#include "TestSupport/Authority/AuthorityTestSupport.hpp"

#include "KeysteadBridge/Authority/AuthorityBlobStoring.hpp"
#include "KeysteadBridge/Authority/KeychainAuthorityStore.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/CanonicalJson.hpp"
#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/FileLock.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <memory>

namespace quorvel {
namespace {

using namespace testing;
using Case = AuthorityStoreError::Case;
using Type = AuthorityRecordType;

class AuthorityStoreTest : public ::testing::Test {
protected:
    std::vector<platform::Uuid> ids() { return idsOf(store_.allRecords()); }
    static std::vector<platform::Uuid> idsOf(const std::vector<AuthorityRecord>& records) {
        std::vector<platform::Uuid> ids;
        for (const auto& record : records) {
            ids.push_back(record.id);
        }
        return ids;
    }
    void plant(const Json& envelope) { blob_->bytes = platform::json::canonicalJson(envelope); }

    // Shared between the test and the blob that the store owns, so a test can inspect or replace
    // the bytes behind the store's back. It has to be declared before store_, which is built from
    // it.
    std::shared_ptr<MemoryBlob::State> blob_ = std::make_shared<MemoryBlob::State>();
    KeychainAuthorityStore store_{std::make_unique<MemoryBlob>(blob_), std::nullopt};
    // Ten minutes after issue, when an unchanged sample record is still usable.
    const platform::Date now_ = issueTime + 10min;
};

TEST_F(AuthorityStoreTest, AnEmptyStoreAnswersWithoutEverWriting) {
    EXPECT_TRUE(store_.allRecords().empty());
    EXPECT_TRUE(store_.activeRecords(now_).empty());
    EXPECT_EQ(store_.fetch(recordID(1), now_), std::nullopt);
    const std::vector<std::uint8_t> digest{1};
    // fetch reports an absent record as nullopt, but consume, update and revoke need one to work
    // on and throw `missing`.
    EXPECT_EQ(storeErrorOf([&] { store_.consume(recordID(1), digest, now_); }),
              AuthorityStoreError(Case::missing));
    EXPECT_EQ(storeErrorOf([&] { store_.update(recordID(1), digest, now_, [](auto& r) { return r; }); }),
              AuthorityStoreError(Case::missing));
    EXPECT_EQ(storeErrorOf([&] { store_.revoke(recordID(1), now_); }), AuthorityStoreError(Case::missing));
    store_.remove(recordID(1), Type::agentJITGrant);
    store_.prune(Type::agentJITGrant, now_);
    store_.upsertAll({});
    // Removing, pruning and upserting nothing must not create an empty envelope: the blob stays
    // without bytes.
    EXPECT_EQ(blob_->writes, 0);
    EXPECT_FALSE(blob_->bytes);
}

TEST_F(AuthorityStoreTest, IdentifiersAreUniqueAcrossTypesAndUpsertReplacesInPlace) {
    store_.insert(authorityRecord(1));
    store_.insert(authorityRecord(2));
    EXPECT_EQ(storeErrorOf([&] { store_.insert(authorityRecord(1, Type::terminalPairing)); }),
              AuthorityStoreError(Case::duplicate));

    // insert refuses identifier 1 even for another type, while upsert takes the record's place at
    // the same index. The order stays 1, 2 and only the type changes.
    store_.upsert(authorityRecord(1, Type::terminalPairing));
    const auto records = store_.allRecords();
    ASSERT_EQ(idsOf(records), (std::vector{recordID(1), recordID(2)}));
    EXPECT_EQ(records[0].type, Type::terminalPairing);

    // Two records with one new id in one call: the second, where the first
    // was appended.
    AuthorityRecord first = authorityRecord(3);
    AuthorityRecord second = authorityRecord(3, Type::executionLease);
    const AuthorityRecord batch[] = {first, authorityRecord(4), second};
    store_.upsertAll(batch);
    EXPECT_EQ(ids(), (std::vector{recordID(1), recordID(2), recordID(3), recordID(4)}));
    EXPECT_EQ(store_.allRecords()[2].type, Type::executionLease);

    const int writes = blob_->writes;
    AuthorityRecord broken = authorityRecord(7);
    broken.maximumUses = 0;
    // A batch is stored completely or not at all. The third record is malformed, so the valid 5
    // and 6 are not stored either and the count stays at four.
    const AuthorityRecord withBroken[] = {authorityRecord(5), authorityRecord(6), broken};
    EXPECT_EQ(storeErrorOf([&] { store_.upsertAll(withBroken); }), AuthorityStoreError(Case::corruptRecord));
    EXPECT_EQ(storeErrorOf([&] { store_.insert(broken); }), AuthorityStoreError(Case::corruptRecord));
    EXPECT_EQ(blob_->writes, writes);
    EXPECT_EQ(ids().size(), 4U);
}

TEST_F(AuthorityStoreTest, ConsumeCountsUsesOnlyForTheRightDigest) {
    AuthorityRecord once = authorityRecord(1);
    once.maximumUses = 1;
    store_.insert(once);
    // The digest is checked before a use is counted. A caller with the wrong one leaves the count
    // at 0 and does not spend the only use.
    const std::vector<std::uint8_t> wrong{0xB1, 9};
    EXPECT_EQ(storeErrorOf([&] { store_.consume(recordID(1), wrong, now_); }),
              AuthorityStoreError(Case::bindingMismatch));
    EXPECT_EQ(store_.allRecords()[0].consumedUses, 0);

    // The returned record already includes this use, 1 of 1. The used-up record stays in the
    // store, which is why later calls answer `consumed` and not `missing`.
    EXPECT_EQ(store_.consume(recordID(1), once.bindingDigest, now_).consumedUses, 1);
    EXPECT_EQ(storeErrorOf([&] { store_.consume(recordID(1), once.bindingDigest, now_); }),
              AuthorityStoreError(Case::consumed));
    EXPECT_EQ(storeErrorOf([&] { store_.fetch(recordID(1), now_); }), AuthorityStoreError(Case::consumed));
}

TEST_F(AuthorityStoreTest, UpdateMayExtendALiveRecordButNotRewriteItsIdentity) {
    const AuthorityRecord stored = authorityRecord(1);
    store_.insert(stored);
    const struct {
        std::string name;
        std::function<void(AuthorityRecord&)> change;
    } refused[] = {
        {"lower consumed", [](AuthorityRecord& r) { r.consumedUses = -1; }},
        {"other creation", [](AuthorityRecord& r) { r.createdAt += 1s; }},
        {"revoked", [](AuthorityRecord& r) { r.revokedAt = issueTime; }},
        {"other type", [](AuthorityRecord& r) { r.type = Type::terminalPairing; }},
        {"other id", [](AuthorityRecord& r) { r.id = recordID(9); }},
        {"other digest", [](AuthorityRecord& r) { r.bindingDigest = {1}; }},
        {"not well-formed", [](AuthorityRecord& r) { r.maximumUses = 0; }},
    };
    for (const auto& c : refused) {
        const int writes = blob_->writes;
        // The transform may return any record at all, so the store has to compare the result with
        // what it holds. Each of these results is refused before anything is written.
        EXPECT_EQ(storeErrorOf([&] {
                      store_.update(recordID(1), stored.bindingDigest, now_, [&](AuthorityRecord record) {
                          c.change(record);
                          return record;
                      });
                  }),
                  AuthorityStoreError(Case::corruptRecord))
            << c.name;
        EXPECT_EQ(blob_->writes, writes) << c.name;
    }
    // Expiry, payload and a higher use count may change. The record returned is the one stored, so
    // it can be compared directly with the listing.
    const auto extended = store_.update(recordID(1), stored.bindingDigest, now_, [](AuthorityRecord record) {
        record.expiresAt += 24h;
        record.payload = std::vector<std::uint8_t>{'x'};
        record.consumedUses = 2;
        return record;
    });
    EXPECT_EQ(store_.allRecords(), std::vector{extended});
    EXPECT_EQ(extended.expiresAt, stored.expiresAt + 24h);

    // A transform's own failure passes through.
    EXPECT_THROW(
        store_.update(recordID(1), stored.bindingDigest, now_,
                      [](const AuthorityRecord&) -> AuthorityRecord { throw std::logic_error("no"); }),
        std::logic_error);
}

TEST_F(AuthorityStoreTest, RevokeKeepsTheFirstTimeAndFetchReportsIt) {
    AuthorityRecord expired = authorityRecord(1);
    // Expired nine minutes before now_. Revoking still works on it, and fetch then answers
    // `revoked`, because revocation is checked before expiry.
    expired.expiresAt = issueTime + 1min;
    store_.insert(expired);
    const auto revoked = store_.revoke(recordID(1), now_);
    ASSERT_TRUE(revoked);
    EXPECT_EQ(revoked->revokedAt, now_);
    // A second revocation changes nothing and says so with nullopt; the time of the first one
    // stays on record an hour later.
    EXPECT_EQ(store_.revoke(recordID(1), now_ + 1h), std::nullopt);
    EXPECT_EQ(store_.allRecords()[0].revokedAt, now_);
    EXPECT_EQ(storeErrorOf([&] { store_.fetch(recordID(1), now_); }), AuthorityStoreError(Case::revoked));
}

TEST_F(AuthorityStoreTest, PruneRemovesOnlyExpiredRecordsOfTheTypeAndListingsShowWhatIsLive) {
    AuthorityRecord expiring = authorityRecord(1);
    // Expiry falls exactly on now_, so the record is live one second earlier and counts as expired
    // at now_ itself.
    expiring.expiresAt = now_;
    AuthorityRecord revoked = authorityRecord(2);
    revoked.revokedAt = issueTime;
    AuthorityRecord usedUp = authorityRecord(3);
    usedUp.consumedUses = usedUp.maximumUses;
    AuthorityRecord otherType = authorityRecord(4, Type::terminalPairing);
    otherType.expiresAt = now_;
    const AuthorityRecord all[] = {expiring, revoked, usedUp, otherType, authorityRecord(5)};
    store_.upsertAll(all);

    // One second before now_ the records 1 and 4 have not expired yet. Record 2 is revoked and 3
    // is used up, so the listing leaves them out.
    EXPECT_EQ(idsOf(store_.activeRecords(now_ - 1s)), (std::vector{recordID(1), recordID(4), recordID(5)}));
    // Pruning goes by type and expiry alone. The revoked 2 and the used-up 3 stay because they
    // have not expired, and 4 has expired but is of another type.
    store_.prune(Type::agentJITGrant, now_);
    EXPECT_EQ(ids(), (std::vector{recordID(2), recordID(3), recordID(4), recordID(5)}));
    // With nothing left to prune, the second call must not write the envelope again.
    const int writes = blob_->writes;
    store_.prune(Type::agentJITGrant, now_);
    EXPECT_EQ(blob_->writes, writes);
    // Identifier and type must both match. A wrong type is no error, it just removes nothing.
    store_.remove(recordID(4), Type::agentJITGrant);
    EXPECT_EQ(ids().size(), 4U);
    store_.remove(recordID(4), Type::terminalPairing);
    EXPECT_EQ(ids(), (std::vector{recordID(2), recordID(3), recordID(5)}));
}

TEST_F(AuthorityStoreTest, ADamagedOrNewerEnvelopeFailsEveryOperation) {
    // Stored beside a good record in the last case: one malformed record makes the whole envelope
    // unreadable, and the good one is not handed out either.
    AuthorityRecord broken = authorityRecord(2);
    broken.bindingDigest.clear();
    const struct {
        std::string name;
        std::string bytes;
        AuthorityStoreError expected;
    } cases[] = {
        {"version 2", platform::json::canonicalJson(AuthorityEnvelope{2, {authorityRecord(1)}}.toJson()),
         AuthorityStoreError::incompatibleVersion(2)},
        {"not JSON", "{", AuthorityStoreError(Case::corruptRecord)},
        {"record not well-formed",
         platform::json::canonicalJson(AuthorityEnvelope{1, {authorityRecord(1), broken}}.toJson()),
         AuthorityStoreError(Case::corruptRecord)},
    };
    for (const auto& c : cases) {
        blob_->bytes = c.bytes;
        // Reading and changing operations are both tried, since each has to check the envelope
        // before it does anything else.
        const std::vector<std::function<void()>> operations = {
            [&] { store_.allRecords(); },
            [&] { store_.activeRecords(now_); },
            [&] { store_.fetch(recordID(1), now_); },
            [&] { store_.insert(authorityRecord(3)); },
            [&] { store_.prune(Type::agentJITGrant, now_ + 24h); },
            [&] { store_.revoke(recordID(1), now_); },
        };
        for (const auto& operation : operations) {
            EXPECT_EQ(storeErrorOf(operation), c.expected) << c.name;
        }
        // The bytes must be untouched, as a write at this point would replace an envelope that a
        // newer program can still read.
        EXPECT_EQ(blob_->bytes, c.bytes) << c.name;
    }
}

TEST_F(AuthorityStoreTest, TheEnvelopeIsWrittenCanonically) {
    AuthorityRecord record = authorityRecord(1);
    record.displayMetadata = {{"path", "a/b"}};
    store_.insert(record);
    const std::string& bytes = *blob_->bytes;
    // The canonical form has no white space between tokens, writes a slash as `\/` and sorts its
    // keys, which puts `records` before `version` and `bindingDigest` before `type`.
    EXPECT_EQ(bytes.find(' '), std::string::npos);
    EXPECT_NE(bytes.find(R"("path":"a\/b")"), std::string::npos);
    EXPECT_LT(bytes.find("\"records\""), bytes.find("\"version\":1"));
    EXPECT_LT(bytes.find("\"bindingDigest\""), bytes.find("\"type\""));
}

TEST_F(AuthorityStoreTest, PurgeLeavesOnlyNonSSHRecords) {
    // Records 2 and 4 have the two SSH types, a grant and a pending request. Both must go, and the
    // others keep their order.
    const AuthorityRecord all[] = {
        authorityRecord(1, Type::agentJITGrant),        authorityRecord(2, Type::sshJITGrant),
        authorityRecord(3, Type::automationCredential), authorityRecord(4, Type::sshJITPendingRequest),
        authorityRecord(5, Type::executionLease),       authorityRecord(6, Type::terminalPairing),
    };
    store_.upsertAll(all);
    purgeSSHJITRecordsFromAuthorityStore(store_);
    EXPECT_EQ(ids(), (std::vector{recordID(1), recordID(3), recordID(5), recordID(6)}));
}

// The real keychain item and lock file.
class KeychainAuthorityStoreTest : public ::testing::Test {
protected:
    // Declared before store_, which is built on this keychain.
    ProcessKeychain process_;
    std::unique_ptr<KeychainAuthorityStore> store_ =
        KeychainAuthorityStore::makeDefault(process_.keychain, lockFolder());
};

TEST_F(KeychainAuthorityStoreTest, StoresShareTheKeychainItemAndKeepTheirLockPrivate) {
    store_->insert(authorityRecord(1));
    // A second store object finds the first one's record, because the records live in the keychain
    // item and not in the object.
    const auto other = KeychainAuthorityStore::makeDefault(process_.keychain, lockFolder());
    EXPECT_EQ(other->allRecords(), std::vector{authorityRecord(1)});

    // The SSH store has an item and a lock file of its own, so the record inserted above does not
    // appear in it.
    const auto ssh = KeychainAuthorityStore::makeSSHJIT(process_.keychain, lockFolder());
    EXPECT_TRUE(ssh->allRecords().empty());
    EXPECT_EQ(ssh->interprocessLockFile(), lockFolder() / "ssh-jit-authority-store.lock");

    // Owner-only permissions keep other users from opening the lock file and so from holding the
    // lock and stalling the store.
    EXPECT_EQ(platform::files::permissions(lockFolder()), 0700U);
    EXPECT_EQ(platform::files::permissions(lockFolder() / "authority-store.lock"), 0600U);
    auto blob = mainBlob(process_.keychain);
    ASSERT_TRUE(blob.read());
    EXPECT_EQ(AuthorityEnvelope::fromJson(platform::json::parse(blob.read()->view())).records.size(), 1U);
}

// The main store's keychain item, counting the reads of its bytes and of
// its version.
class CountedReads final : public AuthorityBlobStoring {
public:
    // The store takes ownership of this object, so the counters are shared pointers: the test
    // keeps its own hold on them and can read the counts afterwards.
    CountedReads(platform::Keychain& keychain, std::shared_ptr<int> reads,
                 std::shared_ptr<int> versions = std::make_shared<int>(0))
        : item_(mainBlob(keychain)), reads_(std::move(reads)), versions_(std::move(versions)) {}

    std::optional<platform::SecretBytes> read() override {
        ++*reads_;
        return item_.read();
    }
    void write(std::span<const std::uint8_t> bytes) override { item_.write(bytes); }
    std::optional<platform::KeychainItemVersion> version() override {
        ++*versions_;
        return item_.version();
    }
    // Passed on uncounted; the test below measures only reads of the bytes and of the version.
    std::optional<platform::KeychainChangeStamp> changeStamp() override { return item_.changeStamp(); }

private:
    SecurityAuthorityBlobStore item_;
    std::shared_ptr<int> reads_;
    std::shared_ptr<int> versions_;
};

TEST_F(KeychainAuthorityStoreTest, AStoreReadsTheItemAgainOnlyOnceItHasChanged) {
    const auto reads = std::make_shared<int>(0);
    const auto versions = std::make_shared<int>(0);
    // The counting blob sits in front of the main item, so whatever another store writes to that
    // item is what this store has to notice.
    KeychainAuthorityStore store(std::make_unique<CountedReads>(process_.keychain, reads, versions),
                                 lockFolder() / KeychainAuthorityStore::defaultLockFileName);
    // The insert leaves the store knowing the envelope it has just written, which is why the first
    // case expects no read at all.
    store.insert(authorityRecord(1));
    AuthorityRecord used = authorityRecord(1);
    used.consumedUses = 1;
    const auto now = issueTime + 10min;
    // The cases run in order on one item, and each starts from what the one before left. The
    // record consumed in the second case, for example, is still listed in the third.
    const struct {
        std::string name;
        std::function<void()> change;
        std::vector<AuthorityRecord> seen;
        // By the two listings after the change.
        int reads;
        // By a third listing: once a listing has found the version it
        // remembers, the next asks for none while nothing is committed.
        int laterVersionReads = 0;
    } cases[] = {
        {"nothing", [] {}, {authorityRecord(1)}, 0},
        {"its own write", [&] { store.consume(recordID(1), used.bindingDigest, now); }, {used}, 0},
        {"another process's write",
         [] {
             // The child writes through a keychain and a store of its own, so this process can
             // learn of the change only from the item. Waiting for its exit status makes sure the
             // write is done before the listings start.
             EXPECT_EQ(exitStatusOf(forkRunning([] {
                           ProcessKeychain other;
                           KeychainAuthorityStore::makeDefault(other.keychain, lockFolder())
                               ->insert(authorityRecord(2));
                           return 0;
                       })),
                       0);
         },
         {used, authorityRecord(2)},
         1},
        {"bytes written past the store",
         [&] {
             // Goes to the item directly, without a store or its lock. The change has to be
             // noticed from the item itself, not from any notice between stores.
             mainBlob(process_.keychain)
                 .write(platform::crypto::bytesOf(
                     platform::json::canonicalJson(AuthorityEnvelope{1, {authorityRecord(3)}}.toJson())));
         },
         {authorityRecord(3)},
         1},
        // Nothing stored has no version to hold on to.
        {"the item deleted",
         [&] { process_.keychain.remove(mainBlob(process_.keychain).baseQuery()); },
         {},
         2,
         1},
    };
    for (const auto& c : cases) {
        c.change();
        // Taken after the change, so that reads made by the change itself are not counted. Two
        // listings with an expected count of 1 mean that the first reads the item and the second
        // reuses the result.
        const int before = *reads;
        EXPECT_EQ(store.allRecords(), c.seen) << c.name;
        EXPECT_EQ(store.allRecords(), c.seen) << c.name;
        EXPECT_EQ(*reads - before, c.reads) << c.name;
        const int versionsBefore = *versions;
        EXPECT_EQ(store.allRecords(), c.seen) << c.name;
        EXPECT_EQ(*versions - versionsBefore, c.laterVersionReads) << c.name;
    }
}

TEST_F(KeychainAuthorityStoreTest, EveryWriteIsTheCanonicalEnvelopeOfWhatIsStored) {
    AuthorityRecord path = authorityRecord(4, AuthorityRecordType::terminalPairing);
    // Slash, quotes and newline need escaping in the canonical form, so each later write has to
    // reproduce the escapes exactly.
    path.displayMetadata = {{"path", "a/b"}, {"note", "\"quoted\"\n"}};
    // Stored to the whole second only.
    const auto now = issueTime + 10min + 250ms;
    // The steps build on one another and store_ lives through all of them, so what it remembers
    // from one step is the starting point of the next.
    const std::vector<std::function<void()>> changes = {
        [&] {
            store_->upsertAll(std::vector{authorityRecord(1), authorityRecord(2), authorityRecord(3)});
        },
        [&] { store_->consume(recordID(2), authorityRecord(2).bindingDigest, now); },
        [&] { store_->insert(path); },
        [&] { store_->revoke(recordID(1), now); },
        [&] { store_->remove(recordID(3), AuthorityRecordType::agentJITGrant); },
        // Written by another store, then changed here.
        [&] {
            KeychainAuthorityStore::makeDefault(process_.keychain, lockFolder())->insert(authorityRecord(5));
            // What store_ remembers is out of date here. It has to take in the other store's write
            // first, or it would find no record 5 to update.
            store_->update(recordID(5), authorityRecord(5).bindingDigest, now, [](AuthorityRecord record) {
                record.expiresAt += 1h;
                return record;
            });
        },
        [&] { store_->prune(AuthorityRecordType::agentJITGrant, issueTime + 90min); },
    };
    std::size_t step = 0;
    for (const auto& change : changes) {
        change();
        const auto stored = mainBlob(process_.keychain).read();
        ASSERT_TRUE(stored) << "step " << step;
        // A fresh store remembers nothing and has to read the item. Its records, encoded once
        // more, must give the stored bytes exactly, and the long-lived store_ must list the same
        // records.
        const auto records =
            KeychainAuthorityStore::makeDefault(process_.keychain, lockFolder())->allRecords();
        EXPECT_EQ(stored->view(), platform::json::canonicalJson(AuthorityEnvelope{1, records}.toJson()))
            << "step " << step;
        EXPECT_EQ(store_->allRecords(), records) << "step " << step;
        ++step;
    }
    // At 90 minutes the pruning has removed 1 and 2 as expired, while 3 was removed by hand.
    // Record 5 outlives it through its added hour, and 4 because it is of another type.
    AuthorityRecord later = authorityRecord(5);
    later.expiresAt += 1h;
    EXPECT_EQ(store_->allRecords(), (std::vector{path, later}));
}

TEST_F(KeychainAuthorityStoreTest, AKeychainFailureIsAStorageFailureWithItsStatus) {
    // The item exists in a group this process lacks: the keychain refuses.
    platform::Keychain unentitled(
        std::make_shared<platform::EmbeddedKeychainBackend>(platform::paths::applicationSupportDirectory()),
        process_.clock, {});
    // The same keychain location as the fixture's, but with an empty list of access groups. The
    // refusal has to reach the caller with its status, so that it is not mistaken for an empty
    // store.
    const auto store = KeychainAuthorityStore::makeDefault(unentitled, lockFolder());
    EXPECT_EQ(storeErrorOf([&] { store->allRecords(); }),
              AuthorityStoreError::storageFailure(platform::errSecMissingEntitlement));
}

TEST_F(KeychainAuthorityStoreTest, ALockFileThatIsASymbolicLinkIsRefused) {
    // Created by hand, so that the link is in place before the store first opens its lock file.
    std::filesystem::create_directories(lockFolder());
    // The target does not exist, so an open that followed the link could create a file there.
    // ELOOP is what open reports when it is told not to follow a symbolic link and meets one.
    std::filesystem::create_symlink(lockFolder() / "elsewhere", lockFolder() / "authority-store.lock");
    EXPECT_EQ(storeErrorOf([&] { store_->allRecords(); }), AuthorityStoreError::storageFailure(ELOOP));
}

TEST_F(KeychainAuthorityStoreTest, AnotherProcessHoldingTheLockMakesOperationsWaitThenGiveUp) {
    std::filesystem::create_directories(lockFolder());
    const auto lockFile = lockFolder() / "authority-store.lock";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // Forks a child that takes the lock, reports through the pipe and keeps the lock for `hold`.
    // It sends `l` once it has the lock and `e` if it could not get it.
    auto holdFor = [&](std::chrono::milliseconds hold) {
        return forkRunning([&, hold] {
            std::error_code error;
            auto lock = platform::FileLock::acquire(lockFile, platform::FileLock::Mode::exclusive, error);
            const char byte = error ? 'e' : 'l';
            if (::write(ready[1], &byte, 1) != 1) {
                return 1;
            }
            std::this_thread::sleep_for(hold);
            return 0;
        });
    };
    // Blocks until the child has reported. Without this, the store could reach the lock first and
    // the timings below would measure nothing.
    auto waitUntilHeld = [&] {
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ASSERT_EQ(byte, 'l');
    };

    // Released within the timeout: the operation waits and succeeds.
    const pid_t brief = holdFor(500ms);
    waitUntilHeld();
    auto started = std::chrono::steady_clock::now();
    store_->insert(authorityRecord(1));
    // Less than the 500 ms of the hold, because the child's sleep may begin before the clock here
    // is started. That leaves 200 ms for delays in scheduling.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    EXPECT_EQ(exitStatusOf(brief), 0);

    // Held past it: the operation fails after the timeout with nothing
    // written.
    const pid_t holder = holdFor(KeychainAuthorityStore::lockTimeout + 2s);
    waitUntilHeld();
    // A listing of what the store last saw, unchanged since, has nothing to
    // wait for.
    started = std::chrono::steady_clock::now();
    EXPECT_EQ(store_->allRecords(), std::vector{authorityRecord(1)});
    EXPECT_EQ(*store_->sharedRecords(), std::vector{authorityRecord(1)});
    // A listing that queued for the lock would need the whole timeout, so half of it tells the two
    // apart and still leaves room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, KeychainAuthorityStore::lockTimeout / 2);
    started = std::chrono::steady_clock::now();
    // A change has to take the lock, unlike the listings just made. Giving up is reported as a
    // storage failure that carries EWOULDBLOCK.
    EXPECT_EQ(storeErrorOf([&] { store_->insert(authorityRecord(2)); }),
              AuthorityStoreError::storageFailure(EWOULDBLOCK));
    const auto waited = std::chrono::steady_clock::now() - started;
    // Bounded on both sides: the store must not give up early, and must not run on until the
    // holder lets go, two seconds past the timeout.
    EXPECT_GE(waited, KeychainAuthorityStore::lockTimeout);
    EXPECT_LT(waited, KeychainAuthorityStore::lockTimeout + 1500ms);
    ::kill(holder, SIGKILL);
    // Called only to wait for the child. It was killed, so its status says nothing, and its lock
    // ended with it.
    exitStatusOf(holder);
    // The lock is free again, yet record 2 is not there: the insert that timed out left nothing
    // behind to be carried out later.
    EXPECT_EQ(store_->allRecords(), std::vector{authorityRecord(1)});
    ::close(ready[0]);
    ::close(ready[1]);
}

} // namespace
} // namespace quorvel
