/*
 * Runs the keychain store against an emulated keychain with three partitions, synchronizable, data
 * protection and file-based, and checks which copy answers a read and which copies a write or
 * delete leaves behind. Most tests plant items through the fixture, set the reconciliation state,
 * make store calls and then look into the partitions directly, so the store's own reads are not
 * the only witness. Store and reconciler share the set of unresolved keys: a kept save or a delete
 * takes a key out of it, and it decides whether a later read may use the synchronizable copy.
 * Injected faults stand for a keychain that refuses.
 */
#include "KeysteadData/Keychain/KeychainAccessGroups.hpp"
#include "KeysteadData/Keychain/KeychainStore.hpp"
#include "KeysteadData/Vault/VaultKeychainStore.hpp"

#include "TestSupport/Vault/KeychainTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using namespace testing_support;
using platform::errSecDecode;
using platform::errSecInteractionNotAllowed;
using platform::errSecMissingEntitlement;
using platform::KeychainOperation;
using platform::KeychainPartition;
using std::chrono::seconds;

constexpr const char* kStoreService = KeychainStore::kService;

class KeychainStoreTest : public KeychainFixture {
protected:
    // Parsed from lower-case text, while key_ below holds the upper-case form. The dereference
    // relies on the literal being a valid UUID.
    const platform::Uuid accountID_ = *platform::Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    const std::string key_ = accountID_.uppercaseString();
    // Built from the fixture's keychain and reconciler, so changes made through either are seen by
    // the store at its next call.
    KeychainStore store_{keychain_, reconciler_};
};

TEST_F(KeychainStoreTest, SavedSecretReadsBackUnderTheUpperCaseIdentifier) {
    store_.saveSecret(bytes("JBSWY3DP"), accountID_);
    EXPECT_EQ(store_.readSecret(accountID_).view(), "JBSWY3DP");
    // Uses a spelled-out key instead of key_, so a change in how an identifier becomes a keychain
    // key fails here even when save and read still agree with each other.
    EXPECT_EQ(
        storedText(KeychainPartition::dataProtection, kStoreService, "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"),
        "JBSWY3DP");
    store_.deleteSecret(accountID_);
    EXPECT_EQ(keychainErrorOf([&] { store_.readSecret(accountID_); }), KeychainError::itemNotFound());
}

TEST_F(KeychainStoreTest, SynchronizableOnlySecretMovesToALocalCopyWhenSyncWasNeverEnabled) {
    // Sync was never enabled, yet the key is listed as unresolved. That listing is what lets the
    // read fall back to the synchronizable copy.
    setReconciliation(Reconciliation::neverEnabled, {key_});
    plant(KeychainPartition::synchronizable, kStoreService, key_, "legacy");

    EXPECT_EQ(store_.readSecret(accountID_).view(), "legacy");
    EXPECT_EQ(storedText(KeychainPartition::dataProtection, kStoreService, key_), "legacy");
    // The read did three things in one call: it returned the secret, wrote the local copy and took
    // the key off the list.
    EXPECT_FALSE(reconciler_.unresolvedKeys().contains(key_));

    // The local copy is found first now: the synchronizable one is not asked.
    fault(KeychainOperation::copyMatching, errSecInteractionNotAllowed, KeychainPartition::synchronizable);
    EXPECT_EQ(store_.readSecret(accountID_).view(), "legacy");
}

TEST_F(KeychainStoreTest, DueReconciliationPrefersTheNewerCopyAndWritesNothing) {
    struct Case {
        std::string name;
        // Ages count back from now, so the smaller number is the newer copy.
        seconds synchronizableAge;
        std::optional<seconds> localAge;
        std::string expected;
    };
    // With ages 5 and 10 the synchronizable copy is newer and wins; with 10 and 5 the local one
    // does. A tie at 10 and 10 goes to the synchronizable copy.
    const std::vector<Case> cases = {
        {"same date", seconds(10), seconds(10), "synchronizable"},
        {"synchronizable newer", seconds(5), seconds(10), "synchronizable"},
        {"local newer", seconds(10), seconds(5), "local"},
        {"no local copy", seconds(10), std::nullopt, "synchronizable"},
    };
    setReconciliation(Reconciliation::due);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous row planted. Without it the local copy of the third row would
        // still be there for the fourth, which needs none.
        store_.deleteKey(key_);
        plant(KeychainPartition::synchronizable, kStoreService, key_, "synchronizable", c.synchronizableAge);
        if (c.localAge) {
            plant(KeychainPartition::dataProtection, kStoreService, key_, "local", *c.localAge);
        }
        const auto before = stored(KeychainPartition::dataProtection, kStoreService, key_);

        EXPECT_EQ(store_.readSecretRecord(key_).view(), c.expected);
        const auto after = stored(KeychainPartition::dataProtection, kStoreService, key_);
        // Presence is compared first and a mismatch ends the test, because the attributes below
        // are read through after, which must not be empty then.
        ASSERT_EQ(before.has_value(), after.has_value()) << "the read wrote a local copy";
        if (before) {
            // Comparing attributes as well as presence also catches a rewrite with the same bytes,
            // since the modification date is among them.
            EXPECT_EQ(after->attributes, before->attributes);
        }
    }
}

TEST_F(KeychainStoreTest, DoneReconciliationReadsSynchronizableCopiesOfUnresolvedKeysOnly) {
    plant(KeychainPartition::synchronizable, kStoreService, key_, "legacy");
    // The list of unresolved keys is empty here, so the read reports a missing item although the
    // synchronizable copy is still stored.
    setReconciliation(Reconciliation::done);
    EXPECT_EQ(keychainErrorOf([&] { store_.readSecretRecord(key_); }), KeychainError::itemNotFound());

    // Same state and same copy; listing the key is the one difference, and it is enough to make
    // the copy readable.
    setReconciliation(Reconciliation::done, {key_});
    EXPECT_EQ(store_.readSecretRecord(key_).view(), "legacy");
}

TEST_F(KeychainStoreTest, MissingKeyIsNotFoundAndEveryCandidateIsEmpty) {
    EXPECT_EQ(keychainErrorOf([&] { store_.readSecretRecord("account_metadata"); }),
              KeychainError::itemNotFound());
    // Both rows come back even when nothing is stored, told apart by the first field and with no
    // data. Absence is therefore an answer here, while readSecretRecord throws for the same key.
    const std::vector<KeychainDataCandidate> expected = {
        {false, std::nullopt, true, true},
        {true, std::nullopt, true, false},
    };
    EXPECT_EQ(store_.readCandidates("account_metadata"), expected);
}

TEST_F(KeychainStoreTest, WithoutTheEntitlementTheFileBasedKeychainServes) {
    // The empty group list is what leaves this keychain without the entitlement. It runs on the
    // fixture's backend, so storedText below can see what the second store wrote.
    platform::Keychain unentitled(faults_, clock_, {});
    KeychainStore store(unentitled, reconciler_);
    store.save(bytes("[]"), "account_metadata");

    EXPECT_EQ(storedText(KeychainPartition::fileBased, kStoreService, "account_metadata"), "[]");
    EXPECT_EQ(store.readSecretRecord("account_metadata").view(), "[]");
    // The file-based text appears in the first row, the place of the local copy. The second row
    // differs from that of an entitled keychain in its third field, which is false here.
    const std::vector<KeychainDataCandidate> expected = {
        {false, platform::SecretBytes(std::string_view("[]")), true, true},
        {true, std::nullopt, false, false},
    };
    EXPECT_EQ(store.readCandidates("account_metadata"), expected);
}

TEST_F(KeychainStoreTest, KeychainFaultsAreNeverReportedAsAMissingItem) {
    for (const auto status : {errSecInteractionNotAllowed, errSecDecode, platform::errSecIO,
                              platform::errSecAuthFailed, platform::errSecNotAvailable}) {
        SCOPED_TRACE(status);
        // Drops the fault of the previous status, so each round meets its own status alone.
        faults_->clearFaults();
        // Set without a count, so this one fault answers both reads below.
        fault(KeychainOperation::copyMatching, status, KeychainPartition::dataProtection);
        // The status must survive in the error. Reported as a missing item, a locked keychain
        // would look to a caller like a secret that does not exist.
        EXPECT_EQ(keychainErrorOf([&] { store_.readSecretRecord(key_); }), KeychainError::unknown(status));
        EXPECT_EQ(keychainErrorOf([&] { store_.readCandidates(key_); }), KeychainError::unknown(status));
    }
}

TEST_F(KeychainStoreTest, DeleteRemovesEveryCopyAndResolvesTheKey) {
    setReconciliation(Reconciliation::done, {key_, "other"});
    // No copy exists at this point, and the key still leaves the unresolved set while the
    // unrelated one stays.
    store_.deleteKey(key_);
    EXPECT_EQ(reconciler_.unresolvedKeys(), std::set<std::string>{"other"})
        << "deleting nothing still succeeds";

    for (const auto partition : {KeychainPartition::synchronizable, KeychainPartition::dataProtection,
                                 KeychainPartition::fileBased}) {
        plant(partition, kStoreService, key_, "copy");
    }
    // A single call has to reach all three partitions, since a copy left in one could answer a
    // later read.
    store_.deleteKey(key_);
    for (const auto partition : {KeychainPartition::synchronizable, KeychainPartition::dataProtection,
                                 KeychainPartition::fileBased}) {
        EXPECT_FALSE(stored(partition, kStoreService, key_));
    }
}

TEST_F(KeychainStoreTest, DuplicateThatTheUpdateCannotReachIsClearedAndAddedAgain) {
    plant(KeychainPartition::fileBased, kStoreService, key_, "stale");
    // The count of 1 limits each fault to its first call. The add says the item exists, the update
    // then says it does not, and the store must clear the key and add again; that second add meets
    // no fault.
    fault(KeychainOperation::add, platform::errSecDuplicateItem, KeychainPartition::dataProtection, key_, 1);
    fault(KeychainOperation::update, platform::errSecItemNotFound, KeychainPartition::dataProtection, key_,
          1);

    store_.save(bytes("fresh"), key_);
    EXPECT_EQ(storedText(KeychainPartition::dataProtection, kStoreService, key_), "fresh");
    // The stale copy in the other partition has to go too, or two different values would remain
    // for one key.
    EXPECT_FALSE(stored(KeychainPartition::fileBased, kStoreService, key_));
}

TEST_F(KeychainStoreTest, RefusedWriteFailsWithoutTryingTheFileBasedKeychain) {
    setReconciliation(Reconciliation::done, {key_});
    // No count is given, so a repeated add would be refused as well.
    fault(KeychainOperation::add, errSecInteractionNotAllowed, KeychainPartition::dataProtection);
    EXPECT_EQ(keychainErrorOf([&] { store_.save(bytes("x"), key_); }),
              KeychainError::unknown(errSecInteractionNotAllowed));
    // A refusal is not a missing entitlement: only the error may come out of it, not a copy in a
    // weaker place that a later read would find.
    EXPECT_FALSE(stored(KeychainPartition::fileBased, kStoreService, key_));
    EXPECT_TRUE(reconciler_.unresolvedKeys().contains(key_)) << "a failed write resolves nothing";
}

// A write the disk has no room for says so, rather than a keychain number
// a person cannot act on; other faults keep their number.
TEST_F(KeychainStoreTest, AWriteOnAFullDiskSaysTheDiskIsFull) {
    setReconciliation(Reconciliation::done, {key_});
    fault(KeychainOperation::add, platform::errSecDiskFull, KeychainPartition::dataProtection);
    const auto error = keychainErrorOf([&] { store_.save(bytes("x"), key_); });
    ASSERT_TRUE(error);
    // The error still equals the plain unknown status, so code that compares errors is unaffected;
    // the wording alone is special.
    EXPECT_EQ(*error, KeychainError::unknown(platform::errSecDiskFull));
    EXPECT_STREQ(error->what(), "The disk is full, so nothing was saved. Free some space and try again.");
    EXPECT_STREQ(KeychainError::unknown(platform::errSecIO).what(), "Keychain error -36");
}

TEST_F(KeychainStoreTest, KeysWrittenTogetherAreResolvedOnlyOnceTheWritesAreKept) {
    VaultKeychainStore vault(keychain_, reconciler_);
    const auto first = *platform::Uuid::parse("1a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    const auto second = *platform::Uuid::parse("2a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    // Built with the same prefix and identifier that savePassword is given, so these names match
    // the entries its writes resolve.
    const auto firstKey = VaultKeychainStore::secretKey(VaultKeychainStore::kPasswordPrefix, first);
    const auto secondKey = VaultKeychainStore::secretKey(VaultKeychainStore::kPasswordPrefix, second);
    setReconciliation(Reconciliation::done, {firstKey, secondKey, "other"});
    const auto saveBoth = [&] {
        vault.savePassword(bytes("one"), first);
        vault.savePassword(bytes("two"), second);
    };

    // Both saves succeed before the throw. The exception must reach the caller with its type
    // intact, and the two keys must stay listed, because their writes were rolled back.
    EXPECT_THROW(vault.writeTogether([&] {
        saveBoth();
        throw std::runtime_error("the change fails after its writes");
    }),
                 std::runtime_error);
    EXPECT_EQ(reconciler_.unresolvedKeys(), (std::set<std::string>{firstKey, secondKey, "other"}))
        << "writes undone resolve nothing";

    vault.writeTogether([&] {
        saveBoth();
        // Checked from inside the callback, where the saves have returned but could still be
        // undone.
        EXPECT_TRUE(reconciler_.unresolvedKeys().contains(firstKey)) << "not before the writes are kept";
    });
    EXPECT_EQ(reconciler_.unresolvedKeys(), std::set<std::string>{"other"});
    EXPECT_EQ(vault.readSecret(firstKey).view(), "one");
}

TEST_F(KeychainStoreTest, ReconcileLegacySecretSettlesTheTwoCopies) {
    struct Case {
        std::string name;
        std::optional<std::pair<std::string, seconds>> synchronizable;
        std::optional<std::pair<std::string, seconds>> local;
        // Decides only how a key with no copy at all is judged: required gives false, optional
        // gives true.
        bool required;
        // The return value, true when the key is settled.
        bool expected;
        std::optional<std::string> localAfter;
    };
    // When both copies exist and differ, the newer one ends up local: ages 1 and 9 give "S", ages
    // 9 and 1 give "L".
    const std::vector<Case> cases = {
        {"neither, required", std::nullopt, std::nullopt, true, false, std::nullopt},
        {"neither, optional", std::nullopt, std::nullopt, false, true, std::nullopt},
        {"local only", std::nullopt, std::pair{"L", seconds(1)}, true, true, "L"},
        {"synchronizable only", std::pair{"S", seconds(1)}, std::nullopt, true, true, "S"},
        {"equal", std::pair{"same", seconds(1)}, std::pair{"same", seconds(9)}, true, true, "same"},
        {"synchronizable newer", std::pair{"S", seconds(1)}, std::pair{"L", seconds(9)}, true, true, "S"},
        {"local newer", std::pair{"S", seconds(9)}, std::pair{"L", seconds(1)}, true, true, "L"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store_.deleteKey(key_);
        if (c.synchronizable) {
            plant(KeychainPartition::synchronizable, kStoreService, key_, c.synchronizable->first,
                  c.synchronizable->second);
        }
        if (c.local) {
            plant(KeychainPartition::dataProtection, kStoreService, key_, c.local->first, c.local->second);
        }
        const auto before = stored(KeychainPartition::dataProtection, kStoreService, key_);
        EXPECT_EQ(store_.reconcileLegacySecret(key_, c.required), c.expected);
        const auto after = stored(KeychainPartition::dataProtection, kStoreService, key_);
        EXPECT_EQ(after ? std::optional(std::string(after->data.view())) : std::nullopt, c.localAfter);
        // Holds for the rows whose local data was already right. In the "equal" row the
        // synchronizable copy is newer, 1 against 9 seconds, and the local date must still not
        // move.
        if (before && after && before->data == after->data) {
            EXPECT_EQ(after->attributes.modificationDate, before->attributes.modificationDate)
                << "a settled copy is not rewritten";
        }
        // Comparing the two presence flags catches a removed copy as well as one created where
        // none was planted.
        EXPECT_TRUE(stored(KeychainPartition::synchronizable, kStoreService, key_).has_value() ==
                    c.synchronizable.has_value())
            << "the synchronizable copy stays";
    }
}

TEST_F(KeychainStoreTest, SaveInsideTheReconcileLockDoesNotWaitForItself) {
    const LegacyICloudSyncReconciler shared(defaults_, LegacyICloudSyncReconciler::StoreRole::shared,
                                            lockFile(), false);
    KeychainStore store(keychain_, shared);
    setReconciliation(Reconciliation::done, {key_});

    // The save resolves its key while this thread already holds the lock. If that step waited for
    // the lock, the test would hang rather than fail an expectation.
    LegacyICloudSyncReconciler::withReconcileLock(lockFile(), [&] { store.save(bytes("x"), key_); });
    EXPECT_FALSE(shared.unresolvedKeys().contains(key_));
}

TEST(KeychainAccessGroupsTest, PreferredGroupEndsInTheAppSuffix) {
    using Groups = std::vector<std::string>;
    EXPECT_EQ(preferredKeychainAccessGroup({}), std::nullopt);
    // The suffix is matched with regard to case, so the upper-case group does not count.
    EXPECT_EQ(preferredKeychainAccessGroup(Groups{"T.other", "T.APP.QUORVEL"}), std::nullopt);
    // With two matching groups the first in list order is taken.
    EXPECT_EQ(preferredKeychainAccessGroup(Groups{"T.other", "A.app.quorvel", "B.app.quorvel"}),
              "A.app.quorvel");
}

TEST(KeychainAccessGroupsTest, ControlAndFormatCharactersAreFound) {
    // Invisible format characters such as U+200B and U+202E count like control characters.
    // Printable text outside ASCII does not, and neither does a byte that is not valid UTF-8.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", false},          {"plain name", false}, {"tab\there", true},         {"bell\x07", true},
        {"zw\u200bsp", true}, {"bidi\u202e", true},  {"caf\u00e9 \u2603", false}, {"\xff broken", false},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(containsControlCharacters(text), expected) << text;
    }
}

TEST(KeychainErrorTest, DescriptionsAreFixed) {
    // The status is printed as it is, sign included; the other three kinds carry no number.
    EXPECT_EQ(KeychainError::unknown(-25308).description(), "Keychain error -25308");
    EXPECT_EQ(KeychainError::duplicateEntry().description(), "Keychain item already exists");
    EXPECT_EQ(KeychainError::itemNotFound().description(), "Keychain item not found");
    EXPECT_EQ(KeychainError::unexpectedData().description(), "Keychain item contains unexpected data");
}

} // namespace
} // namespace quorvel
