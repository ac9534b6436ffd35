/*
 * Launches the built tool as a child process and checks its exit status, its two output streams
 * and the workspace file it may rewrite. SetUp writes a workspace file declaring six servers and
 * switches MCP access on, and both are set again before each test because they live outside the
 * test process. The tests start the tool through one helper, which adds `--write` on request. A
 * successful write is read back through the workspace store, while a failed one is checked by
 * comparing the file's text before and after, so that even a change of layout would show.
 */
#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "KeysteadBridge/MCP/Management/MCPAccessSettings.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPWorkspaceStore.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Process/Process.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
namespace json = platform::json;
using Case = MCPManagementError::Case;

const fs::path peers = QUORVEL_NPM_PEERS;

// `quorvel mcp catalog` run as the program it is, against real stdio MCP
// servers declared in a workspace of the test's home.
class MCPCatalogProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip comes before anything is written: it returns from SetUp, and gtest then does
        // not run the test body.
        if (!fs::exists(everything())) {
            GTEST_SKIP() << "the everything server is not installed (scripts/install-deps.sh)";
        }
        const std::string pager = (fs::path(QUORVEL_TEST_DATA_DIR) / "paging-mcp-server.mjs").string();
        // The `everything` entry has to stay first, since the tests read the first definition and
        // index 0 of the JSON. The others each stand for one outcome: a pager given no page count,
        // one given 8, a declared environment value, a command that does not exist, and `true`,
        // which exits at once without speaking MCP.
        const json::Json upstreams = json::Json::array({
            {{"name", "everything"},
             {"command", "node"},
             {"args", {everything().string(), "stdio"}},
             {"note", "kept as written"}},
            {{"name", "endless"}, {"command", "node"}, {"args", {pager}}},
            {{"name", "eight"}, {"command", "node"}, {"args", {pager, "8"}}},
            {{"name", "secretive"}, {"command", "node"}, {"env", {{"MODE", "test"}}}},
            {{"name", "absent"}, {"command", "no-such-mcp-server"}},
            {{"name", "quitter"}, {"command", "true"}},
        });
        const json::Json file = {{"schemaVersion", 1},
                                 {"workspace", {{"name", "shop"}, {"quorvelFolder", "shop"}}},
                                 {"mcpUpstreams", upstreams}};
        fs::create_directories(workspace_ / ".quorvel");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before any child process opens it.
        std::ofstream(workspaceFile()) << json::dump(file, json::Style::pretty);
        setAccess(true);
    }

    static fs::path everything() {
        return peers / "node_modules/@modelcontextprotocol/server-everything/dist/index.js";
    }
    fs::path workspaceFile() const { return workspace_ / ".quorvel/workspace.json"; }
    std::string fileText() const {
        std::ifstream in(workspaceFile());
        // Stream buffer iterators keep whitespace and line ends, which makes the before and after
        // comparisons exact.
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Returns void because gtest's ASSERT macros need it. A value returned by `setEnabled` means
    // failure, hence the ASSERT_FALSE.
    static void setAccess(bool enabled) {
        platform::UserDefaults settings{std::string(MCPAccessSettings::suiteName)};
        ASSERT_FALSE(MCPAccessSettings::setEnabled(enabled, settings));
    }

    // Without `--write` the run prints the catalog and has to leave the file alone. If the launch
    // itself fails, the failure is recorded here and the caller gets a default result instead of
    // an empty optional.
    platform::ProcessResult catalog(const std::string& server, bool write) {
        platform::ProcessLaunch launch;
        launch.executable = QUORVEL_MCP_TOOL;
        launch.arguments = {"mcp", "catalog", "--server", server, "--workspace", workspace_.string()};
        if (write) {
            launch.arguments.push_back("--write");
        }
        std::error_code error;
        auto result = platform::runProcess(launch, {}, error);
        EXPECT_FALSE(error) << error.message();
        return result.value_or(platform::ProcessResult{});
    }

    // Links in the temporary folder's path are resolved first, so the tool and the test work with
    // one spelling of the workspace path. The weak form accepts a path whose last parts do not
    // exist yet.
    fs::path workspace_ = fs::weakly_canonical(platform::paths::temporaryDirectory()) / "shop";
};

TEST_F(MCPCatalogProgram, WriteRecordsTheCatalogAndAnEmptyPolicyBecomesTheAllowList) {
    // The capital letter is deliberate: the declared name is `everything`, so the lookup has to
    // ignore case.
    const auto run = catalog("Everything", true);
    ASSERT_EQ(run.termination.status, 0) << run.standardError;
    const auto printed = json::parse(run.standardOutput);
    ASSERT_TRUE(printed.is_array());

    const auto definitions = MCPWorkspaceStore::loadDefinitions(workspace_);
    const auto& recorded = definitions.front().upstream;
    EXPECT_EQ(recorded.catalog.size(), printed.size());
    std::vector<std::string> names;
    for (const auto& tool : recorded.catalog) {
        names.push_back(tool.name);
    }
    // The recorded catalog may be in another order than the allow list, which is expected sorted.
    // The binary searches below need the sorted order too.
    std::sort(names.begin(), names.end());
    // The declaration has no tool policy, so the write has to fill the allow list with the name of
    // each recorded tool.
    EXPECT_EQ(recorded.tools.allow, names);
    EXPECT_TRUE(std::binary_search(names.begin(), names.end(), "echo")) << run.standardOutput;
    EXPECT_TRUE(std::binary_search(names.begin(), names.end(), "get-sum"));
    EXPECT_TRUE(recorded.catalogCapturedAt);
    // A key such as `note` has to survive the rewrite, so this looks at the file's JSON and not at
    // the loaded definition.
    EXPECT_EQ(json::parse(fileText())["mcpUpstreams"][0]["note"], "kept as written");

    // Recording again leaves the allow list as the first run made it.
    ASSERT_EQ(catalog("everything", true).termination.status, 0);
    EXPECT_EQ(MCPWorkspaceStore::loadDefinitions(workspace_).front().upstream.tools.allow, names);
}

TEST_F(MCPCatalogProgram, EachFailureIsOneLineNamingItsReasonAndNothingIsWritten) {
    const std::string before = fileText();
    // Where the error type has a description, the expected text is taken from it, so rewording it
    // does not break the test. `undeclared` matches no entry in the workspace file.
    const std::pair<std::string, std::string> rows[] = {
        {"endless", std::string(MCPManagementError(Case::catalogIncomplete).description())},
        {"secretive", "declares environment values"},
        {"absent", std::string(MCPManagementError(Case::catalogExecutableMissing).description())},
        {"quitter", "ended before it answered initialize"},
        {"undeclared", "is not declared in"},
    };
    for (const auto& [server, reason] : rows) {
        const auto run = catalog(server, true);
        EXPECT_NE(run.termination.status, 0) << server;
        EXPECT_NE(run.standardError.find(reason), std::string::npos) << server << ": " << run.standardError;
        // One newline means the reason is the whole of standard error, with no usage text or
        // server output around it.
        EXPECT_EQ(std::count(run.standardError.begin(), run.standardError.end(), '\n'), 1)
            << run.standardError;
        EXPECT_EQ(fileText(), before) << server;
    }

    // Eight pages are the most a catalog may have.
    const auto eight = catalog("eight", false);
    // The pager's argument 8 gives eight tools in the printed array, so reaching the limit is
    // still a success. A ninth page would be past it.
    ASSERT_EQ(eight.termination.status, 0) << eight.standardError;
    EXPECT_EQ(json::parse(eight.standardOutput).size(), 8U);
    EXPECT_EQ(fileText(), before);

    // Access goes off last because the runs above need it. `everything` is the server that
    // succeeds in the other test, so the refusal here comes from the setting.
    setAccess(false);
    const auto off = catalog("everything", true);
    EXPECT_NE(off.termination.status, 0);
    EXPECT_NE(off.standardError.find("MCP integrations is off"), std::string::npos) << off.standardError;
    EXPECT_EQ(fileText(), before);
}

} // namespace
} // namespace quorvel
