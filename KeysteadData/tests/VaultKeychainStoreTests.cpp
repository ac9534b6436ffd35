#include "KeysteadData/Vault/VaultKeychainStore.hpp"

#include "TestSupport/Vault/KeychainTestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quorvel::vault_keychain_store_tests {
namespace {

using namespace testing_support;
using platform::errSecInteractionNotAllowed;
using platform::KeychainOperation;
using platform::KeychainPartition;

constexpr const char* kService = VaultKeychainStore::kService;
constexpr const char* kLegacyService = VaultKeychainStore::kLegacyService;

class VaultKeychainStoreTest : public KeychainFixture {
protected:
    const platform::Uuid id_ = *platform::Uuid::parse("6f1c2d3e-4b5a-4c6d-8e7f-1a2b3c4d5e6f");
    std::string key(std::string_view prefix) const { return VaultKeychainStore::secretKey(prefix, id_); }

    VaultKeychainStore store_{keychain_, reconciler_};
};

TEST_F(VaultKeychainStoreTest, KeysAreThePrefixAndTheUpperCaseIdentifier) {
    store_.savePassword(bytes("hunter2"), id_);
    EXPECT_EQ(storedText(KeychainPartition::dataProtection, kService,
                         "password-6F1C2D3E-4B5A-4C6D-8E7F-1A2B3C4D5E6F"),
              "hunter2");
    auto item = stored(KeychainPartition::dataProtection, kService, key("password-"));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->attributes.accessGroup, kGroup);
}

TEST_F(VaultKeychainStoreTest, LegacyServiceCopyMovesToTheCurrentServiceWhenRead) {
    plant(KeychainPartition::dataProtection, kLegacyService, key("password-"), "old");

    EXPECT_EQ(store_.readPassword(id_).view(), "old");
    EXPECT_EQ(storedText(KeychainPartition::dataProtection, kService, key("password-")), "old");
    EXPECT_EQ(storedText(KeychainPartition::dataProtection, kLegacyService, key("password-")), "old");

    store_.deletePassword(id_);
    EXPECT_FALSE(stored(KeychainPartition::dataProtection, kService, key("password-")));
    EXPECT_FALSE(stored(KeychainPartition::dataProtection, kLegacyService, key("password-")));
}

TEST_F(VaultKeychainStoreTest, DueReconciliationReadsLegacyCopiesWithoutWriting) {
    setReconciliation(Reconciliation::due);
    plant(KeychainPartition::dataProtection, kLegacyService, key("password-"), "old");
    plant(KeychainPartition::synchronizable, kLegacyService, key("apikey-"), "synced");

    EXPECT_EQ(store_.readPassword(id_).view(), "old");
    EXPECT_EQ(store_.readAPIKey(id_).view(), "synced");
    EXPECT_FALSE(stored(KeychainPartition::dataProtection, kService, key("password-")));
    EXPECT_FALSE(stored(KeychainPartition::dataProtection, kService, key("apikey-")));
}

TEST_F(VaultKeychainStoreTest, CertificatePrivateKeyIsOptional) {
    store_.saveCertificate(bytes("cert v1"), bytes("private key"), id_);
    store_.saveCertificate(bytes("cert v2"), std::nullopt, id_);
    auto secrets = store_.readCertificate(id_);
    EXPECT_EQ(secrets.certificate.view(), "cert v2");
    ASSERT_TRUE(secrets.privateKey);
    EXPECT_EQ(secrets.privateKey->view(), "private key") << "saving without a key keeps the stored one";

    fault(KeychainOperation::copyMatching, errSecInteractionNotAllowed, std::nullopt, key("certkey-"));
    secrets = store_.readCertificate(id_);
    EXPECT_EQ(secrets.certificate.view(), "cert v2");
    EXPECT_FALSE(secrets.privateKey);
    faults_->clearFaults();

    store_.deleteCertificate(id_);
    EXPECT_FALSE(stored(KeychainPartition::dataProtection, kService, key("certkey-")));
    EXPECT_EQ(keychainErrorOf([&] { store_.readCertificate(id_); }), KeychainError::itemNotFound());
}

TEST_F(VaultKeychainStoreTest, ExistenceTellsAMissingSecretFromAnUnanswerableKeychain) {
    EXPECT_EQ(store_.secretExistence(key("note-")), SecretExistence::missing);
    EXPECT_FALSE(store_.noteExists(id_));

    store_.saveNote(bytes("content"), id_);
    EXPECT_EQ(store_.secretExistence(key("note-")), SecretExistence::present);
    EXPECT_TRUE(store_.noteExists(id_));

    store_.deleteNote(id_);
    fault(KeychainOperation::copyMatching, errSecInteractionNotAllowed, KeychainPartition::dataProtection);
    EXPECT_EQ(store_.secretExistence(key("note-")), SecretExistence::unavailable);
    EXPECT_EQ(keychainErrorOf([&] { store_.noteExists(id_); }),
              KeychainError::unknown(errSecInteractionNotAllowed));
}

// A list asks every item; what the places held is kept for the next list
// only while nothing in the keychain changed.
TEST_F(VaultKeychainStoreTest, ListingsReuseWhatWasListedUntilTheKeychainChanges) {
    const platform::Uuid other = *platform::Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    const auto passwordKey = [](const platform::Uuid& id) {
        return VaultKeychainStore::secretKey(VaultKeychainStore::kPasswordPrefix, id);
    };
    store_.savePassword(bytes("hunter2"), id_);
    const auto existence = [&](const platform::Uuid& id) {
        return store_.listSecrets()->existence(passwordKey(id));
    };
    EXPECT_EQ(existence(id_), SecretExistence::present);
    EXPECT_EQ(existence(other), SecretExistence::missing);

    const std::size_t calls = faults_->callCount();
    EXPECT_EQ(existence(id_), SecretExistence::present);
    EXPECT_EQ(existence(other), SecretExistence::missing);
    EXPECT_EQ(faults_->callCount(), calls) << "an unchanged keychain was listed again";

    // A change through this store, then through another connection to the
    // same keychain.
    store_.savePassword(bytes("second"), other);
    EXPECT_EQ(existence(other), SecretExistence::present);
    platform::Keychain elsewhere(
        std::make_shared<platform::EmbeddedKeychainBackend>(platform::paths::applicationSupportDirectory()),
        clock_, {kGroup});
    VaultKeychainStore(elsewhere, reconciler_).deletePassword(id_);
    EXPECT_EQ(existence(id_), SecretExistence::missing);
    EXPECT_EQ(existence(other), SecretExistence::present);

    // A place that could not be listed is asked per key and listed again by
    // the next listing.
    store_.saveNote(bytes("a change"), id_);
    fault(KeychainOperation::copyMatching, errSecInteractionNotAllowed, KeychainPartition::dataProtection,
          std::nullopt, 1);
    EXPECT_EQ(existence(other), SecretExistence::present);
    const std::size_t afterFault = faults_->callCount();
    EXPECT_EQ(existence(other), SecretExistence::present);
    EXPECT_GT(faults_->callCount(), afterFault);
}

// Another process's change between two lists is seen by the second,
// whether the keychain had been left alone for a while before the first or
// was written just before it.
TEST_F(VaultKeychainStoreTest, ListingsSeeEveryChangeOfAnotherProcess) {
    const platform::Uuid other = *platform::Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    const auto existence = [&](const platform::Uuid& id) {
        return store_.listSecrets()->existence(
            VaultKeychainStore::secretKey(VaultKeychainStore::kPasswordPrefix, id));
    };
    using Change = std::function<void(VaultKeychainStore&)>;
    const auto inAnotherProcess = [&](const Change& change) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            bool changed = false;
            try {
                platform::Keychain keychain(std::make_shared<platform::EmbeddedKeychainBackend>(
                                                platform::paths::applicationSupportDirectory()),
                                            clock_, {kGroup});
                VaultKeychainStore store(keychain, reconciler_);
                change(store);
                changed = true;
            } catch (...) {
            }
            ::_exit(changed ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process could not write";
    };
    struct Step {
        const char* name;
        // Whether the keychain is left alone for a while before the lists.
        bool quietBefore;
        Change change;
        SecretExistence ownAfter;
        SecretExistence otherAfter;
    };
    const std::vector<Step> steps = {
        {"a delete after a quiet while", true, [&](VaultKeychainStore& store) { store.deletePassword(id_); },
         SecretExistence::missing, SecretExistence::missing},
        {"an add just after the last write", false,
         [&](VaultKeychainStore& store) { store.savePassword(bytes("second"), other); },
         SecretExistence::missing, SecretExistence::present},
        {"a delete just after that", false, [&](VaultKeychainStore& store) { store.deletePassword(other); },
         SecretExistence::missing, SecretExistence::missing},
        {"an add after a quiet while", true,
         [&](VaultKeychainStore& store) { store.savePassword(bytes("again"), id_); },
         SecretExistence::present, SecretExistence::missing},
    };
    store_.savePassword(bytes("hunter2"), id_);
    SecretExistence own = SecretExistence::present;
    SecretExistence others = SecretExistence::missing;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.quietBefore) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        }
        EXPECT_EQ(existence(id_), own);
        EXPECT_EQ(existence(other), others);
        const std::size_t calls = faults_->callCount();
        EXPECT_EQ(existence(id_), own);
        EXPECT_EQ(faults_->callCount(), calls) << "an unchanged keychain was listed again";

        inAnotherProcess(step.change);
        own = step.ownAfter;
        others = step.otherAfter;
        EXPECT_EQ(existence(id_), own);
        EXPECT_EQ(existence(other), others);
    }
}

TEST_F(VaultKeychainStoreTest, SSHKeyExistenceCombinesBothParts) {
    store_.saveSSHPassphrase(bytes("pass"), id_);
    plant(KeychainPartition::dataProtection, kService, key("sshpub-"), "ssh-ed25519 AAAA");
    EXPECT_EQ(store_.sshKeyExistence(id_), SecretExistence::missing);
    EXPECT_FALSE(store_.sshKeyPairExists(id_));

    fault(KeychainOperation::copyMatching, errSecInteractionNotAllowed, std::nullopt, key("sshpriv-"));
    EXPECT_EQ(store_.sshKeyExistence(id_), SecretExistence::unavailable);
    faults_->clearFaults();

    store_.saveSSHKeyPair(bytes("ssh-ed25519 AAAA"), bytes("-----BEGIN OPENSSH PRIVATE KEY-----"), id_);
    EXPECT_EQ(store_.sshKeyExistence(id_), SecretExistence::present);
    const auto pair = store_.readSSHKeyPair(id_);
    EXPECT_EQ(pair.publicKey.view(), "ssh-ed25519 AAAA");
    EXPECT_EQ(pair.privateKey.view(), "-----BEGIN OPENSSH PRIVATE KEY-----");
    EXPECT_EQ(store_.readSSHPassphrase(id_).view(), "pass");
}

TEST_F(VaultKeychainStoreTest, DeleteSSHKeyNeedsNoPassphrase) {
    store_.saveSSHKeyPair(bytes("public"), bytes("private"), id_);
    store_.deleteSSHKey(id_);
    EXPECT_EQ(store_.sshKeyExistence(id_), SecretExistence::missing);
}

TEST_F(VaultKeychainStoreTest, ReconcilingReportsRequiredPartsWithNoCopy) {
    {
        LegacyICloudSyncReconciler::TaskScope run({std::nullopt, std::nullopt, true});
        EXPECT_EQ(store_.reconcileSSHKeySecrets(id_),
                  (std::vector<std::string>{key("sshpub-"), key("sshpriv-")}));
        EXPECT_EQ(store_.reconcileCertificateSecrets(id_), std::vector<std::string>{key("cert-")});

        plant(KeychainPartition::synchronizable, kLegacyService, key("sshpub-"), "public");
        plant(KeychainPartition::fileBased, kLegacyService, key("sshpriv-"), "private");
        EXPECT_TRUE(store_.reconcileSSHKeySecrets(id_).empty());
    }
    EXPECT_EQ(storedText(KeychainPartition::dataProtection, kService, key("sshpub-")), "public")
        << "the synchronizable copy was written locally";
    EXPECT_FALSE(stored(KeychainPartition::dataProtection, kService, key("sshpriv-")))
        << "a local copy under the legacy service is settled as it is";
}

// A run of saves leaves what the saves one by one leave: each key stored
// where its save stores it (the file-based keychain without the
// entitlement), one stored before written over, each saved key resolved,
// and a failing save thrown with the ones before it kept and none after.
TEST_F(VaultKeychainStoreTest, ARunOfSavesStoresWhatTheSavesOneByOneStore) {
    constexpr std::size_t kCount = 40;
    std::vector<std::string> values;
    std::vector<KeychainSecretSave> saves;
    std::set<std::string> keys;
    for (std::size_t n = 0; n < kCount; ++n) {
        values.push_back("secret " + std::to_string(n));
    }
    for (std::size_t n = 0; n < kCount; ++n) {
        const auto id = *platform::Uuid::parse("6f1c2d3e-4b5a-4c6d-8e7f-1a2b3c4d5e" + std::to_string(10 + n));
        saves.push_back(
            {VaultKeychainStore::secretKey(VaultKeychainStore::kPasswordPrefix, id), bytes(values[n])});
        keys.insert(saves.back().key);
    }
    platform::Keychain unentitled(faults_, clock_, {});
    const struct {
        const char* name;
        platform::Keychain& keychain;
        KeychainPartition partition;
        std::optional<std::size_t> failing;
    } cases[] = {
        {"entitled", keychain_, KeychainPartition::dataProtection, std::nullopt},
        {"a save failing midway", keychain_, KeychainPartition::dataProtection, 30},
        {"without the entitlement", unentitled, KeychainPartition::fileBased, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& save : saves) {
            keychain_.remove(rawQuery(c.partition, kService, save.key));
        }
        ASSERT_EQ(c.keychain.add(rawQuery(c.partition, kService, saves[5].key), bytes("stored before")),
                  platform::errSecSuccess);
        setReconciliation(Reconciliation::done, keys);
        faults_->clearFaults();
        if (c.failing) {
            fault(KeychainOperation::add, platform::errSecIO, std::nullopt, saves[*c.failing].key, 1);
        }
        VaultKeychainStore store(c.keychain, reconciler_);
        std::size_t saved = kCount + 1;
        const auto error = keychainErrorOf([&] { store.saveInOrder(saves, saved); });
        const std::size_t stop = c.failing.value_or(kCount);
        EXPECT_EQ(saved, c.failing ? stop : kCount);
        EXPECT_EQ(error.has_value(), c.failing.has_value());
        std::set<std::string> unresolved;
        for (std::size_t n = 0; n < kCount; ++n) {
            EXPECT_EQ(storedText(c.partition, kService, saves[n].key),
                      n < stop ? std::optional(values[n]) : std::nullopt)
                << n;
            if (n >= stop) {
                unresolved.insert(saves[n].key);
            }
        }
        EXPECT_EQ(reconciler_.unresolvedKeys(), unresolved);
    }
}

} // namespace
} // namespace quorvel::vault_keychain_store_tests
