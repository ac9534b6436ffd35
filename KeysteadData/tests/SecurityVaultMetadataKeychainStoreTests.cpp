/*
 * Checks which stored copies the vault metadata store reads, in what order, and what a write
 * changes, over a keychain that tests plant with items and tell to fail. The fixture's keychain
 * and reconciler are the ones the store works on, so a planted item or a fault reaches the store's
 * next call. A read gives a list with a local and a synchronizable candidate, and a write is
 * checked by looking into the partitions themselves.
 */
#include "KeysteadData/Vault/SecurityVaultMetadataKeychainStore.hpp"

#include "TestSupport/Vault/KeychainTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using namespace testing_support;
using platform::errSecMissingEntitlement;
using platform::KeychainOperation;
using platform::KeychainPartition;
using platform::SecretBytes;

constexpr const char* kService = SecurityVaultMetadataKeychainStore::kService;
constexpr const char* kLegacyService = SecurityVaultMetadataKeychainStore::kLegacyService;
const std::string kKey = "vault_passwords_metadata";

// Builds the candidate a test expects. Without data the entry still has its place in the list,
// only empty, and the last field is true just for the local one.
KeychainDataCandidate candidate(bool synchronizable, std::optional<std::string_view> data,
                                bool available = true) {
    return {synchronizable, data ? std::optional(SecretBytes(*data)) : std::nullopt, available,
            !synchronizable};
}

class VaultMetadataKeychainTest : public KeychainFixture {
protected:
    SecurityVaultMetadataKeychainStore store_{keychain_, reconciler_};
};

TEST_F(VaultMetadataKeychainTest, OlderLocalBlobIsReadUntilTheCurrentServiceHasOne) {
    plant(KeychainPartition::dataProtection, kLegacyService, kKey, "[\"old\"]");
    EXPECT_EQ(store_.readKeychainCandidates(kKey),
              (std::vector{candidate(false, "[\"old\"]"), candidate(true, std::nullopt)}));
    EXPECT_FALSE(stored(KeychainPartition::dataProtection, kService, kKey)) << "reads move nothing";

    // The write touches the current service alone: the older item keeps its text, but the next
    // read passes over it.
    store_.writeKeychainValue(bytes("[\"new\"]"), kKey);
    EXPECT_EQ(store_.readKeychainCandidates(kKey),
              (std::vector{candidate(false, "[\"new\"]"), candidate(true, std::nullopt)}));
    EXPECT_EQ(storedText(KeychainPartition::dataProtection, kLegacyService, kKey), "[\"old\"]");
}

TEST_F(VaultMetadataKeychainTest, DueReconciliationListsTheSynchronizableCopyFirst) {
    setReconciliation(Reconciliation::due);
    plant(KeychainPartition::synchronizable, kLegacyService, kKey, "synced");
    plant(KeychainPartition::dataProtection, kService, kKey, "local");
    EXPECT_EQ(store_.readKeychainCandidates(kKey),
              (std::vector{candidate(true, "synced"), candidate(false, "local")}));
}

TEST_F(VaultMetadataKeychainTest, RefusedDataProtectionKeychainFallsBackToTheFileBasedCopy) {
    fault(KeychainOperation::copyMatching, errSecMissingEntitlement, KeychainPartition::dataProtection);
    plant(KeychainPartition::fileBased, kService, kKey, "file");
    for (const bool failFast : {false, true}) {
        SCOPED_TRACE(failFast);
        // Failing fast must not turn this one refusal into an error, because the file-based copy
        // can still answer.
        LegacyICloudSyncReconciler::TaskScope scope({std::nullopt, std::nullopt, failFast});
        EXPECT_EQ(store_.readKeychainCandidates(kKey)[0], candidate(false, "file"));
    }
}

TEST_F(VaultMetadataKeychainTest, EveryLocalLocationRefusingIsEmptyUnlessReadsFailFast) {
    fault(KeychainOperation::copyMatching, errSecMissingEntitlement, KeychainPartition::dataProtection);
    fault(KeychainOperation::copyMatching, errSecMissingEntitlement, KeychainPartition::fileBased);

    EXPECT_EQ(store_.readKeychainCandidates(kKey),
              (std::vector{candidate(false, std::nullopt), candidate(true, std::nullopt)}));
    // The same two refusals are still in place and only the scope's last value is new, yet the
    // read now throws the status instead of listing two empty candidates.
    LegacyICloudSyncReconciler::TaskScope scope({std::nullopt, std::nullopt, true});
    EXPECT_EQ(keychainErrorOf([&] { store_.readKeychainCandidates(kKey); }),
              KeychainError::unknown(errSecMissingEntitlement));
}

TEST_F(VaultMetadataKeychainTest, DuplicateThatTheUpdateCannotReachIsClearedAndAddedAgain) {
    plant(KeychainPartition::fileBased, kService, kKey, "stale");
    // Add says the item exists while update says it does not, so neither call can place the value.
    // The write has to clear what is there, the file-based copy included, and add again.
    fault(KeychainOperation::add, platform::errSecDuplicateItem, KeychainPartition::dataProtection, kKey, 1);
    fault(KeychainOperation::update, platform::errSecItemNotFound, KeychainPartition::dataProtection, kKey,
          1);

    store_.writeKeychainValue(bytes("fresh"), kKey);
    EXPECT_EQ(storedText(KeychainPartition::dataProtection, kService, kKey), "fresh");
    EXPECT_FALSE(stored(KeychainPartition::fileBased, kService, kKey));
}

} // namespace
} // namespace quorvel
