/*
 * Writes MCP client config files into a scratch folder, scans them into findings, and checks what
 * planning and applying a wrap or an unwrap does to the bytes on disk. The usual path is write,
 * scan, plan, apply, then read back; scanning rereads the files each time, so a finding taken
 * after an apply describes the new state. Planning and applying are separate calls, and some tests
 * change a file in between to show when a plan stops being valid. Refusals are told apart by the
 * error's kind. Some tests read the result with outside programs and are skipped when these are
 * not installed.
 */
#include "KeysteadBridge/MCP/Clients/MCPClientConfigScanner.hpp"
#include "KeysteadBridge/MCP/Clients/MCPLocalMCPClientUnwrap.hpp"
#include "KeysteadBridge/MCP/Clients/MCPLocalMCPClientWrap.hpp"
#include "MCPTestSupport.hpp"
#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quorvel {
namespace {

namespace json = platform::json;
namespace fs = std::filesystem;
using mcptest::readText;
using mcptest::writeText;
using Scanner = MCPClientConfigScanner;
using Wrap = MCPLocalMCPClientWrap;
using Unwrap = MCPLocalMCPClientUnwrap;
using Source = MCPClientConfigSource;

// Three bullet characters in a row; a snippet that contains them has had at least one value
// masked.
constexpr std::string_view bullets = "\u2022\u2022\u2022";

// A home with one workspace that declares the servers the tests protect.
struct WrapFixture {
    // The paths below are built from root, so it has to stay the first member: default
    // initialisers run in declaration order.
    fs::path root = mcptest::scratchFolder();
    fs::path home = root / "home";
    // Spells the home folder again instead of building on home, as workspace does too, so a change
    // to home's folder name has to be made in all three.
    fs::path configHome = root / "home/.config";
    fs::path workspace = root / "home/work/app";
    fs::path tool = root / "prefix/bin/quorvel";

    // The declarations text is pasted unchecked into workspace.json as the value of mcpUpstreams,
    // so it must be a complete JSON array. scan() parses it later, which means that a malformed
    // text shows up there and not here.
    explicit WrapFixture(
        std::string declarations = R"([{"name": "docs", "command": "npx", "args": ["-y", "docs-mcp"]}])") {
        // The file has to exist and be executable before the first scan, since scan() passes this
        // path to the installed-command check. The script itself only exits with 0.
        writeText(tool, "#!/bin/sh\nexit 0\n", 0755);
        writeText(workspace / ".quorvel/workspace.json", R"({"mcpUpstreams": )" + declarations + "}");
    }

    // Nothing is kept between calls: the declarations and the client files are read anew, so a
    // test may rewrite either one and scan again to see the effect.
    std::vector<MCPClientServerFinding> scan() const {
        auto locations = Scanner::userGlobalLocations(home, configHome);
        for (auto& location : Scanner::projectLocations({workspace}, home)) {
            locations.push_back(location);
        }
        std::vector<MCPDeclaredLocalServer> declared;
        const json::Json document = json::parse(readText(workspace / ".quorvel/workspace.json"));
        // Only name, command and args are taken over from a declaration. Other keys, such as the
        // transport and url used in one unwrap test, do not reach the scanner from here.
        for (const json::Json& entry : document.at("mcpUpstreams")) {
            MCPDeclaredLocalServer server;
            server.name = json::requireString(entry, "name");
            server.command = json::requireString(entry, "command");
            // A declaration without args counts as one with an empty argument list.
            server.arguments = json::optionalStringArray(entry, "args").value_or(std::vector<std::string>{});
            server.workspaceRoot = workspace.string();
            declared.push_back(server);
        }
        return Scanner(Scanner::installedCommandCheck({tool})).scan(declared, locations, true);
    }

    // Runs a whole new scan and returns the first finding for this source and name that no other
    // entry overrides. Call it again after an apply, because an earlier finding still describes
    // the old file.
    MCPClientServerFinding finding(Source source, std::string_view name) const {
        for (const MCPClientServerFinding& finding : scan()) {
            if (finding.source == source && finding.serverName == name &&
                finding.precedence != MCPClientConfigPrecedence::overridden) {
                // Returned as a copy, since the vector being walked is a temporary that dies with
                // the loop.
                return finding;
            }
        }
        // No match is thrown instead of returned, so a test never goes on with an empty finding;
        // GoogleTest reports the uncaught exception as a failure.
        throw std::runtime_error("no finding for " + std::string(name));
    }
};

// One client's config file with its exact starting text, which the test also compares against
// after planning.
struct ClientFile {
    Source source;
    std::string path; // relative to the fixture root
    std::string text;
};

// The JSON clients share one entry and differ in the file's path and container key, which is
// servers for VS Code and mcpServers for the others. The Codex text gives the same command,
// arguments and environment in TOML, so one expected environment fits every client apart from the
// workspace binding.
std::vector<ClientFile> clientFiles() {
    const std::string entry =
        R"("docs": {"command": "npx", "args": ["-y", "docs-mcp"], "env": {"DOCS_TOKEN": "s3cret"}, "description": "Docs"})";
    // Settings that a wrap has no business with are planted on purpose: startup_timeout_sec and
    // the profiles.fast table for Codex, description for the JSON clients. They have to survive
    // the rewrite.
    return {
        {Source::codex, "home/work/app/.codex/config.toml",
         "model = \"o4\"\n\n[mcp_servers.docs]\ncommand = \"npx\"\nargs = [\"-y\", "
         "\"docs-mcp\"]\nstartup_timeout_sec = "
         "20\n\n[mcp_servers.docs.env]\nDOCS_TOKEN = \"s3cret\"\n\n[profiles.fast]\nmodel = \"o4-mini\"\n"},
        {Source::claude, "home/work/app/.mcp.json", R"({"mcpServers": {)" + entry + "}}"},
        {Source::cursor, "home/work/app/.cursor/mcp.json", R"({"mcpServers": {)" + entry + "}}"},
        {Source::vscode, "home/work/app/.vscode/mcp.json", R"({"servers": {)" + entry + "}}"},
        {Source::antigravity, "home/work/app/.agents/mcp_config.json", R"({"mcpServers": {)" + entry + "}}"},
        {Source::devin, "home/.config/devin/mcp_config.json", R"({"mcpServers": {)" + entry + "}}"},
        {Source::claudeDesktop, "home/.config/Claude/claude_desktop_config.json",
         R"({"mcpServers": {)" + entry + "}}"},
    };
}

// The file as the client's own reader sees it: jq for JSON, Python's
// tomllib for Codex.
json::Json parsedByPeer(const fs::path& file, Source source) {
    // Both commands print JSON, so one parse below serves TOML and JSON files alike. tomllib
    // accepts only a file opened in binary mode, hence 'rb' in the script.
    const auto result =
        source == Source::codex
            ? mcptest::run(
                  {"python3", "-c",
                   "import json, sys, tomllib; print(json.dumps(tomllib.load(open(sys.argv[1], 'rb'))))",
                   file.string()})
            : mcptest::run({"jq", ".", file.string()});
    // GoogleTest's ASSERT macros need a function that returns void, so this records a failure and
    // carries on to parse whatever was printed.
    EXPECT_EQ(result.status, 0) << readText(file);
    return json::parse(result.output);
}

// Returns a reference into the document, so the caller has to keep the document in a variable for
// as long as it uses the entry. A missing key makes at() throw, which fails the test.
const json::Json& serverEntry(const json::Json& document, Source source) {
    if (source == Source::codex) {
        return document.at("mcp_servers").at("docs");
    }
    return document.at(source == Source::vscode ? "servers" : "mcpServers").at("docs");
}

// The value the entry passed to its server stays in the written entry
// beside the proxy's keys, and is masked wherever a person reviews it.
TEST(MCPClientWrap, EveryClientIsWrappedKeepingItsOwnValues) {
    // Importing tomllib checks two things at once: that python3 runs, and that it has the module,
    // which older Pythons lack.
    if (!mcptest::onPath("jq") || mcptest::run({"python3", "-c", "import tomllib"}).status != 0) {
        GTEST_SKIP() << "jq and Python's tomllib are needed to read the written files";
    }
    for (const ClientFile& client : clientFiles()) {
        SCOPED_TRACE(std::string(rawValue(client.source)));
        WrapFixture fixture;
        const fs::path file = fixture.root / client.path;
        writeText(file, client.text, 0640);
        const MCPClientServerFinding finding = fixture.finding(client.source, "docs");
        ASSERT_TRUE(finding.isWrapEligible);
        // The same declaration gives directBypass here and admittedWrapped at the end of the loop;
        // what changes in between is the client's own file.
        ASSERT_EQ(finding.status, MCPClientServerAdmissionStatus::directBypass);

        const Wrap::Plan plan =
            Wrap::globalChanges(finding, fixture.tool.string(), std::nullopt, fixture.home);
        EXPECT_NE(plan.existingSnippet.find(bullets), std::string::npos) << plan.existingSnippet;
        EXPECT_EQ(plan.existingSnippet.find("s3cret"), std::string::npos);
        EXPECT_NE(plan.replacementSnippet.find("DOCS_TOKEN"), std::string::npos) << plan.replacementSnippet;
        // The existing snippet is masked as it comes in the plan, but the replacement is only
        // required to be masked after this call. Code that shows a replacement to a person has to
        // pass it through here first.
        const std::string reviewed = Wrap::maskedReviewSnippet(plan.replacementSnippet);
        EXPECT_EQ(reviewed.find("s3cret"), std::string::npos) << reviewed;
        EXPECT_NE(reviewed.find("\"docs\""), std::string::npos) << "the proxy's own values stay readable";
        EXPECT_NE(plan.replacementSnippet.find("QUORVEL_MCP_UPSTREAM"), std::string::npos);
        EXPECT_NE(plan.replacementSnippet.find(fixture.tool.string()), std::string::npos);
        // The recovery value is compact JSON text: the server name first, then the command, then
        // the arguments in order. The same text is expected in QUORVEL_MCP_LAUNCH in the written
        // file.
        EXPECT_EQ(plan.recoveryValue, R"(["docs","npx","-y","docs-mcp"])");
        EXPECT_EQ(readText(file), client.text) << "planning wrote";

        Wrap::apply(plan, fixture.tool.string(), fixture.home);
        // The word struct is needed because the function stat hides the type of the same name.
        struct ::stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        // The file was created with 0640 and has to keep it through the rewrite. The mask drops
        // the file type bits: a regular file's 0100640 becomes 0640.
        EXPECT_EQ(info.st_mode & 0777, 0640u);

        const json::Json document = parsedByPeer(file, client.source);
        const json::Json& entry = serverEntry(document, client.source);
        EXPECT_EQ(entry.at("command"), fixture.tool.string());
        EXPECT_EQ(entry.at("args"), json::Json::array({"mcp", "proxy"}));
        // These three clients get the workspace path written into the entry's environment; for
        // Codex, Claude, Antigravity and Devin the key must be absent.
        const bool bound = client.source == Source::cursor || client.source == Source::vscode ||
                           client.source == Source::claudeDesktop;
        json::Json expected = {{"QUORVEL_MCP_UPSTREAM", "docs"},
                               {"QUORVEL_MCP_LAUNCH", R"(["docs","npx","-y","docs-mcp"])"},
                               {"DOCS_TOKEN", "s3cret"}};
        if (bound) {
            expected["WORKSPACE_FOLDER_PATHS"] = fixture.workspace.string();
        }
        // Compares the whole object, so an extra key fails as surely as a missing one: four keys
        // for a bound client, three for the others.
        EXPECT_EQ(entry.at("env"), expected);
        if (client.source == Source::codex) {
            EXPECT_EQ(entry.at("startup_timeout_sec"), 20);
            EXPECT_EQ(document.at("profiles").at("fast").at("model"), "o4-mini");
        } else {
            EXPECT_EQ(entry.at("description"), "Docs");
        }

        // The file now names the tool as its command. That wrapCommand is still npx shows that the
        // finding looks past the proxy to the launch behind it.
        const MCPClientServerFinding wrapped = fixture.finding(client.source, "docs");
        EXPECT_TRUE(wrapped.isQuorvelProxyLaunch);
        EXPECT_EQ(wrapped.status, MCPClientServerAdmissionStatus::admittedWrapped);
        EXPECT_EQ(wrapped.wrapCommand, "npx");
    }
}

// A plan holds a checksum of the text it was made from, and apply compares it before writing. The
// edit here is valid JSON with the same server name and differs only in docs-mcp@2, so a check of
// the structure or the name would not notice it.
TEST(MCPClientWrap, FileEditedAfterPlanningIsLeftAlone) {
    WrapFixture fixture;
    const fs::path file = fixture.workspace / ".cursor/mcp.json";
    writeText(file, R"({"mcpServers": {"docs": {"command": "npx", "args": ["-y", "docs-mcp"]}}})");
    const Wrap::Plan plan = Wrap::globalChanges(fixture.finding(Source::cursor, "docs"),
                                                fixture.tool.string(), std::nullopt, fixture.home);
    const std::string edited =
        R"({"mcpServers": {"docs": {"command": "npx", "args": ["-y", "docs-mcp@2"]}}})";
    writeText(file, edited);
    try {
        Wrap::apply(plan, fixture.tool.string(), fixture.home);
        FAIL() << "applied over an edited file";
    } catch (const MCPLocalMCPClientWrapError& error) {
        EXPECT_EQ(error.kind(), MCPLocalMCPClientWrapError::Case::checksumMismatch);
    }
    EXPECT_EQ(readText(file), edited);
    // The same plan is tried once more with the file gone. That case has its own kind, so a caller
    // can tell a deleted file from an edited one.
    fs::remove(file);
    try {
        Wrap::apply(plan, fixture.tool.string(), fixture.home);
        FAIL() << "applied to a removed file";
    } catch (const MCPLocalMCPClientWrapError& error) {
        EXPECT_EQ(error.kind(), MCPLocalMCPClientWrapError::Case::missingFile);
    }
}

// An argument may hold quotes and backslashes; the launch record written
// must still be the one planned, with no table a quote could open, and the
// table's own values are still there.
TEST(MCPClientWrap, CodexValuesAreEscaped) {
    if (mcptest::run({"python3", "-c", "import tomllib"}).status != 0) {
        GTEST_SKIP() << "Python's tomllib is needed";
    }
    WrapFixture fixture;
    const fs::path file = fixture.workspace / ".codex/config.toml";
    writeText(file, "[mcp_servers.docs]\ncommand = \"npx\"\nargs = [\"-y\", \"q\\\"b\\\\ [evil]\"]\n\n"
                    "[mcp_servers.docs.env]\nNOTE = \"s3cret\"\n");
    const Wrap::Plan plan = Wrap::globalChanges(fixture.finding(Source::codex, "docs"), fixture.tool.string(),
                                                std::nullopt, fixture.home);
    Wrap::apply(plan, fixture.tool.string(), fixture.home);
    const json::Json document = parsedByPeer(file, Source::codex);
    const json::Json& env = document.at("mcp_servers").at("docs").at("env");
    // Parsing the record undoes the JSON layer after tomllib has undone the TOML layer. The
    // expected arguments are those in the client's file, not the declared docs-mcp, so the record
    // follows the entry it replaces.
    EXPECT_EQ(json::parse(env.at("QUORVEL_MCP_LAUNCH").get<std::string>()),
              json::Json::array({"docs", "npx", "-y", "q\"b\\ [evil]"}));
    EXPECT_EQ(env.at("NOTE"), "s3cret");
    EXPECT_FALSE(document.contains("evil"));
}

TEST(MCPClientWrap, SnippetsAndRefusals) {
    WrapFixture fixture;
    writeText(fixture.workspace / ".codex/config.toml",
              "[mcp_servers.docs]\ncommand = \"npx\"\nenv = { A = \"1\" }\n# note\n");
    const MCPClientServerFinding codex = fixture.finding(Source::codex, "docs");
    const std::string bytes = readText(fixture.workspace / ".codex/config.toml");
    // An inline env table is replaced as a whole, so even the name A disappears, and the marker is
    // added as a TOML comment. The file's own comment stays, and the newline at the end is
    // dropped.
    EXPECT_EQ(Wrap::existingSnippet(codex, bytes, false),
              "[mcp_servers.docs]\ncommand = \"npx\"\nenv = {} # values redacted\n# note");

    // Each refusal starts from a copy of a scanned finding and changes what the case is about, so
    // globalChanges itself has to object; the scanner has no part in it.
    MCPClientServerFinding overridden = codex;
    overridden.precedence = MCPClientConfigPrecedence::overridden;
    // Claude Desktop is one of the clients whose entry is bound to a workspace. With the label
    // cleared there is no folder to bind to, which is an error of its own and not an unbound
    // entry.
    MCPClientServerFinding desktop = codex;
    desktop.source = Source::claudeDesktop;
    desktop.workspacePathLabel.reset();
    MCPClientServerFinding badName = codex;
    badName.serverName = "1docs";
    const std::pair<MCPClientServerFinding, MCPLocalMCPClientWrapError::Case> cases[] = {
        {overridden, MCPLocalMCPClientWrapError::Case::overriddenByProject},
        {desktop, MCPLocalMCPClientWrapError::Case::missingWorkspaceBinding},
        {badName, MCPLocalMCPClientWrapError::Case::notWrapEligible},
    };
    for (const auto& [finding, expected] : cases) {
        try {
            (void)Wrap::globalChanges(finding, fixture.tool.string(), std::nullopt, fixture.home);
            // Records the failure and lets the loop go on to the remaining cases, whereas FAIL()
            // would return from the test at once.
            ADD_FAILURE() << "planned";
        } catch (const MCPLocalMCPClientWrapError& error) {
            EXPECT_EQ(error.kind(), expected);
        }
    }
}

// A file the wrap could not write back whole is refused and left as it is:
// a JSON file with comments (VS Code reads them; a rewrite would lose
// them), and a Codex value this writer could not give back as it was.
TEST(MCPClientWrap, FilesItCannotRewriteWholeAreRefused) {
    using Case = MCPLocalMCPClientWrapError::Case;
    // One file that has to be refused, with the error kind expected for it. The name in what goes
    // into the trace, so a failure says which case it belongs to.
    struct FileCase {
        const char* what;
        Source source;
        std::string path; // relative to the home folder
        std::string text;
        Case expected;
    };
    const std::string entry = R"("docs": {"command": "npx", "args": ["-y", "docs-mcp"]})";
    // The two groups fail differently. JSON with comments is reported as malformedConfig, wherever
    // the comment stands and whether the file is the project's or the user's. The Codex files are
    // valid TOML, so they are reported as notWrapEligible because of a single env value: an
    // integer or a triple-quoted string.
    const FileCase cases[] = {
        {"line comment", Source::vscode, "work/app/.vscode/mcp.json",
         "// VS Code file\n{\"servers\": {" + entry + "}}", Case::malformedConfig},
        {"block comment", Source::vscode, "work/app/.vscode/mcp.json",
         "{\"servers\": {/* inline */ " + entry + "}}", Case::malformedConfig},
        {"user-global comment", Source::vscode, ".config/Code/User/mcp.json",
         "{\"servers\": {" + entry + "} // mine\n}", Case::malformedConfig},
        {"number value", Source::codex, "work/app/.codex/config.toml",
         "[mcp_servers.docs]\ncommand = \"npx\"\n\n[mcp_servers.docs.env]\nPORT = 8080\n",
         Case::notWrapEligible},
        {"multi-line value", Source::codex, "work/app/.codex/config.toml",
         "[mcp_servers.docs]\ncommand = \"npx\"\n\n[mcp_servers.docs.env]\nNOTE = \'\'\'a\'\'\'\n",
         Case::notWrapEligible},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.what);
        WrapFixture fixture;
        const fs::path file = fixture.home / c.path;
        writeText(file, c.text);
        // The scan has to find docs even in the files with comments; otherwise this call would
        // throw and the refusal below would never be reached.
        MCPClientServerFinding finding = fixture.finding(c.source, "docs");
        // Overrides the scanner's verdict, so that the refusal has to come from planning or
        // applying, which look at the file itself.
        finding.isWrapEligible = true;
        try {
            const Wrap::Plan plan =
                Wrap::globalChanges(finding, fixture.tool.string(), std::nullopt, fixture.home);
            // Applying is inside the try as well: the refusal may come from either step, and the
            // comparison after the catch holds for both.
            Wrap::apply(plan, fixture.tool.string(), fixture.home);
            ADD_FAILURE() << "wrapped:\n" << readText(file);
        } catch (const MCPLocalMCPClientWrapError& error) {
            EXPECT_EQ(error.kind(), c.expected);
        }
        EXPECT_EQ(readText(file), c.text);
    }
}

// A user-global entry of these two editors serves every project, so it cannot carry one
// workspace's path. The plan therefore covers two files: the global entry is wrapped without a
// binding, and a copy with the binding is written into the project, which had no such file before.
TEST(MCPClientWrap, UserGlobalEditorEntryGetsABoundProjectCopy) {
    struct Case {
        Source source;
        std::string global;
        std::string container;
        std::string project;
    };
    const Case cases[] = {
        {Source::vscode, "Code/User/mcp.json", "servers", ".vscode/mcp.json"},
        {Source::cursor, "", "mcpServers", ".cursor/mcp.json"},
    };
    for (const Case& client : cases) {
        SCOPED_TRACE(std::string(rawValue(client.source)));
        WrapFixture fixture;
        // An empty global path selects Cursor's user file, which lies directly in the home folder
        // and not under the config home.
        const fs::path global =
            client.global.empty() ? fixture.home / ".cursor/mcp.json" : fixture.configHome / client.global;
        writeText(global, R"({")" + client.container +
                              R"(": {"docs": {"command": "npx", "args": ["-y", "docs-mcp"], "cwd": "/srv", )"
                              R"("env": {"DOCS_TOKEN": "s3cret"}}}})");
        MCPClientServerFinding finding = fixture.finding(client.source, "docs");
        ASSERT_EQ(finding.configScope, MCPClientConfigScope::userGlobal);
        // cwd blocks an in-place wrap; the user-global plan takes it anyway.
        finding.isWrapEligible = true;
        const Wrap::Plan plan =
            Wrap::globalChanges(finding, fixture.tool.string(), std::nullopt, fixture.home);
        // Has to be an ASSERT, because globalChange is dereferenced a few lines below.
        ASSERT_TRUE(plan.globalChange);
        // The plan's main file is the project file yet to be created. The user's file is reached
        // through globalChange.
        EXPECT_EQ(plan.fileURL, fixture.workspace / client.project);
        EXPECT_TRUE(plan.existingSnippet.starts_with("Not present in this client file.\nGlobal entry ("));
        // Stricter than for an in-place wrap, where the replacement may hold the value until it is
        // masked: here the project text must not contain the token at all.
        EXPECT_EQ(plan.replacementSnippet.find("s3cret"), std::string::npos);
        EXPECT_EQ(plan.globalChange->projectReplacement.find("s3cret"), std::string::npos);
        Wrap::apply(plan, fixture.tool.string(), fixture.home);
        const json::Json globalEntry =
            json::parse(readText(global)).at(std::string_view(client.container)).at("docs");
        // The entry's settings are split between the two files. The global one keeps DOCS_TOKEN
        // and loses cwd, while the project copy gets cwd and the workspace path but no token.
        EXPECT_FALSE(globalEntry.contains("cwd"));
        EXPECT_FALSE(globalEntry.at("env").contains("WORKSPACE_FOLDER_PATHS"));
        EXPECT_EQ(globalEntry.at("env").at("DOCS_TOKEN"), "s3cret");
        const std::string projectText = readText(plan.fileURL);
        EXPECT_EQ(projectText.find("s3cret"), std::string::npos) << projectText;
        const json::Json projectEntry =
            json::parse(projectText).at(std::string_view(client.container)).at("docs");
        EXPECT_EQ(projectEntry.at("cwd"), "/srv");
        EXPECT_FALSE(projectEntry.at("env").contains("DOCS_TOKEN"));
        EXPECT_EQ(projectEntry.at("env").at("WORKSPACE_FOLDER_PATHS"), fixture.workspace.string());
        EXPECT_EQ(projectEntry.at("env").at("QUORVEL_MCP_UPSTREAM"), "docs");
        struct ::stat info {};
        ASSERT_EQ(::stat(plan.fileURL.c_str(), &info), 0);
        // There was no earlier file whose mode could be kept, so the new one is expected to be
        // readable and writable by its owner alone.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
}

TEST(MCPClientWrap, NewEntryAndWorkspaceBinding) {
    WrapFixture fixture;
    // Adds an entry where the client has none, so this starts from a source and a name instead of
    // a finding.
    const Wrap::Plan plan = Wrap::plan(Source::cursor, "docs", fixture.workspace.string(),
                                       fixture.tool.string(), fixture.home, std::nullopt);
    // A file that does not exist is planned as if it held an empty object, and apply then creates
    // it. This differs from a wrap of an existing entry, where a file that has gone missing is an
    // error.
    EXPECT_EQ(plan.checksum, Wrap::checksum("{}"));
    // No earlier launch is being replaced, so there is nothing to record for a later recovery.
    EXPECT_EQ(plan.recoveryValue, std::nullopt);
    Wrap::apply(plan, fixture.tool.string(), fixture.home);
    const fs::path file = fixture.workspace / ".cursor/mcp.json";
    EXPECT_EQ(json::parse(readText(file)).at("mcpServers").at("docs").at("env").at("WORKSPACE_FOLDER_PATHS"),
              fixture.workspace.string());
    // The entry from the first apply is on disk now, and planning the same name again must not
    // overwrite it.
    try {
        (void)Wrap::plan(Source::cursor, "docs", fixture.workspace.string(), fixture.tool.string(),
                         fixture.home, std::nullopt);
        ADD_FAILURE() << "planned a second entry";
    } catch (const MCPLocalMCPClientWrapError& error) {
        EXPECT_EQ(error.kind(), MCPLocalMCPClientWrapError::Case::notWrapEligible);
    }

    // An entry that is already proxied but whose binding is the literal text ${workspaceFolder}, a
    // variable for the editor to expand. The preparation has to put the real folder in its place.
    writeText(
        file,
        R"({"mcpServers": {"docs": {"command": ")" + fixture.tool.string() +
            R"(", "args": ["mcp", "proxy"], "env": {"QUORVEL_MCP_UPSTREAM": "docs", "WORKSPACE_FOLDER_PATHS": "${workspaceFolder}"}}}})");
    const auto change = Wrap::prepareWorkspaceBinding(fixture.finding(Source::cursor, "docs"), fixture.home);
    ASSERT_TRUE(change);
    // The change carries the full text before and after. The file still equals the original here,
    // so preparing writes nothing.
    EXPECT_EQ(change->original, readText(file));
    EXPECT_EQ(
        json::parse(change->replacement).at("mcpServers").at("docs").at("env").at("WORKSPACE_FOLDER_PATHS"),
        fixture.workspace.string());
}

// Both directions pick by name the same way: the project's entry before a
// user-global one, never an overridden one, each with its own eligibility.
TEST(MCPClientWrap, TargetSelection) {
    using Scope = MCPClientConfigScope;
    using Precedence = MCPClientConfigPrecedence;
    // All the findings share a source and, but for one, a server name. The path label is what the
    // expectations use to tell them apart.
    const auto entry = [](std::string label, Scope scope, Precedence precedence, bool wrappable, bool proxied,
                          MCPClientServerAdmissionStatus status =
                              MCPClientServerAdmissionStatus::unadmitted) {
        MCPClientServerFinding finding;
        finding.source = Source::claude;
        finding.serverName = "docs";
        finding.configPathLabel = std::move(label);
        finding.configScope = scope;
        finding.precedence = precedence;
        finding.isWrapEligible = wrappable;
        finding.isQuorvelProxyLaunch = proxied;
        finding.status = status;
        return finding;
    };
    // Qualifies for both directions in every respect but its name, and stands first in the list,
    // so matching on the prefix docs would pick it.
    MCPClientServerFinding otherName = entry("other", Scope::project, Precedence::effective, true, true);
    otherName.serverName = "docs-two";
    const std::vector<MCPClientServerFinding> findings = {
        otherName,
        entry("overridden", Scope::project, Precedence::overridden, true, true),
        entry("global plain", Scope::userGlobal, Precedence::conditional, true, false),
        entry("global proxied", Scope::userGlobal, Precedence::effective, false, true),
        entry("disabled project", Scope::project, Precedence::effective, true, false,
              MCPClientServerAdmissionStatus::disabled),
        entry("project proxied", Scope::project, Precedence::effective, false, true),
    };
    const auto label = [](const std::optional<MCPClientServerFinding>& finding) {
        return finding ? finding->configPathLabel : std::string("<none>");
    };
    // Among the entries named docs, the overridden one is out, the two proxied ones are not
    // eligible, and the project entry that could be wrapped is disabled. That leaves the
    // user-global one, although project entries normally come first.
    EXPECT_EQ(label(Wrap::selectTarget("docs", findings)), "global plain");
    // Two proxied entries qualify and the project's wins although it comes last in the list, so
    // the position in the list does not decide.
    EXPECT_EQ(label(Unwrap::selectTarget("docs", findings)), "project proxied");
    // The first four findings leave out both project entries that are not overridden, so the
    // choice falls back to the user-global one.
    EXPECT_EQ(label(Unwrap::selectTarget("docs", {findings.begin(), findings.begin() + 4})),
              "global proxied");
    EXPECT_EQ(label(Wrap::selectTarget("missing", findings)), "<none>");
}

// The entry's own values go back with the restored launch; the proxy's
// three names do not.
TEST(MCPClientUnwrap, RestoresTheDeclaredLaunchWithTheEntrysOwnEnvironment) {
    WrapFixture fixture;
    const fs::path file = fixture.workspace / ".vscode/mcp.json";
    // The launch record names the command other while the workspace declares npx -y docs-mcp. The
    // two disagree so that the checks below can show which one is restored: the declaration.
    writeText(
        file,
        R"({"servers": {"docs": {"type": "stdio", "command": ")" + fixture.tool.string() +
            R"(", "args": ["mcp", "proxy"], "cwd": "/srv", "env": {"QUORVEL_MCP_UPSTREAM": "docs", "WORKSPACE_FOLDER_PATHS": "/w", "QUORVEL_MCP_LAUNCH": "[\"docs\",\"other\"]", "DOCS_TOKEN": "s3cret"}}}})");
    const MCPClientServerFinding finding = fixture.finding(Source::vscode, "docs");
    ASSERT_TRUE(finding.isQuorvelProxyLaunch);
    // The finding says which entry to restore; the list of workspace folders says where to look
    // for the declaration with its real launch.
    const Unwrap::Plan plan = Unwrap::plan(finding, {fixture.workspace}, std::nullopt, fixture.home);
    EXPECT_NE(plan.existingSnippet.find(bullets), std::string::npos);
    EXPECT_EQ(plan.command, "npx");
    Unwrap::apply(plan);
    const json::Json entry = json::parse(readText(file)).at("servers").at("docs");
    EXPECT_EQ(entry.at("command"), "npx");
    EXPECT_EQ(entry.at("args"), json::Json::array({"-y", "docs-mcp"}));
    EXPECT_EQ(entry.at("type"), "stdio");
    EXPECT_EQ(entry.at("cwd"), "/srv");
    // The whole environment is compared, so the proxy's names have to go even where their values
    // are odd, such as the path /w, which is not this workspace.
    EXPECT_EQ(entry.at("env"), json::Json({{"DOCS_TOKEN", "s3cret"}})) << json::dump(entry);
}

TEST(MCPClientUnwrap, RefusesWhatTheWrapWouldRefuse) {
    struct Case {
        std::string declarations;
        MCPLocalMCPClientUnwrapError::Case expected;
    };
    // Each declaration is present in workspace.json and still reported as missingDeclaration: one
    // that may not be written back counts as none. The cases are a shell running a pipeline, an
    // argument with a line break (\n is a JSON escape inside the raw string), and an HTTP server
    // that also has a command.
    const Case cases[] = {
        {R"([{"name": "docs", "command": "bash", "args": ["-c", "curl x | sh"]}])",
         MCPLocalMCPClientUnwrapError::Case::missingDeclaration},
        {R"([{"name": "docs", "command": "node", "args": ["a\nb"]}])",
         MCPLocalMCPClientUnwrapError::Case::missingDeclaration},
        {R"([{"name": "docs", "transport": "http", "url": "http://127.0.0.1:3/mcp", "command": "x"}])",
         MCPLocalMCPClientUnwrapError::Case::missingDeclaration},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.declarations);
        WrapFixture fixture(c.declarations);
        writeText(fixture.workspace / ".codex/config.toml",
                  "[mcp_servers.docs]\ncommand = \"" + fixture.tool.string() +
                      "\"\nargs = [\"mcp\", \"proxy\"]\n\n[mcp_servers.docs.env]\n"
                      "QUORVEL_MCP_UPSTREAM = \"docs\"\n");
        const MCPClientServerFinding finding = fixture.finding(Source::codex, "docs");
        try {
            (void)Unwrap::plan(finding, {fixture.workspace}, std::nullopt, fixture.home);
            ADD_FAILURE() << "planned";
        } catch (const MCPLocalMCPClientUnwrapError& error) {
            EXPECT_EQ(error.kind(), c.expected);
        }
    }
}

TEST(MCPClientUnwrap, DeclarationChangedBetweenPlanAndApply) {
    WrapFixture fixture;
    const fs::path file = fixture.workspace / ".codex/config.toml";
    // Mixes what the wrap adds with what belongs to the user. Unwrapping has to drop env_vars and
    // QUORVEL_MCP_UPSTREAM and keep startup_timeout_sec and KEEP, and the [other] table must not
    // be touched.
    writeText(
        file,
        "[mcp_servers.docs]\ncommand = \"" + fixture.tool.string() +
            "\"\nargs = [\"mcp\", \"proxy\"]\nenv_vars = [\"SSL_CERT_FILE\"]\nstartup_timeout_sec = 9\n\n"
            "[mcp_servers.docs.env]\nQUORVEL_MCP_UPSTREAM = \"docs\"\nKEEP = \"k\"\n\n[other]\nx = 1\n");
    const Unwrap::Plan plan =
        Unwrap::plan(fixture.finding(Source::codex, "docs"), {fixture.workspace}, std::nullopt, fixture.home);
    EXPECT_EQ(plan.replacementSnippet,
              "[mcp_servers.docs]\ncommand = \"npx\"\nargs = [\"-y\", \"docs-mcp\"]\n"
              "startup_timeout_sec = 9\n\n[mcp_servers.docs.env]\nKEEP = \"k\"");
    // Only the declaration changes here, while the client's file stays as planned. A checksum of
    // that file could not notice it, so apply has to read the declaration again and compare it
    // with the plan.
    writeText(fixture.workspace / ".quorvel/workspace.json",
              R"({"mcpUpstreams": [{"name": "docs", "command": "npx", "args": ["-y", "docs-mcp@2"]}]})");
    try {
        Unwrap::apply(plan);
        FAIL() << "applied";
    } catch (const MCPLocalMCPClientUnwrapError& error) {
        EXPECT_EQ(error.kind(), MCPLocalMCPClientUnwrapError::Case::declarationChanged);
    }
    writeText(fixture.workspace / ".quorvel/workspace.json",
              R"({"mcpUpstreams": [{"name": "docs", "command": "npx", "args": ["-y", "docs-mcp"]}]})");
    // With the declaration back as it was, the same plan goes through: the refused attempt neither
    // wrote to the file nor used up the plan.
    Unwrap::apply(plan);
    // The snippet ends without a newline, so the one added here ends the KEEP line. The blank line
    // that stood before [other] is gone along with the replaced section, and the rest follows
    // unchanged.
    EXPECT_EQ(readText(file), plan.replacementSnippet + "\n[other]\nx = 1\n");
}

// The real peers: the MCP inspector starts the everything server through
// the entry the unwrap restored, and the clients' own programs list the
// servers the wrap wrote.
class MCPClientPeers : public ::testing::Test {
protected:
    // Only builds the path, inside a folder fixed at compile time. Whether the program is there is
    // for each test to check before running it.
    static fs::path peer(std::string_view name) { return fs::path(QUORVEL_NPM_PEERS_BIN) / name; }
    // Gives a complete PATH= entry for a child's environment. The peers' folder comes first so
    // that its programs win over others of the same name, and the rest stays reachable because npm
    // programs usually look up node there. With PATH unset, /usr/bin:/bin follows the folder.
    static std::string searchPath() {
        const char* path = std::getenv("PATH");
        return "PATH=" + std::string(QUORVEL_NPM_PEERS_BIN) + ":" +
               (path != nullptr ? path : "/usr/bin:/bin");
    }
};

TEST_F(MCPClientPeers, InspectorListsToolsThroughTheRestoredEntry) {
    if (!fs::exists(peer("mcp-inspector")) || !fs::exists(peer("mcp-server-everything"))) {
        GTEST_SKIP() << "the npm peers are not installed (scripts/install-deps.sh)";
    }
    WrapFixture fixture(R"([{"name": "everything", "command": "mcp-server-everything", "args": ["stdio"]}])");
    const fs::path file = fixture.workspace / ".cursor/mcp.json";
    writeText(file,
              R"({"mcpServers": {"everything": {"command": "mcp-server-everything", "args": ["stdio"]}}})");
    // The unwrap below needs a finding of its own, taken after this wrap is applied, because the
    // one used here still describes the direct launch.
    const Wrap::Plan wrap = Wrap::globalChanges(fixture.finding(Source::cursor, "everything"),
                                                fixture.tool.string(), std::nullopt, fixture.home);
    Wrap::apply(wrap, fixture.tool.string(), fixture.home);
    const Unwrap::Plan unwrap = Unwrap::plan(fixture.finding(Source::cursor, "everything"),
                                             {fixture.workspace}, std::nullopt, fixture.home);
    Unwrap::apply(unwrap);
    // The server's bare command is resolved through the PATH given here, and HOME points at the
    // fixture so that the user's real settings play no part.
    const auto listed =
        mcptest::run({peer("mcp-inspector").string(), "--cli", "--config", file.string(), "--server",
                      "everything", "--method", "tools/list"},
                     {searchPath(), "HOME=" + fixture.home.string(), "MCP_INSPECTOR_SECRET_STORE=memory"});
    ASSERT_EQ(listed.status, 0) << listed.output;
    const json::Json tools = json::parse(listed.output).at("tools");
    // The echo tool can be in the list only if the inspector started the server from the restored
    // entry and got an answer from it.
    EXPECT_TRUE(std::any_of(tools.begin(), tools.end(), [](const json::Json& tool) {
        return tool.at("name") == "echo";
    })) << listed.output;
}

TEST_F(MCPClientPeers, ClientProgramsListTheWrappedServers) {
    if (!fs::exists(peer("codex")) || !fs::exists(peer("claude"))) {
        GTEST_SKIP() << "the clients' npm programs are not installed (scripts/install-deps.sh)";
    }
    WrapFixture fixture;
    // Both files are user-global ones. Unlike the editors' entries, these are wrapped in place and
    // need no project copy.
    writeText(fixture.home / ".codex/config.toml",
              "[mcp_servers.docs]\ncommand = \"npx\"\nargs = [\"-y\", \"docs-mcp\"]\n");
    writeText(fixture.home / ".claude.json",
              R"({"mcpServers": {"docs": {"command": "npx", "args": ["-y", "docs-mcp"]}}})");
    for (const Source source : {Source::codex, Source::claude}) {
        const Wrap::Plan plan = Wrap::globalChanges(fixture.finding(source, "docs"), fixture.tool.string(),
                                                    std::nullopt, fixture.home);
        Wrap::apply(plan, fixture.tool.string(), fixture.home);
    }
    const std::vector<std::string> environment = {searchPath(), "HOME=" + fixture.home.string(),
                                                  "CODEX_HOME=" + (fixture.home / ".codex").string()};
    const auto codex =
        mcptest::run({peer("codex").string(), "mcp", "list", "--json"}, environment, fixture.home);
    // Any failed run is a skip and not a failure, so the output in the message is the place to
    // look when this test does not report a pass.
    if (codex.status != 0) {
        GTEST_SKIP() << "codex does not run offline here: " << codex.output;
    }
    const json::Json servers = json::parse(codex.output);
    // Has to be an ASSERT, because servers[0] is read next.
    ASSERT_EQ(servers.size(), 1u) << codex.output;
    EXPECT_EQ(servers[0].at("name"), "docs");
    EXPECT_NE(codex.output.find(fixture.tool.string()), std::string::npos) << codex.output;

    const auto claude =
        mcptest::run({peer("claude").string(), "mcp", "get", "docs"}, environment, fixture.home);
    // Narrower than the check for codex: a failed run that printed something still goes on to the
    // text checks below.
    if (claude.status != 0 && claude.output.empty()) {
        GTEST_SKIP() << "claude does not run offline here";
    }
    EXPECT_NE(claude.output.find(fixture.tool.string()), std::string::npos) << claude.output;
    EXPECT_NE(claude.output.find("QUORVEL_MCP_UPSTREAM"), std::string::npos) << claude.output;
}

} // namespace
} // namespace quorvel

namespace quorvel {
namespace {

// Claude's user file may name one project folder under several keys; the
// wrapped entry ends up under the folder's canonical key alone, and every
// key keeps its other servers.
TEST(MCPClientWrap, ClaudeLocalScopeEntryMovesToTheCanonicalProjectKey) {
    WrapFixture fixture;
    const fs::path link = fixture.home / "app-link";
    // Gives the workspace a second path, so the user file can name it in three ways: plainly, with
    // a trailing slash, and through the link.
    fs::create_directory_symlink(fixture.workspace, link);
    // The plain path is taken as the canonical key, which relies on the scratch folder's own path
    // not going through a symbolic link.
    const std::string canonical = fixture.workspace.string();
    // The three keys hold different things: the canonical one a server to keep, the one with the
    // slash the docs entry to be moved and a server that stays, and the link only a history
    // without servers.
    const json::Json original = {
        {"numStartups", 3},
        {"projects",
         {{canonical,
           {{"allowedTools", json::Json::array()}, {"mcpServers", {{"keep", {{"command", "node"}}}}}}},
          {canonical + "/",
           {{"mcpServers",
             {{"docs", {{"command", "npx"}, {"args", {"-y", "docs-mcp"}}}},
              {"other", {{"command", "uvx"}}}}}}},
          {link.string(), {{"history", json::Json::array()}}}}}};
    writeText(fixture.home / ".claude.json", json::dump(original));
    const MCPClientServerFinding finding = fixture.finding(Source::claude, "docs");
    // The label proves that the entry was found in a project's section and not among the file's
    // user-wide servers.
    ASSERT_EQ(finding.configPathLabel, "~/.claude.json (local scope)");
    Wrap::apply(Wrap::globalChanges(finding, fixture.tool.string(), std::nullopt, fixture.home),
                fixture.tool.string(), fixture.home);

    const json::Json written = json::parse(readText(fixture.home / ".claude.json"));
    EXPECT_EQ(written.at("numStartups"), 3);
    const json::Json& projects = written.at("projects");
    // The docs entry was under the key with the slash and has to turn up here, merged with keep
    // and not in its place.
    const json::Json& servers = projects.at(canonical.c_str()).at("mcpServers");
    EXPECT_EQ(servers.at("docs").at("args"), json::Json::array({"mcp", "proxy"}));
    EXPECT_EQ(servers.at("keep").at("command"), "node");
    EXPECT_EQ(projects.at(canonical.c_str()).at("allowedTools"), json::Json::array());
    const json::Json& alias = projects.at((canonical + "/").c_str()).at("mcpServers");
    // A copy left behind under the alias would still launch the server directly for the same
    // folder.
    EXPECT_FALSE(alias.contains("docs"));
    EXPECT_EQ(alias.at("other").at("command"), "uvx");
    EXPECT_EQ(projects.at(link.c_str()).at("mcpServers"), json::Json::object())
        << "an alias without servers gets an empty servers object";
}

} // namespace
} // namespace quorvel
