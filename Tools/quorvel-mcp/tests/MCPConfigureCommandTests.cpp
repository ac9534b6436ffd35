// `quorvel mcp configure` over a home of the test's own.

#include "QuorvelMCPCLI/MCPConfigureCommand.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Process/Process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace quorvel::mcpcli {
namespace {

namespace fs = std::filesystem;
namespace json = platform::json;
using Source = MCPClientConfigSource;

// Maps each regular file to its bytes, so comparing two results shows a file that was added,
// removed or changed. Empty folders and timestamps are not seen. The folder has to exist, or the
// iterator throws.
std::map<fs::path, std::string> filesUnder(const fs::path& folder) {
    std::map<fs::path, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            files[entry.path()] = {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        }
    }
    return files;
}

class MCPConfigureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The home has a fixed name, so files left by an earlier test, such as `.claude.json`,
        // would otherwise be found and break the "No ... configuration file was found" check.
        fs::remove_all(home_);
        fs::create_directories(project_ / ".quorvel");
        fs::create_directories(project_ / "src");
        std::ofstream(project_ / ".quorvel/workspace.json") << "{}";
    }

    // The home, working folder and tool path are all passed in. The working folder is `src`, one
    // level below the workspace, so project files are found only if the command looks upward from
    // where it starts.
    std::string configured(Source client) {
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(runMCPConfigure({client, false}, {home_, project_ / "src", tool_}, out, err), 0)
            << err.str();
        return out.str();
    }

    // The entry the output shows, between its introduction and the note
    // after it.
    static std::string entryOf(const std::string& said) {
        // 18 is the length of the marker, made of 16 visible characters and spaces and two
        // newlines, so the entry starts right after the blank line. The end marker begins with the
        // blank line's newline, which leaves the entry its own final newline, as the TOML
        // comparison expects.
        const auto start = said.find("writes nothing):\n\n") + 18;
        return said.substr(start, said.find("\nThe command is") - start);
    }

    fs::path home_ = platform::paths::temporaryDirectory() / "configure-home";
    fs::path project_ = home_ / "work/shop";
    // Compared as text in the output; the tests never start it.
    fs::path tool_ = "/opt/quorvel/bin/quorvel";
};

TEST_F(MCPConfigureTest, EachClientGetsTheServeEntryInItsOwnFilesFormAndNothingIsWritten) {
    // `file` is a fragment to find in the output, `path` the keys leading down to the entry, and
    // `typed` whether the entry has a `type` key. The last two fragments leave out the folders in
    // front of them.
    struct Case {
        Source client;
        std::string file;
        std::vector<std::string> path;
        bool typed;
    };
    const std::vector<Case> cases = {
        {Source::claude, "~/.claude.json", {"mcpServers", "quorvel"}, true},
        {Source::cursor, "~/.cursor/mcp.json", {"mcpServers", "quorvel"}, false},
        {Source::devin, "~/.config/devin/mcp_config.json", {"mcpServers", "quorvel"}, false},
        {Source::antigravity, "~/.gemini/config/mcp_config.json", {"mcpServers", "quorvel"}, false},
        {Source::vscode, "Code/User/mcp.json", {"servers", "quorvel"}, true},
        {Source::claudeDesktop, "Claude/claude_desktop_config.json", {"mcpServers", "quorvel"}, false},
    };
    const auto before = filesUnder(home_);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.client)));
        const std::string said = configured(c.client);
        EXPECT_NE(said.find(c.file), std::string::npos) << said;
        const auto document = json::tryParse(entryOf(said));
        ASSERT_TRUE(document) << said;
        // Walks down one key at a time. For Claude the document is `{"mcpServers": {"quorvel":
        // {...}}}`, so after two steps `entry` is the object holding `command` and `args`. The
        // explicit copy detaches the child before its parent is overwritten.
        json::Json entry = *document;
        for (const auto& key : c.path) {
            ASSERT_TRUE(entry.contains(key.c_str())) << json::dump(*document);
            entry = json::Json(entry[key.c_str()]);
        }
        EXPECT_EQ(entry["command"], tool_.string());
        EXPECT_EQ(entry["args"], json::Json::array({"mcp", "serve"}));
        EXPECT_EQ(entry.contains("type"), c.typed);
        // SetUp leaves no client files in the home, so each client has to be reported as having
        // none.
        EXPECT_NE(said.find("No " + std::string(displayName(c.client)) + " configuration file was found"),
                  std::string::npos);
    }
    // Codex's entry is TOML, as Python's own reader takes it.
    const std::string codex = entryOf(configured(Source::codex));
    std::error_code error;
    // The TOML is handed over as an argument of its own, with no shell in between, so its quotes
    // and newlines need no escaping.
    const auto read = platform::runProcess(
        {.executable = "/usr/bin/python3",
         .arguments = {"-c", "import json, sys, tomllib; print(json.dumps(tomllib.loads(sys.argv[1])))",
                       codex}},
        {}, error);
    // Python may be absent, or too old to have `tomllib` and exit with an error. The exact text is
    // compared then, which is stricter about layout but needs no parser.
    if (read && read->termination.status == 0) {
        EXPECT_EQ(json::parse(read->standardOutput)["mcp_servers"]["quorvel"],
                  json::Json({{"command", tool_.string()}, {"args", json::Json::array({"mcp", "serve"})}}));
    } else {
        EXPECT_EQ(
            codex,
            "[mcp_servers.quorvel]\ncommand = \"/opt/quorvel/bin/quorvel\"\nargs = [\"mcp\", \"serve\"]\n");
    }
    // Taken after the Codex run as well, so it covers all seven clients.
    EXPECT_EQ(filesUnder(home_), before);
}

TEST_F(MCPConfigureTest, TheFilesFoundForTheUserAndTheWorkspaceAreListed) {
    // The `quorvel` entry names another path than `tool_`, yet it has to be recognised, so the
    // match cannot depend on the tool's own location.
    std::ofstream(home_ / ".claude.json") << R"({"mcpServers": {
        "quorvel": {"command": "/usr/local/bin/quorvel", "args": ["mcp", "serve"]},
        "docs": {"command": "docs-server"}}})";
    std::ofstream(project_ / ".mcp.json") << R"({"mcpServers": {"files": {"command": "files-server"}}})";
    // A decoy with a similar name in the same folder, which must not appear in the list.
    std::ofstream(home_ / ".cursor.json") << "not for Claude";
    // Taken after the files above are written, so it is their content that has to stay unchanged.
    const auto before = filesUnder(home_);
    const std::string said = configured(Source::claude);
    // Searched for as one block, which fixes the order (the user's file, then the project's), the
    // shortening of the home to `~`, and the wording for two servers and for one. Nothing may
    // stand between the two lines.
    EXPECT_NE(said.find("Claude configuration files found:\n"
                        "  ~/.claude.json (your own): 2 servers, \"quorvel\" already starts Quorvel's tools\n"
                        "  ~/work/shop/.mcp.json (project): 1 server\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(filesUnder(home_), before);
}

// Parsing gives either the arguments or a message as a string, and the tests tell success from
// failure by which of the two is held.
TEST(MCPConfigureArguments, AClientIsNeededAndOnlyTheAIClientsAreOffered) {
    const auto parsed = parseMCPConfigureArguments({"--client", "claude-desktop"});
    ASSERT_TRUE(std::holds_alternative<MCPConfigureArguments>(parsed));
    EXPECT_EQ(std::get<MCPConfigureArguments>(parsed).client, Source::claudeDesktop);
    // Help is accepted without a client. `std::get` throws if a message came back, which fails the
    // test.
    EXPECT_TRUE(std::get<MCPConfigureArguments>(parseMCPConfigureArguments({"--help"})).help);
    // The first element spells out its type because the braced ones after it take theirs from it.
    // The rows are no arguments, a missing value, a known source that is not an AI client, an
    // unknown name and an unknown option.
    for (const std::vector<std::string>& wrong : {std::vector<std::string>{},
                                                  {"--client"},
                                                  {"--client", "quorvel-catalog"},
                                                  {"--client", "emacs"},
                                                  {"--write"}}) {
        EXPECT_TRUE(std::holds_alternative<std::string>(parseMCPConfigureArguments(wrong)));
    }
}

} // namespace
} // namespace quorvel::mcpcli
