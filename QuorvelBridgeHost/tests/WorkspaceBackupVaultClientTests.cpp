#include "TestSupport/Vault/VaultRepositoryTestSupport.hpp"

#include "QuorvelBridgeHost/Backups/WorkspaceBackupVaultClient.hpp"

#include "KeysteadBridge/Backups/VaultBackupService.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing_support::VaultRepositoryFixture;
using Kind = BackupAccessError::Kind;

constexpr std::string_view kFolder = "Quorvel Backups";
constexpr std::string_view kTitle = "quorvel_backup_.env_20250301_093005";

class WorkspaceBackupVaultClientTest : public VaultRepositoryFixture {
protected:
    WorkspaceBackupVaultClientTest() { repository_->reload(); }

    WorkspaceBackupVaultClient client(bool readOnly = false) {
        return WorkspaceBackupVaultClient(*repository_, readOnly, clock_);
    }

    // A note as another part of the app might have stored it.
    platform::Uuid plant(std::string title, std::string content, bool cliEnabled = true,
                         std::optional<std::string> folder = std::string(kFolder)) {
        const auto id = platform::Uuid::random();
        repository_->addNote(SecureNoteItem(id, {.title = std::move(title),
                                                 .content = platform::SecretBytes(content),
                                                 .common = {.folderPath = std::move(folder),
                                                            .createdAt = clock_.now(),
                                                            .modifiedAt = clock_.now(),
                                                            .isCliEnabled = cliEnabled}}));
        return id;
    }

    static std::optional<Kind> failureOf(const std::function<void()>& operation) {
        try {
            operation();
        } catch (const BackupAccessError& error) {
            return error.kind();
        }
        return std::nullopt;
    }

    // The note as a fresh repository reads it from the stores.
    std::optional<SecureNoteItem> stored(const platform::Uuid& id) {
        auto fresh = makeRepository();
        fresh->reload();
        for (const auto& note : fresh->notes()) {
            if (note.id() == id) {
                return fresh->note(note);
            }
        }
        return std::nullopt;
    }
};

TEST_F(WorkspaceBackupVaultClientTest, CreatesBackupsOnlyInTheBackupFolder) {
    auto writable = client();
    for (const std::optional<std::string>& folder :
         {std::optional<std::string>(), std::optional<std::string>("Quorvel Backups/"),
          std::optional<std::string>("quorvel backups"), std::optional<std::string>(" Quorvel Backups")}) {
        EXPECT_EQ(failureOf([&] { writable.createNote(kTitle, "A=1", false, folder); }), Kind::denied)
            << folder.value_or("(none)");
    }
    EXPECT_EQ(failureOf([&] { writable.createNote("notes_.env", "A=1", false, std::string(kFolder)); }),
              Kind::denied);
    EXPECT_TRUE(repository_->notes().empty());

    const auto result =
        writable.createNote("quorvel_scrape_backups_manifest__work", "{}", true, std::string(kFolder));
    EXPECT_EQ(result.message, "Backup stored");
    const auto id = platform::Uuid::parse(result.id);
    ASSERT_TRUE(id);
    EXPECT_EQ(result.id, id->uppercaseString());
    const auto note = stored(*id);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->title, "quorvel_scrape_backups_manifest__work");
    EXPECT_EQ(note->content.view(), "{}");
    EXPECT_EQ(note->common.folderPath, std::string(kFolder));
    EXPECT_TRUE(note->common.isCliEnabled);
    EXPECT_FALSE(note->common.isFavorite);
    EXPECT_TRUE(note->common.isScraped);
    EXPECT_FALSE(note->common.scrapeMachineId);
}

TEST_F(WorkspaceBackupVaultClientTest, NeverTouchesANoteWithoutABackupPrefix) {
    const auto id = plant("my_quorvel_backup_.env", "secret");
    const std::string key = id.uppercaseString();
    auto writable = client();
    EXPECT_EQ(failureOf([&] { writable.readNote(key); }), Kind::notFound);
    EXPECT_EQ(failureOf([&] { writable.updateNote(key, std::nullopt, "x", std::nullopt, std::nullopt); }),
              Kind::notFound);
    EXPECT_EQ(failureOf([&] { writable.deleteNote(key); }), Kind::notFound);
    EXPECT_TRUE(writable.listNotes().empty());
    EXPECT_EQ(stored(id)->content.view(), "secret");
}

TEST_F(WorkspaceBackupVaultClientTest, ANoteClosedToTheCommandLineIsDenied) {
    const auto open = plant(std::string(kTitle), "A=1");
    const auto closed = plant(std::string(kTitle), "A=2", false);
    auto writable = client();
    EXPECT_EQ(failureOf([&] { writable.readNote(closed.uppercaseString()); }), Kind::denied);
    EXPECT_EQ(failureOf([&] {
                  writable.updateNote(closed.uppercaseString(), std::nullopt, "x", std::nullopt,
                                      std::nullopt);
              }),
              Kind::denied);
    EXPECT_EQ(failureOf([&] { writable.deleteNote(closed.uppercaseString()); }), Kind::denied);
    const auto listed = writable.listNotes();
    ASSERT_EQ(listed.size(), 1U);
    EXPECT_EQ(listed[0].id, open);
    // A lower-case identifier matches only a title.
    EXPECT_EQ(failureOf([&] { writable.readNote(open.lowercaseString()); }), Kind::notFound);
}

TEST_F(WorkspaceBackupVaultClientTest, AnUpdateChangesOnlyWhatItIsGiven) {
    const auto id = plant(std::string(kTitle), "A=1");
    const auto before = *stored(id);
    clock_.advance(5s);
    auto writable = client();
    const auto result = writable.updateNote(kTitle, std::nullopt, std::nullopt, true, std::nullopt);
    EXPECT_EQ(result.id, id.uppercaseString());
    EXPECT_EQ(result.message, "Backup updated");
    auto after = *stored(id);
    EXPECT_TRUE(after.common.isScraped);
    EXPECT_EQ(after.common.modifiedAt, before.common.modifiedAt + 5s);
    after.common.isScraped = before.common.isScraped;
    after.common.modifiedAt = before.common.modifiedAt;
    EXPECT_EQ(after, before);

    EXPECT_EQ(failureOf([&] {
                  writable.updateNote(kTitle, std::string("renamed"), std::nullopt, std::nullopt,
                                      std::nullopt);
              }),
              Kind::denied);
    EXPECT_EQ(failureOf([&] {
                  writable.updateNote(kTitle, std::nullopt, std::nullopt, std::nullopt,
                                      std::string("Elsewhere"));
              }),
              Kind::denied);
}

TEST_F(WorkspaceBackupVaultClientTest, ReadsContentWithInvalidBytesReplaced) {
    const auto id = plant(std::string(kTitle), std::string("A=\xff\n"));
    const auto note = client(true).readNote(kTitle);
    EXPECT_EQ(note.id, id.uppercaseString());
    EXPECT_EQ(note.title, kTitle);
    EXPECT_EQ(note.content.view(), "A=\xEF\xBF\xBD\n");
}

TEST_F(WorkspaceBackupVaultClientTest, AReadOnlyClientListsAndReadsButWritesNothing) {
    const auto id = plant(std::string(kTitle), "A=1");
    auto readOnly = client(true);
    EXPECT_EQ(readOnly.listNotes().size(), 1U);
    EXPECT_EQ(readOnly.readNote(id.uppercaseString()).content.view(), "A=1");
    EXPECT_EQ(failureOf([&] { readOnly.createNote(kTitle, "A=2", false, std::string(kFolder)); }),
              Kind::denied);
    EXPECT_EQ(
        failureOf([&] { readOnly.updateNote(kTitle, std::nullopt, "A=2", std::nullopt, std::nullopt); }),
        Kind::denied);
    EXPECT_EQ(failureOf([&] { readOnly.deleteNote(kTitle); }), Kind::denied);
    EXPECT_EQ(repository_->notes().size(), 1U);
    EXPECT_EQ(stored(id)->content.view(), "A=1");

    const auto removed = client().deleteNote(kTitle);
    EXPECT_EQ(removed.message, "Backup removed");
    EXPECT_FALSE(stored(id));
}

// The backup service over the bridge's client: what an import or migration
// stores lands in the backup folder and comes back for a restore.
TEST_F(WorkspaceBackupVaultClientTest, BackupsMadeThroughTheServiceLandInTheBackupFolderAndRestore) {
    auto writable = client();
    VaultBackupService service(writable, clock_, "M1", "studio");
    service.createBackup("/work/app/.env", "API_KEY=plain\n", "Before Quorvel app import",
                         VaultBackupService::BackupKind::scrape);
    clock_.advance(1s);
    service.createBackup("/work/app/.env", "API_KEY=quorvel://Work/API_KEY\n", "Before Quorvel app import",
                         VaultBackupService::BackupKind::scrape);

    auto fresh = makeRepository();
    fresh->reload();
    ASSERT_EQ(fresh->notes().size(), 3U);
    for (const auto& note : fresh->notes()) {
        EXPECT_EQ(note.common.folderPath, std::string(kFolder)) << note.title;
    }

    auto readOnly = WorkspaceBackupVaultClient(*fresh, true, clock_);
    VaultBackupService restore(readOnly, clock_, "M1", "studio");
    const auto files = restore.lookupRestorableFiles({"/work/app/.env", "/work/app/.env.local"}, true);
    ASSERT_EQ(files.size(), 2U);
    ASSERT_TRUE(files[0].content);
    EXPECT_EQ(files[0].content->view(), "API_KEY=plain\n");
    EXPECT_FALSE(files[1].hasBackup);
    EXPECT_EQ(fresh->notes().size(), 3U);
}

} // namespace
} // namespace quorvel
