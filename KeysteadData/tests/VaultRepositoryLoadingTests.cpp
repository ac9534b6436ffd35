/*
 * Checks what loading the vault does besides reading lists: purging expired items, pruning items
 * whose secrets are gone, cleaning up after deletions, and skipping work when nothing has changed.
 * The tests plant records directly in store_ and secrets directly in secrets_, then call reload,
 * reloadIfChanged or refreshIfNeeded, and compare lists, secrets, tombstones and announcements. A
 * full reload may write its clean-up back, whereas a refresh changes only what is held in memory.
 * Injected keychain faults and a scripted legacy reconciliation provide the states in which a
 * missing secret must not be taken as proof of loss.
 */
#include "KeysteadData/Vault/VaultRepository.hpp"

#include "TestSupport/Vault/VaultRepositoryTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

namespace quorvel {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using platform::Date;
using platform::Uuid;
using Notifier = VaultExternalChangeNotifier;
using Secrets = VaultKeychainStore;
using Store = VaultMetadataStore;

// value() throws on text that does not parse, so a mistyped date fails the test instead of giving
// some other time.
Date at(const char* text) {
    return platform::parseISO8601(text).value();
}

// Sets the two fields that decide about purging; a record needs both a date and the flag to be
// destroyed.
PasswordMetadata expiringPassword(int n, std::optional<Date> expiresAt, bool autoDestroy,
                                  Date modifiedAt = kT0) {
    auto record = passwordRecord(n, "p" + std::to_string(n), modifiedAt);
    record.expiresAt = expiresAt;
    record.autoDestroyOnExpiry = autoDestroy;
    return record;
}

// A set, so comparisons made with it ignore the order of the list.
std::set<Uuid> idsOf(const auto& records) {
    std::set<Uuid> ids;
    for (const auto& record : records) {
        ids.insert(record.id());
    }
    return ids;
}

class VaultRepositoryLoading : public VaultRepositoryFixture {
protected:
    // Replaces the whole stored list, past the repository, so nothing is announced and a
    // repository learns of it from its next load. Secrets written earlier for other items stay
    // where they are.
    void storePasswords(const std::vector<PasswordMetadata>& records, bool withSecrets = true) {
        store_.savePasswords(records);
        for (const auto& record : records) {
            if (withSecrets) {
                secrets_.savePassword(bytes("secret"), record.id());
            }
        }
    }
};

TEST_F(VaultRepositoryLoading, AutoDestroyItemsLiveThroughTheirDayAndGoOnTheNextFullReload) {
    clock_.set(at("2024-03-01T09:00:00Z"));
    const Date laterToday = at("2024-03-01T20:00:00Z");
    // Only the first of the three may go: the second has expired but lacks the flag, and the third
    // has the flag but no date.
    storePasswords({expiringPassword(1, laterToday, true), expiringPassword(2, kT0, false),
                    expiringPassword(3, std::nullopt, true)});
    APIKeyMetadata apiKey(uuid(4), {.name = "key",
                                    .expiresAt = laterToday,
                                    .autoDestroyOnExpiry = true,
                                    .common = {.createdAt = kT0, .modifiedAt = kT0}});
    store_.saveAPIKeys({apiKey});
    secrets_.saveAPIKey(bytes("secret"), uuid(4));
    // A certificate's own end of validity never purges it.
    auto certificate = CertificateMetadata::make(certificateItem(5, "old cert"));
    // This date is long past, which gives the reloads below an expired certificate to leave alone.
    certificate.expirationDate = kT0;
    store_.saveCertificates({certificate});
    secrets_.saveCertificate(bytes("cert"), std::nullopt, uuid(5));

    // It is still the day on which items 1 and 4 expire, so they are kept and nothing is written
    // or announced.
    repository_->reload(clock_.now());
    EXPECT_EQ(idsOf(repository_->passwords()), (std::set{uuid(1), uuid(2), uuid(3)}));
    EXPECT_EQ(repository_->apiKeys().size(), 1U);
    EXPECT_TRUE(takePosted().empty());

    // Half a minute into the next day, a little over four hours after the expiry time.
    const Date nextDay = at("2024-03-02T00:00:30Z");
    // The refresh leaves expired items out of the lists held in memory but does not destroy them:
    // the records and secrets remain and no tombstone is recorded.
    repository_->refreshIfNeeded(nextDay);
    EXPECT_EQ(idsOf(repository_->passwords()), (std::set{uuid(2), uuid(3)}));
    EXPECT_TRUE(repository_->apiKeys().empty());
    EXPECT_EQ(store_.loadPasswords().size(), 3U) << "the refresh writes nothing";
    EXPECT_EQ(existence(Secrets::kPasswordPrefix, 1), SecretExistence::present);
    EXPECT_TRUE(store_.loadPasswordTombstones().empty());
    EXPECT_TRUE(takePosted().empty());

    // The full reload destroys what the refresh only hid. Records and secrets go, and each item
    // gets a tombstone with the time passed here.
    repository_->reload(nextDay);
    EXPECT_EQ(idsOf(repository_->passwords()), (std::set{uuid(2), uuid(3)}));
    EXPECT_EQ(idsOf(store_.loadPasswords()), (std::set{uuid(2), uuid(3)}));
    EXPECT_TRUE(store_.loadAPIKeys().empty());
    EXPECT_EQ(store_.loadPasswordTombstones(), (std::vector<PasswordDeletionTombstone>{{uuid(1), nextDay}}));
    EXPECT_EQ(store_.loadAPIKeyTombstones(), (std::vector<APIKeyDeletionTombstone>{{uuid(4), nextDay}}));
    EXPECT_EQ(existence(Secrets::kPasswordPrefix, 1), SecretExistence::missing);
    EXPECT_EQ(existence(Secrets::kAPIKeyPrefix, 4), SecretExistence::missing);
    EXPECT_EQ(repository_->certificates().size(), 1U);
    // One announcement for each kind that lost an item; the certificates did not change.
    EXPECT_EQ(takePosted(), (std::vector<std::string>{std::string(Notifier::passwordsDidChange),
                                                      std::string(Notifier::apiKeysDidChange)}));
}

// How many items of a kind are stored and how many of them have lost their
// secret; the missing ones come first.
struct KindShare {
    int stored = 0;
    int missing = 0;
};

// The rows of the table fill these fields by position, so a new field in the middle would shift
// the values after it.
struct PruneCase {
    const char* label;
    // {5, 3} means five stored items, of which those at index 0, 1 and 2 have no secret.
    KindShare passwords, certificates, notes, sshKeys;
    // The first missing password answers "cannot tell" / is unsettled by the
    // legacy move.
    bool firstMissingUnavailable = false;
    bool firstMissingUnresolved = false;
    // Expected both in the repository's lists and in the stored ones after the reload.
    std::vector<std::size_t> expectedCounts; // passwords, certificates, notes, SSH keys
    std::vector<std::string_view> expectedPosts;
};

void PrintTo(const PruneCase& c, std::ostream* out) {
    *out << c.label;
}

class VaultRepositoryPruning : public VaultRepositoryFixture,
                               public ::testing::WithParamInterface<PruneCase> {};

TEST_P(VaultRepositoryPruning, DropsItemsWithoutSecretsUnlessAKindLooksWipedOut) {
    const auto& c = GetParam();
    std::vector<PasswordMetadata> passwords;
    for (int i = 0; i < c.passwords.stored; ++i) {
        // Each kind has its own range of ids, from 100, 200, 300 and 400, so an item's secret is
        // never mistaken for that of another kind.
        passwords.push_back(passwordRecord(100 + i, "p" + std::to_string(i)));
        // With {5, 3} the indexes 3 and 4 get a secret and the first three do not.
        if (i >= c.passwords.missing) {
            secrets_.savePassword(bytes("secret"), uuid(100 + i));
        }
    }
    store_.savePasswords(passwords);
    std::vector<CertificateMetadata> certificates;
    for (int i = 0; i < c.certificates.stored; ++i) {
        certificates.push_back(CertificateMetadata::make(certificateItem(200 + i, "c")));
        if (i >= c.certificates.missing) {
            // The private key is left out for every certificate. It is optional, so its absence
            // alone does not make an item count as missing.
            secrets_.saveCertificate(bytes("cert"), std::nullopt, uuid(200 + i));
        }
    }
    store_.saveCertificates(certificates);
    std::vector<SecureNoteMetadata> notes;
    for (int i = 0; i < c.notes.stored; ++i) {
        notes.push_back(SecureNoteMetadata::make(noteItem(300 + i, "n")));
        if (i >= c.notes.missing) {
            secrets_.saveNote(bytes("note"), uuid(300 + i));
        }
    }
    store_.saveNotes(notes);
    std::vector<SSHKeyMetadata> sshKeys;
    for (int i = 0; i < c.sshKeys.stored; ++i) {
        sshKeys.push_back(sshKeyRecord(400 + i, "s"));
        // A missing key pair still has its public half.
        secrets_.saveSecret(bytes("pub"), Secrets::secretKey(Secrets::kSSHPublicKeyPrefix, uuid(400 + i)));
        // Without this half the pair counts as missing even though its public key can be found.
        if (i >= c.sshKeys.missing) {
            secrets_.saveSecret(bytes("priv"),
                                Secrets::secretKey(Secrets::kSSHPrivateKeyPrefix, uuid(400 + i)));
        }
    }
    store_.saveSSHKeys(sshKeys);

    // Index 0 is always among the missing when there are any, so this account belongs to a
    // password without a secret.
    const auto firstMissingKey = Secrets::secretKey(Secrets::kPasswordPrefix, uuid(100));
    if (c.firstMissingUnavailable) {
        // The keychain answers that it may not be read now, not that the item is absent, so the
        // reload has no proof of a loss and must keep the item.
        fault(platform::KeychainOperation::copyMatching, platform::errSecInteractionNotAllowed, std::nullopt,
              firstMissingKey);
    }
    ScriptedLegacyReconciliation legacy;
    if (c.firstMissingUnresolved) {
        // Marks the secret as one that the legacy move has not settled; its absence may be
        // temporary.
        legacy.unresolved = {firstMissingKey};
    }
    const auto repository = makeRepository(&legacy);

    repository->reload(clock_.now());
    const std::vector<std::size_t> counts{repository->passwords().size(), repository->certificates().size(),
                                          repository->notes().size(), repository->sshKeys().size()};
    // The same counts are expected here and in the store: what is pruned is written back, and what
    // is spared is left alone in both places.
    EXPECT_EQ(counts, c.expectedCounts);
    const std::vector<std::size_t> storedCounts{store_.loadPasswords().size(),
                                                store_.loadCertificates().size(), store_.loadNotes().size(),
                                                store_.loadSSHKeys().size()};
    EXPECT_EQ(storedCounts, c.expectedCounts);
    EXPECT_EQ(takePosted(), std::vector<std::string>(c.expectedPosts.begin(), c.expectedPosts.end()));
}

// Three of five missing keeps all five, while two of four drops two, so in these cases a kind
// looks wiped out when more than half of it has no secret. Suspicion about one kind also covers
// another: with four of five notes missing, the certificate without a secret stays although it is
// just one of three. One of two missing is exactly half, so the incomplete key pair goes, unless
// the secret is unavailable or unsettled as in the last two cases.
INSTANTIATE_TEST_SUITE_P(
    Cases, VaultRepositoryPruning,
    ::testing::Values(
        PruneCase{"threeOfFiveMissing", {5, 3}, {}, {}, {}, false, false, {5, 0, 0, 0}, {}},
        PruneCase{"twoOfFourMissing",
                  {4, 2},
                  {},
                  {},
                  {},
                  false,
                  false,
                  {2, 0, 0, 0},
                  {Notifier::passwordsDidChange}},
        PruneCase{"suspectNotesSpareTheCertificates", {}, {3, 1}, {5, 4}, {}, false, false, {0, 3, 5, 0}, {}},
        PruneCase{"keyPairWithoutPrivateKey",
                  {},
                  {},
                  {},
                  {2, 1},
                  false,
                  false,
                  {0, 0, 0, 1},
                  {Notifier::sshKeysDidChange}},
        PruneCase{"unavailableSecretKeepsItsItem", {2, 1}, {}, {}, {}, true, false, {2, 0, 0, 0}, {}},
        PruneCase{"unsettledSecretIsNotProbed", {2, 1}, {}, {}, {}, false, true, {2, 0, 0, 0}, {}}),
    [](const ::testing::TestParamInfo<PruneCase>& info) { return std::string(info.param.label); });

TEST_F(VaultRepositoryLoading, TombstonesCleanUpSecretsOfItemsThatStayDeleted) {
    // Password 1 is gone but its secret was left behind; password 2 was
    // added again after its deletion; the certificate is gone with its key.
    storePasswords({passwordRecord(2, "re-added", kT0 + 10s)});
    secrets_.savePassword(bytes("left behind"), uuid(1));
    secrets_.saveCertificate(bytes("cert"), bytes("key"), uuid(3));
    // Password 2 was changed at kT0 + 10s, after its deletion at kT0 + 5s, so its tombstone must
    // not cost it its record or its secret.
    store_.recordPasswordTombstones({{uuid(1), kT0}, {uuid(2), kT0 + 5s}});
    store_.saveCertificateTombstones({{uuid(3), kT0}});

    // The second round finds the clean-up already done and must end in the same state, again
    // without an announcement.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        repository_->reload(clock_.now());
        EXPECT_EQ(existence(Secrets::kPasswordPrefix, 1), SecretExistence::missing);
        EXPECT_EQ(existence(Secrets::kPasswordPrefix, 2), SecretExistence::present);
        EXPECT_EQ(existence(Secrets::kCertificatePrefix, 3), SecretExistence::missing);
        EXPECT_EQ(existence(Secrets::kCertificatePrivateKeyPrefix, 3), SecretExistence::missing);
        EXPECT_EQ(idsOf(repository_->passwords()), std::set{uuid(2)});
        EXPECT_TRUE(takePosted().empty()) << "a reload that saves nothing announces nothing";
    }
}

TEST_F(VaultRepositoryLoading, AReloadAsksTheKeychainAsOftenForManyItemsAsForFew) {
    // Items with their secrets, and deletion markers of items whose secrets
    // are already gone: neither costs a keychain call of its own.
    const auto fill = [&](int count) {
        // Builds count passwords and as many tombstones. The tombstones use ids from 1001 on,
        // which have no records and no secrets.
        std::vector<PasswordMetadata> records;
        std::vector<PasswordDeletionTombstone> tombstones;
        for (int n = 1; n <= count; ++n) {
            records.push_back(passwordRecord(n, "p" + std::to_string(n)));
            tombstones.push_back({uuid(1000 + n), kT0});
        }
        storePasswords(records);
        store_.recordPasswordTombstones(tombstones);
    };
    const auto callsOfReload = [&] {
        // The first reload settles whatever a changed vault needs once; the calls of the second
        // one alone are counted.
        repository_->reload(clock_.now());
        const auto before = faults_->callCount();
        repository_->reload(clock_.now());
        return faults_->callCount() - before;
    };
    fill(2);
    const auto few = callsOfReload();
    // Replaces the two records with forty. A single keychain call per item or per tombstone would
    // make the two counts differ.
    fill(40);
    EXPECT_EQ(callsOfReload(), few);
    EXPECT_EQ(repository_->passwords().size(), 40u);
}

TEST_F(VaultRepositoryLoading, ACheckOfAnUnchangedVaultReadsNoListAndAnyChangeIsReadBack) {
    storePasswords({passwordRecord(1, "one")});
    // Passes calls on to store_ and notes their names, which shows what a check has read.
    FaultyVaultMetadataStore metadata(store_);
    const auto repository = makeRepository(nullptr, nullptr, true, &metadata);
    // Another writer with a metadata store of its own, as another process has.
    VaultMetadataStore otherStore(keychainStore_, reconciler_, std::nullopt,
                                  platform::paths::applicationSupportDirectory() / Store::kLockFileName);
    const auto writer = makeRepository(nullptr, nullptr, false, &otherStore);

    // Nothing has been loaded yet, so the first check is a full load.
    repository->reloadIfChanged(clock_.now());
    EXPECT_TRUE(repository->hasLoadedVaultState());
    EXPECT_EQ(idsOf(repository->passwords()), std::set{uuid(1)});
    metadata.takeCalls();
    repository->reloadIfChanged(clock_.now());
    repository->reloadIfChanged(clock_.now());
    // Two checks of an unchanged vault cost one changeStamp each, with no list read.
    EXPECT_EQ(metadata.takeCalls(), (std::vector<std::string>{"changeStamp", "changeStamp"}));

    writer->addPassword(passwordItem(2, "two"));
    // The add, the rename, the new folder and the deletion are each followed by a check, so each
    // kind of change has to show by itself.
    repository->reloadIfChanged(clock_.now());
    EXPECT_EQ(idsOf(repository->passwords()), (std::set{uuid(1), uuid(2)}));
    writer->updatePassword(passwordItem(2, "renamed", kT0 + 5s));
    repository->reloadIfChanged(clock_.now());
    EXPECT_EQ(namesOf(repository->passwords()), (std::vector<std::string>{"one", "renamed"}));
    writer->addFolder("Work", VaultItemType::password);
    repository->reloadIfChanged(clock_.now());
    EXPECT_EQ(repository->folders(), (VaultFolderMap{{VaultItemType::password, {"Work"}}}));
    writer->deletePassword(uuid(1), clock_.now());
    repository->reloadIfChanged(clock_.now());
    EXPECT_EQ(idsOf(repository->passwords()), std::set{uuid(2)});

    repository->addPassword(passwordItem(3, "three"));
    metadata.takeCalls();
    repository->reloadIfChanged(clock_.now());
    // The repository's own write changes the stamp too, so the next check reads the list once, and
    // the one after it needs just the stamp again.
    EXPECT_EQ(std::ranges::count(metadata.takeCalls(), "loadPasswords"), 1) << "its own change is read back";
    repository->reloadIfChanged(clock_.now());
    EXPECT_EQ(metadata.takeCalls(), std::vector<std::string>{"changeStamp"});
}

// The bridge keeps its grants and sessions in the keychain beside the vault
// and writes them on every agent command: those writes are not the vault's
// changes. Another connection's write is, whatever it wrote, as the
// keychain cannot tell which items another process touched.
TEST_F(VaultRepositoryLoading, OtherItemsTheSameKeychainWritesLeaveTheVaultUnread) {
    storePasswords({passwordRecord(1, "one")});
    FaultyVaultMetadataStore metadata(store_);
    const auto repository = makeRepository(nullptr, nullptr, true, &metadata);
    repository->reloadIfChanged(clock_.now());
    // Clears the noted calls, runs one check and counts its reads of the password list: 0 if the
    // check stopped at the stamp, 1 if it reloaded.
    const auto loadsOfCheck = [&] {
        metadata.takeCalls();
        repository->reloadIfChanged(clock_.now());
        return std::ranges::count(metadata.takeCalls(), "loadPasswords");
    };

    // Goes through the fixture's own keychain, which can tell that the item is not part of the
    // vault.
    plant(platform::KeychainPartition::dataProtection, "app.quorvel.authority", "authority-store-v1",
          "grants");
    EXPECT_EQ(loadsOfCheck(), 0);

    // Opens a second backend on the same directory, as another process would, so its writes do not
    // pass through the fixture's keychain.
    platform::Keychain otherConnection(
        std::make_shared<platform::EmbeddedKeychainBackend>(platform::paths::applicationSupportDirectory()),
        clock_, {testing_support::kGroup});
    platform::KeychainItem item;
    item.attributes.accessGroup = testing_support::kGroup;
    item.attributes.service = "app.quorvel.authority";
    item.attributes.account = "authority-store-v2";
    item.data = platform::SecretBytes(std::string_view("grants"));
    ASSERT_EQ(otherConnection.plant(item), platform::errSecSuccess);
    // The write from outside causes one full read. The check then remembers the new stamp, so the
    // next one reads nothing.
    EXPECT_EQ(loadsOfCheck(), 1);
    EXPECT_EQ(loadsOfCheck(), 0);

    // A change of the vault's own list through the first connection is still noticed after the
    // ignored writes.
    storePasswords({passwordRecord(1, "one"), passwordRecord(2, "two")});
    EXPECT_EQ(loadsOfCheck(), 1);
    EXPECT_EQ(repository->passwords().size(), 2U);
}

// Work a full reload would still do while no stored list changes. Each case
// leaves such work after a first check; the second check must do it.
class VaultRepositoryPendingWork;

// The fixture is declared before this struct because the functions below take it as a parameter,
// and defined after it because it is itself parameterised by the struct.
struct PendingWorkCase {
    const char* label;
    // Runs before the repository exists, so the first check finds this state.
    std::function<void(VaultRepositoryPendingWork&)> arrange;
    // Runs between the two checks and may change secrets or the legacy script, but not a stored
    // list, as the second check has to act without one.
    std::function<void(VaultRepositoryPendingWork&)> between;
    // Added to the time passed to the second check; the fixture's clock does not move.
    std::chrono::hours later{0};
    std::set<int> expectedPasswords;
    // Whether password 1 still has its secret at the end; the cases that destroy it set this to
    // missing.
    SecretExistence expectedSecretOfOne = SecretExistence::present;
};

void PrintTo(const PendingWorkCase& c, std::ostream* out) {
    *out << c.label;
}

// The using declarations make these inherited members public, since the lambdas of the cases are
// outside the class and could not reach protected ones.
class VaultRepositoryPendingWork : public VaultRepositoryLoading,
                                   public ::testing::WithParamInterface<PendingWorkCase> {
public:
    using VaultRepositoryLoading::existence;
    using VaultRepositoryLoading::faults_;
    using VaultRepositoryLoading::secrets_;
    using VaultRepositoryLoading::store_;
    using VaultRepositoryLoading::storePasswords;
    // A member, not a local of the test, so that both functions of a case can script it.
    ScriptedLegacyReconciliation legacy;
};

TEST_P(VaultRepositoryPendingWork, TheNextCheckReloadsFully) {
    const auto& c = GetParam();
    clock_.set(at("2024-03-01T09:00:00Z"));
    c.arrange(*this);
    const auto repository = makeRepository(&legacy);
    repository->reloadIfChanged(clock_.now());
    c.between(*this);
    repository->reloadIfChanged(clock_.now() + c.later);

    std::set<Uuid> expected;
    for (const int n : c.expectedPasswords) {
        expected.insert(uuid(n));
    }
    // The clean-up has to show in memory and in the store; a list that was merely filtered would
    // pass the first check and fail the second.
    EXPECT_EQ(idsOf(repository->passwords()), expected);
    EXPECT_EQ(idsOf(store_.loadPasswords()), expected);
    EXPECT_EQ(existence(Secrets::kPasswordPrefix, 1), c.expectedSecretOfOne);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VaultRepositoryPendingWork,
    ::testing::Values(
        PendingWorkCase{"anItemExpiringOnTheNextDay",
                        [](VaultRepositoryPendingWork& t) {
                            // Password 1 expires at 20:00. The first check, at 09:00 on that day,
                            // keeps it; the second, 24 hours later, must destroy it although the
                            // vault has not changed.
                            t.storePasswords({expiringPassword(1, at("2024-03-01T20:00:00Z"), true),
                                              passwordRecord(2, "p2")});
                        },
                        [](VaultRepositoryPendingWork&) {},
                        std::chrono::hours(24),
                        {2},
                        SecretExistence::missing},
        PendingWorkCase{"aSecretDeletionThatFailed",
                        [](VaultRepositoryPendingWork& t) {
                            t.storePasswords({passwordRecord(2, "p2")});
                            // A secret without a record, whose tombstone below tells the load to
                            // delete it.
                            t.secrets_.savePassword(bytes("left behind"), uuid(1));
                            t.store_.recordPasswordTombstones({{uuid(1), kT0}});
                            // The deletion of this secret fails once, so the first check leaves it
                            // behind and the retry by the second one succeeds.
                            t.faults_->inject(
                                {.operation = platform::KeychainOperation::remove,
                                 .status = platform::errSecIO,
                                 .partition = platform::KeychainPartition::dataProtection,
                                 .service = std::nullopt,
                                 .account = Secrets::secretKey(Secrets::kPasswordPrefix, uuid(1)),
                                 .times = 1});
                        },
                        [](VaultRepositoryPendingWork& t) {
                            // Confirms that the fault struck and there is work left; otherwise the
                            // case would pass without testing a retry.
                            EXPECT_EQ(t.existence(Secrets::kPasswordPrefix, 1), SecretExistence::present);
                        },
                        std::chrono::hours(0),
                        {2},
                        SecretExistence::missing},
        // Two of three secrets missing looks like a wrong keychain, so
        // nothing is pruned; once one comes back the other item goes.
        PendingWorkCase{
            "itemsWithoutSecretsKeptAsSuspect",
            [](VaultRepositoryPendingWork& t) {
                // Stores the secret of password 1 alone. The list is then replaced by one of three
                // records, so passwords 2 and 3 have none.
                t.storePasswords({passwordRecord(1, "p1")});
                t.store_.savePasswords(
                    {passwordRecord(1, "p1"), passwordRecord(2, "p2"), passwordRecord(3, "p3")});
            },
            [](VaultRepositoryPendingWork& t) { t.secrets_.savePassword(bytes("back"), uuid(3)); },
            std::chrono::hours(0),
            {1, 3}},
        PendingWorkCase{"aSecretTheLegacyMoveLeftUnsettled",
                        [](VaultRepositoryPendingWork& t) {
                            t.storePasswords({passwordRecord(1, "p1")});
                            // Password 2 is listed without a secret, but as its account is
                            // unsettled the first check keeps it. Once the script is cleared, the
                            // second check finds the secret missing and drops the item.
                            t.store_.savePasswords({passwordRecord(1, "p1"), passwordRecord(2, "p2")});
                            t.legacy.unresolved = {Secrets::secretKey(Secrets::kPasswordPrefix, uuid(2))};
                        },
                        [](VaultRepositoryPendingWork& t) { t.legacy.unresolved.clear(); },
                        std::chrono::hours(0),
                        {1}}),
    [](const ::testing::TestParamInfo<PendingWorkCase>& info) { return std::string(info.param.label); });

TEST_F(VaultRepositoryLoading, DeferredLegacyMoveOnlyReadsAndRefusesMutations) {
    storePasswords({expiringPassword(1, kT0, true)});
    // Only password 1 got a secret above. This replaces the list with one that also holds password
    // 2, so the vault has an expired item to purge and an item without a secret to prune.
    store_.savePasswords({expiringPassword(1, kT0, true), passwordRecord(2, "no secret yet")});
    ScriptedLegacyReconciliation legacy;
    legacy.deferred = true;
    const auto repository = makeRepository(&legacy);

    repository->reload(clock_.now());
    EXPECT_TRUE(repository->hasLoadedVaultState());
    EXPECT_EQ(legacy.reconcileCalls, 1);
    // The expired item is left out of the list but not destroyed, and the item without a secret is
    // kept. The checks below show that nothing was written for either.
    EXPECT_EQ(idsOf(repository->passwords()), std::set{uuid(2)});
    EXPECT_EQ(store_.loadPasswords().size(), 2U);
    EXPECT_EQ(existence(Secrets::kPasswordPrefix, 1), SecretExistence::present);
    EXPECT_TRUE(store_.loadPasswordTombstones().empty());
    EXPECT_TRUE(takePosted().empty());

    secrets_.saveCertificate(bytes("cert"), bytes("key"), uuid(5));
    // Refused before anything is stored: password 3 has no secret afterwards and the list still
    // has two records.
    EXPECT_THROW(repository->addPassword(passwordItem(3, "new")), std::runtime_error);
    EXPECT_THROW(repository->ensureMutationAllowed(), std::runtime_error);
    // Unlike the add, this call does not throw, but it has no effect either: the key is still
    // there below.
    EXPECT_NO_THROW(repository->deleteCertificatePrivateKey(uuid(5)));
    EXPECT_EQ(existence(Secrets::kPasswordPrefix, 3), SecretExistence::missing);
    EXPECT_EQ(existence(Secrets::kCertificatePrivateKeyPrefix, 5), SecretExistence::present);
    EXPECT_EQ(store_.loadPasswords().size(), 2U);
    EXPECT_TRUE(takePosted().empty());
}

TEST_F(VaultRepositoryLoading, WholesaleSaveStoresExactlyWhatItIsGivenAndAnnouncesNothing) {
    const VaultFolderMap folders{{VaultItemType::secureNote, {"Notes"}}};
    const auto summary = repository_->saveAllMetadata({}, {}, {}, {}, {}, folders);
    // With five empty lists the summary equals a default one; the folder passed in does not show
    // in it.
    EXPECT_EQ(summary, VaultMetadataRebuildSummary{});
    for (const char* key : {Store::kPasswordsKey, Store::kAPIKeysKey, Store::kCertificatesKey,
                            Store::kNotesKey, Store::kSSHKeysKey}) {
        // Empty lists are written as empty arrays and not left out, so the stored keys exist after
        // the save.
        EXPECT_EQ(local(key), "[]") << key;
    }
    EXPECT_TRUE(repository_->hasLoadedVaultState());
    EXPECT_TRUE(repository_->isEmpty()) << "folders are not items";
    EXPECT_EQ(repository_->folders(), folders);
    // The executor has not run here, so the wholesale save writes the snapshot itself instead of
    // queueing it.
    EXPECT_TRUE(std::filesystem::exists(snapshots_.fileURL()));
    EXPECT_TRUE(takePosted().empty());

    const auto second = repository_->saveAllMetadata(
        {passwordRecord(1, "b"), passwordRecord(2, "a")}, {APIKeyMetadata::make(apiKeyItem(3, "k"))},
        {CertificateMetadata::make(certificateItem(4, "c"))}, {SecureNoteMetadata::make(noteItem(5, "n"))},
        {sshKeyRecord(6, "s")}, {});
    // Two passwords and one item of each of the other four kinds make six.
    EXPECT_EQ(second.total(), 6);
    EXPECT_EQ(repository_->totalItemCount(), 6);
    const auto stored = platform::json::parse(local(Store::kPasswordsKey).value());
    // Name order would put "a" first. The order in the store is that of the argument.
    EXPECT_EQ(stored.at(0).at("name"), "b") << "stored as given, not sorted";
}

TEST_F(VaultRepositoryLoading, TombstonesAreDatedAfterTheItemsLastChange) {
    repository_->saveAllMetadata({passwordRecord(1, "old", kT0 - 10s), passwordRecord(2, "future", kT0 + 60s),
                                  passwordRecord(3, "just before", kT0 - 1s)},
                                 {}, {}, {}, {}, {});
    // The date is the later of the given time and one second after the item's last change. A
    // change at kT0 + 60s gives kT0 + 61s and one at kT0 - 1s gives kT0. Item 4 is not listed and
    // gets the given time.
    repository_->recordPasswordTombstones({uuid(1), uuid(2), uuid(3), uuid(4)}, kT0);
    const auto tombstones = store_.loadPasswordTombstones();
    std::map<Uuid, Date> dates;
    for (const auto& tombstone : tombstones) {
        dates[tombstone.id] = tombstone.deletedAt;
    }
    EXPECT_EQ(dates,
              (std::map<Uuid, Date>{{uuid(1), kT0}, {uuid(2), kT0 + 61s}, {uuid(3), kT0}, {uuid(4), kT0}}));

    // An empty set does not even read.
    fault(platform::KeychainOperation::copyMatching, platform::errSecIO);
    // With reads, adds and updates all failing, a call that touched the keychain in one of these
    // ways would throw below.
    fault(platform::KeychainOperation::add, platform::errSecIO);
    fault(platform::KeychainOperation::update, platform::errSecIO);
    EXPECT_NO_THROW(repository_->recordSSHKeyTombstones({}, kT0));
}

TEST_F(VaultRepositoryLoading, ChangedKindsAreMergedSnapshottedAndAnnouncedInKindOrder) {
    repository_->saveAllMetadata({passwordRecord(1, "p")}, {APIKeyMetadata::make(apiKeyItem(2, "k"))}, {}, {},
                                 {sshKeyRecord(3, "s")}, {});
    // Empties the stored lists behind the repository, which still holds one item of each of the
    // three kinds. What is in the store afterwards shows which kinds were saved.
    store_.savePasswords({});
    store_.saveAPIKeys({});
    store_.saveSSHKeys({});

    // With all counts zero nothing is saved and nothing announced.
    EXPECT_EQ(repository_->saveChangedKinds({}), 0);
    EXPECT_TRUE(takePosted().empty());

    // A count above zero selects its kind, and the result is the sum, 3 + 1. The counts need not
    // match the lists: three API keys are reported and one is held. Passwords have no count, so
    // their stored list stays empty.
    EXPECT_EQ(repository_->saveChangedKinds({.apiKeys = 3, .sshKeys = 1}), 4);
    EXPECT_TRUE(store_.loadPasswords().empty());
    EXPECT_EQ(store_.loadAPIKeys().size(), 1U);
    EXPECT_EQ(store_.loadSSHKeys().size(), 1U);
    EXPECT_EQ(takePosted(), (std::vector<std::string>{std::string(Notifier::apiKeysDidChange),
                                                      std::string(Notifier::sshKeysDidChange)}));
}

TEST_F(VaultRepositoryLoading, WithoutASnapshotStoreNoSnapshotIsWritten) {
    // The false leaves out the snapshot store.
    const auto repository = makeRepository(nullptr, nullptr, false);
    repository->addPassword(passwordItem(1, "p"));
    // Asks for the snapshot directly and not through the executor, so the missing file below is
    // not just a write that is still waiting.
    EXPECT_NO_THROW(repository->refreshCLIMetadataSnapshot());
    EXPECT_FALSE(std::filesystem::exists(snapshots_.fileURL()));
}

} // namespace
} // namespace quorvel
