/*
 * Tests a service that keeps backups of files as notes in a vault, together with a manifest note
 * that lists them. Backups go through an in-memory client and a clock the test moves; the tests
 * then compare the notes with the decoded manifest. The restore tests write notes and manifest
 * directly instead, which allows states such as two baselines or a listed note that is gone.
 * Failures are injected by entering an operation and a note's title or id in `failing`. The last
 * tests call static functions that need no vault.
 */
#include "InMemoryBackupClient.hpp"

#include "TestSupport/Wire/BridgeTestSupport.hpp"

#include "KeysteadBridge/Backups/BackupError.hpp"
#include "KeysteadBridge/Backups/VaultBackupService.hpp"

#include "KeysteadData/Vault/VaultBackupManifests.hpp"

#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Service = VaultBackupService;
using Kind = Service::BackupKind;
using Slot = Service::BackupSlot;
using testing::date;
using testing::InMemoryBackupClient;

// The part after the double underscore is the slug of the folder `Quorvel Backups`. The older
// manifest used further down has the title without that suffix.
constexpr std::string_view kManifestTitle = "quorvel_scrape_backups_manifest__quorvel_backups";
constexpr std::string_view kEnv = "/work/app/.env";
constexpr std::string_view kScrape = "Before quorvel scrape .env migration";

class VaultBackupServiceTest : public ::testing::Test {
protected:
    // Each call builds a new service over the same client and clock. What one backup knows of
    // earlier ones must therefore come from the vault and not from the instance.
    Service service(std::string machine = "M1") {
        return Service(client_, clock_, std::move(machine), "studio.local");
    }

    // The manifest as stored now.
    BackupManifest stored() const {
        const auto* note = client_.find(kManifestTitle);
        // A fatal assertion cannot be used in a function that returns a value, so a missing
        // manifest is recorded as a failure and an empty one is returned.
        EXPECT_NE(note, nullptr);
        return note != nullptr ? BackupManifest::decode(note->content) : BackupManifest{};
    }

    Service::BackupEntry backup(std::string content, Kind kind = Kind::scrape, std::string machine = "M1") {
        // Note names carry the time to the second, so the clock moves on before each backup to
        // give every copy its own name and a later timestamp.
        clock_.advance(1s);
        return service(std::move(machine)).createBackup(kEnv, content, kScrape, kind);
    }

    InMemoryBackupClient client_;
    platform::FixedClock clock_{date("2025-03-01T09:30:05Z")};
};

// An entry of a manifest written before machines were recorded.
BackupManifestEntry legacyEntry(std::string noteName) {
    BackupManifestEntry entry;
    entry.id = "E1";
    entry.originalPath = std::string(kEnv);
    entry.backupNoteName = std::move(noteName);
    entry.description = std::string(kScrape);
    entry.kind = "scrape";
    entry.slot = "baseline";
    entry.fileHash = "x";
    return entry;
}

TEST_F(VaultBackupServiceTest, KeepsTheFirstCopyAsBaselineAndOnlyTheNewestLatest) {
    // `backup` advances the clock by one second first. Stepping back makes the first copy fall
    // exactly on 09:30:05, the time in the expected name.
    clock_.advance(-1s);
    const auto first = backup("A=1\n");
    EXPECT_EQ(first.backupNoteName, "quorvel_backup_.env_20250301_093005");
    EXPECT_EQ(first.slot, Slot::baseline);
    EXPECT_EQ(first.fileHash, Service::fileHash("A=1\n"));
    EXPECT_EQ(first.hostname, "studio.local");
    EXPECT_EQ(first.machineId, "M1");
    EXPECT_EQ(client_.find(first.backupNoteName)->folder, "Quorvel Backups");
    EXPECT_EQ(client_.find(kManifestTitle)->folder, "Quorvel Backups");

    const auto second = backup("A=2\n");
    EXPECT_EQ(second.slot, Slot::latest);
    const auto third = backup("A=3\n");
    EXPECT_EQ(third.slot, Slot::latest);

    // The third copy replaces the second in the `latest` slot and its note is deleted. The
    // baseline stays untouched however many copies follow.
    EXPECT_EQ(client_.find(second.backupNoteName), nullptr);
    EXPECT_EQ(client_.find(first.backupNoteName)->content, "A=1\n");
    EXPECT_EQ(client_.find(third.backupNoteName)->content, "A=3\n");
    std::vector<std::string> ids;
    for (const auto& entry : stored().backups) {
        ids.push_back(entry.id);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{first.id, third.id}));
}

TEST_F(VaultBackupServiceTest, CopiesOfOtherMachinesAreTheirsButUnmarkedOnesEveryones) {
    backup("A=1\n", Kind::scrape, "M2");
    // The copy from M2 does not count for M1, which therefore gets a baseline of its own for the
    // same path.
    EXPECT_EQ(backup("A=2\n").slot, Slot::baseline);

    // A manifest written before machines were recorded.
    InMemoryBackupClient legacy;
    // Starts again with an empty vault, so the copies made above cannot influence the next slot.
    client_ = legacy;
    BackupManifest manifest;
    manifest.backups.push_back(legacyEntry("quorvel_backup_.env_20240101_000000"));
    client_.add(std::string(kManifestTitle), manifest.encoded());
    // The listed entry names no machine and so serves as a baseline for M1 too. Without it this
    // first copy would have become the baseline.
    EXPECT_EQ(backup("A=3\n").slot, Slot::latest);
}

TEST_F(VaultBackupServiceTest, AnSSHAdoptionReplacesEveryEarlierCopyOfTheFile) {
    const auto baseline = backup("k1");
    const auto latest = backup("k2");
    const auto adoption = backup("k3", Kind::sshAdoption);
    // The slot is `latest` even though no baseline is left afterwards: an adoption removes the
    // earlier baseline as well, unlike a scrape.
    EXPECT_EQ(adoption.slot, Slot::latest);
    EXPECT_EQ(client_.find(baseline.backupNoteName), nullptr);
    EXPECT_EQ(client_.find(latest.backupNoteName), nullptr);
    ASSERT_EQ(stored().backups.size(), 1U);
    EXPECT_EQ(stored().backups[0].kind, "sshAdoption");
}

TEST_F(VaultBackupServiceTest, StoresTheStandardisedPath) {
    const std::string home = platform::paths::homeDirectory().string();
    // The tilde becomes the home directory, and the dot segments are resolved before the path is
    // stored.
    const auto entry = service().createBackup("~/project/../project/./.env", "A=1", "d", Kind::scrape);
    EXPECT_EQ(entry.originalPath, home + "/project/.env");
    EXPECT_TRUE(entry.backupNoteName.starts_with("quorvel_backup_.env_"));
    // The first two `..` remove `b` and `a`, and the third has nothing left to remove and stays at
    // the root. The trailing slash goes as well, leaving `/c`.
    EXPECT_EQ(Service::standardizedPath("/a/b/../../../c/"), "/c");
}

TEST_F(VaultBackupServiceTest, LeavesNoNoteBehindWhenTheManifestCannotBeSaved) {
    client_.failing.emplace("update", std::string(kManifestTitle));
    // A manifest that already exists makes saving an update, which is the operation set to fail
    // above.
    client_.add(std::string(kManifestTitle), BackupManifest{}.encoded());
    EXPECT_THROW(backup("A=1\n"), InMemoryBackupClient::Failure);
    // Only the manifest is left, so a failed backup leaves no note that nothing lists.
    EXPECT_EQ(client_.titles(), std::vector<std::string>{std::string(kManifestTitle)});
}

TEST_F(VaultBackupServiceTest, AReplacedCopyThatCannotBeDeletedStaysListed) {
    backup("A=1\n");
    const auto second = backup("A=2\n");
    // Only deleting the second note fails. The third backup still succeeds, and the manifest keeps
    // the baseline, the second copy and the third, so the note that could not be removed can still
    // be found.
    client_.failing.emplace("delete", second.backupNoteId);
    backup("A=3\n");
    EXPECT_EQ(stored().backups.size(), 3U);
}

TEST_F(VaultBackupServiceTest, OlderManifestsAreFoldedInOncePerInstance) {
    const auto note = client_.add("quorvel_backup_.env_20240101_000000", "OLD=1\n", "Old Backups");
    BackupManifest older;
    older.backups.push_back(legacyEntry(note.title));
    // This manifest has the older title and lies in another folder, as does the note it lists.
    client_.add("quorvel_scrape_backups_manifest", older.encoded(), "Old Backups");

    auto instance = service();
    const auto manifest = instance.loadManifest();
    ASSERT_EQ(manifest.backups.size(), 1U);
    EXPECT_EQ(manifest.backups[0].folderPath, "Quorvel Backups");
    // Folding in rewrites the entry to name the current folder and manifest, and the checks below
    // show that the note was moved and the merged manifest saved.
    EXPECT_EQ(manifest.backups[0].sourceManifestQuery, std::string(kManifestTitle));
    EXPECT_EQ(client_.find(note.title)->folder, "Quorvel Backups");
    EXPECT_EQ(stored().backups.size(), 1U);

    // The same instance has to be used again, because it remembers that the folding is done. Its
    // second load costs a single read.
    client_.calls.clear();
    instance.loadManifest();
    EXPECT_EQ(client_.calls, std::vector<std::string>{"read"});
}

TEST_F(VaultBackupServiceTest, AManifestWithAnUnknownKindCannotBeRead) {
    const std::string text =
        R"({"version":"1.0","lastUpdated":"2025-01-01T00:00:00Z","backups":[)"
        R"({"id":"E","originalPath":"/a","backupNoteName":"n","timestamp":"2025-01-01T00:00:00Z",)"
        R"("description":"SSH Adoption of key","fileHash":"h","isRestored":false%s}]})";
    // `%s` marks the place inside the entry where extra fields go, and each call fills in a fresh
    // copy of the text.
    const auto withKind = [&](std::string extra) {
        std::string document = text;
        document.replace(document.find("%s"), 2, extra);
        return document;
    };
    // The entry has neither kind nor slot, and only its description mentions SSH; it is read as an
    // adoption in the `latest` slot. The folder argument loses its outer spaces and its trailing
    // slash.
    const auto entry = Service::decodeManifest(withKind(""), " Quorvel Backups/ ", "q").backups.at(0);
    EXPECT_EQ(entry.kind, Kind::sshAdoption);
    EXPECT_EQ(entry.slot, Slot::latest);
    EXPECT_EQ(entry.folderPath, "Quorvel Backups");
    EXPECT_EQ(entry.displayHost(), "legacy backup");
    // Kinds are compared with their case, so `Scrape` is unknown. One bad entry makes the whole
    // manifest fail instead of being left out.
    EXPECT_THROW(Service::decodeManifest(withKind(R"(,"kind":"Scrape")"), std::nullopt, "q"), JsonError);
    EXPECT_THROW(Service::decodeManifest(withKind(R"(,"slot":"middle")"), std::nullopt, "q"), JsonError);
}

// MARK: restore lookup

class RestoreLookupTest : public VaultBackupServiceTest {
protected:
    // Adds a note and returns a matching entry, which is not listed until it is passed to `store`.
    // Each call is one second later than the one before, so the order of calls is the order of
    // age.
    Service::BackupEntry stamp(std::string content, Slot slot, bool restored = false) {
        clock_.advance(1s);
        auto& note = client_.add("quorvel_backup_.env_" + std::to_string(++count_), std::move(content));
        return {.id = "E" + std::to_string(count_),
                .originalPath = std::string(kEnv),
                .folderPath = "Quorvel Backups",
                .backupNoteId = note.id.uppercaseString(),
                .backupNoteName = note.title,
                .timestamp = clock_.now(),
                .description = std::string(kScrape),
                .kind = Kind::scrape,
                .slot = slot,
                .fileHash = "h",
                .isRestored = restored,
                .hostname = std::nullopt,
                .machineId = "M1",
                .sourceManifestQuery = std::nullopt};
    }
    // Writes the entries as given, without the slot rules of `createBackup`, so combinations that
    // it would not produce can be tested.
    void store(std::vector<Service::BackupEntry> entries) {
        Service::Manifest manifest{"1.0", clock_.now(), std::move(entries)};
        client_.add(std::string(kManifestTitle), Service::encodeManifest(manifest));
    }
    WorkspaceRestoreResult::File lookup(bool content = true) {
        return service().lookupRestorableFiles({std::string(kEnv)}, content).at(0);
    }
    static std::string textOf(const WorkspaceRestoreResult::File& file) {
        // The marker keeps missing content apart from a copy whose text is empty.
        return file.content ? std::string(file.content->view()) : "(none)";
    }

    int count_ = 0;
};

TEST_F(RestoreLookupTest, AnsweersEveryPathInOrderAndNeverAnAlreadyRestoredCopy) {
    store({stamp("A=1\n", Slot::baseline, true)});
    const auto files =
        service().lookupRestorableFiles({"/other", std::string(kEnv), std::string(kEnv) + "/"}, true);
    ASSERT_EQ(files.size(), 3U);
    EXPECT_EQ(files[0].path, "/other");
    for (const auto& file : files) {
        EXPECT_FALSE(file.hasBackup) << file.path;
        EXPECT_FALSE(file.content) << file.path;
    }
}

TEST_F(RestoreLookupTest, PrefersTheLatestCopyAndRestoresItsReferencesFromTheBaseline) {
    const auto baseline = stamp("# note\nAPI_KEY=plain\nDB=pw\n", Slot::baseline);
    const auto latest = stamp(
        "# note\n# Migrated to Quorvel - Original: API_KEY\nAPI_KEY=\"QUORVEL://Work/API_KEY\"\nNEW=1\n",
        Slot::latest);
    store({baseline, latest});
    // The reference to `API_KEY` and the comment above it give way to the plain line of the
    // baseline. `NEW`, found only in the latest copy, stays; `DB`, found only in the baseline, is
    // not brought back.
    EXPECT_EQ(textOf(lookup()), "# note\nAPI_KEY=plain\nNEW=1\n");

    // Without content the lookup still reports that a backup exists but hands out none of its
    // text.
    const auto preview = lookup(false);
    EXPECT_TRUE(preview.hasBackup);
    EXPECT_FALSE(preview.content);
}

TEST_F(RestoreLookupTest, FallsBackWhenNotesAreGone) {
    const auto older = stamp("A=old\n", Slot::baseline);
    const auto newer = stamp("A=new\n", Slot::baseline);
    const auto latest = stamp("A=quorvel://Work/A\n", Slot::latest);
    store({older, newer, latest});

    // The latest note deleted by hand: the newest baseline, as it is.
    client_.deleteNote(*latest.backupNoteId);
    EXPECT_EQ(textOf(lookup()), "A=new\n");

    // The latest without any baseline left: its own text.
    client_.notes.clear();
    const auto alone = stamp("A=quorvel://Work/A\n", Slot::latest);
    // `older` is still listed, but its note was cleared with the rest. There is no plain value to
    // put back, so the reference is returned unchanged.
    store({older, alone});
    EXPECT_EQ(textOf(lookup()), "A=quorvel://Work/A\n");
}

TEST_F(RestoreLookupTest, AFailingNoteReadFailsTheWholeLookup) {
    const auto entry = stamp("A=1\n", Slot::baseline);
    store({entry});
    // A read that fails is not treated like a note that is gone: there is no fallback to another
    // copy, and the error reaches the caller.
    client_.failing.emplace("read", entry.backupNoteId);
    EXPECT_THROW(lookup(), InMemoryBackupClient::Failure);
}

// MARK: pure parts

TEST(VaultBackupServiceTexts, RevertingPutsBackThePlainLinesOfMigratedKeys) {
    // Each row holds a name, the migrated text, the text from before and the expected result. A
    // reference is replaced by the whole earlier line, which is why `export` and the spaces around
    // the equals sign vanish. The migration comment goes only if it stands directly above a
    // replaced line. An earlier line that is itself a reference does not count as plain, so
    // nothing changes then.
    const std::vector<std::tuple<std::string, std::string, std::string, std::string>> cases = {
        {"comment and reference", "# Migrated to Quorvel - Original: K\nK=quorvel://W/K", "K=v", "K=v"},
        {"blank line keeps the comment", "# Migrated to Quorvel - Original: K\n\nK=quorvel://W/K", "K=v",
         "# Migrated to Quorvel - Original: K\n\nK=v"},
        {"first plain line wins", "K=quorvel://W/K", "K=one\nK=two", "K=one"},
        {"reference in the baseline", "K=quorvel://W/K", "K=quorvel://X", "K=quorvel://W/K"},
        {"export prefix", "export K = 'quorvel://W/K'", "K=v", "K=v"},
        {"quotes and case", "K=\"\"'QUORVEL://W/K'\"", "K=v", "K=v"},
        {"odd key", "my.key-1=quorvel://W", "my.key-1=v", "my.key-1=v"},
        {"empty", "", "K=v", ""},
        {"CR LF", "A=1\r\nK=quorvel://W\r\n", "K=v\r\n", "A=1\r\nK=v\r\n"},
        {"no plain line", "# Migrated to Quorvel - Original: K\nK=quorvel://W", "",
         "# Migrated to Quorvel - Original: K\nK=quorvel://W"},
    };
    for (const auto& [name, migrated, pre, expected] : cases) {
        EXPECT_EQ(Service::revertMigratedContent(migrated, pre), expected) << name;
    }
}

TEST(VaultBackupServiceTexts, NamesHashesAndErrors) {
    EXPECT_EQ(Service::folderSlug("Quorvel Backups"), "quorvel_backups");
    // Letters become lower case, and a run of other characters such as ` / ` becomes one
    // underscore.
    EXPECT_EQ(Service::folderSlug("Work / Client-A"), "work_client_a");
    EXPECT_EQ(Service::folderSlug("Team-Ops 2"), "team_ops_2");
    // Nothing is left once the separators are trimmed, so a fixed word keeps the slug from being
    // empty.
    EXPECT_EQ(Service::folderSlug(" _-_ "), "folder");
    EXPECT_EQ(Service::currentManifestTitle(), kManifestTitle);
    EXPECT_EQ(Service::fileHash(""), "e3b0c44298fc1c14");

    Service::BackupEntry entry;
    entry.hostname = "Studio-Mac.local";
    // The ending `.local` is cut off only in lower case; `studio.LOCAL` is shown whole.
    EXPECT_EQ(entry.displayHost(), "Studio-Mac");
    entry.hostname = "studio.LOCAL";
    EXPECT_EQ(entry.displayHost(), "studio.LOCAL");
    // An empty host name counts as missing. As a machine id is known, the result differs from the
    // `legacy backup` shown for an entry with neither.
    entry.hostname = "";
    entry.machineId = "M";
    EXPECT_EQ(entry.displayHost(), "unknown machine");

    EXPECT_EQ(BackupError::fileNotReadable("/tmp/x").description(),
              "Cannot read file for backup: /tmp/x. Check file permissions and retry.");
    EXPECT_EQ(BackupError::backupNotFound("n").description(),
              "Backup file not found: n. Run the matching list command to see available backups.");
    EXPECT_EQ(BackupError::vaultError("locked").description(),
              "Vault error: locked. Run `quorvel unlock` and retry.");
}

} // namespace
} // namespace quorvel
