#include "InMemoryBackupClient.hpp"
#include "TestSupport/Wire/BridgeTestSupport.hpp"

#include "KeysteadBridge/Backups/BackupError.hpp"
#include "KeysteadBridge/Backups/VaultBackupService.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Files/Uuid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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

TEST_F(BackupRestoreTest, LookupsSelectByHostOrMachine) {
    const auto legacy = stamp("1", Slot::baseline, Kind::scrape, std::nullopt, std::nullopt);
    const auto mac = stamp("2", Slot::latest, Kind::scrape, "M2", "Studio-Mac.local");
    const auto adopted = stamp("3", Slot::latest, Kind::sshAdoption);
    const auto elsewhere = stamp("4", Slot::baseline, Kind::scrape, "M3", "box", (folder_ / "b").string());
    store({legacy, mac, adopted, elsewhere});
    // The order of a selection is not defined.
    const auto ids = [](const std::vector<Entry>& entries) {
        std::vector<std::string> out;
        for (const auto& entry : entries) {
            out.push_back(entry.id);
        }
        std::ranges::sort(out);
        return out;
    };
    auto s = service();
    EXPECT_EQ(ids(s.backupsForMachine("LEGACY BACKUP")), std::vector<std::string>{legacy.id});
    EXPECT_EQ(ids(s.backupsForMachine("studio-mac")), std::vector<std::string>{mac.id});
    EXPECT_TRUE(s.backupsForMachine("studio-mac.local").empty()) << "the given name is taken as it is";
    EXPECT_EQ(ids(s.backupsForMachine(std::nullopt)), (std::vector<std::string>{legacy.id, adopted.id}))
        << "this machine's and the unmarked ones";
    const auto found = s.chooseRestorableBackup({legacy, adopted});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->entry.id, adopted.id) << "the latest copy first";
    EXPECT_EQ(std::string(found->text.view()), "3");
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
}

// A restore hands the copy out and leaves the manifest as it was: asked
// again, it hands out the same copy (the tool, not the bridge, writes the
// file back), and a preview or an existence check changes nothing either.
TEST_F(BackupRestoreTest, AHandedOutBackupStaysOfferedUntilSomethingMarksIt) {
    const auto baseline = stamp("A=1\n", Slot::baseline);
    const auto latest = stamp("A=2\n", Slot::latest);
    store({baseline, latest});
    const std::vector<std::string> paths{env_.string()};
    (void)service().previewRestorableFiles(paths);
    EXPECT_EQ(std::string(service().lookupRestorableFiles(paths, true)[0].content->view()), "A=2\n");
    EXPECT_EQ(std::string(service().lookupRestorableFiles(paths, true)[0].content->view()), "A=2\n");
    const auto kept = stored();
    ASSERT_EQ(kept.size(), 2U);
    EXPECT_FALSE(kept[0].isRestored);
    EXPECT_FALSE(kept[1].isRestored);
}

// What a reset's preview shows of a file: the lines restoring changes,
// secret values concealed, and the note the text comes from.
TEST_F(BackupRestoreTest, APreviewShowsTheRedactedChangesAgainstTheFileAsItIs) {
    store({stamp("# db\nDB_PASSWORD=hunter2\nexport TOKEN = \"quorvel://api-key/X/key\"\n", Slot::latest)});
    std::ofstream(env_) << "# db\nDB_PASSWORD=quorvel://password/Y/password\n";
    const auto files = service().previewRestorableFiles({env_.string(), (folder_ / "none").string()});
    ASSERT_EQ(files.size(), 2U);
    EXPECT_FALSE(files[0].content);
    EXPECT_EQ(files[0].changes, "--- current " + env_.string() +
                                    "\n+++ backup Quorvel Backups/quorvel_backup_.env_1"
                                    "\n@@ restore preview (secret values redacted) @@"
                                    "\n-DB_PASSWORD=quorvel://password/Y/password"
                                    "\n+DB_PASSWORD=<concealed by quorvel>"
                                    "\n+export TOKEN = \"quorvel://api-key/X/key\"");
    EXPECT_FALSE(files[1].hasBackup);
    EXPECT_FALSE(files[1].changes);
    // A file that is gone shows every line of the backup as added.
    fs::remove(env_);
    EXPECT_TRUE(service().previewRestorableFiles({env_.string()})[0].changes->ends_with(
        "@@\n+# db\n+DB_PASSWORD=<concealed by quorvel>\n+export TOKEN = \"quorvel://api-key/X/key\""));
}

TEST(RestorePreview, ShowsOnlyTheChangedLinesWithSecretsConcealed) {
    const std::string header =
        "--- current /w/.env\n+++ backup B/n\n@@ restore preview (secret values redacted) @@";
    const auto diff = [](std::string_view current, std::string_view backup) {
        return Service::restorePreviewDiff("/w/.env", "B/n", current, backup);
    };
    const std::string key64(64, 'Q');
    const struct {
        std::string current, backup, shown;
    } cases[] = {
        {"A=1\nB=2\n", "A=1\nB=2\n", "\nNo changes between current file and backup."},
        {"", "", "\nNo changes between current file and backup."},
        {"A=1\nB=2\n", "A=1\nB=3\n", "\n-B=<concealed by quorvel>\n+B=<concealed by quorvel>"},
        {"", "EMPTY=\n", "\n+EMPTY=<concealed by quorvel>"},
        {"X=1\n", "export  K = 'quorvel://a/b/c'\nK=quorvel://a/b c\n",
         "\n-X=<concealed by quorvel>\n+export  K = 'quorvel://a/b/c'\n+K=<concealed by quorvel>"},
        // A comment holding "=" is a whole line; a short one stays.
        {"", "# port=8080\n", "\n+# port=8080"},
        {"", "-----BEGIN OPENSSH PRIVATE KEY-----\n" + key64 + "\n" + key64.substr(0, 40) + "==\n",
         "\n+<concealed by quorvel>\n+<concealed by quorvel>\n+<concealed by quorvel>"},
        {"", "a long line of words and numbers 1234567890 that is plain\n",
         "\n+a long line of words and numbers 1234567890 that is plain"},
        // CR LF leaves one more, empty line than LF does.
        {"A=1\n", "A=1\r\n", "\n+"},
        {"é=1\n", "e\u0301=1\n", "\nNo changes between current file and backup."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(diff(c.current, c.backup), header + c.shown) << c.backup;
    }
    EXPECT_EQ(Service::splitLines("a\n\n"), (std::vector<std::string>{"a", ""}));
    EXPECT_EQ(Service::splitLines("a\r\nb\u2028c"), (std::vector<std::string>{"a", "", "b", "c"}));
    // Too many lines to compare is said, not computed.
    std::string many;
    std::string other;
    for (int n = 0; n < 5000; ++n) {
        many += "a" + std::to_string(n) + "\n";
        other += "b" + std::to_string(n) + "\n";
    }
    EXPECT_EQ(diff(many, other), header + "\nThe files differ in too many lines to compare.");
}

} // namespace
} // namespace quorvel::backup_restore_tests
