/*
 * Runs the built tool's `mcp catalog` command against a small Python MCP server and checks output,
 * exit status and the workspace file. The fixture lays out a home folder with a workspace inside,
 * declares three upstreams there and turns MCP access on. The tool runs as a separate process, so
 * it shares state with the tests only through files. The server notes the ids it receives in one
 * of them, which shows the requests as well as their result.
 */
#include "MCPCommandTestSupport.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Process/Process.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace quorvel::cli {
namespace {

namespace fs = std::filesystem;
namespace json = platform::json;

using mcptest::readText;
using mcptest::writeText;

// A stdio MCP server in Python: it logs a line that is not JSON-RPC, pages
// its tools two at a time and writes down the request ids it was sent.
constexpr std::string_view serverSource = R"(import json, sys
tools = json.loads(sys.argv[1])
seen = open(sys.argv[2], "a")
print("peer starting", flush=True)
for line in sys.stdin:
    message = json.loads(line)
    if "id" not in message:
        continue
    seen.write(message["id"] + "\n")
    seen.flush()
    if message["method"] == "initialize":
        result = {"protocolVersion": message["params"]["protocolVersion"], "capabilities": {"tools": {}},
                  "serverInfo": {"name": "peer", "version": "1"}}
    else:
        start = int(message.get("params", {}).get("cursor", "0"))
        result = {"tools": tools[start:start + 2]}
        if start + 2 < len(tools):
            result["nextCursor"] = str(start + 2)
    print(json.dumps({"jsonrpc": "2.0", "id": message["id"], "result": result}), flush=True)
)";

class MCPCatalogCommand : public ::testing::Test {
protected:
    void SetUp() override {
        python_ = platform::findExecutable("python3");
        // Skipping in SetUp leaves the test body out, but TearDown still runs; removing a folder
        // that does not exist is no error.
        if (!python_) {
            GTEST_SKIP() << "the test server is a Python program";
        }
        // Clears what an earlier run may have left, above all the id files, which the server opens
        // for appending.
        fs::remove_all(root_);
        writeText(workspace_ / "peer.py", std::string(serverSource));
        // Three tools at two a page take two requests: the first answer holds `search` and `fetch`
        // with the cursor "2", the second `summarise` and no cursor. `fetch` has no description,
        // so its line in the listing is the bare name.
        const json::Json tools = json::Json::array(
            {{{"name", "search"},
              {"description", "Searches the docs"},
              {"inputSchema", {{"type", "object"}, {"properties", {{"q", {{"type", "string"}}}}}}}},
             {{"name", "fetch"}},
             {{"name", "summarise"}, {"description", "Summarises"}}});
        // Tests find these by position, 0 for `docs` and 1 for `quiet`. `keyed` is there for its
        // `env`, which makes the tool refuse to start it.
        declare({server("docs", tools),
                 server("quiet", json::Json::array()),
                 {{"name", "keyed"}, {"command", "node"}, {"env", {{"MODE", "fast"}}}}});
        enable(true);
    }
    void TearDown() override { fs::remove_all(root_); }

    // `peer.py` is a relative path, so Python finds it only when the server starts in the
    // workspace folder. Its other arguments are the tools as JSON and the file for the ids. `note`
    // lets the recording test see that a key unrelated to the catalog survives the rewrite.
    json::Json server(const std::string& name, const json::Json& tools) const {
        return {{"name", name},
                {"command", "python3"},
                {"args", {"peer.py", json::dump(tools), (root_ / (name + ".ids")).string()}},
                {"note", "kept"}};
    }

    void declare(const json::Json& upstreams) {
        writeText(workspace_ / ".quorvel/workspace.json",
                  json::dump(json::Json{{"schemaVersion", 3},
                                        {"workspace", {{"name", "app"}, {"quorvelFolder", "App"}}},
                                        {"mcpUpstreams", upstreams}}));
    }

    void enable(bool on) {
        // The folder lies below the `.config` that runTool passes as XDG_CONFIG_HOME, so the tool
        // reads the switch stored here. A result that converts to false means success.
        platform::UserDefaults shared(std::string(platform::UserDefaults::kSharedSuiteName),
                                      home_ / ".config/quorvel/defaults");
        ASSERT_FALSE(shared.set("mcpAccessEnabled", on));
    }

    platform::ProcessResult tool(std::vector<std::string> arguments) {
        return mcptest::runTool(home_, workspace_, std::move(arguments));
    }

    std::optional<fs::path> python_;
    // Members are initialised in the order of declaration, so `root_` has to stay above `home_`,
    // and `home_` above `workspace_`.
    const fs::path root_ = platform::paths::temporaryDirectory() / "mcp-catalog";
    const fs::path home_ = root_ / "home";
    const fs::path workspace_ = home_ / "work/app";
};

TEST_F(MCPCatalogCommand, RecordsEveryPageOfTheServersTools) {
    const std::string before = readText(workspace_ / ".quorvel/workspace.json");
    const auto listed = tool({"mcp", "catalog", "--server", "docs"});
    ASSERT_EQ(listed.termination.status, 0) << listed.standardError;
    EXPECT_EQ(listed.standardOutput, "search  Searches the docs\nfetch\nsummarise  Summarises\n");
    EXPECT_EQ(readText(workspace_ / ".quorvel/workspace.json"), before) << "listing writes nothing";
    // Read before the next run, since a new start of the server would add to the file. Three ids
    // mean one handshake and two pages.
    EXPECT_EQ(readText(root_ / "docs.ids"),
              "quorvel-catalog-init\nquorvel-catalog-list-1\nquorvel-catalog-list-2\n");

    const auto recorded =
        tool({"mcp", "catalog", "--server", "docs", "--workspace", workspace_.string(), "--write"});
    ASSERT_EQ(recorded.termination.status, 0) << recorded.standardError;
    EXPECT_TRUE(recorded.standardOutput.ends_with("Recorded 3 tool(s) for docs.\n"))
        << recorded.standardOutput;
    const json::Json document = json::parse(readText(workspace_ / ".quorvel/workspace.json"));
    EXPECT_EQ(document.at("schemaVersion"), 3);
    const json::Json& docs = document.at("mcpUpstreams").at(0);
    EXPECT_EQ(docs.at("note"), "kept");
    ASSERT_EQ(docs.at("catalog").size(), 3U);
    EXPECT_EQ(docs.at("catalog").at(0).at("inputSchema").at("properties").at("q").at("type"), "string");
    EXPECT_EQ(docs.at("catalog").at(1).at("name"), "fetch");
    EXPECT_TRUE(docs.at("catalogCapturedAt").is_string());
    // The allow list is sorted by name, whereas the catalog keeps the server's order with `search`
    // first.
    EXPECT_EQ(docs.at("tools").at("allow"), json::Json::array({"fetch", "search", "summarise"}))
        << "an empty policy starts out allowing the recorded tools";
    // A run records only the server it was asked for.
    EXPECT_FALSE(document.at("mcpUpstreams").at(1).contains("catalog"));
}

TEST_F(MCPCatalogCommand, FailuresCarryThePhrasesTheAppRecognises) {
    // The rows set the switch themselves before their run, so they do not depend on their order.
    const auto off = [&] { enable(false); };
    const auto on = [&] { enable(true); };
    struct Case {
        std::vector<std::string> arguments;
        std::function<void()> before;
        int status;
        std::string phrase;
    };
    // Status 1 stands for a request that was understood but could not be carried out, 2 for a
    // command line that is wrong.
    const std::vector<Case> cases = {
        {{"--server", "docs"}, off, 1, "MCP integrations is off"},
        {{"--server", "keyed", "--write"},
         on,
         1,
         "The keyed upstream declares environment values, so Quorvel will not start it"},
        {{"--server", "quiet", "--write"}, on, 1, "The quiet server advertised no tools."},
        {{"--server", "absent"}, on, 1, "No MCP server named absent is declared in"},
        {{"--write"}, on, 2, "mcp catalog needs --server <name>."},
        {{"--server", "docs", "--verbose"}, on, 2, "unknown argument \"--verbose\""},
    };
    const std::string before = readText(workspace_ / ".quorvel/workspace.json");
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        c.before();
        std::vector<std::string> arguments = {"mcp", "catalog"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const auto run = tool(arguments);
        EXPECT_EQ(run.termination.status, c.status);
        // A part of the message is enough, so the words around the phrase are free to change.
        EXPECT_NE(run.standardError.find(c.phrase), std::string::npos) << run.standardError;
    }
    // Three of the rows pass `--write`, so this also shows that a failing run leaves the file as
    // it was.
    EXPECT_EQ(readText(workspace_ / ".quorvel/workspace.json"), before);
    const auto help = tool({"mcp", "catalog", "--help"});
    EXPECT_EQ(help.termination.status, 0);
    EXPECT_TRUE(help.standardOutput.starts_with("Usage: quorvel mcp catalog --server <name>"))
        << help.standardOutput;
}

} // namespace
} // namespace quorvel::cli
