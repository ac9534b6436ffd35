/*
 * Checks how backup manifests, JSON lists kept as the secret of secure notes, are decoded,
 * written, matched to their backup notes and gathered into one current note. The first tests work
 * on entries and manifests alone. The fixture tests add notes through the repository, call it, and
 * read the result back from the metadata store or by reading the manifest again. The migration
 * test needs its order: old notes first, then a clock step and an emptied list of posted notices,
 * so that later dates and notices can only come from the migration.
 */
#include "KeysteadData/Keychain/KeychainError.hpp"
#include "KeysteadData/Vault/VaultBackupManifests.hpp"
#include "KeysteadData/Vault/VaultRepository.hpp"

#include "Platform/Files/Json.hpp"

#include "TestSupport/Vault/VaultRepositoryTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using platform::Date;
using platform::Uuid;
using Notifier = VaultExternalChangeNotifier;
namespace json = platform::json;

// The title the gathered note has to carry, written out here so that a change of title in the code
// under test makes the migration test fail.
constexpr const char* kManifestTitle = "quorvel_scrape_backups_manifest__quorvel_backups";

// Leaves folderPath, backupNoteId, hostname and machineId unset. The writing test counts on that
// when it checks that absent fields are left out.
BackupManifestEntry entry(std::string id, std::string noteName) {
    BackupManifestEntry e;
    e.id = std::move(id);
    e.originalPath = "/work/app/.env";
    e.backupNoteName = std::move(noteName);
    e.timestamp = kT0;
    e.description = "Scrape of .env";
    e.kind = "scrape";
    e.slot = "baseline";
    e.fileHash = "abc123";
    return e;
}

// Holds the required fields alone, without kind, slot or folderPath, so a test adds just what it
// is about.
json::Json entryJson() {
    return json::parse(
        R"({"id":"a","originalPath":"/p","backupNoteName":"n","timestamp":"2024-01-10T08:00:00Z",
                           "description":"d","fileHash":"h","isRestored":false})");
}

TEST(VaultBackupManifestRecords, OlderEntriesGetTheirKindAndSlotFromTheDescription) {
    // With no kind stored, the description decides: "Scrape of .env" gives scrape and baseline.
    // With a kind but no slot, the slot follows the kind, and only the exact "scrape" gives
    // baseline; "Scrape" is kept as written and gets latest. A stored slot wins over both, as the
    // last row shows with scrape and latest.
    const struct {
        std::optional<std::string> kind;
        std::optional<std::string> slot;
        std::string description;
        std::string expectedKind;
        std::string expectedSlot;
    } cases[] = {
        {std::nullopt, std::nullopt, "SSH Adoption of id_ed25519", "sshAdoption", "latest"},
        {std::nullopt, std::nullopt, "Scrape of .env", "scrape", "baseline"},
        {"sshAdoption", std::nullopt, "anything", "sshAdoption", "latest"},
        {"Scrape", std::nullopt, "anything", "Scrape", "latest"},
        {"scrape", "latest", "anything", "scrape", "latest"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        auto object = entryJson();
        object["description"] = c.description;
        // Set only when the row has a value, so an absent kind is a missing key and not a null.
        if (c.kind) {
            object["kind"] = *c.kind;
        }
        if (c.slot) {
            object["slot"] = *c.slot;
        }
        const auto decoded = BackupManifestEntry::fromJson(object);
        EXPECT_EQ(decoded.kind, c.expectedKind);
        EXPECT_EQ(decoded.slot, c.expectedSlot);
    }
}

TEST(VaultBackupManifestRecords, ManifestsAreStrictWhenReadAndLeaveAbsentFieldsOutWhenWritten) {
    for (const char* key : {"fileHash", "isRestored", "timestamp", "backupNoteName"}) {
        // A new object for each key, so that exactly one required field is missing at a time.
        auto object = entryJson();
        object.erase(key);
        EXPECT_THROW(BackupManifestEntry::fromJson(object), json::JsonError) << key;
    }
    auto mistyped = entryJson();
    mistyped["isRestored"] = "yes";
    EXPECT_THROW(BackupManifestEntry::fromJson(mistyped), json::JsonError);
    auto nulls = entryJson();
    // An explicit null in an optional field reads as if the key were absent, while the required
    // fields above have no such leniency.
    nulls["folderPath"] = nullptr;
    EXPECT_FALSE(BackupManifestEntry::fromJson(nulls).folderPath);

    const BackupManifest manifest{"1.0", kT0, {entry("a", "a.bak")}};
    const auto written = manifest.toJson()["backups"][0];
    for (const char* key : {"folderPath", "backupNoteId", "hostname", "machineId"}) {
        EXPECT_FALSE(written.contains(key)) << key;
    }
    const auto text = manifest.encoded();
    EXPECT_LT(text.find("\"backups\""), text.find("\"lastUpdated\"")) << "keys are sorted";
    // A line break, two spaces and a quote is how an indented key begins, which compact text would
    // not contain.
    EXPECT_NE(text.find("\n  \""), std::string::npos) << "pretty-printed";
    EXPECT_NE(text.find("2024-01-10T08:00:00Z"), std::string::npos);
    EXPECT_EQ(BackupManifest::decode(text), manifest);
}

class VaultBackupManifests : public VaultRepositoryFixture {
protected:
    // A secure note in `folder`; with a manifest, that is its secret.
    Uuid addNote(int n, const std::string& title, std::optional<std::string> folder,
                 const std::optional<BackupManifest>& manifest = std::nullopt) {
        auto note = noteItem(n, title);
        note.common.folderPath = std::move(folder);
        // The encoded manifest replaces the content noteItem gave. Without a manifest that content
        // stays, and it does not parse as one, which the reading test uses.
        if (manifest) {
            note.content = platform::SecretBytes(manifest->encoded());
        }
        repository_->addNote(note);
        return uuid(n);
    }

    // Reads the metadata store and not the repository, so it shows what was saved. The first note
    // with the title is returned, or nothing if there is none.
    std::optional<SecureNoteMetadata> storedNote(const std::string& title) {
        const auto notes = store_.loadNotes();
        const auto found = std::ranges::find(notes, title, &SecureNoteMetadata::title);
        return found == notes.end() ? std::nullopt : std::optional(*found);
    }
};

TEST_F(VaultBackupManifests, ReadingFillsMissingEntryFoldersWithTheNormalisedFolder) {
    // Untidy on purpose: an entry's own folder must come back exactly as written, spaces included.
    auto own = entry("b", "b.bak");
    own.folderPath = "Old/ x ";
    const auto id = addNote(1, "quorvel_scrape_backups_manifest", "Old",
                            BackupManifest{"1.0", kT0, {entry("a", "a.bak"), own}});

    // The folder passed in is tidied before it fills a gap: " Quorvel Backups / " loses its outer
    // spaces and the empty part after the slash. Only entry a, which has no folder, receives it.
    const auto manifest = repository_->readBackupManifest(id, " Quorvel Backups / ");
    EXPECT_EQ(manifest.backups.at(0).folderPath, "Quorvel Backups");
    EXPECT_EQ(manifest.backups.at(1).folderPath, "Old/ x ");

    // Two failures a caller can tell apart: no note under the id is a keychain error, and a note
    // that holds no manifest is a JSON error.
    EXPECT_TRUE(keychainErrorOf([&] { repository_->readBackupManifest(uuid(99), std::nullopt); }));
    addNote(2, "not a manifest", std::nullopt);
    EXPECT_THROW(repository_->readBackupManifest(uuid(2), std::nullopt), json::JsonError);
}

TEST_F(VaultBackupManifests, BackupNotesAreFoundByIdentifierThenByTitleInTheEntrysFolder) {
    const auto team = addNote(1, "backup.env", "Team");
    const auto other = addNote(2, "backup.env", " Other ");
    const auto unique = addNote(3, "unique.env", "X");

    // A known identifier wins even where title and folder point to another note. Otherwise the
    // title decides, within the entry's folder or, if it has none, the folder passed in: " Team "
    // beats the given "Other". A title found just once is taken from any folder, but two
    // candidates with no folder to choose by give nothing rather than a guess.
    const struct {
        const char* label;
        std::optional<std::string> backupNoteId;
        std::string name;
        std::optional<std::string> entryFolder;
        std::optional<std::string> folder;
        std::optional<Uuid> expected;
    } cases[] = {
        {"identifier first", unique.lowercaseString(), "backup.env", "Team", std::nullopt, unique},
        {"no identifier, entry folder", "not-a-uuid", "backup.env", " Team ", "Other", team},
        {"unknown identifier, given folder", uuid(99).uppercaseString(), "backup.env", std::nullopt, "Other/",
         other},
        {"no folder, two candidates", std::nullopt, "backup.env", std::nullopt, std::nullopt, std::nullopt},
        {"no folder, one candidate", std::nullopt, "unique.env", std::nullopt, std::nullopt, unique},
        {"one candidate elsewhere", std::nullopt, "unique.env", "Nowhere", std::nullopt, unique},
        {"no such title", std::nullopt, "missing.env", "Team", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto e = entry("x", c.name);
        e.backupNoteId = c.backupNoteId;
        e.folderPath = c.entryFolder;
        EXPECT_EQ(repository_->resolveBackupNoteID(e, c.folder), c.expected);
    }
}

TEST_F(VaultBackupManifests, OlderManifestsAreGatheredOnceIntoTheCurrentNote) {
    // Gives the first run something it has to leave alone, so the unchanged notes list below is
    // not simply empty.
    addNote(10, "unrelated", std::nullopt);
    takePosted();
    const auto notesBefore = local(VaultMetadataStore::kNotesKey);
    EXPECT_FALSE(repository_->migrateBackupManifests(clock_.now()));
    EXPECT_EQ(local(VaultMetadataStore::kNotesKey), notesBefore);
    EXPECT_TRUE(takePosted().empty());

    const auto aBackup = addNote(1, "a.bak", "Old");
    const auto cBackup = addNote(2, "c.bak", "Team");
    // Entry b is listed in both old manifests under different note names, and neither name has a
    // note. The merge therefore has to choose between two listings and cope with a backup it can't
    // find.
    addNote(3, "quorvel_scrape_backups_manifest", "Old",
            BackupManifest{"1.0", kT0, {entry("a", "a.bak"), entry("b", "b.bak")}});
    addNote(4, "quorvel_scrape_backups_manifest__team", "Team",
            BackupManifest{"1.0", kT0, {entry("b", "other b.bak"), entry("c", "c.bak")}});
    // Sets the migration apart from the creation times, so the modifiedAt checks can't pass on
    // notes that were never touched.
    clock_.advance(1h);
    const Date migratedAt = clock_.now();
    takePosted();

    EXPECT_TRUE(repository_->migrateBackupManifests(migratedAt));
    // Several notes change, yet exactly one notice goes out for the whole migration.
    EXPECT_EQ(takePosted(), std::vector<std::string>{std::string(Notifier::notesDidChange)});

    const auto current = storedNote(kManifestTitle);
    ASSERT_TRUE(current);
    EXPECT_EQ(current->common.folderPath, "Quorvel Backups");
    EXPECT_TRUE(current->common.isCliEnabled);
    // No folder is passed, so the entry folders seen below can't have been filled in from an
    // argument of this call.
    const auto manifest = repository_->readBackupManifest(current->id(), std::nullopt);
    ASSERT_EQ(manifest.backups.size(), 3U);
    EXPECT_EQ(manifest.lastUpdated, migratedAt);
    const auto& [a, b, c] = std::tie(manifest.backups[0], manifest.backups[1], manifest.backups[2]);
    // Four listings become three entries in the order they were first seen.
    EXPECT_EQ(a.id + b.id + c.id, "abc");
    EXPECT_EQ(a.backupNoteId, aBackup.uppercaseString());
    EXPECT_EQ(a.folderPath, "Quorvel Backups");
    EXPECT_EQ(b.backupNoteName, "b.bak") << "the first listing of an entry wins";
    // With no note to point to, b gets no identifier and is not said to be in the new folder. Its
    // "Old" is the folder of the manifest that listed it first.
    EXPECT_FALSE(b.backupNoteId);
    EXPECT_EQ(b.folderPath, "Old");
    EXPECT_EQ(c.backupNoteId, cBackup.uppercaseString());

    for (const char* name : {"a.bak", "c.bak"}) {
        const auto moved = storedNote(name);
        ASSERT_TRUE(moved);
        EXPECT_EQ(moved->common.folderPath, "Quorvel Backups") << name;
        EXPECT_EQ(moved->common.modifiedAt, migratedAt) << name;
    }
    EXPECT_EQ(storedNote("quorvel_scrape_backups_manifest")->common.folderPath, "Old") << "older notes stay";
    // Moving the notes is not enough; the folder has to be in the stored folder list for secure
    // notes as well.
    const auto folders = store_.loadFolders().at(VaultItemType::secureNote);
    EXPECT_NE(std::ranges::find(folders, "Quorvel Backups"), folders.end());

    // Another hour passes so that a second rewrite would carry a new time. An identical notes list
    // then shows that nothing was written.
    clock_.advance(1h);
    const auto notesAfter = local(VaultMetadataStore::kNotesKey);
    EXPECT_FALSE(repository_->migrateBackupManifests(clock_.now()));
    EXPECT_EQ(local(VaultMetadataStore::kNotesKey), notesAfter);
}

} // namespace
} // namespace quorvel
