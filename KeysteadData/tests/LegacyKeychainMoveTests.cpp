/*
 * Checks the one-time move of items from the synchronizable scope and the legacy services into
 * local storage. The first fixture starts with the move due, plants an older installation and
 * drives it through the move stack, either by reconcileIfNeeded, which reports whether a move was
 * made, or by guardMutation, which throws while the move cannot finish. Results are read from the
 * partitions, from the reconciler's flags and unresolved keys, and from the log. A second fixture
 * calls the passes directly, supplying the task values that a full run would set.
 */
#include "KeysteadData/Keychain/KeychainError.hpp"
#include "KeysteadData/Keychain/KeychainStore.hpp"
#include "KeysteadData/Legacy/LegacyICloudSyncReconciliation.hpp"
#include "KeysteadData/Legacy/LegacyKeychainAccess.hpp"
#include "KeysteadData/Metadata/AccountMetadata.hpp"
#include "KeysteadData/Metadata/MetadataLoadError.hpp"
#include "KeysteadData/Metadata/MetadataStore.hpp"
#include "KeysteadData/Vault/SecurityVaultMetadataKeychainStore.hpp"
#include "KeysteadData/Vault/VaultKeychainStore.hpp"
#include "KeysteadData/Vault/VaultMetadataStore.hpp"

#include "KeysteadCore/Logging/CoreLogger.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"

#include "AccountTestSupport.hpp"

#include "TestSupport/Vault/VaultMetadataTestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <sstream>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace quorvel {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using platform::KeychainOperation;
using platform::KeychainPartition;
namespace json = platform::json;
namespace fs = std::filesystem;
using Keys = std::set<std::string>;

const std::string kAccountService = KeychainStore::kService;
const std::string kVaultService = VaultKeychainStore::kService;
const std::string kVaultLegacyService = VaultKeychainStore::kLegacyService;
const std::string kMetadataService = SecurityVaultMetadataKeychainStore::kService;
const std::string kMetadataLegacyService = SecurityVaultMetadataKeychainStore::kLegacyService;

// Only the identifier and the issuer vary. The number passed to uuid is how the tests connect a
// listed account with its secret.
AccountMetadata accountRecord(int n, std::string issuer) {
    return AccountMetadata(uuid(n), std::move(issuer), "me", "Work", OTPAlgorithm::sha1, 6, OTPType::totp, 30,
                           0, kT0, kT0, std::nullopt, false, true, false, std::nullopt, std::nullopt, false);
}

std::string encodeAccounts(const std::vector<AccountMetadata>& records) {
    json::Json array = json::Json::array();
    for (const auto& record : records) {
        // The list is planted past the stores, so its dates must be coded the way the account list
        // is read.
        array.push_back(record.toJson(DateCoding::secondsSinceReferenceDate));
    }
    return json::dump(array);
}

class LegacyKeychainMoveTest : public KeychainFixture {
protected:
    // Every test of this fixture therefore begins with the move pending; one that needs another
    // state sets it again.
    LegacyKeychainMoveTest() { setReconciliation(Reconciliation::due); }

    std::string log() const { return stack_.output.str(); }

    // An older installation that synchronised through iCloud: two accounts
    // (one secret lost), a password and an SSH key whose private part is
    // lost, lists and secrets spread over the synchronizable scope and the
    // legacy services.
    void plantLegacyInstallation() {
        // Two accounts are listed, but a secret is planted for number 1 alone, so the key of
        // number 2 must end up unresolved.
        plant(KeychainPartition::synchronizable, kAccountService, "account_metadata",
              encodeAccounts({accountRecord(1, "GitHub"), accountRecord(2, "Lost")}));
        plant(KeychainPartition::synchronizable, kAccountService, "account_folders", R"(["Work"])");
        plant(KeychainPartition::synchronizable, kAccountService, uuid(1).uppercaseString(), "otp-secret");

        // The vault lists lie under the legacy metadata service, so the move has to change both
        // the scope and the service name.
        plant(KeychainPartition::synchronizable, kMetadataLegacyService, VaultMetadataStore::kPasswordsKey,
              VaultMetadataStore::encodeList(std::vector{passwordRecord(11, "Bank")}));
        plant(KeychainPartition::synchronizable, kMetadataLegacyService, VaultMetadataStore::kSSHKeysKey,
              VaultMetadataStore::encodeList(std::vector{sshKeyRecord(12, "Server")}));
        plant(KeychainPartition::synchronizable, kMetadataLegacyService, VaultMetadataStore::kFoldersKey,
              R"({"password":["Banks"]})");
        // This secret already has the current service name and only its scope is old, unlike the
        // SSH public key below, which is also under the legacy service.
        plant(KeychainPartition::synchronizable, kVaultService,
              VaultKeychainStore::secretKey(VaultKeychainStore::kPasswordPrefix, uuid(11)), "hunter2");
        plant(KeychainPartition::synchronizable, kVaultLegacyService,
              VaultKeychainStore::secretKey(VaultKeychainStore::kSSHPublicKeyPrefix, uuid(12)),
              "ssh-ed25519 A");
    }

    // Shares the fixture's keychain, defaults, reconciler and clock, so planted items and faults
    // affect the move, and its results show through reconciler_.
    MoveStack stack_{keychain_, defaults_, reconciler_, clock_};
};

TEST_F(LegacyKeychainMoveTest, LegacyInstallationMovesCompletelyAndRecordsWhatStaysUnsettled) {
    plantLegacyInstallation();

    EXPECT_TRUE(stack_.move.reconcileIfNeeded());

    EXPECT_FALSE(reconciler_.needsReconciliation());
    EXPECT_TRUE(reconciler_.isReconciled());
    // The two lost secrets are listed, and so are the three lists that were never planted: API
    // keys, certificates and notes. Missing data does not stop the move from completing; it is
    // only recorded. Folder states were not planted either, yet their key is not expected here.
    EXPECT_EQ(reconciler_.unresolvedKeys(),
              (Keys{uuid(2).uppercaseString(),
                    VaultKeychainStore::secretKey(VaultKeychainStore::kSSHPrivateKeyPrefix, uuid(12)),
                    VaultMetadataStore::kAPIKeysKey, VaultMetadataStore::kCertificatesKey,
                    VaultMetadataStore::kNotesKey}));
    EXPECT_NE(log().find("Completed one-time legacy iCloud Keychain reconciliation to local storage"),
              std::string::npos);

    // Everything now has a local copy under the current services.
    const auto local = [&](const std::string& service, const std::string& key) {
        return stored(KeychainPartition::dataProtection, service, key).has_value();
    };
    // Account 1 keeps its service and changes only its partition.
    EXPECT_EQ(storedText(KeychainPartition::dataProtection, kAccountService, uuid(1).uppercaseString()),
              "otp-secret");
    for (const char* key : {"account_metadata", "account_folders"}) {
        EXPECT_TRUE(local(kAccountService, key)) << key;
    }
    // These were planted under the legacy service and are looked up under the current one.
    for (const char* key : {VaultMetadataStore::kPasswordsKey, VaultMetadataStore::kSSHKeysKey,
                            VaultMetadataStore::kFoldersKey}) {
        EXPECT_TRUE(local(kMetadataService, key)) << key;
    }
    EXPECT_EQ(storedText(KeychainPartition::dataProtection, kVaultService,
                         VaultKeychainStore::secretKey(VaultKeychainStore::kSSHPublicKeyPrefix, uuid(12))),
              "ssh-ed25519 A");
    // The legacy copies stay where they were.
    EXPECT_TRUE(stored(KeychainPartition::synchronizable, kAccountService, uuid(1).uppercaseString()));

    // Once done, the local copies alone answer.
    fault(KeychainOperation::copyMatching, platform::errSecInteractionNotAllowed,
          KeychainPartition::synchronizable);
    // The synchronizable scope now answers with a fault, so a read that still consulted it could
    // not return these values.
    EXPECT_EQ(stack_.accountStore.readSecret(uuid(1)).view(), "otp-secret");
    EXPECT_EQ(namesOf(stack_.vaultMetadata.loadPasswords()), std::vector<std::string>{"Bank"});
    // Once reconciled, a further call finds nothing due and reports that it moved nothing.
    EXPECT_FALSE(stack_.move.reconcileIfNeeded());
}

TEST_F(LegacyKeychainMoveTest, LockedKeychainDefersTheMoveAndBlocksMutations) {
    plantLegacyInstallation();
    fault(KeychainOperation::copyMatching, platform::errSecInteractionNotAllowed,
          KeychainPartition::synchronizable);

    // A locked keychain is reported as false and logged, not thrown, so a caller without a
    // mutation to protect can carry on.
    EXPECT_FALSE(stack_.move.reconcileIfNeeded());
    EXPECT_NE(log().find("❌ Deferred legacy iCloud Keychain reconciliation: "), std::string::npos);
    try {
        // The guard tries the move again and, unlike the call above, throws when it fails. A
        // mutation let through here would change local data that the older copies have not reached
        // yet.
        stack_.move.guardMutation();
        ADD_FAILURE() << "the mutation was let through";
    } catch (const LegacyICloudSyncReconciliationError& error) {
        EXPECT_EQ(error.description(),
                  "Legacy iCloud Keychain migration has not finished yet. Unlock Keychain "
                  "access and try again before modifying items.");
    }
    EXPECT_NE(log().find("❌ Blocked mutation while legacy iCloud Keychain reconciliation is deferred: "),
              std::string::npos);
    EXPECT_TRUE(reconciler_.needsReconciliation());
    EXPECT_FALSE(LegacyICloudSyncReconciler::failFastKeychainReads()) << "the run's task values were reset";

    faults_->clearFaults();
    // No separate call is needed after the unlock: the guard makes the outstanding move itself and
    // then lets the mutation pass.
    EXPECT_NO_THROW(stack_.move.guardMutation());
    EXPECT_TRUE(reconciler_.isReconciled());
}

// What stopped a move, told apart the way a caller of a refused mutation
// can.
std::string causeOf(const std::exception_ptr& underlying) {
    // Rethrowing an empty pointer is not allowed, so that case is answered first.
    if (!underlying) {
        return "nothing";
    }
    try {
        std::rethrow_exception(underlying);
    } catch (const std::system_error&) {
        // Taking the lock fails with a system error, which separates it from the keychain errors
        // below.
        return "reconciliation lock";
    } catch (const MetadataLoadError& error) {
        // A locked keychain can surface while a list is loaded or while a secret is read. The two
        // give different exception types, so both branches check for the same status and return
        // the same name.
        return error.status() == platform::errSecInteractionNotAllowed ? "locked keychain" : "metadata";
    } catch (const KeychainError& error) {
        return error.isUnknown(platform::errSecInteractionNotAllowed) ? "locked keychain" : "keychain";
    } catch (...) {
        return "something else";
    }
}

TEST_F(LegacyKeychainMoveTest, ABlockedMutationCarriesWhatStoppedTheMove) {
    plantLegacyInstallation();
    // The rows run in order and the second one undoes the first, so they cannot be swapped freely.
    const struct {
        std::string expected;
        std::function<void()> arrange;
    } cases[] = {
        {"locked keychain",
         [&] {
             fault(KeychainOperation::copyMatching, platform::errSecInteractionNotAllowed,
                   KeychainPartition::synchronizable);
         }},
        // A folder where the lock file belongs cannot be locked.
        {"reconciliation lock",
         [&] {
             // Without this the locked keychain would still be in force and the lock would not be
             // the only obstacle.
             faults_->clearFaults();
             // A regular file left at this path would keep the folder from being created in its
             // place.
             fs::remove(lockFile());
             fs::create_directories(lockFile());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        c.arrange();
        try {
            stack_.move.guardMutation();
            ADD_FAILURE() << "the mutation was let through";
        } catch (const LegacyICloudSyncReconciliationError& error) {
            // Both causes arrive as the same kind of error; only the underlying exception tells
            // them apart.
            EXPECT_EQ(error.kind(), LegacyICloudSyncReconciliationError::Kind::deferred);
            EXPECT_EQ(causeOf(error.underlying()), c.expected);
        }
        // A failed attempt must leave the move due, or the older copies would not be looked at
        // again.
        EXPECT_TRUE(reconciler_.needsReconciliation());
    }
}

TEST_F(LegacyKeychainMoveTest, NothingFoundLeavesTheMoveDueUntilAGuardForcesIt) {
    // An empty result is not taken as proof that there is nothing to move, so the flag stays as it
    // was.
    EXPECT_FALSE(stack_.move.reconcileIfNeeded());
    EXPECT_TRUE(reconciler_.needsReconciliation());

    // The guard completes the move even with nothing found; otherwise a keychain without older
    // items would block each mutation for good.
    stack_.move.guardMutation();
    EXPECT_TRUE(reconciler_.isReconciled());
    // The names are written out instead of taken from the constants, so a renamed key fails here.
    // There are eight: two for accounts and six for the vault.
    EXPECT_EQ(reconciler_.unresolvedKeys(),
              (Keys{"account_folders", "account_metadata", "vault_api_keys_metadata",
                    "vault_certificates_metadata", "vault_folders", "vault_notes_metadata",
                    "vault_passwords_metadata", "vault_sshkeys_metadata"}));
}

TEST_F(LegacyKeychainMoveTest, NoRunStartsWhenTheMoveIsNotDueOrUnderTheTestHost) {
    plantLegacyInstallation();
    // The final true marks the test host. The state is still due, yet the guard neither moves
    // anything nor throws.
    MoveStack testHost(keychain_, defaults_, reconciler_, clock_, true);
    EXPECT_FALSE(testHost.move.reconcileIfNeeded());
    EXPECT_NO_THROW(testHost.move.guardMutation());
    EXPECT_TRUE(reconciler_.needsReconciliation());

    // With sync never enabled there is nothing to reconcile, so the guard passes and does not mark
    // the move as done.
    setReconciliation(Reconciliation::neverEnabled);
    EXPECT_FALSE(stack_.move.reconcileIfNeeded());
    EXPECT_NO_THROW(stack_.move.guardMutation());
    EXPECT_FALSE(reconciler_.isReconciled());
    EXPECT_FALSE(fs::exists(reconciler_.lockFile())) << "the lock was taken without a move to make";
}

TEST_F(LegacyKeychainMoveTest, OfTwoProcessesStartingTogetherOneMovesAndTheOtherFindsItDone) {
    plantLegacyInstallation();
    // The child reports through ready that it is set up, and the parent releases it through go, so
    // both start the move at nearly the same time.
    int ready[2];
    int go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A process of its own: its own connection to the keychain database
        // and its own view of the settings suite.
        int code = 3;
        try {
            // Fixed at the parent's time, so both processes date their writes alike.
            platform::FixedClock clock(clock_.now());
            platform::Keychain keychain(std::make_shared<platform::EmbeddedKeychainBackend>(
                                            platform::paths::applicationSupportDirectory()),
                                        clock, {kGroup});
            platform::UserDefaults suite("reconciliation",
                                         platform::paths::temporaryDirectory() / "defaults");
            LegacyICloudSyncReconciler reconciler(suite, LegacyICloudSyncReconciler::StoreRole::other,
                                                  lockFile(), false);
            MoveStack stack(keychain, suite, reconciler, clock);
            char signal = 'r';
            char start = 0;
            // Reached only after the whole stack is built, which keeps the setup time out of the
            // race.
            if (::write(ready[1], &signal, 1) == 1 && ::read(go[0], &start, 1) == 1) {
                code = stack.move.reconcileIfNeeded() ? 1 : 0;
            }
        } catch (...) {
        }
        ::_exit(code);
    }
    char signal = 0;
    // Blocks until the child is ready. If the child ended early, the parent's own open write end
    // would keep this read from seeing the end of the pipe.
    ASSERT_EQ(::read(ready[0], &signal, 1), 1);
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    // The parent competes without any wait of its own; the lock decides which process goes first.
    const bool parentMoved = stack_.move.reconcileIfNeeded();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    for (const int fd : {ready[0], ready[1], go[0], go[1]}) {
        ::close(fd);
    }
    ASSERT_TRUE(WIFEXITED(status));
    const int childCode = WEXITSTATUS(status);
    // Rules out 3 before the sum below, where it would be mistaken for a count of moves.
    ASSERT_TRUE(childCode == 0 || childCode == 1) << "the child failed";

    // Valid outcomes are 1 + 0 and 0 + 1. A sum of 2 would mean both moved, and 0 that neither
    // did.
    EXPECT_EQ(int(parentMoved) + childCode, 1) << "exactly one process makes the move";
    EXPECT_TRUE(reconciler_.isReconciled());
    EXPECT_EQ(storedText(KeychainPartition::dataProtection, kAccountService, uuid(1).uppercaseString()),
              "otp-secret");
}

// MARK: the passes on their own

class LegacyKeychainPassTest : public VaultStoreFixture {
protected:
    LegacyKeychainPassTest() { setReconciliation(Reconciliation::due); }

    VaultKeychainStore secrets_{keychain_, reconciler_};
    // Lives as long as the test, so the passes see these values instead of the stored state. They
    // hold only on this thread.
    LegacyICloudSyncReconciler::TaskScope run_{{true, false, true}};
};

TEST_F(LegacyKeychainPassTest, CertificatesReportOnlyTheirMissingCertificateData) {
    // The records carry a name and dates but no certificate data, which is a separate secret
    // stored under the identifier.
    const auto certificate = [](int n, std::string name) {
        return CertificateMetadata(
            uuid(n), {.name = std::move(name), .common = {.createdAt = kT0, .modifiedAt = kT0}});
    };
    plantLegacy(
        VaultMetadataStore::kCertificatesKey,
        VaultMetadataStore::encodeList(std::vector{certificate(1, "with data"), certificate(2, "without")}));
    // Only certificate 1 gets its data, which makes certificate 2 the one to be reported.
    plant(KeychainPartition::synchronizable, kVaultService,
          VaultKeychainStore::secretKey(VaultKeychainStore::kCertificatePrefix, uuid(1)), "DER");

    const auto result = LegacyKeychainAccess::reconcileVaultData(secrets_, store_);

    EXPECT_TRUE(result.found);
    EXPECT_TRUE(result.unresolved.contains(
        VaultKeychainStore::secretKey(VaultKeychainStore::kCertificatePrefix, uuid(2))));
    EXPECT_FALSE(result.unresolved.contains(
        VaultKeychainStore::secretKey(VaultKeychainStore::kCertificatePrefix, uuid(1))));
    // A certificate may come without a private key, so a missing one is not reported for either
    // record, although none was planted.
    for (const auto& key : result.unresolved) {
        EXPECT_FALSE(key.starts_with(VaultKeychainStore::kCertificatePrivateKeyPrefix)) << key;
    }
}

TEST_F(LegacyKeychainPassTest, FolderStatesAloneAreNoVaultData) {
    // The states only describe folders. If they counted as found data, a keychain holding nothing
    // else would look like an installation worth moving.
    plantLegacy(VaultMetadataStore::kFolderStatesKey,
                VaultMetadataStore::encodeList(
                    std::vector{VaultFolderState{VaultItemType::password, "Old", kT0, true}}));
    EXPECT_FALSE(LegacyKeychainAccess::reconcileVaultData(secrets_, store_).found);
}

TEST_F(LegacyKeychainPassTest, ModificationDatesKeepTheLatestPerItemAndScope) {
    // Item 1 appears twice, at one and two hours, so the later date must win wherever it stands in
    // the list.
    plantLegacy(VaultMetadataStore::kPasswordsKey,
                VaultMetadataStore::encodeList(std::vector{passwordRecord(1, "a", kT0 + 1h),
                                                           passwordRecord(1, "a", kT0 + 2h),
                                                           passwordRecord(2, "b", kT0)}));
    plantLocal(VaultMetadataStore::kPasswordsKey,
               VaultMetadataStore::encodeList(std::vector{passwordRecord(1, "a", kT0 + 3h)}));

    const auto dates = LegacyKeychainAccess::metadataModificationDates(
        store_, VaultMetadataStore::kPasswordsKey, VaultItemType::password);
    // The three hours of the local copy must not leak into this map: each scope keeps its own
    // latest date, so that the two can be compared.
    EXPECT_EQ(dates.synchronizable,
              (std::map<platform::Uuid, platform::Date>{{uuid(1), kT0 + 2h}, {uuid(2), kT0}}));
    EXPECT_EQ(dates.local, (std::map<platform::Uuid, platform::Date>{{uuid(1), kT0 + 3h}}));

    // Valid JSON, but the identifier is a number and so no record can be decoded from it.
    plantLegacy(VaultMetadataStore::kNotesKey, "[{\"id\":1}]");
    const auto before = local(VaultMetadataStore::kPasswordsKey);
    try {
        // The password lists are readable and the notes list is not. The pass has to stop on the
        // notes before it writes the passwords, or a failed run would leave the vault half moved.
        LegacyKeychainAccess::reconcileVaultData(secrets_, store_);
        ADD_FAILURE() << "an undecodable copy did not end the pass";
    } catch (const MetadataLoadError& error) {
        EXPECT_EQ(error.kind(), MetadataLoadError::Kind::decodeFailed);
    }
    EXPECT_EQ(local(VaultMetadataStore::kPasswordsKey), before) << "nothing was written before the failure";
}

} // namespace
} // namespace quorvel
