/*
 * Exercises adding, updating, deleting and reading items of the five kinds, and the metadata
 * snapshot written after changes. Each test works through a repository and compares four things it
 * affects: its lists in memory, the lists in store_, the secrets, and the announcements. Snapshot
 * writes are queued on executor_, so a test calls runPending, or flushes, before it looks at the
 * file. A second repository over the same stores plays another writer whose changes the first one
 * has not yet seen.
 */
#include "KeysteadData/Keychain/KeychainError.hpp"
#include "KeysteadData/Vault/VaultCLIMetadataSnapshot.hpp"
#include "KeysteadData/Vault/VaultRepository.hpp"

#include "Platform/Files/Json.hpp"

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
using Secrets = VaultKeychainStore;
using Store = VaultMetadataStore;

// Keeps the order of the records and any duplicates, so comparisons made with it also check
// sorting.
template <class Record>
std::vector<Uuid> idListOf(const std::vector<Record>& records) {
    std::vector<Uuid> ids;
    for (const auto& record : records) {
        ids.push_back(record.id());
    }
    return ids;
}

// Notes carry a title where the other kinds used here have a name.
std::vector<std::string> titlesOf(const std::vector<SecureNoteMetadata>& notes) {
    std::vector<std::string> titles;
    for (const auto& note : notes) {
        titles.push_back(note.title);
    }
    return titles;
}

class VaultRepositoryItems : public VaultRepositoryFixture {
protected:
    // Reads the snapshot file, not the repository, so queued writes must have run first. value()
    // throws when there is no snapshot, which fails the test.
    std::vector<Uuid> snapshotPasswordIDs() {
        const auto snapshot = snapshots_.load().value();
        std::vector<Uuid> ids;
        for (const auto& password : snapshot.passwords) {
            ids.push_back(password.id);
        }
        return ids;
    }
};

TEST_F(VaultRepositoryItems, EveryKindReadsBackWhatWasAddedAndTheSnapshotHoldsNoSecret) {
    const auto password = passwordItem(1, "GitHub");
    const auto apiKey = apiKeyItem(2, "Stripe");
    const auto certificate = certificateItem(3, "TLS");
    const auto note = noteItem(4, "Recovery");
    const auto sshKey = sshKeyItem(5, "Deploy");

    repository_->addPassword(password);
    repository_->addAPIKey(apiKey);
    repository_->addCertificate(certificate);
    repository_->addNote(note);
    repository_->addSSHKey(sshKey);

    // Passes the listed record back to get the full item, and the comparison covers the secret
    // fields as well as the metadata.
    EXPECT_EQ(repository_->password(repository_->passwords().at(0)), password);
    EXPECT_EQ(repository_->apiKey(repository_->apiKeys().at(0)), apiKey);
    EXPECT_EQ(repository_->certificate(repository_->certificates().at(0)), certificate);
    EXPECT_EQ(repository_->note(repository_->notes().at(0)), note);
    EXPECT_EQ(repository_->sshKey(repository_->sshKeys().at(0)), sshKey);
    // One announcement for each add, in the order of the calls; takePosted also empties the list.
    EXPECT_EQ(takePosted(), (std::vector<std::string>{std::string(Notifier::passwordsDidChange),
                                                      std::string(Notifier::apiKeysDidChange),
                                                      std::string(Notifier::certificatesDidChange),
                                                      std::string(Notifier::notesDidChange),
                                                      std::string(Notifier::sshKeysDidChange)}));

    // Writes the queued snapshot at once instead of running the executor.
    repository_->flushCLIMetadataSnapshot();
    const auto snapshot = snapshotText();
    // Finding a name first shows that the text is a real snapshot; otherwise the absence of
    // secrets below would prove nothing.
    EXPECT_NE(snapshot.find("GitHub"), std::string::npos);
    // These are the beginnings of the test items' secrets, which end in the item's number, as in
    // "certkey-secret-1". A prefix finds them whatever the number.
    for (const char* secret :
         {"pw-secret", "key-secret", "cert-secret", "certkey-secret", "note-secret", "sshpriv-secret"}) {
        EXPECT_EQ(snapshot.find(secret), std::string::npos) << secret;
    }

    // Another repository of the vault sees all five after its load.
    const auto other = makeRepository();
    other->reload();
    EXPECT_EQ(other->totalItemCount(), 5);
}

TEST_F(VaultRepositoryItems, TheSnapshotFollowsEveryChange) {
    repository_->addPassword(passwordItem(1, "a"));
    // The change has only queued a write so far; without this the file would still show the state
    // before it.
    executor_.runPending();
    EXPECT_EQ(snapshotPasswordIDs(), std::vector{uuid(1)});
    auto renamed = passwordItem(1, "renamed");
    repository_->updatePassword(renamed);
    executor_.runPending();
    EXPECT_EQ(snapshots_.load()->passwords.at(0).name, "renamed");
    repository_->deletePassword(uuid(1));
    executor_.runPending();
    EXPECT_TRUE(snapshotPasswordIDs().empty());
}

// Whatever path a change takes (spliced into what was written, or compared
// record by record), the stored list and the snapshot file hold the bytes a
// whole encoding of the lists gives.
TEST_F(VaultRepositoryItems, StoredListAndSnapshotAreTheWholeEncodingAfterEveryChange) {
    // Plays the other writer in one of the steps below; repository_ is not told of its changes.
    const auto other = makeRepository();
    // The steps run in order on one vault, and each builds on the state left by those before.
    // Deleting item 4 as the first one, for example, relies on the earlier rename to "a first", so
    // steps cannot be reordered freely.
    const struct {
        const char* name;
        std::function<void()> change;
    } steps[] = {
        {"adds",
         [&] {
             // Adds out of name order, so later items land in front of and between those already
             // held: item 1 goes before item 5, then item 3 between the two.
             for (const int n : {5, 1, 3, 2, 4}) {
                 repository_->addPassword(passwordItem(n, "item " + std::to_string(n)));
             }
             repository_->addNote(noteItem(20, "note"));
         }},
        {"update in place", [&] { repository_->updatePassword(passwordItem(3, "item 3", kT0 + 1s)); }},
        {"rename to the front", [&] { repository_->updatePassword(passwordItem(4, "a first", kT0 + 2s)); }},
        {"delete", [&] { repository_->deletePassword(uuid(2)); }},
        {"another writer's change, then one here",
         [&] {
             // Changes the stored list behind repository_, which still holds the older copy of
             // item 5.
             other->reload();
             other->updatePassword(passwordItem(5, "theirs", kT0 + 3s));
             executor_.runPending();
             // This add has to be combined with a stored list that is no longer the one
             // repository_ last wrote.
             repository_->addPassword(passwordItem(6, "item 6"));
         }},
        {"a change of many", [&] { repository_->togglePasswordFavorite(uuid(1)); }},
        {"delete the first", [&] { repository_->deletePassword(uuid(4)); }},
        {"re-add", [&] { repository_->addPassword(passwordItem(2, "item 2 again", kT0 + 10s)); }},
    };
    for (const auto& step : steps) {
        step.change();
        executor_.runPending();
        const auto text = snapshotText();
        // The file's own savedAt is reused in the encoding below, since any other date would make
        // the two texts differ.
        const auto written = VaultCLIMetadataSnapshot::fromJson(platform::json::parse(text));
        // A new object for every step, so the encoding compared against starts without texts kept
        // from the step before.
        VaultCLIMetadataSnapshot::RecordTexts texts;
        EXPECT_EQ(text, VaultCLIMetadataSnapshot::make(written.savedAt, repository_->passwords(),
                                                       repository_->apiKeys(), repository_->certificates(),
                                                       repository_->notes(), repository_->sshKeys(),
                                                       repository_->folders())
                            .toJsonText(texts))
            << step.name;

        // Takes the raw stored bytes. Decoding and encoding them again must give the same bytes,
        // which would show up a list spliced together with other spacing or field order.
        const auto stored = store_.readKeychainCandidates(Store::kPasswordsKey).at(0).data.value();
        EXPECT_EQ(std::string(stored.view()), Store::encodeList(Store::decodeList<PasswordMetadata>(stored)))
            << step.name;
        // Settled, the held list is what a load of its own gives.
        repository_->refreshIfNeeded(clock_.now());
        // Built without a snapshot store, so its load cannot write the snapshot file that these
        // steps compare.
        const auto fresh = makeRepository(nullptr, nullptr, false);
        fresh->reload();
        EXPECT_EQ(repository_->passwords(), fresh->passwords()) << step.name;
    }
}

// Counts the snapshots handed over and passes them on to the file.
class CountingSnapshots final : public VaultCLIMetadataSnapshotStoring {
public:
    // Keeps a reference and does not own the wrapped store, which must outlive this object.
    explicit CountingSnapshots(VaultCLIMetadataSnapshotStoring& file) : file_(file) {}
    void save(const VaultCLIMetadataSnapshot& snapshot) override {
        // Counts before passing on, so a save that throws is counted too.
        ++saves;
        file_.save(snapshot);
    }
    int saves = 0;

private:
    VaultCLIMetadataSnapshotStoring& file_;
};

TEST_F(VaultRepositoryItems, ABurstOfChangesWritesTheSnapshotOnceWithTheLastState) {
    CountingSnapshots counting(snapshots_);
    // Built by hand to pass the counting store, and held by pointer so that the test can destroy
    // it in the middle.
    auto repository = std::make_unique<VaultRepository>(
        secrets_, store_, &counting, VaultExternalChangeNotifier(local_, distributed_), clock_, executor_);
    repository->addPassword(passwordItem(1, "a"));
    repository->addPassword(passwordItem(2, "b"));
    auto renamed = passwordItem(1, "renamed");
    repository->updatePassword(renamed);
    repository->deletePassword(uuid(2));
    // Four changes have been made, but the executor has not run, so their snapshot write is still
    // waiting.
    EXPECT_EQ(counting.saves, 0) << "nothing is written while the burst lasts";

    executor_.runPending();
    EXPECT_EQ(counting.saves, 1);
    EXPECT_EQ(snapshotPasswordIDs(), std::vector{uuid(1)});
    EXPECT_EQ(snapshots_.load()->passwords.at(0).name, "renamed");
    // Running again finds no write left over from the other three changes.
    executor_.runPending();
    EXPECT_EQ(counting.saves, 1) << "one write per burst";

    // A change whose task never ran is written when the repository goes.
    repository->addPassword(passwordItem(3, "c"));
    // Destroying the repository writes the pending change without the executor, which takes the
    // count from 1 to 2.
    repository.reset();
    EXPECT_EQ(counting.saves, 2);
    // Item 3 is named "c" and item 1 "renamed", so item 3 comes first although it was added later.
    EXPECT_EQ(snapshotPasswordIDs(), (std::vector{uuid(3), uuid(1)})) << "in name order";
    // The task queued by the last add is still in the executor and outlives its repository; it
    // must neither touch the destroyed object nor write again.
    executor_.runPending();
    EXPECT_EQ(counting.saves, 2) << "the task of a repository gone does nothing";
}

TEST_F(VaultRepositoryItems, ReAddedItemsLandAfterTheirTombstone) {
    const Date now = clock_.now();
    // The expected dates fit one rule: a change at least a second after the deletion keeps its own
    // date, and any other gets the later of the clock and the deletion plus one second. A deletion
    // at now, a change at now + 500ms and a clock at now + 700ms give now + 1s. A change five
    // seconds after its deletion stays as it is.
    const struct {
        const char* label;
        Date deletedAt;
        Date modifiedAt;
        Date clockAt;
        Date expected;
    } cases[] = {
        {"changed before its deletion", kT0, kT0 - 10s, now, now},
        {"changed when deleted, deletion ahead of the clock", now + 100s, now + 100s, now, now + 101s},
        {"changed after its deletion", kT0, kT0 + 5s, now, kT0 + 5s},
        {"changed within the second of its deletion", now, now + 500ms, now + 700ms, now + 1s},
        {"deleted far ahead of the clock", now + 1h, now, now, now + 1h + 1s},
    };
    int n = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case has an id of its own, starting with 11, so the tombstone of one case cannot
        // affect another.
        ++n;
        // Plants the tombstone straight in the store, so the case does not depend on how a delete
        // would date it.
        store_.recordPasswordTombstones({{uuid(n), c.deletedAt}});
        clock_.set(c.clockAt);
        repository_->addPassword(passwordItem(n, "item", c.modifiedAt));
        // Looks the item up by id through the projection, as items of earlier cases are in the
        // list too.
        const auto held = std::ranges::find(repository_->passwords(), uuid(n), &PasswordMetadata::id);
        ASSERT_NE(held, repository_->passwords().end());
        EXPECT_EQ(held->common.modifiedAt, c.expected);

        // The reload weighs the item against its tombstone again; a date not late enough would
        // hide the item here even though the add had listed it.
        repository_->reload();
        EXPECT_NE(std::ranges::find(repository_->passwords(), uuid(n), &PasswordMetadata::id),
                  repository_->passwords().end())
            << "listed after a reload";
    }
}

TEST_F(VaultRepositoryItems, AddKeepsItemOrderWhileUpdatesKeepTheirPlaceUntilTheNextRefresh) {
    for (const auto& [n, name] :
         std::vector<std::pair<int, std::string>>{{1, "beta"}, {2, "Alpha"}, {3, "alpha2"}}) {
        repository_->addPassword(passwordItem(n, name));
    }
    // Sorting ignores case: Alpha comes before alpha2 although the names were added in another
    // order.
    EXPECT_EQ(namesOf(repository_->passwords()), (std::vector<std::string>{"Alpha", "alpha2", "beta"}));
    // "alpha" equals "Alpha" when case is ignored, so item 4 goes right behind item 2 and before
    // alpha2.
    repository_->addPassword(passwordItem(4, "alpha"));
    EXPECT_EQ(idListOf(repository_->passwords()), (std::vector{uuid(2), uuid(4), uuid(3), uuid(1)}))
        << "equal names keep their order, the new one last";

    repository_->addNote(noteItem(5, "b"));
    repository_->addNote(noteItem(6, "A"));
    EXPECT_EQ(titlesOf(repository_->notes()), (std::vector<std::string>{"A", "b"}));

    // The update changes the record where it stands, so "aardvark" stays last until the refresh
    // below sorts the list.
    repository_->updatePassword(passwordItem(1, "aardvark"));
    EXPECT_EQ(namesOf(repository_->passwords()),
              (std::vector<std::string>{"Alpha", "alpha", "alpha2", "aardvark"}));
    repository_->refreshIfNeeded(clock_.now());
    EXPECT_EQ(namesOf(repository_->passwords()).front(), "aardvark");
}

TEST_F(VaultRepositoryItems, UpdateKeepsANewerStoredCopyAndRefusesUnlistedItems) {
    repository_->addPassword(passwordItem(1, "original"));
    const auto other = makeRepository();
    // Stores a copy dated kT0 + 100s that repository_ has not read.
    other->updatePassword(passwordItem(1, "theirs", kT0 + 100s));

    // At kT0 + 50s this change is older than the stored one. The caller sees "mine" in the list in
    // memory, but the merge on saving keeps "theirs" in the store, and the refresh then brings
    // that back.
    repository_->updatePassword(passwordItem(1, "mine", kT0 + 50s));
    EXPECT_EQ(namesOf(repository_->passwords()), std::vector<std::string>{"mine"});
    EXPECT_EQ(namesOf(store_.loadPasswords()), std::vector<std::string>{"theirs"});
    repository_->refreshIfNeeded(clock_.now());
    EXPECT_EQ(namesOf(repository_->passwords()), std::vector<std::string>{"theirs"});
    takePosted();

    // Item 2 was never added. The update fails as not found and leaves neither a secret nor an
    // announcement behind.
    const auto error = keychainErrorOf([&] { repository_->updatePassword(passwordItem(2, "unlisted")); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), KeychainError::Kind::itemNotFound);
    EXPECT_EQ(existence(Secrets::kPasswordPrefix, 2), SecretExistence::missing);
    EXPECT_TRUE(takePosted().empty());
}

TEST_F(VaultRepositoryItems, DeleteLeavesATombstoneEvenForUnlistedItems) {
    repository_->addSSHKey(sshKeyItem(1, "no passphrase"));
    // The false leaves out the private key, so the delete below meets a secret that was never
    // stored and must still succeed.
    repository_->addCertificate(certificateItem(2, "no private key", false));
    takePosted();

    repository_->deleteSSHKey(uuid(1));
    repository_->deleteCertificate(uuid(2));
    EXPECT_TRUE(repository_->sshKeys().empty());
    EXPECT_TRUE(repository_->certificates().empty());
    EXPECT_EQ(existence(Secrets::kSSHPublicKeyPrefix, 1), SecretExistence::missing);
    EXPECT_EQ(existence(Secrets::kSSHPrivateKeyPrefix, 1), SecretExistence::missing);
    EXPECT_EQ(existence(Secrets::kCertificatePrefix, 2), SecretExistence::missing);
    EXPECT_EQ(takePosted(), (std::vector<std::string>{std::string(Notifier::sshKeysDidChange),
                                                      std::string(Notifier::certificatesDidChange)}));

    // Item 3 was never listed here, yet its deletion is recorded with the given date and
    // announced. An item that this repository has not seen can be deleted this way.
    repository_->deleteNote(uuid(3), kT0);
    EXPECT_EQ(store_.loadNoteTombstones(), (std::vector<NoteDeletionTombstone>{{uuid(3), kT0}}));
    EXPECT_EQ(takePosted(), std::vector<std::string>{std::string(Notifier::notesDidChange)});

    // A stale copy written back wholesale stays hidden.
    const auto stale = SSHKeyMetadata::make(sshKeyItem(1, "stale"));
    // Writes past the repository, whose own add would date the item after its tombstone and so
    // bring it back.
    store_.saveSSHKeys({stale});
    repository_->reload();
    EXPECT_TRUE(repository_->sshKeys().empty());
}

// Another process stores an item while this one deletes.
class InterleavingRepository final : public VaultRepository {
public:
    using VaultRepository::VaultRepository;
    // Runs after the tombstones are recorded; left empty, the class behaves like its base.
    std::function<void()> whileDeleting;

    void recordPasswordTombstones(const std::set<Uuid>& ids, Date now,
                                  const std::vector<PasswordMetadata>* source) override {
        // The base records first, so the hook acts when the deletion marker is already stored and
        // the delete is still under way.
        VaultRepository::recordPasswordTombstones(ids, now, source);
        if (whileDeleting) {
            whileDeleting();
        }
    }
};

TEST_F(VaultRepositoryItems, DeleteKeepsAnItemAnotherProcessStoredMeanwhile) {
    InterleavingRepository repository(secrets_, store_, &snapshots_,
                                      VaultExternalChangeNotifier(local_, distributed_), clock_, executor_);
    repository.addPassword(passwordItem(1, "doomed"));
    const auto other = makeRepository();
    // Adds item 2 in the middle of the delete. If the delete wrote back a list it had read
    // earlier, item 2 would be lost.
    repository.whileDeleting = [&] { other->addPassword(passwordItem(2, "new elsewhere")); };

    repository.deletePassword(uuid(1));
    EXPECT_EQ(idListOf(store_.loadPasswords()), std::vector{uuid(2)});
}

TEST_F(VaultRepositoryItems, OptionalAndRequiredSecretsOnRead) {
    repository_->addCertificate(certificateItem(1, "with key"));
    repository_->addSSHKey(sshKeyItem(2, "pair"));
    takePosted();

    // An update without a private key keeps the stored one.
    repository_->updateCertificate(certificateItem(1, "renamed", false));
    auto read = repository_->certificate(repository_->certificates().at(0));
    ASSERT_TRUE(read.privateKeyData);
    EXPECT_EQ(secretText(*read.privateKeyData), "certkey-secret-1");

    takePosted();
    // Removes one secret and leaves the certificate listed, so no change of the list is announced.
    // The certificate still reads, now without a key.
    repository_->deleteCertificatePrivateKey(uuid(1));
    EXPECT_TRUE(takePosted().empty());
    read = repository_->certificate(repository_->certificates().at(0));
    EXPECT_FALSE(read.privateKeyData);
    EXPECT_EQ(secretText(read.certificateData), "cert-secret-1");

    // Takes away the private half alone. Unlike a certificate's key it is required, so reading the
    // item fails as not found instead of returning it incomplete.
    secrets_.deleteSecret(Secrets::secretKey(Secrets::kSSHPrivateKeyPrefix, uuid(2)));
    const auto error = keychainErrorOf([&] { repository_->sshKey(repository_->sshKeys().at(0)); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), KeychainError::Kind::itemNotFound);
}

TEST_F(VaultRepositoryItems, AFailedSaveKeepsTheSecretAndAnnouncesNothing) {
    repository_->reload();
    // The faults name the account of the password list, so the item's secret can still be written.
    // Add and update are both covered because the list may or may not exist yet.
    fault(platform::KeychainOperation::add, platform::errSecIO, std::nullopt, Store::kPasswordsKey);
    fault(platform::KeychainOperation::update, platform::errSecIO, std::nullopt, Store::kPasswordsKey);
    takePosted();

    EXPECT_ANY_THROW(repository_->addPassword(passwordItem(1, "unsaved")));
    // The secret is written before the list and is not taken back when the list cannot be saved.
    // The item also stays in memory, while the store has no record of it and nobody is told.
    EXPECT_EQ(existence(Secrets::kPasswordPrefix, 1), SecretExistence::present);
    EXPECT_EQ(idListOf(repository_->passwords()), std::vector{uuid(1)});
    EXPECT_TRUE(store_.loadPasswords().empty());
    EXPECT_TRUE(takePosted().empty());
}

} // namespace
} // namespace quorvel
