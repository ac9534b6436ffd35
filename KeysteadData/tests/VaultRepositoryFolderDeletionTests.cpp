/*
 * Checks how deleting a vault folder removes one item kind's subtree: the records, their secrets,
 * the folder entries and the tombstones. The tests fill a repository, delete through it, then
 * compare its memory with what the metadata store and the keychain hold. A deletion reports its
 * outcome through a callback that runs in a later executor task, as a null or set exception
 * pointer. Posted notifications accumulate until taken, so setup drains them before the step under
 * test.
 */
#include "KeysteadData/Keychain/KeychainError.hpp"
#include "KeysteadData/Vault/VaultRepository.hpp"

#include "TestSupport/Vault/VaultRepositoryTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace quorvel {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using platform::Uuid;
using Notifier = VaultExternalChangeNotifier;
using Secrets = VaultKeychainStore;
using Store = VaultMetadataStore;
using Type = VaultItemType;

// A set makes the comparisons independent of stored order. Equal identifiers would collapse into
// one, so its size counts distinct items.
template <class Record>
std::set<Uuid> idsOf(const std::vector<Record>& records) {
    std::set<Uuid> ids;
    for (const auto& record : records) {
        ids.insert(record.id());
    }
    return ids;
}

// Despite its name, this builds the expected notification names. The result is a vector, so
// comparing it with the posted ones checks their order as well.
std::vector<std::string> folderNames(std::initializer_list<std::string_view> list) {
    return {list.begin(), list.end()};
}

class VaultRepositoryFolderDeletion : public VaultRepositoryFixture {
protected:
    // Passwords in Work, Work/Keys, Workshop and no folder; an API key in
    // Work.
    void fillWork() {
        repository_->addPassword(passwordItem(1, "work", kT0, "Work"));
        // The stray spaces must be normalised away: the record counts as Work/Keys and so falls
        // under a deletion of Work.
        repository_->addPassword(passwordItem(2, "keys", kT0, " Work / Keys "));
        repository_->addPassword(passwordItem(3, "workshop", kT0, "Workshop"));
        repository_->addPassword(passwordItem(4, "unfiled"));
        auto key = apiKeyItem(5, "key");
        key.common.folderPath = "Work";
        repository_->addAPIKey(key);
        takePosted();
    }
};

TEST_F(VaultRepositoryFolderDeletion, DeletesTheSubtreeOfOneKindWithItsItemsAndSecrets) {
    fillWork();
    clock_.advance(1h);
    // The path is written untidily on purpose and must resolve to Work. A false result is a null
    // exception pointer, meaning the deletion succeeded.
    EXPECT_FALSE(deleteFolder(*repository_, " Work // ", Type::password));

    // Workshop begins with the same letters as Work but is no subfolder of it, so item 3 stays, as
    // does the unfiled item 4.
    EXPECT_EQ(idsOf(repository_->passwords()), (std::set{uuid(3), uuid(4)}));
    EXPECT_EQ(idsOf(store_.loadPasswords()), (std::set{uuid(3), uuid(4)}));
    EXPECT_EQ(existence(Secrets::kPasswordPrefix, 1), SecretExistence::missing);
    EXPECT_EQ(existence(Secrets::kPasswordPrefix, 2), SecretExistence::missing);
    EXPECT_EQ(existence(Secrets::kPasswordPrefix, 3), SecretExistence::present);
    std::set<Uuid> tombstoned;
    for (const auto& tombstone : store_.loadPasswordTombstones()) {
        tombstoned.insert(tombstone.id);
    }
    EXPECT_EQ(tombstoned, (std::set{uuid(1), uuid(2)}));

    // Work and Work/Keys vanish for passwords only; the API key's Work is a separate entry under
    // its own kind.
    const VaultFolderMap expected{{Type::password, {"Workshop"}}, {Type::apiKey, {"Work"}}};
    EXPECT_EQ(repository_->folders(), expected);
    EXPECT_EQ(store_.loadFolders(), expected) << "the other kind keeps its folder of the same name";
    const auto states = store_.loadFolderStates();
    EXPECT_NE(std::ranges::find(states, VaultFolderState{Type::password, "Work", clock_.now(), true}),
              states.end());
    EXPECT_EQ(idsOf(store_.loadAPIKeys()), std::set{uuid(5)});
    // No API key notification is expected, because that kind was not touched.
    EXPECT_EQ(takePosted(), folderNames({Notifier::passwordsDidChange, Notifier::foldersDidChange}));
}

TEST_F(VaultRepositoryFolderDeletion, AFolderWithoutItemsOrPathIsHandledWithoutError) {
    repository_->addFolder("Empty", Type::secureNote);
    takePosted();
    EXPECT_FALSE(deleteFolder(*repository_, " / ", Type::secureNote));
    EXPECT_TRUE(takePosted().empty()) << "a path that normalises to nothing changes nothing";

    EXPECT_FALSE(deleteFolder(*repository_, "Empty", Type::secureNote));
    EXPECT_TRUE(repository_->folders().empty()) << "the kind leaves the map with its last folder";
    EXPECT_TRUE(store_.loadFolders().empty());
    // Only the folder notification is due, since no item of the kind changed.
    EXPECT_EQ(takePosted(), folderNames({Notifier::foldersDidChange}));
}

TEST_F(VaultRepositoryFolderDeletion, OptionalSecretsThatAreMissingAreNoFailure) {
    auto certificate = certificateItem(1, "c", false);
    certificate.common.folderPath = "Certs";
    repository_->addCertificate(certificate);
    auto sshKey = sshKeyItem(2, "s");
    sshKey.common.folderPath = "Keys";
    repository_->addSSHKey(sshKey);

    EXPECT_FALSE(deleteFolder(*repository_, "Certs", Type::certificate));
    EXPECT_FALSE(deleteFolder(*repository_, "Keys", Type::sshKey));
    EXPECT_TRUE(repository_->isEmpty());
    EXPECT_EQ(existence(Secrets::kCertificatePrefix, 1), SecretExistence::missing);
    EXPECT_EQ(existence(Secrets::kSSHPrivateKeyPrefix, 2), SecretExistence::missing);
}

TEST_F(VaultRepositoryFolderDeletion, AnItemFiledInTheFolderWhileTheSecretsAreDeletedStays) {
    fillWork();
    // Two levels of emptiness matter: an empty optional means the callback has not run, while a
    // held null pointer means it ran and reported success.
    std::optional<std::exception_ptr> outcome;
    repository_->deleteFolder("Work", Type::password, [&](std::exception_ptr failure) { outcome = failure; });
    EXPECT_FALSE(outcome) << "the deletion finishes in a later main-thread task";

    // Item 9 arrives after the deletion has begun, so only items 1 and 2, present at the start,
    // may go.
    repository_->addPassword(passwordItem(9, "filed meanwhile", kT0, "Work"));
    // The wait is bounded at 5000 rounds of about 1 ms, roughly five seconds, so a callback that
    // never comes fails the test instead of hanging it.
    for (int round = 0; !outcome && round < 5000; ++round) {
        executor_.runPending();
        std::this_thread::sleep_for(1ms);
    }
    // Must stop the test here, as the next line dereferences the optional.
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(*outcome);
    EXPECT_EQ(idsOf(repository_->passwords()), (std::set{uuid(3), uuid(4), uuid(9)}));
    EXPECT_EQ(idsOf(store_.loadPasswords()), (std::set{uuid(3), uuid(4), uuid(9)}));
    EXPECT_EQ(existence(Secrets::kPasswordPrefix, 9), SecretExistence::present);
}

TEST_F(VaultRepositoryFolderDeletion, AFailedSecretDeletionReachesTheCallerAndKeepsTheItemsListed) {
    fillWork();
    // Only the secret of item 2 refuses removal; item 1 is in the same subtree and has no fault of
    // its own.
    fault(platform::KeychainOperation::remove, platform::errSecIO, std::nullopt,
          Secrets::secretKey(Secrets::kPasswordPrefix, uuid(2)));

    const auto failure = deleteFolder(*repository_, "Work", Type::password);
    // Rethrowing a null exception pointer is undefined, so the test has to end here if nothing
    // failed.
    ASSERT_TRUE(failure);
    EXPECT_TRUE(keychainErrorOf([&] { std::rethrow_exception(failure); }));
    EXPECT_EQ(idsOf(repository_->passwords()).size(), 4U);
    // An absent list becomes empty text, which then fails the search below.
    const auto stored = local(Store::kPasswordsKey).value_or("");
    EXPECT_NE(stored.find("\"keys\""), std::string::npos) << "the stored list is not rewritten";
    EXPECT_TRUE(takePosted().empty());
    // Four records are still listed, and the tombstones of items 1 and 2 filter them to two on
    // load.
    EXPECT_EQ(store_.loadPasswords().size(), 2U) << "the tombstones hide the items on the next load";
}

} // namespace
} // namespace quorvel
