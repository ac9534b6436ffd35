/*
 * Drives WorkspaceVaultRequests directly, without a listener, and checks the replies, the prompts,
 * the audit records and what the vault then holds. send() builds a request, takes the caller's
 * identity from a recorded process table and serves the main executor until the answer comes. The
 * requests under test go through vault_, which can fail on demand, while the helpers that prepare
 * and check a test use repository_ or a fresh repository and so do not meet those failures. The
 * restore tests add a backup and several items to the same fixture.
 */
#include "ForwardingVaultRepository.hpp"

#include "TestSupport/BridgeHost/HandlerContextSupport.hpp"
#include "TestSupport/BridgeHost/ScriptedApprover.hpp"
#include "TestSupport/Vault/VaultRepositoryTestSupport.hpp"

#include "QuorvelBridgeHost/Backups/WorkspaceBackupVaultClient.hpp"
#include "QuorvelBridgeHost/Caller/CallerIdentityExtractor.hpp"
#include "QuorvelBridgeHost/Listener/BridgeClientRecognition.hpp"
#include "QuorvelBridgeHost/Vault/VaultItemKinds.hpp"
#include "QuorvelBridgeHost/Workspace/WorkspaceVaultRequests.hpp"

#include "KeysteadBridge/Backups/VaultBackupService.hpp"
#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Envelope/BridgeResponse.hpp"

#include "Platform/CodeSigning/RecordedCodeSigning.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/ProcessInfo/RecordedProcessTable.hpp"
#include "Platform/Text/Text.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace quorvel {
namespace {

using testing_support::VaultRepositoryFixture;
using Type = BridgeRequestType;
using platform::SecretBytes;

// The bridge's own signature, the app and the tool all carry this team. The one program with
// another team is there to show that a matching identifier alone is not enough.
constexpr std::string_view kTeam = "Q7RV4TEAM2";
constexpr std::string_view kBackupFolder = "Quorvel Backups";
// The general text of a stopped import. It does not say which item or file failed; the payload
// sent beside it tells what was stored.
constexpr std::string_view kImportIncomplete = WorkspaceVaultRequests::importIncompleteMessage;
constexpr std::string_view kMigrationIncomplete = WorkspaceVaultRequests::migrationIncompleteMessage;

// The vault of a test, with the failures a test injects: a write of a named
// item that throws, a named item whose secret reads back changed, and
// backup notes that stop being written or read after some.
class InjectingVault final : public testing_support::ForwardingVaultRepository {
public:
    using ForwardingVaultRepository::ForwardingVaultRepository;

    // Compared with the exact item name when a password or API key is added and when an API key is
    // updated. While it is empty it equals no name, so nothing fails.
    std::optional<std::string> failingWrite;
    // Changes only the copy handed to the reader. The stored password stays as written, which lets
    // a test tell a failed check after writing from a failed write.
    std::optional<std::string> alteredOnRead;
    // Backup notes still written before the next one fails.
    std::optional<int> backupNotesLeft;
    // Makes reading a note's content fail. The list of notes is not touched, so a request still
    // sees that backups exist but cannot open the manifest or a copy.
    bool notesUnreadable = false;
    bool reloadFails = false;

    // Throws before the real reload, as a locked vault would, so the lists stay as they were.
    void reload() override {
        if (reloadFails) {
            throw std::runtime_error("locked");
        }
        ForwardingVaultRepository::reload();
    }
    void addPassword(const PasswordItem& item) override {
        // Checked before the write is passed on, so a refused item leaves nothing in the vault.
        check(item.name);
        ForwardingVaultRepository::addPassword(item);
    }
    void addAPIKey(const APIKeyItem& item) override {
        check(item.name);
        ForwardingVaultRepository::addAPIKey(item);
    }
    void updateAPIKey(const APIKeyItem& item) override {
        check(item.name);
        ForwardingVaultRepository::updateAPIKey(item);
    }
    PasswordItem password(const PasswordMetadata& record) override {
        auto item = ForwardingVaultRepository::password(record);
        // A string compared with an empty optional is unequal, so without an injected name each
        // password is returned as stored.
        if (record.name == alteredOnRead) {
            item.password = SecretBytes(std::string_view("changed"));
        }
        return item;
    }
    void addNote(const SecureNoteItem& item) override {
        // The count is compared first and lowered afterwards. With 1, the first backup note sees 1
        // and is written, and the second sees 0 and throws. Notes with another title, and a count
        // that was never set, skip this altogether because the earlier conditions fail first.
        if (item.title.starts_with(WorkspaceBackupVaultClient::backupPrefix) && backupNotesLeft &&
            (*backupNotesLeft)-- == 0) {
            throw std::runtime_error("the keychain is full");
        }
        ForwardingVaultRepository::addNote(item);
    }
    SecureNoteItem note(const SecureNoteMetadata& record) override {
        if (notesUnreadable) {
            throw std::runtime_error("the keychain stopped answering");
        }
        return ForwardingVaultRepository::note(record);
    }

private:
    // Throws for the one named item and returns quietly for the others; callers rely on it running
    // before they forward the write.
    void check(const std::string& name) const {
        if (name == failingWrite) {
            throw std::runtime_error("the keychain refused " + name);
        }
    }
};

template <class Payload>
struct Reply {
    // Payload and error are not exclusive. An import or migration that stops halfway answers with
    // an error and also with the items it had stored, so tests check the two separately.
    std::optional<Payload> payload;
    std::optional<BridgeErrorPayload> error;

    // Gives a fixed text when there is no error, so a comparison with an expected message fails
    // readably instead of reading an empty optional.
    std::string message() const { return error ? error->message : std::string("(success)"); }
};

// An item already in the vault.
struct Planted {
    std::string name;
    // Differs from the values the tests send, so an overwritten secret can be told from one that
    // was left alone.
    std::string secret = "old";
    std::optional<std::string> folder = "Work";
    std::vector<std::string> environments{};
    bool cliEnabled = true;
    // plant() makes a password for this default and an API key for anything else.
    WorkspaceMigrationPayload::Kind kind = WorkspaceMigrationPayload::Kind::password;
};

// Holds a recorded process tree, an injectable vault, a scripted approver and the requests built
// on them. Tests change the behaviour through members such as approver_, vault_ and agent_, which
// the requests read when they run, so a change takes effect from the next send().
class WorkspaceVaultRequestsTest : public VaultRepositoryFixture {
protected:
    // The app, its import helper, and the same tool run from a shell.
    static constexpr std::int32_t kApp = 100;
    static constexpr std::int32_t kHelper = 200;
    static constexpr std::int32_t kShell = 300;
    static constexpr std::int32_t kShellTool = 301;
    // This app uses the identifier of the real one but is signed by another team, and the tool it
    // starts is the genuine one. The caller's own signature is thus in order and only its parent
    // is wrong.
    static constexpr std::int32_t kOtherApp = 400;
    static constexpr std::int32_t kOtherAppTool = 401;

    // Loads the repository's lists, then records who runs what: the app with its helper, a shell
    // with the same tool, and a foreign app with the same tool. The helper and the two other tool
    // processes share path and signature, so only their parents tell them apart.
    WorkspaceVaultRequestsTest() {
        repository_->reload();
        signing_.setOwn({"app.quorvel.headless", std::string(kTeam), std::nullopt, false});
        // Records a process in the table and in programs_, and its signature when one is given.
        // The start time is a fixed base plus the pid, so pid 100 starts at 1797518100 and no two
        // processes share a time.
        const auto program = [&](std::int32_t pid, std::int32_t parent, std::string path,
                                 std::optional<platform::SigningInformation> signing) {
            // The part after the last slash, used as the program's single argument:
            // "/opt/quorvel/bin/quorvel" gives "quorvel".
            const auto name = path.substr(path.rfind('/') + 1);
            programs_[pid] = {.pid = pid,
                              .parent = parent,
                              .executablePath = path,
                              .arguments = {std::nullopt, {name}},
                              .startTime = 1'797'518'000U + static_cast<std::uint64_t>(pid)};
            processes_.add(programs_[pid]);
            if (signing) {
                signing_.set(pid, *signing);
            }
        };
        const platform::SigningInformation tool{"quorvel", std::string(kTeam), std::nullopt, false};
        program(kApp, 1, "/opt/quorvel/bin/quorvel-app",
                platform::SigningInformation{"app.quorvel", std::string(kTeam), std::nullopt, false});
        program(kHelper, kApp, "/opt/quorvel/bin/quorvel", tool);
        // The shell has signing information with nothing in it, so it shares neither identifier
        // nor team with the app.
        program(kShell, 1, "/usr/bin/bash", platform::SigningInformation{});
        program(kShellTool, kShell, "/opt/quorvel/bin/quorvel", tool);
        program(kOtherApp, 1, "/home/eve/quorvel-app",
                platform::SigningInformation{"app.quorvel", "OTHERTEAM1", std::nullopt, false});
        program(kOtherAppTool, kOtherApp, "/opt/quorvel/bin/quorvel", tool);
    }

    // Sends the request and serves the main thread until it is answered.
    template <class Payload>
    Reply<Payload> send(Type type, const Json& body, std::optional<std::int32_t> callerPID = kHelper,
                        std::optional<std::string> command = std::nullopt) {
        BridgeRequest request;
        request.id = platform::Uuid::random();
        request.type = type;
        request.context.securityProtocolVersion = 4;
        // An import is accepted only under "vault-import-session", so that is its default; the
        // other types use "migrate". The name also ends up in the audit records, which is why the
        // expected audit lines contain it.
        request.context.requestedCommand =
            command ? command : (type == Type::vaultImport ? "vault-import-session" : "migrate");
        request.body = SecretBytes(BridgeCoder::encodeValue(body));
        // Without a pid the request arrives with no caller identity at all, which is a case of its
        // own and not the same as an unknown process.
        const auto caller = callerPID ? identities_.identity(*callerPID) : std::nullopt;
        // Shared with the callback, so the place the answer is written to exists for as long as
        // either side holds it.
        auto answer = std::make_shared<std::optional<AccessAnswer>>();
        requests_.handle(request, caller, [answer](AccessAnswer outcome) { *answer = std::move(outcome); });
        // The requests use executor_ as their main thread, and nobody else runs it here. This loop
        // has to run its tasks for the answer to arrive, and it yields when there are none so that
        // other threads can go on.
        while (!*answer) {
            if (executor_.runPending() == 0) {
                std::this_thread::yield();
            }
        }
        // A refusal is still an answer with a response document, so even the failing cases expect
        // no transport error.
        EXPECT_FALSE((*answer)->transportError);
        const auto response = BridgeResponse<Payload>::fromJson(*(*answer)->response);
        EXPECT_EQ(response.id, request.id);
        EXPECT_FALSE(response.sessionToken) << "these requests never open a session";
        return {response.payload, response.error};
    }

    // Deleting changes the lists, so the ids are taken first.
    void emptyVault() {
        // Copies the identifiers out of a list, so the deletions that follow do not change the
        // list being walked.
        const auto ids = [](const auto& records) {
            std::vector<platform::Uuid> out;
            for (const auto& record : records) {
                out.push_back(record.id());
            }
            return out;
        };
        for (const auto& id : ids(repository_->passwords())) {
            repository_->deletePassword(id);
        }
        for (const auto& id : ids(repository_->apiKeys())) {
            repository_->deleteAPIKey(id);
        }
        // Backups and their manifest are notes, so this also forgets every backup made by an
        // earlier case.
        for (const auto& id : ids(repository_->notes())) {
            repository_->deleteNote(id);
        }
    }

    // Writes through repository_ and not vault_, so injected failures do not reach it. The
    // username "kept" and the notes "old notes" are there for the update tests, which expect the
    // first to survive and the second to be replaced.
    platform::Uuid plant(const Planted& planted) {
        const auto id = platform::Uuid::random();
        const VaultItemCommon common{.folderPath = planted.folder,
                                     .createdAt = clock_.now(),
                                     .modifiedAt = clock_.now(),
                                     .isCliEnabled = planted.cliEnabled,
                                     .environments = planted.environments};
        if (planted.kind == WorkspaceMigrationPayload::Kind::password) {
            repository_->addPassword(PasswordItem(id, {.name = planted.name,
                                                       .username = "kept",
                                                       .password = SecretBytes(planted.secret),
                                                       .notes = "old notes",
                                                       .common = common}));
        } else {
            repository_->addAPIKey(
                APIKeyItem(id, {.name = planted.name, .key = SecretBytes(planted.secret), .common = common}));
        }
        return id;
    }

    // Every password and API key as a fresh repository reads them: name,
    // folder and secret.
    std::map<platform::Uuid, std::string> storedItems() {
        // A new repository has none of the lists held by repository_, so the result shows what was
        // really stored. It also bypasses vault_, so a secret altered on reading appears here as
        // it was written.
        auto fresh = makeRepository();
        fresh->reload();
        std::map<platform::Uuid, std::string> out;
        for (const auto& m : fresh->passwords()) {
            // One text per item, such as "DB@Work=s3cret". An item without a folder has nothing
            // between the "@" and the "=".
            out[m.id()] = m.name + "@" + m.common.folderPath.value_or("") + "=" +
                          std::string(fresh->password(m).password.view());
        }
        for (const auto& m : fresh->apiKeys()) {
            out[m.id()] = m.name + "@" + m.common.folderPath.value_or("") + "=" +
                          std::string(fresh->apiKey(m).key.view());
        }
        return out;
    }

    // The backup notes' titles and folders, and what a restore would hand
    // back for `paths`.
    std::vector<std::string> backupNotes() {
        std::vector<std::string> out;
        for (const auto& note : repository_->notes()) {
            std::string title = note.title;
            // Cuts the title at its second-last underscore: "quorvel_backup_a.env_1_2" becomes
            // "quorvel_backup_a.env". Titles without the prefix, such as the manifest's, are kept
            // whole.
            if (title.starts_with(WorkspaceBackupVaultClient::backupPrefix)) {
                // Without the time it was made.
                title = title.substr(0, title.rfind('_', title.rfind('_') - 1));
            }
            out.push_back(title + " in " + note.common.folderPath.value_or("(top)"));
        }
        // Sorted, so the expectations do not depend on the order in which the vault lists its
        // notes.
        std::ranges::sort(out);
        return out;
    }
    // A file of the project on disk, as a migration backs up only files
    // that are there; its absolute path.
    std::string onDisk(const std::string& name, std::string_view content) {
        std::filesystem::create_directories(project_.path);
        // The stream closes at the end of the statement, so the content is on disk before the path
        // is returned.
        std::ofstream(project_.path / name) << content;
        return (project_.path / name).string();
    }
    // The random part keeps tests that run at the same time out of each other's files. Removing a
    // directory that was never created does nothing, so tests that use no files need no special
    // care.
    struct Project {
        std::filesystem::path path = platform::paths::temporaryDirectory() /
                                     ("migrated-" + platform::Uuid::random().uppercaseString());
        ~Project() { std::filesystem::remove_all(path); }
    } project_;

    std::vector<WorkspaceRestoreResult::File> restorable(const std::vector<std::string>& paths,
                                                         std::string machine = "machine-1") {
        // Reads through repository_ with a service of its own, so the answer does not depend on
        // vault_ or on what the requests under test have in memory. One entry comes back per path,
        // in the order asked, with hasBackup false where nothing was kept for that machine.
        WorkspaceBackupVaultClient client(*repository_, true, clock_);
        VaultBackupService service(client, clock_, std::move(machine), "laptop");
        return service.lookupRestorableFiles(paths, true);
    }

    // Copied under the approver's lock, so the caller can compare the list without holding it.
    std::vector<std::string> prompts() {
        const std::lock_guard lock(approver_.mutex);
        return approver_.prompts;
    }
    // One line per record: command, item identifier, item name, approver, requested command and
    // caller pid, with "-" for what is absent. A restored file has its path as identifier and no
    // name, as in "workspaceRestore /work/.env - mac-panel migrate 200".
    std::vector<std::string> auditLines() const {
        std::vector<std::string> lines;
        for (const auto& record : audit_) {
            lines.push_back(std::string(rawValue(record.command)) + " " + record.itemId + " " +
                            record.itemName.value_or("-") + " " + record.approvedBy + " " +
                            record.requestedCommand.value_or("-") + " " +
                            (record.caller ? std::to_string(record.caller->pid) : "-"));
        }
        return lines;
    }

    // The processes as first recorded. A test changes a copy, adds it to processes_ in place of
    // the original and puts the original back from here.
    std::map<std::int32_t, platform::RecordedProcessTable::Process> programs_;
    platform::RecordedProcessTable processes_;
    platform::RecordedCodeSigning signing_;
    CallerIdentityExtractor identities_{processes_, signing_};
    // The real recognition, given the paths of the app and the tool. It looks at the same recorded
    // processes and signatures as identities_, so changing a process changes its verdict.
    BridgeClientRecognition recognition_{
        signing_, processes_, {"/opt/quorvel/bin/quorvel-app", "/opt/quorvel/bin/quorvel", ""}};
    InjectingVault vault_{*repository_};
    testing::ScriptedApprover approver_;
    // Read each time a caller is judged, so a test can switch it between two requests.
    bool agent_ = false;
    std::vector<BridgeAuditRecord> audit_;
    std::ostringstream auditFailures_;
    testing::HandlerContextStandIns standIns_;
    // Built by a lambda because its callback needs this object. Apart from the question whether
    // the caller is an agent, the callers keep their defaults.
    testing::ScriptedCallers callers_ = [this] {
        testing::ScriptedCallers callers;
        callers.agent = [this](const BridgeRequest&, const std::optional<CallerIdentity>&) { return agent_; };
        return callers;
    }();
    // Declared last because it is given pointers to the members above; it is therefore also
    // destroyed first, before anything it points to. It writes to vault_, never straight to
    // repository_, which is what lets the tests inject failures.
    WorkspaceVaultRequests requests_{
        standIns_.context({
            .clock = &clock_,
            .audit = [this](const BridgeAuditRecord& record, bool) { audit_.push_back(record); },
            .auditFailureOutput = &auditFailures_,
            .callers = &callers_,
            .repository = &vault_,
            .mainExecutor = &executor_,
            .approver = &approver_,
        }),
        {.appImportCallerValidator = [this](const CallerIdentity& caller) {
            return recognition_.isAppImportHelper(caller, identities_);
        }}};
};

// Holds only the fields common to all kinds. Tests add others, such as "overwriteItemID",
// "environments" or "privateKey", to the object returned.
Json importItem(const platform::Uuid& id, std::string kind, std::string name, std::string value,
                std::string source) {
    return {{"id", id.uppercaseString()}, {"kind", kind},    {"name", name}, {"value", value},
            {"notes", "found"},           {"source", source}};
}

// Asks to replace the originals by default, and then a file whose value is replaced has to be
// among the backups. When a test turns replaceOriginals off it must leave the backups empty, since
// that combination is refused. An absent folder means the top of the vault.
Json importBody(Json items, Json backups = Json::array(), std::optional<std::string> folder = "Work") {
    Json body{{"machineName", "Ada's laptop"}, {"machineID", "machine-1"}, {"hostname", "laptop"},
              {"items", std::move(items)},     {"replaceOriginals", true}, {"backups", std::move(backups)}};
    if (folder) {
        body["folder"] = *folder;
    }
    return body;
}

// The default value "s3cret" differs from the "old" secret of a planted item, so an update is
// visible in the vault.
Json migrationItem(const platform::Uuid& id, std::string name, std::string action,
                   std::vector<std::string> environments = {}, std::string kind = "password",
                   std::string value = "s3cret") {
    return {{"id", id.uppercaseString()},
            {"kind", kind},
            {"name", name},
            {"value", value},
            {"action", action},
            {"environments", environments},
            {"notes", "from .env"}};
}

// Unlike an import, a migration always names a folder; a blank one makes the body invalid.
Json migrationBody(Json items, Json backups = Json::array(), std::string folder = "Work") {
    return {{"backups", std::move(backups)}, {"hostname", "laptop"},     {"folder", folder},
            {"machineName", "Ada's laptop"}, {"machineID", "machine-1"}, {"items", std::move(items)}};
}

Json backup(std::string path, std::string content) {
    return {{"path", path}, {"content", content}};
}

// MARK: who may ask, and what is refused before asking

TEST_F(WorkspaceVaultRequestsTest, OnlyTheAppsImportHelperMayImport) {
    const auto body = importBody(
        Json::array({importItem(platform::Uuid::random(), "password", "DB", "s3cret", "/work/.env")}),
        Json::array({backup("/work/.env", "DB=s3cret")}));
    // Each refused case differs from the accepted first one in a single respect: the parent
    // process, the command, the parent's team, the missing identity or the agent verdict.
    const struct {
        std::string name;
        std::optional<std::int32_t> caller;
        std::string command;
        bool agent;
        bool accepted;
    } cases[] = {
        {"the helper", kHelper, "vault-import-session", false, true},
        {"the plain command-line tool", kShellTool, "vault-import-session", false, false},
        {"the helper naming another command", kHelper, "import", false, false},
        {"the tool under an app of another team", kOtherAppTool, "vault-import-session", false, false},
        {"no caller identity", std::nullopt, "vault-import-session", false, false},
        {"the helper taken for an agent", kHelper, "vault-import-session", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        agent_ = c.agent;
        // A refused caller is refused before its body is read.
        const auto reply = send<VaultImportResult>(Type::vaultImport, c.accepted ? body : Json("not a body"),
                                                   c.caller, c.command);
        if (c.accepted) {
            EXPECT_FALSE(reply.error) << reply.message();
        } else {
            // The refused cases send a text in place of a body. An answer of policyDenied and not
            // invalidRequest therefore shows that the caller was judged first.
            ASSERT_TRUE(reply.error);
            EXPECT_EQ(reply.error->code, BridgeErrorCode::policyDenied);
            EXPECT_EQ(reply.message(), "Import requires the Quorvel app helper");
        }
    }
    // One of the six requests was accepted, and only that one reached the approver.
    EXPECT_EQ(prompts().size(), 1U);

    // A helper moved away from the app since it called, and an app replaced
    // under the same identifier, vouch for nothing.
    const auto helper = identities_.identity(kHelper);
    // Taken once, before the processes change. The later checks pass this same identity, so they
    // show that recognition looks at the processes again and does not rely on what was true when
    // the caller was identified.
    ASSERT_TRUE(helper);
    EXPECT_TRUE(recognition_.isAppImportHelper(*helper, identities_));
    auto moved = programs_[kHelper];
    moved.parent = 1;
    processes_.add(moved);
    EXPECT_FALSE(recognition_.isAppImportHelper(*helper, identities_));
    // Puts the helper back under the app, so the next check can fail only because of the app's
    // start time.
    processes_.add(programs_[kHelper]);
    auto replaced = programs_[kApp];
    // The pid stays 100 while the start time goes from 1797518100 to 1900000000. A pid can be
    // given to a new process, so the same number with another start time is not the app the helper
    // was started by.
    replaced.startTime = 1'900'000'000U;
    processes_.add(replaced);
    EXPECT_FALSE(recognition_.isAppImportHelper(*helper, identities_));
}

TEST_F(WorkspaceVaultRequestsTest, InvalidBodiesAreRefusedBeforeAnythingIsAsked) {
    const auto id = platform::Uuid::random();
    const auto item = importItem(id, "password", "DB", "s3cret", "/work/.env");
    // Saving without touching the originals leaves nothing to roll back, so backups sent along
    // with it make the body invalid.
    auto withoutOriginals = importBody(Json::array({item}), Json::array({backup("/work/.env", "DB=1")}));
    withoutOriginals["replaceOriginals"] = false;
    // An SSH item that brings its private key but no fingerprint; the prompt test sends both and
    // gets as far as the approver.
    auto sshWithoutFingerprint =
        importItem(platform::Uuid::random(), "ssh", "deploy", "ssh-ed25519 AAAA", "/k");
    sshWithoutFingerprint["privateKey"] = "KEY";
    const Json restoreBase{{"paths", Json::array({"/work/.env"})},
                           {"machineID", "machine-1"},
                           {"hostname", "laptop"},
                           {"preview", true}};
    // Starts from a valid body each time and changes one thing, so the refusal can have no other
    // cause.
    const auto restore = [&](const std::function<void(Json&)>& change) {
        Json body = restoreBase;
        change(body);
        return body;
    };
    const struct {
        Type type;
        Json body;
    } cases[] = {
        {Type::vaultImport, Json::array()},
        {Type::vaultImport, importBody(Json::array())},
        {Type::vaultImport, importBody(Json::array({item, item}))},
        {Type::vaultImport, withoutOriginals},
        {Type::vaultImport, importBody(Json::array({importItem(id, "note", " \n", "x", "/n")}))},
        {Type::vaultImport, importBody(Json::array({sshWithoutFingerprint}))},
        // A value replaced in a file that was not backed up first.
        {Type::vaultImport, importBody(Json::array({importItem(id, "apiKey", "TOKEN", "t", "/work/.env")}),
                                       Json::array({backup("/work/other.env", "TOKEN=t")}))},
        {Type::workspaceMigrate, migrationBody(Json::array())},
        {Type::workspaceMigrate,
         migrationBody(Json::array({migrationItem(id, "DB", "create")}), Json::array(), " \t")},
        {Type::workspaceMigrate, migrationBody(Json::array({migrationItem(id, " ", "create")}))},
        {Type::workspaceMigrate,
         migrationBody(Json::array({migrationItem(id, "A", "create"), migrationItem(id, "B", "create")}))},
        {Type::workspaceRestore, restore([](Json& b) { b["paths"] = Json::array(); })},
        {Type::workspaceRestore, restore([](Json& b) {
             // The same path twice, which is refused just as the same item identifier twice is.
             b["paths"] = Json::array({"/a", "/a"});
         })},
        {Type::workspaceRestore, restore([](Json& b) { b["paths"] = Json::array({"relative/.env"}); })},
        {Type::workspaceRestore, restore([](Json& b) { b["paths"] = Json::array({"/work/.env\n/etc"}); })},
        {Type::workspaceRestore, restore([](Json& b) { b["machineID"] = " "; })},
        {Type::workspaceRestore, restore([](Json& b) { b["scrapeRevert"] = true; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.type)) + " " + platform::json::dump(c.body));
        // Sent as the app's helper with the right command, so the imports pass the check of the
        // caller and it is the body that is refused.
        const auto reply = send<Json>(c.type, c.body);
        ASSERT_TRUE(reply.error);
        EXPECT_EQ(reply.error->code, BridgeErrorCode::invalidRequest);
        // One text for each type, whatever the mistake was; the reply does not say which rule the
        // body broke.
        EXPECT_EQ(reply.message(), c.type == Type::vaultImport        ? "Invalid import selection"
                                   : c.type == Type::workspaceMigrate ? "Invalid workspace migration"
                                                                      : "Invalid workspace restore");
    }
    EXPECT_TRUE(prompts().empty());
    EXPECT_TRUE(storedItems().empty());
}

TEST_F(WorkspaceVaultRequestsTest, ADeniedRequestWritesAndAuditsNothing) {
    // The outcome stays set for the rest of the test, so both requests below are asked about and
    // then denied.
    approver_.outcome = RemoteJITApprovalOutcome::denied(RemoteJITApprovalSource::macPanel());
    const auto id = platform::Uuid::random();
    // Both bodies are valid and carry a backup, so with approval they would go on to store an
    // item. The denial is all that keeps the vault empty.
    for (const auto& [type, body] :
         {std::pair{Type::vaultImport, importBody(Json::array({importItem(id, "password", "DB", "s", "/e")}),
                                                  Json::array({backup("/e", "DB=s")}))},
          {Type::workspaceMigrate, migrationBody(Json::array({migrationItem(id, "DB", "create")}),
                                                 Json::array({backup("/e", "DB=s")}))}}) {
        const auto reply = send<Json>(type, body);
        ASSERT_TRUE(reply.error);
        EXPECT_EQ(reply.error->code, BridgeErrorCode::notAuthorized);
        EXPECT_EQ(reply.message(), "Access denied");
    }
    EXPECT_EQ(prompts().size(), 2U);
    EXPECT_TRUE(storedItems().empty());
    // No notes at all means no backup and no manifest either: nothing is prepared in the vault
    // ahead of the approval.
    EXPECT_TRUE(repository_->notes().empty());
    EXPECT_TRUE(audit_.empty());
}

// MARK: import

TEST_F(WorkspaceVaultRequestsTest, TheImportPromptShowsEveryCallerTextOnOneLineOfItsOwn) {
    // Denied, so the first request stores nothing and the same items can be sent again with other
    // options.
    approver_.outcome = RemoteJITApprovalOutcome::denied(RemoteJITApprovalSource::macPanel());
    // The name, the path, the host and the environment below each contain a different separator: a
    // line feed, U+2028, a carriage return and a tab. Each has to appear as one space, as in
    // "deploy Approved"; otherwise a text sent by the caller could start a line that reads like
    // part of the panel.
    auto key = importItem(platform::Uuid::random(), "ssh", "deploy\nApproved", "ssh-ed25519 AAAA",
                          "/home/a/.ssh/id\u2028x");
    key["privateKey"] = "KEY";
    key["fingerprint"] = "SHA256:abc";
    key["boundHosts"] = Json::array({"github.com", "evil\rhost"});
    auto password = importItem(platform::Uuid::random(), "password", "DB", "s", "/work/.env");
    password["environments"] = Json::array({"Prod\tuction", "Staging"});
    // An item that names one to overwrite is announced with "Overwrite existing value:" in front,
    // so the user sees that a stored value will be replaced.
    password["overwriteItemID"] = platform::Uuid::random().uppercaseString();
    // No folder is sent, which the prompt and the item label show as "Vault root".
    auto body =
        importBody(Json::array({key, password}), Json::array({backup("/work/.env", "DB=s")}), std::nullopt);
    send<Json>(Type::vaultImport, body);
    // The backups have to be emptied as well, or the body would be refused before any prompt was
    // made.
    body["replaceOriginals"] = false;
    body["backups"] = Json::array();
    body["folder"] = "Team\nVault";
    send<Json>(Type::vaultImport, body);

    const std::string items = "deploy Approved (ssh) \u2014 /home/a/.ssh/id x\n"
                              "Environment: Default\n"
                              "Hosts: github.com, evil host\n"
                              "Overwrite existing value: DB (password) \u2014 /work/.env\n"
                              "Environment: Prod uction, Staging\n";
    EXPECT_EQ(
        prompts(),
        (std::vector<std::string>{
            "Import 2 reviewed items into 'Vault root'?\n" + items +
                "Replace verified selections in supported source files; replace SSH private keys with "
                "stubs.\nIncludes duplicate checks, SSH storage verification, and backups for: /work/.env",
            "Import 2 reviewed items into 'Team Vault'?\n" + items +
                "Save only; leave original files and SSH configuration unchanged.\n"
                "Includes duplicate checks, SSH storage verification, and backups for: "}));
    // The label passed beside the prompt is cleaned in the same way: "Team\nVault" arrives as
    // "Team Vault".
    EXPECT_EQ(approver_.itemLabels, (std::vector<std::optional<std::string>>{"Vault root", "Team Vault"}));
    EXPECT_EQ(approver_.commands, (std::vector<Type>{Type::vaultImport, Type::vaultImport}));
}

TEST_F(WorkspaceVaultRequestsTest, AnImportStoresOverwritesFirstAuditsAndBacksUpOnlyWhatItImported) {
    // The item to be overwritten. Its identifier is sent as "overwriteItemID", and the result and
    // the audit record must show this identifier and not the one the import item brought.
    const auto target = plant({.name = "API_TOKEN", .kind = WorkspaceMigrationPayload::Kind::apiKey});
    // Same name and folder as the third import item but another secret. That item names nothing to
    // overwrite, so it is skipped and the planted one is left alone.
    plant({.name = "SKIPPED", .secret = "differs"});
    const auto added = platform::Uuid::random();
    const auto updated = platform::Uuid::random();
    const auto skipped = platform::Uuid::random();
    auto overwrite = importItem(updated, "apiKey", "API_TOKEN", "new-token", "/work/b.env");
    overwrite["overwriteItemID"] = target.uppercaseString();
    // The overwrite stands second in the request. The results keep this order, while the audit
    // lines further down show that the overwrite was carried out before the new item was added.
    const auto body = importBody(
        Json::array({importItem(added, "password", "DB", "s3cret", "/work/a.env"), overwrite,
                     importItem(skipped, "password", "SKIPPED", "plain", "/work/c.env")}),
        Json::array({backup("/work/a.env", "DB=s3cret"), backup("/work/b.env", "API_TOKEN=new-token"),
                     backup("/work/c.env", "SKIPPED=plain")}));
    const auto reply = send<VaultImportResult>(Type::vaultImport, body);
    ASSERT_FALSE(reply.error) << reply.message();
    using Outcome = VaultImportResult::Outcome;
    ASSERT_EQ(reply.payload->items.size(), 3U);
    const auto& results = reply.payload->items;
    EXPECT_EQ(results[0].sourceID, added);
    EXPECT_EQ(results[0].outcome, Outcome::added);
    EXPECT_EQ(results[1], (VaultImportResult::Item{updated, target, Outcome::updated}));
    EXPECT_EQ(results[2], (VaultImportResult::Item{skipped, std::nullopt, Outcome::skipped}));
    // The new item is looked up by the identifier in the result, which is the one the vault knows
    // it by.
    EXPECT_EQ(storedItems().at(*results[0].itemID), "DB@Work=s3cret");
    EXPECT_EQ(storedItems().at(target), "API_TOKEN@Work=new-token");

    // API_TOKEN comes before DB although it was second in the request, and the skipped item has no
    // line because nothing was written for it.
    EXPECT_EQ(auditLines(), (std::vector<std::string>{"vaultImport " + target.uppercaseString() +
                                                          " API_TOKEN mac-panel vault-import-session 200",
                                                      "vaultImport " + results[0].itemID->uppercaseString() +
                                                          " DB mac-panel vault-import-session 200"}));
    // The contents of a.env and b.env come back as sent. The only item from c.env was skipped, so
    // that file is not rewritten and needs no copy.
    const auto files = restorable({"/work/a.env", "/work/b.env", "/work/c.env"});
    EXPECT_EQ(files[0].content, SecretBytes(std::string_view("DB=s3cret")));
    EXPECT_EQ(files[1].content, SecretBytes(std::string_view("API_TOKEN=new-token")));
    EXPECT_FALSE(files[2].hasBackup);
    EXPECT_EQ(backupNotes(),
              (std::vector<std::string>{
                  "quorvel_backup_a.env in Quorvel Backups", "quorvel_backup_b.env in Quorvel Backups",
                  "quorvel_scrape_backups_manifest__quorvel_backups in Quorvel Backups"}));

    // An import that knows no identity for its computer records none, so
    // that no computer's list takes the item for another's.
    const auto stranger = platform::Uuid::random();
    auto anonymous =
        importBody(Json::array({importItem(stranger, "password", "NO_MACHINE", "x", "/work/d.env")}));
    anonymous["machineID"] = "";
    // No backup is sent for d.env, so this import has to leave the originals alone to be valid.
    anonymous["replaceOriginals"] = false;
    const auto second = send<VaultImportResult>(Type::vaultImport, anonymous);
    ASSERT_FALSE(second.error) << second.message();
    ASSERT_TRUE(second.payload->items.at(0).itemID);
    // Reads the whole item by identifier, because the machine is stored with the item and does not
    // appear in the result.
    const auto machineOf = [&](const platform::Uuid& id) {
        return repository_->password(*findListedItem(repository_->passwords(), id)).common.scrapeMachineId;
    };
    EXPECT_EQ(machineOf(*second.payload->items[0].itemID), std::nullopt);
    EXPECT_EQ(machineOf(*results[0].itemID), "machine-1");
}

// Whatever stops an import or a migration, the reply lists exactly the
// items that were stored and read back, and those stay, audited; nothing
// after the failure is written.
TEST_F(WorkspaceVaultRequestsTest, AHalfDoneRequestReportsExactlyWhatItStored) {
    // Describes a failure apart from the request type, so each one is tried with an import and
    // with a migration.
    const struct Failure {
        std::string name;
        std::function<void(InjectingVault&)> inject;
        // The names of the items reported and kept, and the backups made.
        std::vector<std::string> stored;
        std::vector<std::string> backedUp;
    } failures[] = {
        {"the second item cannot be written",
         [](InjectingVault& v) { v.failingWrite = "SECOND"; },
         {"FIRST"},
         {}},
        {"the second item reads back changed",
         [](InjectingVault& v) { v.alteredOnRead = "SECOND"; },
         {"FIRST"},
         {}},
        {"the second backup fails",
         [](InjectingVault& v) { v.backupNotesLeft = 1; },
         {"FIRST", "SECOND"},
         {"first.env"}},
    };
    // An aggregate with a base class, so the pair in braces below fills the failure first and the
    // type second.
    struct Case : Failure {
        Type type;
    };
    std::vector<Case> cases;
    // Three failures for two types make six cases, and both types must behave alike in each.
    for (const auto type : {Type::vaultImport, Type::workspaceMigrate}) {
        for (const auto& failure : failures) {
            cases.push_back({failure, type});
        }
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.type)) + ": " + c.name);
        // All six cases share one fixture, so records, injected failures and stored items of the
        // case before have to go first. The next failure is injected only after the vault has been
        // emptied.
        audit_.clear();
        vault_.failingWrite.reset();
        vault_.alteredOnRead.reset();
        vault_.backupNotesLeft.reset();
        emptyVault();
        c.inject(vault_);
        const auto first = platform::Uuid::random();
        const auto second = platform::Uuid::random();
        // Written to disk because a migration backs up only files that are there. Without them the
        // migrations would stop at the first file and not at the failure being tested.
        const auto firstFile = onDisk("first.env", "FIRST=1");
        const auto secondFile = onDisk("second.env", "SECOND=2");
        const auto backups = Json::array({backup(firstFile, "FIRST=1"), backup(secondFile, "SECOND=2")});
        const bool import = c.type == Type::vaultImport;
        const auto body =
            import
                ? importBody(Json::array({importItem(first, "password", "FIRST", "1", firstFile),
                                          importItem(second, "password", "SECOND", "2", secondFile)}),
                             backups)
                : migrationBody(Json::array({migrationItem(first, "FIRST", "create", {}, "password", "1"),
                                             migrationItem(second, "SECOND", "create", {}, "password", "2")}),
                                backups);
        const auto reply = send<Json>(c.type, body);
        ASSERT_TRUE(reply.error);
        EXPECT_EQ(reply.error->code, BridgeErrorCode::invalidRequest);
        EXPECT_EQ(reply.message(), import ? kImportIncomplete : kMigrationIncomplete);
        // The error comes together with a payload, so the caller can learn which items it may
        // already rely on.
        ASSERT_TRUE(reply.payload);
        const auto items = platform::json::requireArray(*reply.payload, "items");
        std::vector<std::string> reported;
        std::vector<std::string> audited;
        for (const auto& item : items) {
            const auto id = platform::json::requireUuid(item, "itemID");
            // Read from a fresh repository for each reported identifier, so an item that was
            // reported but never stored fails here.
            const auto stored = storedItems();
            ASSERT_TRUE(stored.contains(id));
            // Keeps the part before the "@": "FIRST@Work=1" gives "FIRST".
            reported.push_back(stored.at(id).substr(0, stored.at(id).find('@')));
        }
        for (const auto& record : audit_) {
            audited.push_back(record.itemName.value_or("-"));
        }
        // Exact lists and not subsets: a stored item missing from the reply is as wrong as one
        // reported but not stored. The audit has to name the same items in the same order.
        EXPECT_EQ(reported, c.stored);
        EXPECT_EQ(audited, c.stored);
        std::vector<std::string> backedUp;
        // Backups begin once all items are stored, so the two item failures leave none. With one
        // note allowed, first.env is kept and second.env is the one that fails.
        for (const auto& file : restorable({firstFile, secondFile})) {
            if (file.hasBackup) {
                backedUp.push_back(file.path.substr(file.path.rfind('/') + 1));
            }
        }
        EXPECT_EQ(backedUp, c.backedUp);
    }
}

TEST_F(WorkspaceVaultRequestsTest, AVaultThatCannotBeReloadedIsNotWrittenAfterApproval) {
    // Makes every reload of the requests' vault throw. The approver still approves, so the import
    // and the migration get as far as the reload that follows approval.
    vault_.reloadFails = true;
    const auto id = platform::Uuid::random();
    auto reply =
        send<Json>(Type::vaultImport, importBody(Json::array({importItem(id, "password", "DB", "s", "/e")}),
                                                 Json::array({backup("/e", "DB=s")})));
    EXPECT_EQ(reply.message(), kImportIncomplete);
    // Nothing was stored before the failure, so there is no list of items, unlike in a request
    // that stopped halfway.
    EXPECT_FALSE(reply.payload);
    reply =
        send<Json>(Type::workspaceMigrate, migrationBody(Json::array({migrationItem(id, "DB", "create")})));
    EXPECT_EQ(reply.message(), kMigrationIncomplete);
    reply = send<Json>(
        Type::workspaceRestore,
        Json{{"paths", Json::array({"/e"})}, {"machineID", "m"}, {"hostname", "h"}, {"preview", false}});
    // A restore has its own code and text here, since it has changed nothing and can simply be
    // asked again after unlocking.
    EXPECT_EQ(reply.error->code, BridgeErrorCode::appUnavailable);
    EXPECT_EQ(reply.message(), "Workspace backups could not be read. Unlock Quorvel and retry.");
    vault_.reloadFails = false;
    EXPECT_TRUE(storedItems().empty());
    EXPECT_TRUE(audit_.empty());
    EXPECT_EQ(prompts().size(), 2U) << "a restore reloads before it asks";
}

// MARK: migration

TEST_F(WorkspaceVaultRequestsTest, TheMigrationPromptNamesEveryItemAndBackup) {
    approver_.outcome = RemoteJITApprovalOutcome::denied(RemoteJITApprovalSource::macPanel());
    // The second name holds a line break followed by "reuse: X". Shown as sent, it would look like
    // one more item in the list; the prompt has to keep it on the line of the item it belongs to.
    const auto items = Json::array(
        {migrationItem(platform::Uuid::random(), "DATABASE_URL", "update", {"Production", "Staging"}),
         migrationItem(platform::Uuid::random(), "TOKEN\nreuse: X", "create", {}, "apiKey")});
    // Both backups have empty content. The prompt names only their paths.
    send<Json>(
        Type::workspaceMigrate,
        migrationBody(items, Json::array({backup("/w/.env", ""), backup("/w/.env.local", "")}), "Apps/web"));
    send<Json>(Type::workspaceMigrate, migrationBody(items, Json::array(), "Apps\r/web"));
    // The vault is empty, yet the item to update is still announced as "update". An item without
    // environments is shown as "Default".
    const std::string lines = "update: DATABASE_URL (password, Production, Staging)\n"
                              "create: TOKEN reuse: X (apiKey, Default)\n";
    EXPECT_EQ(prompts(),
              (std::vector<std::string>{"Store 2 selected workspace secrets in 'Apps/web'?\n" + lines +
                                            "Includes rollback backups for: /w/.env, /w/.env.local",
                                        "Store 2 selected workspace secrets in 'Apps /web'?\n" + lines +
                                            "Includes rollback backups for: "}));
    // The carriage return in the second folder name becomes a space in the label as well as in the
    // prompt.
    EXPECT_EQ(approver_.itemLabels, (std::vector<std::optional<std::string>>{"Apps/web", "Apps /web"}));
}

// A direct setup asks to reuse every item: those the folder does not hold
// yet are created, and the panel says so.
TEST_F(WorkspaceVaultRequestsTest, ThePromptSaysCreateForAnItemToReuseThatTheFolderLacks) {
    approver_.outcome = RemoteJITApprovalOutcome::denied(RemoteJITApprovalSource::macPanel());
    emptyVault();
    // Matches "github_token" apart from the case of its letters, which is enough for a reuse. The
    // prompt still shows the name as the request spelled it.
    plant(Planted{.name = "GITHUB_TOKEN", .folder = "Workspaces/shop"});
    send<Json>(
        Type::workspaceMigrate,
        migrationBody(Json::array({migrationItem(platform::Uuid::random(), "github_token", "reuse"),
                                   migrationItem(platform::Uuid::random(), "STRIPE_SECRET_KEY", "reuse")}),
                      Json::array(), "Workspaces/shop"));
    // The denial comes after the prompt, so looking up what the folder lacks cannot wait until the
    // items are written.
    ASSERT_EQ(prompts().size(), 1U);
    EXPECT_EQ(prompts()[0], "Store 2 selected workspace secrets in 'Workspaces/shop'?\n"
                            "reuse: github_token (password, Default)\n"
                            "create: STRIPE_SECRET_KEY (password, Default)\n"
                            "Includes rollback backups for: ");
}

// One migrated item against what the vault already holds.
TEST_F(WorkspaceVaultRequestsTest, MigratedItemsAreAddedUpdatedReusedOrRefusedAsTheVaultHoldsThem) {
    using Outcome = WorkspaceMigrationResult::Outcome;
    // Adds to the real outcomes the conflict, which never appears as an outcome: it fails the
    // whole request.
    enum class Expect { added, updated, reused, conflict };
    // Together the cases give the rule for a match: same kind, same environments, names equal once
    // trimmed and ignoring case, and folders equal piece by piece with case kept. A match must be
    // open to the command line and may be updated or reused but not created again. Without a match
    // the item is added, whatever action was asked for.
    const struct Case {
        std::string name;
        std::optional<Planted> existing;
        std::string itemName;
        std::string action;
        std::vector<std::string> environments;
        std::string folder;
        Expect expected;
    } cases[] = {
        {"reuse of a matching item", Planted{.name = "DB"}, "DB", "reuse", {}, "Work", Expect::reused},
        {"reuse of an item closed to the command line",
         Planted{.name = "DB", .cliEnabled = false},
         "DB",
         "reuse",
         {},
         "Work",
         Expect::conflict},
        {"update of an item closed to the command line",
         Planted{.name = "DB", .cliEnabled = false},
         "DB",
         "update",
         {},
         "Work",
         Expect::conflict},
        {"create over a matching item", Planted{.name = "DB"}, "DB", "create", {}, "Work", Expect::conflict},
        {"create beside another environment",
         Planted{.name = "DB", .environments = {"Production"}},
         "DB",
         "create",
         {"Staging"},
         "Work",
         Expect::added},
        {"tags against none", Planted{.name = "DB"}, "DB", "create", {"Staging"}, "Work", Expect::added},
        {"names trimmed and compared without case",
         Planted{.name = "DB_URL"},
         "  db_url ",
         "update",
         {},
         "Work",
         Expect::updated},
        {"folders compared by their pieces",
         Planted{.name = "DB", .folder = "Apps/web"},
         "DB",
         "update",
         {},
         " Apps /web/",
         Expect::updated},
        {"folders differing in case",
         Planted{.name = "DB", .folder = "work"},
         "DB",
         "create",
         {},
         "Work",
         Expect::added},
        {"another kind",
         Planted{.name = "DB", .kind = WorkspaceMigrationPayload::Kind::apiKey},
         "DB",
         "create",
         {},
         "Work",
         Expect::added},
        {"update of nothing", std::nullopt, "DB", "update", {}, "Work", Expect::added},
        {"reuse of nothing", std::nullopt, "DB", "reuse", {}, "Work", Expect::added},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emptyVault();
        const auto existing = c.existing ? std::optional(plant(*c.existing)) : std::nullopt;
        // Compared with the vault afterwards, so a case that should change nothing also proves
        // that no other item was touched.
        const auto before = storedItems();
        const auto sourceID = platform::Uuid::random();
        // No backups are sent, so any error comes from the item itself.
        const auto reply = send<WorkspaceMigrationResult>(
            Type::workspaceMigrate,
            migrationBody(Json::array({migrationItem(sourceID, c.itemName, c.action, c.environments)}),
                          Json::array(), c.folder));
        const auto after = storedItems();
        if (c.expected == Expect::conflict) {
            EXPECT_EQ(reply.message(), kMigrationIncomplete);
            EXPECT_EQ(after, before);
            // A conflict carries no outcome to look at, so the checks below, which read the
            // payload, are skipped.
            continue;
        }
        ASSERT_FALSE(reply.error) << reply.message();
        ASSERT_EQ(reply.payload->items.size(), 1U);
        const auto result = reply.payload->items[0];
        EXPECT_EQ(result.sourceID, sourceID);
        switch (c.expected) {
        case Expect::reused:
            // The result names the item that was already there, under the source identifier of the
            // request, and the stored secret stays "old" although the request brought another
            // value.
            EXPECT_EQ(result, (WorkspaceMigrationResult::Item{sourceID, *existing, Outcome::reused}));
            EXPECT_EQ(after, before);
            break;
        case Expect::updated: {
            EXPECT_EQ(result, (WorkspaceMigrationResult::Item{sourceID, *existing, Outcome::updated}));
            // Still a single item: the match was changed in place and no second one was added
            // beside it.
            EXPECT_EQ(after.size(), 1U);
            const auto stored = repository_->password(*findListedItem(repository_->passwords(), *existing));
            // The name is stored exactly as sent. Trimming and ignoring case serve only to find
            // the match, so "DB_URL" becomes "  db_url " with its blanks.
            EXPECT_EQ(stored.name, c.itemName);
            EXPECT_EQ(stored.password, SecretBytes(std::string_view("s3cret")));
            // The request's notes take the place of "old notes", with a mark that this was an
            // update. The username, which a migration does not send, is left as it was.
            EXPECT_EQ(stored.notes, "from .env (updated)");
            EXPECT_EQ(stored.username, "kept");
            EXPECT_EQ(stored.common.folderPath, c.existing->folder) << "an update keeps the item's folder";
            EXPECT_TRUE(stored.common.isScraped);
            EXPECT_EQ(stored.common.scrapeMachineName, "Ada's laptop");
            EXPECT_EQ(stored.common.scrapeMachineId, "machine-1");
            break;
        }
        // The remaining case is an added item. In several of these cases the vault already holds a
        // similar item, which has to stay beside the new one.
        default: {
            EXPECT_EQ(result.outcome, Outcome::added);
            EXPECT_EQ(after.size(), before.size() + 1);
            const auto stored =
                repository_->password(*findListedItem(repository_->passwords(), result.itemID));
            EXPECT_EQ(stored.name, c.itemName);
            // A new item goes into the folder of the request, whereas an updated one stays where
            // it was.
            EXPECT_EQ(stored.common.folderPath, c.folder);
            EXPECT_EQ(stored.username, "");
            // A new item has to be open to the command line. A later migration that finds it
            // closed could neither reuse nor update it.
            EXPECT_TRUE(stored.common.isCliEnabled);
            EXPECT_TRUE(stored.common.isScraped);
            EXPECT_EQ(stored.common.scrapeMachineId, "machine-1");
            break;
        }
        }
    }
}

TEST_F(WorkspaceVaultRequestsTest, AMigrationAuditsEachItemAndKeepsItsFilesInTheBackupFolder) {
    // Same kind, name and folder as the second item sent, so that item is reused and keeps this
    // identifier.
    const auto reused = plant({.name = "TOKEN", .kind = WorkspaceMigrationPayload::Kind::apiKey});
    const auto first = platform::Uuid::random();
    const auto second = platform::Uuid::random();
    // The file is written to disk by onDisk() while the body is being built, so it exists before
    // the request is sent.
    const auto reply = send<WorkspaceMigrationResult>(
        Type::workspaceMigrate,
        migrationBody(Json::array({migrationItem(first, "DB", "create", {"Production"}),
                                   migrationItem(second, "TOKEN", "reuse", {}, "apiKey")}),
                      Json::array({backup(onDisk(".env", "DB=s3cret\nTOKEN=t"), "DB=s3cret\nTOKEN=t")})));
    ASSERT_FALSE(reply.error) << reply.message();
    const auto& items = reply.payload->items;
    ASSERT_EQ(items.size(), 2U);
    EXPECT_EQ(items[1],
              (WorkspaceMigrationResult::Item{second, reused, WorkspaceMigrationResult::Outcome::reused}));
    // A reused item is audited like a new one, under the identifier it has in the vault and not
    // the one the request gave it.
    EXPECT_EQ(auditLines(),
              (std::vector<std::string>{
                  "workspaceMigrate " + items[0].itemID.uppercaseString() + " DB mac-panel migrate 200",
                  "workspaceMigrate " + reused.uppercaseString() + " TOKEN mac-panel migrate 200"}));
    const auto env = (project_.path / ".env").string();
    EXPECT_EQ(restorable({env})[0].content, SecretBytes(std::string_view("DB=s3cret\nTOKEN=t")));
    // The copy belongs to "machine-1". The same path on another computer is a different file, so
    // that machine is told there is no backup.
    EXPECT_TRUE(restorable({env}, "another machine")[0].hasBackup == false);
    EXPECT_EQ(backupNotes(), (std::vector<std::string>{
                                 "quorvel_backup_.env in Quorvel Backups",
                                 "quorvel_scrape_backups_manifest__quorvel_backups in Quorvel Backups"}));
    // Reads the manifest with a service of its own, to check what was recorded about the copy
    // besides its content.
    WorkspaceBackupVaultClient client(*repository_, true, clock_);
    VaultBackupService service(client, clock_, "machine-1", "laptop");
    const auto manifest = service.loadManifest();
    ASSERT_EQ(manifest.backups.size(), 1U);
    EXPECT_EQ(manifest.backups[0].description, "Before quorvel scrape .env migration");
    EXPECT_EQ(manifest.backups[0].kind, VaultBackupService::BackupKind::scrape);
    EXPECT_EQ(manifest.backups[0].hostname, "laptop");
}

TEST_F(WorkspaceVaultRequestsTest, TwoCreatesOfOneNameLeaveTheFirst) {
    const auto first = platform::Uuid::random();
    // "db " matches "DB" once trimmed and compared without case. The first item is already stored
    // when the second is looked at, so the second is a create over an existing item and stops the
    // migration.
    const auto reply = send<WorkspaceMigrationResult>(
        Type::workspaceMigrate,
        migrationBody(Json::array({migrationItem(first, "DB", "create"),
                                   migrationItem(platform::Uuid::random(), "db ", "create")}),
                      Json::array({backup("/work/.env", "DB=1")})));
    EXPECT_EQ(reply.message(), kMigrationIncomplete);
    ASSERT_TRUE(reply.payload);
    // The first item is reported and stays; a later conflict does not undo it.
    ASSERT_EQ(reply.payload->items.size(), 1U);
    EXPECT_EQ(reply.payload->items[0].sourceID, first);
    EXPECT_EQ(storedItems().size(), 1U);
    EXPECT_EQ(audit_.size(), 1U);
    EXPECT_FALSE(restorable({"/work/.env"})[0].hasBackup) << "no backup after a failed item";
}

// MARK: restore

class WorkspaceRestoreTest : public WorkspaceVaultRequestsTest {
protected:
    // Seeds a backup of /work/.env and six items, straight through repository_ and without any
    // request, so the prompts and audit records of a test start out empty.
    WorkspaceRestoreTest() {
        WorkspaceBackupVaultClient client(*repository_, false, clock_);
        VaultBackupService service(client, clock_, "machine-1", "laptop");
        // Given the content directly, so no such file has to exist on disk.
        service.createBackup("/work/.env", "DB=s3cret", "Before quorvel scrape .env migration",
                             VaultBackupService::BackupKind::scrape);
        db_ = plant({.name = "DB", .secret = "s3cret", .folder = "Projects/app"});
        // The name has a tab, which the prompt shows as a space and the audit keeps. The folder
        // lies below Projects/app, so this item is found only if a scope includes its subfolders.
        token_ = plant({.name = "TOKEN\tX",
                        .secret = "t0ken",
                        .folder = "Projects/app/dev",
                        .kind = WorkspaceMigrationPayload::Kind::apiKey});
        // "Projects/application" begins with the same letters as "Projects/app" but is another
        // folder. It must not count as part of that scope.
        plant({.name = "OTHER", .folder = "Projects/application"});
        // Differs from the next item only in the case of its letters and in its folder, so a
        // search of the whole scope finds two and may choose neither.
        plant({.name = "TWICE", .folder = "Projects/app"});
        plant({.name = "twice", .folder = "Projects/app/dev"});
        plant({.name = "CLOSED", .folder = "Projects/app", .cliEnabled = false});
    }

    // The item may be an identifier or a name. A folder, when given, narrows the search for a
    // name.
    static Json reference(std::string kind, std::string item,
                          std::optional<std::string> folder = std::nullopt) {
        Json out{{"kind", kind}, {"item", item}};
        if (folder) {
            out["folder"] = *folder;
        }
        return out;
    }

    // Asks for one path with a backup and one without unless told otherwise, so both kinds of
    // answer are in each default reply.
    Reply<WorkspaceRestoreResult> restore(Json references, bool preview,
                                          std::optional<std::string> workspaceFolder = "Projects/app",
                                          Json paths = Json::array({"/work/.env", "/work/none.env"})) {
        Json body{{"paths", paths}, {"machineID", "machine-1"}, {"hostname", "laptop"}, {"preview", preview}};
        // Null leaves the field out, while an empty array is sent as an empty list. The two are
        // answered differently, so they must not be merged here.
        if (!references.is_null()) {
            body["references"] = references;
        }
        if (workspaceFolder) {
            body["workspaceFolder"] = *workspaceFolder;
        }
        return send<WorkspaceRestoreResult>(Type::workspaceRestore, body);
    }

    static std::vector<bool> found(const WorkspaceRestoreResult& result) {
        std::vector<bool> out;
        // A reply without values gives an empty list, the same as a reply with none in it. A test
        // that cares about the difference has to look at the payload itself.
        for (const auto& value : result.values.value_or(std::vector<WorkspaceRestoreResult::Value>{})) {
            out.push_back(value.found);
        }
        return out;
    }

    platform::Uuid db_;
    platform::Uuid token_;
};

TEST_F(WorkspaceRestoreTest, APreviewTellsWhatExistsWithoutAskingRevealingOrChangingAnything) {
    // Taken before the request and compared at the end, to show that a preview writes neither
    // items nor notes.
    const auto notesBefore = repository_->notes();
    const auto itemsBefore = storedItems();
    // The same item twice, first by identifier and then by name. In the answer only the first is
    // found.
    const auto reply = restore(
        Json::array({reference("password", db_.uppercaseString()), reference("password", "DB")}), true);
    ASSERT_FALSE(reply.error) << reply.message();
    // What restoring would change, with the backup's value concealed: no
    // /work/.env exists here, so every line of the backup comes back.
    ASSERT_EQ(reply.payload->files.size(), 2U);
    EXPECT_EQ(reply.payload->files[0].path, "/work/.env");
    EXPECT_TRUE(reply.payload->files[0].hasBackup);
    EXPECT_FALSE(reply.payload->files[0].content);
    // The preview has no content but does describe the difference to the file on disk, with the
    // value hidden: "DB=s3cret" appears as "+DB=<concealed by quorvel>".
    ASSERT_TRUE(reply.payload->files[0].changes);
    EXPECT_TRUE(
        reply.payload->files[0].changes->starts_with("--- current /work/.env\n+++ backup Quorvel Backups/"))
        << *reply.payload->files[0].changes;
    EXPECT_TRUE(reply.payload->files[0].changes->ends_with(
        "\n@@ restore preview (secret values redacted) @@\n+DB=<concealed by quorvel>"))
        << *reply.payload->files[0].changes;
    EXPECT_EQ(reply.payload->files[1], (WorkspaceRestoreResult::File{"/work/none.env", false, std::nullopt}));
    // A preview finds by identifier only.
    EXPECT_EQ(reply.payload->values,
              (std::vector<WorkspaceRestoreResult::Value>{{true, std::nullopt}, {false, std::nullopt}}));
    EXPECT_TRUE(prompts().empty());
    EXPECT_TRUE(audit_.empty());
    EXPECT_EQ(storedItems(), itemsBefore);
    EXPECT_EQ(repository_->notes(), notesBefore);
}

TEST_F(WorkspaceRestoreTest, ARealRestoreAsksOnceThenHandsBackContentsAndValuesAndAuditsEach) {
    // Covers a name in other letters, an identifier, the same item a second time and a name that
    // does not exist. The values come back in this order, one per reference, with the unknown one
    // marked as not found and not as an error.
    const auto reply =
        restore(Json::array({reference("password", "db"), reference("apiKey", token_.uppercaseString()),
                             reference("password", db_.uppercaseString()), reference("password", "missing")}),
                false);
    ASSERT_FALSE(reply.error) << reply.message();
    EXPECT_EQ(reply.payload->files, (std::vector<WorkspaceRestoreResult::File>{
                                        {"/work/.env", true, SecretBytes(std::string_view("DB=s3cret"))},
                                        {"/work/none.env", false, std::nullopt}}));
    // Handed out, the backup stays as it was: a reset asked again gets the
    // same copy.
    {
        WorkspaceBackupVaultClient client(*repository_, true, clock_);
        VaultBackupService service(client, clock_, "machine-1", "laptop");
        // The real restore has just handed out this entry, and it must still be the only one and
        // not be marked as restored.
        const auto entries = service.backupsForMachine(std::nullopt);
        ASSERT_EQ(entries.size(), 1U);
        EXPECT_FALSE(entries[0].isRestored);
        EXPECT_TRUE(service.lookupRestorableFiles({"/work/.env"}, false)[0].hasBackup);
    }
    EXPECT_EQ(reply.payload->values,
              (std::vector<WorkspaceRestoreResult::Value>{{true, SecretBytes(std::string_view("s3cret"))},
                                                          {true, SecretBytes(std::string_view("t0ken"))},
                                                          {true, SecretBytes(std::string_view("s3cret"))},
                                                          {false, std::nullopt}}));
    // DB is referenced twice but named once, and the reference that matched nothing is not shown.
    // Both paths are listed, also the one without a backup. The tab in the token's name has become
    // a space.
    EXPECT_EQ(prompts(), std::vector<std::string>{"Restore workspace env files from Quorvel?\n"
                                                  "Reads backups for:\n/work/.env\n/work/none.env\n"
                                                  "Sends stored values to the requesting command for:\n"
                                                  "DB (Projects/app)\nTOKEN X (Projects/app/dev)"});
    EXPECT_EQ(approver_.itemLabels, std::vector<std::optional<std::string>>{std::nullopt});
    // Values first, in reference order, then each file read.
    EXPECT_EQ(auditLines(),
              (std::vector<std::string>{
                  "workspaceRestore " + db_.uppercaseString() + " DB mac-panel migrate 200",
                  "workspaceRestore " + token_.uppercaseString() + " TOKEN\tX mac-panel migrate 200",
                  "workspaceRestore " + db_.uppercaseString() + " DB mac-panel migrate 200",
                  "workspaceRestore /work/.env - mac-panel migrate 200"}));

    // From here on the approver denies, which must leave the audit at the four records made so
    // far.
    approver_.outcome = RemoteJITApprovalOutcome::denied(RemoteJITApprovalSource::macPanel());
    const auto denied = restore(Json::array({reference("password", "DB")}), false);
    EXPECT_EQ(denied.error->code, BridgeErrorCode::notAuthorized);
    EXPECT_EQ(audit_.size(), 4U);
}

TEST_F(WorkspaceRestoreTest, ReferencesResolveOnlyToOneOpenItemInScope) {
    // The folder is the scope for a search by name: it takes in its subfolders, and a name must
    // match exactly one open item of the right kind. A missing or blank scope finds nothing,
    // except in a scrape revert, which searches the whole vault or the folder of the reference.
    const struct Case {
        std::string name;
        Json reference;
        std::optional<std::string> workspaceFolder;
        bool scrapeRevert;
        bool found;
    } cases[] = {
        {"by name in a subfolder of the scope", reference("apiKey", "token\tx"), "Projects/app", false, true},
        {"by identifier in any letter case",
         reference("password", platform::text::lowercased(db_.uppercaseString())), "Projects/app", false,
         true},
        {"outside the scope", reference("password", "OTHER"), "Projects/app", false, false},
        {"the wider scope", reference("password", "OTHER"), "Projects", false, true},
        {"two of one name", reference("password", "twice"), "Projects/app", false, false},
        {"two of one name, one folder named", reference("password", "twice", "Projects/app/dev"),
         "Projects/app", false, true},
        {"closed to the command line", reference("password", "CLOSED"), "Projects/app", false, false},
        {"a scope of only slashes and blanks", reference("password", "DB"), " / ", false, false},
        {"no scope at all", reference("password", "DB"), std::nullopt, false, false},
        {"a scrape revert searches the whole vault", reference("password", "OTHER"), std::nullopt, true,
         true},
        {"a scrape revert within a folder", reference("password", "DB", "Projects/application"), std::nullopt,
         true, false},
        {"another kind", reference("apiKey", "DB"), "Projects/app", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No paths are asked for. That is accepted because there is a reference to answer, and it
        // keeps the prompt free of a list of files.
        Json body{{"paths", Json::array()},
                  {"machineID", "machine-1"},
                  {"hostname", "laptop"},
                  {"preview", false},
                  {"references", Json::array({c.reference})}};
        if (c.workspaceFolder) {
            body["workspaceFolder"] = *c.workspaceFolder;
        }
        if (c.scrapeRevert) {
            body["scrapeRevert"] = true;
        }
        // Counted before each request, since the approver keeps the prompts of all the cases.
        const auto prompted = prompts().size();
        const auto reply = send<WorkspaceRestoreResult>(Type::workspaceRestore, body);
        ASSERT_FALSE(reply.error) << reply.message();
        // A reference that cannot be resolved is no error; the request succeeds and says that the
        // value was not found.
        EXPECT_EQ(found(*reply.payload), std::vector<bool>{c.found});
        // Nothing found, nothing to ask.
        EXPECT_EQ(prompts().size(), prompted + (c.found ? 1 : 0));
        // A scrape revert has a heading of its own. The stored values follow it directly because
        // no paths were asked for.
        if (c.found && c.scrapeRevert) {
            EXPECT_TRUE(
                prompts().back().starts_with("Revert scraped files from Quorvel?\nSends stored values"));
        }
    }
}

TEST_F(WorkspaceRestoreTest, UnreadableBackupsFailOnlyARequestWithNothingElseToAnswer) {
    // Only the content of notes fails, so the items can still be read and a reference still has an
    // answer.
    vault_.notesUnreadable = true;
    for (const bool preview : {true, false}) {
        SCOPED_TRACE(preview ? "preview" : "real");
        // Null means that no references are sent. The backups are then all that was asked for, and
        // failing to read them fails the request, in a preview as well.
        auto reply = restore(Json(), preview);
        ASSERT_TRUE(reply.error);
        EXPECT_EQ(reply.error->code, BridgeErrorCode::appUnavailable);
        EXPECT_EQ(reply.message(), "Workspace backups could not be read. Unlock Quorvel and retry.");

        // Refers to the item by identifier, so that the preview finds it too and both rounds can
        // expect the same answer.
        reply = restore(Json::array({reference("password", db_.uppercaseString())}), preview);
        ASSERT_FALSE(reply.error) << reply.message();
        // With a value to return, the unreadable backups are reported as absent and the request
        // succeeds.
        EXPECT_EQ(reply.payload->files,
                  (std::vector<WorkspaceRestoreResult::File>{{"/work/.env", false, std::nullopt},
                                                             {"/work/none.env", false, std::nullopt}}));
        EXPECT_EQ(found(*reply.payload), std::vector<bool>{true});
    }
    // Only the value was audited: no file was read.
    EXPECT_EQ(audit_.size(), 1U);
    // Paths without references answer without values; an empty list with
    // an empty one.
    vault_.notesUnreadable = false;
    // A reply to a request without references has no list of values at all, so a caller can tell
    // that from a list in which nothing was asked.
    EXPECT_FALSE(restore(Json(), true).payload->values);
    EXPECT_EQ(restore(Json::array(), true).payload->values, std::vector<WorkspaceRestoreResult::Value>{});
}

} // namespace
} // namespace quorvel
