// The workspace migration's backups and the restore requests through the
// real listener, the handler and the write method, into a real vault.

#include "BridgeServiceTestSupport.hpp"
#include "TestSupport/BridgeHost/ScriptedApprover.hpp"
#include "TestSupport/Vault/VaultRepositoryTestSupport.hpp"

#include "QuorvelBridgeHost/Backups/WorkspaceBackupVaultClient.hpp"
#include "QuorvelBridgeHost/Workspace/WorkspaceVaultRequests.hpp"
#include "QuorvelBridgeHost/Writes/ItemMethodRequests.hpp"

#include "KeysteadBridge/Backups/VaultBackupService.hpp"
#include "KeysteadBridge/Settings/BridgeSettings.hpp"
#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Envelope/BridgeResponse.hpp"

#include "KeysteadData/Vault/VaultBackupManifests.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace quorvel::testing::workspace_backups_through_the_bridge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::VaultRepositoryFixture;
using Type = BridgeRequestType;
using Service = VaultBackupService;

// The migration, the restore and the manifest reader all use this one identifier. A backup is
// offered only to the machine that made it, so a different value in any of them would make the
// restores below find nothing.
constexpr std::string_view kMachine = "machine-1";

// Reads the file whole, byte for byte. A file that cannot be opened gives an empty string and no
// error, so a test that needs real content has to write the file first.
std::string fileText(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class WorkspaceBackupsThroughTheBridge : public VaultRepositoryFixture {
protected:
    WorkspaceBackupsThroughTheBridge() {
        repository_->reload();
        EXPECT_FALSE(shared_.set("cliAccessEnabled", true));
    }

    // The directory comes first because an ofstream creates the file but not its folder. The
    // listener starts here and not in the constructor since a failed ASSERT has to return from a
    // void function, and a test without a listener has nothing to talk to.
    void SetUp() override {
        fs::create_directories(project_);
        manager_ =
            std::make_unique<XPCListenerManager>(runtime_, bridge_.handler(), signing_, processes_,
                                                 XPCListenerManager::Configuration{ownExecutable(), {}, {}});
        manager_->start();
        ASSERT_EQ(manager_->state(), platform::XPCListenerState::listening);
    }
    // The listener goes first, while the runtime, the handler and the process table it was given
    // still exist.
    void TearDown() override {
        manager_.reset();
        fs::remove_all(project_);
    }

    // One request over a connection of its own, the main thread served
    // meanwhile as the bridge's own loop serves it.
    template <class Payload>
    BridgeResponse<RawJSONRecord> send(Type type, const Payload& body) {
        BridgeRequest sent;
        sent.id = platform::Uuid::random();
        sent.type = type;
        sent.context.securityProtocolVersion = 4;
        sent.context.requestedCommand = "scrape";
        sent.context.isTTY = true;
        sent.context.workingDirectory = project_.string();
        sent.body = platform::SecretBytes(BridgeCoder::encode(body));
        // Migration and restore go through the same method name; the type set above tells them
        // apart. The call has to serve executor_ while it waits, because the requests were given
        // it as their main thread.
        const auto result = callServingMain(runtime_, executor_, "addItem::", sent);
        // ADD_FAILURE and not ASSERT, since this function returns a value. The test is marked
        // failed and goes on with an empty response.
        if (!result || result->error || !result->data) {
            ADD_FAILURE() << "no reply document";
            return {};
        }
        return BridgeCoder::decode<BridgeResponse<RawJSONRecord>>(result->data->view());
    }

    // The scrape of the project's .env as the tool sends it: the file's
    // content now, and the one secret found in it.
    WorkspaceMigrationPayload migration(WorkspaceMigrationPayload::Action action) const {
        // The content is read from disk at this moment, so .env has to be written before
        // migration() is called, and a later change to the file does not alter a body already
        // built.
        return {.backups = {{env_.string(), platform::SecretBytes(fileText(env_))}},
                .hostname = "laptop",
                .folder = "Work",
                .machineName = "Ada's laptop",
                .machineID = std::string(kMachine),
                .items = {{platform::Uuid::random(),
                           WorkspaceMigrationPayload::Kind::apiKey,
                           "API_KEY",
                           platform::SecretBytes(std::string_view("sk-live-1")),
                           action,
                           {},
                           "from .env"}}};
    }

    // Two paths, of which only .env ever gets a backup, so each reply shows both answers. The item
    // is referred to by name, which a full restore resolves within the folder "Work" and a preview
    // does not.
    WorkspaceRestorePayload restore(bool preview) const {
        return {.paths = {env_.string(), (project_ / "never.env").string()},
                .machineID = std::string(kMachine),
                .hostname = "laptop",
                .preview = preview,
                .references =
                    std::vector<WorkspaceRestorePayload::Reference>{
                        {WorkspaceMigrationPayload::Kind::apiKey, "API_KEY", std::nullopt}},
                .workspaceFolder = "Work",
                .scrapeRevert = std::nullopt};
    }

    // The backup notes and the manifest entries as stored now.
    std::vector<std::string> backupNotes() const {
        std::vector<std::string> titles;
        for (const auto& note : repository_->notes()) {
            // The manifest is a note too, but its title starts differently, so it is not counted
            // here.
            if (note.title.starts_with("quorvel_backup_")) {
                titles.push_back(note.title);
            }
        }
        return titles;
    }
    // Uses a client and service of its own for each call, so the entries come from what the vault
    // holds and not from anything the bridge's requests keep in memory.
    Service::Manifest manifest() {
        WorkspaceBackupVaultClient client(*repository_, true, clock_);
        return Service(client, clock_, std::string(kMachine), "laptop").loadManifest();
    }

    // Canonical, because a temporary directory may be reached through a symbolic link and the
    // paths sent should be the same however they are resolved.
    fs::path project_ = fs::canonical(platform::paths::temporaryDirectory()) / "project";
    fs::path env_ = project_ / ".env";
    platform::XPCRuntime runtime_{2};
    platform::ProcessInfo processes_;
    platform::RecordedCodeSigning signing_;
    FakeSessions sessions_;
    FakeAuditRecording bridgeAudit_;
    platform::UserDefaults shared_{"shared", platform::paths::temporaryDirectory() / "shared"};
    // Approves unless told otherwise and keeps each prompt, so the number of prompts shows which
    // requests asked.
    ScriptedApprover approver_;
    std::vector<BridgeAuditRecord> audited_;
    std::ostringstream auditFailures_;
    testing::HandlerContextStandIns standIns_;
    // Holds pointers to the members above and to the fixture's repository. Members are destroyed
    // in reverse order, so those objects outlive the requests built on this context; keep them
    // declared before it.
    BridgeHandlerContext context_ = standIns_.context({
        .clock = &clock_,
        .sharedDefaults = &shared_,
        .audit = [this](const BridgeAuditRecord& record, bool) { audited_.push_back(record); },
        .auditFailureOutput = &auditFailures_,
        .repository = &*repository_,
        .mainExecutor = &executor_,
        .approver = &approver_,
    });
    // The import validator stays empty because no test here sends an import.
    WorkspaceVaultRequests workspace_{context_, {.appImportCallerValidator = {}}};
    ItemMethodRequests writes_{context_, plainWrites()};
    testing::WiredBridge bridge_{testing::toolOnCurrentConnectionParts(sessions_, shared_, bridgeAudit_),
                                 [this](BridgeRequestHandlers& handlers) {
                                     addItemMethodHandlers(handlers, writes_);
                                     addWorkspaceHandlers(handlers, writes_, workspace_);
                                 }};
    std::unique_ptr<XPCListenerManager> manager_;
};

// Traces three copies of one file: the plain text becomes the baseline, the text with DEBUG=0 the
// latest, and the text with DEBUG=1 takes the latest's place. Two of the three copies remain.
TEST_F(WorkspaceBackupsThroughTheBridge, ThreeMigrationsLeaveABaselineAndTheLatestAndRestoresHandThemBack) {
    // The plain file, then twice the file as the tool rewrote it.
    const std::string plain = "# keys\nAPI_KEY=sk-live-1\nDEBUG=1\n";
    // Has no DEBUG line of its own. The loop adds one with the round's number, so the second and
    // third copies differ and the restore can show which one was kept.
    const std::string migrated =
        "# keys\n# Migrated to Quorvel - Original: API_KEY\nAPI_KEY=quorvel://Work/API_KEY\n";
    std::ofstream(env_) << plain;
    const auto first = send(Type::workspaceMigrate, migration(WorkspaceMigrationPayload::Action::create));
    ASSERT_FALSE(first.error) << first.error->message;
    for (int round = 0; round < 2; ++round) {
        // Gives each copy a later time than the one before, since the clock of the fixture does
        // not follow real time here.
        clock_.advance(2s);
        // The stream is a temporary, so the file is truncated, written and closed by the end of
        // this statement, before migration() reads it back.
        std::ofstream(env_) << migrated << "DEBUG=" << round << "\n";
        // The first round stored API_KEY in "Work", so these rounds reuse it; another create would
        // conflict with the item already there.
        const auto again = send(Type::workspaceMigrate, migration(WorkspaceMigrationPayload::Action::reuse));
        ASSERT_FALSE(again.error) << again.error->message;
    }
    // Each migration asks once, also when its only item is reused.
    ASSERT_EQ(approver_.prompts.size(), 3U);
    EXPECT_NE(approver_.prompts[0].find("\nIncludes rollback backups for: " + env_.string()),
              std::string::npos)
        << approver_.prompts[0];

    // One baseline, one latest (the second copy's note is gone), both in
    // the backup folder and both this machine's.
    EXPECT_EQ(backupNotes().size(), 2U);
    const auto entries = manifest().backups;
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0].slot, Service::BackupSlot::baseline);
    EXPECT_EQ(entries[1].slot, Service::BackupSlot::latest);
    EXPECT_EQ(entries[1].description, "Before quorvel scrape .env migration");
    EXPECT_EQ(entries[1].machineId, kMachine);
    EXPECT_EQ(entries[1].hostname, "laptop");

    // A preview: existence only, without a prompt or any value.
    const auto preview = send(Type::workspaceRestore, restore(true));
    ASSERT_FALSE(preview.error) << preview.error->message;
    const auto previewed = WorkspaceRestoreResult::fromJson(preview.payload->value);
    EXPECT_EQ(approver_.prompts.size(), 3U) << "a preview asks nobody";
    ASSERT_EQ(previewed.files.size(), 2U);
    EXPECT_TRUE(previewed.files[0].hasBackup);
    EXPECT_FALSE(previewed.files[0].content);
    EXPECT_FALSE(previewed.files[1].hasBackup);
    ASSERT_TRUE(previewed.values && previewed.values->size() == 1U);
    EXPECT_FALSE(previewed.values->at(0).found) << "a preview looks up by identifier only";

    // The full answer: asked for, the latest text with its reference put
    // back to the baseline's plain line, and the stored value.
    const auto full = send(Type::workspaceRestore, restore(false));
    ASSERT_FALSE(full.error) << full.error->message;
    ASSERT_EQ(approver_.prompts.size(), 4U);
    EXPECT_TRUE(approver_.prompts[3].starts_with(
        "Restore workspace env files from Quorvel?\nReads backups for:\n" + env_.string()))
        << approver_.prompts[3];
    EXPECT_NE(approver_.prompts[3].find("Sends stored values to the requesting command for:\nAPI_KEY (Work)"),
              std::string::npos)
        << approver_.prompts[3];
    const auto answered = WorkspaceRestoreResult::fromJson(full.payload->value);
    ASSERT_TRUE(answered.files[0].content);
    // The latest copy held the reference and its "Migrated to Quorvel" line. The answer has the
    // baseline's API_KEY line in place of both, and DEBUG=1 from the last round; DEBUG=0 would
    // mean that the second copy had been used.
    EXPECT_EQ(std::string(answered.files[0].content->view()), "# keys\nAPI_KEY=sk-live-1\nDEBUG=1\n");
    EXPECT_FALSE(answered.files[1].content);
    ASSERT_TRUE(answered.values->at(0).found);
    EXPECT_EQ(std::string(answered.values->at(0).value->view()), "sk-live-1");

    EXPECT_EQ(fileText(env_), migrated + "DEBUG=1\n") << "the bridge writes no project file";
}

TEST_F(WorkspaceBackupsThroughTheBridge, ABodyWhoseBackupsBreakThePathRulesChangesNothing) {
    std::ofstream(env_) << "A=1\n";
    auto body = migration(WorkspaceMigrationPayload::Action::create);
    // The same path twice. The first entry alone would be acceptable, so the duplicate is what
    // makes the body invalid.
    body.backups.push_back(body.backups.front());
    const auto twice = send(Type::workspaceMigrate, body);
    ASSERT_TRUE(twice.error);
    EXPECT_EQ(twice.error->code, BridgeErrorCode::invalidRequest);
    EXPECT_EQ(twice.error->message, "Invalid workspace migration");
    body.backups = {{"relative/.env", platform::SecretBytes(std::string_view("A=1\n"))}};
    EXPECT_EQ(send(Type::workspaceMigrate, body).error->message, "Invalid workspace migration");
    // No prompt was made, so both bodies were refused before the user was asked and before the
    // valid item in them was stored.
    EXPECT_TRUE(approver_.prompts.empty());
    EXPECT_TRUE(repository_->apiKeys().empty());
    EXPECT_TRUE(backupNotes().empty());
}

// The tool rewrites the files it backs up, so a file this user cannot read,
// or one gone since the tool read it, is no file to keep a copy of.
TEST_F(WorkspaceBackupsThroughTheBridge, AMigrationKeepsNoCopyOfAFileThatCannotBeRead) {
    std::ofstream(env_) << "API_KEY=sk-live-1\n";
    const auto body = migration(WorkspaceMigrationPayload::Action::create);
    // Removed only after the body was built: the request still carries the file's content, and
    // only the file itself is missing when the backup is due.
    fs::remove(env_);
    const auto reply = send(Type::workspaceMigrate, body);
    ASSERT_TRUE(reply.error);
    EXPECT_EQ(reply.error->message, WorkspaceVaultRequests::migrationIncompleteMessage);
    // Items are stored before files are backed up, so a failed backup reports an error but does
    // not take the item back.
    EXPECT_EQ(repository_->apiKeys().size(), 1U) << "the stored item stays";
    EXPECT_TRUE(backupNotes().empty());
}

} // namespace
} // namespace quorvel::testing::workspace_backups_through_the_bridge
