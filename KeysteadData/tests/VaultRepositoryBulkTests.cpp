/*
 * Runs a vault repository's bulk operations against test doubles for its store, keychain, clock
 * and notifications: command-line access, environments, favourite toggles and erasing everything.
 * The usual course is to add items, drain the notifications those adds posted, move the clock on,
 * run one operation, then compare its return value, the new notifications and what the store now
 * holds. Reading the store directly, not the repository's own lists, shows that a change was
 * really saved. Some tests build a second repository to play another process, or a faulty store or
 * keychain to break an operation midway.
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
using platform::Date;
using platform::Uuid;
using Notifier = VaultExternalChangeNotifier;
using Type = VaultItemType;
using Secrets = VaultKeychainStore;
using Store = VaultMetadataStore;

// The range constructor builds an owned std::string from each view, which a plain conversion would
// not do implicitly. Order is kept, and since vectors compare element by element, the expected
// kinds must be listed in the order they are posted.
std::vector<std::string> names(std::initializer_list<std::string_view> list) {
    return {list.begin(), list.end()};
}

const std::vector<std::string> kEverythingPosted =
    names({Notifier::passwordsDidChange, Notifier::apiKeysDidChange, Notifier::certificatesDidChange,
           Notifier::notesDidChange, Notifier::sshKeysDidChange, Notifier::foldersDidChange});

using VaultRepositoryBulk = VaultRepositoryFixture;

// Items start with command-line access on, so enabling them first changes nothing and only the
// later disabling counts. Identifiers are matched within every kind: uuid(1) names both a password
// and a note.
TEST_F(VaultRepositoryBulk, CommandLineAccessByIdentifierCountsRealChangesOnlyAndKeepsDates) {
    ScriptedLegacyReconciliation legacy;
    legacy.deferred = true;
    // With reconciliation deferred, a mutation that got as far as reconciling would raise
    // reconcileCalls. The count staying at 0 shows that an empty selection returns before that
    // step.
    const auto blocked = makeRepository(&legacy);
    EXPECT_EQ(blocked->enableCLIAccess(std::set<Uuid>{}), 0) << "an empty selection is no mutation";
    EXPECT_EQ(blocked->disableCLIAccess(std::set<Uuid>{}), 0);
    EXPECT_EQ(blocked->applyEnvironmentMutation({}, VaultEnvironmentBulkMutation::add("prod")), 0);
    EXPECT_EQ(legacy.reconcileCalls, 0);

    repository_->addPassword(passwordItem(1, "p"));
    repository_->addNote(noteItem(1, "same identifier, other kind"));
    repository_->addSSHKey(sshKeyItem(2, "s"));
    // The hour's step makes a wrongly stamped date visible: the closing checks expect kT0, because
    // switching access does not count as editing the item.
    clock_.advance(1h);
    takePosted();

    EXPECT_EQ(repository_->enableCLIAccess({uuid(1), uuid(2)}), 0);
    EXPECT_TRUE(takePosted().empty()) << "nothing switched, nothing saved";

    // Three changes come from password 1, note 1 and SSH key 2; the unknown uuid(99) adds nothing
    // and is no error.
    EXPECT_EQ(repository_->disableCLIAccess({uuid(1), uuid(2), uuid(99)}), 3);
    EXPECT_EQ(takePosted(),
              names({Notifier::passwordsDidChange, Notifier::notesDidChange, Notifier::sshKeysDidChange}));
    EXPECT_FALSE(store_.loadPasswords().at(0).common.isCliEnabled);
    EXPECT_FALSE(store_.loadNotes().at(0).common.isCliEnabled);
    EXPECT_FALSE(store_.loadSSHKeys().at(0).common.isCliEnabled);
    // The store is up to date as soon as the call returns, but the snapshot is checked only after
    // the executor's queued work has run.
    executor_.runPending();
    EXPECT_FALSE(snapshots_.load()->passwords.at(0).common.isCliEnabled)
        << "the command-line tool sees it once the burst is over";
    EXPECT_EQ(store_.loadPasswords().at(0).common.modifiedAt, kT0);
    EXPECT_EQ(store_.loadSSHKeys().at(0).common.modifiedAt, kT0);
}

// Paths are compared after normalising, by whole components and with case respected. Selecting
// "Work" takes "Work" and " Work / Cloud " (read as "Work/Cloud"), but neither "Workspace", which
// merely shares the leading letters, nor "work".
TEST_F(VaultRepositoryBulk, CommandLineAccessByFolderTakesTheSubtreeOfNormalisedPaths) {
    const struct {
        int n;
        std::optional<std::string> folder;
    } passwords[] = {{1, "Work"}, {2, " Work / Cloud "}, {3, "Workspace"}, {4, "work"}, {5, std::nullopt}};
    for (const auto& p : passwords) {
        repository_->addPassword(passwordItem(p.n, "p" + std::to_string(p.n), kT0, p.folder));
    }
    auto sshKey = sshKeyItem(6, "s");
    sshKey.common.folderPath = "Work";
    repository_->addSSHKey(sshKey);

    // The last two rows select nothing: "p5" is an item's name and not a folder, and " / " has no
    // component left after normalising, which must not be taken to mean the whole vault or the
    // unfiled item 5.
    const struct {
        const char* folder;
        std::optional<Type> type;
        std::set<Uuid> switched;
    } cases[] = {
        {"Work/ ", std::nullopt, {uuid(1), uuid(2), uuid(6)}},
        {"Work", Type::sshKey, {uuid(6)}},
        {"work", Type::password, {uuid(4)}},
        {"p5", std::nullopt, {}},
        {" / ", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(repository_->disableCLIAccess(c.folder, c.type),
                  static_cast<std::int64_t>(c.switched.size()));
        // Collects what is really switched off across both kinds, so an item disabled beyond the
        // selection fails the test even if the returned count happens to fit.
        std::set<Uuid> disabled;
        for (const auto& record : store_.loadPasswords()) {
            if (!record.common.isCliEnabled) {
                disabled.insert(record.id());
            }
        }
        if (!store_.loadSSHKeys().at(0).common.isCliEnabled) {
            disabled.insert(uuid(6));
        }
        EXPECT_EQ(disabled, c.switched);
        // Enabling the same selection must report the same count, and it also puts every item back
        // on for the next row.
        EXPECT_EQ(repository_->enableCLIAccess(c.folder, c.type),
                  static_cast<std::int64_t>(c.switched.size()));
    }
}

// Access is settled apart from the item's other fields: the newer copy wins the name and the date,
// yet the switch made here survives the merge.
TEST_F(VaultRepositoryBulk, DisabledCommandLineAccessHoldsOverANewerCopyFromAnotherProcess) {
    FaultyVaultMetadataStore metadata(store_);
    const auto repository = makeRepository(nullptr, nullptr, true, &metadata);
    repository->addPassword(passwordItem(1, "before"));

    // Another process renames the item between this one's refresh and its
    // save; its copy is newer, so the merge keeps it.
    metadata.before("mergePasswords", [&] {
        // Writes to the underlying store_ and not through the faulty wrapper, so the hook does not
        // trigger itself. The copy is dated an hour after kT0 and still has access enabled.
        store_.mergePasswords({PasswordMetadata::make(passwordItem(1, "renamed elsewhere", kT0 + 1h))});
    });
    EXPECT_EQ(repository->disableCLIAccess({uuid(1)}), 1);

    const auto stored = store_.loadPasswords().at(0);
    EXPECT_EQ(stored.name, "renamed elsewhere");
    EXPECT_EQ(stored.common.modifiedAt, kT0 + 1h);
    EXPECT_FALSE(stored.common.isCliEnabled);
}

// Unlike switching command-line access, changing environments is an edit and moves the
// modification date, but only on items whose list really changes.
TEST_F(VaultRepositoryBulk, EnvironmentMutationsDateOnlyTheItemsTheyChange) {
    auto tagged = passwordItem(1, "tagged");
    tagged.common.environments = {"prod"};
    repository_->addPassword(tagged);
    repository_->addPassword(passwordItem(2, "untagged"));
    repository_->addAPIKey(apiKeyItem(3, "key"));
    repository_->addNote(noteItem(4, "not selected"));
    clock_.advance(1h);
    const Date later = clock_.now();
    takePosted();

    // Three items are selected but two change: password 1 already has "prod", so it keeps kT0 and
    // is not counted. Passwords are still announced, because password 2 did change.
    EXPECT_EQ(repository_->applyEnvironmentMutation({uuid(1), uuid(2), uuid(3)},
                                                    VaultEnvironmentBulkMutation::add("prod")),
              2);
    EXPECT_EQ(takePosted(), names({Notifier::passwordsDidChange, Notifier::apiKeysDidChange}));
    const auto stored = store_.loadPasswords();
    for (const auto& record : stored) {
        EXPECT_EQ(record.common.environments, std::vector<std::string>{"prod"});
        EXPECT_EQ(record.common.modifiedAt, record.id() == uuid(1) ? kT0 : later) << record.name;
    }
    EXPECT_EQ(store_.loadAPIKeys().at(0).common.modifiedAt, later);
    EXPECT_EQ(store_.loadNotes().at(0).common.modifiedAt, kT0);
}

TEST_F(VaultRepositoryBulk, EachFavouriteToggleFlipsItsKindAndDatesTheChange) {
    repository_->addPassword(passwordItem(1, "p"));
    repository_->addAPIKey(apiKeyItem(2, "k"));
    repository_->addCertificate(certificateItem(3, "c"));
    repository_->addNote(noteItem(4, "n"));
    repository_->addSSHKey(sshKeyItem(5, "s"));
    auto& r = *repository_;
    // One row per kind, holding its toggle, readers for the stored flag and date, and the expected
    // notification. The readers load the store afresh on each call, and at(0) suffices because
    // each kind has exactly one item here.
    const struct {
        int n;
        std::function<void(const Uuid&)> toggle;
        std::function<bool()> isFavorite;
        std::function<Date()> modifiedAt;
        std::string_view posted;
    } kinds[] = {
        {1, [&](const Uuid& id) { r.togglePasswordFavorite(id); },
         [&] { return store_.loadPasswords().at(0).common.isFavorite; },
         [&] { return store_.loadPasswords().at(0).common.modifiedAt; }, Notifier::passwordsDidChange},
        {2, [&](const Uuid& id) { r.toggleAPIKeyFavorite(id); },
         [&] { return store_.loadAPIKeys().at(0).common.isFavorite; },
         [&] { return store_.loadAPIKeys().at(0).common.modifiedAt; }, Notifier::apiKeysDidChange},
        {3, [&](const Uuid& id) { r.toggleCertificateFavorite(id); },
         [&] { return store_.loadCertificates().at(0).common.isFavorite; },
         [&] { return store_.loadCertificates().at(0).common.modifiedAt; }, Notifier::certificatesDidChange},
        {4, [&](const Uuid& id) { r.toggleNoteFavorite(id); },
         [&] { return store_.loadNotes().at(0).common.isFavorite; },
         [&] { return store_.loadNotes().at(0).common.modifiedAt; }, Notifier::notesDidChange},
        {5, [&](const Uuid& id) { r.toggleSSHKeyFavorite(id); },
         [&] { return store_.loadSSHKeys().at(0).common.isFavorite; },
         [&] { return store_.loadSSHKeys().at(0).common.modifiedAt; }, Notifier::sshKeysDidChange},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.posted);
        takePosted();
        // n % 5 + 1 picks the next row's identifier: 1 gives 2, and 5 wraps round to 1. The item
        // exists in the vault but under another kind, so the toggle must neither throw nor post.
        EXPECT_NO_THROW(kind.toggle(uuid(kind.n % 5 + 1))) << "another kind's identifier is unknown here";
        EXPECT_TRUE(takePosted().empty());

        clock_.advance(1min);
        kind.toggle(uuid(kind.n));
        EXPECT_TRUE(kind.isFavorite());
        // Moving the clock between the two toggles means the final date check can only pass if
        // switching the flag off is dated too.
        clock_.advance(1min);
        kind.toggle(uuid(kind.n));
        EXPECT_FALSE(kind.isFavorite());
        EXPECT_EQ(kind.modifiedAt(), clock_.now());
        EXPECT_EQ(takePosted(), names({kind.posted, kind.posted}));
    }
}

TEST_F(VaultRepositoryBulk, DeletingEverythingErasesItemsSecretsAndFoldersAlsoOfOtherProcesses) {
    // An erase cannot rely on finding items to decide what to announce; all six notifications are
    // posted even when there was nothing to remove.
    repository_->deleteAllItems();
    EXPECT_EQ(takePosted(), kEverythingPosted) << "an empty vault is erased all the same";

    repository_->addPassword(passwordItem(1, "p", kT0, "Work"));
    repository_->addAPIKey(apiKeyItem(2, "k"));
    repository_->addCertificate(certificateItem(3, "c"));
    repository_->addNote(noteItem(4, "n"));
    repository_->addSSHKey(sshKeyItem(5, "s"));
    // Stored straight in the keychain and not through the item, so the erase has to remove the
    // passphrase along with the key's other secrets.
    secrets_.saveSSHPassphrase(bytes("passphrase"), uuid(5));
    repository_->addFolder("Empty", Type::secureNote);
    // This repository plays the other process. Password 6 is added without repository_ being told,
    // so its secret can only disappear if the erase looks beyond the items repository_ already
    // holds.
    const auto other = makeRepository();
    other->addPassword(passwordItem(6, "stored by another process"));
    takePosted();

    // Sets the erase apart in time from the adds, so that the folder states checked below must
    // carry the time of the erase.
    clock_.advance(1h);
    repository_->deleteAllItems();
    EXPECT_EQ(takePosted(), kEverythingPosted);
    EXPECT_TRUE(repository_->isEmpty());
    EXPECT_TRUE(repository_->folders().empty());

    const struct {
        std::string_view prefix;
        int n;
    } secrets[] = {{Secrets::kPasswordPrefix, 1},
                   {Secrets::kPasswordPrefix, 6},
                   {Secrets::kAPIKeyPrefix, 2},
                   {Secrets::kCertificatePrefix, 3},
                   {Secrets::kCertificatePrivateKeyPrefix, 3},
                   {Secrets::kNotePrefix, 4},
                   {Secrets::kSSHPublicKeyPrefix, 5},
                   {Secrets::kSSHPrivateKeyPrefix, 5},
                   {Secrets::kSSHPassphrasePrefix, 5}};
    for (const auto& secret : secrets) {
        EXPECT_EQ(existence(secret.prefix, secret.n), SecretExistence::missing) << secret.prefix << secret.n;
    }
    // Checks the raw stored text: an erased list is written as an empty array.
    EXPECT_EQ(local(Store::kPasswordsKey), "[]");
    EXPECT_EQ(local(Store::kSSHKeysKey), "[]");
    EXPECT_TRUE(store_.loadFolders().empty());
    // Folders vanish from loadFolders but leave a dated state behind, both for "Work", known from
    // a password's path, and for "Empty", which never held an item.
    const auto states = store_.loadFolderStates();
    for (const auto& expected : {VaultFolderState{Type::password, "Work", clock_.now(), true},
                                 VaultFolderState{Type::secureNote, "Empty", clock_.now(), true}}) {
        EXPECT_NE(std::ranges::find(states, expected), states.end()) << expected.path;
    }

    // The other process still holds the item and writes its stale list back.
    other->saveAllMetadata(other->passwords(), {}, {}, {}, {}, {});
    other->reload();
    EXPECT_TRUE(other->passwords().empty()) << "the tombstone hides the stale copy";
}

// Lists are read before anything is destroyed. The unreadable list is the certificates', yet the
// password must keep its secret and gain no tombstone, so a failed erase leaves no half-emptied
// vault.
TEST_F(VaultRepositoryBulk, AFailedEraseReportsTheFailureAndWritesNothingWhenAListCannotBeRead) {
    FaultyVaultMetadataStore metadata(store_);
    const auto repository = makeRepository(nullptr, nullptr, true, &metadata);
    repository->addPassword(passwordItem(1, "p"));
    repository->addCertificate(certificateItem(3, "c"));
    takePosted();

    // The refresh reads the list once; the erase's own read fails.
    metadata.failOn("loadCertificates", 1, 1);
    EXPECT_TRUE(keychainErrorOf([&] { repository->deleteAllItems(); }));
    EXPECT_TRUE(store_.loadPasswordTombstones().empty());
    EXPECT_EQ(existence(Secrets::kPasswordPrefix, 1), SecretExistence::present);
    EXPECT_EQ(store_.loadCertificates().size(), 1U);
    EXPECT_TRUE(takePosted().empty());
}

TEST_F(VaultRepositoryBulk, AnEraseThatCannotDeleteASecretTriesTheRestAndReportsIt) {
    repository_->addPassword(passwordItem(1, "p"));
    repository_->addAPIKey(apiKeyItem(2, "k"));
    takePosted();

    // Only the removal of password 1's secret fails; the API key's secret can still be deleted,
    // which is how the test sees whether the walk stops at the first error.
    fault(platform::KeychainOperation::remove, platform::errSecIO, std::nullopt,
          Secrets::secretKey(Secrets::kPasswordPrefix, uuid(1)));
    // The first failure is kept and thrown after the remaining secrets have been tried. No
    // notification goes out, although the tombstones are already written and the items hidden.
    const auto error = keychainErrorOf([&] { repository_->deleteAllItems(); });
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->isUnknown(platform::errSecIO));
    EXPECT_EQ(existence(Secrets::kAPIKeyPrefix, 2), SecretExistence::missing) << "the walk went on";
    EXPECT_TRUE(takePosted().empty());
    EXPECT_TRUE(store_.loadPasswords().empty()) << "the tombstone already hides the item";

    // Every full reload deletes a tombstoned item's secret again.
    faults_->clearFaults();
    // The fault has to be cleared first, or the retry made by this reload would fail as well. The
    // tombstone is what still names the secret to delete once the item has left the list.
    repository_->reload();
    EXPECT_EQ(existence(Secrets::kPasswordPrefix, 1), SecretExistence::missing);
}

} // namespace
} // namespace quorvel
