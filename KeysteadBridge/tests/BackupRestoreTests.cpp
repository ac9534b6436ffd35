#include "InMemoryBackupClient.hpp"
#include "TestSupport/Wire/BridgeTestSupport.hpp"

#include "KeysteadBridge/Backups/BackupError.hpp"
#include "KeysteadBridge/Backups/RestorePreviewText.hpp"
#include "KeysteadBridge/Backups/VaultBackupService.hpp"

#include "KeysteadData/Vault/VaultBackupManifests.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Files/Uuid.hpp"

#include "TestSupport/FailureKind.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quorvel::backup_restore_tests {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Service = VaultBackupService;
using Entry = Service::BackupEntry;
using Kind = Service::BackupKind;
using Slot = Service::BackupSlot;
using quorvel::testing::date;
using quorvel::testing::InMemoryBackupClient;

constexpr std::string_view kManifestTitle = "quorvel_scrape_backups_manifest__quorvel_backups";
constexpr std::string_view kScrape = "Before quorvel scrape .env migration";

std::string fileText(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Backups of files in a folder of the test's own, and their notes in a
// vault of notes in memory.
class BackupRestoreTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(folder_); }
    void TearDown() override { fs::remove_all(folder_); }

    Service service(std::string machine = "M1") {
        return Service(client_, clock_, std::move(machine), "studio.local");
    }

    // An entry of a note with `content`, taken a second after the last.
    Entry stamp(std::string content, Slot slot, Kind kind = Kind::scrape,
                std::optional<std::string> machine = "M1", std::optional<std::string> host = "studio.local",
                std::string path = {}) {
        clock_.advance(1s);
        auto& note = client_.add("quorvel_backup_.env_" + std::to_string(++count_), std::move(content));
        return {.id = "E" + std::to_string(count_),
                .originalPath = path.empty() ? env_.string() : path,
                .folderPath = "Quorvel Backups",
                .backupNoteId = note.id.uppercaseString(),
                .backupNoteName = note.title,
                .timestamp = clock_.now(),
                .description = std::string(kScrape),
                .kind = kind,
                .slot = slot,
                .fileHash = "h",
                .isRestored = false,
                .hostname = std::move(host),
                .machineId = std::move(machine),
                .sourceManifestQuery = std::nullopt};
    }
    void store(std::vector<Entry> entries) {
        client_.add(std::string(kManifestTitle),
                    Service::encodeManifest({"1.0", clock_.now(), std::move(entries)}));
    }
    std::vector<Entry> stored() const {
        const auto* note = client_.find(kManifestTitle);
        return note ? Service::decodeManifest(note->content, std::string("Quorvel Backups"), "m").backups
                    : std::vector<Entry>{};
    }

    InMemoryBackupClient client_;
    platform::FixedClock clock_{date("2025-03-01T09:30:05Z")};
    fs::path folder_ =
        platform::paths::temporaryDirectory() / ("restore-" + platform::Uuid::random().uppercaseString());
    fs::path env_ = folder_ / ".env";
    int count_ = 0;
};

TEST_F(BackupRestoreTest, TheLatestCopyIsRestoredBeforeANewerBaselineAndThenNotAgain) {
    const auto latest = stamp("A=latest\n", Slot::latest);
    const auto baseline = stamp("A=baseline\n", Slot::baseline);
    store({latest, baseline});
    std::ofstream(env_) << "A=now\n";

    const auto restored = service().restoreLatestBackup(env_.string(), std::nullopt);
    EXPECT_EQ(restored.id, latest.id);
    EXPECT_FALSE(restored.isRestored) << "as it was before";
    EXPECT_EQ(fileText(env_), "A=latest\n");
    EXPECT_TRUE(stored().at(0).isRestored);
    EXPECT_FALSE(stored().at(1).isRestored);

    // Then only the baseline is left; then nothing.
    EXPECT_EQ(service().restoreLatestBackup(env_.string(), std::nullopt).id, baseline.id);
    try {
        service().restoreLatestBackup(env_.string(), std::nullopt);
        FAIL() << "restored a third time";
    } catch (const BackupError& error) {
        EXPECT_EQ(error.description(), "No backup found for: " + env_.string() +
                                           ". Run the matching list command to see available backups.");
    }
    // A baseline may be restored again.
    EXPECT_EQ(service().restoreBaselineBackup(env_.string(), std::nullopt).id, baseline.id);
    EXPECT_EQ(fileText(env_), "A=baseline\n");
}

TEST_F(BackupRestoreTest, AGoneFileComesBackPrivateAndAnExistingOneKeepsItsMode) {
    const auto first = stamp("A=1\n", Slot::baseline);
    const auto second =
        stamp("B=2\n", Slot::baseline, Kind::scrape, "M1", "studio.local", (folder_ / "shared.env").string());
    store({first, second});
    service().restoreBackup(first);
    EXPECT_EQ(platform::files::permissions(env_), 0600U);

    std::ofstream(folder_ / "shared.env") << "old";
    fs::permissions(folder_ / "shared.env", fs::perms(0644));
    service().restoreBackup(stored().at(1));
    EXPECT_EQ(platform::files::permissions(folder_ / "shared.env"), 0644U);
    EXPECT_EQ(fileText(folder_ / "shared.env"), "B=2\n");
}

TEST_F(BackupRestoreTest, ARestoreWritesOnlyToAnAbsolutePathWithoutControlCharacters) {
    for (const std::string& path :
         {std::string("relative/.env"), folder_.string() + "/a\nb", folder_.string() + "/\x1b[2J"}) {
        auto entry = stamp("A=1\n", Slot::baseline, Kind::scrape, "M1", "studio.local", path);
        client_.calls.clear();
        EXPECT_EQ(quorvel::testing::kindThrownBy<BackupError>([&] { service().restoreBackup(entry); }),
                  BackupError::Kind::unsafeRestorePath)
            << path;
        EXPECT_TRUE(client_.calls.empty()) << "nothing was read for " << path;
    }
    EXPECT_EQ(BackupError::unsafeRestorePath("/w/a\nb").description(),
              "Cannot restore to /w/a\\u{000A}b: a restore writes only to an absolute path without control "
              "characters.");
}

TEST_F(BackupRestoreTest, APreviewComparesTheFileAsItIsAndWritesNothing) {
    const auto baseline = stamp("A=secret\nB=quorvel://Work/B\n", Slot::baseline);
    store({baseline});
    const auto gone = service().previewBaselineRestore(env_.string(), std::nullopt);
    EXPECT_EQ(gone.entry.id, baseline.id);
    EXPECT_EQ(gone.diff, "--- current " + env_.string() + "\n+++ backup Quorvel Backups/" +
                             baseline.backupNoteName +
                             "\n@@ restore preview (secret values redacted) @@\n+A=<concealed by "
                             "quorvel>\n+B=quorvel://Work/B");
    EXPECT_FALSE(fs::exists(env_));
    EXPECT_FALSE(stored().at(0).isRestored);

    std::ofstream(env_) << "A=secret\nB=quorvel://Work/B\n";
    EXPECT_TRUE(service()
                    .previewLatestRestore(env_.string(), std::nullopt)
                    .diff.ends_with(RestorePreviewText::noChangesLine));
}

TEST_F(BackupRestoreTest, LookupsSelectByHostOrMachineAndListNewestFirst) {
    const auto legacy = stamp("1", Slot::baseline, Kind::scrape, std::nullopt, std::nullopt);
    const auto mac = stamp("2", Slot::latest, Kind::scrape, "M2", "Studio-Mac.local");
    const auto adopted = stamp("3", Slot::latest, Kind::sshAdoption);
    const auto elsewhere = stamp("4", Slot::baseline, Kind::scrape, "M3", "box", (folder_ / "b").string());
    store({legacy, mac, adopted, elsewhere});
    const auto ids = [](const std::vector<Entry>& entries) {
        std::vector<std::string> out;
        for (const auto& entry : entries) {
            out.push_back(entry.id);
        }
        return out;
    };
    auto s = service();
    EXPECT_EQ(ids(s.listBackups(std::nullopt, false, "LEGACY BACKUP")), std::vector<std::string>{legacy.id});
    EXPECT_EQ(ids(s.listBackups(std::nullopt, true, "studio-mac")), std::vector<std::string>{mac.id})
        << "a host name wins over every machine";
    EXPECT_TRUE(s.listBackups(std::nullopt, false, "studio-mac.local").empty());
    EXPECT_EQ(ids(s.listBackups(env_.string(), false, std::nullopt)),
              (std::vector<std::string>{adopted.id, legacy.id}));
    EXPECT_EQ(ids(s.listBackups(std::nullopt, true, std::nullopt)),
              (std::vector<std::string>{elsewhere.id, adopted.id, mac.id, legacy.id}));
    EXPECT_EQ(s.listBackedUpPaths(true, std::nullopt, false),
              (std::vector<std::string>{env_.string(), (folder_ / "b").string()}));
    EXPECT_EQ(ids(s.unrestoredBackups(env_.string(), std::nullopt)),
              (std::vector<std::string>{legacy.id, adopted.id}))
        << "SSH adoptions as well";
    EXPECT_EQ(s.baselineScrapeBackup(env_.string(), std::nullopt).id, legacy.id);
    EXPECT_EQ(quorvel::testing::kindThrownBy<BackupError>(
                  [&] { s.baselineScrapeBackup(env_.string(), "studio-mac"); }),
              BackupError::Kind::noBackupFound)
        << "a latest copy is no baseline";
    const auto found = s.findRestorableBackup(env_.string(), std::nullopt);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->entry.id, adopted.id);
    EXPECT_EQ(std::string(found->text.view()), "3");
}

TEST_F(BackupRestoreTest, DeletingTakesNotesAndEntriesAwayNewestFirst) {
    const auto baseline = stamp("1", Slot::baseline);
    const auto latest = stamp("2", Slot::latest);
    const auto adopted = stamp("3", Slot::latest, Kind::sshAdoption);
    store({baseline, latest, adopted});
    const auto deleted = service().deleteScrapeBackups(env_.string(), std::nullopt);
    ASSERT_EQ(deleted.size(), 2U);
    EXPECT_EQ(deleted[0].id, latest.id);
    EXPECT_EQ(deleted[1].id, baseline.id);
    ASSERT_EQ(stored().size(), 1U);
    EXPECT_EQ(stored()[0].id, adopted.id) << "an SSH adoption stays";
    EXPECT_FALSE(client_.find(latest.backupNoteName));

    // An entry whose note is already gone stays listed.
    client_.deleteNote(*adopted.backupNoteId);
    EXPECT_THROW(service().deleteBackup(service().loadManifest().backups.at(0)),
                 InMemoryBackupClient::Failure);
    EXPECT_EQ(stored().size(), 1U);
    // The last entry's deletion deletes its manifest too.
    client_.add(adopted.backupNoteName, "3");
    auto last = service().loadManifest().backups.at(0);
    last.backupNoteId.reset();
    service().deleteBackup(last);
    EXPECT_FALSE(client_.find(kManifestTitle));
}

TEST_F(BackupRestoreTest, MarkingChangesOnlyTheManifestTheEntryCameFrom) {
    const auto entry = stamp("1", Slot::baseline);
    store({stamp("2", Slot::baseline)});
    client_.add("quorvel_scrape_backups_manifest__old",
                Service::encodeManifest({"1.0", clock_.now(), {entry}}), "Old");
    const auto current = client_.find(kManifestTitle)->content;
    service().markRestored(entry.withSourceManifestQuery("quorvel_scrape_backups_manifest__old"), true);
    EXPECT_EQ(client_.find(kManifestTitle)->content, current);
    const auto old = BackupManifest::decode(client_.find("quorvel_scrape_backups_manifest__old")->content);
    EXPECT_TRUE(old.backups.at(0).isRestored);
    // An entry no longer listed changes nothing.
    service().markRestored(stamp("3", Slot::baseline).withSourceManifestQuery(std::string(kManifestTitle)),
                           true);
    EXPECT_EQ(client_.find(kManifestTitle)->content, current);
}

TEST_F(BackupRestoreTest, AnOperationListsTheNotesOnceForAllItsEntries) {
    std::vector<Entry> entries;
    std::vector<std::string> paths;
    for (int n = 0; n < 20; ++n) {
        auto entry = stamp("A=" + std::to_string(n), Slot::baseline, Kind::scrape, "M1", "studio.local",
                           (folder_ / ("f" + std::to_string(n))).string());
        entry.backupNoteId.reset();
        paths.push_back(entry.originalPath);
        entries.push_back(std::move(entry));
    }
    store(entries);
    client_.calls.clear();
    const auto files = service().lookupRestorableFiles(paths, true);
    ASSERT_EQ(files.size(), 20U);
    EXPECT_EQ(std::string(files[7].content->view()), "A=7");
    EXPECT_EQ(std::ranges::count(client_.calls, std::string("list")), 1);
}

TEST_F(BackupRestoreTest, AFileThatCannotBeReadIsNotBackedUp) {
    try {
        service().backupFile((folder_ / "x" / ".." / "missing.env").string(), "A=1", kScrape, Kind::scrape);
        FAIL() << "backed up a missing file";
    } catch (const BackupError& error) {
        EXPECT_EQ(error.kind(), BackupError::Kind::fileNotReadable);
        EXPECT_EQ(error.payload(), (folder_ / "missing.env").string());
    }
    std::ofstream(env_) << "on disk";
    const auto entry = service().backupFile(env_.string(), "sent", kScrape, Kind::scrape);
    EXPECT_EQ(std::string(client_.find(entry.backupNoteName)->content), "sent");

    Entry legacy;
    legacy.backupNoteName = "n";
    EXPECT_EQ(legacy.notePath(), "n");
    legacy.folderPath = "Quorvel Backups";
    EXPECT_EQ(legacy.notePath(), "Quorvel Backups/n");
    EXPECT_EQ(Entry::kindForDescription("Before SSH Adoption"), Kind::sshAdoption);
    EXPECT_EQ(legacy.withFolderPathIfMissing("Other").folderPath, "Quorvel Backups");
}

} // namespace
} // namespace quorvel::backup_restore_tests
