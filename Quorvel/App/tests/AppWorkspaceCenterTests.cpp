/*
 * Checks the free functions behind linking a folder, wording a temporary workspace and setting up
 * a kept one, calling them directly with no vault or services. Linking is judged by what lands on
 * disk, which is read back through the workspace model. The wording tests hand in a fixed time, so
 * their texts do not depend on the clock. The setup check depends on both the record and the disk,
 * and it turns false once linking has written the project file.
 */
#include "Quorvel/App/AppWorkspaceCenter.hpp"

#include "KeysteadWorkspace/ProjectFile/WorkspaceConfigFile.hpp"

#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class AppWorkspaceCenterTest : public ::testing::Test {
protected:
    // The process id in the name keeps two test processes under the same home directory from
    // sharing, or deleting, each other's folder.
    void SetUp() override {
        folder_ = platform::paths::homeDirectory() / ("workspace-center-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path folder_;
};

// Linking a folder writes a project file the workspace model reads back as
// the vault folder's, and refuses what would turn the wrong folder into a
// workspace or write through a link.
TEST_F(AppWorkspaceCenterTest, LinkingWritesAProjectFileOnlyWhereItBelongs) {
    const auto project = folder_ / "acme";
    fs::create_directories(project);
    // An empty result means the file was written; a text is the reason for refusing. The later
    // checks that only ask for a value accept any refusal text.
    EXPECT_EQ(writeLinkedWorkspaceConfig(project.string(), "Acme", "Clients/Acme"), std::nullopt);
    std::error_code error;
    const auto bytes = readWorkspaceConfigBytes(project, error);
    ASSERT_TRUE(bytes) << error.message();
    const auto config = WorkspaceConfigFile::decode(*bytes);
    ASSERT_TRUE(config);
    EXPECT_TRUE(config->isValid());
    EXPECT_EQ(config->workspace.name, "Acme");
    EXPECT_EQ(config->workspace.quorvelFolder, "Clients/Acme");
    struct stat status {};
    ASSERT_EQ(::stat(workspaceConfigPath(project).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);

    // Never over an existing one, never the home folder, never "/", never
    // through a .quorvel that is a link.
    EXPECT_EQ(writeLinkedWorkspaceConfig(project.string(), "Other", "Clients/Other"),
              std::optional<std::string>("This project already has workspace configuration."));
    EXPECT_TRUE(
        writeLinkedWorkspaceConfig(platform::paths::homeDirectory().string(), "Home", "Workspaces/home"));
    EXPECT_TRUE(writeLinkedWorkspaceConfig("/", "Root", "Workspaces/root"));
    const auto linked = folder_ / "linked";
    const auto elsewhere = folder_ / "elsewhere";
    fs::create_directories(linked);
    fs::create_directories(elsewhere);
    // The link leads to a folder that exists, so a write that followed it would succeed and leave
    // workspace.json there. Its absence below shows that the refusal came before any write.
    fs::create_directory_symlink(elsewhere, linked / ".quorvel");
    EXPECT_TRUE(writeLinkedWorkspaceConfig(linked.string(), "Linked", "Workspaces/linked"));
    EXPECT_FALSE(fs::exists(elsewhere / "workspace.json"));
}

TEST_F(AppWorkspaceCenterTest, TemporaryWorkspaceTexts) {
    const auto now = platform::Date{} + 1000h;
    auto record = TemporaryWorkspaceRecord::makeNew("/home/sam/work/spike", "claude-code", now - 1h,
                                                    platform::Uuid::random());
    TemporaryWorkspaceBinding typed;
    typed.envName = "OPENAI_API_KEY";
    TemporaryWorkspaceBinding adopted;
    adopted.envName = "STRIPE_KEY";
    adopted.adopted = true;
    record.bindings = {typed, adopted};
    // Remaining time rounds up to whole minutes: 2h 3min 10s is 123 minutes and 10 seconds, so it
    // reads as 124 minutes, "2h 4m".
    record.hardExpiresAt = now + 2h + 3min + 10s;
    EXPECT_EQ(temporaryWorkspaceBindingsText(record), "OPENAI_API_KEY · STRIPE_KEY (your item)");
    EXPECT_EQ(temporaryWorkspacePhaseText(record, now),
              "Deletes when the agent stops, and in 2h 4m at the latest.");
    // A running grace period takes over the text although the hard limit is still set. Its 90
    // seconds round up to "2m".
    record.graceUntil = now + 90s;
    EXPECT_EQ(temporaryWorkspacePhaseText(record, now),
              "The agent stopped. Deletes in 2m unless you keep it.");
    // Only the typed binding is named as deleted; the adopted one is the user's own item and
    // stays. "spike" is the last part of the project path.
    EXPECT_EQ(
        temporaryWorkspaceDeleteMessage(record),
        "Deletes OPENAI_API_KEY from the vault. The agent's access in spike ends now. Items you already "
        "had are not changed.");
    // With nothing but adopted items left, the message drops the deletion sentence altogether.
    record.bindings = {adopted};
    EXPECT_EQ(temporaryWorkspaceDeleteMessage(record),
              "The agent's access in spike ends now. Your items are not changed.");
    EXPECT_EQ(temporaryWorkspaceDurationText(24h), "24h");
    // The shortest text is one minute, even for no time at all; a whole number of hours, as above,
    // leaves out the minutes.
    EXPECT_EQ(temporaryWorkspaceDurationText(0s), "1m");
    // Outer spaces and slashes are stripped before the name goes under Workspaces. When nothing
    // remains, as with " / ", the result is empty rather than the bare parent folder.
    EXPECT_EQ(keptWorkspaceVaultFolder(" /spike/ "), "Workspaces/spike");
    EXPECT_EQ(keptWorkspaceVaultFolder(" / "), "");
}

// Only a genuine record's project that has no project file is set up after
// a keep, and it gets back the bindings with valid names, each by its item
// alone: the item no longer lies in the record's folder.
TEST_F(AppWorkspaceCenterTest, AKeptWorkspacesProjectIsSetUpOnlyWhereNothingIsYet) {
    const auto project = folder_ / "spike";
    fs::create_directories(project);
    auto record = TemporaryWorkspaceRecord::makeNew(project.string(), "claude-code", platform::Date{},
                                                    platform::Uuid::random());
    TemporaryWorkspaceBinding made;
    made.envName = "OPENAI_API_KEY";
    made.itemName = "OPENAI_API_KEY";
    made.itemID = platform::Uuid::random();
    made.folderPath = record.vaultFolder;
    TemporaryWorkspaceBinding lowercase = made;
    lowercase.envName = "not_a_variable";
    // The expected reference is built from a copy without its folder, so it has no query part and
    // still resolves by item after the item moves.
    auto unplaced = made;
    unplaced.folderPath.reset();
    EXPECT_EQ(restoredEnvBindings({made, lowercase}),
              (std::vector<WorkspaceRestoredEnvBinding>{{"OPENAI_API_KEY", unplaced.referenceURI()}}));
    EXPECT_EQ(unplaced.referenceURI().find('?'), std::string::npos);

    EXPECT_TRUE(needsKeptWorkspaceSetup(record));
    auto forged = record;
    // The folder no longer matches the one derived from the project path and the record's id,
    // which is what makes a record genuine.
    forged.vaultFolder = "Clients/Acme";
    EXPECT_FALSE(needsKeptWorkspaceSetup(forged));
    auto gone = record;
    gone.repoRoot = (folder_ / "gone").string();
    // The folder is derived again for the new path so that the record stays genuine and only the
    // absent project directory can cause the refusal.
    gone.vaultFolder = TemporaryWorkspacePolicy::vaultFolder(gone.repoRoot, gone.id);
    EXPECT_FALSE(needsKeptWorkspaceSetup(gone));
    ASSERT_FALSE(writeLinkedWorkspaceConfig(project.string(), "spike", "Workspaces/spike"));
    EXPECT_FALSE(needsKeptWorkspaceSetup(record)) << "already set up";
}

} // namespace
} // namespace quorvel
