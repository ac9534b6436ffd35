/*
 * Runs an account repository against a test keychain and checks what ends up in memory and in
 * storage. Two stacks share one keychain: repository_ is the one under test, while other_ stands
 * for a second process that prepares state or rereads what was written. Secrets are separate
 * keychain items from the account list, so many checks look for a secret directly to catch one
 * left without a record, or a record left without its secret. Some tests inject keychain faults or
 * block the legacy move to see that a refused or failed change leaves the stored state as it was.
 */
#include "KeysteadData/Accounts/AccountRepository.hpp"
#include "KeysteadData/Keychain/KeychainError.hpp"

#include "Platform/Files/Json.hpp"

#include "AccountTestSupport.hpp"

#include "TestSupport/Vault/KeychainTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>

namespace quorvel {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using platform::Date;
using platform::KeychainPartition;
using platform::Uuid;

// Builds a repeatable ID: byte 6 carries the UUID version 4 marker and the last byte carries n.
// The cast keeps eight bits, so 256 would give the same ID as 0.
Uuid repositoryAccountID(int n) {
    Uuid id;
    id.bytes[6] = 0x40;
    id.bytes[15] = static_cast<std::uint8_t>(n);
    return id;
}

// Copies the characters without a terminating zero, so "secret-1" gives eight bytes.
std::vector<std::uint8_t> bytesOfText(std::string_view text) {
    return {text.begin(), text.end()};
}

class AccountRepositoryTest : public KeychainFixture {
protected:
    // The secret is derived from n, so a test can name the expected bytes later: account 2 holds
    // "secret-2". Unless given, the last use is one hour before the test clock, which puts it
    // behind a deletion made now.
    Account account(int n, std::string issuer, std::string label = "me",
                    std::optional<std::string> folder = std::nullopt,
                    std::optional<Date> lastUsed = std::nullopt) {
        return Account(repositoryAccountID(n), std::move(issuer), std::move(label), std::move(folder),
                       platform::SecretBytes(bytesOfText("secret-" + std::to_string(n))), OTPAlgorithm::sha1,
                       6, OTPType::totp, 30, 0, clock_.now() - 24h, lastUsed.value_or(clock_.now() - 1h),
                       false, true, false, std::nullopt, std::nullopt, false);
    }

    // Keeps the repository's order, so comparing the result checks the position of each record as
    // well as its presence.
    std::vector<std::string> issuers(const AccountRepository& repository) const {
        std::vector<std::string> out;
        for (const auto& record : repository.accounts()) {
            out.push_back(record.issuer);
        }
        return out;
    }

    // Looks the item up in the keychain directly, under the upper case ID, and so also finds a
    // secret that no listed account refers to.
    bool hasSecret(int n) {
        return stored(KeychainPartition::dataProtection, KeychainStore::kService,
                      repositoryAccountID(n).uppercaseString())
            .has_value();
    }

    // Another process's repository over the same keychain.
    AccountStack other_{keychain_, reconciler_, clock_};
    // Must be declared before repository_, which is bound to a member of this stack.
    AccountStack stack_{keychain_, reconciler_, clock_};
    AccountRepository& repository_ = stack_.repository;
};

// Loading has to repair what an interrupted deletion left: account 1 still has a record, a secret
// and a tombstone, while 3 has just a secret and a tombstone.
TEST_F(AccountRepositoryTest, LoadPrunesSecretsTombstonesLeaveBehindAndFilesMissingFolders) {
    other_.repository.addAccount(account(1, "Deleted elsewhere"));
    other_.repository.addAccount(account(2, "Kept", "me", " Travel "));
    other_.keychainStore.saveSecret(bytesOfText("orphan"), repositoryAccountID(3));
    // Another process deleted account 1 and a never listed 3 but died before
    // removing their secrets and the folder list went missing.
    other_.metadata.recordDeletionTombstones(
        {{repositoryAccountID(1), clock_.now()}, {repositoryAccountID(3), clock_.now()}});
    // Empties the stored folder list while account 2 still names " Travel ", so the folder
    // expected below can come only from the record, trimmed.
    other_.metadata.saveFolders({});

    repository_.load();

    EXPECT_TRUE(repository_.hasLoadedState());
    EXPECT_EQ(issuers(repository_), std::vector<std::string>{"Kept"});
    EXPECT_FALSE(hasSecret(1));
    EXPECT_FALSE(hasSecret(3));
    EXPECT_TRUE(hasSecret(2));
    EXPECT_EQ(repository_.folders(), std::vector<std::string>{"Travel"});
    // Reads the stored list, since the repaired folders must be written back and not merely held
    // in memory.
    EXPECT_EQ(stack_.metadata.loadFolders(), std::vector<std::string>{"Travel"});
}

// Sets up the same orphan secret and missing folder as a normal load would repair, then shows that
// a due move holds back both repairs and all the listed changes.
TEST_F(AccountRepositoryTest, PendingLegacyMoveLoadsWithoutWritingAndRefusesMutations) {
    setReconciliation(Reconciliation::due);
    // This stack was given no move, so it can still write while reconciliation is due.
    repository_.addAccount(account(1, "Listed", "me", "Work"));
    stack_.keychainStore.saveSecret(bytesOfText("orphan"), repositoryAccountID(3));
    stack_.metadata.recordDeletionTombstones({{repositoryAccountID(3), clock_.now()}});
    stack_.metadata.saveFolders({});

    // The move cannot run: its lock folder cannot be made.
    const auto blocked = platform::paths::temporaryDirectory() / "blocked";
    // A regular file now occupies the path where the lock's parent folder would have to be. The
    // temporary stream closes at the end of the statement, so the file exists before the move is
    // tried.
    std::ofstream(blocked) << "a file";
    const LegacyICloudSyncReconciler blockedState(defaults_, LegacyICloudSyncReconciler::StoreRole::other,
                                                  blocked / "legacy-icloud-reconcile.lock", false);
    MoveStack move(keychain_, defaults_, blockedState, clock_);
    // Passing the move is what makes this repository refuse changes; the reconciler alone does
    // not, as repository_ and other_ show.
    AccountStack guarded(keychain_, blockedState, clock_, &move.move);

    guarded.repository.load();
    EXPECT_TRUE(guarded.repository.hasLoadedState());
    EXPECT_EQ(issuers(guarded.repository), std::vector<std::string>{"Listed"});
    EXPECT_TRUE(hasSecret(3)) << "a secret was deleted while the move was due";
    EXPECT_TRUE(guarded.repository.folders().empty());
    EXPECT_TRUE(stack_.metadata.loadFolders().empty()) << "folders were written while the move was due";

    // Covers single, batch and list-wide changes, and also refresh, which is refused although load
    // succeeds. The empty saveMetadata would wipe the list if it got through.
    const std::function<void()> mutations[] = {
        [&] { guarded.repository.addAccount(account(2, "New")); },
        [&] { guarded.repository.updateAccount(account(1, "Changed")); },
        [&] { guarded.repository.deleteAccount(repositoryAccountID(1)); },
        [&] { guarded.repository.deleteAllAccounts(); },
        [&] { guarded.repository.saveFolders({"Work"}); },
        [&] { guarded.repository.saveMetadata({}); },
        [&] { guarded.repository.refresh(); },
    };
    for (const auto& mutate : mutations) {
        EXPECT_THROW(mutate(), LegacyICloudSyncReconciliationError);
    }
    // A repository that has not loaded before reads the keychain here, proving that none of the
    // refused calls changed the list. The refused add must not have stored its secret first
    // either.
    other_.repository.load();
    EXPECT_EQ(issuers(other_.repository), std::vector<std::string>{"Listed"});
    EXPECT_FALSE(hasSecret(2));

    // A repository over another keychain store runs no guard.
    other_.repository.addAccount(account(2, "Unguarded"));
    EXPECT_TRUE(hasSecret(2));
}

// A tombstone must be later than the account's last use to win over the record, and a re-added
// account must in turn be later than its tombstone. One second is the step used in both
// directions.
TEST_F(AccountRepositoryTest, DeletionTombstonesLieAfterTheLastUseAndReAddingMovesPastThem) {
    const Date now = clock_.now();
    repository_.addAccount(account(1, "Past"));
    repository_.addAccount(account(2, "Future", "me", std::nullopt, now + 24h));

    repository_.deleteAccount(repositoryAccountID(1), now);
    repository_.deleteAccount(repositoryAccountID(2), now);
    // Account 9 was never added, yet deleting it still has to record a tombstone.
    repository_.deleteAccount(repositoryAccountID(9), now);

    EXPECT_TRUE(repository_.accounts().empty());
    EXPECT_FALSE(hasSecret(1));
    EXPECT_FALSE(hasSecret(2));
    const auto tombstones = stack_.metadata.loadDeletionTombstones();
    const auto deletedAt = [&](int n) {
        return std::ranges::find(tombstones, repositoryAccountID(n), &AccountDeletionTombstone::id)
            ->deletedAt;
    };
    EXPECT_EQ(deletedAt(1), now);
    // Account 2 was last used at now + 24h, later than the requested deletion time, so its
    // tombstone moves to one second after that use. Account 1 was used an hour ago and keeps the
    // plain deletion time.
    EXPECT_EQ(deletedAt(2), now + 24h + 1s);
    EXPECT_EQ(deletedAt(9), now);

    // Re-adding the deleted account with its old last use.
    repository_.addAccount(account(1, "Past"));
    ASSERT_EQ(repository_.accounts().size(), 1u);
    // The account comes back with a last use of now - 1h, older than its tombstone at now. The
    // repository raises it to now + 1s; otherwise the next load would treat the account as deleted
    // and prune its secret.
    EXPECT_EQ(repository_.accounts()[0].lastUsed, now + 1s);
    other_.repository.load();
    EXPECT_EQ(issuers(other_.repository), std::vector<std::string>{"Past"});
    EXPECT_TRUE(hasSecret(1));
}

TEST_F(AccountRepositoryTest, UpdatesReplaceInPlaceAndBatchesWriteOnce) {
    {
        // Needs a stack that has not loaded yet, because hasLoadedState is the evidence that an
        // empty batch returns before reading anything.
        AccountStack fresh(keychain_, reconciler_, clock_);
        fresh.repository.addAccounts({});
        EXPECT_FALSE(fresh.repository.hasLoadedState()) << "an empty batch refreshed";
    }
    repository_.addAccounts({account(1, "One", "me", "Work"), account(2, "Two", "me", "Home")});
    EXPECT_EQ(issuers(repository_), (std::vector<std::string>{"One", "Two"}));
    EXPECT_EQ(repository_.folders(), (std::vector<std::string>{"Home", "Work"}));

    // updateMetadata ignores an ID that is not listed, since it has no secret to go with the
    // record. updateAccount differs: below, it adds the unlisted account 3 at the end.
    auto unlisted = AccountMetadata::make(account(7, "Nobody"));
    EXPECT_NO_THROW(repository_.updateMetadata(unlisted));
    EXPECT_EQ(issuers(repository_), (std::vector<std::string>{"One", "Two"}));

    auto record = repository_.accounts()[1];
    record.issuer = "Two renamed";
    record.folderPath = "Later";
    repository_.updateMetadata(record);
    EXPECT_EQ(issuers(repository_), (std::vector<std::string>{"One", "Two renamed"}));
    // A metadata update must leave the secret alone, so account 2 still yields the bytes it was
    // added with.
    EXPECT_EQ(repository_.account(repository_.accounts()[1]).secret,
              platform::SecretBytes(bytesOfText("secret-2")));

    auto changed = account(1, "One changed");
    changed.secret = platform::SecretBytes(bytesOfText("new secret"));
    repository_.updateAccount(changed);
    repository_.updateAccount(account(3, "Three"));
    EXPECT_EQ(issuers(repository_), (std::vector<std::string>{"One changed", "Two renamed", "Three"}));
    EXPECT_EQ(repository_.account(repository_.accounts()[0]).secret,
              platform::SecretBytes(bytesOfText("new secret")));

    other_.repository.load();
    EXPECT_EQ(issuers(other_.repository), issuers(repository_));
    // "Later" arrived through the metadata update. "Home" and "Work" remain although no account
    // uses them any more, so a folder outlives its last account.
    EXPECT_EQ(other_.repository.folders(), (std::vector<std::string>{"Home", "Later", "Work"}));
}

// Secret and record are separate items, so an update can fail between them. The old record must
// not end up paired with the new secret, which would produce wrong codes.
TEST_F(AccountRepositoryTest, AnUpdateWhoseRecordCannotBeSavedPutsTheOldSecretBack) {
    repository_.addAccount(account(1, "One"));
    auto changed = account(1, "One changed");
    changed.secret = platform::SecretBytes(bytesOfText("new secret"));
    // The fault is tied to the metadata item, so storing the secret still works and only the
    // record's save fails.
    fault(platform::KeychainOperation::update, platform::errSecIO, std::nullopt, MetadataStore::kMetadataKey,
          1);

    const auto error = keychainErrorOf([&] { repository_.updateAccount(changed); });
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->isUnknown(platform::errSecIO));
    // Checks through the other stack, so the result reflects the keychain and not a list that
    // repository_ may hold.
    other_.repository.load();
    EXPECT_EQ(issuers(other_.repository), std::vector<std::string>{"One"});
    EXPECT_EQ(other_.repository.account(other_.repository.accounts()[0]).secret,
              platform::SecretBytes(bytesOfText("secret-1")))
        << "the old record keeps its own secret";
}

TEST_F(AccountRepositoryTest, AFailedAddLeavesNoSecretBehind) {
    repository_.addAccount(account(1, "Kept"));
    auto unstorable = account(2, "No period JSON can hold");
    // JSON has no form for NaN, so this record fails while being encoded, without any keychain
    // fault.
    unstorable.period = std::numeric_limits<double>::quiet_NaN();

    EXPECT_THROW(repository_.addAccount(unstorable), platform::json::JsonError);
    // Account 3 is valid and comes first, yet its secret must not be stored, because the batch
    // fails as a whole.
    EXPECT_THROW(repository_.addAccounts({account(3, "Fine"), unstorable}), platform::json::JsonError);
    EXPECT_FALSE(hasSecret(2));
    EXPECT_FALSE(hasSecret(3)) << "a batch writes nothing when one record cannot be stored";

    fault(platform::KeychainOperation::update, platform::errSecIO, std::nullopt, MetadataStore::kMetadataKey,
          2);
    EXPECT_TRUE(keychainErrorOf([&] { repository_.addAccount(account(4, "Unsaved")); }));
    // Account 5 is not listed, so this update acts as an add and has to remove its new secret on
    // failure, just as the add before it does.
    EXPECT_TRUE(keychainErrorOf([&] { repository_.updateAccount(account(5, "Unsaved too")); }));
    EXPECT_FALSE(hasSecret(4));
    EXPECT_FALSE(hasSecret(5));

    other_.repository.load();
    EXPECT_EQ(issuers(other_.repository), std::vector<std::string>{"Kept"});
    EXPECT_TRUE(hasSecret(1));
}

// A candidate is compared by issuer and label together, ignoring case, and by secret only if no
// names match.
TEST_F(AccountRepositoryTest, DuplicatesMatchByNamesFirstThenBySecret) {
    repository_.addAccount(account(1, "GitHub", "me"));
    repository_.addAccount(account(2, "Bank", "you"));
    const auto candidate = [&](std::string issuer, std::string label, std::string secret) {
        // The ID 50 belongs to no stored account, so a match cannot come from equal IDs.
        auto result = account(50, std::move(issuer), std::move(label));
        result.secret = platform::SecretBytes(bytesOfText(secret));
        return result;
    };
    // The second case carries account 1's secret but account 2's names and must find account 2.
    // The last shares only its issuer with account 1, which is not enough, and its secret matches
    // nobody.
    const struct {
        Account candidate;
        std::optional<Uuid> match;
    } cases[] = {
        {candidate("github", "ME", "other"), repositoryAccountID(1)},
        {candidate("BANK", "YOU", "secret-1"), repositoryAccountID(2)}, // names win over a secret
        {candidate("Elsewhere", "x", "secret-2"), repositoryAccountID(2)},
        {candidate("GitHub", "someone", "other"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.candidate.issuer);
        const auto found = repository_.findDuplicate(c.candidate);
        EXPECT_EQ(found ? std::optional(found->id()) : std::nullopt, c.match);
    }
    // A secret that cannot be read matches nothing.
    stack_.keychainStore.deleteSecret(repositoryAccountID(2));
    EXPECT_FALSE(repository_.findDuplicate(candidate("Elsewhere", "x", "secret-2")));
}

TEST_F(AccountRepositoryTest, FoldersAreKeptInNormalFormAndWrittenOnlyWhenTheyChange) {
    repository_.load();
    // Each path part is trimmed and empty parts are dropped, so "  Work / Banks //" becomes
    // "Work/Banks".
    repository_.registerFolder("  Work / Banks //");
    EXPECT_EQ(repository_.folders(), std::vector<std::string>{"Work/Banks"});
    const auto written =
        stored(KeychainPartition::dataProtection, KeychainStore::kService, "account_folders");
    ASSERT_TRUE(written);

    // Moves time on so that a needless rewrite would show as a later modification date. The next
    // three calls name a known folder, a path with no parts left and no folder at all.
    clock_.advance(1h);
    repository_.registerFolder("Work/Banks");
    repository_.registerFolder(" / ");
    repository_.registerFolder(std::nullopt);
    EXPECT_EQ(stored(KeychainPartition::dataProtection, KeychainStore::kService, "account_folders")
                  ->attributes.modificationDate,
              written->attributes.modificationDate);

    // " Work " and "Work" become equal after trimming and collapse into one, but "work" stays
    // separate because case counts here.
    repository_.saveFolders({"work", " Work ", "Work"});
    auto folders = repository_.folders();
    // The test does not rely on how the repository orders names that differ only in case; sorting
    // puts the upper case one first.
    std::ranges::sort(folders);
    EXPECT_EQ(folders, (std::vector<std::string>{"Work", "work"}));
    repository_.load();
    EXPECT_EQ(repository_.folders().size(), 2u);

    repository_.addAccount(account(1, "One", "me", "Travel"));
    repository_.deleteAllAccounts();
    EXPECT_TRUE(repository_.accounts().empty());
    EXPECT_TRUE(repository_.folders().empty());
    EXPECT_FALSE(hasSecret(1));
    other_.repository.load();
    EXPECT_TRUE(other_.repository.accounts().empty());
    EXPECT_TRUE(other_.repository.folders().empty());
    // Deleting everything still records a tombstone for the one account that existed, so other
    // processes can tell it was deleted.
    EXPECT_EQ(other_.metadata.loadDeletionTombstones().size(), 1u);
}

// The list a repository keeps through its own changes, without reading it
// again, must be the very list a fresh read gives, dates at the precision
// stored included; a change another process made in between must show up.
TEST_F(AccountRepositoryTest, TheListKeptThroughItsOwnChangesIsTheOneAReadGives) {
    // Finer than the stored seconds can hold.
    const auto fine = [&](int n, std::string issuer) {
        // The extra 123ns is lost when stored. A list kept in memory with the full value would
        // differ from a fresh read, which is the mismatch this test looks for.
        return account(n, std::move(issuer), "me", std::nullopt, clock_.now() - 1h + 123ns);
    };
    // The steps build on each other and their order matters. After the first deletions and the
    // other process's changes, accounts 4 and 5 are left; saving a list drops 4 and renames 5. The
    // tombstone for 5 then lies two hours ahead of the clock, later than its last use, so the kept
    // list must lose it without any explicit delete.
    const std::vector<std::pair<std::string, std::function<void()>>> steps = {
        {"add", [&] { repository_.addAccount(fine(1, "One")); }},
        {"add a batch",
         [&] {
             repository_.addAccounts({fine(2, "Two"), fine(3, "Three"), fine(4, "Four")});
         }},
        {"update a record",
         [&] {
             auto record = repository_.accounts()[1];
             record.label = "renamed";
             record.lastUsed = clock_.now() + 77ns;
             repository_.updateMetadata(record);
         }},
        {"update an account", [&] { repository_.updateAccount(fine(3, "Three changed")); }},
        {"re-add a listed one", [&] { repository_.addAccount(fine(1, "One again")); }},
        {"delete", [&] { repository_.deleteAccount(repositoryAccountID(2)); }},
        {"another process adds", [&] { other_.repository.addAccount(fine(5, "Elsewhere")); }},
        {"update after it", [&] { repository_.updateAccount(fine(4, "Four changed")); }},
        {"another process deletes", [&] { other_.repository.deleteAccount(repositoryAccountID(1)); }},
        {"delete after it", [&] { repository_.deleteAccount(repositoryAccountID(3)); }},
        {"save a list",
         [&] {
             auto records = repository_.accounts();
             records.erase(records.begin());
             records.back().issuer = "Saved";
             repository_.saveMetadata(records);
         }},
        {"tombstones alone",
         [&] { repository_.recordDeletionTombstones({repositoryAccountID(5)}, clock_.now() + 2h); }},
        {"add after them", [&] { repository_.addAccount(fine(6, "Six")); }},
        {"delete all", [&] { repository_.deleteAllAccounts(); }},
        {"add to none", [&] { repository_.addAccount(fine(7, "Seven")); }},
    };
    // Both sides start with a loaded list, so each later change by one leaves the other holding an
    // outdated copy that it must notice.
    repository_.load();
    other_.repository.load();
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        step();
        // Changes nothing, but reads the list first as every change does.
        repository_.updateMetadata(AccountMetadata::make(account(99, "Unlisted")));
        // A new stack has nothing remembered, so its load shows what storage really holds after
        // this step.
        AccountStack reader(keychain_, reconciler_, clock_);
        reader.repository.load();
        EXPECT_EQ(repository_.accounts(), reader.repository.accounts());
    }
}

TEST_F(AccountRepositoryTest, OnlyTheMainThreadMayUseIt) {
    // The stack was built on the test's thread, so calls from this one must be refused. The join
    // ends the thread before the captured fixture is used again.
    std::thread([&] {
        EXPECT_THROW(repository_.load(), std::logic_error);
        EXPECT_THROW(repository_.addAccount(account(1, "One")), std::logic_error);
        EXPECT_THROW(repository_.exportAccountsData(), std::logic_error);
    }).join();
    // The refusal has to come before the add stores its secret.
    EXPECT_FALSE(hasSecret(1));
}

} // namespace
} // namespace quorvel
