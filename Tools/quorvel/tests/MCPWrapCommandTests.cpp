/*
 * Runs the built tool's `mcp wrap` command in a made-up home and checks what it prints and how it
 * rewrites the MCP settings of Claude, VS Code and Codex, with Cursor files added by single tests.
 * SetUp declares the servers `docs` and `files` and writes client files that start them directly;
 * a wrapped entry starts `quorvel mcp proxy` and carries the original launch in its environment.
 * Files that must not change are compared byte for byte, rewritten ones are parsed first. The tool
 * starts in the workspace's `src` folder, which a test has to create before its first run.
 */
#include "MCPCommandTestSupport.hpp"

#include "Platform/Files/CanonicalJson.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Process/Process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace quorvel::cli::mcp_wrap_command_tests {
namespace {

namespace fs = std::filesystem;
namespace json = platform::json;

using mcptest::readText;
using mcptest::writeText;

// Empty if no such program is found, which `python` and SetUp test for.
std::optional<fs::path> program(std::string_view name) {
    return platform::findExecutable(name);
}

// A home with one workspace and the client files of four clients, and the
// tool run as a person runs it there.
class MCPWrapCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // `import tomllib` fails on a Python without that module, so the exit status tells whether
        // TOML can be read. Skipping here also keeps `parsed` from dereferencing an empty program
        // path.
        if (!program("jq") || !python("import tomllib")) {
            GTEST_SKIP() << "jq and Python's tomllib read the written files";
        }
        // Starts from an empty tree, because a client file left wrapped by an earlier run would
        // change what there is to plan.
        fs::remove_all(root_);
        // The proxy starts only servers declared here, which is what the test with `mine` turns
        // on. The client files below launch these two with the same commands and arguments.
        writeText(
            workspace_ / ".quorvel/workspace.json",
            R"({"schemaVersion": 3, "workspace": {"name": "app", "quorvelFolder": "App"},)"
            R"( "mcpUpstreams": [{"name": "docs", "command": "npx", "args": ["-y", "docs-mcp"]},)"
            R"( {"name": "files", "command": "npx", "args": ["-y", "@modelcontextprotocol/server-filesystem", "/tmp"]}]})");
        // The same entry goes into the Claude file and the project's VS Code file. Its environment
        // value has to survive in the files but must not turn up in the output, and the tests
        // check both.
        const std::string docs =
            R"("docs": {"command": "npx", "args": ["-y", "docs-mcp"], "env": {"DOCS_TOKEN": "s3cret"}})";
        // Claude's entry sits under a project whose key is the workspace path. `numStartups` and
        // `allowedTools` have nothing to do with the servers and show that a rewrite keeps its
        // surroundings.
        writeText(home_ / ".claude.json", R"({"numStartups": 3, "projects": {")" + workspace_.string() +
                                              R"(": {"allowedTools": [], "mcpServers": {)" + docs + "}}}}");
        writeText(workspace_ / ".vscode/mcp.json", R"({"servers": {)" + docs + "}}");
        // Belongs to the user rather than to the project and is the only client file with `files`.
        // A writing run takes from here the copy it adds to the project's VS Code file.
        writeText(
            home_ / ".config/Code/User/mcp.json",
            R"({"servers": {"files": {"command": "npx", "args": ["-y", "@modelcontextprotocol/server-filesystem", "/tmp"]}}})");
        // The environment is a TOML table of its own, so one entry is spread over two tables.
        // `model` and `startup_timeout_sec` are values a rewrite has to keep.
        writeText(home_ / ".codex/config.toml",
                  "model = \"o4\"\n\n[mcp_servers.docs]\ncommand = \"npx\"\nargs = [\"-y\", \"docs-mcp\"]\n"
                  "startup_timeout_sec = 20\n\n[mcp_servers.docs.env]\nDOCS_TOKEN = \"s3cret\"\n");
    }
    void TearDown() override { fs::remove_all(root_); }

    // True only if python3 was found, could be started and ended with status 0. A missing
    // interpreter gives false, not a test failure.
    bool python(const std::string& code) {
        std::error_code error;
        const auto python = program("python3");
        const auto done =
            python ? platform::runProcess({.executable = *python, .arguments = {"-c", code}}, {}, error)
                   : std::nullopt;
        return done && done->termination.status == 0;
    }

    // Starting one level below the workspace means that a run finds `.quorvel/workspace.json` only
    // by looking in the folders above.
    platform::ProcessResult tool(std::vector<std::string> arguments) {
        return mcptest::runTool(home_, workspace_ / "src", std::move(arguments));
    }

    // The file as its client's own reader sees it.
    json::Json parsed(const fs::path& file) {
        // The extension picks the reader: tomllib turns a `.toml` file into JSON, and jq reads any
        // other file and fails on malformed JSON. Either way the checks get one kind of value.
        const bool toml = file.extension() == ".toml";
        std::error_code error;
        const auto done = platform::runProcess(
            toml ? platform::ProcessLaunch{.executable = *program("python3"),
                                           .arguments =
                                               {"-c",
                                                "import json, sys, tomllib; "
                                                "print(json.dumps(tomllib.load(open(sys.argv[1], 'rb'))))",
                                                file.string()}}
                 : platform::ProcessLaunch{.executable = *program("jq"), .arguments = {".", file.string()}},
            {}, error);
        EXPECT_TRUE(done && done->termination.status == 0) << readText(file);
        return done ? json::parse(done->standardOutput) : json::Json();
    }

    // Command and arguments are the same for each wrapped entry, so the upstream name in the
    // environment is what ties a proxy to its server.
    void expectProxied(const json::Json& entry, std::string_view name) {
        EXPECT_EQ(entry.at("command"), tool_.string());
        EXPECT_EQ(entry.at("args"), json::Json::array({"mcp", "proxy"}));
        EXPECT_EQ(entry.at("env").at("QUORVEL_MCP_UPSTREAM"), std::string(name));
    }

    // The same path that runTool starts, so a wrapped entry is expected to name the very binary
    // that wrote it.
    const fs::path tool_ = fs::path(QUORVEL_BINARY_DIR) / "Tools/quorvel/quorvel";
    // Each path is initialised from the one above it, so the order of these three lines matters.
    const fs::path root_ = platform::paths::temporaryDirectory() / "mcp-wrap";
    const fs::path home_ = root_ / "home";
    const fs::path workspace_ = home_ / "work/app";
};

TEST_F(MCPWrapCommand, ADryRunPrintsThePlanAndWritesNothing) {
    fs::create_directories(workspace_ / "src");
    // `before` is filled in the same order, so one index stands for a file and its former text.
    const std::vector<fs::path> files = {home_ / ".claude.json", workspace_ / ".vscode/mcp.json",
                                         home_ / ".config/Code/User/mcp.json", home_ / ".codex/config.toml"};
    std::vector<std::string> before;
    for (const fs::path& file : files) {
        before.push_back(readText(file));
    }
    const auto run = tool({"mcp", "wrap"});
    ASSERT_EQ(run.termination.status, 0) << run.standardError;
    // Four entries are planned, `docs` in three files and `files` in one. The parts are searched
    // for one by one, so their order in the output is not checked.
    for (const std::string part :
         {"Wrap docs in Claude (~/.claude.json (local scope))\n",
          "Wrap docs in Codex (~/.codex/config.toml)\n",
          "Wrap docs in Visual Studio Code (~/work/app/.vscode/mcp.json)\n",
          "Wrap files in Visual Studio Code (~/.config/Code/User/mcp.json)\n", "Before:\n", "After:\n",
          "Nothing was written. Run quorvel mcp wrap --write to apply this plan.\n"}) {
        EXPECT_NE(run.standardOutput.find(part), std::string::npos) << part << "\nin\n" << run.standardOutput;
    }
    EXPECT_EQ(run.standardOutput.find("s3cret"), std::string::npos) << "environment values are masked";
    for (std::size_t index = 0; index < files.size(); ++index) {
        EXPECT_EQ(readText(files[index]), before[index]) << files[index];
    }
}

// Without a workspace file the run names the file it looked for and shows
// one to write; written as shown, the next run plans and the workspace
// commands read it too.
TEST_F(MCPWrapCommand, WithoutAWorkspaceFileItNamesTheFileAndShowsOneToWrite) {
    // Takes away the file SetUp wrote, so that neither `src` nor a folder above it has one. The
    // message then names the place in the start folder, not the workspace's former one.
    fs::remove_all(workspace_ / ".quorvel");
    fs::create_directories(workspace_ / "src");
    const fs::path file = workspace_ / "src/.quorvel/workspace.json";
    const auto missing = tool({"mcp", "wrap"});
    EXPECT_EQ(missing.termination.status, 1);
    const std::string& said = missing.standardError;
    EXPECT_TRUE(said.starts_with("quorvel: No Quorvel workspace declares MCP servers here: there is no " +
                                 file.string() + ", nor a .quorvel/workspace.json in a folder above."))
        << said;
    EXPECT_TRUE(said.ends_with("then run quorvel mcp wrap again.\n")) << said;
    // The example lies between this mark and `then run`. The mark has 12 characters, so if it
    // began at 100 and the end were at 400, 288 characters would be taken from position 112.
    const std::string from = "for example\n";
    const auto start = said.find(from);
    const auto end = said.find("\nthen run");
    // Without both marks the subtraction below would work on npos, so the test has to stop here.
    ASSERT_TRUE(start != std::string::npos && end != std::string::npos) << said;
    writeText(file, said.substr(start + from.size(), end - start - from.size()));

    // The client files are still those of SetUp, so a plan for `docs` shows that the example
    // declares that server in a form the tool accepts.
    const auto planned = tool({"mcp", "wrap"});
    EXPECT_EQ(planned.termination.status, 0) << planned.standardError;
    EXPECT_NE(planned.standardOutput.find("Wrap docs in Codex (~/.codex/config.toml)\n"), std::string::npos)
        << planned.standardOutput;
    // A second command reads the same file, which shows that the example is a full workspace file
    // and not just enough for `mcp wrap`.
    const auto status = tool({"workspace", "status"});
    EXPECT_EQ(status.termination.status, 0) << status.standardError;
    EXPECT_NE(status.standardOutput.find("Vault folder"), std::string::npos) << status.standardOutput;
    EXPECT_EQ(status.standardError.find("is not a workspace file"), std::string::npos)
        << status.standardError;
}

// A workspace file without its outline names the file and what it lacks.
TEST_F(MCPWrapCommand, AWorkspaceFileWithoutItsOutlineIsNamedWithWhatItLacks) {
    fs::create_directories(workspace_ / "src");
    const fs::path file = workspace_ / ".quorvel/workspace.json";
    // The same declaration of `docs` as in SetUp, so that the missing outline is what stops the
    // run.
    const std::string upstreams =
        R"("mcpUpstreams": [{"name": "docs", "command": "npx", "args": ["-y", "docs-mcp"]}])";
    struct Row {
        std::string text;
        std::string lack;
    };
    // The first text lacks both outline keys, and one message has to name both. The second has
    // `schemaVersion`, so only `workspace` may be named.
    const std::vector<Row> rows = {
        {"{" + upstreams + "}",
         R"(it has no "schemaVersion" (a number, as 3) and no "workspace" (an object with "name" and )"
         R"("quorvelFolder"))"},
        {R"({"schemaVersion": 3, )" + upstreams + "}",
         R"(it has no "workspace" (an object with "name" and "quorvelFolder"))"},
    };
    for (const Row& row : rows) {
        writeText(file, row.text);
        const auto run = tool({"mcp", "wrap"});
        EXPECT_EQ(run.termination.status, 1) << row.text;
        // Compares the whole of standard error, so a line too many fails as well.
        EXPECT_EQ(run.standardError, "quorvel: The workspace file " + file.string() + " cannot be read: " +
                                         row.lack + ". Add it, then run quorvel mcp wrap again.\n")
            << row.text;
    }
}

// A declared entry the checks refuse is named in words: which value, what
// is wrong with it, what to write instead; never a raw code.
TEST_F(MCPWrapCommand, ARefusedDeclarationIsSaidInWordsWithItsNextStep) {
    fs::create_directories(workspace_ / "src");
    const fs::path file = workspace_ / ".quorvel/workspace.json";
    struct Row {
        std::string entry;
        std::string said;
    };
    const std::vector<Row> rows = {
        {R"({"name": "files", "command": "npx", "env": {"API_KEY": "value-one"}})",
         R"("API_KEY" under "env" is named like a secret, so its value may not be written in the file: )"
         R"(keep the value in Quorvel and write its vault reference instead, as quorvel://api-key/<item>.)"},
        {R"({"name": "files", "command": "npx", "env": {"MODE": "quorvel://token/x"}})",
         R"(The value of "MODE" under "env" starts with quorvel:// but is not a vault reference Quorvel )"
         R"(can read: write it as quorvel://<type>/<item>, the type one of password, api-key, cert or note.)"},
        {R"({"name": "files", "command": "bash", "args": ["-c", "npx docs-mcp"]})",
         R"(The command "bash" runs a shell script written in its arguments, which a server's command may )"
         R"(not: put the script in a file and name the file in "args" instead.)"},
        {R"({"name": "files", "command": "npx", "tools": {"allow": ["a"], "deny": ["a"]}})",
         R"(The tool "a" is named more than once in the server's tool policy ("allow", "approve" and )"
         R"("deny" together): keep it on one list, once.)"},
    };
    for (const Row& row : rows) {
        // The outline is complete here, so the entry alone decides the outcome. The message
        // therefore says that the file cannot be used, where one without its outline cannot be
        // read.
        writeText(file, R"({"schemaVersion": 3, "workspace": {"name": "app", "quorvelFolder": "App"},)"
                        R"( "mcpUpstreams": [)" +
                            row.entry + "]}");
        const auto run = tool({"mcp", "wrap"});
        EXPECT_EQ(run.termination.status, 1) << row.entry;
        EXPECT_EQ(run.standardError, "quorvel: The workspace file " + file.string() + " cannot be used: " +
                                         row.said + " Then run quorvel mcp wrap again.\n")
            << row.entry;
    }
}

// A declared entry with "cwd" starts its server directly and cannot be
// wrapped: the run says so and why, in the Access Center's words.
TEST_F(MCPWrapCommand, AnEntryWithAWorkingFolderIsNamedWithWhyItIsNotWrapped) {
    fs::create_directories(workspace_ / "src");
    // Leaves the project's VS Code file as the only client file. Without the user's VS Code file
    // there is also no `files` entry to copy into it, which would change the text compared at the
    // end.
    fs::remove(home_ / ".claude.json");
    fs::remove(home_ / ".codex/config.toml");
    fs::remove(home_ / ".config/Code/User/mcp.json");
    writeText(workspace_ / ".vscode/mcp.json",
              R"({"servers": {"docs": {"command": "npx", "args": ["-y", "docs-mcp"], "cwd": "/srv/docs"}}})");
    const std::string before = readText(workspace_ / ".vscode/mcp.json");
    const auto run = tool({"mcp", "wrap", "--write"});
    // An entry that cannot be carried over is reported but is no error, so the status stays 0 even
    // with `--write`.
    EXPECT_EQ(run.termination.status, 0) << run.standardError;
    EXPECT_NE(
        run.standardOutput.find("Not wrapped: docs in Visual Studio Code (~/work/app/.vscode/mcp.json): Its "
                                "entry sets \"cwd\", which the Quorvel MCP proxy's launch cannot carry. "
                                "Take it out of the entry, then protect it again.\n"),
        std::string::npos)
        << run.standardOutput;
    EXPECT_EQ(readText(workspace_ / ".vscode/mcp.json"), before);
}

TEST_F(MCPWrapCommand, WriteWrapsEveryClientsEntry) {
    fs::create_directories(workspace_ / "src");
    const auto run = tool({"mcp", "wrap", "--write"});
    // Ends the test if the run failed, since the files might still hold their old entries and the
    // lookups below would miss the proxy's keys.
    ASSERT_EQ(run.termination.status, 0) << run.standardError << run.standardOutput;
    EXPECT_NE(run.standardOutput.find("Wrapped docs in Claude (~/.claude.json (local scope)).\n"),
              std::string::npos)
        << run.standardOutput;

    // Kept in a variable because `project` refers into it.
    const json::Json claude = parsed(home_ / ".claude.json");
    EXPECT_EQ(claude.at("numStartups"), 3);
    const json::Json& project = claude.at("projects").at(workspace_.c_str());
    EXPECT_EQ(project.at("allowedTools"), json::Json::array());
    expectProxied(project.at("mcpServers").at("docs"), "docs");
    // The client's own value stays beside the proxy's keys.
    EXPECT_EQ(project.at("mcpServers").at("docs").at("env").at("DOCS_TOKEN"), "s3cret");
    // The original launch is kept as one JSON text: the server's name, its command, then the
    // arguments in order.
    EXPECT_EQ(project.at("mcpServers").at("docs").at("env").at("QUORVEL_MCP_LAUNCH"),
              R"(["docs","npx","-y","docs-mcp"])");

    // Two things are expected of this file: `docs` wrapped in place, and `files` added from the
    // user's VS Code file.
    const json::Json vscode = parsed(workspace_ / ".vscode/mcp.json");
    expectProxied(vscode.at("servers").at("docs"), "docs");
    EXPECT_EQ(vscode.at("servers").at("docs").at("type"), "stdio");
    // Binds the proxy to this workspace. Entries in the project's file have the variable, while
    // the user's VS Code entry and the Codex entry must not.
    EXPECT_EQ(vscode.at("servers").at("docs").at("env").at("WORKSPACE_FOLDER_PATHS"), workspace_.string());
    // The user-global entry launches the proxy unbound; the project file
    // gains the bound copy.
    const json::Json globalFile = parsed(home_ / ".config/Code/User/mcp.json");
    const json::Json& global = globalFile.at("servers").at("files");
    expectProxied(global, "files");
    EXPECT_FALSE(global.at("env").contains("WORKSPACE_FOLDER_PATHS"));
    expectProxied(vscode.at("servers").at("files"), "files");
    // The copy's last argument is the workspace path, although the declaration and the user's
    // entry both say `/tmp`. That path depends on the temporary folder, so the expected text is
    // built here and not written as a literal.
    EXPECT_EQ(vscode.at("servers").at("files").at("env").at("QUORVEL_MCP_LAUNCH"),
              json::canonicalJson(json::Json::array(
                  {"files", "npx", "-y", "@modelcontextprotocol/server-filesystem", workspace_.string()})));

    const json::Json codex = parsed(home_ / ".codex/config.toml");
    EXPECT_EQ(codex.at("model"), "o4");
    const json::Json& table = codex.at("mcp_servers").at("docs");
    expectProxied(table, "docs");
    EXPECT_EQ(table.at("startup_timeout_sec"), 20);
    // Names without values, kept apart from the `env` table.
    EXPECT_EQ(table.at("env_vars"),
              json::Json::array({"NODE_EXTRA_CA_CERTS", "REQUESTS_CA_BUNDLE", "SSL_CERT_FILE"}));
    EXPECT_FALSE(table.at("env").contains("WORKSPACE_FOLDER_PATHS"));
    EXPECT_EQ(table.at("env").at("DOCS_TOKEN"), "s3cret");
    EXPECT_EQ(vscode.at("servers").at("docs").at("env").at("DOCS_TOKEN"), "s3cret");
    EXPECT_EQ(run.standardOutput.find("s3cret"), std::string::npos) << "environment values are masked";

    // A second run has to recognise its own entries; wrapping them again would put one proxy's
    // launch inside another's.
    const auto again = tool({"mcp", "wrap", "--write"});
    EXPECT_EQ(again.termination.status, 0) << again.standardError;
    EXPECT_EQ(again.standardOutput, "No client entry needs wrapping.\n");
}

// A server the workspace does not declare could not start through the
// proxy: its entry stays as it is, and the run says so.
TEST_F(MCPWrapCommand, UndeclaredServersAreLeftAlone) {
    fs::create_directories(workspace_ / "src");
    const fs::path cursor = workspace_ / ".cursor/mcp.json";
    const std::string mine = R"({"mcpServers": {"mine": {"command": "node", "args": ["mine.js"]}}})";
    writeText(cursor, mine);
    const auto run = tool({"mcp", "wrap", "--write"});
    // Leaving an entry alone is no failure, and the declared servers are still wrapped in the same
    // run, as the Codex check below shows.
    ASSERT_EQ(run.termination.status, 0) << run.standardError << run.standardOutput;
    EXPECT_NE(
        run.standardOutput.find("Left alone: mine in Cursor (~/work/app/.cursor/mcp.json): the workspace "
                                "does not declare it, and the proxy starts only the servers " +
                                (workspace_ / ".quorvel/workspace.json").string() + " declares.\n"),
        std::string::npos)
        << run.standardOutput;
    EXPECT_EQ(readText(cursor), mine);
    expectProxied(parsed(home_ / ".codex/config.toml").at("mcp_servers").at("docs"), "docs");

    // Asked for by name, the same entry becomes an error: nothing is left to wrap, so the status
    // is 1 and not 0.
    const auto named = tool({"mcp", "wrap", "--write", "--server", "mine"});
    EXPECT_EQ(named.termination.status, 1);
    EXPECT_EQ(named.standardError, "quorvel: No client entry of mine can be wrapped.\n");
    EXPECT_EQ(readText(cursor), mine);
}

// A file no reader can take stops the run before anything is written, and
// is named; so does a VS Code file with comments, which VS Code reads but a
// rewrite would lose.
TEST_F(MCPWrapCommand, EveryFileIsReadBeforeAnyIsWritten) {
    fs::create_directories(workspace_ / "src");
    const fs::path vscode = workspace_ / ".vscode/mcp.json";
    // Has a line comment and a block comment around a `docs` entry that could otherwise be
    // wrapped.
    writeText(vscode, "// the team's servers\n{\"servers\": {/* docs */ \"docs\": {\"command\": \"npx\", "
                      "\"args\": [\"-y\", \"docs-mcp\"]}}}\n");
    const fs::path cursor = home_ / ".cursor/mcp.json";
    // Without its comment this would be valid JSON with no servers. Cursor's file is refused for
    // it, while the VS Code file gets past the reading step with comments of its own.
    writeText(cursor, "{\"mcpServers\": // not JSON\n{}}");
    // `cursor` comes last, so that one pop_back on each list can drop it later.
    std::vector<fs::path> files = {home_ / ".claude.json", vscode, home_ / ".config/Code/User/mcp.json",
                                   home_ / ".codex/config.toml", cursor};
    std::vector<std::string> before;
    for (const fs::path& file : files) {
        before.push_back(readText(file));
    }
    const auto refused = tool({"mcp", "wrap", "--write"});
    EXPECT_EQ(refused.termination.status, 1);
    EXPECT_NE(
        refused.standardError.find("quorvel: " + cursor.string() + " (Cursor) cannot be read: unparsable.\n"),
        std::string::npos)
        << refused.standardError;
    EXPECT_NE(refused.standardError.find("quorvel: Nothing was written"), std::string::npos)
        << refused.standardError;
    // Holds for the four other files too, not just for the one that was refused.
    for (std::size_t index = 0; index < files.size(); ++index) {
        EXPECT_EQ(readText(files[index]), before[index]) << files[index];
    }

    // With the Cursor file gone, the next run gets as far as the commented VS Code file. The lists
    // have to lose it as well, because readText gives an empty string for a missing file and the
    // comparison would fail.
    fs::remove(cursor);
    files.pop_back();
    before.pop_back();
    const auto commented = tool({"mcp", "wrap", "--write"});
    EXPECT_EQ(commented.termination.status, 1);
    EXPECT_NE(
        commented.standardError.find("quorvel: docs in Visual Studio Code (~/work/app/.vscode/mcp.json): "
                                     "Client config is not valid or does not contain this server.\n"),
        std::string::npos)
        << commented.standardError;
    EXPECT_NE(commented.standardError.find("quorvel: Nothing was written"), std::string::npos)
        << commented.standardError;
    // The other clients' entries could have been wrapped, so this shows that one entry that cannot
    // be rewritten holds back the whole run.
    for (std::size_t index = 0; index < files.size(); ++index) {
        EXPECT_EQ(readText(files[index]), before[index]) << files[index];
    }

    // The same entry without comments, so the third run has nothing left to refuse and writes.
    writeText(vscode,
              "{\"servers\": {\"docs\": {\"command\": \"npx\", \"args\": [\"-y\", \"docs-mcp\"]}}}\n");
    const auto run = tool({"mcp", "wrap", "--write"});
    ASSERT_EQ(run.termination.status, 0) << run.standardError << run.standardOutput;
    EXPECT_NE(run.standardOutput.find("Wrapped docs in Visual Studio Code (~/work/app/.vscode/mcp.json).\n"),
              std::string::npos)
        << run.standardOutput;
    const json::Json written = parsed(vscode);
    expectProxied(written.at("servers").at("docs"), "docs");
    // Not in the text written above: this is the copy made from the user's VS Code file.
    expectProxied(written.at("servers").at("files"), "files");
}

TEST_F(MCPWrapCommand, ChoosesOneServerAndOneClient) {
    fs::create_directories(workspace_ / "src");
    // The Claude file holds a `docs` entry too, so its unchanged text shows that `--client`
    // narrows the run and not `--server` alone.
    const std::string claudeBefore = readText(home_ / ".claude.json");
    const auto run = tool({"mcp", "wrap", "--write", "--server", "docs", "--client", "codex"});
    ASSERT_EQ(run.termination.status, 0) << run.standardError;
    expectProxied(parsed(home_ / ".codex/config.toml").at("mcp_servers").at("docs"), "docs");
    EXPECT_EQ(readText(home_ / ".claude.json"), claudeBefore);

    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string error;
    };
    // Status 1 means that the choice matched no entry, 2 that the command line itself is wrong.
    // `files` is declared, but the Claude file holds only `docs`, so that pair gives 1. In the
    // third row `--server` is the last word and has no value.
    const std::vector<Case> refused = {
        {{"mcp", "wrap", "--server", "nope"}, 1, "quorvel: No client entry of nope can be wrapped.\n"},
        {{"mcp", "wrap", "--server", "files", "--client", "claude"},
         1,
         "quorvel: No client entry of files can be wrapped in Claude.\n"},
        {{"mcp", "wrap", "--server"},
         2,
         "quorvel: --server needs a server name (a letter, then letters, digits, _ or -).\n"},
        {{"mcp", "wrap", "--client", "emacs"},
         2,
         "quorvel: --client needs one of codex, claude, cursor, devin, vscode, antigravity, "
         "claude-desktop.\n"},
        {{"mcp", "wrap", "--force"},
         2,
         "quorvel: unknown argument \"--force\" for mcp wrap (see quorvel mcp wrap --help).\n"},
        {{"mcp", "unwrap"}, 2, "quorvel: unknown mcp command \"unwrap\" (see quorvel mcp --help).\n"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const auto refusal = tool(c.arguments);
        EXPECT_EQ(refusal.termination.status, c.status);
        // Each refusal is the only thing on standard error, so the texts are compared in full.
        EXPECT_EQ(refusal.standardError, c.error);
    }
    const auto help = tool({"mcp", "wrap", "--help"});
    EXPECT_EQ(help.termination.status, 0);
    EXPECT_TRUE(
        help.standardOutput.starts_with("Usage: quorvel mcp wrap [--server <name>] [--client <client>] "
                                        "[--write]\n"))
        << help.standardOutput;
    EXPECT_EQ(tool({"mcp", "--help"}).termination.status, 0);
}

} // namespace
} // namespace quorvel::cli::mcp_wrap_command_tests
