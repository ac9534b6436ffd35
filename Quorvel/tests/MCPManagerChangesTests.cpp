/*
 * Drives the MCP manager from reading workspace, client and vault data to writing changes back. A
 * shared fixture lays down one project with one HTTP upstream, and the tests read it through the
 * sources and the snapshot builder. Changes go through three steps, prepare, validate and apply,
 * and the tests compare file contents around them to show which step writes. The later tests build
 * the whole service and join its functions to an operation store, so that the confirmation
 * callback sits between preparing and writing. The fixture's flags and scripted authority are read
 * at call time, so a test steers them between steps.
 */
#include "Quorvel/MCPManager/MCPHTTPEnrollmentChange.hpp"
#include "Quorvel/MCPManager/MCPManagementChangePreparation.hpp"
#include "Quorvel/MCPManager/MCPManagerService.hpp"
#include "Quorvel/MCPManager/MCPManagerSources.hpp"
#include "Quorvel/MCPManager/MCPRegistrySnapshotBuilder.hpp"

#include "QuorvelBridgeHost/MCPManagement/MCPManagementOperationStore.hpp"

#include "KeysteadUI/AccessCenter/Models/MCPClientEntrySheets.hpp"

#include "TestSupport/Vault/VaultMetadataTestSupport.hpp"

#include "KeysteadBridge/MCP/Clients/MCPClientConfigScanner.hpp"
#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "KeysteadBridge/MCP/Management/MCPAccessSettings.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPWorkspaceStore.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Platform/XPC/XPCRuntime.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
namespace json = platform::json;
using Case = MCPManagementError::Case;
using Kind = MCPManagementOperationKind;
using testing_support::uuid;

// Reads the bytes unchanged, so two results can be compared for an untouched file. A file that
// cannot be opened gives an empty string rather than an error, so where absence matters the tests
// ask fs::exists instead.
std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Turns a refusal into a value a test can compare. An empty result means the call returned
// normally; an exception of another type passes through and fails the test, so it cannot be
// mistaken for a refusal.
std::optional<Case> refusal(const std::function<void()>& call) {
    try {
        call();
    } catch (const MCPManagementError& error) {
        return error.kind();
    }
    return std::nullopt;
}

// What the authority was sent, by case name, and answers scripted per case.
struct ScriptedAuthority {
    // Filled before the reply is worked out, so a command whose scripted answer throws is still
    // listed. Tests clear it between scenarios, which also starts the per-case counts again.
    std::vector<std::string> sent;
    // The number handed over says how often this case has been sent since the list was last
    // cleared, the current command included, so the first one gets 1. Left unset, the default
    // reply below is used.
    std::function<MCPHTTPAuthorityReply(const MCPHTTPAuthorityCommand&, int)> answer;

    MCPHTTPAuthorityReply operator()(const MCPHTTPAuthorityCommand& command) {
        sent.emplace_back(command.caseName());
        // Counts after the append: with prepareEnrollment, commitEnrollment, commitEnrollment in
        // the list, the last command is answered with 2. A script can therefore fail the first
        // commit and accept the second.
        const int count = static_cast<int>(std::count(sent.begin(), sent.end(), sent.back()));
        if (answer) {
            return answer(command, count);
        }
        // By default only the prepare step gets something back, the ticket with the token that
        // ends up in the client's file. A commit gets an empty reply, which names no principal but
        // does not throw either.
        MCPHTTPAuthorityReply reply;
        if (std::holds_alternative<MCPHTTPAuthorityCommand::PrepareEnrollment>(command.value)) {
            reply.enrollment = MCPHTTPEnrollmentTicket{uuid(77), "scoped-client-token", {}};
        }
        return reply;
    }
};

// One project with a credentialed HTTP upstream, pinned in the app's
// defaults, and a vault whose items the manager may offer.
class MCPManagerChanges : public testing_support::VaultStoreFixture {
protected:
    // The order matters: the folder has to exist before its canonical path can be taken, and root_
    // has to be set before the workspace file, the pinned roots and each server id that is derived
    // from it.
    void SetUp() override {
        // fs::canonical throws for a path that does not exist, so the project folder is made
        // first, together with the folder the workspace file goes into.
        fs::create_directories(home_ / "project/.quorvel");
        // As the manager names it: links resolved.
        root_ = fs::canonical(home_ / "project");
        writeWorkspace(true);
        // The pinned roots are one string holding a JSON array, here with a single path. It must
        // be spelled like root_, because the tests compare workspace paths and ids built from that
        // spelling.
        defaults_.set(MCPManagerSources::pinnedRootsKey, json::dump(json::Json::array({root_.string()})));
        // The blanks in the first folder path are deliberate input: the workspace names the folder
        // Team, and the item must still count as inside it. The second item's folder merely begins
        // with the same letters, so it must not match.
        store_.saveAPIKeys({APIKeyMetadata(key_, {.name = "Upstream key",
                                                  .common = {.folderPath = " Team / API ",
                                                             .createdAt = testing_support::kT0,
                                                             .modifiedAt = testing_support::kT0}}),
                            APIKeyMetadata(uuid(2), {.name = "Elsewhere",
                                                     .common = {.folderPath = "TeamB",
                                                                .createdAt = testing_support::kT0,
                                                                .modifiedAt = testing_support::kT0}})});
        // Switched off for the command line, this password is the one item of the three that must
        // not turn up among the credential options.
        store_.savePasswords({PasswordMetadata(uuid(3), {.name = "Hidden",
                                                         .common = {.createdAt = testing_support::kT0,
                                                                    .modifiedAt = testing_support::kT0,
                                                                    .isCliEnabled = false}})});
    }

    void TearDown() override {
        // The clients' files live in the home every test of a run shares.
        for (const char* folder : {".codex", ".claude.json", ".cursor", "project", "prefix"}) {
            // remove_all takes a single file as well as a tree and reports no error for a path
            // that is not there, so the list can name entries that only some tests create.
            fs::remove_all(home_ / folder);
        }
    }

    // Replaces the whole workspace file, so declarations a test added earlier are gone afterwards.
    // The flag decides only whether the upstream carries a recorded catalog; its address, tool
    // policy and credential header are the same both ways.
    void writeWorkspace(bool withCatalog) {
        json::Json upstream = {{"name", "everything"},
                               {"transport", "http"},
                               {"url", "http://127.0.0.1:9/mcp"},
                               {"tools", {{"allow", {"echo", "get-env"}}}},
                               {"credentialHeaders",
                                {{{"headerName", "Authorization"},
                                  {"reference", "quorvel://api-key/" + key_.uppercaseString() + "/key"},
                                  {"format", "bearer"}}}}};
        // Without this entry an enrolment also takes on recording the catalog, which changes its
        // preview and its final message. Tests about plain enrolment therefore keep it.
        if (withCatalog) {
            upstream["catalog"] = {{{"name", "echo"}, {"description", "Echoes"}}};
        }
        const json::Json file = {{"schemaVersion", 3},
                                 {"workspace", {{"name", "Project"}, {"quorvelFolder", "Team"}}},
                                 {"mcpUpstreams", {upstream}}};
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before the next line of a test reads it.
        std::ofstream(root_ / ".quorvel/workspace.json") << json::dump(file, json::Style::pretty);
    }

    // Worked out from the root and the upstream's name, so it is usable only once SetUp has set
    // root_. It stays the same however often the file is rewritten under the same name.
    std::string serverID() const { return MCPWorkspaceStore::serverID({root_.string(), "everything"}); }

    // Makes a new object on each call, but its callbacks capture the fixture and read the flags
    // when they are called. Changing unlocked_ or authority_.answer therefore also reaches changes
    // that were prepared earlier. Revoked grants are only collected, so a test can compare them.
    MCPManagementChangePreparation preparation() {
        return MCPManagementChangePreparation(
            {.sources = &sources_,
             .accessEnabled = [this] { return accessEnabled_; },
             .unlocked = [this] { return unlocked_; },
             .authority = [this](const MCPHTTPAuthorityCommand& command) { return authority_(command); },
             .revokeGrant = [this](const platform::Uuid& grant) { revoked_.push_back(grant); },
             .revokeBinding = {},
             .commandLineTool = "/nonexistent/quorvel",
             .now = [] { return testing_support::kT0; },
             .searchPath = "/usr/bin:/bin"});
    }

    // A request that is complete for a client with an enrolment writer. Tests of missing or
    // unknown fields build theirs by hand instead.
    MCPManagementOperationRequest enrollment(MCPClientConfigSource client) const {
        MCPManagementOperationRequest request(Kind::enrollHTTP, serverID());
        request.client = client;
        return request;
    }

    // Members are initialised in the order they are declared, and defaults_ is built from this
    // path, so it has to stay above it.
    fs::path home_ = platform::paths::homeDirectory();
    fs::path root_;
    platform::Uuid key_ = uuid(1);
    platform::UserDefaults defaults_{"app.quorvel.tests", home_ / "defaults"};
    // Keeps pointers to defaults_ and to the base class's store_. Both are built before it and
    // destroyed after it, an order that moving the declarations could break. The predicate
    // recognises no path as the command line tool; a test that needs a protected client entry
    // supplies its own sources.
    MCPManagerSources sources_{{.defaults = &defaults_,
                                .vault = &store_,
                                .home = platform::paths::homeDirectory(),
                                .isCommandLineTool = [](std::string_view) { return false; }}};
    ScriptedAuthority authority_;
    bool accessEnabled_ = true;
    bool unlocked_ = true;
    std::vector<platform::Uuid> revoked_;
};

// Follows one declaration through to the snapshot. The workspace file holds only a reference with
// an item id, so the label seen here can only come from joining that id with the vault's metadata.
TEST_F(MCPManagerChanges, TheRegistryListsTheDeclaredServerWithTheVaultItemItsHeaderNames) {
    MCPRegistrySnapshotBuilder builder({.sources = &sources_,
                                        .activity = [](const MCPActivityQuery&) { return MCPActivityPage{}; },
                                        .now = [] { return testing_support::kT0; },
                                        .installation = MCPClientInstallation::Probe::live(home_, ""),
                                        .searchPath = ""});
    // Both the activity source and the search path are empty and the clock is fixed, which leaves
    // the files and the vault as what the snapshot is made from.
    const MCPRegistrySnapshot snapshot = builder.build();
    ASSERT_EQ(snapshot.servers.size(), 1U);
    const MCPServerSnapshot& server = snapshot.servers[0];
    EXPECT_EQ(server.id, serverID());
    EXPECT_EQ(server.identity.workspacePath, root_.string());
    EXPECT_EQ(server.endpointLabel, "http://127.0.0.1:9/mcp");
    EXPECT_TRUE(server.hasCredentialHeaders);
    EXPECT_EQ(server.credentialLabels, std::vector<std::string>{"Upstream key"});
    ASSERT_EQ(server.credentialBindings.size(), 1U);
    EXPECT_EQ(server.credentialBindings[0].kind, "header");
    // The id is the kind, a colon and the UUID in upper case. The same form is used for
    // credentialID in a request, so spelling it in another case here would part the two.
    EXPECT_EQ(server.credentialBindings[0].itemID, "api-key:" + key_.uppercaseString());
    EXPECT_TRUE(server.readiness.has_value());
    EXPECT_EQ(snapshot.workspaces, (std::vector<MCPWorkspaceSummary>{
                                       {MCPManagerSources::workspaceID(root_.string()), root_.string()}}));
    EXPECT_EQ(snapshot.revision.size(), 64U);
    // Nothing read is kept: the same files give the same revision.
    EXPECT_EQ(builder.build().revision, snapshot.revision);
    // Only the recorded catalog is dropped, and the revision has to change. A revision that
    // covered just names and addresses would stay the same here.
    writeWorkspace(false);
    EXPECT_NE(builder.build().revision, snapshot.revision);

    // An item the index lacks keeps a row, named by what the reference says.
    EXPECT_EQ(MCPRegistrySnapshotBuilder::credentialBindingView(
                  {"Authorization", "quorvel://api-key/" + uuid(9).uppercaseString() + "/key", "header"}, {})
                  ->itemLabel,
              "Vault item");
    // A plain value is not a vault reference and gives no row at all, unlike a well-formed
    // reference to an item the index does not know.
    EXPECT_FALSE(MCPRegistrySnapshotBuilder::credentialBindingView({"TOKEN", "plain", "env"}, {}));
}

// Each client file the scan skipped is listed with its own problem.
TEST_F(MCPManagerChanges, TheRegistryNamesWhatIsWrongWithEachClientFile) {
    // Lays out four client files with four different faults, so one scan has to go on past each of
    // them and report them side by side.
    fs::create_directories(home_ / ".cursor");
    // The commas before the closing braces make this invalid as strict JSON, while the rest has
    // the shape a Cursor file should have.
    std::ofstream(home_ / ".cursor/mcp.json") << R"({"mcpServers": {"a": {"command": "node",},}})";
    // Valid JSON, so only its size can be at fault: 1,048,577 letters are already one more than 1
    // MiB, and the key, quotes and braces add 11 bytes, 1,048,588 in all.
    std::ofstream(home_ / ".claude.json") << "{\"pad\": \"" << std::string(1'048'577, 'x') << "\"}";
    fs::create_directories(root_ / ".codex");
    // TOML does not allow the same table to be defined twice, so this file is malformed although
    // each of its lines is fine alone.
    std::ofstream(root_ / ".codex/config.toml") << "[mcp_servers.a]\ncommand = \"a\"\n[mcp_servers.a]\n";
    fs::create_directories(home_ / ".codex");
    // A named pipe exists but is no regular file. An ordinary blocking open for reading would wait
    // for a writer, and none ever comes, so a scan that opened it that way would hang here instead
    // of reporting the file.
    ASSERT_EQ(::mkfifo((home_ / ".codex/config.toml").c_str(), 0600), 0);
    MCPRegistrySnapshotBuilder builder({.sources = &sources_,
                                        .activity = [](const MCPActivityQuery&) { return MCPActivityPage{}; },
                                        .now = [] { return testing_support::kT0; },
                                        .installation = MCPClientInstallation::Probe::live(home_, ""),
                                        .searchPath = ""});
    using Code = MCPRegistryDiagnosticCode;
    using Source = MCPClientConfigSource;
    // The project's file gets its label from the same helper the labels are based on, because
    // root_ has its links resolved and may no longer be spelled as a path under home_. Two rows
    // share the Codex source, which is why the label is the key.
    const std::vector<std::tuple<Source, std::string, Code>> expected = {
        {Source::cursor, "~/.cursor/mcp.json", Code::malformed},
        {Source::claude, "~/.claude.json", Code::oversized},
        {Source::codex, homeRelativeLabel((root_ / ".codex/config.toml").string(), home_), Code::malformed},
        {Source::codex, "~/.codex/config.toml", Code::unreadable},
    };
    const MCPRegistrySnapshot snapshot = builder.build();
    for (const auto& row : expected) {
        const std::string& label = std::get<1>(row);
        SCOPED_TRACE(label);
        const auto found = std::find_if(snapshot.diagnostics.begin(), snapshot.diagnostics.end(),
                                        [&](const MCPRegistryDiagnostic& d) { return d.pathLabel == label; });
        // Has to be fatal: the lines below dereference the iterator, and the end iterator points
        // at nothing.
        ASSERT_NE(found, snapshot.diagnostics.end());
        EXPECT_EQ(found->source, std::get<0>(row));
        EXPECT_EQ(found->code, std::get<2>(row));
    }
}

// Keeps one stdio server that needs a vault item in its environment, and changes only how the
// client starts it. Whatever differs between the two reasons must then come from the client's
// entry.
TEST_F(MCPManagerChanges, TheCatalogReadinessOfAServerWithCredentialsAsksForProtectionOnlyUntilItIsDone) {
    const json::Json file = {
        {"schemaVersion", 3},
        {"workspace", {{"name", "Project"}, {"quorvelFolder", "Team"}}},
        {"mcpUpstreams",
         {{{"name", "docs"},
           {"transport", "stdio"},
           {"command", "node"},
           {"args", {"server.js"}},
           {"env", {{"API_KEY", "quorvel://api-key/" + key_.uppercaseString() + "/key"}}}}}}};
    std::ofstream(root_ / ".quorvel/workspace.json") << json::dump(file, json::Style::pretty);
    // This test never creates the file. The predicate compares the path text exactly, so the
    // protected entry below has to name the tool with the same string.
    const fs::path tool = home_ / "prefix/bin/quorvel";
    const fs::path client = root_ / ".cursor/mcp.json";
    fs::create_directories(client.parent_path());
    // Stands in for the fixture's sources_, whose predicate recognises no tool and could not tell
    // the protected state from the direct one.
    MCPManagerSources sources{
        {.defaults = &defaults_,
         .vault = &store_,
         .home = home_,
         .isCommandLineTool = [&](std::string_view path) { return path == tool.string(); }}};
    MCPRegistrySnapshotBuilder builder({.sources = &sources,
                                        .activity = [](const MCPActivityQuery&) { return MCPActivityPage{}; },
                                        .now = [] { return testing_support::kT0; },
                                        .installation = MCPClientInstallation::Probe::live(home_, ""),
                                        .searchPath = "/usr/bin:/bin"});
    // Each row is the client entry to write and the full reason expected for it. The first text
    // ends by asking to protect the client, the second says it already is, so the person is not
    // sent to do it again.
    const struct {
        std::string state;
        json::Json entry;
        std::string reason;
    } states[] = {
        {"launched directly",
         {{"command", "node"}, {"args", {"server.js"}}},
         "This server requires environment setup. Catalog recording is limited to environment-free STDIO "
         "launches. Name its tools under Tool policy and bind the required credentials under Credentials in "
         "MCP Manager before protecting the client."},
        {"protected",
         {{"command", tool.string()}, {"args", {"mcp", "proxy", "--upstream", "docs"}}},
         "This server requires environment setup. Catalog recording is limited to environment-free STDIO "
         "launches. The client is protected: name its tools under Tool policy and keep the required "
         "credentials bound under Credentials in MCP Manager."},
    };
    for (const auto& state : states) {
        SCOPED_TRACE(state.state);
        // Replaces the previous entry, and the builder is not rebuilt. The second build sees the
        // new state because the files are read again on each build.
        std::ofstream(client) << json::dump({{"mcpServers", {{"docs", state.entry}}}});
        const MCPRegistrySnapshot snapshot = builder.build();
        ASSERT_EQ(snapshot.servers.size(), 1U);
        const MCPServerSnapshot& server = snapshot.servers[0];
        ASSERT_EQ(server.clientAssociations.size(), 1U);
        // Compares two booleans, so both directions are checked: the protected entry must be
        // admitted as wrapped, and the direct one must not be.
        EXPECT_EQ(server.clientAssociations[0].status == MCPClientServerAdmissionStatus::admittedWrapped,
                  state.state == "protected");
        EXPECT_EQ(server.catalogBlockReason, state.reason);
        // Without tools, the next step gives the same reason.
        ASSERT_TRUE(server.readiness && server.readiness->next);
        EXPECT_EQ(server.readiness->next->reason, state.reason);
    }
}

// Shows the options both as a list and as an index, which differ in how ids are spelled and in
// whether the workspaces are worked out.
TEST_F(MCPManagerChanges, CredentialOptionsAreTheCommandLineItemsWithTheWorkspacesOfTheirFolders) {
    const std::vector<MCPCredentialOption> options = sources_.credentialOptions();
    // Two of the three saved items: the password is not enabled for the command line and is left
    // out.
    ASSERT_EQ(options.size(), 2U);
    EXPECT_EQ(options[0].id, "api-key:" + key_.uppercaseString());
    EXPECT_EQ(options[0].label, "Upstream key");
    // The path is handed on exactly as stored, blanks included; they are ignored only when it is
    // compared with the workspace's folder, which is why the next check still finds the project.
    EXPECT_EQ(options[0].folderPath, " Team / API ");
    EXPECT_EQ(options[0].workspaceIDs,
              std::vector<std::string>{MCPManagerSources::workspaceID(root_.string())});
    // TeamB is not inside Team.
    EXPECT_EQ(options[1].workspaceIDs, std::vector<std::string>{});
    // The index is keyed by the lower-case UUID alone, while an option's id has a kind and upper
    // case. Its entries leave workspaceIDs unset, which is not the same as the empty list above:
    // that one says the workspaces were looked at and none fits.
    const auto index = sources_.credentialOptionIndex();
    ASSERT_TRUE(index.contains(key_.lowercaseString()));
    EXPECT_FALSE(index.at(key_.lowercaseString()).workspaceIDs);
}

// The notes a workspace setup keeps of the env files it rewrote hold the
// files' plaintext whole: neither they nor their manifest are offered, a
// note of the person's own is.
TEST_F(MCPManagerChanges, TheEnvFileBackupsAreNoCredentials) {
    // The folder is a parameter because backups and ordinary notes are told apart by what they are
    // called and where they lie, the two things these notes differ in.
    const auto note = [](int id, std::string title, std::string folder) {
        return SecureNoteMetadata(uuid(id), {.title = std::move(title),
                                             .common = {.folderPath = std::move(folder),
                                                        .createdAt = testing_support::kT0,
                                                        .modifiedAt = testing_support::kT0}});
    };
    // Covers a rewritten env file, the manifest and a manifest with a suffix, so a comparison with
    // the manifest's exact title alone would let the third through. The last note is the
    // counterexample that has to stay.
    store_.saveNotes({note(30, "quorvel_backup_3F2A_.env", "Quorvel Backups"),
                      note(31, "quorvel_scrape_backups_manifest", "Quorvel Backups"),
                      note(32, "quorvel_scrape_backups_manifest__old", "Quorvel Backups"),
                      note(33, "Deploy token", "Team")});
    std::vector<std::string> offered;
    for (const MCPCredentialOption& option : sources_.credentialOptions()) {
        offered.push_back(option.label);
    }
    // The whole list is compared, so the order counts as well: the two API keys first, then the
    // note.
    EXPECT_EQ(offered, (std::vector<std::string>{"Upstream key", "Elsewhere", "Deploy token"}));
    const auto index = sources_.credentialOptionIndex();
    EXPECT_TRUE(index.contains(uuid(33).lowercaseString()));
    // The index is a second way to reach an item, so a backup left off the list but still found by
    // its id would be caught here.
    for (const int backup : {30, 31, 32}) {
        EXPECT_FALSE(index.contains(uuid(backup).lowercaseString())) << backup;
    }
}

// Runs the same enrolment for two clients with files of their own and watches three moments: after
// preparing, after validating and after applying. Only the last may send a command or leave a file
// behind.
TEST_F(MCPManagerChanges, EnrollingWritesTheClientsFileOnlyAfterATicketAndIsCommitted) {
    for (const MCPClientConfigSource client : {MCPClientConfigSource::codex, MCPClientConfigSource::claude}) {
        SCOPED_TRACE(std::string(rawValue(client)));
        // The expected list below is for one enrolment, so what the previous client's round sent
        // has to go first.
        authority_.sent.clear();
        const MCPPreparedManagementChange change = preparation().prepare(enrollment(client));
        // Cuts the path out between two markers. The first marker is 7 characters long with its
        // line break, so if it stood at 30 and the second at 60, the path would start at 37 and be
        // 60 - 30 - 7 = 23 long.
        const std::string file = change.preview.substr(change.preview.find("\nFile: ") + 7,
                                                       change.preview.find("\nProtected endpoint: ") -
                                                           change.preview.find("\nFile: ") - 7);
        // The path was taken from this same text, so this line pins everything around it; that it
        // is the right path shows below, when the token is found in that file.
        EXPECT_EQ(change.preview, "Enroll " + std::string(displayName(client)) + " for everything\nFile: " +
                                      file + "\nProtected endpoint: http://127.0.0.1:8788/mcp/" + serverID() +
                                      "\nA new scoped client token will be stored in this user-local file.");
        EXPECT_FALSE(fs::exists(file));
        // Validating may be done any number of times before the person decides, so it must neither
        // write nor ask the authority for a ticket.
        change.validate();
        EXPECT_TRUE(authority_.sent.empty());
        EXPECT_EQ(change.apply(), "Client enrolled. Reconnect the client to request admission.");
        // The client's file is written between these two commands: the token in it comes with the
        // ticket, and the commit follows once the file is in place.
        EXPECT_EQ(authority_.sent, (std::vector<std::string>{"prepareEnrollment", "commitEnrollment"}));
        EXPECT_NE(contents(file).find("scoped-client-token"), std::string::npos);
        EXPECT_NE(contents(file).find(serverID()), std::string::npos);
        // The file holds a token, so no group or other bit may be set. Mode 0600 masked this way
        // gives 0, while 0644 would leave 044 and fail.
        EXPECT_EQ(fs::status(file).permissions() & (fs::perms::group_all | fs::perms::others_all),
                  fs::perms::none);
    }
}

// The file does not exist when the change is prepared, so its mere appearance is the edit. The
// plan has to remember absence as well as content.
TEST_F(MCPManagerChanges, AClientFileEditedAfterThePreviewEndsStaleBeforeAnythingIsSent) {
    const MCPPreparedManagementChange change =
        preparation().prepare(enrollment(MCPClientConfigSource::codex));
    const fs::path file = home_ / ".codex/config.toml";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "model = \"edited meanwhile\"\n";
    // Both calls are tried because each checks for itself. An apply that relied on an earlier
    // validate would write over an edit made between the two.
    EXPECT_EQ(refusal([&] { change.validate(); }), Case::stale);
    EXPECT_EQ(refusal([&] { (void)change.apply(); }), Case::stale);
    EXPECT_TRUE(authority_.sent.empty());
    EXPECT_EQ(contents(file), "model = \"edited meanwhile\"\n");
}

// Scripts three ways an authority can fail to finish: each commit fails, only the first fails, and
// no ticket is given. What matters is how much of the file change is taken back in each case.
TEST_F(MCPManagerChanges, AnEnrolmentTheAuthorityDoesNotKeepIsUndoneAndDiscarded) {
    authority_.answer = [](const MCPHTTPAuthorityCommand& command, int) {
        MCPHTTPAuthorityReply reply;
        if (std::holds_alternative<MCPHTTPAuthorityCommand::PrepareEnrollment>(command.value)) {
            reply.enrollment = MCPHTTPEnrollmentTicket{uuid(77), "scoped-client-token", {}};
        }
        // Thrown for each commit, the repeated one too. The status question that follows falls
        // through to the empty reply, so nothing there says that the enrolment was kept.
        if (std::holds_alternative<MCPHTTPAuthorityCommand::CommitEnrollment>(command.value)) {
            throw MCPManagementError(Case::unavailable);
        }
        return reply;
    };
    const MCPPreparedManagementChange change =
        preparation().prepare(enrollment(MCPClientConfigSource::codex));
    EXPECT_EQ(refusal([&] { (void)change.apply(); }), Case::unavailable);
    // The order of the recovery: the failed commit is tried once more, then the status is asked,
    // and only when that shows no enrolment is the ticket discarded. The caller still sees the
    // unavailable error.
    EXPECT_EQ(authority_.sent,
              (std::vector<std::string>{"prepareEnrollment", "commitEnrollment", "commitEnrollment",
                                        "enrollmentStatus", "discardEnrollment"}));
    // The file did not exist before: it is gone again.
    EXPECT_FALSE(fs::exists(home_ / ".codex/config.toml"));

    // A second commit that names the principal is enough.
    authority_.sent.clear();
    authority_.answer = [](const MCPHTTPAuthorityCommand& command, int count) {
        MCPHTTPAuthorityReply reply;
        if (std::holds_alternative<MCPHTTPAuthorityCommand::PrepareEnrollment>(command.value)) {
            reply.enrollment = MCPHTTPEnrollmentTicket{uuid(78), "scoped-client-token", {}};
        }
        if (std::holds_alternative<MCPHTTPAuthorityCommand::CommitEnrollment>(command.value)) {
            // The list was cleared above, so the first commit of this scenario counts as 1 and
            // throws, and the repeat counts as 2 and gets a principal.
            if (count == 1) {
                throw MCPManagementError(Case::unavailable);
            }
            reply.principal = MCPHTTPPrincipal{};
        }
        return reply;
    };
    // Reaching a message at all shows that the first failure was not passed on. With a principal
    // in the reply, the text comes without the request to reconnect that an empty reply leads to.
    EXPECT_EQ(preparation().prepare(enrollment(MCPClientConfigSource::codex)).apply(), "Client enrolled.");
    // Without a ticket nothing is written and nothing discarded.
    authority_.sent.clear();
    // The enrolment just above left its file in place. It has to go, or the last check could not
    // tell a file that was never written from one that was.
    fs::remove(home_ / ".codex/config.toml");
    authority_.answer = [](const MCPHTTPAuthorityCommand&, int) { return MCPHTTPAuthorityReply{}; };
    EXPECT_EQ(refusal([&] { (void)preparation().prepare(enrollment(MCPClientConfigSource::codex)).apply(); }),
              Case::unavailable);
    // One command only: without a ticket there is nothing to write, commit or discard.
    EXPECT_EQ(authority_.sent, std::vector<std::string>{"prepareEnrollment"});
    EXPECT_FALSE(fs::exists(home_ / ".codex/config.toml"));
}

// Crosses the two switches with two kinds of request. Turning access off still lets a grant be
// withdrawn, while a locked app prepares nothing at all.
TEST_F(MCPManagerChanges, EveryKindButRevokeNeedsAccessAndNoneIsPreparedWhileLocked) {
    MCPManagementOperationRequest revoke(Kind::revoke, "");
    // A revoke is about a grant and not a server, so the field is unset rather than left holding a
    // string.
    revoke.serverID.reset();
    revoke.grantID = uuid(5);
    accessEnabled_ = false;
    EXPECT_EQ(refusal([&] { (void)preparation().prepare(enrollment(MCPClientConfigSource::codex)); }),
              Case::mcpAccessDisabled);
    const MCPPreparedManagementChange change = preparation().prepare(revoke);
    EXPECT_EQ(change.preview,
              "Revoke MCP grant " + uuid(5).uppercaseString() + ". New calls require admission.");
    EXPECT_EQ(change.apply(), "Grant revoked.");
    // The callback ran once with the id from the request; the fixture only collects it, so no
    // authority is involved.
    EXPECT_EQ(revoked_, std::vector<platform::Uuid>{uuid(5)});
    unlocked_ = false;
    EXPECT_EQ(refusal([&] { (void)preparation().prepare(revoke); }), Case::denied);
    // With access back on, the lock is the one thing left that can refuse the enrolment, which is
    // why denied is expected here and not mcpAccessDisabled.
    accessEnabled_ = true;
    EXPECT_EQ(refusal([&] { (void)preparation().prepare(enrollment(MCPClientConfigSource::codex)); }),
              Case::denied);
    // From here on both switches allow the change, so each refusal below comes from the request
    // itself.
    unlocked_ = true;
    // Unknown servers, stdio enrolments and missing grant ids are refused.
    MCPManagementOperationRequest unknown(Kind::enrollHTTP, "nothing-declared");
    unknown.client = MCPClientConfigSource::codex;
    EXPECT_EQ(refusal([&] { (void)preparation().prepare(unknown); }), Case::notFound);
    MCPManagementOperationRequest noGrant(Kind::revoke, "");
    EXPECT_EQ(refusal([&] { (void)preparation().prepare(noGrant); }), Case::invalidRequest);
    // VS Code has no enrolment writer: its HTTP entry is the user's to make.
    EXPECT_EQ(refusal([&] { (void)preparation().prepare(enrollment(MCPClientConfigSource::vscode)); }),
              Case::unsupported);
    // Names a server that exists but no client, so it is the request that is incomplete; an
    // unknown server gives notFound instead.
    MCPManagementOperationRequest noClient(Kind::enrollHTTP, serverID());
    EXPECT_EQ(refusal([&] { (void)preparation().prepare(noClient); }), Case::invalidRequest);
}

// Applying does two jobs here, the enrolment and then the recording. The second may fail without
// undoing the first, and the message has to tell the person about both.
TEST_F(MCPManagerChanges, AnEnrolmentOfAServerWithoutCatalogIncludesRecordingIt) {
    writeWorkspace(false);
    const MCPPreparedManagementChange change =
        preparation().prepare(enrollment(MCPClientConfigSource::codex));
    // The person confirms both jobs with one answer, so the preview has to name the recording
    // before anything runs.
    EXPECT_NE(change.preview.find("\n\nCatalog recording is included automatically after protection.\nRecord "
                                  "HTTP catalog for everything.\n"),
              std::string::npos)
        << change.preview;
    // Nobody listens on the upstream's port: the enrolment stands, the
    // setup is incomplete.
    const std::string message = change.apply();
    // Only the beginning is compared; the words after it tell what became of the recording and are
    // not pinned here.
    EXPECT_TRUE(message.starts_with("Client enrolled. Reconnect the client to request admission. Setup "
                                    "incomplete: catalog recording did not finish. "))
        << message;
}

// Walks one workspace file through a credential change, a repeated apply, a policy preview and
// several refused requests. The requests are reused and altered step by step, so the order of the
// blocks matters.
TEST_F(MCPManagerChanges, ABoundCredentialIsWrittenAsItsVaultReferenceAndTheTemplateShowsNoValue) {
    MCPManagementOperationRequest bind(Kind::credential, serverID());
    bind.bindingName = "X-Api-Key";
    bind.credentialID = "api-key:" + key_.uppercaseString();
    const MCPPreparedManagementChange change = preparation().prepare(bind);
    // The double blanks around the folder come from the stored path, which begins and ends with
    // one itself. Approve and Deny are empty before and after, so their lines show just the arrow.
    EXPECT_EQ(
        change.preview,
        "Credential everything\nWorkspace: " + root_.string() +
            "\nTarget before: http://127.0.0.1:9/mcp \nTarget after: http://127.0.0.1:9/mcp "
            "\nTransport: http\nAllow: echo, get-env → echo, get-env\nApprove:  → \nDeny:  → "
            "\nSelected credential: api-key: Upstream key ·  Team / API  · Default environment (api-key:" +
            key_.uppercaseString() +
            ")\nBinding: X-Api-Key\n\nWorkspace schema 3: older Quorvel versions cannot open this "
            "workspace.\n");
    // Taken after preparing, so the comparison below shows that validating leaves the file alone.
    const std::string before = contents(root_ / ".quorvel/workspace.json");
    change.validate();
    EXPECT_EQ(contents(root_ / ".quorvel/workspace.json"), before);
    EXPECT_EQ(change.apply(), "Workspace MCP declaration updated.");
    const MCPServerDefinition bound = MCPWorkspaceStore::definition(root_.string(), "everything");
    // The Authorization header the fixture declared is kept at index 0 and the new one is added
    // behind it; a bind that replaced the list would leave one.
    ASSERT_EQ(bound.upstream.credentialHeaders.size(), 2U);
    EXPECT_EQ(bound.upstream.credentialHeaders[1].reference,
              "quorvel://api-key/" + key_.uppercaseString() + "/key");
    // The request gave no format, so the value is sent raw and does not take over the bearer
    // format of the header next to it.
    EXPECT_EQ(bound.upstream.credentialHeaders[1].format, MCPUpstreamCredentialHeaderFormat::raw);

    // Planned against the file as it was: a second apply finds it changed.
    EXPECT_EQ(refusal([&] { (void)change.apply(); }), Case::stale);

    // A policy move shows the tool's decision on its own line.
    MCPManagementOperationRequest policy(Kind::policy, serverID());
    // The three lists are allow, approve and deny. The tool get-env moves from the first to the
    // third and gets a line; echo stays where it was, and no line for it comes before.
    policy.policy = MCPUpstreamToolPolicy{{"echo"}, {}, {"get-env"}};
    EXPECT_TRUE(
        preparation().prepare(policy).preview.starts_with("Policy everything\nget-env: Allow → Deny\n"));
    // A name already declared, or none, is refused; so is a credential that
    // names no option.
    MCPManagementOperationRequest again(Kind::declare, "");
    again.serverID.reset();
    again.workspaceID = MCPManagerSources::workspaceID(root_.string());
    // The same name in the same workspace would give the same server id, so a declaration may not
    // reuse it.
    again.name = "everything";
    EXPECT_EQ(refusal([&] { (void)preparation().prepare(again); }), Case::invalidRequest);
    // Still the right kind, but what follows the colon is no UUID and so matches no item.
    bind.credentialID = "api-key:not-a-uuid";
    EXPECT_EQ(refusal([&] { (void)preparation().prepare(bind); }), Case::invalidRequest);
    // A new stdio server ends its template with three empty lines' breaks.
    again.name = "local";
    // The request refused above gets a free name and a command, which makes it a valid stdio
    // declaration without a change to its workspace.
    again.command = "true";
    EXPECT_TRUE(preparation().prepare(again).preview.ends_with("\nBinding: Unchanged\n\n\n"));
}

// Arguments that look secret are shown hidden yet written as typed: the
// confirmation says so before anything lands in the project file.
TEST_F(MCPManagerChanges, ADeclaredLaunchWithSecretLookingArgumentsSaysTheyAreStoredInPlainText) {
    // Begins with a blank because the count goes in front of it, as the first case below does with
    // 2. Without the count it can also be used to look for the sentence whatever the number is.
    const std::string warning = " argument value(s) look secret and will be stored in plain text in "
                                ".quorvel/workspace.json.";
    // Hides the file-wide alias of the same name inside this test, so a refusal kind could not be
    // written as Case here.
    struct Case {
        std::vector<std::string> arguments;
        std::string afterLine; // the target line and what follows it up to "Transport"
    };
    // The first launch has two hidden values, the one after --api-key and the one after TOKEN=;
    // the option and the variable name stay readable. The second has none, so Transport follows
    // the target line directly, with no line saying 0.
    const std::vector<Case> cases{
        {{"srv.py", "--api-key", "sk-live-123456789abcdef", "TOKEN=abc123"},
         "Target after: python3 srv.py --api-key [REDACTED] TOKEN=[REDACTED]\n2" + warning + "\nTransport"},
        {{"srv.py", "--port", "8080"}, "Target after: python3 srv.py --port 8080\nTransport"},
    };
    for (const Case& c : cases) {
        MCPManagementOperationRequest declare(Kind::declare, "");
        declare.serverID.reset();
        declare.workspaceID = MCPManagerSources::workspaceID(root_.string());
        declare.name = "typed";
        declare.command = "python3";
        declare.arguments = c.arguments;
        const MCPPreparedManagementChange change = preparation().prepare(declare);
        // The leading line break makes the expected text start at the beginning of a line, so it
        // cannot match in the middle of another one.
        EXPECT_NE(change.preview.find("\n" + c.afterLine), std::string::npos) << change.preview;
        // The expected lines above cover only part of the preview; this looks through all of it
        // for the value itself.
        EXPECT_EQ(change.preview.find("sk-live"), std::string::npos) << change.preview;
    }
    // The same arguments kept by a policy change are not written anew.
    MCPManagementOperationRequest declare(Kind::declare, "");
    declare.serverID.reset();
    declare.workspaceID = MCPManagerSources::workspaceID(root_.string());
    declare.name = "typed";
    declare.command = "python3";
    // Uses the case with the hidden values again, this time to apply it and not just to look at
    // the preview.
    declare.arguments = cases[0].arguments;
    EXPECT_EQ(preparation().prepare(declare).apply(), "Workspace MCP declaration updated.");
    // The hiding is for display only. A launch written with the placeholder would start the server
    // with a useless argument, so the file has to hold the value as typed.
    EXPECT_NE(contents(root_ / ".quorvel/workspace.json").find("sk-live-123456789abcdef"), std::string::npos);
    MCPManagementOperationRequest policy(Kind::policy,
                                         MCPWorkspaceStore::serverID({root_.string(), "typed"}));
    policy.policy = MCPUpstreamToolPolicy{{"echo"}, {}, {}};
    // Looks for the sentence without its count, so a warning with any number would be found. The
    // policy change leaves the arguments as they are, and the person was told when they were
    // declared.
    EXPECT_EQ(preparation().prepare(policy).preview.find(warning), std::string::npos);
}

// A journal that takes every event, so that only the question decides.
struct AcceptingJournal final : MCPManagementAuditing {
    // Returning normally is all that is needed: no event is turned down, so a denied or failed
    // operation in the tests below cannot be the journal's doing.
    void record(const MCPManagementAuditEvent&) override {}
};

// The service as the app builds it, asked by the runtime's operation store:
// a change the person cancels, or one confirmed while the app locks,
// leaves every file as it was.
TEST_F(MCPManagerChanges, ACancelledConfirmationOrALockWhileAskingLeavesEveryFileAsItWas) {
    // The service does not see the fixture's accessEnabled_; this setting lives in a defaults
    // suite of its own. It is switched on for the test and off again in its last line.
    platform::UserDefaults access{std::string(MCPAccessSettings::suiteName)};
    ASSERT_FALSE(MCPAccessSettings::setEnabled(true, access));
    const fs::path codex = home_ / ".codex/config.toml";
    fs::create_directories(codex.parent_path());
    std::ofstream(codex) << "# the person's own settings\nmodel = \"o4\"\n";
    const std::string workspaceBefore = contents(root_ / ".quorvel/workspace.json");
    const std::string codexBefore = contents(codex);

    // The confirmation callback refers to this variable and not to a copy, so each scenario can
    // put a new answer in. It has to be set before asking, since calling an empty std::function
    // throws.
    std::function<bool()> answer;
    std::vector<std::string> asked;
    platform::XPCRuntime xpc;
    // Declared after everything its callbacks refer to, so it is destroyed before the runtime, the
    // answer and the list of previews.
    MCPManagerService service({.runtime = xpc,
                               .executable = home_ / "prefix/bin/quorvel-app",
                               .opener = {home_ / "pages", "/bin/true"},
                               .workspaceDefaults = &defaults_,
                               .vault = &store_,
                               .confirm = [&](const MCPManagementOperationView& view) {
                                   asked.push_back(view.preview);
                                   return answer();
                               }});
    // These are the functions the operation store is given to prepare and confirm with. Calling
    // them by hand takes the same way a portal's request would, without a connection in between.
    auto supplied = service.dependencies();
    MCPManagementOperationStore operations([] { return platform::systemClock().now(); },
                                           std::make_shared<AcceptingJournal>());
    // Runs one operation from start to end. Preparing gives an id and a preview, confirming by
    // that id reaches the service's confirm callback, and only a yes there lets the change be
    // applied. The state returned is the final one.
    const auto ask = [&] {
        const auto view = operations.prepare(
            "portal", Kind::enrollHTTP, supplied.prepareOperation(enrollment(MCPClientConfigSource::codex)),
            std::nullopt);
        return operations.confirm(view.id, "portal", supplied.confirmOperation, [] { return true; });
    };
    using State = MCPManagementOperationView::State;

    answer = [] { return false; };
    EXPECT_EQ(ask().state, State::denied);
    // Locks the app inside the callback, after the question was put and before the yes is
    // returned. The lock has to be looked at again after the answer, because the check made while
    // preparing has already passed.
    answer = [&] {
        service.setUnlocked(false);
        return true;
    };
    EXPECT_EQ(ask().state, State::denied);
    // Both scenarios got as far as the question, so neither was denied for an earlier reason; it
    // also guards the index used next.
    ASSERT_EQ(asked.size(), 2U);
    EXPECT_TRUE(asked[0].starts_with("Enroll Codex for everything\nFile: " + codex.string())) << asked[0];
    // Locked, nobody is asked and nothing is prepared.
    EXPECT_EQ(refusal([&] { (void)supplied.prepareOperation(enrollment(MCPClientConfigSource::codex)); }),
              Case::denied);
    EXPECT_EQ(asked.size(), 2U);
    EXPECT_EQ(contents(codex), codexBefore);
    EXPECT_EQ(contents(root_ / ".quorvel/workspace.json"), workspaceBefore);

    // Confirmed and unlocked, the enrolment runs and, with no bridge to take
    // it, ends before the file is touched; the portal that asked is told.
    service.setUnlocked(true);
    answer = [] { return true; };
    const MCPManagementOperationView failed = ask();
    // The state is failed and not denied: the person agreed, and it was the work afterwards that
    // could not be done.
    EXPECT_EQ(failed.state, State::failed);
    EXPECT_EQ(failed.message, "Quorvel management is unavailable.");
    EXPECT_EQ(contents(codex), codexBefore);
    ASSERT_FALSE(MCPAccessSettings::setEnabled(false, access));
}

// The Access Center's Declare in Workspace, Protect and Remove Protection
// reach the files only through the app's manager: each change is asked in
// its confirmation window while both files are still byte for byte as they
// were, a declined one writes nothing, and the next change, right after
// one that applied, is asked anew.
TEST_F(MCPManagerChanges, EachAccessCenterChangeIsAskedBeforeAByteIsWritten) {
    // Takes one client entry through its whole life: declared, protected, and unprotected again.
    // Each step is first declined and then accepted, and each begins with the files the step
    // before it left.
    platform::UserDefaults access{std::string(MCPAccessSettings::suiteName)};
    ASSERT_FALSE(MCPAccessSettings::setEnabled(true, access));
    const fs::path client = root_ / ".cursor/mcp.json";
    fs::create_directories(client.parent_path());
    std::ofstream(client) << R"({"mcpServers": {"docs": {"command": "node", "args": ["server.js"]}}})";
    const fs::path workspace = root_ / ".quorvel/workspace.json";
    // The tool a protected entry starts, beside the app as installed.
    const fs::path tool = home_ / "prefix/bin/quorvel";
    // The tool has to be there and be executable, beside the path given as the app's executable.
    // Its content does not matter, because the entry is only written and never started here.
    fs::create_directories(tool.parent_path());
    std::ofstream(tool) << "#!/bin/sh\n";
    fs::permissions(tool, fs::perms::owner_all);

    // Holds what was true at the moment of the question. Comparing the files after the call could
    // not tell whether a write came before the window or after it.
    struct Asked {
        std::string preview;
        bool filesAsBefore = false;
    };
    std::vector<Asked> asked;
    // Taken anew for each sheet, as the workspace file first and the client file second. Both
    // comparisons use this order.
    std::pair<std::string, std::string> before;
    bool answer = false;
    platform::XPCRuntime xpc;
    MCPManagerService service(
        {.runtime = xpc,
         .executable = home_ / "prefix/bin/quorvel-app",
         .opener = {home_ / "pages", "/bin/true"},
         .workspaceDefaults = &defaults_,
         .vault = &store_,
         .confirm = [&](const MCPManagementOperationView& view) {
             // Reads both files from inside the callback, the one point between preparing and
             // writing where the test has control.
             asked.push_back({view.preview, std::pair(contents(workspace), contents(client)) == before});
             return answer;
         }});
    service.setUnlocked(true);
    auto supplied = service.dependencies();
    MCPManagementOperationStore operations([] { return platform::systemClock().now(); },
                                           std::make_shared<AcceptingJournal>());
    using State = MCPManagementOperationView::State;
    // Scans again on each call, so the id belongs to the entry as the files have it now, after the
    // earlier steps declared and wrapped it.
    const auto cursorEntry = [&] {
        const auto roots = sources_.workspaceRoots();
        for (const auto& finding : sources_.scanClientConfigs(sources_.declaredDefinitions(roots), roots)) {
            if (finding.source == MCPClientConfigSource::cursor && finding.serverName == "docs") {
                return finding.id();
            }
        }
        // A lambda that returns a string cannot use ASSERT, which returns without a value. The
        // failure is recorded and an empty id goes back, so the test is marked failed whatever
        // follows.
        ADD_FAILURE() << "no Cursor entry";
        return std::string();
    };
    MCPManagementOperationRequest declare;
    declare.kind = Kind::declare;
    declare.workspaceID = MCPManagerSources::workspaceID(root_.string());
    declare.findingID = cursorEntry();
    // Can be worked out before the server is declared, because it depends only on the root and the
    // name.
    const std::string docs = MCPWorkspaceStore::serverID({root_.string(), "docs"});
    const auto onTheEntry = [&](Kind kind) {
        MCPManagementOperationRequest request(kind, docs);
        request.findingID = cursorEntry();
        return request;
    };
    // The order is part of the test: protecting needs the declared server, and removing protection
    // needs the wrapped entry. The last two requests are therefore built when they are used, not
    // when the table is.
    const struct {
        std::string sheet;
        std::function<MCPManagementOperationRequest()> request;
        std::string previewStart;
    } sheets[] = {
        {"Declare in Workspace", [&] { return declare; }, "Declare docs\n"},
        {"Protect", [&] { return onTheEntry(Kind::wrap); }, "Protect Cursor / docs\n"},
        {"Remove Protection", [&] { return onTheEntry(Kind::unwrap); },
         "Remove protection for Cursor / docs\n"},
    };
    for (const auto& sheet : sheets) {
        SCOPED_TRACE(sheet.sheet);
        before = {contents(workspace), contents(client)};
        // Declined in the window: asked with the files untouched, and
        // nothing written after.
        asked.clear();
        // The callback refers to this variable, so the same service says no in this half of the
        // round and yes in the other.
        answer = false;
        EXPECT_EQ(service.applyFromApp(sheet.request()).state, State::denied);
        ASSERT_EQ(asked.size(), 1U);
        EXPECT_TRUE(asked[0].preview.starts_with(sheet.previewStart)) << asked[0].preview;
        EXPECT_TRUE(asked[0].filesAsBefore);
        EXPECT_EQ(std::pair(contents(workspace), contents(client)), before);
        // Applied in the window, the change is asked again first, and only
        // then written.
        answer = true;
        // The same change, now in two separate calls, so that the files can also be looked at
        // between preparing and confirming. The one-call way above leaves no such gap.
        const auto view = operations.prepare("app", sheet.request().kind,
                                             supplied.prepareOperation(sheet.request()), std::nullopt);
        EXPECT_EQ(std::pair(contents(workspace), contents(client)), before) << "written while prepared";
        const auto ended = operations.confirm(view.id, "app", supplied.confirmOperation, [] { return true; });
        EXPECT_EQ(ended.state, State::succeeded) << ended.message.value_or("");
        // One question from the declined attempt and one from this. A service that remembered the
        // earlier answer, or took the preparation for consent, would still be at one.
        ASSERT_EQ(asked.size(), 2U);
        EXPECT_TRUE(asked[1].filesAsBefore);
        // Compares the pair, so it is enough that one of the two files changed; a step need not
        // touch both.
        EXPECT_NE(std::pair(contents(workspace), contents(client)), before);
    }
    // Read after the last sheet, which removed the protection. The entry's command is therefore
    // back to what it was at the start, not the tool that the step before had put there.
    const std::string protectedClient = contents(client);
    EXPECT_EQ(json::parse(protectedClient).at("mcpServers").at("docs").at("command"), "node")
        << protectedClient;
    ASSERT_FALSE(MCPAccessSettings::setEnabled(false, access));
}

// The Access Center's Declare in Workspace of a Claude project entry whose
// arguments hold an inline token: declared as the sheet shows it, as the
// portal's form would, with the confirmation saying the value stays plain
// text. Declared from the entry itself, MCP Manager refuses it in words
// that name the cause and the next step.
TEST_F(MCPManagerChanges, AnEntryWithAnInlineTokenIsDeclaredFromTheAccessCenterAsTyped) {
    platform::UserDefaults access{std::string(MCPAccessSettings::suiteName)};
    ASSERT_FALSE(MCPAccessSettings::setEnabled(true, access));
    // Each launch has exactly one value that looks secret, the one after --token, which is where
    // the count of 1 in the warning below comes from. Two different launchers show that it does
    // not depend on the command.
    const json::Json servers = {
        {"web", {{"command", "python3"}, {"args", {"web.py", "--token", "sk-live-4f9a2c7e1b8d3a6f"}}}},
        {"docs",
         {{"command", "npx"}, {"args", {"-y", "@acme/docs-mcp", "--token", "sk-live-7c1e9b3d5a2f8e4c"}}}}};
    // Claude's file keeps a project's servers under the project's path, so the key has to be root_
    // exactly as the workspace is pinned, or the entry would belong to another folder.
    std::ofstream(home_ / ".claude.json")
        << json::dump(json::Json{{"projects", {{root_.string(), {{"mcpServers", servers}}}}}});
    const fs::path workspace = root_ / ".quorvel/workspace.json";

    std::vector<std::string> asked;
    platform::XPCRuntime xpc;
    MCPManagerService service({.runtime = xpc,
                               .executable = home_ / "prefix/bin/quorvel-app",
                               .opener = {home_ / "pages", "/bin/true"},
                               .workspaceDefaults = &defaults_,
                               .vault = &store_,
                               .confirm = [&](const MCPManagementOperationView& view) {
                                   asked.push_back(view.preview);
                                   return true;
                               }});
    service.setUnlocked(true);
    auto supplied = service.dependencies();
    MCPManagementOperationStore operations([] { return platform::systemClock().now(); },
                                           std::make_shared<AcceptingJournal>());
    // Gives back the whole finding and not just its id, because the sheet needs the entry's
    // command and arguments too. It scans afresh each time, so the second round sees the workspace
    // with the first server in it.
    const auto claudeEntry = [&](const std::string& name) {
        const auto roots = sources_.workspaceRoots();
        for (const auto& finding : sources_.scanClientConfigs(sources_.declaredDefinitions(roots), roots)) {
            if (finding.source == MCPClientConfigSource::claude && finding.serverName == name) {
                return finding;
            }
        }
        ADD_FAILURE() << "no Claude entry " << name;
        return MCPClientServerFinding{};
    };

    // From the entry itself: refused, and the refusal says why.
    MCPManagementOperationRequest fromEntry;
    fromEntry.kind = Kind::declare;
    fromEntry.workspaceID = MCPManagerSources::workspaceID(root_.string());
    fromEntry.findingID = claudeEntry("web").id();
    // Written out instead of using the refusal helper, because the wording is checked as well as
    // the kind and the helper keeps only the kind.
    try {
        (void)service.applyFromApp(fromEntry);
        ADD_FAILURE() << "declared from an entry with an inline token";
    } catch (const MCPManagementError& error) {
        EXPECT_EQ(error.kind(), Case::invalidRequest);
        EXPECT_EQ(error.description(), "The launch arguments contain sensitive values. Use manual setup with "
                                       "credential references instead.");
    }
    // The refusal came while preparing, so the person was never shown a window for a change that
    // could not be made.
    EXPECT_TRUE(asked.empty());

    for (const std::string name : {"web", "docs"}) {
        SCOPED_TRACE(name);
        asked.clear();
        const MCPClientServerFinding entry = claudeEntry(name);
        ASSERT_TRUE(entry.wrapCommand);
        std::string arguments;
        // The sheet's field has one argument per line, so web.py, --token and its value become
        // three lines, each ended by a line break. An argument with blanks in it stays whole this
        // way.
        for (const auto& argument : entry.wrapArguments) {
            arguments += argument + "\n";
        }
        // The sheet as it opens: the entry's own workspace chosen, its
        // launch in the fields.
        const PendingMCPWorkspaceDeclare pending{
            entry, {{root_, "project", true}}, PendingMCPWorkspaceDeclare::Mode::declareOnly, 1};
        const auto requests =
            mcpDeclareRequests(pending, {root_.string()}, *entry.wrapCommand, arguments, home_.string());
        // One workspace is chosen, so there is one request. The check is fatal because the lines
        // below use the first element.
        ASSERT_EQ(requests.size(), 1U);
        // As the app applies it, with a journal that records its intent.
        const auto view =
            operations.prepare("app", requests[0].kind, supplied.prepareOperation(requests[0]), std::nullopt);
        const auto ended = operations.confirm(view.id, "app", supplied.confirmOperation, [] { return true; });
        EXPECT_EQ(ended.state, MCPManagementOperationView::State::succeeded) << ended.message.value_or("");
        ASSERT_EQ(asked.size(), 1U);
        EXPECT_TRUE(asked[0].starts_with("Declare " + name + "\n")) << asked[0];
        // With the line break in front, the count is matched whole: 1 is accepted, but 11 or 21
        // would not be.
        EXPECT_NE(asked[0].find("\n1 argument value(s) look secret and will be stored in plain text in "
                                ".quorvel/workspace.json.\n"),
                  std::string::npos)
            << asked[0];
        // Kept in a named variable because the iterators below point into it; parsing once for
        // each end of the range would compare iterators of different objects.
        const json::Json written = json::parse(contents(workspace));
        const auto declared =
            std::find_if(written.at("mcpUpstreams").begin(), written.at("mcpUpstreams").end(),
                         [&](const json::Json& upstream) { return upstream.at("name") == name; });
        ASSERT_NE(declared, written.at("mcpUpstreams").end()) << contents(workspace);
        EXPECT_EQ(declared->at("command"), *entry.wrapCommand);
        // The arguments went through the field's text and back, so this shows that the splitting
        // loses nothing and that the hidden value is written in full.
        EXPECT_EQ(declared->at("args"), json::Json(entry.wrapArguments));
    }
    ASSERT_FALSE(MCPAccessSettings::setEnabled(false, access));
}

} // namespace
} // namespace quorvel
