#include "Quorvel/MCPManager/MCPManagementChangePreparation.hpp"
#include "Quorvel/MCPManager/MCPManagerSources.hpp"
#include "Quorvel/MCPManager/MCPProtectionChange.hpp"

#include "KeysteadBridge/MCP/Common/MCPClientFiles.hpp"
#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPWorkspaceStore.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::MCPManagerProtectionTests_tests {

namespace fs = std::filesystem;
namespace json = platform::json;
using Case = MCPManagementError::Case;
using Kind = MCPManagementOperationKind;

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

std::optional<Case> refusal(const std::function<void()>& call) {
    try {
        call();
    } catch (const MCPManagementError& error) {
        return error.kind();
    }
    return std::nullopt;
}

// A project declaring a stdio server whose catalog is recorded, and its
// Cursor project file starting that server directly.
class MCPManagerProtection : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(home_ / "protected/.quorvel");
        root_ = fs::canonical(home_ / "protected");
        writeDeclaration({"server.js"});
        defaults_.set(MCPManagerSources::pinnedRootsKey, json::dump(json::Json::array({root_.string()})));
        write(tool_, "#!/bin/sh\n");
        fs::permissions(tool_, fs::perms::owner_all);
        clientFile_ = root_ / ".cursor/mcp.json";
        original_ = clientJSONText(json::parse(
            R"({"mcpServers": {"docs": {"args": ["server.js"], "command": "node", "env": {"LOG": "1"}}}})"));
        write(clientFile_, original_);
    }

    void TearDown() override { fs::remove_all(home_ / "protected"); }

    void writeDeclaration(const std::vector<std::string>& arguments, std::string command = "node",
                          const json::Json& env = nullptr) {
        json::Json upstream = {{"name", "docs"},
                               {"transport", "stdio"},
                               {"command", command},
                               {"args", arguments},
                               {"catalog", {{{"name", "echo"}, {"description", "Echoes"}}}}};
        if (!env.is_null()) {
            upstream["env"] = env;
        }
        write(root_ / ".quorvel/workspace.json",
              json::dump(json::Json{{"schemaVersion", 1},
                                    {"workspace", {{"name", "Protected"}, {"quorvelFolder", "Team"}}},
                                    {"mcpUpstreams", {upstream}}},
                         json::Style::pretty));
    }

    MCPManagementChangePreparation preparation() {
        return MCPManagementChangePreparation({.sources = &sources_,
                                               .accessEnabled = [] { return true; },
                                               .unlocked = [] { return true; },
                                               .commandLineTool = tool_,
                                               .now = [] { return platform::Date{}; },
                                               .searchPath = "/usr/bin:/bin"});
    }

    std::string serverID() const { return MCPWorkspaceStore::serverID({root_.string(), "docs"}); }

    // The id of the Cursor project entry as the scan names it now.
    std::string findingID() const {
        const auto roots = sources_.workspaceRoots();
        for (const auto& finding : sources_.scanClientConfigs(sources_.declaredDefinitions(roots), roots)) {
            if (finding.source == MCPClientConfigSource::cursor && finding.serverName == "docs" &&
                finding.configScope == MCPClientConfigScope::project) {
                return finding.id();
            }
        }
        ADD_FAILURE() << "no Cursor entry";
        return {};
    }

    MCPManagementOperationRequest request(Kind kind) const {
        MCPManagementOperationRequest request(kind, serverID());
        request.findingID = findingID();
        return request;
    }

    fs::path home_ = platform::paths::homeDirectory();
    fs::path root_;
    fs::path tool_ = home_ / "protected/bin/quorvel";
    fs::path clientFile_;
    std::string original_;
    platform::UserDefaults defaults_{"app.quorvel.tests", home_ / "protected/defaults"};
    MCPManagerSources sources_{
        {.defaults = &defaults_, .home = home_, .isCommandLineTool = [this](std::string_view command) {
             return fs::path(command) == tool_;
         }}};
};

TEST_F(MCPManagerProtection, ProtectingRoutesTheEntryThroughTheProxyAndRemovingItRestoresTheFile) {
    const MCPPreparedManagementChange protect = preparation().prepare(request(Kind::wrap));
    EXPECT_TRUE(protect.preview.starts_with("Protect Cursor / docs\nFile: ")) << protect.preview;
    EXPECT_NE(
        protect.preview.find("\nReopen the client after applying this change.\nThis configures routing, "
                             "not Cursor's source switch."),
        std::string::npos);
    EXPECT_NE(protect.preview.find("\nBefore:\n"), std::string::npos);
    EXPECT_EQ(contents(clientFile_), original_) << "nothing is written while preparing";
    protect.validate();
    EXPECT_EQ(protect.apply(), "Client protection applied.");
    const json::Json wrapped = json::parse(contents(clientFile_)).at("mcpServers").at("docs");
    EXPECT_EQ(wrapped.at("command"), tool_.string());
    EXPECT_EQ(wrapped.at("args"), json::Json::array({"mcp", "proxy"}));
    EXPECT_EQ(wrapped.at("env").at("QUORVEL_MCP_UPSTREAM"), "docs");
    // The value the entry passed its server stays beside the proxy's keys,
    // masked in the review, and goes back with the removal.
    EXPECT_EQ(wrapped.at("env").at("LOG"), "1") << contents(clientFile_);
    EXPECT_NE(protect.preview.find("After:\n"), std::string::npos);
    EXPECT_NE(
        protect.preview.substr(protect.preview.find("After:\n")).find("\"LOG\" : \"\u2022\u2022\u2022\""),
        std::string::npos)
        << protect.preview;

    const MCPPreparedManagementChange unprotect = preparation().prepare(request(Kind::unwrap));
    EXPECT_TRUE(unprotect.preview.starts_with("Remove protection for Cursor / docs\nFile: "))
        << unprotect.preview;
    EXPECT_NE(unprotect.preview.find("docs starts directly after this."), std::string::npos);
    unprotect.validate();
    EXPECT_EQ(unprotect.apply(), "Client protection removed.");
    EXPECT_EQ(
        json::parse(contents(clientFile_)),
        json::parse(
            R"({"mcpServers": {"docs": {"args": ["server.js"], "command": "node", "env": {"LOG": "1"}}}})"));
}

// The declaration may change while the person reviews a removal: a new
// value of a declared variable is applied, a changed launch is refused in
// the words of the removal, and neither touches the file when refused.
TEST_F(MCPManagerProtection, RemovingProtectionAppliesOverAValueOnlyChangeOfTheDeclaration) {
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        json::Json env;
        bool applies;
    };
    const std::vector<Row> rows = {
        {"a new value", {"server.js"}, {{"LOG", "2"}}, true},
        {"new arguments", {"server.js", "--verbose"}, {{"LOG", "1"}}, false},
        {"one more variable", {"server.js"}, {{"LOG", "1"}, {"MORE", "1"}}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeDeclaration({"server.js"}, "node", {{"LOG", "1"}});
        write(clientFile_, original_);
        const MCPPreparedManagementChange protect = preparation().prepare(request(Kind::wrap));
        protect.validate();
        ASSERT_EQ(protect.apply(), "Client protection applied.");
        const MCPPreparedManagementChange unprotect = preparation().prepare(request(Kind::unwrap));
        writeDeclaration(row.arguments, "node", row.env);
        const std::string protectedFile = contents(clientFile_);
        if (row.applies) {
            unprotect.validate();
            EXPECT_EQ(unprotect.apply(), "Client protection removed.");
            EXPECT_EQ(json::parse(contents(clientFile_)).at("mcpServers").at("docs").at("command"), "node");
            continue;
        }
        try {
            unprotect.validate();
            (void)unprotect.apply();
            ADD_FAILURE() << "applied over a changed launch";
        } catch (const MCPManagementError& failure) {
            EXPECT_EQ(failure.kind(), Case::stale);
            EXPECT_EQ(failure.description(),
                      "The workspace declaration changed while you were reviewing this restore. Scan again.");
        }
        EXPECT_EQ(contents(clientFile_), protectedFile);
    }
}

// Protecting an entry whose declaration the workspace file holds but the
// checks refuse says which file, what is wrong and what to write instead;
// nothing is written.
TEST_F(MCPManagerProtection, ProtectingAServerOfAWorkspaceFileThatCannotBeUsedSaysWhy) {
    writeDeclaration({"server.js"}, "node", {{"API_KEY", "value-one"}});
    const auto asked = request(Kind::wrap);
    try {
        (void)preparation().prepare(asked);
        ADD_FAILURE() << "prepared over a workspace file that cannot be used";
    } catch (const MCPManagementError& failure) {
        EXPECT_EQ(failure.kind(), Case::invalidRequest);
        EXPECT_EQ(failure.description(),
                  "The workspace file " + (root_ / ".quorvel/workspace.json").string() +
                      " cannot be used. \"API_KEY\" under \"env\" is named like a secret, so its value may "
                      "not be written in the file: keep the value in Quorvel and write its vault reference "
                      "instead, as quorvel://api-key/<item>. Then try again.");
    }
    EXPECT_EQ(contents(clientFile_), original_);

    // A file whose outline lacks its members says which, as the command
    // line's wrap does.
    write(
        root_ / ".quorvel/workspace.json",
        json::dump(
            json::Json{
                {"mcpUpstreams",
                 {{{"name", "docs"}, {"transport", "stdio"}, {"command", "node"}, {"args", {"server.js"}}}}}},
            json::Style::pretty));
    try {
        (void)preparation().prepare(asked);
        ADD_FAILURE() << "prepared over a workspace file without its outline";
    } catch (const MCPManagementError& failure) {
        EXPECT_EQ(
            failure.description(),
            "The workspace file " + (root_ / ".quorvel/workspace.json").string() +
                " cannot be used. It has no \"schemaVersion\" (a number, as 3) and no \"workspace\" (an "
                "object with \"name\" and \"quorvelFolder\"). Add it. Then try again.");
    }
    EXPECT_EQ(contents(clientFile_), original_);
}

// A server whose client passes it environment values records no catalog
// by itself: with its tools named under Tool policy, protecting it leaves
// nothing of the setup undone, and without them the result says what is.
TEST_F(MCPManagerProtection, ProtectingAServerWhoseToolsAreNamedLeavesNoSetupIncomplete) {
    for (const bool named : {true, false}) {
        SCOPED_TRACE(named ? "tools named" : "no tools named");
        json::Json upstream = {
            {"name", "docs"}, {"transport", "stdio"}, {"command", "node"}, {"args", {"server.js"}}};
        if (named) {
            upstream["tools"] = {{"allow", {"echo"}}};
        }
        write(root_ / ".quorvel/workspace.json",
              json::dump(json::Json{{"schemaVersion", 1},
                                    {"workspace", {{"name", "Protected"}, {"quorvelFolder", "Team"}}},
                                    {"mcpUpstreams", {upstream}}},
                         json::Style::pretty));
        write(clientFile_, original_);
        const MCPPreparedManagementChange protect = preparation().prepare(request(Kind::wrap));
        const bool warned =
            protect.preview.find("Automatic catalog recording is unavailable.") != std::string::npos;
        EXPECT_EQ(warned, !named) << protect.preview;
        protect.validate();
        const std::string said = protect.apply();
        if (named) {
            EXPECT_EQ(said, "Client protection applied.");
        } else {
            EXPECT_TRUE(said.starts_with("Client protection applied. Setup incomplete: This server requires "
                                         "environment setup."))
                << said;
        }
    }
}

// The filesystem server is limited to the workspace it is protected for,
// in the declaration and the protection together.
TEST_F(MCPManagerProtection, AFilesystemServerIsLimitedToItsWorkspaceInTheSameStep) {
    const std::vector<std::string> elsewhere{"-y", "@modelcontextprotocol/server-filesystem",
                                             "/srv/elsewhere"};
    writeDeclaration(elsewhere, "npx");
    original_ = clientJSONText(json::parse(
        R"({"mcpServers": {"docs": {"args": ["-y", "@modelcontextprotocol/server-filesystem", "/srv/elsewhere"],
            "command": "npx"}}})"));
    write(clientFile_, original_);
    const MCPPreparedManagementChange protect = preparation().prepare(request(Kind::wrap));
    EXPECT_TRUE(protect.preview.starts_with(
        "Filesystem access root: " + root_.string() +
        " (selected workspace)\nUpdate the existing workspace declaration as part of Protect.\nPrevious "
        "arguments: -y @modelcontextprotocol/server-filesystem /srv/elsewhere\nNew arguments: -y "
        "@modelcontextprotocol/server-filesystem " +
        root_.string() + "\n"))
        << protect.preview;
    EXPECT_NE(protect.preview.find("\n\nProtect Cursor / docs\n"), std::string::npos);
    protect.validate();
    EXPECT_EQ(protect.apply(),
              "Client protection applied. Filesystem access now covers the selected workspace.");
    const auto declared = MCPWorkspaceStore::loadDefinitions(root_);
    ASSERT_EQ(declared.size(), 1U);
    EXPECT_EQ(declared[0].upstream.args.back(), root_.string());
    EXPECT_EQ(json::parse(contents(clientFile_)).at("mcpServers").at("docs").at("command"), tool_.string());
}

// Recording a stdio catalog starts the declared command: the text names
// it, secrets in its arguments redacted.
TEST_F(MCPManagerProtection, AStdioCatalogRecordingNamesTheLaunchItStarts) {
    writeDeclaration({"server.js", "--api-key", "sk-live-secret"});
    write(clientFile_, R"({"mcpServers": {}})");
    const MCPPreparedManagementChange change =
        preparation().prepare(MCPManagementOperationRequest(Kind::catalog, serverID()));
    EXPECT_TRUE(change.preview.starts_with("Record catalog for docs. A short-lived server will start"))
        << change.preview;
    EXPECT_TRUE(change.preview.ends_with("\nLaunch: node server.js --api-key [REDACTED]")) << change.preview;
}

TEST_F(MCPManagerProtection, AnEditOfTheProjectFileAfterThePreviewLeavesTheClientFileAlone) {
    const MCPPreparedManagementChange protect = preparation().prepare(request(Kind::wrap));
    writeDeclaration({"server.js", "--verbose"});
    EXPECT_EQ(refusal([&] { protect.validate(); }), Case::stale);
    EXPECT_EQ(refusal([&] { (void)protect.apply(); }), Case::stale);
    EXPECT_EQ(contents(clientFile_), original_);

    MCPManagementOperationRequest unknown = request(Kind::wrap);
    unknown.findingID = "nothing";
    EXPECT_EQ(refusal([&] { (void)preparation().prepare(unknown); }), Case::notFound);
    MCPManagementOperationRequest codex(Kind::wrap, serverID());
    codex.client = MCPClientConfigSource::codex;
    EXPECT_EQ(refusal([&] { (void)preparation().prepare(codex); }), Case::unsupported);
    codex.client.reset();
    EXPECT_EQ(refusal([&] { (void)preparation().prepare(codex); }), Case::invalidRequest);
}

// A client file changed after the preview is not written, and the person
// is told so in the wrap's own words rather than that management is
// unavailable.
TEST_F(MCPManagerProtection, AClientFileChangedAfterThePreviewIsNotWrittenAndSaysSo) {
    const MCPPreparedManagementChange protect = preparation().prepare(request(Kind::wrap));
    const std::string edited = original_ + "\n";
    write(clientFile_, edited);
    try {
        (void)protect.apply();
        ADD_FAILURE() << "applied over a changed client file";
    } catch (const MCPManagementError& failure) {
        EXPECT_EQ(failure.kind(), Case::stale);
        EXPECT_EQ(failure.description(), "The client file changed since this wrap was planned. Scan again.");
    }
    EXPECT_EQ(contents(clientFile_), edited);
}

// Declaring from a client entry takes its launch and nothing of its
// environment, and holds only while the client's file stays as it was read.
TEST_F(MCPManagerProtection, AClientEntryIsDeclaredWithItsLaunchAndWithoutItsEnvironment) {
    original_ = clientJSONText(json::parse(R"({"mcpServers": {
        "docs": {"args": ["server.js"], "command": "node"},
        "notes": {"args": ["notes.js"], "command": "node", "env": {"NOTES_TOKEN": "secret-value"}}}})"));
    write(clientFile_, original_);
    MCPManagementOperationRequest declare;
    declare.kind = Kind::declare;
    declare.workspaceID = MCPManagerSources::workspaceID(root_.string());
    declare.findingID = "~/protected:cursor:notes:~/protected/.cursor/mcp.json";
    const MCPPreparedManagementChange change = preparation().prepare(declare);
    EXPECT_TRUE(change.preview.starts_with("Declare notes\nWorkspace: " + root_.string() +
                                           "\nTarget before: No declaration \nTarget after: node notes.js\n"))
        << change.preview;
    EXPECT_TRUE(change.preview.ends_with(
        "\nSelected credential: Unchanged\nBinding: Unchanged\n\n\nDiscovered in Cursor: "
        "~/protected/.cursor/mcp.json\nThis adds a workspace declaration only. No server starts and no "
        "client "
        "config changes.\n1 client environment value(s) will not be copied. Associate credential references "
        "and "
        "review tool policy before protecting the client."))
        << change.preview;
    EXPECT_EQ(change.preview.find("secret-value"), std::string::npos);

    write(clientFile_, original_ + "\n");
    EXPECT_EQ(refusal([&] { change.validate(); }), Case::stale);
    write(clientFile_, original_);
    change.validate();
    EXPECT_EQ(change.apply(), "Workspace MCP declaration updated.");
    const auto declared = MCPWorkspaceStore::loadDefinitions(root_);
    ASSERT_EQ(declared.size(), 2U);
    EXPECT_EQ(declared[1].upstream.command, "node");
    EXPECT_EQ(declared[1].upstream.args, std::vector<std::string>{"notes.js"});
    EXPECT_TRUE(declared[1].upstream.env.empty());
    EXPECT_EQ(contents(clientFile_), original_);

    declare.findingID = "~/protected:cursor:gone:~/protected/.cursor/mcp.json";
    EXPECT_EQ(refusal([&] { (void)preparation().prepare(declare); }), Case::invalidRequest);
}

// A proxy entry whose server this workspace does not declare copies
// another workspace's declaration: its launch and tool policy, none of its
// credentials.
TEST_F(MCPManagerProtection, AnotherWorkspacesDeclarationIsCopiedWithoutItsCredentials) {
    fs::create_directories(home_ / "protected/other/.quorvel");
    const fs::path other = fs::canonical(home_ / "protected/other");
    const json::Json tools = {
        {"name", "tools"},
        {"transport", "stdio"},
        {"command", "node"},
        {"args", {"tools.js"}},
        {"env", {{"TOOLS_TOKEN", "quorvel://api-key/" + std::string(36, '0') + "/key"}}},
        {"tools", {{"allow", {"search"}}, {"approve", json::Json::array()}, {"deny", {"drop"}}}}};
    write(other / ".quorvel/workspace.json",
          json::dump(json::Json{{"schemaVersion", 1},
                                {"workspace", {{"name", "Other"}, {"quorvelFolder", "Team"}}},
                                {"mcpUpstreams", {tools}}},
                     json::Style::pretty));
    defaults_.set(MCPManagerSources::pinnedRootsKey,
                  json::dump(json::Json::array({root_.string(), other.string()})));
    original_ =
        clientJSONText(json::parse(R"({"mcpServers": {"tools": {"args": ["mcp", "proxy"], "command": ")" +
                                   tool_.string() + R"(", "env": {"QUORVEL_MCP_UPSTREAM": "tools"}}}})"));
    write(clientFile_, original_);

    MCPManagementOperationRequest copy;
    copy.kind = Kind::declare;
    copy.workspaceID = MCPManagerSources::workspaceID(root_.string());
    copy.findingID = "~/protected:cursor:tools:~/protected/.cursor/mcp.json";
    copy.sourceServerID = MCPWorkspaceStore::serverID({other.string(), "tools"});
    const MCPPreparedManagementChange change = preparation().prepare(copy);
    EXPECT_NE(change.preview.find("\nSelected credential: None copied; associate credentials in the target "
                                  "workspace if needed\n"),
              std::string::npos)
        << change.preview;
    EXPECT_TRUE(change.preview.ends_with(
        "\n\n\nUse existing setup from: " + other.string() +
        "\nCopy the launch and tool policy into this workspace. Relative paths resolve in the target "
        "workspace; "
        "review arguments before applying.\n1 credential binding(s) are NOT copied. Associate any required "
        "credentials in this workspace before calling tools.\nThe client already uses Quorvel routing. No "
        "client "
        "config rewrite or server restart is performed by this change. Reload the client and make a "
        "permitted "
        "call to request runtime admission."))
        << change.preview;
    EXPECT_EQ(change.apply(), "Workspace MCP declaration updated.");
    const auto declared = MCPWorkspaceStore::loadDefinitions(root_);
    ASSERT_EQ(declared.size(), 2U);
    EXPECT_EQ(declared[1].upstream.command, "node");
    EXPECT_EQ(declared[1].upstream.tools.deny, std::vector<std::string>{"drop"});
    EXPECT_TRUE(declared[1].upstream.env.empty());

    // A source no workspace declares is not found.
    MCPManagementOperationRequest unknownSource = copy;
    unknownSource.sourceServerID = "nothing";
    EXPECT_EQ(refusal([&] { (void)preparation().prepare(unknownSource); }), Case::notFound);
}

// Two declarations of one server differing only in name case stop the
// workspace from loading; the repair keeps the first.
TEST_F(MCPManagerProtection, DuplicateDeclarationsAreRepairedKeepingTheFirst) {
    const json::Json first = {
        {"name", "docs"}, {"transport", "stdio"}, {"command", "node"}, {"args", {"server.js"}}};
    json::Json second = first;
    second["name"] = "Docs";
    write(root_ / ".quorvel/workspace.json",
          json::dump(json::Json{{"schemaVersion", 1},
                                {"workspace", {{"name", "Protected"}, {"quorvelFolder", "Team"}}},
                                {"mcpUpstreams", {first, second}}},
                     json::Style::pretty));
    ASSERT_EQ(refusal([&] { (void)MCPWorkspaceStore::loadDefinitions(root_); }), Case::duplicateServerNames);
    MCPManagementOperationRequest declare;
    declare.kind = Kind::declare;
    declare.workspaceID = MCPManagerSources::workspaceID(root_.string());
    declare.findingID = "~/protected:cursor:docs:~/protected/.cursor/mcp.json";
    const MCPPreparedManagementChange repair = preparation().prepare(declare);
    EXPECT_EQ(
        repair.preview,
        "Repair workspace setup for docs.\nWorkspace: " + root_.string() +
            "\nThis server is already declared. Duplicate names prevented Quorvel from loading the "
            "workspace.\nRemove redundant declarations: Docs.\nRetain the first declaration unchanged, "
            "including its catalog capture time. Only name casing and capture time may differ between "
            "equivalent copies.\nExisting commands, arguments, credentials, catalogs, and tool permissions "
            "are preserved. No preset replaces this server and no server starts.");
    repair.validate();
    EXPECT_EQ(repair.apply(), "Workspace setup repaired. Existing docs configuration retained.");
    const auto declared = MCPWorkspaceStore::loadDefinitions(root_);
    ASSERT_EQ(declared.size(), 1U);
    EXPECT_EQ(declared[0].identity.upstreamName, "docs");

    // Anything else than a bare declare from an entry still meets the fault.
    write(root_ / ".quorvel/workspace.json",
          json::dump(json::Json{{"schemaVersion", 1},
                                {"workspace", {{"name", "Protected"}, {"quorvelFolder", "Team"}}},
                                {"mcpUpstreams", {first, second}}},
                     json::Style::pretty));
    declare.name = "docs";
    EXPECT_EQ(refusal([&] { (void)preparation().prepare(declare); }), Case::duplicateServerNames);
}

TEST(MCPProtectionTexts, TheManagersOwnLaunchIsKnownByItsCommandAndOrder) {
    struct Launch {
        std::string command;
        std::vector<std::string> arguments;
        bool manager;
    };
    for (const Launch& launch : std::vector<Launch>{{"/usr/local/bin/Quorvel", {"mcp", "serve"}, true},
                                                    {"quorvel", {"mcp", "--port", "1", "serve"}, true},
                                                    {"/usr/local/bin/quorvel", {"serve", "mcp"}, false},
                                                    {"quorvel-dev", {"mcp", "serve"}, false},
                                                    {"quorvel", {"mcp"}, false}}) {
        SCOPED_TRACE(launch.command);
        MCPUpstreamConfig upstream;
        upstream.command = launch.command;
        upstream.args = launch.arguments;
        EXPECT_EQ(MCPProtectionChange::isQuorvelManagerLaunch(upstream), launch.manager);
    }
}

TEST(MCPProtectionTexts, ProtectNotesFollowTheEntry) {
    MCPLocalMCPClientWrap::Plan plan;
    plan.finding.source = MCPClientConfigSource::cursor;
    plan.finding.serverName = "docs";
    plan.finding.configPathLabel = "~/app/.cursor/mcp.json";
    plan.finding.childEnvironmentCount = 2;
    plan.finding.wrapCommand = "/opt/bin/NPX";
    plan.checksum = "abc";
    plan.existingSnippet = std::string(MCPLocalMCPClientWrap::notPresentSnippet);
    plan.replacementSnippet = "{}";
    EXPECT_EQ(MCPProtectionChange::protectPreviewText(plan),
              "Protect Cursor / docs\nFile: ~/app/.cursor/mcp.json\nChecksum: abc\n"
              "Reopen the client after applying this change.\n"
              "This configures routing, not Cursor's source switch. After applying, follow Finish setup in "
              "Cursor to select this workspace and enable its source.\n"
              "This adds a new client launch. Workspace secrets stay in Quorvel.\n"
              "This entry sets 2 environment value(s). Protect keeps them in the client entry, and the proxy "
              "passes them on to the server it starts. Associate the required credentials or configure this "
              "upstream's environment before continuing.\n"
              "Workspace policy pins the package launcher, not what it fetches. Pin a local binary when "
              "stronger identity matters.\n"
              "Before:\nNot present in this client file.\nAfter:\n{}");

    // The values the entry keeps are masked in the review; the project copy
    // of a user-global entry leaves them in the user's own file.
    plan.replacementSnippet = "{\n  \"env\" : {\n    \"DOCS_TOKEN\" : \"s3cret\",\n"
                              "    \"QUORVEL_MCP_UPSTREAM\" : \"docs\"\n  }\n}";
    plan.globalChange.emplace();
    const std::string global = MCPProtectionChange::protectPreviewText(plan);
    EXPECT_NE(global.find("This entry sets 2 environment value(s). Protect keeps them in the user-global "
                          "entry and does not copy them into the project file. Associate"),
              std::string::npos)
        << global;
    EXPECT_TRUE(global.ends_with("After:\n{\n  \"env\" : {\n    \"DOCS_TOKEN\" : \"\u2022\u2022\u2022\",\n"
                                 "    \"QUORVEL_MCP_UPSTREAM\" : \"docs\"\n  }\n}"))
        << global;

    MCPLocalMCPClientUnwrap::Plan unwrap;
    unwrap.finding = plan.finding;
    unwrap.workspaceRoot = "/home/u/app";
    for (const auto& [count, line] : std::vector<std::pair<int, std::string>>{
             {0, "Quorvel does not copy workspace environment values into a restored client launch. Any "
                 "quorvel:// references stay in policy because only the proxy resolves them."},
             {1,
              "Workspace policy sets 1 environment value for this child. Quorvel does not copy them into the "
              "restored launch. This includes any quorvel:// references, which only the proxy resolves."},
             {3, "Workspace policy sets 3 environment values for this child. Quorvel does not copy them into "
                 "the restored launch. This includes any quorvel:// references, which only the proxy "
                 "resolves."}}) {
        unwrap.declaredEnvironmentCount = count;
        const auto lines = MCPProtectionChange::unprotectConsequenceLines(unwrap);
        ASSERT_EQ(lines.size(), 4U);
        EXPECT_EQ(lines[2], line);
        EXPECT_EQ(lines[3],
                  "/home/u/app keeps declaring docs, including any recorded tool catalog, so Protect "
                  "restores protection later.");
    }
}

} // namespace quorvel::MCPManagerProtectionTests_tests
